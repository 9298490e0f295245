#!/usr/bin/env python3
"""The real program on its own Xvfb display with a scripted core: the window
opens on the core's page, closing it quits in order, and fatal errors end in
a dialog that a real key press closes, with the error icon, over the window
where there is one, and with its text on standard error; a dialog fits the
screen at once, whatever the core's text. The core never outlives the shell."""
import argparse
from collections import Counter
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scripted_run import ScriptedRun  # noqa: E402
from xdisplay import Display, isolated_env, process_gone, wait_for  # noqa: E402

ARGS = None
QUIT = '{"call":"quit"}\n'
BACKGROUND = "1B1A19"


class RoadTest(ScriptedRun, unittest.TestCase):
    def setUp(self):
        self.begin_run(tempfile.mkdtemp(prefix="velnor-road-"))
        self.display = Display()
        self.env = isolated_env(self.tmp, self.display)

    def tearDown(self):
        self.end_run()
        self.display.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- helpers -------------------------------------------------------------

    def start(self, *core_args, command=None):
        self.env["VELNOR_CORE"] = command or " ".join(
            [sys.executable, ARGS.core, "--dir", self.records, *core_args])
        self.launch([ARGS.velnor], self.env)

    def x(self, *cmd):
        r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=20)
        return r.stdout if r.returncode == 0 else None

    def engine_processes(self):
        """The web engine's processes among the program's children: name -> pids."""
        found = {}
        for pid in subprocess.run(["pgrep", "-P", str(self.velnor.pid)], capture_output=True,
                                  text=True).stdout.split():
            try:
                with open(f"/proc/{pid}/comm") as f:
                    name = f.read().strip()
            except FileNotFoundError:
                continue
            if name.startswith("WebKit"):
                found.setdefault(name, []).append(int(pid))
        return found

    def windows_named_velnor(self):
        out = self.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.velnor.pid), "--name", "^Velnor$")
        return [int(w) for w in out.split()] if out else []

    def geometry(self, window):
        info = self.x("xwininfo", "-id", str(window))
        return (int(re.search(r"Width: (\d+)", info).group(1)),
                int(re.search(r"Height: (\d+)", info).group(1)))

    def pixel(self, window, x=600, y=400):
        out = self.x("import", "-window", str(window), "-crop", f"1x1+{x}+{y}", "txt:-")
        # "0,0: (6939,6682,6425) ..." in 16-bit channels.
        found = re.search(r"^0,0: \((\d+),(\d+),(\d+)", out or "", re.M)
        return "%02X%02X%02X" % tuple(int(v) // 257 for v in found.groups()) if found else None

    def press_return_in(self, window):
        self.assertIsNotNone(self.x("xdotool", "windowfocus", "--sync", str(window)))
        self.assertIsNotNone(self.x("xdotool", "key", "Return"))

    def exit_code(self, timeout=30):
        try:
            return self.velnor.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end; focus on %s, windows %s; %s" %
                      (self.x("xdotool", "getwindowfocus"), self.windows_named_velnor(),
                       self.output()))

    def output(self):
        return f"(velnor {self.velnor_state()}; core records {sorted(os.listdir(self.records))})\n" + \
            self.log_text()

    def assert_core_gone(self):
        pid = int(self.read_record("pid"))
        self.assertTrue(wait_for(lambda: process_gone(pid), timeout=5), "the core outlived the shell")

    def assert_fatal_line(self, pattern):
        """Called while the dialog is open: its text is already on standard error, as one line."""
        self.assertRegex(self.log_text(), re.compile("^" + pattern + "\n", re.M))

    def icon_pixels(self, dialog):
        """The dialog's background and the pixels of its top left corner, where the icon
        stands, that are red and not the background."""
        ppm = subprocess.run(["import", "-window", str(dialog), "-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, timeout=20).stdout
        _, size, _, data = ppm.split(b"\n", 3)
        width, height = map(int, size.split())
        pixel = lambda x, y: tuple(data[3 * (y * width + x):3 * (y * width + x) + 3])
        background = Counter(pixel(x, y) for y in range(height) for x in range(width)).most_common(1)[0][0]
        red = [(x, y) for y in range(min(height, 100)) for x in range(min(width, 100))
               if pixel(x, y) != background and pixel(x, y)[0] - max(pixel(x, y)[1:]) > 80]
        return background, red

    def assert_error_icon(self, dialog):
        """The theme's error icon (red) stands left of the text, at the dialog icon size (48
        pixels), where the dialog's background would show without it."""
        # The dialog may be mapped before it has drawn.
        wait_for(lambda: len(self.icon_pixels(dialog)[1]) > 500, timeout=10, step=0.2)
        background, red = self.icon_pixels(dialog)
        self.assertGreater(len(red), 500, f"no error icon on the dialog's background {background}")
        box = (max(x for x, _ in red) - min(x for x, _ in red) + 1,
               max(y for _, y in red) - min(y for _, y in red) + 1)
        self.assertTrue(all(36 <= side <= 56 for side in box), f"icon of {box} pixels")

    def transient_for(self, dialog):
        found = re.search(r"window id # (0x[0-9a-f]+)", self.x("xprop", "-id", str(dialog), "WM_TRANSIENT_FOR") or "")
        return int(found.group(1), 16) if found else None

    def wait_for_dialog(self, other_than=()):
        found = wait_for(lambda: [w for w in self.windows_named_velnor() if w not in other_than])
        self.assertTrue(found, "no dialog appeared; output:\n" + self.output())
        self.assertIsNone(self.velnor.poll(), "the dialog waits for the user")
        return found[-1]

    def check_fitting_dialog(self, *core_args, whole):
        """The core's long text gives a dialog that fits the 1600x1000 screen,
        at once after its text on standard error, and closes with Return;
        standard error has the whole text, `whole` among it. (The main
        thread's share is measured by bench/dialog_bench; the bound here leaves
        room for a busy machine, and a dialog laid out from the whole text took
        over ten seconds.)"""
        self.start("--hold-ready", *core_args)
        # The core has its last words once the program has started up.
        self.assertTrue(wait_for(lambda: self.engine_processes().get("WebKitWebProces")),
                        "the web engine did not start; " + self.output())
        time.sleep(1)
        open(os.path.join(self.records, "release-ready"), "w").close()
        written = []

        def dialog():
            if not written and whole[:40] in self.log_text():
                written.append(time.monotonic())
            return self.windows_named_velnor()

        found = wait_for(dialog, step=0.02)
        self.assertTrue(found, "no dialog appeared; output:\n" + self.output()[:2000])
        shown = time.monotonic()
        told = float(self.read_record("told"))
        print(f"\nthe dialog showed {shown - told:.2f} s after the core's last words, "
              f"{shown - written[0]:.2f} s after its text on standard error", file=sys.stderr)
        self.assertLess(shown - written[0], 3.0)
        geometry = dict(line.split("=") for line in
                        self.x("xdotool", "getwindowgeometry", "--shell", str(found[0])).split())
        x, y, width, height = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        self.assertTrue(0 <= x and x + width <= 1600 and 0 <= y and y + height <= 1000,
                        f"{width}x{height} at {x},{y}")
        self.assertIn(whole, self.log_text())
        self.press_return_in(found[0])
        self.assertEqual(self.exit_code(), 1, self.output()[:2000])
        self.assert_core_gone()

    def check_error_dialog_after_load(self):
        """The core's `error` after its page has loaded gives the dialog; Return ends with 1."""
        main = wait_for(self.windows_named_velnor)
        self.assertTrue(main, "the window did not open; " + self.output())
        self.assertTrue(wait_for(lambda: self.read_record("loaded") is not None),
                        "the page did not load; " + self.output())
        dialog = self.wait_for_dialog(other_than=main)
        self.assert_fatal_line(re.escape("Velnor could not start: port taken"))
        self.assert_error_icon(dialog)
        self.assertEqual(self.transient_for(dialog), main[0])
        pid = int(self.read_record("pid"))
        self.assertFalse(process_gone(pid), "the core keeps running while the dialog is open")
        self.press_return_in(dialog)
        self.assertEqual(self.exit_code(), 1, self.output())
        self.assertNotIn('"quit"', self.read_record("calls") or "", "a fatal error sends no quit")
        self.assert_core_gone()

    # ---- scenarios -------------------------------------------------------------

    def test_window_and_close(self):
        self.start("--hold-page")
        windows = wait_for(self.windows_named_velnor)
        self.assertTrue(windows, "the window did not open; output:\n" + self.output())
        window = windows[0]
        # While the core still holds back its page, the window shows the background.
        self.assertEqual(wait_for(lambda: self.pixel(window) == BACKGROUND and BACKGROUND, timeout=30),
                         BACKGROUND, "no background before the page; " + self.output())
        self.assertEqual(self.geometry(window), (1200, 780))
        hints = self.x("xprop", "-id", str(window), "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 720 by 480", hints)

        open(os.path.join(self.records, "release"), "w").close()
        self.assertTrue(wait_for(lambda: self.read_record("loaded") is not None),
                        "the page did not load; " + self.output())
        self.assertEqual(wait_for(lambda: self.pixel(window) == "FFFFFF" and "FFFFFF", timeout=30),
                         "FFFFFF", "the page's own colour replaces the background")

        self.assertIsNotNone(self.x(ARGS.close, str(window)))
        self.assertEqual(self.exit_code(), 0, self.output())
        calls = self.read_record("calls") or ""
        self.assertTrue(calls.endswith(QUIT), calls)
        self.assertEqual(calls.count('"quit"'), 1, calls)
        self.assert_core_gone()

    def test_die_before_ready(self):
        self.start("--mode", "die_before_ready")
        dialog = self.wait_for_dialog()
        self.assert_fatal_line(re.escape("Velnor's core did not start.\\n\\nscripted core: starting"
                                         "\\nscripted core: cannot open its database"))
        self.assert_error_icon(dialog)
        self.assertIsNone(self.transient_for(dialog), "no window to stand over")
        self.press_return_in(dialog)
        self.assertEqual(self.exit_code(), 1, self.output())
        self.assert_core_gone()

    def test_long_error_message(self):
        self.check_fitting_dialog("--mode", "error_at_start", "--line-bytes", str(1 << 20),
                                  whole="Velnor could not start: 000 " + "x" * ((1 << 20) - 4))

    def test_many_error_lines(self):
        self.check_fitting_dialog("--mode", "error_at_start", "--error-lines", "300",
                                  whole="\\n".join("%03d " % i + "x" * 36 for i in range(300)))

    def test_loud_death_before_ready(self):
        self.check_fitting_dialog("--mode", "die_before_ready", "--stderr-lines", "30",
                                  "--line-bytes", str(64 * 1024),
                                  whole="\\n029 " + "x" * (64 * 1024 - 4))

    def test_error_after_load(self):
        self.start("--mode", "error_after_load")
        self.check_error_dialog_after_load()

    def test_fifo_for_an_autostart_entry(self):
        # Reading the entry on `ready` must not stall the core's messages.
        entry = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", "Velnor.desktop")
        os.makedirs(os.path.dirname(entry))
        os.mkfifo(entry)
        self.start("--mode", "error_after_load")
        self.check_error_dialog_after_load()
        self.assertFalse(os.path.lexists(entry), "an entry that cannot be read is removed")

    def test_ready_twice(self):
        # The second window is refused by the real platform, in its own words.
        self.start("--mode", "ready_twice")
        # The window and the dialog come at once; the dialog is the one that stands over the other.
        both = wait_for(lambda: len(self.windows_named_velnor()) == 2 and self.windows_named_velnor())
        self.assertTrue(both, "no window and dialog; " + self.output())
        dialog = next((w for w in both if self.transient_for(w)), None)
        self.assertIsNotNone(dialog, "neither window stands over the other")
        main = [w for w in both if w != dialog]
        self.assert_fatal_line(re.escape(
            "Velnor's window could not open: a window labelled `main` already exists"))
        self.assertEqual(self.transient_for(dialog), main[0])
        self.press_return_in(dialog)
        self.assertEqual(self.exit_code(), 1, self.output())
        self.assert_core_gone()

    def test_engine_starts_while_the_core_starts(self):
        self.start("--hold-ready")
        # The core has not reported ready: the engine runs, and no window shows.
        engine = wait_for(lambda: len(self.engine_processes()) == 2 and self.engine_processes(), timeout=30)
        self.assertTrue(engine, "no web and network process before ready; %s; %s" %
                        (self.engine_processes(), self.output()))
        self.assertEqual(self.windows_named_velnor(), [])
        web = engine["WebKitWebProces"]
        self.assertEqual(len(web), 1, engine)

        open(os.path.join(self.records, "release-ready"), "w").close()
        self.assertTrue(wait_for(self.windows_named_velnor), "the window did not open; " + self.output())
        self.assertTrue(wait_for(lambda: self.read_record("loaded") is not None),
                        "the page did not load; " + self.output())
        # The page went into the process that was started for it, and the
        # document that started it left nothing to go back to.
        self.assertEqual(self.engine_processes()["WebKitWebProces"], web)
        self.assertEqual(self.read_record("history"), "1")

    def test_no_engine_when_the_core_cannot_start(self):
        missing = os.path.join(self.tmp, "no-such-core")
        self.start(command=missing)
        self.wait_for_dialog()
        self.assertEqual(self.engine_processes(), {})

    def test_core_not_found(self):
        missing = os.path.join(self.tmp, "no-such-core")
        self.start(command=f"{missing} --verbose")
        dialog = self.wait_for_dialog()
        self.assert_fatal_line("Velnor's core could not be started: [^\\n]+ " +
                               re.escape(f"(tried: {missing} --verbose --core)"))
        self.assert_error_icon(dialog)
        self.press_return_in(dialog)
        self.assertEqual(self.exit_code(), 1, self.output())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--close", required=True)
    parser.add_argument("--core", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
