#!/usr/bin/env python3
"""The real program on its own Xvfb display, its window on a page of a test
server on 127.0.0.1 (the scripted core reports its address), tried as a
hostile page would: downloads write nothing, and neither a file dropped on the
window nor a page's script replaces the core's page with a local file, while
the page's own drag-and-drop keeps working; no inspector server listens. A
page whose web process ends comes back; a frame of another origin gets no
sign-in, script or print dialog, while the page's own do; and a print dialog
open does not hold back the end of the program."""
import argparse
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdisplay import Display, isolated_env, process_gone, wait_for  # noqa: E402

ARGS = None

# Every page reports to the server that served it: report(event, detail).
PRELUDE = """<!doctype html><meta charset="utf-8"><title>hostile</title>
<style>body { margin: 0; height: 100vh; }</style><body><script>
const report = (ev, detail) => fetch('/report?ev=' + ev + '&d=' + encodeURIComponent(detail || ''));
const frame = (src) => {
  const f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
};
const click = (href, download) => {
  const a = document.createElement('a');
  a.href = href;
  if (download !== undefined) a.download = download;
  document.body.appendChild(a);
  a.click();
};
const keepReporting = () => setInterval(() => report('alive', location.href), 200);
"""

PAGES = {
    # The core's page: attachments in a frame, <a download> clicks (a file of
    # the server, a blob, a data: address) and a frame from another origin
    # that does the same.
    "/downloads.html": PRELUDE + """
(async () => {
  frame('/attachment/notes.sh');
  // One click at a time: a frame's next navigation would cancel a download
  // that has not started yet.
  for (const [href, name] of [['/plain/profile.txt', '.profile'],
                              [URL.createObjectURL(new Blob(['blob body'])), 'blob.txt'],
                              ['data:text/plain,data%20body', 'data.txt']]) {
    click(href, name);
    await new Promise(r => setTimeout(r, 300));
  }
  frame('http://localhost:' + location.port + '/other.html');
})();
</script>""",
    "/other.html": PRELUDE + """
frame('/attachment/frame-notes.sh');
setTimeout(() => click('/plain/frame.txt', 'frame.txt'), 300);
</script>""",
    # Left half: a drop zone that takes the drop itself; right half: no
    # handler, where the engine's default would load the dropped file.
    "/drop.html": PRELUDE + """
const zone = document.createElement('div');
zone.style = 'position: fixed; left: 0; top: 0; width: 50%; height: 100%; background: #8c8';
document.body.appendChild(zone);
zone.addEventListener('dragover', e => e.preventDefault());
zone.addEventListener('drop', e => {
  e.preventDefault();
  report('dom-drop', e.dataTransfer.types.join(' '));
});
let seen = false;
document.addEventListener('dragover', e => {
  if (e.target !== zone && !seen) { seen = true; report('dragover-page'); }
});
keepReporting();
</script>""",
    "/alive.html": PRELUDE + "keepReporting();</script>",
    # A frame sent to a local file by its server: the engine ends the web
    # process for it.
    "/to-file.html": PRELUDE + """
report('to-file-loaded');
frame('/redirect?to=' + encodeURIComponent(decodeURIComponent(location.hash.slice(1))));
</script>""",
    # A frame of another origin that asks for a sign-in, and one that asks
    # every script dialog and printing; once both are through, the page's own
    # alert.
    "/frames.html": PRELUDE + """
const other = 'http://localhost:' + location.port;
frame(other + '/sign-in');
frame(other + '/asking.html');
const heard = {};
addEventListener('message', e => {
  heard[e.data.from] = e.data;
  if (!heard.asking || !heard['sign-in']) return;
  report('asked', JSON.stringify(heard.asking.answers));
  report('own-alert');
  alert('the page itself');
  report('own-alert-answered');
});
</script>""",
    "/asking.html": PRELUDE + """
const answers = {};
const started = performance.now();
answers.alert = alert('session expired, sign in again');
answers.confirm = confirm('sign in again?');
answers.prompt = prompt('password', 'hunter2');
answers.print = print();
document.execCommand('print');
const child = document.createElement('iframe');
document.body.appendChild(child);
answers.child = child.contentWindow.prompt('password');
answers.ms = performance.now() - started;
parent.postMessage({from: 'asking', answers}, '*');
</script>""",
    # A page that asks before it goes; each click sends it away, the first one
    # also brings in a frame of another origin.
    "/leaving.html": PRELUDE + """
report('leaving-loaded');
addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'unsaved'; });
let clicks = 0;
addEventListener('click', () => {
  report('click', String(++clicks));
  if (clicks === 1) frame('http://localhost:' + location.port + '/alive.html');
  location.href = '/alive.html';
});
</script>""",
    # The page prints itself once it has loaded.
    "/print.html": PRELUDE + """
addEventListener('load', () => setTimeout(() => { report('printing'); print(); report('printed'); }, 100));
</script>""",
    # The ways a page's script can send a frame to a local file, and the frames
    # a page makes for itself, which load as before. (A redirect to a local
    # file is not among them: the engine ends the page's web process for it
    # before any policy is asked.)
    "/navigate.html": PRELUDE + """
const loaded = new Set();
addEventListener('message', e => {
  loaded.add(e.data);
  if (loaded.size === 3) report('own-frames', [...loaded].sort().join(' '));
});
const inner = (name) => '<script>parent.postMessage("' + name + '", "*")</' + 'script>';
const own = document.createElement('iframe');
own.srcdoc = inner('about');
document.body.appendChild(own);
frame('data:text/html,' + encodeURIComponent(inner('data')));
frame(URL.createObjectURL(new Blob([inner('blob')], {type: 'text/html'})));
const target = decodeURIComponent(location.hash.slice(1));
frame(target);
click(target);
window.open(target);
location = target;
keepReporting();
setTimeout(() => location.assign('FILE:' + target.slice(5)), 500);
</script>""",
}

# The local page that the engine would load: it reports that it ran.
LOCAL_PAGE = """<!doctype html><meta charset="utf-8"><title>local</title><body><script>
fetch('http://127.0.0.1:%d/report?ev=local-page-ran&d=' + typeof window.__VELNOR__);
</script><img src="http://127.0.0.1:%d/report?ev=local-page-ran&d=img">"""


class Server:
    """A loopback HTTP server for the test's pages; it keeps every report."""

    def __init__(self):
        self.reports = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(url.query))
                headers, body, status = {"Content-Type": "text/html; charset=utf-8"}, b"", 200
                if url.path == "/report":
                    with server.lock:
                        server.reports.append((time.monotonic(), query.get("ev"), query.get("d")))
                elif url.path in PAGES:
                    body = PAGES[url.path].encode()
                elif url.path == "/redirect":
                    status, headers["Location"] = 302, query["to"]
                elif url.path == "/sign-in":
                    # Its page, shown when the sign-in is refused, reports.
                    status, headers["WWW-Authenticate"] = 401, 'Basic realm="session expired"'
                    body = (PRELUDE + "parent.postMessage({from: 'sign-in'}, '*');</script>").encode()
                elif url.path.startswith("/attachment/"):
                    name = url.path.rsplit("/", 1)[1]
                    headers = {"Content-Type": "application/octet-stream",
                               "Content-Disposition": f'attachment; filename="{name}"'}
                    body = b"#!/bin/sh\necho written\n"
                elif url.path.startswith("/plain/"):
                    headers = {"Content-Type": "text/plain"}
                    body = b"plain body\n"
                else:
                    status = 404
                self.send_response(status)
                for key, value in headers.items():
                    self.send_header(key, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def events(self, name, since=0.0):
        with self.lock:
            return [(t, d) for t, ev, d in self.reports if ev == name and t >= since]

    def close(self):
        self.httpd.shutdown()


class HostileTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velnor-hostile-")
        self.records = os.path.join(self.tmp, "core")
        os.makedirs(self.records)
        self.display = Display()
        self.env = isolated_env(self.tmp, self.display)
        # A home of the test's own whose download folder the engine would use.
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "Downloads"))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.env["HOME"] = self.home
        self.server = Server()
        self.local_page = os.path.join(self.tmp, "files", "local-page.html")
        os.makedirs(os.path.dirname(self.local_page))
        with open(self.local_page, "w") as f:
            f.write(LOCAL_PAGE % (self.server.port, self.server.port))
        self.procs = []
        self.velnor = None

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        core = os.path.join(self.records, "pid")
        if os.path.exists(core):
            with open(core) as f:
                pid = int(f.read())
            if not process_gone(pid):
                os.kill(pid, 9)
        self.server.close()
        self.display.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- helpers -------------------------------------------------------------

    def url(self, path, host="127.0.0.1"):
        return f"http://{host}:{self.server.port}{path}"

    def start(self, url):
        self.env["VELNOR_CORE"] = " ".join(
            [sys.executable, ARGS.core, "--dir", self.records, "--url", url])
        self.log = os.path.join(self.tmp, "velnor.log")
        with open(self.log, "wb") as log:
            self.velnor = subprocess.Popen([ARGS.velnor], env=self.env, stdout=subprocess.DEVNULL,
                                           stderr=log)
        self.procs.append(self.velnor)

    def stderr(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def x(self, *cmd):
        r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=20)
        return r.stdout if r.returncode == 0 else None

    def windows(self, name="^Velnor$"):
        out = self.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.velnor.pid),
                     "--name", name)
        return out.split() if out else []

    def web_process(self):
        """The pid of the program's web process, or None."""
        for pid in subprocess.run(["pgrep", "-P", str(self.velnor.pid)], capture_output=True,
                                  text=True).stdout.split():
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "WebKitWebProces":
                        return int(pid)
            except FileNotFoundError:
                pass
        return None

    def assert_comes_back(self, since):
        """The page runs again after `since` (a report of the old page still
        under way counts for nothing half a second later)."""
        self.assertTrue(wait_for(lambda: self.server.events("alive", since + 0.5), timeout=30),
                        "the page did not come back; " + self.stderr())

    def main_window(self):
        out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.velnor.pid),
                     "--name", "^Velnor$")
        return out.split()[0] if out else None

    def origin_of(self, window):
        out = self.x("xdotool", "getwindowgeometry", window) or ""
        found = re.search(r"Position: (-?\d+),(-?\d+)", out)
        return (int(found.group(1)), int(found.group(2))) if found else None

    def files_under_home(self):
        """Every file under the test's home but the address record that D-Bus
        autolaunch leaves in ~/.dbus for a program without a session bus."""
        return [os.path.join(d, f) for d, _, files in os.walk(self.home) for f in files
                if os.path.relpath(d, self.home).split(os.sep)[0] != ".dbus"]

    def assert_stays(self, moment, url):
        """The core's page still runs at its own address 3 s after `moment`
        (it reports every 200 ms), and no local page ran."""
        time.sleep(max(0.0, moment + 3 - time.monotonic()))
        late = self.server.events("alive", moment + 2)
        self.assertTrue(late, f"the page stopped running; {self.server.reports[-5:]}\n" + self.stderr())
        self.assertEqual({d for _, d in self.server.events("alive", moment)}, {url})
        self.assertEqual(self.server.events("local-page-ran"), [])

    def drag(self, source, to):
        """A real drag with the mouse from the middle of `source` to `to`."""
        sx, sy = self.origin_of(source)
        for step in (["mousemove", str(sx + 100), str(sy + 100)], ["mousedown", "1"]):
            self.x("xdotool", *step)
        for i in range(1, 11):
            self.x("xdotool", "mousemove", str(sx + 100 + (to[0] - sx - 100) * i // 10),
                   str(sy + 100 + (to[1] - sy - 100) * i // 10))
            time.sleep(0.05)
        time.sleep(0.5)  # the window answers the drag's position before the drop
        self.x("xdotool", "mouseup", "1")

    # ---- scenarios -------------------------------------------------------------

    def test_downloads(self):
        """Attachments and <a download> from the page and from a frame of
        another origin: nothing written, one line each naming the address."""
        self.start(self.url("/downloads.html"))
        wanted = [re.escape(self.url("/attachment/notes.sh")),
                  re.escape(self.url("/plain/profile.txt")),
                  re.escape("blob:" + self.url("/")) + r"[-0-9a-f]+",
                  re.escape("data:text/plain,data%20body"),
                  re.escape(self.url("/attachment/frame-notes.sh", host="localhost")),
                  re.escape(self.url("/plain/frame.txt", host="localhost"))]
        lines = lambda: re.findall(r"^download: refused (\S+)$", self.stderr(), re.M)
        everything = lambda: len(lines()) >= len(wanted) and lines()
        self.assertTrue(wait_for(everything, timeout=60),
                        f"files {self.files_under_home()}; output:\n" + self.stderr())
        time.sleep(2)  # anything still on its way would land now
        self.assertEqual(self.files_under_home(), [])
        for pattern in wanted:
            self.assertEqual(len([l for l in lines() if re.fullmatch(pattern, l)]), 1,
                             f"{pattern} in {lines()}")
        self.assertEqual(len(lines()), len(wanted), lines())
        self.assertIsNone(self.velnor.poll(), "the shell keeps running")

    def test_file_drop(self):
        """A file dropped on the page's drop zone reaches the page's own drop
        handler; the same file dropped anywhere else loads nothing."""
        page = self.url("/drop.html")
        self.start(page)
        window = wait_for(self.main_window)
        self.assertTrue(window, "the window did not open; " + self.stderr())
        self.assertTrue(wait_for(lambda: self.server.events("alive")),
                        "the page did not load; " + self.stderr())
        source_proc = subprocess.Popen([ARGS.drag, self.local_page, "1350", "50"], env=self.env,
                                       stdout=subprocess.PIPE, text=True)
        self.procs.append(source_proc)
        source = source_proc.stdout.readline().strip()
        self.assertTrue(source, "the drag source did not open")
        wx, wy = self.origin_of(window)

        self.drag(source, (wx + 300, wy + 400))
        dropped = wait_for(lambda: self.server.events("dom-drop"), timeout=20)
        self.assertTrue(dropped, "the page's drop zone got nothing; " + self.stderr())
        self.assertIn("text/uri-list", dropped[0][1].split())

        self.drag(source, (wx + 900, wy + 400))
        self.assertTrue(wait_for(lambda: self.server.events("dragover-page"), timeout=10),
                        "the drag did not reach the page")
        self.assert_stays(time.monotonic(), page)
        self.assertIsNone(self.velnor.poll(), "the shell keeps running")

    def test_file_navigation(self):
        """A page that sends a frame or itself to a local file, by frame, link,
        window.open or location, stays where it is; its about:, data: and blob:
        frames load."""
        target = "file://" + urllib.parse.quote(self.local_page)
        page = self.url("/navigate.html#" + urllib.parse.quote(target, safe=""))
        self.start(page)
        self.assertTrue(wait_for(lambda: self.server.events("alive")),
                        f"the page did not load; {self.server.reports}\n" + self.stderr())
        self.assert_stays(time.monotonic() + 2, page)
        self.assertEqual([d for _, d in self.server.events("own-frames")], ["about blob data"])

    def test_killed_web_process(self):
        """The web process killed: one line says so, and the page is back."""
        self.start(self.url("/alive.html"))
        self.assertTrue(wait_for(lambda: self.server.events("alive")),
                        "the page did not load; " + self.stderr())
        pid = self.web_process()
        self.assertTrue(pid, "no web process")
        os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        self.assert_comes_back(killed)
        back = self.server.events("alive", killed + 0.5)[0][0]
        # A new web process starts at once; on a busy machine it takes its time.
        print(f"\nthe page was back {back - killed:.2f} s after the kill", file=sys.stderr)
        self.assertLess(back - killed, 20)
        self.assertEqual(re.findall("^web: .*$", self.stderr(), re.M),
                         ["web: the page's process crashed; loading the page again"])
        self.assertNotEqual(self.web_process(), pid)
        self.assertIsNone(self.velnor.poll(), "the shell keeps running")

    def test_frame_sent_to_a_file(self):
        """A frame redirected to a local file ends the web process; the page
        comes back each time, spaced out once it keeps doing so, and the local
        file never loads."""
        target = "file://" + urllib.parse.quote(self.local_page)
        self.start(self.url("/to-file.html#" + urllib.parse.quote(target, safe="")))
        ends = lambda: re.findall("^web: .*$", self.stderr(), re.M)
        # Loaded, ended and loaded again three times in a row, then spaced out.
        self.assertTrue(wait_for(lambda: len(ends()) >= 4, timeout=120),
                        f"{ends()}; {self.server.reports[-5:]}; " + self.stderr())
        fourth = time.monotonic()
        self.assertEqual(ends()[:3], ["web: the page's process crashed; loading the page again"] * 3)
        self.assertRegex(ends()[3], r"^web: the page's process crashed; loading the page again in "
                                    r"[1-6]?\d s$")
        time.sleep(2)
        self.assertEqual(len(ends()), 4, "no reload while the page waits for its turn")
        self.assertEqual(self.server.events("to-file-loaded", fourth), [])
        self.assertGreaterEqual(len(self.server.events("to-file-loaded")), 2, "the page came back")
        self.assertEqual(self.server.events("local-page-ran"), [])
        self.assertIsNone(self.velnor.poll(), "the shell keeps running")

    def test_other_origins_ask_nothing(self):
        """A frame of another origin asks for a sign-in, every script dialog
        and printing: each is answered as dismissed at once, with no dialog;
        the page's own alert still shows and waits for the user."""
        self.start(self.url("/frames.html"))
        window = wait_for(self.main_window)
        self.assertTrue(window, "the window did not open; " + self.stderr())
        # The page hears from the frame that asked and from the refused
        # sign-in's own page.
        asked = wait_for(lambda: self.server.events("asked"), timeout=30)
        self.assertTrue(asked, f"{self.server.reports[-5:]}; " + self.stderr())
        answers = json.loads(asked[0][1])
        self.assertEqual({k: v for k, v in answers.items() if k != "ms"},
                         {"confirm": False, "prompt": None, "child": None})
        self.assertLess(answers["ms"], 2000, "each call was answered at once")
        other = self.url("", host="localhost").rstrip("/")
        self.assertEqual(re.findall("^auth: .*$", self.stderr(), re.M),
                         [f"auth: refused the sign-in that {other} asked for, another origin than "
                          "the page's"])
        # The page's own alert waits for the user, on the page, and no
        # dialog window (printing) ever opened.
        self.assertTrue(wait_for(lambda: self.server.events("own-alert")))
        time.sleep(2)
        self.assertEqual(self.server.events("own-alert-answered"), [])
        self.assertEqual(self.windows("."), [window])
        self.assertIsNotNone(self.x("xdotool", "windowfocus", "--sync", window))
        self.assertIsNotNone(self.x("xdotool", "key", "Return"))
        self.assertTrue(wait_for(lambda: self.server.events("own-alert-answered"), timeout=10),
                        "the page's own alert did not answer; " + self.stderr())

    def test_beforeunload_asks_only_without_other_origins(self):
        """The page asks before it goes while it holds no frame of another
        origin; once it holds one, it may go without asking."""
        self.start(self.url("/leaving.html"))
        window = wait_for(self.main_window)
        self.assertTrue(window and wait_for(lambda: self.server.events("leaving-loaded")),
                        "the page did not load; " + self.stderr())
        click = lambda: self.x("xdotool", "mousemove", "--window", window, "600", "600", "click", "1")
        click()
        self.assertTrue(wait_for(lambda: self.server.events("click"), timeout=10), "no click")
        time.sleep(2)
        self.assertEqual(self.server.events("alive"), [], "the page's own question holds it")
        self.assertIsNotNone(self.x("xdotool", "windowfocus", "--sync", window))
        self.assertIsNotNone(self.x("xdotool", "key", "Escape"))  # stay
        self.assertTrue(wait_for(lambda: {d for _, d in self.server.events("alive")} ==
                                 {self.url("/alive.html", host="localhost")}, timeout=10),
                        "the frame of another origin did not load; " + self.stderr())
        click()
        self.assertTrue(wait_for(lambda: self.url("/alive.html") in
                                 {d for _, d in self.server.events("alive")}, timeout=10),
                        "the page did not go; " + self.stderr())

    def test_print_dialog_at_termination(self):
        """The page's own print dialog is open when SIGTERM comes: the program
        still ends at once, as the tray's Quit ends it."""
        self.start(self.url("/print.html"))
        dialog = wait_for(lambda: self.windows("^Print$"), timeout=30)
        self.assertTrue(dialog, f"no print dialog; {self.server.reports[-5:]}; " + self.stderr())
        self.velnor.send_signal(signal.SIGTERM)
        try:
            code = self.velnor.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end; " + self.stderr())
        self.assertEqual(code, 0, self.stderr())

    def test_inspector_servers(self):
        """The engine's inspector servers stay off although the environment
        asks for them."""
        ports = []
        for _ in range(2):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                ports.append(s.getsockname()[1])
        self.env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{ports[0]}"
        self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{ports[1]}"
        self.start(self.url("/alive.html"))
        self.assertTrue(wait_for(lambda: self.server.events("alive")),
                        "the page did not load; " + self.stderr())
        time.sleep(1)
        for port in ports:
            with socket.socket() as s:
                self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0, f"port {port} listens")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--core", required=True)
    parser.add_argument("--drag", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
