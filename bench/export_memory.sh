#!/usr/bin/env bash
# Peak memory and time of the exports, two builds of the library side by side (one process per
# call, bench/export_peak.cpp), each export run REPEAT times alternately on both, with the grid's
# classifier and regression on the same data as a third reference.
#
#   bench/export_memory.sh OLD_BUILD NEW_BUILD [REPEAT]
# OLD_BUILD, NEW_BUILD: build directories holding libmirtolan.so (Release builds for the times).
# Prints every run, then per export: the median time and peak of each build, new / old time and the
# memory beyond the input of each.
set -euo pipefail
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
repeat=${3:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for side in old new; do
  lib=$old
  [ "$side" = new ] && lib=$new
  g++ -O2 -std=c++17 -I"$here/include" "$here/bench/export_peak.cpp" -L"$lib" -lmirtolan \
    -Wl,-rpath,"$lib" -o "$work/peak_$side"
done

# name n d k p [grid: integer coordinates 0 .. 9, every list tied]
cases=(
  "NP_binaire 100000 5 10 100"
  "NP_regression 100000 5 10 100"
  "Puissance_binaire 30000 5 5 20"
  "Pondere_binaire 4000 5 5 20"
  "P_regression 4000 5 10 100"
  "NP_binaire_emp 100000 5 50 0"
  "NP_regression_emp 100000 5 50 0"
  "Puissance_binaire_emp 100000 5 50 0"
  "Puissance_regression_emp 100000 5 50 0"
  "Pondere_binaire_emp 4000 5 50 0"
  "P_regression_emp 4000 5 50 0"
  "empirical_multiclass 100000 5 50 0"
  "NP_binaire 100000 3 10 100 grid"
  "NP_binaire_emp 100000 3 50 0 grid"
)
grid=("grid_binaire 100000 5 10 100" "grid_regression 100000 5 10 100")

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
field() { # the value after word $2 in line $1 ("peak 4.5 MB" -> 4.5); "s": the word before it
  awk -v w="$2" '{for (i = 1; i <= NF; i++) {
    if (w == "s" && $(i + 1) == "s") print $i
    if (w != "s" && $i == w) print $(i + 1)
  }}' <<<"$1"
}

printf '%-26s %10s %10s %8s %12s %12s %12s %12s\n' export old_s new_s new/old \
  old_peak_MB new_peak_MB old_beyond new_beyond
for c in "${cases[@]}"; do
  : >"$work/old.txt"
  : >"$work/new.txt"
  for ((r = 0; r < repeat; ++r)); do
    for side in old new; do
      # shellcheck disable=SC2086
      line=$("$work/peak_$side" $c)
      echo "$side: $line" >&2
      echo "$line" >>"$work/$side.txt"
    done
  done
  stats() {
    local f=$1 t pk by
    t=$(while read -r l; do field "$l" s; done <"$f" | median)
    pk=$(while read -r l; do field "$l" peak; done <"$f" | median)
    by=$(while read -r l; do field "$l" beyond; done <"$f" | median)
    echo "$t $pk $by"
  }
  read -r ot op ob <<<"$(stats "$work/old.txt")"
  read -r nt np nb <<<"$(stats "$work/new.txt")"
  label=$(awk '{print $1 ($6 == "grid" ? "/grid" : "")}' <<<"$c")
  printf '%-26s %10s %10s %8.3f %12s %12s %12s %12s\n' "$label" "$ot" "$nt" \
    "$(awk -v a="$nt" -v b="$ot" 'BEGIN {print a / b}')" "$op" "$np" "$ob" "$nb"
done
for c in "${grid[@]}"; do
  # shellcheck disable=SC2086
  line=$("$work/peak_new" $c)
  echo "grid (new build): $line"
done
