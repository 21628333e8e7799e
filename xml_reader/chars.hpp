// Character classes of XML 1.0 (fifth edition), with byte tables for the ASCII fast paths.
// Private to the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace xml_reader::chars {

// Char: #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
constexpr bool is_char(std::uint32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// NameStartChar without ':' (names are split on the colon by the namespace rules).
constexpr bool is_name_start(std::uint32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

// NameChar without ':'.
constexpr bool is_name_char(std::uint32_t c) {
  if (is_name_start(c)) return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || c == '-' || c == '.';
  return c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

constexpr bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether the `size` bytes at `p` begin an XML declaration: "<?xml" and then white space or the
// '?' of "?>" (a processing instruction named, say, "xml-stylesheet" is not one).
inline bool begins_xml_declaration(const char* p, std::size_t size) {
  return size >= 6 && p[0] == '<' && p[1] == '?' && p[2] == 'x' && p[3] == 'm' && p[4] == 'l' &&
         (is_space(static_cast<unsigned char>(p[5])) || p[5] == '?');
}

// Byte classes for the scanning loops over decoded (valid UTF-8, LF-only) text.
enum : std::uint8_t {
  k_name = 1,        // ASCII NameChar other than ':', or any byte >= 0x80 (checked slowly)
  k_name_start = 2,  // ASCII NameStartChar other than ':', or any byte >= 0x80
  k_space = 16,
  k_name_ascii = 32,        // ASCII NameChar other than ':'
  k_name_start_ascii = 64,  // ASCII NameStartChar other than ':'
};

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t v = 0;
    const auto c = static_cast<std::uint32_t>(b);
    if (b >= 0x80 || is_name_char(c)) v |= k_name;
    if (b >= 0x80 || is_name_start(c)) v |= k_name_start;
    if (is_space(static_cast<unsigned char>(b))) v |= k_space;
    if (b < 0x80 && is_name_char(c)) v |= k_name_ascii;
    if (b < 0x80 && is_name_start(c)) v |= k_name_start_ascii;
    t[static_cast<std::size_t>(b)] = v;
  }
  return t;
}

inline constexpr std::array<std::uint8_t, 256> table = make_table();

inline bool has(unsigned char b, std::uint8_t cls) {
  return (table[b] & cls) != 0;
}

// Decodes one code point of valid UTF-8 at `p`, giving its length in `len`.
inline std::uint32_t decode_utf8(const char* p, int& len) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  const auto b1 = static_cast<unsigned char>(p[1]) & 0x3Fu;
  if (b0 < 0xE0) {
    len = 2;
    return ((b0 & 0x1Fu) << 6) | b1;
  }
  const auto b2 = static_cast<unsigned char>(p[2]) & 0x3Fu;
  if (b0 < 0xF0) {
    len = 3;
    return ((b0 & 0x0Fu) << 12) | (b1 << 6) | b2;
  }
  const auto b3 = static_cast<unsigned char>(p[3]) & 0x3Fu;
  len = 4;
  return ((b0 & 0x07u) << 18) | (b1 << 12) | (b2 << 6) | b3;
}

// Appends the UTF-8 form of `c` (a valid scalar value) to `out`, returns bytes written.
inline int encode_utf8(std::uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace xml_reader::chars
