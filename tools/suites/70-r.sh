#!/usr/bin/env bash
# The R front-end as CRAN sees it: R CMD build makes the source tarball (it carries the library's
# sources), R CMD check --as-cran installs it into its own library and runs the examples and the
# testthat suite there; the .C tests load the CMake-built libmirtolan.so and demand the same bits.
# Then the tarball is installed once more with fused multiply-add enabled (-mfma), where the CPU
# has it, and the tests run again: configure's -ffp-contract=off must keep the .C tests' bits.
set -euo pipefail
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 8 ] && jobs=8  # shared machines: at most 8
cd "$(dirname "$0")/../.."
# devscripts brings checkbashisms, without which check --as-cran warns that configure and cleanup
# went unchecked.
MIRTOLAN_EXTRA_PACKAGES="r-base-core r-base-dev r-cran-testthat devscripts" bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTOLAN_WERROR=ON >/dev/null
cmake --build build -j "$jobs" --target mirtolan >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MIRTOLAN_LIBRARY="$PWD/build/libmirtolan.so" MIRTOLAN_REQUIRE_LIBRARY=1
export MIRTOLAN_README="$PWD/README.md"
repo=$PWD
cd "$work"
R CMD build "$repo/R/mirtolan" >build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls mirtolan_*.tar.gz)
echo "built $tarball ($(du -k "$tarball" | cut -f1) KB)"

# No network here: the incoming checks that ask CRAN's servers are skipped, and the clock is
# taken as it is rather than compared with a time server (either would otherwise give a NOTE).
# --no-manual: the PDF manual needs a TeX installation; the Rd files are still parsed and checked.
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false
MAKEFLAGS="-j$jobs" R CMD check --as-cran --no-manual "$tarball" >check.log 2>&1 || true
status=$(grep '^Status:' check.log || echo "Status: check did not finish")
echo "R CMD check --as-cran: $status"
# Every WARNING and ERROR fails, and so does every NOTE but this one, explained: the installed
# size (about 5.3 MB, over the 5 MB that check notes) is the debug information of the library's
# C++ compiled with R's default -g; stripped, the shared object is about 0.3 MB. A new NOTE must
# be fixed or explained here.
explained='checking installed package size'
grep -E '^\* checking .*\.\.\. ?(NOTE|WARNING|ERROR)' check.log | grep -v "$explained" >other.txt || true
grep -E '^\* checking .*\.\.\. ?NOTE' -A3 check.log | grep -v '^--$' || true
if [ -s other.txt ] || ! grep -Eq '^Status: (OK|1 NOTE)$' check.log; then
  cat check.log
  cat mirtolan.Rcheck/tests/testthat.Rout.fail 2>/dev/null || true
  exit 1
fi

if grep -qw fma /proc/cpuinfo 2>/dev/null; then
  echo 'CXX17FLAGS = -g -O2 -mfma' >fma.mk
  mkdir fma-lib
  R_MAKEVARS_USER="$work/fma.mk" MAKEFLAGS="-j$jobs" R CMD INSTALL --library=fma-lib "$tarball" \
    >fma-install.log 2>&1 || { cat fma-install.log; exit 1; }
  grep -q -- '-mfma' fma-install.log || { echo "the -mfma build did not use -mfma"; exit 1; }
  cd mirtolan.Rcheck/00_pkg_src/mirtolan/tests/testthat
  R_LIBS="$work/fma-lib" Rscript -e 'library(testthat); library(mirtolan);
    test_dir(".", reporter = "summary", stop_on_failure = TRUE)'
fi
