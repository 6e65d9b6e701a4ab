#!/usr/bin/env python3
"""The real window under Xvfb and a window manager, driven through AT-SPI as a screen reader
sees it: mode two with 比较文件内容 chosen in 选项… finds the file rewritten with the same
size and time, and nothing else. Exits 77 (skipped) when AT-SPI cannot start here."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def outside(program):
    # Debian's interpreter carries the bindings; another one on PATH may not.
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
            os.execv("/usr/bin/python3", ["/usr/bin/python3", __file__, program])
        skip("python3-pyatspi is not installed")
    for tool in ("xvfb-run", "dbus-run-session", "openbox"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed")
    os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s",
                                   "-screen 0 1024x768x24", sys.executable, __file__,
                                   program, "--inside"])


def find(node, test, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if test(node):
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), test, depth + 1)
            if found is not None:
                return found
    except Exception:  # a node gone while looked at
        return None
    return None


def waitFor(what, look, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        found = look()
        if found is not None:
            return found
        time.sleep(0.2)
    raise AssertionError("not found: " + what)


def programOnBus(desktop):
    """The program's application node on the accessibility bus; None before it is there."""
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and "moheng" in (child.name or ""):
            return child
    return None


def pressNode(node, failure=AssertionError):
    """Presses, clicks or toggles the node by the first of those actions it has."""
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    for wanted in ("press", "click", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    raise failure("no press action on " + node.name + ": " + str(names))


def inside(program):
    import pyatspi

    work = tempfile.mkdtemp(prefix="atspi.")
    a, b = os.path.join(work, "A"), os.path.join(work, "B")
    os.makedirs(a)
    os.makedirs(b)
    for name, left, right in (("same.txt", b"abcd", b"abcd"), ("rewritten.txt", b"1234", b"9876")):
        for folder, data in ((a, left), (b, right)):
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(data)
            os.utime(path, (1700000000, 1700000000))
    result = os.path.join(work, "report.txt")
    os.makedirs(os.path.join(work, "bin"))
    opener = os.path.join(work, "bin", "xdg-open")
    with open(opener, "w") as out:
        out.write("#!/bin/sh\nexit 0\n")
    os.chmod(opener, 0o755)

    env = dict(os.environ)
    env.update({"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "XDG_CONFIG_HOME": os.path.join(work, "config"),
                "XDG_STATE_HOME": os.path.join(work, "state"),
                "PATH": os.path.join(work, "bin") + ":" + env.get("PATH", ""),
                "LANG": "zh_CN.UTF-8"})
    env.pop("QT_QPA_PLATFORM", None)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = None
    try:
        bus = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                              "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                             capture_output=True, text=True, timeout=20)
        if bus.returncode != 0:
            skip("the accessibility bus does not start: " + bus.stderr.strip())
        window = subprocess.Popen([program], cwd=work, env=env)
        desktop = pyatspi.Registry.getDesktop(0)
        try:
            program_node = waitFor("the program on the accessibility bus",
                                   lambda: programOnBus(desktop), 30)
        except AssertionError:
            skip("the window does not appear on the accessibility bus")

        def named(name, role=None, showing=True):
            def test(node):
                if node.name != name:
                    return False
                if role is not None and node.getRole() != role:
                    return False
                return not showing or node.getState().contains(pyatspi.STATE_SHOWING)
            return lambda: find(program_node, test)

        def fill(name, text):
            box = waitFor(name, named(name, pyatspi.ROLE_TEXT))
            editable = box.queryEditableText()
            editable.setTextContents(text)

        pressNode(waitFor("模式二", named("模式二", pyatspi.ROLE_RADIO_BUTTON)))
        fill("A文件夹", a)
        fill("B文件夹", b)
        fill("结果保存位置", result)
        pressNode(waitFor("选项…", named("选项…", pyatspi.ROLE_PUSH_BUTTON)))
        box = waitFor("比较文件内容", named("比较文件内容", pyatspi.ROLE_CHECK_BOX))
        if not box.getState().contains(pyatspi.STATE_CHECKED):
            pressNode(box)
        waitFor("比较文件内容 checked",
                lambda: box if box.getState().contains(pyatspi.STATE_CHECKED) else None, 5)
        pressNode(waitFor("确定", named("确定", pyatspi.ROLE_PUSH_BUTTON)))
        waitFor("the dialog closed", lambda: None if named("比较文件内容")() else True)
        pressNode(waitFor("开始比较", named("开始比较", pyatspi.ROLE_PUSH_BUTTON)))

        def completion():
            return find(program_node, lambda n: n.getRole() == pyatspi.ROLE_LABEL and
                        (n.name or "").startswith("已完成"))
        waitFor("the completion box", completion, 30)
        with open(result, "rb") as report:
            text = report.read().decode("utf-8", "replace")
        heading = text.find("**A、B文件夹都有但内容不同的文件**")
        assert heading >= 0, text
        assert "rewritten.txt" in text[heading:], text
        assert "same.txt" not in text, text
        print("ok: 比较文件内容 found the rewrite through AT-SPI")
    finally:
        if window is not None:
            window.terminate()
            try:
                window.wait(10)
            except subprocess.TimeoutExpired:
                window.kill()
        wm.terminate()
        wm.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print("usage: atspi_test.py PROGRAM")
        return 2
    if "--inside" in sys.argv:
        inside(os.path.abspath(sys.argv[1]))
    else:
        outside(sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
