"""A Wayland desktop for end-to-end tests: weston's headless backend in a
runtime directory of the test's own, and a relay between the program and
weston that reads the toplevel windows' requests as the compositor receives
them and can ask a window to close, as a user does from its title bar."""
import os
import socket
import struct
import subprocess
import threading
import time

WL_DISPLAY_GET_REGISTRY = 1
WL_REGISTRY_BIND = 0
XDG_WM_BASE_DESTROY, XDG_WM_BASE_GET_XDG_SURFACE = 0, 2
XDG_SURFACE_DESTROY, XDG_SURFACE_GET_TOPLEVEL, XDG_SURFACE_SET_WINDOW_GEOMETRY = 0, 1, 3
XDG_TOPLEVEL_DESTROY, XDG_TOPLEVEL_SET_TITLE, XDG_TOPLEVEL_SET_MIN_SIZE = 0, 2, 8
XDG_TOPLEVEL_CLOSE_EVENT = 1
MAX_FDS = 28  # what libwayland sends with one message at the most


class Weston:
    """weston --backend=headless-backend.so --use-pixman, on a socket of its own
    in `runtime` (created with mode 0700, as Wayland requires)."""

    def __init__(self, runtime, timeout=20):
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.runtime = runtime
        self.socket = os.path.join(runtime, "weston")
        self.log_path = os.path.join(runtime, "weston.log")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = runtime
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=weston",
                 "--idle-time=0", "--width=1600", "--height=1000"],
                env=env, stdout=log, stderr=subprocess.STDOUT, cwd=runtime)
        deadline = time.monotonic() + timeout
        while not self._accepts():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("weston did not start:\n" + self.log())
            time.sleep(0.05)

    def _accepts(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(self.socket)
                return True
            except OSError:
                return False

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Toplevel:
    """One xdg_toplevel as the compositor was told about it."""

    def __init__(self, client, object_id, surface):
        self.client, self.id, self.surface = client, object_id, surface
        self.title = None
        self.min_size = None
        self.destroyed = False

    @property
    def geometry(self):
        """(x, y, width, height) of the window within its surface: what is the
        window, without the shadow drawn around it."""
        return self.client.geometry.get(self.surface)

    def close(self):
        """The compositor's close request (xdg_toplevel.close)."""
        self.client.send_event(struct.pack("<II", self.id, 8 << 16 | XDG_TOPLEVEL_CLOSE_EVENT))


class Client:
    """One connection of the program to the compositor, passed through."""

    def __init__(self, relay, downstream, upstream):
        self.relay, self.down, self.up = relay, downstream, upstream
        self.to_client = threading.Lock()  # whole messages only, so an event fits in between
        self.registries, self.wm_bases, self.surfaces = set(), set(), set()
        self.geometry = {}
        self.toplevels = {}
        threading.Thread(target=self._requests, daemon=True).start()
        threading.Thread(target=self._events, daemon=True).start()

    def send_event(self, message):
        with self.to_client:
            self.down.sendall(message)

    def _requests(self):
        pending = b""
        try:
            while True:
                data, fds, _flags, _addr = socket.recv_fds(self.down, 65536, MAX_FDS)
                if not data:
                    break
                _send(self.up, data, fds)
                pending += data
                while len(pending) >= 8:
                    object_id, word = struct.unpack_from("<II", pending)
                    size = word >> 16
                    if len(pending) < size:
                        break
                    with self.relay.lock:
                        self._request(object_id, word & 0xFFFF, pending[8:size])
                    pending = pending[size:]
        except OSError:
            pass
        finally:
            self._end()

    def _events(self):
        pending, fds = b"", []
        try:
            while True:
                data, more, _flags, _addr = socket.recv_fds(self.up, 65536, MAX_FDS)
                if not data:
                    break
                pending += data
                fds += more
                whole = 0
                while len(pending) - whole >= 8:
                    size = struct.unpack_from("<I", pending, whole + 4)[0] >> 16
                    if len(pending) - whole < size:
                        break
                    whole += size
                if whole:
                    with self.to_client:
                        _send(self.down, pending[:whole], fds)
                    pending, fds = pending[whole:], []
        except OSError:
            pass
        finally:
            self._end()

    def _request(self, object_id, opcode, args):
        if object_id == 1 and opcode == WL_DISPLAY_GET_REGISTRY:
            self.registries.add(_u32(args, 0))
        elif object_id in self.registries and opcode == WL_REGISTRY_BIND:
            interface, at = _string(args, 4)
            if interface == "xdg_wm_base":
                self.wm_bases.add(_u32(args, at + 4))
        elif object_id in self.wm_bases:
            if opcode == XDG_WM_BASE_GET_XDG_SURFACE:
                self.surfaces.add(_u32(args, 0))
            elif opcode == XDG_WM_BASE_DESTROY:
                self.wm_bases.discard(object_id)
        elif object_id in self.surfaces:
            if opcode == XDG_SURFACE_GET_TOPLEVEL:
                toplevel = Toplevel(self, _u32(args, 0), object_id)
                self.toplevels[toplevel.id] = toplevel
                self.relay.toplevels.append(toplevel)
            elif opcode == XDG_SURFACE_SET_WINDOW_GEOMETRY:
                self.geometry[object_id] = struct.unpack_from("<iiii", args)
            elif opcode == XDG_SURFACE_DESTROY:
                self.surfaces.discard(object_id)
        elif object_id in self.toplevels:
            toplevel = self.toplevels[object_id]
            if opcode == XDG_TOPLEVEL_SET_TITLE:
                toplevel.title = _string(args, 0)[0]
            elif opcode == XDG_TOPLEVEL_SET_MIN_SIZE:
                toplevel.min_size = struct.unpack_from("<ii", args)
            elif opcode == XDG_TOPLEVEL_DESTROY:
                toplevel.destroyed = True
                del self.toplevels[object_id]  # the id may come back as something else

    def _end(self):
        for s in (self.down, self.up):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Relay:
    """Listens on `path` and passes every connection on to weston's socket."""

    def __init__(self, weston, name="relay"):
        self.path = os.path.join(weston.runtime, name)
        self.weston = weston
        self.lock = threading.Lock()
        self.toplevels = []
        self.clients = []
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                down, _ = self.server.accept()
            except OSError:
                return
            up = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            up.connect(self.weston.socket)
            with self.lock:
                self.clients.append(Client(self, down, up))

    def windows(self, title=None):
        """The toplevels not destroyed, in the order they were made."""
        with self.lock:
            return [t for t in self.toplevels
                    if not t.destroyed and (title is None or t.title == title)]

    def close(self):
        self.server.close()
        with self.lock:
            for client in self.clients:
                client._end()


def _send(sock, data, fds):
    sent = socket.send_fds(sock, [data], fds) if fds else sock.send(data)
    for fd in fds:
        os.close(fd)
    if sent < len(data):
        sock.sendall(data[sent:])


def _u32(args, at):
    return struct.unpack_from("<I", args, at)[0]


def _string(args, at):
    """A protocol string at `at`: its text and where the next argument begins."""
    length = _u32(args, at)
    text = args[at + 4:at + 4 + length - 1].decode() if length else None
    return text, at + 4 + (length + 3) // 4 * 4
