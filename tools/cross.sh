#!/usr/bin/env bash
# Builds the filter and its unit tests for other processors with Debian's cross compilers, and
# runs the unit tests and the command-line tests under qemu-user:
#   aarch64  64-bit ARM, little-endian: the reader's NEON vector code;
#   s390x    IBM Z, big-endian: the plain C++ vector code and the byte-order paths.
# Installs the Debian packages it needs. GoogleTest is built from /usr/src/googletest with the
# cross compiler.
# usage: tools/cross.sh [aarch64] [s390x]      (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
((${#arches[@]})) || arches=(aarch64 s390x)

needed=(cmake make python3 qemu-user googletest)
for arch in "${arches[@]}"; do
  case "$arch" in
    aarch64 | s390x) needed+=("g++-$arch-linux-gnu") ;;
    *)
      echo "tools/cross.sh: unknown processor '$arch' (aarch64 or s390x)" >&2
      exit 2
      ;;
  esac
done
bash tools/need_packages.sh "${needed[@]}"

jobs=$(nproc)
for arch in "${arches[@]}"; do
  triple=$arch-linux-gnu
  dir=build-cross-$arch
  # The C library and loader of the target, for the test programs linked dynamically.
  runner="qemu-$arch -L /usr/$triple"
  echo "== $arch: cross build, run under qemu-$arch"
  # -Wno-dev: GoogleTest's own CMake files draw a policy warning (CMP0069) when built inside.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DGPXWKT_WERROR=ON -DGPXWKT_REQUIRE_TESTS=ON \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$arch" \
    -DCMAKE_CXX_COMPILER="$triple-g++" -DCMAKE_C_COMPILER="$triple-gcc" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$triple" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_CROSSCOMPILING_EMULATOR="qemu-$arch;-L;/usr/$triple" \
    -DGPXWKT_GTEST_SOURCE=/usr/src/googletest -DGPXWKT_BENCH=OFF -Wno-dev >/dev/null
  cmake --build "$dir" -j "$jobs" --target gpxwkt unit_tests
  # ctest would start the emulator once per test (the build registered them through it): one
  # run of the whole binary is quicker.
  $runner "$dir/tests/unit_tests" --gtest_brief=1
  python3 tests/cli_test.py --build "$dir" --exe "$dir/gpxwkt" --runner "$runner"
done
