# Installation, the CMake package of the reader library, and the Debian packages.
#
#   cmake --install <build> [--prefix <dir>]   bin/gpxwkt, share/man/man1/gpxwkt.1, the headers
#                                              under include/, the reader's archive and the
#                                              package config under lib/cmake/gpxwkt, the
#                                              licence as share/doc/<package>/copyright
#   cpack -G DEB (in <build>)                  gpxwkt_<version>_<arch>.deb (the program and its
#                                              man page) and gpxwkt-dev_<version>_<arch>.deb
#                                              (headers, archive, package config)
#   cmake --build <build> --target windows_zip  (Windows builds) gpxwkt-<version>-windows-
#                                              <processor>.zip: gpxwkt.exe, LICENSE, README.md
#
# A consumer writes find_package(gpxwkt) and links gpxwkt::xml_reader (the reader) or
# gpxwkt::xml_handlers (the combinators, header-only, which bring the reader along).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The include directory is the source root while building and include/ once installed: the
# headers are included as "xml_reader/xml_reader.hpp" and "xml_handlers/xml_handlers.hpp".
# Only the interface property is replaced; the targets' own compilation is unchanged.
set(gpxwkt_public_includes
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_property(TARGET xml_reader PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${gpxwkt_public_includes})
target_include_directories(xml_handlers INTERFACE ${gpxwkt_public_includes})
# The headers use C++20 (std::span): consumers need it too.
target_compile_features(xml_reader PUBLIC cxx_std_20)
target_compile_features(xml_handlers INTERFACE cxx_std_20)
# A name of its own for the archive, so that it cannot clash with another libxml_reader.a in a
# shared library directory.
set_target_properties(xml_reader PROPERTIES OUTPUT_NAME gpxwkt_xml_reader)

install(TARGETS gpxwkt
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/gpxwkt.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
# The licence goes with each package, where Debian keeps it: share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gpxwkt RENAME copyright COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gpxwkt-dev RENAME copyright
        COMPONENT development)

install(TARGETS xml_reader xml_handlers
        EXPORT gpxwktTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/xml_reader/xml_reader.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xml_reader COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/xml_handlers/xml_handlers.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xml_handlers COMPONENT development)

set(gpxwkt_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/gpxwkt)
install(EXPORT gpxwktTargets
        NAMESPACE gpxwkt::
        DESTINATION ${gpxwkt_config_dir} COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/gpxwktConfig.cmake.in
  ${PROJECT_BINARY_DIR}/gpxwktConfig.cmake
  INSTALL_DESTINATION ${gpxwkt_config_dir})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/gpxwktConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gpxwktConfig.cmake
              ${PROJECT_BINARY_DIR}/gpxwktConfigVersion.cmake
        DESTINATION ${gpxwkt_config_dir} COMPONENT development)

# The same targets from the build tree, for a consumer pointed at it without installing.
export(EXPORT gpxwktTargets NAMESPACE gpxwkt:: FILE ${PROJECT_BINARY_DIR}/gpxwktTargets.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/cpack.cmake)

# The Windows release: the program, the licence and the README in one folder, zipped by CMake
# itself (no zip program needed).
if(WIN32)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" gpxwkt_processor)
  set(gpxwkt_release gpxwkt-${PROJECT_VERSION}-windows-${gpxwkt_processor})
  set(gpxwkt_stage ${PROJECT_BINARY_DIR}/release/${gpxwkt_release})
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/${gpxwkt_release}.zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${gpxwkt_stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gpxwkt_stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:gpxwkt> ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/README.md ${gpxwkt_stage}
    COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/release
            ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/${gpxwkt_release}.zip --format=zip
            ${gpxwkt_release}
    DEPENDS gpxwkt ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
    COMMENT "Packaging ${gpxwkt_release}.zip")
  add_custom_target(windows_zip DEPENDS ${PROJECT_BINARY_DIR}/${gpxwkt_release}.zip)
endif()
