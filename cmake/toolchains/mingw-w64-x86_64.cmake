# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# Every program is linked statically, so that gpxwkt.exe (and the test programs) need no DLL
# beyond those that come with Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(gpxwkt_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${gpxwkt_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${gpxwkt_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${gpxwkt_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${gpxwkt_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
