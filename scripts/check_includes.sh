#!/usr/bin/env bash
# Checks that every #include "..." of the sources points only downward in the layering:
#   app, tools -> engine/query -> engine/components -> engine/sql -> engine/local -> engine/disk
#   -> engine/tables -> engine/index -> engine/storage -> engine/core, engine/codecs -> platform
# and inside platform: report, csv -> data -> text; os -> text. tests/, bench/ and fuzz/ may include
# anything. A folder may include itself and every folder listed for it below; anything else
# under the tree is an upward (or sideways) include and fails the check.
# Usage: scripts/check_includes.sh [ROOT]   (exit status 1 and one line per fault on failure)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# Folders each folder may include besides itself, lowest layers first.
declare -A allowed=(
  [platform/text]=""
  [platform/os]="platform/text"
  [platform/data]="platform/text"
  [platform/report]="platform/data platform/text"
  [platform/csv]="platform/data platform/text"
  [engine/codecs]="platform/text platform/os"
  [engine/core]="engine/codecs platform/os platform/text platform/data"
)
engine_chain=(engine/storage engine/index engine/tables engine/disk engine/local engine/sql
              engine/components engine/query)
below="engine/core engine/codecs platform/os platform/text platform/data platform/report platform/csv"
for folder in "${engine_chain[@]}"; do
  allowed[$folder]="$below"
  below="$folder $below"
done
# The public API: its headers include only one another (and the standard library, checked
# below); its implementation sits on top of the engine.
allowed[include/veltra]="veltra"
allowed[api]="veltra $below"
allowed[app]="veltra $below"
allowed[tools]="veltra $below"

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file="${hit%%:*}"
    rest="${hit#*:}"
    line="${rest%%:*}"
    target="$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${rest#*:}")"
    [ -n "$target" ] || continue
    target_folder="$(dirname "$target")"
    # Includes relative to the including file (no folder) stay inside the folder.
    [ "$target_folder" = "." ] && continue
    # A folder includes itself and its own subfolders (tools/veltra inside tools).
    case "$target_folder" in "$folder" | "$folder"/*) continue ;; esac
    ok=0
    for a in ${allowed[$folder]}; do
      if [ "$target_folder" = "$a" ]; then ok=1; break; fi
    done
    if [ "$ok" = 0 ]; then
      echo "$file:$line: $folder may not include \"$target\"" >&2
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" || true)
done
# Public headers include nothing but each other and the C++ standard library.
std_headers=" algorithm any array atomic bit bitset cassert cerrno charconv chrono cmath compare
  concepts cstddef cstdint cstdio cstdlib cstring exception filesystem functional initializer_list
  iosfwd iterator limits map memory new optional ostream ranges set span stdexcept string
  string_view system_error tuple type_traits unordered_map utility variant vector "
std_headers=" $(echo $std_headers) "
while IFS= read -r hit; do
  header="$(sed -n 's/.*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' <<<"${hit#*:*:}")"
  case "$std_headers" in *" $header "*) ;; *)
    echo "${hit%%:*}: a public header may include only the standard library, not <$header>" >&2
    status=1 ;;
  esac
done < <(grep -rn '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' include/veltra 2>/dev/null || true)
if [ "$status" = 0 ]; then
  echo "includes point downward"
fi
exit "$status"
