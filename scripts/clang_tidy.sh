#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the C++ files that changed since a base
# ref, using the compile commands of a build tree (CMake writes build/compile_commands.json).
# A changed header is checked through the .cpp of the same name. Exit status 1 when clang-tidy
# reports anything.
# Usage: scripts/clang_tidy.sh [BASE]            changed since BASE (default origin/main, else
#                                                 main), committed or not
#        scripts/clang_tidy.sh --all FOLDER...    every .cpp under the folders
# VELTRA_TIDY_BUILD names the build tree (default build/); VELTRA_TIDY_JOBS the parallel runs
# (default 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${VELTRA_TIDY_BUILD:-build}"
jobs="${VELTRA_TIDY_JOBS:-2}"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: configure the build first (scripts/build.sh $build)" >&2
  exit 2
fi

files=()
if [ "${1:-}" = "--all" ]; then
  shift
  [ $# -gt 0 ] || { echo "usage: $0 --all FOLDER..." >&2; exit 2; }
  while IFS= read -r f; do files+=("$f"); done < <(find "$@" -name '*.cpp' | sort)
else
  base="${1:-}"
  if [ -z "$base" ]; then
    if git rev-parse -q --verify origin/main >/dev/null; then base=origin/main; else base=main; fi
  fi
  changed="$( (git diff --name-only --diff-filter=d "$(git merge-base "$base" HEAD)";
               git ls-files --others --exclude-standard) | sort -u)"
  while IFS= read -r f; do
    case "$f" in
      platform/*.cpp|engine/*.cpp|app/*.cpp|tools/*.cpp) files+=("$f") ;;
      platform/*.h|engine/*.h|app/*.h|tools/*.h)
        [ -f "${f%.h}.cpp" ] && files+=("${f%.h}.cpp") ;;
    esac
  done <<< "$changed"
fi
# Only files the build compiles (the Qt window is not in a tree configured without it).
checked=()
for f in $(printf '%s\n' "${files[@]}" | sort -u); do
  if grep -q "\"file\": \"$root/$f\"" "$build/compile_commands.json"; then checked+=("$f"); fi
done
if [ ${#checked[@]} -eq 0 ]; then
  echo "clang-tidy: no changed source file to check"
  exit 0
fi
echo "clang-tidy: ${#checked[@]} files"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
# One log per file, so that parallel runs do not mix their lines.
printf '%s\n' "${checked[@]}" | xargs -P "$jobs" -I{} sh -c \
  'clang-tidy -p "$1" --quiet "$2" >"$3/$(echo "$2" | tr / _).log" 2>/dev/null || true' \
  _ "$build" {} "$logs"
if cat "$logs"/*.log | grep -q ': warning: \|: error: '; then
  cat "$logs"/*.log
  echo "clang-tidy: $(cat "$logs"/*.log | grep -c ': warning: \|: error: ') findings" >&2
  exit 1
fi
echo "clang-tidy: clean"
