#!/usr/bin/env python3
"""Start-up of the real program: a second start hands over and exits 0, a
failed start-up exits 101 with its message; the lock and the socket live in a
directory of the user's own and pass nothing to or from another user."""
import argparse
import fcntl
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
IDENTIFIER = "com.velnorhq.desktop.velnor"
OTHER_USER = 65534  # nobody
AS_ROOT = os.geteuid() == 0
NEEDS_ROOT = "running a peer as another user needs root (a uid switch)"


def wait_for_line(proc, timeout=20):
    """Next stdout line of proc, or None after the timeout."""
    import selectors
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    if not sel.select(timeout):
        return None
    return proc.stdout.readline().decode().strip()


def read_lines(proc, count, timeout=30):
    """The first `count` stdout lines of proc, or fewer once the time is up."""
    import selectors
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    data = b""
    deadline = time.monotonic() + timeout
    while data.count(b"\n") < count and time.monotonic() < deadline:
        if sel.select(max(0, deadline - time.monotonic())):
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            data += chunk
    return data.decode().splitlines()[:count]


def closed_by_peer(sock):
    try:
        return sock.recv(1, socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class Starts(unittest.TestCase):
    """Starts of the program or the probe in `self.env`, ended with the test."""

    def setUp(self):
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
        self.procs.append(p)
        return p


class SecondStart(Starts):
    def setUp(self):
        super().setUp()
        self.runtime = tempfile.mkdtemp(prefix="velnor-rt-")
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)

    def test_later_start_hands_over_arguments_and_directory_then_exits_0(self):
        first = self.start([ARGS.probe])
        self.assertEqual(wait_for_line(first), "listening")
        workdir = tempfile.mkdtemp(prefix="velnor-cwd-")
        second = subprocess.run([ARGS.probe, "--hidden", "two words", "ü"], env=self.env,
                                cwd=workdir, timeout=20, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        got = json.loads(wait_for_line(first))
        self.assertEqual(got, {"args": [ARGS.probe, "--hidden", "two words", "ü"], "cwd": workdir})
        self.assertIsNone(first.poll(), "the first instance keeps running")

    def test_later_start_exits_0_when_the_running_instance_cannot_be_reached(self):
        first = self.start([ARGS.probe])
        self.assertEqual(wait_for_line(first), "listening")
        # The lock is held but nobody listens any more.
        os.unlink(os.path.join(self.runtime, "com.velnorhq.desktop.velnor.sock"))
        second = subprocess.run([ARGS.probe, "x"], env=self.env, timeout=20, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIsNone(wait_for_line(first, timeout=0.5))

    def test_twenty_starts_at_once_leave_one_instance_that_hears_the_other_nineteen(self):
        starts = [self.start([ARGS.probe, "start-%d" % i]) for i in range(20)]
        deadline = time.monotonic() + 60
        while sum(p.poll() is not None for p in starts) < 19 and time.monotonic() < deadline:
            time.sleep(0.05)
        ended = [p for p in starts if p.poll() is not None]
        self.assertEqual(len(ended), 19)
        self.assertEqual([p.returncode for p in ended], [0] * 19)
        first = next(p for p in starts if p.poll() is None)
        lines = read_lines(first, 20)
        self.assertEqual(lines[0], "listening")
        self.assertEqual(sorted(json.loads(line)["args"][1] for line in lines[1:]),
                         sorted(p.args[1] for p in ended))

    def test_silent_and_dripping_peers_do_not_hold_back_a_second_start(self):
        first = self.start([ARGS.probe])
        self.assertEqual(wait_for_line(first), "listening")
        path = os.path.join(self.runtime, "com.velnorhq.desktop.velnor.sock")
        peers = []
        for _ in range(5):
            peers.append(socket.socket(socket.AF_UNIX))
            peers[-1].connect(path)
        dripping = socket.socket(socket.AF_UNIX)
        dripping.connect(path)
        peers.append(dripping)
        stop = threading.Event()

        def drip():
            try:
                while not stop.wait(0.2):
                    dripping.send(b"x")
            except OSError:
                pass
        dripper = threading.Thread(target=drip)
        dripper.start()
        try:
            second = subprocess.run([ARGS.probe, "real"], env=self.env, timeout=20,
                                    capture_output=True)
            self.assertEqual(second.returncode, 0, second.stderr)
            # Blocking reads would hold it for hours behind the dripping peer.
            self.assertEqual(json.loads(read_lines(first, 1)[0])["args"], [ARGS.probe, "real"])
            # Each peer is cut at the deadline, the dripping one too.
            deadline = time.monotonic() + 30
            while not all(map(closed_by_peer, peers)) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(all(map(closed_by_peer, peers)))
            self.assertIsNone(first.poll())
        finally:
            stop.set()
            dripper.join()
            for p in peers:
                p.close()

    def test_velnor_second_start_exits_0_and_starts_no_core(self):
        marker = os.path.join(self.runtime, "core-started")
        # VELNOR_CORE is split at white space and nothing quotes: the core is a script.
        core = os.path.join(self.runtime, "core.sh")
        with open(core, "w") as f:
            f.write(f"touch {marker}\nexec sleep 30\n")
        self.env["VELNOR_CORE"] = f"sh {core}"
        first = self.start([ARGS.velnor])
        deadline = time.monotonic() + 20
        sock = os.path.join(self.runtime, "com.velnorhq.desktop.velnor.sock")
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(sock))
        self.assertTrue(os.path.exists(marker), "the first instance runs its core")
        self.env["VELNOR_CORE"] = f"touch {marker}-second"
        second = subprocess.run([ARGS.velnor, "--hidden"], env=self.env, timeout=20, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertFalse(os.path.exists(marker + "-second"))
        self.assertIsNone(first.poll())


def as_other_user(code, *args):
    """A Python program run as another user, its output piped; the system's
    Python, which that user can run."""
    return subprocess.Popen(["/usr/bin/python3", "-c", code, *args], user=OTHER_USER,
                            group=OTHER_USER, extra_groups=[], cwd="/", stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


# Listens on the path it is given and prints the size of what each connection sent.
LISTENER = """
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
print("listening", flush=True)
while True:
    c, _ = s.accept()
    data = b""
    while chunk := c.recv(65536):
        data += chunk
    print("got", len(data), flush=True)
    c.close()
"""

# Hands a well-formed line over on the path it is given and waits until the
# other end closes the connection.
INTRUDER = """
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
try:
    s.sendall(b'{"args":["velnor","intruder"],"cwd":"/"}\\n')
    s.shutdown(socket.SHUT_WR)
    s.recv(1)
except (BrokenPipeError, ConnectionResetError):  # closed unread
    pass
"""


class RuntimeFiles(Starts):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="velnor-rt-")
        os.chmod(self.tmp, 0o711)  # another user may pass through to what the test allows
        self.runtime = os.path.join(self.tmp, "run")
        self.cache = os.path.join(self.tmp, "cache")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_CACHE_HOME=self.cache)
        self.marker = os.path.join(self.tmp, "core-started")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def file(self, name):
        return os.path.join(self.runtime, IDENTIFIER + name)

    def failed_start(self, **env):
        """A start of the program, which must fail before it starts a core; its stderr."""
        r = subprocess.run([ARGS.velnor], env=dict(self.env, VELNOR_CORE="touch " + self.marker, **env),
                           timeout=20, capture_output=True)
        self.assertEqual(r.returncode, 101, r.stderr)
        self.assertFalse(os.path.exists(self.marker), "no core is started")
        return r.stderr.decode()

    def test_without_a_usable_runtime_directory_the_files_live_in_the_cache_directory(self):
        def missing():
            pass

        def shared():
            os.mkdir(self.runtime, 0o777)
            os.chmod(self.runtime, 0o1777)

        def another_users():
            os.mkdir(self.runtime, 0o700)
            os.chown(self.runtime, OTHER_USER, OTHER_USER)

        cases = [("unset", None), ("missing", missing), ("shared", shared)]
        if AS_ROOT:
            cases.append(("another user's", another_users))
        for name, make in cases:
            with self.subTest(name):
                for path in (self.runtime, self.cache):
                    if os.path.lexists(path):
                        shutil.rmtree(path)
                self.env = dict(self.env, XDG_RUNTIME_DIR=self.runtime)
                if make:
                    make()
                else:
                    del self.env["XDG_RUNTIME_DIR"]
                first = self.start([ARGS.probe])
                self.assertEqual(wait_for_line(first), "listening")
                self.assertTrue(os.path.exists(os.path.join(self.cache, IDENTIFIER + ".sock")))
                self.assertEqual(os.stat(self.cache).st_mode & 0o777, 0o700)
                self.assertFalse(os.path.exists(self.file(".sock")))
                second = subprocess.run([ARGS.probe, name], env=self.env, timeout=20, capture_output=True)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertEqual(json.loads(wait_for_line(first))["args"], [ARGS.probe, name])
                first.kill()
                first.wait()

    @unittest.skipUnless(AS_ROOT, NEEDS_ROOT)
    def test_a_listener_of_another_user_gets_nothing_and_the_start_fails(self):
        os.mkdir(self.runtime)
        os.chmod(self.runtime, 0o777)
        listener = as_other_user(LISTENER, self.file(".sock"))
        self.procs.append(listener)
        self.assertEqual(wait_for_line(listener), "listening")
        os.chmod(self.runtime, 0o700)
        # The lock is this user's and held, as by a running instance.
        with open(self.file(".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            err = self.failed_start()
        self.assertEqual(err, "Velnor could not start: single instance: the program listening on %s "
                              "runs as another user\n" % self.file(".sock"))
        for line in iter(lambda: wait_for_line(listener, timeout=1), None):
            self.assertEqual(line, "got 0", "the listener got what a start hands over")

    @unittest.skipUnless(AS_ROOT, NEEDS_ROOT)
    def test_a_lock_file_of_another_user_fails_the_start(self):
        os.mkdir(self.runtime, 0o700)
        open(self.file(".lock"), "w").close()
        os.chown(self.file(".lock"), OTHER_USER, OTHER_USER)
        self.assertEqual(self.failed_start(), "Velnor could not start: single instance: %s is not "
                                              "this user's lock file\n" % self.file(".lock"))

    @unittest.skipUnless(AS_ROOT, NEEDS_ROOT)
    def test_the_running_instance_takes_no_hand_over_from_another_user(self):
        os.mkdir(self.runtime, 0o711)
        first = self.start([ARGS.probe])
        self.assertEqual(wait_for_line(first), "listening")
        os.chmod(self.file(".sock"), 0o777)
        intruder = as_other_user(INTRUDER, self.file(".sock"))
        self.assertEqual(intruder.wait(timeout=20), 0, intruder.stderr.read())
        intruder.stdout.close()
        intruder.stderr.close()
        second = subprocess.run([ARGS.probe, "real"], env=self.env, timeout=20, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(json.loads(wait_for_line(first))["args"], [ARGS.probe, "real"])

    def test_a_lock_call_that_fails_is_a_failed_start_not_a_second_one(self):
        os.mkdir(self.runtime, 0o700)
        err = self.failed_start(LD_PRELOAD=ARGS.flock_fails)
        self.assertEqual(err, "Velnor could not start: single instance: cannot lock %s: "
                              "No locks available (os error 37)\n" % self.file(".lock"))


class FailedStart(unittest.TestCase):
    def test_no_display_exits_101_with_the_message(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="velnor-rt-")
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        marker = os.path.join(env["XDG_RUNTIME_DIR"], "core-started")
        env["VELNOR_CORE"] = f"touch {marker}"
        r = subprocess.run([ARGS.velnor], env=env, timeout=20, capture_output=True)
        self.assertEqual(r.returncode, 101)
        self.assertRegex(r.stderr.decode(), r"^Velnor could not start: .+\n")
        self.assertFalse(os.path.exists(marker), "no core is started")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--flock-fails", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
