#include "main/tracks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "main/failure.hpp"
#include "main/numbers.hpp"
#include "xml_handlers/xml_handlers.hpp"

namespace gpxwkt {

using xml_reader::attribute;
using xml_reader::signal_kind;
using xml_reader::tag;
using xml_reader::xml_input;
using xml_reader::xml_signal;

namespace {

// The place of the element whose start (or, for a value, whose text) is the signal read last.
// Worked out only for a failure.
failure_place place_of_signal(std::string_view element, const xml_input& input) {
  const xml_reader::text_position at = xml_reader::signal_position(input);
  return failure_place{std::string(element), at.line, at.column};
}

// The coordinates of a point's tag (trkpt or rtept, named by `element`). A missing lat or lon
// fails with Not_found at once; a text that is no number is kept in `not_a_number`, to be thrown
// once the element has been read through, since a refusal of its content comes first.
point coordinates_of(std::string_view element, const tag& t, xml_input& input,
                     std::exception_ptr& not_a_number) {
  std::string_view lat_text;
  std::string_view lon_text;
  try {
    lat_text = find_map(lat_attribute, t.attributes);
    lon_text = find_map(lon_attribute, t.attributes);
  } catch (failure& f) {
    f.set_place(place_of_signal(element, input));
    throw;
  }
  // The views into the tag are good only until the next signal is read: the texts are
  // converted now, with no copy. Converting has no other effect.
  double longitude = 0;
  double latitude = 0;
  try {
    longitude = coordinate_of_text(lon_text);
    latitude = coordinate_of_text(lat_text);
  } catch (failure& f) {
    f.set_place(place_of_signal(element, input));
    not_a_number = std::current_exception();
  }
  return point{latitude, longitude};
}

// The value of an ele or time child, read through its end.
class value_reader {
 public:
  // Reads the element whose start was read last: its character data joined (child elements
  // skipped), trimmed. Returns whether it holds any; a value that does not convert is kept as
  // a failure (the first one of the point), with the place of its text.
  template <class Convert>
  bool read(std::string_view name, xml_input& input, Convert&& convert,
            std::exception_ptr& bad_value) {
    std::size_t pieces = 0;
    std::string_view value;
    bool good = true;
    failure_place place;
    for (;;) {
      const xml_signal& s = xml_reader::read_signal(input);
      if (s.kind == signal_kind::Element_end) break;
      if (s.kind == signal_kind::Element_start) {
        xml_handlers::skip_element(input);
      } else if (s.kind == signal_kind::Text) {
        if (pieces++ == 0) {
          // Most values come in one piece: converted while the text is the last signal, its
          // place is still known should it fail. It is kept for a piece that may follow.
          value = trimmed(keep(s.text));
          good = value.empty() || convert(value);
          // A value is named at its text as written. A first piece of white space alone is
          // named now too, should the pieces after it fail: rare, so seldom asked.
          if (!good || value.empty()) place = place_of_signal(name, input);
        } else {
          if (pieces == 2 && in_small_) text_.assign(kept());
          text_.append(s.text);
        }
      }
    }
    if (pieces > 1) {
      value = trimmed(text_);
      good = value.empty() || convert(value);
      // A value whose first piece converted but whose whole does not: the place of its end
      // (the first piece's is not kept, since asking for every value's would cost).
      if (!good && place.element.empty()) place = place_of_signal(name, input);
    }
    if (value.empty()) return false;
    if (!good && !bad_value) {
      failure f("Bad_value", {std::string(name), std::string(value)});
      f.set_place(std::move(place));
      bad_value = std::make_exception_ptr(std::move(f));
    }
    return good;
  }

 private:
  // The first piece of text: in a small buffer of its own when it fits, as values do.
  std::string_view keep(std::string_view text) {
    if (text.size() <= sizeof small_) {
      std::memcpy(small_, text.data(), text.size());
      small_size_ = text.size();
      in_small_ = true;
      return {small_, small_size_};
    }
    text_.assign(text);
    in_small_ = false;
    return text_;
  }
  std::string_view kept() const {
    return in_small_ ? std::string_view(small_, small_size_) : std::string_view(text_);
  }

  char small_[64];
  std::size_t small_size_ = 0;
  bool in_small_ = true;
  std::string text_;  // a longer value, or one in pieces; reused from point to point
};

// A reading with options: where the values of the lines being read go.
struct reading {
  read_options options;
  point_values* values = nullptr;
  value_reader value;
};

// A point of a track or route read with options.
point point_with_values(std::string_view element, const tag& t, xml_input& input, reading& r) {
  std::exception_ptr not_a_number;
  const point p = coordinates_of(element, t, input, not_a_number);
  if (!r.options.ele && !r.options.time) {
    xml_handlers::skip_element(input);
    if (not_a_number) std::rethrow_exception(not_a_number);
    return p;
  }
  double ele = std::numeric_limits<double>::quiet_NaN();
  std::int64_t time = no_time;
  instant wide{0, 0};
  bool ele_seen = false;
  bool time_seen = false;
  std::exception_ptr bad_value;
  const auto ele_of = [&ele](std::string_view text) {
    try {
      ele = coordinate_of_text(text);
      return true;
    } catch (const failure&) {
      return false;
    }
  };
  const auto time_of = [&time, &wide](std::string_view text) {
    const std::optional<std::int64_t> t = time_of_text(text);
    if (t && *t != wide_time_mark) {
      time = *t;
      return true;
    }
    // Outside the count's range, or a text that is no time: rare, read again whole.
    const std::optional<instant> at = instant_of_text(text);
    if (!at) return false;
    time = wide_time_mark;
    wide = *at;
    return true;
  };
  for (;;) {
    // The text between the children is not looked at.
    const xml_signal& s = xml_reader::read_tag(input);
    if (s.kind == signal_kind::Element_end) break;
    const std::string_view local = s.element.name.local;
    // A blank ele or time is absent, and a later one of the point may hold its value: the
    // first that holds one counts (a refused one too: it fails the point).
    if (r.options.ele && !ele_seen && local == "ele") {
      const bool held = r.value.read("ele", input, ele_of, bad_value);
      ele_seen = held || bad_value != nullptr;
    } else if (r.options.time && !time_seen && local == "time") {
      const bool held = r.value.read("time", input, time_of, bad_value);
      time_seen = held || bad_value != nullptr;
    } else {
      xml_handlers::skip_element(input);
      continue;
    }
    // Once what was asked for is read, the rest of the point is skipped whole: the quick way,
    // by the shape of the points before, where its content repeats theirs.
    if ((ele_seen || !r.options.ele) && (time_seen || !r.options.time)) {
      xml_handlers::skip_element(input);
      break;
    }
  }
  if (not_a_number) std::rethrow_exception(not_a_number);
  if (bad_value) std::rethrow_exception(bad_value);
  if (r.options.ele) r.values->ele.push_back(ele);
  if (r.options.time) {
    if (time == wide_time_mark) r.values->wide_times.push_back({r.values->time.size(), wide});
    r.values->time.push_back(time);
  }
  return p;
}

// The points of a trkseg or rte.
segment line_of(std::string_view point_name, xml_input& input, reading& r) {
  return xml_handlers::children(
      input, xml_handlers::element(point_name, [&r, point_name](const tag& t, xml_input& in) {
        return std::optional<point>(point_with_values(point_name, t, in, r));
      }));
}

// A child of gpx read with options: a track's segments or a route.
struct gpx_child {
  track lines;
  bool route = false;
};

}  // namespace

instant instant_at(const point_values& values, std::size_t i) {
  const std::int64_t t = values.time[i];
  if (t != wide_time_mark) return instant_of_nanoseconds(t);
  const auto at =
      std::lower_bound(values.wide_times.begin(), values.wide_times.end(), i,
                       [](const wide_time& w, std::size_t point) { return w.point < point; });
  return at->at;
}

double seconds_at(const point_values& values, std::size_t i) {
  if (i >= values.time.size() || values.time[i] == no_time) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const instant at = instant_at(values, i);
  return static_cast<double>(at.seconds) + static_cast<double>(at.nanoseconds) / 1e9;
}

std::vector<track> read_tracks(xml_reader::byte_source& source) {
  xml_input input = xml_reader::make_input(xml_reader::xml_input_settings{}, source);
  // gpx_handler always gives a present list.
  return *xml_handlers::find_root("gpx", input, gpx_handler);
}

document read_document(xml_reader::byte_source& source, const read_options& options) {
  xml_input input = xml_reader::make_input(xml_reader::xml_input_settings{}, source);
  document d;
  reading r{options, nullptr, {}};
  auto trk = [&](const tag&, xml_input& in) {
    r.values = &d.track_values;
    return std::optional<gpx_child>(gpx_child{
        xml_handlers::children(in, xml_handlers::element("trkseg",
                                                         [&r](const tag&, xml_input& seg) {
                                                           return std::optional<segment>(
                                                               line_of("trkpt", seg, r));
                                                         })),
        false});
  };
  auto rte = [&](const tag&, xml_input& in) -> std::optional<gpx_child> {
    if (!options.routes) return std::nullopt;
    r.values = &d.route_values;
    gpx_child child{{}, true};
    child.lines.push_back(line_of("rtept", in, r));
    return child;
  };
  auto gpx = [&](const tag&, xml_input& in) {
    auto track_element = xml_handlers::element("trk", trk);
    auto route_element = xml_handlers::element("rte", rte);
    return std::optional<std::vector<gpx_child>>(
        xml_handlers::children(in, [&](xml_input& input_, const xml_signal& s) {
          std::optional<gpx_child> child = track_element(input_, s);
          if (child) return child;
          return route_element(input_, s);
        }));
  };
  std::vector<gpx_child> children = *xml_handlers::find_root("gpx", input, gpx);
  for (gpx_child& c : children) {
    if (c.route) {
      d.routes.push_back(std::move(c.lines.front()));
    } else {
      d.tracks.push_back(std::move(c.lines));
    }
  }
  return d;
}

std::optional<std::vector<track>> gpx_handler(const tag&, xml_input& input) {
  return xml_handlers::children(input, xml_handlers::element("trk", trk_handler));
}

std::optional<track> trk_handler(const tag&, xml_input& input) {
  return xml_handlers::children(input, xml_handlers::element("trkseg", trkseg_handler));
}

std::optional<segment> trkseg_handler(const tag&, xml_input& input) {
  return xml_handlers::children(input, xml_handlers::element("trkpt", trkpt_point));
}

std::optional<point> trkpt_point(const tag& t, xml_input& input) {
  std::exception_ptr not_a_number;
  const point p = coordinates_of("trkpt", t, input, not_a_number);
  xml_handlers::skip_element(input);
  if (not_a_number) std::rethrow_exception(not_a_number);
  return p;
}

std::optional<std::string_view> lat_attribute(const attribute& a) {
  if (a.name.local == "lat") return a.value;
  return std::nullopt;
}

std::optional<std::string_view> lon_attribute(const attribute& a) {
  if (a.name.local == "lon") return a.value;
  return std::nullopt;
}

}  // namespace gpxwkt
