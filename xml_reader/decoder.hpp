// Input decoding: bytes of a supported encoding to valid UTF-8 in which every character is an
// XML Char and every line end is a single LF. Private to the reader.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Decodes ISO-8859-1 or UTF-16 (either order) from `in` into `out`, which has room for
// `max_output(enc, size)` bytes.
decode_result transcode(encoding enc, const char* in, std::size_t size, char* out, bool at_end,
                        line_end_state& lines);

constexpr std::size_t max_output(encoding enc, std::size_t size) {
  return enc == encoding::iso_8859_1
             ? 2 * size
             : (enc == encoding::utf8 || enc == encoding::us_ascii ? size : 2 * size);
}

}  // namespace xml_reader::detail
