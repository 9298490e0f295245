#!/usr/bin/env python3
"""A core for the flood benchmark: serves a blank page, reports ready with the
given settings, and once `go` exists in DIR writes LINES copies of LINE through
a small pipe buffer, reading its parent's CPU time from /proc before and
after. Writes "lines cpu_seconds" to DIR/result and exits. Its parent is the
program under test: the shell, or the bare reader."""
import argparse
import fcntl
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

F_SETPIPE_SZ = 1031
TICKS = os.sysconf("SC_CLK_TCK")


def parent_cpu_seconds():
    with open(f"/proc/{os.getppid()}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


class Page(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        if self.path == "/loaded":
            open(os.path.join(self.server.dir, "loaded"), "w").close()
        body = b"<!doctype html><html><body><script>fetch('/loaded')</script></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--settings", default='{"tray":false}')
    parser.add_argument("--lines", type=int, default=1000000)  # a multiple of 10 000
    parser.add_argument("--line", default='{"type":"status","recording":false}')
    args, _ = parser.parse_known_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Page)
    server.dir = args.dir
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    out = sys.stdout.buffer
    out.write((json.dumps({"type": "ready", "url": f"http://127.0.0.1:{server.server_address[1]}/",
                           "settings": json.loads(args.settings)}) + "\n").encode())
    out.flush()

    while not os.path.exists(os.path.join(args.dir, "go")):
        time.sleep(0.05)
    # A small pipe: when the last write returns, all but a few lines are read.
    fcntl.fcntl(1, F_SETPIPE_SZ, 4096)
    block = (args.line + "\n").encode() * 10000
    before = parent_cpu_seconds()
    for _ in range(args.lines // 10000):
        out.write(block)
    out.flush()
    after = parent_cpu_seconds()
    with open(os.path.join(args.dir, "result.tmp"), "w") as f:
        f.write(f"{args.lines} {after - before}\n")
    os.rename(os.path.join(args.dir, "result.tmp"), os.path.join(args.dir, "result"))


if __name__ == "__main__":
    main()
