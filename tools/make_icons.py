#!/usr/bin/env python3
"""Draws Velnor's icon with ImageMagick and writes the files in icons/.

icon.ico holds six 32-bit PNG images (16, 24, 32, 48, 64 and 256 px); the
executable carries it as its icon resource. The PNG files and icon.icns are
for packaging. Run again only when the artwork changes, and commit the result.
"""
import pathlib
import struct
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
ICONS = ROOT / "icons"
MASTER = 1024

# A blue rounded square with a white "V".
DRAW = [
    "-fill", "#2F6FEB", "-draw", "roundrectangle 48,48 975,975 208,208",
    "-fill", "#FFFFFF", "-draw",
    "polygon 262,282 406,282 512,612 618,282 762,282 590,754 434,754",
]


def render(master: pathlib.Path, size: int, out: pathlib.Path) -> bytes:
    subprocess.run(
        ["convert", str(master), "-filter", "Lanczos", "-resize", f"{size}x{size}", "-strip",
         "-define", "png:color-type=6", "-define", "png:exclude-chunks=date,time",
         f"PNG32:{out}"],
        check=True)
    return out.read_bytes()


def ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return header + entries + data


def icns(images: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main() -> None:
    ICONS.mkdir(exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        master = tmp / "master.png"
        subprocess.run(["convert", "-size", f"{MASTER}x{MASTER}", "xc:none", *DRAW, f"PNG32:{master}"],
                       check=True)
        png = {s: render(master, s, tmp / f"{s}.png") for s in (16, 24, 32, 48, 64, 128, 256, 512, 1024)}
    (ICONS / "32x32.png").write_bytes(png[32])
    (ICONS / "128x128.png").write_bytes(png[128])
    (ICONS / "128x128@2x.png").write_bytes(png[256])
    (ICONS / "icon.ico").write_bytes(ico([(s, png[s]) for s in (16, 24, 32, 48, 64, 256)]))
    (ICONS / "icon.icns").write_bytes(
        icns([(b"ic07", png[128]), (b"ic08", png[256]), (b"ic09", png[512]), (b"ic10", png[1024])]))


if __name__ == "__main__":
    main()
