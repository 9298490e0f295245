#!/usr/bin/env python3
"""Page tests in a real web view, one case per run:

    pages_test.py PAGE_HOST CASE

Starts an X server of its own and a loopback HTTP server (127.0.0.1, also
reached as localhost), runs the page host on a page with a script, answers
file choosers and acts on the page with real input events, and checks what the
script returned.
"""
import http.server
import json
import os
import select
import subprocess
import sys
import tempfile
import threading
import time

CHOOSER = "Velnor test chooser"
CSP = "default-src 'self'; object-src 'none'; base-uri 'none'"


def refused(key):
    return {"ok": False, "error": f"Command {key} not allowed by ACL"}


# Helpers every script starts with: `attempt` turns a call into {ok, value} or
# {ok: false, error}; `inlineProbe` adds an inline script and reports whether it
# ran and which policy refused it.
PRELUDE = """
const api = window.__VELNOR__;
const attempt = async (call) => {
  try { return {ok: true, value: await call()}; } catch (e) { return {ok: false, error: String(e)}; }
};
const within = (promise, ms) => Promise.race([promise, new Promise(r => setTimeout(() => r('no answer'), ms))]);
const handlerType = () => typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velnor);
const inlineProbe = async () => {
  window.inlineRan = false;
  const violation = new Promise(resolve => document.addEventListener('securitypolicyviolation',
      e => resolve({policy: e.originalPolicy}), {once: true}));
  const script = document.createElement('script');
  script.textContent = 'window.inlineRan = true;';
  document.body.appendChild(script);
  return {ran: window.inlineRan, violation: await within(violation, 1000)};
};
"""

# Served from the other origin: tries the API from inside the 127.0.0.1 page,
# once through the API and once as a raw request naming an allowed address.
FRAME = """<!doctype html><meta charset="utf-8"><title>frame</title><body><script>
(async () => {
  %s
  const report = {api: typeof api, handler: handlerType()};
  report.open = await within(attempt(() => api.dialog.open({title: 'Velnor frame chooser'})), 10000);
  report.forged = await within(new Promise(resolve => {
    document.addEventListener('velnor:reply', e => {
      const r = JSON.parse(e.detail);
      if (r.id === 'forged') resolve(r);
    });
    document.dispatchEvent(new CustomEvent('velnor:invoke', {detail: JSON.stringify({
      id: 'forged', cmd: 'plugin:dialog|open', args: {},
      url: 'http://127.0.0.1:' + location.port + '/blank.html'})}));
  }), 10000);
  parent.postMessage(report, '*');
})();
</script>""" % PRELUDE

PAGES = {
    "/blank.html": '<!doctype html><meta charset="utf-8"><title>blank</title><body></body>',
    "/frame.html": FRAME,
}
REQUESTS = []  # every path asked of the server, in order


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        REQUESTS.append(self.path)
        body = PAGES.get(self.path.split("?")[0])
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.end_headers()
        self.wfile.write((body or "").encode())

    def log_message(self, *args):
        pass


def start_x():
    """An Xvfb of our own; -displayfd lets it pick a free display."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            xvfb.kill()
            sys.exit("Xvfb did not start")
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20)


def find_window(env, name, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ids = xdotool(env, "search", "--onlyvisible", "--name", f"^{name}$").stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.2)
    return None


def press(env, window, *keys):
    xdotool(env, "windowfocus", "--sync", window)
    time.sleep(0.3)  # let the chooser settle before the keys arrive
    xdotool(env, "key", *keys)


def answer(env, window, keys):
    """Presses the keys in the chooser until it closes: on a busy machine the
    chooser may still be reading its folder when the first keys arrive."""
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        press(env, window, *keys)
        wait = time.monotonic() + 5
        while time.monotonic() < wait:
            if find_window(env, CHOOSER, 0.2) != window:
                return True
            time.sleep(0.1)
    return False


def run_host(host, env, label, url, script, choosers=(), during=None):
    """Runs the page host; each entry of `choosers` is the keys that answer one
    file chooser titled CHOOSER, in the order they open; `during()` acts
    on the page while its script runs."""
    proc = subprocess.Popen([host, "--label", label, "--url", url, "--script", PRELUDE + script,
                             "--timeout", "60"], env=env, stdout=subprocess.PIPE, text=True)
    try:
        if during:
            during()
        for keys in choosers:
            window = find_window(env, CHOOSER, 40)
            if window is None:
                proc.kill()
                sys.exit("the file chooser did not open")
            if not answer(env, window, keys):
                proc.kill()
                sys.exit("the file chooser did not close")
        out, _ = proc.communicate(timeout=70)
    finally:
        if proc.poll() is None:
            proc.kill()
    for line in out.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    sys.exit(f"no result from the page host (exit {proc.returncode}): {out!r}")


def expect(name, actual, wanted):
    if actual != wanted:
        sys.exit(f"{name}:\n  got  {json.dumps(actual)}\n  want {json.dumps(wanted)}")


def case_remote_page(host, env, origin):
    """A page from 127.0.0.1 in the main window opens the chooser (cancelled
    with Escape: null) and is refused every other command with the exact text."""
    calls = {
        "plugin:dialog|save": "api.dialog.save({})",
        "plugin:dialog|message": "api.dialog.confirm('Sure?')",
        "plugin:window|set_title": "api.window.setTitle({title: 'x'})",
        "plugin:app|exit": "api.app.exit({code: 0})",
        "plugin:autostart|enable": "api.autostart.enable()",
        "plugin:updater|check": "api.updater.check()",
        "plugin:shell|execute": "api.core.invoke('plugin:shell|execute', {program: 'true'})",
    }
    script = "const out = {api: typeof api, handler: handlerType(), refused: {}};\n"
    for key, call in calls.items():
        script += f"out.refused[{json.dumps(key)}] = await attempt(() => {call});\n"
    script += f"""
out.inline = await inlineProbe();
out.open = await attempt(() => api.dialog.open({{title: '{CHOOSER}'}}));
return JSON.stringify(out);"""
    result = run_host(host, env, "main", f"{origin('127.0.0.1')}/blank.html", script, choosers=[["Escape"]])
    expect("page API in the main world", (result["api"], result["handler"]), ("object", "undefined"))
    expect("refusals", result["refused"], {key: refused(key) for key in calls})
    expect("inline script without a policy", result["inline"], {"ran": True, "violation": "no answer"})
    expect("cancelled chooser", result["open"], {"ok": True, "value": None})


def case_cross_origin_frame(host, env, origin):
    """A localhost frame inside the allowed 127.0.0.1 page is refused, also
    when its raw request names the parent's address."""
    script = """
const report = await within(new Promise(resolve => {
  addEventListener('message', e => resolve(e.data), {once: true});
  const frame = document.createElement('iframe');
  frame.src = 'http://localhost:' + location.port + '/frame.html';
  document.body.appendChild(frame);
}), 30000);
return JSON.stringify(report);"""
    result = run_host(host, env, "main", f"{origin('127.0.0.1')}/blank.html", script)
    expect("frame report", result, {
        "api": "object", "handler": "undefined",
        "open": refused("plugin:dialog|open"),
        "forged": {"id": "forged", **refused("plugin:dialog|open")},
    })


def case_localhost_page(host, env, origin):
    """The same page from localhost is refused the chooser."""
    script = "return JSON.stringify(await within(attempt(() => api.dialog.open({})), 10000));"
    result = run_host(host, env, "main", f"{origin('localhost')}/blank.html", script)
    expect("localhost page", result, refused("plugin:dialog|open"))


def case_other_window(host, env, origin):
    """A 127.0.0.1 page in a window not labelled main is refused the chooser."""
    script = "return JSON.stringify(await within(attempt(() => api.dialog.open({})), 10000));"
    result = run_host(host, env, "settings", f"{origin('127.0.0.1')}/blank.html", script)
    expect("window settings", result, refused("plugin:dialog|open"))


def case_embedded_page(host, env, origin):
    """The embedded /index.html may open the chooser; its policy blocks an
    inline script."""
    script = f"""
const out = {{title: document.title, api: typeof api}};
out.inline = await inlineProbe();
out.open = await attempt(() => api.dialog.open({{title: '{CHOOSER}'}}));
out.save = await attempt(() => api.dialog.save({{}}));
return JSON.stringify(out);"""
    result = run_host(host, env, "main", "velnor://localhost/index.html", script, choosers=[["Escape"]])
    expect("embedded page", (result["title"], result["api"]), ("Velnor", "object"))
    expect("inline script under the policy", result["inline"], {"ran": False, "violation": {"policy": CSP}})
    expect("cancelled chooser", result["open"], {"ok": True, "value": None})
    expect("save", result["save"], refused("plugin:dialog|save"))


def case_chosen_file(host, env, origin):
    """The chooser starts at the default path and answers the chosen file: a
    path, or a list of paths when several may be chosen."""
    with tempfile.TemporaryDirectory() as folder:
        picked = os.path.join(folder, "notes.txt")
        for name in ("notes.txt", "other.dat"):
            with open(os.path.join(folder, name), "w") as f:
                f.write(name)
        options = {"title": CHOOSER, "defaultPath": picked, "filters": [{"name": "Text", "extensions": ["txt"]}]}
        script = f"""
const options = {json.dumps(options)};
const single = await attempt(() => api.dialog.open(options));
const several = await attempt(() => api.dialog.open(Object.assign({{multiple: true}}, options)));
return JSON.stringify({{single, several}});"""
        result = run_host(host, env, "main", f"{origin('127.0.0.1')}/blank.html", script,
                          choosers=[["Return"], ["Return"]])
    expect("single", result["single"], {"ok": True, "value": picked})
    expect("several", result["several"], {"ok": True, "value": [picked]})


def case_new_windows(host, env, origin):
    """window.open and target=_blank open nothing and load nothing."""
    script = """
const out = {open: window.open('/opened.html?open') === null, empty: window.open('') === null};
const link = document.createElement('a');
link.href = '/opened.html?blank';
link.target = '_blank';
document.body.appendChild(link);
link.click();
await new Promise(r => setTimeout(r, 1500));
return JSON.stringify(out);"""
    result = run_host(host, env, "main", f"{origin('127.0.0.1')}/blank.html", script)
    expect("window.open gives no window", result, {"open": True, "empty": True})
    expect("pages loaded", [p for p in REQUESTS if p.startswith("/opened")], [])


def case_permissions(host, env, origin):
    """Every permission a page can ask for is denied at once, and the page is
    told so when it asks beforehand (the engine itself answers "prompt" for a
    camera or microphone that was never asked for)."""
    script = """
const refusal = (promise) => within(promise.then(() => 'granted', e => e.name), 5000);
fetch('/ready');
// Reading the clipboard wants a click of the user's.
const clipboard = await within(new Promise(r => addEventListener(
    'click', () => r(refusal(navigator.clipboard.readText())), {once: true})), 30000);
const out = {
  clipboard,
  geolocation: await within(new Promise(r => navigator.geolocation.getCurrentPosition(
      () => r('granted'), e => r(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code))), 5000),
  notification: await within(Notification.requestPermission(), 5000),
  camera: await refusal(navigator.mediaDevices.getUserMedia({video: true})),
  microphone: await refusal(navigator.mediaDevices.getUserMedia({audio: true})),
  states: {},
};
for (const name of ['geolocation', 'notifications'])
  out.states[name] = await within(navigator.permissions.query({name}).then(s => s.state, e => e.name), 5000);
return JSON.stringify(out);"""
    result = run_host(host, env, "main", f"{origin('127.0.0.1')}/blank.html", script,
                      during=lambda: click_when_ready(env, "1"))
    expect("permissions", result, {
        "geolocation": "denied", "notification": "denied", "clipboard": "NotAllowedError",
        "camera": "NotAllowedError", "microphone": "NotAllowedError",
        "states": {"geolocation": "denied", "notifications": "denied"},
    })


def case_inspector(host, env, origin):
    """A real right-click on the page offers no way to the inspector (the
    engine's release builds have no key for it either)."""
    script = """
fetch('/ready');
await new Promise(r => addEventListener('contextmenu', r, {once: true}));
return JSON.stringify(await within(new Promise(function wait(r) {
  window.hostMenu ? r(window.hostMenu) : setTimeout(() => wait(r), 50);
}), 5000));"""
    menu = run_host(host, env, "main", f"{origin('127.0.0.1')}/blank.html", script,
                    during=lambda: click_when_ready(env, "3"))
    expect("a menu", isinstance(menu, list) and len(menu) > 0, True)
    expect("inspect item", "inspect-element" in menu, False)


def click_when_ready(env, button):
    """Clicks in the page host's window once its page has asked for /ready."""
    window = find_window(env, "page host main", 40)
    deadline = time.monotonic() + 40
    while window and "/ready" not in REQUESTS and time.monotonic() < deadline:
        time.sleep(0.1)
    if window and "/ready" in REQUESTS:
        xdotool(env, "mousemove", "--window", window, "200", "200")
        xdotool(env, "click", button)


def main():
    host, case = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    xvfb, display = start_x()
    env = dict(os.environ, DISPLAY=display, HOME=tempfile.mkdtemp(prefix="velnor-pages-"))
    env.pop("WAYLAND_DISPLAY", None)
    try:
        globals()["case_" + case](host, env, lambda h: f"http://{h}:{port}")
    finally:
        xvfb.kill()
        server.shutdown()
    print(f"{case}: ok")


if __name__ == "__main__":
    main()
