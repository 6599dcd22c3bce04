#!/usr/bin/env python3
"""Checks every #include "..." edge between the folders of the tree against the
layering the design allows (DESIGN.md, section 2).

Each file belongs to the unit of the longest matching prefix in UNITS; a quoted
include is resolved first beside the including file, then by its path below any
folder of the tree. An edge from unit A to unit B is allowed when B is A itself
or listed in ALLOWED[A]. Exit status 1 lists every forbidden edge.

    check-architecture.py [--root DIR]
    check-architecture.py --self-test   (the check finds forbidden edges in a small tree)
"""
import argparse
import os
import re
import sys

# Path prefix -> unit. The longest prefix wins.
UNITS = {
    "include/kova/lib/": "lib-api",
    "include/": "records",
    "platform/": "platform",
    "lib/usblink/": "usblink",
    "lib/": "lib",
    "emulator/": "emulator",
    "common/": "common",
    "engine/include/": "engine-api",
    "engine/": "engine",
    "startup/": "startup",
    "ChipDll/": "chipdll",
    "ConfigDll/": "configdll",
    "ui/": "ui",
    "production/": "production",
    "tests/": "tests",
    "benchmarks/": "tests",
    "fuzz/": "tests",
}

BASE = {"records"}
ALLOWED = {
    "records": BASE,
    "lib-api": BASE,
    "platform": BASE,
    # The programmer libraries; only usblink knows the emulator (the port behind it).
    "lib": BASE | {"lib-api", "platform"},
    "usblink": BASE | {"lib-api", "platform", "lib", "emulator"},
    "emulator": BASE | {"lib-api", "platform"},
    "common": BASE | {"lib-api", "platform"},
    "engine": BASE | {"lib-api", "platform", "common", "engine-api"},
    "engine-api": BASE | {"common", "engine"},
    # The programs' start-up is where the emulator is installed.
    "startup": BASE | {"platform", "common", "emulator"},
    # Plug-ins reach the programmer libraries and their own frame, nothing above.
    "chipdll": BASE | {"lib-api", "platform"},
    "configdll": BASE | {"lib-api", "platform"},
    # The two programs: the engine's public interface, the data model and the
    # start-up; never the programmer libraries, the emulator or the engine's inside.
    "ui": BASE | {"platform", "common", "engine-api", "startup"},
    "production": BASE | {"platform", "common", "engine-api", "startup", "ui"},
    "tests": None,  # tests, benchmarks and fuzzers may reach anything
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")
SKIP_DIRS = {".git", "data", "scripts", "cmake"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit_of(rel):
    best = None
    for prefix, unit in UNITS.items():
        if rel.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, unit)
    return best[1] if best else None


def collect(root):
    files = []
    for top in sorted(os.listdir(root)):
        if top in SKIP_DIRS or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("build"))
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return files


def self_test():
    """A tree with one allowed and three forbidden edges: all three must be found."""
    import tempfile
    tree = {
        "include/kova/lib/usblink.h": "",
        "include/kova/KovaContext.h": "",
        "emulator/include/kova/emu/Emulator.h": "",
        "engine/Project.h": '#include "kova/KovaContext.h"\n',
        "engine/include/kova/engine/Engine.h": "",
        "ui/View.cpp": '#include "kova/engine/Engine.h"\n#include "kova/lib/usblink.h"\n#include "Project.h"\n',
        "common/Model.cpp": '#include "kova/emu/Emulator.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for name, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as stream:
                stream.write(text)
        problems, edges = check(root)
    expected = {"ui/View.cpp: lib-api", "ui/View.cpp: engine", "common/Model.cpp: emulator"}
    found = {p.split(":")[0] + ": " + p.split("reaches ")[1].split(",")[0] for p in problems}
    if found != expected or edges != 5:
        print(f"self-test failed: found {sorted(found)} in {edges} edges")
        return 1
    print("self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems, edges = check(os.path.abspath(args.root))
    for p in problems:
        print(p)
    print(f"{edges} include edges checked, {len(problems)} not allowed")
    return 1 if problems else 0


def check(root):
    files = collect(root)
    known = set(files)
    by_suffix = {}
    for f in files:
        parts = f.split("/")
        for k in range(1, len(parts)):
            by_suffix.setdefault("/".join(parts[k:]), []).append(f)

    problems = []
    edges = 0
    for f in files:
        source = unit_of(f)
        if source is None or ALLOWED.get(source) is None:
            continue
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as stream:
            text = stream.read()
        for name in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(f), name)).replace(os.sep, "/")
            targets = [beside] if beside in known else by_suffix.get(name, [])
            owners = {unit_of(t) for t in targets} - {None}
            if not owners:
                continue  # a generated or outside header
            edges += 1
            allowed = ALLOWED[source] | {source}
            if source in owners:
                continue  # a folder's own header (by that name) wins
            bad = sorted(o for o in owners if o not in allowed)
            if bad:
                problems.append(f'{f}: "{name}" reaches {", ".join(bad)}, which {source} may not include')
    return problems, edges


if __name__ == "__main__":
    sys.exit(main())
