#!/usr/bin/env python3
"""Checks that packages depend only downward.

The layer of every package is read from the "Layers" table of docs/DESIGN.md. A package is a folder
under src/. The check fails when
  - a file includes a header of a package in a higher layer,
  - the includes between packages close a cycle (within a layer too),
  - a library (cmake/areas/*.cmake) links a library of a higher layer, or the links close a cycle.

Usage: check_layers.py [--root DIR]   (exit status 1 and one line per fault when it fails)
"""

import argparse
import os
import re
import sys

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ROW_RE = re.compile(r"^\|\s*(\d+)\s*\|[^|]*\|(.*)\|\s*$")


def read_layers(root):
    """Prefix -> layer number, from the Layers table of docs/DESIGN.md."""
    path = os.path.join(root, "docs", "DESIGN.md")
    layers = {}
    in_section = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_section = line.strip() == "## Layers"
                continue
            if not in_section:
                continue
            m = ROW_RE.match(line)
            if not m:
                continue
            for prefix in re.findall(r"`([^`]+)`", m.group(2)):
                layers[prefix.strip("/")] = int(m.group(1))
    if not layers:
        sys.exit(f"{path}: no Layers table found")
    return layers


def layer_of(package, layers):
    """The layer of the longest listed prefix of the package, or None."""
    best = None
    for prefix, n in layers.items():
        if package == prefix or package.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, n)
    return best[1] if best else None


def cycles(graph):
    """Strongly connected components with more than one node (Tarjan, iterative)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = 0
    nodes = sorted(set(graph) | {w for ws in graph.values() for w in ws})
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))
    return out


def check_includes(root, layers):
    src = os.path.join(root, "src")
    faults = []
    graph = {}
    where = {}
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".c", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            pkg = os.path.dirname(rel)
            mine = layer_of(pkg, layers)
            if mine is None:
                faults.append(f"src/{rel}: package {pkg or '.'} has no layer in docs/DESIGN.md")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE_RE.match(line)
                    if not m or not os.path.isfile(os.path.join(src, m.group(1))):
                        continue
                    target = os.path.dirname(os.path.normpath(m.group(1)))
                    if target == pkg:
                        continue
                    theirs = layer_of(target, layers)
                    if theirs is None:
                        faults.append(f"src/{rel}:{lineno}: package {target} has no layer in docs/DESIGN.md")
                        continue
                    if theirs > mine:
                        faults.append(
                            f"src/{rel}:{lineno}: {pkg} (layer {mine}) includes {m.group(1)} "
                            f"of {target} (layer {theirs}), an upward include")
                    graph.setdefault(pkg, set()).add(target)
                    where.setdefault((pkg, target), f"src/{rel}:{lineno}")
    for comp in cycles(graph):
        members = set(comp)
        edges = sorted(f"{a} -> {b} ({where[(a, b)]})" for a in comp for b in graph.get(a, ()) if b in members)
        faults.append("include cycle between packages " + ", ".join(comp) + ": " + "; ".join(edges))
    return faults


def read_areas(root):
    """Library name -> (dirs, linked libraries), from cmake/areas/*.cmake."""
    areas = {}
    extra = []
    folder = os.path.join(root, "cmake", "areas")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".cmake"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for m in re.finditer(r"kemor_area\(\s*(\w+)(.*?)\)", text, re.S):
            words = m.group(2).split()
            section, dirs, deps = None, [], []
            for w in words:
                if w in ("DIRS", "DEPS", "TEST_DEPS", "EXCLUDE"):
                    section = w
                elif section == "DIRS":
                    dirs.append(w.strip("/"))
                elif section == "DEPS" and w.startswith("kemor_"):
                    deps.append(w[len("kemor_"):])
            areas[m.group(1)] = (dirs, deps)
        for m in re.finditer(r"(?:target_link_libraries\(|CALL\s+target_link_libraries)\s*kemor_(\w+)\s+(?:PUBLIC|PRIVATE|INTERFACE)?(.*?)\)", text, re.S):
            extra.append((m.group(1), [w[len("kemor_"):] for w in m.group(2).split() if w.startswith("kemor_")]))
    for lib, deps in extra:
        if lib in areas:
            areas[lib][1].extend(deps)
    return areas


def check_libraries(root, layers):
    faults = []
    areas = read_areas(root)
    level = {}
    for lib, (dirs, _) in areas.items():
        known = [layer_of(d, layers) for d in dirs]
        if any(n is None for n in known):
            faults.append(f"library kemor_{lib}: a folder of {dirs} has no layer in docs/DESIGN.md")
            continue
        level[lib] = max(known) if known else 0
    graph = {}
    for lib, (_, deps) in areas.items():
        for dep in deps:
            if dep not in areas:
                continue
            graph.setdefault(lib, set()).add(dep)
            if lib in level and dep in level and level[dep] > level[lib]:
                faults.append(f"library kemor_{lib} (layer {level[lib]}) links kemor_{dep} (layer {level[dep]}), an upward dependency")
    for comp in cycles(graph):
        faults.append("library cycle: " + ", ".join("kemor_" + c for c in comp))
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    layers = read_layers(root)
    faults = check_includes(root, layers) + check_libraries(root, layers)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} fault(s)")
        return 1
    print("check_layers: packages and libraries depend only downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
