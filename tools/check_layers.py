#!/usr/bin/env python3
"""Checks that the folders under src/ depend one way only.

Every `#include "folder/file.h"` of a file under src/ is an arrow from the
file's folder to the included one. The folders are layers, declared below
from the bottom up with what each may include; an arrow to any other folder
is an error, and so is any cycle among the folders, however long. Only the
backend may include the desktop's and the process API's system headers.

A member defined outside its class (`Type::name(...) {` at the start of a
line) belongs in the folder whose files hold the class: defined in another
folder, it ties the class's layer to that folder without an include to show
it, so it is an error too.

Prints one line per offending include (file:line: what is wrong) and exits
with 1 when there is any; with 0 and no output when the tree is sound.

    python3 tools/check_layers.py [SOURCE_ROOT]
"""

import os
import re
import sys

# Bottom to top: each folder and the folders it may include.
LAYERS = [
    ("base", []),
    ("platform", ["base"]),
    ("linux", ["base", "platform"]),
    ("config", ["base", "platform"]),
    ("shell", ["base", "platform", "config"]),
    ("update", ["base", "platform", "config", "shell"]),
    ("main", ["base", "platform", "linux", "config", "shell", "update"]),
]
BACKEND = "linux"
# System headers that belong to the backend alone: the desktop (GTK, GDK, GLib,
# GIO, WebKit, libsoup, X11) and the process and socket API. gdk-pixbuf is an
# image decoder, as a general library may be used anywhere.
BACKEND_HEADERS = re.compile(
    r"^(?!gdk-pixbuf/)(gtk|gdk|webkit2|javascriptcore|glib|gio|gobject|libsoup|X11)[/.-]"
    r"|^(sys/wait|spawn|sys/prctl|sys/pidfd|sys/syscall|signal|sys/socket|sys/un|sys/file|sys/resource|dlfcn)\.h$"
)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# A class or struct with its body (not a mere declaration of its name).
CLASS_BODY = re.compile(r"^\s*(?:class|struct)\s+(\w+)(?:\s+final)?\s*(?::[^;{]*)?\{")
# What comes before the parameters of an out-of-class definition: its class
# (template arguments aside) and its member.
MEMBER_HEAD = re.compile(r"\b(\w+)(?:<[^<>]*>)?::(~?\w+|operator\S*)\s*$")


def read_includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) == "<", m.group(2)


def member_definitions(path):
    """(line, class, member) of each member defined outside its class: a line
    that starts at the left margin with a qualified name and its parameters,
    and whose first `{` comes before any `;` outside parentheses."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    offset = 0
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        start, offset = offset, offset + len(line)
        if not line[:1].isalpha() or "(" not in line:
            continue
        m = MEMBER_HEAD.search(line[:line.index("(")])
        if not m:
            continue
        depth = 0
        for c in text[start + line.index("("):]:
            depth += c == "("
            depth -= c == ")"
            if depth == 0 and c in ";{":
                if c == "{":
                    yield number, m.group(1), m.group(2)
                break


def find_cycle(edges):
    """One cycle of the folder graph as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        path.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def check(root):
    src = os.path.join(root, "src")
    allowed = dict(LAYERS)
    problems = []
    order = [name for name, _ in LAYERS]
    for i, (name, below) in enumerate(LAYERS):
        for other in below:
            if other not in order[:i]:
                problems.append(f"tools/check_layers.py: {name} may include {other}, "
                                f"which is not declared below it")
    edges = {}  # folder -> {included folder: first include that makes the arrow}
    classes = {}  # class name -> the folders whose files hold its body
    sources = []  # (path as shown, path, folder) of every file in a layer
    for folder_path, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder_path, name)
            shown = os.path.relpath(path, root)
            parts = os.path.relpath(path, src).split(os.sep)
            folder = parts[0] if len(parts) > 1 else None
            if folder not in allowed:
                problems.append(f"{shown}: in no declared layer")
                continue
            sources.append((shown, path, folder))
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if m := CLASS_BODY.match(line):
                        classes.setdefault(m.group(1), set()).add(folder)
            for number, system, target in read_includes(path):
                where = f"{shown}:{number}"
                if system:
                    if folder != BACKEND and BACKEND_HEADERS.search(target):
                        problems.append(
                            f"{where}: <{target}> belongs to the backend ({BACKEND}) alone")
                    continue
                if "/" not in target:
                    continue  # generated files and the file's own folder-less neighbours
                to = target.split("/")[0]
                if to == folder or not os.path.isdir(os.path.join(src, to)):
                    continue
                edges.setdefault(folder, {}).setdefault(to, where)
                if to not in allowed[folder]:
                    problems.append(f'{where}: {folder} includes "{target}" of {to}, '
                                    f"which is not below it")
    for shown, path, folder in sources:
        for number, cls, member in member_definitions(path):
            homes = classes.get(cls, set())
            if homes and folder not in homes:
                problems.append(f"{shown}:{number}: defines {cls}::{member} of "
                                f"{', '.join(sorted(homes))} outside that folder")
    cycle = find_cycle({a: set(b) for a, b in edges.items()})
    if cycle:
        arrows = ", ".join(f"{a} -> {b} ({edges[a][b]})" for a, b in zip(cycle, cycle[1:]))
        problems.append(f"folders depend on each other: {arrows}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
