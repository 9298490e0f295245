#!/usr/bin/env python3
"""Launch to page loaded, and memory, for Velnor beside the floor of this
design: a bare GTK window with one web view loading the same page.

Velnor runs with cores that report `ready` after D = 0, 500 and 1500 ms (shell
scripts, so no interpreter start is counted). The floor is measured twice: cold
(exec to loaded) and warm (load_uri to loaded in a bare view whose engine was
started beforehand). A shell that starts its web engine while the core starts
can at best reach the page at max(cold, D + warm) after launch; the goal is
launch to loaded within 1.05 times that for each D, and memory (peak RSS of
the shell's own process, PSS of its whole process tree without the core)
within 1.05 times the floor's.

The page server and a session bus are started beforehand and shared; every run
has the display to itself. After a warm-up round, each round measures all of
them in turn, alternating the order; each ratio is the median of the ratios
within a round."""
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
DELAYS_MS = (0, 500, 1500)
SETTLE = 1.0  # seconds after the page loaded (or the engine started) before reading memory or going on
GOAL = 1.05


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


def start_session_bus(env):
    """A session bus, as every desktop session has one."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return bus, bus.stdout.readline().strip()


def start_page_server(records, env):
    """The scripted core, used here only as the page's server; it records when
    the page has loaded."""
    server = subprocess.Popen([sys.executable, CORE, "--dir", records], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    return server, json.loads(server.stdout.readline())["url"]


def write_core(path, url, delay_ms):
    """A core that reports the page after `delay_ms` and does nothing else."""
    ready = json.dumps({"type": "ready", "url": url, "settings": {"tray": False}})
    sleep = f"sleep {delay_ms / 1000}\n" if delay_ms else ""
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\n{sleep}echo '{ready}'\nexec cat >/dev/null\n")
    os.chmod(path, 0o755)


# ---- processes and memory ------------------------------------------------------

def children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    return children


def tree(pid, skip=lambda pid: False):
    """`pid` and its descendants, without those under a process `skip` picks."""
    children, found, todo = children_map(), [], [pid]
    while todo:
        p = todo.pop()
        if skip(p):
            continue
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {key}")


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def is_core(core_path):
    def check(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return core_path.encode() in f.read()
        except (FileNotFoundError, ProcessLookupError):
            return False
    return check


def end(proc):
    """Kills the program and waits until every process it started is gone."""
    pids = tree(proc.pid)
    proc.kill()
    proc.wait()
    deadline = time.monotonic() + 10
    for pid in pids[1:]:
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            time.sleep(0.01)
        if os.path.exists(f"/proc/{pid}"):
            os.kill(pid, 9)


# ---- the runs ---------------------------------------------------------------------

class Bench:
    def __init__(self, args, env, records, url, cores):
        self.args, self.env, self.records, self.url, self.cores = args, env, records, url, cores
        self.loaded = os.path.join(records, "loaded")

    def forget_load(self):
        if os.path.exists(self.loaded):
            os.remove(self.loaded)

    def launch(self, command, env, skip=lambda pid: False):
        """Exec to loaded (s), peak RSS of the process and PSS of its tree (KiB)."""
        self.forget_load()
        start = time.monotonic()
        proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            loaded = wait_for_file(self.loaded)
            time.sleep(SETTLE)
            return loaded - start, status_kib(proc.pid, "VmHWM"), pss_kib(tree(proc.pid, skip))
        finally:
            end(proc)

    def velnor(self, delay_ms):
        env = dict(self.env, VELNOR_CORE=self.cores[delay_ms])
        return self.launch([self.args.velnor], env, skip=is_core(self.cores[delay_ms]))

    def cold(self):
        return self.launch([self.args.bare, self.url], self.env)

    def warm(self):
        """load_uri to loaded (s) in a bare view whose engine has started."""
        proc = subprocess.Popen([self.args.bare, "--warm", self.url], env=self.env, text=True,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            if proc.stdout.readline().strip() != "warm":
                raise RuntimeError("the bare view did not start its engine")
            time.sleep(SETTLE)
            self.forget_load()
            proc.stdin.write("go\n")
            proc.stdin.flush()
            asked = float(proc.stdout.readline())
            return wait_for_file(self.loaded) - asked
        finally:
            end(proc)

    def round(self, reverse):
        steps = [(f"velnor {d}", lambda d=d: self.velnor(d)) for d in DELAYS_MS]
        steps += [("cold", self.cold), ("warm", self.warm)]
        if reverse:
            steps.reverse()
        return {name: run() for name, run in steps}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="velnor-bench-")
    display = Display()
    records = os.path.join(tmp, "server")
    os.makedirs(records)
    env = isolated_env(display, tmp)
    bus, env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(env)
    server, url = start_page_server(records, env)
    load_before = os.getloadavg()
    try:
        cores = {}
        for d in DELAYS_MS:
            cores[d] = os.path.join(tmp, f"core-{d}.sh")
            write_core(cores[d], url, d)
        bench = Bench(args, env, records, url, cores)
        bench.round(False)  # warm-up: caches for all of them
        rounds = [bench.round(i % 2 == 1) for i in range(args.rounds)]
    finally:
        server.kill()
        server.wait()
        bus.kill()
        bus.wait()
        display.close()
        shutil.rmtree(tmp, ignore_errors=True)
    load_after = os.getloadavg()

    med = statistics.median
    ms = lambda s: f"{s * 1000:.0f}"
    cold = med(r["cold"][0] for r in rounds)
    warm = med(r["warm"] for r in rounds)
    print(f"load average (1 min) {load_before[0]:.2f} before, {load_after[0]:.2f} after; "
          f"{args.rounds} rounds after a warm-up round; medians")
    print(f"floor: cold {ms(cold)} ms (exec to loaded), warm {ms(warm)} ms (load_uri to loaded)")
    print("| D (ms) | Velnor launch to loaded (ms) | max(cold, D + warm) (ms) | ratio | goal |")
    print("|---|---|---|---|---|")
    failed = False
    for d in DELAYS_MS:
        name = f"velnor {d}"
        limit = lambda r: max(r["cold"][0], d / 1000 + r["warm"])
        ratio = med(r[name][0] / limit(r) for r in rounds)
        failed |= ratio > GOAL
        print(f"| {d} | {ms(med(r[name][0] for r in rounds))} | {ms(med(limit(r) for r in rounds))} | "
              f"{ratio:.3f} | {'met' if ratio <= GOAL else 'MISSED'} |")
    print("| memory, D (ms) | Velnor peak RSS (MiB) | floor (MiB) | ratio | Velnor tree PSS (MiB) | floor (MiB) | ratio |")
    print("|---|---|---|---|---|---|---|")
    for d in DELAYS_MS:
        name = f"velnor {d}"
        cells = []
        for i in (1, 2):
            ratio = med(r[name][i] / r["cold"][i] for r in rounds)
            failed |= ratio > GOAL
            cells += [f"{med(r[name][i] for r in rounds) / 1024:.1f}",
                      f"{med(r['cold'][i] for r in rounds) / 1024:.1f}",
                      f"{ratio:.3f}{'' if ratio <= GOAL else ' MISSED'}"]
        print(f"| {d} | " + " | ".join(cells) + " |")
    print("all goals met" if not failed else "some goals missed")


if __name__ == "__main__":
    main()
