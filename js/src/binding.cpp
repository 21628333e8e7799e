// The WebAssembly entry points: one conversion at a time, its input either a block the caller
// copied into memory or pulled piece by piece from JavaScript (gpxwkt_js_read, which answers at
// once: where the pieces come asynchronously, the module runs in a thread of its own that blocks
// for them). The result stays here until the next conversion; JavaScript reads it through the
// accessors below.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "main/conversion.hpp"
#include "main/failure.hpp"
#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

extern "C" {
// Supplied by the JavaScript side: copies up to `size` bytes of the input to `buffer` and gives
// their number, 0 at its end, -1 when reading failed (its text then comes from
// gpxwkt_js_read_error).
int gpxwkt_js_read(char* buffer, int size);
// The text of the last read failure, written to `buffer` (at most `size` bytes); its length.
int gpxwkt_js_read_error(char* buffer, int size);
}

namespace {

// What a conversion asks for, as bits.
constexpr int want_wkt = 1;
constexpr int want_segments = 2;

struct result {
  int kind = -1;     // -1: converted; otherwise a gpxwkt::failure_kind
  std::string text;  // the line, or the failure's description
  double line = 0;
  double column = 0;
  std::vector<std::uint32_t> segment_sizes;  // points in each segment
  std::vector<double> coordinates;           // longitude, latitude of every point, in order
  double points = 0;
};

result last;

class js_source final : public xml_reader::byte_source {
 public:
  std::size_t read(char* buffer, std::size_t size) override {
    const int n = gpxwkt_js_read(buffer, size > 1 << 30 ? 1 << 30 : static_cast<int>(size));
    if (n < 0) {
      char text[256];
      const int length = gpxwkt_js_read_error(text, sizeof text);
      throw gpxwkt::failure("Sys_error", {std::string(text, static_cast<std::size_t>(length))});
    }
    return static_cast<std::size_t>(n);
  }
};

void convert(xml_reader::byte_source& source, int want) {
  last = result{};
  try {
    const std::vector<gpxwkt::track> tracks = gpxwkt::read_tracks(source);
    const std::size_t points = gpxwkt::point_count(tracks);
    last.points = static_cast<double>(points);
    if (points < 2) {
      gpxwkt::failure_report r = gpxwkt::too_few_points_report();
      last.kind = static_cast<int>(r.kind);
      last.text = std::move(r.description);
      return;
    }
    if (want & want_wkt) last.text = gpxwkt::wkt_text(tracks);
    if (want & want_segments) {
      last.coordinates.reserve(2 * points);
      for (const gpxwkt::track& t : tracks) {
        for (const gpxwkt::segment& s : t) {
          last.segment_sizes.push_back(static_cast<std::uint32_t>(s.size()));
          for (const gpxwkt::point& p : s) {
            last.coordinates.push_back(p.longitude);
            last.coordinates.push_back(p.latitude);
          }
        }
      }
    }
  } catch (...) {
    gpxwkt::failure_report r = gpxwkt::report_of(std::current_exception());
    last = result{};
    last.kind = static_cast<int>(r.kind);
    last.text = std::move(r.description);
    last.line = static_cast<double>(r.line);
    last.column = static_cast<double>(r.column);
  }
}

}  // namespace

extern "C" {

// Converts the `size` bytes at `bytes`.
void gpxwkt_convert_memory(const char* bytes, std::size_t size, int want) {
  xml_reader::memory_source source(std::string_view(bytes, size));
  convert(source, want);
}

// Converts what gpxwkt_js_read gives.
void gpxwkt_convert_stream(int want) {
  js_source source;
  convert(source, want);
}

int gpxwkt_kind() {
  return last.kind;
}
const char* gpxwkt_text() {
  return last.text.data();
}
std::size_t gpxwkt_text_size() {
  return last.text.size();
}
double gpxwkt_line() {
  return last.line;
}
double gpxwkt_column() {
  return last.column;
}
double gpxwkt_points() {
  return last.points;
}
std::size_t gpxwkt_segment_count() {
  return last.segment_sizes.size();
}
const std::uint32_t* gpxwkt_segment_sizes() {
  return last.segment_sizes.data();
}
const double* gpxwkt_coordinates() {
  return last.coordinates.data();
}

// Gives the result's memory back.
void gpxwkt_clear() {
  last = result{};
}
}
