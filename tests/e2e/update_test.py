#!/usr/bin/env python3
"""Self-update and installs of the real program, end to end, on an Xvfb display
of its own.

An installation of the test build at 0.1.0 with a scripted core runs against
a loopback HTTPS server that offers 0.2.0: either an installer that the
project's own packaging makes of the 0.2.0 test build, signed and described by
the release tooling with a key made for this build tree, or a whole release
that tools/release/release.sh builds from a copy of the tree whose project
version is 0.2.0. Checked: a whole update from the first check to the new
version running, with its launcher and icons; the update offer after a core
that dies before ready, answered with a real key press; installs that fail
before and inside the installer, which leave the old version installed and
running, record the failed version and are skipped by the next automatic
round; that no installer copy stays behind, and that the copy of one that
died goes at the next check; installs killed between their steps, which
always leave a whole version that starts and nothing after the next run;
targets the installer refuses without changing them (a user's folder, folders
other users can change, a planted link); and that the uninstall script
removes the installation, or nothing when it cannot find the user's
directories."""
import argparse
import filecmp
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdisplay import Display, isolated_env, process_gone, wait_for  # noqa: E402

ARGS = None
IDENTIFIER = "com.velnorhq.desktop.velnor"
ICONS = {"32x32": 32, "128x128": 128, "128x128@2": 256}
IS_ROOT = os.geteuid() == 0


def run(cmd, timeout=120, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (cmd, r.returncode, r.stdout.decode(errors="replace")))
    return r


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velnor-update-")
        self.records = self.path("records")
        os.makedirs(self.records)
        self.display = Display()
        self.env = isolated_env(self.tmp, self.display, drop=("VELNOR_CORE",), dirs=("TMPDIR",))
        self.env["VELNOR_E2E_RECORDS"] = self.records
        # As root the installer puts the launcher and icons in the first system
        # data directory, and the program its autostart entry in the first
        # system configuration directory: here both are the test's own.
        self.env["XDG_DATA_DIRS"] = self.path("xdg_data_dirs") + ":/usr/local/share:/usr/share"
        os.makedirs(self.path("xdg_data_dirs"))
        self.share = self.path("xdg_data_dirs") if IS_ROOT else self.env["XDG_DATA_HOME"]
        for var in ("XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"):
            os.makedirs(os.path.join(self.env[var], "autostart"))
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER)
        self.installed = self.path("opt", "velnor")
        self.velnor = None
        self.server = None
        self.server_log = None
        self.log = None

    def tearDown(self):
        if self.log:
            self.log.close()
        if self.velnor and self.velnor.poll() is None:
            self.velnor.kill()
            self.velnor.wait()
        for pid in {p for line in self.calls() for p in line[:2]}:
            if not process_gone(pid):
                os.kill(pid, signal.SIGKILL)
        if self.server:
            self.server.kill()
            self.server.wait()
            self.server_log.close()
        self.display.close()
        for root, dirs, _ in os.walk(self.tmp):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- set-up ----------------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def package(self, program, version):
        """An installer made by the project's packaging, with `program` as velnor
        and the scripted core; returns its path."""
        stage = self.path("stage-" + version)
        run([ARGS.cmake, "--install", ARGS.build, "--prefix", stage])
        shutil.copy(program, os.path.join(stage, "velnor"))
        os.makedirs(os.path.join(stage, "core"), exist_ok=True)
        shutil.copy(ARGS.core, os.path.join(stage, "core", "velnor-core"))
        name = "Velnor-%s-x64-setup" % version
        run([ARGS.cpack, "--config", ARGS.cpack_config, "-B", self.path("package"),
             "-D", "CPACK_INSTALL_CMAKE_PROJECTS=", "-D", "CPACK_INSTALLED_DIRECTORIES=%s;." % stage,
             "-D", "CPACK_PACKAGE_VERSION=" + version, "-D", "CPACK_PACKAGE_FILE_NAME=" + name])
        return self.path("package", name + ".sh")

    def publish_test_build(self):
        """The 0.2.0 test build, signed and described as release.sh does it."""
        installer = self.package(ARGS.new, "0.2.0")
        name = os.path.basename(installer)
        release = self.path("server", "0.2.0")
        os.makedirs(release)
        shutil.copy(installer, release)
        tools = os.path.join(ARGS.source, "tools", "release")
        run(["bash", os.path.join(tools, "sign.sh"), os.path.join(ARGS.secrets, "test.key"),
             os.path.join(release, name), "0.2.0"])
        run([sys.executable, os.path.join(tools, "write_manifest.py"), "--version", "0.2.0",
             "--url", "https://127.0.0.1:%d/0.2.0/%s" % (ARGS.port, name),
             "--signature-file", os.path.join(release, name + ".minisig"),
             "--out", self.path("server", "latest.json")])
        self.serve(self.path("server"))

    def serve(self, root):
        port_file = self.path("port")
        self.server_log = open(self.path("server.log"), "wb")
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(ARGS.source, "tests", "support", "update_server.py"),
             "--root", root, "--cert", os.path.join(ARGS.secrets, "server.pem"),
             "--key", os.path.join(ARGS.secrets, "server.key"), "--port", str(ARGS.port),
             "--port-file", port_file, "--log"], stderr=self.server_log)
        self.assertTrue(wait_for(lambda: os.path.exists(port_file) or self.server.poll() is not None, 20)
                        and self.server.poll() is None,
                        "the update server did not start on port %d: %s" % (ARGS.port, self.requests()))

    def install_old_release(self):
        """0.1.0 installed by its installer, answered as a user would."""
        r = run(["sh", self.package(ARGS.old, "0.1.0"), "--target", self.installed],
                input=b"y\n", env=self.env)
        self.assertIn(b"is installed in " + self.installed.encode(), r.stdout)

    def place_old_release(self):
        """0.1.0 as an earlier installer left it: the program, its web engine and the core,
        nothing else."""
        os.makedirs(os.path.join(self.installed, "core"))
        shutil.copy(ARGS.old, os.path.join(self.installed, "velnor"))
        shutil.copy(os.path.join(ARGS.build, "velnor-web.so"), self.installed)
        shutil.copy(ARGS.core, os.path.join(self.installed, "core", "velnor-core"))

    def small_package(self, program, version):
        """An installer of `program` stripped of its debugging data (as releases
        are), which is quick to unpack; returns it and the tree it installs."""
        small = self.path("small-" + version)
        shutil.copy(program, small)
        run(["strip", small])
        return self.package(small, version), self.path("stage-" + version)

    def run_installer(self, installer, target=None, passive=False, kill_after=0, env=None):
        """Runs an installer as its own process group, answering "y"; with
        `kill_after` the group is killed after that many of its steps (see
        step_wrappers). Returns the completed process."""
        env = dict(env or self.env)
        if kill_after is not None:
            env.update(PATH=self.step_wrappers() + ":" + env["PATH"], VELNOR_TEST_STEPS=self.path("steps"),
                       VELNOR_TEST_KILL_AFTER=str(kill_after))
            if os.path.exists(self.path("steps")):
                os.remove(self.path("steps"))
        return subprocess.run(["sh", installer] + (["--passive"] if passive else []) +
                              ["--target", target or self.installed], input="y\n", env=env, capture_output=True,
                              text=True, timeout=120, start_new_session=True)

    def steps_taken(self):
        """The steps of the last installer run, in order: each command's name
        and the name of its last argument."""
        with open(self.path("steps")) as f:
            return [tuple(line.split(" ", 1)) for line in f.read().splitlines()]

    def step_wrappers(self):
        """A directory of commands that go first in PATH: each runs the real
        command of its name, notes itself as a step, and after the step that
        VELNOR_TEST_KILL_AFTER numbers kills its whole process group, as a
        machine that stops would end the installer."""
        wrappers = self.path("wrappers")
        if not os.path.isdir(wrappers):
            os.makedirs(wrappers)
            for name in ("mv", "ln", "rm", "tar"):
                with open(os.path.join(wrappers, name), "w") as f:
                    f.write('#!/bin/sh\n"%s" "$@"\nstatus=$?\nfor last; do :; done\n'
                            'echo "%s ${last##*/}" >>"$VELNOR_TEST_STEPS"\n'
                            'n=0\nwhile read -r _; do n=$((n + 1)); done <"$VELNOR_TEST_STEPS"\n'
                            '[ "$n" = "$VELNOR_TEST_KILL_AFTER" ] && kill -KILL 0\n'
                            'exit $status\n' % (shutil.which(name), name))
                os.chmod(os.path.join(wrappers, name), 0o755)
        return wrappers

    def files_of(self, root, skip=("installed-files", ".versions")):
        """{relative path: content} of the files under root, links followed."""
        out = {}
        for d, dirs, files in os.walk(root):
            dirs[:] = [n for n in dirs if n not in skip]
            for n in files:
                if n not in skip:
                    with open(os.path.join(d, n), "rb") as f:
                        out[os.path.relpath(os.path.join(d, n), root)] = f.read()
        return out

    def installed_version(self, versions):
        """Which of `versions` ({version: files}) the installed program's tree
        holds, whole; fails when it holds none of them whole."""
        program = os.path.join(self.installed, "velnor")
        self.assertTrue(os.access(program, os.X_OK), "no program at %s" % program)
        tree = self.files_of(os.path.dirname(os.path.realpath(program)))
        found = [v for v, files in versions.items() if tree == files]
        self.assertEqual(len(found), 1, "the installed tree is no whole version: %s" % sorted(tree))
        return found[0]

    def assert_no_leftovers(self):
        self.assertEqual(os.listdir(os.path.dirname(self.installed)), [os.path.basename(self.installed)])
        self.assertEqual(sorted(os.listdir(self.installed)), [".versions", "uninstall.sh", "velnor"])
        versions = os.path.join(self.installed, ".versions")
        self.assertEqual(sorted(os.listdir(versions)),
                         sorted([".lock", "current", os.readlink(os.path.join(versions, "current"))]))
        for d, _, files in os.walk(self.share):
            self.assertEqual([n for n in files if n.startswith(".velnor")], [], d)

    def snapshot(self, root):
        """Everything about the entries under root that a change would show."""
        out = {}
        for d, dirs, files in os.walk(root):
            for n in dirs + files:
                p = os.path.join(d, n)
                info = os.lstat(p)
                if stat.S_ISLNK(info.st_mode):
                    what = os.readlink(p)
                elif stat.S_ISREG(info.st_mode):
                    with open(p, "rb") as f:
                        what = f.read()
                else:
                    what = None
                out[p] = (info.st_mode, info.st_uid, what)
        return out

    def started_version(self):
        """Starts the installed program and returns the version that reports
        itself; the program is ended again."""
        self.start("watch")
        running = wait_for(lambda: self.reporting("0.1.0") or self.reporting("0.2.0"), timeout=60)
        self.assertTrue(running, "the installed program did not start; " + self.output())
        version = "0.1.0" if self.reporting("0.1.0") else "0.2.0"
        self.velnor.kill()
        self.velnor.wait()
        self.assertTrue(wait_for(lambda: process_gone(running[0]), 10), "the core outlived the program")
        self.log.close()
        self.log = None
        os.remove(os.path.join(self.records, "calls"))
        return version

    # ---- helpers -------------------------------------------------------------------

    def start(self, core_mode, unprivileged=False):
        """Starts the installed program; `unprivileged` drops root's power to
        write where permissions forbid it, as every other user lacks it."""
        self.set_core_mode(core_mode)
        self.log = open(self.path("velnor.log"), "wb")
        prefix = []
        if unprivileged and IS_ROOT:
            prefix = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]
        self.velnor = subprocess.Popen(prefix + [os.path.join(self.installed, "velnor")], env=self.env,
                                       stdout=self.log, stderr=subprocess.STDOUT)

    def set_core_mode(self, mode):
        with open(os.path.join(self.records, "mode"), "w") as f:
            f.write(mode)

    def calls(self):
        """(core pid, shell pid, call) for every line a core has read."""
        try:
            with open(os.path.join(self.records, "calls")) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            core, shell, text = line.split(" ", 2)
            out.append((int(core), int(shell), json.loads(text)))
        return out

    def states(self, core=None):
        """The update states reported to one core (or to any)."""
        return [call["state"] for c, _, call in self.calls()
                if call.get("call") == "update" and core in (None, c)]

    def reporting(self, version, other_than=()):
        """The (core, shell) pids of the first core told `version` is installed."""
        for core, shell, call in self.calls():
            if call.get("call") == "update" and call["state"]["current"] == version and core not in other_than:
                return core, shell
        return None

    def requests(self):
        with open(self.path("server.log")) as f:
            return f.read()

    def output(self):
        with open(self.path("velnor.log"), "rb") as f:
            log = f.read().decode(errors="replace")
        return "velnor output:\n%s\ncore calls:\n%s" % (log, "\n".join(map(str, self.calls())))

    def exit_code(self, timeout=120):
        try:
            return self.velnor.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end; " + self.output())

    def x(self, *cmd):
        r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=20)
        return r.stdout if r.returncode == 0 else None

    def answer_dialog(self, key):
        found = wait_for(lambda: self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.velnor.pid),
                                        "--name", "^Velnor$"), timeout=60)
        self.assertTrue(found, "no dialog appeared; " + self.output())
        self.assertIsNone(self.velnor.poll(), "the dialog waits for the user")
        window = found.split()[-1]
        self.assertIsNotNone(self.x("xdotool", "windowfocus", "--sync", window))
        self.assertIsNotNone(self.x("xdotool", "key", key))

    def assert_new_version_runs(self, old_shell, version="0.2.0"):
        running = wait_for(lambda: self.reporting(version), timeout=120)
        self.assertTrue(running, "the new version did not report itself; " + self.output())
        self.assertNotEqual(running[1], old_shell)
        self.assertFalse(filecmp.cmp(ARGS.old, os.path.join(self.installed, "velnor"), shallow=False),
                         "the installer replaced the program")
        return running

    def assert_no_installer_left(self):
        self.assertEqual(os.listdir(self.path("tmpdir")), [], "an installer copy stayed in $TMPDIR")
        for d in (os.path.dirname(self.installed), os.path.join(self.share, "applications")):
            if os.path.isdir(d):
                self.assertEqual([n for n in os.listdir(d) if n.startswith(".velnor-")], [], d)

    def wm_classes(self, pid):
        """The WM_CLASS values of the process's windows."""
        found = wait_for(lambda: self.x("xdotool", "search", "--onlyvisible", "--pid", str(pid)), timeout=30)
        self.assertTrue(found, "the program showed no window; " + self.output())
        return {self.x("xprop", "-id", w, "WM_CLASS") for w in found.split()}

    def assert_launcher_in_place(self, running_shell):
        launcher = os.path.join(self.share, "applications", "velnor.desktop")
        r = subprocess.run(["desktop-file-validate", launcher], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, ""), launcher)
        with open(launcher) as f:
            entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(entry["Exec"], '"%s/velnor"' % self.installed)
        self.assertEqual(self.wm_classes(running_shell),
                         {'WM_CLASS(STRING) = "velnor", "%s"\n' % entry["StartupWMClass"]})
        for directory, pixels in ICONS.items():
            icon = os.path.join(self.share, "icons", "hicolor", directory, "apps", entry["Icon"] + ".png")
            self.assertEqual(png_size(icon), (pixels, pixels), icon)

    def tree(self, *roots):
        """Every path under the given directories, for comparing before and after."""
        out = set()
        for root in roots:
            for d, dirs, files in os.walk(root):
                out.update(os.path.join(d, n) for n in dirs + files)
        return out

    def installation_area(self):
        """Where an install and the program put what the uninstall script removes;
        the user's data directory aside."""
        paths = self.tree(self.path("opt"), self.share, os.path.join(self.env["XDG_CONFIG_HOME"], "autostart"),
                          os.path.join(self.env["XDG_CONFIG_DIRS"], "autostart"))
        return {p for p in paths if not (p + "/").startswith(self.data_dir + "/")}

    # ---- scenarios --------------------------------------------------------------------

    def test_whole_update(self):
        self.publish_test_build()
        self.install_old_release()
        self.start("update")
        self.assertEqual(self.exit_code(), 0, self.output())
        old = self.velnor.pid
        _, new = self.assert_new_version_runs(old)

        seen = [call for _, shell, call in self.calls() if shell == old]
        words = [c["state"]["state"] if c["call"] == "update" else c["call"] for c in seen]
        downloading = words.count("downloading")
        self.assertGreaterEqual(downloading, 1, words)
        self.assertEqual(words, ["current", "checking"] + ["downloading"] * downloading +
                         ["ready", "idle", "installing", "quit"], words)
        self.assertEqual(seen[0]["state"], {"current": "0.1.0", "state": "current"})
        self.assertEqual(seen[-3], {"call": "idle", "id": 0})
        self.assertEqual(seen[-2]["state"], {"current": "0.1.0", "state": "installing", "version": "0.2.0"})
        progress = [c["state"]["progress"] for c in seen if c["call"] == "update" and
                    c["state"]["state"] == "downloading"]
        self.assertEqual(progress, sorted(progress))
        self.assert_launcher_in_place(new)
        self.assert_no_installer_left()

    def test_offer_install(self):
        self.publish_test_build()
        self.place_old_release()
        self.start("die_before_ready")
        self.set_core_mode("update")  # what the new version's core will do
        self.answer_dialog("Return")  # "Install" is the default button
        self.assertEqual(self.exit_code(), 0, self.output())
        _, new = self.assert_new_version_runs(self.velnor.pid)
        # Over an installation that an earlier installer made, the whole of it.
        self.assert_launcher_in_place(new)
        self.assertTrue(os.path.exists(os.path.join(self.installed, "uninstall.sh")))
        self.assert_no_installer_left()

    def test_offer_quit(self):
        self.publish_test_build()
        self.place_old_release()
        self.start("die_before_ready")
        self.answer_dialog("Escape")  # closing the offer counts as "Quit"
        self.assertEqual(self.exit_code(), 1, self.output())
        time.sleep(3)  # an installer would have replaced the program by now
        self.assertTrue(filecmp.cmp(ARGS.old, os.path.join(self.installed, "velnor"), shallow=False))
        self.assertEqual(self.calls(), [], "no core started after the answer")
        self.assertEqual(os.listdir(self.path("tmpdir")), [], "nothing was downloaded")
        # The check found the update, so the dialog answered was the offer.
        self.assertIn('"GET /latest.json ', self.requests())
        self.assertNotIn("GET /0.2.0/", self.requests())

    def check_failed_install(self, unwritable, message, installer_started):
        """An update whose install fails because `unwritable` cannot be written:
        the old version stays installed and runs again, the record names 0.2.0
        with `message`, and the next automatic round skips 0.2.0."""
        self.publish_test_build()
        self.install_old_release()
        launcher = os.path.join(self.share, "applications", "velnor.desktop")
        with open(launcher, "rb") as f:
            old_launcher = f.read()
        os.chmod(unwritable, 0o555)
        self.start("update", unprivileged=True)
        first = wait_for(lambda: self.reporting("0.1.0"), timeout=60)
        self.assertTrue(first, self.output())
        self.set_core_mode("watch")  # the old version's next core asks for no check

        again = wait_for(lambda: self.reporting("0.1.0", other_than=(first[0],)), timeout=120)
        self.assertTrue(again, "the old version did not run again; " + self.output())
        with open(os.path.join(self.data_dir, "update-failed.json"), "rb") as f:
            record = f.read()
        self.assertEqual(record, json.dumps({"message": message, "version": "0.2.0"},
                                            separators=(",", ":"), ensure_ascii=False).encode())

        skipped = "Version 0.2.0 could not be installed (%s). Check now tries again, or install it " \
                  "from https://127.0.0.1:%d/latest/Velnor-x64-setup.exe." % (message, ARGS.port)
        error = {"current": "0.1.0", "state": "error", "message": skipped}
        self.assertTrue(wait_for(lambda: error in self.states(again[0]), timeout=90),
                        "the automatic round did not skip 0.2.0; " + self.output())
        self.assertEqual(self.states(again[0]), [{"current": "0.1.0", "state": "current"},
                                                 {"current": "0.1.0", "state": "checking"}, error])
        self.assertEqual(self.requests().count("GET /0.2.0/"), 1, "0.2.0 was fetched once only")
        self.assertTrue(filecmp.cmp(ARGS.old, os.path.join(self.installed, "velnor"), shallow=False))
        with open(launcher, "rb") as f:
            self.assertEqual(f.read(), old_launcher)
        self.assert_no_installer_left()
        if installer_started:  # the program ended as it does once the installer runs
            self.assertEqual(self.velnor.poll(), 0, self.output())

    def test_install_into_a_folder_that_cannot_be_written(self):
        # Found before the program ends: an ordinary install error, and a restart.
        folder = os.path.dirname(self.installed)
        self.check_failed_install(folder, "The update cannot be installed in %s: %s cannot be written: "
                                          "Permission denied (os error 13)" % (self.installed, folder), False)

    def test_install_that_fails_inside_the_installer(self):
        # Found only by the installer, after the program has ended.
        applications = os.path.join(self.share, "applications")
        self.check_failed_install(applications, "cannot write %s/velnor.desktop" % applications, True)

    def test_installer_refusals_and_odd_paths(self):
        installer = self.package(ARGS.old, "0.1.0")
        before = self.installation_area()

        # A folder that is no installation, such as a build tree, is never swapped away.
        foreign = self.path("opt", "build")
        os.makedirs(foreign)
        with open(os.path.join(foreign, "velnor"), "w") as f:
            f.write("a build's own program")
        open(os.path.join(foreign, "build.ninja"), "w").close()
        r = subprocess.run(["sh", installer, "--passive", "--target", foreign], env=self.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("%s holds other files than a Velnor installation" % foreign, r.stderr)
        self.assertEqual(sorted(os.listdir(foreign)), ["build.ninja", "velnor"])
        shutil.rmtree(self.path("opt"))

        # "No" installs nothing and leaves nothing.
        r = subprocess.run(["sh", installer, "--target", self.installed], input="n\n", env=self.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(sorted(self.installation_area() - before), [])

        # A target whose name needs quoting in the launcher, given relative to the caller.
        odd = self.path("opt", 'my "velnor" 100% $HOME \\ `x`')
        run(["sh", installer, "--target", os.path.relpath(odd, self.tmp)], input=b"y\n", env=self.env,
            cwd=self.tmp)
        self.installed = odd
        launcher = os.path.join(self.share, "applications", "velnor.desktop")
        self.assertEqual(subprocess.run(["desktop-file-validate", launcher]).returncode, 0)
        quoted = '"%s"' % re.sub(r'([`"$\\])', r"\\\1", (odd + "/velnor").replace("%", "%%"))
        with open(launcher) as f:
            self.assertIn("Exec=%s\n" % quoted.replace("\\", "\\\\"), f.read())
        self.assertTrue(os.access(os.path.join(odd, "velnor"), os.X_OK))
        run(["sh", os.path.join(odd, "uninstall.sh"), "--yes"], env=self.env)
        self.assertEqual(sorted(self.installation_area() - before), [])

    def test_release_update_and_uninstall(self):
        before = self.installation_area()
        # What a publisher does: bump the project version, run release.sh.
        source = self.path("src")
        shutil.copytree(ARGS.source, source, symlinks=True, ignore=lambda d, names: [
            n for n in names if d == ARGS.source and (n.startswith("build") or n == ".git")])
        with open(os.path.join(source, "CMakeLists.txt")) as f:
            text, bumped = re.subn(r"project\(velnor VERSION [0-9.]+", "project(velnor VERSION 0.2.0", f.read())
        self.assertEqual(bumped, 1)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(text)
        os.makedirs(self.path("core"))
        shutil.copy(ARGS.core, self.path("core", "velnor-core"))
        os.makedirs(self.path("empty"))
        release = [os.path.join(source, "tools", "release", "release.sh"),
                   "--secret-key", os.path.relpath(os.path.join(ARGS.secrets, "test.key"), self.tmp),
                   "--public-key", os.path.relpath(os.path.join(ARGS.secrets, "test.pub"), self.tmp),
                   "--base-url", "https://127.0.0.1:%d" % ARGS.port, "--out", "out"]
        refused = subprocess.run(release + ["--core-dir", "empty"], cwd=self.tmp, capture_output=True, text=True)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("holds no velnor-core", refused.stderr)
        env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=str(ARGS.jobs))
        run(release + ["--core-dir", "core"], timeout=1500, cwd=self.tmp, env=env)

        out = self.path("out")  # relative paths are the caller's
        with open(os.path.join(out, "latest.json")) as f:
            manifest = json.load(f)
        self.assertEqual(manifest["version"], "0.2.0")
        installer = os.path.join(out, "0.2.0", "Velnor-0.2.0-x64-setup.sh")
        self.assertEqual(manifest["platforms"]["linux-x86_64"]["url"],
                         "https://127.0.0.1:%d/0.2.0/Velnor-0.2.0-x64-setup.sh" % ARGS.port)
        self.assertIn("version:0.2.0", manifest["platforms"]["linux-x86_64"]["signature"])
        self.assertEqual(stat.S_IMODE(os.stat(installer).st_mode), 0o755)
        self.assertTrue(filecmp.cmp(installer, os.path.join(out, "latest", "Velnor-x64-setup.exe"), shallow=False))
        self.serve(out)

        self.install_old_release()
        with open(os.path.join(self.records, "settings"), "w") as f:
            json.dump({"tray": False, "autostart": True}, f)
        self.start("update")
        self.assertEqual(self.exit_code(), 0, self.output())
        _, new = self.assert_new_version_runs(self.velnor.pid, manifest["version"])
        self.assert_launcher_in_place(new)
        self.assert_no_installer_left()
        # The test's system configuration directory is writable, so the entry goes there.
        autostart = os.path.join(self.env["XDG_CONFIG_DIRS"], "autostart", "Velnor.desktop")
        self.assertTrue(wait_for(lambda: os.path.exists(autostart), 30), "the new version wrote no autostart entry")
        os.kill(new, signal.SIGKILL)  # its core ends with it

        run(["sh", os.path.join(self.installed, "uninstall.sh"), "--yes"], env=self.env)
        self.assertEqual(sorted(self.installation_area() - before), [])
        self.assertTrue(os.path.isdir(self.data_dir), "the user's data stays")
        self.install_old_release()
        run(["sh", os.path.join(self.installed, "uninstall.sh"), "--yes", "--remove-data"], env=self.env)
        self.assertEqual(sorted(self.installation_area() - before), [])
        self.assertFalse(os.path.exists(self.data_dir))
        self.assertFalse(os.path.exists(os.path.join(self.env["XDG_CACHE_HOME"], IDENTIFIER)))

    def test_installs_killed_between_the_moves(self):
        # Over an installation of this installer's, both ways between two
        # versions, and over a plain folder of the first installers, which
        # takes the new layout on the way.
        old, old_tree = self.small_package(ARGS.old, "0.1.0")
        new, new_tree = self.small_package(ARGS.new, "0.2.0")
        files = {"0.1.0": self.files_of(old_tree), "0.2.0": self.files_of(new_tree)}
        installers = {"0.1.0": old, "0.2.0": new}
        other = {"0.1.0": "0.2.0", "0.2.0": "0.1.0"}
        plain = {k: files["0.1.0"][k] for k in ("velnor", "velnor-web.so", "core/velnor-core")}

        def this_installers():  # what the last run left
            version = self.installed_version(files)
            return version, files[version]

        def first_installers():
            shutil.rmtree(self.path("opt"))
            os.makedirs(os.path.join(self.installed, "core"))
            for name, content in plain.items():
                with open(os.path.join(self.installed, name), "wb") as f:
                    f.write(content)
                os.chmod(os.path.join(self.installed, name), 0o755)
            return "0.1.0", plain

        self.assertEqual(self.run_installer(old, kill_after=None).returncode, 0)
        for layout, prepare in (("this installer's", this_installers), ("the first installers'", first_installers)):
            # The steps to stop at: after the unpacking, the first link, each move of
            # the program's links and of the launcher, and the last step.
            self.assertEqual(self.run_installer(installers[other[prepare()[0]]]).returncode, 0)
            taken = self.steps_taken()
            names = [name for name, _ in taken]
            points = sorted({names.index("tar") + 1, names.index("ln") + 1, len(taken)} |
                            {n for n, step in enumerate(taken, 1) if step in (
                                ("mv", "current"), ("mv", "velnor"), ("mv", "uninstall.sh"), ("mv", "velnor.desktop"))})
            swapped = []
            for step in points:
                with self.subTest(layout=layout, step=step, command=" ".join(taken[step - 1])):
                    before, before_files = prepare()
                    after = other[before]
                    versions = {before: before_files, after: files[after]}
                    killed = self.run_installer(installers[after], kill_after=step)
                    self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                    swapped.append(self.installed_version(versions) == after)
                    # The real program starts before the swap and after it.
                    if len(swapped) == 1 or swapped[-1] != swapped[-2]:
                        self.assertEqual(self.started_version(), after if swapped[-1] else before)
                    # The next run finishes the install and removes what the killed one left.
                    self.assertEqual(self.run_installer(installers[after], kill_after=None).returncode, 0)
                    self.assertEqual(self.installed_version(versions), after)
                    self.assert_no_leftovers()
            # The old version stayed whole until the new one was, and not after.
            self.assertEqual(swapped, sorted(swapped), swapped)
            self.assertEqual((swapped[0], swapped[-1]), (False, True), swapped)

    def test_installer_refuses_what_is_not_its_own(self):
        installer, _ = self.small_package(ARGS.old, "0.1.0")
        nobody = 65534
        parent = self.path("opt")

        def pictures():  # what a user's folder holds: nothing in it may go
            os.makedirs(os.path.join(self.installed, "icons"))
            with open(os.path.join(self.installed, "icons", "beach.png"), "wb") as f:
                f.write(b"a photo")
            with open(os.path.join(self.installed, "core"), "w") as f:
                f.write("a file named core")
            with open(os.path.join(self.installed, "velnor"), "w") as f:
                f.write("#!/bin/sh\ntouch %s\n" % self.path("started"))
            os.chmod(os.path.join(self.installed, "velnor"), 0o755)

        def with_notes():  # an installation the user put a file into
            self.assertEqual(self.run_installer(installer, kill_after=None).returncode, 0)
            with open(os.path.join(self.installed, "notes.txt"), "w") as f:
                f.write("the user's")

        def made_for_elsewhere():  # a plain installation whose record names another folder
            os.makedirs(os.path.join(self.installed, "core"))
            for name in ("velnor", "core/velnor-core"):
                open(os.path.join(self.installed, name), "w").close()
            with open(os.path.join(self.installed, "installed-files"), "w") as f:
                f.write('exec "/elsewhere/velnor"\n')

        def open_parent():
            os.makedirs(self.installed)
            os.chmod(parent, 0o777)

        def parent_of_another_user():
            os.makedirs(self.installed)
            os.chown(parent, nobody, nobody)

        def folder_of_another_user():
            os.makedirs(self.installed)
            os.chown(self.installed, nobody, nobody)

        def planted_link(mode):
            def plant():
                os.makedirs(self.path("theirs"))
                os.chown(self.path("theirs"), nobody, nobody)
                os.makedirs(parent)
                os.chmod(parent, mode)
                os.symlink(self.path("theirs"), self.installed)
                os.lchown(self.installed, nobody, nobody)
            return plant

        cases = [
            ("a user's folder", pictures, "%s holds other files than a Velnor installation;"),
            ("an installation holding a user's file", with_notes,
             "%s holds other files than a Velnor installation, such as notes.txt"),
            ("an installation made for another folder", made_for_elsewhere,
             "%s holds other files than a Velnor installation"),
            ("a parent that others can write", open_parent, "other users can write to " + parent),
            ("a parent of another user's", parent_of_another_user, parent + " belongs to another user"),
            ("a folder of another user's", folder_of_another_user, "%s belongs to another user"),
            ("a link another user planted", planted_link(0o755), "%s is a symbolic link that another user made"),
            ("a link planted in a shared folder", planted_link(0o1777),
             "%s is a symbolic link that another user made"),
        ]
        for name, set_up, message in cases:
            with self.subTest(name):
                shutil.rmtree(parent, ignore_errors=True)
                shutil.rmtree(self.path("theirs"), ignore_errors=True)
                set_up()
                before = self.snapshot(self.tmp)
                r = self.run_installer(installer, passive=True, kill_after=None)
                self.assertEqual(r.returncode, 1)
                self.assertIn("Velnor installer: " + (message % self.installed if "%s" in message else message),
                              r.stderr)
                self.assertEqual(self.snapshot(self.tmp), before)
        self.assertFalse(os.path.exists(self.path("started")), "the installer started a program not its own")

        # In a shared folder with the sticky bit, where each user keeps to their
        # own entries, an install of one's own is safe.
        shutil.rmtree(parent)
        os.makedirs(parent, 0o1777)
        os.chmod(parent, 0o1777)
        self.assertEqual(self.run_installer(installer, kill_after=None).returncode, 0)
        info = os.stat(self.installed)
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (os.geteuid(), 0o755))

    def test_install_into_a_read_only_installation(self):
        # Found before the program ends: the installation itself cannot be replaced.
        self.check_failed_install(self.installed, "The update cannot be installed in %s: %s cannot be written: "
                                                  "Permission denied (os error 13)" % (self.installed, self.installed),
                                  False)

    def test_uninstall_without_a_home(self):
        installer, _ = self.small_package(ARGS.old, "0.1.0")
        self.assertEqual(self.run_installer(installer, kill_after=None).returncode, 0)
        os.makedirs(self.data_dir)
        entry = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", "Velnor.desktop")
        with open(entry, "w") as f:
            f.write('[Desktop Entry]\nType=Application\nName=Velnor\nExec="%s/velnor" --hidden\n' % self.installed)
        before = self.snapshot(self.tmp)
        uninstall = ["sh", os.path.join(self.installed, "uninstall.sh"), "--yes"]
        unset = {k: v for k, v in self.env.items() if k not in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME")}
        for name, env, extra in (("HOME unset", unset, []), ("HOME empty", dict(unset, HOME=""), []),
                                 ("HOME unset, with the data", unset, ["--remove-data"]),
                                 ("no data directory", dict(self.env, HOME="", XDG_DATA_HOME="relative"),
                                  ["--remove-data"])):
            with self.subTest(name):
                r = subprocess.run(uninstall + extra, env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("nothing was removed", r.stderr)
                self.assertNotIn("is removed", r.stdout)
                self.assertEqual(self.snapshot(self.tmp), before)
        # With the user's directories found, it removes all of it.
        run(uninstall + ["--remove-data"], env=self.env)
        self.assertFalse(os.path.exists(self.installed))
        self.assertFalse(os.path.exists(entry))
        self.assertFalse(os.path.exists(self.data_dir))

    def test_dead_installer_copies_go_at_the_next_check(self):
        installer, _ = self.small_package(ARGS.old, "0.1.0")
        self.place_old_release()
        tmpdir = self.env["TMPDIR"]

        def copy(name, owner=None):
            d = os.path.join(tmpdir, name)
            os.makedirs(d, 0o700)
            shutil.copy(installer, os.path.join(d, "Velnor-setup.sh"))
            if owner is not None:
                os.chown(os.path.join(d, "Velnor-setup.sh"), owner, owner)
                os.chown(d, owner, owner)
            return d

        dead = copy("velnor-update-dead00")
        in_use = copy("velnor-update-inuse0")
        others = copy("velnor-update-other0", owner=65534)
        # An installer still waiting for its program to end holds its copy.
        sleeper = subprocess.Popen(["sleep", "300"])
        waiting = subprocess.Popen(["sh", os.path.join(in_use, "Velnor-setup.sh"), "--target", self.path("elsewhere"),
                                    "--wait-pid", str(sleeper.pid), "--remove-installer"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.start("update")  # its core asks for a check at once; no server answers
            checked = wait_for(lambda: any(s["state"] == "error" for s in self.states()), timeout=60)
            self.assertTrue(checked, "no check ran; " + self.output())
            self.assertFalse(os.path.exists(dead), "the copy of an installer that died stayed")
            self.assertTrue(os.path.exists(os.path.join(in_use, "Velnor-setup.sh")))
            self.assertTrue(os.path.exists(os.path.join(others, "Velnor-setup.sh")))
        finally:
            waiting.kill()
            waiting.wait()
            sleeper.kill()
            sleeper.wait()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--old", "--new", "--core", "--secrets", "--cpack", "--cpack-config", "--cmake", "--build",
                   "--source"):
        parser.add_argument(option, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--jobs", type=int, default=4)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
