// A strict, streaming XML 1.0 pull reader with namespace resolution.
//
// The reader turns a byte source into signals, one per `read_signal` call:
//
//   Doctype          once, first; carries the document type declaration's text, if any
//   Element_start    a start tag (an empty-element tag gives a start and at once an end)
//   Element_end      the end of the innermost open element
//   Text             character data, never empty; all the data between two tags
//                    (references, CDATA sections, across comments and PIs) as one signal
//
// The end of the root element completes the stream; nothing after it is read. Malformed
// markup, malformed encodings, unknown entities, unbound prefixes and unsupported encodings are
// refused with an `xml_error` that says what and where; one well-formedness rule is not
// checked: an attribute repeated on one tag is accepted, and both are delivered. Every string
// delivered is UTF-8.
//
// Memory is bounded by the largest single item (a name, an attribute value, a run of character
// data or the document type text, each at most `max_item_bytes`), the open elements with their
// namespace bindings, and one signal of look-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace xml_reader {

// The longest name, attribute value, run of character data or document type text accepted, in
// bytes of UTF-8.
inline constexpr std::size_t max_item_bytes = 16'777'211;

// A resolved name: the namespace URI (empty for no namespace) and the local part.
struct xml_name {
  std::string_view uri;
  std::string_view local;
};

// An attribute after namespace resolution, its value with references replaced and white space
// trimmed and collapsed. Namespace declarations stay in the list, in their place: `xmlns` has
// the xmlns namespace URI and local name "xmlns", `xmlns:p` has that URI and local name "p".
struct attribute {
  xml_name name;
  std::string_view value;
};

// A start tag: the element's name and its attributes in document order (repeats included).
struct tag {
  xml_name name;
  std::span<const attribute> attributes;
};

enum class signal_kind : std::uint8_t { Doctype, Element_start, Element_end, Text };

// One signal. The views it holds stay valid until the next `read_signal` on the same input.
struct xml_signal {
  signal_kind kind = signal_kind::Doctype;
  // Doctype: whether the document has a declaration; `text` then holds it from "<!" through
  // its closing ">", comments removed.
  bool has_doctype = false;
  // Text: the character data. Doctype: the declaration's text.
  std::string_view text;
  // Element_start: the tag.
  tag element;

  std::optional<std::string_view> doctype() const {
    if (kind == signal_kind::Doctype && has_doctype) return text;
    return std::nullopt;
  }
};

enum class encoding : std::uint8_t { utf8, utf16be, utf16le, iso_8859_1, us_ascii };

// Reader settings. All absent: the encoding is detected, character data arrives exactly, an
// unbound prefix and any entity beyond the five predefined ones are refused.
struct xml_input_settings {
  // Replaces detection: no byte-order mark is looked for (a leading U+FEFF in a UTF encoding
  // is still passed over) and the XML declaration's encoding is not used.
  std::optional<encoding> forced_encoding;
  // When true, character data is trimmed, inner runs of white space become one space, and
  // text that is only white space gives no signal.
  std::optional<bool> strip_whitespace;
  // Gives the URI for a prefix the document leaves unbound; absent result refuses it.
  std::function<std::optional<std::string>(std::string_view prefix)> namespace_resolver;
  // Gives the replacement text (taken literally) for an entity beyond the five predefined
  // ones; absent result refuses it.
  std::function<std::optional<std::string>(std::string_view name)> entity_resolver;
};

// Where bytes come from. `read` fills up to `size` bytes and returns how many it gave, 0 at the
// end; it reports its own errors by throwing, and those exceptions pass out of `read_signal`
// unchanged.
class byte_source {
 public:
  virtual ~byte_source() = default;
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// A byte source over a string held by the caller, given in pieces of at most `piece` bytes.
class memory_source final : public byte_source {
 public:
  explicit memory_source(std::string_view bytes, std::size_t piece = SIZE_MAX)
      : bytes_(bytes), piece_(piece) {}
  std::size_t read(char* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

// What kind of refusal: one value per fault a user would fix differently. The message says
// more (which name, which character).
enum class xml_errc : std::uint8_t {
  // The bytes and their encoding.
  unsupported_encoding,  // a name the reader does not read, or "UTF-16" without a byte-order mark
  bad_byte_order_mark,   // a first byte EF, FE or FF that does not begin its mark
  malformed_utf8,        // bytes that are not UTF-8, or the input ending inside a sequence
  malformed_utf16,       // a lone surrogate, or the input ending inside a unit or a pair
  non_ascii_byte,        // a byte above 0x7F in a US-ASCII document
  char_not_allowed,      // a character outside XML's characters, written or referenced
  // The document's shape.
  unexpected_end,         // the input ends before the root element does
  malformed_declaration,  // the XML declaration's parts, their order or their values
  unsupported_version,    // an XML version other than 1.0 and 1.1
  misplaced_declaration,  // a processing instruction named xml after the very start
  misplaced_doctype,      // a second document type declaration, or one inside the root
  text_outside_root,      // character data or a reference before the root element
  malformed_markup,       // '<' or '<!' beginning nothing known, "]]>" in text, "--" in a
                          // comment, '<' in an attribute value
  malformed_tag,          // a start or end tag: '=', a quoted value or its closing '>' missing
  malformed_name,         // a name missing, or with an empty part or a second colon
  malformed_pi,           // a processing instruction without a target name, or with nothing
                          // between the target and what follows
  mismatched_end_tag,     // an end tag that does not repeat the open element's name
  malformed_reference,    // '&' or "&#" not followed by a name or digits and ';'
  unknown_entity,         // an entity other than the five predefined ones, and not resolved
  // Namespaces.
  unbound_prefix,      // a prefix not declared (nor resolved), or declared with an empty URI
  reserved_namespace,  // the prefixes xml or xmlns, or their namespaces, misused
  // Size.
  item_too_long,  // a name, value, run of text or document type longer than max_item_bytes
};

// The reader's refusal: its kind (`code`), what was wrong in words (`kind`) and where the
// reader stopped (line and column counted from 1, in characters). `message()` gives the last
// two as "line 3, column 17: expected '>' after the attributes of trkpt". No message holds raw
// control bytes from the input.
class xml_error : public std::runtime_error {
 public:
  xml_error(xml_errc code, std::string kind, std::uint64_t line, std::uint64_t column);
  xml_errc code() const { return code_; }
  const std::string& kind() const { return kind_; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  const std::string& message() const { return message_; }

 private:
  xml_errc code_;
  std::string kind_;
  std::uint64_t line_;
  std::uint64_t column_;
  std::string message_;
};

// A place in the document: line and column counted from 1, in characters, as an `xml_error`
// counts them (CR LF and CR are one line end; a byte-order mark is not counted).
struct text_position {
  std::uint64_t line;
  std::uint64_t column;
  bool operator==(const text_position&) const = default;
};

class reader;  // the scanning machinery, private to the library

// The reader over one byte source. Movable, not copyable. The source must outlive it.
class xml_input {
 public:
  xml_input(xml_input&&) noexcept;
  xml_input& operator=(xml_input&&) noexcept;
  ~xml_input();

 private:
  explicit xml_input(std::unique_ptr<reader> impl);
  std::unique_ptr<reader> impl_;
  friend xml_input make_input(xml_input_settings settings, byte_source& source);
  friend const xml_signal& read_signal(xml_input& input);
  friend const xml_signal& skip_rest(xml_input& input);
  friend const xml_signal& read_tag(xml_input& input);
  friend text_position signal_position(const xml_input& input);
  friend std::optional<signal_kind> refused_after(const xml_input& input);
};

// A new reader over `source`. Reads nothing yet.
xml_input make_input(xml_input_settings settings, byte_source& source);

// The next signal. The first call parses up to the root's start tag (its name and attributes)
// and returns Doctype; every call returns the signal parsed by the previous call and parses
// the next one before returning, so a refusal in the next signal fails this call. Nothing is
// parsed after the root element's end. Reading again after the root's Element_end, or after a
// failure, throws `std::logic_error`.
const xml_signal& read_signal(xml_input& input);

// Reads on through the end of the element open at the signal returned last (the element that
// signal starts, when it is a start) and returns that element's Element_end: what calling
// `read_signal` until then would return, with the same look-ahead and the same refusal at the
// same place, but without building the signals in between. Faster for content nobody looks at.
const xml_signal& skip_rest(xml_input& input);

// The next signal that is not Text: what calling `read_signal` until then would return, with the
// same look-ahead and the same refusal at the same place; the character data on the way is
// checked as always but not returned. For readers of elements that look at their children only.
const xml_signal& read_tag(xml_input& input);

// Where the signal returned last begins: an Element_start at the '<' of its tag; an Element_end
// at the '<' of its end tag, or at the '/' of "/>"; a Text where its character data begins as
// written, just after the markup before it (white space that stripping drops, and a comment,
// processing instruction or CDATA section it begins with, included); the Doctype at the '<' of
// the declaration, or at line 1, column 1 without one. Costs nothing until asked; asked after
// each signal, it costs as much as counting the characters read since the last ask. Throws
// `std::logic_error` before the first signal and after a refusal.
text_position signal_position(const xml_input& input);

// After a refusal: the kind of the signal the failing call was to return, when that signal had
// been read whole and the refusal lies in the one after it (the look-ahead), as for an end tag
// followed by a document cut short; nothing when the refusal lies in the signal to return (a
// Text given up by read_tag counts as returned) or before the first signal. For readers that
// keep what a refused document held.
std::optional<signal_kind> refused_after(const xml_input& input);

}  // namespace xml_reader
