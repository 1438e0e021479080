#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds.
# A crash stops the run with a non-zero exit; the crashing input is kept in
# build/fuzz/crashes/ to be added to the corpus with a regression test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKST_BUILD_FUZZ=ON -DKST_BUILD_TESTS=OFF -DKST_BUILD_BENCH=OFF -DKST_BUILD_GAME=OFF > /dev/null
cmake --build build/fuzz -j "$(nproc)"
mkdir -p build/fuzz/crashes
status=0
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus="fuzz/corpus/$name"
  work="build/fuzz/work/$name"
  mkdir -p "$work"
  [ -d "$corpus" ] || mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s"
  if ! "build/fuzz/fuzz/$name" -max_total_time="$seconds" -print_final_stats=0 \
        -artifact_prefix="build/fuzz/crashes/$name-" "$work" "$corpus" > "build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 60 "build/fuzz/$name.log"; status=1
  fi
done
exit $status
