#!/usr/bin/env bash
# Long run of the random multi-process test: seeds one after another, each in
# a test process of its own (which starts and kills its own processes), until
# the round budget or the time is used up.
#   scripts/run-mpfuzz.sh [rounds] [seconds] [first seed] [build dir]
# Each seed's report goes to <build dir>/mpfuzz/seed-<n>.txt (KST_MPFUZZ_OUT
# names another folder), its output to seed-<n>.log, and every operation of
# each round that found something to trace-<n>.txt. KST_MPFUZZ_PER_SEED
# rounds run per seed (5). The environment passes through: the test's
# KST_MPFUZZ_* settings (KST_MPFUZZ_KNOWN_SHAPES=1 also plays the shapes
# known to fail, KST_MPFUZZ_OPERATIONS, KST_MPFUZZ_KILL_EVERY_OPS, ...). The
# summary adds up the figures and the findings by class over all seeds.
set -uo pipefail
cd "$(dirname "$0")/.."
budget=${1:-200}
seconds=${2:-3600}
seed=${3:-1}
build=${4:-build/test}
per_seed=${KST_MPFUZZ_PER_SEED:-5}
exe="$build/tests/test_engine_sql"
[ -x "$exe" ] || { echo "no $exe: build the target test_engine_sql first" >&2; exit 2; }
out=${KST_MPFUZZ_OUT:-$build/mpfuzz}
mkdir -p "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
start=$(date +%s)
run=0
while [ "$run" -lt "$budget" ] && [ $(( $(date +%s) - start )) -lt "$seconds" ]; do
  left=$(( seconds - ($(date +%s) - start) ))
  rm -f "$out/seed-$seed.txt" "$out/trace-$seed.txt"
  KST_MPFUZZ_SEED=$seed KST_MPFUZZ_ROUNDS=$per_seed KST_MPFUZZ_SECONDS=$left \
    KST_MPFUZZ_REPORT="$out/seed-$seed.txt" KST_MPFUZZ_TRACE="$out/trace-$seed.txt" \
    "$exe" --gtest_filter='MultiProcessRandom.ProcessesKilled*' > "$out/seed-$seed.log" 2>&1
  if [ -f "$out/seed-$seed.txt" ]; then
    n=$(sed -n 's/^seed [0-9]*: rounds \([0-9]*\),.*/\1/p' "$out/seed-$seed.txt")
    run=$(( run + ${n:-0} ))
  else
    echo "seed $seed: the test process died, see $out/seed-$seed.log"
    run=$(( run + 1 ))
  fi
  seed=$(( seed + 1 ))
done
# The figures, added up from each report's first line.
cat "$out"/seed-*.txt 2> /dev/null | awk '
  function num(label) { return match($0, label " [0-9]+") ? substr($0, RSTART + length(label) + 1, RLENGTH - length(label) - 1) + 0 : 0 }
  /^seed [0-9]+: rounds/ {
    r += num("rounds"); o += num("operations"); c += num("commits"); f += num("refusals"); x += num("restructures")
    k += num("kills"); b += match($0, /\([0-9]+ inside/) ? substr($0, RSTART + 1, RLENGTH - 8) + 0 : 0
    l += num("overlapped operations")
    v += num("checked"); a += num("repair"); n += num("findings")
  } END {
    printf "rounds %d, operations %d, commits %d, refusals %d, restructures %d, kills %d (%d inside an operation), overlapped operations %d, values checked %d, rounds asking for repair %d, findings %d\n", r, o, c, f, x, k, b, l, v, a, n
  }'
echo "by class:"
cat "$out"/seed-*.txt 2> /dev/null | awk '/^  [0-9]+  (finding|noted|refused)  / {
    line = $0; sub(/^  [0-9]+  [a-z]+  /, "", line); n[$2 "  " line] += $1
  } END { for (k in n) printf "%8d  %s\n", n[k], k }' | sort -k2,2 -k1,1rn
