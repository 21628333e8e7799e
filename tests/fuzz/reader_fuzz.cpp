// Fuzz target: the XML reader alone.
//
// Input: one control byte, then the document. The document is read twice, once whole and once
// in pieces of 1 to 8 bytes (the control byte's low bits), with settings chosen by its high bits;
// every signal up to the root's end, or the refusal, is checked against the stream's rules:
//
//   Doctype first and once; starts and ends balance and the root's end is the last signal
//   (a read after it is refused with std::logic_error); Text only inside the root, never empty,
//   never two in a row; every string valid UTF-8 made of XML characters and within the item
//   limit; names without a colon in their local part; attribute values trimmed and collapsed;
//   a refusal's message free of control bytes, its line and column from 1.
//
// Both readings must give the same signals and the same refusal, wherever the pieces break.
// Then a walk that skips elements (chosen by a generator seeded from the input), and one that
// skips where the extraction of tracks does (every element but gpx, trk and trkseg, right after
// its start; over the document, and over the document as the content of three track points in
// a row), must each see the same whether it skips with skip_rest or by reading through.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../skip_walk.hpp"
#include "fuzz_common.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using namespace xml_reader;

struct choice {
  std::size_t piece;
  bool strip;
  std::optional<encoding> forced;
  bool resolvers;
};

choice choice_of(unsigned char control) {
  choice c;
  c.piece = fuzz::piece_of(control);
  c.strip = (control & 0x08) != 0;
  const unsigned e = (control >> 4) & 7u;
  if (e >= 1 && e <= 5) c.forced = static_cast<encoding>(e - 1);
  c.resolvers = (control & 0x80) != 0;
  return c;
}

xml_input_settings settings_of(const choice& c) {
  xml_input_settings s;
  s.forced_encoding = c.forced;
  if (c.strip) s.strip_whitespace = true;
  if (c.resolvers) {
    s.entity_resolver = [](std::string_view name) -> std::optional<std::string> {
      if (name == "e") return std::string(" a\t<b>&amp; ");
      return std::nullopt;
    };
    s.namespace_resolver = [](std::string_view prefix) -> std::optional<std::string> {
      if (!prefix.empty() && prefix[0] == 'p') return "urn:" + std::string(prefix);
      if (prefix == "empty") return std::string();
      return std::nullopt;
    };
  }
  return s;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void check_item(std::string_view s, const char* what) {
  fuzz::expect(s.size() <= max_item_bytes, what, "longer than the item limit");
  fuzz::expect(fuzz::xml_chars(s), what, s);
}

void check_name(const xml_name& n, const char* what) {
  fuzz::expect(!n.local.empty(), what, "empty local name");
  fuzz::expect(n.local.find(':') == std::string_view::npos, what, n.local);
  check_item(n.local, what);
  check_item(n.uri, what);
}

void check_value(std::string_view v) {
  check_item(v, "attribute value");
  if (v.empty()) return;
  fuzz::expect(v.front() != ' ' && v.back() != ' ', "attribute value not trimmed", v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    fuzz::expect(v[i] != '\t' && v[i] != '\n' && v[i] != '\r',
                 "attribute value holds white space other than a space", v);
    fuzz::expect(!(v[i] == ' ' && i + 1 < v.size() && v[i + 1] == ' '),
                 "attribute value holds a run of spaces", v);
  }
}

void check_stripped_text(std::string_view t) {
  fuzz::expect(!is_space(t.front()) && !is_space(t.back()), "stripped text not trimmed", t);
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    fuzz::expect(!(is_space(t[i]) && is_space(t[i + 1])), "stripped text holds a run", t);
  }
}

// Every signal of the document, written out, then the refusal if any.
std::string read_all(std::string_view doc, const choice& c, std::size_t piece) {
  memory_source source(doc, piece);
  xml_input input = make_input(settings_of(c), source);
  std::string trace;
  std::size_t depth = 0;
  std::size_t count = 0;
  bool after_text = false;
  try {
    for (;;) {
      const xml_signal& s = read_signal(input);
      ++count;
      fuzz::expect((s.kind == signal_kind::Doctype) == (count == 1),
                   "Doctype must come first and only first");
      switch (s.kind) {
        case signal_kind::Doctype:
          if (auto d = s.doctype()) {
            check_item(*d, "doctype text");
            fuzz::expect(d->starts_with("<!DOCTYPE") && d->ends_with(">"), "doctype text", *d);
            trace += "D ";
            trace += *d;
          } else {
            trace += "D";
          }
          break;
        case signal_kind::Element_start:
          check_name(s.element.name, "element name");
          trace += "S {";
          trace += s.element.name.uri;
          trace += '}';
          trace += s.element.name.local;
          for (const attribute& a : s.element.attributes) {
            check_name(a.name, "attribute name");
            check_value(a.value);
            trace += " {";
            trace += a.name.uri;
            trace += '}';
            trace += a.name.local;
            trace += '=';
            trace += a.value;
          }
          ++depth;
          after_text = false;
          break;
        case signal_kind::Element_end:
          fuzz::expect(depth > 0, "an end with no open element");
          trace += "E";
          after_text = false;
          if (--depth == 0) {
            // The root's end completes the stream.
            bool refused = false;
            try {
              read_signal(input);
            } catch (const std::logic_error&) {
              refused = true;
            }
            fuzz::expect(refused, "a read after the root's end was not refused");
            return trace;
          }
          break;
        case signal_kind::Text:
          fuzz::expect(depth > 0, "text outside the root");
          fuzz::expect(!s.text.empty(), "empty text");
          fuzz::expect(!after_text, "two texts in a row");
          check_item(s.text, "text");
          if (c.strip) check_stripped_text(s.text);
          trace += "T ";
          trace += s.text;
          after_text = true;
          break;
      }
      trace += '\n';
    }
  } catch (const xml_error& e) {
    fuzz::expect(e.line() >= 1 && e.column() >= 1, "error position from 1", e.message());
    if (!fuzz::positions_only()) {
      for (unsigned char b : e.message()) {
        fuzz::expect(b >= 0x20 && b != 0x7F, "control byte in an error message", e.message());
      }
      fuzz::expect(fuzz::xml_chars(e.message()), "error message not UTF-8", e.message());
    }
    trace += "ERROR " + e.message();
    // After a refusal every read is refused.
    bool refused = false;
    try {
      read_signal(input);
    } catch (const std::logic_error&) {
      refused = true;
    }
    fuzz::expect(refused, "a read after a refusal was not refused");
    return trace;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const choice c = choice_of(data[0]);
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = read_all(doc, c, SIZE_MAX);
  const std::string pieces = read_all(doc, c, c.piece);
  if (fuzz::comparable(whole) != fuzz::comparable(pieces)) {
    fuzz::fault(
        "the signals depend on where the input is broken into pieces",
        "whole:\n" + whole + "\n---- in pieces of " + std::to_string(c.piece) + ":\n" + pieces);
  }
  const auto seed = static_cast<unsigned>(size * 2654435761u);
  const xml_input_settings settings = settings_of(c);
  const std::string by_reading = skip_walk::walk(doc, c.piece, seed, false, settings);
  const std::string by_skipping = skip_walk::walk(doc, c.piece, seed, true, settings);
  if (by_reading != by_skipping) {
    fuzz::fault("skip_rest differs from reading through",
                "reading:\n" + by_reading + "\n---- skipping:\n" + by_skipping);
  }
  // Skipping where the extraction of tracks skips: every element but gpx, trk and trkseg, right
  // after its start, so that the content of one track point after another is skipped whole.
  // Over the document, and over the document as the content of three track points in a row,
  // whose content after the first repeats its tags (the reader may pass it over by its shape).
  // The second and third begin with a line break, as points' content does, so that their
  // content is skipped from its start even when the document begins with a tag: written down
  // by the second, passed over by its shape in the third.
  std::string points = "<gpx><trk><trkseg>";
  for (int i = 0; i < 3; ++i) {
    points += "<trkpt lat=\"1\" lon=\"2\">";
    if (i != 0) points += '\n';
    points += doc;
    points += "</trkpt>";
  }
  points += "</trkseg></trk></gpx>";
  for (const std::string_view d : {doc, std::string_view(points)}) {
    const std::string extracted = skip_walk::walk_as_extraction(d, SIZE_MAX, false, settings);
    const std::string extracted_fast = skip_walk::walk_as_extraction(d, SIZE_MAX, true, settings);
    if (extracted != extracted_fast) {
      fuzz::fault("skip_rest differs from reading through, skipping as the extraction does",
                  "reading:\n" + extracted + "\n---- skipping:\n" + extracted_fast);
    }
  }
  return 0;
}
