#!/usr/bin/env bash
# Checks what a shared libveltra exports: every defined dynamic symbol that names something in
# namespace veltra must name only what the public headers (include/veltra/*.h) declare, and
# every other symbol must belong to the C++ standard library (template code the library
# instantiates, such as std::vector<std::string> members). An engine class (TZDBQuery,
# EZDBException, ...) or a third-party library's symbol in the list fails the check.
# Usage: scripts/check_exports.sh LIBRARY.so
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lib="$1"

# The names the public headers declare in namespace veltra: classes, structs, enums, aliases
# and functions.
public="$(sed -n -E \
  -e 's/^(class|struct|enum class|enum|using) (VELTRA_API )?([A-Za-z_][A-Za-z0-9_]*).*/\3/p' \
  -e 's/^VELTRA_API .*[ *&]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' \
  "$root"/include/veltra/*.h | sort -u)"
if [ -z "$public" ]; then
  echo "check_exports: no public names found in include/veltra" >&2
  exit 1
fi

symbols="$(nm -DC --defined-only "$lib" | sed -E 's/^[0-9a-f]* +[A-Za-z] //')"
if ! grep -q '^veltra::Database::Open' <<<"$symbols"; then
  echo "check_exports: $lib does not export veltra::Database::Open" >&2
  exit 1
fi

bad=""
while IFS= read -r sym; do
  [ -z "$sym" ] && continue
  if [[ "$sym" == *veltra::* ]]; then
    # Each veltra:: name in the symbol (the function's own and its argument types) must be
    # public: in veltra::A::B::f every scope (A, B) must be a public name, so that a private
    # nested class of a public one (Statement::State) is caught as well as an engine class.
    scopes="$(grep -o -E 'veltra(::~?[A-Za-z_][A-Za-z0-9_]*)+' <<<"$sym" |
      awk -F'::' '{ last = NF > 2 ? NF - 1 : NF; for (i = 2; i <= last; ++i) print $i }' | sort -u)"
    if [ -n "$(comm -23 <(printf '%s\n' "$scopes") <(printf '%s\n' "$public"))" ]; then
      bad+="$sym"$'\n'
    fi
  elif ! grep -q -E '^((typeinfo|typeinfo name|vtable|VTT|guard variable) for |[A-Za-z_][A-Za-z0-9_:<>]* )?(std|__gnu_cxx)::' <<<"$sym" &&
       ! grep -q -E '^(_init|_fini|_edata|_end|__bss_start)$' <<<"$sym"; then
    bad+="$sym"$'\n'
  fi
done <<<"$symbols"

if [ -n "$bad" ]; then
  echo "check_exports: $lib exports symbols outside the public API:" >&2
  printf '%s' "$bad" | head -40 >&2
  echo "($(printf '%s' "$bad" | wc -l) in all)" >&2
  exit 1
fi
echo "check_exports: $(wc -l <<<"$symbols") symbols, all public API or standard library"
