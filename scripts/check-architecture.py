#!/usr/bin/env python3
"""Checks the layering the design allows (DESIGN.md, section 2) in two ways.

Include edges: every #include "..." and #include <...> between the folders of the
tree. Each file belongs to the unit of the longest matching prefix in UNITS; a
quoted include is resolved first beside the including file, then (like an include
in angle brackets) by its path below any folder of the tree; a name found nowhere
in the tree (a system or generated header) is no edge. An edge from unit A to
unit B is allowed when B is A itself or listed in ALLOWED[A].

Link edges: the targets of the programs (those defined under ui/ and production/)
against the build's target graph (cmake --graphviz). A program target links none
of the programmer libraries or the engine's inside itself, and reaches neither
chiplink, the emulator nor the engine's inside through the static and interface
libraries it links (those end up in the program); the start-up library, which
installs the emulator, is the one way to it.

Test areas: each folder of tests/ is an area of its own that reaches tests/support
(the shared fixtures) and the product's folders, never another area: no include of
another area's file and no other area's folder in its CMakeLists.txt (as an include
path or as sources). The benchmarks and the fuzz targets likewise reach the shared
fixtures only, never a test area, and never the tests' access to the engine's inside
(ProjectTestAccess.h): they keep to the engine's public calls.

Exit status 1 lists every forbidden edge.

    check-architecture.py [--root DIR]                    include edges
    check-architecture.py --root DIR --graph FILE.dot     link edges of a graph
    check-architecture.py --root DIR --configure CMAKE    link edges of a fresh configure
    check-architecture.py --self-test                     each rule finds a planted edge
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# Path prefix -> unit. The longest prefix wins. Each programmer library is a unit of
# its own, public headers (lib/<name>/include/) included; include/kova/lib/ keeps
# what several of them share with the emulator and the plug-ins (the export macro,
# the wire protocol, the port, the names devlink and boardlink both export).
PROGRAMMER_LIBRARIES = ("usblink", "devlink", "boardlink", "chiplink", "vmpool", "logsink")
UNITS = {
    "include/kova/lib/": "lib-api",
    "include/": "records",
    "platform/": "platform",
    **{f"lib/{name}/": name for name in PROGRAMMER_LIBRARIES},
    "lib/linkcore/": "linkcore",
    "lib/": "lib",
    "emulator/": "emulator",
    "common/": "common",
    "engine/include/": "engine-api",
    "engine/production/": "engine-sites",
    "engine/": "engine",
    "startup/": "startup",
    "ChipDll/": "chipdll",
    "ConfigDll/": "configdll",
    "ui/kovadesk/": "ui-kovadesk",
    "ui/": "ui",
    "production/": "production",
    "tests/": "tests",
    "benchmarks/": "tests",
    "fuzz/": "tests",
}

BASE = {"records"}
LIB_BASE = BASE | {"lib-api", "platform"}
ALL_LIBRARIES = set(PROGRAMMER_LIBRARIES)
ALLOWED = {
    "records": BASE,
    "lib-api": BASE,
    "platform": BASE,
    # The programmer libraries, top down: chiplink -> devlink -> usblink -> the port
    # (the emulator, known to usblink only); boardlink beside devlink on usblink;
    # vmpool and logsink under all of them.
    "logsink": LIB_BASE,
    "vmpool": LIB_BASE | {"logsink"},
    "usblink": LIB_BASE | {"logsink", "emulator"},
    "linkcore": LIB_BASE | {"usblink", "logsink"},
    "devlink": LIB_BASE | {"usblink", "linkcore", "logsink"},
    "boardlink": LIB_BASE | {"usblink", "linkcore", "logsink"},
    "chiplink": LIB_BASE | {"devlink", "usblink", "linkcore", "vmpool", "logsink"},
    "lib": LIB_BASE,
    "emulator": LIB_BASE,
    # The data model and the engine use the libraries beneath the chip commands;
    # chips are reached through the plug-ins only, never through chiplink.
    "common": LIB_BASE | (ALL_LIBRARIES - {"chiplink"}),
    "engine": LIB_BASE | {"common", "engine-api"} | (ALL_LIBRARIES - {"chiplink"}),
    # The production program's site layer builds on the engine's core; the core
    # never reaches it (it asks it through its own interface).
    "engine-sites": LIB_BASE | {"common", "engine-api", "engine"} | (ALL_LIBRARIES - {"chiplink"}),
    # The engine's public headers stand on their own: nothing of its inside.
    "engine-api": BASE | {"common"},
    # The programs' start-up is where the emulator is installed.
    "startup": BASE | {"platform", "common", "emulator"},
    # Plug-ins reach the programmer libraries and their own frame, nothing above.
    "chipdll": LIB_BASE | ALL_LIBRARIES,
    "configdll": LIB_BASE | ALL_LIBRARIES,
    # The two programs: the engine's public interface, the data model and the
    # start-up; never the programmer libraries, the emulator or the engine's inside.
    # ui/ outside kovadesk/ holds the widgets and dialogs both programs share; the
    # main program's own folder builds on them, and neither they nor the production
    # program reach into it.
    "ui": BASE | {"platform", "common", "engine-api", "startup"},
    "ui-kovadesk": BASE | {"platform", "common", "engine-api", "startup", "ui"},
    "production": BASE | {"platform", "common", "engine-api", "startup", "ui"},
    "tests": None,  # tests, benchmarks and fuzzers may reach anything
}

# The link graph: the folders whose targets are programs, what they must not link
# themselves, what they must not reach through the libraries that become part of
# them, and the one library through which the emulator may come.
PROGRAM_FOLDERS = ("ui", "production")
NOT_LINKED_BY_PROGRAMS = set(PROGRAMMER_LIBRARIES) | {"kova_linkcore", "kova_emulator", "kova_engine_internal",
                                                      "kova_chipdrv"}
NOT_REACHED_BY_PROGRAMS = {"chiplink", "kova_emulator", "kova_engine_internal", "kova_chipdrv"}
EMULATOR_GATE = "kova_startup"
# Libraries whose own links become the program's (cmake --graphviz shapes).
PART_OF_THE_PROGRAM = {"octagon", "pentagon", "hexagon"}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")
SKIP_DIRS = {".git", "data", "scripts", "cmake"}
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.M)


TEST_AREA = re.compile(r"^tests/([^/]+)/")
SHARED_TEST_AREA = "support"
# Folders beside the tests that may use the shared fixtures but no test area.
FIXTURE_USERS = ("benchmarks/", "fuzz/")
# Shared fixtures that open the engine's inside to the tests: the tests' own, never
# a benchmark's or a fuzz target's.
TESTS_ONLY_FIXTURES = ("tests/support/engine/ProjectTestAccess.h",)


def test_area(rel):
    """The test area of a file (the folder below tests/), None outside them."""
    match = TEST_AREA.match(rel)
    return match.group(1) if match else None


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


def resolve(f, quoted, name, known, by_suffix):
    """The files of the tree an include of f may mean: beside f first (quoted), else
    every file whose path ends with the name."""
    beside = os.path.normpath(os.path.join(os.path.dirname(f), name)).replace(os.sep, "/")
    return [beside] if quoted and beside in known else by_suffix.get(name, [])


def check(root):
    """The forbidden include edges of the tree at root, and how many edges were checked."""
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
        area = test_area(f)
        if (area is not None and area != SHARED_TEST_AREA) or f.startswith(FIXTURE_USERS):
            problems += test_area_includes(root, f, area, known, by_suffix)
        if source is None or ALLOWED.get(source) is None:
            continue
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as stream:
            text = stream.read()
        for quoted, angled in INCLUDE.findall(text):
            name = quoted or angled
            targets = resolve(f, quoted, name, known, by_suffix)
            owners = {unit_of(t) for t in targets} - {None}
            if not owners:
                continue  # a system, outside or generated header
            edges += 1
            allowed = ALLOWED[source] | {source}
            if source in owners:
                continue  # a folder's own header (by that name) wins
            bad = sorted(o for o in owners if o not in allowed)
            if bad:
                shown = f'"{name}"' if quoted else f"<{name}>"
                problems.append(f"{f}: {shown} reaches {', '.join(bad)}, which {source} may not include")
    return problems, edges


def test_area_includes(root, f, area, known, by_suffix):
    """The includes of a test area's file that reach only into other areas (area
    None: of a benchmark or fuzz target, into any area)."""
    problems = []
    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as stream:
        text = stream.read()
    for quoted, angled in INCLUDE.findall(text):
        name = quoted or angled
        targets = resolve(f, quoted, name, known, by_suffix)
        areas = {test_area(t) for t in targets}
        if area is None and any(t in TESTS_ONLY_FIXTURES for t in targets):
            problems.append(f'{f}: "{name}" reaches test-only access, which only tests may include')
        if targets and None not in areas and area not in areas and SHARED_TEST_AREA not in areas:
            shown = f'"{name}"' if quoted else f"<{name}>"
            others = ", ".join(f"tests/{a}" for a in sorted(areas))
            problems.append(f"{f}: {shown} reaches {others}, {'another' if area else 'a'} test area")
    return problems


# A folder of the tree named in a CMakeLists.txt of a test area; in one of the
# benchmarks or fuzz targets (whose ../ is their own folder), by its full path.
CMAKE_TESTS_FOLDER = re.compile(r"(?:\$\{(?:CMAKE|PROJECT)_SOURCE_DIR\}/tests/|\.\./)([A-Za-z0-9_]+)(/[^\s)\"]*)?")
CMAKE_TESTS_FOLDER_BESIDE = re.compile(r"\$\{(?:CMAKE|PROJECT)_SOURCE_DIR\}/tests/([A-Za-z0-9_]+)(/[^\s)\"]*)?")


def cmake_naming_areas(root, listing, area, pattern):
    """The test areas other than `area` and the shared one whose folders or sources
    the CMakeLists.txt at listing names (files such as a sanitizer's suppression list
    excepted)."""
    with open(os.path.join(root, listing), encoding="utf-8", errors="replace") as stream:
        text = stream.read()
    problems = []
    for other, rest in pattern.findall(text):
        if other in (area, SHARED_TEST_AREA) or rest.endswith(".supp"):
            continue
        if rest.endswith((".cpp", ".cc", ".c")) or not os.path.splitext(rest)[1]:
            problems.append(f"{listing} names tests/{other}{rest}, {'another' if area else 'a'} test area")
    return problems


def check_test_cmake(root):
    """Other test areas' folders that a test area's, a benchmark's or a fuzz target's
    CMakeLists.txt names."""
    problems = []
    tests = os.path.join(root, "tests")
    for area in sorted(os.listdir(tests)) if os.path.isdir(tests) else []:
        listing = f"tests/{area}/CMakeLists.txt"
        if area != SHARED_TEST_AREA and os.path.isfile(os.path.join(root, listing)):
            problems += cmake_naming_areas(root, listing, area, CMAKE_TESTS_FOLDER)
    for top in FIXTURE_USERS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            if "CMakeLists.txt" in names:
                listing = os.path.relpath(os.path.join(folder, "CMakeLists.txt"), root).replace(os.sep, "/")
                problems += cmake_naming_areas(root, listing, None, CMAKE_TESTS_FOLDER_BESIDE)
    return problems


TARGET = re.compile(r"^\s*add_(?:library|executable)\(\s*([A-Za-z0-9_.+-]+)", re.M)
NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"\\]+)(?:\\n[^"]*)?"\s*,\s*shape\s*=\s*(\w+)', re.M)
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"', re.M)


def program_targets(root):
    """The targets defined in the programs' folders."""
    names = set()
    for top in PROGRAM_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("build"))
            for name in files:
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as stream:
                        names.update(TARGET.findall(stream.read()))
    return names


def check_graph(dot_text, programs):
    """The forbidden link edges of the programs' targets in a cmake --graphviz graph,
    and how many program targets were checked."""
    label, shape = {}, {}
    for node, name, node_shape in NODE.findall(dot_text):
        label[node], shape[node] = name, node_shape
    links = {}
    for source, target in EDGE.findall(dot_text):
        if source in label and target in label:
            links.setdefault(source, []).append(target)

    problems = []
    checked = 0
    for node in sorted(label, key=lambda n: label[n]):
        origin = label[node]
        if origin not in programs:
            continue
        checked += 1
        for target in links.get(node, []):
            if label[target] in NOT_LINKED_BY_PROGRAMS:
                problems.append(f"{origin} links {label[target]}, which a program may not link")
        # What the program's own static and interface libraries bring in.
        seen, queue, found = {node}, [node], set()
        while queue:
            current = queue.pop()
            for target in links.get(current, []):
                if target in seen:
                    continue
                seen.add(target)
                if label[target] in NOT_REACHED_BY_PROGRAMS and current != node:
                    found.add((label[current], label[target]))
                if label[target] != EMULATOR_GATE and shape[target] in PART_OF_THE_PROGRAM:
                    queue.append(target)
        for via, target in sorted(found):
            problems.append(f"{origin} reaches {target} through {via}, which a program may not link")
    return problems, checked


def configure_graph(root, cmake):
    """The target graph of a fresh configure of the tree (programs only, no tests)."""
    with tempfile.TemporaryDirectory(prefix="kova-graph-") as build:
        dot = os.path.join(build, "targets.dot")
        result = subprocess.run([cmake, "-S", root, "-B", build, "-DKOVA_TESTS=OFF", "-DKOVA_BENCHMARKS=OFF",
                                 "-DKOVA_FUZZ=OFF", "-DKOVA_GUI=ON", f"--graphviz={dot}"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            print(result.stdout)
            raise SystemExit("configure failed")
        with open(dot, encoding="utf-8") as stream:
            return stream.read()


def plant(root, tree):
    for name, text in tree.items():
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(root, name), "w") as stream:
            stream.write(text)


# The self-test's tree: the headers, then per rule a file with one planted edge the
# rule must find, and files with allowed edges that it must let pass.
SELF_TEST_HEADERS = {
    "include/kova/KovaContext.h": "",
    "include/kova/lib/WireProtocol.h": "",
    **{f"lib/{name}/include/kova/lib/{name}.h": "" for name in PROGRAMMER_LIBRARIES},
    "emulator/include/kova/emu/Emulator.h": "",
    "engine/Project.h": '#include "kova/KovaContext.h"\n',
    "engine/production/SiteRunner.h": "",
    "engine/include/kova/engine/Engine.h": "",
    "ui/kovadesk/DeskView.h": "",
    "ui/dialogs/SharedDialog.h": "",
    "tests/alpha/AlphaFixture.h": "",
    "tests/support/world/WorldFixture.h": "",
    "tests/support/engine/ProjectTestAccess.h": "",
}
# CMakeLists.txt of test areas, benchmarks and fuzz targets: (rule, folder, text,
# whether the check must report it).
SELF_TEST_CMAKE = [
    ("no other area's folder on the include path", "tests/gamma",
     "target_include_directories(t PRIVATE ${CMAKE_SOURCE_DIR}/tests/alpha)\n", True),
    ("no other area's sources", "tests/delta", "kova_add_test(t SOURCES ../alpha/AlphaTest.cpp)\n", True),
    ("the shared fixtures and a suppression file pass", "tests/epsilon",
     "target_include_directories(t PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/world)\n"
     "set(ENV LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/alpha/lsan.supp)\n", False),
    ("no test area's folder on a fuzz target's include path", "fuzz/zeta",
     "target_include_directories(f PRIVATE ${CMAKE_SOURCE_DIR}/tests/alpha)\n", True),
    ("a benchmark uses the shared fixtures and its own folder", "benchmarks/eta",
     "target_include_directories(b PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/world ../common)\n", False),
]
SELF_TEST_CASES = [
    # (rule, file, include line, unit the check must report or None when allowed)
    ("views see the engine's public headers only", "ui/View.cpp", '#include "Project.h"', "engine"),
    ("views never include a programmer library", "ui/Frame.cpp", '#include "kova/lib/usblink.h"', "usblink"),
    ("includes in angle brackets count", "ui/Sheet.cpp", "#include <kova/lib/vmpool.h>", "vmpool"),
    ("the emulator stays behind usblink", "common/Model.cpp", '#include "kova/emu/Emulator.h"', "emulator"),
    ("common never commands a chip", "common/Download.cpp", '#include "kova/lib/chiplink.h"', "chiplink"),
    ("the engine never commands a chip", "engine/Steps.cpp", "#include <kova/lib/chiplink.h>", "chiplink"),
    ("the engine's core never reaches its site layer", "engine/Dispatch.cpp", '#include "production/SiteRunner.h"',
     "engine-sites"),
    ("the site layer builds on the engine's core", "engine/production/Sites.cpp", '#include "Project.h"', None),
    ("the engine's public headers hold nothing of its inside", "engine/include/kova/engine/Status.h",
     '#include "Project.h"', "engine"),
    ("devlink stands under chiplink", "lib/devlink/Spi.cpp", '#include "kova/lib/chiplink.h"', "chiplink"),
    ("usblink stands under devlink", "lib/usblink/Port.cpp", '#include "kova/lib/devlink.h"', "devlink"),
    ("logsink stands under every library", "lib/logsink/Sink.cpp", '#include "kova/lib/vmpool.h"', "vmpool"),
    ("chiplink stands on devlink", "lib/chiplink/Session.cpp", '#include "kova/lib/devlink.h"', None),
    ("devlink stands on usblink", "lib/devlink/Link.cpp", "#include <kova/lib/usblink.h>", None),
    ("the engine uses the store", "engine/Loading.cpp", '#include "kova/lib/vmpool.h"', None),
    ("a view uses the engine's interface", "ui/Main.cpp", "#include <kova/engine/Engine.h>", None),
    ("a system header is no edge", "ui/Std.cpp", "#include <vector>", None),
    ("the production program keeps out of the main program's folder", "production/View.cpp",
     '#include "DeskView.h"', "ui-kovadesk"),
    ("the shared widgets keep out of the main program's folder", "ui/controls/Panel.cpp", '#include "DeskView.h"',
     "ui-kovadesk"),
    ("the production program uses the shared dialogs", "production/Frame.cpp", '#include "SharedDialog.h"', None),
    ("the main program uses the shared dialogs", "ui/kovadesk/Frame.cpp", '#include "SharedDialog.h"', None),
    ("a test area keeps out of another's files", "tests/beta/BetaTest.cpp", '#include "AlphaFixture.h"',
     "tests/alpha"),
    ("a test area uses the shared fixtures", "tests/beta/SharedTest.cpp", '#include "WorldFixture.h"', None),
    ("a test area includes the product", "tests/beta/ViewTest.cpp", '#include "kova/engine/Engine.h"', None),
    ("a fuzz target keeps out of the test areas' files", "fuzz/theta/FuzzTheta.cpp", '#include "AlphaFixture.h"',
     "tests/alpha"),
    ("a benchmark uses the shared fixtures", "benchmarks/iota/IotaBench.cpp", '#include "WorldFixture.h"', None),
    ("a benchmark keeps to the engine's public calls", "benchmarks/kappa/KappaBench.cpp",
     '#include "ProjectTestAccess.h"', "test-only access"),
    ("a test reaches the engine's inside through its access", "tests/beta/InsideTest.cpp",
     '#include "ProjectTestAccess.h"', None),
]

# The link graph's self-test: programs' targets with planted links.
SELF_TEST_GRAPH = """digraph "Kovatron" {
    "node0" [ label = "Kovadesk\\n(Kovadesk)", shape = egg ];
    "node1" [ label = "kova_ui_widgets", shape = octagon ];
    "node2" [ label = "kova_engine", shape = octagon ];
    "node3" [ label = "usblink", shape = doubleoctagon ];
    "node4" [ label = "kova_emulator", shape = doubleoctagon ];
    "node5" [ label = "kova_startup", shape = octagon ];
    "node6" [ label = "chiplink", shape = doubleoctagon ];
    "node7" [ label = "kova_ui_bad_widgets", shape = octagon ];
    "node8" [ label = "KvProduction", shape = egg ];
    "node9" [ label = "kova_engine_internal", shape = pentagon ];
    "node10" [ label = "kova_shortcut", shape = octagon ];
    "node0" -> "node1" [ style = dotted ] // Kovadesk -> kova_ui_widgets
    "node1" -> "node2"  // kova_ui_widgets -> kova_engine
    "node1" -> "node5"  // kova_ui_widgets -> kova_startup
    "node2" -> "node3" [ style = dotted ] // kova_engine -> usblink
    "node3" -> "node4" [ style = dotted ] // usblink -> kova_emulator
    "node5" -> "node4" [ style = dotted ] // kova_startup -> kova_emulator
    "node7" -> "node3"  // kova_ui_bad_widgets -> usblink
    "node8" -> "node9" [ style = dotted ] // KvProduction -> kova_engine_internal
    "node8" -> "node10" [ style = dotted ] // KvProduction -> kova_shortcut
    "node10" -> "node6" [ style = dotted ] // kova_shortcut -> chiplink
}
"""
SELF_TEST_PROGRAMS = {"Kovadesk", "kova_ui_widgets", "kova_ui_bad_widgets", "KvProduction"}
SELF_TEST_GRAPH_EXPECTED = {
    # rule -> the problem it must report
    "a program links no programmer library": "kova_ui_bad_widgets links usblink, which a program may not link",
    "a program links nothing of the engine's inside":
        "KvProduction links kova_engine_internal, which a program may not link",
    "no library of a program brings in chiplink":
        "KvProduction reaches chiplink through kova_shortcut, which a program may not link",
}


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        plant(root, SELF_TEST_HEADERS)
        plant(root, {f: line + "\n" for _, f, line, _ in SELF_TEST_CASES})
        problems, _ = check(root)
    for rule, f, line, unit in SELF_TEST_CASES:
        mine = [p for p in problems if p.startswith(f + ":")]
        wanted = [f"reaches {unit}"] if unit else []
        if [w for w in wanted if not any(w in p for p in mine)] or (not unit and mine) or len(mine) > len(wanted):
            failures.append(f"include rule '{rule}': {f} {line!r} gave {mine or 'no problem'}")
    with tempfile.TemporaryDirectory() as root:
        plant(root, {f"{folder}/CMakeLists.txt": text for _, folder, text, _ in SELF_TEST_CMAKE})
        problems = check_test_cmake(root)
    for rule, folder, _, reported in SELF_TEST_CMAKE:
        mine = [p for p in problems if p.startswith(f"{folder}/")]
        if bool(mine) != reported:
            failures.append(f"test area rule '{rule}': gave {mine or 'no problem'}")
    # Angle brackets never look beside the file: a same-named header there is no edge.
    with tempfile.TemporaryDirectory() as root:
        plant(root, {"ui/vector": "", "ui/Std.cpp": "#include <vector>\n"})
        if check(root)[1] != 0:
            failures.append("include rule 'angle brackets skip the including folder'")

    problems, checked = check_graph(SELF_TEST_GRAPH, SELF_TEST_PROGRAMS)
    for rule, expected in SELF_TEST_GRAPH_EXPECTED.items():
        if expected not in problems:
            failures.append(f"link rule '{rule}': not found in {problems}")
    if len(problems) != len(SELF_TEST_GRAPH_EXPECTED) or checked != 4:
        failures.append(f"link rules: emulator through start-up or usblink must pass: {problems}, {checked} checked")
    for failure in failures:
        print("self-test failed:", failure)
    if not failures:
        print(f"self-test passed: {len(SELF_TEST_CASES)} include cases, {len(SELF_TEST_GRAPH_EXPECTED)} link cases")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--graph", help="a cmake --graphviz file of the build")
    parser.add_argument("--configure", metavar="CMAKE", help="configure the tree afresh and check its graph")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    root = os.path.abspath(args.root)
    if args.graph or args.configure:
        if args.graph:
            with open(args.graph, encoding="utf-8") as stream:
                dot = stream.read()
        else:
            dot = configure_graph(root, args.configure)
        programs = program_targets(root)
        problems, checked = check_graph(dot, programs)
        for p in problems:
            print(p)
        print(f"{checked} program targets checked, {len(problems)} links not allowed")
        return 1 if problems or checked == 0 else 0
    problems, edges = check(root)
    problems += check_test_cmake(root)
    for p in problems:
        print(p)
    print(f"{edges} include edges checked, {len(problems)} not allowed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
