// Input decoding: bytes of a supported encoding to valid UTF-8 in which every character is an
// XML Char and every line end is a single LF. Private to the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xml_reader/xml_reader.hpp"

namespace xml_reader::detail {

// Why the input at some place cannot be decoded.
enum class decode_error : std::uint8_t {
  none,
  not_a_char,       // a character XML does not allow (its code point is given)
  non_ascii_byte,   // a byte above 0x7F in US-ASCII
  utf8_malformed,   // bytes that do not form UTF-8
  utf8_cut,         // the input ends inside a UTF-8 sequence
  utf16_cut_unit,   // the input ends inside a UTF-16 code unit
  utf16_cut_pair,   // the input ends inside a surrogate pair
  utf16_lone_low,   // a low surrogate without a high one before it
  utf16_lone_high,  // a high surrogate without a low one after it
};

struct decode_result {
  std::size_t consumed = 0;  // input bytes decoded
  std::size_t produced = 0;  // output bytes written
  // Set when the input at `consumed` cannot be decoded.
  decode_error error = decode_error::none;
  // For not_a_char: the character's code point.
  std::uint32_t code_point = 0;
};

// Line-end state carried from one piece of input to the next: the last character was a CR, so
// an LF that follows belongs to it and is dropped.
struct line_end_state {
  bool after_cr = false;
  std::uint64_t newlines = 0;  // line ends decoded so far, for error positions
};

// Decodes UTF-8 (or, with `ascii_only`, US-ASCII) in place: the output is written from `data`
// and is never longer than the input. Stops before an incomplete sequence at the end of a piece
// unless `at_end`, and at the first byte that cannot be decoded (reported, not thrown).
decode_result decode_utf8_in_place(char* data, std::size_t size, bool at_end, bool ascii_only,
                                   line_end_state& lines);

// Decodes ISO-8859-1 from `in` into `out`, which has room for 2 * `size` bytes.
decode_result decode_latin1(const char* in, std::size_t size, char* out, bool at_end,
                            line_end_state& lines);

// Decodes UTF-16 in the given byte order from `in` into `out`, which has room for 2 * `size`
// bytes. Stops before a unit or pair cut at the end of a piece unless `at_end`.
decode_result decode_utf16(bool big_endian, const char* in, std::size_t size, char* out,
                           bool at_end, line_end_state& lines);

// Everything the reader knows of one encoding it reads. The rows are in decoder.cpp: a new
// encoding is a value of `encoding` and a row there, nothing else.
struct encoding_info {
  encoding id;
  // The names an XML declaration may give it, in lower case (it is compared so); unused ones
  // empty.
  std::array<std::string_view, 2> names;
  // The byte-order mark that selects it at the start of a document, or empty.
  std::string_view byte_order_mark;
  // Decoded in place, within the window (UTF-8 and its subsets: the output is never longer
  // than the input; `decode` is given `in` == `out` and writes through `out`), or transcoded
  // from a buffer of raw bytes into the window.
  bool in_place;
  // Output bytes an input byte gives at most.
  std::size_t growth;
  // Decodes [in, in + size) into `out`; see decode_result.
  decode_result (*decode)(const char* in, std::size_t size, char* out, bool at_end,
                          line_end_state& lines);
};

// The row of `enc`; a value without one is a fault of the caller (std::logic_error), never
// read as some other encoding.
const encoding_info& info_of(encoding enc);

// The row an XML declaration's encoding name (already in lower case) names, or nullptr.
const encoding_info* encoding_named(std::string_view lower_name);

// What the first bytes of a document say of a byte-order mark.
struct mark_reading {
  bool begun = false;                     // the first byte begins some mark
  const encoding_info* marked = nullptr;  // the row whose whole mark they begin with
};
mark_reading read_mark(const unsigned char* bytes, std::size_t size);

}  // namespace xml_reader::detail
