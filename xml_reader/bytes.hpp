// Comparing short runs of bytes inline. Private to the reader.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xml_reader::detail {

// Whether the first and the last word of the `n` bytes at `a` and `b` are equal, which for
// sizeof(Word) <= n <= 2 * sizeof(Word) covers all `n` bytes.
template <class Word>
inline bool same_first_and_last(const char* a, const char* b, std::size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether the `n` bytes at `a` and `b` are equal. Names and prefixes are short: up to 32 bytes
// are compared inline in two overlapping loads from each side, reading nothing outside the `n`
// bytes; longer ones go to memcmp.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n > 32) return std::memcmp(a, b, n) == 0;
  if (n >= 16) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n - 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n - 16));
    const __m128i equal = _mm_and_si128(_mm_cmpeq_epi8(a0, b0), _mm_cmpeq_epi8(a1, b1));
    return _mm_movemask_epi8(equal) == 0xFFFF;
  }
  if (n >= 8) return same_first_and_last<std::uint64_t>(a, b, n);
  if (n >= 4) return same_first_and_last<std::uint32_t>(a, b, n);
  // 0 to 3 bytes: the first, middle and last cover them all.
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

}  // namespace xml_reader::detail
