# The engine's source files, relative to the project's root: the reader, then the conversion.
# The program's build, the WebAssembly build (js/CMakeLists.txt) and the Python module's pip build
# (python/build_backend.py, which reads the names listed here) all take them from this one list.
set(xml_reader_sources
  xml_reader/reader.cpp
  xml_reader/shortcuts.cpp
  xml_reader/shortcut_check.cpp
  xml_reader/window.cpp
  xml_reader/decoder.cpp
  xml_reader/scan.cpp
  xml_reader/namespaces.cpp
  xml_reader/error.cpp)
set(gpxwkt_core_sources
  main/conversion.cpp
  main/failure.cpp
  main/output.cpp
  main/numbers.cpp
  main/points.cpp
  main/tracks.cpp
  main/times.cpp
  main/wkt.cpp
  main/fd_source.cpp
  main/platform.cpp)
# A ride's figures (figures/): a library of their own, which the filter does not link.
set(figures_sources
  figures/figures.cpp
  figures/geodesic.cpp)
# The whole document as layers, for the bindings (the filter does not link it).
set(gpxwkt_document_sources
  document/layers.cpp
  document/spellings.cpp)
