#!/usr/bin/env bash
# The C++ unit suites built with clang-14 as well (C++17, warnings as errors), and every GoogleTest
# test through CTest: g++ accepts some later-standard constructs in C++17 mode that clang refuses,
# and the bit-for-bit expectations must hold whichever compiler built the library. The benchmarks
# are compiled too (not run), so that the whole tree stays clean under both compilers.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
MIRTOLAN_EXTRA_PACKAGES="clang-14 libbenchmark-dev" bash tools/setup.sh
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTOLAN_WERROR=ON \
  -DMIRTOLAN_BUILD_BENCH=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-clang -j "$jobs"
ctest --test-dir build-clang --output-on-failure --no-tests=error -j "$jobs"
