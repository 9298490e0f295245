#!/usr/bin/env python3
"""Self-update of the real program, end to end, on an Xvfb display of its own.

An installation of the test build at 0.1.0 with a scripted core runs against
a loopback HTTPS server that offers 0.2.0: an installer made by the project's
own packaging, signed and described by the release tooling with a key made
for this build tree. Checked: a whole update from the first check to the new
version running, and the update offer after a core that dies before ready,
answered with a real key press."""
import argparse
import filecmp
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdisplay import Display, isolated_env, process_gone, wait_for  # noqa: E402

ARGS = None
INSTALLER = "Velnor-0.2.0-x64-setup.sh"


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120, **kw)


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velnor-update-")
        self.records = self.path("records")
        os.makedirs(self.records)
        self.display = Display()
        self.env = isolated_env(self.tmp, self.display, drop=("VELNOR_CORE",), dirs=("TMPDIR",))
        self.env["VELNOR_E2E_RECORDS"] = self.records
        self.velnor = None
        self.server = None
        self.log = None
        self.publish_new_release()
        self.install_old_release()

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
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- set-up ----------------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def place(self, program, directory):
        """An installation: the program as `velnor` and the scripted core beside it."""
        os.makedirs(os.path.join(directory, "core"))
        shutil.copy(program, os.path.join(directory, "velnor"))
        shutil.copy(ARGS.core, os.path.join(directory, "core", "velnor-core"))

    def publish_new_release(self):
        self.place(ARGS.new, self.path("stage"))
        run([ARGS.cpack, "--config", ARGS.cpack_config, "-B", self.path("package"),
             "-D", "CPACK_INSTALL_CMAKE_PROJECTS=", "-D", "CPACK_INSTALLED_DIRECTORIES=%s;." % self.path("stage"),
             "-D", "CPACK_PACKAGE_VERSION=0.2.0", "-D", "CPACK_PACKAGE_FILE_NAME=Velnor-0.2.0-x64-setup"])
        release = self.path("server", "0.2.0")
        os.makedirs(release)
        shutil.copy(self.path("package", INSTALLER), release)
        tools = os.path.join(ARGS.source, "tools", "release")
        run(["bash", os.path.join(tools, "sign.sh"), os.path.join(ARGS.secrets, "test.key"),
             os.path.join(release, INSTALLER), "0.2.0"])
        run([sys.executable, os.path.join(tools, "write_manifest.py"), "--version", "0.2.0",
             "--url", "https://127.0.0.1:%d/0.2.0/%s" % (ARGS.port, INSTALLER),
             "--signature-file", os.path.join(release, INSTALLER + ".minisig"),
             "--out", self.path("server", "latest.json")])
        port_file = self.path("port")
        self.server_log = open(self.path("server.log"), "wb")
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(ARGS.source, "tests", "support", "update_server.py"),
             "--root", self.path("server"), "--cert", os.path.join(ARGS.secrets, "server.pem"),
             "--key", os.path.join(ARGS.secrets, "server.key"), "--port", str(ARGS.port),
             "--port-file", port_file, "--log"], stderr=self.server_log)
        self.assertTrue(wait_for(lambda: os.path.exists(port_file) or self.server.poll() is not None, 20)
                        and self.server.poll() is None,
                        "the update server did not start on port %d: %s" % (ARGS.port, self.requests()))

    def install_old_release(self):
        self.installed = self.path("installed")
        self.place(ARGS.old, self.installed)

    # ---- helpers -------------------------------------------------------------------

    def start(self, core_mode):
        self.set_core_mode(core_mode)
        self.log = open(self.path("velnor.log"), "wb")
        self.velnor = subprocess.Popen([os.path.join(self.installed, "velnor")], env=self.env,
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

    def new_version_running(self):
        """The shell pid that reported 0.2.0 as its installed version, once one has."""
        for _, shell, call in self.calls():
            if call.get("call") == "update" and call["state"]["current"] == "0.2.0":
                return shell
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

    def assert_new_version_runs(self, old_shell):
        new_shell = wait_for(self.new_version_running, timeout=120)
        self.assertTrue(new_shell, "the new version did not report itself; " + self.output())
        self.assertNotEqual(new_shell, old_shell)
        self.assertFalse(filecmp.cmp(ARGS.old, os.path.join(self.installed, "velnor"), shallow=False),
                         "the installer replaced the program")

    # ---- scenarios --------------------------------------------------------------------

    def test_whole_update(self):
        self.start("update")
        self.assertEqual(self.exit_code(), 0, self.output())
        old = self.velnor.pid
        self.assert_new_version_runs(old)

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

    def test_offer_install(self):
        self.start("die_before_ready")
        self.set_core_mode("update")  # what the new version's core will do
        self.answer_dialog("Return")  # "Install" is the default button
        self.assertEqual(self.exit_code(), 0, self.output())
        self.assert_new_version_runs(self.velnor.pid)

    def test_offer_quit(self):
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


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--old", "--new", "--core", "--secrets", "--cpack", "--cpack-config", "--source"):
        parser.add_argument(option, required=True)
    parser.add_argument("--port", type=int, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
