// Reads the document on standard input COUNT times in memory and prints the nanoseconds one
// reading took, the best of five rounds, and the values read: with "2d" the filter's reading
// (read_tracks, every point's coordinates); with "every", read_layers of every field of the
// track_points layer with its coordinates (document/); with "ele-time", read_layers of ele and
// time only, and with "document", main's read_document of the same (the bindings' points()).
// Under callgrind, COUNT 1 of each gives what reading every field costs against the 2-D read.
// usage: layers_loop COUNT 2d|every|ele-time|document < document
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "document/layers.hpp"
#include "main/conversion.hpp"
#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1;
  const std::string mode = argc > 2 ? argv[2] : "2d";
  std::string document;
  char piece[65536];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, stdin)) > 0;)
    document.append(piece, n);
  gpxwkt::doc::request r = gpxwkt::doc::every_field(gpxwkt::doc::layer::track_points);
  if (mode == "ele-time") {
    gpxwkt::doc::layer_request& tp = r[gpxwkt::doc::layer::track_points];
    tp.fields.reset();
    tp.fields.set(static_cast<std::size_t>(gpxwkt::doc::field::ele));
    tp.fields.set(static_cast<std::size_t>(gpxwkt::doc::field::time));
  }
  double best = 1e300;
  std::size_t values = 0;
  for (int round = 0; round < (count > 1 ? 5 : 1); ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
      xml_reader::memory_source source(document);
      if (mode == "every" || mode == "ele-time") {
        const gpxwkt::doc::layers l = gpxwkt::doc::read_layers(source, r);
        values += l[gpxwkt::doc::layer::track_points].size;
      } else if (mode == "document") {
        const gpxwkt::document d =
            gpxwkt::read_document(source, gpxwkt::read_options{true, true, false});
        values += d.track_values.ele.size();
      } else {
        values += gpxwkt::point_count(gpxwkt::read_tracks(source));
      }
    }
    const std::chrono::duration<double, std::nano> t = std::chrono::steady_clock::now() - t0;
    if (t.count() / count < best) best = t.count() / count;
  }
  std::printf("%.1f %zu\n", best, values);
  return 0;
}
