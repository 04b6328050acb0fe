#!/usr/bin/env bash
# Builds the reference documentation of the public API (include/veltra) with Doxygen into
# DIR (default build/docs); any warning about the public headers fails the build.
# Usage: scripts/docs.sh [DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/docs}"
mkdir -p "$out"
cd "$root"
VELTRA_DOCS_OUT="$out" doxygen docs/Doxyfile
echo "docs: $out/html/index.html"
