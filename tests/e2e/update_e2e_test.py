#!/usr/bin/env python3
"""Whole updates of the real program. An installation of the test build at
0.1.0 in a temporary directory, with a scripted core as core/velnor-core, finds
a release 0.2.0 on a loopback HTTPS server: a real installer made by CPack,
signed by the release scripts with the build tree's key, listed in latest.json.
The test builds trust only the CA that each test makes afresh."""
import argparse
import hashlib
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
from xdisplay import Display, private_env, process_gone, wait_for  # noqa: E402

ARGS = None
CORE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update_e2e_core.py")
INSTALLER = "Velnor-0.2.0-x64-setup.sh"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def shape(messages):
    """The calls a core received, update states as `update:<state>`, runs of downloading as one."""
    out = []
    for m in messages:
        word = "update:" + m["state"]["state"] if m.get("call") == "update" else m.get("call")
        if not (out and out[-1] == word == "update:downloading"):
            out.append(word)
    return out


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velnor-update-")
        self.app = os.path.join(self.tmp, "app")
        self.events_file = os.path.join(self.tmp, "events")
        self.display = Display()
        self.env = private_env(self.tmp, self.display)
        # Updates are off under VELNOR_CORE: the installation's own core runs.
        self.env.pop("VELNOR_CORE", None)
        self.env.update(HOME=self.tmp, VELNOR_UPDATE_E2E_EVENTS=self.events_file)
        self.velnor = None
        self.log = None
        self.server = None
        self.publish_release()
        self.start_server()

    def tearDown(self):
        if self.velnor and self.velnor.poll() is None:
            self.velnor.kill()
            self.velnor.wait()
        # The installer starts the new version in a session of its own.
        for pid in {e.get("ppid") for e in self.events() if e.get("start")} | \
                {e["pid"] for e in self.events()}:
            if pid and not process_gone(pid):
                os.kill(pid, signal.SIGKILL)
        if self.log:
            self.log.close()
        if self.server:
            self.server.kill()
            self.server.wait()
            self.server_log.close()
        self.display.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- the release and its server -------------------------------------------

    def run_ok(self, *cmd):
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, "%s failed:\n%s%s" % (cmd, r.stdout, r.stderr))

    def lay_out(self, root, velnor, core_mode):
        os.makedirs(os.path.join(root, "core"))
        shutil.copy(velnor, os.path.join(root, "velnor"))
        shutil.copy(CORE_SCRIPT, os.path.join(root, "core", "velnor-core"))
        os.chmod(os.path.join(root, "core", "velnor-core"), 0o755)
        with open(os.path.join(root, "core", "mode"), "w") as f:
            f.write(core_mode)

    def publish_release(self):
        tls = os.path.join(ARGS.work, "tls")
        shutil.rmtree(tls, ignore_errors=True)
        os.makedirs(tls)
        self.run_ok("bash", os.path.join(ARGS.source, "tests", "support", "make_test_ca.sh"), tls)

        stage = os.path.join(self.tmp, "stage")
        self.lay_out(stage, ARGS.new, "page")
        package = os.path.join(self.tmp, "package")
        # The project's own packaging, given the staged 0.2.0 program in place of this build's.
        self.run_ok("cpack", "--config", ARGS.cpack_config, "-B", package,
                    "-D", "CPACK_INSTALL_CMAKE_PROJECTS=", "-D", f"CPACK_INSTALLED_DIRECTORIES={stage};.",
                    "-D", "CPACK_PACKAGE_VERSION=0.2.0", "-D", "CPACK_PACKAGE_FILE_NAME=Velnor-0.2.0-x64-setup")
        self.site = os.path.join(self.tmp, "site")
        installer = os.path.join(self.site, "0.2.0", INSTALLER)
        os.makedirs(os.path.dirname(installer))
        shutil.move(os.path.join(package, INSTALLER), installer)
        release = os.path.join(ARGS.source, "tools", "release")
        self.run_ok("bash", os.path.join(release, "sign.sh"), os.path.join(ARGS.work, "release.key"),
                    installer, "0.2.0")
        self.run_ok(sys.executable, os.path.join(release, "write_manifest.py"), "--version", "0.2.0",
                    "--url", f"https://127.0.0.1:{ARGS.port}/0.2.0/{INSTALLER}",
                    "--signature-file", installer + ".minisig", "--out", os.path.join(self.site, "latest.json"))

    def start_server(self):
        port_file = os.path.join(self.tmp, "port")
        tls = os.path.join(ARGS.work, "tls")
        self.server_log = open(os.path.join(self.tmp, "server.log"), "wb")
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(ARGS.source, "tests", "support", "update_server.py"),
             "--root", self.site, "--cert", os.path.join(tls, "server.pem"), "--key", os.path.join(tls, "server.key"),
             "--port", str(ARGS.port), "--port-file", port_file, "--log"],
            stdout=self.server_log, stderr=subprocess.STDOUT)
        started = wait_for(lambda: os.path.exists(port_file) or self.server.poll() is not None, timeout=20)
        self.assertTrue(started and self.server.poll() is None,
                        f"the update server could not listen on port {ARGS.port}: " + self.read("server.log"))

    # ---- the installation --------------------------------------------------------

    def start(self, core_mode):
        self.lay_out(self.app, ARGS.old, core_mode)
        self.log = open(os.path.join(self.tmp, "velnor.log"), "wb")
        self.velnor = subprocess.Popen([os.path.join(self.app, "velnor")], env=self.env,
                                       stdout=self.log, stderr=subprocess.STDOUT)

    def read(self, name):
        try:
            with open(os.path.join(self.tmp, name), "rb") as f:
                return f.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def events(self):
        return [json.loads(line) for line in self.read("events").splitlines() if line.endswith("}")]

    def cores(self):
        return [e for e in self.events() if e.get("start")]

    def received(self, core_pid):
        return [e["got"] for e in self.events() if e["pid"] == core_pid and "got" in e]

    def output(self):
        state = "running" if self.velnor.poll() is None else f"ended with {self.velnor.returncode}"
        return f"(velnor {state})\n{self.read('velnor.log')}\nevents:\n{self.read('events')}\n" \
               f"server:\n{self.read('server.log')}"

    def exit_code(self, timeout=120):
        try:
            return self.velnor.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end; " + self.output())

    def installer_downloads(self):
        return self.read("server.log").count(f"GET /0.2.0/{INSTALLER} ")

    def assert_new_version_runs(self):
        """The installer replaced the installation and started it: the core beside the new
        program runs under it, and the program reports itself as 0.2.0, now up to date."""
        old_cores = [c["pid"] for c in self.cores() if c["ppid"] == self.velnor.pid]
        new = wait_for(lambda: [c for c in self.cores() if c["pid"] not in old_cores])
        self.assertTrue(new, "the new version never started its core; " + self.output())
        program = new[0]["ppid"]
        self.assertEqual(os.path.realpath(f"/proc/{program}/exe"), os.path.join(self.app, "velnor"))
        self.assertEqual(digest(os.path.join(self.app, "velnor")), digest(ARGS.new))
        states = wait_for(lambda: len(self.received(new[0]["pid"])) >= 3 and self.received(new[0]["pid"]))
        self.assertTrue(states, "the new version did not finish its check; " + self.output())
        self.assertEqual([m["state"] for m in states[:3]],
                         [{"state": "current", "current": "0.2.0"}, {"state": "checking", "current": "0.2.0"},
                          {"state": "current", "current": "0.2.0"}])

    def x(self, *cmd):
        r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 0, f"{cmd}: {r.stderr}")
        return r.stdout

    def dialogs(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.velnor.pid), "--name", "^Velnor$"],
                           env=self.env, capture_output=True, text=True, timeout=20)
        return [int(w) for w in r.stdout.split()]

    # ---- scenarios -------------------------------------------------------------

    def test_whole_update(self):
        self.start("page")
        self.assertEqual(self.exit_code(), 0, self.output())
        old_core = [c for c in self.cores() if c["ppid"] == self.velnor.pid]
        self.assertEqual(len(old_core), 1, self.output())
        got = self.received(old_core[0]["pid"])
        self.assertEqual(shape(got), ["update:current", "update:checking", "update:downloading",
                                      "update:ready", "idle", "update:installing", "quit"], self.output())
        states = [m["state"] for m in got if m.get("call") == "update"]
        self.assertEqual(states[:2], [{"state": "current", "current": "0.1.0"},
                                      {"state": "checking", "current": "0.1.0"}])
        self.assertEqual(states[-2:], [{"state": "ready", "current": "0.1.0", "version": "0.2.0"},
                                       {"state": "installing", "current": "0.1.0", "version": "0.2.0"}])
        progress = [s.pop("progress") for s in states[2:-2]]
        self.assertEqual(states[2:-2], [{"state": "downloading", "current": "0.1.0", "version": "0.2.0"}] * len(progress))
        self.assertEqual(progress, sorted(set(progress)), "progress only grows")
        self.assertTrue(0 < progress[0] and progress[-1] <= 100, progress)
        self.assertEqual(self.installer_downloads(), 1)
        self.assert_new_version_runs()

    def offer(self, *keys):
        """The core dies before ready: the offer dialog appears and `keys` answer it."""
        self.start("die_before_ready")
        dialog = wait_for(self.dialogs)
        self.assertTrue(dialog, "no dialog appeared; " + self.output())
        self.assertIsNone(self.velnor.poll(), "the dialog waits for the user")
        # The offer comes only after a check found the release; nothing is downloaded before the answer.
        self.assertEqual(self.read("server.log").count("GET /latest.json "), 1, self.output())
        self.assertEqual(self.installer_downloads(), 0, self.output())
        self.x("xdotool", "windowfocus", "--sync", str(dialog[0]))
        self.x("xdotool", "key", *keys)

    def test_offer_install(self):
        self.offer("Return")  # "Install" is the default button
        self.assertEqual(self.exit_code(), 0, self.output())
        self.assertEqual(self.installer_downloads(), 1)
        self.assert_new_version_runs()

    def test_offer_quit(self):
        self.offer("Tab", "Return")  # focus moves from "Install" to "Quit"
        self.assertEqual(self.exit_code(), 1, self.output())
        self.assertEqual(self.installer_downloads(), 0, self.output())
        # Had an installer started, it would have replaced the program within moments.
        time.sleep(3)
        self.assertEqual(digest(os.path.join(self.app, "velnor")), digest(ARGS.old))
        self.assertEqual(len(self.cores()), 1, self.output())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--old", "--new", "--work", "--port", "--cpack-config", "--source"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
