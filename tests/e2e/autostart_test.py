#!/usr/bin/env python3
"""The autostart entry as the desktop reads it, through autostart_probe on
temporary XDG directories: the entry validates and, launched the way a session
launches it, starts the program's own path with --hidden; a user without the
rights to the machine-wide directory gets a per-user entry and still can
switch autostart off."""
import argparse
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from gi.repository import Gio

ARGS = None

# Every character the entry's Exec line must quote or escape.
AWKWARD_DIRS = ["with space", "quote\"and'apostrophe", "dollar$HOME", "back\\slash", "percent%u",
                "back`tick", "semi;colon&amp|pipe", "tab\there", "ünïcode"]


def read_when_written(path, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(path) as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            time.sleep(0.02)
    return None


class Dirs(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="velnor-autostart-")
        os.chmod(self.root, 0o755)
        self.machine = os.path.join(self.root, "sys", "autostart", "Velnor.desktop")
        self.user_home = os.path.join(self.root, "home")
        self.user = os.path.join(self.user_home, "autostart", "Velnor.desktop")
        self.env = dict(os.environ, XDG_CONFIG_DIRS=os.path.join(self.root, "sys"),
                        XDG_CONFIG_HOME=self.user_home)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def probe(self, program, op, probe=None, user=None):
        def drop():
            os.setgid(user.pw_gid)
            os.setgroups([])
            os.setuid(user.pw_uid)
        r = subprocess.run([probe or ARGS.probe, program, op], env=self.env, capture_output=True,
                           timeout=20, preexec_fn=drop if user else None)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)


class EntryLaunch(Dirs):
    def test_entry_is_valid_and_starts_the_program_with_hidden(self):
        for name in AWKWARD_DIRS:
            with self.subTest(dir=name):
                folder = os.path.join(self.root, "bin", name)
                os.makedirs(folder)
                program = os.path.join(folder, "velnor")
                record = os.path.join(self.root, "argv.json")
                with open(program, "w") as f:
                    f.write("#!/usr/bin/python3\nimport json, sys\n"
                            f"json.dump(sys.argv, open({record!r}, 'w'))\n")
                os.chmod(program, 0o755)

                self.assertEqual(self.probe(program, "enable"), {"ok": True})
                check = subprocess.run(["desktop-file-validate", self.machine],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                if "%" in name:
                    # GLib looks for the program before it turns "%%" back into "%",
                    # so it cannot launch this one; the entry is right all the same.
                    continue

                info = Gio.DesktopAppInfo.new_from_filename(self.machine)
                self.assertIsNotNone(info)
                launched = info.launch_uris_as_manager([], None, 0, None, None, None, None)
                self.assertTrue(launched)
                self.assertEqual(read_when_written(record), [program, "--hidden"])
                os.unlink(record)


class WithoutMachineRights(Dirs):
    """As an ordinary user, beside a machine-wide directory only root may change."""

    def setUp(self):
        super().setUp()
        if os.getuid() != 0:
            self.skipTest("needs root to act as another user")
        self.nobody = pwd.getpwnam("nobody")
        os.makedirs(os.path.dirname(self.machine))
        os.makedirs(self.user_home)
        os.chown(self.user_home, self.nobody.pw_uid, self.nobody.pw_gid)
        # The probe where the user may run it.
        self.own_probe = os.path.join(self.root, "autostart_probe")
        shutil.copy(ARGS.probe, self.own_probe)
        os.chmod(self.own_probe, 0o755)

    def as_user(self, op):
        return self.probe("/opt/velnor/velnor", op, probe=self.own_probe, user=self.nobody)

    def test_enable_writes_the_users_entry(self):
        self.assertEqual(self.as_user("enable"), {"ok": True})
        self.assertFalse(os.path.exists(self.machine))
        with open(self.user) as f:
            self.assertIn('Exec="/opt/velnor/velnor" --hidden\n', f.read())
        self.assertEqual(self.as_user("is_enabled"), {"enabled": True})

    def test_disable_switches_off_a_machine_wide_entry_it_may_not_remove(self):
        self.assertEqual(self.probe("/opt/velnor/velnor", "enable"), {"ok": True})  # as root
        self.assertTrue(os.path.exists(self.machine))
        self.assertEqual(self.as_user("is_enabled"), {"enabled": True})
        self.assertEqual(self.as_user("disable"), {"ok": True})
        self.assertTrue(os.path.exists(self.machine))
        self.assertEqual(self.as_user("is_enabled"), {"enabled": False})
        # Nothing more to do the next time round.
        self.assertEqual(self.as_user("disable"), {"ok": True})
        self.assertEqual(self.as_user("is_enabled"), {"enabled": False})
        # And on again.
        self.assertEqual(self.as_user("enable"), {"ok": True})
        self.assertEqual(self.as_user("is_enabled"), {"enabled": True})

    def test_refused_everywhere_is_an_error_naming_both_places(self):
        os.chown(self.user_home, 0, 0)
        result = self.as_user("enable")
        self.assertIn(self.machine, result["error"])
        self.assertIn(self.user, result["error"])
        self.assertIn("Permission denied", result["error"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
