"""An Xvfb display of a test's own, a check that a process has ended, and the
bounded wait and isolated environment that the end-to-end tests share."""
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


def wait_for(check, timeout=60, step=0.05):
    """The first true value of check(), or None once the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    return None


def isolated_env(tmp, display, drop=(), dirs=()):
    """The environment of a test run: the test's own display and XDG directories
    (and any further variables in `dirs`) under `tmp`, without a Wayland display,
    a session bus or the variables in `drop`."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", *drop)}
    for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME",
                "XDG_CACHE_HOME", *dirs):
        path = os.path.join(tmp, var.lower())
        os.makedirs(path, mode=0o700)
        env[var] = path
    env.update(DISPLAY=display.name, NO_AT_BRIDGE="1")
    return env
