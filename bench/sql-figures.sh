#!/usr/bin/env bash
# The SQL figures against SQLite, reproduced by one command from a clean
# checkout: builds the Release configuration with the benchmarks (tests and
# game off) into its own build folder, runs the step benchmark (bench_sql)
# the scaling benchmark (bench_sql_scale) and the planning benchmark
# (bench_sql_parse: nested queries, repeated items, join chains) five times each pinned to two
# cores, and prints what a figure must be read with: the commit, the build
# type, the compiler and its flags, both sides' settings as the benchmarks
# read them back from their open connections, the machine's load, and every
# row's median times and median ratio (engine / SQLite; the ratio of each run
# is taken within that run, then the median of the five).
#
#   bench/sql-figures.sh [OUT_DIR]
#
# Environment: KST_SQL_SCALE_ROWS table sizes of the scaling rows (default
# 100000,1000000; add 5000000 for the largest, which takes minutes to fill),
# CORES (default 0,1), JOBS build jobs (default 4), BUILD_DIR (default
# build/release-bench). ccache is used when it is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release-bench}
out=${1:-$build/figures}
cores=${CORES:-0,1}
export KST_SQL_SCALE_ROWS=${KST_SQL_SCALE_ROWS:-100000,1000000}

launcher=()
if command -v ccache > /dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKST_BUILD_BENCH=ON -DKST_BUILD_TESTS=OFF \
  -DKST_BUILD_GAME=OFF "${launcher[@]}" > /dev/null
cmake --build "$build" -j "${JOBS:-4}" --target bench_sql bench_sql_scale bench_sql_parse > "$build/figures-build.log" 2>&1 ||
  { tail -30 "$build/figures-build.log"; exit 1; }

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
commit=$(git -C "$root" rev-parse HEAD 2> /dev/null || echo "not a git checkout")
dirty=$(git -C "$root" status --porcelain --untracked-files=no 2> /dev/null | head -c1)
echo "commit:      $commit${dirty:+ (with uncommitted changes)}"
echo "build type:  $(cache CMAKE_BUILD_TYPE) in $build"
echo "compiler:    $(cache CMAKE_CXX_COMPILER) ($("$(cache CMAKE_CXX_COMPILER)" --version | head -1))"
echo "flags:       $(cache CMAKE_CXX_FLAGS) $(cache CMAKE_CXX_FLAGS_RELEASE)"
# The exact command line of one engine source, as the build ran it.
python3 - "$build/compile_commands.json" << 'EOF'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("engine/sql/Query.cpp"):
        words = entry["command"].split()
        flags = [w for w in words[1:] if w.startswith(("-O", "-D", "-f", "-m", "-g", "-std"))]
        print("engine obj:  " + " ".join(flags))
EOF
echo "cpu:         $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), pinned to cores $cores"
echo "scale rows:  $KST_SQL_SCALE_ROWS"

"$root/bench/run-medians.sh" "$build" "$out" "$cores" '^bench_sql(_scale|_parse)?$'
grep '^==' "$out/medians.txt" | sed 's/^== /run:         /'

python3 - "$out" << 'EOF'
import json, os, sys
out = sys.argv[1]
for name in ("bench_sql", "bench_sql_scale"):
    data = json.load(open(os.path.join(out, name + ".json")))
    context = data["context"]
    print(f"\n{name}")
    print(f"  SQLite: {context.get('peer', '?')}")
    print(f"  engine: {context.get('engine', '?')}")
    if "syscall" in context:
        print(f"  system call here: {context['syscall']}")
    rows = [b for b in data["benchmarks"] if b.get("aggregate_name") == "median"]
    failed = [b for b in data["benchmarks"] if b.get("error_occurred")]
    for b in failed:
        print(f"  FAILED {b['run_name']}: {b.get('error_message', '')}")
    print(f"  {'row':32} {'kst ms':>10} {'sqlite ms':>10} {'ratio':>7} {'cpu ratio':>9} {'syscalls/stmt kst, sqlite':>26}")
    for b in rows:
        if name == "bench_sql":
            steps = sorted(k[: -len("_ratio")] for k in b if k.endswith("_ratio"))
            for step in steps:
                print(f"  {step:32} {b[step + '_kst_ms']:10.2f} {b[step + '_sqlite_ms']:10.2f} {b[step + '_ratio']:7.2f}")
        else:
            row = b["run_name"].split("/iterations")[0]
            calls = f"{b['kst_syscalls']:12.1f} {b['sqlite_syscalls']:12.1f}" if "kst_syscalls" in b else ""
            print(f"  {row:32} {b['kst_ms']:10.2f} {b['sqlite_ms']:10.2f} {b['ratio']:7.2f} {b['ratio_cpu']:9.2f} {calls}")
EOF

# The planning rows as the benchmark prints them: each row's median times
# and its ratio to SQLite preparing the same text.
echo
echo "bench_sql_parse"
sed -n '/^== bench_sql_parse/,/^== /p' "$out/medians.txt" | grep -v '^==' | sed 's/^/  /'
