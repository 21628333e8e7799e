// The WebAssembly entry points: one conversion at a time, its input either a block the caller
// copied into memory or pulled piece by piece from JavaScript (gpxwkt_js_read, which answers at
// once: where the pieces come asynchronously, the module runs in a thread of its own that blocks
// for them). The result stays here until the next conversion; JavaScript reads it through the
// accessors below.
#include <emscripten/emscripten.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/failures.hpp"
#include "document/layers.hpp"
#include "figures/figures.hpp"
#include "figures/layers_figures.hpp"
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
// (64 is JavaScript's own: the line as bytes.)
constexpr int want_figures = 128;  // each track's and segment's figures (figures/figures.hpp)
constexpr int want_along = 256;    // each track point's distance from the first along the steps
constexpr int want_layers = 512;   // the layers of `layer_request` (read_layers, not the points)
// (With want_layers, want_figures asks for the tracks layer's figures: ask_track_figures.)
// With want_figures: the elevations and times are not read (the figures of a document whose
// values cannot be read: its lengths and box).
constexpr int flat_figures = 1024;

// The figures of one row, in this order (js/api.mjs names them): points, length_2d, length_3d,
// start and end (ms since the epoch), duration and moving_time (s), moving_length, max_speed,
// ele_min, ele_max, ele_gain, ele_loss, lon_min, lat_min, lon_max, lat_max; NaN where absent.
constexpr std::size_t figure_width = 17;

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
  // The figures: a row per track, then a row per segment of each track in turn; the number of
  // segments of each track.
  std::vector<double> figure_rows;
  std::vector<std::uint32_t> figure_segments;
  // Each track point's distance along the ride (metres; no step between segments or tracks).
  std::vector<double> along;
  // The layers read; every value handed over as doubles in each column's `reals` (integers,
  // NaN where absent; times in ms since the epoch; strings' ends), and the lines' ends too.
  gpxwkt::doc::layers layers;
  std::array<std::vector<double>, gpxwkt::doc::layer_count> part_ends;
  std::array<std::vector<double>, gpxwkt::doc::layer_count> vertex_ends;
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

// The same for an instant of any year: its count of nanoseconds (below 2^69 in magnitude) is
// exact in binary128, so the one division rounds as above.
double quotient(const gpxwkt::instant& at, std::int64_t per_unit) {
  const long double ns = static_cast<long double>(at.seconds) * 1e9L + at.nanoseconds;
  return static_cast<double>(ns / static_cast<long double>(per_unit));
}

// Point `i`'s time in units of `per_unit` nanoseconds since the epoch, NaN where it has none.
double time_in(const gpxwkt::point_values& values, std::size_t i, std::int64_t per_unit) {
  const std::int64_t t = values.time[i];
  if (t == gpxwkt::no_time) return std::numeric_limits<double>::quiet_NaN();
  if (t == gpxwkt::wide_time_mark) return quotient(gpxwkt::instant_at(values, i), per_unit);
  return quotient(t, per_unit);
}

// Turns each time into milliseconds since the epoch (NaN for no_time), a double written over
// its eight bytes: the array is handed to JavaScript as doubles without a second buffer. The
// wide times (in point order, as the marks) from their instants.
void in_place_doubles(std::vector<std::int64_t>& times,
                      const std::vector<gpxwkt::wide_time>& wide_times) {
  static_assert(sizeof(double) == sizeof(std::int64_t));
  auto wide = wide_times.begin();
  for (std::int64_t& t : times) {
    double ms = std::numeric_limits<double>::quiet_NaN();
    if (t == gpxwkt::wide_time_mark) {
      ms = quotient((wide++)->at, 1'000'000);
    } else if (t != gpxwkt::no_time) {
      ms = quotient(t, 1'000'000);
    }
    std::memcpy(&t, &ms, sizeof ms);
  }
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A time or duration of the figures (below 2^69 in magnitude: exact in binary128) in units of
// `per_unit` nanoseconds, rounded once; NaN where absent.
double figure_in(gpxwkt::figures::nanoseconds ns, std::int64_t per_unit) {
  if (ns == gpxwkt::figures::no_time) return nan;
  if (ns % per_unit == 0) return static_cast<double>(ns / per_unit);
  return static_cast<double>(static_cast<long double>(ns) / static_cast<long double>(per_unit));
}
double ms_of(gpxwkt::figures::nanoseconds time) {
  return figure_in(time, 1'000'000);
}
double s_of(gpxwkt::figures::nanoseconds duration) {
  return figure_in(duration, 1'000'000'000);
}

// What the next conversion with want_layers reads: per layer (in doc::layer's order) its bits
// (1 wanted, 2 its geometry, 4 the lines' elevations), then its fields as a mask in two words
// (low 32 fields, then the next 32).
std::int32_t layer_request[3 * gpxwkt::doc::layer_count];
static_assert(gpxwkt::doc::field_count <= 64);

gpxwkt::doc::request request_asked() {
  gpxwkt::doc::request r;
  for (std::size_t l = 0; l < gpxwkt::doc::layer_count; ++l) {
    const std::int32_t* at = layer_request + 3 * l;
    gpxwkt::doc::layer_request& q = r.layers[l];
    q.wanted = (at[0] & 1) != 0;
    q.geometry = (at[0] & 2) != 0;
    q.line_z = (at[0] & 4) != 0;
    const std::uint64_t mask =
        static_cast<std::uint32_t>(at[1]) | std::uint64_t{static_cast<std::uint32_t>(at[2])} << 32;
    for (std::size_t f = 0; f < gpxwkt::doc::field_count; ++f) q.fields[f] = ((mask >> f) & 1) != 0;
  }
  return r;
}

// The layers' values as doubles, for JavaScript to copy out with one view each.
void hand_over(gpxwkt::doc::layers& layers) {
  using gpxwkt::doc::value_type;
  for (std::size_t l = 0; l < gpxwkt::doc::layer_count; ++l) {
    gpxwkt::doc::layer_data& data = layers.of[l];
    for (gpxwkt::doc::column& c : data.columns) {
      switch (gpxwkt::doc::info(c.id).type) {
        case value_type::float64:
          break;
        case value_type::int32:
        case value_type::int64:
          c.reals.reserve(c.integers.size());
          for (const std::int64_t v : c.integers)
            c.reals.push_back(v == gpxwkt::doc::no_integer ? nan : static_cast<double>(v));
          c.integers = {};
          break;
        case value_type::time: {
          const std::size_t n = c.times.seconds.size();
          c.reals.reserve(n);
          for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t s = c.times.seconds[i];
            // Whole milliseconds, what a Date holds: the digits below are cut off (never
            // rounded up, which could carry 9999-12-31T23:59:59.9999Z into the year 10000).
            // Every instant of the years 0001 to 9999 is below 2^53 ms: exact.
            c.reals.push_back(
                s == gpxwkt::doc::no_seconds
                    ? nan
                    : static_cast<double>(s * 1000 + c.times.nanoseconds[i] / 1'000'000));
          }
          c.times.seconds = {};  // the nanoseconds stay, for gpxwkt_column_nanoseconds
          break;
        }
        case value_type::string:
          c.reals.assign(c.strings.ends.begin(), c.strings.ends.end());
          break;
      }
    }
    last.part_ends[l].assign(data.geometry.part_ends.begin(), data.geometry.part_ends.end());
    last.vertex_ends[l].assign(data.geometry.vertex_ends.begin(), data.geometry.vertex_ends.end());
  }
}

// The figure rows of `tracks`: each track's, then each segment's of each track in turn.
void put_figures(const std::vector<gpxwkt::figures::track_figures>& tracks) {
  const auto row = [](const gpxwkt::figures::ride_figures& f) {
    const double values[figure_width] = {static_cast<double>(f.points),
                                         f.length_2d,
                                         f.length_3d,
                                         ms_of(f.start),
                                         ms_of(f.end),
                                         s_of(f.duration),
                                         s_of(f.moving_time),
                                         f.moving_length,
                                         f.max_speed,
                                         f.ele_min,
                                         f.ele_max,
                                         f.ele_gain,
                                         f.ele_loss,
                                         f.lon_min,
                                         f.lat_min,
                                         f.lon_max,
                                         f.lat_max};
    last.figure_rows.insert(last.figure_rows.end(), values, values + figure_width);
  };
  for (const gpxwkt::figures::track_figures& t : tracks) {
    row(t.track);
    last.figure_segments.push_back(static_cast<std::uint32_t>(t.segments.size()));
  }
  for (const gpxwkt::figures::track_figures& t : tracks) {
    for (const gpxwkt::figures::ride_figures& s : t.segments) row(s);
  }
}

// The tracks layer's figures (want_layers with want_figures): the track points' ele and time
// are read in the same pass as the tracks' lines, whose vertices are those points in the same
// order, and figures_of works over those columns. The track points' layer is dropped after,
// unless it was asked for itself; then it has ele and time whether asked for or not, and
// js/api.mjs gives only the fields asked for.
void put_track_figures(const gpxwkt::doc::layers& got) {
  put_figures(gpxwkt::figures::figures_of(gpxwkt::figures::track_columns_of(got)));
}

// The distance of each track point from the first, along the steps the figures count.
void put_along(const gpxwkt::document& d) {
  const auto on_earth = [](const gpxwkt::point& p) {
    return std::abs(p.latitude) <= 90 && std::isfinite(p.longitude);
  };
  double distance = 0;
  for (const gpxwkt::track& t : d.tracks) {
    for (const gpxwkt::segment& s : t) {
      const gpxwkt::point* previous = nullptr;
      for (const gpxwkt::point& p : s) {
        if (previous && on_earth(*previous) && on_earth(p)) {
          distance += gpxwkt::figures::step_length(previous->latitude, previous->longitude,
                                                   p.latitude, p.longitude);
        }
        previous = &p;
        last.along.push_back(distance);
      }
    }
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
      if (m) last.coordinates.push_back(time_in(values, at, 1'000'000'000));
      ++at;
    }
  }
}

void convert(xml_reader::byte_source& source, int want) {
  last = result{};
  gpxwkt::bindings::first_bytes_source kept(source);
  try {
    if (want & want_layers) {
      gpxwkt::doc::request r = request_asked();
      const bool figures = (want & want_figures) != 0;
      const bool points_asked = r[gpxwkt::doc::layer::track_points].wanted;
      if (figures) gpxwkt::figures::ask_track_figures(r);
      last.layers = gpxwkt::doc::read_layers(kept, r);
      if (figures) {
        put_track_figures(last.layers);
        if (!points_asked) last.layers[gpxwkt::doc::layer::track_points] = {};
      }
      hand_over(last.layers);
      return;
    }
    const bool points = (want & want_points) != 0;
    const gpxwkt::wkt_dims dims{(want & with_z) != 0, (want & with_m) != 0};
    gpxwkt::read_options options;
    const bool figures = (want & want_figures) != 0;
    const bool values = figures && !(want & flat_figures);
    options.ele = dims.z || points || values;
    options.time = dims.m || points || values;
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
    if (figures) put_figures(gpxwkt::figures::figures_of(d));
    if (want & want_along) put_along(d);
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
      in_place_doubles(last.track_time, d.track_values.wide_times);
      in_place_doubles(last.route_time, d.route_values.wide_times);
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

// The figures: rows of figure_width doubles, one per track (gpxwkt_track_count of them), then
// one per segment; the number of segments of each track.
EMSCRIPTEN_KEEPALIVE std::size_t gpxwkt_track_count() {
  return last.figure_segments.size();
}
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_figure_rows() {
  return last.figure_rows.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* gpxwkt_figure_segments() {
  return last.figure_segments.data();
}
// One per track point, when asked for.
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_along() {
  return last.along.data();
}

// The fields table (document/fields.def), a line a field: name, type, the layers' mask (bit
// of doc::layer), GDAL's name, togeojson's name, the SQL type, separated by tabs.
EMSCRIPTEN_KEEPALIVE const char* gpxwkt_fields_table() {
  static const std::string table = [] {
    std::string t;
    for (const gpxwkt::doc::field_info& f : gpxwkt::doc::fields) {
      t.append(f.name).append("\t").append(gpxwkt::doc::type_name(f.type)).append("\t");
      t.append(std::to_string(f.layers)).append("\t").append(f.gdal).append("\t");
      t.append(f.togeojson).append("\t").append(f.sql).append("\n");
    }
    return t;
  }();
  return table.c_str();
}
// Where the next read of layers writes its request (3 words a layer, see layer_request).
EMSCRIPTEN_KEEPALIVE std::int32_t* gpxwkt_layer_request() {
  return layer_request;
}

// The layers read: features of layer `l`, their coordinates (point layers), their lines (the
// ends of each feature's parts, of each part's vertices, as doubles; the vertices), and the
// columns, in the table's order: each one's field, its values as doubles (see hand_over), and
// for strings their bytes and which are present.
EMSCRIPTEN_KEEPALIVE double gpxwkt_layer_size(int l) {
  return static_cast<double>(last.layers.of[l].size);
}
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_layer_lon(int l) {
  return last.layers.of[l].lon.data();
}
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_layer_lat(int l) {
  return last.layers.of[l].lat.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t gpxwkt_line_part_count(int l) {
  return last.vertex_ends[l].size();
}
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_line_part_ends(int l) {
  return last.part_ends[l].data();
}
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_line_vertex_ends(int l) {
  return last.vertex_ends[l].data();
}
EMSCRIPTEN_KEEPALIVE std::size_t gpxwkt_line_vertex_count(int l) {
  return last.layers.of[l].geometry.lon.size();
}
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_line_lon(int l) {
  return last.layers.of[l].geometry.lon.data();
}
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_line_lat(int l) {
  return last.layers.of[l].geometry.lat.data();
}
// Empty without line_z.
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_line_ele(int l) {
  return last.layers.of[l].geometry.ele.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t gpxwkt_line_ele_count(int l) {
  return last.layers.of[l].geometry.ele.size();
}
EMSCRIPTEN_KEEPALIVE std::size_t gpxwkt_column_count(int l) {
  return last.layers.of[l].columns.size();
}
EMSCRIPTEN_KEEPALIVE int gpxwkt_column_field(int l, int k) {
  return static_cast<int>(last.layers.of[l].columns[k].id);
}
EMSCRIPTEN_KEEPALIVE const double* gpxwkt_column_reals(int l, int k) {
  return last.layers.of[l].columns[k].reals.data();
}
EMSCRIPTEN_KEEPALIVE const char* gpxwkt_column_bytes(int l, int k) {
  return last.layers.of[l].columns[k].strings.bytes.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t gpxwkt_column_bytes_size(int l, int k) {
  return last.layers.of[l].columns[k].strings.bytes.size();
}
// A time column's nanoseconds within each second (0 where absent): with the whole seconds of
// its milliseconds, the instant to every digit the file wrote.
EMSCRIPTEN_KEEPALIVE const std::int32_t* gpxwkt_column_nanoseconds(int l, int k) {
  return last.layers.of[l].columns[k].times.nanoseconds.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* gpxwkt_column_present(int l, int k) {
  return last.layers.of[l].columns[k].strings.present.data();
}

// Gives the result's memory back.
void gpxwkt_clear() {
  last = result{};
}
}
