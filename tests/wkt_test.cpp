// The WKT writer and the buffered output it streams into.
#include "main/wkt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "main/failure.hpp"
#include "main/output.hpp"
#include "main/platform.hpp"

namespace {

using gpxwkt::output_buffer;
using gpxwkt::point;
using gpxwkt::segment;
using gpxwkt::track;

// A temporary file to write into and read back.
class temp_file {
 public:
  temp_file() : file_(std::tmpfile()) {}
  ~temp_file() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  // Everything written so far; the position, where the next write goes, is put back.
  std::string contents() const {
    const auto at = lseek(fd(), 0, SEEK_CUR);
    lseek(fd(), 0, SEEK_SET);
    std::string out;
    char buffer[65536];
    for (;;) {
      const gpxwkt::platform::read_result r =
          gpxwkt::platform::read_some(fd(), buffer, sizeof buffer);
      if (r.size == 0) break;
      out.append(buffer, r.size);
    }
    lseek(fd(), at, SEEK_SET);
    return out;
  }

 private:
  std::FILE* file_;
};

std::string wkt_of(const std::vector<track>& tracks) {
  temp_file file;
  output_buffer out(file.fd(), true);
  gpxwkt::write_multilinestring(tracks, out);
  out.flush();
  return file.contents();
}

TEST(WriteMultilinestring, LinesForTheShapesOfTracks) {
  struct row {
    std::vector<track> tracks;
    const char* line;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const row rows[] = {
      {{{{{47.5, 8.25}, {47.75, 8.5}}}},
       "MULTILINESTRING ((8.250000 47.500000, 8.500000 47.750000))\n"},
      // Two segments then a track of one: three groups, no mark where a track ends.
      {{{{{1, 2}}, {{3, 4}, {5, 6}}}, {{{7, 8}}}},
       "MULTILINESTRING ((2.000000 1.000000), (4.000000 3.000000, 6.000000 5.000000), "
       "(8.000000 7.000000))\n"},
      {{{{{2, 1}, {4, 3}}, {}}}, "MULTILINESTRING ((1.000000 2.000000, 3.000000 4.000000), ())\n"},
      // Tracks without segments add nothing.
      {{{}, {{{1, 2}, {3, 4}}}, {}}, "MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))\n"},
      {{{{}, {}}}, "MULTILINESTRING ((), ())\n"},
      {{}, "MULTILINESTRING ()\n"},
      {{{{{-0.0, -122.084}, {nan, -std::numeric_limits<double>::infinity()}}}},
       "MULTILINESTRING ((-122.084000 -0.000000, -inf nan))\n"},
  };
  for (const row& r : rows) EXPECT_EQ(wkt_of(r.tracks), r.line);
}

TEST(WriteMultilinestring, StreamedLineEqualsTheJoinedTextsAcrossManyBufferFills) {
  // Long texts of varied length, so that point texts straddle the buffer's boundary at many
  // offsets.
  std::vector<track> tracks(3);
  std::string expected = "MULTILINESTRING (";
  bool first = true;
  for (int t = 0; t < 3; ++t) {
    for (int s = 0; s < 40; ++s) {
      segment seg;
      for (int p = 0; p < s * 7; ++p) {
        seg.push_back({(p * 37 % 1800) / 10.0 - 90.0, std::pow(10.0, p % 25) * (p % 2 ? -1 : 1)});
      }
      if (!first) expected += ", ";
      first = false;
      expected += '(';
      expected += gpxwkt::segment_text(seg);
      expected += ')';
      tracks[t].push_back(std::move(seg));
    }
  }
  expected += ")\n";
  ASSERT_GT(expected.size(), 20u * output_buffer::capacity);
  EXPECT_EQ(wkt_of(tracks), expected);
}

// The longest point text (both coordinates -DBL_MAX as %f writes it, 317 bytes each) with its
// separator, after texts of every length up to more than the buffer holds: the room left for
// it takes every value, those just around its own length among them. From the longest prefix
// down, so that less room than the text needs comes before just enough.
TEST(WriteMultilinestring, LongestPointAtEveryPlaceInTheBuffer) {
  const double most = -std::numeric_limits<double>::max();
  ASSERT_EQ(gpxwkt::point_text({most, most}).size(), gpxwkt::max_point_text);
  const std::size_t head = std::string_view("MULTILINESTRING ((").size();
  const std::size_t short_text = std::string_view(", 0.000000 0.000000").size();
  for (std::size_t before = head + output_buffer::capacity + short_text; before-- > head;) {
    // A first point of the length that, with short points after it, makes `before` bytes.
    const std::size_t extra = before - head;
    if (extra < 17) continue;
    const std::size_t first = 17 + (extra - 17) % short_text;  // "10...0.000000 0.000000"
    segment seg{{0.0, std::pow(10.0, static_cast<double>(first - 17))}};
    for (std::size_t n = (extra - first) / short_text; n > 0; --n) seg.push_back({0.0, 0.0});
    seg.push_back({most, most});
    seg.push_back({most, most});
    const std::string expected = "MULTILINESTRING ((" + gpxwkt::segment_text(seg) + "))\n";
    ASSERT_EQ(expected.find(", -1797"), before) << "the test's own arithmetic";
    ASSERT_EQ(wkt_of({{seg}}), expected) << before << " bytes before the longest point";
  }
}

TEST(SegmentText, JoinsPointTextsLongitudeFirst) {
  EXPECT_EQ(gpxwkt::segment_text({}), "");
  EXPECT_EQ(gpxwkt::segment_text({{1.5, -2.25}}), "-2.250000 1.500000");
  EXPECT_EQ(gpxwkt::segment_text({{1, 2}, {3, 4}, {5, 6}}),
            "2.000000 1.000000, 4.000000 3.000000, 6.000000 5.000000");
}

TEST(PointText, CoordinatesAsPercentF) {
  struct row {
    double value;
    const char* text;
  };
  const row rows[] = {
      {-122.084, "-122.084000"},
      {-0.0, "-0.000000"},
      {0.00000025, "0.000000"},
      {-0.00000025, "-0.000000"},
      {0.0078125, "0.007812"},  // exact ties go to the even digit
      {0.0234375, "0.023438"},
      {1e20, "100000000000000000000.000000"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(gpxwkt::point_text({0.5, r.value}), std::string(r.text) + " 0.500000") << r.text;
    EXPECT_EQ(gpxwkt::point_text({r.value, 0.5}), "0.500000 " + std::string(r.text)) << r.text;
  }
}

TEST(OutputBuffer, ReachesTheFileOnlyWhenFullAndWhenFlushed) {
  temp_file file;
  output_buffer out(file.fd(), true);
  out.write(std::string(output_buffer::capacity - 1, 'a'));
  EXPECT_EQ(file.contents().size(), 0u);
  out.write("bc");  // fills the buffer with b; c waits
  EXPECT_EQ(file.contents(), std::string(output_buffer::capacity - 1, 'a') + "b");
  EXPECT_EQ(out.pending(), 1u);
  out.write(std::string(3 * output_buffer::capacity, 'd'));
  EXPECT_EQ(file.contents().size(), 4 * output_buffer::capacity);
  out.flush();
  EXPECT_EQ(file.contents(), std::string(output_buffer::capacity - 1, 'a') + "bc" +
                                 std::string(3 * output_buffer::capacity, 'd'));
  out.flush();  // nothing held: nothing written
  EXPECT_EQ(file.contents().size(), 4 * output_buffer::capacity + 1);
}

TEST(OutputBuffer, RoomOnlyWhereTheBytesLeaveItNotFull) {
  temp_file file;
  output_buffer out(file.fd(), true);
  out.write(std::string(output_buffer::capacity - 10, 'a'));
  EXPECT_EQ(out.room(10), nullptr);
  EXPECT_EQ(out.room(output_buffer::capacity), nullptr);
  char* const room = out.room(9);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, "xyz", 3);
  out.commit(3);
  EXPECT_EQ(out.pending(), output_buffer::capacity - 7);
  EXPECT_EQ(file.contents().size(), 0u);
  EXPECT_EQ(out.room(7), nullptr);
  out.write("1234567");  // fills the buffer: written out whole
  EXPECT_EQ(file.contents(), std::string(output_buffer::capacity - 10, 'a') + "xyz1234567");
  EXPECT_EQ(out.pending(), 0u);
}

std::string sys_error_of(int fd, std::size_t length) {
  output_buffer out(fd, true);
  try {
    out.write(std::string(length, 'x'));
    out.flush();
  } catch (const gpxwkt::failure& f) {
    EXPECT_EQ(out.pending(), 0u);  // dropped: a later flush has nothing to try again
    return gpxwkt::describe_failure(f);
  }
  return "(no failure)";
}

TEST(OutputBuffer, WriteToAClosedDescriptorFailsWithBadFileDescriptor) {
  temp_file file;
  const int closed = dup(file.fd());
  close(closed);
  EXPECT_EQ(sys_error_of(closed, 10), "Sys_error(\"Bad file descriptor\")");
}

TEST(OutputBuffer, WriteErrorsFailWithSysErrorWhenReported) {
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  // At the flush of a short text, and when a long text fills the buffer.
  EXPECT_EQ(sys_error_of(full, 10), "Sys_error(\"No space left on device\")");
  EXPECT_EQ(sys_error_of(full, 3 * output_buffer::capacity),
            "Sys_error(\"No space left on device\")");

  // Where errors are not reported (standard error), they change nothing.
  output_buffer quiet(full, false);
  EXPECT_NO_THROW({
    quiet.write(std::string(3 * output_buffer::capacity, 'x'));
    quiet.flush();
  });
  close(full);
}

}  // namespace
