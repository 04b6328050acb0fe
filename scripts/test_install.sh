#!/usr/bin/env bash
# Installs the library of a build tree into a temporary prefix and builds and runs a consumer
# project outside the tree three ways: with find_package(Veltra), with pkg-config, and with the
# sources added through add_subdirectory. A fourth run builds the shared library alone in a
# tree of its own, checks that it exports only the public API (scripts/check_exports.sh),
# installs it and runs the consumer on it through find_package. Each run must print
# "consumer ok 6".
# Usage: scripts/test_install.sh [BUILD_DIR]   (default build/; it must be built already)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
# Inside the tree, one level down like build/: ccache rewrites paths relative to the build
# folder, so the add_subdirectory build then finds the engine's objects in the cache.
work="$root/build-install"
rm -rf "$work"
mkdir -p "$work"
# Each step's output is kept and shown only when the step fails.
log="$(mktemp)"
trap 'rm -rf "$work" "$log"' EXIT
quiet() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "install test: failed: $*" >&2
    exit 1
  fi
}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
consumer="$root/tests/install/consumer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

check() {  # NAME PROGRAM
  mkdir -p "$work/data-$1"
  out="$("$2" "$work/data-$1")"
  if [ "$out" != "consumer ok 6 (veltra $version)" ]; then
    echo "install test ($1): unexpected output: $out" >&2
    exit 1
  fi
  echo "install test ($1): $out"
}

version="$(sed -n 's/^#define VELTRA_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' \
  "$root/include/veltra/version.h" | paste -sd.)"

quiet cmake --build "$build" --target veltra_lib
quiet cmake --install "$build" --prefix "$work/prefix"
if [ ! -f "$work/prefix/include/veltra/veltra.h" ]; then
  echo "install test: include/veltra/veltra.h was not installed" >&2
  exit 1
fi
if ! grep -q 'INTERFACE_INCLUDE_DIRECTORIES' "$work"/prefix/lib*/cmake/Veltra/VeltraTargets.cmake; then
  echo "install test: the exported Veltra::veltra names no include folder" >&2
  exit 1
fi
if ls "$work"/prefix/include/veltra | grep -qv '\.h$'; then
  echo "install test: something other than headers in include/veltra" >&2
  exit 1
fi

# 1. find_package
quiet cmake -S "$consumer" -B "$work/fp" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" "${launcher[@]}"
quiet cmake --build "$work/fp"
check find_package "$work/fp/consumer"

# 2. pkg-config
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib64/pkgconfig:$(find "$work/prefix" -name pkgconfig -type d | paste -sd:)"
# shellcheck disable=SC2046
quiet c++ -O1 -o "$work/pc-consumer" "$consumer/main.cpp" $(pkg-config --cflags veltra) \
  $(pkg-config --libs --static veltra)
check pkg-config "$work/pc-consumer"

# 3. add_subdirectory (the same compiler flags as the build tree, so ccache serves the engine)
sub="$root/build-install-sub"
rm -rf "$sub"
trap 'rm -rf "$work" "$sub" "$log"' EXIT
quiet cmake -S "$consumer" -B "$sub" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTRA_SOURCE_DIR="$root" -DVELTRA_WERROR=ON -DVELTRA_INSTALL=OFF "${launcher[@]}"
quiet cmake --build "$sub" -j "$(nproc)"
check add_subdirectory "$sub/consumer"

# 4. The shared library: a tree of the library alone (the engine's objects built position
# independent with hidden symbols), checked for what it exports, installed, and used.
shared="$root/build-install-shared"
rm -rf "$shared"
trap 'rm -rf "$work" "$sub" "$shared" "$log"' EXIT
quiet cmake -S "$root" -B "$shared" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
  -DVELTRA_WERROR=ON -DVELTRA_BUILD_APP=OFF -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=OFF \
  -DVELTRA_BUILD_TOOLS=OFF -DVELTRA_BUILD_EXAMPLES=OFF "${launcher[@]}"
quiet cmake --build "$shared" --target veltra_lib -j "$(nproc)"
so="$(find "$shared" -maxdepth 1 -name 'libveltra.so.*.*' -type f | head -1)"
if [ -z "$so" ]; then
  echo "install test (shared): no libveltra.so was built" >&2
  exit 1
fi
"$root/scripts/check_exports.sh" "$so"
quiet cmake --install "$shared" --prefix "$work/shared-prefix"
if find "$work/shared-prefix" -name 'libveltra.a' | grep -q .; then
  echo "install test (shared): a static library was installed" >&2
  exit 1
fi
quiet cmake -S "$consumer" -B "$work/sh" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/shared-prefix" "${launcher[@]}"
quiet cmake --build "$work/sh"
if ! readelf -d "$work/sh/consumer" | grep -q 'NEEDED.*libveltra\.so'; then
  echo "install test (shared): the consumer is not linked with libveltra.so" >&2
  exit 1
fi
check shared "$work/sh/consumer"
