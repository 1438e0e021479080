#!/usr/bin/env bash
# Long run of the random-query differential test: seeds one after another,
# each in a process of its own (so that a crash ends one seed, not the run),
# until the statement budget or the time is used up.
#   scripts/run-sqlfuzz.sh [statements] [seconds] [first seed] [build dir]
# Each seed's report goes to <build dir>/sqlfuzz/seed-<n>.txt (KST_SQLFUZZ_OUT
# names another folder); a crash keeps
# the schema and the statement it was running in seed-<n>.crash. The
# environment passes through: KST_SQLFUZZ_KNOWN_SHAPES=1 also generates the
# shapes known to fail, KST_SQLFUZZ_README_ONLY=1 models only the README's
# rules. The summary adds up the findings by class over all seeds.
set -uo pipefail
cd "$(dirname "$0")/.."
budget=${1:-100000}
seconds=${2:-3600}
seed=${3:-1}
build=${4:-build/test}
per_seed=${KST_SQLFUZZ_PER_SEED:-2000}
exe="$build/tests/test_engine_sql"
[ -x "$exe" ] || { echo "no $exe: build the target test_engine_sql first" >&2; exit 2; }
out=${KST_SQLFUZZ_OUT:-$build/sqlfuzz}
mkdir -p "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
start=$(date +%s)
run=0
while [ "$run" -lt "$budget" ] && [ $(( $(date +%s) - start )) -lt "$seconds" ]; do
  left=$(( seconds - ($(date +%s) - start) ))
  KST_SQLFUZZ_SEED=$seed KST_SQLFUZZ_STATEMENTS=$per_seed KST_SQLFUZZ_SECONDS=$left \
    KST_SQLFUZZ_REPORT="$out/seed-$seed.txt" KST_SQLFUZZ_TRACE="$out/trace-$seed" \
    "$exe" --gtest_filter='SQLRandomDifferential.*' > "$out/seed-$seed.log" 2>&1
  if [ -f "$out/seed-$seed.txt" ]; then
    n=$(sed -n 's/^statements \([0-9]*\),.*/\1/p' "$out/seed-$seed.txt")
    run=$(( run + ${n:-0} ))
    rm -f "$out/trace-$seed"
  else
    # The process died: keep what it was running.
    mv "$out/trace-$seed" "$out/seed-$seed.crash" 2> /dev/null
    echo "seed $seed: crashed, see $out/seed-$seed.crash and .log"
  fi
  seed=$(( seed + 1 ))
done
echo "statements run: $run"
cat "$out"/seed-*.txt 2> /dev/null | awk '/^  [0-9]+  [a-z-]+ \/ / && !/\|/ { n[substr($0, index($0, $2))] += $1 } END { for (k in n) printf "%8d  %s\n", n[k], k }' | sort -rn
ls "$out"/*.crash 2> /dev/null | sed 's/^/crash: /'
