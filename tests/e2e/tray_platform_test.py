#!/usr/bin/env python3
"""The platform's tray as a desktop sees it, through tray_probe: the
StatusNotifierItem and its dbusmenu with a stand-in watcher on a private
session bus, and the XEmbed icon in a system tray (trayer) on a private X
display. Run inside dbus-run-session."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sni_host import (Item, Lines, Watcher, in_panel, menu_shown,  # noqa: E402
                      name_has_owner, new_bus, private_display, pump, pump_until,
                      start_system_tray)

ARGS = None


class Probe:
    def __init__(self, *args, env=None):
        self.proc = subprocess.Popen([ARGS.probe, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env)
        self.out = Lines(self.proc.stdout)

    def next(self, key, timeout=10.0):
        line = self.out.wait_for(lambda l: key in json.loads(l), timeout)
        return json.loads(line) if line else None

    def send(self, command, answer):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        return self.next(answer)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def click(button, state="released", kind="click"):
    return {"icon": {"kind": kind, "button": button, "state": state, "id": "velnor"}}


class StatusNotifierItem(unittest.TestCase):
    def setUp(self):
        self.watcher = Watcher()
        self.probes = []

    def tearDown(self):
        for p in self.probes:
            p.stop()
        self.watcher.close()

    def start(self, *args):
        probe = Probe(*args)
        self.probes.append(probe)
        self.assertEqual(probe.next("built"), {"built": True})
        self.assertTrue(pump_until(lambda: self.watcher.items))
        return probe, Item(new_bus(), self.watcher.items[-1])

    def test_item_carries_id_tooltip_icon_and_the_menu_in_order(self):
        probe, item = self.start()
        self.assertRegex(item.name, rf"^org\.kde\.StatusNotifierItem-{probe.proc.pid}-\d+$")
        self.assertEqual(item.prop("Id"), "velnor")
        self.assertEqual(item.prop("Title"), "")
        self.assertEqual(item.prop("Status"), "Active")
        self.assertEqual(item.prop("ToolTip"), ("", [], "Velnor", ""))
        self.assertFalse(item.prop("ItemIsMenu"), "a left click must not open the menu")
        # Red opaque, then blue at half alpha: ARGB, most significant byte first.
        self.assertEqual(item.prop("IconPixmap"), [(2, 1, [255, 255, 0, 0, 128, 0, 0, 255])])
        revision, items = item.layout()
        self.assertEqual([i for i, _ in items], [1, 2, 3, 4])
        self.assertEqual(item.labels(), ["Open Velnor", "Start meeting", "---", "Quit"])
        for _, props in items:
            if "label" in props:
                self.assertTrue(props["enabled"])
        self.assertEqual(item.prop("Version", "com.canonical.dbusmenu", item.menu()), 3)

    def test_without_a_usable_image_the_item_has_no_pixmap(self):
        for args in (["--no-icon"], ["--bad-icon"]):
            with self.subTest(args=args):
                _, item = self.start(*args)
                self.assertEqual(item.prop("IconPixmap"), [])
                self.assertEqual(item.labels(), ["Open Velnor", "Start meeting", "---", "Quit"])
                self.probes.pop().stop()
                pump_until(lambda: not self.watcher.items)

    def test_clicks_on_the_icon_and_menu_reach_the_handlers(self):
        probe, item = self.start()
        for method, button in (("Activate", "left"), ("SecondaryActivate", "middle"),
                               ("ContextMenu", "right")):
            item.activate(method)
            self.assertEqual(probe.next("icon"), click(button))
        for label, item_id in (("Open Velnor", "open"), ("Start meeting", "meeting"),
                               ("Quit", "quit")):
            item.event(item.id_of(label))
            self.assertEqual(probe.next("menu"), {"menu": item_id})
        # Hovering, opening the menu, the separator and the root choose nothing.
        item.event(item.id_of("Quit"), "hovered")
        item.event(0, "opened")
        item.event(3)
        with self.assertRaises(Exception):
            item.event(99)
        self.assertEqual(item.event_group([(99, "clicked"), (2, "clicked")]), [99])
        self.assertEqual(probe.next("menu"), {"menu": "meeting"})
        self.assertIsNone(probe.next("menu", timeout=0.5))

    def test_retitling_tells_the_host_and_the_layout_follows(self):
        probe, item = self.start()
        revision, _ = item.layout()
        self.assertEqual(probe.send("retitle Stop meeting", "retitled"), {"retitled": True})
        self.assertTrue(pump_until(lambda: len(item.signals) >= 2))
        self.assertIn(("ItemsPropertiesUpdated", ([(2, {"label": "Stop meeting"})], [])),
                      item.signals)
        self.assertIn("LayoutUpdated", [name for name, _ in item.signals])
        new_revision, _ = item.layout()
        self.assertGreater(new_revision, revision)
        self.assertEqual(item.labels(), ["Open Velnor", "Stop meeting", "---", "Quit"])

    def test_removal_takes_the_item_off_the_bus_and_a_rebuild_answers_once(self):
        probe, item = self.start()
        self.assertEqual(probe.send("remove", "removed"), {"removed": True})
        self.assertTrue(pump_until(lambda: not self.watcher.items))
        self.assertFalse(name_has_owner(item.bus, item.name))
        self.assertEqual(probe.send("exists", "exists"), {"exists": False})

        self.assertEqual(probe.send("build", "built"), {"built": True})
        self.assertTrue(pump_until(lambda: self.watcher.items))
        again = Item(item.bus, self.watcher.items[0])
        self.assertNotEqual(again.name, item.name)
        again.event(again.id_of("Start meeting"))
        self.assertEqual(probe.next("menu"), {"menu": "meeting"})
        self.assertIsNone(probe.next("menu", timeout=0.5), "one click, one handler call")

    def test_an_item_whose_watcher_goes_is_gone_until_built_again(self):
        probe, item = self.start()
        self.watcher.close()
        self.assertEqual(probe.next("hosts_changed"), {"hosts_changed": False})
        self.assertTrue(pump_until(lambda: not name_has_owner(item.bus, item.name)))
        # A watcher that comes is told of; the gone item does not come back by itself.
        self.watcher = Watcher()
        self.assertEqual(probe.next("hosts_changed"), {"hosts_changed": False})
        pump(0.3)
        self.assertEqual(self.watcher.items, [])
        self.assertEqual(probe.send("build", "built"), {"built": True})
        self.assertTrue(pump_until(lambda: self.watcher.items))


class WithoutWatcher(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velnor-x-")
        self.display, self.xvfb = private_display(self.tmp)
        self.env = dict(os.environ, DISPLAY=self.display)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if isinstance(p, Probe):
                p.stop()
            else:
                p.kill()
                p.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def probe(self):
        probe = Probe(env=self.env)
        self.procs.insert(0, probe)
        return probe

    def in_panel(self):
        return in_panel(self.env)

    @staticmethod
    def icon_window():
        """How the icon's window is named: after the program, whose name the platform sets."""
        return '"velnor"'

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True)

    def menu_shown(self, probe):
        return menu_shown(self.env, probe.proc.pid)

    def test_without_watcher_or_system_tray_the_build_fails_with_a_reason(self):
        built = self.probe().next("built")
        self.assertFalse(built["built"])
        self.assertIn("no StatusNotifierWatcher on the session bus", built["error"])
        self.assertIn("no system tray", built["error"])

    def docked_probe(self):
        """A system tray (trayer) and a probe whose icon is embedded in its panel,
        at its top left."""
        trayer = start_system_tray(self.env)
        self.procs.append(trayer)
        self.assertTrue(pump_until(lambda: self.in_panel() is not None))
        probe = self.probe()
        self.assertEqual(probe.next("built"), {"built": True})
        self.assertTrue(pump_until(lambda: self.icon_window() in self.in_panel()))
        return trayer, probe

    def test_xembed_icon_in_a_system_tray(self):
        _, probe = self.docked_probe()
        self.xdotool("mousemove", "2", "16", "click", "1")
        self.assertEqual(probe.next("icon"), click("left", "pressed"))
        self.assertEqual(probe.next("icon"), click("left", "released"))
        self.assertIsNone(probe.next("menu", timeout=0.3))
        self.assertFalse(self.menu_shown(probe), "a left click must not open the menu")
        # A right click opens the menu, whose second item is chosen by keyboard.
        self.xdotool("click", "3")
        self.assertEqual(probe.next("icon"), click("right", "pressed"))
        self.assertTrue(pump_until(lambda: self.menu_shown(probe)), "the menu did not open")
        self.xdotool("key", "Down", "Down", "Return")
        self.assertEqual(probe.next("menu"), {"menu": "meeting"})
        self.assertEqual(probe.send("remove", "removed"), {"removed": True})
        self.assertTrue(pump_until(lambda: self.icon_window() not in self.in_panel()))

    def test_an_xembed_icon_whose_system_tray_goes_is_gone(self):
        trayer, probe = self.docked_probe()
        trayer.kill()
        trayer.wait()
        self.assertEqual(probe.next("hosts_changed"), {"hosts_changed": False})
        self.assertEqual(probe.send("exists", "exists"), {"exists": False})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
