#!/usr/bin/env bash
# Builds the libFuzzer target with clang-14, ASan and UBSan: build-fuzz/fuzz_exports.
# Warnings are errors, as in every build of the project.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build-fuzz
clang++-14 -std=c++17 -O1 -g -ffp-contract=off -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Wpedantic -Werror \
  -DMIRTOLAN_BUILDING -DMIRTOLAN_VERSION_TEXT='"fuzz"' -Isrc -Iinclude -Itests \
  src/*/*.cpp fuzz/fuzz_exports.cpp -o build-fuzz/fuzz_exports -lm -lpthread
