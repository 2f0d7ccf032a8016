#!/usr/bin/env bash
# Builds the libFuzzer target with clang-14, ASan and UBSan: build-fuzz/fuzz_exports.
# Warnings are errors, except clang's unused-private-field (which g++, the compiler that enforces
# warnings in CI, does not have): it is printed, and does not stop the fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build-fuzz
clang++-14 -std=c++17 -O1 -g -ffp-contract=off -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Wpedantic -Werror -Wno-error=unused-private-field \
  -DMIRTOLAN_BUILDING -DMIRTOLAN_VERSION_TEXT='"fuzz"' -Isrc -Iinclude -Itests \
  src/*/*.cpp fuzz/fuzz_exports.cpp -o build-fuzz/fuzz_exports -lm -lpthread
