#!/usr/bin/env python3
"""A forward proxy for tests: answers CONNECT itself with TLS (the given
certificate) and serves a small page for every GET, so a web view configured to
use it sees https://<any host>/ served by 127.0.0.1. "/child.html" is a frame
page that runs, as an async function body, the text its parent posts to it
and posts back the JSON text of the result. With a folder, a path that names
a file in it is served from there, with the header lines of "<file>.headers"
if there is one: pages that a test writes for itself.

usage: tls_proxy.py CERT KEY [FOLDER]   (prints the listening port, then serves)
"""
import http.server
import socket
import ssl
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from parent_watch import die_with_parent  # noqa: E402

PAGE = b"<!doctype html><html><head><title>remote</title></head><body>remote page</body></html>"
CHILD = b"""<!doctype html><html><head><title>child</title><script>
const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
addEventListener("message", async (event) => {
  let result;
  try {
    result = await new AsyncFunction(event.data)();
  } catch (e) {
    result = { thrown: String(e) };
  }
  event.source.postMessage(JSON.stringify(result === undefined ? null : result), "*");
});
</script></head><body>child</body></html>"""


class Page(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = self.path.split("?")[0]
        body = CHILD if path == "/child.html" else PAGE
        headers = []
        if FOLDER and path.strip("/") and (FOLDER / path.strip("/")).is_file():
            page = FOLDER / path.strip("/")
            body = page.read_bytes()
            extra = page.with_name(page.name + ".headers")
            if extra.is_file():
                headers = [line.split(":", 1) for line in extra.read_text().splitlines() if ":" in line]
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name.strip(), value.strip())
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(conn, context):
    try:
        reader = conn.makefile("rb")
        request_line = reader.readline().decode("latin-1")
        while reader.readline() not in (b"\r\n", b"\n", b""):
            pass
        if not request_line.startswith("CONNECT "):
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        tls = context.wrap_socket(conn, server_side=True)
        Page(tls, ("127.0.0.1", 0), None)
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


FOLDER = None


def main():
    global FOLDER
    die_with_parent()
    if len(sys.argv) > 3:
        FOLDER = Path(sys.argv[3])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, context), daemon=True).start()


if __name__ == "__main__":
    main()
