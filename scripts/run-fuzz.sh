#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each for a
# fixed time.
#
#   scripts/run-fuzz.sh [seconds] [target...]     (default: 20 s, every target)
#
# Each target fuzzes from its seeds in fuzz/corpus/<target>/ (read only) and
# keeps what it discovers in build/fuzz/work/<target>/; fuzz/<target>.dict,
# when present, is its dictionary. A crash, a sanitizer report, a leak, a
# timeout or running out of memory fails the run, and the input that did it is
# kept in build/fuzz/crashes/. To keep it for good: copy it into
# fuzz/corpus/<target>/ (the test build replays every corpus file) and add a
# regression test of the fault under tests/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true

cc=clang-14; cxx=clang++-14
command -v "$cxx" > /dev/null || { cc=clang; cxx=clang++; }

CC=$cc CXX=$cxx cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKST_BUILD_FUZZ=ON -DKST_BUILD_TESTS=OFF -DKST_BUILD_BENCH=OFF -DKST_BUILD_GAME=OFF > /dev/null
cmake --build build/fuzz -j "$(nproc)" -- --quiet

# libFuzzer installs its own handlers; these make every sanitizer finding fatal.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

mkdir -p build/fuzz/crashes
status=0
for name in "${targets[@]}"; do
  corpus="fuzz/corpus/$name"
  work="build/fuzz/work/$name"
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0
        -artifact_prefix="build/fuzz/crashes/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  dirs=("$work")
  [ -d "$corpus" ] && dirs+=("$corpus")
  echo "fuzz: $name for ${seconds}s"
  if ! "build/fuzz/fuzz/$name" "${args[@]}" "${dirs[@]}" > "build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; the input is in build/fuzz/crashes/:"
    ls -t build/fuzz/crashes/ | grep "^$name-" | head -n 3 | sed 's/^/  /'
    tail -n 60 "build/fuzz/$name.log"
    status=1
  fi
done
exit $status
