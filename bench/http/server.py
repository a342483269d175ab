"""The Python side of bench/http: http.server's ThreadingHTTPServer with
HTTP/1.1 keep-alive, answering /hello. usage: server.py PORT"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Hello(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in two writes: without this, Nagle's algorithm
    # and delayed ACKs hold every response back by tens of milliseconds.
    disable_nagle_algorithm = True

    def do_GET(self):
        body = b"Hello, world!"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Hello)
print("listening", server.server_address[1], flush=True)
server.serve_forever()
