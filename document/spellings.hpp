// Which elements hold a sensor reading: the namespaces and the places real files write them in.
// docs/spellings.md shows the same two tables, each row with a file of the shared corpus that
// uses it where the corpus has one (tests/document_test.cpp holds the two to each other and to
// the files). An element that no row names is passed over.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "document/layers.hpp"

namespace gpxwkt::doc {

// What a namespace URI is to the sensor readings.
enum class family : std::uint8_t {
  gpx,                    // GPX's own namespaces (1.0, 1.1) or none
  track_point_extension,  // Garmin's TrackPointExtension, v1 or v2, as its URIs are written
  gpxdata,                // cluetrust's gpxdata
  other,                  // any other: nothing in it is read
};
std::string_view family_name(family f);

struct namespace_spelling {
  std::string_view uri;
  family of;
  std::string_view file;  // a shared corpus file that declares it; empty where none does
};

// Where an element holding a reading stands in its point (wpt, rtept, trkpt).
enum class place : std::uint8_t {
  point,                  // a child of the point
  extensions,             // a child of the point's extensions
  track_point_extension,  // a child of a TrackPointExtension inside the point's extensions
};

struct sensor_spelling {
  family in;  // the element's namespace
  place at;
  std::string_view local;
  field sensor;
  std::string_view file;  // a shared corpus file that uses it; empty where none does
};

std::span<const namespace_spelling> namespace_spellings();
std::span<const sensor_spelling> sensor_spellings();

// The family of a namespace URI.
family family_of(std::string_view uri);

// The sensor an element of namespace family `f`, local name `local`, at `p` holds; absent when
// no row names it.
std::optional<field> sensor_of(family f, place p, std::string_view local);
// The row that names it, or null.
const sensor_spelling* spelling_of(family f, place p, std::string_view local);

// "speed", "extensions/power", "extensions/TrackPointExtension/hr": a row's path as
// docs/spellings.md writes it.
std::string path_of(const sensor_spelling& s);

}  // namespace gpxwkt::doc
