"""What the benchmarks share: the program's private folders and its fixed ports."""
import os
import socket
import time

SHELL_PORTS = (18787, 18765)  # the service's and the live-caption ports, fixed in the shell


class PortsTaken(Exception):
    """The program found its ports taken at start."""


def private_env(display, home):
    """What the end-to-end harness gives the program: its own home, data and runtime folders."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LANG", "LC_"))}
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({"DISPLAY": display, "HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8"})
    return env


def ports_free(ports=SHELL_PORTS):
    for port in ports:
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return False
    return True


def wait_for_ports(timeout=300):
    """The service of a run that just ended, or another run of the program on this machine, may hold them."""
    deadline = time.monotonic() + timeout
    while not ports_free():
        if time.monotonic() > deadline:
            raise RuntimeError(f"ports {SHELL_PORTS} stayed taken")
        time.sleep(0.2)
