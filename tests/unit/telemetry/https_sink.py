"""A loopback HTTPS (or plain HTTP) sink for the telemetry tests.

Every request is recorded before it is answered: one JSON line per request in
the log file, with the body saved byte for byte beside it. What each path gets
is chosen by rules "PATH_PREFIX=ACTION", ACTION being a status number, "hang"
(never answer) or "redirect:URL" (307 to that address). The port is printed on
the first line of standard output.
"""
import argparse
import http.server
import json
import os
import ssl
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--log", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--rule", action="append", default=[])
args = parser.parse_args()

rules = []
for rule in args.rule:
    prefix, _, action = rule.partition("=")
    rules.append((prefix, action))

lock = threading.Lock()
counter = [0]


def action_for(path):
    for prefix, action in rules:
        if path.startswith(prefix):
            return action
    return "200"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with lock:
            counter[0] += 1
            body_file = "%s.%d.body" % (args.log, counter[0])
            with open(body_file, "wb") as f:
                f.write(body)
            record = {
                "path": self.path,
                # Header bytes arrive decoded as Latin-1; give the test the UTF-8 text sent.
                "headers": {k.lower(): v.encode("latin-1").decode("utf-8", "replace")
                            for k, v in self.headers.items()},
                "body_file": body_file,
            }
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(record, ensure_ascii=True) + "\n")
        action = action_for(self.path)
        if action == "hang":
            time.sleep(3600)
            return
        if action.startswith("redirect:"):
            self.send_response(307)
            self.send_header("Location", action[len("redirect:"):])
        else:
            self.send_response(int(action))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *unused):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if args.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
open(args.log, "a").close()
print(server.server_address[1], flush=True)
server.serve_forever()
