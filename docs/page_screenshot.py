#!/usr/bin/env python3
"""Takes a PNG of an HTML report page in headless Chromium, with some folders expanded.

Usage: docs/page_screenshot.py PAGE.html OUT.png [--width 1100] [--height 860] [FOLDER ...]
Each FOLDER is the name of a folder row as the page shows it ("share/", "icons/hicolor/"),
clicked in the order given, as a person expands the tree.
"""
import argparse
import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "html"))
from browser import Browser  # noqa: E402

CLICK_ROW = """(() => {
  const row = [...document.querySelectorAll('#tree .row')]
    .find(r => r.offsetParent !== null && r.querySelector('.name').textContent === %r);
  if (!row) return false;
  row.click();
  return true;
})()"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("out")
    parser.add_argument("folders", nargs="*")
    parser.add_argument("--width", type=int, default=1100)
    parser.add_argument("--height", type=int, default=860)
    args = parser.parse_intermixed_args()
    browser = Browser()
    try:
        page = browser.open_page("file://" + os.path.abspath(args.page))
        browser.call("Emulation.setDeviceMetricsOverride", {
            "width": args.width, "height": args.height, "deviceScaleFactor": 1, "mobile": False,
        }, session=page.session)
        for folder in args.folders:
            if not page.evaluate(CLICK_ROW % folder):
                sys.exit(f"no folder row {folder!r} on the page")
        problems = page.problems()
        if problems:
            sys.exit("the page reported problems: %s" % problems)
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session=page.session)
        with open(args.out, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
    finally:
        browser.close()


if __name__ == "__main__":
    main()
