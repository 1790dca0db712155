#!/usr/bin/env python3
"""Keeps heavy outside headers out of the project's own headers.

A header under src/ is included by every file that uses its package, and with unity batches by every
file of a batch; what it includes is parsed again in each. The "Heavy headers" table of docs/DESIGN.md
names the outside includes that cost most to parse (by prefix) and the few headers that may still include
each. The check fails when
  - a header (src/**/*.h) includes a heavy header without being listed for it,
  - a listed header no longer includes it, or no longer exists (the list only shrinks).

Usage: check_headers.py [--root DIR]   (exit status 1 and one line per fault when it fails)
"""

import argparse
import os
import re
import sys

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
ROW_RE = re.compile(r"^\|\s*`([^`]+)`\s*\|(.*)\|\s*$")


def read_table(root):
    """Heavy include prefix -> set of headers (paths under src/) allowed to include it."""
    path = os.path.join(root, "docs", "DESIGN.md")
    table = {}
    in_section = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                in_section = line.strip().lstrip("#").strip() == "Heavy headers"
                continue
            if not in_section:
                continue
            m = ROW_RE.match(line)
            if m:
                table[m.group(1)] = set(re.findall(r"`([^`]+)`", m.group(2)))
    if not table:
        sys.exit(f"{path}: no Heavy headers table found")
    return table


def heavy_includes(path, prefixes):
    found = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            for p in prefixes:
                if m.group(1).startswith(p):
                    found.add(p)
    return found


def check(root):
    table = read_table(root)
    src = os.path.join(root, "src")
    faults = []
    seen = {p: set() for p in table}
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(".h"):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            for p in sorted(heavy_includes(full, table)):
                seen[p].add(rel)
                if rel not in table[p]:
                    faults.append(f"src/{rel}: includes <{p}...>, a heavy header; include it in the .cpp "
                                  f"(forward declarations, the record idiom) or list the header in "
                                  f"docs/DESIGN.md, Heavy headers")
    for p, allowed in sorted(table.items()):
        for rel in sorted(allowed - seen[p]):
            faults.append(f"docs/DESIGN.md: Heavy headers lists src/{rel} for <{p}...>, which it no longer "
                          f"includes: drop it from the list")
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = ap.parse_args()
    faults = check(os.path.abspath(args.root))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
