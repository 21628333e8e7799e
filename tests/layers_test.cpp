// The document's layers (document/layers.hpp): every field of a small fixture, GDAL's
// numbering, the sensors' spellings, bad values, times of every year, and the docs' tables
// held to the code's.
#include "document/layers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/spellings.hpp"
#include "main/failure.hpp"
#include "main/times.hpp"
#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using namespace gpxwkt::doc;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string fixture = std::string(GPXWKT_SOURCE_DIR) + "/tests/document/every_field.gpx";
const std::string corpus = std::string(GPXWKT_SHARED_DIR) + "/corpus/gpx/";

layers read(std::string_view text, const request& r, std::size_t piece = SIZE_MAX) {
  xml_reader::memory_source source(text, piece);
  return read_layers(source, r);
}

layers read_all(std::string_view text, std::size_t piece = SIZE_MAX) {
  request r;
  for (std::size_t l = 0; l < layer_count; ++l) {
    const request one = every_field(static_cast<layer>(l));
    r.layers[l] = one.layers[l];
    r.layers[l].line_z = true;
  }
  return read(text, r, piece);
}

// A value of a column as text, for comparisons: "" where absent.
std::string shown(const column& c, std::size_t i) {
  switch (info(c.id).type) {
    case value_type::float64: {
      if (std::isnan(c.reals[i])) return "";
      std::ostringstream s;
      s << c.reals[i];
      return s.str();
    }
    case value_type::int32:
    case value_type::int64:
      return c.integers[i] == no_integer ? "" : std::to_string(c.integers[i]);
    case value_type::time:
      if (c.times.seconds[i] == no_seconds) return "";
      return std::to_string(c.times.seconds[i]) + "." + std::to_string(c.times.nanoseconds[i]);
    case value_type::string:
      break;
  }
  const std::optional<std::string_view> v = c.strings.at(i);
  return v ? "'" + std::string(*v) + "'" : "";
}

// Feature `i` of a layer as "field=value" for every present value, in the table's order.
std::string feature_text(const layer_data& d, std::size_t i) {
  std::string out;
  for (const column& c : d.columns) {
    const std::string v = shown(c, i);
    if (v.empty()) continue;
    if (!out.empty()) out += ' ';
    out += std::string(info(c.id).name) + "=" + v;
  }
  return out;
}

TEST(Layers, EveryFieldOfTheFixture) {
  const std::string text = file_text(fixture);
  for (const std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(piece);
    const layers l = read_all(text, piece);
    const layer_data& w = l[layer::waypoints];
    ASSERT_EQ(w.size, 2u);
    EXPECT_EQ(w.lon, (std::vector<double>{8.25, 151.25}));
    EXPECT_EQ(w.lat, (std::vector<double>{47.5, -33.875}));
    EXPECT_EQ(feature_text(w, 0),
              "ele=410.5 time=1614834367.123456789 magvar=1.5 geoidheight=48.25 "
              "name='Start & finish' cmt='a comment' desc='the description' src='survey' "
              "link1_href='http://example.com/a' link1_text='first link' "
              "link1_type='text/html' link2_href='http://example.com/b' "
              "link2_text='second link' link2_type='image/png' sym='Flag' type='start' fix='3d' "
              "sat=7 hdop=1.25 vdop=2.5 pdop=3.75 ageofdgpsdata=4.5 dgpsid=512 atemp=12.5 "
              "wtemp=9.5 depth=3.25");
    // An empty name is absent; the year 1 reads.
    EXPECT_EQ(feature_text(w, 1), "time=-62135596800.0");

    const layer_data& r = l[layer::routes];
    ASSERT_EQ(r.size, 1u);
    EXPECT_EQ(feature_text(r, 0),
              "name='Route one' cmt='route comment' desc='route description' src='planner' "
              "link1_href='http://example.com/r' link1_text='route link' number=3 type='hiking'");
    EXPECT_EQ(r.geometry.part_ends, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(r.geometry.vertex_ends, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(r.geometry.lon, (std::vector<double>{8.0, 8.125}));
    EXPECT_EQ(r.geometry.lat, (std::vector<double>{47.0, 47.125}));
    ASSERT_EQ(r.geometry.ele.size(), 2u);
    EXPECT_EQ(r.geometry.ele[0], 400);
    EXPECT_TRUE(std::isnan(r.geometry.ele[1]));

    const layer_data& rp = l[layer::route_points];
    ASSERT_EQ(rp.size, 2u);
    EXPECT_EQ(feature_text(rp, 0), "route_fid=0 route_point_id=0 ele=400 name='R1'");
    EXPECT_EQ(feature_text(rp, 1), "route_fid=0 route_point_id=1 time=253402300799.999999999");

    const layer_data& t = l[layer::tracks];
    ASSERT_EQ(t.size, 2u);
    EXPECT_EQ(feature_text(t, 0), "name='Track one' number=1");
    EXPECT_EQ(feature_text(t, 1), "name='Track two' desc='second'");
    // Two parts each: ((7 46, 7.125 46.125), (7.25 46.25)), ((6 45), (6.125 45.125, 6.25 45.25)).
    EXPECT_EQ(t.geometry.part_ends, (std::vector<std::uint64_t>{2, 4}));
    EXPECT_EQ(t.geometry.vertex_ends, (std::vector<std::uint64_t>{2, 3, 4, 6}));
    EXPECT_EQ(t.geometry.lon, (std::vector<double>{7, 7.125, 7.25, 6, 6.125, 6.25}));

    const layer_data& tp = l[layer::track_points];
    ASSERT_EQ(tp.size, 6u);
    EXPECT_EQ(feature_text(tp, 0),
              "track_fid=0 track_seg_id=0 track_seg_point_id=0 ele=500.5 time=1614834367.0 "
              "sat=5 hr=120 cad=80 power=210 speed=4.5 course=270");
    // +01:00 is an hour before UTC.
    EXPECT_EQ(feature_text(tp, 1),
              "track_fid=0 track_seg_id=0 track_seg_point_id=1 ele=501 time=1614830768.0");
    EXPECT_EQ(feature_text(tp, 2), "track_fid=0 track_seg_id=1 track_seg_point_id=0 hdop=0.75");
    EXPECT_EQ(feature_text(tp, 3),
              "track_fid=1 track_seg_id=0 track_seg_point_id=0 name='P' type='pt'");
    EXPECT_EQ(feature_text(tp, 4), "track_fid=1 track_seg_id=1 track_seg_point_id=0 fix='2d'");
    EXPECT_EQ(feature_text(tp, 5),
              "track_fid=1 track_seg_id=1 track_seg_point_id=1 cmt='last' "
              "link1_href='http://example.com/p'");
  }
}

// The numbering as `ogrinfo -al` gives it for the fixture (GDAL 3.6's GPX driver): every count
// from 0, segments within their track, points within their segment or route.
TEST(Layers, GdalNumbering) {
  const std::string gpx =
      "<gpx><rte><rtept lat='1' lon='1'/></rte><trk><trkseg/><trkseg><trkpt lat='1' lon='2'/>"
      "<trkpt lat='1' lon='3'/></trkseg></trk><trk/><trk><trkseg><trkpt lat='1' lon='4'/>"
      "</trkseg></trk><rte><rtept lat='2' lon='2'/><rtept lat='2' lon='3'/></rte></gpx>";
  const layers l = read_all(gpx);
  const layer_data& tp = l[layer::track_points];
  ASSERT_EQ(tp.size, 3u);
  EXPECT_EQ(tp.find(field::track_fid)->integers, (std::vector<std::int64_t>{0, 0, 2}));
  EXPECT_EQ(tp.find(field::track_seg_id)->integers, (std::vector<std::int64_t>{1, 1, 0}));
  EXPECT_EQ(tp.find(field::track_seg_point_id)->integers, (std::vector<std::int64_t>{0, 1, 0}));
  const layer_data& rp = l[layer::route_points];
  EXPECT_EQ(rp.find(field::route_fid)->integers, (std::vector<std::int64_t>{0, 1, 1}));
  EXPECT_EQ(rp.find(field::route_point_id)->integers, (std::vector<std::int64_t>{0, 0, 1}));
  // Every trk a feature, an empty one too; an empty trkseg an empty part, as GDAL's geometry
  // holds it (its WKT leaves it out: MULTILINESTRING ((2 1,3 1))).
  const layer_data& t = l[layer::tracks];
  EXPECT_EQ(t.size, 3u);
  EXPECT_EQ(t.geometry.part_ends, (std::vector<std::uint64_t>{2, 2, 3}));
  EXPECT_EQ(t.geometry.vertex_ends, (std::vector<std::uint64_t>{0, 2, 3}));
  // Asked alone, the track points are numbered the same.
  const layers alone = read(gpx, every_field(layer::track_points));
  EXPECT_EQ(alone[layer::track_points].find(field::track_fid)->integers,
            tp.find(field::track_fid)->integers);
  EXPECT_EQ(alone[layer::tracks].size, 0u);
}

std::string point_with(std::string_view namespaces, std::string_view content,
                       std::string_view root_ns = "http://www.topografix.com/GPX/1/1") {
  std::string d = "<gpx";
  if (!root_ns.empty()) d += " xmlns='" + std::string(root_ns) + "'";
  d += " " + std::string(namespaces) + "><trk><trkseg><trkpt lat='1' lon='2'>" +
       std::string(content) + "</trkpt></trkseg></trk></gpx>";
  return d;
}

// Every spelling of the table once, and spellings it does not know passed over.
TEST(Layers, SensorSpellings) {
  struct row {
    const char* namespaces;
    const char* content;
    field sensor;
    double expected;  // NaN: passed over
    const char* root_ns = "http://www.topografix.com/GPX/1/1";
  };
  const double none = std::nan("");
  const row rows[] = {
      {"xmlns:gpxtpx='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'",
       "<extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>71</gpxtpx:hr>"
       "</gpxtpx:TrackPointExtension></extensions>",
       field::hr, 71},
      // Any prefix.
      {"xmlns:ns3='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'",
       "<extensions><ns3:TrackPointExtension><ns3:atemp>-3.5</ns3:atemp>"
       "</ns3:TrackPointExtension></extensions>",
       field::atemp, -3.5},
      // The default namespace, declared on the extension.
      {"",
       "<extensions><TrackPointExtension "
       "xmlns='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'><cad>88</cad>"
       "</TrackPointExtension></extensions>",
       field::cad, 88},
      {"xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'",
       "<extensions><t:TrackPointExtension><t:wtemp>14</t:wtemp></t:TrackPointExtension>"
       "</extensions>",
       field::wtemp, 14},
      {"xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'",
       "<extensions><t:TrackPointExtension><t:depth>2.5</t:depth></t:TrackPointExtension>"
       "</extensions>",
       field::depth, 2.5},
      {"xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtension/v2'",
       "<extensions><t:TrackPointExtension><t:speed>3.25</t:speed></t:TrackPointExtension>"
       "</extensions>",
       field::speed, 3.25},
      {"xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtension/v2'",
       "<extensions><t:TrackPointExtension><t:course>181</t:course></t:TrackPointExtension>"
       "</extensions>",
       field::course, 181},
      // The typos real files carry.
      {"xmlns:t='http://www.garmin.com/xmlschemes/TrackPointExtension/v2'",
       "<extensions><t:TrackPointExtension><t:hr>90</t:hr></t:TrackPointExtension></extensions>",
       field::hr, 90},
      {"xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtensionv1.xsd'",
       "<extensions><t:TrackPointExtension><t:hr>91</t:hr></t:TrackPointExtension></extensions>",
       field::hr, 91},
      {"xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtensionv2.xsd'",
       "<extensions><t:TrackPointExtension><t:hr>92</t:hr></t:TrackPointExtension></extensions>",
       field::hr, 92},
      {"xmlns:gpxdata='http://www.cluetrust.com/XML/GPXDATA/1/0'",
       "<extensions><gpxdata:hr>140</gpxdata:hr></extensions>", field::hr, 140},
      {"xmlns:gpxdata='http://www.cluetrust.com/XML/GPXDATA/1/0'",
       "<extensions><gpxdata:cadence>77</gpxdata:cadence></extensions>", field::cad, 77},
      {"xmlns:gpxdata='http://www.cluetrust.com/XML/GPXDATA/1/0'",
       "<extensions><gpxdata:temp>21.5</gpxdata:temp></extensions>", field::atemp, 21.5},
      {"xmlns:t='https://www8.garmin.com/xmlschemas/TrackPointExtensionv1.xsd'",
       "<extensions><t:TrackPointExtension><t:hr>89</t:hr></t:TrackPointExtension></extensions>",
       field::hr, 89},
      // OsmAnd's power, in the TrackPointExtension.
      {"xmlns:gpxtpx='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'",
       "<extensions><gpxtpx:TrackPointExtension><gpxtpx:power>212</gpxtpx:power>"
       "</gpxtpx:TrackPointExtension></extensions>",
       field::power, 212},
      // OsmAnd's speed (both its URIs) and MyTrails', straight into extensions.
      {"xmlns:osmand='https://osmand.net'",
       "<extensions><osmand:speed>1.4</osmand:speed></extensions>", field::speed, 1.4},
      {"xmlns:osmand='https://osmand.net/docs/technical/osmand-file-formats/osmand-gpx'",
       "<extensions><osmand:heading>273</osmand:heading><osmand:speed>5.02</osmand:speed>"
       "</extensions>",
       field::speed, 5.02},
      {"xmlns:mytrails='http://www.frogsparks.com/mytrails'",
       "<extensions><mytrails:speed>2.75</mytrails:speed></extensions>", field::speed, 2.75},
      {"", "<extensions><power>250</power></extensions>", field::power, 250},
      {"", "<extensions><speed>5.5</speed></extensions>", field::speed, 5.5},
      // GPX 1.0's point children, and a document without a namespace.
      {"", "<speed>6.5</speed>", field::speed, 6.5, "http://www.topografix.com/GPX/1/0"},
      {"", "<course>45</course>", field::course, 45, "http://www.topografix.com/GPX/1/0"},
      {"", "<speed>7.5</speed>", field::speed, 7.5, ""},
      // Passed over: an unknown namespace, a reading outside its place, an unknown name.
      {"xmlns:t='http://example.com/TrackPointExtension/v1'",
       "<extensions><t:TrackPointExtension><t:hr>93</t:hr></t:TrackPointExtension></extensions>",
       field::hr, none},
      {"xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'",
       "<extensions><t:hr>94</t:hr></extensions>", field::hr, none},
      {"xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'",
       "<extensions><t:TrackPointExtension><t:heartrate>95</t:heartrate>"
       "</t:TrackPointExtension></extensions>",
       field::hr, none},
      {"", "<extensions><hr>96</hr></extensions>", field::hr, none},
      {"xmlns:o='http://example.com/other'", "<extensions><o:power>97</o:power></extensions>",
       field::power, none},
      {"", "<power>98</power>", field::power, none},
      // OsmAnd's sensor speed is not the GPS's; OsmAnd's speed is read only inside extensions.
      {"xmlns:osmand='https://osmand.net'",
       "<extensions><osmand:speed_sensor>3.5</osmand:speed_sensor></extensions>", field::speed,
       none},
      {"xmlns:osmand='https://osmand.net'", "<osmand:speed>4.5</osmand:speed>", field::speed, none},
  };
  for (const row& r : rows) {
    const std::string d = point_with(r.namespaces, r.content, r.root_ns);
    SCOPED_TRACE(d);
    const layers l = read(d, every_field(layer::track_points));
    const std::vector<double>& v = l[layer::track_points].find(r.sensor)->reals;
    ASSERT_EQ(v.size(), 1u);
    if (std::isnan(r.expected)) {
      EXPECT_TRUE(std::isnan(v[0])) << v[0];
    } else {
      EXPECT_EQ(v[0], r.expected);
    }
    // Every other sensor absent.
    for (const column& c : l[layer::track_points].columns) {
      if (c.id >= field::hr && c.id != r.sensor) {
        EXPECT_TRUE(std::isnan(c.reals[0]));
      }
    }
  }
}

// A value that cannot be its type fails the reading with Bad_value, the element's local name,
// the text, and where the text begins; an absent or empty one is absent.
TEST(Layers, BadValues) {
  struct row {
    const char* content;
    const char* element;
    const char* text;
    std::uint64_t column;  // of the text, on line 1
  };
  const std::string head = point_with(
      "xmlns:g='http://www.garmin.com/xmlschemas/"
      "TrackPointExtension/v1'",
      "");
  const std::size_t at = head.find("</trkpt>") + 1;  // columns from 1
  const row rows[] = {
      {"<sat>many</sat>", "sat", "many", at + 5},
      {"<sat>5.0</sat>", "sat", "5.0", at + 5},
      {"<sat>2147483648</sat>", "sat", "2147483648", at + 5},
      {"<dgpsid>0x10</dgpsid>", "dgpsid", "0x10", at + 8},
      {"<ele>high</ele>", "ele", "high", at + 5},
      {"<hdop> 1,5 </hdop>", "hdop", "1,5", at + 6},
      {"<time>yesterday</time>", "time", "yesterday", at + 6},
      {"<time>2021-02-29T00:00:00Z</time>", "time", "2021-02-29T00:00:00Z", at + 6},
      // The text around a child element is joined; the child's name is not the element's.
      {"<time>2:00A<xyzw/></time>", "time", "2:00A", at + 6},
      // Its first piece a number, the whole not: the place of its end, as read_document's.
      {"<ele>1<b/>2 m</ele>", "ele", "12 m", at + 13},
      {"<extensions><g:TrackPointExtension><g:hr>1e</g:hr></g:TrackPointExtension></extensions>",
       "hr", "1e", at + 41},
      {"<extensions><power>-</power></extensions>", "power", "-", at + 19},
  };
  for (const row& r : rows) {
    const std::string d = point_with(
        "xmlns:g='http://www.garmin.com/xmlschemas/"
        "TrackPointExtension/v1'",
        r.content);
    SCOPED_TRACE(d);
    // In pieces too, where the names of the tags read are copied into the reader's buffers
    // and gone with the next signal.
    for (const std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{5}}) {
      try {
        read(d, every_field(layer::track_points), piece);
        ADD_FAILURE() << "read";
      } catch (const gpxwkt::failure& f) {
        EXPECT_EQ(gpxwkt::describe_failure(f),
                  std::string("Bad_value(\"") + r.element + "\", \"" + r.text + "\")");
        EXPECT_EQ(f.place().element, r.element);
        EXPECT_EQ(f.place().line, 1u);
        EXPECT_EQ(f.place().column, r.column);
      }
    }
    // Not asked for, not read.
    request other;
    other[layer::track_points].wanted = true;
    other[layer::track_points].fields.set(static_cast<std::size_t>(field::name));
    EXPECT_NO_THROW(read(d, other));
  }
  // Empty or white space only: absent; a string as written.
  const std::string empty =
      point_with("", "<sat> </sat><ele></ele><time/><name> a <!-- b --> c\n</name><cmt/>");
  const layers l = read(empty, every_field(layer::track_points));
  EXPECT_EQ(l[layer::track_points].find(field::name)->strings.at(0), " a  c\n");
  EXPECT_EQ(l[layer::track_points].find(field::cmt)->strings.at(0), std::nullopt);
  EXPECT_EQ(l[layer::track_points].find(field::sat)->integers[0], no_integer);
  EXPECT_TRUE(std::isnan(l[layer::track_points].find(field::ele)->reals[0]));
  EXPECT_EQ(l[layer::track_points].find(field::time)->times.seconds[0], no_seconds);
  // A coordinate that is no number comes before a bad value, as in the filter.
  const std::string both = "<gpx><wpt lat='x' lon='1'><sat>many</sat></wpt></gpx>";
  try {
    read(both, every_field(layer::waypoints));
    ADD_FAILURE() << "read";
  } catch (const gpxwkt::failure& f) {
    EXPECT_EQ(gpxwkt::describe_failure(f), "Failure(\"float_of_string\")");
  }
}

// A layer not asked for is passed over whole, its values and coordinates unread: a waypoint and
// a route that could not be read do not fail the track points.
TEST(Layers, LayersNotAskedAreNotRead) {
  const std::string gpx =
      "<gpx><wpt lat='x' lon='1'><sat>many</sat></wpt><rte><rtept lon='1'/><number>x</number>"
      "</rte><trk><number>y</number><trkseg><trkpt lat='1' lon='2'/></trkseg></trk></gpx>";
  request r = every_field(layer::track_points);
  const layers l = read(gpx, r);
  EXPECT_EQ(l[layer::track_points].size, 1u);
  EXPECT_EQ(l[layer::waypoints].size, 0u);
  EXPECT_THROW(read(gpx, every_field(layer::waypoints)), gpxwkt::failure);
  EXPECT_THROW(read(gpx, every_field(layer::route_points)), gpxwkt::failure);
  EXPECT_THROW(read(gpx, every_field(layer::tracks)), gpxwkt::failure);
  // The tracks' count alone reads no field of theirs.
  request count;
  count[layer::tracks].wanted = true;
  count[layer::tracks].geometry = false;
  EXPECT_EQ(read(gpx, count)[layer::tracks].size, 1u);
}

// Once a point has every asked field, the rest of it is skipped: a repeat counts for nothing,
// and a line's vertex still waits for its elevation.
TEST(Layers, RestOfAPointSkippedOnceEveryFieldIsRead) {
  const std::string gpx = point_with(
      "", "<ele>1</ele><time>2020-01-01T00:00:00Z</time><ele>2</ele><name>n</name><ele>3</ele>");
  request r;
  layer_request& tp = r[layer::track_points];
  tp.wanted = true;
  tp.fields.set(static_cast<std::size_t>(field::ele));
  tp.fields.set(static_cast<std::size_t>(field::name));
  const layers l = read(gpx, r);
  EXPECT_EQ(l[layer::track_points].find(field::ele)->reals, std::vector<double>{1});
  EXPECT_EQ(l[layer::track_points].find(field::name)->strings.at(0), "n");
  request z;
  z[layer::track_points].wanted = true;
  z[layer::track_points].fields.set(static_cast<std::size_t>(field::time));
  z[layer::tracks].wanted = true;
  z[layer::tracks].line_z = true;
  const std::string late = point_with("", "<time>2020-01-01T00:00:00Z</time><ele>5</ele>");
  EXPECT_EQ(read(late, z)[layer::tracks].geometry.ele, std::vector<double>{5});
}

// An ele or time given more than once in a point: the first that holds a value counts, a blank
// one being absent, alike in the track points' columns, the tracks' line Z and read_document (a
// tracks layer's figures, worked out over the columns, are then those of the points).
TEST(Layers, RepeatedValueFirstThatHoldsOneCounts) {
  struct row {
    const char* content;
    double ele;           // NaN: absent
    std::int64_t time;    // seconds, no_seconds: absent
    const char* refusal;  // the description, or nullptr
  };
  const double none = std::nan("");
  const row rows[] = {
      {"<ele></ele><ele>5</ele>", 5, no_seconds, nullptr},
      {"<ele> \n\t</ele><ele>5</ele>", 5, no_seconds, nullptr},
      {"<ele><!-- c --></ele><ele>6</ele>", 6, no_seconds, nullptr},
      {"<ele>4</ele><ele>5</ele>", 4, no_seconds, nullptr},
      {"<ele>4</ele><ele>x</ele>", 4, no_seconds, nullptr},
      {"<ele></ele><ele>x</ele>", none, no_seconds, "Bad_value(\"ele\", \"x\")"},
      {"<ele></ele>", none, no_seconds, nullptr},
      {"<time> </time><time>2020-01-01T00:00:00Z</time>", none, 1577836800, nullptr},
      {"<time>2020-01-01T00:00:00Z</time><time>2021-01-01T00:00:00Z</time>", none, 1577836800,
       nullptr},
      {"<time></time><ele></ele><time>2020-01-01T00:00:01Z</time><ele>7</ele>", 7, 1577836801,
       nullptr},
      {"<time></time><time>soon</time>", none, no_seconds, "Bad_value(\"time\", \"soon\")"},
  };
  request r;
  layer_request& tp = r[layer::track_points];
  tp.wanted = true;
  tp.fields.set(static_cast<std::size_t>(field::ele));
  tp.fields.set(static_cast<std::size_t>(field::time));
  r[layer::tracks].wanted = true;
  r[layer::tracks].line_z = true;
  for (const row& w : rows) {
    const std::string d = point_with("", w.content);
    SCOPED_TRACE(d);
    auto same_ele = [&](double got) {
      EXPECT_TRUE(std::isnan(w.ele) ? std::isnan(got) : got == w.ele) << got;
    };
    for (const std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{3}}) {
      try {
        const layers l = read(d, r, piece);
        EXPECT_EQ(w.refusal, nullptr);
        same_ele(l[layer::track_points].find(field::ele)->reals.at(0));
        same_ele(l[layer::tracks].geometry.ele.at(0));
        EXPECT_EQ(l[layer::track_points].find(field::time)->times.seconds.at(0), w.time);
      } catch (const gpxwkt::failure& f) {
        ASSERT_NE(w.refusal, nullptr) << gpxwkt::describe_failure(f);
        EXPECT_EQ(gpxwkt::describe_failure(f), w.refusal);
      }
      try {
        xml_reader::memory_source source(d, piece);
        const gpxwkt::document doc = gpxwkt::read_document(source, {true, true, false});
        EXPECT_EQ(w.refusal, nullptr);
        same_ele(doc.track_values.ele.at(0));
        const std::int64_t t = doc.track_values.time.at(0);
        EXPECT_EQ(t == gpxwkt::no_time ? no_seconds : t / 1'000'000'000, w.time);
      } catch (const gpxwkt::failure& f) {
        ASSERT_NE(w.refusal, nullptr) << gpxwkt::describe_failure(f);
        EXPECT_EQ(gpxwkt::describe_failure(f), w.refusal);
      }
    }
  }
}

// How many times `what` occurs in `text`.
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

request keeping_all() {
  request r;
  for (std::size_t l = 0; l < layer_count; ++l) {
    r.layers[l] = every_field(static_cast<layer>(l)).layers[l];
    r.layers[l].line_z = true;
  }
  r.keep_on_failure = true;
  return r;
}

// The fixture cut after every byte, as a writer that stopped leaves a file: with
// keep_on_failure, each point layer holds the points whose end tag lies before the cut, each as
// the whole document's read gives it; the tracks and routes the points' coordinates; the
// refusal the reader's, as without keep_on_failure.
TEST(Layers, KeepOnFailureKeepsThePointsReadWhole) {
  const std::string text = file_text(fixture);
  const layers whole = read_all(text);
  const request r = keeping_all();
  const std::pair<layer, std::string_view> ends[] = {{layer::waypoints, "</wpt>"},
                                                     {layer::route_points, "</rtept>"},
                                                     {layer::track_points, "</trkpt>"}};
  for (const std::size_t piece : {SIZE_MAX, std::size_t{3}}) {
    for (std::size_t cut = 0; cut < text.rfind("</gpx>") + 6; ++cut) {
      const std::string_view head = std::string_view(text).substr(0, cut);
      SCOPED_TRACE(std::to_string(cut) + " bytes: ..." +
                   std::string(head.substr(head.size() < 40 ? 0 : head.size() - 40)));
      const layers got = read(head, r, piece);
      ASSERT_TRUE(got.refusal);
      EXPECT_THROW(std::rethrow_exception(got.refusal), xml_reader::xml_error);
      EXPECT_THROW(read_all(head, piece), xml_reader::xml_error);
      for (const auto& [l, end] : ends) {
        const layer_data& d = got[l];
        ASSERT_EQ(d.size, occurrences(head, end)) << layer_name(l);
        ASSERT_EQ(d.lon.size(), d.size);
        for (std::size_t i = 0; i < d.size; ++i) {
          EXPECT_EQ(feature_text(d, i), feature_text(whole[l], i)) << layer_name(l);
          EXPECT_EQ(d.lon[i], whole[l].lon[i]);
        }
        for (const column& c : d.columns) {
          const std::size_t n = info(c.id).type == value_type::string    ? c.strings.ends.size()
                                : info(c.id).type == value_type::time    ? c.times.seconds.size()
                                : info(c.id).type == value_type::float64 ? c.reals.size()
                                                                         : c.integers.size();
          EXPECT_EQ(n, d.size) << info(c.id).name;
        }
      }
      // Every track or route begun and not yet refused is kept: its lines are the points.
      const std::pair<layer, layer> lines_of[] = {{layer::tracks, layer::track_points},
                                                  {layer::routes, layer::route_points}};
      for (const auto& [l, points] : lines_of) {
        const layer_data& d = got[l];
        EXPECT_EQ(d.geometry.lon, got[points].lon) << layer_name(l);
        EXPECT_EQ(d.geometry.lat, got[points].lat) << layer_name(l);
        EXPECT_EQ(d.geometry.ele.size(), d.geometry.lon.size());
        EXPECT_EQ(d.geometry.part_ends.size(), d.size);
        if (d.size > 0) {
          EXPECT_EQ(d.geometry.part_ends.back(), d.geometry.vertex_ends.size());
        }
        if (!d.geometry.vertex_ends.empty()) {
          EXPECT_EQ(d.geometry.vertex_ends.back(), d.geometry.lon.size());
        }
        for (std::size_t i = 0; i + 1 < d.size; ++i) {
          EXPECT_EQ(feature_text(d, i), feature_text(whole[l], i)) << layer_name(l);
        }
      }
    }
  }
  // The whole document: nothing refused, all of it.
  const layers all = read(text, r);
  EXPECT_FALSE(all.refusal);
  EXPECT_EQ(all[layer::track_points].size, 6u);
}

// What a refused document keeps, row by row: the cut (or the whole text), the counts of track
// points and tracks kept, the open track's values and parts.
TEST(Layers, KeepOnFailureRows) {
  struct row {
    const char* what;
    std::string text;
    std::size_t points;
    std::size_t tracks;
    const char* last_track;                  // feature_text of the last track kept
    std::vector<std::uint64_t> vertex_ends;  // of the tracks' parts
    const char* refusal;                     // describe_exception of it
  };
  const std::string a = "<gpx><trk><name>A</name><trkseg><trkpt lat='1' lon='1'></trkpt>";
  const std::string b = "<trkpt lat='2' lon='2'><ele>7</ele></trkpt>";
  const row rows[] = {
      {"in the second point", a + "<trkpt lat='2' lon='2'><ele>7", 1, 1, "name='A'", {1}, ""},
      {"right after the second point", a + b, 2, 1, "name='A'", {2}, ""},
      {"in a new segment", a + "</trkseg><trkseg>" + b + "<trk", 2, 1, "name='A'", {1, 2}, ""},
      {"in the track's name", "<gpx><trk><name>Ab", 0, 1, "", {}, ""},
      {"in the second track's name", a + "</trkseg></trk><trk><name>B", 1, 2, "", {1}, ""},
      {"in a trkpt's start tag", a + "<trkpt lat='2", 1, 1, "name='A'", {1}, ""},
      {"before the root", "<?xml version='1.0'?><gp", 0, 0, "", {}, ""},
      {"a bad value in the second point",
       a + "<trkpt lat='2' lon='2'><ele>x</ele></trkpt>" + b + "</trkseg></trk></gpx>",
       1,
       1,
       "name='A'",
       {1},
       "Bad_value(\"ele\", \"x\")"},
      {"a bad value of the track",
       "<gpx><trk><number>x</number><trkseg>" + b + "</trkseg></trk><trk/></gpx>",
       1,
       1,
       "",
       {1},
       "Bad_value(\"number\", \"x\")"},
      {"a point without lon",
       a + "<trkpt lat='2'/></trkseg></trk></gpx>",
       1,
       1,
       "name='A'",
       {1},
       "Not_found"},
      {"no gpx element", "<kml><trk/></kml>", 0, 0, "", {}, "xml_handlers.Root_not_found"},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.what);
    const layers got = read(w.text, keeping_all());
    ASSERT_TRUE(got.refusal);
    if (*w.refusal != '\0') {
      EXPECT_EQ(gpxwkt::describe_exception(got.refusal).rfind(w.refusal, 0), 0u)
          << gpxwkt::describe_exception(got.refusal);
    } else {
      EXPECT_THROW(std::rethrow_exception(got.refusal), xml_reader::xml_error);
    }
    const layer_data& t = got[layer::tracks];
    EXPECT_EQ(got[layer::track_points].size, w.points);
    ASSERT_EQ(t.size, w.tracks);
    if (t.size > 0) {
      EXPECT_EQ(feature_text(t, t.size - 1), w.last_track);
    }
    EXPECT_EQ(t.geometry.vertex_ends, w.vertex_ends);
    // Without keep_on_failure the refusal is thrown, as ever.
    request plain = keeping_all();
    plain.keep_on_failure = false;
    EXPECT_ANY_THROW(read(w.text, plain));
  }
}

// A read error of the source is thrown whatever keep_on_failure says.
TEST(Layers, KeepOnFailureThrowsReadErrors) {
  struct failing final : xml_reader::byte_source {
    int calls = 0;
    std::size_t read(char* buffer, std::size_t size) override {
      if (calls++ > 0) throw gpxwkt::failure("Sys_error", {std::string("Input/output error")});
      const std::string_view d = "<gpx><trk><trkseg><trkpt lat='1' lon='1'></trkpt>";
      const std::size_t n = std::min(size, d.size());
      std::memcpy(buffer, d.data(), n);
      return n;
    }
  } source;
  EXPECT_THROW(read_layers(source, keeping_all()), gpxwkt::failure);
}

TEST(Layers, FieldOfAnotherLayerIsRefused) {
  request r;
  r[layer::tracks].wanted = true;
  r[layer::tracks].fields.set(static_cast<std::size_t>(field::ele));
  EXPECT_THROW(read("<gpx/>", r), std::invalid_argument);
}

TEST(Times, InstantsOfEveryYear) {
  using gpxwkt::instant;
  using gpxwkt::instant_of_text;
  EXPECT_EQ(instant_of_text("0001-01-01T00:00:00Z"), (instant{-62135596800, 0}));
  EXPECT_EQ(instant_of_text("9999-12-31T23:59:59.999999999Z"), (instant{253402300799, 999999999}));
  EXPECT_EQ(instant_of_text("1600-02-29T12:00:00.5-02:30"), (instant{-11670946200, 500000000}));
  EXPECT_EQ(instant_of_text("1969-12-31T23:59:59.25Z"), (instant{-1, 250000000}));
  EXPECT_EQ(instant_of_text("2000-01-01T24:00:00Z"), (instant{946771200, 0}));
  EXPECT_FALSE(instant_of_text("1900-02-29T00:00:00Z"));
  EXPECT_FALSE(instant_of_text("0000-01-01T00:00:00Z"));
  // Where the count of nanoseconds holds it, the same instant as time_of_text.
  for (const char* t : {"1678-01-01T00:00:00Z", "2021-03-04T05:06:07.123456789+01:00",
                        "1969-12-31T23:59:59.999999999Z", "2261-12-31T23:59:59Z",
                        "1677-09-21T00:12:43.145224193Z"}) {
    SCOPED_TRACE(t);
    const std::optional<instant> i = instant_of_text(t);
    const std::optional<std::int64_t> n = gpxwkt::time_of_text(t);
    ASSERT_TRUE(i && n);
    // Counted from one second more, so that the least instant does not leave 64 bits.
    EXPECT_EQ((i->seconds + 1) * 1'000'000'000 - (1'000'000'000 - i->nanoseconds), *n);
  }
}

TEST(Layers, TableIsInItsOrder) {
  for (std::size_t f = 0; f < field_count; ++f) {
    EXPECT_EQ(static_cast<std::size_t>(fields[f].id), f);
    EXPECT_EQ(field_of_name(fields[f].name), fields[f].id);
  }
  EXPECT_EQ(fields_of(layer::tracks).size(), 12u);
}

// The cells of a Markdown table's body rows in `text` after the line `after`: each row's
// cells trimmed, `code` marks dropped.
std::vector<std::vector<std::string>> table_after(const std::string& text,
                                                  const std::string& after) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text.substr(text.find(after)));
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    if (line.rfind("|", 0) != 0) {
      if (seen > 0) break;
      continue;
    }
    if (++seen <= 2) continue;  // the header and its rule
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '|') {
        std::string c;
        for (char ch : cell) {
          if (ch != '`') c += ch;
        }
        while (!c.empty() && c.front() == ' ') c.erase(0, 1);
        while (!c.empty() && c.back() == ' ') c.pop_back();
        cells.push_back(c);
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

std::string layers_text(const field_info& f) {
  std::string out;
  for (std::size_t l = 0; l < layer_count; ++l) {
    if (!f.in(static_cast<layer>(l))) continue;
    if (!out.empty()) out += ", ";
    out += layer_name(static_cast<layer>(l));
  }
  return out;
}

// docs/fields.md shows the table: the same rows, in both directions.
TEST(Layers, FieldsDocMatchesTable) {
  const auto rows =
      table_after(file_text(std::string(GPXWKT_SOURCE_DIR) + "/docs/fields.md"), "## Fields");
  std::set<std::string> documented;
  for (const auto& cells : rows) {
    ASSERT_EQ(cells.size(), 7u) << cells[0];
    documented.insert(cells[0]);
    const std::optional<field> f = field_of_name(cells[0]);
    ASSERT_TRUE(f) << cells[0] << " is documented but not in the table";
    const field_info& i = info(*f);
    EXPECT_EQ(cells[1], layers_text(i)) << cells[0];
    EXPECT_EQ(cells[2], i.elements) << cells[0];
    EXPECT_EQ(cells[3], type_name(i.type)) << cells[0];
    EXPECT_EQ(cells[4], i.gdal.empty() ? "—" : std::string(i.gdal)) << cells[0];
    EXPECT_EQ(cells[5], i.togeojson.empty() ? "—" : std::string(i.togeojson)) << cells[0];
    EXPECT_EQ(cells[6], i.sql) << cells[0];
  }
  for (const field_info& i : fields) {
    EXPECT_TRUE(documented.count(std::string(i.name))) << i.name << " is not documented";
  }
  EXPECT_EQ(rows.size(), field_count);
}

// docs/spellings.md shows the two tables of document/spellings.cpp, both directions, and every
// corpus file named uses the spelling: it declares the namespace, and reading it gives the
// sensor's values.
TEST(Layers, SpellingsDocMatchesTableAndCorpus) {
  const std::string doc = file_text(std::string(GPXWKT_SOURCE_DIR) + "/docs/spellings.md");
  const auto ns_rows = table_after(doc, "## Namespaces");
  ASSERT_EQ(ns_rows.size(), namespace_spellings().size());
  for (std::size_t i = 0; i < ns_rows.size(); ++i) {
    const namespace_spelling& n = namespace_spellings()[i];
    ASSERT_EQ(ns_rows[i].size(), 3u);
    EXPECT_EQ(ns_rows[i][0], n.uri.empty() ? "(none)" : std::string(n.uri));
    EXPECT_EQ(ns_rows[i][1], family_name(n.of));
    EXPECT_EQ(ns_rows[i][2], n.file.empty() ? "—" : std::string(n.file));
    if (n.file.empty()) continue;
    const std::string text = file_text(corpus + std::string(n.file));
    ASSERT_FALSE(text.empty()) << n.file;
    const std::size_t root = text.find("<gpx");
    const std::string root_tag = text.substr(root, text.find('>', root) - root);
    if (n.uri.empty()) {
      EXPECT_EQ(root_tag.find("xmlns="), std::string::npos) << n.file;
    } else {
      EXPECT_NE(text.find("\"" + std::string(n.uri) + "\""), std::string::npos) << n.file;
    }
  }
  const auto rows = table_after(doc, "## Readings");
  ASSERT_EQ(rows.size(), sensor_spellings().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const sensor_spelling& s = sensor_spellings()[i];
    SCOPED_TRACE(path_of(s));
    ASSERT_EQ(rows[i].size(), 4u);
    EXPECT_EQ(rows[i][0], family_name(s.in));
    EXPECT_EQ(rows[i][1], path_of(s));
    EXPECT_EQ(rows[i][2], info(s.sensor).name);
    EXPECT_EQ(rows[i][3], s.file.empty() ? "—" : std::string(s.file));
    if (s.file.empty()) continue;
    const std::string text = file_text(corpus + std::string(s.file));
    ASSERT_FALSE(text.empty()) << s.file;
    request r;
    r[layer::track_points].wanted = true;
    r[layer::track_points].fields.set(static_cast<std::size_t>(s.sensor));
    const layers l = read(text, r);
    std::size_t present = 0;
    for (double v : l[layer::track_points].find(s.sensor)->reals) present += std::isnan(v) ? 0 : 1;
    EXPECT_GT(present, 0u) << s.file;
  }
}

}  // namespace
