#!/usr/bin/env bash
# Installs the library into a scratch prefix, then builds the README's C example against it twice:
# through find_package(mirtolan) and through pkg-config. Both must print the documented output.
set -euo pipefail
cd "$(dirname "$0")/../.."
MIRTOLAN_EXTRA_PACKAGES="pkg-config" bash tools/setup.sh
prefix=$(pwd)/build/install-check
rm -rf "$prefix" build/consumer
cmake --install build --prefix "$prefix" >/dev/null
# The C example is the first ```c block of the README.
awk '/^```c$/{f=1; next} /^```$/{if (f) exit} f' README.md > tests/consumer/readme_example.c.tmp
mv tests/consumer/readme_example.c.tmp build/readme_example.c

mkdir -p build/consumer-src && cp tests/consumer/CMakeLists.txt build/readme_example.c build/consumer-src/
cmake -S build/consumer-src -B build/consumer -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/consumer >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libmirtolan.so' | head -1)")
expected="2:1 3:3 1:1 3:2 2:2 1:3 "
out=$(LD_LIBRARY_PATH="$libdir" build/consumer/readme_example)
[ "$out" = "$expected" ] || { echo "find_package build printed '$out', expected '$expected'"; exit 1; }
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Wextra -pedantic -Werror build/readme_example.c $(pkg-config --define-variable=prefix="$prefix" --cflags --libs mirtolan) -o build/readme_example_pc
out=$(LD_LIBRARY_PATH="$libdir" build/readme_example_pc)
[ "$out" = "$expected" ] || { echo "pkg-config build printed '$out', expected '$expected'"; exit 1; }
# The library must stay loadable with dlopen (no -z nodlopen).
if readelf -d "$libdir/libmirtolan.so" | grep -q NOOPEN; then echo "library is marked nodlopen"; exit 1; fi
echo "installed library found by find_package and pkg-config; README example prints: $out"
