#!/usr/bin/env python3
"""Takes the README's screenshots of options at work in the real window, on a virtual
display with a window manager, driven through AT-SPI as a screen reader drives it (the file
dialogs are typed into with xdotool):

  contents      mode two, 比较文件内容 finds the files whose bytes differ and nothing else;
  fingerprints  记录内容指纹 finds a rewrite of the same size whose time was put back;
  attributes    权限与属主 names a setuid bit that appeared (chmod u+s);
  recording     记录快照之间的变化 shows a file made and removed between the snapshots
                and the program that made it (fanotify as root, else inotify);
  saved         保存快照[1]到文件…, a change, then 与保存的快照比较….

Each scenario checks the completion and the report before its screenshot is kept, and
stops with an error when they do not hold. The reports open in mousepad, standing in for
the desktop's text editor. Run as root (fanotify names the programs; the editor runs as
nobody), after scripts/build.sh:

  docs/scenario_screenshots.py [BUILD_DIR] [SCENARIO...]   (BUILD_DIR defaults to build)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The test suite's walk of the accessibility tree, and its wait.
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
from atspi_test import find as find_below, pressNode, programOnBus, waitFor  # noqa: E402
SCENARIOS = ("contents", "fingerprints", "attributes", "recording", "saved")
DISPLAY_NUMBER = "77"  # away from the test suite's displays
OLD_TIME = 1_700_000_000


def outside(arguments):
    subprocess.run([os.path.join(ROOT, "scripts", "setup.sh"), "x11-utils", "xdotool",
                    "imagemagick", "optipng", "mousepad"], check=True)
    os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-n", DISPLAY_NUMBER,
                                   "-s", "-screen 0 1280x800x24 -noreset", "/usr/bin/python3",
                                   os.path.abspath(__file__), "--inside"] + arguments)


def wait_for(what, look, seconds=60):  # long enough for a loaded machine
    return waitFor(what, look, seconds)


def check(holds, what):
    if not holds:
        raise SystemExit("does not hold: " + what)


def x(*command):
    return subprocess.run(list(command), capture_output=True, text=True, check=True).stdout


def frame_of(window):
    """The window's place with its frame: left, top, width, height."""
    info = {}
    for line in x("xwininfo", "-id", window).splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    ax, ay = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
    rx, ry = int(info["Relative upper-left X"]), int(info["Relative upper-left Y"])
    w, h = int(info["Width"]), int(info["Height"])
    return ax - rx, ay - ry, w + 2 * rx, h + ry + rx


def shoot(target, windows):
    """The part of the screen that holds these windows, framed, as TARGET (a name alone
    goes into docs/)."""
    time.sleep(0.8)
    frames = [frame_of(window) for window in windows]
    left = max(0, min(f[0] for f in frames))
    top = max(0, min(f[1] for f in frames))
    right = max(f[0] + f[2] for f in frames)
    bottom = max(f[1] + f[3] for f in frames)
    if os.path.dirname(target) == "":
        target = os.path.join(ROOT, "docs", target)
    x("import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
      "+repage", target)
    if target.startswith(os.path.join(ROOT, "docs")):
        x("optipng", "-quiet", "-o5", target)
        print("took " + os.path.relpath(target, ROOT))


class Window:
    """One start of the program on a folder of its own, its controls found by their names."""

    def __init__(self, program, work):
        import pyatspi
        self.at = pyatspi
        self.work = work
        # What drives the window stays out of sight in the file dialogs.
        tools = os.path.join(work, ".tools")
        bin_dir = os.path.join(tools, "bin")
        os.makedirs(bin_dir)
        # The desktop's editor for the report: mousepad, run as nobody (as root it shows a
        # warning band), with a copy of the display's key and a home of its own.
        editor_home = os.path.join(tools, "editor")
        os.makedirs(editor_home)
        shutil.copy(os.environ["XAUTHORITY"], os.path.join(tools, "xauth"))
        os.chmod(os.path.join(tools, "xauth"), 0o644)
        os.chmod(work, 0o755)
        os.chmod(tools, 0o755)
        settings = os.path.join(editor_home, "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as out:
            out.write("[org/xfce/mousepad/preferences/view]\nuse-default-monospace-font=false\n"
                      "font-name='Monospace 9'\n")
        subprocess.run(["chown", "-R", "nobody", editor_home], check=True)
        # Without a bridge of its own to the accessibility bus: one that it started would
        # stay named on the display after its home is gone, and the next window not found.
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as out:
            out.write("#!/bin/sh\ncd /\nchown nobody \"$1\"\n"
                      "env -u DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE=1 GTK_A11Y=none "
                      f"LANG=C.UTF-8 HOME={editor_home} XDG_CONFIG_HOME={editor_home} "
                      f"GSETTINGS_BACKEND=keyfile XAUTHORITY={tools}/xauth "
                      "setpriv --reuid=nobody --regid=nogroup --clear-groups "
                      f"mousepad \"$1\" >{tools}/editor.log 2>&1 &\n"
                      f"echo $! > {tools}/editor.pid\n")
        os.chmod(opener, 0o755)
        env = dict(os.environ)
        env.update({"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                     "XDG_CONFIG_HOME": os.path.join(tools, "config"),
                     "XDG_STATE_HOME": os.path.join(tools, "state"),
                     "PATH": bin_dir + ":" + env.get("PATH", ""), "LANG": "zh_CN.UTF-8"})
        env.pop("QT_QPA_PLATFORM", None)
        self.process = subprocess.Popen([program], cwd=work, env=env)
        desktop = pyatspi.Registry.getDesktop(0)
        self.node = wait_for("the program on the accessibility bus",
                             lambda: programOnBus(desktop))
        self.main = wait_for("the main window", lambda: self.x_window("V1.0"))
        x("xdotool", "windowmove", self.main, "20", "40")

    def x_window(self, name):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def find(self, test):
        return find_below(self.node, test)

    def named(self, name, role):
        showing = self.at.STATE_SHOWING
        return wait_for(name, lambda: self.find(
            lambda n: n.name == name and n.getRole() == role and n.getState().contains(showing)))

    def press(self, name, role=None):
        pressNode(self.named(name, self.at.ROLE_PUSH_BUTTON if role is None else role), SystemExit)

    def fill(self, name, text):
        self.named(name, self.at.ROLE_TEXT).queryEditableText().setTextContents(text)

    def choose_options(self, *checks, shot=None):
        """Opens 选项…, checks the boxes of the current mode's tab and keeps them (taking
        the dialog's picture as SHOT first when given)."""
        self.press("选项…")
        for name in checks:
            box = self.named(name, self.at.ROLE_CHECK_BOX)
            if not box.getState().contains(self.at.STATE_CHECKED):
                self.press(name, self.at.ROLE_CHECK_BOX)
            wait_for(name + " checked",
                     lambda: box if box.getState().contains(self.at.STATE_CHECKED) else None, 5)
        if shot is not None:
            shoot(shot, [self.box()])
        self.press("确定")
        self.wait_options_closed()

    def wait_options_closed(self):
        showing = self.at.STATE_SHOWING
        wait_for("the options closed", lambda: None if self.find(
            lambda n: n.name == "在窗口中显示结果" and n.getState().contains(showing))
            else True)

    def press_in_options(self, button):
        self.press("选项…")
        self.press(button)
        self.wait_options_closed()

    def box_text(self, start, holds=lambda name: True):
        """The text of the box that opens when a job ends, once it starts with START."""
        label = wait_for("a box saying " + start, lambda: self.find(
            lambda n: n.getRole() == self.at.ROLE_LABEL and (n.name or "").startswith(start)
            and holds(n.name) and n.getState().contains(self.at.STATE_SHOWING)), 120)
        return label.name

    def close_box(self):
        x("xdotool", "key", "Return")
        time.sleep(0.5)

    def box(self):
        """The window's one box or dialog now shown."""
        def shown():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.process.pid)], capture_output=True,
                                   text=True).stdout.split()
            others = [window for window in found if window != self.main]
            return others[0] if len(others) == 1 else None
        return wait_for("a box over the window", shown)

    def type_into_dialog(self, text):
        """Types a file's name into the file dialog now shown, put beside the window."""
        dialog = self.box()
        time.sleep(1)  # the name box takes the focus once the dialog has filled its list
        x("xdotool", "windowsize", dialog, "560", "360")
        x("xdotool", "windowmove", dialog, "360", "40")
        time.sleep(0.5)
        x("xdotool", "windowactivate", "--sync", dialog)
        x("xdotool", "type", "--delay", "20", text)

    def editor(self, report, width=520, height=190):
        """The editor showing the report, put beside the window."""
        editor = wait_for("the report in the editor",
                          lambda: self.x_window(os.path.basename(report)))
        x("xdotool", "windowsize", editor, str(width), str(height))
        x("xdotool", "windowmove", editor, "360", "40")
        return editor

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        editor = os.path.join(self.work, ".tools", "editor.pid")
        if os.path.exists(editor):  # the editor this start opened, by its id
            with open(editor) as pid:
                subprocess.run(["kill", pid.read().strip()], check=False)


def shoot_box_then_report(window, report, name):
    """The box over the window, then the report the window opens once the box is closed,
    side by side in one picture."""
    box_part = os.path.join(window.work, ".tools", "box.png")
    report_part = os.path.join(window.work, ".tools", "report.png")
    shoot(box_part, [window.main, window.box()])
    window.close_box()
    shoot(report_part, [window.editor(report)])
    target = os.path.join(ROOT, "docs", name)
    x("convert", box_part, report_part, "-background", "white", "-gravity", "north",
      "+append", target)
    x("optipng", "-quiet", "-o5", target)
    print("took docs/" + name)


def write(path, data, when=OLD_TIME):
    with open(path, "wb") as out:
        out.write(data)
    os.utime(path, (when, when))


def take_snapshots(window, change):
    window.press("快照[1]")
    window.box_text("已完成")
    window.close_box()
    change()
    window.press("快照[2]")
    window.box_text("已完成")
    window.close_box()


def expect(report, *pieces):
    with open(report, encoding="utf-8") as text:
        written = text.read()
    for piece in pieces:
        if piece not in written:
            raise SystemExit(f"the report lacks {piece!r}:\n{written}")
    return written


def folder_with_files(work):
    folder = os.path.join(work, "photos")
    os.makedirs(folder)
    for name, data in (("a.jpg", b"first picture"), ("b.jpg", b"second picture"),
                       ("c.jpg", b"AAAA")):
        write(os.path.join(folder, name), data)
    return folder


def contents(window, work):
    a, b = os.path.join(work, "A"), os.path.join(work, "B")
    for folder in (a, b):
        os.makedirs(folder)
        write(os.path.join(folder, "same.txt"), b"the same bytes")
    # The same size and time on both sides, other bytes.
    write(os.path.join(a, "rewritten.txt"), b"1234")
    write(os.path.join(b, "rewritten.txt"), b"9876")
    write(os.path.join(a, "old.txt"), b"only in A")
    report = os.path.join(work, "report.txt")
    window.press("模式二", window.at.ROLE_RADIO_BUTTON)
    window.fill("A文件夹", a)
    window.fill("B文件夹", b)
    window.fill("结果保存位置", report)
    window.choose_options("比较文件内容")
    window.press("开始比较")
    told = window.box_text("已完成")
    check("B有A无 0，A有B无 1，内容不同 1" in told, told)
    text = expect(report, "**A文件夹有B文件夹无的文件**", "old.txt",
                  "**A、B文件夹都有但内容不同的文件**", "rewritten.txt")
    check("same.txt" not in text, text)
    shoot_box_then_report(window, report, "screenshot-contents.png")


def fingerprints(window, work):
    folder = folder_with_files(work)
    report = os.path.join(work, "report.txt")
    window.fill("待对比文件夹", folder)
    window.fill("结果保存位置", report)
    window.choose_options("记录内容指纹", shot="screenshot-options-mode1.png")

    def rewrite_keeping_time():
        path = os.path.join(folder, "c.jpg")
        with open(path, "wb") as out:
            out.write(b"BBBB")
        os.utime(path, (OLD_TIME, OLD_TIME))  # touch -r: the same size, the same time
    take_snapshots(window, rewrite_keeping_time)
    window.press("开始比较")
    told = window.box_text("已完成")
    check("新增 0，删除 0，修改 1" in told, told)
    text = expect(report, "*********被修改过的文件*********", "c.jpg")
    check("a.jpg" not in text and "b.jpg" not in text, text)
    shoot_box_then_report(window, report, "screenshot-fingerprints.png")


def attributes(window, work):
    folder = folder_with_files(work)
    tool = os.path.join(folder, "tool")
    write(tool, b"#!/bin/sh\n")
    os.chmod(tool, 0o755)
    report = os.path.join(work, "report.txt")
    window.fill("待对比文件夹", folder)
    window.fill("结果保存位置", report)
    window.choose_options("权限与属主")
    take_snapshots(window, lambda: subprocess.run(["chmod", "u+s", tool], check=True))
    window.press("开始比较")
    told = window.box_text("已完成")
    check("修改 1，新出现 setuid/setgid 1" in told, told)
    expect(report, "*********被修改过的文件*********", "tool")
    shoot_box_then_report(window, report, "screenshot-setuid.png")


def recording(window, work):
    folder = folder_with_files(work)
    report = os.path.join(work, "report.txt")
    # A program of its own name that leaves nothing behind: a scratch file, then gone.
    maker = os.path.join(work, ".tools", "bin", "make-scratch")
    with open(maker, "w") as out:
        out.write("#!/bin/sh\nprintf 'half-done' > \"$1/.scratch.tmp\"\n"
                  "sleep 0.3\nrm \"$1/.scratch.tmp\"\nprintf 'done' > \"$1/result.txt\"\n")
    os.chmod(maker, 0o755)
    window.fill("待对比文件夹", folder)
    window.fill("结果保存位置", report)
    window.choose_options("记录快照之间的变化")
    take_snapshots(window, lambda: subprocess.run([maker, folder], check=True))
    window.press("开始比较")
    told = window.box_text("已完成")
    print("completion:", told.replace("\n", " / "))
    window.close_box()
    # The box after the completion: how it was recorded.
    recorded = window.box_text("", lambda name: "个事件已记录" in name)
    print("recording:", recorded.replace("\n", " / "))
    check("fanotify" in recorded, "recorded with fanotify, which names the programs (as root)")
    expect(report, "*********两次快照之间创建又删除的文件*********", ".scratch.tmp",
           "*********经手的程序*********", "make-scratch")
    shoot("screenshot-recording.png",
          [window.main, window.box(), window.editor(report, 760, 300)])


def saved(window, work):
    folder = folder_with_files(work)
    report = os.path.join(work, "report.txt")
    window.fill("待对比文件夹", folder)
    window.fill("结果保存位置", report)
    window.press_in_options("保存快照[1]到文件…")
    window.type_into_dialog("photos-before")
    shoot("screenshot-save-snapshot.png", [window.main, window.box()])
    x("xdotool", "key", "Return")
    window.box_text("已完成")
    window.close_box()
    check(os.path.exists(os.path.join(work, "photos-before.snapshot")), "the snapshot saved")
    os.remove(os.path.join(folder, "b.jpg"))
    write(os.path.join(folder, "d.jpg"), b"a new picture")
    window.press_in_options("与保存的快照比较…")
    window.type_into_dialog("photos-before.snapshot")
    x("xdotool", "key", "Return")
    told = window.box_text("已完成")
    check("新增 1，删除 1，修改 0" in told, told)
    expect(report, "d.jpg", "b.jpg")
    shoot_box_then_report(window, report, "screenshot-saved-compare.png")


def scenario(build, name):
    work = tempfile.mkdtemp(prefix="s.", dir="/tmp")  # short, so the paths fit
    window = Window(os.path.join(ROOT, build, "app", "moheng-dircmp"), work)
    try:
        globals()[name](window, work)
    finally:
        window.close()
        shutil.rmtree(work, ignore_errors=True)


def inside(build, chosen):
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # A process a scenario, each with its own look at the accessibility bus.
        for name in chosen:
            subprocess.run([sys.executable, os.path.abspath(__file__), "--scenario", build, name],
                           check=True)
    finally:
        wm.terminate()
        wm.wait()


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["--scenario"]:
        scenario(arguments[1], arguments[2])
    elif arguments[:1] == ["--inside"]:
        rest = arguments[1:]
        build = rest[0] if rest and rest[0] not in SCENARIOS else "build"
        chosen = [a for a in rest if a in SCENARIOS] or list(SCENARIOS)
        inside(build, chosen)
    else:
        outside(arguments)
    return 0


if __name__ == "__main__":
    sys.exit(main())
