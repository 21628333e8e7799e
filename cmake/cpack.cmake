# Debian packages: `cpack -G DEB` in the build directory gives two, the program with its man
# page and the development files of the reader library.
set(CPACK_PACKAGE_NAME gpxwkt)
set(CPACK_PACKAGE_VENDOR "gpxwkt developers")
set(CPACK_PACKAGE_CONTACT "gpxwkt developers <gpxwkt@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert the tracks of a GPX document to one line of WKT")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME gpxwkt)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# The first line of a description is the package's synopsis.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "convert the tracks of a GPX document to one line of WKT\n\
gpxwkt reads a GPX document on standard input and writes its track segments as one\n\
MULTILINESTRING line of Well-Known Text, ready for PostGIS, GDAL or shapely.")
# A statically linked program needs no other package. Otherwise dpkg-shlibdeps (from dpkg-dev)
# works out the C and C++ runtime the program needs; without it the dependencies are those of
# g++ 12's runtime, which the program is built with here.
find_program(GPXWKT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(gpxwkt_static)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
elseif(GPXWKT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME gpxwkt-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-12-dev | libstdc++-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "streaming XML reader and signal handler combinators of gpxwkt\n\
The strict XML 1.0 pull reader with namespaces and the combinators that walk its signals,\n\
as a static library, C++20 headers and a CMake package (find_package(gpxwkt)).")

include(CPack)
