"""Reference server for the HTTP benchmarks: Python's ThreadingHTTPServer
(HTTP/1.0, one request per connection, listen backlog 128) answering GETs with
bytes captured from orvane-server, with the same headers and the same Host
check (a Host other than the bound address gives the same 403 JSON).

    python3 reference_server.py PORT PATH FILE TYPE [PATH FILE TYPE ...]

Each PATH (query ignored) answers 200 with FILE's bytes as Content-Type TYPE;
any other path gives 404 "not found".
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
ROUTES = {}
for i in range(2, len(sys.argv) - 2, 3):
    path, file, content_type = sys.argv[i:i + 3]
    ROUTES[path] = (open(file, "rb").read(), content_type)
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
        route = ROUTES.get(self.path.split("?", 1)[0])
        if route is None:
            return self._send(404, b"not found", "text/plain")
        return self._send(200, *route)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # the listen backlog


Server(("127.0.0.1", PORT), Handler).serve_forever()
