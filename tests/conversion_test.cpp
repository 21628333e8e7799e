// The conversion as a library call: the line without its end, one report per kind of failure
// with the filter's description, and documents converted on several threads at once.
#include "main/conversion.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "xml_reader/xml_reader.hpp"

namespace {

using gpxwkt::failure_kind;

// Fewer than two points in the whole document, counted over all tracks, gives the fixed text as an
// ordinary result, not an exception.
std::string convert(std::string_view document) {
  xml_reader::memory_source source(document);
  const std::vector<gpxwkt::track> tracks = gpxwkt::read_tracks(source);
  if (gpxwkt::point_count(tracks) < 2) return std::string(gpxwkt::too_few_points_text);
  return gpxwkt::wkt_text(tracks);
}

// The converted line is dropped, as only the exception matters here. The report is made inside the
// handler because std::current_exception() is null outside one.
gpxwkt::failure_report report(std::string_view document) {
  try {
    convert(document);
  } catch (...) {
    return gpxwkt::report_of(std::current_exception());
  }
  ADD_FAILURE() << "converted: " << document;
  return {};
}

TEST(Conversion, GivesTheLineWithoutItsEnd) {
  // Longitude is written first, so lat='1' lon='2' becomes "2.000000 1.000000". The segments of
  // both tracks form one flat list, and the empty trkseg keeps its place as "()".
  EXPECT_EQ(convert("<gpx><trk><trkseg><trkpt lat='1' lon='2'/><trkpt lat='-3.25' lon='4'/>"
                    "</trkseg><trkseg/></trk><trk><trkseg><trkpt lat='5' lon='6'/></trkseg>"
                    "</trk></gpx>"),
            "MULTILINESTRING ((2.000000 1.000000, 4.000000 -3.250000), (), (6.000000 5.000000))");
}

TEST(Conversion, ALineLongerThanTheOutputBufferArrivesWhole) {
  std::string document = "<gpx><trk><trkseg>";
  std::string expected = "MULTILINESTRING ((";
  // Point 3 gives "-3.000000 3.500000", and point 0 must keep its sign as "-0.000000". The whole
  // line comes to about 50 thousand characters.
  for (int i = 0; i < 2000; ++i) {
    document += "<trkpt lat='" + std::to_string(i) + ".5' lon='-" + std::to_string(i) + "'/>";
    if (i != 0) expected += ", ";
    expected += "-" + std::to_string(i) + ".000000 " + std::to_string(i) + ".500000";
  }
  document += "</trkseg></trk></gpx>";
  EXPECT_EQ(convert(document), expected + "))");
}

TEST(Conversion, ReportsEachKindOfFailureWithTheFiltersDescription) {
  struct row {
    std::string_view document;
    failure_kind kind;
    std::string_view description;
    std::uint64_t line, column;
    std::string_view element;
  };
  // Columns count from 1. In the first row the mismatch is placed at the ">" that closes the end
  // tag, column 13; in the last, the tab counts as one column, so the trkpt starts at column 2. A
  // missing root has no place: zeros and no element.
  const row rows[] = {
      {"<gpx>\n  <trk></gpx>", failure_kind::xml_error,
       "Xml_error(_, \"line 2, column 13: the end tag </gpx> does not match the start tag <trk>\")",
       2, 13, ""},
      {"<kml/>", failure_kind::root_not_found,
       "xml_handlers.Root_not_found(\"gpx\", \"element kml at depth 1 ended before any gpx element "
       "started\")",
       0, 0, ""},
      // The trkpt's start tag.
      {"<gpx><trk><trkseg><trkpt lat='1'/></trkseg></trk></gpx>", failure_kind::not_found,
       "Not_found", 1, 19, "trkpt"},
      {"<gpx><trk>\n<trkseg>\n\t<trkpt lat='1' lon='x'/></trkseg></trk></gpx>",
       failure_kind::failure, "Failure(\"float_of_string\")", 3, 2, "trkpt"},
  };
  for (const row& r : rows) {
    const gpxwkt::failure_report got = report(r.document);
    EXPECT_EQ(got.kind, r.kind) << r.document;
    EXPECT_EQ(got.description, r.description) << r.document;
    EXPECT_EQ(got.line, r.line) << r.document;
    EXPECT_EQ(got.column, r.column) << r.document;
    EXPECT_EQ(got.element, r.element) << r.document;
  }
  const gpxwkt::failure_report oom = gpxwkt::report_of(std::make_exception_ptr(std::bad_alloc()));
  EXPECT_EQ(oom.kind, failure_kind::out_of_memory);
  EXPECT_EQ(oom.description, "Out_of_memory");
  // Too few points never arrives as an exception, so its report has a function of its own.
  const gpxwkt::failure_report few = gpxwkt::too_few_points_report();
  EXPECT_EQ(few.kind, failure_kind::too_few_points);
  EXPECT_EQ(few.description, "You need at least 2 points track!");
}

// Whether every character of `text` is whole: each lead byte followed by all its continuation
// bytes (the texts here are otherwise UTF-8).
bool whole_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (b >= 0x80 && b < 0xC0) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// The description is cut after 255 bytes, as the filter cuts it, which may fall inside a
// character of the text it quotes; the bindings hand it on as text, so the report leaves that
// character out: a Bad_value of an elevation of 'é's or '€'s, a root named in 'é's.
TEST(Conversion, AReportsDescriptionEndsWithAWholeCharacter) {
  std::string e2;
  std::string e3;
  for (int i = 0; i < 200; ++i) e2 += "\xC3\xA9";      // é, two bytes
  for (int i = 0; i < 100; ++i) e3 += "\xE2\x82\xAC";  // €, three bytes
  const auto bad_ele = [](std::string_view pad, const std::string& ele) {
    return "<gpx><trk><trkseg><trkpt lat='1' lon='2'><ele>" + std::string(pad) + ele +
           "</ele></trkpt></trkseg></trk></gpx>";
  };
  struct row {
    std::string document;
    std::size_t size;  // the report's description: the cut's 255 bytes less an incomplete end
  };
  // "Bad_value(\"ele\", \"" is 18 bytes, "xml_handlers.Root_not_found(\"gpx\", \"element " 44.
  const row rows[] = {
      {bad_ele("", e2), 254},  {bad_ele("x", e2), 255},  {bad_ele("", e3), 255},
      {bad_ele("x", e3), 253}, {bad_ele("xy", e3), 254}, {"<" + e2 + "/>", 254},
  };
  for (const row& r : rows) {
    xml_reader::memory_source source(r.document);
    try {
      gpxwkt::read_document(source, gpxwkt::read_options{true, true, true});
      ADD_FAILURE() << "read: " << r.document;
    } catch (...) {
      const std::string full = gpxwkt::describe_exception(std::current_exception());
      const gpxwkt::failure_report got = gpxwkt::report_of(std::current_exception());
      // The filter's description stays as it is; the report's is its whole characters.
      EXPECT_EQ(full.size(), 255u) << r.document;
      EXPECT_EQ(got.description.size(), r.size) << r.document;
      EXPECT_EQ(full.substr(0, got.description.size()), got.description);
      EXPECT_TRUE(whole_characters(got.description)) << got.description;
    }
  }
}

// Each thread's points go to a store of its own: with one store for the process, segments
// built at the same time would take each other's points.
TEST(Conversion, ThreadsConvertAtOnceWithoutSharingPoints) {
  // Latitude is the thread's number and longitude is unique within the document (segment 3, point
  // 7 gives 3007), so a foreign or misplaced point changes the line.
  auto document = [](int thread) {
    std::string d = "<gpx><trk>";
    for (int s = 0; s < 20; ++s) {
      d += "<trkseg>";
      for (int p = 0; p < 300; ++p) {
        d += "<trkpt lat='" + std::to_string(thread) + "' lon='" + std::to_string(s * 1000 + p) +
             "'/>";
      }
      d += "</trkseg>";
    }
    return d + "</trk></gpx>";
  };
  constexpr int threads = 4;
  // Sized before the threads start, so each thread writes only its own element and needs no lock.
  std::vector<std::string> documents, alone(threads), together(threads);
  for (int t = 0; t < threads; ++t) documents.push_back(document(t));
  for (int t = 0; t < threads; ++t) alone[t] = convert(documents[t]);
  std::latch start(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    // The loop variable t is copied because it changes while the threads run; the rest is shared
    // by reference and outlives them through the joins below.
    running.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 40; ++round) {
        const std::string line = convert(documents[t]);
        // After round 0 only a differing line is stored, so a wrong result in round 7 is not
        // hidden by correct later ones.
        if (round == 0 || line != alone[t]) together[t] = line;
      }
    });
  }
  for (std::thread& r : running) r.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(together[t], alone[t]) << "thread " << t;
}

}  // namespace
