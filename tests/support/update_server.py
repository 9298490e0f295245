#!/usr/bin/env python3
"""A loopback HTTPS update server for tests.

Serves the files under --root, and misbehaves on request:
  /nolength/<file>       the file without a Content-Length (ends when the connection closes)
  /truncated/<file>      declares the whole length, sends half, closes
  /stall/<file>          declares the length, sends 16 bytes, then nothing
  /stall-headers/<any>   accepts the request and never answers
  /redirect/<path>       302 to https://<this server>/<path>
  /redirect-http/<path>  302 to http://<this server>/<path>
  /status/<code>         answers with that status
  /endless               a body without a length that goes on until the client leaves
  /declared/<n>          declares a length of n bytes, then sends until the client leaves
Writes the port it listens on to --port-file once it accepts connections.
"""
import argparse
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # one response per connection, close-delimited bodies allowed

    def log_message(self, fmt, *args):
        if self.server.log:
            sys.stderr.write("update_server: " + (fmt % args) + "\n")

    def file_bytes(self, rel):
        path = os.path.realpath(os.path.join(self.server.root, rel.lstrip("/")))
        if not path.startswith(self.server.root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def send_body(self, body, length=True, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        prefix, _, rest = path.lstrip("/").partition("/")
        host = "127.0.0.1:%d" % self.server.server_address[1]
        if prefix == "stall-headers":
            time.sleep(60)
            return
        if prefix in ("redirect", "redirect-http"):
            scheme = "https" if prefix == "redirect" else "http"
            self.send_response(302)
            self.send_header("Location", "%s://%s/%s" % (scheme, host, rest))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if prefix == "status":
            self.send_body(b"no such thing\n", status=int(rest))
            return
        if prefix in ("endless", "declared"):
            self.send_response(200)
            if prefix == "declared":
                self.send_header("Content-Length", rest)
            self.end_headers()
            chunk = b"[" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                return
        body = self.file_bytes(rest if prefix in ("nolength", "truncated", "stall") else path)
        if body is None:
            self.send_body(b"not found\n", status=404)
        elif prefix == "nolength":
            self.send_body(body, length=False)
        elif prefix == "truncated":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
        elif prefix == "stall":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:16])
            self.wfile.flush()
            time.sleep(60)
        else:
            self.send_body(body)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", action="store_true")
    a = p.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    server.root = os.path.realpath(a.root)
    server.log = a.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, a.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
