// A ride's figures (figures/figures.hpp) over small rides whose figures are known: lengths from
// GeographicLib (Geodesic.WGS84.Inverse, written here to 17 digits), times, motion, the
// greatest speed, climb and the bounding box, with the rules for steps between segments and
// tracks, points off the earth, and points without a time or an elevation.
#include "figures/figures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using gpxwkt::figures::figures_of;
using gpxwkt::figures::no_time;
using gpxwkt::figures::ride_figures;
using gpxwkt::figures::track_figures;

// GeographicLib's lengths of the steps the rides below take.
constexpr double equator_step = 110.57427582170723;       // (0, 0) to (0.001, 0)
constexpr double zurich_step = 134.69730924907165;        // (47, 8) to (47.001, 8.001)
constexpr double sydney_step = 240.69174578583747;        // (-33, 151) to (-33.002, 151.001)
constexpr double pole_step = 111.69397955954618;          // (89.999, 0) to (90, 0), and on to 180
constexpr double antimeridian_step = 328.91809220491126;  // (10, 179.999) to (10, -179.998)
constexpr double long_step = 2475724.51874895;            // (0, 0) to (10, 20)
constexpr double three_steps = 331.72282747188603;        // (0.001, 0) to (0.004, 0)

constexpr std::int64_t second = 1'000'000'000;
// 2024-05-01T10:00:00Z
constexpr std::int64_t t0 = 1714557600 * second;

struct pt {
  double lat;
  double lon;
  double ele = NAN;      // none
  double seconds = NAN;  // after t0; none
};

std::string text_of(double x) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

std::string point_text(const pt& p) {
  std::string s = "<trkpt lat=\"" + text_of(p.lat) + "\" lon=\"" + text_of(p.lon) + "\">";
  if (!std::isnan(p.ele)) s += "<ele>" + text_of(p.ele) + "</ele>";
  if (!std::isnan(p.seconds)) {
    const int whole = static_cast<int>(p.seconds);
    char b[64];
    std::snprintf(b, sizeof b, "<time>2024-05-01T10:%02d:%02d%sZ</time>", whole / 60, whole % 60,
                  p.seconds == whole ? "" : ".5");
    s += b;
  }
  return s + "</trkpt>";
}

using ride = std::vector<std::vector<std::vector<pt>>>;  // tracks of segments of points

std::vector<track_figures> figures(const ride& r, const gpxwkt::figures::settings& s = {}) {
  std::string text = "<gpx>";
  for (const auto& t : r) {
    text += "<trk>";
    for (const auto& seg : t) {
      text += "<trkseg>";
      for (const pt& p : seg) text += point_text(p);
      text += "</trkseg>";
    }
    text += "</trk>";
  }
  text += "</gpx>";
  xml_reader::memory_source source(text);
  return figures_of(gpxwkt::read_document(source, {true, true, false}), s);
}

constexpr double micrometre = 1e-6;

void expect_no_times(const ride_figures& f) {
  EXPECT_EQ(f.start, no_time);
  EXPECT_EQ(f.end, no_time);
  EXPECT_EQ(f.duration, no_time);
  EXPECT_EQ(f.moving_time, no_time);
  EXPECT_TRUE(std::isnan(f.moving_length));
  EXPECT_TRUE(std::isnan(f.max_speed));
}

void expect_no_elevations(const ride_figures& f) {
  EXPECT_TRUE(std::isnan(f.ele_min));
  EXPECT_TRUE(std::isnan(f.ele_max));
  EXPECT_TRUE(std::isnan(f.ele_gain));
  EXPECT_TRUE(std::isnan(f.ele_loss));
}

TEST(Figures, TheStepBetweenTwoTracksIsNotCounted) {
  const auto f = figures({{{{47, 8}, {47.001, 8.001}}}, {{{-33, 151}, {-33.002, 151.001}}}});
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NEAR(f[0].track.length_2d, zurich_step, micrometre);
  EXPECT_NEAR(f[1].track.length_2d, sydney_step, micrometre);
  EXPECT_EQ(f[0].track.points, 2);
  // Without elevations the 3-D length is the flat one.
  EXPECT_EQ(f[1].track.length_3d, f[1].track.length_2d);
  EXPECT_EQ(f[1].track.lat_min, -33.002);
  EXPECT_EQ(f[1].track.lat_max, -33);
  EXPECT_EQ(f[1].track.lon_min, 151);
  EXPECT_EQ(f[1].track.lon_max, 151.001);
  expect_no_times(f[0].track);
  expect_no_elevations(f[0].track);
}

TEST(Figures, ASegmentBreakIsNoStepButTheClimbAcrossItCounts) {
  // Two recordings: the second begins 50 m higher, 10 minutes later and far away.
  const auto f = figures(
      {{{{0, 0, 100, 0}, {0.001, 0, 100, 60}}, {{47, 8, 150, 660}, {47.001, 8.001, 149, 720}}}});
  ASSERT_EQ(f.size(), 1u);
  const track_figures& t = f[0];
  ASSERT_EQ(t.segments.size(), 2u);
  EXPECT_NEAR(t.segments[0].length_2d, equator_step, micrometre);
  EXPECT_NEAR(t.segments[1].length_2d, zurich_step, micrometre);
  EXPECT_NEAR(t.track.length_2d, equator_step + zurich_step, micrometre);
  EXPECT_NEAR(t.track.length_3d, equator_step + std::hypot(zurich_step, 1.0), micrometre);
  EXPECT_EQ(t.track.points, 4);
  EXPECT_EQ(t.track.start, t0);
  EXPECT_EQ(t.track.end, t0 + 720 * second);
  EXPECT_EQ(t.track.duration, 720 * second);
  EXPECT_EQ(t.segments[1].start, t0 + 660 * second);
  EXPECT_EQ(t.segments[1].duration, 60 * second);
  // Both steps in motion; the ten minutes between the recordings are not.
  EXPECT_EQ(t.track.moving_time, 120 * second);
  EXPECT_NEAR(t.track.moving_length, equator_step + zurich_step, micrometre);
  EXPECT_EQ(t.segments[0].ele_gain, 0);
  EXPECT_EQ(t.segments[1].ele_loss, 1);
  EXPECT_EQ(t.track.ele_gain, 50);
  EXPECT_EQ(t.track.ele_loss, 1);
  EXPECT_EQ(t.track.ele_min, 100);
  EXPECT_EQ(t.track.ele_max, 150);
  EXPECT_EQ(t.track.lon_min, 0);
  EXPECT_EQ(t.track.lat_max, 47.001);
}

TEST(Figures, StepsOverThePoleTheAntimeridianAndLongSteps) {
  struct row {
    const char* name;
    std::vector<pt> points;
    double length;
  } rows[] = {
      {"over the pole", {{89.999, 0}, {90, 0}, {89.999, 180}}, 2 * pole_step},
      {"across the antimeridian", {{10, 179.999}, {10, -179.998}}, antimeridian_step},
      {"longitudes beyond 180", {{10, 179.999 + 360}, {10, -179.998 - 720}}, antimeridian_step},
      {"a long step", {{0, 0}, {10, 20}}, long_step},
      {"no way at all", {{12, 34}, {12, 34}, {12, 34 + 360}}, 0},
      {"one point", {{12, 34}}, 0},
  };
  for (const row& r : rows) {
    const auto f = figures({{r.points}});
    EXPECT_NEAR(f[0].track.length_2d, r.length, micrometre) << r.name;
  }
}

TEST(Figures, PointsWithoutTimesOrElevations) {
  // Times at 0, none, 100 and 200 s; elevations at the second and fourth point only.
  const auto f =
      figures({{{{0, 0, NAN, 0}, {0.001, 0, 200}, {0.002, 0, NAN, 100}, {0.003, 0, 210, 200}}}});
  const ride_figures& t = f[0].track;
  EXPECT_NEAR(t.length_2d, 3 * equator_step, 1e-5);
  // Only the step from 100 s to 200 s has both its times; a step is not bridged over a point
  // without one.
  EXPECT_EQ(t.start, t0);
  EXPECT_EQ(t.end, t0 + 200 * second);
  EXPECT_EQ(t.duration, 200 * second);
  EXPECT_EQ(t.moving_time, 100 * second);
  EXPECT_NEAR(t.moving_length, equator_step, 1e-5);
  // The 3-D length adds the elevation only where both points of a step have one: none does.
  EXPECT_EQ(t.length_3d, t.length_2d);
  EXPECT_EQ(t.ele_min, 200);
  EXPECT_EQ(t.ele_max, 210);
  EXPECT_EQ(t.ele_gain, 10);
  EXPECT_EQ(t.ele_loss, 0);
  // The greatest speed is over the points with times, the way between them along every step:
  // from 0 s to 100 s, two steps.
  EXPECT_NEAR(t.max_speed, 2 * equator_step / 100, 1e-7);

  const auto bare = figures({{{{0, 0}, {0.001, 0}}, {}}});
  ASSERT_EQ(bare[0].segments.size(), 2u);
  expect_no_times(bare[0].track);
  expect_no_elevations(bare[0].track);
  const ride_figures& empty = bare[0].segments[1];
  EXPECT_EQ(empty.points, 0);
  EXPECT_EQ(empty.length_2d, 0);
  EXPECT_TRUE(std::isnan(empty.lon_min));
  expect_no_times(empty);
  expect_no_elevations(empty);
}

TEST(Figures, APointOffTheEarthTakesNoStepAndNoPlaceInTheBox) {
  const auto f =
      figures({{{{0, 0, NAN, 0}, {91, 0, NAN, 10}, {0.001, 0, NAN, 20}, {0.002, 0, NAN, 30}}}});
  const ride_figures& t = f[0].track;
  EXPECT_EQ(t.points, 4);
  EXPECT_NEAR(t.length_2d, equator_step, micrometre);
  EXPECT_EQ(t.lat_max, 0.002);
  EXPECT_EQ(t.moving_time, 10 * second);
  EXPECT_EQ(t.end, t0 + 30 * second);
}

// Times of any year count exactly, beyond an int64 count of nanoseconds: a device's "no time"
// of year 0001 starts the ride, and its duration is two millennia; the step from it is no
// motion, and the steps after it count as usual. Each segment apart too.
TEST(Figures, TimesOfEveryYear) {
  const std::string text =
      "<gpx><trk><trkseg>"
      "<trkpt lat='0' lon='0'><time>0001-01-01T00:00:00Z</time></trkpt>"
      "<trkpt lat='0.001' lon='0'><time>2024-05-01T10:00:00Z</time></trkpt>"
      "<trkpt lat='0.002' lon='0'><time>2024-05-01T10:00:10Z</time></trkpt></trkseg>"
      "<trkseg><trkpt lat='0' lon='0'><time>2024-05-01T10:00:00Z</time></trkpt>"
      "<trkpt lat='0' lon='0'><time>9999-12-31T23:59:59.999999999Z</time></trkpt>"
      "</trkseg></trk></gpx>";
  xml_reader::memory_source source(text);
  const auto f = figures_of(gpxwkt::read_document(source, {true, true, false}));
  using ns = gpxwkt::figures::nanoseconds;
  const ns year_1 = ns{-62135596800} * second;
  const ns year_9999 = ns{253402300799} * second + 999'999'999;
  const ride_figures& t = f[0].track;
  EXPECT_EQ(t.start, year_1);
  EXPECT_EQ(t.end, year_9999);
  EXPECT_EQ(t.duration, year_9999 - year_1);
  EXPECT_EQ(t.moving_time, 10 * second);
  EXPECT_NEAR(t.moving_length, equator_step, micrometre);
  const ride_figures& first = f[0].segments[0];
  EXPECT_EQ(first.start, year_1);
  EXPECT_EQ(first.duration, t0 + 10 * second - year_1);
  EXPECT_EQ(f[0].segments[1].duration, year_9999 - t0);
}

TEST(Figures, ThresholdsAtTheirEdges) {
  // 110.574 m in 398 s is 1.00016 km/h, in motion; in 399 s 0.99765 km/h, not.
  EXPECT_EQ(figures({{{{0, 0, NAN, 0}, {0.001, 0, NAN, 398}}}})[0].track.moving_time, 398 * second);
  const auto slow = figures({{{{0, 0, NAN, 0}, {0.001, 0, NAN, 399}}}})[0].track;
  EXPECT_EQ(slow.moving_time, 0);
  EXPECT_EQ(slow.moving_length, 0);
  // A step of no time, or back in time, is never in motion; start and end are the first and
  // the last time, not the earliest and the latest.
  const auto jumbled =
      figures({{{{0, 0, NAN, 5}, {0.001, 0, NAN, 5}, {0.002, 0, NAN, 1}}}})[0].track;
  EXPECT_EQ(jumbled.moving_time, 0);
  EXPECT_EQ(jumbled.start, t0 + 5 * second);
  EXPECT_EQ(jumbled.end, t0 + 1 * second);
  EXPECT_EQ(jumbled.duration, -4 * second);

  // A change counts once it reaches 1 m from the last counted elevation: 0.999 m does not,
  // 1 m does; falls likewise.
  const auto c = figures({{{{0, 0, 100},
                            {0, 0, 100.999},
                            {0, 0, 101},
                            {0, 0, 100.5},
                            {0, 0, 100.001},
                            {0, 0, 100},
                            {0, 0, 100.9}}}})[0]
                     .track;
  EXPECT_EQ(c.ele_gain, 1);
  EXPECT_EQ(c.ele_loss, 1);
  EXPECT_EQ(c.ele_min, 100);
  EXPECT_EQ(c.ele_max, 101);
  gpxwkt::figures::settings raw;
  raw.climb_threshold = 0;
  const auto r = figures({{{{0, 0, 100}, {0, 0, 100.5}, {0, 0, 100.25}, {0, 0, 101}}}}, raw);
  EXPECT_EQ(r[0].track.ele_gain, 1.25);
  EXPECT_EQ(r[0].track.ele_loss, 0.25);

  // The greatest speed is averaged over 10 s at least: at 0, 5, 10 and 15 s the points are at
  // 0, 0.001, 0.002 and 0.004 degrees: the 5 s from 0.002 to 0.004 alone are faster, but the
  // fastest 10 s are from 5 s to 15 s.
  const auto s =
      figures({{{{0, 0, NAN, 0}, {0.001, 0, NAN, 5}, {0.002, 0, NAN, 10}, {0.004, 0, NAN, 15}}}})[0]
          .track;
  EXPECT_NEAR(s.max_speed, three_steps / 10, 1e-7);
  // Under 10 s in all: no greatest speed.
  EXPECT_TRUE(std::isnan(figures({{{{0, 0, NAN, 0}, {0.001, 0, NAN, 9.5}}}})[0].track.max_speed));
  // Times that go back start the runs again: no window reaches over the jump (from 0 s to
  // 12 s it would be 4 steps in 12 s; from 5 s to 12 s is too short).
  const auto back =
      figures(
          {{{{0, 0, NAN, 0}, {0.001, 0, NAN, 100}, {0.002, 0, NAN, 5}, {0.004, 0, NAN, 12}}}})[0]
          .track;
  EXPECT_NEAR(back.max_speed, equator_step / 100, 1e-7);
}

TEST(Figures, EachSegmentsOwnFiguresAndTheTracksGreatestSpeed) {
  const auto f = figures(
      {{{{0, 0, 10, 0}, {0.001, 0, 40, 10}}, {{0, 1, 0, 20}, {0.002, 1, 0, 30}}, {{5, 5}}}});
  const track_figures& t = f[0];
  ASSERT_EQ(t.segments.size(), 3u);
  EXPECT_NEAR(t.segments[0].length_3d, std::hypot(equator_step, 30.0), micrometre);
  EXPECT_NEAR(t.segments[0].max_speed, equator_step / 10, 1e-7);
  EXPECT_NEAR(t.segments[1].max_speed, 2 * equator_step / 10, 1e-5);
  EXPECT_EQ(t.track.max_speed, t.segments[1].max_speed);
  EXPECT_EQ(t.segments[2].points, 1);
  EXPECT_EQ(t.segments[2].lon_min, 5);
  EXPECT_EQ(t.track.lon_max, 5);
  expect_no_times(t.segments[2]);
  // The track climbs 30 m, falls 40 m to the second segment, then stays.
  EXPECT_EQ(t.track.ele_gain, 30);
  EXPECT_EQ(t.track.ele_loss, 40);
  EXPECT_EQ(t.segments[1].ele_loss, 0);
}

}  // namespace
