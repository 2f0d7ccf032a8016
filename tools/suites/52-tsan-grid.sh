#!/usr/bin/env bash
# The grid API's threads and the neighbour search's threads (parallel tree build, shared queries
# and replays) under ThreadSanitizer (g++), results compared bit for bit across thread counts.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
flags="-O1 -g -fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DMIRTOLAN_WERROR=ON -DMIRTOLAN_ALLOC_SWEEP=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target lpo_grid_test exact_search_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build-tsan/tests/lpo_grid_test --gtest_filter='Rules/Threads.*' --gtest_brief=1
build-tsan/tests/exact_search_test --gtest_brief=1 \
  --gtest_filter='Lists/AgainstLiteral.*Grid4_n5000*:Lists/AgainstLiteral.*Coarse_n5000*:ByNumber.*'
echo "tsan: grid and search threads clean"
