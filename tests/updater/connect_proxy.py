#!/usr/bin/env python3
"""HTTP proxy on 127.0.0.1 that tunnels CONNECT requests, for the updater tests.

usage: connect_proxy.py LOG RULES

Prints "PORT <n>" once it listens. Every CONNECT target ("host:port") is
appended to LOG as one line before the tunnel opens; other methods get 405.
RULES (JSON, re-read for every request) makes the proxy fail for some
targets, keyed by target:
  {"status": 502}      refuses CONNECT with this status
  {"tunnel": "junk"}   answers 200, then sends bytes that are no TLS and closes
"""
import json
import socket
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from parent_watch import die_with_parent  # noqa: E402


def pipe(src, dst):
    try:
        while data := src.recv(65536):
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


REASONS = {403: "Forbidden", 407: "Proxy Authentication Required", 502: "Bad Gateway"}


def handle(client, log_path, rules_path, lock):
    with client:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        method, target, _ = head.split(b"\r\n", 1)[0].decode().split(" ", 2)
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        with lock, open(log_path, "a") as log:
            log.write(target + "\n")
        with open(rules_path) as f:
            rule = json.load(f).get(target, {})
        if "status" in rule:
            status = rule["status"]
            extra = b'Proxy-Authenticate: Basic realm="proxy"\r\n' if status == 407 else b""
            client.sendall(b"HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\n\r\n"
                           % (status, REASONS.get(status, "Refused").encode(), extra))
            return
        if rule.get("tunnel") == "junk":
            client.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
            client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = target.rsplit(":", 1)
        try:
            upstream = socket.create_connection((host, int(port)))
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            client.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
            t = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
            t.start()
            pipe(client, upstream)
            t.join()


def main():
    die_with_parent()
    log_path, rules_path = sys.argv[1:3]
    lock = threading.Lock()
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print("PORT", server.getsockname()[1], flush=True)
    while True:
        client, _ = server.accept()
        threading.Thread(target=handle, args=(client, log_path, rules_path, lock), daemon=True).start()


if __name__ == "__main__":
    main()
