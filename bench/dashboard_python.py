"""Reference server for bench/dashboard_bench.sh: Python's ThreadingHTTPServer
(HTTP/1.0, one request per connection) answering GET /dashboard-data.json and
GET /api/status with the bytes orvane-server gave for them, with the same
headers and the same Host check.

    python3 dashboard_python.py PORT DATA_FILE STATUS_FILE
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
BODIES = {
    "/dashboard-data.json": open(sys.argv[2], "rb").read(),
    "/api/status": open(sys.argv[3], "rb").read(),
}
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
        body = BODIES.get(self.path.split("?", 1)[0])
        if body is None:
            return self._send(404, b"not found", "text/plain")
        return self._send(200, body, "application/json")


class Server(ThreadingHTTPServer):
    daemon_threads = True


Server(("127.0.0.1", PORT), Handler).serve_forever()
