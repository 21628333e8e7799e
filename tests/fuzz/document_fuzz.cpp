// Fuzz target: a document read with its values, as the bindings read it.
//
// Input: one control byte, then the document. read_document reads it with ele, time and routes
// asked for, whole; then again in pieces of 1 to 8 bytes (the control byte's low three bits)
// with what bits 3 to 5 leave asked for (a bit set drops ele, time, routes in turn). Each
// reading is checked against an independent extraction written here over the reader's signals,
// with readers of its own for numbers (strtod) and times (a plain date-time reader over timegm):
//
//   the same verdict: the same points bit for bit, the same elevations and times per point,
//   absent where absent; or the same failure, a Bad_value naming the same element, the same
//   text and the same place, and the refusal of the reader with the same message;
//   the failure's report and description as the bindings see them (kind, element, place,
//   at most 255 bytes of UTF-8, a Bad_value's description written out);
//   the line with Z, M, ZM and neither equal to the one built with snprintf from the
//   extraction's values.
//
// An input of at most 64 bytes is also a value's text whole: time_of_text and
// coordinate_of_text must give what the target's own readers give.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_common.hpp"
#include "main/conversion.hpp"
#include "main/failure.hpp"
#include "main/numbers.hpp"
#include "main/times.hpp"
#include "main/tracks.hpp"
#include "main/wkt.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using gpxwkt::read_options;

// ---- The independent readers of values -------------------------------------------------------

bool xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// A number as the engine documents it: what strtod in the "C" locale gives for the text with
// every underscore left out, when it consumes all of that copy.
std::optional<double> number_of(std::string_view text) {
  std::string copy;
  for (char c : text) {
    if (c != '_') copy += c;
  }
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// The value of the `count` ASCII digits of `s` from `at`, or -1.
int digits_at(std::string_view s, std::size_t at, std::size_t count) {
  if (s.size() < at + count) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int month_length(int year, int month) {
  if (month == 2) {
    const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    return leap ? 29 : 28;
  }
  return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// A time as the engine documents it (times.hpp), read plainly: YYYY-MM-DDThh:mm:ss, a fraction
// of 1 to 9 digits, "Z", an offset of +-hh:mm or +-hhmm up to 14:00, or nothing (UTC); 24:00:00
// the end of the day; years 0001 to 9999, the instant as seconds since the epoch and the
// nanoseconds in the second. The date's seconds come from the C library's timegm.
std::optional<gpxwkt::instant> instant_of(std::string_view s) {
  const int year = digits_at(s, 0, 4);
  const int month = digits_at(s, 5, 2);
  const int day = digits_at(s, 8, 2);
  const int hour = digits_at(s, 11, 2);
  const int minute = digits_at(s, 14, 2);
  const int second = digits_at(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return {};
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return {};
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > month_length(year, month)) return {};
  if (hour > 24 || minute > 59 || second > 59) return {};
  std::string_view rest = s.substr(19);
  std::int64_t fraction = 0;
  if (!rest.empty() && rest[0] == '.') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    const std::size_t count = n - 1;
    if (count < 1 || count > 9) return {};
    for (std::size_t i = 1; i <= 9; ++i)
      fraction = fraction * 10 + (i <= count ? rest[i] - '0' : 0);
    rest.remove_prefix(n);
  }
  if (hour == 24 && (minute != 0 || second != 0 || fraction != 0)) return {};
  int offset_minutes = 0;
  if (rest == "Z" || rest.empty()) {
  } else if ((rest[0] == '+' || rest[0] == '-') && (rest.size() == 6 || rest.size() == 5)) {
    const bool colon = rest.size() == 6;
    if (colon && rest[3] != ':') return {};
    const int h = digits_at(rest, 1, 2);
    const int m = digits_at(rest, colon ? 4 : 3, 2);
    if (h < 0 || m < 0 || m > 59 || h * 60 + m > 14 * 60) return {};
    offset_minutes = (rest[0] == '-' ? -1 : 1) * (h * 60 + m);
  } else {
    return {};
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;  // 24 is carried into the next day
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::int64_t utc = static_cast<std::int64_t>(timegm(&tm)) - offset_minutes * 60;
  return gpxwkt::instant{utc, static_cast<std::int32_t>(fraction)};
}

// The same as a count of nanoseconds since the epoch: the least count (an absent time) and
// anything outside the count refused.
std::optional<std::int64_t> time_of(std::string_view s) {
  const std::optional<gpxwkt::instant> at = instant_of(s);
  if (!at) return {};
  const __int128 ns = static_cast<__int128>(at->seconds) * 1'000'000'000 + at->nanoseconds;
  if (ns <= std::numeric_limits<std::int64_t>::min() ||
      ns > std::numeric_limits<std::int64_t>::max())
    return {};
  return static_cast<std::int64_t>(ns);
}

// ---- The independent extraction --------------------------------------------------------------

struct values {
  std::vector<double> ele;
  std::vector<std::optional<gpxwkt::instant>> time;
};

struct extraction {
  std::vector<std::vector<gpxwkt::point_list>> tracks;
  std::vector<gpxwkt::point_list> routes;
  values track_values;
  values route_values;
  std::string failure;                    // empty, or the failure's name
  std::string element;                    // Not_found, Failure, Bad_value: the element
  std::string text;                       // Bad_value: the value's text
  xml_reader::text_position place{0, 0};  // Not_found, Failure, Bad_value: where
  std::string message;                    // Xml_error: the refusal
};

// The extraction by the rules, over the signals: the first gpx element wherever it starts; its
// trk children, their trkseg children and their trkpt children; its rte children (asked for)
// and their rtept children; the first lat and lon attributes by local name (a missing one is
// Not_found at once; a number that is not one fails once the point has been read, as Failure);
// the first ele and time children asked for that hold a value, their character data joined
// (child elements left out) and trimmed, empty being absent (a later one may then hold the
// value), else read by number_of and time_of; the first value of
// a point that does not read is its Bad_value, after a Failure of the point's coordinates.
extraction extract(std::string_view doc, const read_options& options) {
  enum role : std::uint8_t { above, gpx, trk, trkseg, rte, point, value, other };
  extraction x;
  xml_reader::memory_source source(doc);
  xml_reader::xml_input input = xml_reader::make_input({}, source);
  std::vector<role> open;
  bool found = false;
  // The point being read.
  bool in_route = false;
  std::string lat, lon;
  xml_reader::text_position point_place{0, 0};
  bool ele_seen = false, time_seen = false;
  double ele = NAN;
  std::optional<gpxwkt::instant> time;
  std::string bad_element, bad_text;
  xml_reader::text_position bad_place{0, 0};
  // The value being read.
  bool value_is_ele = false;
  std::string text, first_piece;
  std::size_t pieces = 0;
  xml_reader::text_position first_place{0, 0};
  const auto fail = [&x](const char* name) {
    x.failure = name;
    x.tracks.clear();
    x.routes.clear();
    x.track_values = {};
    x.route_values = {};
  };
  try {
    for (;;) {
      const xml_reader::xml_signal& s = xml_reader::read_signal(input);
      if (s.kind == xml_reader::signal_kind::Element_start) {
        const std::string_view local = s.element.name.local;
        if (!found) {
          found = local == "gpx";
          open.push_back(found ? gpx : above);
          continue;
        }
        const role parent = open.back();
        role r = other;
        if (parent == gpx && local == "trk") {
          r = trk;
          x.tracks.emplace_back();
        } else if (parent == gpx && local == "rte" && options.routes) {
          r = rte;
          x.routes.emplace_back();
        } else if (parent == trk && local == "trkseg") {
          r = trkseg;
          x.tracks.back().emplace_back();
        } else if ((parent == trkseg && local == "trkpt") || (parent == rte && local == "rtept")) {
          r = point;
          in_route = parent == rte;
          const xml_reader::attribute* lat_attr = nullptr;
          const xml_reader::attribute* lon_attr = nullptr;
          for (const auto& a : s.element.attributes) {
            if (!lat_attr && a.name.local == "lat") lat_attr = &a;
            if (!lon_attr && a.name.local == "lon") lon_attr = &a;
          }
          point_place = xml_reader::signal_position(input);
          if (!lat_attr || !lon_attr) {
            fail("Not_found");
            x.element = local;
            x.place = point_place;
            return x;
          }
          lat.assign(lat_attr->value);
          lon.assign(lon_attr->value);
          ele_seen = time_seen = false;
          ele = NAN;
          time.reset();
          bad_element.clear();
        } else if (parent == point && options.ele && !ele_seen && local == "ele") {
          r = value;
          value_is_ele = true;
        } else if (parent == point && options.time && !time_seen && local == "time") {
          r = value;
          value_is_ele = false;
        }
        if (r == value) {
          text.clear();
          pieces = 0;
        }
        open.push_back(r);
      } else if (s.kind == xml_reader::signal_kind::Text) {
        if (!open.empty() && open.back() == value) {
          if (pieces++ == 0) {
            first_place = xml_reader::signal_position(input);
            first_piece.assign(s.text);
          }
          text.append(s.text);
        }
      } else if (s.kind == xml_reader::signal_kind::Element_end) {
        if (!found) {
          fail("xml_handlers.Root_not_found");
          return x;
        }
        const role r = open.back();
        open.pop_back();
        if (r == value) {
          const std::string_view v = trim(text);
          if (v.empty()) continue;  // blank: absent, and a later one may hold the value
          (value_is_ele ? ele_seen : time_seen) = true;
          bool good;
          if (value_is_ele) {
            const std::optional<double> e = number_of(v);
            good = e.has_value();
            if (good) ele = *e;
          } else {
            const std::optional<gpxwkt::instant> t = instant_of(v);
            good = t.has_value();
            if (good) time = *t;
          }
          if (!good && bad_element.empty()) {
            bad_element = value_is_ele ? "ele" : "time";
            bad_text.assign(v);
            // The place of its text, blank or not; for a value in pieces whose first piece
            // reads on its own, the place of its end tag, where the whole is found not to read.
            bad_place = first_place;
            if (pieces > 1) {
              const std::string_view first = trim(first_piece);
              const bool first_reads =
                  !first.empty() &&
                  (value_is_ele ? number_of(first).has_value() : instant_of(first).has_value());
              if (first_reads) bad_place = xml_reader::signal_position(input);
            }
          }
        } else if (r == point) {
          const std::optional<double> longitude = number_of(lon);
          const std::optional<double> latitude = number_of(lat);
          if (!longitude || !latitude) {
            fail("Failure");
            x.element = in_route ? "rtept" : "trkpt";
            x.place = point_place;
            return x;
          }
          if (!bad_element.empty()) {
            fail("Bad_value");
            x.element = bad_element;
            x.text = bad_text;
            x.place = bad_place;
            return x;
          }
          const gpxwkt::point p{*latitude, *longitude};
          values& vs = in_route ? x.route_values : x.track_values;
          (in_route ? x.routes.back() : x.tracks.back().back()).push_back(p);
          if (options.ele) vs.ele.push_back(ele);
          if (options.time) vs.time.push_back(time);
        } else if (r == gpx) {
          return x;
        }
      }
    }
  } catch (const xml_reader::xml_error& e) {
    fail("Xml_error");
    x.message = e.message();
  }
  return x;
}

// ---- The engine's reading --------------------------------------------------------------------

struct reading {
  gpxwkt::document d;
  std::string failure;
  std::vector<gpxwkt::failure_value> values;
  gpxwkt::failure_report report{};
  std::string message;  // Xml_error
};

reading read(std::string_view doc, std::size_t piece, const read_options& options) {
  reading r;
  xml_reader::memory_source source(doc, piece);
  try {
    r.d = gpxwkt::read_document(source, options);
    return r;
  } catch (const std::logic_error& e) {
    fuzz::fault("read_document read past the end of the stream or after a refusal", e.what());
  } catch (const std::bad_alloc&) {
    fuzz::fault("memory exhausted on a small input");
  } catch (const gpxwkt::failure& f) {
    r.failure = f.name();
    r.values = f.values();
    r.report = gpxwkt::report_of(std::current_exception());
  } catch (const xml_reader::xml_error& e) {
    r.failure = "Xml_error";
    r.message = e.message();
    r.report = gpxwkt::report_of(std::current_exception());
  } catch (...) {
    r.report = gpxwkt::report_of(std::current_exception());
    r.failure = r.report.description.substr(0, r.report.description.find('('));
  }
  const std::string& description = r.report.description;
  fuzz::expect(description.size() <= 255, "a description over 255 bytes", description);
  if (fuzz::xml_chars(doc)) {
    // Every text a description quotes comes from the document, which is UTF-8 here; the
    // bindings hand it on as text.
    fuzz::expect(fuzz::xml_chars(description), "a description that is not UTF-8", description);
  }
  return r;
}

// ---- Comparing -------------------------------------------------------------------------------

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_line(const gpxwkt::point_list& a, const gpxwkt::point_list& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_double(a[i].latitude, b[i].latitude) ||
        !same_double(a[i].longitude, b[i].longitude)) {
      return false;
    }
  }
  return true;
}

bool same_values(const gpxwkt::point_values& a, const values& b) {
  if (a.ele.size() != b.ele.size() || a.time.size() != b.time.size()) return false;
  for (std::size_t i = 0; i < a.time.size(); ++i) {
    if ((a.time[i] == gpxwkt::no_time) != !b.time[i].has_value()) return false;
    if (b.time[i] && gpxwkt::instant_at(a, i) != *b.time[i]) return false;
  }
  for (std::size_t i = 0; i < a.ele.size(); ++i) {
    if (!same_double(a.ele[i], b.ele[i])) return false;
  }
  return true;
}

bool same_points(const gpxwkt::document& d, const extraction& x) {
  if (d.tracks.size() != x.tracks.size() || d.routes.size() != x.routes.size()) return false;
  for (std::size_t t = 0; t < d.tracks.size(); ++t) {
    if (d.tracks[t].size() != x.tracks[t].size()) return false;
    for (std::size_t s = 0; s < d.tracks[t].size(); ++s) {
      if (!same_line(d.tracks[t][s], x.tracks[t][s])) return false;
    }
  }
  for (std::size_t r = 0; r < d.routes.size(); ++r) {
    if (!same_line(d.routes[r], x.routes[r])) return false;
  }
  return same_values(d.track_values, x.track_values) && same_values(d.route_values, x.route_values);
}

std::string place_text(std::uint64_t line, std::uint64_t column) {
  return std::to_string(line) + ":" + std::to_string(column);
}

std::string shape(const reading& r) {
  if (!r.failure.empty()) {
    return "failure " + r.report.description + " element " + r.report.element + " at " +
           place_text(r.report.line, r.report.column);
  }
  std::string out = "tracks";
  for (const auto& t : r.d.tracks) {
    out += " [";
    for (const auto& s : t) out += " " + std::to_string(s.size());
    out += " ]";
  }
  out += " routes";
  for (const auto& s : r.d.routes) out += " " + std::to_string(s.size());
  out += " values " + std::to_string(r.d.track_values.ele.size()) + "/" +
         std::to_string(r.d.track_values.time.size()) + " " +
         std::to_string(r.d.route_values.ele.size()) + "/" +
         std::to_string(r.d.route_values.time.size());
  return out;
}

std::string shape(const extraction& x) {
  if (!x.failure.empty()) {
    return "failure " + x.failure + " element " + x.element + " text " + x.text + x.message +
           " at " + place_text(x.place.line, x.place.column);
  }
  std::string out = "tracks";
  for (const auto& t : x.tracks) {
    out += " [";
    for (const auto& s : t) out += " " + std::to_string(s.size());
    out += " ]";
  }
  out += " routes";
  for (const auto& s : x.routes) out += " " + std::to_string(s.size());
  out += " values " + std::to_string(x.track_values.ele.size()) + "/" +
         std::to_string(x.track_values.time.size()) + " " +
         std::to_string(x.route_values.ele.size()) + "/" +
         std::to_string(x.route_values.time.size());
  return out;
}

// Whether the reading and the extraction agree; the details of the first difference otherwise.
std::optional<std::string> difference(const reading& r, const extraction& x) {
  const auto differs = [&](const char* what) {
    return std::string(what) + "\nread_document: " + shape(r) + "\nextraction: " + shape(x);
  };
  if (r.failure != x.failure) return differs("the verdict");
  if (x.failure.empty()) {
    if (!same_points(r.d, x)) return differs("the points or their values");
    std::size_t count = 0;
    for (const auto& t : x.tracks) {
      for (const auto& s : t) count += s.size();
    }
    for (const auto& s : x.routes) count += s.size();
    if (gpxwkt::point_count(r.d) != count) return differs("the count of points");
    return std::nullopt;
  }
  if (x.failure == "Xml_error") {
    if (fuzz::comparable(r.message) != fuzz::comparable(x.message) ||
        r.report.kind != gpxwkt::failure_kind::xml_error) {
      return differs("the reader's refusal");
    }
    return std::nullopt;
  }
  if (x.failure == "Not_found" || x.failure == "Failure" || x.failure == "Bad_value") {
    if (r.report.element != x.element || r.report.line != x.place.line ||
        r.report.column != x.place.column) {
      return differs("the failure's element or place");
    }
  }
  if (x.failure == "Bad_value") {
    const auto* name = r.values.size() == 2 ? std::get_if<std::string>(&r.values[0]) : nullptr;
    const auto* text = r.values.size() == 2 ? std::get_if<std::string>(&r.values[1]) : nullptr;
    if (!name || !text || *name != x.element || *text != x.text) {
      return differs("the Bad_value's values");
    }
    std::string description = "Bad_value(\"" + x.element + "\", \"" + x.text + "\")";
    // Cut after 255 bytes, and then before a character the cut left incomplete.
    if (description.size() > 255) description.resize(255);
    for (int i = 0; i < 3 && !fuzz::xml_chars(description); ++i) description.pop_back();
    if (r.report.description != description || r.report.kind != gpxwkt::failure_kind::bad_value) {
      return differs("the Bad_value's description or kind");
    }
  }
  return std::nullopt;
}

// ---- The lines -------------------------------------------------------------------------------

// A time as seconds with six decimals: printf("%.6Lf") of the long double quotient, which is
// within half a nanosecond of the exact one; a tie (a rest of exactly 500 ns) is rounded to the
// even microsecond here, since the quotient of a tie is not one.
// Seconds with six decimals, rounded to the nearest microsecond, ties to even, as printf's "%.6f"
// writes the exact value (its sign kept when it rounds to zero), in integers.
void append_seconds(std::string& out, const gpxwkt::instant& at) {
  const bool negative = at.seconds < 0;
  const __int128 exact = static_cast<__int128>(at.seconds) * 1'000'000'000 + at.nanoseconds;
  const __int128 magnitude = negative ? -exact : exact;
  __int128 micro = magnitude / 1000;
  const __int128 rest = magnitude % 1000;
  if (rest > 500 || (rest == 500 && micro % 2 == 1)) ++micro;
  char text[64];
  std::snprintf(text, sizeof text, "%s%lld.%06lld", negative ? "-" : "",
                static_cast<long long>(micro / 1'000'000),
                static_cast<long long>(micro % 1'000'000));
  out += text;
}

std::string printf_line(const extraction& x, gpxwkt::wkt_dims dims) {
  std::string line = dims.z && dims.m ? "MULTILINESTRING ZM ("
                     : dims.z         ? "MULTILINESTRING Z ("
                     : dims.m         ? "MULTILINESTRING M ("
                                      : "MULTILINESTRING (";
  bool first_line = true;
  const auto add = [&](const gpxwkt::point_list& s, const values& vs, std::size_t& at) {
    line += first_line ? "(" : ", (";
    first_line = false;
    for (std::size_t i = 0; i < s.size(); ++i, ++at) {
      if (i != 0) line += ", ";
      char text[2 * 330];
      std::snprintf(text, sizeof text, "%f %f", s[i].longitude, s[i].latitude);
      line += text;
      if (dims.z) {
        std::snprintf(text, sizeof text, " %f", at < vs.ele.size() ? vs.ele[at] : NAN);
        line += text;
      }
      if (dims.m) {
        line += ' ';
        if (at < vs.time.size() && vs.time[at]) {
          append_seconds(line, *vs.time[at]);
        } else {
          line += "nan";
        }
      }
    }
    line += ")";
  };
  std::size_t at = 0;
  for (const auto& t : x.tracks) {
    for (const auto& s : t) add(s, x.track_values, at);
  }
  at = 0;
  for (const auto& s : x.routes) add(s, x.route_values, at);
  return line + ")";
}

void compare_lines(const reading& r, const extraction& x) {
  for (const gpxwkt::wkt_dims dims :
       {gpxwkt::wkt_dims{false, false}, gpxwkt::wkt_dims{true, false},
        gpxwkt::wkt_dims{false, true}, gpxwkt::wkt_dims{true, true}}) {
    const std::string line = gpxwkt::wkt_text(r.d, dims);
    const std::string expected = printf_line(x, dims);
    if (line != expected) {
      fuzz::fault("the line differs from printf's", line + "\n----\n" + expected);
    }
  }
}

// The readers of values alone, over any bytes (a short input whole, as a value's text).
void compare_value_readers(std::string_view text) {
  const std::optional<std::int64_t> time = gpxwkt::time_of_text(text);
  if (time != time_of(text)) {
    fuzz::fault("time_of_text and the plain date-time reader disagree", text);
  }
  if (gpxwkt::instant_of_text(text) != instant_of(text)) {
    fuzz::fault("instant_of_text and the plain date-time reader disagree", text);
  }
  std::optional<double> number;
  try {
    number = gpxwkt::coordinate_of_text(text);
  } catch (const gpxwkt::failure&) {
  }
  const std::optional<double> want = number_of(text);
  if (number.has_value() != want.has_value() || (number && !same_double(*number, *want))) {
    fuzz::fault("coordinate_of_text and strtod disagree", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (doc.size() <= 64) compare_value_readers(doc);
  const read_options all{true, true, true};
  const reading whole = read(doc, SIZE_MAX, all);
  const extraction want = extract(doc, all);
  if (const auto d = difference(whole, want)) {
    fuzz::fault("read_document and the independent extraction disagree on", *d);
  }
  if (whole.failure.empty()) compare_lines(whole, want);

  const read_options some{(data[0] & 0x08) == 0, (data[0] & 0x10) == 0, (data[0] & 0x20) == 0};
  const reading in_pieces = read(doc, fuzz::piece_of(data[0]), some);
  const bool same_options = some.ele && some.time && some.routes;
  const extraction want_some = same_options ? extraction{} : extract(doc, some);
  const extraction& expected = same_options ? want : want_some;
  if (const auto d = difference(in_pieces, expected)) {
    fuzz::fault(same_options ? "read in pieces, read_document and the extraction disagree on"
                             : "read in pieces with some options, read_document and the "
                               "extraction disagree on",
                *d);
  }
  if (in_pieces.failure.empty() && !same_options) compare_lines(in_pieces, expected);
  return 0;
}
