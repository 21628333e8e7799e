// The reader's hot parts over documents held in memory: character data, start tags with their
// attributes, end tags, and a device-style track in each input encoding. Every benchmark reads
// the whole document through read_signal and reports bytes per second of input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "xml_reader/xml_reader.hpp"

namespace {

using namespace xml_reader;

constexpr std::size_t document_bytes = 4 << 20;

// Reads `doc` to the root's end; returns the number of signals, so nothing is optimised away.
std::uint64_t read_all(std::string_view doc) {
  memory_source source(doc);
  xml_input input = make_input({}, source);
  std::uint64_t signals = 0;
  std::size_t depth = 0;
  for (;;) {
    const xml_signal& s = read_signal(input);
    ++signals;
    if (s.kind == signal_kind::Element_start) {
      ++depth;
    } else if (s.kind == signal_kind::Element_end && --depth == 0) {
      return signals;
    }
  }
}

void run(benchmark::State& state, const std::string& doc) {
  // One read outside the loop: a document the reader refuses fails here, not in the timing.
  try {
    read_all(doc);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::uint64_t signals = 0;
  for (auto _ : state) benchmark::DoNotOptimize(signals += read_all(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["signals"] =
      benchmark::Counter(static_cast<double>(signals), benchmark::Counter::kIsRate);
}

// --- Character data -------------------------------------------------------------------------

enum text_kind { plain, multibyte, references, crlf, cdata, comments };

// Runs of character data of about 4 KiB between short elements, in one of the shapes above.
std::string text_document(text_kind kind) {
  static constexpr std::string_view words[] = {"summit ", "ridge ", "col ",    "glacier ",
                                               "refuge ", "cairn ", "stream ", "meadow "};
  std::string run;
  for (std::size_t i = 0; run.size() < 4096; ++i) {
    run += words[i % 8];
    if (i % 12 == 11) run += kind == crlf ? "\r\n" : "\n";
    if (kind == multibyte && i % 3 == 0) run += "Zürich Genève 東京 ";
    if (kind == references && i % 4 == 0) run += "&amp; &lt;b&gt; &#233; ";
  }
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>";
  while (doc.size() < document_bytes) {
    switch (kind) {
      case cdata:
        doc += "<t><![CDATA[" + run + "<b> & ]]></t>\n";
        break;
      case comments:
        doc += "<t>" + run + "<!-- " + run + " -->" + run + "</t>\n";
        break;
      default:
        doc += "<t>" + run + "</t>\n";
    }
  }
  return doc + "</doc>\n";
}

void BM_text(benchmark::State& state) {
  static const std::string docs[] = {text_document(plain),      text_document(multibyte),
                                     text_document(references), text_document(crlf),
                                     text_document(cdata),      text_document(comments)};
  static constexpr const char* labels[] = {"ASCII", "UTF-8 multibyte", "references",
                                           "CR LF", "CDATA",           "comments"};
  state.SetLabel(labels[state.range(0)]);
  run(state, docs[state.range(0)]);
}
BENCHMARK(BM_text)->DenseRange(plain, comments);

// --- Start tags and attributes --------------------------------------------------------------

// Empty elements with `count` attributes each, values like coordinates; `prefixed` puts every
// attribute in a declared namespace, so each name is resolved through a binding.
std::string attribute_document(int count, bool prefixed) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<doc xmlns=\"http://example.com/d\" "
      "xmlns:p=\"http://example.com/p\">\n";
  char value[32];
  for (std::uint64_t i = 0; doc.size() < document_bytes; ++i) {
    doc += "<trkpt";
    for (int a = 0; a < count; ++a) {
      std::snprintf(value, sizeof value, "%.7f", 47.0 + static_cast<double>(i % 9973) * 1e-5);
      doc += prefixed ? " p:a" : " a";
      doc += std::to_string(a);
      doc += "=\"";
      doc += value;
      doc += '"';
    }
    doc += "/>\n";
  }
  return doc + "</doc>\n";
}

void BM_start_tag_attributes(benchmark::State& state) {
  run(state, attribute_document(static_cast<int>(state.range(0)), false));
}
BENCHMARK(BM_start_tag_attributes)->Arg(0)->Arg(2)->Arg(12);

void BM_start_tag_prefixed_attributes(benchmark::State& state) {
  run(state, attribute_document(static_cast<int>(state.range(0)), true));
}
BENCHMARK(BM_start_tag_prefixed_attributes)->Arg(2)->Arg(12);

// --- End tags -------------------------------------------------------------------------------

// Chains of `depth` nested elements with names of 3 to 12 characters, no text: every end tag
// is matched against the open element's name.
std::string end_tag_document(int depth, bool prefixed) {
  static constexpr std::string_view names[] = {
      "ele", "time", "extensions", "trkpt", "speed", "TrackPointEx", "hr", "cad", "course"};
  std::string open, close;
  for (int d = 0; d < depth; ++d) {
    std::string name = std::string(prefixed ? "x:" : "") + std::string(names[d % 9]);
    open += "<" + name + ">";
    close.insert(0, "</" + name + ">");
  }
  std::string doc = "<?xml version=\"1.0\"?>\n<doc xmlns:x=\"http://example.com/x\">";
  while (doc.size() < document_bytes) doc += open + close;
  return doc + "</doc>";
}

void BM_end_tags(benchmark::State& state) {
  run(state, end_tag_document(static_cast<int>(state.range(0)), state.range(1) != 0));
}
BENCHMARK(BM_end_tags)->ArgsProduct({{1, 4, 16}, {0, 1}});

// --- A device-style track in each encoding --------------------------------------------------

// What a GPS receiver writes (indentation, ele, time, heart-rate extensions), as UTF-8 with a
// few non-ASCII characters in the names.
std::string device_document(std::string_view encoding_name) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"";
  doc += encoding_name;
  doc +=
      "\"?>\n<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\">\n"
      " <trk>\n  <name>Tour über den Col de la Forclaz, étape 3</name>\n  <trkseg>\n";
  char point[512];
  for (std::uint64_t i = 0; doc.size() < document_bytes; ++i) {
    const double lat = 46.0 + static_cast<double>(i % 10007) * 1.3e-5;
    const double lon = 7.0 + static_cast<double>(i % 10009) * 1.7e-5;
    std::snprintf(point, sizeof point,
                  "   <trkpt lat=\"%.7f\" lon=\"%.7f\">\n    <ele>%.1f</ele>\n"
                  "    <time>2026-06-01T%02u:%02u:%02uZ</time>\n"
                  "    <extensions>\n     <gpxtpx:TrackPointExtension>\n"
                  "      <gpxtpx:hr>%u</gpxtpx:hr>\n      <gpxtpx:cad>%u</gpxtpx:cad>\n"
                  "     </gpxtpx:TrackPointExtension>\n    </extensions>\n   </trkpt>\n",
                  lat, lon, 1000.0 + static_cast<double>(i % 500) * 0.4,
                  static_cast<unsigned>(i / 3600 % 24), static_cast<unsigned>(i / 60 % 60),
                  static_cast<unsigned>(i % 60), static_cast<unsigned>(90 + i % 80),
                  static_cast<unsigned>(60 + i % 40));
    doc += point;
  }
  return doc + "  </trkseg>\n </trk>\n</gpx>\n";
}

// Code points of UTF-8 text of one- and two-byte sequences (all this file writes) as
// ISO-8859-1 or UTF-16LE with a byte-order mark.
std::string transcode(std::string_view utf8, bool utf16) {
  std::string out = utf16 ? "\xFF\xFE" : "";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    out += static_cast<char>(c);
    if (utf16) out += static_cast<char>(c >> 8);
  }
  return out;
}

void BM_device_track(benchmark::State& state) {
  static const std::string docs[] = {device_document("UTF-8"),
                                     transcode(device_document("ISO-8859-1"), false),
                                     transcode(device_document("UTF-16"), true)};
  static constexpr const char* labels[] = {"UTF-8", "ISO-8859-1", "UTF-16LE"};
  state.SetLabel(labels[state.range(0)]);
  run(state, docs[state.range(0)]);
}
BENCHMARK(BM_device_track)->DenseRange(0, 2);

}  // namespace
