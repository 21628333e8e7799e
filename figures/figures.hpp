// The figures of a ride: per track and per track segment, its length on the WGS 84 ellipsoid
// (flat and with the elevations), its times, its time and length in motion, its greatest speed,
// its elevations and climb, and its bounding box, from the document read_document gives. One
// engine for every binding; docs/figures.md states the methods, thresholds and the rules for
// missing values.
//
// - A step is the way from one track point to the next within one segment. Between two
//   segments or two tracks there is no step: a segment ends where the recording broke off.
// - A step to or from a point whose latitude is not within ±90° or whose longitude is not
//   finite is left out (no length, no motion); such a point takes no part in the bounding box.
// - A point without a time (no_time) or without an elevation (NaN, or not finite) is passed
//   over by the figures that need it; a figure with no value to go on is absent: no_time for a
//   time or a duration, NaN for a double. Never a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "main/times.hpp"
#include "main/tracks.hpp"

namespace gpxwkt::figures {

inline constexpr double absent = std::numeric_limits<double>::quiet_NaN();

// A time (since the epoch) or a duration of the figures, in nanoseconds: wide enough for any
// instant of years 0001 to 9999 and any difference or sum of them, beyond the 292 years of an
// int64 count (a device's "no time" of year 0001 before a ride of 2020 is a duration of 2019
// years). Aligned to 16 bytes on x86-64: memory for figures that does not come from new or
// malloc (PostgreSQL's palloc promises 8) must be aligned for them.
using nanoseconds = __int128;

// An absent figure of time: far outside every instant and duration the figures hold.
inline constexpr nanoseconds no_time = -(static_cast<nanoseconds>(1) << 126);

// Point `i`'s time as the figures count it: no_time where it has none.
nanoseconds time_at(const point_values& v, std::size_t i);

// What the figures count as motion, as a climb and as a speed; the defaults are the page's.
struct settings {
  // A step is in motion when its average speed is above this, in metres a second (1 km/h).
  double moving_speed = 1000.0 / 3600.0;
  // A rise or fall counts once it reaches this many metres from the elevation at the last
  // counted change.
  double climb_threshold = 1.0;
  // The greatest speed is the greatest average over a run of consecutive points lasting at
  // least this long, in nanoseconds (10 s).
  std::int64_t speed_window = 10'000'000'000;
  // When set, called before every check_interval-th point: a binding's look at a pending cancel,
  // which may throw to stop the work (the figures hold nothing that leaks when unwound).
  void (*check)() = nullptr;
};

inline constexpr std::size_t check_interval = 65536;

// The figures of one segment, or of one track over its segments.
struct ride_figures {
  std::int64_t points = 0;      // track points, every one counted
  double length_2d = 0;         // metres: the steps' geodesics on the ellipsoid
  double length_3d = 0;         // metres: each step with its elevation change where both have one
  nanoseconds start = no_time;  // since the epoch: the first point with a time
  nanoseconds end = no_time;    // the last point with a time
  nanoseconds duration = no_time;     // end - start
  nanoseconds moving_time = no_time;  // the steps in motion; absent without any time
  double moving_length = absent;      // metres (flat) of the steps in motion; likewise
  double max_speed = absent;          // metres a second, averaged over settings::speed_window
  double ele_min = absent;            // metres
  double ele_max = absent;
  double ele_gain = absent;  // metres, changes under settings::climb_threshold not counted
  double ele_loss = absent;
  double lon_min = absent;  // degrees, over the points on the earth, as read
  double lat_min = absent;
  double lon_max = absent;
  double lat_max = absent;
};

struct track_figures {
  ride_figures track;                  // over the track's segments
  std::vector<ride_figures> segments;  // one per trkseg, in order, empty ones too
};

// The figures of every track of `d`, in document order. `d` must have been read with ele and
// time (read_options{true, true, ...}); a document read without them counts as having no
// elevations and no times. Routes are not looked at.
std::vector<track_figures> figures_of(const document& d, const settings& s = {});

// The track points of tracks as columns, as the tracks layer of document/layers.hpp gives
// their lines (lon, lat, part_ends, vertex_ends) and the track_points layer their values:
// track i's segments are [part_ends[i-1], part_ends[i]), segment j's points [vertex_ends[j-1],
// vertex_ends[j]) of lon and lat (an index -1 taken as 0). `ele` (NaN where absent) and the
// times (`seconds` since the epoch, no_seconds where absent, and the nanoseconds in that
// second, `in_second`) one per point in the same order, each empty when not read.
inline constexpr std::int64_t no_seconds = std::numeric_limits<std::int64_t>::min();
struct track_columns {
  std::span<const std::uint64_t> part_ends;
  std::span<const std::uint64_t> vertex_ends;
  std::span<const double> lon;
  std::span<const double> lat;
  std::span<const double> ele;
  std::span<const std::int64_t> seconds;
  std::span<const std::int32_t> in_second;  // nanoseconds, 0 to 999,999,999
};

// The figures of every track of the columns, in their order: the same as figures_of of the
// document they were read from (a binding's tracks layer with its figures, in one reading).
std::vector<track_figures> figures_of(const track_columns& c, const settings& s = {});

// The length in metres of a step between two points (degrees) on WGS 84: under
// short_step_limit in latitude and in longitude (longitudes' difference taken within ±180°),
// from the radii of curvature at its middle latitude; any other by the geodesic (Karney's
// method). Within a micrometre of GeographicLib everywhere.
inline constexpr double short_step_limit = 0.005;
double step_length(double lat1, double lon1, double lat2, double lon2);

// The geodesic's length between two points on WGS 84, by Karney's algorithm (as GeographicLib
// computes it): about 15 nanometres from the exact one, for any two points, antipodal ones too.
double geodesic_distance(double lat1, double lon1, double lat2, double lon2);

// The short step's length by the radii of curvature (for tests and benches: step_length
// chooses it).
double short_step_length(double lat1, double lat2, double dlon);

}  // namespace gpxwkt::figures
