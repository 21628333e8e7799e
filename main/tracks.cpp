#include "main/tracks.hpp"

#include <exception>
#include <string>

#include "main/failure.hpp"
#include "main/numbers.hpp"
#include "xml_handlers/xml_handlers.hpp"

namespace gpxwkt {

using xml_reader::attribute;
using xml_reader::tag;
using xml_reader::xml_input;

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
  const std::string_view lat_text = find_map(lat_attribute, t.attributes);
  const std::string_view lon_text = find_map(lon_attribute, t.attributes);
  // The views into the tag are good only until the next signal is read: the texts are converted
  // now, with no copy. A text that is not a number is reported only once the element has been
  // read through, since a refusal of its content comes first; converting has no other effect.
  double longitude = 0;
  double latitude = 0;
  std::exception_ptr not_a_number;
  try {
    longitude = coordinate_of_text(lon_text);
    latitude = coordinate_of_text(lat_text);
  } catch (const failure&) {
    not_a_number = std::current_exception();
  }
  xml_handlers::skip_element(input);
  if (not_a_number) std::rethrow_exception(not_a_number);
  return point{latitude, longitude};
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
