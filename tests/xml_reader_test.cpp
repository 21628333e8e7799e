// The XML reader over tables of documents: the signals each gives, or where and why it is
// refused. Every case runs twice, once with the whole input in one read and once delivered one
// byte per read, and both runs must give the same result.
//
// Signals are written one per line: "DOCTYPE" or "DOCTYPE <text>", "START {uri}local" followed
// by "ATTR {uri}local=value" for each attribute, "END", "TEXT <text>" (texts unescaped).
//
// A refusal's position is where the reader stopped. For a fault that one character shows (a
// control character, a '"' where '>' belongs) that is the character itself; for a fault known
// only once a whole construct is read (a reference, an end tag, a name to resolve) it may be
// anywhere from the construct's first character to just past it, so the tables give the range.
#include "xml_reader/xml_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using xml_reader::memory_source;
using xml_reader::signal_kind;
using xml_reader::xml_errc;
using xml_reader::xml_error;
using xml_reader::xml_input_settings;

// Namespace declarations are delivered as ordinary attributes under this URI. xmlns="u" arrives
// with the local name xmlns and xmlns:p="u" with the local name p, which is how the tables below
// write them.
const std::string xmlns_uri = "http://www.w3.org/2000/xmlns/";
// The URI that the prefix xml has without being declared. The namespace table also declares it
// openly with this same URI, which is allowed, while binding xml to another URI is refused.
const std::string xml_uri = "http://www.w3.org/XML/1998/namespace";

// ---------------------------------------------------------------------------- running the reader

struct outcome {
  std::vector<std::string> signals;  // the signals delivered, in order
  // The fields below keep their initial values unless this is set, so two accepted runs are equal
  // as soon as their signals are.
  bool refused = false;
  xml_errc code{};
  std::string kind;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string message;

  // Compares the fields one by one, the message and the position among them. Two runs of the same
  // bytes are therefore held to the same wording of a refusal, not just to the same code.
  bool operator==(const outcome&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it when a comparison fails.
// PrintToString escapes what cannot be printed, so control characters in a signal stay visible in
// the report.
std::ostream& operator<<(std::ostream& os, const outcome& o) {
  os << "{";
  for (const std::string& s : o.signals) os << "\n  " << testing::PrintToString(s);
  if (o.refused) {
    os << "\n  refused (code " << static_cast<int>(o.code) << ") at " << o.line << ":" << o.column
       << ": " << o.kind;
  }
  return os << "\n}";
}

// A name without a namespace comes out as {}a, so an expected line shows that there is none
// instead of leaving the question open.
std::string name_text(const xml_reader::xml_name& n) {
  return "{" + std::string(n.uri) + "}" + std::string(n.local);
}

// Reads `bytes` given `piece` bytes per read until the root element's end, a refusal, or
// `max_reads` signals have been read. A refusal is recorded; any other exception passes out.
outcome run(std::string_view bytes, std::size_t piece, const xml_input_settings& settings = {},
            std::size_t max_reads = SIZE_MAX) {
  outcome out;
  // Declared before the input, and so destroyed after it: the reader made from the source cannot
  // outlive it.
  memory_source source(bytes, piece);
  xml_reader::xml_input input = xml_reader::make_input(settings, source);
  std::size_t depth = 0;
  try {
    // Counts the signals asked for, not bytes. Cases that stop early use it to see what has been
    // delivered before a fault further on in the document is met.
    for (std::size_t reads = 0; reads < max_reads; ++reads) {
      const xml_reader::xml_signal& s = xml_reader::read_signal(input);
      switch (s.kind) {
        case signal_kind::Doctype:
          // The declaration may be absent. Then the signal is written as the bare word, which the
          // tables expect for documents without a doctype.
          out.signals.push_back(s.doctype() ? "DOCTYPE " + std::string(*s.doctype()) : "DOCTYPE");
          break;
        case signal_kind::Element_start:
          out.signals.push_back("START " + name_text(s.element.name));
          // Names and values are copied into strings before the next signal is read, so the
          // recorded outcome does not depend on how long the signal's own storage stays valid.
          for (const xml_reader::attribute& a : s.element.attributes) {
            out.signals.push_back("ATTR " + name_text(a.name) + "=" + std::string(a.value));
          }
          ++depth;
          break;
        case signal_kind::Element_end:
          out.signals.push_back("END");
          // This is not an xml_error, so the handler below does not catch it: the test fails
          // instead of recording a refusal. The same holds for an empty text.
          if (depth == 0) throw std::logic_error("an end signal with no element open");
          // Ends the run at the root's end. For <a><b/></a> the depth goes 1, 2, 1, 0, and the
          // fourth change returns. Another read at this point would be a fault of the caller.
          if (--depth == 0) return out;
          break;
        case signal_kind::Text:
          if (s.text.empty()) throw std::logic_error("an empty Text signal");
          out.signals.push_back("TEXT " + std::string(s.text));
          break;
      }
    }
  } catch (const xml_error& e) {
    // The signals recorded so far are kept, so a case can state both what arrived and where the
    // reader then stopped.
    out.refused = true;
    out.code = e.code();
    out.kind = e.kind();
    out.line = e.line();
    out.column = e.column();
    out.message = e.message();
  }
  // Reached after a refusal, or when max_reads signals have been read with the root still open.
  return out;
}

// ---------------------------------------------------------------------------- the tables

// A refusal: its code, optionally a part of the kind's text, the line, and the column or range
// of columns.
struct refusal {
  refusal(xml_errc error_code, std::string kind_part, std::uint64_t at_line,
          std::uint64_t at_column, std::uint64_t up_to_column = 0)
      : code(error_code),
        kind(std::move(kind_part)),
        line(at_line),
        column(at_column),
        last_column(up_to_column) {}
  refusal(xml_errc error_code, std::uint64_t at_line, std::uint64_t at_column,
          std::uint64_t up_to_column = 0)
      : refusal(error_code, "", at_line, at_column, up_to_column) {}
  xml_errc code;
  std::string kind;
  std::uint64_t line;
  std::uint64_t column;
  // Zero can serve as the mark because columns are counted from 1; even a refusal of empty input
  // stands at column 1.
  std::uint64_t last_column;  // 0: exactly `column`
};

struct reader_case {
  // The defaults let a table row stop after its signals: such a row must be accepted and is read
  // to the root's end. To give a limit on an accepted input, a row has to pass std::nullopt for
  // the refusal first.
  reader_case(std::string case_name, std::string bytes, std::vector<std::string> delivered,
              std::optional<refusal> refusal_expected = std::nullopt, std::size_t reads = SIZE_MAX)
      : name(std::move(case_name)),
        input(std::move(bytes)),
        signals(std::move(delivered)),
        refused(std::move(refusal_expected)),
        max_reads(reads) {}
  std::string name;
  std::string input;
  std::vector<std::string> signals;  // delivered before the end or the refusal
  std::optional<refusal> refused;
  std::size_t max_reads;  // stop after this many signals
};

// GoogleTest prints the parameter of a failing test with this. The name is enough, where the
// fields could run to many thousands of bytes.
std::ostream& operator<<(std::ostream& os, const reader_case& c) {
  return os << c.name;
}

// GoogleTest makes this a part of the test's name, so a row's name must be unique within its suite
// and made of letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<reader_case>& info) {
  return info.param.name;
}

// Judges one row. The two ways of delivering the bytes are compared with each other first, and the
// remaining demands are then made on the run with the whole input alone.
void check(const reader_case& c, const xml_input_settings& settings = {}) {
  const outcome whole = run(c.input, SIZE_MAX, settings, c.max_reads);
  // One byte per read puts a boundary inside every sequence of several bytes: a reference, a line
  // end of two characters, a multi-byte character, the mark at the start.
  const outcome bytewise = run(c.input, 1, settings, c.max_reads);
  EXPECT_EQ(whole, bytewise) << "whole input and one byte per read differ";
  EXPECT_EQ(whole.signals, c.signals);
  if (!c.refused) {
    EXPECT_FALSE(whole.refused) << "refused at " << whole.line << ":" << whole.column << ": "
                                << whole.kind;
    // A row without a refusal is done here; reading on would dereference an empty optional.
    return;
  }
  // Has to stop the function: without a refusal the code and position are still at their initial
  // values, and the checks below would only add noise.
  ASSERT_TRUE(whole.refused) << "accepted";
  const refusal& r = *c.refused;
  EXPECT_EQ(whole.code, r.code) << whole.kind;
  // A search for a part of the text, so a row can name the word that matters, such as an entity's
  // name, and leave the rest of the wording open.
  EXPECT_NE(whole.kind.find(r.kind), std::string::npos)
      << "kind \"" << whole.kind << "\" lacks \"" << r.kind << "\"";
  EXPECT_EQ(whole.line, r.line) << whole.kind;
  if (r.last_column == 0) {
    EXPECT_EQ(whole.column, r.column) << whole.kind;
  } else {
    // Both ends belong to the range. It is used for faults that show only after a whole construct
    // has been read, where several positions are acceptable.
    EXPECT_GE(whole.column, r.column) << whole.kind;
    EXPECT_LE(whole.column, r.last_column) << whole.kind;
  }
}

// UTF-16 bytes of `s`, little- or big-endian.
std::string utf16(std::u16string_view s, bool big_endian) {
  std::string out;
  // Goes by code units, not by characters, so the two halves of a surrogate pair are written one
  // after the other, each with its own byte order. U+1F600 is D83D DE00 and gives 3D D8 00 DE in
  // little-endian order.
  for (const char16_t u : s) {
    const char lo = static_cast<char>(u & 0xFF);
    const char hi = static_cast<char>(u >> 8);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}
std::string le(std::u16string_view s) {
  return utf16(s, false);
}
std::string be(std::u16string_view s) {
  return utf16(s, true);
}
// The byte-order mark in UTF-8; the two further down are the same mark in UTF-16. They are put in
// front of a document by the cases that need one, since the helpers that encode UTF-16 add none.
const std::string bom8 = "\xEF\xBB\xBF";
// `n` times U+00E9 in UTF-8.
std::string e_acute_times(std::size_t n) {
  std::string s;
  // Each round adds two bytes for one character, so 70000 rounds give 140000 bytes. The difference
  // matters where input bytes, decoded bytes and columns have to be told apart.
  for (std::size_t i = 0; i < n; ++i) s += "\xC3\xA9";
  return s;
}
const std::string bom_le = "\xFF\xFE";
const std::string bom_be = "\xFE\xFF";

// ---------------------------------------------------------------------------- stream shapes

class StreamShape : public testing::TestWithParam<reader_case> {};
// The suites that take a reader_case share this body. Their classes exist to group the tables, so
// that a failing row is reported under its subject.
TEST_P(StreamShape, Signals) {
  check(GetParam());
}

// The reader works one signal ahead, which the rows with gpx inside r measure. <r><gpx></gpx> has
// 14 characters, so the refusal stands at column 15 and gpx's END is lost. With <x y="1"> behind
// it, four reads succeed: the tag is parsed only as far as its attributes. The fifth read closes
// the tag, goes on to the byte after it at column 24 and fails there. After the root's own end
// nothing more is examined, so rows may put any bytes there.
INSTANTIATE_TEST_SUITE_P(
    Reader, StreamShape,
    testing::Values(
        reader_case{"empty_element_gives_start_and_end", "<a/>", {"DOCTYPE", "START {}a", "END"}},
        reader_case{"declaration_and_doctype",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE a>\n<a></a>",
                    {"DOCTYPE <!DOCTYPE a>", "START {}a", "END"}},
        reader_case{"doctype_comments_removed_literals_kept",
                    "<!DOCTYPE a [\n<!-- one > \" ' -->\n<!ELEMENT a (#PCDATA)>\n"
                    "<!ENTITY e \"<!--x-->\">]><a/>",
                    {"DOCTYPE <!DOCTYPE a [\n\n<!ELEMENT a (#PCDATA)>\n<!ENTITY e \"<!--x-->\">]>",
                     "START {}a", "END"}},
        reader_case{
            "doctype_quotes_hold_angle_brackets",
            "<!DOCTYPE a SYSTEM \"x>y\" [<!ENTITY e 'a\"b>'>]><a/>",
            {"DOCTYPE <!DOCTYPE a SYSTEM \"x>y\" [<!ENTITY e 'a\"b>'>]>", "START {}a", "END"}},
        reader_case{"doctype_line_ends_normalised",
                    "<!DOCTYPE a [\r\n<!ENTITY e \"x\">\r]><a/>",
                    {"DOCTYPE <!DOCTYPE a [\n<!ENTITY e \"x\">\n]>", "START {}a", "END"}},
        reader_case{"comments_pis_whitespace_outside_root_give_nothing",
                    "<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n<!DOCTYPE a>\n<!-- d -->\n"
                    "<?pi?>\n<a/>\n<!-- after -->\n",
                    {"DOCTYPE <!DOCTYPE a>", "START {}a", "END"}},
        reader_case{"attributes_in_order",
                    "<a x=\"1\" y='2'/>",
                    {"DOCTYPE", "START {}a", "ATTR {}x=1", "ATTR {}y=2", "END"}},
        reader_case{"indentation_arrives_as_text",
                    "<a>\n  <b/>\n  <c></c>\n</a>",
                    {"DOCTYPE", "START {}a", "TEXT \n  ", "START {}b", "END", "TEXT \n  ",
                     "START {}c", "END", "TEXT \n", "END"}},
        reader_case{
            "non_ascii_names",
            "<\xC3\xA9l\xC3\xA9ment \xC3\xBC.x-1=\"\xC3\xB6\"/>",
            {"DOCTYPE", "START {}\xC3\xA9l\xC3\xA9ment", "ATTR {}\xC3\xBC.x-1=\xC3\xB6", "END"}},
        reader_case{"end_tag_with_white_space_before_gt",
                    "<a><b></b \n\t></a >",
                    {"DOCTYPE", "START {}a", "START {}b", "END", "END"}},
        reader_case{"garbage_after_root_not_read",
                    "<gpx></gpx>not xml <<< &&& </x>",
                    {"DOCTYPE", "START {}gpx", "END"}},
        reader_case{"invalid_bytes_after_root_not_read",
                    "<gpx/>\xFF\xFE\x00\x01\xC0"s,
                    {"DOCTYPE", "START {}gpx", "END"}},
        reader_case{"second_root_not_read", "<gpx/><gpx>", {"DOCTYPE", "START {}gpx", "END"}},
        reader_case{"unfinished_comment_after_root_not_read",
                    "<gpx></gpx>\n<!-- ",
                    {"DOCTYPE", "START {}gpx", "END"}},
        // gpx inside another root: the signal after gpx's end is parsed before its END is
        // returned, so an input ending or broken there costs the END.
        reader_case{"inner_gpx_then_end_of_input",
                    "<r><gpx></gpx>",
                    {"DOCTYPE", "START {}r", "START {}gpx"},
                    refusal{xml_errc::unexpected_end, "ends", 1, 15},
                    4},
        reader_case{"inner_gpx_then_text_to_end_of_input",
                    "<r><gpx></gpx>text",
                    {"DOCTYPE", "START {}r", "START {}gpx"},
                    refusal{xml_errc::unexpected_end, "ends", 1, 19},
                    4},
        reader_case{"inner_gpx_then_broken_markup",
                    "<r><gpx></gpx><\x01</r>",
                    {"DOCTYPE", "START {}r", "START {}gpx"},
                    refusal{xml_errc::char_not_allowed, 1, 15, 16},
                    4},
        reader_case{"inner_gpx_then_start_tag_read_as_far_as_its_attributes",
                    "<r><gpx></gpx><x y=\"1\">\xFF\xFF",
                    {"DOCTYPE", "START {}r", "START {}gpx", "END"},
                    std::nullopt,
                    4},
        reader_case{"inner_gpx_next_start_tag_closed_with_the_signal_after",
                    "<r><gpx></gpx><x y=\"1\">\xFF\xFF",
                    {"DOCTYPE", "START {}r", "START {}gpx", "END"},
                    refusal{xml_errc::malformed_utf8, "UTF-8", 1, 24},
                    5}),
    case_name);

// Reading on after the root's end, or after a refusal, is a caller's fault.
TEST(Reader, ReadAfterRootEndIsLogicError) {
  memory_source source("<a/>");
  xml_reader::xml_input input = xml_reader::make_input({}, source);
  EXPECT_EQ(xml_reader::read_signal(input).kind, signal_kind::Doctype);
  EXPECT_EQ(xml_reader::read_signal(input).kind, signal_kind::Element_start);
  EXPECT_EQ(xml_reader::read_signal(input).kind, signal_kind::Element_end);
  // The three signals of <a/> are used up. The fourth read must be reported as a mistake of the
  // program, not as a fault in the document.
  EXPECT_THROW(xml_reader::read_signal(input), std::logic_error);
}

TEST(Reader, ReadAfterRefusalIsLogicError) {
  memory_source source("<a>&bad;</a>");
  xml_reader::xml_input input = xml_reader::make_input({}, source);
  EXPECT_EQ(xml_reader::read_signal(input).kind, signal_kind::Doctype);
  // The fault belongs to the text, but the call that would return a's start meets it while looking
  // ahead. The reader is spent after that, so the next call must give a logic_error and not the
  // same refusal again.
  EXPECT_THROW(xml_reader::read_signal(input), xml_error);
  EXPECT_THROW(xml_reader::read_signal(input), std::logic_error);
}

// A source that fails when asked for bytes past the document: reading stops at the root's end
// tag, so a reader on a pipe whose writer stays open does not wait for more input.
class no_more_source final : public xml_reader::byte_source {
 public:
  // Hands both values to the inner source, so the test can deliver the document whole or byte by
  // byte and still notice a request made after the last byte.
  no_more_source(std::string_view bytes, std::size_t piece) : inner_(bytes, piece) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = inner_.read(buffer, size);
    // A count of 0 is how a source says that it has no more. Here that turns into an exception, so
    // a reader that asks once too often cannot go unnoticed.
    if (n == 0) throw std::runtime_error("read past the root element");
    return n;
  }

 private:
  memory_source inner_;
};

TEST(Reader, DoesNotAskForBytesAfterRootEnd) {
  for (const std::size_t piece : {std::size_t{1}, SIZE_MAX}) {
    SCOPED_TRACE(piece);
    // The number is that of the signals up to the root's end, with the DOCTYPE that is given even
    // without a declaration. <gpx><trk/></gpx> makes 5: DOCTYPE, two starts and two ends. The end
    // tag spread over a line shows that reading goes as far as its '>' and no further.
    const std::pair<const char*, int> docs[] = {
        {"<gpx><trk/></gpx>", 5}, {"<gpx/>", 3}, {"<gpx></gpx \n>", 3}, {"<gpx>x</gpx>", 4}};
    for (const auto& [doc, signals] : docs) {
      SCOPED_TRACE(doc);
      no_more_source source(doc, piece);
      xml_reader::xml_input input = xml_reader::make_input({}, source);
      int reads = 0;
      try {
        for (int depth = 0;;) {
          const xml_reader::xml_signal& s = xml_reader::read_signal(input);
          ++reads;
          if (s.kind == signal_kind::Element_start) ++depth;
          // The depth is lowered only when the signal is an end, because && does not evaluate its
          // right side otherwise. The loop leaves at the root's end without asking for another
          // signal.
          if (s.kind == signal_kind::Element_end && --depth == 0) break;
        }
      } catch (const std::runtime_error& e) {
        // Caught here so that the report carries the traces with the document and the piece size.
        // The count below then also fails, since the signals after the throw are missing.
        ADD_FAILURE() << e.what();
      }
      EXPECT_EQ(reads, signals);
    }
  }
}

// A read error of the source passes out unchanged.
TEST(Reader, SourceErrorPassesOut) {
  // Fails at its very first read, so the first signal asked for must already let the error out.
  // The type range_error is seldom thrown by other code, which makes it easy to tell that this
  // very exception came through and was not wrapped in an xml_error.
  struct failing final : xml_reader::byte_source {
    std::size_t read(char*, std::size_t) override { throw std::range_error("disk on fire"); }
  } source;
  xml_reader::xml_input input = xml_reader::make_input({}, source);
  EXPECT_THROW(xml_reader::read_signal(input), std::range_error);
}

// ---------------------------------------------------------------------------- text

class Text : public testing::TestWithParam<reader_case> {};
TEST_P(Text, Signals) {
  check(GetParam());
}

// Text is merged until a tag comes: in x<!--c-->y<![CDATA[<]]> the comment and the CDATA marks
// vanish and one TEXT xy< remains. Line ends are normalised as they stand in the input, so CR CR
// LF is two of them, while &#13; is a character the author asked for and stays a CR. In the CDATA
// row the content ends at the last two brackets before '>', so x]]y]]]]> yields x]]y]].
INSTANTIATE_TEST_SUITE_P(
    Reader, Text,
    testing::Values(
        reader_case{"merged_across_comment_and_cdata",
                    "<a>x<!--c-->y<![CDATA[<]]></a>",
                    {"DOCTYPE", "START {}a", "TEXT xy<", "END"}},
        reader_case{"merged_across_processing_instructions",
                    "<a>x<?pi data?>y<?pi2?></a>",
                    {"DOCTYPE", "START {}a", "TEXT xy", "END"}},
        reader_case{"references_replaced",
                    "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;&#233;</a>",
                    {"DOCTYPE", "START {}a", "TEXT <>&'\"AB\xF0\x9F\x98\x80\xC3\xA9", "END"}},
        reader_case{"nothing_but_comments_pis_and_empty_cdata_gives_no_text",
                    "<a><!--c--><?p?><![CDATA[]]></a>",
                    {"DOCTYPE", "START {}a", "END"}},
        reader_case{"split_by_elements",
                    "<a>x<b/>y</a>",
                    {"DOCTYPE", "START {}a", "TEXT x", "START {}b", "END", "TEXT y", "END"}},
        reader_case{"brackets_and_gt_without_cdata_end",
                    "<a>]] ]]&gt; > ]</a>",
                    {"DOCTYPE", "START {}a", "TEXT ]] ]]> > ]", "END"}},
        reader_case{"cdata_taken_literally",
                    "<a><![CDATA[x]]y]]]]><![CDATA[<&amp;\r\n]]></a>",
                    {"DOCTYPE", "START {}a", "TEXT x]]y]]<&amp;\n", "END"}},
        reader_case{"line_ends_normalised",
                    "<a>1\r\n2\r3\r\r\n4\n</a>",
                    {"DOCTYPE", "START {}a", "TEXT 1\n2\n3\n\n4\n", "END"}},
        // A tab ends what a CR began: the LF after it is a line end of its own.
        reader_case{"cr_tab_lf", "<a>\r\t\n</a>", {"DOCTYPE", "START {}a", "TEXT \n\t\n", "END"}},
        reader_case{"character_references_to_line_ends_kept",
                    "<a>&#13;&#xA;&#9;&#xd;</a>",
                    {"DOCTYPE", "START {}a", "TEXT \r\n\t\r", "END"}},
        reader_case{"multibyte_characters",
                    "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\x85\x7F</a>",
                    {"DOCTYPE", "START {}a",
                     "TEXT \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\x85\x7F", "END"}},
        reader_case{
            "xml_space_changes_nothing",
            "<a xml:space=\"default\">  x  </a>",
            {"DOCTYPE", "START {}a", "ATTR {" + xml_uri + "}space=default", "TEXT   x  ", "END"}}),
    case_name);

// ---------------------------------------------------------------------------- an element's text
//
// An element without attributes holding only character data, as ele and time do, and what stops
// that from being taken as one: the text and the end come out as any other content's. A refusal
// in the end tag fails the call that would return the text, which has it as its look-ahead.

class QuickText : public testing::TestWithParam<reader_case> {};
TEST_P(QuickText, Signals) {
  check(GetParam());
}

// Where an end tag differs by one letter, one less or one more, a comparison of too few bytes
// would let it pass. In <a><ele>1</elf> the end tag takes columns 10 to 15, and the refusal may
// stand from 11 to 16. The text 1 is not delivered, as its call already looks at the end tag. With
// x]]>y the fault lies in the text itself, so it is START b that is lost.
INSTANTIATE_TEST_SUITE_P(
    Reader, QuickText,
    testing::Values(
        reader_case{"text_then_end",
                    "<a>\n <ele>408.1</ele>\n <e/></a>",
                    {"DOCTYPE", "START {}a", "TEXT \n ", "START {}ele", "TEXT 408.1", "END",
                     "TEXT \n ", "START {}e", "END", "END"}},
        reader_case{"empty",
                    "<a><b></b>x</a>",
                    {"DOCTYPE", "START {}a", "START {}b", "END", "TEXT x", "END"}},
        reader_case{"the_root_alone", "<a> t </a>", {"DOCTYPE", "START {}a", "TEXT  t ", "END"}},
        reader_case{"prefixed_name",
                    "<a xmlns:p=\"u\"><p:b>x</p:b></a>",
                    {"DOCTYPE", "START {}a", "ATTR {" + xmlns_uri + "}p=u", "START {u}b", "TEXT x",
                     "END", "END"}},
        reader_case{"end_tag_with_another_last_letter",
                    "<a><ele>1</elf></a>",
                    {"DOCTYPE", "START {}a", "START {}ele"},
                    refusal{xml_errc::mismatched_end_tag, 1, 11, 16}},
        reader_case{"end_tag_one_letter_shorter",
                    "<a><ele>1</el></a>",
                    {"DOCTYPE", "START {}a", "START {}ele"},
                    refusal{xml_errc::mismatched_end_tag, 1, 11, 15}},
        reader_case{"end_tag_one_letter_longer",
                    "<a><ele>1</elex></a>",
                    {"DOCTYPE", "START {}a", "START {}ele"},
                    refusal{xml_errc::mismatched_end_tag, 1, 11, 17}},
        reader_case{"end_tag_with_white_space",
                    "<a><b>x</b \n></a>",
                    {"DOCTYPE", "START {}a", "START {}b", "TEXT x", "END", "END"}},
        reader_case{"cdata_end_in_text",
                    "<a><b>x]]>y</b></a>",
                    {"DOCTYPE", "START {}a"},
                    refusal{xml_errc::malformed_markup, 1, 8}},
        reader_case{"bracket_in_text",
                    "<a><b>x]y</b></a>",
                    {"DOCTYPE", "START {}a", "START {}b", "TEXT x]y", "END", "END"}},
        reader_case{"reference_in_text",
                    "<a><b>x&amp;y</b></a>",
                    {"DOCTYPE", "START {}a", "START {}b", "TEXT x&y", "END", "END"}},
        reader_case{"comment_in_text",
                    "<a><b>x<!--c-->y</b></a>",
                    {"DOCTYPE", "START {}a", "START {}b", "TEXT xy", "END", "END"}},
        reader_case{"child_element",
                    "<a><b>x<c/>y</b></a>",
                    {"DOCTYPE", "START {}a", "START {}b", "TEXT x", "START {}c", "END", "TEXT y",
                     "END", "END"}},
        reader_case{"space_before_the_tags_end",
                    "<a><b >x</b></a>",
                    {"DOCTYPE", "START {}a", "START {}b", "TEXT x", "END", "END"}},
        reader_case{"text_of_an_element_with_attributes",
                    "<a><b c=\"1\">x</b></a>",
                    {"DOCTYPE", "START {}a", "START {}b", "ATTR {}c=1", "TEXT x", "END", "END"}}),
    case_name);

// ---------------------------------------------------------------------------- attributes

class AttributeValue : public testing::TestWithParam<reader_case> {};
TEST_P(AttributeValue, Signals) {
  check(GetParam());
}

// Values are trimmed and inner runs of white space become one space, so " 45.5 " arrives as 45.5.
// This also holds for white space written as references: &#32;&#9;x&#10;&#13;y&#x20; gives x y,
// whereas in text such references are kept. Two attributes of the same name are both delivered in
// order, so a caller who cares about repeats has to look for them.
INSTANTIATE_TEST_SUITE_P(
    Reader, AttributeValue,
    testing::Values(
        reader_case{"spaces_around_trimmed",
                    "<trkpt lat=\" 45.5 \" lon=\"\t7.25\n\"/>",
                    {"DOCTYPE", "START {}trkpt", "ATTR {}lat=45.5", "ATTR {}lon=7.25", "END"}},
        reader_case{"inner_line_feed_and_tab_become_one_space",
                    "<a v=\"1\n\t2\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {}v=1 2", "END"}},
        reader_case{"inner_runs_collapsed",
                    "<a v=\"  a  \t b  c\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {}v=a b c", "END"}},
        reader_case{"white_space_from_references_trimmed_and_collapsed",
                    "<a v=\"&#32;&#9;x&#10;&#13;y&#x20;\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {}v=x y", "END"}},
        reader_case{"line_ends_normalised_then_trimmed",
                    "<a v=\"\r\nx\ry\r\n\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {}v=x y", "END"}},
        reader_case{"predefined_entities",
                    "<a v=\"&lt;&amp;&quot;&apos;&gt;\" w=\">&#60;\xC3\xA9&#x1F600;\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {}v=<&\"'>",
                     "ATTR {}w=><\xC3\xA9\xF0\x9F\x98\x80", "END"}},
        reader_case{"quotes_of_the_other_kind",
                    "<a v='\"x\"' w=\"'y'\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {}v=\"x\"", "ATTR {}w='y'", "END"}},
        reader_case{"repeated_attribute_both_arrive",
                    "<a x=\"1\" x=\"2\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {}x=1", "ATTR {}x=2", "END"}},
        reader_case{"empty_and_white_space_only",
                    "<a v=\"\" w=\" \n \"/>",
                    {"DOCTYPE", "START {}a", "ATTR {}v=", "ATTR {}w=", "END"}},
        reader_case{"white_space_around_equals",
                    "<a v = \"1\"\n w\t=\t'2' ></a>",
                    {"DOCTYPE", "START {}a", "ATTR {}v=1", "ATTR {}w=2", "END"}}),
    case_name);

// ---------------------------------------------------------------------------- namespaces

class Namespaces : public testing::TestWithParam<reader_case> {};
TEST_P(Namespaces, Signals) {
  check(GetParam());
}

// Used as the default namespace in the first row, where it must reach the child trk without being
// declared again, while the attribute version, having no prefix, stays outside any namespace.
const std::string gpx_ns = "http://www.topografix.com/GPX/1/1";

// Names are resolved when the whole tag is known, so p:a may stand before xmlns:p. A binding ends
// with its element: after </c> the prefix p is unknown again, and the look-ahead that finds this
// out costs c's END. Faults in the root's start tag leave no signals at all, because that tag is
// read before DOCTYPE is returned. An end tag must repeat the written name: </q:g> does not close
// <p:g>, even with both prefixes bound to u.
INSTANTIATE_TEST_SUITE_P(
    Reader, Namespaces,
    testing::Values(
        reader_case{
            "default_namespace_on_root",
            "<gpx xmlns=\"" + gpx_ns + "\" version=\"1.1\"><trk/></gpx>",
            {"DOCTYPE", "START {" + gpx_ns + "}gpx", "ATTR {" + xmlns_uri + "}xmlns=" + gpx_ns,
             "ATTR {}version=1.1", "START {" + gpx_ns + "}trk", "END", "END"}},
        reader_case{"prefixed_names",
                    "<p:g xmlns:p=\"urn:p\" p:a=\"1\" b=\"2\"><p:c/></p:g>",
                    {"DOCTYPE", "START {urn:p}g", "ATTR {" + xmlns_uri + "}p=urn:p",
                     "ATTR {urn:p}a=1", "ATTR {}b=2", "START {urn:p}c", "END", "END"}},
        reader_case{"declaration_after_its_use_in_the_same_tag",
                    "<p:g p:a=\"1\" xmlns:p=\"urn:p\"/>",
                    {"DOCTYPE", "START {urn:p}g", "ATTR {urn:p}a=1",
                     "ATTR {" + xmlns_uri + "}p=urn:p", "END"}},
        reader_case{"declared_uri_normalised_like_any_value",
                    "<p:g xmlns:p=\" urn:p \"/>",
                    {"DOCTYPE", "START {urn:p}g", "ATTR {" + xmlns_uri + "}p=urn:p", "END"}},
        reader_case{"xml_prefix_bound_from_the_start",
                    "<a xml:lang=\"en\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {" + xml_uri + "}lang=en", "END"}},
        reader_case{"xml_prefix_may_be_declared_with_its_own_uri",
                    "<a xmlns:xml=\"" + xml_uri + "\"/>",
                    {"DOCTYPE", "START {}a", "ATTR {" + xmlns_uri + "}xml=" + xml_uri, "END"}},
        reader_case{"default_namespace_undeclared_and_scoped",
                    "<g xmlns=\"urn:d\"><c xmlns=\"\"><d/></c><e/></g>",
                    {"DOCTYPE", "START {urn:d}g", "ATTR {" + xmlns_uri + "}xmlns=urn:d",
                     "START {}c", "ATTR {" + xmlns_uri + "}xmlns=", "START {}d", "END", "END",
                     "START {urn:d}e", "END", "END"}},
        reader_case{"inner_binding_shadows_and_then_ends",
                    "<g xmlns:p=\"urn:1\"><c xmlns:p=\"urn:2\"><p:d/></c><p:e/></g>",
                    {"DOCTYPE", "START {}g", "ATTR {" + xmlns_uri + "}p=urn:1", "START {}c",
                     "ATTR {" + xmlns_uri + "}p=urn:2", "START {urn:2}d", "END", "END",
                     "START {urn:1}e", "END", "END"}},
        reader_case{"default_scope_ends_with_its_element",
                    "<g><c xmlns=\"urn:c\"/><d/></g>",
                    {"DOCTYPE", "START {}g", "START {urn:c}c",
                     "ATTR {" + xmlns_uri + "}xmlns=urn:c", "END", "START {}d", "END", "END"}},
        // Between two start tags of one shape, a declaration the quick reading of tags leaves
        // to the full one: the second tag is in the new default namespace.
        reader_case{"default_namespace_declared_between_tags_of_one_shape",
                    "<r><t a=\"1\"/><s xmlns = \"u\"><t a=\"2\"/></s><t a=\"3\"/></r>",
                    {"DOCTYPE", "START {}r", "START {}t", "ATTR {}a=1", "END", "START {u}s",
                     "ATTR {" + xmlns_uri + "}xmlns=u", "START {u}t", "ATTR {}a=2", "END", "END",
                     "START {}t", "ATTR {}a=3", "END", "END"}},
        reader_case{"prefix_declared_between_tags_of_one_shape",
                    "<r xmlns:p=\"v\"><p:t a=\"1\"/><s xmlns:p = \"u\"><p:t a=\"2\"/></s>"
                    "<p:t a=\"3\"/></r>",
                    {"DOCTYPE", "START {}r", "ATTR {" + xmlns_uri + "}p=v", "START {v}t",
                     "ATTR {}a=1", "END", "START {}s", "ATTR {" + xmlns_uri + "}p=u", "START {u}t",
                     "ATTR {}a=2", "END", "END", "START {v}t", "ATTR {}a=3", "END", "END"}},
        reader_case{"unbound_element_prefix",
                    "<p:g/>",
                    {},
                    refusal{xml_errc::unbound_prefix, "prefix", 1, 2, 5}},
        reader_case{"unbound_attribute_prefix",
                    "<g q:a=\"1\"/>",
                    {},
                    refusal{xml_errc::unbound_prefix, "prefix", 1, 4, 11}},
        reader_case{"prefix_scope_ended",
                    "<g><c xmlns:p=\"u\"><p:d/></c><p:e/></g>",
                    {"DOCTYPE", "START {}g", "START {}c", "ATTR {" + xmlns_uri + "}p=u",
                     "START {u}d", "END"},
                    refusal{xml_errc::unbound_prefix, "prefix", 1, 29, 33}},
        reader_case{"prefix_bound_to_empty_uri",
                    "<g xmlns:p=\"\"/>",
                    {},
                    refusal{xml_errc::unbound_prefix, "prefix", 1, 4, 14}},
        reader_case{"xmlns_prefix_declared",
                    "<g xmlns:xmlns=\"urn:x\"/>",
                    {},
                    refusal{xml_errc::reserved_namespace, "xmlns", 1, 4, 23}},
        reader_case{"xml_prefix_bound_elsewhere",
                    "<g xmlns:xml=\"urn:x\"/>",
                    {},
                    refusal{xml_errc::reserved_namespace, "xml", 1, 4, 21}},
        reader_case{"element_prefix_xmlns",
                    "<xmlns:g/>",
                    {},
                    refusal{xml_errc::reserved_namespace, "xmlns", 1, 2, 9}},
        reader_case{"name_with_two_colons",
                    "<a:b:c xmlns:a=\"u\"/>",
                    {},
                    refusal{xml_errc::malformed_name, 1, 2, 19}},
        reader_case{"name_with_two_colons_after_non_ascii_prefix",
                    "<\xC3\xA9:b:c xmlns:\xC3\xA9=\"u\"/>",
                    {},
                    refusal{xml_errc::malformed_name,
                            "the name \xC3\xA9:b: holds more than one colon", 1, 5}},
        reader_case{
            "name_with_empty_prefix", "<:a/>", {}, refusal{xml_errc::malformed_name, 1, 2, 4}},
        reader_case{"name_with_empty_local_part",
                    "<a: xmlns:a=\"u\"/>",
                    {},
                    refusal{xml_errc::malformed_name, 1, 2, 16}},
        // A local part must begin with a name start character, as a name must.
        reader_case{"element_local_part_beginning_with_a_digit",
                    "<g xmlns:p=\"u\"><p:1a/></g>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_name, "no local part", 1, 17, 20}},
        reader_case{"attribute_local_part_beginning_with_a_digit",
                    "<g xmlns:p=\"u\" p:1a=\"v\"/>",
                    {},
                    refusal{xml_errc::malformed_name, "no local part", 1, 16, 19}},
        reader_case{"local_part_beginning_with_a_hyphen_or_full_stop",
                    "<g xmlns:p=\"u\"><p:a/><p:-a/><p:.a/></g>",
                    {"DOCTYPE", "START {}g", "ATTR {" + xmlns_uri + "}p=u", "START {u}a"},
                    refusal{xml_errc::malformed_name, "no local part", 1, 23, 26}},
        reader_case{"end_tag_must_repeat_the_prefix",
                    "<p:g xmlns:p=\"u\" xmlns:q=\"u\"></q:g>",
                    {"DOCTYPE"},
                    refusal{xml_errc::mismatched_end_tag, 1, 30, 36}}),
    case_name);

// ---------------------------------------------------------------------------- encodings

class Encoding : public testing::TestWithParam<reader_case> {};
TEST_P(Encoding, Signals) {
  check(GetParam());
}

// A mark at the start decides over the declaration, so after a UTF-8 mark even a declared koi8-r
// does no harm; without the mark that name is refused. UTF-16LE and UTF-16BE may be declared in
// single bytes and take effect after the declaration, but a plain utf-16 without a mark does not
// tell the byte order and is refused. The mark is no column: in the surrogate rows the fault
// behind <a> stands at column 4.
INSTANTIATE_TEST_SUITE_P(
    Reader, Encoding,
    testing::Values(
        reader_case{"utf8_mark_overrides_declared_latin1",
                    bom8 + "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xC3\xA9</a>",
                    {"DOCTYPE", "START {}a", "TEXT \xC3\xA9", "END"}},
        reader_case{"utf8_mark_overrides_declared_utf16",
                    bom8 + "<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>",
                    {"DOCTYPE", "START {}a", "END"}},
        reader_case{
            "declared_latin1_delivered_as_utf8",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xE9\">\xE9\xFF\x85</a>",
            {"DOCTYPE", "START {}a", "ATTR {}v=\xC3\xA9", "TEXT \xC3\xA9\xC3\xBF\xC2\x85", "END"}},
        // Each byte of the name becomes two of UTF-8, and its end tag is compared whole in the
        // window: the window must grow by twice what it decodes (under the sanitizer).
        reader_case{"declared_latin1_long_name",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><" +
                        std::string(70000, '\xE9') + "></" + std::string(70000, '\xE9') + "></a>",
                    {"DOCTYPE", "START {}a", "START {}" + e_acute_times(70000), "END", "END"}},
        reader_case{"lone_e9_without_mark_or_declaration",
                    "<a>\xE9</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf8, "UTF-8", 1, 4}},
        reader_case{"utf16le_with_mark_and_surrogate_pair",
                    bom_le + le(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>"
                                u"<a v=\"\U0001F600\">x\U0001F600\u00E9</a>"),
                    {"DOCTYPE", "START {}a", "ATTR {}v=\xF0\x9F\x98\x80",
                     "TEXT x\xF0\x9F\x98\x80\xC3\xA9", "END"}},
        reader_case{"utf16be_with_mark",
                    bom_be + be(u"<a>\U0001F600\r\n\u20AC</a>"),
                    {"DOCTYPE", "START {}a", "TEXT \xF0\x9F\x98\x80\n\xE2\x82\xAC", "END"}},
        reader_case{"utf16le_odd_byte_after_root_not_read",
                    bom_le + le(u"<a/>") + "\x00"s,
                    {"DOCTYPE", "START {}a", "END"}},
        reader_case{"utf16le_declared_applies_after_the_declaration",
                    "<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>" + le(u"<a>\u00E9</a>"),
                    {"DOCTYPE", "START {}a", "TEXT \xC3\xA9", "END"}},
        reader_case{"utf16be_declared_applies_after_the_declaration",
                    "<?xml version=\"1.0\" encoding=\"utf-16be\"?>" + be(u"<a>\u00E9</a>"),
                    {"DOCTYPE", "START {}a", "TEXT \xC3\xA9", "END"}},
        reader_case{"ascii_declared",
                    "<?xml version=\"1.0\" encoding=\"ascii\"?><a>x\x7F</a>",
                    {"DOCTYPE", "START {}a", "TEXT x\x7F", "END"}},
        reader_case{"utf8_declared",
                    "<?xml version='1.0' encoding='Utf-8'?><a>\xC3\xA9</a>",
                    {"DOCTYPE", "START {}a", "TEXT \xC3\xA9", "END"}},
        reader_case{"unknown_name_ignored_after_mark",
                    bom8 + "<?xml version=\"1.0\" encoding=\"koi8-r\"?><a/>",
                    {"DOCTYPE", "START {}a", "END"}},
        reader_case{"utf16_declared_without_mark",
                    "<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>",
                    {},
                    refusal{xml_errc::unsupported_encoding, "UTF-16", 1, 21, 40}},
        reader_case{"unknown_encoding",
                    "<?xml version=\"1.0\" encoding=\"koi8-r\"?><a/>",
                    {},
                    refusal{xml_errc::unsupported_encoding, "encoding", 1, 21, 40}},
        reader_case{"us_ascii_byte_above_7f",
                    "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\x80</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::non_ascii_byte, "US-ASCII", 1, 45}},
        reader_case{"utf16_low_surrogate_first",
                    bom_le + le(u"<a>") + "\x00\xDC"s + le(u"</a>"),
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf16, "surrogate", 1, 4}},
        reader_case{"utf16_high_surrogate_then_unit_above_low_surrogates",
                    bom_le + le(u"<a>") + "\x00\xD8\x00\xE0"s + le(u"</a>"),
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf16, "surrogate", 1, 4}},
        reader_case{"utf16_high_surrogate_alone",
                    bom_le + le(u"<a>") + "\x3D\xD8"s + le(u"x</a>"),
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf16, "surrogate", 1, 4}},
        reader_case{"utf16_ends_inside_a_code_unit",
                    bom_le + le(u"<a>") + "x",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf16, 1, 4}},
        reader_case{"utf16_non_character",
                    bom_le + le(u"<a>\uFFFE</a>"),
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4}},
        reader_case{"incomplete_utf8_mark",
                    "\xEF\xBB<a/>",
                    {},
                    refusal{xml_errc::bad_byte_order_mark, 1, 1}},
        reader_case{"lone_fe", "\xFE<a/>", {}, refusal{xml_errc::bad_byte_order_mark, 1, 1}},
        reader_case{
            "ff_without_fe", "\xFF\x00<\x00"s, {}, refusal{xml_errc::bad_byte_order_mark, 1, 1}},
        reader_case{"mark_alone", bom8, {}, refusal{xml_errc::unexpected_end, "ends", 1, 1}},
        reader_case{
            "utf16_mark_alone", bom_be, {}, refusal{xml_errc::unexpected_end, "ends", 1, 1}},
        reader_case{"utf8_overlong",
                    "<a>\xC0\xAF</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf8, "UTF-8", 1, 4}},
        reader_case{"utf8_overlong_three",
                    "<a>\xE0\x80\xAF</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf8, "UTF-8", 1, 4}},
        reader_case{"utf8_surrogate",
                    "<a>\xED\xA0\x80</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf8, "UTF-8", 1, 4}},
        reader_case{"utf8_above_10ffff",
                    "<a>\xF4\x90\x80\x80</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf8, "UTF-8", 1, 4}},
        reader_case{"utf8_truncated_sequence",
                    "<a>\xE2\x82</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf8, "UTF-8", 1, 4}},
        reader_case{"utf8_non_character_fffe",
                    "<a>\xEF\xBF\xBE</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4}}),
    case_name);

// The second byte of a UTF-8 sequence is held to a narrower range after the lead bytes that
// would otherwise allow an overlong form (E0, F0), a surrogate (ED) or a character above U+10FFFF
// (F4); each bound and the bytes just beyond it, and the lead bytes next to the ranges, in text
// and in an attribute value.
TEST(Reader, Utf8SecondByteBounds) {
  // `sound` tells whether the bytes are one character that the reader has to accept. The rows come
  // in neighbours: E0 A0 80 is the lowest allowed after E0, and E0 9F BF just below it would be an
  // overlong form. ED 9F BF is the last character before the surrogates and ED A0 80 the first of
  // them.
  const struct {
    const char* bytes;
    bool sound;
  } rows[] = {
      {"\xC2\x80", true},          {"\xDF\xBF", true},          {"\xC1\xBF", false},
      {"\xE0\xA0\x80", true},      {"\xE0\x9F\xBF", false},     {"\xE0\xBF\xBF", true},
      {"\xE0\xC0\x80", false},     {"\xE1\x80\x80", true},      {"\xEC\xBF\xBF", true},
      {"\xED\x80\x80", true},      {"\xED\x9F\xBF", true},      {"\xED\xA0\x80", false},
      {"\xED\xBF\xBF", false},     {"\xEE\x80\x80", true},      {"\xEF\xBF\xBD", true},
      {"\xF0\x90\x80\x80", true},  {"\xF0\x8F\xBF\xBF", false}, {"\xF0\x80\x81\x81", false},
      {"\xF0\xBF\xBF\xBF", true},  {"\xF0\xC0\x80\x80", false}, {"\xF1\x80\x80\x80", true},
      {"\xF3\xBF\xBF\xBF", true},  {"\xF4\x80\x80\x80", true},  {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false}, {"\xF4\xBF\xBF\xBF", false}, {"\xF5\x80\x80\x80", false},
  };
  for (const auto& row : rows) {
    const std::string bytes = row.bytes;
    const std::string in_text = "<a>" + bytes + "</a>";
    // Values and text may be decoded or scanned on different paths, so the same bytes are tried in
    // both places.
    const std::string in_value = "<a v='" + bytes + "'/>";
    SCOPED_TRACE(testing::PrintToString(in_text));
    if (row.sound) {
      // The input also serves as the row's name. `check` does not use the name, so here it need
      // not follow GoogleTest's rules for names.
      check({in_text, in_text, {"DOCTYPE", "START {}a", "TEXT " + bytes, "END"}});
      check({in_value, in_value, {"DOCTYPE", "START {}a", "ATTR {}v=" + bytes, "END"}});
    } else {
      // <a> takes three columns, so the fault stands at column 4. DOCTYPE has been delivered by
      // then, but a's start is lost with the text behind it.
      check({in_text, in_text, {"DOCTYPE"}, refusal{xml_errc::malformed_utf8, "UTF-8", 1, 4}});
      // <a v=' takes six columns, so the fault stands at column 7. No signal arrives, since the
      // start tag is read ahead while the DOCTYPE call is still running.
      check({in_value, in_value, {}, refusal{xml_errc::malformed_utf8, "UTF-8", 1, 7}});
    }
  }
}

// ---------------------------------------------------------------------------- refusals

class Refusal : public testing::TestWithParam<reader_case> {};
TEST_P(Refusal, Signals) {
  check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Reader, Refusal,
    testing::Values(
        reader_case{"unclosed_root",
                    "<a><b></b>",
                    {"DOCTYPE", "START {}a", "START {}b"},
                    refusal{xml_errc::unexpected_end, "ends", 1, 11}},
        reader_case{"mismatched_end_tag",
                    "<a><b></a>",
                    {"DOCTYPE", "START {}a"},
                    refusal{xml_errc::mismatched_end_tag, "does not match", 1, 7, 11}},
        reader_case{"end_tag_name_longer_than_start_tag",
                    "<gpx></gpxx>",
                    {"DOCTYPE"},
                    refusal{xml_errc::mismatched_end_tag,
                            "the end tag </gpxx> does not match the start tag <gpx>", 1, 12}},
        reader_case{"mismatched_end_tag_after_cr_tab_lf",
                    "<gpx>\r\t\n</x>",
                    {"DOCTYPE", "START {}gpx"},
                    refusal{xml_errc::mismatched_end_tag, "does not match", 3, 4}},
        reader_case{"lt_in_attribute_value",
                    "<a v=\"x<y\"/>",
                    {},
                    refusal{xml_errc::malformed_markup, "'<'", 1, 8}},
        reader_case{"cdata_end_in_text",
                    "<a>x]]>y</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_markup, "]]>", 1, 5, 8}},
        reader_case{"double_hyphen_in_comment",
                    "<a><!-- a -- b --></a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_markup, "--", 1, 11, 13}},
        reader_case{"comment_ending_in_three_hyphens",
                    "<a><!-- a ---></a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_markup, "--", 1, 11, 14}},
        reader_case{"double_hyphen_in_comment_before_root",
                    "<!-- -- --><a/>",
                    {},
                    refusal{xml_errc::malformed_markup, "--", 1, 6, 8}},
        reader_case{"entity_declared_in_doctype_still_unknown",
                    "<!DOCTYPE a [<!ENTITY nbsp \"&#160;\">]><a>&nbsp;</a>",
                    {"DOCTYPE <!DOCTYPE a [<!ENTITY nbsp \"&#160;\">]>"},
                    refusal{xml_errc::unknown_entity, "nbsp", 1, 42, 48}},
        reader_case{"unknown_entity_in_attribute",
                    "<a v=\"&nbsp;\"/>",
                    {},
                    refusal{xml_errc::unknown_entity, "nbsp", 1, 7, 13}},
        reader_case{"char_ref_zero",
                    "<a>&#0;</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4, 8}},
        reader_case{"char_ref_surrogate",
                    "<a>&#xD800;</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4, 12}},
        reader_case{"char_ref_fffe",
                    "<a>&#xFFFE;</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4, 12}},
        reader_case{"char_ref_above_10ffff",
                    "<a>&#x110000;</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4, 14}},
        reader_case{"char_ref_huge",
                    "<a>&#99999999999999999999;</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4, 27}},
        reader_case{"char_ref_upper_case_x",
                    "<a>&#X41;</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_reference, 1, 4, 10}},
        reader_case{"char_ref_without_digits",
                    "<a>&#;</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_reference, 1, 4, 7}},
        // Refused for the byte, not for the digits missing before it.
        reader_case{"char_ref_then_undecodable_byte",
                    "<gpx>&#\xFF</gpx>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_utf8, "0xFF", 1, 8}},
        reader_case{"char_ref_without_semicolon",
                    "<a>&#65</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_reference, 1, 4, 8}},
        reader_case{"char_ref_control_in_attribute",
                    "<a v=\"&#1;\"/>",
                    {},
                    refusal{xml_errc::char_not_allowed, 1, 7, 11}},
        reader_case{"entity_without_semicolon",
                    "<a>&amp</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_reference, 1, 4, 8}},
        reader_case{"bare_ampersand",
                    "<a>& x</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_reference, 1, 4, 5}},
        reader_case{"second_doctype",
                    "<!DOCTYPE a><!DOCTYPE a><a/>",
                    {},
                    refusal{xml_errc::misplaced_doctype, "document type", 1, 13, 22}},
        reader_case{"doctype_inside_root",
                    "<a><!DOCTYPE a></a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::misplaced_doctype, "document type", 1, 4, 13}},
        reader_case{"declaration_after_white_space",
                    " <?xml version=\"1.0\"?><a/>",
                    {},
                    refusal{xml_errc::misplaced_declaration, 1, 2, 8}},
        reader_case{"declaration_after_comment",
                    "<!--c--><?xml version=\"1.0\"?><a/>",
                    {},
                    refusal{xml_errc::misplaced_declaration, 1, 9, 15}},
        reader_case{"pi_named_xml_in_mixed_case",
                    "<!--c--><?XmL x?><a/>",
                    {},
                    refusal{xml_errc::misplaced_declaration, 1, 9, 15}},
        reader_case{"pi_named_xml_upper_case_at_start",
                    "<?XML version=\"1.0\"?><a/>",
                    {},
                    refusal{xml_errc::misplaced_declaration, 1, 1, 7}},
        // A target is a name: one colon at most, with a part on either side.
        reader_case{"pi_target_with_two_colons",
                    "<?a:b:c?><a/>",
                    {},
                    refusal{xml_errc::malformed_name, "a:b: holds more than one colon", 1, 6}},
        reader_case{"pi_target_with_two_colons_in_root",
                    "<a><?a:b:c x?></a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_name, 1, 9}},
        reader_case{"pi_target_without_local_part",
                    "<?a: x?><a/>",
                    {},
                    refusal{xml_errc::malformed_name, "no local part", 1, 5}},
        reader_case{"pi_target_not_a_name",
                    "<a><?:b?></a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_pi, 1, 6}},
        reader_case{"text_before_root", "x<a/>", {}, refusal{xml_errc::text_outside_root, 1, 1}},
        reader_case{"text_before_root_after_white_space",
                    " \n x<a/>",
                    {},
                    refusal{xml_errc::text_outside_root, 2, 2}},
        reader_case{
            "reference_before_root", "&amp;<a/>", {}, refusal{xml_errc::text_outside_root, 1, 1}},
        reader_case{"control_character",
                    "<a>\x01</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4}},
        reader_case{"control_character_in_attribute",
                    "<a v=\"\x01\"/>",
                    {},
                    refusal{xml_errc::char_not_allowed, 1, 7}},
        reader_case{"control_character_in_comment",
                    "<a><!--\x01--></a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 8}},
        reader_case{"control_character_in_cdata",
                    "<a><![CDATA[\x01]]></a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 13}},
        reader_case{"control_character_in_doctype",
                    "<!DOCTYPE a [\x01]><a/>",
                    {},
                    refusal{xml_errc::char_not_allowed, 1, 14}},
        reader_case{"nul_character",
                    "<a>\x00</a>"s,
                    {"DOCTYPE"},
                    refusal{xml_errc::char_not_allowed, 1, 4}},
        reader_case{"empty_input", "", {}, refusal{xml_errc::unexpected_end, "ends", 1, 1}},
        reader_case{
            "white_space_only", " \n\t\r\n", {}, refusal{xml_errc::unexpected_end, "ends", 3, 1}},
        reader_case{
            "comment_only", "<!-- c -->", {}, refusal{xml_errc::unexpected_end, "ends", 1, 11}},
        // The quoted "]>" does not close the declaration, so the root is read as part of it.
        reader_case{"doctype_left_open_by_quoted_bracket",
                    "<!DOCTYPE a [<!ENTITY e \"]>\"><a/>",
                    {},
                    refusal{xml_errc::unexpected_end, "ends", 1, 34}},
        reader_case{"end_tag_first", "</a>", {}, refusal{xml_errc::malformed_name, 1, 1, 2}},
        reader_case{
            "name_starting_with_digit", "<1a/>", {}, refusal{xml_errc::malformed_name, 1, 2}},
        reader_case{
            "attribute_without_value", "<a b/>", {}, refusal{xml_errc::malformed_tag, 1, 5}},
        reader_case{
            "unquoted_attribute_value", "<a x=1/>", {}, refusal{xml_errc::malformed_tag, 1, 6}},
        reader_case{"unclosed_attribute_value",
                    "<a x=\"1/>",
                    {},
                    refusal{xml_errc::unexpected_end, "ends", 1, 10}},
        reader_case{"lt_followed_by_lt",
                    "<a><</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_markup, 1, 4, 5}},
        reader_case{"declaration_without_version",
                    "<?xml encoding=\"utf-8\"?><a/>",
                    {},
                    refusal{xml_errc::malformed_declaration, "version", 1, 7}},
        reader_case{"declaration_with_version_2",
                    "<?xml version=\"2.0\"?><a/>",
                    {},
                    refusal{xml_errc::unsupported_version, 1, 7, 20}},
        reader_case{"declaration_parts_out_of_order",
                    "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"utf-8\"?><a/>",
                    {},
                    refusal{xml_errc::malformed_declaration, 1, 38, 39}},
        reader_case{"declaration_bad_standalone",
                    "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>",
                    {},
                    refusal{xml_errc::malformed_declaration, "standalone", 1, 21, 39}},
        reader_case{"declaration_malformed_encoding_name",
                    "<?xml version=\"1.0\" encoding=\"utf 8\"?><a/>",
                    {},
                    refusal{xml_errc::malformed_declaration, "encoding", 1, 21, 38}},
        reader_case{"declaration_unfinished",
                    "<?xml version=\"1.0\"?",
                    {},
                    refusal{xml_errc::malformed_declaration, "?>", 1, 20, 21}}),
    case_name);

// Well-formed variants that a too strict reader would refuse.
INSTANTIATE_TEST_SUITE_P(
    Accepted, Refusal,
    testing::Values(
        reader_case{"version_1_1", "<?xml version=\"1.1\"?><a/>", {"DOCTYPE", "START {}a", "END"}},
        reader_case{"declaration_all_parts_single_quoted",
                    "<?xml version='1.0' encoding='utf-8' standalone='no'?><a/>",
                    {"DOCTYPE", "START {}a", "END"}},
        reader_case{"declaration_parts_without_white_space_between",
                    "<?xml version=\"1.0\"encoding=\"utf-8\"standalone=\"yes\"?><a/>",
                    {"DOCTYPE", "START {}a", "END"}},
        reader_case{"declaration_with_spaces",
                    "<?xml version = \"1.0\" ?>\n<a/>",
                    {"DOCTYPE", "START {}a", "END"}},
        reader_case{"pi_target_beginning_with_xml",
                    "<?xml-stylesheet href=\"s\"?><a/>",
                    {"DOCTYPE", "START {}a", "END"}},
        // Its prefix is not resolved; xml as a prefix is no declaration.
        reader_case{"pi_targets_with_a_prefix",
                    "<?a:b data?><?xml:c?><r><?a:b?>x<?p:q d?></r>",
                    {"DOCTYPE", "START {}r", "TEXT x", "END"}}),
    case_name);

// ---------------------------------------------------------------------------- look-ahead

class LookAhead : public testing::TestWithParam<reader_case> {};
TEST_P(LookAhead, Signals) {
  check(GetParam());
}

// Each row lists what is delivered before the refusal, and that list fixes how the parsing is
// divided between calls. In <a>x&bad;y</a> the text is read by the call for a's start, so the
// reference at column 5 costs START a, and the x before it does not arrive either. In <a>x</a the
// unfinished end tag is met by the call for the text, so START a has arrived and the text has not.
INSTANTIATE_TEST_SUITE_P(
    Reader, LookAhead,
    testing::Values(
        // The start tag of b is parsed by the call returning START a; its stray '"' is found
        // where '>' belongs, which is examined by the call that would return START b.
        reader_case{"stray_quote_in_inner_start_tag",
                    "<a><b x=\"1\" \"></b></a>",
                    {"DOCTYPE", "START {}a"},
                    refusal{xml_errc::malformed_tag, 1, 13}},
        reader_case{"stray_quote_in_root_start_tag",
                    "<a x=\"1\" \"></a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_tag, 1, 10}},
        reader_case{"root_start_tag_closed_wrongly",
                    "<a x=\"1\"?",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_tag, 1, 9}},
        reader_case{"root_slash_without_gt",
                    "<a/x",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_tag, 1, 3, 4}},
        reader_case{"missing_white_space_between_attributes",
                    "<a x=\"1\"y=\"2\"/>",
                    {"DOCTYPE"},
                    refusal{xml_errc::malformed_tag, 1, 9}},
        reader_case{"root_start_then_end_of_input",
                    "<a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::unexpected_end, "ends", 1, 4}},
        reader_case{"end_tag_unfinished",
                    "<a>x</a",
                    {"DOCTYPE", "START {}a"},
                    refusal{xml_errc::unexpected_end, "ends", 1, 8}},
        reader_case{"bad_reference_loses_the_whole_text",
                    "<a>x&bad;y</a>",
                    {"DOCTYPE"},
                    refusal{xml_errc::unknown_entity, "bad", 1, 5, 10}},
        // The empty element's end comes with the call returning its start; the text after it
        // is parsed by the call returning that end.
        reader_case{"bad_reference_after_empty_element",
                    "<a><b/>&bad;</a>",
                    {"DOCTYPE", "START {}a", "START {}b"},
                    refusal{xml_errc::unknown_entity, "bad", 1, 8, 13}},
        reader_case{"bad_markup_after_inner_end",
                    "<a><b></b><\x01",
                    {"DOCTYPE", "START {}a", "START {}b"},
                    refusal{xml_errc::char_not_allowed, 1, 11, 12}}),
    case_name);

// ---------------------------------------------------------------------------- buffer edges

// The text of a one-text document, or the refusal's kind.
std::string only_text(std::string_view input, std::size_t piece) {
  // Reads up to the root's end, so a fault anywhere in the document shows up as a refusal instead
  // of being left behind the text.
  const outcome o = run(input, piece);
  if (o.refused) return "refused: " + o.kind;
  // DOCTYPE, START, TEXT and END are four. If the text were wrongly split in two there would be
  // five, and the caller would see a string that cannot match.
  if (o.signals.size() != 4) return "unexpected signals";
  // Still carries its "TEXT " in front. The two messages above do not begin that way, so they
  // cannot be taken for an expected text.
  return o.signals[2];
}

// UTF-8 of well-formed UTF-16.
std::string to_utf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Joins a surrogate pair and steps over its second half. For D83D DE00 the first part is 3D
    // shifted by ten, F400, the second is 200, and 10000 + F400 + 200 is 1F600, all in
    // hexadecimal. This needs the low half to follow, which is why the input must be well-formed.
    if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes hold up to 11 bits: five in the first and six in the second. U+00E9 gives C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes hold up to 16 bits, split 4, 6 and 6. U+20AC gives E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Four bytes for what came from a surrogate pair, split 3, 6, 6 and 6. U+1F600 gives F0 9F
      // 98 80, the bytes that the tables expect for it.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Line ends, multi-byte characters, references, comments and CDATA placed at every offset
// around the sizes a reader's buffers are likely to have, counted both in input bytes and in
// decoded bytes, in each encoding: the text must not depend on where the input was cut.
TEST(Reader, SequencesAcrossBufferEdges) {
  // Each row holds the sequence as it is written and what must arrive for it. The comment leaves
  // nothing behind, so the x before it and the z after it must join into one text.
  const struct {
    std::u16string_view written;
    std::string_view text;  // what arrives, UTF-8
    // Worked out from `written`, which has to be declared before it because members are
    // initialised in the order of their declaration. Having it stored saves converting the
    // sequence again at each offset.
    std::string written_utf8 = to_utf8(written);
  } sequences[] = {
      {u"\r\n", "\n"},
      {u"\r", "\n"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"&amp;", "&"},
      {u"&#x1F600;", "\xF0\x9F\x98\x80"},
      {u"<!-- c -->", ""},
      {u"<![CDATA[<]]>", "<"},
  };
  // ISO-8859-1 has no mark, so the document has to say so itself. The declaration's 43 bytes come
  // before <a> and have to be counted when a sequence is placed at an edge.
  const std::string latin1_declaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";
  // Per encoding: the bytes before "<a>" and the input bytes per character of "<a>x...".
  const struct {
    std::string_view name;
    // The mark takes two bytes in UTF-16, UTF-8 is used here without one, and ISO-8859-1 needs its
    // declaration.
    std::size_t prefix;
    std::size_t unit;
  } encodings[] = {
      {"utf-8", 0, 1},
      {"utf-16le", 2, 2},
      {"utf-16be", 2, 2},
      {"iso-8859-1", latin1_declaration.size(), 1},
  };
  for (const auto& enc : encodings) {
    for (const std::size_t edge : {std::size_t{4096}, std::size_t{16384}, std::size_t{65536}}) {
      // Below this the sequence ends before the edge, however it is counted.
      const std::size_t first = (edge - enc.prefix - 64) / enc.unit;
      // For UTF-8 and the edge 4096 the filler runs from 4032 to 4096. In UTF-16 it starts at
      // 2015, since a character takes two input bytes: the input reaches the edge at 2044 x's, the
      // decoded text only at 4093. The upper bound has to cover the later of the two, and the
      // lengths in between are dropped by the test below.
      for (std::size_t filler = first; filler <= edge; ++filler) {
        // Where the sequence starts in the input and in the decoded text.
        const std::size_t in_input = enc.prefix + (3 + filler) * enc.unit;
        // The 3 is for <a>. A UTF-16 mark is not part of the decoded text, so it is left out
        // there, while the ISO-8859-1 declaration is decoded byte for byte and counts in full.
        const std::size_t decoded = (enc.unit == 1 ? enc.prefix : 0) + 3 + filler;
        for (const auto& seq : sequences) {
          // Only where the sequence touches the edge: it starts, ends or lies across it.
          const std::size_t decoded_size = seq.written_utf8.size();
          // UTF-16 takes two bytes for each unit. The other encodings use the UTF-8 length, which
          // for U+00E9 in ISO-8859-1 is one more than its single byte; that can add a case but
          // cannot lose one.
          const std::size_t in_size = enc.unit == 2 ? 2 * seq.written.size() : decoded_size;
          // Keeps a length if the sequence begins at or before the edge and ends at or after it,
          // in input bytes or in decoded ones. A CR LF in UTF-8 at 4096 passes with 4091, 4092 and
          // 4093 x's: it ends at the edge, lies across it, or starts there.
          if (!(in_input <= edge && in_input + in_size >= edge) &&
              !(decoded <= edge && decoded + decoded_size >= edge)) {
            continue;
          }
          std::u16string doc = u"<a>";
          doc.append(filler, u'x');
          doc += seq.written;
          // The z proves that reading went on properly after the sequence. It also keeps the lone
          // CR from being the last thing before the end tag, where a lost line end would be easier
          // to confuse with a cut.
          doc += u"z</a>";
          std::string bytes;
          if (enc.name == "utf-8") {
            bytes = to_utf8(doc);
          } else if (enc.name == "utf-16le") {
            bytes = bom_le + le(doc);
          } else if (enc.name == "utf-16be") {
            bytes = bom_be + be(doc);
          } else {
            // Only characters up to U+00FF can be written in ISO-8859-1.
            if (std::any_of(seq.written.begin(), seq.written.end(),
                            [](char16_t c) { return c > 0xFF; })) {
              // Drops the euro sign and the surrogate pair. The reference &#x1F600; stays in, as
              // it is written in ASCII characters.
              continue;
            }
            bytes = latin1_declaration;
            // ISO-8859-1 numbers its characters as Unicode numbers the first 256, so the unit's
            // value is the byte.
            for (const char16_t c : doc) bytes += static_cast<char>(c);
          }
          // The same for each encoding and each offset: the filler, what the sequence stands for
          // and the z, as a single text.
          const std::string expected =
              "TEXT " + std::string(filler, 'x') + std::string(seq.text) + "z";
          // Reads of an odd size shift the reader's refills; once, in UTF-8, is enough.
          for (const std::size_t piece : {SIZE_MAX, std::size_t{4093}}) {
            // The other encodings run with the whole input in one read, which keeps down the time
            // for a test with this many documents.
            if (piece != SIZE_MAX && enc.name != "utf-8") continue;
            // Stops at the first difference. One mistake at an edge would otherwise be reported
            // again for its neighbours, each time with a text of thousands of x's.
            ASSERT_EQ(only_text(bytes, piece), expected)
                << enc.name << ", " << filler << " x, piece " << piece << ", sequence "
                << testing::PrintToString(std::string(seq.text));
          }
        }
      }
    }
  }
}

// The signal returned last keeps its views while the next one is read, also when reading the
// next one slides the window far along: a start tag read in place (names and values shown where
// they stand in the input), one read a production at a time, and a text, each followed by
// something longer than any read.
TEST(Reader, ViewsSurviveALongLookAhead) {
  // Longer than the largest finite read size used below, 65536, so reading it takes several
  // refills while the signal before it still has to be intact.
  const std::string long_run(300000, 'y');
  const std::string long_value = "<b v=\"" + long_run + "\"/>";
  // The documents differ in how the tag before the long run can be read. The first has plain
  // values; the second has a reference in a value and spaces round an equals sign, so -33&#x2E;85
  // must be changed to -33.85 and cannot simply be shown as it stands. The last puts a text in
  // front of a long attribute value.
  const struct {
    std::string doc;
    std::vector<std::string> signals;
  } cases[] = {
      {"<a xmlns:p=\"u\" lat=\"-33.85\" p:lon=\"151.2\">" + long_run + "</a>",
       {"DOCTYPE", "START {}a", "ATTR {http://www.w3.org/2000/xmlns/}p=u", "ATTR {}lat=-33.85",
        "ATTR {u}lon=151.2", "TEXT " + long_run, "END"}},
      {"<a lat=\"-33&#x2E;85\" lon = '151.2'>" + long_run + "</a>",
       {"DOCTYPE", "START {}a", "ATTR {}lat=-33.85", "ATTR {}lon=151.2", "TEXT " + long_run,
        "END"}},
      // The second a is read by the first one's shape.
      {"<r><a lat=\"1\" lon=\"2\"/><a lat=\"-3.5\" lon=\"4\">" + long_run + "</a></r>",
       {"DOCTYPE", "START {}r", "START {}a", "ATTR {}lat=1", "ATTR {}lon=2", "END", "START {}a",
        "ATTR {}lat=-3.5", "ATTR {}lon=4", "TEXT " + long_run, "END", "END"}},
      {"<a>some text" + long_value + "</a>",
       {"DOCTYPE", "START {}a", "TEXT some text", "START {}b", "ATTR {}v=" + long_run, "END",
        "END"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece :
         {SIZE_MAX, std::size_t{65536}, std::size_t{4093}, std::size_t{1}}) {
      // Compares with == inside EXPECT_TRUE, because EXPECT_EQ would print strings of 300000
      // characters on a failure. The first 40 characters of the document are enough to recognise
      // the case.
      EXPECT_TRUE(run(c.doc, piece).signals == c.signals)
          << c.doc.substr(0, 40) << ", piece " << piece;
    }
  }
}

// Start tags that repeat the one before but for their values take their namespaces from the
// bindings in scope where they stand, which may have changed in between without another such tag.
TEST(Reader, RepeatedTagsFollowTheBindings) {
  // Each t repeats the t before it but for its values; the bindings of w end in between.
  const std::string doc =
      "<r xmlns:p='urn:r' xmlns='urn:d'>"
      "<p:t p:a='x' b='y'/><p:t p:a='z' b='w'/>"
      "<w xmlns:p='urn:w' xmlns='urn:e'><p:t p:a='1' b='2'/></w>"
      "<p:t p:a='3' b='4'/>"
      "<w xmlns:p='urn:w' xmlns='urn:e'><t p:a='5' b='6'/></w>"
      "<t p:a='7' b='8'/>"
      "</r>";
  // The three signals that open w, used twice below. X is short for the long URI of namespace
  // declarations and is put in when the list is split.
  const std::string w = "START {urn:e}w|ATTR {X}p=urn:w|ATTR {X}xmlns=urn:e|";
  // One string with bars between the signals, so the expected bindings can be compared line by
  // line with the document above. The t in the second w has no prefix and takes urn:e from the
  // default, while its p:a takes urn:w.
  const std::string all =
      "DOCTYPE|START {urn:d}r|ATTR {X}p=urn:r|ATTR {X}xmlns=urn:d|"
      "START {urn:r}t|ATTR {urn:r}a=x|ATTR {}b=y|END|"
      "START {urn:r}t|ATTR {urn:r}a=z|ATTR {}b=w|END|" +
      w +
      "START {urn:w}t|ATTR {urn:w}a=1|ATTR {}b=2|END|END|"
      "START {urn:r}t|ATTR {urn:r}a=3|ATTR {}b=4|END|" +
      w +
      "START {urn:e}t|ATTR {urn:w}a=5|ATTR {}b=6|END|END|"
      "START {urn:d}t|ATTR {urn:r}a=7|ATTR {}b=8|END|END";
  std::vector<std::string> expected;
  // Cuts the string at the bars. Where no bar is left, std::min turns the failed search into the
  // string's length, so the last piece is taken too; `from` is then one past the length and the
  // loop ends. For "a|b" the pieces start at 0 and 2, and 4 stops it.
  for (std::size_t from = 0, bar; from <= all.size(); from = bar + 1) {
    bar = std::min(all.find('|', from), all.size());
    std::string line = all.substr(from, bar - from);
    // Replaces the X and leaves the braces, so {X}p becomes the URI in braces followed by p. Lines
    // without {X} stay as they are.
    if (const auto x = line.find("{X}"); x != std::string::npos) line.replace(x + 1, 1, xmlns_uri);
    expected.push_back(line);
  }
  for (const std::size_t piece : {SIZE_MAX, std::size_t{1}}) {
    EXPECT_EQ(run(doc, piece).signals, expected) << "piece " << piece;
  }
}

// Namespace scopes stay right when deep or wide: each level's binding of p applies again after
// its inner elements close, and many prefixes on one element each keep their own URI.
TEST(Reader, DeepAndWideNamespaceBindings) {
  // Deep enough that a reader which searched or copied the open bindings at each level would be
  // slow, and one that called itself per level would risk its stack.
  constexpr int depth = 20000;
  std::string deep;
  // Each level binds the same prefix p to a URI of its own, u0, u1 and so on, so that each one
  // hides the one outside it.
  for (int i = 0; i < depth; ++i) deep += "<e xmlns:p=\"u" + std::to_string(i) + "\">";
  // From the inside out: an x that uses p, then the end of the level. The x at level i stands
  // after the inner levels have closed, so it gets u with the number i only if the closing brought
  // the older binding back.
  for (int i = depth - 1; i >= 0; --i) deep += "<p:x/></e>";
  std::vector<std::string> expected = {"DOCTYPE"};
  for (int i = 0; i < depth; ++i) {
    expected.push_back("START {}e");
    expected.push_back("ATTR {" + xmlns_uri + "}p=u" + std::to_string(i));
  }
  for (int i = depth - 1; i >= 0; --i) {
    expected.push_back("START {u" + std::to_string(i) + "}x");
    // Two ends, one for the empty x and one for the e that closes right after it.
    expected.insert(expected.end(), {"END", "END"});
  }
  // The plain comparison avoids printing tens of thousands of signals on a failure.
  EXPECT_TRUE(run(deep, SIZE_MAX).signals == expected);

  // The same number of prefixes in one tag. The attributes that use them come first, and the
  // declarations follow in the opposite order, so no use stands next to its declaration and none
  // can be resolved when it is first read.
  constexpr int width = 20000;
  std::string wide = "<e";
  for (int i = 0; i < width; ++i)
    wide += " p" + std::to_string(i) + ":a=\"" + std::to_string(i) + "\"";
  for (int i = width - 1; i >= 0; --i) {
    wide += " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
  }
  wide += "/>";
  // The list is started afresh. The attributes are expected in the order in which they were
  // written, uses and then declarations, and not sorted by prefix.
  expected = {"DOCTYPE", "START {}e"};
  for (int i = 0; i < width; ++i) {
    expected.push_back("ATTR {u" + std::to_string(i) + "}a=" + std::to_string(i));
  }
  for (int i = width - 1; i >= 0; --i) {
    // The declared prefix is the local name here, and its own URI is the value: p7 has the value
    // u7.
    expected.push_back("ATTR {" + xmlns_uri + "}p" + std::to_string(i) + "=u" + std::to_string(i));
  }
  expected.push_back("END");
  EXPECT_TRUE(run(wide, SIZE_MAX).signals == expected);
}

// ---------------------------------------------------------------------------- positions

// Lines and columns count characters after decoding, with CR LF and CR as one line end, also
// where the reader's buffer is refilled in the middle of a line.
TEST(Reader, ErrorPositionsCountCharacters) {
  std::string many_lines;
  std::u16string many_lines16;
  for (int i = 0; i < 3000; ++i) {
    // Between 0 and 22 x's, a tab and a line end of one of the three kinds in turn. The tab keeps
    // a CR from meeting the LF of the next line, as the two would count as one line end and spoil
    // the total of 3000.
    const std::string line = std::string(static_cast<std::size_t>(i % 23), 'x') + "\t" +
                             (i % 3 == 0   ? "\r\n"
                              : i % 3 == 1 ? "\n"
                                           : "\r");
    many_lines += line;
    // Widens byte by byte, which is right because the line holds ASCII characters and nothing
    // else.
    many_lines16 += std::u16string(line.begin(), line.end());
  }
  const std::string multibyte_line3 = "\nx\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x01</a>";
  const std::string e_acutes = [] {
    std::string s;
    for (int i = 0; i < 70000; ++i) s += "\xC3\xA9";
    return s;
  }();
  // The expected places can be worked out by hand. In <a> CR CR LF CR LF there are three line
  // ends, so the bad character behind a space and an x stands at 4:3. A tab is one column, which
  // gives 1:6 after <a> and two tabs. The pair for U+1F600 in UTF-16 is one column as well, and
  // 70000 characters behind <a> lead to column 70004.
  const struct {
    std::string input;
    std::uint64_t line, column;
  } cases[] = {
      {"<a>" + multibyte_line3, 3, 4},
      {bom_le + le(u"<a>\nx\n\u00E9\u20AC\U0001F600\u0001</a>"), 3, 4},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<a>\xE9\xE9\x01</a>", 2, 6},
      {"<a>\r\n\r\x01</a>", 3, 1},
      {"<a>\r\r\n\r\n x\x01</a>", 4, 3},
      {"<a>\t\t\x01</a>", 1, 6},
      {"<a>" + e_acutes + "\x01</a>", 1, 70004},
      {"<a>" + std::string(100000, '\n') + "xy\x01</a>", 100001, 3},
      {"<a>" + std::string(100000, 'x') + "\n" + std::string(70000, 'y') + "\x01", 2, 70001},
      // Short lines with tabs and CR LF pairs, so that line ends fall everywhere in the
      // decoders' sixteen-byte steps, in each encoding.
      {"<a>" + many_lines + "\x01", 3001, 1},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>" + many_lines + "\x01", 3001, 1},
      {bom_le + le(u"<a>" + many_lines16 + u"\u0001"), 3001, 1},
      {bom_be + be(u"<a>" + many_lines16 + u"\u0001"), 3001, 1},
  };
  for (const auto& c : cases) {
    // Besides the whole input and single bytes, an odd size is used, so that the refills do not
    // keep falling on the same places in lines and characters.
    for (const std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{4093}}) {
      // The rows have no names; the distance of the row from the start of the array gives its
      // number.
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << ", piece " << piece);
      const outcome o = run(c.input, piece);
      // Stops here if the document was accepted, as the position would then still be 0:0 and tell
      // nothing.
      ASSERT_TRUE(o.refused);
      EXPECT_EQ(o.line, c.line) << o.kind;
      EXPECT_EQ(o.column, c.column) << o.kind;
    }
  }
}

// A character that is not allowed is refused at its own place, wherever it stands, and the
// refusal says so rather than claiming that the document ends there.
TEST(Reader, BadCharacterRefusedWhereItStands) {
  // '@' stands for the bad character; the number is its column.
  const std::pair<std::string_view, std::uint64_t> contexts[] = {
      {"@<a/>", 1},
      {"<@/>", 2},
      {"<a@/>", 3},
      {"<?@?><a/>", 3},
      {"<?xml version=\"1.0\"@?><a/>", 20},
      {"<!DOCTYPE a [@]><a/>", 14},
      {"<a x=\"@\"/>", 7},
      {"<a x@=\"1\"/>", 5},
      {"<a x=@", 6},
      {"<a>@</a>", 4},
      {"<a><@/></a>", 5},
      {"<a><b@/></a>", 6},
      {"<a><b x @", 9},
      {"<a></a@>", 7},
      {"<a><!--@--></a>", 8},
      {"<a><?p@?></a>", 7},
      {"<a><?p @?></a>", 8},
      {"<a><![CDATA[@]]></a>", 13},
      {"<a>&@;</a>", 5},
      {"<a>&a@;</a>", 6},
      {"<a>&#@;</a>", 6},
      {"<a>&#1@;</a>", 7},
  };
  // NUL, two control characters, the three bytes of U+FFFE and a byte that does not occur in
  // UTF-8. The s suffix is needed for the first: a plain literal would end at the NUL and make an
  // empty string.
  for (const std::string& bad : {"\x00"s, "\x01"s, "\x1F"s, "\xEF\xBF\xBE"s, "\xFF"s}) {
    for (const auto& [context, column] : contexts) {
      std::string input(context);
      // One character is replaced by one to three bytes. What stands before it does not change, so
      // the column given in the table stays right for each kind of bad character.
      input.replace(input.find('@'), 1, bad);
      SCOPED_TRACE(testing::PrintToString(input));
      const outcome whole = run(input, SIZE_MAX);
      // Also compares the message, so a bad character that is met at the very end of a piece must
      // not be described differently.
      EXPECT_EQ(run(input, 1), whole);
      ASSERT_TRUE(whole.refused);
      EXPECT_EQ(whole.line, 1u);
      // Several contexts break off or are wrong in other ways as well, such as <a x=@ with no
      // closing. The refusal must still be for the character and stand at its column, not at the
      // end of the input.
      EXPECT_EQ(whole.column, column) << whole.kind;
      // At the very start, EF and FF begin a byte-order mark, which these do not complete.
      const xml_errc code = column == 1 && (bad[0] == '\xEF' || bad[0] == '\xFF')
                                ? xml_errc::bad_byte_order_mark
                            : bad == "\xFF" ? xml_errc::malformed_utf8
                                            : xml_errc::char_not_allowed;
      // The first matching rule decides. FF at column 1 counts as a broken mark, FF elsewhere is
      // not UTF-8, and the others are decodable characters that XML does not allow, among them
      // U+FFFE away from the start.
      EXPECT_EQ(whole.code, code) << whole.kind;
    }
  }
}

// The message gives the place first and never holds a raw control byte of the input.
TEST(Reader, MessageHasPlaceAndNoControlBytes) {
  // The control characters stand where the reader is likely to quote what it found: in text, in
  // names, in a reference, between attributes and in an end tag.
  for (const std::string& input : {"<a>\n\x01</a>"s, "<a\x02/>"s, "<a>&\x1B;</a>"s,
                                   "<a x=\"1\"\x7F/>"s, "<\x00/>"s, "<a></a\x03>"s}) {
    const outcome o = run(input, SIZE_MAX);
    ASSERT_TRUE(o.refused) << testing::PrintToString(input);
    // Built from the reported line and column, so the message and the separate fields cannot
    // disagree.
    const std::string place =
        "line " + std::to_string(o.line) + ", column " + std::to_string(o.column) + ": ";
    EXPECT_EQ(o.message.substr(0, place.size()), place) << o.message;
    EXPECT_NE(o.message.find(o.kind), std::string::npos) << o.message;
    for (const char ch : o.message) {
      // char may be signed, and then bytes from 80 upwards would be negative and fail the test
      // against 20, although a message may well quote names that are not ASCII.
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << testing::PrintToString(o.message);
    }
  }
}

// ---------------------------------------------------------------------------- the item cap

constexpr std::size_t cap = xml_reader::max_item_bytes;

struct cap_case {
  std::string name;
  std::string input;
  // When this is true, the longest item must come out at exactly the cap; when it is false, the
  // refusal must be item_too_long.
  bool accepted;
};

// The size of the longest string any signal carried, when the document is accepted.
std::size_t longest_item(const std::string& input) {
  memory_source source(input);
  xml_reader::xml_input input_reader = xml_reader::make_input({}, source);
  std::size_t longest = 0;
  for (int depth = 0;;) {
    const xml_reader::xml_signal& s = xml_reader::read_signal(input_reader);
    // Taken from each signal whatever its kind, before the parts that belong to a start tag are
    // looked at.
    longest = std::max(longest, s.text.size());
    if (s.kind == signal_kind::Element_start) {
      ++depth;
      longest = std::max(longest, s.element.name.local.size());
      for (const auto& a : s.element.attributes) longest = std::max(longest, a.value.size());
    }
    // Leaves at the root's end. There is no handler for a refusal here, so an xml_error goes to
    // the caller, which reports it.
    if (s.kind == signal_kind::Element_end && --depth == 0) break;
  }
  return longest;
}

TEST(Reader, ItemCap) {
  // Makes a declaration of exactly `size` bytes: 20 in front, size - 22 of filling and 2 at the
  // end. The root element behind it does not count.
  const auto doctype = [](std::size_t size) {
    // "<!DOCTYPE a SYSTEM \"" is 20 bytes and "\">" 2.
    return "<!DOCTYPE a SYSTEM \"" + std::string(size - 22, 'x') + "\"><a/>";
  };
  const auto latin1_text = [](std::size_t utf8_size) {
    // Each E9 becomes two bytes of UTF-8; the input itself stays far below the cap.
    std::string s = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>";
    // The cap applies to the decoded text, which this is meant to show. With an odd cap the
    // halving is exact: (cap - 1) / 2 characters of two bytes give cap - 1 bytes, one x makes the
    // cap and two go past it.
    s.append((cap - 1) / 2, '\xE9');
    s.append(utf8_size - (cap - 1), 'x');
    return s + "</a>";
  };
  // Accepted and refused cases stand in pairs, one byte apart, to pin the limit itself. In
  // text_over_across_comment neither part reaches the cap, but cap - 1 and 2 make cap + 1, and the
  // merged text is what counts. In the row with two values, x' and cap - 2 characters make the
  // second value exactly as long as the cap.
  const cap_case cases[] = {
      {"text", "<a>" + std::string(cap, 't') + "</a>", true},
      {"text_over", "<a>" + std::string(cap + 1, 't') + "</a>", false},
      {"text_over_across_comment", "<a>" + std::string(cap - 1, 't') + "<!-- c -->tt</a>", false},
      {"latin1_text", latin1_text(cap), true},
      {"latin1_text_over", latin1_text(cap + 1), false},
      {"name", "<" + std::string(cap, 'n') + "/>", true},
      {"name_over", "<" + std::string(cap + 1, 'n') + "/>", false},
      {"attribute_value", "<a v=\"" + std::string(cap, 'v') + "\"/>", true},
      {"attribute_value_over", "<a v=\"" + std::string(cap + 1, 'v') + "\"/>", false},
      // Each value is under the cap; together they are not, and the second holds the other
      // quote character: still every item on its own.
      {"two_values_with_other_quote",
       "<a v=\"" + std::string(cap, 'v') + "\" w=\"x'" + std::string(cap - 2, 'w') + "\"/>", true},
      {"doctype", doctype(cap), true},
      {"doctype_over", doctype(cap + 1), false},
  };
  for (const cap_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      std::size_t longest = 0;
      // Assigns inside the macro, so an unexpected refusal is reported as a failure of this case
      // and the loop goes on to the next.
      EXPECT_NO_THROW(longest = longest_item(c.input));
      // Equality, not just "no more than the cap": it shows that nothing was cut off in order to
      // fit.
      EXPECT_EQ(longest, cap);
    } else {
      const outcome whole = run(c.input, SIZE_MAX);
      // The message after << is built only when the assertion fails, so the second reading of the
      // document happens only if it was accepted by mistake, and then it cannot end in a refusal.
      ASSERT_TRUE(whole.refused) << "accepted, longest item " << longest_item(c.input);
      EXPECT_EQ(whole.code, xml_errc::item_too_long) << whole.kind;
      EXPECT_NE(whole.kind.find("longer than"), std::string::npos) << whole.kind;
      // The line alone is fixed. How far into an overlong item the reader gets before it gives up
      // is left open.
      EXPECT_EQ(whole.line, 1u);
    }
  }
}

// ---------------------------------------------------------------------------- settings

TEST(Settings, ForcedEncodingReplacesDetection) {
  // The document declares UTF-8, but the forced encoding has to win: C3 and A9 are then two
  // characters, and in UTF-8 they arrive as C3 83 and C2 A9.
  xml_input_settings latin1;
  latin1.forced_encoding = xml_reader::encoding::iso_8859_1;
  check({"forced_latin1",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>",
         {"DOCTYPE", "START {}a", "TEXT \xC3\x83\xC2\xA9", "END"}},
        latin1);

  xml_input_settings utf16le;
  utf16le.forced_encoding = xml_reader::encoding::utf16le;
  // Shared by the next two checks, which must give the same signals with and without a mark in
  // front.
  const std::vector<std::string> smiley = {"DOCTYPE", "START {}a", "TEXT \xF0\x9F\x98\x80", "END"};
  check({"forced_utf16le_without_mark", le(u"<a>\U0001F600</a>"), smiley}, utf16le);
  check({"forced_utf16le_mark_passed_over", bom_le + le(u"<a>\U0001F600</a>"), smiley}, utf16le);
  // The mark passed over is no character of the first line: the columns after it count from 1.
  check({"forced_utf16le_mark_not_counted",
         bom_le + le(u"<a>\u00E9\u0001</a>"),
         {"DOCTYPE"},
         refusal{xml_errc::char_not_allowed, 1, 5}},
        utf16le);
  xml_input_settings utf8;
  utf8.forced_encoding = xml_reader::encoding::utf8;
  // <a> takes three columns and the two bytes of U+00E9 one, so the bad character stands at column
  // 5; a counted mark would make it 6.
  check({"forced_utf8_mark_not_counted",
         bom8 + "<a>\xC3\xA9\x01</a>",
         {"DOCTYPE"},
         refusal{xml_errc::char_not_allowed, 1, 5}},
        utf8);
}

TEST(Settings, ForcedEncodingWithoutARowIsAFaultOfTheCaller) {
  // A value of `encoding` that names no encoding the reader knows must not be read as some
  // other encoding (UTF-16 was the old fall-through).
  xml_input_settings unknown;
  // The cast makes a value that has no enumerator in ordinary use. make_input is called outside
  // the assertion below, so it has to accept the setting, and the first read is what must object.
  unknown.forced_encoding = static_cast<xml_reader::encoding>(200);
  xml_reader::memory_source source("<a/>");
  xml_reader::xml_input input = xml_reader::make_input(unknown, source);
  EXPECT_THROW(xml_reader::read_signal(input), std::logic_error);
}

TEST(Settings, StripWhitespace) {
  xml_input_settings strip;
  // Texts that consist of white space are to vanish and the others to be trimmed and collapsed. In
  // c the two spaces lie on either side of a comment, and merged they are still nothing but white
  // space, so c has no text. The attribute arrives as 1, just as it does without this setting.
  strip.strip_whitespace = true;
  check({"strip",
         "<a v=\" 1 \">\n  <b>  x \n\t y  </b>\n  <c> <!-- --> </c>\n</a>",
         {"DOCTYPE", "START {}a", "ATTR {}v=1", "START {}b", "TEXT x y", "END", "START {}c", "END",
          "END"}},
        strip);
  // The same object is used again with the setting turned off, and the spaces round x must come
  // back.
  strip.strip_whitespace = false;
  check({"no_strip", "<a> x </a>", {"DOCTYPE", "START {}a", "TEXT  x ", "END"}}, strip);
}

TEST(Settings, NamespaceResolverForUnboundPrefixes) {
  xml_input_settings s;
  // Asked for prefixes that the document does not bind. In the first document p is resolved here
  // for a and its attribute, but inside b the document's own urn:doc comes first. q gets no
  // answer, so it is refused at column 45, and b's END is lost to the look-ahead.
  s.namespace_resolver = [](std::string_view prefix) -> std::optional<std::string> {
    if (prefix == "p") return "urn:resolved";
    if (prefix == "e") return std::string();
    return std::nullopt;
  };
  check({"resolver",
         "<p:a p:x=\"1\"><b xmlns:p=\"urn:doc\"><p:c/></b><q:d/></p:a>",
         {"DOCTYPE", "START {urn:resolved}a", "ATTR {urn:resolved}x=1", "START {}b",
          "ATTR {" + xmlns_uri + "}p=urn:doc", "START {urn:doc}c", "END"},
         refusal{xml_errc::unbound_prefix, "prefix", 1, 45, 49}},
        s);
  // An empty URI binds nothing: the prefix is still refused.
  check({"resolver_gives_empty_uri",
         "<e:a/>",
         {},
         refusal{xml_errc::unbound_prefix, "prefix e", 1, 2, 5}},
        s);
}

TEST(Settings, EntityResolverForOtherEntities) {
  xml_input_settings s;
  s.entity_resolver = [](std::string_view name) -> std::optional<std::string> {
    if (name == "nbsp") return "\xC2\xA0";
    // The replacement contains markup and a reference on purpose. It must arrive character for
    // character, in the value as well as in the text, and not be parsed again.
    if (name == "lit") return "<&amp;>";
    // amp is one of XML's predefined entities and is replaced without asking, so this answer must
    // not show up in the text: the last character there is a plain &.
    if (name == "amp") return "not consulted";
    return std::nullopt;
  };
  check({"resolver",
         "<a v=\"&lit;\">&nbsp;&lit;&amp;</a>",
         {"DOCTYPE", "START {}a", "ATTR {}v=<&amp;>", "TEXT \xC2\xA0<&amp;>&", "END"}},
        s);
  // An answer of nullopt leaves the entity unknown, with the same code as when no resolver is set.
  // The range covers &zz; at columns 4 to 7 and the place just past it.
  check({"resolver_declines",
         "<a>&zz;</a>",
         {"DOCTYPE"},
         refusal{xml_errc::unknown_entity, "zz", 1, 4, 8}},
        s);
}

}  // namespace
