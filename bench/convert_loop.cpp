// Converts the document on standard input COUNT times in memory (read_tracks over a
// memory_source, then the line) and prints the nanoseconds one conversion took, the best of five
// rounds: the conversion alone, for the Python module's call cost to be measured against. With
// "ele-time", the document is read with each point's elevation and time as well (read_document),
// for the cost of asking for them against the 2-D read; the line written is the same.
// usage: convert_loop COUNT [ele-time] < document
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "main/conversion.hpp"
#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const bool values = argc > 2 && std::string(argv[2]) == "ele-time";
  std::string document;
  char piece[65536];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, stdin)) > 0;)
    document.append(piece, n);
  double best = 1e300;
  std::size_t length = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
      xml_reader::memory_source source(document);
      if (values) {
        const auto d = gpxwkt::read_document(source, gpxwkt::read_options{true, true, false});
        length += gpxwkt::wkt_text(d, gpxwkt::wkt_dims{}).size();
      } else {
        const auto tracks = gpxwkt::read_tracks(source);
        length += gpxwkt::wkt_text(tracks).size();
      }
    }
    const std::chrono::duration<double, std::nano> t = std::chrono::steady_clock::now() - t0;
    if (t.count() / count < best) best = t.count() / count;
  }
  std::printf("%.1f %zu\n", best, length);
  return 0;
}
