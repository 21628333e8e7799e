// The WebAssembly entry points: one conversion at a time, its input either a block the caller
// copied into memory or pulled piece by piece from JavaScript (gpxwkt_js_read, which answers at
// once: where the pieces come asynchronously, the module runs in a thread of its own that blocks
// for them). The result stays here until the next conversion; JavaScript reads it through the
// accessors below.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/failures.hpp"
#include "main/conversion.hpp"
#include "main/failure.hpp"
#include "main/tracks.hpp"
#include "main/wkt.hpp"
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

// What a conversion asks for, as bits: what to give, and what the lines hold.
constexpr int want_wkt = 1;
constexpr int want_segments = 2;
constexpr int want_points = 4;   // each point's place in the document, coordinates, ele and time
constexpr int with_z = 8;        // the lines (line and segments) carry the elevation
constexpr int with_m = 16;       // ... and the time, in seconds since the epoch
constexpr int with_routes = 32;  // routes are read, as lines after the tracks' segments

struct result {
  int kind = -1;               // -1: converted; otherwise a gpxwkt::failure_kind
  std::string text;            // the line, or the failure's description
  std::string_view kind_name;  // of a failure (gpxwkt::kind_name)
  std::string element;         // the element a failure concerns, or empty
  std::string_view hint;       // for a document that is a compressed file, or empty
  double line = 0;
  double column = 0;
  double points = 0;  // in all lines
  // For each line (track segments, then routes): its points, and the index of its track (-1 for
  // a route).
  std::vector<std::uint32_t> line_sizes;
  std::vector<std::int32_t> line_tracks;
  // The segments: each point's longitude, latitude, then elevation and time as asked, in order.
  std::vector<double> coordinates;
  // For the points: the document read, kept until JavaScript has copied its coordinates out
  // of the store where they lie (no copy of them here), and the runs of points that lie one
  // after the other there, as address, count pairs: the track points in order, then the route
  // points. The elevation (NaN where absent) and time (milliseconds since the epoch, NaN where
  // absent) of the track points, then of the route points.
  gpxwkt::document document;
  std::vector<std::uint32_t> point_runs;
  std::vector<double> track_ele;
  std::vector<double> route_ele;
  std::vector<std::int64_t> track_time;  // turned in place into doubles: see in_place_doubles
  std::vector<std::int64_t> route_time;
};

result last;

// The nearest double, ties to even, to `nanoseconds / per_unit`. The quotient of the exact count
// is rounded first to the 113 bits of a binary128 long double, then to a double: a quotient by
// at most 10^9 (2^30) lies either exactly on a midpoint between two doubles, which binary128
// holds exactly, or at least 2^-83 of its value away from it, far more than binary128's rounding
// moves it; so the second rounding is the one the exact value would get. A time of whole units
// (most are of whole seconds) divides exactly, into an integer below 2^53, which a double holds:
// that takes no binary128 division, a call into emscripten's software floating point (__divtf3,
// 10% of a conversion of points with their times).
double quotient(std::int64_t nanoseconds, std::int64_t per_unit) {
  static_assert(std::numeric_limits<long double>::digits >= 113);
  if (nanoseconds % per_unit == 0) return static_cast<double>(nanoseconds / per_unit);
  return static_cast<double>(static_cast<long double>(nanoseconds) /
                             static_cast<long double>(per_unit));
}

double seconds_of(std::int64_t time) {
  return time == gpxwkt::no_time ? std::numeric_limits<double>::quiet_NaN()
                                 : quotient(time, 1'000'000'000);
}

// Turns each time into milliseconds since the epoch (NaN for no_time), a double written over
// its eight bytes: the array is handed to JavaScript as doubles without a second buffer.
void in_place_doubles(std::vector<std::int64_t>& times) {
  static_assert(sizeof(double) == sizeof(std::int64_t));
  for (std::int64_t& t : times) {
    const double ms =
        t == gpxwkt::no_time ? std::numeric_limits<double>::quiet_NaN() : quotient(t, 1'000'000);
    std::memcpy(&t, &ms, sizeof ms);
  }
}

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

void fail(const gpxwkt::failure_report& r, std::string_view first_bytes) {
  last = result{};
  last.kind = static_cast<int>(r.kind);
  last.kind_name = gpxwkt::kind_name(r.kind);
  last.text = r.description;
  last.element = r.element;
  last.hint = gpxwkt::input_hint(r.kind, first_bytes);
  last.line = static_cast<double>(r.line);
  last.column = static_cast<double>(r.column);
}

// The segments' values: longitude, latitude, then the elevation and the time as asked.
void put_coordinates(const std::vector<gpxwkt::segment>& lines, const gpxwkt::point_values& values,
                     bool z, bool m, std::size_t& at) {
  for (const gpxwkt::segment& s : lines) {
    for (const gpxwkt::point& p : s) {
      last.coordinates.push_back(p.longitude);
      last.coordinates.push_back(p.latitude);
      if (z) last.coordinates.push_back(values.ele[at]);
      if (m) last.coordinates.push_back(seconds_of(values.time[at]));
      ++at;
    }
  }
}

void convert(xml_reader::byte_source& source, int want) {
  last = result{};
  gpxwkt::bindings::first_bytes_source kept(source);
  try {
    const bool points = (want & want_points) != 0;
    const gpxwkt::wkt_dims dims{(want & with_z) != 0, (want & with_m) != 0};
    gpxwkt::read_options options;
    options.ele = dims.z || points;
    options.time = dims.m || points;
    options.routes = (want & with_routes) != 0;
    gpxwkt::document d = gpxwkt::read_document(kept, options);
    const std::size_t count = gpxwkt::point_count(d);
    last.points = static_cast<double>(count);
    // The line is refused for fewer than two points, as the program refuses the document; the
    // segments and the points alone are given as they are, however few their points.
    if ((want & want_wkt) && count < 2) {
      fail(gpxwkt::too_few_points_report(), {});
      return;
    }
    if (want & want_wkt) last.text = gpxwkt::wkt_text(d, dims);
    for (std::size_t t = 0; t < d.tracks.size(); ++t) {
      for (const gpxwkt::segment& s : d.tracks[t]) {
        last.line_sizes.push_back(static_cast<std::uint32_t>(s.size()));
        last.line_tracks.push_back(static_cast<std::int32_t>(t));
      }
    }
    for (const gpxwkt::segment& s : d.routes) {
      last.line_sizes.push_back(static_cast<std::uint32_t>(s.size()));
      last.line_tracks.push_back(-1);
    }
    if (want & want_segments) {
      last.coordinates.reserve((2 + dims.z + dims.m) * count);
      std::size_t at = 0;
      for (const gpxwkt::track& t : d.tracks)
        put_coordinates(t, d.track_values, dims.z, dims.m, at);
      at = 0;
      put_coordinates(d.routes, d.route_values, dims.z, dims.m, at);
    }
    if (points) {
      // The lists of a document read in order are each one run of the store, broken only where
      // a block of it ends: a few runs.
      static_assert(sizeof(void*) == sizeof(std::uint32_t));
      static_assert(sizeof(gpxwkt::point) == 16 && offsetof(gpxwkt::point, latitude) == 0 &&
                    offsetof(gpxwkt::point, longitude) == 8);
      const gpxwkt::point* next = nullptr;  // where the last run ends
      const auto put = [&next](const gpxwkt::segment& s) {
        for (const gpxwkt::point& p : s) {
          if (&p != next) {
            last.point_runs.push_back(
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&p)));
            last.point_runs.push_back(0);
          }
          ++last.point_runs.back();
          next = &p + 1;
        }
      };
      for (const gpxwkt::track& t : d.tracks) {
        for (const gpxwkt::segment& s : t) put(s);
      }
      for (const gpxwkt::segment& s : d.routes) put(s);
      // The values are handed over as the reading left them, the times turned in place.
      last.track_ele = std::move(d.track_values.ele);
      last.route_ele = std::move(d.route_values.ele);
      last.track_time = std::move(d.track_values.time);
      last.route_time = std::move(d.route_values.time);
      in_place_doubles(last.track_time);
      in_place_doubles(last.route_time);
      last.document = std::move(d);
    }
  } catch (...) {
    fail(gpxwkt::report_of(std::current_exception()), kept.first_bytes());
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
// The failure's kind, element and hint, as NUL-terminated text (empty where none; the kind and
// the hint are views of literals).
EMSCRIPTEN_KEEPALIVE const char* gpxwkt_kind_name() {
  return last.kind_name.empty() ? "" : last.kind_name.data();
}
EMSCRIPTEN_KEEPALIVE const char* gpxwkt_element() {
  return last.element.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* gpxwkt_hint() {
  return last.hint.empty() ? "" : last.hint.data();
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
  return last.line_sizes.size();
}
const std::uint32_t* gpxwkt_segment_sizes() {
  return last.line_sizes.data();
}
const std::int32_t* gpxwkt_segment_tracks() {
  return last.line_tracks.data();
}
const double* gpxwkt_coordinates() {
  return last.coordinates.data();
}
// The runs of points in memory: address, number of points, ... (gpxwkt_point_run_count pairs).
// Each point is its latitude, then its longitude, as doubles.
const std::uint32_t* gpxwkt_point_runs() {
  return last.point_runs.data();
}
std::size_t gpxwkt_point_run_count() {
  return last.point_runs.size() / 2;
}
// The elevations and the times (as doubles) of the track points (`routes` 0) or of the route
// points (1); as many as those points, or none when not asked for.
const double* gpxwkt_ele(int routes) {
  return (routes ? last.route_ele : last.track_ele).data();
}
const void* gpxwkt_time(int routes) {
  return (routes ? last.route_time : last.track_time).data();
}

// Gives the result's memory back.
void gpxwkt_clear() {
  last = result{};
}
}
