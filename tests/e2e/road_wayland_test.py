#!/usr/bin/env python3
"""The main road of the real program on Wayland: weston's headless backend
with a relay in between that sees the windows as the compositor does. The
window opens on the core's page with its minimum inner size, a close request
quits in order, fatal errors end in their dialog, and the program writes no
GTK or GLib warnings of its own. A headless compositor has no input devices,
so the dialogs are answered by closing them, as from their title bars."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wayland import Relay, Weston  # noqa: E402
from scripted_run import ScriptedRun  # noqa: E402
from xdisplay import process_gone, wait_for  # noqa: E402

ARGS = None
QUIT = '{"call":"quit"}\n'
INNER_SIZE = (1200, 780)
MIN_INNER_SIZE = (720, 480)
# GTK, GLib and friends log "(program:pid): Domain-LEVEL **: time: text".
WARNING = re.compile(
    r"^\(([\w-]+):\d+\): ([\w-]+)-(WARNING|CRITICAL|ERROR) \*\*: (?:[\d:.]+: )?(.*)$")
# A headless compositor has no seat, so GDK finds no keyboard when it starts,
# in the program and in its web process alike: the desktop's, not the program's.
NO_SEAT = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed"


class RoadOnWayland(ScriptedRun, unittest.TestCase):
    def setUp(self):
        self.begin_run(tempfile.mkdtemp(prefix="velnor-wayland-"))
        runtime = os.path.join(self.tmp, "runtime")
        self.weston = Weston(runtime)
        self.relay = Relay(self.weston)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=os.path.basename(self.relay.path),
                   GDK_BACKEND="wayland", NO_AT_BRIDGE="1")
        for var in ("XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env[var] = os.path.join(self.tmp, var.lower())
        self.env = env

    def tearDown(self):
        self.end_run()
        self.relay.close()
        self.weston.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- helpers -------------------------------------------------------------

    def start(self, *core_args):
        self.env["VELNOR_CORE"] = " ".join(
            [sys.executable, ARGS.core, "--dir", self.records, *core_args])
        self.launch([ARGS.velnor], self.env)

    def output(self):
        return self.log_text()

    def describe(self):
        state = self.velnor_state()
        windows = [(w.title, w.min_size, w.geometry) for w in self.relay.windows()]
        return f"(velnor {state}; windows {windows})\n" + self.output()

    def shown_windows(self, other_than=()):
        """Windows titled Velnor that have been given their place on screen."""
        return [w for w in self.relay.windows("Velnor") if w.geometry and w not in other_than]

    def exit_code(self, timeout=30):
        try:
            return self.velnor.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end; " + self.describe())

    def assert_core_gone(self):
        pid = int(self.read_record("pid"))
        self.assertTrue(wait_for(lambda: process_gone(pid), timeout=5),
                        "the core outlived the shell")

    def assert_no_warnings(self):
        found = [m.group(0) for m in map(WARNING.match, self.output().splitlines())
                 if m and m.group(4) != NO_SEAT]
        self.assertEqual(found, [], "GTK or GLib warnings")

    def wait_for_dialog(self, other_than=()):
        found = wait_for(lambda: self.shown_windows(other_than))
        self.assertTrue(found, "no dialog appeared; " + self.describe())
        self.assertIsNone(self.velnor.poll(), "the dialog waits for the user")
        return found[-1]

    # ---- scenarios -------------------------------------------------------------

    def test_window_and_close(self):
        # Always on top has no request on Wayland: it must do nothing, quietly.
        self.start("--hold-page", "--settings", '{"tray":false,"on_top":true}')
        windows = wait_for(self.shown_windows)
        self.assertTrue(windows, "the window did not open; " + self.describe())
        (window,) = windows
        open(os.path.join(self.records, "release"), "w").close()
        self.assertTrue(wait_for(lambda: self.read_record("loaded") is not None),
                        "the page did not load; " + self.describe())

        # The page's own area is the inner size; what the window has beyond it
        # (the title bar) is its frame, and the compositor's minimum less the
        # frame is the minimum inner size.
        inner = tuple(int(v) for v in self.read_record("viewport").split("x"))
        self.assertEqual(inner, INNER_SIZE)
        _x, _y, width, height = window.geometry
        frame = (width - inner[0], height - inner[1])
        self.assertGreaterEqual(min(frame), 0, window.geometry)
        self.assertEqual((window.min_size[0] - frame[0], window.min_size[1] - frame[1]),
                         MIN_INNER_SIZE, f"min size {window.min_size}, window {window.geometry}")

        window.close()
        self.assertEqual(self.exit_code(), 0, self.describe())
        calls = self.read_record("calls") or ""
        self.assertTrue(calls.endswith(QUIT), calls)
        self.assertEqual(calls.count('"quit"'), 1, calls)
        self.assert_core_gone()
        self.assert_no_warnings()

    def test_die_before_ready(self):
        self.start("--mode", "die_before_ready")
        dialog = self.wait_for_dialog()
        dialog.close()
        self.assertEqual(self.exit_code(), 1, self.describe())
        self.assert_core_gone()
        self.assert_no_warnings()

    def test_error_after_load(self):
        self.start("--mode", "error_after_load")
        main = wait_for(self.shown_windows)
        self.assertTrue(main, "the window did not open; " + self.describe())
        self.assertTrue(wait_for(lambda: self.read_record("loaded") is not None),
                        "the page did not load; " + self.describe())
        dialog = self.wait_for_dialog(other_than=main)
        pid = int(self.read_record("pid"))
        self.assertFalse(process_gone(pid), "the core keeps running while the dialog is open")
        dialog.close()
        self.assertEqual(self.exit_code(), 1, self.describe())
        self.assertNotIn('"quit"', self.read_record("calls") or "", "a fatal error sends no quit")
        self.assert_core_gone()
        self.assert_no_warnings()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--core", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
