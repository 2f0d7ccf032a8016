#!/usr/bin/env bash
# The R front-end: R CMD INSTALL of R/mirtolan into a temporary library (it compiles the library's
# sources in), then its testthat suite; the .C tests load the CMake-built libmirtolan.so.
set -euo pipefail
cd "$(dirname "$0")/../.."
MIRTOLAN_EXTRA_PACKAGES="r-base-core r-base-dev r-cran-testthat" bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTOLAN_WERROR=ON >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target mirtolan >/dev/null
lib=$(mktemp -d)
trap 'rm -rf "$lib"; (cd R/mirtolan && sh cleanup)' EXIT
MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" R CMD INSTALL --library="$lib" R/mirtolan \
  >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }
export MIRTOLAN_LIBRARY="$PWD/build/libmirtolan.so" MIRTOLAN_REQUIRE_LIBRARY=1
export MIRTOLAN_README="$PWD/README.md"
cd R/mirtolan/tests/testthat
R_LIBS="$lib" Rscript -e 'library(testthat); library(mirtolan);
  test_dir(".", reporter = "summary", stop_on_failure = TRUE)'
