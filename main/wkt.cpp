#include "main/wkt.hpp"

#include <string_view>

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

void write_multilinestring(const std::vector<track>& tracks, output_buffer& out) {
  out.write("MULTILINESTRING (");
  // The body goes straight into the output buffer, point by point: the same bytes as the
  // joined texts, without holding the whole line in memory.
  bool first_segment = true;
  // Room for a separator before the point text. Each point is written straight into the
  // buffer where it has room for the longest text, and through this copy near its end, where
  // write() fills it, writes it out and goes on.
  char spare[2 + max_point_text];
  for (const track& t : tracks) {
    for (const segment& s : t) {
      out.write(first_segment ? std::string_view("(") : std::string_view(", ("));
      first_segment = false;
      bool first_point = true;
      for (const point& p : s) {
        char* const room = out.room(sizeof spare);
        char* const text = room != nullptr ? room : spare;
        std::size_t n = 0;
        if (!first_point) {
          text[0] = ',';
          text[1] = ' ';
          n = 2;
        }
        first_point = false;
        n += format_point(p, text + n);
        if (room != nullptr) {
          out.commit(n);
        } else {
          out.write(std::string_view(spare, n));
        }
      }
      out.write(")");
    }
  }
  out.write(")\n");
}

}  // namespace gpxwkt
