#!/usr/bin/env python3
"""The results window in the accessibility tree: a real comparison's window, read over
AT-SPI as a screen reader reads it, names its parts and lists an added file by its name.

Run inside a D-Bus session and a display (ctest does: dbus-run-session, xvfb-run). Exits 77
when there is no display, no AT-SPI bus or no pyatspi, saying so."""

import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

APP = None


def skip(why):
    print("skipped:", why)
    sys.exit(77)


def find(node, wanted, depth=0):
    """Every accessible below node (itself included) for which wanted(node) holds."""
    found = []
    if node is None or depth > 40:
        return found
    try:
        if wanted(node):
            found.append(node)
        for i in range(node.childCount):
            found.extend(find(node.getChildAtIndex(i), wanted, depth + 1))
    except Exception:  # an accessible gone while read
        pass
    return found


class ResultsAtspiTest(unittest.TestCase):
    def test_an_added_file_is_found_by_its_name(self):
        import pyatspi

        with tempfile.TemporaryDirectory(prefix="moheng-atspi-") as root:
            root = pathlib.Path(root)
            for side in ("A", "B", "run"):
                (root / side).mkdir()
            (root / "A/same.txt").write_text("x")
            (root / "B/same.txt").write_text("x")
            (root / "B/sub").mkdir()
            (root / "B/sub/added-file.txt").write_text("new")
            env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
            env.pop("QT_QPA_PLATFORM", None)
            app = subprocess.Popen([APP, str(root / "A"), str(root / "B"), str(root / "run")],
                                   env=env, stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(app.stdout.readline().strip(), "shown")
                app.stdout.close()
                window = None
                deadline = time.time() + 20
                while window is None and time.time() < deadline:
                    desktop = pyatspi.Registry.getDesktop(0)
                    for i in range(desktop.childCount):
                        application = desktop.getChildAtIndex(i)
                        if application is None:
                            continue
                        frames = find(application, lambda n: "比较结果" in (n.name or ""))
                        if frames:
                            window = frames[0]
                    if window is None:
                        time.sleep(0.2)
                self.assertIsNotNone(window, "no window named 比较结果 in the accessibility tree")
                names = {n.name for n in find(window, lambda n: bool(n.name))}
                for part in ("差异列表", "按名称或路径筛选", "平铺列表", "下一个差异", "仅B有 (1)"):
                    self.assertIn(part, names)
                cells = find(window, lambda n: n.name == "added-file.txt")
                self.assertTrue(cells, "the added file is not in the accessibility tree")
            finally:
                app.terminate()
                app.wait(10)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: results_atspi_test.py APP")
    APP = sys.argv.pop(1)
    if not os.environ.get("DISPLAY"):
        skip("no display")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        skip("python3-pyatspi is missing")
    unittest.main(verbosity=2)
