// Helpers shared by the fuzz targets: the control byte, strict UTF-8 checks and a loud stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Stops the run so that libFuzzer keeps the input that got here.
[[noreturn]] inline void fault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "FUZZ FAULT: %s\n", what);
  if (!detail.empty()) {
    const std::size_t shown = detail.size() < 2000 ? detail.size() : 2000;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(shown), detail.data());
  }
  std::abort();
}

inline void expect(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fault(what, detail);
}

// Whether `s` is well-formed UTF-8 (RFC 3629) and every character is an XML 1.0 Char.
inline bool xml_chars(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    std::size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))) return false;
    const bool is_char = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!is_char) return false;
    i += len;
  }
  return true;
}

// Whether the environment sets FUZZ_POSITIONS_ONLY, to fuzz past a known fault in the wording
// of refusals: a refusal's message is then neither checked nor compared, only its position.
inline bool positions_only() {
  static const bool set = std::getenv("FUZZ_POSITIONS_ONLY") != nullptr;
  return set;
}

// For comparing two readings of one document: the text as it is or, with positions_only(), cut
// after the refusal's "column N".
inline std::string comparable(std::string text) {
  if (!positions_only()) return text;
  // The position is the first "line N, column M" of the refusal, which comes after the signals.
  const std::size_t from = text.find("ERROR line ") != std::string::npos
                               ? text.find("ERROR line ")
                               : text.find("Xml_error(_, \"line ");
  if (from == std::string::npos) return text;
  const std::size_t column = text.find(", column ", from);
  if (column == std::string::npos) return text;
  std::size_t end = column + 9;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  text.resize(end);
  return text;
}

// The piece size of the second reading: 1 to 8 bytes from the control byte's low three bits.
inline std::size_t piece_of(unsigned char control) {
  return (control & 7u) + 1;
}

}  // namespace fuzz
