"""A headless Chromium driven over the DevTools protocol on a pipe (standard library only).

The browser is started with --remote-debugging-pipe: commands go to its descriptor 3 and
answers come from its descriptor 4, each message JSON ended by a NUL byte. Everything a
page does that a test asserts on (console messages, exceptions, requests, dialogs) is
collected from the events.
"""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import queue
import time


class BrowserUnavailable(Exception):
    """Chromium is not installed, or cannot start on this machine."""


def find_chromium():
    for name in (os.environ.get("MOHENG_CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


class Browser:
    def __init__(self, timeout=60):
        self.timeout = timeout
        binary = find_chromium()
        if binary is None:
            raise BrowserUnavailable("no chromium on PATH (scripts/setup.sh installs it)")
        self.profile = tempfile.mkdtemp(prefix="moheng-chromium-")
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        args = [
            binary, "--headless", "--remote-debugging-pipe", "--disable-gpu",
            "--no-first-run", "--no-default-browser-check", "--disable-extensions",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-default-apps", "--mute-audio", "--user-data-dir=" + self.profile,
            "about:blank",
        ]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses its sandbox as root
        # The browser's descriptors 3 and 4 are the pipe's ends; kept open past the
        # closing of the others, which comes after arrange().
        def arrange():
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)
        self.process = subprocess.Popen(
            args, pass_fds=(3, 4), preexec_fn=arrange,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._next_id = 0
        self._answers = {}
        self._events = queue.Queue()
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.events = []
        try:
            self.call("Browser.getVersion", timeout=30)
        except (TimeoutError, ConnectionError) as error:
            stderr = self._stderr_tail()
            self.close()
            raise BrowserUnavailable("chromium did not answer: %s %s" % (error, stderr))

    def _stderr_tail(self):
        try:
            self.process.kill()
            return self.process.stderr.read().decode(errors="replace")[-2000:]
        except Exception:  # noqa: BLE001 - only for the message
            return ""

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._from_browser, 1 << 20)
            except OSError:
                chunk = b""
            if not chunk:
                with self._lock:
                    self._answers[None] = "closed"
                    self._lock.notify_all()
                return
            pending += chunk
            while b"\0" in pending:
                raw, pending = pending.split(b"\0", 1)
                message = json.loads(raw)
                with self._lock:
                    if "id" in message:
                        self._answers[message["id"]] = message
                    else:
                        self.events.append(message)
                    self._lock.notify_all()

    def call(self, method, params=None, session=None, timeout=None):
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + (timeout or self.timeout)
        with self._lock:
            while ident not in self._answers:
                if None in self._answers:
                    raise ConnectionError("the browser closed the pipe")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(method)
                self._lock.wait(left)
            answer = self._answers.pop(ident)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (method, answer["error"]))
        return answer.get("result", {})

    def wait_for_event(self, method, session, since=0, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        with self._lock:
            while True:
                for event in self.events[since:]:
                    if event.get("method") == method and event.get("sessionId") == session:
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(method)
                self._lock.wait(left)

    def open_page(self, url):
        """A new tab with its events on; returns a Page once url has loaded."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Network", "Page"):
            self.call(domain + ".enable", session=session)
        with self._lock:
            mark = len(self.events)
        self.call("Page.navigate", {"url": url}, session=session)
        self.wait_for_event("Page.loadEventFired", session, since=mark)
        return Page(self, session, mark)

    def close(self):
        try:
            if self.process.poll() is None:
                try:
                    self.call("Browser.close", timeout=5)
                except Exception:  # noqa: BLE001 - it is going anyway
                    pass
                try:
                    self.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        finally:
            for fd in (self._to_browser, self._from_browser):
                try:
                    os.close(fd)
                except OSError:
                    pass
            shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    def __init__(self, browser, session, mark):
        self.browser = browser
        self.session = session
        self.mark = mark

    def evaluate(self, expression):
        result = self.browser.call("Runtime.evaluate", {
            "expression": expression, "returnByValue": True, "awaitPromise": True,
        }, session=self.session)
        if "exceptionDetails" in result:
            raise RuntimeError("page script failed: %s" % json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def events(self, *methods):
        with self.browser._lock:
            return [e for e in self.browser.events[self.mark:]
                    if e.get("sessionId") == self.session and e.get("method") in methods]

    def problems(self):
        """Console errors and warnings, exceptions, log errors and dialogs, as texts."""
        found = []
        for event in self.events("Runtime.consoleAPICalled", "Runtime.exceptionThrown",
                                 "Log.entryAdded", "Page.javascriptDialogOpening"):
            params = event["params"]
            method = event["method"]
            if method == "Runtime.consoleAPICalled" and params["type"] not in ("error", "warning", "assert"):
                continue
            if method == "Log.entryAdded" and params["entry"]["level"] not in ("error", "warning"):
                continue
            found.append(method + ": " + json.dumps(params)[:500])
        return found

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.events("Network.requestWillBeSent")]
