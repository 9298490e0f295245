#!/usr/bin/env python3
"""The core and the shell live and die together, and a stuck or flooding core
neither hangs nor bloats the shell: the real program on an Xvfb display of its
own with the scripted core, a stand-in StatusNotifierWatcher on the private
session bus where a test needs the tray. Run inside dbus-run-session."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sni_host import Item, Watcher, new_bus, pump, pump_until  # noqa: E402
from scripted_run import ScriptedRun  # noqa: E402
from xdisplay import Display, isolated_env, process_gone  # noqa: E402

CORE = os.path.join(HERE, "..", "fixtures", "scripted_core.py")
ARGS = None
QUIT = '{"call":"quit"}'
MB = 1024  # kB
# The longest a write to the core may take, and the wait for a core after `quit`.
CORE_WRITE_TIMEOUT = 5
CORE_STOP_TIMEOUT = 120
# What the core leaves in its group gets this long between SIGTERM and SIGKILL.
GROUP_END_GRACE = 2


def proc_stat(pid):
    """(state, parent, process group) of a process, or None once it is no more."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1]), int(fields[2])
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def living_processes():
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = proc_stat(int(name))
            if stat and stat[0] != "Z":
                yield int(name), stat


def group_members(group):
    """The processes of a process group, zombies left out."""
    return [pid for pid, stat in living_processes() if stat[2] == group]


class Lifetime(ScriptedRun, unittest.TestCase):
    def setUp(self):
        self.begin_run(tempfile.mkdtemp(prefix="velnor-lifetime-"))
        self.display = Display()
        self.env = isolated_env(self.tmp, self.display)
        self.watcher = None

    def tearDown(self):
        self.end_run()
        if self.watcher:
            self.watcher.close()
        self.display.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- helpers -------------------------------------------------------------

    def start(self, *core_args, tray=False, hidden=False, session=False):
        settings = '{"tray":true}' if tray else '{"tray":false}'
        if tray:
            self.watcher = Watcher()
            self.env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self.env["VELNOR_CORE"] = " ".join(
            [ARGS.python, CORE, "--dir", self.records, "--settings", settings, *core_args])
        self.launch([ARGS.velnor, *(["--hidden"] if hidden else [])], self.env,
                    start_new_session=session)

    def core_pid(self):
        pid = pump_until(lambda: self.read_record("pid"), 30)
        self.assertTrue(pid, "the core did not start; " + self.output())
        return int(pid)

    def calls(self):
        """The calls the core received, update reports left out."""
        lines = (self.read_record("calls") or "").splitlines()
        return [line for line in lines if '"call":"update"' not in line]

    def windows(self, *flags):
        r = subprocess.run(["xdotool", "search", "--all", *flags, "--pid", str(self.velnor.pid),
                            "--name", "^Velnor$"], env=self.env, capture_output=True, text=True,
                           timeout=20)
        return [int(w) for w in r.stdout.split()]

    def window(self, *flags):
        found = pump_until(lambda: self.windows(*flags), 30)
        self.assertTrue(found, "the window did not open; " + self.output())
        return found[0]

    def page_loaded(self):
        self.assertTrue(pump_until(lambda: self.read_record("loaded") is not None, 30),
                        "the page did not load; " + self.output())

    def item(self):
        self.assertTrue(pump_until(lambda: self.watcher.items, 30), "no tray item; " + self.output())
        return Item(new_bus(), self.watcher.items[-1])

    def exit_code(self, timeout):
        self.assertTrue(pump_until(lambda: self.velnor.poll() is not None, timeout),
                        "the program did not end; " + self.output())
        return self.velnor.returncode

    def output(self):
        return f"(velnor {self.velnor_state()})\n" + self.log_text()

    def assert_core_gone(self, pid, timeout=5):
        self.assertTrue(pump_until(lambda: process_gone(pid), timeout), "the core outlived the shell")

    def assert_group_gone(self, group, timeout):
        self.assertTrue(pump_until(lambda: not group_members(group), timeout),
                        f"the core's group outlived the program: {group_members(group)}; "
                        + self.output())

    def end_group_later(self, group):
        """Kills what a failed test leaves of the core's group."""
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in group_members(group)])

    def zombie_children(self):
        return [name for name in os.listdir("/proc") if name.isdigit()
                and (proc_stat(int(name)) or ("", 0, 0))[:2] == ("Z", self.velnor.pid)]

    def dialog_over(self, main=()):
        """The fatal dialog once it shows, with the main windows in `main` left out."""
        found = pump_until(lambda: [w for w in self.windows("--onlyvisible") if w not in main], 10)
        self.assertTrue(found, "no dialog; " + self.output())
        return found[0]

    def press_return_in(self, window):
        for cmd in (["windowfocus", "--sync", str(window)], ["key", "Return"]):
            subprocess.run(["xdotool", *cmd], env=self.env, check=True, timeout=20)

    def status_kb(self, key):
        with open(f"/proc/{self.velnor.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise KeyError(key)

    def flood_and_measure(self, kind):
        """The shell's resident memory before the flood and its peak until the
        `status` after it has retitled the tray's meeting item, in kB."""
        item = self.item()
        self.window()
        self.page_loaded()
        self.assertTrue(pump_until(lambda: item.labels()[1:2] == ["Start meeting"], 10))
        pump(2)  # the page and the tray settle
        with open(f"/proc/{self.velnor.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from here
        before = self.status_kb("VmRSS")
        open(os.path.join(self.records, "flood"), "w").close()
        self.assertTrue(pump_until(lambda: item.labels()[1] == "Stop meeting", 120),
                        "the status after the flood was not handled; " + self.output())
        peak = self.status_kb("VmHWM")
        print(f"\n{kind} flood: shell {before / MB:.1f} MB before, peak {peak / MB:.1f} MB "
              f"(+{(peak - before) / MB:.1f} MB)", file=sys.stderr)
        self.assertIsNone(self.velnor.poll())
        return before, peak

    # ---- the shell's end takes the core with it ----------------------------------------

    def test_killed_shell_takes_its_core(self):
        self.start()
        pid = self.core_pid()
        self.window()
        self.velnor.kill()
        self.velnor.wait()
        self.assert_core_gone(pid, timeout=1)

    def test_termination_signals_run_the_users_quit(self):
        # SIGINT also as a terminal's Ctrl-C sends it, to the whole process group.
        for sig, group in ((signal.SIGTERM, False), (signal.SIGINT, False), (signal.SIGHUP, False),
                           (signal.SIGINT, True)):
            with self.subTest(signal=sig.name, group=group):
                for name in ("pid", "calls"):
                    if os.path.exists(os.path.join(self.records, name)):
                        os.remove(os.path.join(self.records, name))
                self.start(session=group)
                pid = self.core_pid()
                self.window()
                if group:
                    os.killpg(self.velnor.pid, sig)
                else:
                    self.velnor.send_signal(sig)
                self.assertEqual(self.exit_code(30), 0, self.output())
                self.assertEqual(self.calls(), [QUIT])
                self.assert_core_gone(pid)

    def test_termination_signal_while_a_fatal_dialog_is_open(self):
        self.start("--mode", "die_before_ready")
        self.core_pid()
        self.assertTrue(pump_until(lambda: self.windows("--onlyvisible"), 30),
                        "no dialog; " + self.output())
        self.velnor.send_signal(signal.SIGTERM)
        # The signal closes the dialog; the fatal error still decides the code.
        self.assertEqual(self.exit_code(20), 1, self.output())

    # ---- a core that leaves a helper on its standard streams ------------------------------

    def test_a_core_dying_before_ready_beside_a_helper_is_reported_and_ends_with_its_group(self):
        self.start("--mode", "die_before_ready", "--helper", "polite")
        group = self.core_pid()
        self.end_group_later(group)
        dialog = self.dialog_over()
        self.assertIn("Velnor's core did not start.\\n\\nscripted core: starting\\n"
                      "scripted core: cannot open its database\n", self.output())
        self.assertFalse(os.path.exists(f"/proc/{group}"), "the ended core is left a zombie")
        self.assertEqual(self.zombie_children(), [])
        self.press_return_in(dialog)
        self.assertEqual(self.exit_code(20), 1, self.output())
        self.assert_group_gone(group, 5)
        self.assertIsNotNone(self.read_record("helper-asked"), "SIGTERM comes first")

        # The instance is free again: a new start starts a core of its own.
        os.remove(os.path.join(self.records, "pid"))
        self.start()
        self.assertNotEqual(self.core_pid(), group)
        self.window()

    def test_a_core_dying_after_ready_beside_a_helper_is_reported_and_ends_with_its_group(self):
        # The dialog is closed by the user, or by SIGTERM, which ends the program at once.
        for end in ("Return", "SIGTERM"):
            with self.subTest(end=end):
                for name in ("pid", "loaded", "helper-up", "release"):
                    if os.path.exists(os.path.join(self.records, name)):
                        os.remove(os.path.join(self.records, name))
                self.start("--mode", "die_after_load", "--helper", "stubborn", "--hold-page")
                group = self.core_pid()
                self.end_group_later(group)
                self.window("--onlyvisible")
                main = self.windows("--onlyvisible")
                open(os.path.join(self.records, "release"), "w").close()
                dialog = self.dialog_over(main=main)
                self.assertIn("Velnor stopped unexpectedly.\\n\\nDetails: scripted core\n",
                              self.output())
                self.assertFalse(os.path.exists(f"/proc/{group}"), "the ended core is a zombie")
                self.assertEqual(self.zombie_children(), [])
                if end == "Return":
                    self.press_return_in(dialog)
                else:
                    self.velnor.send_signal(signal.SIGTERM)
                self.assertEqual(self.exit_code(20), 1, self.output())
                # The helper ignores SIGTERM: it is killed after the grace.
                self.assert_group_gone(group, GROUP_END_GRACE + 5)

    def test_the_users_quit_ends_the_cores_helpers(self):
        for helper in ("polite", "stubborn"):
            with self.subTest(helper=helper):
                for name in ("pid", "helper-up", "helper-asked"):
                    if os.path.exists(os.path.join(self.records, name)):
                        os.remove(os.path.join(self.records, name))
                self.start("--helper", helper)
                group = self.core_pid()
                self.end_group_later(group)
                self.window()
                self.velnor.send_signal(signal.SIGTERM)
                self.assertEqual(self.exit_code(30), 0, self.output())
                self.assert_group_gone(group, 5)
                self.assertEqual(self.read_record("helper-asked") is not None, helper == "polite")

    def test_killed_shell_takes_its_cores_helpers(self):
        self.start("--helper", "stubborn")
        group = self.core_pid()
        self.end_group_later(group)
        self.window()
        self.velnor.kill()
        self.velnor.wait()
        self.assert_group_gone(group, GROUP_END_GRACE + 5)

    # ---- a core that stops reading its input --------------------------------------------

    def test_closing_the_window_ends_the_program_despite_a_deaf_core(self):
        self.start("--mode", "deaf")
        pid = self.core_pid()
        window = self.window("--onlyvisible")
        subprocess.run([ARGS.close, str(window)], env=self.env, check=True, timeout=20)
        started = time.monotonic()
        limit = CORE_WRITE_TIMEOUT + CORE_STOP_TIMEOUT + 15
        self.assertEqual(self.exit_code(limit), 0, self.output())
        print(f"\ndeaf core: the program ended {time.monotonic() - started:.1f} s after the close",
              file=sys.stderr)
        self.assert_core_gone(pid)

    def test_start_meeting_keeps_the_window_responsive_despite_a_deaf_core(self):
        self.start("--mode", "deaf", tray=True, hidden=True)
        item = self.item()
        self.window()
        self.assertEqual(self.windows("--onlyvisible"), [])
        for _ in range(3):
            item.event(item.id_of("Start meeting"))
        # The main thread still answers the desktop and shows the window.
        item.activate()
        self.assertTrue(pump_until(lambda: self.windows("--onlyvisible"), 5),
                        "the window did not come; " + self.output())
        self.assertEqual(item.labels(), ["Open Velnor", "Start meeting", "---", "Quit"])
        self.assertIsNone(self.velnor.poll())

    # ---- floods ----------------------------------------------------------------------

    def test_an_over_long_line_is_skipped_and_memory_stays_flat(self):
        self.start("--flood", "long_line", tray=True)
        before, peak = self.flood_and_measure("256 MiB line")
        self.assertLess(peak - before, 64 * MB)
        lines = self.output().splitlines()
        self.assertEqual(lines.count("core: skipped a line longer than 16777216 bytes"), 1,
                         self.output())

    def test_a_flood_of_show_messages_keeps_memory_flat(self):
        self.start("--flood", "show", tray=True)
        before, peak = self.flood_and_measure("200 000 show")
        self.assertLess(peak - before, 64 * MB)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--close", required=True)
    parser.add_argument("--python", default=sys.executable)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
