#!/usr/bin/env python3
"""Refuses two named engine errors that share a native code.

Every native code is declared once, as `inline constexpr TKSTError kErrX{code, "text"};`
in its layer's error header, and belongs to one raising place. This reads every such
declaration under engine/ (any file, any layer, so headers added later are picked up by
the pattern) and fails, naming both, when two declare the same code.

A code the file format fixes at two places is declared once with its number and once as
`{kErrOther.code, ...}`: that sharing is stated, so it passes, but the constant it names
must exist. A code written any other way (an expression, a macro) is refused, because
it could not be checked.

Usage:
  check_error_codes.py <repository root>    check engine/; exit 1 on a shared code
  check_error_codes.py --self-test          plant declarations in a scratch tree and
                                            check that a shared code is refused
"""
import argparse
import os
import pathlib
import re
import sys
import tempfile

SOURCE_EXTS = (".h", ".hpp", ".cpp", ".cc")
DECLARATION = re.compile(
    r"\binline\s+constexpr\s+(?:kst::)?TKSTError\s+(\w+)\s*"
    r"(?:=\s*(?:(?:kst::)?TKSTError\s*)?)?\{\s*([^,{}]*?)\s*,")
NUMBER = re.compile(r"^\d+$")
ALIAS = re.compile(r"^(?:kst::)?(\w+)\.code$")
COMMENT_OR_STRING = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*"', re.S)


def blank_comments(text):
    """The text with comments blanked (newlines kept, so line numbers hold);
    string literals are kept as they are."""
    def blank(m):
        s = m.group(0)
        return s if s.startswith('"') else re.sub(r"[^\n]", " ", s)
    return COMMENT_OR_STRING.sub(blank, text)


def declarations(root):
    """(name, code text, "path:line") of every declaration under root/engine."""
    found = []
    for path in sorted(pathlib.Path(root, "engine").rglob("*")):
        if path.suffix not in SOURCE_EXTS or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        text = blank_comments(path.read_text(encoding="utf-8", errors="replace"))
        for m in DECLARATION.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            found.append((m.group(1), m.group(2), f"{rel}:{line}"))
    return found


def check(root):
    """(problems, number of constants, number of stated sharings)."""
    decls = declarations(root)
    problems = []
    by_name = {}
    for name, code, where in decls:
        if name in by_name:
            problems.append(f"{where}: {name} is declared again (first at {by_name[name][1]})")
            continue
        by_name[name] = (code, where)
    owners = {}  # code -> (name, where) of its numbered declaration
    aliases = 0
    for name, (code, where) in by_name.items():
        if NUMBER.match(code):
            number = int(code)
            if number in owners:
                other, other_where = owners[number]
                problems.append(f"{where}: {name} shares code {number} with {other} ({other_where})")
            else:
                owners[number] = (name, where)
        elif ALIAS.match(code):
            aliases += 1
        else:
            problems.append(f"{where}: {name} has a code that is not a number: {code}")
    for name, (code, where) in by_name.items():
        m = ALIAS.match(code)
        if m and m.group(1) not in by_name:
            problems.append(f"{where}: {name} takes the code of {m.group(1)}, which is not declared")
        elif m and not NUMBER.match(by_name[m.group(1)][0]):
            problems.append(f"{where}: {name} takes the code of {m.group(1)}, which has no number of its own")
    return problems, len(by_name), aliases


def plant(root, files):
    """Writes {path: text} under root."""
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    with tempfile.TemporaryDirectory() as root:
        plant(root, {
            "engine/core/CoreErrors.h":
                'inline constexpr TKSTError kErrA{10001, "A %d"};\n'
                'inline constexpr TKSTError kErrB{\n    10002, "B, {braces} and 10001 in the text"};\n'
                '// inline constexpr TKSTError kErrOld{10001, "commented out"};\n'
                'inline constexpr TKSTError kErrShared{kErrA.code, "the same place"};\n',
            "engine/storage/btree/BTreeErrors.h": 'inline constexpr TKSTError kErrC{30412, "C"};\n',
        })
        problems, count, aliases = check(root)
        if problems or count != 4 or aliases != 1:
            print("self-test: a clean tree was refused or misread:", count, aliases, *problems, sep="\n  ")
            return 1
        # Another layer's header, added later, takes a code already in use.
        plant(root, {
            "engine/storage/disk/DiskErrors.h":
                'inline constexpr kst::TKSTError kErrD = {30412, "D"};\n'
                'inline constexpr TKSTError kErrE{kErrMissing.code, "E"};\n'
                'inline constexpr TKSTError kErrF{10000 + 3, "F"};\n',
        })
        problems, _, _ = check(root)
        expected = [
            "engine/storage/disk/DiskErrors.h:1: kErrD shares code 30412 with kErrC (engine/storage/btree/BTreeErrors.h:1)",
            "engine/storage/disk/DiskErrors.h:2: kErrE takes the code of kErrMissing",
            "engine/storage/disk/DiskErrors.h:3: kErrF has a code that is not a number",
        ]
        unexplained = [p for p in problems if not any(p.startswith(e) for e in expected)]
        unreported = [e for e in expected if not any(p.startswith(e) for p in problems)]
        verdict = "refused" if not unexplained and not unreported else "not reported as expected"
        print(f"self-test: planted shared codes {verdict}:", *problems, sep="\n  ")
        return 0 if verdict == "refused" else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root", nargs="?", help="the repository root")
    parser.add_argument("--self-test", action="store_true", help="check the check on a planted tree")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.root:
        parser.error("give the repository root or --self-test")
    problems, count, aliases = check(args.root)
    print(*problems, sep="\n", end="\n" if problems else "")
    print(f"error code check: {count} named errors, {aliases} stated sharing(s), "
          f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
