"""The desktop side of the tray for tests on a private session bus: a stand-in
StatusNotifierWatcher, a client for the item and its menu as a panel reads
them, an XEmbed system tray (trayer) and what it holds, and helpers that keep
the GLib loop of the test turning while it waits."""
import os
import selectors
import subprocess
import time

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
 <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
 <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def new_bus():
    """A connection of its own to the session bus."""
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def pump(seconds=0.0):
    """Runs pending GLib work, for at least `seconds`."""
    end = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while True:
        while ctx.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def pump_until(predicate, timeout=10.0):
    """Turns the loop until predicate() holds; its last value."""
    end = time.monotonic() + timeout
    while True:
        pump()
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(0.01)


def name_has_owner(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", GLib.Variant("(s)", (name,)), None, 0, 5000, None)
    return reply.unpack()[0]


class Watcher:
    """Keeps the items that register, and forgets one whose name leaves the bus."""

    def __init__(self):
        self.bus = new_bus()
        self.items = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", info.interfaces[0], self._call,
                                 self._get, None)
        self.bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus",
                                  "NameOwnerChanged", "/org/freedesktop/DBus", None,
                                  Gio.DBusSignalFlags.NONE, self._owner_changed)
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "RequestName",
                                   GLib.Variant("(su)", (WATCHER, 4)), None, 0, 5000, None)
        assert reply.unpack()[0] == 1, "the watcher's name is taken"

    def close(self):
        self.bus.close_sync(None)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        (service,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            # A path alone means an item on the caller's own connection.
            item = sender + service if service.startswith("/") else service
            if item not in self.items:
                self.items.append(item)
            conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def _get(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def _owner_changed(self, conn, sender, path, iface, signal, params):
        name, _old, new = params.unpack()
        if not new:
            self.items = [i for i in self.items if i != name and not i.startswith(name + "/")]


class Item:
    """One registered item as a panel sees it: its properties, its clicks and
    its dbusmenu."""

    def __init__(self, bus, service):
        self.bus = bus
        self.name, _, path = service.partition("/")
        self.path = "/" + path if path else "/StatusNotifierItem"
        self.signals = []
        self.menu_path = None

    def _call(self, path, iface, method, args, reply_type=None):
        return self.bus.call_sync(self.name, path, iface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  0, 5000, None)

    def prop(self, name, iface="org.kde.StatusNotifierItem", path=None):
        reply = self._call(path or self.path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (iface, name)))
        return reply.unpack()[0]

    def activate(self, method="Activate"):
        self._call(self.path, "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", (10, 10)))

    def menu(self):
        if self.menu_path is None:
            self.menu_path = self.prop("Menu")
            self.bus.signal_subscribe(self.name, "com.canonical.dbusmenu", None, self.menu_path,
                                      None, Gio.DBusSignalFlags.NONE, self._signal)
        return self.menu_path

    def _signal(self, conn, sender, path, iface, signal, params):
        self.signals.append((signal, params.unpack()))

    def layout(self):
        """(revision, [(id, properties), ...]) of the menu's top level."""
        reply = self._call(self.menu(), "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])))
        revision, (root, _props, children) = reply.unpack()
        assert root == 0
        return revision, [(cid, cprops) for cid, cprops, _ in children]

    def labels(self):
        return [props.get("label", "---" if props.get("type") == "separator" else None)
                for _id, props in self.layout()[1]]

    def id_of(self, label):
        for cid, props in self.layout()[1]:
            if props.get("label") == label:
                return cid
        raise KeyError(label)

    def event(self, item_id, event="clicked"):
        self._call(self.menu(), "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (item_id, event, GLib.Variant("s", ""), 0)))

    def event_group(self, events):
        reply = self._call(self.menu(), "com.canonical.dbusmenu", "EventGroup",
                           GLib.Variant("(a(isvu))",
                                        ([(i, e, GLib.Variant("s", ""), 0) for i, e in events],)))
        return reply.unpack()[0]


class Lines:
    """The JSON-less text lines a child writes to a pipe, read without blocking
    so the loop keeps turning."""

    def __init__(self, stream):
        self.stream = stream
        os.set_blocking(stream.fileno(), False)
        self.buffer = b""
        self.lines = []
        self.sel = selectors.DefaultSelector()
        self.sel.register(stream, selectors.EVENT_READ)

    def poll(self):
        while self.sel.select(0):
            chunk = self.stream.read()
            if not chunk:
                break
            self.buffer += chunk
        *done, self.buffer = self.buffer.split(b"\n")
        self.lines += [d.decode() for d in done]
        return self.lines

    def wait_for(self, predicate, timeout=10.0):
        """The first line (after those already taken) that satisfies predicate."""
        def find():
            for i, line in enumerate(self.poll()):
                if predicate(line):
                    del self.lines[: i + 1]
                    return line
            return None
        return pump_until(find, timeout)


def private_display(tmpdir):
    """An Xvfb of its own (its display name and process), so a tray started on it
    touches no other test."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "800x600x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), cwd=tmpdir,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return ":" + number.decode().strip(), proc


def start_system_tray(env):
    """trayer's panel at the top left of the display in `env`: 100 x 32 pixels,
    so the first icon sits at (0, 0)."""
    return subprocess.Popen(["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                             "--width", "100", "--height", "32"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def in_panel(env):
    """The window tree under trayer's panel, as text; None without a panel."""
    lines = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                           text=True).stdout.splitlines()
    start = next((i for i, l in enumerate(lines) if '"panel"' in l), None)
    if start is None:
        return None
    depth = len(lines[start]) - len(lines[start].lstrip())
    inside = []
    for line in lines[start + 1:]:
        if line.strip() and len(line) - len(line.lstrip()) <= depth:
            break
        inside.append(line)
    return "\n".join(inside)


def menu_shown(env, pid):
    """Whether one of the process's windows on screen is a popup menu."""
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                             capture_output=True, text=True).stdout.split()
    return any("_NET_WM_WINDOW_TYPE_POPUP_MENU" in subprocess.run(
        ["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"], env=env, capture_output=True,
        text=True).stdout for w in windows)
