// Where each signal begins (`signal_position`), over a table of documents in which a '^' stands
// before every place a signal begins. The places are counted here from the marked text (CR LF and
// CR one line end, a column per character) and each document is read in every encoding it can be
// written in, with and without a byte-order mark, with the encoding detected or forced, whole and
// in pieces of many sizes, so that the window slides everywhere; the same places are also where
// the reader refuses a tag broken there.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "xml_reader/xml_reader.hpp"

namespace {

using xml_reader::signal_kind;
using xml_reader::text_position;

}  // namespace

namespace xml_reader {
// For GoogleTest's messages.
void PrintTo(const text_position& p, std::ostream* os) {
  *os << p.line << ":" << p.column;
}
}  // namespace xml_reader

namespace {

constexpr char marker = '^';

// The code points of well-formed UTF-8.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// The text without its markers, and the place of each marker, counted as a reader counts.
struct marked {
  std::u32string text;
  std::vector<text_position> places;
};
marked unmark(std::string_view utf8) {
  marked m;
  text_position at{1, 1};
  bool after_cr = false;
  for (const char32_t c : code_points(utf8)) {
    if (c == static_cast<char32_t>(marker)) {
      m.places.push_back(at);
      continue;
    }
    m.text += c;
    if (c == U'\n' && after_cr) {
      after_cr = false;
      continue;
    }
    after_cr = c == U'\r';
    if (c == U'\n' || c == U'\r') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return m;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string to_utf16(std::u32string_view s, bool big_endian) {
  std::string out;
  auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  for (const char32_t c : s) {
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::optional<std::string> to_latin1(std::u32string_view t) {
  std::string out;
  for (const char32_t c : t) {
    if (c > 0xFF) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

// One way of writing a document: its bytes from the text, and the settings to read them with.
struct writing {
  std::string name;
  // The text's bytes, or nothing when the text cannot be written so.
  std::optional<std::string> (*bytes)(std::u32string_view text);
  std::optional<xml_reader::encoding> forced;
  bool declared = false;  // the text begins with an XML declaration naming ISO-8859-1
};

const std::string latin1_declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

const writing writings[] = {
    {"utf8", [](std::u32string_view t) -> std::optional<std::string> { return to_utf8(t); }, {}},
    {"utf8_mark",
     [](std::u32string_view t) -> std::optional<std::string> {
       return "\xEF\xBB\xBF" + to_utf8(t);
     },
     {}},
    {"utf8_mark_forced",
     [](std::u32string_view t) -> std::optional<std::string> {
       return "\xEF\xBB\xBF" + to_utf8(t);
     },
     xml_reader::encoding::utf8},
    {"utf16le_mark",
     [](std::u32string_view t) -> std::optional<std::string> {
       return "\xFF\xFE" + to_utf16(t, false);
     },
     {}},
    {"utf16be_mark",
     [](std::u32string_view t) -> std::optional<std::string> {
       return "\xFE\xFF" + to_utf16(t, true);
     },
     {}},
    {"utf16le_mark_forced",
     [](std::u32string_view t) -> std::optional<std::string> {
       return "\xFF\xFE" + to_utf16(t, false);
     },
     xml_reader::encoding::utf16le},
    {"utf16be_forced",
     [](std::u32string_view t) -> std::optional<std::string> { return to_utf16(t, true); },
     xml_reader::encoding::utf16be},
    {"latin1_declared", to_latin1, {}, true},
    {"latin1_forced", to_latin1, xml_reader::encoding::iso_8859_1},
};

// A document as the table holds it: marked UTF-8, without an XML declaration; written in
// ISO-8859-1 with one, the places count it.
struct row {
  std::string name;
  std::string doc;
  bool long_one = false;  // read in fewer piece sizes
};

std::vector<row> rows() {
  std::string many_lines;
  for (int i = 0; i < 6000; ++i) {
    many_lines += std::string(static_cast<std::size_t>(i % 19), 'l') + "\xC3\xA9" +
                  (i % 3 == 0   ? "\r\n"
                   : i % 3 == 1 ? "\n"
                                : "\r");
  }
  std::string track_points;
  for (int i = 0; i < 40; ++i) {
    track_points += "^<trkpt lat=\"4" + std::to_string(i) + ".5\" lon=\"8.1\">^\n  ^<s>^<e>^" +
                    std::to_string(i) + "^</e>^</s>^\n  ^<s2>^<f^/>^</s2>^\n^</trkpt>";
  }
  return {
      {"root_at_the_start", "^^<gpx>^</gpx>"},
      {"root_after_spaces_and_a_comment", "^\n  <!-- c -->\r\n ^<gpx \n a='1'>^</gpx>"},
      {"doctype", "\n^<!DOCTYPE gpx [ <!ELEMENT gpx ANY> ]>\n^<gpx>^x^</gpx>"},
      {"after_multi_line_text", "^^<a>^\n  line one\n  line two\n ^<b>^x^</b>^\n^</a>"},
      {"after_cr_lf", "^^<a>^\r\n\r\n^<b^/>^\r\n \t^<c>^\r\n^</c>^\r\n^</a>"},
      {"after_cr_alone", "^^<a>^\r\r^<b>^\r^</b>^\r\n\r^</a>"},
      {"non_ascii",
       "^^<a>^\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 x^<b \xC3\xA9='1'>^\xC3\xA0^</b>^</a>"},
      {"latin1_letters",
       "^^<a>^\xC3\xA9\xC3\xA0\n\xC3\xBC^<\xC3\xA9t\xC3\xA9>^</\xC3\xA9t\xC3\xA9>^</a>"},
      {"text_beginning_with_markup", "^^<a>^<!-- c -->x^<b>^<?p i?>y^</b>^<![CDATA[<z>]]>^</a>"},
      {"references", "^^<a>^&amp;&#xE9;\n&#10;^<b ^/>^</a>"},
      {"empty_elements", "^^<a>^<b^/>^<c x=\"1\"^/>^\n^<d\n^/>^</a>"},
      {"prefixed", "^^<p:a xmlns:p='urn:p'>^<p:b>^</p:b>^\n^<p:b^/>^</p:a>"},
      {"track_points", "^^<gpx>^<trk>^<trkseg>" + track_points + "^</trkseg>^</trk>^</gpx>"},
      {"long_lines",
       "^^<a>^" + std::string(70000, 'x') + "^<b>^" + std::string(70000, 'y') + "\n" +
           std::string(300, 'z') + "^</b>^</a>",
       true},
      {"many_lines", "^^<a>^" + many_lines + "^<b>^\xC3\xA9^</b>^" + many_lines + "^</a>", true},
  };
}

// The document's signal kinds in order, read whole.
std::vector<signal_kind> kinds_of(const std::string& bytes,
                                  std::optional<xml_reader::encoding> forced) {
  xml_reader::memory_source source(bytes);
  xml_reader::xml_input_settings settings;
  settings.forced_encoding = forced;
  xml_reader::xml_input input = xml_reader::make_input(settings, source);
  std::vector<signal_kind> kinds;
  for (std::size_t depth = 0;;) {
    const xml_reader::xml_signal& s = xml_reader::read_signal(input);
    kinds.push_back(s.kind);
    if (s.kind == signal_kind::Element_start) ++depth;
    if (s.kind == signal_kind::Element_end && --depth == 0) break;
  }
  return kinds;
}

// A signal's place, and which signal it is in document order (`kinds`).
struct place_of {
  std::size_t index;
  text_position place;
  bool operator==(const place_of& o) const { return index == o.index && place == o.place; }
};
std::ostream& operator<<(std::ostream& os, const place_of& p) {
  return os << "#" << p.index << " at " << p.place.line << ":" << p.place.column;
}

// The places of the signals read from `bytes`, asked after every `every`-th signal (the others
// left to the window); with `skip`, the rest of every element whose name begins with 's' skipped
// at its start, and its end's place asked.
std::vector<place_of> read_places(const std::string& bytes, std::size_t piece, std::size_t every,
                                  bool skip, std::optional<xml_reader::encoding> forced,
                                  const std::vector<signal_kind>& kinds) {
  xml_reader::memory_source source(bytes, piece);
  xml_reader::xml_input_settings settings;
  settings.forced_encoding = forced;
  xml_reader::xml_input input = xml_reader::make_input(settings, source);
  EXPECT_THROW(xml_reader::signal_position(input), std::logic_error);
  std::vector<place_of> out;
  auto ask = [&](std::size_t index) {
    out.push_back({index, xml_reader::signal_position(input)});
    // Asked twice, the same.
    EXPECT_EQ(xml_reader::signal_position(input), out.back().place);
  };
  std::size_t index = 0;  // of the signal returned last
  const xml_reader::xml_signal* s = &xml_reader::read_signal(input);
  for (std::size_t depth = 0;;) {
    if (index % every == 0) ask(index);
    if (s->kind == signal_kind::Element_end && --depth == 0) break;
    if (s->kind == signal_kind::Element_start) {
      ++depth;
      if (skip && !s->element.name.local.empty() && s->element.name.local[0] == 's') {
        // To the element's end, which skip_rest returns.
        for (std::size_t inner = 1; inner != 0;) {
          ++index;
          if (kinds.at(index) == signal_kind::Element_start) ++inner;
          if (kinds.at(index) == signal_kind::Element_end) --inner;
        }
        xml_reader::skip_rest(input);
        --depth;
        ask(index);
      }
    }
    s = &xml_reader::read_signal(input);
    ++index;
  }
  return out;
}

// The marked document as `w` writes it: with the XML declaration first when it has one. Without
// a document type declaration, the Doctype signal stays at 1:1, before the declaration.
std::string written(const row& rw, const writing& w) {
  if (!w.declared) return rw.doc;
  if (rw.doc.find("<!DOCTYPE") != std::string::npos) return latin1_declaration + rw.doc;
  return marker + latin1_declaration + rw.doc.substr(1);
}

}  // namespace

TEST(SignalPosition, MarkedPlacesInEveryEncodingAndPiece) {
  for (const row& rw : rows()) {
    for (const writing& w : writings) {
      const marked m = unmark(written(rw, w));
      const std::optional<std::string> bytes = w.bytes(m.text);
      if (!bytes) continue;
      const std::vector<signal_kind> kinds = kinds_of(*bytes, w.forced);
      ASSERT_EQ(kinds.size(), m.places.size()) << rw.name << " in " << w.name;
      std::vector<std::size_t> pieces = {SIZE_MAX, 1, 7, 4093};
      if (!rw.long_one) {
        for (std::size_t p = 2; p <= 16; ++p) {
          if (p != 7) pieces.push_back(p);
        }
      }
      for (const std::size_t piece : pieces) {
        for (const std::size_t every : {std::size_t{1}, std::size_t{3}}) {
          for (const bool skip : {false, true}) {
            SCOPED_TRACE(testing::Message() << rw.name << " in " << w.name << ", piece " << piece
                                            << ", every " << every << (skip ? ", skipping" : ""));
            const std::vector<place_of> got =
                read_places(*bytes, piece, every, skip, w.forced, kinds);
            ASSERT_FALSE(got.empty());
            std::vector<place_of> expected;
            for (const place_of& g : got) expected.push_back({g.index, m.places.at(g.index)});
            ASSERT_EQ(got, expected);
          }
        }
      }
    }
  }
}

// A start or end tag broken right after its '<' is refused at that '<': where the signal it
// would have been begins.
TEST(SignalPosition, SameAsTheRefusalOfATagBrokenThere) {
  for (const row& rw : rows()) {
    for (const writing& w : writings) {
      const std::string doc = written(rw, w);
      const marked m = unmark(doc);
      if (!w.bytes(m.text)) continue;
      std::size_t mark = 0;
      bool root_seen = false;
      for (std::size_t at = doc.find(marker); at != std::string::npos;
           at = doc.find(marker, at + 1), ++mark) {
        if (doc[at + 1] != '<') continue;
        const std::size_t after = at + 2;
        const auto b = static_cast<unsigned char>(doc[after]);
        if (b == '!' || b == '?') continue;
        if (!root_seen) {
          // The root's start tag: a name is expected there, and refused after the '<'.
          root_seen = true;
          continue;
        }
        // The character after '<' becomes a digit, which begins no tag.
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::string broken = doc;
        broken.replace(after, len, "1");
        const std::string bytes = *w.bytes(unmark(broken).text);
        const bool small = bytes.size() < 4000 || mark % 13 == 0;
        for (const std::size_t piece : {SIZE_MAX, std::size_t{1}}) {
          if (piece == 1 && (!small || bytes.size() > 100000)) continue;
          SCOPED_TRACE(testing::Message()
                       << rw.name << " in " << w.name << ", mark " << mark << ", piece " << piece);
          xml_reader::memory_source source(bytes, piece);
          xml_reader::xml_input_settings settings;
          settings.forced_encoding = w.forced;
          xml_reader::xml_input input = xml_reader::make_input(settings, source);
          try {
            for (;;) xml_reader::read_signal(input);
          } catch (const xml_reader::xml_error& e) {
            EXPECT_EQ(e.code(), xml_reader::xml_errc::malformed_markup) << e.what();
            EXPECT_EQ((text_position{e.line(), e.column()}), m.places.at(mark)) << e.what();
            EXPECT_THROW(xml_reader::signal_position(input), std::logic_error);
          }
        }
      }
    }
  }
}
