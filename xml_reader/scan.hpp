// The scan layer: every loop of the reader and the decoder that looks at many bytes at once,
// built on the vector layer (simd.hpp) alone. Private to the reader.
//
// Scans over the decoded window rely on its NUL sentinel to stop (NUL never passes the decoder)
// and may read up to k_scan_padding bytes past it; scans over a range [in, end) read nothing
// outside it.
//
// The scans are templates over the vector type, made to be inlined. The baseline build uses
// `bytes16`. Where `bytes32` (AVX2) is compiled in, the hot scans with long runs (character
// data and skipped content up to a stop, the decoder's plain ASCII) look at their first sixteen
// bytes inline, and only a run longer than that goes through a function pointer, set once to
// the AVX2 or the SSE2 form by what the processor has (scan.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xml_reader/chars.hpp"
#include "xml_reader/simd.hpp"

namespace xml_reader::detail {

// Bytes a scan may read past the window's sentinel: one load of the widest vector.
constexpr std::size_t k_scan_padding = 32;

using simd::bytes16;

// ---------------------------------------------------------------- the loops, for any vector

// The first byte at or after `p` that is `a`, `b`, `c` or NUL.
template <class V>
[[gnu::always_inline]] inline char* find_stop_loop(char* p, char a, char b, char c) {
  const V va = V::splat(a);
  const V vb = V::splat(b);
  const V vc = V::splat(c);
  const V zero = V::zero();
  for (;; p += V::size) {
    const V v = V::load(p);
    const auto hit = (((v == va) | (v == vb)) | ((v == vc) | (v == zero))).bits();
    if (hit.any()) return p + hit.first();
  }
}

// The bytes of decoded text that need a closer look: anything but printable ASCII, LF and
// tab. Bytes >= 0x80 are negative as signed bytes, so one signed comparison flags them
// together with the control bytes. `is_lf`: v's line feeds. (By reference: a function of the
// baseline target that took a 32-byte vector by value would have an ABI of its own.)
template <class V>
[[gnu::always_inline]] inline V needing_attention(const V& v, const V& is_lf) {
  const V allowed = is_lf | (v == V::splat('\t'));
  return and_not(lt_signed(v, V::splat(0x20)), allowed);
}

// Copies the leading run of plain ASCII (printable, LF and tab) of [in, end) to `out` (which
// may be `in` itself, or before it), a vector at a time, counting its line ends into
// `newlines`; stops at the first byte that needs a closer look, or where fewer than a vector's
// bytes are left. Returns the number of bytes copied. Line ends are summed per byte lane, at
// most 255 a lane before the lanes are added up.
template <class V>
[[gnu::always_inline]] inline std::size_t ascii_run_loop(const unsigned char* in,
                                                         const unsigned char* end, char* out,
                                                         std::uint64_t& newlines) {
  constexpr std::ptrdiff_t w = V::size;
  const unsigned char* const start = in;
  const V lf = V::splat('\n');
  V lanes = V::zero();
  unsigned rounds = 0;
  // Four vectors a round while all of them are plain, with one test for the four; a round that
  // finds something leaves it to the loop below. A lane gains at most 4 a round.
  while (end - in >= 4 * w) {
    const V v0 = V::load(in);
    const V v1 = V::load(in + w);
    const V v2 = V::load(in + 2 * w);
    const V v3 = V::load(in + 3 * w);
    const V lf0 = v0 == lf;
    const V lf1 = v1 == lf;
    const V lf2 = v2 == lf;
    const V lf3 = v3 == lf;
    const V attention = (needing_attention(v0, lf0) | needing_attention(v1, lf1)) |
                        (needing_attention(v2, lf2) | needing_attention(v3, lf3));
    if (attention.bits().any()) break;
    if (out != reinterpret_cast<const char*>(in)) {
      v0.store(out);
      v1.store(out + w);
      v2.store(out + 2 * w);
      v3.store(out + 3 * w);
    }
    lanes = (lanes - lf0) - ((lf1 + lf2) + lf3);
    if (++rounds == 63) {
      newlines += lanes.sum();
      lanes = V::zero();
      rounds = 0;
    }
    in += 4 * w;
    out += 4 * w;
  }
  newlines += lanes.sum();
  lanes = V::zero();
  rounds = 0;
  while (end - in >= w) {
    const V v = V::load(in);
    const V is_lf = v == lf;
    const auto attention = needing_attention(v, is_lf).bits();
    if (attention.any()) {
      const unsigned skip = attention.first();
      newlines += is_lf.bits().before(skip).count();
      if (out != reinterpret_cast<const char*>(in)) std::memmove(out, in, skip);
      in += skip;
      break;
    }
    if (out != reinterpret_cast<const char*>(in)) v.store(out);
    lanes = lanes - is_lf;
    if (++rounds == 255) {
      newlines += lanes.sum();
      lanes = V::zero();
      rounds = 0;
    }
    in += w;
    out += w;
  }
  newlines += lanes.sum();
  return static_cast<std::size_t>(in - start);
}

// ---------------------------------------------------------------- run-time choice

#if defined(GPXWKT_SIMD_AVX2)
namespace scan_choice {
using find_stop_fn = char* (*)(char*, char, char, char);
using ascii_run_fn = std::size_t (*)(const unsigned char*, const unsigned char*, char*,
                                     std::uint64_t&);
// Set to the AVX2 or the SSE2 form at their first call.
extern std::atomic<find_stop_fn> find_stop;
extern std::atomic<ascii_run_fn> ascii_run;
// The AVX2 forms; only where simd::has_avx2().
char* find_stop_avx2(char* p, char a, char b, char c);
std::size_t ascii_run_avx2(const unsigned char* in, const unsigned char* end, char* out,
                           std::uint64_t& newlines);
}  // namespace scan_choice
#endif

// ---------------------------------------------------------------- the scans

// The first byte at or after `p` that is `a`, `b`, `c` or NUL. The window's NUL sentinel ends
// every search, and its padding covers the load that finds it. Where the AVX2 form may be
// chosen, the first sixteen bytes are looked at inline: most runs between tags are short.
inline char* find_stop(char* p, char a, char b, char c) {
#if defined(GPXWKT_SIMD_AVX2)
  const bytes16 v = bytes16::load(p);
  const auto hit = (((v == bytes16::splat(a)) | (v == bytes16::splat(b))) |
                    ((v == bytes16::splat(c)) | (v == bytes16::zero())))
                       .bits();
  if (hit.any()) return p + hit.first();
  return scan_choice::find_stop.load(std::memory_order_relaxed)(p + bytes16::size, a, b, c);
#else
  return find_stop_loop<bytes16>(p, a, b, c);
#endif
}

// As find_stop, also telling whether white space comes before the stop. Decoded text holds no
// control character but tab and line feed (and a carriage return from a reference, which is
// not looked at here), so every byte up to 0x20 before the stop is white space.
inline char* find_stop_and_space(char* p, char a, char b, char c, bool& space) {
  const bytes16 va = bytes16::splat(a);
  const bytes16 vb = bytes16::splat(b);
  const bytes16 vc = bytes16::splat(c);
  const bytes16 zero = bytes16::zero();
  const bytes16 blank = bytes16::splat(0x20);
  for (;; p += bytes16::size) {
    const bytes16 v = bytes16::load(p);
    const auto hit = (((v == va) | (v == vb)) | ((v == vc) | (v == zero))).bits();
    const auto spaces = le_unsigned(v, blank).bits();
    if (hit.any()) {
      const unsigned lane = hit.first();
      space = space || spaces.before(lane).any();
      return p + lane;
    }
    space = space || spaces.any();
  }
}

// Where a plain attribute value, the kind the shortcuts take, ends: the first byte at or after
// `p` that is `quote`, '<', '&' or any byte up to 0x20 (white space, and the sentinel). The value
// is plain when that byte is the quote.
inline char* find_plain_value_end(char* p, char quote) {
  const bytes16 vq = bytes16::splat(quote);
  const bytes16 lt = bytes16::splat('<');
  const bytes16 amp = bytes16::splat('&');
  const bytes16 blank = bytes16::splat(0x20);
  for (;; p += bytes16::size) {
    const bytes16 v = bytes16::load(p);
    const auto hit = (((v == vq) | (v == lt)) | ((v == amp) | le_unsigned(v, blank))).bits();
    if (hit.any()) return p + hit.first();
  }
}

// The first byte at or after `p` that is not an ASCII name character other than ':' (a letter,
// a digit, '.', '-' or '_'): a byte at a time through the table, quicker for short names; and
// sixteen bytes at a time, quicker for long ones. The window's sentinel stops both.
inline char* skip_ascii_name_chars_by_table(char* p) {
  while (chars::has(static_cast<unsigned char>(*p), chars::k_name_ascii)) ++p;
  return p;
}
inline char* skip_ascii_name_chars(char* p) {
  const bytes16 case_bit = bytes16::splat(0x20);
  const bytes16 a = bytes16::splat('a');
  const bytes16 letters = bytes16::splat('z' - 'a');
  const bytes16 zero_digit = bytes16::splat('0');
  const bytes16 digits = bytes16::splat(9);
  const bytes16 dot = bytes16::splat('.');
  const bytes16 hyphen = bytes16::splat('-');
  const bytes16 underscore = bytes16::splat('_');
  for (;; p += bytes16::size) {
    const bytes16 v = bytes16::load(p);
    // x in [lo, lo + n] when x - lo, as an unsigned byte, is at most n. Setting the case bit
    // folds the capitals onto the small letters, and nothing else onto them.
    const bytes16 letter = le_unsigned((v | case_bit) - a, letters);
    const bytes16 digit = le_unsigned(v - zero_digit, digits);
    const bytes16 mark = ((v == dot) | (v == hyphen)) | (v == underscore);
    const auto other = ~((letter | digit) | mark).bits();
    if (other.any()) return p + other.first();
  }
}

// The number of bytes in [from, to) that continue a UTF-8 sequence (10xxxxxx): a character is
// each byte that does not. Each byte lane counts its own for up to 255 rounds before the lanes
// are added up.
inline std::uint64_t count_continuations(const char* from, const char* to) {
  constexpr std::ptrdiff_t w = bytes16::size;
  const bytes16 top_bits = bytes16::splat(static_cast<char>(0xC0));
  const bytes16 continuation = bytes16::splat(static_cast<char>(0x80));
  std::uint64_t n = 0;
  const char* q = from;
  while (to - q >= w) {
    bytes16 lanes = bytes16::zero();
    for (int round = 0; round < 255 && to - q >= w; ++round, q += w) {
      lanes = lanes - ((bytes16::load(q) & top_bits) == continuation);
    }
    n += lanes.sum();
  }
  for (; q < to; ++q) n += (static_cast<unsigned char>(*q) & 0xC0) == 0x80;
  return n;
}

// The last line feed in [p, p + n), or null: glibc's memrchr where there is one, elsewhere a
// reverse search eight bytes a round (a word holds a line feed when one of its bytes XOR '\n' is
// zero; the byte loop then finds which).
inline const char* last_newline(const char* p, std::size_t n) {
#if defined(__GLIBC__)
  return static_cast<const char*>(memrchr(p, '\n', n));
#else
  constexpr std::uint64_t ones = 0x0101010101010101u;
  const char* q = p + n;
  for (; q - p >= 8; q -= 8) {
    std::uint64_t w;
    std::memcpy(&w, q - 8, 8);
    w ^= ones * '\n';
    if (((w - ones) & ~w & (ones << 7)) != 0) break;
  }
  while (q != p) {
    if (*--q == '\n') return q;
  }
  return nullptr;
#endif
}

// ascii_run_loop's run (copied to `out`, line ends counted). Where the AVX2 form may be
// chosen, the first sixteen bytes are looked at inline: in text that is not mostly ASCII, the
// run after each other character is short, and is not worth a call.
inline std::size_t ascii_run(const unsigned char* in, const unsigned char* end, char* out,
                             std::uint64_t& newlines) {
#if defined(GPXWKT_SIMD_AVX2)
  if (end - in < static_cast<std::ptrdiff_t>(bytes16::size)) return 0;
  const bytes16 v = bytes16::load(in);
  const bytes16 is_lf = v == bytes16::splat('\n');
  const auto attention = needing_attention(v, is_lf).bits();
  if (attention.any()) {
    const unsigned skip = attention.first();
    newlines += is_lf.bits().before(skip).count();
    if (out != reinterpret_cast<const char*>(in)) std::memmove(out, in, skip);
    return skip;
  }
  return scan_choice::ascii_run.load(std::memory_order_relaxed)(in, end, out, newlines);
#else
  return ascii_run_loop<bytes16>(in, end, out, newlines);
#endif
}

// The UTF-16 form of ascii_run: copies the leading plain ASCII units of [in, end), in the byte
// order `big` says, to `out` as bytes, sixteen units a round and then eight, while at least
// that many are left; counts their line ends. Returns the number of units copied.
inline std::size_t utf16_ascii_run(const unsigned char* in, const unsigned char* end, char* out,
                                   bool big, std::uint64_t& newlines) {
  constexpr std::ptrdiff_t w = bytes16::size;
  const unsigned char* const start = in;
  const bytes16 lf = bytes16::splat('\n');
  // A unit above 0xFF narrows to 0xFF (or, with SSE2 and WebAssembly's SIMD, from 0x8000 on to
  // 0x00): either needs attention, as any byte above 0x7F or below 0x20 does.
  while (end - in >= 2 * w) {
    const bytes16 bytes = narrow_units(bytes16::load(in), bytes16::load(in + w), big);
    const bytes16 is_lf = bytes == lf;
    if (needing_attention(bytes, is_lf).bits().any()) break;
    bytes.store(out);
    newlines += is_lf.bits().count();
    in += 2 * w;
    out += w;
  }
  while (end - in >= w) {
    const bytes16 v = bytes16::load(in);
    const bytes16 bytes = narrow_units(v, v, big);
    const bytes16 is_lf = bytes == lf;
    if (needing_attention(bytes, is_lf).bits().before(w / 2).any()) break;
    bytes.store_low8(out);
    newlines += is_lf.bits().before(w / 2).count();
    in += w;
    out += w / 2;
  }
  return static_cast<std::size_t>(in - start) / 2;
}

// Whether the `n` bytes at `a` and `b` are equal. Names and prefixes are short: up to 32 bytes
// are compared inline in two overlapping loads from each side, reading nothing outside the `n`
// bytes; longer ones go to memcmp.
template <class Word>
inline bool same_first_and_last(const char* a, const char* b, std::size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n > 32) return std::memcmp(a, b, n) == 0;
  if (n >= 16) {
    const bytes16 first = bytes16::load(a) == bytes16::load(b);
    const bytes16 last = bytes16::load(a + n - 16) == bytes16::load(b + n - 16);
    return (first & last).bits().all();
  }
  if (n >= 8) return same_first_and_last<std::uint64_t>(a, b, n);
  if (n >= 4) return same_first_and_last<std::uint32_t>(a, b, n);
  // 0 to 3 bytes: the first, middle and last cover them all.
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

}  // namespace xml_reader::detail
