#!/usr/bin/env python3
"""HTTPS server on 127.0.0.1 for the updater tests and benchmark.

usage: https_server.py CERT KEY ROUTES LOG      (CERT "-": plain HTTP)

Prints "PORT <n>" once it listens. For each request it reads ROUTES (JSON,
re-read every time, so a test can change it between calls), keyed by path:
  {"status": 200, "headers": {"Name": "value"}, "body": "text"}
  "body_b64": "...", "body_file": "/path"   other body sources
  "pieces": ["..", ".."]                    sent one by one, 0.3 s apart
  "content_length": "text" | null           override / omit Content-Length
  "transfer_coding": "gzip, chunked"        sent with these transfer codings
                                            ("gzip", "deflate", "chunked"; without
                                            a final "chunked" the connection's end
                                            ends the body)
  "redirect": "/other"                      302 to another path or address
Unknown paths get 404 with an empty body. Every request is appended to LOG as
one JSON line: {"path": ..., "headers": {...}}.
"""
import base64
import json
import zlib
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from parent_watch import die_with_parent  # noqa: E402


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        with open(self.server.routes_path) as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0])
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        pieces = [p.encode() for p in route.get("pieces", [])]
        body = b""
        if "body" in route:
            body = route["body"].encode()
        elif "body_b64" in route:
            body = base64.b64decode(route["body_b64"])
        total = sum(len(p) for p in pieces) if pieces else None
        size = total
        if "body_file" in route:
            import os
            size = os.path.getsize(route["body_file"])
        elif not pieces:
            size = len(body)
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "transfer_coding" in route:
            self.send_coded(route, pieces, body)
            return
        if "content_length" in route:
            if route["content_length"] is not None:
                self.send_header("Content-Length", route["content_length"])
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        if pieces:
            for piece in pieces:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.3)
        elif "body_file" in route:
            with open(route["body_file"], "rb") as f:
                while chunk := f.read(1 << 20):
                    self.wfile.write(chunk)
        else:
            self.wfile.write(body)

    def send_coded(self, route, pieces, body):
        codings = [c.strip() for c in route["transfer_coding"].split(",")]
        self.send_header("Transfer-Encoding", route["transfer_coding"])
        if codings[-1] != "chunked":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if pieces:
            source = pieces
        elif "body_file" in route:
            source = iter(lambda f=open(route["body_file"], "rb"): f.read(1 << 20), b"")
        else:
            source = [body]
        coders = [zlib.compressobj(wbits=31 if c == "gzip" else 15)
                  for c in codings if c in ("gzip", "deflate")]

        def send(data):
            if data and codings[-1] == "chunked":
                data = b"%x\r\n" % len(data) + data + b"\r\n"
            self.wfile.write(data)
            self.wfile.flush()

        for data in source:
            for coder in coders:
                data = coder.compress(data)
            send(data)
            if pieces:
                time.sleep(0.3)
        tail = b""
        for coder in coders:
            tail = coder.compress(tail) + coder.flush()
        send(tail)
        if codings[-1] == "chunked":
            self.wfile.write(b"0\r\n\r\n")


def main():
    die_with_parent()
    cert, key, routes, log = sys.argv[1:5]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.routes_path = routes
    server.log_path = log
    server.log_lock = threading.Lock()
    if cert != "-":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
