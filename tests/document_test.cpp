// Reading a document with options: each point's elevation and time, routes, the lines with Z
// and M, and the refusal of a value that is no number or no time, with its place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/conversion.hpp"
#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using gpxwkt::document;
using gpxwkt::read_options;

// Feeds small GPX texts through the document reader from memory and compares the tracks, routes,
// per-point values, failure reports and WKT lines that come out. A text goes through read, which
// returns the document by value after its source is gone; refusal calls read, expects it to throw
// and turns the exception into a report. Point values sit in flat arrays beside the nested lines,
// so the tests index them by a point's running position, not by segment. Tables of rows cover the
// many spellings of one rule, and each expectation carries its row's text to tell which one
// failed.
document read(std::string_view text, read_options options) {
  xml_reader::memory_source source(text);
  return gpxwkt::read_document(source, options);
}

// The flags stand in the order elevations, times, routes; the tests that pass a single true depend
// on that order.
constexpr read_options all{true, true, true};

// The document is dropped, since only the exception matters here. By default everything is asked
// for, so that a bad value of either kind is converted and can be refused.
gpxwkt::failure_report refusal(std::string_view text, read_options options = all) {
  try {
    read(text, options);
  } catch (...) {
    // The exception is available from std::current_exception only while it is being handled, so
    // the report has to be made inside the catch block.
    return gpxwkt::report_of(std::current_exception());
  }
  // Reached only when the read succeeded. The failure is recorded without leaving the test, and
  // the default report lets the caller's own comparisons run on.
  ADD_FAILURE() << "read: " << text;
  return {};
}

std::string gpx(std::string_view points) {
  return "<gpx><trk><trkseg>" + std::string(points) + "</trkseg></trk></gpx>";
}

// Four points in three segments of two tracks share one run of values: indices 0 and 1 are the
// first segment, 2 the second segment and 3 the second track. Each array has an entry for every
// point, present or not.
TEST(Document, ValuesOfEveryPointInOrder) {
  const document d = read(
      "<gpx xmlns='http://www.topografix.com/GPX/1/1'><trk><trkseg>"
      "<trkpt lat='1' lon='2'><ele>10.5</ele><time>2017-01-22T11:11:59Z</time></trkpt>"
      "<trkpt lat='3' lon='4'><time>2017-01-22T11:12:00.5Z</time></trkpt></trkseg>"
      "<trkseg><trkpt lat='5' lon='6'><ele> \n-3 </ele></trkpt></trkseg></trk>"
      "<trk><trkseg><trkpt lat='7' lon='8'/></trkseg></trk></gpx>",
      all);
  // The size checks are ASSERTs because the lines below index the arrays without a bounds check; a
  // wrong size must end the test first.
  ASSERT_EQ(d.tracks.size(), 2u);
  ASSERT_EQ(d.track_values.ele.size(), 4u);
  ASSERT_EQ(d.track_values.time.size(), 4u);
  EXPECT_EQ(d.track_values.ele[0], 10.5);
  // An absent elevation is NaN, which is unequal even to itself, so it needs isnan where an absent
  // time can be compared with its mark.
  EXPECT_TRUE(std::isnan(d.track_values.ele[1]));
  EXPECT_EQ(d.track_values.ele[2], -3);
  EXPECT_TRUE(std::isnan(d.track_values.ele[3]));
  EXPECT_EQ(d.track_values.time[0], 1485083519'000'000'000);
  EXPECT_EQ(d.track_values.time[1], 1485083520'500'000'000);
  EXPECT_EQ(d.track_values.time[2], gpxwkt::no_time);
  EXPECT_EQ(d.track_values.time[3], gpxwkt::no_time);
  EXPECT_TRUE(d.routes.empty());
}

// Neither text converts, so a read without options succeeds only if the values are left alone.
// Setting one flag at a time then shows that each flag governs its own element: the other value is
// just as bad but goes unreported.
TEST(Document, OnlyWhatIsAskedIsRead) {
  const std::string text = gpx("<trkpt lat='1' lon='2'><ele>x</ele><time>never</time></trkpt>");
  const document d = read(text, read_options{});
  EXPECT_TRUE(d.track_values.ele.empty());
  EXPECT_TRUE(d.track_values.time.empty());
  EXPECT_EQ(d.tracks.at(0).at(0).size(), 1u);
  EXPECT_EQ(refusal(text, read_options{true, false, false}).description,
            "Bad_value(\"ele\", \"x\")");
  EXPECT_EQ(refusal(text, read_options{false, true, false}).description,
            "Bad_value(\"time\", \"never\")");
}

// The ele inside extensions is passed over because it is not the point's own child. The prefixed
// time counts although its namespace is another one, so the match is on the local name. The pieces
// 1, 2 and .5 make 12.5, and the second ele and time are not converted, or they would be refused.
TEST(Document, TheFirstOfEachCountsAndItsPiecesAreJoined) {
  const document d =
      read(gpx("<trkpt lat='1' lon='2'><extensions><ele>99</ele></extensions>"
               "<ele>1<!-- a comment -->2<![CDATA[.5]]></ele><ele>bad but second</ele>"
               "<x:time xmlns:x='urn:other'>2017-01-22T11:11:59Z</x:time><time>nonsense</time>"
               "</trkpt>"),
           all);
  EXPECT_EQ(d.track_values.ele.at(0), 12.5);
  EXPECT_EQ(d.track_values.time.at(0), 1485083519'000'000'000);
}

// A value split by a child element (or a comment, or a CDATA section) is its pieces joined,
// white space trimmed from the whole; refused, it is named at the place of its text as written:
// its first piece's, blank or not. A first piece that converts alone, in a whole that does not,
// is named at the value's end.
TEST(Document, AValueInPiecesIsJoinedAndRefusedAtItsText) {
  struct row {
    std::string_view value;  // on line 2 from column 1, inside the point
    double ele;              // NaN: refused
    std::int64_t time;       // no_time: none read
    std::string_view description;
    std::uint64_t line, column;
  };
  const double refused = std::nan("");
  constexpr std::int64_t t = 1485083519'000'000'000;
  // Text inside a child is left out: 1, 99 in b, then 2 gives 12. For the places, the ele tag
  // takes 5 columns, so its text begins at column 6, and the time tag takes 6, so column 7. In the
  // last row 6 + 20 + 4 + 1 columns come before the closing tag, which puts the value's end at
  // column 32.
  const row rows[] = {
      {"<ele>1<b/>2</ele>", 12, gpxwkt::no_time, "", 0, 0},
      {"<ele> 1<b>99</b>2\n</ele>", 12, gpxwkt::no_time, "", 0, 0},
      {"<ele>\n <b/>-3<!-- c --></ele>", -3, gpxwkt::no_time, "", 0, 0},
      {"<time>2017-01-22<b/>T11:11:59Z</time>", refused, t, "", 0, 0},
      {"<time> <b/> 2017-01-22T11:11:59Z</time>", refused, t, "", 0, 0},
      {"<ele>x<b/>y</ele>", refused, 0, "Bad_value(\"ele\", \"xy\")", 2, 6},
      {"<time>  <b/>x</time>", refused, 0, "Bad_value(\"time\", \"x\")", 2, 7},
      {"<ele>\n<b/>\n  x</ele>", refused, 0, "Bad_value(\"ele\", \"x\")", 2, 6},
      {"<time>2017-01-22T11:11:59Z<b/>x</time>", refused, 0,
       "Bad_value(\"time\", \"2017-01-22T11:11:59Zx\")", 2, 32},
  };
  for (const row& r : rows) {
    const std::string text = gpx("<trkpt lat='1' lon='2'>\n" + std::string(r.value) + "</trkpt>");
    // An empty description marks a row that must be read; only then do ele and time hold
    // expectations. In refused rows the time of 0 is a filler that nothing compares.
    if (r.description.empty()) {
      const document d = read(text, all);
      // In a row that is read, NaN stands for a point without an elevation, as in the rows that
      // hold only a time.
      if (std::isnan(r.ele)) {
        EXPECT_TRUE(std::isnan(d.track_values.ele.at(0))) << r.value;
      } else {
        EXPECT_EQ(d.track_values.ele.at(0), r.ele) << r.value;
      }
      EXPECT_EQ(d.track_values.time.at(0), r.time) << r.value;
    } else {
      const gpxwkt::failure_report f = refusal(text);
      EXPECT_EQ(f.kind, gpxwkt::failure_kind::bad_value) << r.value;
      EXPECT_EQ(f.description, r.description) << r.value;
      EXPECT_EQ(f.line, r.line) << r.value;
      EXPECT_EQ(f.column, r.column) << r.value;
    }
  }
}

// White space around a value is dropped on whichever side it stands, and only there.
TEST(Document, WhiteSpaceOnEitherSideOfAValue) {
  constexpr std::int64_t t = 1485083519'000'000'000;
  // The last entry mixes all three characters, so trimming has to go on past the first blank and
  // past a change of kind.
  for (const std::string_view space : {" ", "\n", "\t", " \n\t "}) {
    const std::string s(space);
    for (const std::string& value :
         {s + "2017-01-22T11:11:59Z", "2017-01-22T11:11:59Z" + s, s + "2017-01-22T11:11:59Z" + s}) {
      const document d =
          read(gpx("<trkpt lat='1' lon='2'><time>" + value + "</time></trkpt>"), all);
      EXPECT_EQ(d.track_values.time.at(0), t) << value;
    }
    for (const std::string& value : {s + "-12.5", "-12.5" + s, s + "-12.5" + s}) {
      const document d = read(gpx("<trkpt lat='1' lon='2'><ele>" + value + "</ele></trkpt>"), all);
      EXPECT_EQ(d.track_values.ele.at(0), -12.5) << value;
    }
  }
  // A blank between two digits stays part of the value, which then is no number; the report shows
  // it as written.
  EXPECT_EQ(refusal(gpx("<trkpt lat='1' lon='2'><ele>1 2</ele></trkpt>")).description,
            "Bad_value(\"ele\", \"1 2\")");
}

// The first point repeats its time before its ele comes, the second repeats its ele before its
// time. So the reader must remember each value as taken by itself, not only once both are there.
TEST(Document, TheFirstOfEachCountsInAnyOrder) {
  // A second ele or time before the other value is read does not replace the first.
  const document d = read(gpx("<trkpt lat='1' lon='2'><time>2017-01-22T11:11:59Z</time>"
                              "<time>2018-01-01T00:00:00Z</time><ele>1</ele></trkpt>"
                              "<trkpt lat='3' lon='4'><ele>2</ele><ele>3</ele>"
                              "<time>2017-01-22T11:12:00Z</time></trkpt>"),
                          all);
  EXPECT_EQ(d.track_values.time.at(0), 1485083519'000'000'000);
  EXPECT_EQ(d.track_values.ele.at(0), 1);
  EXPECT_EQ(d.track_values.ele.at(1), 2);
  EXPECT_EQ(d.track_values.time.at(1), 1485083520'000'000'000);
}

// An element with no text and one with only white space both give the absent mark instead of a
// refusal: nothing is left after trimming, so nothing is converted.
TEST(Document, AnEmptyValueIsAbsent) {
  const document d = read(gpx("<trkpt lat='1' lon='2'><ele/><time> \n </time></trkpt>"), all);
  EXPECT_TRUE(std::isnan(d.track_values.ele.at(0)));
  EXPECT_EQ(d.track_values.time.at(0), gpxwkt::no_time);
}

TEST(Document, EleReadAsCoordinatesAre) {
  struct row {
    std::string_view text;
    double value;  // NaN: refused
  };
  const double refused = std::nan("");
  // The number syntax is wider than plain decimals: an underscore between digits and hexadecimal
  // are taken, so 1_000 is 1000 and 0x10 is 16. The whole text must convert, hence 12 m is refused
  // and not read as 12.
  const row rows[] = {
      {"0", 0},           {"-0.5", -0.5},   {"1e3", 1000},    {"8848.86", 8848.86},
      {"-430.5", -430.5}, {"1_000", 1000},  {"0x10", 16},     {"abc", refused},
      {"12 m", refused},  {"1,5", refused}, {"--1", refused},
  };
  for (const row& r : rows) {
    const std::string text =
        gpx("<trkpt lat='1' lon='2'><ele>" + std::string(r.text) + "</ele></trkpt>");
    if (std::isnan(r.value)) {
      const gpxwkt::failure_report f = refusal(text);
      EXPECT_EQ(f.kind, gpxwkt::failure_kind::bad_value) << r.text;
      EXPECT_EQ(f.element, "ele") << r.text;
    } else {
      // Exact comparison works for 8848.86 too, as the reader and the compiler must both arrive at
      // the double nearest to the same decimal.
      EXPECT_EQ(read(text, all).track_values.ele.at(0), r.value) << r.text;
    }
  }
}

TEST(Document, ABadValueIsRefusedWithItsPlace) {
  const gpxwkt::failure_report f = refusal(
      "<gpx><trk><trkseg>\n<trkpt lat='1' lon='2'><time>2017-01-22T11:11:59Z</time></trkpt>\n"
      "<trkpt lat='1' lon='2'>\n  <time>2017-02-30T00:00:00Z</time></trkpt></trkseg></trk></gpx>");
  EXPECT_EQ(f.kind, gpxwkt::failure_kind::bad_value);
  EXPECT_EQ(f.description, "Bad_value(\"time\", \"2017-02-30T00:00:00Z\")");
  EXPECT_EQ(f.element, "time");
  EXPECT_EQ(f.line, 4u);
  EXPECT_EQ(f.column, 9u);  // the value's first character
}

// The order in the text decides, not a fixed order of the two kinds: swapping the elements swaps
// which one is reported.
TEST(Document, ThePointsFirstBadValueIsTheOneRefused) {
  const gpxwkt::failure_report f =
      refusal(gpx("<trkpt lat='1' lon='2'><ele>x</ele><time>y</time></trkpt>"));
  EXPECT_EQ(f.description, "Bad_value(\"ele\", \"x\")");
  EXPECT_EQ(f.element, "ele");
  EXPECT_EQ(refusal(gpx("<trkpt lat='1' lon='2'><time>y</time><ele>x</ele></trkpt>")).description,
            "Bad_value(\"time\", \"y\")");
}

TEST(Document, FailuresComeInTheFilterOrder) {
  // A refusal of the point's content first, then a coordinate that is no number, then a value.
  EXPECT_EQ(refusal(gpx("<trkpt lat='x' lon='2'><ele>bad</ele><a></b></trkpt>")).kind,
            gpxwkt::failure_kind::xml_error);
  // The bad ele comes later in the text than the bad lat, yet the coordinate would win in either
  // order: values are reported only once the point's coordinates have converted.
  EXPECT_EQ(refusal(gpx("<trkpt lat='x' lon='2'><ele>bad</ele></trkpt>")).description,
            "Failure(\"float_of_string\")");
  const gpxwkt::failure_report missing = refusal(gpx("\n <trkpt lon='2'><ele>bad</ele></trkpt>"));
  EXPECT_EQ(missing.kind, gpxwkt::failure_kind::not_found);
  EXPECT_EQ(missing.element, "trkpt");
  EXPECT_EQ(missing.line, 2u);
  EXPECT_EQ(missing.column, 2u);
}

// The first route stands before the track in the text, but the lines come out with the tracks
// first. The second route has no points and still keeps its place as an empty line.
TEST(Document, RoutesOnRequestAfterTheTracks) {
  const std::string text =
      "<gpx><rte><rtept lat='1' lon='2'><ele>5</ele></rtept><rtept lat='3' lon='4'/></rte>"
      "<trk><trkseg><trkpt lat='5' lon='6'><ele>7</ele></trkpt></trkseg></trk>"
      "<rte><name>r</name></rte></gpx>";
  const document without = read(text, read_options{true, true, false});
  EXPECT_TRUE(without.routes.empty());
  EXPECT_EQ(without.track_values.ele.size(), 1u);
  const document d = read(text, all);
  ASSERT_EQ(d.routes.size(), 2u);
  EXPECT_EQ(d.routes[0].size(), 2u);
  EXPECT_EQ(d.routes[1].size(), 0u);
  // Route values are numbered from 0 on their own, apart from the tracks' values. The second route
  // point has no ele but still takes an entry, and the empty route adds none.
  EXPECT_EQ(d.route_values.ele.size(), 2u);
  EXPECT_EQ(d.route_values.ele[0], 5);
  EXPECT_EQ(d.track_values.ele.at(0), 7);
  // One track point and two route points; the empty route counts for nothing.
  EXPECT_EQ(gpxwkt::point_count(d), 3u);  // what the bindings refuse too few points by
  // The two flags ask for Z and M. Each point is written longitude first, so lat 5 and lon 6
  // become 6 5, and an absent elevation is written as nan to keep the number of ordinates the
  // same.
  EXPECT_EQ(gpxwkt::wkt_text(d, {true, false}),
            "MULTILINESTRING Z ((6.000000 5.000000 7.000000), "
            "(2.000000 1.000000 5.000000, 4.000000 3.000000 nan), ())");
  // A route point lacking lon is refused as a track point is, under its own element name.
  const gpxwkt::failure_report f = refusal("<gpx><rte><rtept lat='1'/></rte></gpx>");
  EXPECT_EQ(f.kind, gpxwkt::failure_kind::not_found);
  EXPECT_EQ(f.element, "rtept");
}

TEST(Document, LinesWithZAndM) {
  const document d =
      read(gpx("<trkpt lat='1' lon='2'><ele>10</ele><time>1970-01-01T00:00:01.25Z</time></trkpt>"
               "<trkpt lat='3' lon='4'><time>1969-12-31T23:59:59Z</time></trkpt>"
               "<trkpt lat='5' lon='6'><ele>-1.5</ele></trkpt>"),
           all);
  EXPECT_EQ(gpxwkt::wkt_text(d, {}),
            "MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000, 6.000000 5.000000))");
  EXPECT_EQ(gpxwkt::wkt_text(d, {true, false}),
            "MULTILINESTRING Z ((2.000000 1.000000 10.000000, 4.000000 3.000000 nan, "
            "6.000000 5.000000 -1.500000))");
  // M is the time in seconds from 1970-01-01T00:00:00Z, so one second before it is -1 and a
  // quarter past the first second is 1.25. An absent time is nan, which keeps it distinct from 0.
  EXPECT_EQ(gpxwkt::wkt_text(d, {false, true}),
            "MULTILINESTRING M ((2.000000 1.000000 1.250000, 4.000000 3.000000 -1.000000, "
            "6.000000 5.000000 nan))");
  EXPECT_EQ(gpxwkt::wkt_text(d, {true, true}),
            "MULTILINESTRING ZM ((2.000000 1.000000 10.000000 1.250000, "
            "4.000000 3.000000 nan -1.000000, 6.000000 5.000000 -1.500000 nan))");
  // Each line's points take their own values: lines after the first, in another track, routes.
  const document lines = read(
      "<gpx><trk><trkseg><trkpt lat='1' lon='2'><ele>10</ele><time>1970-01-01T00:00:01Z</time>"
      "</trkpt></trkseg><trkseg><trkpt lat='3' lon='4'><ele>20</ele>"
      "<time>1970-01-01T00:00:02Z</time></trkpt><trkpt lat='5' lon='6'/></trkseg></trk>"
      "<trk><trkseg><trkpt lat='7' lon='8'><ele>40</ele><time>1970-01-01T00:00:04Z</time>"
      "</trkpt></trkseg></trk><rte><rtept lat='9' lon='10'><ele>50</ele>"
      "<time>1970-01-01T00:00:05Z</time></rtept></rte><rte><rtept lat='11' lon='12'>"
      "<ele>60</ele><time>1970-01-01T00:00:06Z</time></rtept></rte></gpx>",
      all);
  // The writer has to carry its position in the values from line to line: the second segment
  // starts at index 1 and the second track at index 3, while the routes start again at 0 in their
  // own arrays. Each elevation is ten times its time, so a slip by one point shows.
  EXPECT_EQ(gpxwkt::wkt_text(lines, {true, true}),
            "MULTILINESTRING ZM ((2.000000 1.000000 10.000000 1.000000), "
            "(4.000000 3.000000 20.000000 2.000000, 6.000000 5.000000 nan nan), "
            "(8.000000 7.000000 40.000000 4.000000), (10.000000 9.000000 50.000000 5.000000), "
            "(12.000000 11.000000 60.000000 6.000000))");
  EXPECT_EQ(gpxwkt::wkt_text(lines, {false, true}),
            "MULTILINESTRING M ((2.000000 1.000000 1.000000), "
            "(4.000000 3.000000 2.000000, 6.000000 5.000000 nan), (8.000000 7.000000 4.000000), "
            "(10.000000 9.000000 5.000000), (12.000000 11.000000 6.000000))");
  // Values not read are absent in the line too.
  const document plain = read(gpx("<trkpt lat='1' lon='2'><ele>10</ele></trkpt>"), {});
  // The elevation is in the text but was not asked for, so the line has nan for it even though Z
  // is requested.
  EXPECT_EQ(gpxwkt::wkt_text(plain, {true, true}),
            "MULTILINESTRING ZM ((2.000000 1.000000 nan nan))");
}

// Times outside the nanosecond count's range, and its least instant (the mark's own count),
// are kept exactly beside the counts, each at its point among usual and absent times, in the
// tracks' values and the routes' apart; the M line writes their seconds.
TEST(Document, TimesOfEveryYearAreKeptExactly) {
  struct row {
    std::string_view text;
    // Whole seconds from 1970, rounded down, and the nanoseconds counted forward from there.
    // Before 1970 this means half a second past -11670955200 is written -11670955199.5.
    gpxwkt::instant at;
    std::string_view m;
  };
  // -9223372037 s plus 145224192 ns is the least int64 count of nanoseconds; it and the count just
  // above it are kept apart although they would fit. The 2262 row is one past the greatest count.
  // The last two rows need exact decimals, as doubles this large are several microseconds apart:
  // both are ties at the sixth decimal and go to the even digit, giving 800.000000 and 799.999998.
  const row rows[] = {
      {"0001-01-01T00:00:00Z", {-62135596800, 0}, "-62135596800.000000"},
      {"1600-02-29T12:00:00.5Z", {-11670955200, 500'000'000}, "-11670955199.500000"},
      {"1677-09-21T00:12:43.145224192Z", {-9223372037, 145'224'192}, "-9223372036.854776"},
      {"1677-09-21T00:12:43.145224193Z", {-9223372037, 145'224'193}, "-9223372036.854776"},
      {"2262-04-11T23:47:16.854775808Z", {9223372036, 854'775'808}, "9223372036.854776"},
      {"9999-12-31T23:59:59.999999999Z", {253402300799, 999'999'999}, "253402300800.000000"},
      {"0001-01-01T00:00:00.0000005Z", {-62135596800, 500}, "-62135596800.000000"},
      {"0001-01-01T00:00:00.0000015Z", {-62135596800, 1500}, "-62135596799.999998"},
  };
  constexpr std::int64_t usual = 1714557600'250'000'000;  // 2024-05-01T10:00:00.25Z
  for (const bool route : {false, true}) {
    const std::string_view tag = route ? "rtept" : "trkpt";
    std::string points;
    std::string line;
    // Each row becomes three points: a usual time, the row's wide time and no time. A wide time
    // thus always has neighbours of the other kinds, and a mix-up in matching it to its point
    // would show.
    for (const row& r : rows) {
      points += std::string("<") + std::string(tag) +
                " lat='1' lon='2'><time>2024-05-01T10:00:00.25Z</time></" + std::string(tag) +
                "><" + std::string(tag) + " lat='1' lon='2'><time>" + std::string(r.text) +
                "</time></" + std::string(tag) + "><" + std::string(tag) + " lat='1' lon='2'/>";
      line += std::string(line.empty() ? "" : ", ") + "2.000000 1.000000 1714557600.250000, " +
              "2.000000 1.000000 " + std::string(r.m) + ", 2.000000 1.000000 nan";
    }
    // A track beside the route, and a route beside the track, with one usual time each.
    const std::string other = route ? "<trk><trkseg><trkpt lat='0' lon='0'><time>"
                                      "2024-05-01T10:00:00.25Z</time></trkpt></trkseg></trk>"
                                    : "<rte><rtept lat='0' lon='0'><time>"
                                      "2024-05-01T10:00:00.25Z</time></rtept></rte>";
    const std::string text =
        route ? "<gpx>" + other + "<rte>" + points + "</rte></gpx>"
              : "<gpx><trk><trkseg>" + points + "</trkseg></trk>" + other + "</gpx>";
    const document d = read(text, all);
    const gpxwkt::point_values& v = route ? d.route_values : d.track_values;
    const gpxwkt::point_values& o = route ? d.track_values : d.route_values;
    ASSERT_EQ(v.time.size(), 3 * std::size(rows));
    // Only the wide times are stored here, one for each row, although the counts have three
    // entries for each row.
    EXPECT_EQ(v.wide_times.size(), std::size(rows));
    // The other kind of line has one usual time and must get none of the wide ones, which shows
    // that tracks and routes keep separate lists.
    EXPECT_EQ(o.time, std::vector<std::int64_t>{usual});
    EXPECT_TRUE(o.wide_times.empty());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      EXPECT_EQ(v.time[3 * i], usual);
      EXPECT_EQ(v.time[3 * i + 1], gpxwkt::wide_time_mark) << rows[i].text;
      EXPECT_EQ(v.time[3 * i + 2], gpxwkt::no_time);
      EXPECT_EQ(gpxwkt::instant_at(v, 3 * i), (gpxwkt::instant{1714557600, 250'000'000}));
      // The count at this index is only the mark, the same for every row, so the instant has to be
      // found by the point's index.
      EXPECT_EQ(gpxwkt::instant_at(v, 3 * i + 1), rows[i].at) << rows[i].text;
      EXPECT_EQ(gpxwkt::seconds_at(v, 3 * i + 1),
                static_cast<double>(rows[i].at.seconds) + rows[i].at.nanoseconds / 1e9)
          << rows[i].text;
      EXPECT_TRUE(std::isnan(gpxwkt::seconds_at(v, 3 * i + 2)));
    }
    const std::string m = gpxwkt::wkt_text(d, {false, true});
    const std::string other_point = "(0.000000 0.000000 1714557600.250000)";
    // Tracks are written before routes, so the single point comes first when the rows are route
    // points and last when they are track points.
    EXPECT_EQ(m, route ? "MULTILINESTRING M (" + other_point + ", (" + line + "))"
                       : "MULTILINESTRING M ((" + line + "), " + other_point + ")");
  }
  // Still refused: no date of the calendar, no year of 0001 to 9999.
  for (const std::string_view t : {"x", "0000-12-31T23:59:59Z", "10000-01-01T00:00:00Z",
                                   "1900-02-29T00:00:00Z", "1600-02-29T12:00:00.5"}) {
    const std::string text =
        gpx("<trkpt lat='1' lon='2'><time>" + std::string(t) + "</time></trkpt>");
    // Only the last text ends in 5. It has no Z, and is read as the same instant as the row with
    // one, while the other four must be refused.
    if (t.back() != '5') {
      EXPECT_EQ(refusal(text).description, "Bad_value(\"time\", \"" + std::string(t) + "\")");
    } else {
      EXPECT_EQ(gpxwkt::instant_at(read(text, all).track_values, 0),
                (gpxwkt::instant{-11670955200, 500'000'000}));
    }
  }
}

// The document has elevations, but with no flags set the line must match the one from read_tracks
// character for character. That call gets a source of its own because read makes a separate one.
TEST(Document, TheSameLineAsTheFilterWithoutOptions) {
  const std::string text =
      gpx("<trkpt lat='1.5' lon='-2'><ele>1</ele></trkpt><trkpt lat='3' lon='4'/>");
  xml_reader::memory_source source(text);
  EXPECT_EQ(gpxwkt::wkt_text(read(text, all), {}), gpxwkt::wkt_text(gpxwkt::read_tracks(source)));
}

// Files of other kinds given as GPX: each is refused as XML (or has no gpx root) and named by
// its first bytes; a near miss, a GPX document and a failure of another kind are not.
TEST(Document, FilesOfOtherKindsAreNamed) {
  using namespace std::literals;
  struct row {
    // The sv literals carry their length, so the zero bytes inside the samples stay part of them;
    // built from a plain pointer, a view would end at the first zero.
    std::string_view bytes;
    std::string_view named;  // a word of the hint; empty: none
  };
  // With its delimiters this is 7 bytes longer than the span the hint looks at, so the kml root
  // after it begins outside that span. Both strings are named variables because a row only views
  // the bytes.
  const std::string long_prolog = "<!--" + std::string(gpxwkt::input_hint_bytes, '-') + "-->";
  const std::string beyond = long_prolog + "<kml><Document><name>x</name></Document></kml>";
  const row rows[] = {
      {"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"sv, "gzip"},
      {"PK\x03\x04\x14\x00\x00\x00\x08\x00"sv, "zip archive"},
      {"BZh91AY&SY"sv, "bzip2"},
      {"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01"sv, "JPEG"},
      {"\xff\xd8\xff\xe1\x12\x34"
       "Exif\x00\x00"sv,
       "JPEG"},
      {"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"sv, "PNG"},
      {"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"sv, "PDF"},
      {"\x0e\x20\x8b\x08\x10\x00\x00\x00.FIT\x00\x00\x40\x00"sv, "FIT"},
      {"\x0c\x10\x64\x00\x10\x00\x00\x00.FIT\x40\x00"sv, "FIT"},
      {"\x0d\x10\x64\x00\x10\x00\x00\x00.FIT\x40\x00"sv, ""},  // no FIT header is 13 bytes
      {"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404</title></head></html>",
       "HTML"},
      {"<!doctype HTML><html><body>Not found</body></html>", "HTML"},
      {"\xef\xbb\xbf\r\n  <HTML lang=en><body>Error</body></HTML>", "HTML"},
      {"<?xml version=\"1.0\"?>\n<!-- saved -->\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
       "<body><p>Gone</p></body></html>",
       "HTML"},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><html><body/></html>",
       "HTML"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrainingCenterDatabase xmlns=\"http://www."
       "garmin.com/xmlschemas/TrainingCenterDatabase/v2\"><Activities><Activity><Id>2017-01-22"
       "</Id></Activity></Activities></TrainingCenterDatabase>",
       "TCX"},
      {"<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>r"
       "</name></Document></kml>",
       "KML"},
      {"<k:kml xmlns:k=\"http://www.opengis.net/kml/2.2\"><k:Document/></k:kml>", "KML"},
      {"<kml>", "KML"},  // refused by the reader: it ends before its root does
      // Near misses.
      {"<gpx><trk></gpx>", ""},
      {"<kmlx><a/></kmlx>", ""},
      {"<htmlx><a/></htmlx>", ""},
      {"<!DOCTYPE gpx><a><b/></a>", ""},
      {"<?xml version=\"1.0\"?><TrainingCenterDatab", ""},  // the name cut off
      {beyond, ""},                                         // the root past the bytes looked at
      {"PK\x03", ""},
      {"\x1f", ""},
      {"", ""},
  };
  for (const row& r : rows) {
    const std::string shown = "'" + std::string(r.bytes.substr(0, 40)) + "'";
    // A sample that the reader accepted would fail here already, so every row, near misses
    // included, is one that is refused.
    const gpxwkt::failure_report f = refusal(r.bytes);
    const std::string_view hint = gpxwkt::input_hint(f.kind, r.bytes);
    if (r.named.empty()) {
      EXPECT_EQ(hint, "") << shown;
      continue;
    }
    EXPECT_TRUE(f.kind == gpxwkt::failure_kind::xml_error ||
                f.kind == gpxwkt::failure_kind::root_not_found)
        << shown << ": " << f.description;
    EXPECT_NE(hint.find(r.named), std::string_view::npos) << shown << ": " << hint;
    EXPECT_LT(hint.size(), 128u) << hint;  // the PostgreSQL extension's room for it
    // Only the first bytes count, and only for the reader's refusal or a missing gpx root.
    std::string longer(r.bytes);
    // Twice the span is added, so the text surely reaches past it; the hint must stay the same as
    // for the short sample.
    longer += std::string(2 * gpxwkt::input_hint_bytes, ' ');
    EXPECT_EQ(gpxwkt::input_hint(f.kind, longer), hint) << shown;
    // The same bytes that earn a hint above get none under these kinds, so the kind of failure is
    // tested as well as the content.
    for (const auto kind : {gpxwkt::failure_kind::too_few_points, gpxwkt::failure_kind::bad_tree,
                            gpxwkt::failure_kind::not_found, gpxwkt::failure_kind::failure,
                            gpxwkt::failure_kind::bad_value, gpxwkt::failure_kind::sys_error,
                            gpxwkt::failure_kind::out_of_memory}) {
      EXPECT_EQ(gpxwkt::input_hint(kind, r.bytes), "") << shown;
    }
  }
  // A GPX document refused for a fault of its own.
  EXPECT_EQ(gpxwkt::input_hint(gpxwkt::failure_kind::xml_error, gpx("<trkpt lat='1'>")), "");
}

}  // namespace
