#!/usr/bin/env python3
"""A scripted core for the update tests, installed as core/velnor-core.

Its behaviour is read, when it starts, from the file `mode` in the directory
that VELNOR_E2E_RECORDS names, so a test can change what the next core does:

  update            serve a page and report ready; ask for an update check once
                    the shell has reported its first update state; answer every
                    idle question with idle true; end on the call `quit`
  watch             the same, without asking for a check: only the program's
                    automatic rounds run
  die_before_ready  write to standard error and exit 3 before ready

The settings of its ready message are the JSON object in the file `settings`
there, when there is one, else {"tray": false}.

Every line read from standard input is appended to `calls` in that directory
as "<core pid> <shell pid> <line>".
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = b"<!doctype html><title>update core</title><h1>update core</h1>"


def main():
    records = os.environ["VELNOR_E2E_RECORDS"]
    with open(os.path.join(records, "mode")) as f:
        mode = f.read().strip()
    if mode == "die_before_ready":
        sys.stderr.write("update core: starting\nupdate core: cannot open its database\n")
        sys.exit(3)

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def send(message):
        sys.stdout.write(json.dumps(message, separators=(",", ":")) + "\n")
        sys.stdout.flush()

    try:
        with open(os.path.join(records, "settings")) as f:
            settings = json.load(f)
    except FileNotFoundError:
        settings = {"tray": False}
    send({"type": "ready", "url": "http://127.0.0.1:%d/" % server.server_address[1],
          "settings": settings, "log": "update core"})
    asked = mode != "update"
    for line in sys.stdin:
        with open(os.path.join(records, "calls"), "a") as f:
            f.write("%d %d %s" % (os.getpid(), os.getppid(), line))
        call = json.loads(line)
        if call.get("call") == "update" and not asked:
            asked = True
            send({"type": "check_updates"})
        elif call.get("call") == "idle":
            send({"type": "idle", "id": call["id"], "idle": True})
        elif call.get("call") == "quit":
            return


if __name__ == "__main__":
    main()
