// The whole of a GPX document as layers, named and numbered as GDAL's GPX driver gives them:
// waypoints, routes, tracks, route_points, track_points. One pass of the project's reader over
// the document fills columns of the fields asked for, every field a row of one table
// (document/fields.def); what is not asked for is not read. For the bindings (Python,
// PostgreSQL, WebAssembly); the filter does not link this.
//
// Values, per type (`value_type`):
//   float64  double, NaN where absent
//   int32,   int64, `no_integer` where absent (the numbering is never absent); an int32 field's
//   int64    values fit in 32 bits (checked as they are read)
//   time     two arrays: whole seconds since 1970-01-01T00:00:00Z (int64, `no_seconds` where
//            absent) and the nanoseconds in that second (int32, 0 to 999,999,999; 0 where
//            absent). Every instant of the years 0001 to 9999 (-62,135,596,800 to
//            253,402,300,799 s) with every digit of a second a GPX time carries (up to 9).
//   string   UTF-8 bytes of all the layer's values one after another in one buffer, the end of
//            each value in `ends` (value i is [ends[i-1], ends[i]), ends[-1] taken as 0), and
//            `present` 0 where the element is absent (its bytes then empty). An element whose
//            text is empty is absent, as for every type.
// Strings are the text as written (white space around it kept, as GDAL keeps it), other
// values are read from their text trimmed of XML white space (one of only white space is
// absent); the character data of a value's element is joined across comments, CDATA sections
// and child elements (which are skipped).
//
// Strict as the rest: a float64 that coordinate_of_text does not read, an integer that is not
// optional sign and decimal digits (in range), a time that is no time (time_of_text's grammar)
// fails the whole reading with Bad_value(element's local name, text), the place of its text
// attached, once the point (or track, route) has been read through; a trkpt, rtept or wpt
// without lat or lon fails with Not_found, a coordinate that is no number with
// Failure("float_of_string") (as the filter); the reader's refusals and Root_not_found as for
// read_document. The first element that holds a value counts (a blank one is absent, as in
// read_document); a repeat of it in the same point is not read.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xml_reader/xml_reader.hpp"

namespace gpxwkt::doc {

enum class layer : std::uint8_t { waypoints, routes, tracks, route_points, track_points };
inline constexpr std::size_t layer_count = 5;

// GDAL's names: "waypoints", "routes", "tracks", "route_points", "track_points".
std::string_view layer_name(layer l);
std::optional<layer> layer_of_name(std::string_view name);
// Whether the layer's features are points (waypoints, route and track points) or lines.
inline constexpr bool is_point_layer(layer l) {
  return l == layer::waypoints || l == layer::route_points || l == layer::track_points;
}

enum class value_type : std::uint8_t { float64, int32, int64, string, time };
std::string_view type_name(value_type t);  // "float64", "int32", ...

// The layers as bits of a mask.
inline constexpr std::uint8_t layer_bit(layer l) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(l));
}

// One value per row of fields.def, in its order.
enum class field : std::uint8_t {
#define GPXWKT_FIELD(id, layers, elements, type, gdal, togeojson, sql) id,
#include "document/fields.def"
#undef GPXWKT_FIELD
};

struct field_info {
  field id;
  std::string_view name;      // ours, GDAL's where GDAL has the field
  std::uint8_t layers;        // layer_bit of each layer that has it
  std::string_view elements;  // where it is read from, in words
  value_type type;
  std::string_view gdal;       // GDAL's field name; empty where GDAL has none
  std::string_view togeojson;  // togeojson's name; empty where it has none
  std::string_view sql;        // the PostgreSQL type: float8, int4, int8, text, timestamptz

  bool in(layer l) const { return (layers & layer_bit(l)) != 0; }
};

namespace detail {
inline constexpr std::uint8_t W = 1u << 0, R = 1u << 1, T = 1u << 2, RP = 1u << 3, TP = 1u << 4;
}  // namespace detail

// The table: fields[static_cast<size_t>(f)].id == f.
inline constexpr field_info fields[] = {
#define GPXWKT_FIELD(id, layers, elements, type, gdal, togeojson, sql) \
  {field::id,                                                          \
   #id,                                                                \
   [] {                                                                \
     using namespace detail;                                           \
     return static_cast<std::uint8_t>(layers);                         \
   }(),                                                                \
   elements,                                                           \
   value_type::type,                                                   \
   gdal,                                                               \
   togeojson,                                                          \
   sql},
#include "document/fields.def"
#undef GPXWKT_FIELD
};
inline constexpr std::size_t field_count = std::size(fields);

inline const field_info& info(field f) {
  return fields[static_cast<std::size_t>(f)];
}
std::optional<field> field_of_name(std::string_view name);
// The fields of a layer, in the table's order: the columns a binding gives for it.
std::vector<field> fields_of(layer l);

using field_set = std::bitset<field_count>;

// What to read of one layer. A layer not `wanted` is not gathered at all (its elements are
// passed over whole, unless another layer needs them: track points are inside tracks).
struct layer_request {
  bool wanted = false;
  field_set fields;      // the columns; fields not of the layer are refused (std::invalid_argument)
  bool geometry = true;  // the points' lon/lat, or the lines' vertices
  bool line_z = false;   // tracks and routes: each vertex's ele too (NaN where absent)
};

struct request {
  std::array<layer_request, layer_count> layers{};
  // A refusal of the document's reading (Xml_error, Bad_value, Not_found, Failure,
  // Root_not_found) does not throw: read_layers gives what was read before it, in `refusal`
  // the failure (see read_layers). A read error of the source (Sys_error) and exhausted memory
  // still throw.
  bool keep_on_failure = false;
  layer_request& operator[](layer l) { return layers[static_cast<std::size_t>(l)]; }
  const layer_request& operator[](layer l) const { return layers[static_cast<std::size_t>(l)]; }
};

// A request for every field and the geometry of one layer.
request every_field(layer l);

inline constexpr std::int64_t no_integer = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t no_seconds = std::numeric_limits<std::int64_t>::min();

struct string_column {
  std::string bytes;
  std::vector<std::uint64_t> ends;
  std::vector<std::uint8_t> present;

  std::optional<std::string_view> at(std::size_t i) const {
    if (!present[i]) return std::nullopt;
    const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(begin, ends[i] - begin);
  }
};

struct time_column {
  std::vector<std::int64_t> seconds;      // no_seconds where absent
  std::vector<std::int32_t> nanoseconds;  // 0 where absent
};

// One field's values, one per feature of the layer; only the member of its type is filled.
struct column {
  field id;
  std::vector<double> reals;           // float64
  std::vector<std::int64_t> integers;  // int32, int64
  time_column times;                   // time
  string_column strings;               // string
};

// The lines of tracks (a MultiLineString each: a part per trkseg) or routes (a LineString
// each: one part). Feature i has the parts [part_ends[i-1], part_ends[i]); part j the vertices
// [vertex_ends[j-1], vertex_ends[j]) (an index -1 taken as 0). A trk without trkseg has no part;
// a trkseg or rte without points has an empty part.
struct lines {
  std::vector<std::uint64_t> part_ends;
  std::vector<std::uint64_t> vertex_ends;
  std::vector<double> lon;
  std::vector<double> lat;
  std::vector<double> ele;  // with line_z only
};

struct layer_data {
  layer which = layer::waypoints;
  bool wanted = false;
  std::size_t size = 0;     // features
  std::vector<double> lon;  // point layers with geometry: one per feature
  std::vector<double> lat;
  lines geometry;               // tracks and routes with geometry
  std::vector<column> columns;  // the asked fields, in the table's order

  const column* find(field f) const;
};

struct layers {
  std::array<layer_data, layer_count> of{};
  std::exception_ptr refusal;  // with keep_on_failure: what ended the reading, null if nothing
  layer_data& operator[](layer l) { return of[static_cast<std::size_t>(l)]; }
  const layer_data& operator[](layer l) const { return of[static_cast<std::size_t>(l)]; }
};

// Reads the document from `source` in one pass, up to the end of its first gpx element, with
// what `r` asks for (see the top of this file for values and failures). Checks the request
// first: std::invalid_argument for a field asked of a layer that has none of it.
//
// With `keep_on_failure`, a refusal ends the reading without throwing, and each layer holds the
// features read whole before it: the points (wpt, rtept, trkpt) whose end tag was read and
// that did not fail themselves; the track or route being read is kept with the points read
// whole so far (its open trkseg a part of those points), so that the lines' vertices are the
// point layers' rows; a value that was refused (Bad_value) is absent, its point left out. A
// document with a bad value in a track's own element keeps that track (its points were read).
layers read_layers(xml_reader::byte_source& source, const request& r);

}  // namespace gpxwkt::doc
