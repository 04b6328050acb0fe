#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a given time.
# Usage: scripts/fuzz.sh NAME SECONDS [libFuzzer options...]   e.g. scripts/fuzz.sh lexer 180
# The tree is build-fuzz/; the growing corpus is build-fuzz/corpus/NAME (seeded from
# fuzz/corpus/NAME), crash and hang inputs land in build-fuzz/artifacts/NAME/, and
# fuzz/NAME.dict is used as a dictionary when it exists.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 2 ]; then
  echo "usage: $0 NAME SECONDS [libFuzzer options...]" >&2
  exit 2
fi
name="$1"; seconds="$2"; shift 2
dir="$root/build-fuzz"
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTRA_FUZZ=ON -DVELTRA_BUILD_APP=OFF -DVELTRA_BUILD_BENCH=OFF -DVELTRA_BUILD_TESTS=OFF
fi
cmake --build "$dir" --target "fuzz_$name"

corpus="$dir/corpus/$name"
artifacts="$dir/artifacts/$name"
mkdir -p "$corpus" "$artifacts"
args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
      -artifact_prefix="$artifacts/")
if [ -f "$root/fuzz/$name.dict" ]; then args+=(-dict="$root/fuzz/$name.dict"); fi
dirs=("$corpus")
if [ -d "$root/fuzz/corpus/$name" ]; then dirs+=("$root/fuzz/corpus/$name"); fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$dir/fuzz/fuzz_$name" "${args[@]}" "$@" "${dirs[@]}"
