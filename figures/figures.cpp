// A ride's figures over the document's points, one pass over each segment (docs/figures.md).
#include "figures/figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gpxwkt::figures {
namespace {

constexpr double degree = 3.14159265358979323846 / 180;
constexpr double wgs84_a = 6378137;
constexpr double wgs84_f = 1 / 298.257223563;
constexpr double wgs84_e2 = wgs84_f * (2 - wgs84_f);

bool on_earth(const point& p) {
  return std::fabs(p.latitude) <= 90 && std::isfinite(p.longitude);
}

// a + b, or no_time where either is absent. A sum of steps stays far inside the type: each
// below 2^69, fewer than 2^56 of them.
nanoseconds add_times(nanoseconds a, nanoseconds b) {
  if (a == no_time || b == no_time) return no_time;
  return a + b;
}

nanoseconds time_between(nanoseconds start, nanoseconds end) {
  if (start == no_time || end == no_time) return no_time;
  return end - start;
}

// The climb over a run of elevations: a change counts once it reaches the threshold from the
// elevation at the last counted change (or the first elevation).
struct climb {
  double threshold;
  double reference = absent;
  double gain = 0;
  double loss = 0;
  double low = absent;
  double high = absent;

  void add(double e) {
    if (!std::isfinite(e)) return;
    if (std::isnan(reference)) {
      reference = low = high = e;
      return;
    }
    low = std::min(low, e);
    high = std::max(high, e);
    if (e - reference >= threshold) {
      gain += e - reference;
      reference = e;
    } else if (reference - e >= threshold) {
      loss += reference - e;
      reference = e;
    }
  }

  void give(ride_figures& f) const {
    if (std::isnan(reference)) return;
    f.ele_min = low;
    f.ele_max = high;
    f.ele_gain = gain;
    f.ele_loss = loss;
  }
};

void widen(ride_figures& f, const point& p) {
  if (std::isnan(f.lon_min)) {
    f.lon_min = f.lon_max = p.longitude;
    f.lat_min = f.lat_max = p.latitude;
    return;
  }
  f.lon_min = std::min(f.lon_min, p.longitude);
  f.lon_max = std::max(f.lon_max, p.longitude);
  f.lat_min = std::min(f.lat_min, p.latitude);
  f.lat_max = std::max(f.lat_max, p.latitude);
}

// A point of the greatest speed's run: its time and its distance from the segment's first
// point along the steps.
struct timed {
  nanoseconds time;
  double along;
};

// The values of the points as a document holds them: point_values, each kind absent when it
// does not cover the points.
struct document_values {
  const point_values& v;
  bool has_ele;
  bool has_time;

  document_values(const point_values& values, std::size_t points)
      : v(values), has_ele(values.ele.size() >= points), has_time(values.time.size() >= points) {}
  double ele(std::size_t i) const { return has_ele ? v.ele[i] : absent; }
  nanoseconds time(std::size_t i) const { return has_time ? time_at(v, i) : no_time; }
};

// The values of the points as columns hold them (track_columns).
struct column_values {
  const track_columns& c;
  bool has_ele;
  bool has_time;

  explicit column_values(const track_columns& columns)
      : c(columns),
        has_ele(columns.ele.size() >= columns.lon.size()),
        has_time(columns.seconds.size() >= columns.lon.size() &&
                 columns.in_second.size() >= columns.lon.size()) {}
  double ele(std::size_t i) const { return has_ele ? c.ele[i] : absent; }
  nanoseconds time(std::size_t i) const {
    if (!has_time || c.seconds[i] == no_seconds) return no_time;
    return nanoseconds{c.seconds[i]} * 1'000'000'000 + c.in_second[i];
  }
};

// A segment's points of columns, from `first`, as a range of points.
struct column_points {
  const track_columns& c;
  std::size_t first;
  std::size_t last;

  struct iterator {
    const track_columns* c;
    std::size_t i;
    point operator*() const { return {c->lat[i], c->lon[i]}; }
    iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const iterator& other) const { return i != other.i; }
  };
  iterator begin() const { return {&c, first}; }
  iterator end() const { return {&c, last}; }
  std::size_t size() const { return last - first; }
};

// The figures of one segment (`seg`, a range of points), its values from `v` at `first`; `run`
// is scratch.
template <class Points, class Values>
ride_figures segment_figures(const Points& seg, const Values& v, std::size_t first,
                             const settings& s, std::vector<timed>& run) {
  ride_figures f;
  f.points = static_cast<std::int64_t>(seg.size());
  climb c{s.climb_threshold};
  bool any_time = false;
  nanoseconds moving = 0;
  double moving_length = 0;
  double along = 0;
  std::size_t from = 0;  // in `run`: the start of the window ending at the latest point
  run.clear();
  bool has_previous = false;
  point previous{};
  bool previous_on_earth = false;
  double previous_ele = absent;
  nanoseconds previous_time = no_time;
  std::size_t i = first;
  for (const point p : seg) {
    if (s.check != nullptr && i % check_interval == 0) s.check();
    const double e = v.ele(i);
    const nanoseconds t = v.time(i);
    ++i;
    c.add(e);
    if (t != no_time) {
      if (!any_time) f.start = t;
      f.end = t;
      any_time = true;
    }
    const bool here = on_earth(p);
    if (here) widen(f, p);
    if (has_previous && previous_on_earth && here) {
      const double d = step_length(previous.latitude, previous.longitude, p.latitude, p.longitude);
      f.length_2d += d;
      const double dh = e - previous_ele;
      f.length_3d += std::isfinite(dh) ? std::hypot(d, dh) : d;
      along += d;
      const nanoseconds dt = time_between(previous_time, t);
      if (dt != no_time && dt > 0 && d / (static_cast<double>(dt) * 1e-9) > s.moving_speed) {
        moving = add_times(moving, dt);
        moving_length += d;
      }
    }
    if (here && t != no_time) {
      // The greatest speed: over each point's window, the shortest run of points before it
      // lasting speed_window or more, within a stretch of rising times.
      if (!run.empty() && t <= run.back().time) {
        run.clear();
        from = 0;
      }
      run.push_back({t, along});
      const std::size_t last = run.size() - 1;
      while (from + 1 < last && t - run[from + 1].time >= s.speed_window) ++from;
      if (from < last && t - run[from].time >= s.speed_window) {
        const double speed =
            (along - run[from].along) / (static_cast<double>(t - run[from].time) * 1e-9);
        if (!(speed <= f.max_speed)) f.max_speed = speed;
      }
    }
    has_previous = true;
    previous = p;
    previous_on_earth = here;
    previous_ele = e;
    previous_time = t;
  }
  c.give(f);
  f.duration = time_between(f.start, f.end);
  if (any_time) {
    f.moving_time = moving;
    f.moving_length = moving_length;
  }
  return f;
}

// A track's figures over its segments' (`tf.segments`, filled already), with the climb over
// the track's elevations in order across its segments, [first, last) of `v`: as the page
// counts it, the change between where a recording broke off and where it began again is
// climbed.
template <class Values>
void track_of_segments(track_figures& tf, const Values& v, std::size_t first, std::size_t last,
                       const settings& s) {
  ride_figures& f = tf.track;
  climb c{s.climb_threshold};
  if (v.has_ele) {
    for (std::size_t i = first; i < last; ++i) c.add(v.ele(i));
  }
  bool any_time = false;
  for (const ride_figures& g : tf.segments) {
    f.points += g.points;
    f.length_2d += g.length_2d;
    f.length_3d += g.length_3d;
    if (g.start != no_time) {
      if (f.start == no_time) f.start = g.start;
      f.end = g.end;
    }
    if (g.moving_time != no_time) {
      f.moving_time = any_time ? add_times(f.moving_time, g.moving_time) : g.moving_time;
      f.moving_length = any_time ? f.moving_length + g.moving_length : g.moving_length;
      any_time = true;
    }
    if (!std::isnan(g.max_speed) && !(g.max_speed <= f.max_speed)) f.max_speed = g.max_speed;
    if (!std::isnan(g.lon_min)) {
      widen(f, {g.lat_min, g.lon_min});
      widen(f, {g.lat_max, g.lon_max});
    }
  }
  c.give(f);
  f.duration = time_between(f.start, f.end);
}

}  // namespace

nanoseconds time_at(const point_values& v, std::size_t i) {
  const std::int64_t t = v.time[i];
  if (t == gpxwkt::no_time) return no_time;
  if (t != wide_time_mark) return t;
  const instant at = instant_at(v, i);
  return nanoseconds{at.seconds} * 1'000'000'000 + at.nanoseconds;
}

double short_step_length(double lat1, double lat2, double dlon) {
  const double dphi = (lat2 - lat1) * degree;
  const double dlambda = dlon * degree;
  const double sin = std::sin((lat1 + lat2) * (degree / 2));
  const double w2 = 1 - wgs84_e2 * sin * sin;
  const double m = (1 - wgs84_e2) / w2;
  return wgs84_a * std::sqrt((m * m * dphi * dphi + (1 - sin * sin) * dlambda * dlambda) / w2);
}

double step_length(double lat1, double lon1, double lat2, double lon2) {
  double dlon = lon2 - lon1;
  if (std::fabs(dlon) > 180) {
    dlon = std::fmod(dlon, 360.0);
    if (dlon > 180) {
      dlon -= 360;
    } else if (dlon < -180) {
      dlon += 360;
    }
  }
  if (std::fabs(lat2 - lat1) < short_step_limit && std::fabs(dlon) < short_step_limit) {
    return short_step_length(lat1, lat2, dlon);
  }
  return geodesic_distance(lat1, lon1, lat2, lon2);
}

std::vector<track_figures> figures_of(const document& d, const settings& s) {
  std::vector<track_figures> out;
  out.reserve(d.tracks.size());
  std::vector<timed> run;
  std::size_t points = 0;
  for (const track& t : d.tracks) {
    for (const segment& seg : t) points += seg.size();
  }
  const document_values v(d.track_values, points);
  std::size_t first = 0;
  for (const track& t : d.tracks) {
    track_figures& tf = out.emplace_back();
    tf.segments.reserve(t.size());
    const std::size_t track_first = first;
    for (const segment& seg : t) {
      tf.segments.push_back(segment_figures(seg, v, first, s, run));
      first += seg.size();
    }
    track_of_segments(tf, v, track_first, first, s);
  }
  return out;
}

std::vector<track_figures> figures_of(const track_columns& c, const settings& s) {
  std::vector<track_figures> out;
  out.reserve(c.part_ends.size());
  std::vector<timed> run;
  const column_values v(c);
  std::size_t part = 0;
  std::size_t first = 0;
  for (const std::uint64_t part_end : c.part_ends) {
    track_figures& tf = out.emplace_back();
    tf.segments.reserve(part_end - part);
    const std::size_t track_first = first;
    for (; part < part_end; ++part) {
      const std::size_t last = c.vertex_ends[part];
      tf.segments.push_back(segment_figures(column_points{c, first, last}, v, first, s, run));
      first = last;
    }
    track_of_segments(tf, v, track_first, first, s);
  }
  return out;
}

}  // namespace gpxwkt::figures
