#!/usr/bin/env bash
# Builds the benchmark in an optimised tree and runs the ledger workload (Veltra against SQLite
# on the ledger's own work). Extra arguments go to the benchmark: --rows N, --rounds N,
# --scaling. VELTRA_BENCH_BUILD names the build tree (default build/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${VELTRA_BENCH_BUILD:-$root/build}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target bench_ledger >/dev/null
exec "$dir/bench/bench_ledger" "$@"
