#!/usr/bin/env python3
"""Refuses a call that gives the operating system a file name outside the file-system seam.

The engine and the game keep names in the code page (cp1250); only the seam
(platform/sys) gives them to the system in its own form (UTF-8). A call of the
C library, std::filesystem, a C++ file stream, Qt's file classes or SDL's file
reader elsewhere would hand over the code page's bytes, and a name with á, é,
ő or ű would reach no file or another one. A few places give the system names
that never were the code page's (the window toolkit's runtime folder); they
are listed below with why. Usage:
  check_file_names.py <repository root>   check the tree; exit 1 on a call outside the seam
  check_file_names.py --self-test         plant such calls in a scratch tree and check that
                                          they are refused (and a clean tree passes)
"""
import os
import re
import sys
import tempfile

SOURCE_EXTS = (".h", ".hpp", ".cpp", ".cc")
SCANNED_ROOTS = ("platform", "engine", "game", "tools")
# The seam's own layer converts the names it gives the system.
SEAM = "platform/sys/"
# Qt's settings reader (QSettings) and file dialog are not listed: the game
# gives them names converted with the code page's table (ToQString) and takes
# the dialog's answer back exactly (FromQStringExact), and Qt gives the system
# the UTF-8 form, as the seam does.
# Files that give the system names of their own, never an engine or game name.
ALLOWED = {
    # Qt's private runtime folder: made from $TMPDIR for Qt, which reads the
    # variable in the file system's form itself.
    "platform/ui/RuntimeDir.cpp",
}
# C library and POSIX calls that take or give a name. Names that are also
# common words of C++ code (a lambda named rename, std::remove of the
# algorithms, a member open()) count only called from the global namespace
# ("::rename("); the others count as any free call, not as a member call.
QUALIFIED = re.compile(r"(^|[^\w:])::(open|openat|creat|rename|renameat|remove|stat|access|truncate)\s*\(")
FREE = re.compile(
    r"(^|[^\w.>:])(::|std::)?(fopen|freopen|unlink|unlinkat|mkdir|rmdir|opendir|scandir|lstat|readlink|realpath|"
    r"getcwd|chdir|mkstemp|mkostemp|mkdtemp|tmpnam|tempnam)\s*\(")
OTHERS = [
    (re.compile(r"std::filesystem\b"), "std::filesystem"),
    (re.compile(r"\bstd::[io]?fstream\b"), "a C++ file stream"),
    (re.compile(r"\b(QFile|QFileInfo|QDir|QDirIterator|QSaveFile|QTemporaryFile|QLockFile)\b"), "a Qt file class"),
    (re.compile(r"\bSDL_(LoadWAV|RWFromFile)\s*\("), "SDL's file reader"),
]
COMMENT = re.compile(r"^\s*//")


def problems_of(full, rel):
    if rel.startswith(SEAM) or rel in ALLOWED:
        return []
    problems = []
    with open(full, encoding="utf-8", errors="replace") as f:
        for number, text in enumerate(f, 1):
            if COMMENT.match(text):
                continue
            code = text.split("//", 1)[0]
            if code.lstrip().startswith("#include"):
                continue
            m = QUALIFIED.search(code) or FREE.search(code)
            if m:
                call = m.group(2) if m.re is QUALIFIED else m.group(3)
                problems.append(f"{rel}:{number}: {call}() gives the system a name outside the seam")
                continue
            for pattern, what in OTHERS:
                if pattern.search(code):
                    problems.append(f"{rel}:{number}: {what} reaches the file system outside the seam")
                    break
    return problems


def check(root):
    problems = []
    for top in SCANNED_ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXTS):
                    full = os.path.join(dirpath, name)
                    problems.extend(problems_of(full, os.path.relpath(full, root).replace(os.sep, "/")))
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def put(path, text):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        put("platform/sys/FileSystem.cpp", "int Open(const char* p) { return ::open(p, 0); }\n")
        put("engine/access/Database.cpp",
            "// ::open( in a comment\nvoid F() { file.Open(name); ds.open(); std::remove(v.begin(), v.end(), 1); }\n"
            "auto rename = [&](Def& d) { d.SetName(n); };\nvoid G() { rename(def); stat(); }\n")
        put("game/Service.cpp", "#include <QFileDialog>\nQString Ask() { return dialog->selectedFiles().front(); }\n")
        clean = check(root)
        if clean:
            print("self-test: a clean tree was refused:", *clean, sep="\n  ")
            return 1
        put("engine/access/Repair.cpp", "void R() {\n  ::rename(a.c_str(), b.c_str());\n  unlink(c);\n}\n")
        put("engine/local/Registry.cpp", "auto p = std::filesystem::absolute(path);\n")
        put("game/Settings.cpp", "bool E() { return QFileInfo::exists(name); }\n")
        put("platform/ui/Wave.cpp", "void L() { SDL_LoadWAV(name.c_str(), &spec, &raw, &length); }\n")
        put("tools/Demo.cpp", "void W() { std::ofstream out(path); }\n")
        wrong = check(root)
        expected = ["engine/access/Repair.cpp:2", "engine/access/Repair.cpp:3", "engine/local/Registry.cpp:1", "game/Settings.cpp:1",
                    "platform/ui/Wave.cpp:1", "tools/Demo.cpp:1"]
        missing = [e for e in expected if not any(p.startswith(e + ":") for p in wrong)]
        if missing or len(wrong) != len(expected):
            print("self-test: planted calls not reported as expected:", *wrong, sep="\n  ")
            return 1
        print("self-test: planted calls outside the seam refused:", *wrong, sep="\n  ")
        return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    print(f"file-name check: {len(problems)} call(s) outside the seam")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
