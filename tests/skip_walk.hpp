// Walks over a document that skip elements, either with skip_rest or with the plain loop of
// read_signal it replaces, and write down everything they saw: the test and the reader's fuzz
// target compare the two.
#pragma once

#include <array>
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

// Where the elements of `repeated_content` stand: the text around them, the attributes of each,
// and the names they are given.
struct repeated_frame {
  std::string_view open = "<r xmlns:g='urn:g'>";
  std::string_view close = "</r>";
  std::string_view attributes = " lat='1'";
  // The first one mostly, as track points have one name; the rest near misses of it.
  std::array<std::string_view, 6> names = {"pt", "pt", "pt", "pu", "p", "ptt"};
  // Only the contents of about as many tags as the quick skip writes down, or more, and all
  // text plain in half the documents.
  bool long_only = false;
};

// A document of elements whose content repeats the tags of the one before with other text, as
// track points' content does (where the reader may pass over content by the shape of the content
// skipped before): now and then with text the quick skip does not take, another name, a prefix
// whose binding has ended, or an end tag that nearly repeats the one before: another name one
// byte longer or shorter or with another last byte, or the same name followed by a space. Some
// contents hold more tags than the quick skip writes down (64): one with an element of the
// skipped one's own name whose end is the 64th tag, and one that stops after the first 63 tags
// of the long one, an element left open. In a third of the documents all text is of the kind
// the quick skip passes over, so that long contents go by whole and are written down. The skip
// tests read these, and the fuzz targets start from them.
inline std::string repeated_content(std::mt19937& rng, const repeated_frame& frame = {}) {
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // '%' stands for a text, '@' for the name of the element skipped.
  static const std::string pairs31 = [] {
    std::string p;
    for (int i = 0; i < 31; ++i) p += "<a>%</a>";
    return p;
  }();
  static const std::string contents[] = {
      "%<ele>%</ele>%<time>%</time>%<ext>%<g:hr>%</g:hr>%<g:cad>%</g:cad>%</ext>%",
      "<ele>%</ele><time>%</time>",
      "%<ele>%</ele>%<time>%</time>%<ext>%<g:hr>%</g:hr>%</ext>%",
      "%<ele>%</ele>%<time>%</tim>%",
      "%<ele>%</ele>%<q:x>%</q:x>%",
      "%<ele a='1'>%</ele>%",
      "%<a><b><c><d>%</d></c></b></a>%",
      "%" + pairs31 + "<a>%</a><a>%</a><a>%</a><a>%</a>%",  // 70 tags
      "%" + pairs31 + "<a>%",                               // its first 63 tags
      "%<@>" + pairs31 + "</@>%<a>%</a><a>%</a><a>%</a>%",  // the 64th tag ends an @
  };
  // The first five are plain text.
  static const char* const texts[] = {"",          "\n   ",   "408.1", "2026-06-01T06:00:01Z",
                                      "99",        "a&amp;b", "]",     "x\xC3\xA9y",
                                      "<!-- c -->"};
  const std::size_t first = frame.long_only ? 7 : 0;
  const std::size_t kinds[] = {first + pick(std::size(contents) - first),
                               first + pick(std::size(contents) - first)};
  const bool plain = pick(frame.long_only ? 2 : 3) == 0;
  std::string doc(frame.open);
  std::string before(frame.names[0]);
  for (std::size_t n = 1 + pick(30); n > 0; --n) {
    // Mostly one name, as track points have. Now and then an end tag that nearly repeats the
    // one before: in an element whose name is the one before's less its last byte, that one's
    // end tag (only the length tells them apart); another name's; or this name's with a space.
    const std::size_t near = pick(10);
    std::string name(frame.names[pick(3) == 0 ? pick(frame.names.size()) : 0]);
    std::string end;
    if (near == 0 && before.size() > 1) {
      name = before.substr(0, before.size() - 1);
      end = before;
    } else if (near == 1) {
      end = frame.names[pick(frame.names.size())];
    } else if (near == 2) {
      end = name + " ";
    } else {
      end = name;
    }
    // Now and then the points sit in an element that binds q, which ends before the next.
    const bool bound = pick(6) == 0;
    if (bound) doc += "<w xmlns:q='urn:q'>";
    doc += "<" + name;
    doc += frame.attributes;
    doc += ">";
    for (const char c : contents[pick(6) == 0 ? kinds[1] : kinds[0]]) {
      if (c == '%') {
        doc += texts[plain ? pick(5) : pick(5) == 0 ? pick(std::size(texts)) : pick(5)];
      } else if (c == '@') {
        doc += name;
      } else {
        doc += c;
      }
    }
    before = name;
    doc += "</" + end + ">";
    if (bound) doc += "</w>";
  }
  doc += frame.close;
  return doc;
}

}  // namespace skip_walk
