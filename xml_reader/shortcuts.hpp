// The reader's shortcuts: the usual forms of names, start tags and skipped content, each taken
// whole in the window without the full productions' per-byte steps. Private to the reader.
//
// Each shortcut is a function over the decoded text from the cursor `p` to the window's end
// `end`, where a NUL sentinel stands (window.hpp), and over only what else it reads: the bindings'
// version, the open element's name, and its own memory of what it read before. It either answers
// (where the cursor goes, and what it read) or gives up having moved nothing, and the reader then
// reads the same text with the full productions; the quick skip alone goes as far as it can and
// stops where they go on. The reader calls them; it keeps the productions, the look-ahead and the
// open elements.
//
// The contract. What every shortcut guarantees: it never lets through what the full productions
// refuse, and where it answers, the cursor, the names and values it read, the elements it opened
// and closed and the bindings it looked up are what the full productions would leave from the
// same place. So a document is read and refused the same whichever way it goes. The check build
// (-DGPXWKT_CHECK_SHORTCUTS=ON, the shortcut check in shortcut_check.cpp) reads
// again with the full productions wherever a shortcut answers and aborts on a difference; every
// test run in that build is a proof of what follows. The tests named below are those that abort
// there when the shortcut is made wrong in the way said.
//
// - The quick name (`quick_qname`).
//   Assumes: `p` is in the window, whose sentinel stops the scan.
//   Guarantees: a name of ASCII name characters, one optional colon with a name start after it,
//   ending before the window's end at a byte that cannot go on a name; anything else (a second
//   colon, a byte >= 0x80, the sentinel) gives up.
//   Proved by (a digit taken after the colon): Reader/Namespaces.Signals
//   (element_local_part_beginning_with_a_digit, attribute_local_part_beginning_with_a_digit,
//   local_part_beginning_with_a_hyphen_or_full_stop),
//   SkipRest.SameAsReadingThroughOverGeneratedDocuments, SkipRest.ReadingDoesNotDependOnPieces.
// - The quick start tag (`quick_start_tag`).
//   Assumes: `p` is just after the '<' of a start tag, in the window.
//   Guarantees: quick names, each attribute written name="value" with nothing around '=', values
//   with no reference, no white space, no '<' and at most `max_item_bytes` bytes, then white space
//   up to '>' or '/'; the attributes recorded as offsets from the tag's name, whether one of them
//   may declare a namespace noted; anything else gives up, its records emptied.
//   Proved by (no white space asked for between attributes):
//   Reader/LookAhead.Signals/missing_white_space_between_attributes; and, for the rest,
//   SkipRest.SameAsReadingThroughOverGeneratedDocuments and SkipRest.ReadingDoesNotDependOnPieces
//   (generated documents read whole, where it answers, and a byte at a time, where it never does),
//   Reader.ViewsSurviveALongLookAhead (a tag read in place while the window slides).
// - A start tag of the remembered shape (`tag_shape`, `tag_shape::read`).
//   Assumes: the shape was remembered from a tag that the quick start tag read.
//   Guarantees: the tag repeats the remembered one byte for byte but for its values, which pass
//   the quick start tag's checks on values; then white space up to '>' or '/'. Since the same
//   names were read and checked by the quick start tag before, they are not read again. Another
//   name, a space more, an attribute more or less gives up.
//   Proved by (only the first byte of each piece compared): SkipRest.RepeatedTagShapesReadAlike
//   (repeated shapes, sound and broken, whole and a byte at a time),
//   SkipRest.SameAsReadingThroughOverGeneratedDocuments, SkipRest.ReadingDoesNotDependOnPieces,
//   SkipRest.RepeatedSkippedContentSkipsAlike.
// - Namespaces reused while the bindings hold (`resolved_names`).
//   Assumes: the URIs were resolved for a tag of the shape that declares nothing, under the
//   bindings' version kept with them.
//   Guarantees: while the version is the same, a tag of that shape gets the same URIs: no binding
//   has been pushed or popped, so looking its prefixes up again would find the same. A tag that
//   declares a namespace is never served from here.
//   Proved by (the version not compared): Reader.RepeatedTagsFollowTheBindings,
//   Reader/Namespaces.Signals (default_namespace_declared_between_tags_of_one_shape,
//   prefix_declared_between_tags_of_one_shape).
// - The quick skip (`skip_plain`).
//   Assumes: the reader is skipping, between two items of content, `depth` elements deep in the
//   part being skipped.
//   Guarantees: start tags without attributes ("<name>"), end tags written exactly as their
//   element's name ("</name>"), and plain character data (no '&', ']' or '<') go by, the
//   elements they open and close counted in `depth` and kept in the open elements when it stops.
//   It stops before anything else (attributes, white space or '/>' in a tag, a reference, ']',
//   a comment, CDATA, a processing instruction, a name that is not ASCII, the prefix xmlns or a
//   prefix not bound, the window's end) and when `depth` comes to 0. What goes by could not be
//   refused: the window holds decoded text only, the names match the grammar, an unprefixed
//   element name always resolves and a prefixed one is taken only when its prefix is bound.
//   Proved by (an end tag's name not compared, only its length):
//   SkipRest.SameAsReadingThroughOverGeneratedDocuments, SkipRest.RepeatedSkippedContentSkipsAlike,
//   SkipRest.ShapeOfSkippedContentLooksBeyondTheTags, SkipRest.LongSkippedContent,
//   SkipRest.DeepPlainNesting; (content of more than 64 tags written down as its first 64):
//   SkipRest.LongSkippedContent (an element of the skipped one's name ending at the 64th tag),
//   SkipRest.RepeatedSkippedContentSkipsAlike.
// - Skipped content of the remembered shape (`skipped_shape`, `skipped_shape::pass`).
//   Assumes: the tags were written down by the quick skip passing over the whole content of an
//   element, under the bindings' version kept with them.
//   Guarantees: the rest of the element open now is passed over when its tags repeat those byte
//   for byte, under the same bindings, ending with this element's end tag; the text between them
//   is looked at as the quick skip looks at it. Anything else gives up.
//   Proved by (the bindings' version not compared):
//   SkipRest.ShapeOfSkippedContentLooksBeyondTheTags (three rows: a prefix whose binding has
//   ended, on an enclosing element, on the skipped element itself, or while another came); (the
//   last tag's length not compared): SkipRest.ShapeOfSkippedContentLooksBeyondTheTags (the trkp
//   and ptt rows), SkipRest.RepeatedSkippedContentSkipsAlike; (the last tag compared without its
//   last byte): SkipRest.ShapeOfSkippedContentLooksBeyondTheTags (the end tag with a space).
// - The quick text element (`quick_text_element`).
//   Assumes: `p` is just after the '>' of the start tag of `open`, the element open now, in the
//   window; character data is delivered exactly (no stripping).
//   Guarantees: the content from `p` is plain character data (no '<', '&' or ']'), possibly
//   none, followed at once by the end tag written exactly "</open>", all before the window's
//   end; it answers with where that end tag begins, and the reader delivers the data as one Text
//   (none when empty) and the end tag as the element's end without reading either again. A
//   reference, ']', a comment, CDATA, a processing instruction, a child element, white space or
//   anything else in the end tag, the window's end: it gives up. What it takes could not be
//   refused: the window holds decoded text only, and the end tag repeats the open name.
//   Proved by (the end tag's name compared without its last byte):
//   Reader/QuickText.Signals (end_tag_with_another_last_letter); (']' taken as plain):
//   Reader/QuickText.Signals (cdata_end_in_text); (a longer or shorter name, or white space,
//   taken as the end): Reader/QuickText.Signals (end_tag_one_letter_longer,
//   end_tag_one_letter_shorter, end_tag_with_white_space); (the text's place one byte off):
//   SignalPosition.MarkedPlacesInEveryEncodingAndPiece (after_multi_line_text, after_cr_alone,
//   doctype); and, for the rest, SkipRest.SameAsReadingThroughOverGeneratedDocuments,
//   SkipRest.ReadingDoesNotDependOnPieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "xml_reader/byte_buffer.hpp"
#include "xml_reader/chars.hpp"
#include "xml_reader/scan.hpp"
#include "xml_reader/xml_reader.hpp"

namespace xml_reader::detail {

inline constexpr std::size_t no_colon = std::string::npos;
// A bindings' version that the bindings never have.
inline constexpr std::uint64_t k_never = UINT64_MAX;

// An attribute of a start tag as read: offsets from the start of the tag's name.
struct attr_rec {
  std::size_t name, name_len, colon;  // colon == no_colon when unprefixed
  std::size_t value, value_len;
};

// A start tag's name as read: its length, its colon's offset or no_colon, and whether some
// attribute name begins with "xmlns", so that resolving must look for declarations.
struct tag_head {
  std::size_t name_len = 0;
  std::size_t colon = no_colon;
  bool declares = false;
};

// The end of the name `open` written from `name`, with at least one byte after it before `end`;
// nullptr when the text there is not `open`. Where the name really ends is the caller's to check.
[[gnu::always_inline]] inline const char* after_name(const char* name, const char* end,
                                                     std::string_view open) {
  if (static_cast<std::size_t>(end - name) <= open.size() ||
      !same_bytes(name, open.data(), open.size())) {
    return nullptr;
  }
  return name + open.size();
}

// The part of `name` after its colon at `colon`, without the bounds checks of substr.
inline std::string_view local_part(std::string_view name, std::size_t colon) {
  return std::string_view(name.data() + colon + 1, name.size() - colon - 1);
}

// ---- the quick name

// The end of an ASCII name (NCName, or prefix ':' NCName) starting at `q`, whole in the window,
// with `colon` set to its colon's offset or no_colon; nullptr when the name is anything else, or
// may go on past the window. `scan` passes over ASCII name characters other than ':'.
template <char* (*scan)(char*) = skip_ascii_name_chars_by_table>
char* quick_qname(char* q, std::size_t& colon) {
  char* const start = q;
  colon = no_colon;
  if (!chars::has(static_cast<unsigned char>(*q), chars::k_name_start_ascii)) return nullptr;
  q = scan(q + 1);
  if (*q == ':' && chars::has(static_cast<unsigned char>(q[1]), chars::k_name_start_ascii)) {
    colon = static_cast<std::size_t>(q - start);
    q = scan(q + 2);
  }
  // A second colon, a byte that is not ASCII, or the window's sentinel: the full reading.
  if (*q == ':' || *q == '\0' || static_cast<unsigned char>(*q) >= 0x80) return nullptr;
  return q;
}

// ---- the quick text element

// Where the end tag of `open` begins when the content from `p` is plain character data followed
// at once by "</open>", whole in the window; nullptr otherwise.
[[gnu::always_inline]] inline char* quick_text_element(char* p, const char* end,
                                                       std::string_view open) {
  char* const lt = find_stop(p, '<', '&', ']');
  if (*lt != '<' || end - lt < 2 || lt[1] != '/') return nullptr;
  const char* const after = after_name(lt + 2, end, open);
  if (after == nullptr || *after != '>') return nullptr;
  return lt;
}

// ---- the quick start tag

// The usual start tag from its name at `start`: its name in `head`, its attributes in `recs` as
// offsets from `start` (the values are the tag's own text). Returns where the full productions
// would leave the cursor: after the white space that follows the last attribute; or nullptr, with
// `recs` emptied.
char* quick_start_tag(char* start, tag_head& head, std::vector<attr_rec>& recs);

// ---- start tags of the remembered shape, and their namespaces

// The namespaces of a tag's name and of each of its attributes, as resolved under the bindings of
// `version`: until the bindings change, a tag of the same shape has them.
struct resolved_names {
  std::uint64_t version = k_never;
  std::string_view element_uri;
  std::vector<std::string_view> uris;

  void forget() { version = k_never; }
  void keep(std::string_view element, const std::vector<attribute>& attrs, std::uint64_t bindings);
};

// The last start tag with attributes that the quick start tag read, but for its values: its text
// from the name to the first value's opening quote, then from each closing quote to the next
// opening quote. Track points repeat it with other values.
class tag_shape {
 public:
  bool empty() const { return pieces_.empty(); }
  // The tag read by the quick start tag from `start`, its namespaces not known yet.
  void remember(const char* start, const tag_head& head, const std::vector<attr_rec>& recs);
  // Its namespaces, resolved under the bindings of `version`, for the tags of this shape that
  // follow; not kept for a tag that declares a namespace, which changes the bindings itself.
  void keep_names(std::string_view element, const std::vector<attribute>& attrs,
                  std::uint64_t bindings) {
    if (!head_.declares) names_.keep(element, attrs, bindings);
  }

  // How a start tag compared with the shape: another shape, this shape with its namespaces still
  // to resolve (its attributes in `recs`), or this shape resolved (the tag complete in `element`,
  // its attributes in `attrs`).
  enum class match : std::uint8_t { none, unresolved, resolved };
  // The start tag from its name at `start` when it has this shape, under the bindings of
  // `bindings`: its name in `head`, its attributes in `recs`, or in `attrs` and `element` when its
  // namespaces are known, and `to` set to where the cursor goes, as the quick start tag leaves it.
  // Or `match::none`, with `recs` and `attrs` emptied.
  inline match read(char* start, const char* end, std::uint64_t bindings, tag_head& head,
                    std::vector<attr_rec>& recs, std::vector<attribute>& attrs, tag& element,
                    char*& to) const;

 private:
  struct piece {
    std::size_t length;    // ends with the attribute's name, '=' and the opening quote
    std::size_t name_len;  // the attribute's name
    std::size_t colon;     // in that name, or no_colon
  };
  byte_buffer text_;
  std::vector<piece> pieces_;
  tag_head head_;  // the element's name is at the start of the first piece
  resolved_names names_;
};

tag_shape::match tag_shape::read(char* start, const char* end, std::uint64_t bindings,
                                 tag_head& head, std::vector<attr_rec>& recs,
                                 std::vector<attribute>& attrs, tag& element, char*& to) const {
  // With the namespaces of the last such tag still good, the attributes go straight into the
  // signal.
  if (pieces_.empty()) return match::none;
  const bool resolved = !head_.declares && names_.version == bindings;
  auto give_up = [&recs, &attrs] {
    recs.clear();
    attrs.clear();
    return match::none;
  };
  if (resolved) attrs.clear();
  char* q = start;
  const char* text = text_.data();
  const std::string_view* uri = names_.uris.data();
  for (const piece& a : pieces_) {
    if (static_cast<std::size_t>(end - q) <= a.length || !same_bytes(q, text, a.length)) {
      return give_up();
    }
    char* const value = q + a.length;
    const char quote = value[-1];
    q = find_plain_value_end(value, quote);
    const auto value_len = static_cast<std::size_t>(q - value);
    if (*q != quote || value_len > max_item_bytes) return give_up();
    if (resolved) {
      const std::string_view name(value - 2 - a.name_len, a.name_len);
      attrs.push_back(
          attribute{xml_name{*uri++, a.colon == no_colon ? name : local_part(name, a.colon)},
                    std::string_view(value, value_len)});
    } else {
      const auto value_at = static_cast<std::size_t>(value - start);
      recs.push_back(attr_rec{value_at - 2 - a.name_len, a.name_len, a.colon, value_at, value_len});
    }
    text += a.length;
    ++q;  // the closing quote
  }
  while (chars::has(static_cast<unsigned char>(*q), chars::k_space)) ++q;
  if (*q != '>' && *q != '/') return give_up();
  head = head_;
  to = q;
  if (!resolved) return match::unresolved;
  const std::string_view name(start, head_.name_len);
  element.name =
      xml_name{names_.element_uri, head_.colon == no_colon ? name : local_part(name, head_.colon)};
  element.attributes = attrs;
  return match::resolved;
}

// ---- skipped content

// A tag the quick skip passed over, where it stands in the window.
struct tag_text {
  const char* start;
  std::size_t len;
  std::string_view view() const { return {start, len}; }
};

// The tags of the content that the quick skip last passed over whole, from where it started to
// the end tag of the element being skipped, one after another (the text between them is not
// kept), and the bindings' version under which their prefixes were found bound. Track points
// repeat it with other text.
class skipped_shape {
 public:
  void remember(const tag_text* tags, std::size_t count, std::uint64_t bindings);
  // The rest of the element `open`, from `p`, when its tags repeat those remembered, under the
  // same bindings, and end with that element's end tag: where its end tag ends; nullptr
  // otherwise.
  char* pass(char* p, const char* end, std::string_view open, std::uint64_t bindings) const {
    if (bound_ != bindings) return nullptr;
    const std::uint32_t* const lengths = lengths_.data();
    const std::size_t n = lengths_.size();
    const char* tag = tags_.data();
    const char* const last = tag + tags_.size() - lengths[n - 1];
    if (lengths[n - 1] != open.size() + 3 ||
        after_name(last + 2, last + lengths[n - 1], open) == nullptr) {
      return nullptr;
    }
    char* q = p;
    for (std::size_t i = 0; i < n; ++i) {
      q = find_stop(q, '<', '&', ']');
      if (*q != '<' || static_cast<std::size_t>(end - q) < lengths[i] ||
          !same_bytes(q, tag, lengths[i])) {
        return nullptr;
      }
      q += lengths[i];
      tag += lengths[i];
    }
    return q;
  }

 private:
  byte_buffer tags_;
  std::vector<std::uint32_t> lengths_;
  std::uint64_t bound_ = k_never;
};

// The quick skip from `p`, `depth` elements deep in what is being skipped, over `open`, the open
// elements as it sees them:
//   std::string_view innermost()                the name of the element open now
//   void close()                                closes it, its bindings with it
//   void open(const char* name, std::size_t n)  opens an element
//   bool bound(std::string_view prefix)         whether `prefix` is bound
//   std::uint64_t version()                     the bindings' version
// Returns where it stopped: before what it does not take, or after the end tag that brought
// `depth` to 0, whose element it leaves open for the reader to close. The elements it opened
// and did not close are opened in `open` when it stops. When `whole` (the content of the element
// open now, from its start), the tags it passed are written down in `memory` if it reaches that
// element's end.
template <typename Elements>
char* skip_plain(char* p, const char* end, std::size_t& depth, bool whole, Elements& open,
                 skipped_shape& memory) {
  // The window does not slide while this loop runs, so what it passes over is kept as places in
  // the window: left uninitialised until used, since the loop is hot.
  // The tags met, kept only if the element's end is reached.
  constexpr std::size_t k_seen = 64;
  tag_text seen[k_seen];
  std::size_t seen_count = 0;
  bool noting = whole;
  auto note_tag = [&](const char* from, const char* to) {
    if (seen_count == k_seen) noting = false;
    if (noting) seen[seen_count++] = tag_text{from, static_cast<std::size_t>(to - from)};
  };
  // The names of the elements opened here and not yet closed; those still open when the loop
  // stops become open elements then. Most close before that.
  constexpr std::size_t k_opened = 32;
  tag_text opened[k_opened];
  std::size_t count = 0;
  auto stop_at = [&](char* where) {
    for (std::size_t i = 0; i < count; ++i) open.open(opened[i].start, opened[i].len);
    return where;
  };
  for (;;) {
    char* const lt = find_stop(p, '<', '&', ']');
    // The text before anything else is read again from its start, where its run begins.
    if (*lt != '<' || end - lt < 2) return stop_at(p);
    if (lt[1] == '/') {
      const std::string_view name = count != 0 ? opened[count - 1].view() : open.innermost();
      const char* const after = after_name(lt + 2, end, name);
      if (after == nullptr || *after != '>') return stop_at(lt);
      p = lt + 2 + name.size() + 1;
      note_tag(lt, p);
      --depth;
      if (count != 0) {
        // Opened here, with no binding of its own: it only goes.
        --count;
        continue;
      }
      if (depth == 0) {
        if (noting) memory.remember(seen, seen_count, open.version());
        return p;
      }
      // Nothing looks at the signal until the skip ends: only the element is closed.
      open.close();
      continue;
    }
    // Only "<name>" is taken: white space or '/' after the name stops here.
    char* const name = lt + 1;
    std::size_t colon;
    char* const q = quick_qname<skip_ascii_name_chars>(name, colon);
    if (q == nullptr || *q != '>' || count == k_opened) return stop_at(lt);
    if (colon != no_colon) {
      const std::string_view prefix(name, colon);
      if (prefix == "xmlns" || !open.bound(prefix)) return stop_at(lt);
    }
    opened[count++] = tag_text{name, static_cast<std::size_t>(q - name)};
    ++depth;
    p = q + 1;
    note_tag(lt, p);
  }
}

}  // namespace xml_reader::detail
