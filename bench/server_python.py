"""Reference server for bench/server_bench.sh: Python's ThreadingHTTPServer
(HTTP/1.0, one request per connection) answering with the same bytes as
orvane-server: GET /setup gives the captured page (a request whose Host is not
the bound address gives the same 403 JSON), with the same headers.

    python3 server_python.py PORT PAGE_FILE
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
PAGE = open(sys.argv[2], "rb").read()
REFUSAL = b'{"ok": false, "error": "Untrusted request origin."}'
ALLOWED = {f"127.0.0.1:{PORT}", f"localhost:{PORT}"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _send(self, status, body, content_type):
        self.send_response_only(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("X-Frame-Options", "DENY")
        self.send_header("Referrer-Policy", "no-referrer")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.headers.get("Host", "") not in ALLOWED:
            return self._send(403, REFUSAL, "application/json")
        if self.path.split("?", 1)[0] == "/setup":
            return self._send(200, PAGE, "text/html; charset=utf-8")
        return self._send(404, b"not found", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # the listen backlog


Server(("127.0.0.1", PORT), Handler).serve_forever()
