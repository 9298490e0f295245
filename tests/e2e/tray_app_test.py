#!/usr/bin/env python3
"""The real program's tray, autostart and second starts, against the scripted
core tests/fixtures/tray_core.py, with a stand-in StatusNotifierWatcher on a
private session bus, and a tray host that starts after the program. Run inside
dbus-run-session, on an X display."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sni_host import (Item, Lines, Watcher, in_panel, menu_shown, name_has_owner,  # noqa: E402
                      new_bus, private_display, pump, pump_until, start_system_tray)

CORE = os.path.join(HERE, "..", "fixtures", "tray_core.py")
ARGS = None
TOGGLE = '{"call":"toggle_meeting"}'
NO_HOST = "tray: no StatusNotifierWatcher on the session bus; no system tray on the display"
# A panel that comes up later shows the icon within this many seconds.
HOST_LATENCY = 2.0


class Velnor(unittest.TestCase):
    """One running program in directories of its own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velnor-tray-")
        os.chmod(self.tmp, 0o700)
        self.calls = os.path.join(self.tmp, "calls")
        self.control = os.path.join(self.tmp, "control")
        os.mkfifo(self.control)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.tmp,
                        XDG_CONFIG_DIRS=os.path.join(self.tmp, "sys"),
                        XDG_CONFIG_HOME=os.path.join(self.tmp, "home"),
                        XDG_DATA_HOME=os.path.join(self.tmp, "data"),
                        XDG_CACHE_HOME=os.path.join(self.tmp, "cache"))
        self.procs = []
        self.watcher = None

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            if p.stderr:
                p.stderr.close()
        if self.watcher:
            self.watcher.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, settings, *args, watcher=True):
        if watcher and not self.watcher:
            self.watcher = Watcher()
        core = f"{ARGS.python} {CORE} {self.calls} {self.control} " + json.dumps(
            settings, separators=(",", ":"))
        proc = subprocess.Popen([ARGS.velnor, *args], env=dict(self.env, VELNOR_CORE=core),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(proc)
        self.program = proc
        self.stderr = Lines(proc.stderr)
        return proc

    def background(self, cmd):
        """A helper process, ended with the test."""
        proc = subprocess.Popen(cmd, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def own_display(self):
        """Moves the test to an X display of its own, gone after the test."""
        display, xvfb = private_display(self.tmp)
        self.env["DISPLAY"] = display

        def end():
            xvfb.kill()
            xvfb.wait()
        self.addCleanup(end)

    def item(self):
        self.assertTrue(pump_until(lambda: self.watcher.items, 20), "no item registered")
        return Item(new_bus(), self.watcher.items[-1])

    def to_shell(self, message):
        with open(self.control, "w") as fifo:
            fifo.write(json.dumps(message) + "\n")

    def core_calls(self):
        """The calls written to the core, update reports left out."""
        try:
            with open(self.calls) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [line for line in lines if json.loads(line)["call"] != "update"]

    def windows(self, *flags):
        """The program's own windows titled Velnor: other tests may show theirs on the same
        display. Without --all, xdotool would take windows that match either condition."""
        r = subprocess.run(["xdotool", "search", "--all", *flags, "--pid", str(self.program.pid),
                            "--name", "^Velnor$"], env=self.env, capture_output=True, text=True)
        return r.stdout.split()

    def main_windows(self, *flags):
        """Of those, the ones titled exactly so: xdotool matches names in any case, and an
        XEmbed icon and its tooltip are named "velnor"."""
        return [w for w in self.windows(*flags) if subprocess.run(
            ["xdotool", "getwindowname", w], env=self.env, capture_output=True,
            text=True).stdout == "Velnor\n"]

    def window_opened(self):
        return pump_until(lambda: self.windows(), 20)

    def visible(self):
        return bool(self.windows("--onlyvisible"))

    def exits(self, proc, timeout=20):
        return pump_until(lambda: proc.poll() is not None, timeout) and proc.returncode

    def close_window(self):
        """A close request to the window, as a window manager sends it."""
        for window in self.main_windows():
            subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=20)


class TrayOfTheProgram(Velnor):
    def test_icon_menu_clicks_retitling_and_removal(self):
        self.start({"tray": True}, "--hidden")
        item = self.item()
        self.assertEqual(item.prop("Id"), "velnor")
        self.assertEqual(item.prop("ToolTip")[2], "Velnor")
        (width, height, pixels), = item.prop("IconPixmap")
        self.assertEqual((width, height, len(pixels)), (32, 32, 32 * 32 * 4))
        self.assertEqual(item.labels(), ["Open Velnor", "Start meeting", "---", "Quit"])

        # Hidden start with the tray on; a left click brings the window.
        self.assertTrue(self.window_opened())
        self.assertFalse(self.visible())
        item.activate()
        self.assertTrue(pump_until(self.visible))

        # The meeting item writes one call; its text follows the core's status.
        item.event(item.id_of("Start meeting"))
        self.assertTrue(pump_until(lambda: TOGGLE in self.core_calls()))
        pump(0.5)
        self.assertEqual(self.core_calls(), [TOGGLE])
        self.assertEqual(item.labels()[1], "Start meeting")
        self.to_shell({"type": "status", "recording": True})
        self.assertTrue(pump_until(lambda: item.labels()[1] == "Stop meeting"))

        # tray false takes the item off the bus; true builds it again, titled
        # by the recording state, and one click is still one call.
        self.to_shell({"type": "settings", "tray": False})
        self.assertTrue(pump_until(lambda: not self.watcher.items))
        self.assertFalse(name_has_owner(item.bus, item.name))
        self.to_shell({"type": "settings", "tray": True})
        again = self.item()
        self.assertNotEqual(again.name, item.name)
        self.assertEqual(again.labels(), ["Open Velnor", "Stop meeting", "---", "Quit"])
        again.event(again.id_of("Stop meeting"))
        self.assertTrue(pump_until(lambda: self.core_calls().count(TOGGLE) == 2))
        pump(0.5)
        self.assertEqual(self.core_calls(), [TOGGLE, TOGGLE])
        self.assertIsNone(self.stderr.wait_for(lambda l: l.startswith("tray: "), 0.1))

    def test_quit_from_the_menu(self):
        proc = self.start({})
        item = self.item()
        self.assertTrue(self.window_opened())
        item.event(item.id_of("Quit"))
        self.assertEqual(self.exits(proc), 0)
        self.assertEqual(self.core_calls(), ['{"call":"quit"}'])

    def test_without_any_tray_the_line_is_written_and_the_window_shown(self):
        self.own_display()
        proc = self.start({"tray": True}, "--hidden", watcher=False)
        line = self.stderr.wait_for(lambda l: l.startswith("tray: "), 20)
        self.assertEqual(line, NO_HOST)
        self.assertTrue(pump_until(self.visible))
        self.assertIsNone(proc.poll())


class HostAfterTheProgram(Velnor):
    """A panel that starts after the program, as at login, or goes away while it
    runs: until one comes the tray counts as absent; then the icon appears and
    works."""

    def start_without_host(self):
        self.own_display()
        proc = self.start({"tray": True}, "--hidden", watcher=False)
        self.assertEqual(self.stderr.wait_for(lambda l: l.startswith("tray: "), 20), NO_HOST)
        self.assertTrue(pump_until(self.main_window_shown),
                        "without a tray the window stays in reach")
        return proc

    def main_window_shown(self):
        return bool(self.main_windows("--onlyvisible"))

    def assert_closing_hides(self, proc):
        self.assertTrue(self.main_window_shown())
        self.close_window()
        self.assertTrue(pump_until(lambda: not self.main_window_shown()))
        pump(0.5)
        self.assertIsNone(proc.poll(), "with the icon there, closing only hides the window")

    def test_a_watcher_that_comes_later(self):
        proc = self.start_without_host()
        self.watcher = Watcher()
        self.assertTrue(pump_until(lambda: self.watcher.items, HOST_LATENCY),
                        "no item registered with the watcher that came")
        item = Item(new_bus(), self.watcher.items[-1])
        self.assertEqual(item.prop("Id"), "velnor")
        self.assertEqual(item.labels(), ["Open Velnor", "Start meeting", "---", "Quit"])
        item.event(item.id_of("Start meeting"))
        self.assertTrue(pump_until(lambda: TOGGLE in self.core_calls()))
        self.assert_closing_hides(proc)
        item.activate()
        self.assertTrue(pump_until(self.main_window_shown))

        # The panel restarts: meanwhile there is no tray, as at the start; the
        # new watcher gets an item that works.
        self.close_window()
        self.assertTrue(pump_until(lambda: not self.main_window_shown()))
        self.watcher.close()
        self.assertEqual(self.stderr.wait_for(lambda l: l.startswith("tray: "), 20), NO_HOST)
        self.assertTrue(pump_until(self.main_window_shown))
        self.watcher = Watcher()
        self.assertTrue(pump_until(lambda: self.watcher.items, HOST_LATENCY))
        again = Item(new_bus(), self.watcher.items[-1])
        self.assertNotEqual(again.name, item.name)
        self.assert_closing_hides(proc)
        again.event(again.id_of("Quit"))
        self.assertEqual(self.exits(proc), 0)

    def test_a_system_tray_that_comes_later(self):
        proc = self.start_without_host()
        icon = '"' + os.path.basename(ARGS.velnor) + '"'
        tray = self.background_tray()
        self.assertTrue(pump_until(lambda: icon in (in_panel(self.env) or ""), HOST_LATENCY),
                        "the icon did not dock in the system tray that came")
        # A right click on the icon opens its menu; the second item is chosen.
        subprocess.run(["xdotool", "mousemove", "2", "16", "click", "3"], env=self.env, check=True)
        self.assertTrue(pump_until(lambda: menu_shown(self.env, proc.pid)), "no menu")
        subprocess.run(["xdotool", "key", "Down", "Down", "Return"], env=self.env, check=True)
        self.assertTrue(pump_until(lambda: TOGGLE in self.core_calls()))
        self.assert_closing_hides(proc)

        # The panel restarts: meanwhile there is no tray, as at the start; the
        # icon docks in the new one.
        tray.kill()
        tray.wait()
        self.assertTrue(pump_until(lambda: in_panel(self.env) is None))
        self.assertEqual(self.stderr.wait_for(lambda l: l.startswith("tray: "), 20), NO_HOST)
        self.assertTrue(pump_until(self.main_window_shown))
        self.background_tray()
        self.assertTrue(pump_until(lambda: icon in (in_panel(self.env) or ""), HOST_LATENCY))
        self.assert_closing_hides(proc)

    def background_tray(self):
        tray = start_system_tray(self.env)
        self.procs.append(tray)
        self.assertTrue(pump_until(lambda: in_panel(self.env) is not None))
        return tray

    def test_without_any_host_closing_the_window_ends_the_program(self):
        proc = self.start_without_host()
        self.close_window()
        self.assertEqual(self.exits(proc), 0)
        self.assertEqual(self.core_calls(), ['{"call":"quit"}'])

    # A panel that goes away while the program runs leaves it as one that was
    # never there: the line, the window in reach, and closing it quits.
    def assert_tray_gone(self, proc):
        self.assertEqual(self.stderr.wait_for(lambda l: l.startswith("tray: "), 20), NO_HOST)
        self.assertTrue(pump_until(self.main_window_shown), "without a tray the window stays in reach")
        self.close_window()
        self.assertEqual(self.exits(proc), 0)
        self.assertEqual(self.core_calls(), ['{"call":"quit"}'])

    def test_a_watcher_that_goes(self):
        self.own_display()
        proc = self.start({"tray": True}, "--hidden")
        self.item()
        self.assertTrue(self.window_opened())
        self.assertFalse(self.main_window_shown())
        self.watcher.close()
        self.watcher = None
        self.assert_tray_gone(proc)

    def test_a_system_tray_that_goes(self):
        self.own_display()
        tray = self.background_tray()
        proc = self.start({"tray": True}, "--hidden", watcher=False)
        icon = '"' + os.path.basename(ARGS.velnor) + '"'
        self.assertTrue(pump_until(lambda: icon in (in_panel(self.env) or ""), 20))
        self.assertFalse(self.main_window_shown())
        tray.kill()
        tray.wait()
        self.assert_tray_gone(proc)


class SecondStart(Velnor):
    def test_brings_the_hidden_window_back_and_exits_0(self):
        for args in ([], ["--hidden"], ["--hidden", "something", "else"]):
            with self.subTest(args=args):
                first = self.start({"tray": True}, "--hidden")
                self.item()
                self.assertTrue(self.window_opened())
                self.assertFalse(self.visible())
                second = subprocess.run([ARGS.velnor, *args], env=self.env, timeout=20,
                                        capture_output=True, cwd=self.tmp)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertTrue(pump_until(self.visible))
                self.assertIsNone(first.poll())
                first.kill()
                first.wait()
                self.assertTrue(pump_until(lambda: not self.watcher.items))

    def test_brings_the_minimised_window_back(self):
        # Minimising needs a window manager: one on a display of its own.
        self.own_display()
        self.background(["openbox", "--sm-disable"])
        self.assertTrue(pump_until(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
            text=True).stdout))
        first = self.start({"tray": True})
        self.item()
        self.assertTrue(pump_until(self.visible, 20))
        for window in self.windows():
            subprocess.run(["xdotool", "windowminimize", "--sync", window], env=self.env,
                           timeout=20)
        self.assertFalse(self.visible())
        second = subprocess.run([ARGS.velnor, "--hidden"], env=self.env, timeout=20,
                                capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(pump_until(self.visible))
        self.assertIsNone(first.poll())


class Autostart(Velnor):
    def entry(self, where):
        return os.path.join(self.tmp, where, "autostart", "Velnor.desktop")

    def test_entry_follows_the_setting(self):
        self.start({"autostart": True, "tray": False})
        self.assertTrue(pump_until(lambda: os.path.exists(self.entry("sys")), 20))
        with open(self.entry("sys")) as f:
            self.assertIn(f'Exec="{os.path.realpath(ARGS.velnor)}" --hidden\n', f.read())
        self.to_shell({"type": "settings", "autostart": False})
        self.assertTrue(pump_until(lambda: not os.path.exists(self.entry("sys"))))
        self.assertFalse(os.path.exists(self.entry("home")))

    def test_refused_everywhere_writes_the_line_and_the_program_goes_on(self):
        for where in ("sys", "home"):
            with open(os.path.join(self.tmp, where), "w") as f:
                f.write("in the way")
        proc = self.start({"autostart": True})
        item = self.item()
        line = self.stderr.wait_for(lambda l: l.startswith("autostart: "), 20)
        self.assertIsNotNone(line)
        self.assertIn(self.entry("sys"), line)
        self.assertIn(self.entry("home"), line)
        item.event(item.id_of("Start meeting"))
        self.assertTrue(pump_until(lambda: TOGGLE in self.core_calls()))
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velnor", required=True)
    parser.add_argument("--close", required=True)
    parser.add_argument("--python", default=sys.executable)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
