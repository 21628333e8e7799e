// Writes seed documents for the fuzz targets: documents of track points whose content repeats
// the tags of the point before with other text and near misses (skip_walk::repeated_content,
// as the skip tests read them), some of more tags than the reader writes down for the next
// point, so that the fuzzers start from content the reader passes over by its shape.
//
//   fuzz_seeds DIRECTORY COUNT
//
// Each file begins with the targets' control byte: 0 to 7, plain settings with each piece size.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "../skip_walk.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds DIRECTORY COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  // A track segment, whose points the conversion skips after their coordinates, and so does
  // the reader's target when it skips as the extraction of tracks does.
  skip_walk::repeated_frame frame;
  frame.open = "<gpx xmlns:g='urn:g'><trk><trkseg>\n";
  frame.close = "</trkseg></trk></gpx>\n";
  frame.attributes = " lat='1' lon='2'";
  frame.names = {"trkpt", "trkpt", "trkpt", "trkpu", "trkp", "trkptt"};
  std::mt19937 rng(2026);
  for (int i = 0; i < count; ++i) {
    // Half of them of long contents only, near the number of tags the reader writes down.
    frame.long_only = i % 2 != 0;
    const std::string doc = skip_walk::repeated_content(rng, frame);
    char name[32];
    std::snprintf(name, sizeof name, "/repeated%04d", i);
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (f == nullptr) {
      std::perror((dir + name).c_str());
      return 1;
    }
    std::fputc(i % 8, f);
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
  }
  return 0;
}
