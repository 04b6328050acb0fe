#!/usr/bin/env bash
# Installs every Debian package the project needs that is not installed yet.
# Idempotent: a machine that already has everything does no network work.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang lld libclang-rt-14-dev
  zlib1g-dev libbz2-dev
  libcrypto++-dev
  libicu-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev qt6-translations-l10n
  qt6-charts-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libedit-dev libcli11-dev
  libsqlite3-dev
  fonts-liberation
  xvfb xauth
  tmux
  poppler-utils
  doxygen
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
