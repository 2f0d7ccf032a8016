#!/usr/bin/env bash
# ThreadSanitizer (g++) runs of everything that runs on several threads:
# - the threads test: 16 threads per export, both forms, results compared bit for bit with the
#   single-threaded run made afterwards; each test in a process of its own, so that every export
#   meets any lazily built table on several threads at once;
# - the grid API's own threads and the neighbour search's threads (parallel tree build, shared
#   queries and replays), results compared bit for bit across thread counts.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
flags="-O1 -g -fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DMIRTOLAN_WERROR=ON -DMIRTOLAN_ALLOC_SWEEP=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target threads_test lpo_grid_test exact_search_test \
  lpo_multiclass_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
bin=build-tsan/tests/threads_test
count=0
for t in $("$bin" --gtest_list_tests | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}'); do
  out=$("$bin" --gtest_filter="$t" --gtest_brief=1 2>&1) || { echo "$out"; exit 1; }
  count=$((count + 1))
done
echo "tsan: $count thread tests clean"
build-tsan/tests/lpo_grid_test --gtest_filter='Rules/Threads.*' --gtest_brief=1
build-tsan/tests/lpo_multiclass_test --gtest_filter='LpoGridMulticlass.ThreadsAndRanges' --gtest_brief=1
build-tsan/tests/exact_search_test --gtest_brief=1 \
  --gtest_filter='Lists/AgainstLiteral.*Grid4_n5000*:Lists/AgainstLiteral.*Coarse_n5000*:ByNumber.*'
echo "tsan: grid and search threads clean"
