#!/usr/bin/env bash
# The whole C++ test suite built with AddressSanitizer + UndefinedBehaviorSanitizer (g++), leak
# detection on, halting on the first report; then a small valgrind run of tests that compare no
# extended-precision value with a fixed expectation (valgrind computes long double in 64 bits).
# The allocation-failure sweep is left out of this build: the sanitizer's allocator aborts where
# the sweep needs operator new to throw.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j "$jobs"
ctest --preset asan-ubsan -j "$jobs"

if command -v valgrind >/dev/null 2>&1; then
  # The plain build of the unit suite (10-unit) is reused when present.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTOLAN_WERROR=ON >/dev/null
  # The neighbour index, both leave-p-out families, the empirical exports and the grid (whose
  # threads valgrind runs one at a time). All of their tests hold with valgrind's 64-bit long
  # double; a test added there with an extended-precision fixed expectation must be left out here
  # with --gtest_filter=-Suite.Name.
  tests="knn_index_test neighbours_test lpo_unweighted_test lpo_weighted_test empirical_test lpo_grid_test"
  # shellcheck disable=SC2086
  cmake --build build -j "$jobs" --target $tests
  for t in $tests; do
    valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
      --suppressions=tools/valgrind.supp "build/tests/$t" --gtest_brief=1 >/dev/null
    echo "valgrind: $t clean"
  done
fi
