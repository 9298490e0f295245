#!/usr/bin/env python3
"""Launch to page loaded, and the peak resident memory of the shell's own
process, for Velnor beside a bare GTK window with one web view loading the same
page (the floor this design cannot beat). One page server serves both; Velnor's
core is a shell script that only reports the page, so the core's own start-up
is not counted. Both run on a private Xvfb, alternately, several times; medians
and their ratios are printed."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from xdisplay import Display  # noqa: E402

CORE = os.path.join(HERE, "..", "tests", "fixtures", "scripted_core.py")


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def wait_for_file(path, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                text = f.read()
            if text:
                return float(text)
        except FileNotFoundError:
            pass
        time.sleep(0.002)
    raise RuntimeError("the page did not load in time")


def isolated_env(display, tmp):
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"):
        path = os.path.join(tmp, var.lower())
        os.makedirs(path, mode=0o700)
        env[var] = path
    env["DISPLAY"] = display.name
    env["NO_AT_BRIDGE"] = "1"
    return env


def start_page_server(records, env):
    """The scripted core, used here only as the page's server; it records when
    the page has loaded."""
    server = subprocess.Popen([sys.executable, CORE, "--dir", records], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    return server, json.loads(server.stdout.readline())["url"]


def write_core(path, url):
    """A core that only reports the page: what remains is the shell's own cost."""
    ready = json.dumps({"type": "ready", "url": url, "settings": {"tray": False}})
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\necho '{ready}'\ncat >/dev/null\n")
    os.chmod(path, 0o755)


def measure(command, env, records):
    loaded_file = os.path.join(records, "loaded")
    if os.path.exists(loaded_file):
        os.remove(loaded_file)
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        loaded = wait_for_file(loaded_file)
        time.sleep(0.3)
        return loaded - start, peak_rss_kib(proc.pid)
    finally:
        proc.kill()
        proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="velnor-bench-")
    display = Display()
    records = os.path.join(tmp, "server")
    os.makedirs(records)
    env = isolated_env(display, tmp)
    server, url = start_page_server(records, env)
    try:
        core = os.path.join(tmp, "core.sh")
        write_core(core, url)
        env["VELNOR_CORE"] = core
        results = {"velnor": [], "bare": []}
        measure([args.bare, url], env, records)  # warm the caches once for both
        for _ in range(args.runs):
            results["velnor"].append(measure([args.velnor], env, records))
            results["bare"].append(measure([args.bare, url], env, records))
    finally:
        server.kill()
        server.wait()
        display.close()
        shutil.rmtree(tmp, ignore_errors=True)

    def med(name, i):
        return statistics.median(r[i] for r in results[name])

    v_time, b_time = med("velnor", 0), med("bare", 0)
    v_rss, b_rss = med("velnor", 1), med("bare", 1)
    print(f"launch to page loaded (median of {args.runs}): velnor {v_time * 1000:.0f} ms, "
          f"bare web view {b_time * 1000:.0f} ms, ratio {v_time / b_time:.2f}")
    print(f"peak RSS of the process (median): velnor {v_rss / 1024:.1f} MiB, "
          f"bare web view {b_rss / 1024:.1f} MiB, ratio {v_rss / b_rss:.2f}")


if __name__ == "__main__":
    main()
