#include "xml_reader/decoder.hpp"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "xml_reader/chars.hpp"

namespace xml_reader::detail {

namespace {

// Emits one character that is not part of a line end, or handles CR and LF.
// Returns false when the character must be refused.
inline bool emit_ascii_control(unsigned char b, char*& out, line_end_state& lines) {
  if (b == '\n') {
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
    lines.after_cr = true;
    return true;
  }
  if (b == '\t') {
    *out++ = '\t';
    lines.after_cr = false;
    return true;
  }
  return false;
}

// The number of bits set in a 16-bit mask (no popcount instruction in the baseline x86-64).
inline unsigned popcount16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// For sixteen decoded bytes: the bits of those that need the slow way (anything but printable
// ASCII, LF and tab; bytes >= 0x80 are negative as signed chars, so one signed comparison flags
// them together with the control bytes), and the bits of the LFs, for counting lines.
struct ascii_check {
  unsigned attention;
  unsigned lf;
};
// The bytes of `v` that need attention, as 0xFF, given `is_lf`, v's line feeds.
inline __m128i needing_attention(__m128i v, __m128i is_lf) {
  const __m128i allowed = _mm_or_si128(is_lf, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
  const __m128i control_or_high = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  return _mm_andnot_si128(allowed, control_or_high);
}
inline ascii_check check_ascii(__m128i v) {
  const __m128i is_lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
  return {static_cast<unsigned>(_mm_movemask_epi8(needing_attention(v, is_lf))),
          static_cast<unsigned>(_mm_movemask_epi8(is_lf))};
}

// Copies the leading run of plain ASCII (printable, LF and tab) of [in, end) to `out` (which
// may be `in` itself, or before it), sixteen bytes at a time, counting its line ends; stops at
// the first byte that needs a closer look, or where fewer than sixteen bytes are left. Returns
// the number of bytes copied. Line ends are summed per byte lane, at most 255 rounds at a time.
inline std::size_t ascii_run(const unsigned char* in, const unsigned char* end, char* out,
                             std::uint64_t& newlines) {
  const unsigned char* const start = in;
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  unsigned rounds = 0;
  auto add_lanes = [&] {
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    newlines += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
    lanes = zero;
    rounds = 0;
  };
  // Sixty-four bytes a round while all of them are plain, with one test for the four loads; a
  // round that finds something leaves it to the loop below. A lane gains at most 4 a round.
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - in >= 64) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    const __m128i lf0 = _mm_cmpeq_epi8(v0, lf);
    const __m128i lf1 = _mm_cmpeq_epi8(v1, lf);
    const __m128i lf2 = _mm_cmpeq_epi8(v2, lf);
    const __m128i lf3 = _mm_cmpeq_epi8(v3, lf);
    const __m128i attention =
        _mm_or_si128(_mm_or_si128(needing_attention(v0, lf0), needing_attention(v1, lf1)),
                     _mm_or_si128(needing_attention(v2, lf2), needing_attention(v3, lf3)));
    if (_mm_movemask_epi8(attention) != 0) break;
    if (out != reinterpret_cast<const char*>(in)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), v1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), v2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), v3);
    }
    lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, lf0), _mm_add_epi8(_mm_add_epi8(lf1, lf2), lf3));
    if (++rounds == 63) add_lanes();
    in += 64;
    out += 64;
  }
  add_lanes();
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i is_lf = _mm_cmpeq_epi8(v, lf);
    const auto attention = static_cast<unsigned>(_mm_movemask_epi8(needing_attention(v, is_lf)));
    if (attention != 0) {
      const unsigned skip = static_cast<unsigned>(__builtin_ctz(attention));
      newlines += popcount16(static_cast<unsigned>(_mm_movemask_epi8(is_lf)) & ((1u << skip) - 1));
      if (out != reinterpret_cast<const char*>(in)) std::memmove(out, in, skip);
      in += skip;
      break;
    }
    if (out != reinterpret_cast<const char*>(in)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    lanes = _mm_sub_epi8(lanes, is_lf);
    if (++rounds == 255) add_lanes();
    in += 16;
    out += 16;
  }
  add_lanes();
  return static_cast<std::size_t>(in - start);
}

// Length of a well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), 0 when it is malformed, -1 when more bytes are needed.
inline int utf8_sequence(const unsigned char* p, std::size_t avail) {
  const unsigned b0 = p[0];
  int len;
  unsigned lo = 0x80, hi = 0xBF;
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
    if (static_cast<std::size_t>(i) >= avail) return -1;
    const unsigned b = p[i];
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
  }
  return len;
}

}  // namespace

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
    if (ascii_only) {
      r.error = decode_error::non_ascii_byte;
      break;
    }
    const int len = utf8_sequence(in, static_cast<std::size_t>(end - in));
    if (len < 0) {
      if (at_end) r.error = decode_error::utf8_cut;
      break;
    }
    if (len == 0) {
      r.error = decode_error::utf8_malformed;
      break;
    }
    int decoded_len;
    const std::uint32_t c = chars::decode_utf8(reinterpret_cast<const char*>(in), decoded_len);
    if (!chars::is_char(c)) {
      r.error = decode_error::not_a_char;
      r.code_point = c;
      break;
    }
    if (out != reinterpret_cast<char*>(in)) std::memmove(out, in, static_cast<std::size_t>(len));
    in += len;
    out += len;
    lines.after_cr = false;
  }
  r.consumed = static_cast<std::size_t>(in - reinterpret_cast<unsigned char*>(data));
  r.produced = static_cast<std::size_t>(out - data);
  return r;
}

decode_result transcode(encoding enc, const char* in_chars, std::size_t size, char* out_start,
                        bool at_end, line_end_state& lines) {
  const auto* in = reinterpret_cast<const unsigned char*>(in_chars);
  const unsigned char* const end = in + size;
  char* out = out_start;
  decode_result r;
  if (enc == encoding::iso_8859_1) {
    for (; in < end; ++in) {
      // Sixteen bytes at a time while they are plain ASCII (the same in UTF-8), with no CR
      // just before.
      if (!lines.after_cr) {
        const std::size_t n = ascii_run(in, end, out, lines.newlines);
        in += n;
        out += n;
      }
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
        out += chars::encode_utf8(b, out);
        lines.after_cr = false;
      }
    }
  } else {
    const bool big = enc == encoding::utf16be;
    auto unit = [big](const unsigned char* p) -> std::uint32_t {
      return big ? (static_cast<std::uint32_t>(p[0]) << 8) | p[1]
                 : (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
    };
    // Sixteen bytes of units, with each unit's high byte second.
    auto load_units = [big](const unsigned char* p) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      return big ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
    };
    while (in < end) {
      // Eight units at a time while they are ASCII with no control character but LF and tab,
      // and no CR just before: packed to bytes (with saturation, so that a unit above 0xFF
      // becomes 0xFF and is flagged) and checked like UTF-8.
      while (end - in >= 32 && !lines.after_cr) {
        // Sixteen units a round when they are all plain; otherwise the loop below finds where.
        const __m128i bytes = _mm_packus_epi16(load_units(in), load_units(in + 16));
        const ascii_check c = check_ascii(bytes);
        if (c.attention != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        lines.newlines += popcount16(c.lf);
        in += 32;
        out += 16;
      }
      while (end - in >= 16 && !lines.after_cr) {
        const __m128i v = load_units(in);
        const __m128i bytes = _mm_packus_epi16(v, v);
        const ascii_check c = check_ascii(bytes);
        if ((c.attention & 0xFF) != 0) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        lines.newlines += popcount16(c.lf & 0xFF);
        in += 16;
        out += 8;
      }
      if (in == end) break;
      if (end - in < 2) {
        if (at_end) r.error = decode_error::utf16_cut_unit;
        break;
      }
      std::uint32_t c = unit(in);
      int len = 2;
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
  }
  r.consumed = static_cast<std::size_t>(in - reinterpret_cast<const unsigned char*>(in_chars));
  r.produced = static_cast<std::size_t>(out - out_start);
  return r;
}

}  // namespace xml_reader::detail
