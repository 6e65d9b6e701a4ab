#!/usr/bin/env python3
"""How the HTML report page holds up at scale, in a real headless Chromium on this machine.

Builds a tree of FILES files (bench/make_trees.py), takes snapshot 1, then changes every file:
a quarter deleted, a quarter rewritten longer, a quarter touched, and beside each of the last
quarter a new file; takes snapshot 2 and writes the comparison as the page, which then holds
one entry per file of the tree in three sections, with times, sizes and reasons. Then:

- bytes on disk per entry;
- opening: from the start of the navigation to the first frame drawn after the load event
  (the page builds its tree in its load script), each in a new tab;
- filtering: typing a query into the filter box (the input event) until the next frame is
  drawn, for queries that keep many, few and no entries, and clearing it; a section toggled
  off and on; the top folder expanded; the flat list shown; the filters again with the flat
  list showing.

Usage: bench/page_scale.py --cli build-bench/app/moheng-dircmp-cli [--files 100000] [--repeat 5] [--keep]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "html"))
from browser import Browser  # noqa: E402

NEXT_FRAME = "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))"
# Milliseconds from the start of the navigation to the first frame after the load event.
OPENED = f"(async () => {{ await {NEXT_FRAME}; return performance.now(); }})()"
# Milliseconds that one action takes until the next frame is drawn.
TIMED = "(async () => {{ const t0 = performance.now(); {action}; await " + NEXT_FRAME + \
        "; return performance.now() - t0; }})()"
TYPE = ("(() => {{ const f = document.getElementById('filter'); f.value = {query!r}; "
        "f.dispatchEvent(new Event('input')); }})()")
SHOWN = "document.getElementById('shown').textContent"


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def change_every_file(tree):
    """Deleted, rewritten, touched, or given a new file beside it, by turns."""
    changed = 0
    for folder, _, names in os.walk(tree):
        for name in sorted(names):
            path = os.path.join(folder, name)
            turn = changed % 4
            if turn == 0:
                os.unlink(path)
            elif turn == 1:
                with open(path, "wb") as f:
                    f.write(b"x" * (100 + changed % 5000))
                os.utime(path, (1_750_000_000, 1_750_000_000))
            elif turn == 2:
                os.utime(path, (1_750_000_000 + changed % 1000, 1_750_000_000 + changed % 1000))
            else:
                with open(os.path.join(folder, "new-" + name), "wb") as f:
                    f.write(b"y" * (changed % 300))
            changed += 1
    return changed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--keep", action="store_true", help="keep the tree and the page for a look")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)

    work = tempfile.mkdtemp(prefix="moheng-page-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    browser = None
    try:
        made = subprocess.run([sys.executable, os.path.join(HERE, "make_trees.py"), work, str(args.files),
                               str(max(1, args.files // 20))], capture_output=True, text=True, check=True)
        shutil.rmtree(os.path.join(work, "B"))
        tree, page_path = os.path.join(work, "A"), os.path.join(work, "page.html")
        snap = [cli, "--dir", os.path.join(work, "run"), "--quiet"]
        os.makedirs(os.path.join(work, "run"))
        run(snap + ["snapshot", "1", tree, "--recursive"], work)
        changed = change_every_file(tree)
        run(snap + ["snapshot", "2", tree, "--recursive"], work)
        run(snap + ["compare", page_path, "--format", "html"], work)
        run(snap + ["compare", os.path.join(work, "report.tsv"), "--format", "tsv"], work)
        with open(os.path.join(work, "report.tsv"), "rb") as f:
            entries = sum(1 for _ in f)
        size = os.path.getsize(page_path)
        print(f"tree: {made.stdout.strip()}; {changed} files changed")
        print(f"page: {entries} entries, {size} bytes, {size / entries:.1f} bytes per entry")

        browser = Browser(timeout=120)
        version = browser.call("Browser.getVersion")["product"]
        load = os.getloadavg()[0]
        url = "file://" + page_path
        opened, loaded = [], []
        for _ in range(args.repeat):
            started = time.perf_counter()
            page = browser.open_page(url)
            loaded.append((time.perf_counter() - started) * 1000)
            opened.append(page.evaluate(OPENED))
            problems = page.problems()
            shown = page.evaluate(SHOWN)
        assert problems == [], problems
        assert shown == f"共 {entries} 项", shown
        print(f"{version}, {os.cpu_count()} cores, load average {load:.1f}")
        print(f"open (navigation start to the first frame after load), {args.repeat} tabs: "
              f"median {statistics.median(opened):.0f} ms, slowest {max(opened):.0f} ms "
              f"(navigate call to load event, as the test driver sees it: median {statistics.median(loaded):.0f} ms)")

        actions = [
            ("filter '.txt' (many)", TYPE.format(query=".txt"), TYPE.format(query="")),
            ("filter 'm1/s' (a folder part)", TYPE.format(query="m1/s"), TYPE.format(query="")),
            ("filter 'new-' (a quarter)", TYPE.format(query="new-"), TYPE.format(query="")),
            ("filter '照片' (few)", TYPE.format(query="照片"), TYPE.format(query="")),
            ("filter 'qqqzzz' (none)", TYPE.format(query="qqqzzz"), TYPE.format(query="")),
            ("filter cleared", TYPE.format(query=""), TYPE.format(query="a")),
            ("section 'added' off", "document.querySelector('#toggles input[data-key=added]').click()",
             "document.querySelector('#toggles input[data-key=added]').click()"),
            ("top folder expanded", "document.querySelector('#tree .row').click()",
             "document.querySelector('#tree .row').click()"),
            ("flat list shown", "document.getElementById('view-switch').click()",
             "document.getElementById('view-switch').click()"),
        ]
        # The same filters once more with the flat list showing, which builds its rows anew.
        flat = "document.getElementById('view-switch').click()"
        actions += [
            (f"flat list: {label}", action, undo, flat, flat)
            for label, action, undo in actions[:6]
        ]
        print(f"\n| action, {entries} entries | median ms | slowest ms |")
        print("|---|---|---|")
        slowest_filter = 0
        for label, action, undo, *around in actions:
            if around:
                page.evaluate(TIMED.format(action=around[0]))
            times = []
            for _ in range(args.repeat):
                times.append(page.evaluate(TIMED.format(action=action)))
                page.evaluate(TIMED.format(action=undo))
            if around:
                page.evaluate(TIMED.format(action=around[1]))
            if "filter" in label:
                slowest_filter = max(slowest_filter, max(times))
            print(f"| {label} | {statistics.median(times):.0f} | {max(times):.0f} |")
        assert page.problems() == [], page.problems()
        print(f"\nslowest filter {slowest_filter:.0f} ms; slowest open {max(opened):.0f} ms; "
              f"{size / entries:.1f} bytes per entry")
    finally:
        if browser is not None:
            browser.close()
        if args.keep:
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
