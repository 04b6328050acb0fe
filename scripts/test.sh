#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the normal build,
# then the engine tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

# Includes point only downward; checked before anything is built.
bash scripts/check_includes.sh

export VELTRA_TIMING_SCALE="${VELTRA_TIMING_SCALE:-0.01}"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_WERROR=ON
(cd build && ctest --output-on-failure -j "$(nproc)")
# The library as a user's project gets it: installed (find_package, pkg-config), added as a
# subdirectory, and built shared (exporting only the public API); and its reference
# documentation, whose warnings are errors.
bash scripts/test_install.sh build
bash scripts/docs.sh build/docs

# Sanitizer build of the engine tests (no GUI, no benchmarks).
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON \
  -DVELTRA_BUILD_APP=OFF -DVELTRA_BUILD_BENCH=OFF -DVELTRA_WERROR=ON
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
(cd build-asan && ctest --output-on-failure -j "$(nproc)")
