#!/usr/bin/env bash
# The WebAssembly build and its tests: the module with emscripten (build-wasm/), the reader's scan
# test with WebAssembly's vector code (under Node), the npm package in js/ (its Node tests against
# the program on the corpus) and the page (build-wasm/web/
# gpxwkt.html, tested in headless Chromium; screenshots are left there: the example ride as
# ride.png, a ride with sensor readings as ride-sensors.png, several rides as rides.png). Installs the Debian packages it needs and the test's npm packages (npm ci).
# GPXWKT_PROGRAM: the native program to compare with (default build/gpxwkt, built if absent). The
# package's figures are compared with the Python module built beside it (build/python, as
# tools/check.sh builds it before this stage); without that module the comparison is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

# gdal-bin: the package's numbering of tracks and segments is held to GDAL's GPX driver's.
needed=(emscripten chromium googletest cmake make g++ python3 gdal-bin)
# Node 18 or later with npm: Debian's (18 in bookworm) where the machine has none.
command -v node >/dev/null && command -v npm >/dev/null || needed+=(nodejs npm)
bash tools/need_packages.sh "${needed[@]}"

# Debian's emscripten runs its JavaScript optimizer with Debian's acorn module. Its system
# libraries come prebuilt in its cache (/usr/share/emscripten/cache, frozen), those for
# WebAssembly's own exceptions (the -except variants) among them: nothing is built there on
# first use.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

program=${GPXWKT_PROGRAM:-build/gpxwkt}
if [ ! -x "$program" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j2 --target gpxwkt
fi
export GPXWKT_PROGRAM=$(realpath "$program")

emcmake cmake -S js -B build-wasm >/dev/null
cmake --build build-wasm -j2
node build-wasm/scan_test_wasm.js
mkdir -p js/dist
cp build-wasm/gpxwkt_wasm.js js/dist/gpxwkt_wasm.cjs
node web/build.mjs build-wasm/gpxwkt_wasm.js build-wasm/web/gpxwkt.html
echo "page: build-wasm/web/gpxwkt.html ($(stat -c %s build-wasm/web/gpxwkt.html) bytes)"

(cd js && npm ci --no-audit --no-fund >/dev/null)
export GPXWKT_PAGE=$PWD/build-wasm/web/gpxwkt.html
node --test js/test/
echo "screenshots: build-wasm/web/ride.png, ride-sensors.png, rides.png"
