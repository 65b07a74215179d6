#!/usr/bin/env python3
"""Stand-in for the local captioning service.

It speaks the shell's contract: the readiness line on standard output once it
accepts connections, the status and session endpoints behind the X-VH-Token
header, one answer per connection, and a clean exit on SIGINT. It serves the
main page and the overlay page, and simulates a live caption stream while a
meeting runs.

Tests steer it through demo-control.json in its working folder (all keys optional):
  exit_at_start      int    exit with this code before listening
  ready_delay        float  seconds between listening and the readiness line
  ready              bool   false: never print the readiness line
  ready_lines        [str]  printed in place of the readiness line ("{port}" is replaced)
  raw_lines_hex      [str]  raw bytes (hex) written before readiness, as given
  instance           str    the instance id reported in place of VOCALITH_INSTANCE
  status_code        int    status of GET /api/status
  status_delay       float  seconds before GET /api/status answers
  exit_after_ready   {"delay": float, "code": int}
  close_stdout_after_ready  bool  close standard output and keep running
  ignore_sigint      bool   keep running on SIGINT
  ignore_input_end   bool   keep running when standard input reaches its end
  record_signals     str    file that receives one line per SIGINT, SIGTERM or SIGHUP received
  start_code         int    POST /api/sessions answers this status with an error and starts nothing
  start_delay        float  seconds before POST /api/sessions answers
  started_ago        int    a meeting started now reports a start time this many seconds back
  record_env         str    file that receives, as JSON at start, the environment exactly as
                            the process got it, its working folder, standard streams, the
                            descriptors it inherited, process group, blocked signals, the
                            SIGINT disposition and the parent-death signal it found
  record_requests    str    file that receives one JSON line per request
  record_reports     str    file that receives what pages post to /api/demo/report
  demo_user_id       str    the account id the sign-in exchange answers
                            (default 1b4e28ba-2fa1-41d2-883f-0016d3cca427)
  authorize_error    str    the stand-in provider sends the browser back with this error
                            instead of a code
  probe_script       str    JavaScript served at /e2e/probe.js, which both pages load before
                            their own scripts (it may set window.demoHoldReady to keep the
                            main page from reporting ready)
                            (empty when unset)
  gate_file          str    GET /e2e/gate answers {"open": true} once this file exists, so that
                            a test can hold a page at a step until it has looked around
"""

import hmac
import json
import os
import signal
import stat
import sys
import threading
import time
import uuid
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
CONTROL_FILE = "demo-control.json"
CAPTION_INTERVAL = 2.4  # seconds between simulated caption lines
DEMO_USER_ID = "1b4e28ba-2fa1-41d2-883f-0016d3cca427"

STATIC_TYPES = {
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
}


def load_control():
    try:
        with open(CONTROL_FILE, "r", encoding="utf-8") as f:
            value = json.load(f)
        return value if isinstance(value, dict) else {}
    except FileNotFoundError:
        return {}


def load_caption_script():
    with open(os.path.join(PAGES, "captions.json"), "r", encoding="utf-8") as f:
        return json.load(f)


class Service:
    """The meeting state, shared by the request threads."""

    def __init__(self, control, env):
        self.control = control
        self.token = env.get("VH_LOCAL_TOKEN", "")
        self.instance = control.get("instance", env.get("VOCALITH_INSTANCE", ""))
        self.user_id = env.get("VOCALITH_USER_ID", "")
        self.signed_out = env.get("VOCALITH_SIGNED_OUT", "1") == "1"
        self.supabase_url = env.get("SUPABASE_URL", "")
        self.captions = load_caption_script()
        self.lock = threading.Lock()
        self.session = None
        self.last_session = None
        self.record_lock = threading.Lock()

    def record(self, key, entry):
        name = self.control.get(key)
        if not name:
            return
        with self.record_lock, open(name, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def status(self):
        with self.lock:
            s = self.session
            return {
                "instance": self.instance,
                "active": s is not None,
                "started_at": s["started_at"] if s else None,
                "session_id": s["id"] if s else None,
                "signed_out": self.signed_out,
                "user_id": self.user_id or None,
            }

    def start(self, metadata):
        with self.lock:
            if self.session is not None:
                return None
            self.session = {
                "id": str(uuid.uuid4()),
                "started_at": int(time.time()) - int(self.control.get("started_ago", 0)),
                "started_mono": time.monotonic(),
                "metadata": metadata,
            }
            return self.public(self.session)

    def stop(self):
        with self.lock:
            s = self.session
            if s is None:
                return None
            self.session = None
            s["ended_at"] = int(time.time())
            self.last_session = s
            return self.public(s)

    @staticmethod
    def public(s):
        out = {k: v for k, v in s.items() if k != "started_mono"}
        out["active"] = "ended_at" not in s
        return out

    def caption_lines(self, after):
        """The simulated lines said so far in the running meeting, after the given index."""
        with self.lock:
            s = self.session
            if s is None:
                return {"active": False, "lines": []}
            elapsed = time.monotonic() - s["started_mono"]
            translate = bool((s.get("metadata") or {}).get("translationEnabled", True))
        count = int(elapsed / CAPTION_INTERVAL)
        lines = []
        for index in range(max(after + 1, max(0, count - 40)), count + 1):
            item = self.captions[index % len(self.captions)]
            line = {"index": index, "at": round(index * CAPTION_INTERVAL, 1), **item}
            if not translate:
                line.pop("translation", None)
            lines.append(line)
        return {"active": True, "lines": lines}


OUTPUT_LOCK = threading.Lock()


def emit_line(data, end=b"\n"):
    """One whole line per write, so that request logs never split the readiness line."""
    with OUTPUT_LOCK:
        try:
            sys.stdout.buffer.write(data + end)
            sys.stdout.buffer.flush()
        except (OSError, ValueError):
            pass  # standard output closed


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VocalithDemo/1.0"
    service = None  # set before serving

    # Standard error goes nowhere when the shell runs us; log requests on the output instead.
    def log_message(self, fmt, *args):
        emit_line(("[demo] " + (fmt % args)).encode("utf-8", "replace"))

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self, method):
        body = self.read_body()
        svc = self.service
        svc.record("record_requests", {
            "method": method,
            "path": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        })
        path = urlsplit(self.path).path
        if path.startswith("/api/"):
            self.handle_api(method, path, body)
        elif method != "GET":
            self.send_json(HTTPStatus.METHOD_NOT_ALLOWED, {"error": "method not allowed"})
        elif path.startswith("/assets/"):
            self.send_static(path[len("/assets/"):])
        elif path == "/auth/v1/authorize":
            self.send_authorize_redirect()
        elif path == "/e2e/probe.js":
            probe = svc.control.get("probe_script", "")
            self.send_bytes(HTTPStatus.OK, probe.encode("utf-8"), "text/javascript; charset=utf-8")
        elif path == "/e2e/gate":
            gate = svc.control.get("gate_file")
            self.send_json(HTTPStatus.OK, {"open": bool(gate) and os.path.exists(gate)})
        elif path == "/overlay.html":
            self.send_page("overlay.html")
        else:
            self.send_page("index.html")

    def handle_api(self, method, path, body):
        svc = self.service
        given = self.headers.get("X-VH-Token", "")
        if not hmac.compare_digest(given.encode("utf-8", "replace"), svc.token.encode("utf-8")):
            self.send_json(HTTPStatus.UNAUTHORIZED, {"error": "invalid token"})
            return
        if method == "GET" and path == "/api/status":
            delay = float(svc.control.get("status_delay", 0))
            if delay > 0:
                time.sleep(delay)
            self.send_json(int(svc.control.get("status_code", 200)), svc.status())
        elif method == "POST" and path == "/api/sessions":
            delay = float(svc.control.get("start_delay", 0))
            if delay > 0:
                time.sleep(delay)
            if "start_code" in svc.control:
                self.send_json(int(svc.control["start_code"]), {"error": "refused by the test"})
                return
            payload = parse_json(body)
            metadata = payload.get("metadata") if isinstance(payload, dict) else None
            started = svc.start(metadata if isinstance(metadata, dict) else {})
            if started is None:
                self.send_json(HTTPStatus.CONFLICT, {"error": "a session is already active"})
            else:
                self.send_json(HTTPStatus.CREATED, started)
        elif method == "POST" and path == "/api/sessions/current/stop":
            stopped = svc.stop()
            if stopped is None:
                self.send_json(HTTPStatus.CONFLICT, {"error": "no session is active"})
            else:
                self.send_json(HTTPStatus.OK, stopped)
        elif method == "GET" and path == "/api/captions":
            query = parse_qs(urlsplit(self.path).query)
            try:
                after = int(query.get("after", ["-1"])[0])
            except ValueError:
                after = -1
            self.send_json(HTTPStatus.OK, svc.caption_lines(after))
        elif method == "GET" and path == "/api/demo/auth-config":
            self.send_json(HTTPStatus.OK, {"url": svc.supabase_url})
        elif method == "POST" and path == "/api/demo/exchange":
            payload = parse_json(body)
            code = payload.get("code") if isinstance(payload, dict) else None
            if not isinstance(code, str) or not code.startswith("demo-"):
                self.send_json(HTTPStatus.BAD_REQUEST, {"error": "unknown code"})
                return
            user = svc.control.get("demo_user_id", DEMO_USER_ID)
            self.send_json(HTTPStatus.OK, {"user_id": user, "email": "ana@vocalith.test", "access_token": "demo." + code})
        elif method == "POST" and path == "/api/demo/report":
            svc.record("record_reports", parse_json(body))
            self.send_json(HTTPStatus.OK, {"ok": True})
        else:
            self.send_json(HTTPStatus.NOT_FOUND, {"error": "not found"})

    def send_authorize_redirect(self):
        """The stand-in identity provider: it signs anyone in at once and sends
        the browser back to the redirect address with a code (or an error)."""
        query = parse_qs(urlsplit(self.path).query)
        redirect = (query.get("redirect_to") or [""])[0]
        if not redirect.startswith("http://127.0.0.1:"):
            self.send_json(HTTPStatus.BAD_REQUEST, {"error": "bad redirect_to"})
            return
        error = self.service.control.get("authorize_error")
        extra = urlencode({"error": error} if error else {"code": "demo-" + uuid.uuid4().hex})
        self.send_response(HTTPStatus.FOUND)
        self.send_header("Location", redirect + ("&" if "?" in redirect else "?") + extra)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def send_json(self, status, value):
        self.send_bytes(status, json.dumps(value, separators=(",", ":")).encode("utf-8"), "application/json")

    def send_page(self, name):
        with open(os.path.join(PAGES, name), "rb") as f:
            self.send_bytes(HTTPStatus.OK, f.read(), "text/html; charset=utf-8")

    def send_static(self, name):
        full = os.path.realpath(os.path.join(PAGES, name))
        kind = STATIC_TYPES.get(os.path.splitext(full)[1])
        if not full.startswith(os.path.realpath(PAGES) + os.sep) or kind is None or not os.path.isfile(full):
            self.send_json(HTTPStatus.NOT_FOUND, {"error": "not found"})
            return
        with open(full, "rb") as f:
            self.send_bytes(HTTPStatus.OK, f.read(), kind)

    def send_bytes(self, status, data, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True


def parse_json(body):
    try:
        return json.loads(body.decode("utf-8")) if body else None
    except (UnicodeDecodeError, json.JSONDecodeError):
        return None


def parent_death_signal():
    """The signal this process gets when its parent thread ends (0: none)."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        value = ctypes.c_int(0)
        PR_GET_PDEATHSIG = 2
        if libc.prctl(PR_GET_PDEATHSIG, ctypes.byref(value), 0, 0, 0) == 0:
            return value.value
    except (OSError, AttributeError):
        pass
    return -1


def describe_process():
    try:
        with open("/proc/self/environ", "rb") as f:
            raw = [e for e in f.read().split(b"\0") if e]
        environ = dict(e.decode("utf-8", "replace").split("=", 1) for e in raw)
    except OSError:
        environ = dict(os.environ)  # Python may have adjusted it (locale coercion)
    blocked = ""
    try:
        with open("/proc/self/status", "r", encoding="ascii") as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    blocked = line.split()[1]
    except OSError:
        pass

    def stream(fd):
        try:
            return os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            return ""

    handler = signal.getsignal(signal.SIGINT)
    inherited = {}
    try:
        numbers = sorted(map(int, os.listdir("/proc/self/fd")))
    except OSError:
        numbers = []
    for fd in numbers:
        try:
            inherited[fd] = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            pass  # the listing's own descriptor, closed by now
    return {
        "fds": {str(fd): target for fd, target in sorted(inherited.items())},
        "pdeathsig": parent_death_signal(),
        "environ": environ,
        "cwd": os.getcwd(),
        "argv": sys.argv,
        "pid": os.getpid(),
        "pgid": os.getpgid(0),
        "ppid": os.getppid(),
        "stdin": stream(0),
        "stdout": stream(1),
        "stderr": stream(2),
        "sig_blocked": blocked,
        "sigint": "default" if handler is signal.default_int_handler else str(handler),
    }


def exit_when_input_closes():
    """The shell keeps our standard input open; its end means the shell is gone."""
    try:
        while os.read(0, 4096):  # the raw descriptor: no interpreter lock held while blocked
            pass
    except OSError:
        pass
    os._exit(0)


def announce(control, port):
    delay = float(control.get("ready_delay", 0))
    if delay > 0:
        time.sleep(delay)
    for raw in control.get("raw_lines_hex", []):
        emit_line(bytes.fromhex(raw), end=b"")
    if control.get("ready", True):
        for line in control.get("ready_lines", ["Control server on http://127.0.0.1:{port}"]):
            emit_line(line.replace("{port}", str(port)).encode("utf-8"))
    after = control.get("exit_after_ready")
    if isinstance(after, dict):
        time.sleep(float(after.get("delay", 0)))
        os._exit(int(after.get("code", 0)))
    if control.get("close_stdout_after_ready"):
        # The pipe is let go, but descriptor 1 stays taken so that no socket lands on it.
        with OUTPUT_LOCK:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.close(null)


def main():
    control = load_control()
    env = dict(os.environ)
    if control.get("record_env"):
        described = describe_process()  # before the record file takes a descriptor
        with open(control["record_env"], "w", encoding="utf-8") as f:
            json.dump(described, f)
    if "exit_at_start" in control:
        sys.exit(int(control["exit_at_start"]))
    record_signals = control.get("record_signals")

    def on_signal(number, _frame):
        if record_signals:
            with open(record_signals, "a", encoding="utf-8") as f:
                f.write(signal.Signals(number).name + "\n")
        if number == signal.SIGINT and not control.get("ignore_sigint"):
            raise KeyboardInterrupt
        if number == signal.SIGTERM:
            sys.exit(0)

    if control.get("ignore_sigint"):
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    if record_signals:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, on_signal)
    else:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    port = int(env.get("CONTROL_PORT", "18787"))
    Handler.service = Service(control, env)
    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    server = None
    try:
        server = ThreadingHTTPServer(("127.0.0.1", port), Handler)  # listening from here on
        if stat.S_ISFIFO(os.fstat(0).st_mode) and not control.get("ignore_input_end"):
            threading.Thread(target=exit_when_input_closes, daemon=True).start()
        threading.Thread(target=announce, args=(control, port), daemon=True).start()
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass  # SIGINT is the shell's way of saying "stop": a normal end
    if server is not None:
        server.server_close()
    with OUTPUT_LOCK:
        try:
            sys.stdout.flush()
        except (OSError, ValueError):
            pass
        # Daemon threads may still be blocked in reads; skip the interpreter's teardown.
        os._exit(0)


if __name__ == "__main__":
    main()
