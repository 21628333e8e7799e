#include "document/layers.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "document/spellings.hpp"
#include "main/failure.hpp"
#include "main/numbers.hpp"
#include "main/times.hpp"
#include "main/tracks.hpp"
#include "xml_handlers/xml_handlers.hpp"

namespace gpxwkt::doc {

using xml_reader::signal_kind;
using xml_reader::tag;
using xml_reader::xml_input;
using xml_reader::xml_signal;

namespace {

constexpr std::string_view layer_names[layer_count] = {"waypoints", "routes", "tracks",
                                                       "route_points", "track_points"};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

failure_place place_of_signal(std::string_view element, const xml_input& input) {
  const xml_reader::text_position at = xml_reader::signal_position(input);
  return failure_place{std::string(element), at.line, at.column};
}

// An integer as XML Schema writes one: an optional sign and decimal digits, nothing else.
std::optional<std::int64_t> integer_of_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What a child of a point, track or route is to its reading.
enum class child : std::uint8_t {
  value,       // the field `f` of the table
  link,        // link: its href, text and type
  url,         // GPX 1.0's url: the first link's href
  urlname,     // GPX 1.0's urlname: the first link's text
  extensions,  // the readings in it
  segment,     // a trk's trkseg
  point,       // a rte's rtept
  other,
};

struct child_kind {
  child kind;
  field f = field::ele;
  std::string_view name = {};  // the element's local name, from the table (the tag's goes away)
};

// The child of a point, track or route by its local name. A sensor written as a child of the
// point (GPX 1.0's speed and course) is a value of the spellings' table, found by the caller.
child_kind kind_of(std::string_view local) {
  auto is = [local](std::string_view name) { return local == name; };
  switch (local.size()) {
    case 3:
      if (is("ele")) return {child::value, field::ele, "ele"};
      if (is("sat")) return {child::value, field::sat, "sat"};
      if (is("sym")) return {child::value, field::sym, "sym"};
      if (is("src")) return {child::value, field::src, "src"};
      if (is("cmt")) return {child::value, field::cmt, "cmt"};
      if (is("fix")) return {child::value, field::fix, "fix"};
      if (is("url")) return {child::url};
      break;
    case 4:
      if (is("time")) return {child::value, field::time, "time"};
      if (is("name")) return {child::value, field::name, "name"};
      if (is("desc")) return {child::value, field::desc, "desc"};
      if (is("link")) return {child::link};
      if (is("type")) return {child::value, field::type, "type"};
      if (is("hdop")) return {child::value, field::hdop, "hdop"};
      if (is("vdop")) return {child::value, field::vdop, "vdop"};
      if (is("pdop")) return {child::value, field::pdop, "pdop"};
      break;
    case 5:
      if (is("rtept")) return {child::point};
      break;
    case 6:
      if (is("magvar")) return {child::value, field::magvar, "magvar"};
      if (is("dgpsid")) return {child::value, field::dgpsid, "dgpsid"};
      if (is("number")) return {child::value, field::number, "number"};
      if (is("trkseg")) return {child::segment};
      break;
    case 7:
      if (is("urlname")) return {child::urlname};
      break;
    case 10:
      if (is("extensions")) return {child::extensions};
      break;
    case 11:
      if (is("geoidheight")) return {child::value, field::geoidheight, "geoidheight"};
      break;
    case 13:
      if (is("ageofdgpsdata")) return {child::value, field::ageofdgpsdata, "ageofdgpsdata"};
      break;
    default:
      break;
  }
  return {child::other};
}

// The character data of the element whose start was read last, through its end.
class text_reader {
 public:
  // Joins the element's text (child elements skipped) and checks it trimmed with `check`: the
  // first piece while it is the last signal read, so that the place of a value that fails is
  // known, and the whole again when there are more pieces (text around a child element).
  // Returns the trimmed text, good until the next read, and whether it passed.
  template <class Check>
  std::string_view number(xml_input& input, Check&& check, bool& good, failure_place& place,
                          std::string_view name) {
    std::size_t pieces = 0;
    std::string_view value;
    good = true;
    for (;;) {
      const xml_signal& s = xml_reader::read_signal(input);
      if (s.kind == signal_kind::Element_end) break;
      if (s.kind == signal_kind::Element_start) {
        xml_handlers::skip_element(input);
      } else if (s.kind == signal_kind::Text) {
        if (pieces++ == 0) {
          value = trimmed(keep(s.text));
          good = value.empty() || check(value);
          if (!good) place = place_of_signal(name, input);
        } else {
          if (pieces == 2) buffer_.assign(first_);
          buffer_.append(s.text);
        }
      }
    }
    if (pieces > 1) {
      value = trimmed(buffer_);
      good = value.empty() || check(value);
      if (!good && place.element.empty()) place = place_of_signal(name, input);
    }
    return value;
  }

  // Appends the element's text as written to `bytes`; returns whether it had any.
  bool string(xml_input& input, std::string& bytes) {
    const std::size_t before = bytes.size();
    for (;;) {
      const xml_signal& s = xml_reader::read_signal(input);
      if (s.kind == signal_kind::Element_end) break;
      if (s.kind == signal_kind::Element_start) {
        xml_handlers::skip_element(input);
      } else if (s.kind == signal_kind::Text) {
        bytes.append(s.text);
      }
    }
    return bytes.size() != before;
  }

 private:
  // The first piece, kept for a piece that may follow: in a small buffer of its own when it
  // fits, as numbers do.
  std::string_view keep(std::string_view text) {
    if (text.size() <= sizeof small_) {
      std::memcpy(small_, text.data(), text.size());
      first_ = std::string_view(small_, text.size());
    } else {
      long_first_.assign(text);
      first_ = long_first_;
    }
    return first_;
  }

  char small_[48];
  std::string_view first_;
  std::string long_first_;
  std::string buffer_;  // the pieces joined, reused from value to value
};

// Appends to the columns: feature `i`'s value once the features before it have theirs (absent
// ones filled in first).
void pad_reals(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n, nan);
}
void pad_integers(std::vector<std::int64_t>& v, std::size_t n) {
  if (v.size() < n) v.resize(n, no_integer);
}
void pad_times(time_column& t, std::size_t n) {
  if (t.seconds.size() < n) {
    t.seconds.resize(n, no_seconds);
    t.nanoseconds.resize(n, 0);
  }
}
void pad_strings(string_column& s, std::size_t n) {
  if (s.ends.size() < n) {
    s.ends.resize(n, s.bytes.size());
    s.present.resize(n, 0);
  }
}

// The number of values a column of type `type` holds so far.
std::size_t filled(const column& c, value_type type) {
  switch (type) {
    case value_type::float64:
      return c.reals.size();
    case value_type::int32:
    case value_type::int64:
      return c.integers.size();
    case value_type::time:
      return c.times.seconds.size();
    case value_type::string:
      break;
  }
  return c.strings.ends.size();
}

void pad(column& c, std::size_t n) {
  switch (info(c.id).type) {
    case value_type::float64:
      return pad_reals(c.reals, n);
    case value_type::int32:
    case value_type::int64:
      return pad_integers(c.integers, n);
    case value_type::time:
      return pad_times(c.times, n);
    case value_type::string:
      return pad_strings(c.strings, n);
  }
}

// One layer being gathered: its data and where each asked field's column is.
struct gathering {
  layer_data* data = nullptr;
  bool wanted = false;
  bool geometry = false;
  bool line_z = false;
  std::array<std::int8_t, field_count> column_of{};  // -1: not asked
  bool any_sensor = false;                           // a sensor field asked
  bool any_child = false;                            // any field read from the children asked
  int child_fields = 0;    // the asked fields read from the children (all but the numbering)
  bool open = false;       // a track or route being read (wanted), for keep_on_failure
  bool open_part = false;  // its trkseg being read, its vertex end not yet written

  column* find(field f) {
    const std::int8_t c = column_of[static_cast<std::size_t>(f)];
    return c < 0 ? nullptr : &data->columns[static_cast<std::size_t>(c)];
  }
};

// Where the values of the element being read go: the feature's index in its layer, the first
// failure of its values.
struct feature {
  gathering* g;
  std::size_t index;
  std::exception_ptr failed;
  int links = 0;
  double ele = nan;  // a line's vertex's, with line_z
  bool want_ele = false;
  bool ele_seen = false;
  int remaining = 0;  // asked fields the feature has no value of yet
};

class layers_reader {
 public:
  explicit layers_reader(const request& r) {
    for (std::size_t l = 0; l < layer_count; ++l) {
      const layer which = static_cast<layer>(l);
      const layer_request& lr = r.layers[l];
      gathering& g = gather_[l];
      layer_data& d = out_.of[l];
      d.which = which;
      d.wanted = lr.wanted;
      g.data = &d;
      g.wanted = lr.wanted;
      g.geometry = lr.wanted && lr.geometry;
      g.line_z = g.geometry && !is_point_layer(which) && lr.line_z;
      g.column_of.fill(-1);
      if (!lr.wanted) continue;
      for (std::size_t f = 0; f < field_count; ++f) {
        if (!lr.fields[f]) continue;
        if (!fields[f].in(which)) {
          throw std::invalid_argument("the layer " + std::string(layer_names[l]) +
                                      " has no field " + std::string(fields[f].name));
        }
        g.column_of[f] = static_cast<std::int8_t>(d.columns.size());
        d.columns.push_back(column{fields[f].id, {}, {}, {}, {}});
        const field id = fields[f].id;
        if (id >= field::hr) g.any_sensor = true;
        if (id >= field::ele) {
          g.any_child = true;
          ++g.child_fields;
        }
      }
    }
  }

  layers read(xml_reader::byte_source& source, bool keep_on_failure) {
    keep_on_failure_ = keep_on_failure;
    try {
      xml_input input = xml_reader::make_input(xml_reader::xml_input_settings{}, source);
      xml_handlers::find_root("gpx", input, [this](const tag&, xml_input& in) {
        gpx(in);
        return std::optional<bool>(true);
      });
    } catch (...) {
      if (!keep_on_failure || !is_refusal(std::current_exception())) throw;
      out_.refusal = std::current_exception();
      cut_back();
    }
    for (layer_data& d : out_.of) {
      for (column& c : d.columns) pad(c, d.size);
    }
    return std::move(out_);
  }

 private:
  gathering& of(layer l) { return gather_[static_cast<std::size_t>(l)]; }

  // Whether the exception is a refusal of the document (what keep_on_failure keeps the read
  // features of), not a read error of the source or exhausted memory.
  static bool is_refusal(std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const failure& f) {
      return f.name() != "Sys_error" && f.name() != "Out_of_memory";
    } catch (const xml_reader::xml_error&) {
      return true;
    } catch (const xml_handlers::Root_not_found&) {
      return true;
    } catch (...) {
      return false;
    }
  }

  // After a refusal: the track or route being read closed with the points read whole so far,
  // and every column cut back to the features counted (the values of a feature being read
  // dropped, and the bytes of a string being read).
  void cut_back() {
    for (const layer l : {layer::tracks, layer::routes}) {
      gathering& g = of(l);
      if (!g.open) continue;
      g.open = false;
      if (g.geometry) {
        lines& geometry = g.data->geometry;
        if (g.open_part) geometry.vertex_ends.push_back(geometry.lon.size());
        geometry.part_ends.push_back(geometry.vertex_ends.size());
      }
      g.open_part = false;
      ++g.data->size;
    }
    for (layer_data& d : out_.of) {
      for (column& c : d.columns) {
        const std::size_t n = d.size;
        if (c.reals.size() > n) c.reals.resize(n);
        if (c.integers.size() > n) c.integers.resize(n);
        if (c.times.seconds.size() > n) {
          c.times.seconds.resize(n);
          c.times.nanoseconds.resize(n);
        }
        string_column& s = c.strings;
        if (s.ends.size() > n) {
          s.ends.resize(n);
          s.present.resize(n);
        }
        s.bytes.resize(s.ends.empty() ? 0 : s.ends.back());
      }
    }
  }

  void gpx(xml_input& input) {
    const bool points_of_tracks = of(layer::track_points).wanted || of(layer::tracks).geometry;
    const bool points_of_routes = of(layer::route_points).wanted || of(layer::routes).geometry;
    const bool tracks = of(layer::tracks).wanted || points_of_tracks;
    const bool routes = of(layer::routes).wanted || points_of_routes;
    const bool waypoints = of(layer::waypoints).wanted;
    std::int64_t track_index = 0;
    std::int64_t route_index = 0;
    for (;;) {
      const xml_signal& s = xml_reader::read_tag(input);
      if (s.kind == signal_kind::Element_end) return;
      const std::string_view local = s.element.name.local;
      if (local == "trk") {
        if (tracks) {
          track(s.element, input, track_index);
        } else {
          xml_handlers::skip_element(input);
        }
        ++track_index;
      } else if (local == "rte") {
        if (routes) {
          route(s.element, input, route_index);
        } else {
          xml_handlers::skip_element(input);
        }
        ++route_index;
      } else if (local == "wpt" && waypoints) {
        waypoint(s.element, input);
      } else {
        xml_handlers::skip_element(input);
      }
    }
  }

  // A feature of a point layer or a line layer, begun.
  feature begin(layer l) {
    gathering& g = of(l);
    return feature{&g, g.data->size, {}, 0, nan, false, false, g.wanted ? g.child_fields : 0};
  }

  void waypoint(const tag& t, xml_input& input) {
    feature f = begin(layer::waypoints);
    point_of(t, input, f, "wpt");
  }

  // A trk: its fields (tracks), its segments' points (track_points, and the tracks' lines).
  void track(const tag&, xml_input& input, std::int64_t index) {
    gathering& tracks = of(layer::tracks);
    gathering& points = of(layer::track_points);
    feature f = begin(layer::tracks);
    tracks.open = tracks.wanted;
    lines& geometry = tracks.data->geometry;
    std::int64_t segment_index = 0;
    for (;;) {
      const xml_signal& s = xml_reader::read_tag(input);
      if (s.kind == signal_kind::Element_end) break;
      const child_kind k = kind_of(s.element.name.local);
      if (k.kind == child::segment) {
        if (points.wanted || tracks.geometry) {
          tracks.open_part = tracks.geometry;
          std::int64_t point_index = 0;
          for (;;) {
            const xml_signal& p = xml_reader::read_tag(input);
            if (p.kind == signal_kind::Element_end) break;
            if (p.element.name.local != "trkpt") {
              xml_handlers::skip_element(input);
              continue;
            }
            feature pf = begin(layer::track_points);
            pf.want_ele = tracks.line_z;
            if (points.wanted) {
              set_integer(pf, field::track_fid, index);
              set_integer(pf, field::track_seg_id, segment_index);
              set_integer(pf, field::track_seg_point_id, point_index);
            }
            point_of(p.element, input, pf, "trkpt");
            ++point_index;
          }
          if (tracks.geometry) geometry.vertex_ends.push_back(geometry.lon.size());
          tracks.open_part = false;
        } else {
          xml_handlers::skip_element(input);
        }
        ++segment_index;
      } else if (tracks.wanted && tracks.any_child) {
        line_child(s.element, input, f, k);
      } else {
        xml_handlers::skip_element(input);
      }
    }
    if (tracks.wanted) end_line(f);
  }

  void route(const tag&, xml_input& input, std::int64_t index) {
    gathering& routes = of(layer::routes);
    gathering& points = of(layer::route_points);
    feature f = begin(layer::routes);
    routes.open = routes.wanted;
    routes.open_part = routes.geometry;
    lines& geometry = routes.data->geometry;
    std::int64_t point_index = 0;
    for (;;) {
      const xml_signal& s = xml_reader::read_tag(input);
      if (s.kind == signal_kind::Element_end) break;
      const child_kind k = kind_of(s.element.name.local);
      if (k.kind == child::point) {
        if (points.wanted || routes.geometry) {
          feature pf = begin(layer::route_points);
          pf.want_ele = routes.line_z;
          if (points.wanted) {
            set_integer(pf, field::route_fid, index);
            set_integer(pf, field::route_point_id, point_index);
          }
          point_of(s.element, input, pf, "rtept");
        } else {
          xml_handlers::skip_element(input);
        }
        ++point_index;
      } else if (routes.wanted && routes.any_child) {
        line_child(s.element, input, f, k);
      } else {
        xml_handlers::skip_element(input);
      }
    }
    if (routes.geometry) geometry.vertex_ends.push_back(geometry.lon.size());
    routes.open_part = false;
    if (routes.wanted) end_line(f);
  }

  // The end of a track or a route: its parts counted, its failure raised.
  void end_line(feature& f) {
    gathering& g = *f.g;
    if (g.geometry) g.data->geometry.part_ends.push_back(g.data->geometry.vertex_ends.size());
    ++g.data->size;
    g.open = false;
    if (f.failed) std::rethrow_exception(f.failed);
  }

  // A child of a trk or rte other than its points.
  void line_child(const tag& t, xml_input& input, feature& f, const child_kind& k) {
    switch (k.kind) {
      case child::value:
        if (info(k.f).in(f.g->data->which)) {
          value(input, f, k.f, k.name);
          return;
        }
        break;
      case child::link:
        link(t, input, f);
        return;
      case child::url:
        if (f.links == 0) {
          value(input, f, field::link1_href, "url");
          return;
        }
        break;
      case child::urlname:
        if (f.links == 0) {
          value(input, f, field::link1_text, "urlname");
          return;
        }
        break;
      default:
        break;
    }
    xml_handlers::skip_element(input);
  }

  // A wpt, rtept or trkpt: its coordinates, then its children; a line's vertex too.
  void point_of(const tag& t, xml_input& input, feature& f, std::string_view element) {
    gathering& g = *f.g;
    // The coordinates, converted while the tag's views hold (as the filter does): a missing lat
    // or lon fails at once, a text that is no number once the point has been read through.
    std::string_view lat_text;
    std::string_view lon_text;
    try {
      lat_text = find_map(lat_attribute, t.attributes);
      lon_text = find_map(lon_attribute, t.attributes);
    } catch (failure& e) {
      e.set_place(place_of_signal(element, input));
      throw;
    }
    double lon = 0;
    double lat = 0;
    std::exception_ptr not_a_number;
    try {
      lon = coordinate_of_text(lon_text);
      lat = coordinate_of_text(lat_text);
    } catch (failure& e) {
      e.set_place(place_of_signal(element, input));
      not_a_number = std::current_exception();
    }
    const bool children = (g.wanted && g.any_child) || f.want_ele;
    // A refusal of the read that was to give the point's end, in what follows the end tag (the
    // reader's look-ahead): the point was read whole, and keep_on_failure keeps it.
    std::exception_ptr after_end;
    // The reads that give the point's end: a refusal in them is after_end when the end tag was
    // read whole; any other refusal (in a child, say) goes on.
    auto kept_after_end = [&]() {
      if (!keep_on_failure_ || xml_reader::refused_after(input) != signal_kind::Element_end) {
        return false;
      }
      after_end = std::current_exception();
      return true;
    };
    auto skip_point = [&]() {
      try {
        xml_handlers::skip_element(input);
      } catch (...) {
        if (!kept_after_end()) throw;
      }
    };
    if (!children) {
      skip_point();
    } else {
      for (;;) {
        const xml_signal* s = nullptr;
        try {
          s = &xml_reader::read_tag(input);
        } catch (...) {
          if (!kept_after_end()) throw;
          break;
        }
        if (s->kind == signal_kind::Element_end) break;
        point_child(s->element, input, f);
        // Once every asked field has its value, the rest of the point is skipped whole: the
        // quick way, by the shape of the points before, where its content repeats theirs.
        if (f.remaining == 0 && (!f.want_ele || f.ele_seen)) {
          skip_point();
          break;
        }
      }
    }
    if (not_a_number) std::rethrow_exception(after_end ? after_end : not_a_number);
    if (f.failed) std::rethrow_exception(after_end ? after_end : f.failed);
    if (g.wanted) {
      if (g.geometry) {
        g.data->lon.push_back(lon);
        g.data->lat.push_back(lat);
      }
      ++g.data->size;
    }
    // The line's vertex.
    gathering& line = f.g == &of(layer::track_points) ? of(layer::tracks) : of(layer::routes);
    if (f.g != &of(layer::waypoints) && line.geometry) {
      lines& geometry = line.data->geometry;
      geometry.lon.push_back(lon);
      geometry.lat.push_back(lat);
      if (line.line_z) geometry.ele.push_back(f.ele);
    }
    if (after_end) std::rethrow_exception(after_end);
  }

  void point_child(const tag& t, xml_input& input, feature& f) {
    const std::string_view local = t.name.local;
    const child_kind k = kind_of(local);
    gathering& g = *f.g;
    switch (k.kind) {
      case child::value:
        if (k.f == field::ele && f.want_ele) {
          value(input, f, field::ele, k.name);
          return;
        }
        if (g.wanted && info(k.f).in(g.data->which)) {
          value(input, f, k.f, k.name);
          return;
        }
        break;
      case child::link:
        if (g.wanted) {
          link(t, input, f);
          return;
        }
        break;
      case child::url:
        if (g.wanted && f.links == 0) {
          value(input, f, field::link1_href, "url");
          return;
        }
        break;
      case child::urlname:
        if (g.wanted && f.links == 0) {
          value(input, f, field::link1_text, "urlname");
          return;
        }
        break;
      case child::extensions:
        if (g.wanted && g.any_sensor) {
          extensions(input, f);
          return;
        }
        break;
      case child::other:
        if (g.wanted && g.any_sensor) {
          if (const sensor_spelling* sensor =
                  spelling_of(family_of(t.name.uri), place::point, local)) {
            value(input, f, sensor->sensor, sensor->local);
            return;
          }
        }
        break;
      default:
        break;
    }
    xml_handlers::skip_element(input);
  }

  void extensions(xml_input& input, feature& f) {
    for (;;) {
      const xml_signal& s = xml_reader::read_tag(input);
      if (s.kind == signal_kind::Element_end) return;
      const std::string_view local = s.element.name.local;
      const family fam = family_of(s.element.name.uri);
      if (fam == family::track_point_extension && local == "TrackPointExtension") {
        for (;;) {
          const xml_signal& c = xml_reader::read_tag(input);
          if (c.kind == signal_kind::Element_end) break;
          const std::string_view name = c.element.name.local;
          const sensor_spelling* sensor =
              spelling_of(family_of(c.element.name.uri), place::track_point_extension, name);
          if (sensor != nullptr) {
            value(input, f, sensor->sensor, sensor->local);
          } else {
            xml_handlers::skip_element(input);
          }
        }
      } else if (const sensor_spelling* sensor = spelling_of(fam, place::extensions, local)) {
        value(input, f, sensor->sensor, sensor->local);
      } else {
        xml_handlers::skip_element(input);
      }
    }
  }

  // A link: its href, then its text and type children, as the feature's first or second.
  void link(const tag& t, xml_input& input, feature& f) {
    const int n = ++f.links;
    if (n > 2) {
      xml_handlers::skip_element(input);
      return;
    }
    const field href = n == 1 ? field::link1_href : field::link2_href;
    const field text = n == 1 ? field::link1_text : field::link2_text;
    const field type = n == 1 ? field::link1_type : field::link2_type;
    if (column* c = f.g->find(href)) {
      for (const xml_reader::attribute& a : t.attributes) {
        if (a.name.local == "href" && a.name.uri.empty()) {
          if (!a.value.empty() && filled(*c, value_type::string) <= f.index) {
            set_string(f, *c, f.index, a.value);
          }
          break;
        }
      }
    }
    for (;;) {
      const xml_signal& s = xml_reader::read_tag(input);
      if (s.kind == signal_kind::Element_end) return;
      const std::string_view local = s.element.name.local;
      if (local == "text") {
        value(input, f, text, "text");
      } else if (local == "type") {
        value(input, f, type, "type");
      } else {
        xml_handlers::skip_element(input);
      }
    }
  }

  static void set_string(feature& f, column& c, std::size_t i, std::string_view v) {
    --f.remaining;
    pad_strings(c.strings, i);
    c.strings.bytes.append(v);
    c.strings.ends.push_back(c.strings.bytes.size());
    c.strings.present.push_back(1);
  }

  void set_integer(feature& f, field id, std::int64_t v) {
    if (column* c = f.g->find(id)) {
      pad_integers(c->integers, f.index);
      c->integers.push_back(v);
    }
  }

  // The value of field `id` from the element whose start was read last, read through its end:
  // into its column, and a line's vertex's elevation. `name` is the element's local name for a
  // failure, from a table (the tag's own view goes with the next signal).
  void value(xml_input& input, feature& f, field id, std::string_view name) {
    column* c = f.g->wanted ? f.g->find(id) : nullptr;
    const value_type type = info(id).type;
    const bool vertex_ele = id == field::ele && f.want_ele && !f.ele_seen;
    // A repeat: the first that holds a value counts (a blank one is absent, as read_document
    // has it).
    if (c != nullptr && filled(*c, type) > f.index) c = nullptr;
    if (c == nullptr && !vertex_ele) {
      xml_handlers::skip_element(input);
      return;
    }
    bool good = true;
    failure_place place;
    std::string_view text;
    switch (type) {
      case value_type::float64: {
        double v = nan;
        text = text_.number(
            input,
            [&v](std::string_view t) {
              try {
                v = coordinate_of_text(t);
                return true;
              } catch (const failure&) {
                return false;
              }
            },
            good, place, name);
        if (id == field::ele && (!good || !text.empty())) f.ele_seen = true;
        if (good && !text.empty()) {
          if (vertex_ele) f.ele = v;
          if (c != nullptr) {
            --f.remaining;
            pad_reals(c->reals, f.index);
            c->reals.push_back(v);
          }
        }
        break;
      }
      case value_type::int32:
      case value_type::int64: {
        std::int64_t v = 0;
        const bool narrow = type == value_type::int32;
        text = text_.number(
            input,
            [&v, narrow](std::string_view t) {
              const std::optional<std::int64_t> n = integer_of_text(t);
              if (!n) return false;
              if (narrow && (*n < std::numeric_limits<std::int32_t>::min() ||
                             *n > std::numeric_limits<std::int32_t>::max())) {
                return false;
              }
              v = *n;
              return true;
            },
            good, place, name);
        if (good && !text.empty()) {
          --f.remaining;
          pad_integers(c->integers, f.index);
          c->integers.push_back(v);
        }
        break;
      }
      case value_type::time: {
        instant v{};
        text = text_.number(
            input,
            [&v](std::string_view t) {
              const std::optional<instant> at = instant_of_text(t);
              if (at) v = *at;
              return at.has_value();
            },
            good, place, name);
        if (good && !text.empty()) {
          --f.remaining;
          pad_times(c->times, f.index);
          c->times.seconds.push_back(v.seconds);
          c->times.nanoseconds.push_back(v.nanoseconds);
        }
        break;
      }
      case value_type::string: {
        string_column& strings = c->strings;
        pad_strings(strings, f.index);
        if (text_.string(input, strings.bytes)) {
          --f.remaining;
          strings.ends.push_back(strings.bytes.size());
          strings.present.push_back(1);
        }
        return;
      }
    }
    if (!good && !f.failed) {
      failure e("Bad_value", {std::string(name), std::string(text)});
      e.set_place(std::move(place));
      f.failed = std::make_exception_ptr(std::move(e));
    }
  }

  std::array<gathering, layer_count> gather_{};
  layers out_;
  text_reader text_;
  bool keep_on_failure_ = false;
};

}  // namespace

std::string_view layer_name(layer l) {
  return layer_names[static_cast<std::size_t>(l)];
}

std::optional<layer> layer_of_name(std::string_view name) {
  for (std::size_t l = 0; l < layer_count; ++l) {
    if (layer_names[l] == name) return static_cast<layer>(l);
  }
  return std::nullopt;
}

std::string_view type_name(value_type t) {
  switch (t) {
    case value_type::float64:
      return "float64";
    case value_type::int32:
      return "int32";
    case value_type::int64:
      return "int64";
    case value_type::string:
      return "string";
    case value_type::time:
      break;
  }
  return "time";
}

std::optional<field> field_of_name(std::string_view name) {
  for (const field_info& f : fields) {
    if (f.name == name) return f.id;
  }
  return std::nullopt;
}

std::vector<field> fields_of(layer l) {
  std::vector<field> out;
  for (const field_info& f : fields) {
    if (f.in(l)) out.push_back(f.id);
  }
  return out;
}

request every_field(layer l) {
  request r;
  layer_request& lr = r[l];
  lr.wanted = true;
  for (const field f : fields_of(l)) lr.fields.set(static_cast<std::size_t>(f));
  return r;
}

const column* layer_data::find(field f) const {
  for (const column& c : columns) {
    if (c.id == f) return &c;
  }
  return nullptr;
}

layers read_layers(xml_reader::byte_source& source, const request& r) {
  layers_reader reader(r);
  return reader.read(source, r.keep_on_failure);
}

}  // namespace gpxwkt::doc
