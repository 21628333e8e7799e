// The grammar: one function per production, over the decoded text of the window (window.hpp).
//
// Input flows through three stages, all in one buffer where the encoding allows it:
//   bytes from the source -> decoded, validated UTF-8 with LF line ends -> signals.
// The window does the first two; the grammar here scans the decoded text up to the window's NUL
// sentinel and asks the window for more there. A signal shows a start tag read by a shortcut, or
// a run of text lying whole in the window, as views of the window, which are copied out into the
// slot's own reusable buffers only when the window slides (`before_slide`); whatever the full
// productions read is copied as it is read, so the window never has to hold a whole item.
// Positions are worked out only when an error needs one.
#include "xml_reader/reader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "xml_reader/byte_buffer.hpp"
#include "xml_reader/chars.hpp"
#include "xml_reader/scan.hpp"
#include "xml_reader/shortcuts.hpp"
#include "xml_reader/window.hpp"
#include "xml_reader/xml_reader.hpp"

namespace xml_reader {

using detail::find_stop;
using detail::find_stop_and_space;
using detail::local_part;
using detail::printable;
using detail::quick_qname;
using detail::skipped_to_end;

namespace {

const std::string k_no_uri;

inline unsigned char uc(char c) {
  return static_cast<unsigned char>(c);
}

// A character for a message: printable ASCII quoted, anything else as U+XXXX, so that no raw
// control byte of the input ends up in a message.
std::string show_char(const char* p) {
  const unsigned char b = uc(*p);
  if (b >= 0x21 && b < 0x7F) return std::string("'") + static_cast<char>(b) + "'";
  int len;
  const std::uint32_t c = b < 0x80 ? b : chars::decode_utf8(p, len);
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Whether a name starts at `at`: an ASCII name start settled inline by the table, any other
// character decoded.
bool other_name_starts(const char* where) {
  const unsigned char b = uc(*where);
  int len;
  return chars::is_name_start(b < 0x80 ? b : chars::decode_utf8(where, len));
}
[[gnu::always_inline]] inline bool name_starts(const char* where) {
  return chars::has(uc(*where), chars::k_name_start_ascii) || other_name_starts(where);
}

// Trims white space off the text in `b` from `from` on, and turns each inner run of it into one
// space: an attribute value always, character data when asked to strip.
void collapse_spaces(byte_buffer& b, std::size_t from) {
  std::size_t w = from;
  bool pending_space = false;
  for (std::size_t r = from; r < b.size(); ++r) {
    const char c = b[r];
    if (chars::is_space(uc(c))) {
      pending_space = w != from;
    } else {
      if (pending_space) b[w++] = ' ';
      pending_space = false;
      b[w++] = c;
    }
  }
  b.resize(w);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

reader::reader(xml_input_settings settings, byte_source& source)
    : in_(source, settings.forced_encoding,
          {[](void* r) { static_cast<reader*>(r)->before_slide(); }, this}),
      settings_(std::move(settings)) {
  strip_ = settings_.strip_whitespace.value_or(false);
}

// ============================================================================ prolog

void reader::parse_prolog(slot& doctype, slot& root) {
  start();
  doctype.sig = xml_signal{};
  doctype.sig.kind = signal_kind::Doctype;
  doctype.text.clear();
  doctype.at = nullptr;
  doctype.pos = text_position{1, 1};
  if (avail(6) &&
      chars::begins_xml_declaration(in_.p_, static_cast<std::size_t>(in_.end_ - in_.p_))) {
    xml_declaration();
  } else if (declaration_decides()) {
    set_encoding(encoding::utf8);
  }
  bool seen_doctype = false;
  for (;;) {
    skip_spaces();
    const char c = peek();
    if (c == '\0') fail_end("before its root element");
    if (c != '<')
      fail(xml_errc::text_outside_root, "character data is not allowed before the root element");
    if (!avail(2)) fail_end("inside markup before the root element");
    const char c1 = in_.p_[1];
    if (c1 == '?') {
      processing_instruction(false);
    } else if (c1 == '!') {
      if (looking_at("<!--")) {
        comment();
      } else if (looking_at("<!DOCTYPE")) {
        if (seen_doctype) fail(xml_errc::misplaced_doctype, "a second document type declaration");
        seen_doctype = true;
        doctype.at = in_.p_;
        doctype_declaration(doctype.text);
      } else {
        fail(xml_errc::malformed_markup,
             "'<!' must begin a comment or the document type declaration here");
      }
    } else {
      root.at = in_.p_;
      ++in_.p_;
      const char n = peek();
      if (n == '\0') fail_end("inside the root element's start tag");
      if (!name_starts(in_.p_))
        fail(xml_errc::malformed_name,
             "expected the root element's name after '<', found " + show_char(in_.p_));
      break;
    }
  }
  doctype.sig.has_doctype = seen_doctype;
  doctype.sig.text = doctype.text;
  doctype.last = false;
  start_tag<false>(root);
}

void reader::quoted_decl_value(std::string& out) {
  skip_spaces();
  if (peek() != '=') fail(xml_errc::malformed_declaration, "expected '=' in the XML declaration");
  ++in_.p_;
  skip_spaces();
  const char q = peek();
  if (q != '"' && q != '\'')
    fail(xml_errc::malformed_declaration, "expected a quoted value in the XML declaration");
  ++in_.p_;
  out.clear();
  for (;;) {
    const char c = peek();
    if (c == '\0') fail_end("inside the XML declaration");
    ++in_.p_;
    if (c == q) break;
    out += c;
    check_size(out.size(), "a value in the XML declaration");
  }
}

void reader::xml_declaration() {
  in_.p_ += 5;
  skip_spaces();
  std::string value;
  if (!looking_at("version"))
    fail(xml_errc::malformed_declaration, "the XML declaration must begin with version");
  in_.p_ += 7;
  quoted_decl_value(value);
  if (value != "1.0" && value != "1.1") {
    fail(xml_errc::unsupported_version,
         "unsupported XML version \"" + printable(value) + "\"; 1.0 and 1.1 are read");
  }
  skip_spaces();
  std::string enc_name;
  if (looking_at("encoding")) {
    in_.p_ += 8;
    quoted_decl_value(enc_name);
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool ok = !enc_name.empty() && letter(enc_name[0]);
    for (char c : enc_name) {
      ok = ok && (letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
    }
    if (!ok)
      fail(xml_errc::malformed_declaration, "malformed encoding name in the XML declaration");
    skip_spaces();
  }
  if (looking_at("standalone")) {
    in_.p_ += 10;
    quoted_decl_value(value);
    if (value != "yes" && value != "no")
      fail(xml_errc::malformed_declaration, "standalone must be \"yes\" or \"no\"");
    skip_spaces();
  }
  if (!looking_at("?>"))
    fail(xml_errc::malformed_declaration, "expected '?>' to end the XML declaration");
  in_.p_ += 2;
  if (!declaration_decides()) return;
  encoding enc = encoding::utf8;
  if (!enc_name.empty()) {
    const std::string lower = lower_ascii(enc_name);
    if (const detail::encoding_info* named = detail::encoding_named(lower)) {
      enc = named->id;
    } else if (lower == "utf-16") {
      fail(xml_errc::unsupported_encoding, "a UTF-16 document must begin with a byte-order mark");
    } else {
      fail(xml_errc::unsupported_encoding,
           "unsupported encoding \"" + enc_name +
               "\" (UTF-8, UTF-16 with a byte-order mark, ISO-8859-1 and US-ASCII are read)");
    }
  }
  set_encoding(enc);
}

void reader::doctype_declaration(byte_buffer& out) {
  out.assign("<!DOCTYPE");
  in_.p_ += 9;
  int depth = 1;
  for (;;) {
    char* q = in_.p_;
    while (*q != '<' && *q != '>' && *q != '"' && *q != '\'' && *q != '\0') ++q;
    out.append(in_.p_, q);
    in_.p_ = q;
    check_size(out.size(), "the document type declaration");
    const char c = *in_.p_;
    if (c == '\0') {
      if (!more()) fail_end("inside the document type declaration");
      continue;
    }
    if (c == '"' || c == '\'') {
      out += c;
      ++in_.p_;
      for (;;) {
        const std::size_t len = static_cast<std::size_t>(in_.end_ - in_.p_);
        char* close = static_cast<char*>(std::memchr(in_.p_, c, len));
        char* stop = close ? close : in_.end_;
        out.append(in_.p_, stop);
        in_.p_ = stop;
        check_size(out.size(), "the document type declaration");
        if (close) break;
        if (!more()) fail_end("inside a quoted string of the document type declaration");
      }
      out += c;
      ++in_.p_;
      check_size(out.size(), "the document type declaration");
    } else if (c == '<') {
      if (looking_at("<!--")) {
        comment();
      } else {
        ++depth;
        out += '<';
        ++in_.p_;
        check_size(out.size(), "the document type declaration");
      }
    } else {
      out += '>';
      ++in_.p_;
      check_size(out.size(), "the document type declaration");
      if (--depth == 0) return;
    }
  }
}

void reader::seek(char c, const char* inside) {
  for (;;) {
    char* q =
        static_cast<char*>(std::memchr(in_.p_, c, static_cast<std::size_t>(in_.end_ - in_.p_)));
    if (q) {
      in_.p_ = q;
      return;
    }
    in_.p_ = in_.end_;
    if (!more()) fail_end(inside);
  }
}

void reader::comment() {
  in_.p_ += 4;
  for (;;) {
    seek('-', "inside a comment");
    if (!avail(2)) fail_end("inside a comment");
    if (in_.p_[1] != '-') {
      ++in_.p_;
      continue;
    }
    if (!avail(3)) fail_end("inside a comment");
    if (in_.p_[2] != '>') fail(xml_errc::malformed_markup, "'--' is not allowed inside a comment");
    in_.p_ += 3;
    return;
  }
}

void reader::processing_instruction(bool in_root) {
  in_.p_ += 2;
  scratch_.clear();
  if (!ncname(scratch_, 0))
    fail(xml_errc::malformed_pi, "expected the target name of a processing instruction");
  // The target is a name like any other: a local part, with an optional prefix and ':'. Its
  // prefix is not resolved.
  local_part_after_prefix(scratch_, 0, "the processing instruction's target ");
  if (!in_root && lower_ascii(scratch_) == "xml") {
    fail(xml_errc::misplaced_declaration,
         "the XML declaration is allowed only at the very start of the document");
  }
  if (looking_at("?>")) {
    in_.p_ += 2;
    return;
  }
  if (!skip_spaces())
    fail(xml_errc::malformed_pi,
         "expected white space or '?>' after the processing instruction's target");
  for (;;) {
    seek('?', "inside a processing instruction");
    if (!avail(2)) fail_end("inside a processing instruction");
    if (in_.p_[1] == '>') {
      in_.p_ += 2;
      return;
    }
    ++in_.p_;
  }
}

// ============================================================================ content

template <bool Skipping>
void reader::parse_next(slot& s) {
  drop_pending_bindings();
  s.last = false;
  s.in = views::own;
  if (in_start_tag_) {
    in_start_tag_ = false;
    // The usual ends of a start tag, settled without a call: the sentinel stops both tests.
    if (*in_.p_ == '>') {
      ++in_.p_;
      if constexpr (!Skipping) {
        // Elements with attributes (track points) seldom hold text alone: not tried for them.
        // Called from `next` alone, the start is the signal it returns.
        if (slots_[ahead_ ^ 1].sig.element.attributes.empty() && quick_text(s)) return;
      }
      content<Skipping>(s);
      return;
    }
    if (in_.p_[0] == '/' && in_.p_[1] == '>') {
      s.at = in_.p_;
      in_.p_ += 2;
      close_element(s);
      return;
    }
    skip_spaces();
    const char c = peek();
    if (c == '>') {
      ++in_.p_;
    } else if (c == '/' && avail(2) && in_.p_[1] == '>') {
      s.at = in_.p_;
      in_.p_ += 2;
      close_element(s);
      return;
    } else if (c == '\0') {
      fail_end("inside the start tag of " + std::string(open_name()));
    } else {
      fail(xml_errc::malformed_tag, "expected '>' or '/>' to close the start tag of " +
                                        std::string(open_name()) + ", found " + show_char(in_.p_));
    }
  } else if constexpr (!Skipping) {
    // Where the quick text element found the end tag, right after the text it delivered: the
    // cursor cannot come back there but by the next parse, the window not sliding meanwhile.
    if (in_.p_ == text_end_ && !shortcuts_off()) [[unlikely]] {
      quick_end(s);
      return;
    }
  } else {
    text_end_ = nullptr;
  }
  content<Skipping>(s);
}

bool reader::emit_copied_text(slot& s, const char* run) {
  s.text.append(run, in_.p_);
  check_size(s.text.size(), "a run of character data");
  if (s.text.empty()) return false;
  if (strip_) {
    collapse_spaces(s.text, 0);
    if (s.text.empty()) return false;
  }
  s.sig = xml_signal{};
  s.sig.kind = signal_kind::Text;
  s.sig.text = s.text;
  return true;
}

template <bool Skipping>
void reader::content(slot& s) {
  s.text.clear();
  s.at = in_.p_;
  // Character data is gathered lazily: `run` is where the plain run not yet copied begins. A
  // run that ends at a tag, whole in the window, is delivered as a view of the window and never
  // copied; anything else (a reference, a CDATA section, a comment, the window's end) first
  // copies what came before it.
  char* run = in_.p_;
  auto flush = [&] {
    s.text.append(run, in_.p_);
    check_size(s.text.size(), "a run of character data");
  };
  for (;;) {
    in_.p_ = find_stop(in_.p_, '<', '&', ']');
    switch (*in_.p_) {
      case '\0':
        flush();
#ifdef GPXWKT_CHECK_SHORTCUTS
        fence_in_text_ = true;
#endif
        if (!more()) fail_end("before the end tag of " + std::string(open_name()));
        run = in_.p_;
        continue;
      case '&':
        flush();
        reference(s.text);
        check_size(s.text.size(), "a run of character data");
        run = in_.p_;
        continue;
      case ']':
        flush();
        if (avail(3) && in_.p_[1] == ']' && in_.p_[2] == '>')
          fail(xml_errc::malformed_markup, "']]>' is not allowed in character data");
        s.text += ']';
        ++in_.p_;
        run = in_.p_;
        continue;
      default:
        break;
    }
    // '<'
    if (in_.end_ - in_.p_ < 2) {
      flush();
      if (!avail(2)) fail_end("inside markup in element " + std::string(open_name()));
      run = in_.p_;
    }
    const char c1 = in_.p_[1];
    if (c1 == '/') {
      if constexpr (Skipping) {
        drop_text(s, run);
      } else if (emit_text(s, run)) {
        return;
      }
      s.at = in_.p_;
      in_.p_ += 2;
      end_tag(s);
      return;
    }
    if (c1 == '!' || c1 == '?') {
      flush();
      if (c1 == '?') {
        processing_instruction(true);
      } else if (looking_at("<!--")) {
        comment();
      } else if (looking_at("<![CDATA[")) {
        cdata_section(s.text);
      } else if (looking_at("<!DOCTYPE")) {
        fail(xml_errc::misplaced_doctype,
             "a document type declaration is not allowed inside the root element");
      } else {
        fail(xml_errc::malformed_markup, "'<!' must begin a comment or a CDATA section here");
      }
      run = in_.p_;
      continue;
    }
    if (!name_starts(in_.p_ + 1))
      fail(xml_errc::malformed_markup,
           "'<' must begin a tag, a comment, a CDATA section or a processing instruction");
    if constexpr (Skipping) {
      drop_text(s, run);
    } else if (emit_text(s, run)) {
      return;
    }
    s.at = in_.p_;
    ++in_.p_;
    start_tag<Skipping>(s);
    return;
  }
}

void reader::cdata_section(byte_buffer& out) {
  in_.p_ += 9;
  for (;;) {
    const std::size_t len = static_cast<std::size_t>(in_.end_ - in_.p_);
    char* q = static_cast<char*>(std::memchr(in_.p_, ']', len));
    char* stop = q ? q : in_.end_;
    out.append(in_.p_, stop);
    in_.p_ = const_cast<char*>(stop);
    check_size(out.size(), "a run of character data");
    if (!q) {
      if (!more()) fail_end("inside a CDATA section");
      continue;
    }
    if (looking_at("]]>")) {
      in_.p_ += 3;
      return;
    }
    if (!avail(3)) fail_end("inside a CDATA section");
    out += ']';
    ++in_.p_;
  }
}

bool reader::skip_spaces() {
  bool any = false;
  for (;;) {
    char* q = in_.p_;
    while (chars::has(uc(*q), chars::k_space)) ++q;
    any = any || q != in_.p_;
    in_.p_ = const_cast<char*>(q);
    if (in_.p_ != in_.end_ || !more()) return any;
  }
}

// An NCName appended to `out`; false when no name starts here. `item_start` is where the item
// being built began in `out`, for the size limit.
bool reader::ncname(byte_buffer& out, std::size_t item_start) {
  bool first = true;
  for (;;) {
    char* q = in_.p_;
    if (first) {
      const unsigned char b = uc(*q);
      if (b < 0x80) {
        if (chars::has(b, chars::k_name_start)) {
          ++q;
          first = false;
        }
      } else {
        int len;
        if (chars::is_name_start(chars::decode_utf8(q, len))) {
          q += len;
          first = false;
        }
      }
    }
    if (!first) {
      for (;;) {
        while (chars::has(uc(*q), chars::k_name_ascii)) ++q;
        if (uc(*q) < 0x80) break;
        int len;
        if (!chars::is_name_char(chars::decode_utf8(q, len))) break;
        q += len;
      }
    }
    out.append(in_.p_, q);
    in_.p_ = q;
    check_size(out.size() - item_start, "a name");
    if (in_.p_ != in_.end_ || !more()) return !first;
  }
}

// A name with an optional prefix, appended to `out`; returns the colon's offset from the
// name's start, or npos.
std::size_t reader::qname(byte_buffer& out, const char* what) {
  // Fast path: an ASCII name, whole in the window.
  std::size_t colon;
  if (shortcuts_off()) return full_qname(out, what);
  if (char* const q = quick_qname(in_.p_, colon)) {
#ifdef GPXWKT_CHECK_SHORTCUTS
    check_quick_name(q, colon, what);
#endif
    out.append(in_.p_, q);
    in_.p_ = q;
    return colon;
  }
  return full_qname(out, what);
}

std::size_t reader::full_qname(byte_buffer& out, const char* what) {
  const std::size_t start = out.size();
  if (!ncname(out, start)) {
    if (in_.p_ == in_.end_) fail_end(std::string("where ") + what + " was expected");
    fail(xml_errc::malformed_name,
         std::string("expected ") + what + ", found " + show_char(in_.p_));
  }
  return local_part_after_prefix(out, start, "the name ");
}

// After the NCName that begins a name at `start` of `out`: its ':' and local part, if it has a
// prefix. Returns the colon's offset from `start`, or npos. `noun` begins the messages.
std::size_t reader::local_part_after_prefix(byte_buffer& out, std::size_t start, const char* noun) {
  if (peek() != ':') return std::string::npos;
  const std::size_t colon = out.size() - start;
  out += ':';
  ++in_.p_;
  if (!ncname(out, start)) {
    fail(xml_errc::malformed_name,
         noun + out.substr(start) + " has no local part after its prefix");
  }
  if (peek() == ':')
    fail(xml_errc::malformed_name, noun + out.substr(start) + ": holds more than one colon");
  return colon;
}

void reader::attribute_value(byte_buffer& out) {
  const char quote = *in_.p_++;
  const std::size_t start = out.size();
  bool spaces = false;
  for (;;) {
    // The other quote character is plain here.
    char* q = find_stop_and_space(in_.p_, quote, '<', '&', spaces);
    out.append(in_.p_, q);
    in_.p_ = q;
    check_size(out.size() - start, "an attribute value");
    const char c = *in_.p_;
    if (c == quote) {
      ++in_.p_;
      break;
    }
    if (c == '<') {
      fail(xml_errc::malformed_markup, "'<' is not allowed in an attribute value");
    } else if (c == '&') {
      reference(out);
      spaces = true;  // a reference may give white space
      check_size(out.size() - start, "an attribute value");
    } else if (!more()) {
      fail_end("inside an attribute value");
    }
  }
  if (spaces) collapse_spaces(out, start);
}

void reader::reference(byte_buffer& out) {
  ++in_.p_;  // '&'
  if (peek() == '#') {
    ++in_.p_;
    const bool hex = peek() == 'x';
    if (hex) ++in_.p_;
    std::uint32_t value = 0;
    bool any = false;
    for (;;) {
      const char c = peek();
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never overflows
      any = true;
      ++in_.p_;
    }
    if (!any)
      fail(xml_errc::malformed_reference,
           hex ? "expected hexadecimal digits in a character reference"
               : "expected digits in a character reference");
    if (peek() != ';')
      fail(xml_errc::malformed_reference, "expected ';' to end a character reference");
    ++in_.p_;
    if (!chars::is_char(value))
      fail_at(in_.p_, xml_errc::char_not_allowed,
              "a character reference names a character not allowed in XML");
    // Encoded straight into the buffer: at most 4 bytes.
    out.added(static_cast<std::size_t>(chars::encode_utf8(value, out.room(4))));
    return;
  }
  scratch_.clear();
  if (!ncname(scratch_, 0))
    fail(xml_errc::malformed_reference, "expected an entity name or '#' after '&'");
  if (peek() != ';')
    fail(xml_errc::malformed_reference, "expected ';' after the entity name " + scratch_.substr(0));
  ++in_.p_;
  const std::string_view n = scratch_;
  // Compared in place: left to the compiler, whether these comparisons became calls changed
  // with unrelated code elsewhere in the reader.
  auto is = [n](std::string_view name) {
    return n.size() == name.size() && detail::same_bytes(n.data(), name.data(), name.size());
  };
  if (is("lt")) {
    out += '<';
  } else if (is("gt")) {
    out += '>';
  } else if (is("amp")) {
    out += '&';
  } else if (is("apos")) {
    out += '\'';
  } else if (is("quot")) {
    out += '"';
  } else {
    std::optional<std::string> replacement;
    if (settings_.entity_resolver) replacement = settings_.entity_resolver(n);
    if (!replacement) {
      fail(xml_errc::unknown_entity, "unknown entity &" + scratch_.substr(0) +
                                         "; (only lt, gt, amp, apos and quot are known)");
    }
    out += *replacement;
  }
}

template <bool Skipping>
void reader::start_tag(slot& s) {
  if constexpr (!Skipping) s.sig = xml_signal{};
  s.sig.kind = signal_kind::Element_start;
  s.recs.clear();
#ifdef GPXWKT_CHECK_SHORTCUTS
  if (!full_only_) return checked_start_tag<Skipping>(s);
#endif
  std::size_t colon;
  tag_shape::match how;
  if (quick_tag<Skipping>(s, colon, how)) {
    open_quick_tag<Skipping>(s, colon, how);
    return;
  }
  full_start_tag<Skipping>(s);
}

template <bool Skipping>
void reader::full_start_tag(slot& s) {
  std::size_t colon;
  s.store.clear();
  colon = qname(s.store, "an element name");
  s.head.colon = colon;
  s.head.name_len = s.store.size();
  while (skip_spaces()) {
    peek();  // the byte after the spaces decoded, or the sentinel
    if (!name_starts(in_.p_)) break;
    attr_rec r{};
    r.name = s.store.size();
    r.colon = qname(s.store, "an attribute name");
    r.name_len = s.store.size() - r.name;
    // Usually no white space around '=': no call then.
    if (*in_.p_ != '=') skip_spaces();
    const std::string_view aname = part(s.store, r.name, r.name_len);
    if (peek() != '=')
      fail(xml_errc::malformed_tag, "expected '=' after the attribute name " + std::string(aname));
    ++in_.p_;
    if (*in_.p_ != '"' && *in_.p_ != '\'') skip_spaces();
    const char q = peek();
    if (q != '"' && q != '\'')
      fail(xml_errc::malformed_tag,
           "expected a quoted value for the attribute " + std::string(aname));
    r.value = s.store.size();
    attribute_value(s.store);
    r.value_len = s.store.size() - r.value;
    s.recs.push_back(r);
  }
  // The store no longer grows: offsets from its start stay good.
  s.names = s.store.data();
  s.head.declares = true;
  open_element(s);
  resolve<Skipping>(s, colon);
}

// The element is open from here: its name as written, for the end tag to match.
void reader::open_element(const slot& s) {
  push_frame(s.names, s.head.name_len);
  in_start_tag_ = true;
}

void reader::before_slide() {
  settle_positions();
  text_end_ = nullptr;
  if (held_ == nullptr) return;
  slot& s = *held_;
  held_ = nullptr;
  if (s.in == views::window_text) {
    s.text.append(s.sig.text);  // empty until now: the view was made only then
    s.sig.text = s.text;
  } else if (s.in == views::window_tag) {
    // The tag's text from its name to the end of the last value, which every view lies in.
    std::size_t extent = s.head.name_len;
    for (const attribute& a : s.attrs) {
      extent =
          std::max(extent, static_cast<std::size_t>(a.value.data() + a.value.size() - s.names));
    }
    s.store.clear();
    s.store.append(s.names, extent);
    const char* const from = s.names;
    const char* const to = s.store.data();
    auto follow = [from, to](std::string_view& v) {
      v = std::string_view(to + (v.data() - from), v.size());
    };
    follow(s.sig.element.name.local);
    for (attribute& a : s.attrs) {
      follow(a.name.local);
      follow(a.value);
    }
    s.names = to;
  }
  s.in = views::own;
}

void reader::settle_positions() {
  slot* first = &slots_[0];
  slot* second = &slots_[1];
  if (first->at != nullptr && second->at != nullptr && second->at < first->at) {
    std::swap(first, second);
  }
  for (slot* s : {first, second}) {
    if (s->at == nullptr || in_.hold(s->at)) continue;
    const detail::position p = in_.position_after_last(s->at);
    s->pos = text_position{p.line, p.column};
    s->at = nullptr;
  }
}

const std::string* reader::uri_of(std::string_view prefix, std::string_view name) {
  if (!prefix.empty()) return uri_of_prefix(prefix, name);
  const std::string* uri = ns_.default_uri();
  return uri ? uri : &k_no_uri;
}

void reader::declare(std::string_view prefix, std::string_view uri) {
  if (prefix == "xmlns")
    fail(xml_errc::reserved_namespace, "the prefix xmlns must not be declared");
  if (prefix == "xml") {
    if (uri != detail::xml_uri)
      fail(xml_errc::reserved_namespace, "the prefix xml must not be bound to another namespace");
  } else if (uri == detail::xml_uri) {
    fail(xml_errc::reserved_namespace,
         "the XML namespace must not be bound to a prefix other than xml");
  }
  if (uri == detail::xmlns_uri)
    fail(xml_errc::reserved_namespace, "the xmlns namespace must not be declared");
  if (!prefix.empty() && uri.empty()) {
    fail(xml_errc::unbound_prefix,
         "the prefix " + std::string(prefix) + " must not be bound to an empty namespace name");
  }
  ns_.push(prefix, uri);
}

const std::string* reader::uri_of_prefix(std::string_view prefix, std::string_view name) {
  if (const std::string* uri = ns_.lookup(prefix)) return uri;
  if (settings_.namespace_resolver) {
    if (auto uri = settings_.namespace_resolver(prefix); uri && !uri->empty()) {
      // Bound from here on, as if declared on the root.
      ns_.push(prefix, *uri);
      return ns_.lookup(prefix);
    }
  }
  fail(xml_errc::unbound_prefix,
       "the prefix " + std::string(prefix) + " of " + std::string(name) + " is not declared");
}

template <bool Skipping>
void reader::resolve(slot& s, std::size_t colon) {
  // The name's and the attributes' offsets count from `names`.
  const char* const names = s.names;
  auto view = [names](std::size_t from, std::size_t n) {
    return std::string_view(names + from, n);
  };
  // Declarations first: they cover the element's own name and attributes.
  if (s.head.declares) {
    for (const attr_rec& r : s.recs) {
      const std::string_view name = view(r.name, r.name_len);
      const std::string_view value = view(r.value, r.value_len);
      if (r.colon == std::string::npos) {
        if (name == "xmlns") declare("", value);
      } else if (part(name, 0, r.colon) == "xmlns") {
        declare(local_part(name, r.colon), value);
      }
    }
  }
  const std::string_view ename = view(0, s.head.name_len);
  const std::size_t ecolon = colon;
  const std::string_view eprefix =
      ecolon == std::string_view::npos ? std::string_view() : part(ename, 0, ecolon);
  if (eprefix == "xmlns")
    fail(xml_errc::reserved_namespace, "an element name must not have the prefix xmlns");
  const std::string* euri = uri_of(eprefix, ename);
  if constexpr (Skipping) {
    // Only what could refuse the tag: an attribute prefix that is not bound.
    for (const attr_rec& r : s.recs) {
      if (r.colon == std::string::npos) continue;
      const std::string_view name = view(r.name, r.name_len);
      const std::string_view prefix = part(name, 0, r.colon);
      if (prefix != "xmlns") uri_of(prefix, name);
    }
    return;
  }
  s.sig.element.name =
      xml_name{*euri, ecolon == std::string_view::npos ? ename : local_part(ename, ecolon)};
  s.attrs.clear();
  for (const attr_rec& r : s.recs) {
    const std::string_view name = view(r.name, r.name_len);
    xml_name an;
    if (r.colon == std::string::npos) {
      // Only "xmlns" itself has a namespace, and it begins with "xmlns".
      an.uri = s.head.declares && name == "xmlns" ? detail::xmlns_uri : std::string_view();
      an.local = name;
    } else {
      const std::string_view prefix = part(name, 0, r.colon);
      an.uri = prefix == "xmlns" ? detail::xmlns_uri : std::string_view(*uri_of(prefix, name));
      an.local = local_part(name, r.colon);
    }
    s.attrs.push_back(attribute{an, view(r.value, r.value_len)});
  }
  s.sig.element.attributes = s.attrs;
}

void reader::end_tag(slot& s) {
  const std::string_view open = open_name();
  // Usually the end tag repeats the open name: compare in the window, no copy.
  const char* const after =
      avail(open.size() + 1) ? detail::after_name(in_.p_, in_.end_, open) : nullptr;
  if (after != nullptr && !chars::has(uc(*after), chars::k_name) && *after != ':') {
    in_.p_ += open.size();
  } else {
    scratch_.clear();
    qname(scratch_, "an element name in the end tag");
    if (scratch_ != open) {
      fail(xml_errc::mismatched_end_tag, "the end tag </" + scratch_.substr(0) +
                                             "> does not match the start tag <" +
                                             std::string(open) + ">");
    }
  }
  if (*in_.p_ != '>') skip_spaces();
  const char c = peek();
  if (c == '\0') fail_end("inside the end tag of " + std::string(open));
  if (c != '>')
    fail(xml_errc::malformed_tag, "expected '>' to end the end tag of " + std::string(open) +
                                      ", found " + show_char(in_.p_));
  ++in_.p_;
  close_element(s);
}

void reader::close_element(slot& s) {
  s.sig = xml_signal{};
  s.sig.kind = signal_kind::Element_end;
  close_frame();
  s.last = frames_.empty();
}

void reader::close_frame() {
  const frame f = frames_.back();
#ifdef GPXWKT_CHECK_SHORTCUTS
  if (logging_) {
    frame_log_.push_back(frame_log_entry{false, f, std::string(open_name())});
    frames_low_ = std::min(frames_low_, frames_.size() - 1);
  }
#endif
  frames_.pop_back();
  open_names_.resize(f.name);
  // The bindings stay until the next signal is parsed: the start signal returned with this
  // end as its look-ahead may still point at them.
  pending_pop_ = true;
  pending_mark_ = f.ns_mark;
}

// ============================================================================ shortcuts
//
// The shortcuts themselves, their memory and what each assumes and guarantees are in
// shortcuts.hpp; here the reader calls them and does with what they read what the full
// productions do with theirs: the element opened, its names resolved, the skip ended.

// The open elements as the quick skip sees them.
struct reader::skip_elements {
  reader& r;
  std::string_view innermost() const { return r.open_name(); }
  void close() {
    r.close_frame();
    r.drop_pending_bindings();
  }
  void open(const char* name, std::size_t n) { r.push_frame(name, n); }
  bool bound(std::string_view prefix) { return r.ns_.lookup(prefix) != nullptr; }
  std::uint64_t version() const { return r.ns_.version(); }
};

bool reader::quick_text(slot& s) {
  if (strip_ || shortcuts_off()) return false;
#ifdef GPXWKT_CHECK_SHORTCUTS
  return checked_quick_text(s);
#endif
  char* const lt = detail::quick_text_element(in_.p_, in_.end_, open_name());
  if (lt == nullptr) return false;
  text_end_ = lt;
  if (lt == in_.p_) {
    quick_end(s);
  } else {
    take_quick_text(s, lt);
  }
  return true;
}

void reader::quick_end(slot& s) {
#ifdef GPXWKT_CHECK_SHORTCUTS
  if (!full_only_) return checked_quick_end(s);
#endif
  take_quick_end(s);
}

void reader::take_quick_text(slot& s, char* lt) {
  s.text.clear();
  s.at = in_.p_;
  s.sig.kind = signal_kind::Text;
  s.sig.has_doctype = false;
  s.sig.text = std::string_view(in_.p_, static_cast<std::size_t>(lt - in_.p_));
  s.sig.element = tag{};
  s.in = views::window_text;
  in_.p_ = lt;
}

void reader::take_quick_end(slot& s) {
  text_end_ = nullptr;
  s.at = in_.p_;
  in_.p_ += open_name().size() + 3;
  close_element(s);
}

// Skipping, from between two items of the content, as far as the shortcuts go; when they reach
// the end of what is skipped (`depth` 0), with its end in `s` as `parse_next` leaves it.
void reader::skip_plain_markup(slot& s, std::size_t& depth) {
  // With stripping on, a skipped run of text is checked against the cap as a copy.
  if (strip_) return;
  drop_pending_bindings();
  // Skipping the rest of the element open now, from between two items of its content: the
  // content may repeat the last one skipped whole; if not, the quick skip writes its tags down
  // as they go by, for the next.
  const bool whole = depth == 1 && !in_start_tag_;
  char* q = nullptr;
  if (whole) {
    q = skipped_.pass(in_.p_, in_.end_, open_name(), ns_.version());
    if (q != nullptr) depth = 0;
  }
  if (q == nullptr) {
    if (in_start_tag_) {
      if (*in_.p_ != '>') return;
      ++in_.p_;
      in_start_tag_ = false;
    }
    skip_elements open{*this};
    q = detail::skip_plain(in_.p_, in_.end_, depth, whole, open, skipped_);
  }
  in_.p_ = q;
  if (depth == 0) {
    // Both ways end with the element's end tag written as "</name>".
    s.at = q - (open_name().size() + 3);
    s.in = views::own;
    close_element(s);
  }
}

// ============================================================================ shortcut check
//
// Built with -DGPXWKT_CHECK_SHORTCUTS=ON, the full productions read again wherever a shortcut
// answers (shortcut_check.cpp), and call these from there.

#ifdef GPXWKT_CHECK_SHORTCUTS
template void reader::parse_next<true>(slot& s);
template void reader::content<false>(slot& s);
template void reader::full_start_tag<false>(slot& s);
template void reader::full_start_tag<true>(slot& s);
template void reader::resolve<false>(slot& s, std::size_t colon);
template void reader::resolve<true>(slot& s, std::size_t colon);
#endif

// ============================================================================ signals

const xml_signal& reader::next() {
  if (stage_ != stage::reading) [[unlikely]]
    return first_or_refused();
  try {
    slot& out = slots_[ahead_];
    if (out.last) {
      stage_ = stage::finished;
      returned_ = &out;
      return out.sig;
    }
    ahead_ ^= 1;
    // The signal returned keeps its views of the window while the next one is parsed, unless
    // the window slides.
    held_ = out.in == views::own ? nullptr : &out;
    parse_next<false>(slots_[ahead_]);
    held_ = nullptr;
    returned_ = &out;
    return out.sig;
  } catch (...) {
    refused_ahead();
    throw;
  }
}

void reader::refused_ahead() noexcept {
  // Only the look-ahead can fail in next(): the signal it was to return is whole.
  refused_after_ = slots_[ahead_ ^ 1].sig.kind;
  held_ = nullptr;
  stage_ = stage::failed;
}

// `next` anywhere but in the middle of the document: the first call, or a call too many.
const xml_signal& reader::first_or_refused() {
  if (stage_ == stage::failed) {
    throw std::logic_error("read_signal after the reader refused the document");
  }
  if (stage_ == stage::finished) {
    throw std::logic_error("read_signal after the end of the root element");
  }
  try {
    parse_prolog(slots_[0], slots_[1]);
  } catch (...) {
    stage_ = stage::failed;
    throw;
  }
  stage_ = stage::reading;
  ahead_ = 1;
  returned_ = &slots_[0];
  return slots_[0].sig;
}

// Reads through the end of the element open at the last signal returned, as a loop of `next`
// would, but parses what lies between without building signals for it: the look-ahead slot is
// parsed into over and over, and only its kind is looked at. The element's end then sits in the
// look-ahead slot, and `next` returns it, parsing the signal after it as usual.
const xml_signal& reader::skip_rest() {
  if (stage_ != stage::reading) {
    // Nothing is open yet, or nothing may be read: the plain loop says what happens.
    std::size_t depth = 1;
    for (;;) {
      const xml_signal& s = next();
      if (skipped_to_end(depth, s.kind)) return s;
    }
  }
  try {
    slot& ahead = slots_[ahead_];
    if (ahead.sig.kind != signal_kind::Element_end) {
      std::size_t depth = ahead.sig.kind == signal_kind::Element_start ? 2 : 1;
      for (;;) {
#ifdef GPXWKT_CHECK_SHORTCUTS
        checked_skip(ahead, depth);
#else
        skip_plain_markup(ahead, depth);
#endif
        if (depth == 0) break;
        parse_next<true>(ahead);
        if (skipped_to_end(depth, ahead.sig.kind)) break;
      }
      // Only the kind was kept up while skipping: the end is delivered clean.
      ahead.in = views::own;
      ahead.sig = xml_signal{};
      ahead.sig.kind = signal_kind::Element_end;
    }
  } catch (...) {
    stage_ = stage::failed;
    throw;
  }
  return next();
}

// `next`, but a Text waiting in the look-ahead slot is not returned: the signal after it is
// parsed into that slot in its place (the signal returned last is given up), which is what
// `next` would have parsed when returning the Text; and two Texts never follow each other.
const xml_signal& reader::next_tag() {
  if (stage_ == stage::reading) {
    slot& ahead = slots_[ahead_];
    if (ahead.sig.kind == signal_kind::Text) {
      try {
        held_ = nullptr;
        parse_next<false>(ahead);
      } catch (...) {
        stage_ = stage::failed;
        throw;
      }
    }
  }
  return next();
}

text_position reader::signal_position() {
  if (stage_ == stage::failed) {
    throw std::logic_error("signal_position after the reader refused the document");
  }
  if (returned_ == nullptr) throw std::logic_error("signal_position before the first signal");
  if (returned_->at == nullptr) return returned_->pos;
  const detail::position p = in_.position_after_last(returned_->at);
  return text_position{p.line, p.column};
}

// ============================================================================ public face

xml_input::xml_input(std::unique_ptr<reader> impl) : impl_(std::move(impl)) {}
xml_input::xml_input(xml_input&&) noexcept = default;
xml_input& xml_input::operator=(xml_input&&) noexcept = default;
xml_input::~xml_input() = default;

xml_input make_input(xml_input_settings settings, byte_source& source) {
  return xml_input(std::make_unique<reader>(std::move(settings), source));
}

const xml_signal& read_signal(xml_input& input) {
  return input.impl_->next();
}

const xml_signal& skip_rest(xml_input& input) {
  return input.impl_->skip_rest();
}

const xml_signal& read_tag(xml_input& input) {
  return input.impl_->next_tag();
}

text_position signal_position(const xml_input& input) {
  return input.impl_->signal_position();
}

std::optional<signal_kind> refused_after(const xml_input& input) {
  return input.impl_->refused_after();
}

}  // namespace xml_reader
