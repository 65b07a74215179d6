"""A busy machine for the start-up benchmarks: BUSY_PROCESSES processes that
spin on a core each for as long as the harness runs, started by it and ended
by it, each by its own pid."""
import os
import signal
import subprocess
import sys

BUSY_PROCESSES = 8
FLAG = "--busy"


def take_flag(argv):
    """argv without the flag, and whether it was given."""
    rest = [a for a in argv if a != FLAG]
    return rest, len(rest) != len(argv)


class Busy:
    def __init__(self, count=BUSY_PROCESSES):
        self.count = count
        self.procs = []

    def __enter__(self):
        for _ in range(self.count):
            self.procs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL))
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            os.kill(proc.pid, signal.SIGKILL)
        for proc in self.procs:
            proc.wait()
