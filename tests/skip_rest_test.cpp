// skip_rest against the plain loop of read_signal it replaces: over generated documents, sound
// and broken, read whole and in small pieces, a walk that skips elements (and the rest of
// elements, from inside them) must see the same signals, the same returned ends and the same
// refusal at the same place whichever way it skips.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "skip_walk.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using skip_walk::render;
using skip_walk::skip_by_reading;
using skip_walk::walk;
using xml_reader::memory_source;
using xml_reader::xml_error;
using xml_reader::xml_input;
using xml_reader::xml_input_settings;

// Random documents built from pieces that exercise every path of the content grammar, sound
// ones and faulty ones, now and then cut short. Half the documents are built from sound pieces
// only, so that skips run through long stretches of content rather than stopping at the first
// fault; half of those have end tags that now and then name the enclosing element instead, so
// that the ends of the two cross. Each list of pieces holds its sound ones first.
class document_maker {
 public:
  explicit document_maker(unsigned seed) : rng_(seed) {}

  std::string make() {
    sound_ = pick(2) == 0;
    crossing_ = sound_ && pick(2) == 0;
    std::string doc;
    // Room first: appending to the empty string's own small buffer has g++ 12's link-time
    // optimisation warn of an overflow that cannot happen (stringop-overflow).
    doc.reserve(256);
    if (pick(3) == 0) doc += "<?xml version=\"1.0\"?>\n";
    if (pick(4) == 0) doc += "<!DOCTYPE r [<!ENTITY x \"y\">]>";
    element(doc, 0, "");
    if (!sound_ && pick(6) == 0) doc.resize(pick(doc.size() + 1));  // cut short
    return doc;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // One of the `all` pieces of `list`, or of its first `sound` ones in a sound document.
  template <std::size_t all>
  const char* choose(const char* const (&list)[all], std::size_t sound) {
    return list[pick(sound_ ? sound : all)];
  }

  void element(std::string& doc, int level, const std::string& parent) {
    // Besides the sound names, prefixes that may be unbound, the prefix xmlns that no element
    // may have, and names broken by the bytes next to the ranges of name characters.
    static const char* const names[] = {"a",
                                        "b",
                                        "gpx",
                                        "x.y-z",
                                        "\xC3\xA9t\xC3\xA9",
                                        "Long_name-1.2.ABCxyz09",
                                        "p:c",
                                        "q:d",
                                        "xmlns:c",
                                        "p:1c",
                                        "a@b",
                                        "Z[q",
                                        "a`b",
                                        "z{b"};
    static const char* const attributes[] = {
        " x=\"1\"",           " y='a &amp; b'", " xmlns=\"urn:d\"", " v=\" s\t p  \"",
        " xmlns=\"\"",        " n=\"&#x20;k\"", " lat=\"47.5\"",    " k = 'v'",
        "\n\tj\n=\"x\"",      " a='\"'",        " g=\"a>b\"",       " xmlns:q=\"urn:q\"",
        " xmlns:p=\"urn:p\"", " z=\"&e;\"",     " q:w=\"2\"",       " xmlns:xml=\"urn:bad\"",
        " m=\"<\"",           " xmlns:q=\"\""};
    const std::string name = choose(names, 6);
    doc += "<" + name;
    // Half the tags bare, as most tags in skipped content are.
    const std::size_t count = pick(2) == 0 ? 0 : pick(4);
    for (std::size_t n = count; n > 0; --n) doc += choose(attributes, 11);
    if (pick(4) == 0) doc += " ";
    if (pick(5) == 0) {
      doc += "/>";
      return;
    }
    doc += ">";
    const std::size_t parts = level > 5 ? pick(2) : pick(6);
    for (std::size_t i = 0; i < parts; ++i) {
      if (pick(2) == 0) {
        element(doc, level + 1, name);
      } else {
        text(doc);
      }
    }
    // Sometimes the wrong end tag: another name, or the enclosing element's.
    std::string end = name;
    if (!sound_ && pick(40) == 0) end = "b";
    if (crossing_ && !parent.empty() && pick(20) == 0) end = parent;
    doc += "</" + end + (pick(4) == 0 ? " >" : ">");
  }

  void text(std::string& doc) {
    static const char* const texts[] = {"hello",
                                        " \n\t ",
                                        "&amp;",
                                        "&#x41;&#66;",
                                        "<![CDATA[x]]y<]]>",
                                        "<!-- c - d -->",
                                        "<?pi data?>",
                                        "]",
                                        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                        "\r\n",
                                        "a\rb",
                                        "&#x10FFFF;",
                                        "&lt;b&gt;",
                                        "&e;",
                                        "]]>",
                                        "&unknown;",
                                        "&#0;",
                                        "<!-- -- -->",
                                        "\x01",
                                        "<!DOCTYPE x>"};
    if (pick(2) == 0) {
      // Plain text, as most text in skipped content is.
      doc += pick(2) == 0 ? "\n   " : "12.5";
      return;
    }
    if (pick(25) == 0) {
      // Long enough to run past the reader's window.
      doc.append(70000 + pick(70000), 'x');
      return;
    }
    doc += choose(texts, 13);
  }

  std::mt19937 rng_;
  bool sound_ = false;
  bool crossing_ = false;
};

TEST(SkipRest, SameAsReadingThroughOverGeneratedDocuments) {
  xml_input_settings plain;
  xml_input_settings tuned;
  tuned.strip_whitespace = true;
  tuned.entity_resolver = [](std::string_view name) -> std::optional<std::string> {
    if (name == "e") return std::string(" <&amp;> ");
    return std::nullopt;
  };
  tuned.namespace_resolver = [](std::string_view prefix) -> std::optional<std::string> {
    if (prefix == "q") return std::string("urn:resolved");
    return std::nullopt;
  };
  document_maker maker(20261213);
  std::size_t refused = 0;
  std::size_t skips = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string doc = maker.make();
    for (const xml_input_settings* settings : {&plain, &tuned}) {
      for (const std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{7}, std::size_t{61}}) {
        // Byte by byte only for the shorter documents, to keep the test quick.
        if (piece == 1 && doc.size() > 5000) continue;
        const unsigned seed = static_cast<unsigned>(i) * 31u + static_cast<unsigned>(piece % 5);
        const std::string by_reading = walk(doc, piece, seed, false, *settings);
        const std::string by_skipping = walk(doc, piece, seed, true, *settings);
        ASSERT_EQ(by_skipping, by_reading) << "document " << i << ", piece " << piece << ":\n"
                                           << testing::PrintToString(doc.substr(0, 2000));
        refused += by_reading.find("refused:") != std::string::npos;
        skips += by_reading.find("skipped") != std::string::npos;
      }
    }
  }
  // The generator must reach both outcomes and actually skip, or the comparison proves little.
  EXPECT_GT(refused, 500u);
  EXPECT_GT(skips, 500u);
}

// read_tag against the loop of read_signal that passes Text over, over the generated documents,
// whole and in pieces: each call of the walk is one or the other, chosen alike both ways; the
// signals, where each begins, and the refusal with its place must be the same.
std::string read_tags(const std::string& doc, std::size_t piece, unsigned seed, bool fast) {
  memory_source source(doc, piece);
  xml_input input = xml_reader::make_input({}, source);
  std::mt19937 choose(seed);
  std::string trace;
  try {
    for (;;) {
      const bool tag_only = choose() % 2 == 0;
      const xml_reader::xml_signal* s = nullptr;
      if (tag_only && fast) {
        s = &xml_reader::read_tag(input);
      } else {
        do {
          s = &xml_reader::read_signal(input);
        } while (tag_only && s->kind == xml_reader::signal_kind::Text);
      }
      const xml_reader::text_position at = xml_reader::signal_position(input);
      trace += render(*s) + " @" + std::to_string(at.line) + ":" + std::to_string(at.column) + "\n";
    }
  } catch (const xml_error& e) {
    return trace + "refused: " + e.message();
  } catch (const std::logic_error&) {
    return trace + "end";  // read past the root's end
  }
}

TEST(ReadTag, SameAsReadingPastTextOverGeneratedDocuments) {
  document_maker maker(20261219);
  std::size_t refused = 0;
  std::size_t texts_passed = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string doc = maker.make();
    for (const std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{7}}) {
      if (piece == 1 && doc.size() > 5000) continue;
      const auto seed = static_cast<unsigned>(i);
      const std::string by_reading = read_tags(doc, piece, seed, false);
      ASSERT_EQ(read_tags(doc, piece, seed, true), by_reading)
          << "document " << i << ", piece " << piece << ":\n"
          << testing::PrintToString(doc.substr(0, 2000));
      refused += by_reading.find("refused:") != std::string::npos;
      texts_passed += by_reading.find("T ") == std::string::npos ? 0 : 1;
    }
  }
  EXPECT_GT(refused, 500u);
  EXPECT_GT(texts_passed, 500u);
}

// Reading through the same documents whole and a byte at a time: the signals and the outcome
// must not depend on how much of the document the reader holds at once (read whole, its quick
// paths for tags take nearly everything; a byte at a time, never).
TEST(SkipRest, ReadingDoesNotDependOnPieces) {
  document_maker maker(7);
  for (int i = 0; i < 1500; ++i) {
    const std::string doc = maker.make();
    if (doc.size() > 5000) continue;
    const auto seed = static_cast<unsigned>(i);
    const std::string whole = walk(doc, SIZE_MAX, seed, false, {});
    ASSERT_EQ(walk(doc, 1, seed, false, {}), whole) << "document " << i << ":\n"
                                                    << testing::PrintToString(doc);
  }
}

// Start tags that repeat a few shapes with other values, as track points do, now and then with a
// value, a name or a space the shape before did not have, in a document read whole (where a tag
// like the one before is read by its shape) and a byte at a time (where it never is): the
// signals and the outcome must be the same.
TEST(SkipRest, RepeatedTagShapesReadAlike) {
  // '%' stands for a value.
  static const char* const shapes[] = {
      "<pt lat=\"%\" lon=\"%\"/>",
      "<pt lat=\"%\" lon=\"%\">x</pt>",
      "<p:pt lat='%' lon='%' />",
      "<pt p:lat=\"%\" lon=\"%\"/>",
      "<pt\n lat=\"%\"\tlon=\"%\"></pt>",
      "<pt xmlns:p=\"%\" p:lat=\"%\" lon=\"%\"/>",
      "<pt xmlns=\"%\" lat=\"%\"/>",
      "<pt lat=\"%\"/>",
      "<pt lat=\"%\" lon=\"%\" ele=\"%\"/>",
      "<pu lat=\"%\" lon=\"%\"/>",
      "<pt lat=\"%\" lom=\"%\"/>",
      "<pt lat=\"%\"  lon=\"%\"/>",
      "<pt lat=\"%\" lon=\"%\">",  // unclosed: refused at the end
      "<q:pt lat=\"%\" lon=\"%\"/>",
      "<pt lat=\"%\" lon=\"%\"",
  };
  static const char* const values[] = {"47.1",     "-33.8568034", "",   "urn:a", "a b",
                                       "a&amp;b",  "a<b",         "'",  "\"",    "a\tb",
                                       "\xC3\xA9", "&#x20;",      "x/y"};
  std::mt19937 rng(2026);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t refused = 0;
  for (int i = 0; i < 400; ++i) {
    std::string doc = "<r xmlns:p=\"urn:p\">";
    // A few shapes per document, so that most tags repeat the one before.
    const std::size_t kinds[] = {pick(std::size(shapes)), pick(std::size(shapes))};
    for (std::size_t n = 1 + pick(40); n > 0; --n) {
      const char* shape = shapes[pick(8) == 0 ? kinds[1] : kinds[0]];
      for (const char* c = shape; *c != '\0'; ++c) {
        if (*c != '%') {
          doc += *c;
        } else {
          doc += values[pick(4) == 0 ? pick(std::size(values)) : pick(2)];
        }
      }
    }
    doc += "</r>";
    const auto seed = static_cast<unsigned>(i);
    const std::string whole = walk(doc, SIZE_MAX, seed, false, {});
    refused += whole.find("refused:") != std::string::npos;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}}) {
      ASSERT_EQ(walk(doc, piece, seed, false, {}), whole)
          << "document " << i << ", piece " << piece << ":\n"
          << testing::PrintToString(doc);
    }
  }
  // Both outcomes must come up, or the comparison proves little.
  EXPECT_GT(refused, 50u);
  EXPECT_LT(refused, 350u);
}

// Each element named pt, pu, p or ptt (as skip_walk::repeated_content names them) skipped right
// after its start, the rest read; the trace of what was seen and how it ended.
std::string skip_each(const std::string& doc, bool fast);

// Elements whose content repeats the tags of the one before with other text, as track points'
// do, skipped (where the reader may pass over the content by its shape) and read through: the
// documents of skip_walk::repeated_content, with its near misses of text, names, bindings and
// end tags, and its contents of more tags than the quick skip writes down.
TEST(SkipRest, RepeatedSkippedContentSkipsAlike) {
  std::mt19937 rng(77);
  std::size_t refused = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string doc = skip_walk::repeated_content(rng);
    for (const std::size_t piece : {SIZE_MAX, std::size_t{61}}) {
      const auto seed = static_cast<unsigned>(i);
      const std::string by_reading = walk(doc, piece, seed, false, {});
      ASSERT_EQ(walk(doc, piece, seed, true, {}), by_reading)
          << "document " << i << ", piece " << piece << ":\n"
          << testing::PrintToString(doc);
      refused += by_reading.find("refused:") != std::string::npos;
    }
    // Every element skipped, as the extraction skips track points' content.
    ASSERT_EQ(skip_each(doc, true), skip_each(doc, false)) << "document " << i << ":\n"
                                                           << testing::PrintToString(doc);
  }
  // Both outcomes must come up (of 800 readings, most of them refused at a near miss of an end
  // tag), or the comparison proves little.
  EXPECT_GT(refused, 100u);
  EXPECT_LT(refused, 750u);
}

std::string skip_each(const std::string& doc, bool fast) {
  memory_source source(doc);
  xml_input input = xml_reader::make_input({}, source);
  std::string trace;
  std::size_t depth = 0;
  try {
    for (;;) {
      const xml_reader::xml_signal& s = xml_reader::read_signal(input);
      trace += render(s) + "\n";
      if (s.kind == xml_reader::signal_kind::Element_start) {
        const std::string_view local = s.element.name.local;
        if (local == "pt" || local == "pu" || local == "p" || local == "ptt" || local == "trkpt" ||
            local == "trkp" || local == "trkpu") {
          trace += render(fast ? xml_reader::skip_rest(input) : skip_by_reading(input)) + "\n";
          continue;
        }
        ++depth;
      } else if (s.kind == xml_reader::signal_kind::Element_end && --depth == 0) {
        return trace;
      }
    }
  } catch (const xml_error& e) {
    return trace + "refused: " + e.message();
  }
}

// Content that repeats the tags of the content skipped before it, where something outside the
// tags makes the difference: the skip must refuse what reading through refuses.
TEST(SkipRest, ShapeOfSkippedContentLooksBeyondTheTags) {
  const struct {
    const char* doc;
    const char* refusal;  // a part of the refusal, or nullptr
  } rows[] = {
      // The binding of q ends between the two points.
      {"<r><w xmlns:q='u'><pt>\n<q:x>1</q:x>\n</pt></w><pt>\n<q:x>2</q:x>\n</pt></r>", "prefix q"},
      // ... declared on the first point itself, which the handler reads.
      {"<r><pt xmlns:q='u'>\n<q:x>1</q:x>\n</pt><pt>\n<q:x>2</q:x>\n</pt></r>", "prefix q"},
      // ... gone while another binding came, so that as many are in scope.
      {"<r><w xmlns:q='u'><pt><q:x>1</q:x></pt></w><v xmlns:z='u'><pt><q:x>2</q:x></pt></v></r>",
       "prefix q"},
      // The same content in another element, closed with the first one's name.
      {"<r><pt>\n<a>1</a>\n</pt><pu>\n<a>2</a>\n</pt></r>", "does not match"},
      {"<r><pt> </pt><pu> </pt></r>", "does not match"},
      // The same again, both skipped: the second one's name as written is p:pt.
      {"<r xmlns:p='u'><pt>\n<a>1</a>\n</pt><p:pt>\n<a>2</a>\n</pt></r>", "does not match"},
      // Text the quick skip does not take, at each place.
      {"<r><pt>\n<a>1</a>\n</pt><pt>\n<a>]]></a>\n</pt></r>", "']]>'"},
      {"<r><pt>\n<a>1</a>\n</pt><pt>&bad;\n<a>2</a>\n</pt></r>", "bad"},
      {"<r><pt>\n<a>1</a>\n</pt><pt>\n<a>2</a>\n&#0;</pt></r>", "not allowed in XML"},
      // The same content closed with the first one's end tag, in an element whose name is one
      // byte shorter, or differs in its last byte; as the extraction skips track points' content.
      {"<trkseg><trkpt lat=\"1\" lon=\"2\"> <e></e></trkpt><trkp> <e></e></trkpt></trkseg>",
       "does not match"},
      {"<trkseg><trkpt lat=\"1\" lon=\"2\"> <e></e></trkpt><trkpu> <e></e></trkpt></trkseg>",
       "does not match"},
      {"<r><ptt>\n<a>1</a>\n</ptt><pt>\n<a>2</a>\n</ptt></r>", "does not match"},
      // The same shape, and sound.
      {"<r><pt>\n<a>1</a>\n</pt><pt>x<a>&amp;</a>y</pt><pt><a></a></pt></r>", nullptr},
      // The end tag written with a space before its '>': it differs in its last byte.
      {"<r><pt>\n<a>1</a>\n</pt><pt>\n<a>2</a>\n</pt ><pt>\n<a>3</a>\n</pt></r>", nullptr},
  };
  for (const auto& row : rows) {
    const std::string by_reading = skip_each(row.doc, false);
    EXPECT_EQ(skip_each(row.doc, true), by_reading) << row.doc;
    if (row.refusal == nullptr) {
      EXPECT_EQ(by_reading.find("refused:"), std::string::npos) << by_reading;
    } else {
      EXPECT_NE(by_reading.find(row.refusal), std::string::npos) << by_reading;
    }
  }
}

// Skipped content with about as many tags as the quick skip writes down for the next skip's
// shape, or many more, alone in the skipped element or inside one element of it; then the
// same content again (passed over by its shape where it was written down), and once more
// with a wrong end tag after it: skipping and reading through must agree. Then content that
// repeats only the first of those tags, and content with an element of the skipped one's name.
TEST(SkipRest, LongSkippedContent) {
  for (std::size_t pairs = 28; pairs <= 100; pairs += pairs < 36 ? 1 : 32) {
    for (const bool wrapped : {false, true}) {
      std::string content = "\n";
      for (std::size_t i = 0; i < pairs; ++i) {
        const std::string name = "a" + std::to_string(i % 3);
        content += "<" + name + ">" + std::to_string(i) + "</" + name + ">";
      }
      if (wrapped) content = "\n<w>" + content + "</w>";
      const std::string doc =
          "<r><pt>" + content + "</pt><pt>" + content + "</pt><pt>" + content + "</pu><x/></r>";
      const std::string by_reading = skip_each(doc, false);
      ASSERT_EQ(skip_each(doc, true), by_reading)
          << pairs << " elements" << (wrapped ? " in one" : "");
      ASSERT_NE(by_reading.find("does not match"), std::string::npos) << by_reading;
    }
  }
  // Content of 32 to 36 pairs of tags, then content of its first 62 to 65 tags (an element left
  // open when odd), and content in which an element named like the one skipped ends at the
  // 62nd, 64th or 66th tag: each element skipped twice, and once more.
  auto pairs_of = [](std::size_t n) {
    std::string c;
    for (std::size_t i = 0; i < n; ++i) c += "<a>" + std::to_string(i) + "</a>";
    return c;
  };
  for (std::size_t pairs = 32; pairs <= 36; ++pairs) {
    for (std::size_t first = 62; first <= 65; ++first) {
      // Each content begins with text, so that a skip passes over all of its tags.
      std::string part = "\n" + pairs_of(first / 2);
      if (first % 2 != 0) part += "<a>x";
      const std::string doc = "<r><pt>\n" + pairs_of(pairs) + "</pt><pt>" + part + "</pt><pt>\n" +
                              pairs_of(pairs) + "</pt><x/></r>";
      const std::string by_reading = skip_each(doc, false);
      ASSERT_EQ(skip_each(doc, true), by_reading) << pairs << " pairs, then " << first << " tags";
      ASSERT_EQ(by_reading.find("refused:") == std::string::npos, first % 2 == 0) << by_reading;
    }
  }
  for (std::size_t at = 62; at <= 66; at += 2) {
    const std::string content = "\n<pt>" + pairs_of((at - 2) / 2) + "</pt>" + pairs_of(3);
    const std::string doc =
        "<r><pt>" + content + "</pt><pt>" + content + "</pt><pt>" + content + "</pt><x/></r>";
    const std::string by_reading = skip_each(doc, false);
    ASSERT_EQ(skip_each(doc, true), by_reading) << "own name ending at tag " << at;
    ASSERT_EQ(by_reading.find("refused:"), std::string::npos) << by_reading;
  }
}

// Skipped content nested deeper than the quick pass keeps track of on its own, sound and with a
// wrong end tag at each depth, naming either an element closed already or the enclosing one
// (the ends cross): skipping and reading through must agree.
TEST(SkipRest, DeepPlainNesting) {
  for (const std::size_t levels :
       {std::size_t{3}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{70}}) {
    for (std::size_t wrong = 0; wrong <= levels; ++wrong) {
      for (const bool crossed : {false, true}) {
        if (crossed && wrong == levels) continue;  // no wrong end: the same sound document
        std::string doc = "<r><s>";
        for (std::size_t i = 0; i < levels; ++i) doc += "<e" + std::to_string(i) + ">";
        doc += "x";
        for (std::size_t i = levels; i-- > 0;) {
          if (i != wrong) {
            doc += "</e" + std::to_string(i) + ">";
          } else if (!crossed) {
            doc += "</e" + std::to_string(i + 1) + ">";
          } else {
            doc += i == 0 ? "</s>" : "</e" + std::to_string(i - 1) + ">";
          }
        }
        doc += "</s></r>";
        for (const std::size_t piece : {SIZE_MAX, std::size_t{7}}) {
          // Seed 0 skips s, the first element after the root.
          const std::string by_reading = walk(doc, piece, 0, false, {});
          ASSERT_EQ(walk(doc, piece, 0, true, {}), by_reading)
              << levels << " levels, wrong end at " << wrong << (crossed ? ", crossed" : "")
              << ", piece " << piece;
          ASSERT_EQ(by_reading.find("refused:") == std::string::npos, wrong == levels)
              << by_reading;
        }
      }
    }
  }
}

// The item cap holds inside skipped content too, refused at the same place.
TEST(SkipRest, ItemCapInSkippedContent) {
  const std::size_t over = xml_reader::max_item_bytes + 1;
  const std::string long_text = "<r><s><t>" + std::string(over, 'x') + "</t></s></r>";
  const std::string long_value = "<r><s><t v=\"" + std::string(over, 'x') + "\"/></s></r>";
  const std::string long_cdata = "<r><s>" + std::string(over / 2, 'x') + "<![CDATA[" +
                                 std::string(over / 2, 'y') + "]]></s></r>";
  // Reads up to the start of s and skips it.
  auto skip_s = [](const std::string& doc, bool fast) -> std::string {
    memory_source source(doc);
    xml_input input = xml_reader::make_input({}, source);
    try {
      for (int i = 0; i < 3; ++i) xml_reader::read_signal(input);
      return render(fast ? xml_reader::skip_rest(input) : skip_by_reading(input));
    } catch (const xml_error& e) {
      return e.message();
    }
  };
  for (const std::string* doc : {&long_text, &long_value, &long_cdata}) {
    const std::string by_reading = skip_s(*doc, false);
    EXPECT_NE(by_reading.find("longer than"), std::string::npos) << by_reading;
    EXPECT_EQ(skip_s(*doc, true), by_reading);
  }
}

// A skip that ends right after a look-ahead text: the end it returns must not keep that text's
// view of the window, or reading the long text after it, which slides the window, goes wrong.
TEST(SkipRest, EndAfterTextLookAheadHoldsNoView) {
  const std::string tail(200000, 'x');
  const std::string doc = "<r><a>hello<b></b></a>" + tail + "</r>";
  for (const bool fast : {false, true}) {
    memory_source source(doc);
    xml_input input = xml_reader::make_input({}, source);
    for (int i = 0; i < 3; ++i) xml_reader::read_signal(input);  // Doctype, r, a
    EXPECT_EQ(render(fast ? xml_reader::skip_rest(input) : skip_by_reading(input)), "E");
    EXPECT_EQ(render(xml_reader::read_signal(input)), "T " + tail);
    EXPECT_EQ(render(xml_reader::read_signal(input)), "E");
  }
}

}  // namespace
