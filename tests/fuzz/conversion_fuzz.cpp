// Fuzz target: the whole conversion, into memory.
//
// Input: one control byte (the piece size of a second reading, 1 to 8 bytes), then the document.
// read_tracks gives the tracks or a failure; the WKT line is written by write_multilinestring
// into an in-memory file. Checked against an independent extraction written here straight over
// the signal stream, with the C library's strtod and printf:
//
//   the same verdict (which failure, or the same points, bit for bit), the failure's
//   description at most 255 characters, the WKT line equal to the one built with printf("%f"),
//   and the same outcome when the input arrives in pieces.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.hpp"
#include "main/failure.hpp"
#include "main/output.hpp"
#include "main/tracks.hpp"
#include "main/wkt.hpp"
#include "xml_handlers/xml_handlers.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using gpxwkt::point;
using gpxwkt::segment;
using gpxwkt::track;

struct outcome {
  std::vector<track> tracks;
  std::string failure;  // the failure's name; empty when the tracks were read
  std::string description;
};

// What read_tracks gives.
outcome convert(std::string_view doc, std::size_t piece) {
  outcome o;
  xml_reader::memory_source source(doc, piece);
  try {
    o.tracks = gpxwkt::read_tracks(source);
  } catch (const std::logic_error& e) {
    fuzz::fault("read_tracks read past the end of the stream or after a refusal", e.what());
  } catch (const std::bad_alloc&) {
    fuzz::fault("memory exhausted on a small input");
  } catch (...) {
    o.description = gpxwkt::describe_exception(std::current_exception());
    fuzz::expect(o.description.size() <= 255, "a description over 255 characters", o.description);
    o.failure = o.description.substr(0, o.description.find('('));
  }
  return o;
}

// Coordinate text to double: strtod in the "C" locale over the text without its underscores,
// which must be consumed whole.
bool to_double(std::string_view text, double& value) {
  std::string copy;
  for (char c : text) {
    if (c != '_') copy += c;
  }
  if (copy.empty()) return false;
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && end != copy.c_str();
}

// The same extraction, by the rules, over the signals: the first gpx element wherever it
// starts; its trk children, their trkseg children, their trkpt children; the first lat and lon
// attribute by local name; the element's content read before lon, then lat, is converted.
outcome extract(std::string_view doc) {
  enum role : std::uint8_t { above, gpx, trk, trkseg, trkpt, other };
  outcome o;
  xml_reader::memory_source source(doc);
  xml_reader::xml_input input = xml_reader::make_input({}, source);
  std::vector<role> open;
  bool found = false;
  std::string lat, lon;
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
          o.tracks.emplace_back();
        } else if (parent == trk && local == "trkseg") {
          r = trkseg;
          o.tracks.back().emplace_back();
        } else if (parent == trkseg && local == "trkpt") {
          r = trkpt;
          const auto* lat_attr = static_cast<const xml_reader::attribute*>(nullptr);
          const auto* lon_attr = lat_attr;
          for (const auto& a : s.element.attributes) {
            if (!lat_attr && a.name.local == "lat") lat_attr = &a;
            if (!lon_attr && a.name.local == "lon") lon_attr = &a;
          }
          if (!lat_attr || !lon_attr) {
            o.failure = "Not_found";
            o.tracks.clear();
            return o;
          }
          lat.assign(lat_attr->value);
          lon.assign(lon_attr->value);
        }
        open.push_back(r);
      } else if (s.kind == xml_reader::signal_kind::Element_end) {
        if (!found) {
          o.failure = "xml_handlers.Root_not_found";
          return o;
        }
        const role r = open.back();
        open.pop_back();
        if (r == trkpt) {
          point p{};
          if (!to_double(lon, p.longitude) || !to_double(lat, p.latitude)) {
            o.failure = "Failure";
            o.tracks.clear();
            return o;
          }
          o.tracks.back().back().push_back(p);
        } else if (r == gpx) {
          return o;
        }
      }
    }
  } catch (const xml_reader::xml_error&) {
    o.failure = "Xml_error";
    o.tracks.clear();
  }
  return o;
}

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_tracks(const std::vector<track>& a, const std::vector<track>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t t = 0; t < a.size(); ++t) {
    if (a[t].size() != b[t].size()) return false;
    for (std::size_t s = 0; s < a[t].size(); ++s) {
      if (a[t][s].size() != b[t][s].size()) return false;
      for (std::size_t i = 0; i < a[t][s].size(); ++i) {
        if (!same_double(a[t][s][i].latitude, b[t][s][i].latitude) ||
            !same_double(a[t][s][i].longitude, b[t][s][i].longitude)) {
          return false;
        }
      }
    }
  }
  return true;
}

std::string shape(const outcome& o) {
  std::string out = o.failure.empty() ? "tracks" : "failure " + o.description + o.failure;
  for (const track& t : o.tracks) {
    out += " [";
    for (const segment& s : t) out += " " + std::to_string(s.size());
    out += " ]";
  }
  return out;
}

// The line as printf writes it.
std::string printf_line(const std::vector<track>& tracks) {
  std::string line = "MULTILINESTRING (";
  bool first_segment = true;
  for (const track& t : tracks) {
    for (const segment& s : t) {
      line += first_segment ? "(" : ", (";
      first_segment = false;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (i != 0) line += ", ";
        // Large enough for the longest %f text of a double.
        char text[2 * 330];
        const int n = std::snprintf(text, sizeof text, "%f %f", s[i].longitude, s[i].latitude);
        line.append(text, static_cast<std::size_t>(n));
      }
      line += ")";
    }
  }
  return line + ")\n";
}

// The line as the writer puts it out, through an output buffer over an in-memory file.
std::string written_line(const std::vector<track>& tracks) {
  static const int fd = memfd_create("wkt", 0);
  fuzz::expect(fd >= 0, "memfd_create");
  fuzz::expect(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "rewinding the memfd");
  {
    gpxwkt::output_buffer out(fd, true);
    gpxwkt::write_multilinestring(tracks, out);
    out.flush();
  }
  const off_t size = lseek(fd, 0, SEEK_CUR);
  std::string line(static_cast<std::size_t>(size), '\0');
  fuzz::expect(pread(fd, line.data(), line.size(), 0) == size, "reading the memfd back");
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  const outcome got = convert(doc, SIZE_MAX);
  const outcome want = extract(doc);
  if (got.failure != want.failure || !same_tracks(got.tracks, want.tracks)) {
    fuzz::fault("read_tracks and the independent extraction disagree",
                "read_tracks: " + shape(got) + "\nextraction: " + shape(want));
  }
  const outcome in_pieces = convert(doc, fuzz::piece_of(data[0]));
  if (fuzz::comparable(in_pieces.description) != fuzz::comparable(got.description) ||
      !same_tracks(in_pieces.tracks, got.tracks)) {
    fuzz::fault("the conversion depends on where the input is broken into pieces",
                "whole: " + shape(got) + "\nin pieces: " + shape(in_pieces));
  }
  if (!got.failure.empty()) return 0;

  const std::string expected = printf_line(got.tracks);
  const std::string line = written_line(got.tracks);
  if (line != expected) fuzz::fault("the WKT line differs from printf's", line + "\n" + expected);
  // The segment texts are the same bytes as the line's groups.
  std::string joined = "MULTILINESTRING (";
  bool first = true;
  for (const track& t : got.tracks) {
    for (const segment& s : t) {
      joined += (first ? "(" : ", (") + gpxwkt::segment_text(s) + ")";
      first = false;
    }
  }
  joined += ")\n";
  fuzz::expect(joined == line, "segment_text differs from the written line", joined);
  return 0;
}
