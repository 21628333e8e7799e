#!/usr/bin/env bash
# Cross-builds gpxwkt.exe for 64-bit Windows with mingw-w64 (one static executable, warnings as
# errors), checks that it imports only DLLs that come with Windows, runs the unit and
# command-line tests under wine, and packages the release zip. Installs the Debian packages it
# needs. One wineserver, in a wine prefix of its own under the build directory, serves the whole
# run: a cold start costs about 3 s a process.
#
#   usage: tools/windows.sh [BUILD_DIR]      (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-windows}
needed=(g++-mingw-w64-x86-64-posix wine wine64 cmake make googletest python3)
bash tools/need_packages.sh --no-recommends "${needed[@]}"
# Debian's wine64 package installs the loader as /usr/lib/wine/wine64 and, without the wine
# package, no `wine` on the path.
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

jobs=$(nproc)
start=$SECONDS
echo "== Windows (mingw-w64): build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DGPXWKT_WERROR=ON -DGPXWKT_REQUIRE_TESTS=ON -DGPXWKT_BENCH=OFF \
  -DGPXWKT_GTEST_SOURCE=/usr/src/googletest -Wno-dev >/dev/null
cmake --build "$build" -j "$jobs" --target gpxwkt unit_tests
built=$SECONDS

# One static executable: what it imports must all come with Windows.
imports=$(x86_64-w64-mingw32-objdump -p "$build/gpxwkt.exe" | sed -n 's/^\s*DLL Name: //p')
echo "gpxwkt.exe imports: $(echo $imports)"
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | advapi32.dll | ntdll.dll) ;;
    *)
      echo "windows.sh: gpxwkt.exe needs $dll, which Windows does not ship" >&2
      exit 1
      ;;
  esac
done

echo "== Windows (mingw-w64): tests under wine"
export WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A server left behind by an interrupted run would make `-p` fail: end it first.
"$wineserver" -k 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wineserver" -p
"$wine" cmd /c exit >/dev/null 2>&1 || true  # creates the prefix on first use
ready=$SECONDS

"$wine" "$build/tests/unit_tests.exe" --gtest_brief=1
python3 tests/cli_test.py --build "$build" --exe "$build/gpxwkt.exe" --runner "$wine" --windows
tested=$SECONDS

echo "== Windows (mingw-w64): release zip"
cmake --build "$build" --target windows_zip
zip=$(ls "$build"/gpxwkt-*-windows-*.zip)
python3 - "$zip" "$build/gpxwkt.exe" <<'CHECK'
import sys, zipfile
zip_path, exe = sys.argv[1:]
with zipfile.ZipFile(zip_path) as z:
    files = {n.split("/", 1)[1]: n for n in z.namelist() if not n.endswith("/")}
    assert sorted(files) == ["LICENSE", "README.md", "gpxwkt.exe"], sorted(files)
    assert z.read(files["gpxwkt.exe"]) == open(exe, "rb").read(), "a stale gpxwkt.exe"
    assert z.read(files["LICENSE"]) == open("LICENSE", "rb").read(), "a stale LICENSE"
print("%s: gpxwkt.exe, LICENSE, README.md" % zip_path)
CHECK
echo "== Windows (mingw-w64): build $((built - start)) s, wine prefix $((ready - built)) s," \
  "tests $((tested - ready)) s, total $((SECONDS - start)) s"
