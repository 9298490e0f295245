#!/usr/bin/env python3
"""A scripted core installed as core/velnor-core for the update tests.

Appends one JSON line per event to the file named by VELNOR_UPDATE_E2E_EVENTS:
{"pid", "ppid", "start": true} when it starts and {"pid", "got": message} for
every message the shell writes to it. Its scenario is the word in the file
`mode` beside it, so an installation and the release replacing it can differ:

  page              serve a page, report ready, ask for an update check at
                    once; answer every idle question with true; end on `quit`
  die_before_ready  write to standard error and exit 3 before ready
"""

import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = b"<!doctype html><html><head><meta charset='utf-8'><title>core</title></head><body></body></html>"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        with open(os.path.join(here, "mode")) as f:
            mode = f.read().strip()
    except FileNotFoundError:
        mode = "page"
    events = os.environ["VELNOR_UPDATE_E2E_EVENTS"]

    def record(event):
        event["pid"] = os.getpid()
        with open(events, "a") as f:
            f.write(json.dumps(event) + "\n")

    record({"ppid": os.getppid(), "start": True})
    if mode == "die_before_ready":
        sys.stderr.write("update test core: cannot open its database\n")
        sys.exit(3)

    out_lock = threading.Lock()

    def send(message):
        with out_lock:
            sys.stdout.write(json.dumps(message, separators=(",", ":")) + "\n")
            sys.stdout.flush()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    send({"type": "ready", "url": f"http://127.0.0.1:{server.server_address[1]}/",
          "log": "update test core", "settings": {"tray": False}})
    send({"type": "check_updates"})

    for line in sys.stdin:
        message = json.loads(line)
        record({"got": message})
        if message.get("call") == "idle":
            send({"type": "idle", "id": message["id"], "idle": True})
        elif message.get("call") == "quit":
            sys.exit(0)


if __name__ == "__main__":
    main()
