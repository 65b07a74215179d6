"""Stands in for server.py in the benchmark's copy of the bundle: the demo
service unchanged (renamed demo_server.py next to this file), except that every
answer carries the headers that make its pages cross-origin isolated, the only
way WebKit gives a page a clock finer than a whole millisecond."""
import http.server
import os
import runpy

_end_headers = http.server.BaseHTTPRequestHandler.end_headers


def _end_headers_isolated(self):
    self.send_header("Cross-Origin-Opener-Policy", "same-origin")
    self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
    _end_headers(self)


http.server.BaseHTTPRequestHandler.end_headers = _end_headers_isolated
runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo_server.py"), run_name="__main__")
