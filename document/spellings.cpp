/*
 * Recognises where a GPX document may write a sensor reading, by two constant tables: one maps
 * namespace URIs to a family, the other maps a family, a place and a local name to a field. A
 * lookup takes two steps: family_of turns the element's URI into a family, then sensor_of or
 * spelling_of searches with that family, so the second table needs no row per URI. The tables are
 * constant and static, so the spans and pointers handed out stay valid for the whole run.
 */
#include "document/spellings.hpp"

#include <string>

namespace gpxwkt::doc {

namespace {

// Named because both the table and the shortcut in family_of use it; the two must give the same
// family.
constexpr std::string_view tpx_v1 = "http://www.garmin.com/xmlschemas/TrackPointExtension/v1";

constexpr namespace_spelling namespaces[] = {
    {"", family::gpx, "track__kalman_nvector_test_in.gpx"},
    {"http://www.topografix.com/GPX/1/0", family::gpx, "qstarz_bl-1000.gpx"},
    {"http://www.topografix.com/GPX/1/1", family::gpx, "basecamp.gpx"},
    {tpx_v1, family::track_point_extension, "track__garmin-vivosmart-hr.gpx"},
    {"http://www.garmin.com/xmlschemas/TrackPointExtension/v2", family::track_point_extension, ""},
    // Typos that real files carry.
    {"http://www.garmin.com/xmlschemes/TrackPointExtension/v2", family::track_point_extension, ""},
    {"http://www.garmin.com/xmlschemas/TrackPointExtensionv1.xsd", family::track_point_extension,
     ""},
    {"http://www.garmin.com/xmlschemas/TrackPointExtensionv2.xsd", family::track_point_extension,
     ""},
    {"http://www.cluetrust.com/XML/GPXDATA/1/0", family::gpxdata, ""},
};

// Family, place and local name together are the key and must stay unique, since the first match
// wins. One field may have several rows: cad is read from "cad" in a TrackPointExtension and from
// "cadence" in gpxdata.
constexpr sensor_spelling sensors[] = {
    // GPX 1.0's point children.
    {family::gpx, place::point, "speed", field::speed, "qstarz_bl-1000.gpx"},
    {family::gpx, place::point, "course", field::course, "dg-388.gpx"},
    // Written straight into extensions, in the document's namespace.
    {family::gpx, place::extensions, "power", field::power, ""},
    {family::gpx, place::extensions, "speed", field::speed, ""},
    // TrackPointExtension v1 (hr, cad, atemp, wtemp, depth) and v2 (speed, course too).
    {family::track_point_extension, place::track_point_extension, "hr", field::hr,
     "track__garmin-vivosmart-hr.gpx"},
    {family::track_point_extension, place::track_point_extension, "cad", field::cad,
     "track__gtrnctr_power.gpx"},
    {family::track_point_extension, place::track_point_extension, "atemp", field::atemp,
     "track__garminconnect.gpx"},
    {family::track_point_extension, place::track_point_extension, "wtemp", field::wtemp, ""},
    {family::track_point_extension, place::track_point_extension, "depth", field::depth,
     "extensiondata~unicsv.gpx"},
    {family::track_point_extension, place::track_point_extension, "speed", field::speed, ""},
    {family::track_point_extension, place::track_point_extension, "course", field::course, ""},
    // cluetrust's gpxdata, straight into extensions.
    {family::gpxdata, place::extensions, "hr", field::hr, ""},
    {family::gpxdata, place::extensions, "cadence", field::cad, ""},
    {family::gpxdata, place::extensions, "temp", field::atemp, ""},
};

}  // namespace

std::string_view family_name(family f) {
  switch (f) {
    case family::gpx:
      return "gpx";
    case family::track_point_extension:
      return "TrackPointExtension";
    case family::gpxdata:
      return "gpxdata";
    // No default label, so a compiler can warn when a new family is left out here.
    case family::other:
      break;
  }
  return "other";
}

std::span<const namespace_spelling> namespace_spellings() {
  return namespaces;
}

std::span<const sensor_spelling> sensor_spellings() {
  return sensors;
}

// URIs are compared byte for byte: another letter case or a trailing slash gives family::other
// unless it has its own row.
family family_of(std::string_view uri) {
  // The usual one first: every device file's readings are in it.
  if (uri == tpx_v1) return family::track_point_extension;
  for (const namespace_spelling& n : namespaces) {
    if (n.uri == uri) return n.of;
  }
  return family::other;
}

// All three parts must match: gpxdata "hr" is found in extensions, but gives null at
// place::track_point_extension.
const sensor_spelling* spelling_of(family f, place p, std::string_view local) {
  for (const sensor_spelling& s : sensors) {
    if (s.in == f && s.at == p && s.local == local) return &s;
  }
  return nullptr;
}

std::optional<field> sensor_of(family f, place p, std::string_view local) {
  if (const sensor_spelling* s = spelling_of(f, p, local)) return s->sensor;
  return std::nullopt;
}

// The family is not part of the path: gpxdata's "cadence" gives "extensions/cadence", and "hr" of
// a TrackPointExtension "extensions/TrackPointExtension/hr".
std::string path_of(const sensor_spelling& s) {
  switch (s.at) {
    case place::point:
      return std::string(s.local);
    case place::extensions:
      return "extensions/" + std::string(s.local);
    case place::track_point_extension:
      break;
  }
  return "extensions/TrackPointExtension/" + std::string(s.local);
}

}  // namespace gpxwkt::doc
