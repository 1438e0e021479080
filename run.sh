#!/usr/bin/env bash
# Builds the release configuration and starts the game.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DKST_BUILD_TESTS=OFF -DKST_BUILD_BENCH=OFF > /dev/null
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/game/BrumvestGame ]; then
  echo "The engine is built; the game itself is not built yet."
  exit 0
fi
cd build/release/game
exec ./BrumvestGame "$@"
