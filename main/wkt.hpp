// The tracks as one line of Well-Known Text: a MULTILINESTRING whose line strings are the
// segments of all tracks in order, each point as "%f %f" of its longitude and latitude.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "main/numbers.hpp"
#include "main/output.hpp"
#include "main/tracks.hpp"

namespace gpxwkt {

// Writes "MULTILINESTRING (", the segment texts each in parentheses and joined by ", ", then
// ")\n" to `out`. Tracks leave no mark of their own; an empty segment gives "()".
void write_multilinestring(const std::vector<track>& tracks, output_buffer& out);

// The ordinates beyond longitude and latitude a line of text carries: Z the elevation in
// metres, M the time in seconds since the epoch.
struct wkt_dims {
  bool z = false;
  bool m = false;
};

// Writes "MULTILINESTRING", then " Z", " M" or " ZM" as `dims` asks, " (", the line strings of
// the document's track segments then its routes, then ")\n". Each point is its longitude and
// latitude as above, then its elevation ("%f") for Z, then its time with six decimals (see
// format_seconds) for M; an absent value is "nan". 2-D and without routes, the filter's line.
void write_multilinestring(const document& d, wkt_dims dims, output_buffer& out);

// The point texts of the segment joined by ", "; empty for an empty segment.
std::string segment_text(const segment& s);

// The longitude, a space, the latitude, each as printf("%f") writes it in the "C" locale.
std::string point_text(const point& p);

// The longest point text.
inline constexpr std::size_t max_point_text = 2 * max_coordinate_text + 1;

// Writes the point text into `out` (room for max_point_text bytes), returns its length.
std::size_t format_point(const point& p, char* out);

}  // namespace gpxwkt
