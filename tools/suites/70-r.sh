#!/usr/bin/env bash
# The R front-end: R CMD INSTALL of R/mirtolan into a temporary library (it compiles the library's
# sources in), then its testthat suite; the .C tests load the CMake-built libmirtolan.so.
set -euo pipefail
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 8 ] && jobs=8  # shared machines: at most 8
cd "$(dirname "$0")/../.."
MIRTOLAN_EXTRA_PACKAGES="r-base-core r-base-dev r-cran-testthat" bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTOLAN_WERROR=ON >/dev/null
cmake --build build -j "$jobs" --target mirtolan >/dev/null
lib=$(mktemp -d)
pkg="$PWD/R/mirtolan"
trap 'rm -rf "$lib"; (cd "$pkg" && sh cleanup)' EXIT
MAKEFLAGS="-j$jobs" R CMD INSTALL --library="$lib" R/mirtolan \
  >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }
export MIRTOLAN_LIBRARY="$PWD/build/libmirtolan.so" MIRTOLAN_REQUIRE_LIBRARY=1
export MIRTOLAN_README="$PWD/README.md"
cd R/mirtolan/tests/testthat
R_LIBS="$lib" Rscript -e 'library(testthat); library(mirtolan);
  test_dir(".", reporter = "summary", stop_on_failure = TRUE)'
