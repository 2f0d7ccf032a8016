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
# The README's way, into the default prefix: cmake --install, then the example built and run with no
# LD_LIBRARY_PATH. It needs the loader's cache refreshed by the install step. Run in a private mount
# namespace over an empty /usr/local and a copy of /etc, so the machine's own are left alone.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  cp -a /etc "$scratch/etc" 2>/dev/null || true
  out=$(unshare -m --propagation private sh -c "
    mount -t tmpfs none /usr/local && mount --bind '$scratch/etc' /etc &&
    cmake --install build >/dev/null &&
    cc -std=c99 build/readme_example.c -I/usr/local/include -L/usr/local/lib -lmirtolan -o '$scratch/ex' &&
    '$scratch/ex'")
  [ "$out" = "$expected" ] || { echo "after cmake --install into /usr/local the README example printed '$out'"; exit 1; }
  echo "default-prefix install: the README example runs without LD_LIBRARY_PATH"
else
  echo "default-prefix install check skipped (needs root and unshare -m)"
fi
echo "installed library found by find_package and pkg-config; README example prints: $out"
