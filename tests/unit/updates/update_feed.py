"""A loopback HTTPS update feed for the updater tests.

Serves the files of a folder by path and logs each request's path, one per
line, before answering. Rules "PATH=ACTION" change what a path gets: a status
number, "nolength" (the body without Content-Length, ended by closing the
connection) or "redirect:URL" (a 302 to that address). The port is printed on
the first line of standard output.
"""
import argparse
import http.server
import os
import ssl
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--rule", action="append", default=[])
args = parser.parse_args()
rules = dict(rule.split("=", 1) for rule in args.rule)
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with lock:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write("%s %s %s\n" % (self.path, self.headers.get("Accept", ""), self.headers.get("User-Agent", "")))
        action = rules.get(self.path, "")
        if action.startswith("redirect:"):
            self.send_response(302)
            self.send_header("Location", action[len("redirect:"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if action.isdigit():
            self.send_response(int(action))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(args.root, self.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if action == "nolength":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        # In pieces, so that the client sees many chunks.
        for at in range(0, len(body), 16384):
            self.wfile.write(body[at:at + 16384])
            self.wfile.flush()

    def log_message(self, *unused):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
open(args.log, "a").close()
print(server.server_address[1], flush=True)
server.serve_forever()
