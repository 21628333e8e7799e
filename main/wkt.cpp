#include "main/wkt.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

#include "main/times.hpp"

namespace gpxwkt {

std::size_t format_point(const point& p, char* out) {
  std::size_t n = format_coordinate(p.longitude, out);
  out[n++] = ' ';
  n += format_coordinate(p.latitude, out + n);
  return n;
}

std::string point_text(const point& p) {
  char text[max_point_text];
  return std::string(text, format_point(p, text));
}

std::string segment_text(const segment& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != 0) out += ", ";
    out += point_text(s[i]);
  }
  return out;
}

namespace {

// Writes "(", the point texts of `s` joined by ", ", ")" (after ", " unless it is the first
// line). `format(p, i, text)` writes the text of the segment's point `p`, the i-th of the
// segment, into `text` (room for `Room` bytes) and gives its length.
//
// The body goes straight into the output buffer, point by point: the same bytes as the joined
// texts, without holding the whole line in memory. Each point is written straight into the
// buffer where it has room for the longest text, and through a copy near its end, where write()
// fills it, writes it out and goes on.
template <std::size_t Room, class Format>
void write_line(const segment& s, bool first_line, Format&& format, output_buffer& out) {
  out.write(first_line ? std::string_view("(") : std::string_view(", ("));
  char spare[2 + Room];  // a separator, then the point text
  std::size_t i = 0;
  for (const point& p : s) {
    char* const room = out.room(sizeof spare);
    char* const text = room != nullptr ? room : spare;
    std::size_t n = 0;
    if (i != 0) {
      text[0] = ',';
      text[1] = ' ';
      n = 2;
    }
    n += format(p, i, text + n);
    ++i;
    if (room != nullptr) {
      out.commit(n);
    } else {
      out.write(std::string_view(spare, n));
    }
  }
  out.write(")");
}

// An ordinate beyond the coordinates: its text, "nan" when absent.
std::size_t format_ele(double ele, char* out) {
  return format_coordinate(ele, out);
}

std::size_t format_time(const point_values& values, std::size_t at, char* out) {
  const std::int64_t time = at < values.time.size() ? values.time[at] : no_time;
  if (time == no_time) {
    out[0] = 'n';
    out[1] = 'a';
    out[2] = 'n';
    return 3;
  }
  if (time == wide_time_mark) return format_seconds(instant_at(values, at), out);
  return format_seconds(time, out);
}

}  // namespace

void write_multilinestring(const std::vector<track>& tracks, output_buffer& out) {
  out.write("MULTILINESTRING (");
  bool first_line = true;
  for (const track& t : tracks) {
    for (const segment& s : t) {
      write_line<max_point_text>(
          s, first_line,
          [](const point& p, std::size_t, char* text) { return format_point(p, text); }, out);
      first_line = false;
    }
  }
  out.write(")\n");
}

void write_multilinestring(const document& d, wkt_dims dims, output_buffer& out) {
  out.write(dims.z && dims.m ? std::string_view("MULTILINESTRING ZM (")
            : dims.z         ? std::string_view("MULTILINESTRING Z (")
            : dims.m         ? std::string_view("MULTILINESTRING M (")
                             : std::string_view("MULTILINESTRING ("));
  // The values of the lines, ordinates absent where they were not read.
  const auto write_lines = [&](const std::vector<segment>& lines, const point_values& values,
                               std::size_t& first_point, bool& first_line) {
    for (const segment& s : lines) {
      const std::size_t base = first_point;
      write_line<max_point_text + 2 + max_coordinate_text + max_seconds_text>(
          s, first_line,
          [&](const point& p, std::size_t i, char* text) {
            std::size_t n = format_point(p, text);
            if (dims.z) {
              text[n++] = ' ';
              const std::size_t at = base + i;
              n += format_ele(at < values.ele.size() ? values.ele[at]
                                                     : std::numeric_limits<double>::quiet_NaN(),
                              text + n);
            }
            if (dims.m) {
              text[n++] = ' ';
              const std::size_t at = base + i;
              n += format_time(values, at, text + n);
            }
            return n;
          },
          out);
      first_point += s.size();
      first_line = false;
    }
  };
  bool first_line = true;
  std::size_t first_point = 0;
  for (const track& t : d.tracks) write_lines(t, d.track_values, first_point, first_line);
  first_point = 0;
  write_lines(d.routes, d.route_values, first_point, first_line);
  out.write(")\n");
}

}  // namespace gpxwkt
