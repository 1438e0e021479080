#!/usr/bin/env bash
# Builds the release configuration, makes the game's demo data when it is
# missing and starts the game.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DKST_BUILD_TESTS=OFF -DKST_BUILD_BENCH=OFF > /dev/null
cmake --build build/release -j "$(nproc)"
game_dir=build/release/game
if [ ! -f "$game_dir/Data/BrumvestData.kst" ]; then
  build/release/tools/make-demo-data "$game_dir"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show the game on: run it under Xvfb with 'xvfb-run -a ./run.sh'." >&2
  exit 1
fi
cd "$game_dir"
exec ./BrumvestGame "$@"
