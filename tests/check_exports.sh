#!/usr/bin/env bash
# The shared library exports exactly the C names listed in exported_symbols.txt (plus whatever the
# grid API adds, listed there too): no C++ symbol, nothing missing, nothing extra.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TW]$/ {print $3}' | sort)
if printf '%s\n' "$actual" | grep -q '^_Z'; then
  echo "C++ symbols exported:"; printf '%s\n' "$actual" | grep '^_Z'; exit 1
fi
extra=$(comm -13 <(sort "$expected") <(printf '%s\n' "$actual"))
if [ -n "$extra" ]; then
  echo "exported but not listed in $expected:"; printf '%s\n' "$extra"; exit 1
fi
missing=$(comm -23 <(sort "$expected") <(printf '%s\n' "$actual"))
if [ -n "$missing" ]; then
  echo "listed in $expected but not exported:"; printf '%s\n' "$missing"; exit 1
fi
