#!/usr/bin/env python3
"""CPU time per million `status` lines that a core writes through a real pipe:
the shell with its tray item present and absent, beside a bare reader that
only splits the same bytes into lines and parses each with nlohmann. The core
(bench/flood_core.py) reads its parent's CPU time before and after the flood,
so each figure is the reading process alone. The shell runs on an Xvfb display
of its own, with a stand-in StatusNotifierWatcher for the tray. Run inside
dbus-run-session; rounds alternate, and medians are printed."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from sni_host import Item, Watcher, new_bus, pump, pump_until  # noqa: E402
from xdisplay import Display, isolated_env  # noqa: E402

CORE = os.path.join(HERE, "flood_core.py")


def result(tmp, timeout=600):
    path = os.path.join(tmp, "result")
    if not pump_until(lambda: os.path.exists(path), timeout):
        raise RuntimeError("the flood did not finish")
    lines, cpu = open(path).read().split()
    return float(cpu) * 1e6 / int(lines)


def core_words(tmp, lines, settings):
    return [sys.executable, CORE, "--dir", tmp, "--lines", str(lines), "--settings", settings]


def bare(args):
    tmp = tempfile.mkdtemp(prefix="velnor-flood-")
    try:
        open(os.path.join(tmp, "go"), "w").close()
        subprocess.run([args.reader, *core_words(tmp, args.lines, "{}")], check=True,
                       stdout=subprocess.DEVNULL, timeout=600)
        return result(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def shell(args, tray):
    tmp = tempfile.mkdtemp(prefix="velnor-flood-")
    display = Display()
    watcher = Watcher() if tray else None
    proc = None
    try:
        env = isolated_env(tmp, display)
        if tray:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        settings = '{"tray":true}' if tray else '{"tray":false}'
        env["VELNOR_CORE"] = " ".join(core_words(tmp, args.lines, settings))
        proc = subprocess.Popen([args.velnor], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if not pump_until(lambda: os.path.exists(os.path.join(tmp, "loaded")), 60):
            raise RuntimeError("the page did not load")
        if tray:
            if not pump_until(lambda: watcher.items, 30):
                raise RuntimeError("no tray item")
            item = Item(new_bus(), watcher.items[-1])
            if item.labels()[1] != "Start meeting":
                raise RuntimeError("unexpected menu " + repr(item.labels()))
        pump(1)  # the page and the tray settle
        open(os.path.join(tmp, "go"), "w").close()
        return result(tmp)
    finally:
        if proc:
            proc.kill()
            proc.wait()
        if watcher:
            watcher.close()
        display.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    runs = {"bare reader": [], "shell, tray absent": [], "shell, tray present": []}
    for _ in range(args.rounds):
        runs["bare reader"].append(bare(args))
        runs["shell, tray absent"].append(shell(args, tray=False))
        runs["shell, tray present"].append(shell(args, tray=True))
    floor = statistics.median(runs["bare reader"])
    print(f"CPU per million `status` lines ({args.lines} lines, median of {args.rounds}):")
    for name, values in runs.items():
        med = statistics.median(values)
        print(f"  {name:20s} {med:6.2f} s   ({med / floor:.2f}x the bare reader; "
              f"runs {', '.join(f'{v:.2f}' for v in values)})")


if __name__ == "__main__":
    main()
