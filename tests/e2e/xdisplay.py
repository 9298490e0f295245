"""An Xvfb display of a test's own, an environment private to one test, and
waiting for processes and conditions."""
import os
import subprocess
import time


class Display:
    """Xvfb on a free display number; nothing else can take its keyboard focus."""

    def __init__(self, screen="1600x1000x24"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.name = ":" + f.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def process_gone(pid):
    """True once the process has ended (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state in ("Z", "X")
    except FileNotFoundError:
        return True


def private_env(tmp, display):
    """The environment for the program under test: this display, no session bus, no
    Wayland, and XDG directories of its own under tmp."""
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        path = os.path.join(tmp, var.lower())
        os.makedirs(path, mode=0o700)
        env[var] = path
    env["DISPLAY"] = display.name
    env["NO_AT_BRIDGE"] = "1"
    return env


def wait_for(check, timeout=60, step=0.05):
    """The first true value check() returns within timeout seconds, else None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    return None
