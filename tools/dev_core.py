#!/usr/bin/env python3
"""Development core for Velnor.

Speaks the core link (JSON lines: calls on standard input, messages on
standard output) and serves its own page on 127.0.0.1, from which a person
drives the shell: the four settings, a meeting, an update check, the update
states the shell reports, idle answers (idle while not recording), an error
and an unexpected exit.

    VELNOR_CORE="python3 tools/dev_core.py" ./build/velnor
    VELNOR_CORE="python3 tools/dev_core.py --end-before-ready" ./build/velnor
    VELNOR_CORE="python3 tools/dev_core.py --error-at-start in_use" ./build/velnor
"""

import argparse
import html
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

SETTING_KEYS = ("tray", "on_top", "start_hidden", "autostart")


class Core:
    def __init__(self):
        self.lock = threading.Lock()
        self.out_lock = threading.Lock()
        self.settings = {"tray": True, "on_top": False, "start_hidden": False, "autostart": False}
        self.recording = False
        self.update_states = []  # newest last
        self.idle_answers = []
        self.calls = []

    def send(self, message):
        line = json.dumps(message, separators=(",", ":"), sort_keys=True) + "\n"
        with self.out_lock:
            sys.stdout.write(line)
            sys.stdout.flush()

    def snapshot(self):
        with self.lock:
            return {
                "settings": dict(self.settings),
                "recording": self.recording,
                "update_states": list(self.update_states[-12:]),
                "idle_answers": list(self.idle_answers[-6:]),
                "calls": list(self.calls[-12:]),
                "pid": os.getpid(),
            }

    # ---- actions from the page -------------------------------------------------

    def toggle_setting(self, key):
        with self.lock:
            self.settings[key] = not self.settings[key]
            message = dict(self.settings, type="settings")
        self.send(message)

    def toggle_meeting(self):
        with self.lock:
            self.recording = not self.recording
            recording = self.recording
        self.send({"type": "status", "recording": recording})

    # ---- calls from the shell ----------------------------------------------------

    def handle_call(self, call):
        name = call.get("call")
        with self.lock:
            self.calls.append(call)
        if name == "quit":
            os._exit(0)
        elif name == "toggle_meeting":
            self.toggle_meeting()
        elif name == "update":
            with self.lock:
                self.update_states.append(call.get("state"))
        elif name == "idle":
            with self.lock:
                idle = not self.recording
                self.idle_answers.append({"id": call.get("id"), "idle": idle})
            self.send({"type": "idle", "id": call.get("id"), "idle": idle})


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Velnor development core</title>
<style>
 body { background:#1B1A19; color:#E8E6E3; font:15px/1.4 sans-serif; margin:24px; }
 h1 { font-size:20px; margin:0 0 16px; } h2 { font-size:15px; margin:20px 0 8px; color:#B5B0AA; }
 button { background:#34312E; color:#E8E6E3; border:1px solid #55504B; border-radius:6px;
          padding:6px 12px; margin:0 6px 6px 0; cursor:pointer; }
 button.on { background:#3D6B4F; border-color:#5C9A73; }
 button.danger { background:#6B3D3D; border-color:#9A5C5C; }
 pre { background:#242220; padding:8px; border-radius:6px; max-height:180px; overflow:auto; }
</style></head>
<body>
<h1>Velnor development core <small id="pid"></small></h1>
<h2>Settings</h2><div id="settings"></div>
<h2>Meeting</h2><button id="meeting" onclick="act('toggle_meeting')"></button>
<h2>Updates</h2><button onclick="act('check_updates')">Check for updates now</button>
<pre id="updates">none yet</pre>
<h2>Idle answers (idle while not recording)</h2><pre id="idle">none yet</pre>
<h2>Calls from the shell</h2><pre id="calls">none yet</pre>
<h2>Failures</h2>
<button onclick="act('show')">Ask the shell to show this window</button>
<button class="danger" onclick="act('error')">Send error</button>
<button class="danger" onclick="act('error_in_use')">Send error (in use)</button>
<button class="danger" onclick="act('exit')">Exit the core</button>
<script>
const KEYS = %KEYS%;
async function act(name, key) {
  await fetch('/action?name=' + name + (key ? '&key=' + key : ''), {method: 'POST'});
  refresh();
}
function lines(items) { return items.length ? items.map(x => JSON.stringify(x)).join('\\n') : 'none yet'; }
async function refresh() {
  const s = await (await fetch('/state')).json();
  document.getElementById('pid').textContent = '(pid ' + s.pid + ')';
  document.getElementById('settings').innerHTML = KEYS.map(k =>
    `<button class="${s.settings[k] ? 'on' : ''}" onclick="act('setting','${k}')">${k}: ${s.settings[k]}</button>`).join('');
  document.getElementById('meeting').textContent = s.recording ? 'Stop meeting' : 'Start meeting';
  document.getElementById('updates').textContent = lines(s.update_states);
  document.getElementById('idle').textContent = lines(s.idle_answers);
  document.getElementById('calls').textContent = lines(s.calls);
}
// The second animation frame after the first refresh comes once that content
// has been painted: only then does the page say it has drawn.
refresh().then(() => requestAnimationFrame(() => requestAnimationFrame(
  () => fetch('/drawn', {method: 'POST'}))));
setInterval(refresh, 1000);
</script></body></html>
"""


def make_handler(core, drawn_file):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, body, kind):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path = urlparse(self.path).path
            if path == "/":
                self.reply(200, PAGE.replace("%KEYS%", json.dumps(SETTING_KEYS)), "text/html; charset=utf-8")
            elif path == "/state":
                self.reply(200, json.dumps(core.snapshot()), "application/json")
            else:
                self.reply(404, "not found", "text/plain")

        def do_POST(self):
            if urlparse(self.path).path == "/drawn":
                if drawn_file and not os.path.exists(drawn_file):
                    open(drawn_file, "w").close()
                self.reply(200, "ok", "text/plain")
                return
            query = parse_qs(urlparse(self.path).query)
            name = query.get("name", [""])[0]
            key = query.get("key", [""])[0]
            if name == "setting" and key in SETTING_KEYS:
                core.toggle_setting(key)
            elif name == "toggle_meeting":
                core.toggle_meeting()
            elif name == "check_updates":
                core.send({"type": "check_updates"})
            elif name == "show":
                core.send({"type": "show"})
            elif name == "error":
                core.send({"type": "error", "message": "the development core reported an error"})
            elif name == "error_in_use":
                core.send({"type": "error", "kind": "in_use",
                           "message": "the development core's port is in use"})
            elif name == "exit":
                self.reply(200, "bye", "text/plain")
                sys.stderr.write("dev core: exiting on request\n")
                sys.stderr.flush()
                os._exit(3)
            else:
                self.reply(400, "unknown action " + html.escape(name), "text/plain")
                return
            self.reply(200, "ok", "text/plain")

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--end-before-ready", action="store_true",
                        help="write to standard error and exit before sending ready")
    parser.add_argument("--error-at-start", nargs="?", const="", metavar="KIND",
                        help="send an error message instead of ready (KIND e.g. in_use)")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: any)")
    parser.add_argument("--drawn-file", metavar="PATH",
                        help="create PATH once the page has drawn its content in the window")
    args, _ = parser.parse_known_args()  # the shell appends --core

    if args.end_before_ready:
        sys.stderr.write("dev core: starting\ndev core: ending before ready, as asked\n")
        sys.exit(3)

    core = Core()
    if args.error_at_start is not None:
        message = {"type": "error", "message": "the development core was asked to fail at start"}
        if args.error_at_start:
            message["kind"] = args.error_at_start
        core.send(message)
    else:
        server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(core, args.drawn_file))
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        sys.stderr.write(f"dev core: serving http://127.0.0.1:{port}/\n")
        core.send({"type": "ready", "url": f"http://127.0.0.1:{port}/",
                   "log": f"development core, pid {os.getpid()}",
                   "settings": core.settings, "status": {"recording": False}})

    for line in sys.stdin:
        try:
            call = json.loads(line)
        except ValueError:
            continue
        if isinstance(call, dict):
            core.handle_call(call)
    # The shell has gone: end with it.
    os._exit(0)


if __name__ == "__main__":
    main()
