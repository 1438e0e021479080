#!/usr/bin/env bash
# Installs every Debian package the project needs. Quick when all are present:
# apt-get update runs only when something is missing.
#
#   scripts/install-deps.sh            what ./run.sh and ./test.sh need
#   scripts/install-deps.sh --desktop  also a VNC server and a window manager,
#                                      to watch and play the game on a machine
#                                      without a desktop (see README.md); the
#                                      two commands never need them
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libbz2-dev libjpeg62-turbo-dev
  libicu-dev uuid-dev libcrypto++-dev libsqlite3-dev
  qt6-base-dev libsdl2-dev
  qt6-translations-l10n  # Qt's own texts in Hungarian: dialogs, buttons, menus
  clang-14 libclang-rt-14-dev
  python3 xvfb xauth
)
for arg in "$@"; do
  case "$arg" in
    --desktop) packages+=(x11vnc openbox) ;;
    *) echo "usage: $0 [--desktop]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
