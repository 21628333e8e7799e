#include "main/tracks.hpp"

#include <cstring>
#include <string>

#include "main/numbers.hpp"
#include "xml_handlers/xml_handlers.hpp"

namespace gpxwkt {

using xml_reader::attribute;
using xml_reader::tag;
using xml_reader::xml_input;

namespace {
// A copy of an attribute text that outlives the reader's next signal. Coordinate texts are
// short: those that fit stay on the stack, so a track point allocates nothing.
class held_text {
 public:
  explicit held_text(std::string_view text) {
    if (text.size() <= sizeof(local_)) {
      std::memcpy(local_, text.data(), text.size());
      view_ = std::string_view(local_, text.size());
    } else {
      long_.assign(text);
      view_ = long_;
    }
  }
  held_text(const held_text&) = delete;
  held_text& operator=(const held_text&) = delete;
  std::string_view view() const { return view_; }

 private:
  char local_[64];
  std::string long_;
  std::string_view view_;
};

// The rest of trkpt_point for texts the quick reader did not take: the texts copied out, the
// element's content skipped, then the longitude and the latitude converted.
[[gnu::noinline]] point point_of_copies(std::string_view lat, std::string_view lon,
                                        xml_input& input) {
  const held_text lat_text(lat);
  const held_text lon_text(lon);
  xml_handlers::skip_element(input);
  const double longitude = coordinate_of_text(lon_text.view());
  const double latitude = coordinate_of_text(lat_text.view());
  return point{latitude, longitude};
}

}  // namespace

std::vector<track> read_tracks(xml_reader::byte_source& source) {
  xml_input input = xml_reader::make_input(xml_reader::xml_input_settings{}, source);
  // gpx_handler always gives a present list.
  return *xml_handlers::find_root("gpx", input, gpx_handler);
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
  const std::string_view lat = find_map(lat_attribute, t.attributes);
  const std::string_view lon = find_map(lon_attribute, t.attributes);
  // The views into the tag stay valid only until the next signal is read. Plain decimals, the
  // usual texts, are converted while they are valid: that conversion cannot fail, so a failure
  // of the element's content still comes first. Other texts are copied out first.
  if (double latitude, longitude;
      quick_coordinate_of_text(lon, longitude) && quick_coordinate_of_text(lat, latitude)) {
    xml_handlers::skip_element(input);
    return point{latitude, longitude};
  }
  return point_of_copies(lat, lon, input);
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
