#!/usr/bin/env bash
# Builds and runs every test: a Release build with warnings as errors (and the PostgreSQL
# extension's tests on a server of their own, tools/postgres.sh), the same tests with the
# reader's plain C++ vector code forced, cross builds for aarch64 and s390x run under qemu-user
# (tools/cross.sh), the tests in an AddressSanitizer + UndefinedBehaviorSanitizer build, the unit
# and command-line tests of a clang + libc++ build and of the Windows build under wine
# (tools/libcxx.sh, tools/windows.sh), the WebAssembly build's package and page (tools/wasm.sh),
# then a short coverage-guided fuzzing run. The sanitizer build and the fuzz targets also check
# every answer of the reader's shortcuts.
# Installs the Debian packages it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

needed=(g++ cmake make libgtest-dev libbenchmark-dev python3 libxml2-utils)
bash tools/need_packages.sh "${needed[@]}"

# The Python module: pybind11, NumPy and the development files for Debian's python3; pytest; Dask
# and GeoPandas for the batch recipe; pip and venv for the offline install; gpxpy and GDAL's
# Python bindings, independent readers the module's points are compared with.
bash tools/need_packages.sh pybind11-dev python3-pybind11 python3-numpy python3-pytest \
  python3-distributed python3-dask python3-geopandas python3-psutil python3-pip python3-venv \
  python3-dev mypy python3-gpxpy python3-gdal
# The figures' peers: GeographicLib for the lengths, gpxpy for the figures.
bash tools/need_packages.sh python3-geographiclib
# tqdm for the batches' progress bar (its test draws it with tqdm and without).
bash tools/need_packages.sh python3-tqdm

# PostgreSQL with PostGIS, GDAL, shapely and the packaging tools, for the GIS and package tests;
# the server's development files for the extension (tools/postgres.sh installs what its tests need).
bash tools/install_gis_deps.sh
bash tools/need_packages.sh postgresql-server-dev-15

jobs=$(nproc)
echo "== The filter alone configures without the test and benchmark libraries"
cmake -S . -B build-bare -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build build-bare -j "$jobs" --target gpxwkt
build-bare/gpxwkt < examples/ride.gpx >/dev/null

echo "== Release build, warnings as errors, with the Python module for Debian's python3"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGPXWKT_WERROR=ON -DGPXWKT_REQUIRE_TESTS=ON \
  -DGPXWKT_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3 -DGPXWKT_POSTGRES=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== The PostgreSQL extension in a server of its own"
bash tools/postgres.sh build

echo "== The reader's plain C++ vector code forced on x86-64: the Release tests again"
# The GIS and package tests are left out: they look at the output of the same reader through
# other programs and at the packaging, which the vector code does not change.
cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DGPXWKT_WERROR=ON -DGPXWKT_SIMD=scalar \
  -DGPXWKT_BENCH=OFF -DGPXWKT_REQUIRE_TESTS=ON >/dev/null
cmake --build build-scalar -j "$jobs"
(cd build-scalar && ctest --output-on-failure -j "$jobs" -E '^(gis|package)$')

echo "== Other processors: 64-bit ARM (NEON) and big-endian s390x, under qemu-user"
bash tools/cross.sh aarch64 s390x

echo "== ASan + UBSan build, every answer of the reader's shortcuts checked"
# GPXWKT_CHECK_SHORTCUTS: wherever a shortcut answers, the full productions read the same text
# and a difference aborts; folded into this build rather than one of its own, to keep the
# command's time.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGPXWKT_WERROR=ON \
  -DGPXWKT_SANITIZE=ON -DGPXWKT_CHECK_SHORTCUTS=ON -DGPXWKT_BENCH=OFF \
  -DGPXWKT_REQUIRE_TESTS=ON -DGPXWKT_UNIT_SHARDS=4 >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

echo "== clang + libc++ (macOS's C++ library family)"
bash tools/libcxx.sh

echo "== Windows: gpxwkt.exe cross-built with mingw-w64, tested under wine"
bash tools/windows.sh

echo "== WebAssembly: the npm package under Node and the page in headless Chromium"
bash tools/wasm.sh

echo "== Fuzzing, 45 seconds per target"
bash tools/fuzz_smoke.sh
