#!/usr/bin/env bash
# Runs every benchmark of a Release build five times pinned to two cores and
# keeps only the aggregate rows (median, mean, deviation) of each counter, so
# that a ratio reported for the engine is the median of five runs.
#
#   bench/run-medians.sh BUILD_DIR OUT_DIR [CORES] [FILTER]
#
# BUILD_DIR is a build configured with -DCMAKE_BUILD_TYPE=Release
# -DKST_BUILD_BENCH=ON; CORES defaults to 0,1; FILTER is a pattern on the
# benchmark executable names (default: all). Each executable writes
# OUT_DIR/<name>.json and OUT_DIR/<name>.txt; OUT_DIR/medians.txt collects
# the median rows of every one.
set -euo pipefail
build=${1:?build dir}
out=${2:?output dir}
cores=${3:-0,1}
filter=${4:-.}
mkdir -p "$out"
: > "$out/medians.txt"
for exe in "$build"/bench/bench_*; do
  name=$(basename "$exe")
  [[ "$name" =~ $filter ]] || continue
  start=$(date +%s)
  taskset -c "$cores" "$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json > "$out/$name.txt" 2>&1 || echo "$name failed" >> "$out/medians.txt"
  echo "== $name ($(( $(date +%s) - start )) s, load $(cut -d' ' -f1-3 /proc/loadavg))" >> "$out/medians.txt"
  grep -E '_median|^[A-Za-z]' "$out/$name.txt" | grep -vE '_mean|_stddev|_cv|^-' >> "$out/medians.txt" || true
done
