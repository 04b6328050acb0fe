#!/bin/bash
# Instructions per query of bench_select, Veltra against SQLite, counted by callgrind: a figure
# that the load of a shared machine does not move, where CPU times move by 10-30%. Each side's
# child runs its query exactly twice (`--reps -2`: a first run that warms the caches, and a
# second) and only the instructions inside the measuring function are counted.
#
#   bash bench/select_instructions.sh [BUILD_DIR (build)] [ROWS (100000)] [QUERY NAME ...]
set -euo pipefail
build=${1:-build}
rows=${2:-100000}
shift $(( $# > 2 ? 2 : $# ))
bench="$build/bench/bench_select"
names=(Supplier Quarter OrderByDate OrderBySupplierDate JoinSuppliers GroupOrderBySum
       CorrelatedCount Lookups1000 LikeProduct Totals)
wanted=("$@")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bench" --child fill "$dir" 0 "$rows" 1 > /dev/null
count() {  # side query-index: instructions inside Measure
  valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" --toggle-collect='*Measure*' \
    "$bench" --child "$1" "$dir" "$2" "$rows" -2 > /dev/null 2> "$dir/cg.err"
  grep -o 'refs: *[0-9,]*' "$dir/cg.err" | tr -dc '0-9'
}
printf '%-20s %15s %15s %7s\n' query "Veltra Ir" "SQLite Ir" ratio
for i in "${!names[@]}"; do
  name=${names[$i]}
  if (( ${#wanted[@]} )) && [[ ! " ${wanted[*]} " =~ " $name " ]]; then continue; fi
  v=$(count veltra "$i")
  s=$(count sqlite "$i")
  printf '%-20s %15s %15s %6.2fx\n' "$name" "$v" "$s" "$(awk -v a="$v" -v b="$s" 'BEGIN { print a / b }')"
done
