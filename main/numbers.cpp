#include "main/numbers.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <version>

// The locale-taking strtod: strtod_l (POSIX 2008; in <xlocale.h> on macOS), _strtod_l (Windows).
#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "main/failure.hpp"

namespace gpxwkt {

namespace {

// Texts shorter than this are copied on the stack; longer ones (rare: coordinates are short) go
// to the heap.
constexpr std::size_t stack_text = 64;

// The bits of a double. libc++ before version 14 (emscripten's, for the WebAssembly build) has
// neither std::bit_cast nor std::to_chars for floating point.
inline std::uint64_t bits_of(double value) {
#if defined(__cpp_lib_bit_cast)
  return std::bit_cast<std::uint64_t>(value);
#else
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
#endif
}

[[noreturn]] void fail_conversion() {
  throw failure("Failure", {std::string("float_of_string")});
}

// 10^0 to 10^22: every one a double exactly (10^22 = 2^22 * 5^22 and 5^22 < 2^53).
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The eight bytes at `p` as one integer, the first byte in the lowest eight bits, whatever the
// byte order of the machine.
std::uint64_t load_eight(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = ((word & 0x00ff00ff00ff00ff) << 8) | ((word >> 8) & 0x00ff00ff00ff00ff);
    word = ((word & 0x0000ffff0000ffff) << 16) | ((word >> 16) & 0x0000ffff0000ffff);
    word = (word << 32) | (word >> 32);
  }
  return word;
}

// `byte` in each of the eight bytes of a word.
constexpr std::uint64_t each_byte(std::uint8_t byte) {
  return std::uint64_t{0x0101010101010101} * byte;
}

// Given eight bytes loaded by load_eight and each xor'ed with '0' (which maps the digits, and
// only them, to 0 to 9): the high bit of the first byte that was not a digit is set, and no bit
// of any byte before it; the bytes after it are left as they come. A value from 10 to 0x7f sets
// its high bit in the sum, one from 0x80 on has it set already, and carries only run towards
// the later bytes. So countr_zero / 8 is the number of leading digits, 8 when all are.
std::uint64_t non_digits(std::uint64_t values) {
  return ((values + each_byte(0x76)) | values) & each_byte(0x80);
}

// The number that eight digit values (bytes 0 to 9, the first and most significant byte
// lowest) write. The first step makes the even bytes two-digit values (0 to 99: no byte
// overflows); the second multiplies pairs 0 and 2 by 10^6 and 100 and pairs 1 and 3 by 10^4 and
// 1, the sum landing in the upper half.
std::uint32_t eight_digits(std::uint64_t values) {
  values = values * 10 + (values >> 8);
  values = ((values & 0x000000ff000000ff) * (100 + (std::uint64_t{1000000} << 32)) +
            ((values >> 16) & 0x000000ff000000ff) * (1 + (std::uint64_t{10000} << 32))) >>
           32;
  return static_cast<std::uint32_t>(values);
}

// 10^0 to 10^8 as integers.
constexpr std::uint32_t integer_powers_of_ten[] = {1,      10,      100,      1000,     10000,
                                                   100000, 1000000, 10000000, 100000000};

// Plain decimals are read as Clinger does: the digits make an integer w with k of them after
// the point; when w <= 2^53, both w and 10^k are doubles exactly, so the one correctly rounded
// division w / 10^k is the correctly rounded value of the text, which is what strtod gives. The
// sign is applied last, so "-0.0" gives -0.0.

// The bytes from byte 8 - i on: the last i bytes of eight.
constexpr std::uint64_t last_bytes[] = {0,
                                        0xff00000000000000,
                                        0xffff000000000000,
                                        0xffffff0000000000,
                                        0xffffffff00000000,
                                        0xffffffffff000000,
                                        0xffffffffffff0000,
                                        0xffffffffffffff00,
                                        0xffffffffffffffff};

// The value of the shape nearly every coordinate has: after an optional '-', 8 to 16 bytes
// with 0 to 7 digits before a full stop and 1 to 8 after it ("151.2153766", "-33.8568034").
// It is read from two overlapping loads of eight bytes, the first eight and the last eight, so
// that no byte outside the text is read: at most 15 digits, so w < 10^15 and k <= 8.
[[gnu::always_inline]] inline bool two_word_decimal(std::string_view text, double& value) {
  const std::size_t size = text.size();
  if (size - 8 > 9) return false;
  const bool negative = text[0] == '-';
  const std::size_t length = size - negative;
  if (length < 8) return false;
  const std::uint64_t head = load_eight(text.data() + negative) ^ each_byte('0');
  // 8 times the number of digits before the first other byte, 64 when all eight are digits.
  const auto point_bit = static_cast<unsigned>(std::countr_zero(non_digits(head))) & ~7u;
  // At 64 the shift is by 0, and the first byte, a digit, is no point.
  if (((head >> (point_bit & 63)) & 0xff) != ('.' ^ '0')) return false;
  const std::size_t fraction_digits = length - 1 - point_bit / 8;
  if (fraction_digits - 1 >= 8) return false;
  // The last eight bytes end with the fraction; the bytes before it become zeros, leading zeros
  // of its value.
  const std::uint64_t fraction =
      (load_eight(text.data() + size - 8) ^ each_byte('0')) & last_bytes[fraction_digits];
  if (non_digits(fraction) != 0) return false;
  // The integer digits moved to the top, where the zero bytes below them are leading zeros; in
  // two shifts, so that none is by 64.
  const std::uint64_t integer = (head << (56 - point_bit)) << 8;
  const std::uint64_t w =
      std::uint64_t{eight_digits(integer)} * integer_powers_of_ten[fraction_digits] +
      eight_digits(fraction);
  // w < 2^63: the signed conversion is the shorter one.
  const double v =
      static_cast<double>(static_cast<std::int64_t>(w)) / exact_powers_of_ten[fraction_digits];
  value = negative ? -v : v;
  return true;
}

// The value of the other plain decimals of that kind, byte by byte: an optional '-', then at
// most 19 digits with at most one full stop among them (".5" and "5." included), and nothing
// else, the digits making at most 2^53.
[[gnu::noinline]] bool byte_decimal(std::string_view text, double& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  p += negative;
  const std::size_t length = static_cast<std::size_t>(end - p);
  if (length == 0 || length > 20) return false;
  std::uint64_t w = 0;  // wraps for 20 digits, which are refused below
  auto read_digits = [&w, end](const char* q) {
    for (unsigned digit; q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) < 10;
         ++q) {
      w = w * 10 + digit;
    }
    return q;
  };
  const char* const integer_end = read_digits(p);
  const char* const fraction = integer_end + (integer_end != end && *integer_end == '.');
  const char* const fraction_end = read_digits(fraction);
  const auto k = static_cast<std::size_t>(fraction_end - fraction);  // digits after the point
  const std::size_t digits = static_cast<std::size_t>(integer_end - p) + k;
  // At most 19 digits keeps w exact in 64 bits and k below 23.
  if (fraction_end != end || digits == 0 || digits > 19 || w > (std::uint64_t{1} << 53)) {
    return false;
  }
  const double v = static_cast<double>(w) / exact_powers_of_ten[k];
  value = negative ? -v : v;
  return true;
}

// Past the white space that strtod passes over in the "C" locale.
[[maybe_unused]] const char* after_c_space(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  return p;
}

// strtod in the "C" locale, whatever locale the process is in: the conversion of last resort.
#if defined(__MINGW32__)
// mingw-w64's own C99 strtod (David Gay's correctly rounded conversion), linked into the program:
// the strtod of the old C runtime DLL (msvcrt) predates C99's hexadecimal, inf and nan forms. It
// takes the decimal point from the current locale, which the program never changes from "C".
// One difference is mended here: after "nan(" it reads up to the next ")" whatever stands
// between, where C allows only letters, digits and underscores and otherwise ends the number
// after "nan".
double strtod_c(const char* text, char** end) {
  const double value = __mingw_strtod(text, end);
  if (value == value) return value;
  // A NaN comes only from the word nan, after optional white space and a sign.
  const char* p = after_c_space(text);
  p += (*p == '+' || *p == '-') + 3;
  const char* q = p;
  if (*q == '(') {
    do {
      ++q;
    } while ((*q >= '0' && *q <= '9') || ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'z') || *q == '_');
  }
  *end = const_cast<char*>(*q == ')' ? q + 1 : p);
  return value;
}
#elif defined(__EMSCRIPTEN__)
// musl's strtod (the WebAssembly build's C library), whose numbers are always read as in the "C"
// locale. One difference is mended here: "-nan" gives a NaN with its sign bit set, as glibc's
// strtod does; musl negates its NaN by a multiplication, which WebAssembly need not keep the sign
// of.
double strtod_c(const char* text, char** end) {
  const double value = std::strtod(text, end);
  if (value == value) return value;
  return std::copysign(value, *after_c_space(text) == '-' ? -1.0 : 1.0);
}
#elif defined(_WIN32)
// The universal C runtime's strtod is C99-complete; its locale-taking form with a "C" locale.
double strtod_c(const char* text, char** end) {
  static const _locale_t c_locale = _create_locale(LC_NUMERIC, "C");
  return c_locale != nullptr ? _strtod_l(text, end, c_locale) : std::strtod(text, end);
}
#else
// strtod_l with a "C" locale object (POSIX 2008 newlocale; glibc, macOS and the BSDs have
// strtod_l). Without the object, which only exhausted memory could cause, strtod itself, in the
// locale the program never changes.
double strtod_c(const char* text, char** end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c_locale != locale_t{} ? strtod_l(text, end, c_locale) : std::strtod(text, end);
}
#endif

#if defined(__cpp_lib_to_chars)
bool is_digit_or_point(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

// The value of [first, last) when it is a plain decimal number read whole by from_chars, which
// rounds correctly like strtod and ignores the locale. Only texts that start with a digit, a
// full stop, or a minus followed by one of them are taken: that leaves out leading white space,
// '+', and the words inf and nan (strtod keeps the payload of "nan(digits)", from_chars does
// not). Hexadecimal texts stop at the 'x' and are not read whole. Anything else, out-of-range
// magnitudes included, is left to strtod.
std::optional<double> plain_decimal(const char* first, const char* last) {
  const char* p = first;
  if (p != last && *p == '-') ++p;
  if (p == last || !is_digit_or_point(*p)) return std::nullopt;
  double value;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}
#else
// No from_chars for double in this C++ library (libc++ before version 20): plain decimals that
// the short form does not cover go to strtod_c as well.
std::optional<double> plain_decimal(const char*, const char*) {
  return std::nullopt;
}
#endif

// strtod over the NUL-terminated copy `text` of `size` bytes, which must be read whole.
double strtod_whole(const char* text, std::size_t size) {
  char* end;
  const double value = strtod_c(text, &end);
  if (end != text + size) fail_conversion();
  return value;
}

// `text` without its underscores, NUL-terminated, converted.
double convert_copy(std::string_view text, char* copy) {
  std::size_t size = 0;
  for (char c : text) {
    if (c != '_') copy[size++] = c;
  }
  if (size == 0) fail_conversion();
  copy[size] = '\0';
  if (auto v = plain_decimal(copy, copy + size)) return *v;
  return strtod_whole(copy, size);
}

// "00" to "99", for writing two digits at a time.
constexpr auto digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the two digits of `n` < 100.
inline void write_pair(std::uint32_t n, char* out) {
  std::memcpy(out, &digit_pairs[2 * n], 2);
}

// Writes the decimal digits of `n` (at least one) and returns the end. Coordinates have at
// most three integer digits, which are written directly.
char* write_integer(std::uint64_t n, char* out) {
  if (n < 10) {
    *out = static_cast<char>('0' + n);
    return out + 1;
  }
  if (n < 100) {
    write_pair(static_cast<std::uint32_t>(n), out);
    return out + 2;
  }
  if (n < 1000) {
    *out = static_cast<char>('0' + n / 100);
    write_pair(static_cast<std::uint32_t>(n % 100), out + 1);
    return out + 3;
  }
  char digits[20];
  char* p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  std::size_t count = static_cast<std::size_t>(digits + sizeof digits - p);
  std::memcpy(out, p, count);
  return out + count;
}

// Writes the six digits of `n` < 10^6, leading zeros included, two at a time. t holds
// n / 10^4 in 32.32 fixed point, its integer part the first pair; each time its fraction is
// multiplied by 100, the next pair comes into the integer part. The factor, 2^32 / 10^4 rounded
// up, puts t above n / 10^4 by less than 0.28 n / 2^32 < 10^-4; each step multiplies that by
// 100, and the last step's exact value is a whole number, so the excess never reaches the next
// integer (checked for every n by the tests).
void write_six_digits(std::uint32_t n, char* out) {
  std::uint64_t t = std::uint64_t{n} * 429497;
  write_pair(static_cast<std::uint32_t>(t >> 32), out);
  t = (t & 0xffffffff) * 100;
  write_pair(static_cast<std::uint32_t>(t >> 32), out + 2);
  t = (t & 0xffffffff) * 100;
  write_pair(static_cast<std::uint32_t>(t >> 32), out + 4);
}

// coordinate_of_text beyond the two-word decimals, out of line so that the usual case needs no
// stack frame.
[[gnu::noinline]] double other_coordinate(std::string_view text) {
  if (double value; byte_decimal(text, value)) return value;
  if (text.empty()) fail_conversion();
  if (std::memchr(text.data(), '_', text.size()) == nullptr) {
    if (auto v = plain_decimal(text.data(), text.data() + text.size())) return *v;
  }
  if (text.size() < stack_text) {
    char copy[stack_text];
    return convert_copy(text, copy);
  }
  std::string copy(text.size(), '\0');
  return convert_copy(text, copy.data());
}

// format_coordinate for every double, out of line so that the usual case needs no stack frame.
[[gnu::noinline]] std::size_t format_any(double value, char* out) {
  const std::uint64_t bits = bits_of(value);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);

  char* p = out;
  if (biased == 0x7ff) {  // glibc's spellings, with the sign bit shown for NaN too
    if (negative) *p++ = '-';
    std::memcpy(p, fraction != 0 ? "nan" : "inf", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }

  // value = ±m * 2^e exactly.
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;
  if (e > 10) {
    // At least 2^63: the exact integer, written by to_chars (the same digits as printf).
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
    // The C library's printf in the "C" locale, which the program never leaves: the same digits.
    char text[max_coordinate_text + 1];
    const int n = std::snprintf(text, sizeof text, "%.6f", value);
    std::memcpy(out, text, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
#else
    auto result = std::to_chars(out, out + max_coordinate_text, value, std::chars_format::fixed, 6);
    return static_cast<std::size_t>(result.ptr - out);
#endif
  }

  // Integer part and millionths, rounded to the nearest, ties to even. With k = -e, the
  // fraction is f / 2^k and f < 2^53, so f * 10^6 < 2^73 fits in 128 bits and the millionths
  // come out of a shift, without a 128-bit division.
  std::uint64_t integer_part = 0;
  std::uint32_t millionths = 0;
  if (e >= 0) {
    integer_part = m << e;
  } else if (const int k = -e; k < 74) {  // from 2^74 on, the value is below half a millionth
    const std::uint64_t f = k < 64 ? m & ((std::uint64_t{1} << k) - 1) : m;
    if (k < 64) integer_part = m >> k;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(f) * 1000000u;
    std::uint64_t units = static_cast<std::uint64_t>(scaled >> k);
    const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(units) << k);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
    if (units == 1000000) {
      ++integer_part;
      units = 0;
    }
    millionths = static_cast<std::uint32_t>(units);
  }

  if (negative) *p++ = '-';
  p = write_integer(integer_part, p);
  *p++ = '.';
  write_pair(millionths / 10000, p);
  write_pair(millionths / 100 % 100, p + 2);
  write_pair(millionths % 100, p + 4);
  return static_cast<std::size_t>(p + 6 - out);
}

}  // namespace

double coordinate_of_text(std::string_view text) {
  if (double value; two_word_decimal(text, value)) return value;
  return other_coordinate(text);
}

std::size_t format_coordinate(double value, char* out) {
  const std::uint64_t bits = bits_of(value);
  // The usual case, 2^-11 <= |value| < 2^52, so value = ±m / 2^k with 1 <= k <= 63, and
  // |value| < 1000 once rounded to millionths. The part after the point, m << (64 - k), is a
  // multiple of 2^-64 that fits 64 bits; times 10^6 it gives the millionths in its upper 64
  // bits and what is left of them, in 2^-64 millionths, in its lower 64 bits: one 64 by 64 bit
  // product.
  if (const auto k = static_cast<unsigned>(1075 - ((bits >> 52) & 0x7ff)); k - 1 < 63) {
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    std::uint64_t integer_part = m >> k;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(m << (64 - k)) * 1000000u;
    std::uint64_t units = static_cast<std::uint64_t>(scaled >> 64);
    const auto rest = static_cast<std::uint64_t>(scaled);
    // To the nearest, ties to even: up when the rest is above one half, or is one half and
    // units is odd (then rest | 1 is above one half; below one half it stays below).
    units += (rest | (units & 1)) > (std::uint64_t{1} << 63);
    if (units == 1000000) {
      ++integer_part;
      units = 0;
    }
    if (integer_part < 1000) {
      const auto integer = static_cast<std::uint32_t>(integer_part);
      // A '-' written always, kept only for a set sign bit.
      *out = '-';
      char* p = out + (bits >> 63);
      if (integer < 10) {
        *p++ = static_cast<char>('0' + integer);
      } else if (integer < 100) {
        write_pair(integer, p);
        p += 2;
      } else {
        *p = static_cast<char>('0' + integer / 100);
        write_pair(integer % 100, p + 1);
        p += 3;
      }
      *p = '.';
      write_six_digits(static_cast<std::uint32_t>(units), p + 1);
      return static_cast<std::size_t>(p + 7 - out);
    }
  }
  return format_any(value, out);
}

}  // namespace gpxwkt
