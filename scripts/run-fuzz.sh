#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each for a
# fixed time.
#
#   scripts/run-fuzz.sh [seconds] [target...]     (default: 20 s, every target)
#
# Each target fuzzes from its seeds in fuzz/corpus/<target>/ (read only) and
# keeps what it discovers in build/fuzz/work/<target>/; fuzz/<target>.dict,
# when present, is its dictionary. A crash, a sanitizer report, a failed
# assert, a leak, a timeout or running out of memory fails the run, and the
# input that did it is kept in build/fuzz/crashes/. To keep it for good: copy
# it into fuzz/corpus/<target>/ (the test build replays every corpus file) and
# add a regression test of the fault under tests/.
#
# Targets run side by side, up to KST_FUZZ_JOBS at once (default: the number
# of processors, at most 4), so the whole run takes about seconds * targets /
# jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

cc=clang-14; cxx=clang++-14
command -v "$cxx" > /dev/null || { cc=clang; cxx=clang++; }

# Line tables are all a sanitizer report needs, and they compile much faster
# than full debug information; asserts stay on (no NDEBUG), since an engine
# assert that fires is a finding. Only the fuzz targets and the libraries they
# link are built.
CC=$cc CXX=$cxx cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
    -DKST_BUILD_FUZZ=ON -DKST_BUILD_TESTS=OFF -DKST_BUILD_BENCH=OFF -DKST_BUILD_GAME=OFF > /dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}" -- --quiet

# libFuzzer installs its own handlers; these make every sanitizer finding fatal.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

parallel=${KST_FUZZ_JOBS:-$(nproc)}
[ -n "${KST_FUZZ_JOBS:-}" ] || [ "$parallel" -le 4 ] || parallel=4

# Runs one target; its output goes to build/fuzz/<target>.log and its exit
# status to build/fuzz/<target>.status.
run_target() {
  local name=$1
  local corpus="fuzz/corpus/$name" work="build/fuzz/work/$name"
  mkdir -p "$work"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0
              -artifact_prefix="build/fuzz/crashes/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  local dirs=("$work")
  [ -d "$corpus" ] && dirs+=("$corpus")
  local rc=0
  "build/fuzz/fuzz/$name" "${args[@]}" "${dirs[@]}" > "build/fuzz/$name.log" 2>&1 || rc=$?
  echo "$rc" > "build/fuzz/$name.status"
}

mkdir -p build/fuzz/crashes
running=0
for name in "${targets[@]}"; do
  rm -f "build/fuzz/$name.status"
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz: $name for ${seconds}s"
  run_target "$name" &
  running=$((running + 1))
done
wait

status=0
for name in "${targets[@]}"; do
  rc=$(cat "build/fuzz/$name.status" 2> /dev/null || echo "no status")
  [ "$rc" = 0 ] && continue
  echo "fuzz: $name FAILED ($rc); the input is in build/fuzz/crashes/:"
  { ls -t build/fuzz/crashes/ | grep "^$name-" | head -n 3 | sed 's/^/  /'; } || true
  tail -n 60 "build/fuzz/$name.log" || true
  status=1
done
exit $status
