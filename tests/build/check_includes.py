#!/usr/bin/env python3
"""Refuses an #include that points to a layer its folder may not use.

The allowed layers are in layers.txt beside this script. Usage:
  check_includes.py <repository root>     check the tree; exit 1 on a wrong-way include
  check_includes.py --self-test           plant a wrong-way include in a scratch tree and
                                          check that it is refused (and a clean one passes)
"""
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_EXTS = (".h", ".hpp", ".cpp", ".cc")
SCANNED_ROOTS = ("platform", "engine", "game", "tools", "tests")
QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
# Headers of the windowing, sound and image libraries.
UI_LIBRARY = re.compile(r'^(Q[A-Za-z]*(/|$)|Qt[A-Za-z]*/|SDL2?/|SDL[_.]|jpeglib\.h$|jerror\.h$)')


def load_layers(path):
    """(allowed, qt, fixtures): each folder's layers with all they use, the folders
    that may include UI libraries, and the extra layers a test folder may use."""
    direct, qt, fixtures = {}, set(), {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("qt:"):
                qt.update(line[3:].split())
                continue
            words = line.split()
            if words[0].startswith("tests/"):
                fixtures[words[0][len("tests/"):]] = words[1:]
                continue
            direct[words[0]] = words[1:]
    allowed = {}
    for folder in direct:
        seen, todo = set(), list(direct[folder])
        while todo:
            layer = todo.pop()
            if layer in seen:
                continue
            if layer not in direct:
                raise SystemExit(f"layers.txt: {folder} uses unknown layer {layer}")
            seen.add(layer)
            todo.extend(direct[layer])
        allowed[folder] = seen
    for folder, extra in fixtures.items():
        if folder not in direct:
            raise SystemExit(f"layers.txt: fixture line for unknown folder tests/{folder}")
        fixtures[folder] = set(extra).union(*(allowed[e] for e in extra))
    return allowed, qt, fixtures


def layer_of(path, layers):
    """The longest layer folder that holds `path` (a path from the root), or None."""
    best = None
    for layer in layers:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def check(root, layers_path):
    allowed, qt, fixtures = load_layers(layers_path)
    layers = list(allowed)
    problems = []
    for top in SCANNED_ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_EXTS):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                problems.extend(check_file(full, rel, layers, allowed, qt, fixtures))
    return problems


def check_file(full, rel, layers, allowed, qt, fixtures):
    is_test = rel.startswith("tests/")
    subject = rel[len("tests/"):] if is_test else rel
    own = layer_of(subject, layers)
    if is_test and subject.startswith("support/"):
        return []  # shared test helpers serve every layer's tests
    if own is None:
        return [] if is_test else [f"{rel}: folder has no line in layers.txt"]
    may_use = allowed[own] | {own}
    if is_test:
        may_use = may_use | fixtures.get(own, set())
    problems = []
    with open(full, encoding="utf-8", errors="replace") as f:
        for number, text in enumerate(f, 1):
            m = QUOTED.match(text)
            if m:
                target = m.group(1)
                if target.startswith("tests/"):
                    if not is_test:
                        problems.append(f"{rel}:{number}: production code includes test helper {target}")
                        continue
                    inner = target[len("tests/"):]
                    if inner.startswith("support/"):
                        continue
                    target_layer = layer_of(inner, layers)
                else:
                    target_layer = layer_of(target, layers)
                    if target_layer is None:
                        continue  # a header beside the file, or a library's own
                if target_layer not in may_use:
                    problems.append(f"{rel}:{number}: {own} may not include {target} ({target_layer})")
                continue
            m = ANGLED.match(text)
            if m and UI_LIBRARY.match(m.group(1)) and own not in qt:
                problems.append(f"{rel}:{number}: {own} may not include <{m.group(1)}>")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def put(path, text):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        put("engine/storage/btree/Key.h", '#include "engine/storage/pager/Page.h"\n#include "engine/core/Variant.h"\n')
        put("tests/engine/storage/btree/Key_test.cpp", '#include "tests/support/TempDir.h"\n#include "engine/storage/btree/Key.h"\n')
        clean = check(root, os.path.join(HERE, "layers.txt"))
        if clean:
            print("self-test: a clean tree was refused:", *clean, sep="\n  ")
            return 1
        put("engine/core/Values.h", '#include "engine/storage/table/TableData.h"\n')
        put("engine/expr/Show.cpp", "#include <QtWidgets/QMessageBox>\n")
        put("tests/engine/core/Values_test.cpp", '#include "tests/engine/storage/file/DiskTestDatabase.h"\n')
        wrong = check(root, os.path.join(HERE, "layers.txt"))
        expected = ["engine/core/Values.h:1", "engine/expr/Show.cpp:1", "tests/engine/core/Values_test.cpp:1"]
        missing = [e for e in expected if not any(p.startswith(e + ":") for p in wrong)]
        if missing or len(wrong) != len(expected):
            print("self-test: planted wrong-way includes not reported as expected:", *wrong, sep="\n  ")
            return 1
        print("self-test: planted wrong-way includes refused:", *wrong, sep="\n  ")
        return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1], os.path.join(HERE, "layers.txt"))
    for p in problems:
        print(p)
    print(f"include check: {len(problems)} wrong-way include(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
