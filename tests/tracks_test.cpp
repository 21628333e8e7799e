// Track extraction: attribute choice, find_map, and the structure read_tracks gives for
// documents (track and segment boundaries, which the WKT line does not show).
#include "main/tracks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/failure.hpp"
#include "xml_handlers/xml_handlers.hpp"

namespace {

using gpxwkt::point;
using gpxwkt::track;
using xml_reader::attribute;

// Every row states the answer of both functions, so a name that one accepts must be declined by
// the other. The near misses show that a change of case, a longer or shorter name, a trailing
// space and an empty name all count as different.
TEST(Attributes, ChooseByExactLocalNameInAnyNamespace) {
  struct row {
    std::string_view uri, local;
    bool lat, lon;
  };
  const row rows[] = {
      {"", "lat", true, false},
      {"", "lon", false, true},
      {"urn:x", "lat", true, false},
      {"http://www.w3.org/2000/xmlns/", "lon", false, true},  // a declaration of prefix lon
      {"", "Lat", false, false},
      {"", "LON", false, false},
      {"", "latitude", false, false},
      {"", "la", false, false},
      {"", "lat ", false, false},
      {"", "", false, false},
  };
  for (const row& r : rows) {
    const attribute a{{r.uri, r.local}, "12.5"};
    EXPECT_EQ(gpxwkt::lat_attribute(a).has_value(), r.lat) << r.local;
    EXPECT_EQ(gpxwkt::lon_attribute(a).has_value(), r.lon) << r.local;
    // The value comes back as the attribute's own text; turning it into a number is a separate
    // step that can fail by itself.
    if (r.lat) {
      EXPECT_EQ(*gpxwkt::lat_attribute(a), "12.5");
    }
  }
}

TEST(FindMap, GivesTheFirstPresentResultAndLooksNoFurther) {
  const std::vector<int> items = {1, 4, 6, 8};
  std::vector<int> seen;
  // 1 is odd and gives nothing, 4 gives 40 and ends the search. 6 and 8 would match too, so a
  // search that ran on would show up in `seen`.
  const int r = gpxwkt::find_map(
      [&](int x) {
        // Recorded before the result is known, so that items without a result are listed as well.
        seen.push_back(x);
        return x % 2 == 0 ? std::optional<int>(x * 10) : std::nullopt;
      },
      items);
  EXPECT_EQ(r, 40);
  EXPECT_EQ(seen, (std::vector<int>{1, 4}));
}

TEST(FindMap, FailsWithNotFoundWhenNothingMatches) {
  const auto never = [](int) { return std::optional<int>(); };
  // An empty list and a list without a match must end the same way.
  for (const std::vector<int>& items : {std::vector<int>{}, std::vector<int>{1, 2, 3}}) {
    try {
      gpxwkt::find_map(never, items);
      // Reached only if find_map returned; FAIL also leaves the test at once.
      FAIL() << "no failure";
    } catch (const gpxwkt::failure& f) {
      EXPECT_EQ(gpxwkt::describe_failure(f), "Not_found");
    }
  }
}

// read_tracks over a document given to the reader in pieces of `piece` bytes.
std::vector<track> tracks_of(std::string_view document, std::size_t piece = SIZE_MAX) {
  xml_reader::memory_source source(document, piece);
  return gpxwkt::read_tracks(source);
}

// The shape of the result: for each track, the number of points of each segment.
std::vector<std::vector<std::size_t>> shape(const std::vector<track>& tracks) {
  std::vector<std::vector<std::size_t>> out;
  for (const track& t : tracks) {
    // Added before the segments are looked at, so a track without segments still appears, as an
    // empty list.
    out.emplace_back();
    for (const auto& s : t) out.back().push_back(s.size());
  }
  return out;
}

// Catches everything, because the failures compared below are of several types, Root_not_found
// among them. A document that is read without failure gives a text that matches no expected
// prefix, so its row fails.
std::string description_of_failure(std::string_view document) {
  try {
    tracks_of(document);
  } catch (...) {
    return gpxwkt::describe_exception(std::current_exception());
  }
  return "(no failure)";
}

TEST(ReadTracks, KeepsTracksSegmentsAndPointsInDocumentOrder) {
  // The wanted coordinates count up from 1 to 8 in document order, while the wpt has 9 and must
  // not appear. The third point writes lon before lat, so going by attribute position would swap 5
  // and 6.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
      " <metadata><name>m</name></metadata>\n"
      " <wpt lat=\"9\" lon=\"9\"/>\n"
      " <trk><name>first</name>\n"
      "  <trkseg><trkpt lat=\"1\" lon=\"2\"><ele>5</ele></trkpt><trkpt lat=\"3\" lon=\"4\"/>"
      "</trkseg>\n"
      "  <trkseg><trkpt lon=\"6\" lat=\"5\"/></trkseg>\n"
      " </trk>\n"
      " <trk><trkseg><trkpt lat=\"7\" lon=\"8\"/></trkseg><trkseg/></trk>\n"
      " <trk/>\n"
      " <trk><trkseg/></trk>\n"
      "</gpx>\n";
  // One byte at a time splits every name, value and tag between reads; the result must not depend
  // on where the pieces end.
  for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{7}}) {
    const auto tracks = tracks_of(doc, piece);
    // An empty trkseg counts as a segment of 0 points, while an empty trk has no segments at all:
    // {0} against {}.
    EXPECT_EQ(shape(tracks), (std::vector<std::vector<std::size_t>>{{2, 1}, {1, 0}, {}, {0}}));
    ASSERT_EQ(tracks.size(), 4u);
    std::vector<double> coordinates;
    for (const track& t : tracks) {
      for (const auto& s : t) {
        for (const point& p : s) {
          coordinates.push_back(p.latitude);
          coordinates.push_back(p.longitude);
        }
      }
    }
    EXPECT_EQ(coordinates, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

TEST(ReadTracks, CollectsOnlyDirectChildrenOfTheMatchingNames) {
  // Each trkpt has its own number, so the one that survives tells which path was taken. Only 4
  // sits directly in a trkseg of a trk of gpx with every name in lower case.
  const auto tracks = tracks_of(
      "<gpx>"
      "<extensions><trk><trkseg><trkpt lat='1' lon='1'/></trkseg></trk></extensions>"
      "<trk><trkpt lat='2' lon='2'/>"                                    // trkpt right in trk
      "<x><trkseg><trkpt lat='3' lon='3'/></trkseg></x>"                 // trkseg inside x
      "<trkseg><trkpt lat='4' lon='4'><trkpt lat='5' lon='5'/></trkpt>"  // nested trkpt
      "<TRKPT lat='6' lon='6'/><Trkpt lat='7' lon='7'/></trkseg>"
      "</trk>"
      "<TRK><trkseg><trkpt lat='8' lon='8'/></trkseg></TRK>"
      "</gpx>");
  EXPECT_EQ(shape(tracks), (std::vector<std::vector<std::size_t>>{{1}}));
  EXPECT_EQ(tracks[0][0][0].latitude, 4);
}

TEST(ReadTracks, MatchesLocalNamesWhateverThePrefix) {
  const auto tracks = tracks_of(
      "<g:gpx xmlns:g='http://www.topografix.com/GPX/1/1' xmlns:o='urn:other'>"
      "<o:trk><g:trkseg><trkpt g:lat='1' o:lon='2'/><o:trkpt lat='3' lon='4'/></g:trkseg>"
      "</o:trk></g:gpx>");
  EXPECT_EQ(shape(tracks), (std::vector<std::vector<std::size_t>>{{2}}));
  EXPECT_EQ(tracks[0][0][0].longitude, 2);
  EXPECT_EQ(tracks[0][0][1].latitude, 3);
}

// The later lat='north' and lon='' must never be converted, since 'north' alone would fail with
// float_of_string. In the second point the declaration xmlns:lat has the local name lat, so its 5
// wins over the 6 after it.
TEST(ReadTracks, TheFirstLatAndLonAttributesCount) {
  const auto tracks = tracks_of(
      "<gpx><trk><trkseg>"
      "<trkpt lat='1' lon='2' lat='north' lon=''/>"
      "<trkpt xmlns:lat='5' lat='6' lon='7'/>"  // a declaration of the prefix lat comes first
      "</trkseg></trk></gpx>");
  // Fatal on a mismatch, because the lines below index both points.
  ASSERT_EQ(shape(tracks), (std::vector<std::vector<std::size_t>>{{2}}));
  EXPECT_EQ(tracks[0][0][0].latitude, 1);
  EXPECT_EQ(tracks[0][0][0].longitude, 2);
  EXPECT_EQ(tracks[0][0][1].latitude, 5);
  EXPECT_EQ(tracks[0][0][1].longitude, 7);
}

// Spaces around a number and underscores within it are accepted, so ' 95 ' gives 95 and '1_0.5'
// gives 10.5. A latitude above 90 or a longitude above 180 is kept as it is.
TEST(ReadTracks, StoresCoordinatesAsConvertedWithoutRangeChecks) {
  const auto tracks = tracks_of(
      "<gpx><trk><trkseg><trkpt lat=' 95 ' lon='400'/><trkpt lat='-0' lon='1_0.5'/>"
      "<trkpt lat='inf' lon='nan'/></trkseg></trk></gpx>");
  const auto& s = tracks.at(0).at(0);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].latitude, 95);
  EXPECT_EQ(s[0].longitude, 400);
  EXPECT_EQ(s[1].latitude, 0);
  // -0.0 compares equal to 0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(s[1].latitude));
  EXPECT_EQ(s[1].longitude, 10.5);
  EXPECT_TRUE(std::isinf(s[2].latitude));
  // NaN is unequal even to itself, so it cannot be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(s[2].longitude));
}

TEST(ReadTracks, FailuresComeInTheOrderOfTheSteps) {
  struct row {
    const char* document;
    const char* description;  // a prefix of the description
  };
  // The first two rows differ in whether lat is there: without it the lookup fails first, with
  // lat='x' the content is read and its error comes before the conversion's. In the root row the
  // search stops at the end of `empty`, so the gpx after it is never seen.
  const row rows[] = {
      // Attributes are looked up before the content is read: the malformed content is not
      // reached.
      {"<gpx><trk><trkseg><trkpt lon='1'><ele>1</ele>&nbsp;</trkpt></trkseg></trk></gpx>",
       "Not_found"},
      {"<gpx><trk><trkseg><trkpt lat='x' lon='1'><ele>1</ele>&nbsp;</trkpt></trkseg></trk></gpx>",
       "Xml_error(_, \""},
      {"<gpx><trk><trkseg><trkpt lat='north' lon='1'/></trkseg></trk></gpx>",
       "Failure(\"float_of_string\")"},
      {"<gpx><trk><trkseg><trkpt lat='1' lon='east'/></trkseg></trk></gpx>",
       "Failure(\"float_of_string\")"},
      // A missing lat is found before a bad lon, even with one point only.
      {"<gpx><trk><trkseg><trkpt lon='x'/></trkseg></trk></gpx>", "Not_found"},
      {"<gpx><trk><trkseg><trkpt lat='1'/></trkseg></trk></gpx>", "Not_found"},
      {"<root><empty/><gpx/></root>", "xml_handlers.Root_not_found(\"gpx\", "},
      {"<kml/>", "xml_handlers.Root_not_found(\"gpx\", "},
      {"", "Xml_error(_, \""},
  };
  for (const row& r : rows) {
    const std::string d = description_of_failure(r.document);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(d.rfind(r.description, 0), 0u) << r.document << "\n  gave " << d;
  }
}

// The bytes after the end tag are not well-formed XML, so asking for one more signal after the
// root's end would risk a failure instead of the track.
TEST(ReadTracks, ReadsNothingAfterTheGpxRoot) {
  const auto tracks =
      tracks_of("<gpx><trk><trkseg><trkpt lat='1' lon='2'/></trkseg></trk></gpx>\x01<<&junk");
  EXPECT_EQ(shape(tracks), (std::vector<std::vector<std::size_t>>{{1}}));
}

}  // namespace
