// The track points of a GPX document: the lat and lon attributes of every trkpt inside a trkseg
// inside a trk inside the gpx element, in document order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "main/failure.hpp"
#include "main/points.hpp"
#include "main/times.hpp"
#include "xml_reader/xml_reader.hpp"

namespace gpxwkt {

using segment = point_list;
using track = std::vector<segment>;

// Reads the document from `source` up to the end of its first gpx element (one signal of the
// reader's look-ahead aside) and returns its tracks. Fails with the reader's xml_error,
// find_root's Root_not_found when no gpx element starts before the first element end,
// Not_found for a trkpt without lat or lon, Failure("float_of_string") for a coordinate that is
// not a number.
std::vector<track> read_tracks(xml_reader::byte_source& source);

// `text` without the XML white space (space, tab, line feed, carriage return) at its ends; a
// value's text, as ele, time and the layers' fields are read.
inline std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Values are mostly written without white space around them.
  if (!text.empty() && !space(text.front()) && !space(text.back())) return text;
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// What a reading is asked for beyond the filter's coordinates.
struct read_options {
  bool ele = false;     // each point's elevation: the first ele child of its trkpt (rtept)
                        // that holds one (a blank ele is absent)
  bool time = false;    // each point's time: the first time child that holds one
  bool routes = false;  // the routes too: each rte child of gpx a line of its rtept points
};

// A point's time that its nanosecond count does not hold (see point_values): the point's index
// among its values and the instant.
struct wide_time {
  std::size_t point;
  instant at;
};

// The count that stands for a time kept in point_values::wide_times. It is the count's least
// instant (1677-09-21T00:12:43.145224193Z), which is therefore kept there too.
inline constexpr std::int64_t wide_time_mark = no_time + 1;

// Values of points beyond their coordinates, one entry per point in the order of the points
// (all segments in order), each vector empty when not asked for. `ele` is NaN where a point has
// none; `time` is nanoseconds since 1970-01-01T00:00:00Z, no_time where a point has none.
//
// A time whose count would lie outside 1677-09-21T00:12:43.145224194Z to
// 2262-04-11T23:47:16.854775807Z (a device's "no time" of year 0001, say) is wide_time_mark in
// `time`, and its exact instant is in `wide_times`, one entry per such point in the order of the
// points. Real files seldom hold one, so the usual time stays one count per point, read and
// handed over as before; a reader that takes the counts as they are must look for the mark.
struct point_values {
  std::vector<double> ele;
  std::vector<std::int64_t> time;
  std::vector<wide_time> wide_times;
};

// The instant of point `i`'s time, which is present (time[i] != no_time): split from its count,
// or looked up in wide_times for the mark.
instant instant_at(const point_values& values, std::size_t i);

// Point `i`'s time, present or not, as seconds since the epoch in a double (NaN for no time):
// the whole seconds, exact, plus the fraction, so that no more is lost than the sum's rounding.
double seconds_at(const point_values& values, std::size_t i);

// A document read with options: its tracks as read_tracks gives them, the routes when asked for
// (in document order, each one line), and the asked-for values of both.
struct document {
  std::vector<track> tracks;
  std::vector<segment> routes;
  point_values track_values;
  point_values route_values;
};

// Reads the document as read_tracks does, with what `options` asks for. An ele or time child
// whose text, white space around it aside, is empty counts as absent, and a later one of the
// point may then give the value (the first that holds one counts); a text in pieces (split by
// child elements, which are skipped) is the pieces joined. One that is not a number (by
// coordinate_of_text's rules) or not a time (instant_of_text: time_of_text's grammar, years 0001
// to 9999, kept as point_values says) fails with Bad_value("ele", text) or
// Bad_value("time", text), the place of its text's first piece attached (of the element's end
// when that piece alone converts), once the point has been read through and its coordinates
// converted: a refusal of its content, then a coordinate that is no number, come first.
document read_document(xml_reader::byte_source& source, const read_options& options);

// Element handlers, each called right after its element's start and consuming it through its
// end. The tag of gpx, trk and trkseg is not looked at; only direct children of the matching
// local name count, everything else is skipped whole.
std::optional<std::vector<track>> gpx_handler(const xml_reader::tag& t,
                                              xml_reader::xml_input& input);
std::optional<track> trk_handler(const xml_reader::tag& t, xml_reader::xml_input& input);
std::optional<segment> trkseg_handler(const xml_reader::tag& t, xml_reader::xml_input& input);

// The point of a trkpt element. In this order: the lat text, the lon text (Not_found when either
// is missing), the rest of the element skipped, then the longitude and the latitude converted.
std::optional<point> trkpt_point(const xml_reader::tag& t, xml_reader::xml_input& input);

// The attribute's value when its local name is exactly "lat" (resp. "lon"), whatever its
// namespace; absent otherwise.
std::optional<std::string_view> lat_attribute(const xml_reader::attribute& a);
std::optional<std::string_view> lon_attribute(const xml_reader::attribute& a);

// The value of the first present result of `selector` over `items`, in order; the rest are not
// looked at. Fails with Not_found when there is none.
template <class Selector, class Range>
auto find_map(Selector&& selector, const Range& items) {
  for (const auto& item : items) {
    auto value = selector(item);
    if (value) return std::move(*value);
  }
  throw failure("Not_found");
}

}  // namespace gpxwkt
