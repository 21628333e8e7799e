// Walks over a document that skip elements, either with skip_rest or with the plain loop of
// read_signal it replaces, and write down everything they saw: the test and the reader's fuzz
// target compare the two.
#pragma once

#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "xml_reader/xml_reader.hpp"

namespace skip_walk {

using xml_reader::memory_source;
using xml_reader::signal_kind;
using xml_reader::xml_error;
using xml_reader::xml_input;
using xml_reader::xml_input_settings;
using xml_reader::xml_signal;

inline std::string render(const xml_signal& s) {
  switch (s.kind) {
    case signal_kind::Doctype:
      return s.doctype() ? "D " + std::string(*s.doctype()) : "D";
    case signal_kind::Element_start: {
      std::string out =
          "S {" + std::string(s.element.name.uri) + "}" + std::string(s.element.name.local);
      for (const auto& a : s.element.attributes) {
        out += " {" + std::string(a.name.uri) + "}" + std::string(a.name.local) + "=" +
               std::string(a.value);
      }
      return out;
    }
    case signal_kind::Element_end:
      return "E";
    case signal_kind::Text:
      return "T " + std::string(s.text);
  }
  return "?";
}

// What skipping with read_signal alone does: reads through the end of the current element.
inline const xml_signal& skip_by_reading(xml_input& input) {
  std::size_t depth = 1;
  for (;;) {
    const xml_signal& s = xml_reader::read_signal(input);
    if (s.kind == signal_kind::Element_start) {
      ++depth;
    } else if (s.kind == signal_kind::Element_end && --depth == 0) {
      return s;
    }
  }
}

// Whether a further read is refused as a misuse, the way it must be after the end or a refusal.
inline bool further_read_refused(xml_input& input, bool fast) {
  try {
    if (fast) {
      xml_reader::skip_rest(input);
    } else {
      xml_reader::read_signal(input);
    }
  } catch (const std::logic_error&) {
    return true;
  }
  return false;
}

// Walks the document, skipping where the seeded choices say: an element right after its start,
// or the rest of the enclosing element after a text or an end. `fast` picks skip_rest over the
// loop. The trace holds every signal seen, every end a skip returned, and the outcome.
inline std::string walk(std::string_view doc, std::size_t piece, unsigned seed, bool fast,
                        const xml_input_settings& settings) {
  memory_source source(doc, piece);
  xml_input input = xml_reader::make_input(settings, source);
  std::mt19937 choices(seed);
  auto skip = [&]() -> const xml_signal& {
    return fast ? xml_reader::skip_rest(input) : skip_by_reading(input);
  };
  std::string trace;
  std::size_t depth = 0;
  try {
    for (;;) {
      const xml_signal& s = xml_reader::read_signal(input);
      trace += render(s) + "\n";
      bool skipped_rest = false;
      if (s.kind == signal_kind::Element_start) {
        if (choices() % 3 == 0) {
          trace += "skipped to " + render(skip()) + "\n";
          if (depth == 0) break;  // the root itself
          continue;
        }
        ++depth;
      } else if (s.kind == signal_kind::Element_end) {
        if (--depth == 0) break;
        skipped_rest = choices() % 6 == 0;
      } else if (s.kind == signal_kind::Text) {
        skipped_rest = choices() % 5 == 0;
      }
      if (skipped_rest) {
        trace += "skipped rest to " + render(skip()) + "\n";
        if (--depth == 0) break;
      }
    }
    trace += further_read_refused(input, fast) ? "done\n" : "read after the end allowed\n";
  } catch (const xml_error& e) {
    trace += "refused: " + e.message() + "\n";
    if (!further_read_refused(input, fast)) trace += "read after a refusal allowed\n";
  }
  return trace;
}

// Walks the document as the extraction of tracks does: into gpx, trk and trkseg, every other
// element (a trkpt among them, whose start with its attributes is seen first) skipped right after
// its start, wherever it stands. `fast` picks skip_rest over the loop.
inline std::string walk_as_extraction(std::string_view doc, std::size_t piece, bool fast,
                                      const xml_input_settings& settings) {
  memory_source source(doc, piece);
  xml_input input = xml_reader::make_input(settings, source);
  std::string trace;
  std::size_t depth = 0;
  try {
    for (;;) {
      const xml_signal& s = xml_reader::read_signal(input);
      trace += render(s) + "\n";
      if (s.kind == signal_kind::Element_start) {
        const std::string_view local = s.element.name.local;
        if (local == "gpx" || local == "trk" || local == "trkseg") {
          ++depth;
          continue;
        }
        trace += "skipped to " +
                 render(fast ? xml_reader::skip_rest(input) : skip_by_reading(input)) + "\n";
        if (depth == 0) break;  // the root itself
      } else if (s.kind == signal_kind::Element_end && --depth == 0) {
        break;
      }
    }
    trace += further_read_refused(input, fast) ? "done\n" : "read after the end allowed\n";
  } catch (const xml_error& e) {
    trace += "refused: " + e.message() + "\n";
    if (!further_read_refused(input, fast)) trace += "read after a refusal allowed\n";
  }
  return trace;
}

}  // namespace skip_walk
