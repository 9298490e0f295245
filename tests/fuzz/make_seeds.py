#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus (corpus/<target>/) from the project's
own fixtures and test cases, and minisign_fixture.h.

The minisign seeds are signed with a key pair made here whose secret half is
thrown away: minisign_fixture.h keeps its public half and the signed bytes.
Run again only when the fixtures change, and commit the result; with target
names, only their seeds are written again (the minisign key stays).

    python3 tests/fuzz/make_seeds.py [TARGET...]
"""
import base64
import json
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
CORPUS = HERE / "corpus"

SIGNED_DATA = b"Velnor 0.2.0 installer stand-in\n"
TRUSTED_COMMENTS = ["timestamp:1 file:Velnor-0.2.0.sh version:0.2.0", "version:0.2.0"]


def write(target: str, name: str, data) -> None:
    path = CORPUS / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode() if isinstance(data, str) else data)


def minisign_seeds() -> str:
    """Signs SIGNED_DATA; returns the prehashed signature file's text."""
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        subprocess.run(["minisign", "-G", "-W", "-p", tmp / "key.pub", "-s", tmp / "key.sec"],
                       check=True, stdout=subprocess.DEVNULL)
        (tmp / "data").write_bytes(SIGNED_DATA)
        sigs = {}
        for name, legacy, comment in [("prehashed", False, TRUSTED_COMMENTS[0]),
                                      ("legacy", True, TRUSTED_COMMENTS[1])]:
            subprocess.run(["minisign", "-S", "-q", *(["-l"] if legacy else []), "-s",
                            tmp / "key.sec", "-m", tmp / "data", "-x", tmp / f"{name}.minisig",
                            "-t", comment], check=True, stdout=subprocess.DEVNULL)
            sigs[name] = (tmp / f"{name}.minisig").read_text()
        public = (tmp / "key.pub").read_text()

    write("minisign", "key.pub", public)
    write("minisign", "key.base64", base64.b64encode(public.encode()).decode())
    # The project's key, as the build embeds it.
    write("minisign", "update_public_key",
          base64.b64encode((ROOT / "config/update_public_key.pub").read_bytes()).decode())
    for name, text in sigs.items():
        write("minisign", f"{name}.minisig", text)
    write("minisign", "prehashed_crlf.minisig", sigs["prehashed"].replace("\n", "\r\n"))

    def c_string(text: str) -> str:
        return json.dumps(text)  # a JSON string of ASCII text is a C++ string literal

    comments = ", ".join(c_string(c) for c in TRUSTED_COMMENTS)
    (HERE / "minisign_fixture.h").write_text(
        "// The minisign target's key and signed bytes, written by make_seeds.py. The\n"
        "// secret half of the key was thrown away once the seed signatures were made.\n"
        "#pragma once\n\n#include <string_view>\n\nnamespace velnor::fuzz {\n\n"
        f"inline constexpr std::string_view MINISIGN_PUBLIC_KEY =\n    {c_string(public)};\n"
        f"inline constexpr std::string_view MINISIGN_SIGNED_DATA = {c_string(SIGNED_DATA.decode())};\n"
        "// Every trusted comment that the seed signatures carry.\n"
        f"inline constexpr std::string_view MINISIGN_TRUSTED_COMMENTS[] = {{\n    {comments}}};\n\n"
        "}  // namespace velnor::fuzz\n")
    return sigs["prehashed"]


def manifest_seeds(signature: str) -> None:
    def manifest(version, platform="linux-x86_64", entry=None):
        entry = entry if entry is not None else {"url": "https://updates.velnor.app/latest/Velnor-x64-setup.sh",
                                                 "signature": signature}
        return {"version": version, "notes": "test release", "pub_date": "2026-01-01T00:00:00Z",
                "platforms": {platform: entry}}

    # As tools/release/write_manifest.py writes it.
    write("manifest", "release.json", json.dumps(manifest("0.2.0"), indent=2, sort_keys=True) + "\n")
    # As the update tests' server offers them.
    for name, version in [("prerelease", "0.1.1-rc.1"), ("build", "0.1.0+build.7"),
                          ("old", "0.0.9")]:
        write("manifest", f"{name}.json", json.dumps(manifest(version)))
    write("manifest", "notjson.json", '{"version":')
    write("manifest", "array.json", '["0.2.0"]')
    write("manifest", "noversion.json", '{"platforms":{}}')
    write("manifest", "badversion.json", '{"version":"0.2","platforms":{}}')
    write("manifest", "other_platform.json", json.dumps(
        manifest("0.2.0", "windows-x86_64", {"url": "https://x/y", "signature": "s"})))
    write("manifest", "no_signature.json", json.dumps(manifest("0.2.0", entry={"url": "https://x/y"})))


def url_pattern_seeds() -> None:
    cases = [  # (pattern, address), from the permission tests
        ("http://127.0.0.1:*/*", "http://127.0.0.1:5173/settings?tab=2#top"),
        ("http://127.0.0.1:*/*", "http://127.0.0.1/"),
        ("http://127.0.0.1:*/*", "http://localhost:5173/"),
        ("http://127.0.0.1:*/*", "https://127.0.0.1/"),
        ("http://127.0.0.1:*/*", "http://127.0.0.1.example.com/"),
        ("http://127.0.0.1:*/*", "blob:http://127.0.0.1:5173/0f1e"),
        ("http://example.com", "http://example.com/any/path?q#h"),
        ("http://example.com", "http://example.com:80/"),
        ("HTTP://Example.COM/docs/*", "http://example.com/docs/a"),
        ("http://*.example.com/*", "http://a.b.example.com/"),
        ("http://example.com/*?tab=*", "http://example.com/x?tab=2"),
        ("http://example.com/*#top", "http://example.com/x#bottom"),
        ("http://user@example.com/*", "http://user:pw@example.com/"),
        ("http://[::1]:*/*", "http://[::1]:9/"),
        ("http://example.com/a\\*b", "http://example.com/a*b"),
        ("http://example.com/:id", "http://example.com/7"),
        ("http://example.com/(a|b)", "http://example.com/a"),
        ("velnor://localhost/*", "velnor://localhost/index.html"),
    ]
    for i, (pattern, url) in enumerate(cases):
        write("url_pattern", f"case{i:02}", f"{pattern}\n{url}")


def label_glob_seeds() -> None:
    cases = [  # (options byte, pattern, label), from the permission tests
        (1, "main", "main"), (1, "main", "main2"), (1, "win-*", "win-a-b"),
        (1, "a?c*d", "abcxxd"), (1, "a?c*d", "acd"), (1, "win-[0-9]", "win-1"),
        (0, "a\\*b?", "a*b?"), (1, "*a*b*c*", "xxaxxbxxcxx"),
    ]
    for i, (options, pattern, label) in enumerate(cases):
        write("label_glob", f"case{i:02}", bytes([options]) + f"{pattern}\n{label}".encode())


def bridge_request_seeds() -> None:
    def envelope(url, request):
        return json.dumps({"url": url, "request": request if isinstance(request, str)
                           else json.dumps(request)})

    open_call = {"id": 1, "cmd": "plugin:dialog|open",
                 "args": {"options": {"title": "Pick", "multiple": True, "directory": False,
                                      "defaultPath": "/tmp",
                                      "filters": [{"name": "Images", "extensions": ["png", "jpg"]},
                                                  {"name": "None", "extensions": [""]}]}}}
    write("bridge_request", "open_loopback", envelope("http://127.0.0.1:5173/settings?tab=2#top", open_call))
    write("bridge_request", "open_local", envelope("velnor://localhost/index.html",
                                                   {"id": 2, "cmd": "plugin:dialog|open", "args": {}}))
    write("bridge_request", "open_localhost", envelope("http://localhost:5173/", open_call))
    write("bridge_request", "save_refused", envelope("http://127.0.0.1:5173/",
                                                     {"id": "x", "cmd": "plugin:dialog|save"}))
    write("bridge_request", "request_not_text", json.dumps({"url": "http://127.0.0.1:1/", "request": {"id": 3}}))
    write("bridge_request", "no_url", json.dumps({"request": json.dumps(open_call)}))
    write("bridge_request", "request_not_json", envelope("http://127.0.0.1:1/", "{\"id\":4,"))


def stderr_tail_seeds() -> None:
    # Two bytes choose the read sizes (bit 15: a read error at the end); then
    # the stream, as in the standard-error tests.
    cases = [
        "".join(f"{i}\n" for i in range(1, 32)),
        "abc \t\r\n   x\n", "x\u00a0\u3000\ny\u200b\n", "\n" * 30 + "last\n",
        "a\rb\n", "one\nend", "par" "tial\nne" "xt\n",
    ]
    for i, text in enumerate(cases):
        write("stderr_tail", f"case{i:02}", bytes([i * 37 % 256, 0]) + text.encode())
    write("stderr_tail", "invalid_utf8", bytes([7, 0]) + b"\xffA\n\xe2\x82\n")
    write("stderr_tail", "read_error", bytes([1, 0x80]) + b"kept\npart")


def window_icon_seeds() -> None:
    # Bitmap images as the icon tests build them: 40-byte header, palette,
    # bottom-up colour rows, then the 1-bit mask rows.
    def bitmap(w, h, bits, palette=()):
        header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, bits, 0, 0, 0, 0, len(palette), 0)
        xor_stride, and_stride = (w * bits + 31) // 32 * 4, (w + 31) // 32 * 4
        pal = b"".join(struct.pack("<I", p) for p in palette)
        rows = bytes((x * 37 + y * 11) % 256 for y in range(h) for x in range(xor_stride))
        mask = bytes((0xAA if y % 2 else 0x0F) for y in range(h) for _ in range(and_stride))
        return header + pal + rows + mask

    def ico(images):
        out = struct.pack("<HHH", 0, 1, len(images))
        offset = 6 + 16 * len(images)
        data = b""
        for size, bits, image in images:
            dim = 0 if size >= 256 else size
            out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, bits, len(image), offset + len(data))
            data += image
        return out + data

    shutil.copyfile(ROOT / "icons/icon.ico", CORPUS / "window_icon" / "icon.ico")
    write("window_icon", "bitmaps.ico", ico([
        (16, 1, bitmap(16, 16, 1, [0, 0xFFFFFF])),
        (16, 4, bitmap(16, 16, 4, [i * 0x111111 for i in range(16)])),
        (24, 8, bitmap(24, 24, 8, [i * 0x10101 for i in range(256)])),
        (32, 24, bitmap(32, 32, 24)),
        (48, 32, bitmap(48, 48, 32)),
    ]))
    write("window_icon", "bitmap32.ico", ico([(32, 32, bitmap(32, 32, 32))]))
    write("window_icon", "monochrome.ico", ico([(32, 1, bitmap(32, 32, 1, [0, 0xFFFFFF]))]))
    png = (ROOT / "icons/32x32.png").read_bytes()
    write("window_icon", "png32.ico", ico([(32, 32, png)]))


def core_lines_seeds() -> None:
    # A cap byte (the cap is one more), two bytes choosing the read sizes (bit
    # 14: a hidden start, bit 15: a read error at the end), then the core's
    # output, from the message loop tests and the development core.
    ready = json.dumps({"type": "ready", "url": "http://127.0.0.1:4000/ui?x=1", "log": "core 1.2",
                        "settings": {"on_top": True, "tray": True, "start_hidden": True},
                        "status": {"recording": True}}, separators=(",", ":"))
    status = '{"type":"status","recording":true}'
    cases = [
        (255, 0, ready + "\n" + status + "\n"),
        (255, 0x4000, ready + "\r\n" + '{"type":"settings","tray":false,"on_top":true,"autostart":true}\n'
         + '{"type":"show"}\n{"type":"check_updates"}\n'),
        (255, 0, '{"type":"idle","id":0,"idle":true}\n' + status + '\n{"type":"error","message":"x"}\n' + status),
        (255, 0, '{"type":"error","kind":"in_use","message":"the development core reported an error"}\n'),
        (255, 0, '{"type":"ready","log":"x","status":{"recording":true},"url":"/ui/index.html"}\n' + status + "\n"),
        (40, 7, ' \t' + status + '  \n\u00a0\u3000' + status + '\u2029\n\u200b' + status + '\n\ufeff' + status + '\n'),
        (39, 9, '{"type":"status","recording":true,"pad":"xxxxxxxxxxxxxxxxxxxxxxxxxxx"}\n' + status),
        (255, 3, '\n   \n\r\nnot json\n{"type":\n' + status + status + '\n[' + status + ']\n'),
        (255, 0x8000, '{"type":"settings","deep":' + "[" * 50 + "]" * 50 + '}\n' + status),
    ]
    for i, (cap, choice, text) in enumerate(cases):
        write("core_lines", f"case{i:02}", bytes([cap, choice & 0xFF, choice >> 8]) + text.encode())
    write("core_lines", "invalid_utf8", bytes([255, 1, 0]) + b'{"type":"ready","url":"http://127.0.0.1:4000/","log":"a\xffb"}\n')


def ready_url_seeds() -> None:
    cases = [  # from the address tests, accepted and refused
        "http://127.0.0.1:4000/", " http://127.0.0.1:4000/ ", "\0\x1f http://127.0.0.1:4000/\n",
        "ht\ttp://127.0.0.1:4\n000/a\rb", "http://h/a#b c\td", "http://127.0.0.1:4000/a b?c d#e f",
        "http://127.0.0.1:4000/a\x01b?c\x7fd#e\0f", "http://127.0.0.1:4000/\u00fc?\u00fc#\u00fc",
        "http://h/a\"<>`{}^|b?\"<>'`#\"<>`{}", "foo://h/a b?c' d#e", "http://h/%zz",
        "http://u ser:p w@h/", "http://a@b@h/", "http://a:b:c@h/", "http://:@h/",
        "http:\\\\127.0.0.1:4000\\a\\b?c\\d", "http:h", "http:///h", "HTTP://EXAMPLE.com/A",
        "http://h%41/", "http://127.1/", "http://0x7f.0.0.0177/", "http://4294967295/",
        "http://[::1]:4000/", "http://h:/", "http://h:080/", "https://h:443/", "http://h:65535/",
        "http://h/a/../b/./c/%2e%2E/d", "http://h?x", "http://h/?", "http://h:4000/a?b#c#d",
        "file:///tmp/a b", "", "index.html", "/ui/index.html", "1http://h/", "ht tp://x/",
        "http://", "http://u@/", "http://127.0.0.1 :4000/", "http://a%20b/", "http://h\0x/",
        "http://[::1/", "http://[fe80::1%25eth0]/", "http://256.0.0.1/", "http://1.2.3.08/",
        "http://4294967296/", "http://127.0.0.1: 4000/", "http://h:65536/", "mailto:x", "about:blank",
    ]
    for i, text in enumerate(cases):
        write("ready_url", f"case{i:02}", text)


def handover_seeds() -> None:
    # A cap byte (the cap is one more), two bytes choosing the read sizes, then
    # what the peer sends, from the single-instance tests.
    real = json.dumps({"args": ["velnor", "--hidden"], "cwd": "/home/user"}, separators=(",", ":"))
    cases = [
        (255, real + "\n"), (255, real), (255, "not json\n"), (255, "[1]\n"),
        (255, '{"args":["x",7,"y"],"cwd":"/w"}\n{"args":[]}\n'), (20, real + "\n"),
        (255, '{"args":"x","cwd":["/"],"more":{"a":null}}\n'), (255, '{"args":["\\u00fc\\n"]}\r\n'),
    ]
    for i, (cap, text) in enumerate(cases):
        write("handover", f"case{i:02}", bytes([cap, i * 37 % 256, 0]) + text.encode())


def failed_record_seeds() -> None:
    # As the reader finds the file, from the record tests.
    reads = [
        '{"message":"disk full","version":"0.2.0"}', '{"version":"0.2.0","message":"disk full","other":1}',
        '{"message":"disk full","version":"0.2.0"}\n', ' \t{"version":"0.2.0"}\r\n ',
        '{"message":7,"version":"0.2.0"}', '{"message":"x","version":20}',
        '[{"message":"x","version":"0.2.0"}]', "", '\ufeff{"message":"x","version":"0.2.0"}',
        '{"message":"x","version":"0.2.0"} trailing', '{"message":"x","version":"0.2.0"}{}',
        '{"message":"x","version":"0.2.0"', '{"message":"Access \\"denied\\"\\n(os error 5)","version":"0.2.0"}',
    ]
    for i, text in enumerate(reads):
        write("failed_record", f"read{i:02}", text)
    write("failed_record", "read_invalid_utf8", b'{"message":"\xff","version":"0.2.0"}')
    # A version, a NUL byte and an error text, as the writer gets them.
    writes = [
        ("0.2.0", 'Access "denied"\n(os error 5)'), ("0.2.0", ""),
        ("0.2.0", "\u00fc\"\n\x01" * 300), ("9" * 1024, "x"), ("0.2.0-rc.1", "\u20ac" * 400),
    ]
    for i, (version, text) in enumerate(writes):
        write("failed_record", f"write{i:02}", f"{version}\0{text}")
    write("failed_record", "write_invalid_utf8", b"0.2.0\0disk \xff full")


def main() -> None:
    seeds = {
        "minisign": lambda: manifest_seeds(minisign_seeds()),
        "url_pattern": url_pattern_seeds,
        "label_glob": label_glob_seeds,
        "bridge_request": bridge_request_seeds,
        "stderr_tail": stderr_tail_seeds,
        "window_icon": window_icon_seeds,
        "core_lines": core_lines_seeds,
        "ready_url": ready_url_seeds,
        "handover": handover_seeds,
        "failed_record": failed_record_seeds,
    }
    chosen = sys.argv[1:] or list(seeds)
    for name in chosen:
        if name not in seeds:
            sys.exit(f"no seeds for {name}; the manifest's come with minisign's")
    for name in chosen:
        shutil.rmtree(CORPUS / name, ignore_errors=True)
        if name == "minisign":
            shutil.rmtree(CORPUS / "manifest", ignore_errors=True)
        (CORPUS / name).mkdir(parents=True)
        seeds[name]()


if __name__ == "__main__":
    main()
