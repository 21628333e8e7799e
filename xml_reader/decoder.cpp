/*
 * Turns bytes in one of five encodings into UTF-8 in which CR, LF and CR LF each become a single
 * LF, and stops at the first byte or character it must refuse. A row of the table, found by
 * encoding value, by name or by byte order mark, carries the decoder to call. Each decoder
 * alternates a bulk ASCII run with a slower step for one character, then reports how much it
 * consumed and produced. The line end state belongs to the caller and must be passed on from one
 * piece of input to the next. Bytes left unconsumed without an error need to come again, followed
 * by more input.
 */
#include "xml_reader/decoder.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "xml_reader/chars.hpp"
#include "xml_reader/scan.hpp"

namespace xml_reader::detail {

namespace {

// Emits one character that is not part of a line end, or handles CR and LF.
// Returns false when the character must be refused.
inline bool emit_ascii_control(unsigned char b, char*& out, line_end_state& lines) {
  if (b == '\n') {
    // The CR already put out the LF for this pair, so "a\r\nb" gives "a\nb" and counts one
    // newline.
    if (!lines.after_cr) {
      *out++ = '\n';
      ++lines.newlines;
    }
    lines.after_cr = false;
    return true;
  }
  if (b == '\r') {
    *out++ = '\n';
    ++lines.newlines;
    // This outlives the call, so a CR ending one piece of input and an LF beginning the next still
    // make one line end.
    lines.after_cr = true;
    return true;
  }
  if (b == '\t') {
    *out++ = '\t';
    lines.after_cr = false;
    return true;
  }
  // Neither `out` nor `lines` has changed here, so a caller that stops leaves the refused
  // character unconsumed.
  return false;
}

// Length of a well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), 0 when it is malformed, -1 when more bytes are needed.
inline int utf8_sequence(const unsigned char* p, std::size_t avail) {
  const unsigned b0 = p[0];
  int len;
  // These bound the second byte only, where overlong forms, surrogates and values above U+10FFFF
  // show themselves; for instance ED A0 80 would be the surrogate U+D800.
  unsigned lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, and 80 to BF only continue a sequence, so
  // they all end as malformed.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    // Testing byte by byte finds a wrong byte before a missing one: E2 41 is malformed at once,
    // while E2 82 asks for more.
    if (static_cast<std::size_t>(i) >= avail) return -1;
    const unsigned b = p[i];
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
  }
  return len;
}

}  // namespace

// Output overwrites input from the front. That works because no character grows, so `out` never
// passes `in`. After an error, `consumed` ends just before the offending character and the text
// produced up to there stands.
decode_result decode_utf8_in_place(char* data, std::size_t size, bool at_end, bool ascii_only,
                                   line_end_state& lines) {
  auto* in = reinterpret_cast<unsigned char*>(data);
  const unsigned char* const end = in + size;
  char* out = data;
  decode_result r;
  while (in < end) {
    // Sixteen bytes at a time while they are plain ASCII. An LF right after a CR belongs to it:
    // that one takes the slow way.
    if (!lines.after_cr) {
      const std::size_t n = ascii_run(in, end, out, lines.newlines);
      in += n;
      out += n;
    }
    if (in >= end) break;
    const unsigned char b = *in;
    if (b >= 0x20 && b < 0x80) {
      *out++ = static_cast<char>(b);
      ++in;
      lines.after_cr = false;
      continue;
    }
    if (b < 0x20) {
      if (!emit_ascii_control(b, out, lines)) {
        r.error = decode_error::not_a_char;
        r.code_point = b;
        break;
      }
      ++in;
      continue;
    }
    // Tested before the sequence is examined, so in ASCII mode even well-formed UTF-8 is refused.
    if (ascii_only) {
      r.error = decode_error::non_ascii_byte;
      break;
    }
    const int len = utf8_sequence(in, static_cast<std::size_t>(end - in));
    if (len < 0) {
      // A sequence cut by the end of this piece is an error only when no more input follows;
      // otherwise it stays unconsumed.
      if (at_end) r.error = decode_error::utf8_cut;
      break;
    }
    if (len == 0) {
      r.error = decode_error::utf8_malformed;
      break;
    }
    int decoded_len;
    const std::uint32_t c = chars::decode_utf8(reinterpret_cast<const char*>(in), decoded_len);
    // Surrogates and values beyond U+10FFFF are already ruled out, so among multi-byte sequences
    // this refuses just U+FFFE and U+FFFF.
    if (!chars::is_char(c)) {
      r.error = decode_error::not_a_char;
      r.code_point = c;
      break;
    }
    // Once an LF has been dropped, `out` trails `in` by as little as one byte and the two ranges
    // overlap, which memcpy does not allow.
    if (out != reinterpret_cast<char*>(in)) std::memmove(out, in, static_cast<std::size_t>(len));
    in += len;
    out += len;
    lines.after_cr = false;
  }
  r.consumed = static_cast<std::size_t>(in - reinterpret_cast<unsigned char*>(data));
  r.produced = static_cast<std::size_t>(out - data);
  return r;
}

// The end flag is unnamed because each byte is a whole character and nothing can be cut. Bytes
// from 80 up take two bytes in UTF-8, so the output may reach twice `size`.
decode_result decode_latin1(const char* in_chars, std::size_t size, char* out_start, bool,
                            line_end_state& lines) {
  const auto* in = reinterpret_cast<const unsigned char*>(in_chars);
  const unsigned char* const end = in + size;
  char* out = out_start;
  decode_result r;
  for (; in < end; ++in) {
    // A vector at a time (four a round while all are plain) while the bytes are plain ASCII
    // (the same in UTF-8), with no CR just before: ascii_run.
    if (!lines.after_cr) {
      const std::size_t n = ascii_run(in, end, out, lines.newlines);
      in += n;
      out += n;
    }
    // The run may have used up the input; going on would read past the end.
    if (in == end) break;
    const unsigned char b = *in;
    if (b >= 0x20 && b < 0x80) {
      *out++ = static_cast<char>(b);
      lines.after_cr = false;
    } else if (b < 0x20) {
      if (!emit_ascii_control(b, out, lines)) {
        r.error = decode_error::not_a_char;
        r.code_point = b;
        break;
      }
    } else {
      // A Latin-1 byte is its own code point: E9 becomes C3 A9.
      out += chars::encode_utf8(b, out);
      lines.after_cr = false;
    }
  }
  r.consumed = static_cast<std::size_t>(in - reinterpret_cast<const unsigned char*>(in_chars));
  r.produced = static_cast<std::size_t>(out - out_start);
  return r;
}

// A two-byte unit gives at most three bytes of UTF-8 and a four-byte pair gives four, so the text
// produced is at most one and a half times `size`.
decode_result decode_utf16(bool big, const char* in_chars, std::size_t size, char* out_start,
                           bool at_end, line_end_state& lines) {
  const auto* in = reinterpret_cast<const unsigned char*>(in_chars);
  const unsigned char* const end = in + size;
  char* out = out_start;
  decode_result r;
  auto unit = [big](const unsigned char* p) -> std::uint32_t {
    return big ? (static_cast<std::uint32_t>(p[0]) << 8) | p[1]
               : (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
  };
  while (in < end) {
    // Sixteen and eight units at a time while they are ASCII with no control character but
    // LF and tab, and no CR just before.
    if (!lines.after_cr) {
      const std::size_t units = utf16_ascii_run(in, end, out, big, lines.newlines);
      in += 2 * units;
      out += units;
    }
    if (in == end) break;
    if (end - in < 2) {
      if (at_end) r.error = decode_error::utf16_cut_unit;
      break;
    }
    std::uint32_t c = unit(in);
    int len = 2;
    // A high surrogate takes its low one along below, so a low one met here has no partner.
    if (c >= 0xDC00 && c <= 0xDFFF) {
      r.error = decode_error::utf16_lone_low;
      break;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (end - in < 4) {
        if (at_end) r.error = decode_error::utf16_cut_pair;
        break;
      }
      const std::uint32_t low = unit(in + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        r.error = decode_error::utf16_lone_high;
        break;
      }
      // D83D DE00 gives 10000 + F400 + 200 = 1F600, all in hexadecimal.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      len = 4;
    }
    if (c < 0x20) {
      if (!emit_ascii_control(static_cast<unsigned char>(c), out, lines)) {
        r.error = decode_error::not_a_char;
        r.code_point = c;
        break;
      }
    } else {
      if (!chars::is_char(c)) {
        r.error = decode_error::not_a_char;
        r.code_point = c;
        break;
      }
      out += chars::encode_utf8(c, out);
      lines.after_cr = false;
    }
    in += len;
  }
  r.consumed = static_cast<std::size_t>(in - reinterpret_cast<const unsigned char*>(in_chars));
  r.produced = static_cast<std::size_t>(out - out_start);
  return r;
}

namespace {

// The decoders, all of one signature for the table.
decode_result utf8_in_place(const char*, std::size_t size, char* data, bool at_end,
                            line_end_state& lines) {
  // The input pointer is ignored: the bytes must already lie at `data`, where they are decoded
  // over themselves.
  return decode_utf8_in_place(data, size, at_end, false, lines);
}
decode_result ascii_in_place(const char*, std::size_t size, char* data, bool at_end,
                             line_end_state& lines) {
  return decode_utf8_in_place(data, size, at_end, true, lines);
}
decode_result utf16be(const char* in, std::size_t size, char* out, bool at_end,
                      line_end_state& lines) {
  return decode_utf16(true, in, size, out, at_end, lines);
}
decode_result utf16le(const char* in, std::size_t size, char* out, bool at_end,
                      line_end_state& lines) {
  return decode_utf16(false, in, size, out, at_end, lines);
}

// The encodings read, in the order of `encoding`'s values.
// clang-format off
constexpr std::array<encoding_info, 5> k_encodings{{
    // id                  names                  mark            in place growth decoder
    {encoding::utf8,       {"utf-8", {}},         "\xEF\xBB\xBF", true,    1,     utf8_in_place},
    {encoding::utf16be,    {"utf-16be", {}},      "\xFE\xFF",     false,   2,     utf16be},
    {encoding::utf16le,    {"utf-16le", {}},      "\xFF\xFE",     false,   2,     utf16le},
    {encoding::iso_8859_1, {"iso-8859-1", {}},    {},             false,   2,     decode_latin1},
    {encoding::us_ascii,   {"us-ascii", "ascii"}, {},             true,    1,     ascii_in_place},
}};
// clang-format on

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < k_encodings.size(); ++i) {
    if (static_cast<std::size_t>(k_encodings[i].id) != i) return false;
  }
  return true;
}
// `info_of` uses the value as an index, so a misplaced row would select another encoding's
// decoder.
static_assert(rows_in_order(), "k_encodings has one row a value of `encoding`, in order");

}  // namespace

const encoding_info& info_of(encoding enc) {
  const auto i = static_cast<std::size_t>(enc);
  if (i >= k_encodings.size()) {
    throw std::logic_error("an encoding value without a row: " + std::to_string(i));
  }
  return k_encodings[i];
}

// The comparison is exact, so the caller lowers the case first. Plain "utf-16" matches no row, and
// an unknown name gives null.
const encoding_info* encoding_named(std::string_view lower_name) {
  for (const encoding_info& e : k_encodings) {
    for (std::string_view name : e.names) {
      // Unused name slots are empty; without this test an empty name would match the first row.
      if (!name.empty() && name == lower_name) return &e;
    }
  }
  return nullptr;
}

mark_reading read_mark(const unsigned char* bytes, std::size_t size) {
  mark_reading r;
  for (const encoding_info& e : k_encodings) {
    const std::string_view mark = e.byte_order_mark;
    if (mark.empty() || size == 0 || static_cast<unsigned char>(mark[0]) != bytes[0]) continue;
    // The first byte alone sets this, so FE on its own is begun but not marked, and a caller can
    // tell that more bytes may complete a mark. The three marks differ in their first byte, so at
    // most one row gets here.
    r.begun = true;
    if (size >= mark.size() && std::memcmp(bytes, mark.data(), mark.size()) == 0) r.marked = &e;
  }
  return r;
}

}  // namespace xml_reader::detail
