#!/usr/bin/env python3
"""Writes the release manifest latest.json for one installer and its signature."""
import argparse
import datetime
import json


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--version", required=True)
    p.add_argument("--url", required=True, help="https address of the installer")
    p.add_argument("--signature-file", required=True, help="the installer's .minisig file")
    p.add_argument("--platform", default="linux-x86_64")
    p.add_argument("--notes", default="")
    p.add_argument("--out", required=True)
    a = p.parse_args()
    if not a.url.startswith("https://"):
        p.error("the installer's address must be https")
    with open(a.signature_file, encoding="utf-8") as f:
        signature = f.read()
    manifest = {
        "version": a.version,
        "notes": a.notes,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "platforms": {a.platform: {"url": a.url, "signature": signature}},
    }
    with open(a.out, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
