#!/usr/bin/env bash
# Configures (once) and builds one build tree. Usage: scripts/build.sh DIR [cmake options...]
# Extra cmake options only take effect on the first configure of DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@"
fi
cmake --build "$dir" -j "$(nproc)"
