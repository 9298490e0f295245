"""The program under test beside the scripted core, as the end-to-end tests run
it: the folder where the core keeps its records, the program's log, and an end
that leaves neither process behind. A mixin for unittest.TestCase."""
import os
import signal
import subprocess

from xdisplay import process_gone


class ScriptedRun:
    def begin_run(self, tmp):
        self.tmp = tmp
        self.records = os.path.join(tmp, "core")
        os.makedirs(self.records)
        self.velnor = None
        self.log = None

    def launch(self, argv, env, **popen_args):
        """Starts the program, its standard output and error into its log."""
        if self.log:
            self.log.close()
        self.log = open(os.path.join(self.tmp, "velnor.log"), "wb")
        self.velnor = subprocess.Popen(argv, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                       **popen_args)

    def read_record(self, name):
        try:
            with open(os.path.join(self.records, name)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def log_text(self):
        with open(os.path.join(self.tmp, "velnor.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def velnor_state(self):
        return "running" if self.velnor.poll() is None else f"ended with {self.velnor.returncode}"

    def end_run(self):
        """Kills the program if it still runs, and the core if it outlived it."""
        if self.velnor and self.velnor.poll() is None:
            self.velnor.kill()
            self.velnor.wait()
        if self.log:
            self.log.close()
        pid = self.read_record("pid")
        if pid and not process_gone(int(pid)):
            os.kill(int(pid), signal.SIGKILL)
