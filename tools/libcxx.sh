#!/usr/bin/env bash
# Builds gpxwkt with clang and LLVM's C++ library, libc++ (the library family that Apple's
# toolchain ships), with warnings as errors, and runs the unit and command-line tests. GoogleTest
# is built from /usr/src/googletest with the same compiler and library. Installs the Debian
# packages it needs. LIBCXX_VERSION picks the LLVM version (default 16).
#
#   usage: tools/libcxx.sh [BUILD_DIR]      (default build-libcxx)
set -euo pipefail
cd "$(dirname "$0")/.."

version=${LIBCXX_VERSION:-16}
build=${1:-build-libcxx}
needed=("clang-$version" "libc++-$version-dev" "libc++abi-$version-dev" cmake make googletest
        python3)
bash tools/need_packages.sh "${needed[@]}"

jobs=$(nproc)
start=$SECONDS
echo "== clang++-$version with libc++: build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGPXWKT_WERROR=ON -DGPXWKT_REQUIRE_TESTS=ON \
  -DGPXWKT_BENCH=OFF -DCMAKE_CXX_COMPILER="clang++-$version" -DCMAKE_C_COMPILER="clang-$version" \
  -DCMAKE_CXX_FLAGS="-stdlib=libc++" -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++" \
  -DGPXWKT_GTEST_SOURCE=/usr/src/googletest -Wno-dev >/dev/null
cmake --build "$build" -j "$jobs" --target gpxwkt xmlsignals unit_tests

# The programs must run on LLVM's library, not on GCC's.
# (ldd's whole list first: grep -q stopping at the first match would end ldd with SIGPIPE.)
libraries=$(ldd "$build/gpxwkt")
if ! grep -q 'libc++\.so' <<<"$libraries"; then
  echo "libcxx.sh: $build/gpxwkt is not linked with libc++" >&2
  exit 1
fi

echo "== clang++-$version with libc++: unit tests"
"$build/tests/unit_tests" --gtest_brief=1
echo "== clang++-$version with libc++: command-line tests"
python3 tests/cli_test.py --build "$build"
python3 tests/xmlsignals_test.py --build "$build" --shared ../shared
echo "== clang++-$version with libc++: done in $((SECONDS - start)) s"
