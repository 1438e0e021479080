#!/usr/bin/env bash
# Builds the test configuration (AddressSanitizer + UBSan, warnings as errors)
# and runs every test, then every fuzz target for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

# Line tables (-g1) are all a sanitizer report or a backtrace needs, and they
# compile a quarter faster than full debug information; configure build/test
# with -g yourself to step through a test with its variables.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKST_SANITIZE=ON \
      -DKST_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" > /dev/null
cmake --build build/test -j "$jobs"
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 600) | tee build/test/ctest.log
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' build/test/ctest.log | tail -n 1)

# Fuzzing: each target runs briefly so that a crash on the seed corpus or near
# it is caught on every run. Seeds live in fuzz/corpus/<target>/.
if compgen -G "fuzz/*_fuzz.cpp" > /dev/null; then
  bash scripts/run-fuzz.sh "${KST_FUZZ_SECONDS:-20}"
fi

# One closing line for the whole run; reached only when everything passed.
echo "tests: ${total:-0} passed, 0 failed"
