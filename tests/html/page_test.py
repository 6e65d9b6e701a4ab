#!/usr/bin/env python3
"""The HTML report in a real headless browser: it loads cleanly and fetches nothing, says
what the JSON report of the same job says, expands and filters, and runs no name.

Usage: page_test.py CLI   (the moheng-dircmp-cli to run). Exits 77 (skipped) only when
Chromium is not installed or cannot start here, saying why.
"""

import collections
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, BrowserUnavailable  # noqa: E402

CLI = None
BROWSER = None

HOSTILE = [
    "<img src=x onerror=alert(1)>",
    "</script><script>alert(2)</script>",
    "<!--<script>alert(3)",
]

# What the page shows: its counts, and the rows of the view now built.
READ_COUNTS = """
Object.fromEntries([...document.querySelectorAll('#counts li')]
  .map(li => [li.dataset.key, +li.querySelector('.n').textContent]))"""
READ_ROWS = """
[...document.querySelectorAll('#%s .row')].filter(r => r.offsetParent !== null)
  .map(r => r.querySelector('.name').textContent)"""


def run_cli(*args, cwd):
    done = subprocess.run([CLI, *args], cwd=cwd, capture_output=True)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (args, done.stderr.decode(errors="replace")))


def write(path, data=b"x", mtime=None):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def json_report(path):
    return [json.loads(line) for line in pathlib.Path(path).read_text().splitlines()]


class PageTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="moheng-html-")
        self.root = pathlib.Path(self.dir.name)
        (self.root / "run").mkdir()

    def tearDown(self):
        self.dir.cleanup()

    def cli(self, *args):
        run_cli("--dir", str(self.root / "run"), "--quiet", *args, cwd=self.root)

    def both_reports(self, *job):
        """The job's page, opened, and its JSON report."""
        self.cli(*job[:-1], str(self.root / "report.html"), "--format", "html", *job[-1])
        self.cli(*job[:-1], str(self.root / "report.json"), "--format", "json", *job[-1])
        page = BROWSER.open_page((self.root / "report.html").as_uri())
        return page, json_report(self.root / "report.json")

    def assert_clean(self, page):
        self.assertEqual(page.problems(), [])
        own = (self.root / "report.html").as_uri()
        self.assertEqual([url for url in page.requests() if url != own], [])
        self.assertTrue(page.evaluate("document.getElementById('warning').hidden"))

    def before_and_after(self):
        """Snapshot 1 and 2 of a tree where usr/lib changed most, then usr/share."""
        tree = self.root / "tree"
        write(tree / "etc/keep.conf", mtime=1_600_000_000)
        write(tree / "etc/old.conf", mtime=1_600_000_000)
        write(tree / "usr/share/doc/readme", b"1", mtime=1_600_000_000)
        self.cli("snapshot", "1", str(tree), "--recursive")
        (tree / "etc/old.conf").unlink()
        write(tree / "usr/share/doc/readme", b"12345", mtime=1_700_000_000)
        write(tree / "usr/share/doc/news", mtime=1_700_000_000)
        for name in ("a.so", "b.so", "c.so", "d.so"):
            write(tree / "usr/lib/pkg" / name, mtime=1_700_000_000)
        write(tree / "usr/lib/pkg/数据 ünï.bin", mtime=1_700_000_000)
        self.cli("snapshot", "2", str(tree), "--recursive")
        return tree

    def test_counts_match_the_json_report_for_each_job(self):
        a, b = self.root / "A", self.root / "B"
        write(a / "same.txt"), write(b / "same.txt")
        write(a / "x/Case.txt", mtime=1_600_000_000), write(b / "x/case.txt", mtime=1_600_000_000)
        write(a / "gone/one"), write(b / "new/deep/two"), write(b / "new/three")
        tree = self.before_and_after()
        self.cli("snapshot", "1", str(tree), "--recursive", "--save", str(self.root / "saved.snap"))
        write(tree / "etc/later.conf")
        # The two-folder job last: its snapshot files are scratch files, gone when it ends.
        jobs = {
            "compare": ("compare", ["--time-tolerance", "1"]),
            "since": ("since", str(self.root / "saved.snap"), str(tree), []),
            "folders": ("folders", str(a), str(b), ["--recursive", "--renames"]),
        }
        for name, job in jobs.items():
            with self.subTest(job=name):
                page, entries = self.both_reports(*job)
                self.assert_clean(page)
                expected = collections.Counter(e["section"] for e in entries)
                shown = page.evaluate(READ_COUNTS)
                self.assertEqual({k: v for k, v in shown.items() if v}, dict(expected))
                # Every section the job begins is counted, an empty one as 0.
                self.assertIn("modified" if name != "folders" else "only-in-a", shown)
                self.assertEqual(page.evaluate("document.getElementById('shown').textContent"),
                                 "共 %d 项" % len(entries))

    def test_tree_expands_down_to_files_and_the_filter_finds_rows(self):
        tree = self.before_and_after()
        page, entries = self.both_reports("compare", [])
        self.assert_clean(page)
        # Collapsed at first: one row, the tree's own folder, which holds everything.
        top = page.evaluate(READ_ROWS % "tree")
        self.assertEqual(top, [str(tree) + "/"])
        click = "document.querySelectorAll('#tree .row')[%d].click()"
        page.evaluate(click % 0)
        # Its folders, most changed first, then its files.
        self.assertEqual(page.evaluate(READ_ROWS % "tree")[1:], ["usr/", "etc/"])
        page.evaluate(click % 1)
        self.assertEqual(page.evaluate(READ_ROWS % "tree")[2:4], ["lib/pkg/", "share/doc/"])
        page.evaluate(click % 3)  # share/doc
        rows = page.evaluate(READ_ROWS % "tree")
        self.assertEqual(rows[4:6], ["news", "readme"])
        readme = page.evaluate(
            "document.querySelectorAll('#tree .file')[1].querySelector('.facts').textContent")
        self.assertIn("大小不同", readme)
        self.assertIn("2020-09-13 12:26:40 → 2023-11-14 22:13:20", readme)
        self.assertIn("1 → 5 字节", readme)
        # A folder's roll-up: four plus one added, of known size.
        chips = page.evaluate(
            "document.querySelectorAll('#tree .row')[2].querySelector('.chips').textContent")
        self.assertEqual(chips, "+5")

        # The filter narrows the expanded tree and the flat list alike.
        page.evaluate("""(() => { const f = document.getElementById('filter');
            f.value = 'ÜNÏ'; f.dispatchEvent(new Event('input')); })()""")
        self.assertEqual(page.evaluate("document.getElementById('shown').textContent"), "显示 1 / 8 项")
        page.evaluate("document.getElementById('view-switch').click()")
        self.assertEqual(page.evaluate(READ_ROWS % "flat"), [str(tree / "usr/lib/pkg/数据 ünï.bin")])
        # Without a filter the flat list is the report, in its order; a section toggled off
        # leaves it.
        page.evaluate("""(() => { const f = document.getElementById('filter');
            f.value = ''; f.dispatchEvent(new Event('input')); })()""")
        self.assertEqual(page.evaluate(READ_ROWS % "flat"), [e["path"] for e in entries])
        page.evaluate("document.querySelector('#toggles input[data-key=added]').click()")
        self.assertEqual(page.evaluate(READ_ROWS % "flat"),
                         [e["path"] for e in entries if e["section"] != "added"])
        self.assert_clean(page)

    def test_the_filter_opens_the_folders_that_hold_matches(self):
        tree = self.before_and_after()
        page, _ = self.both_reports("compare", [])
        set_filter = """(() => { const f = document.getElementById('filter');
            f.value = '%s'; f.dispatchEvent(new Event('input')); })()"""
        page.evaluate(set_filter % ".so")
        # A folder that holds one folder only is shown together with it.
        self.assertEqual(page.evaluate(READ_ROWS % "tree"),
                         [str(tree / "usr/lib/pkg") + "/", "a.so", "b.so", "c.so", "d.so"])
        # Cleared, the tree is as the reader left it: collapsed.
        page.evaluate(set_filter % "")
        self.assertEqual(page.evaluate(READ_ROWS % "tree"), [str(tree) + "/"])
        self.assert_clean(page)

    def test_job_facts_are_told_in_words(self):
        a, b = self.root / "A", self.root / "B"
        write(a / "same.txt", b"1"), write(b / "same.txt", b"2")
        page, _ = self.both_reports("folders", str(a), str(b),
                                    ["--recursive", "--content", "--attributes"])
        terms = page.evaluate("[...document.querySelectorAll('#job dt')].map(d => d.textContent)")
        values = page.evaluate("[...document.querySelectorAll('#job dd')].map(d => d.textContent)")
        for key in ("job", "a", "b", "recursive", "content", "attributes", "taken1", "taken2"):
            self.assertNotIn(key, terms)
        self.assertIn("比较文件内容", terms)
        self.assertNotIn("1", values[:-1])  # the last is the count of differences
        self.assert_clean(page)

    def test_folders_not_read_are_named_above_the_view(self):
        a, b = self.root / "A", self.root / "B"
        write(a / "x"), write(b / "x"), write(a / "locked/y"), write(b / "shut/z")
        run = self.root / "run"
        report = run / "report.html"
        # Root reads any folder: the job runs as the unprivileged user then.
        prefix = []
        if os.geteuid() == 0:
            os.chmod(self.root, 0o755)
            os.chown(run, 65534, 65534)
            prefix = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        os.chmod(a / "locked", 0)
        os.chmod(b / "shut", 0)
        try:
            done = subprocess.run([*prefix, CLI, "--dir", str(run), "--quiet", "folders", str(a),
                                   str(b), str(report), "--recursive", "--format", "html"],
                                  cwd=self.root, capture_output=True)
        finally:
            os.chmod(a / "locked", 0o755)
            os.chmod(b / "shut", 0o755)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        page = BROWSER.open_page(report.as_uri())
        self.assertEqual(page.problems(), [])
        self.assertFalse(page.evaluate("document.getElementById('not-read').hidden"))
        self.assertEqual(page.evaluate("document.querySelector('#not-read summary').textContent"),
                         "有 2 个文件夹无法读取，其中的文件未列入")
        self.assertEqual(page.evaluate("[...document.querySelectorAll('#not-read li')]"
                                       ".map(li => li.textContent)"),
                         [str(a / "locked") + "：无法读取：没有读取权限",
                          str(b / "shut") + "：无法读取：没有读取权限"])
        # The report itself is whole.
        self.assertTrue(page.evaluate("document.getElementById('warning').hidden"))

    def test_hostile_and_undecodable_names_show_as_text(self):
        a, b = self.root / "A", self.root / "B"
        write(a / "same"), write(b / "same")
        for name in HOSTILE:
            write(b / name)
        write(b / os.fsdecode(b"bad\xff\x01name"))
        # Names that share part of a character with the one before them.
        write(b / "😀a"), write(b / "😀b"), write(b / "中"), write(b / "丮")
        page, entries = self.both_reports("folders", str(a), str(b), ["--recursive"])
        self.assert_clean(page)
        self.assertEqual(page.problems(), [])
        self.assertEqual(page.events("Page.javascriptDialogOpening"), [])
        self.assertEqual(page.evaluate("document.querySelectorAll('img, iframe, object').length"), 0)
        # Only the page's own two scripts besides its three data blocks.
        self.assertEqual(page.evaluate("document.scripts.length"), 4)
        page.evaluate("document.getElementById('view-switch').click()")
        shown = sorted(page.evaluate(READ_ROWS % "flat"))
        self.assertEqual(shown, sorted(HOSTILE + ["bad\\xFF\\x01name", "😀a", "😀b", "中", "丮"]))
        escapes = page.evaluate("[...document.querySelectorAll('#flat .esc')].map(e => e.textContent)")
        self.assertEqual(escapes, ["\\xFF", "\\x01"])
        self.assertEqual(len(entries), 8)

    def test_a_recording_tells_its_mechanism_programs_loss_and_command(self):
        folder = self.root / "watched"
        write(folder / "old", b"old")
        script = "echo x > %s/t.tmp; rm %s/t.tmp; echo n > %s/new; exit 3" % ((folder,) * 3)
        job = ("record", str(folder), ["--settle", "0", "--", "sh", "-c", script])
        html, json_path = self.root / "report.html", self.root / "report.json"
        for path, kind in ((html, "html"), (json_path, "json")):
            done = subprocess.run(
                [CLI, "--dir", str(self.root / "run"), "--quiet", *job[:2], str(path),
                 "--format", kind, *job[2]], capture_output=True)
            self.assertEqual(done.returncode, 0, done.stderr)
        summary = json_report(json_path)[-1]
        page = BROWSER.open_page(html.as_uri())
        self.assert_clean(page)
        facts = page.evaluate("""Object.fromEntries([...document.querySelectorAll('#job dt')]
            .map(dt => [dt.textContent, dt.nextElementSibling.textContent]))""")
        self.assertTrue(facts["记录方式"].startswith(summary["mechanism"]), facts)
        # Two runs, so the kernel may merge events of one file differently: only a count.
        self.assertGreater(int(facts["事件数"]), 0)
        self.assertEqual(facts["丢失事件"], "没有丢失事件")
        self.assertEqual(facts["命令退出状态"], "3")
        page.evaluate("document.getElementById('view-switch').click()")
        rows = page.evaluate("""[...document.querySelectorAll('#flat .row')].map(r =>
            [r.querySelector('.name').textContent, r.querySelector('.facts').textContent])""")
        shown = dict(rows)
        self.assertIn("记录于 ", shown[str(folder / "t.tmp")])
        if summary["programs_known"]:
            self.assertIn(" sh ", shown[str(folder / "new")] + " ")

    def test_watches_that_came_late_never_tell_nothing_lost(self):
        if os.geteuid() != 0:
            self.skipTest("becoming uid 65534 needs root")
        folder = self.root / "watched"
        folder.mkdir()
        for path in (self.root, self.root / "run", folder):
            os.chown(path, 65534, 65534)
        html = self.root / "report.html"

        def become_nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        # A folder made while recording is watched only once its creation is read.
        done = subprocess.run(
            [CLI, "--dir", str(self.root / "run"), "--quiet", "record", str(folder), str(html),
             "--recursive", "--format", "html", "--settle", "0", "--", "sh", "-c",
             "mkdir %s/new && echo f > %s/new/f" % (folder, folder)],
            capture_output=True, preexec_fn=become_nobody)
        self.assertEqual(done.returncode, 0, done.stderr)
        page = BROWSER.open_page(html.as_uri())
        self.assertEqual(page.problems(), [])
        facts = page.evaluate("""Object.fromEntries([...document.querySelectorAll('#job dt')]
            .map(dt => [dt.textContent, dt.nextElementSibling.textContent]))""")
        self.assertTrue(facts["记录方式"].startswith("inotify"), facts)
        self.assertTrue(facts["丢失事件"].startswith("无法确定"), facts)
        self.assertIn("inotify 的局限", facts)
        self.assertFalse(page.evaluate("document.getElementById('recording-notice').hidden"))


def main():
    global CLI, BROWSER
    if len(sys.argv) < 2:
        sys.exit("usage: page_test.py CLI [unittest arguments]")
    CLI = os.path.abspath(sys.argv.pop(1))
    try:
        BROWSER = Browser()
    except BrowserUnavailable as why:
        print("SKIPPED: the page tests need a headless Chromium: %s" % why)
        sys.exit(77)
    try:
        program = unittest.main(exit=False, verbosity=2)
    finally:
        BROWSER.close()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
