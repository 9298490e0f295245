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
round; that no installer copy stays behind; and that the uninstall script
removes the installation."""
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


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--old", "--new", "--core", "--secrets", "--cpack", "--cpack-config", "--cmake", "--build",
                   "--source"):
        parser.add_argument(option, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--jobs", type=int, default=4)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
