#!/usr/bin/env python3
"""Checks the source tree against the layer table of docs/architecture.md.

  check-layers.py --root <source tree> --links <file written by CMake>

Every header and source file belongs to the layer whose folder or unit path
in the table is the longest prefix of its path (tests/<folder> belongs to the
layer of <folder>, unless a row names that test folder itself). The check fails when

  * a file includes a header of a layer that its own layer may not include;
  * a file outside platform/ uses a system library (its headers, its calls,
    reads of /proc), or a platform layer uses one the table does not give it;
  * a CMake target of the table includes from another target without linking
    it directly, links a target it includes nothing from (unless it links
    that one whole, for its self-registering modules), links a target or a
    system library its layers may not use, or the targets link in a cycle;
  * the table itself names unknown layers or system libraries, or is cyclic.

The links file has one line per target: name, source folder, direct links,
links taken whole (tab-separated; the lists ';'-separated).
"""

import argparse
import os
import re
import sys

TABLE_HEADER = ["layer", "folders and units", "target", "may include", "system libraries", "holds"]

# How each system library shows in a source file and in a link list.
SYSTEM_LIBRARIES = {
    "Qt": {"include": r"Q[A-Za-z0-9]*(/.*)?", "link": r"Qt\d*::.*"},
    "ALSA": {"include": r"alsa/.*", "link": r"(PkgConfig::)?ALSA(::.*)?"},
    "libsystemd": {"include": r"systemd/.*", "link": r"(PkgConfig::)?LIBSYSTEMD"},
    "libudev": {"include": r"libudev\.h", "link": r"(PkgConfig::)?(LIB)?UDEV"},
    "libxml2": {"include": r"libxml/.*", "link": r"(PkgConfig::LIBXML2|LibXml2::LibXml2)"},
    "ICU": {"include": r"unicode/.*", "link": r"(PkgConfig::ICU|ICU::.*)"},
    "libzip": {"include": r"zip\.h|zipconf\.h", "link": r"(PkgConfig::LIBZIP|libzip::zip)"},
    "zlib": {"include": r"zlib\.h", "link": r"(PkgConfig::)?ZLIB(::ZLIB)?"},
    "libjpeg": {"include": r"jpeglib\.h|turbojpeg\.h", "link": r"(PkgConfig::)?JPEG(::JPEG)?"},
    "nlohmann-json": {"include": r"nlohmann/.*", "link": r"nlohmann_json::nlohmann_json"},
    "C++ ABI": {"include": r"cxxabi\.h", "code": r"\babi::__cxa_\w+"},
    "/proc": {"code": r"\"/proc/"},
    "C locale objects": {"include": r"xlocale\.h", "code": r"\b(newlocale|uselocale|duplocale)\s*\("},
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


class Layer:
    def __init__(self, name, paths, target, may_include, system):
        self.name = name
        self.paths = paths
        self.target = target
        self.may_include = may_include
        self.system = system
        # A row for test folders only: their targets are test programs, which
        # the link rules leave alone.
        self.tests_only = bool(paths) and all(p.startswith("tests/") for p in paths)


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def names(cell):
    cell = cell.replace("`", "").strip()
    if cell in ("", "-", "—", "nothing"):
        return []
    return [n.strip() for n in cell.split(",") if n.strip()]


def read_table(doc_path, errors):
    """The layers in table order; errors for a malformed table."""
    with open(doc_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = None
    for i, line in enumerate(lines):
        if line.lstrip().startswith("|") and [c.lower() for c in cells(line)] == TABLE_HEADER:
            start = i
            break
    if start is None:
        errors.append(f"{doc_path}: no layer table (header | {' | '.join(TABLE_HEADER)} |)")
        return []
    layers = []
    for line in lines[start + 2:]:
        if not line.lstrip().startswith("|"):
            break
        row = cells(line)
        if len(row) != len(TABLE_HEADER):
            errors.append(f"{doc_path}: layer row with {len(row)} cells: {line.strip()}")
            continue
        name = row[0].replace("`", "")
        layers.append(Layer(name, [p.rstrip("/") for p in names(row[1])], row[2].replace("`", ""),
                            names(row[3]), names(row[4])))
    known = {l.name for l in layers}
    for l in layers:
        for n in l.may_include:
            if n not in known:
                errors.append(f"layer table: {l.name} may include unknown layer {n}")
        for s in l.system:
            if s not in SYSTEM_LIBRARIES:
                errors.append(f"layer table: {l.name} names unknown system library {s}")
    cycle = find_cycle({l.name: [n for n in l.may_include if n in known] for l in layers})
    if cycle:
        errors.append("layer table: layers include each other: " + " -> ".join(cycle))
    return layers


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if nxt == node:
                continue
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def _longest_match(path, layers):
    best, best_len = None, -1
    for l in layers:
        for p in l.paths:
            if (path == p or path.startswith(p + "/") or path.startswith(p + ".")) and len(p) > best_len:
                best, best_len = l, len(p)
    return best


def layer_of(rel_path, layers):
    """The layer owning rel_path, by the longest matching folder or unit path.
    A test folder with a row of its own (a path under tests/) keeps that row's
    rules; any other belongs to the layer of the folder it tests."""
    if rel_path.startswith("tests/"):
        own = _longest_match(rel_path, [l for l in layers if l.tests_only])
        if own is not None:
            return own
        rel_path = rel_path[len("tests/"):]
    return _longest_match(rel_path, [l for l in layers if not l.tests_only])


def strip_comments(text):
    """The text with its comments blanked; string literals stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def source_files(root):
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        dirs[:] = sorted(d for d in dirs
                         if not (rel_folder == "." and d.startswith(("build", "."))))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                rel = name if rel_folder == "." else rel_folder + "/" + name
                yield rel


def system_uses(includes, code):
    """The system libraries a file uses: (library, what shows it)."""
    found = []
    for lib, how in SYSTEM_LIBRARIES.items():
        if "include" in how:
            for kind, inc in includes:
                if kind == "<" and re.fullmatch(how["include"], inc):
                    found.append((lib, f"<{inc}>"))
        if "code" in how:
            m = re.search(how["code"], code)
            if m:
                found.append((lib, m.group(0).strip("(").strip()))
    return found


def read_links(path):
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip():
                continue
            parts = (line.split("\t") + ["", "", "", ""])[:4]
            name, folder, links, whole = parts
            targets[name] = {
                "folder": folder,
                "links": [x for x in links.split(";") if x],
                "whole": [x for x in whole.split(";") if x],
            }
    return targets


def check(root, links_path, doc="docs/architecture.md"):
    """(errors, notes) of the tree at root."""
    errors, notes = [], []
    layers = read_table(os.path.join(root, doc), errors)
    if not layers:
        return errors, notes
    by_name = {l.name: l for l in layers}
    target_layers = {}
    for l in layers:
        target_layers.setdefault(l.target, []).append(l)

    # target -> targets it includes from, with one example each
    used_targets = {}
    used_system = set()
    for rel in source_files(root):
        own = layer_of(rel, layers)
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        code = strip_comments(text)
        includes = INCLUDE_RE.findall(code)
        in_tests = rel.startswith("tests/")

        for lib, shown in system_uses(includes, code):
            allowed = own is not None and own.name.startswith("platform/") and lib in own.system
            if not allowed:
                where = f"which {own.name} may not use" if own else "outside platform/"
                errors.append(f"{rel}: uses {lib} ({shown}), {where}")
            elif own is not None and not in_tests:
                used_system.add((own.target, lib))

        if own is None:
            continue
        for kind, inc in includes:
            if kind != '"':
                continue
            other = layer_of(inc, layers)
            if other is None or other is own:
                continue
            if other.name not in own.may_include:
                errors.append(f"{rel}: includes {inc} from {other.name}, which {own.name} may not include")
            elif not in_tests and other.target != own.target:
                used_targets.setdefault(own.target, {}).setdefault(other.target, f"{rel} includes {inc}")

    targets = read_links(os.path.join(links_path))
    for target, ls in sorted(target_layers.items()):
        if all(l.tests_only for l in ls):
            continue
        info = targets.get(target)
        if info is None:
            continue  # not built in this configuration, or not written yet
        allowed_targets = {by_name[n].target for l in ls for n in l.may_include if n in by_name} - {target}
        allowed_system = {s for l in ls for s in l.system}
        uses = used_targets.get(target, {})
        for dep, example in sorted(uses.items()):
            if dep not in info["links"] and dep in targets:
                errors.append(f"{target}: uses {dep} ({example}) without linking it")
        for dep in info["links"]:
            lib = next((n for n, how in SYSTEM_LIBRARIES.items()
                        if "link" in how and re.fullmatch(how["link"], dep)), None)
            if lib is not None:
                if lib not in allowed_system:
                    errors.append(f"{target}: links {dep} ({lib}), which its layers may not use")
                elif (target, lib) not in used_system:
                    errors.append(f"{target}: links {dep} ({lib}) and uses nothing of it")
                continue
            if dep not in target_layers:
                continue  # a system or build facility outside the table (threads, ...)
            if dep == target:
                continue
            if dep not in allowed_targets:
                errors.append(f"{target}: links {dep}, which its layers may not include")
            elif dep not in uses and dep not in info["whole"]:
                errors.append(f"{target}: links {dep} and includes nothing of it")

    cycle = find_cycle({t: [d for d in info["links"] if d in targets] for t, info in targets.items()})
    if cycle:
        errors.append("targets link in a cycle: " + " -> ".join(cycle))
    return errors, notes


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--links", required=True)
    args = parser.parse_args(argv)
    errors, notes = check(args.root, args.links)
    for n in notes:
        print("note: " + n)
    for e in errors:
        print("error: " + e)
    if errors:
        print(f"{len(errors)} layer rule(s) broken")
        return 1
    print("layers: every include and link keeps to the table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
