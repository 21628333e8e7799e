// Coordinate conversions against the C library they must agree with: strtod for coordinate
// texts, printf("%f") for point texts, checked on edge cases and on many generated inputs.
#include "main/numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "main/failure.hpp"

namespace gpxwkt {
namespace {

using u64 = std::uint64_t;

// Same bit pattern; for NaN, both NaN with the same sign (payloads are not compared).
bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::bit_cast<u64>(a) == std::bit_cast<u64>(b);
}

std::string show(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (%.17g)", v, v);
  return buf;
}

std::string show_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
      out += buf;
    }
  }
  return out + "\"";
}

// The conversion's result, or nothing when it failed with the conversion failure.
std::optional<double> convert(std::string_view text) {
  try {
    return coordinate_of_text(text);
  } catch (const failure& f) {
    EXPECT_EQ(describe_failure(f), "Failure(\"float_of_string\")") << show_text(text);
    return std::nullopt;
  }
}

// What the C library says: underscores left out, strtod, whole text read.
std::optional<double> reference_convert(std::string_view text) {
  std::string copy;
  for (char c : text) {
    if (c != '_') copy += c;
  }
  if (copy.empty()) return std::nullopt;
  char* end;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

std::string reference_format(double v) {
#if !defined(__GLIBC__)
  // The program spells NaN as glibc does, "-nan" when the sign bit is set, on every system;
  // other C libraries (mingw-w64's, macOS's) print "nan" for both.
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
#endif
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%f", v);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string format(double v) {
  char buf[max_coordinate_text];
  return std::string(buf, format_coordinate(v, buf));
}

std::string printf_text(const char* fmt, int precision, double v) {
  char buf[1200];
  int n = std::snprintf(buf, sizeof buf, fmt, precision, v);
  return std::string(buf, static_cast<std::size_t>(n));
}

// Compares coordinate_of_text with the reference over texts and reports the first mismatches.
class conversion_check {
 public:
  void operator()(std::string_view text) {
    ++count_;
    // The text in a heap block of its exact size: the address sanitizer catches any read
    // outside it.
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    text = std::string_view(exact.get(), text.size());
    std::optional<double> got = convert(text);
    std::optional<double> want = reference_convert(text);
    bool same = got.has_value() == want.has_value() && (!got || same_double(*got, *want));
    if (same) return;
    if (++mismatches_ <= 10) {
      ADD_FAILURE() << show_text(text) << ": got " << (got ? show(*got) : "failure") << ", strtod "
                    << (want ? show(*want) : "failure");
    }
  }
  ~conversion_check() {
    EXPECT_EQ(mismatches_, 0u) << "of " << count_ << " texts";
    EXPECT_GT(count_, 0u);
  }

 private:
  std::size_t count_ = 0;
  std::size_t mismatches_ = 0;
};

class format_check {
 public:
  void operator()(double v) {
    ++count_;
    std::string got = format(v);
    std::string want = reference_format(v);
    if (got == want) return;
    if (++mismatches_ <= 10) {
      ADD_FAILURE() << show(v) << ": got " << got << ", printf " << want;
    }
  }
  ~format_check() {
    EXPECT_EQ(mismatches_, 0u) << "of " << count_ << " values";
    EXPECT_GT(count_, 0u);
  }

 private:
  std::size_t count_ = 0;
  std::size_t mismatches_ = 0;
};

double random_bits(std::mt19937_64& rng) {
  return std::bit_cast<double>(rng());
}

// Inserts an underscore at a random place, now and then.
// `n` random decimal digits.
std::string random_digits(std::size_t n, std::mt19937_64& rng) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

std::string sprinkle_underscores(std::string text, std::mt19937_64& rng) {
  int n = static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) text.insert(rng() % (text.size() + 1), 1, '_');
  return text;
}

// ---------------------------------------------------------------------------------------------
// coordinate_of_text

struct text_case {
  std::string_view text;
  std::optional<double> value;  // nothing: the conversion fails
};

TEST(CoordinateOfText, EdgeCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using namespace std::string_view_literals;
  const text_case cases[] = {
      {"47.6451234", 47.6451234},
      {"-122.084", -122.084},
      {"1_0.5", 10.5},
      {"_-_1_2_._5_", -12.5},
      {"1_e_3", 1000.0},
      {"", std::nullopt},
      {"_", std::nullopt},
      {"___", std::nullopt},
      {"-0", -0.0},
      {"0", 0.0},
      {"1e3", 1000.0},
      {"0x1p-2", 0.25},
      {"0X1.8P1", 3.0},
      {"-0x.8", -0.5},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"+iNfInItY", inf},
      {"nan", nan},
      {"-nan", -nan},
      {"NAN(abc_1)", nan},
      {"nan()", nan},
      {"nan(", std::nullopt},
      {"nan(a-b)", std::nullopt},
      {"infin", std::nullopt},
      {"1e999", inf},
      {"-1e999", -inf},
      {"1e-999", 0.0},
      {"-1e-999", -0.0},
      {"4.9406564584124654e-324", std::bit_cast<double>(u64{1})},
      {"2.4703282292062327e-324", 0.0},
      {"1.7976931348623158e308", DBL_MAX},
      {"1.797693134862315807937e308", DBL_MAX},  // just below the tie of DBL_MAX and 2^1024
      {"1.797693134862315807938e308", inf},      // just above it
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740993.000000000000000001", 9007199254740994.0},
      {"45,5", std::nullopt},
      {"12N", std::nullopt},
      {"1 ", std::nullopt},
      {"1 2", std::nullopt},
      {"1\0"sv, std::nullopt},
      {"\0"sv, std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"- 1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", 1.0},
      {" \t\n\v\f\r-2.5", -2.5},
      {"+1", 1.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"000012.50e-1", 1.25},
      {"95", 95.0},
      {"400", 400.0},
  };
  for (const text_case& c : cases) {
    std::optional<double> got = convert(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << show_text(c.text);
    if (got) {
      EXPECT_TRUE(same_double(*got, *c.value)) << show_text(c.text) << " gave " << show(*got);
    }
  }
}

TEST(CoordinateOfText, LongTexts) {
  // Longer than any stack copy: with and without underscores, read by both paths.
  const std::string thirds = std::string("0.").append(400, '3');
  const std::string spaces(100, ' ');
  const std::string underscores(100, '_');
  const struct {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {thirds, 1.0 / 3},
      {std::string("0._").append(400, '3'), 1.0 / 3},
      {spaces + "7", 7.0},
      {underscores + "7", 7.0},
      {std::string("7").append(underscores), 7.0},
      {std::string("7").append(spaces), std::nullopt},
      {underscores, std::nullopt},
      {std::string(thirds).append(1, '\0').append(1, '1'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.text), c.value) << show_text(c.text);
}

TEST(CoordinateOfText, AgreesWithStrtodOnPrintedDoubles) {
  std::mt19937_64 rng(1);
  conversion_check check;
  const char* const forms[] = {"%.*g", "%.*e", "%.*E", "%.*f", "%.*a"};
  for (int i = 0; i < 100000; ++i) {
    double v = random_bits(rng);
    const char* form = forms[rng() % 5];
    if (form[3] == 'f' && std::fabs(v) > 1e30) form = "%.*g";
    int precision = static_cast<int>(rng() % 26);
    std::string text = printf_text(form, precision, v);
    check(text);
    if (i % 4 == 0) check(sprinkle_underscores(text, rng));
  }
  for (int i = 0; i < 20000; ++i) {  // subnormals and the smallest normals
    double v = std::bit_cast<double>(rng() % (u64{1} << 53));
    check(printf_text("%.*g", 1 + static_cast<int>(rng() % 25), v));
  }
}

TEST(CoordinateOfText, AgreesWithStrtodOnGpsCoordinates) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> degrees(-180.0, 180.0);
  conversion_check check;
  for (int i = 0; i < 100000; ++i) {
    std::string text = printf_text("%.*f", static_cast<int>(rng() % 13), degrees(rng));
    switch (rng() % 8) {
      case 0:
        text = "0" + text;
        break;
      case 1:
        text = sprinkle_underscores(text, rng);
        break;
      case 2:
        text = "+" + text;
        break;
      default:
        break;
    }
    check(text);
  }
}

// Texts built from random digits: signs, leading zeros, points anywhere, exponents anywhere
// from zero to beyond the range of a double, mantissas longer than any double needs.
TEST(CoordinateOfText, AgreesWithStrtodOnRandomDigitStrings) {
  std::mt19937_64 rng(3);
  conversion_check check;
  auto digits = [&rng](std::size_t n) { return random_digits(n, rng); };
  for (int i = 0; i < 150000; ++i) {
    std::string text;
    switch (rng() % 4) {
      case 0:
        text += '-';
        break;
      case 1:
        if (rng() % 8 == 0) text += '+';
        break;
      default:
        break;
    }
    const std::size_t length = rng() % 5 == 0 ? 20 + rng() % 800 : rng() % 25;
    std::string mantissa = digits(length);
    if (rng() % 3 == 0) mantissa = std::string(rng() % 5, '0') + mantissa;
    if (rng() % 2 == 0) mantissa.insert(rng() % (mantissa.size() + 1), 1, '.');
    text += mantissa;
    if (rng() % 2 == 0) {
      text += rng() % 2 == 0 ? 'e' : 'E';
      const u64 sign = rng() % 3;
      if (sign == 1) text += '-';
      if (sign == 2) text += '+';
      const int magnitude = static_cast<int>(rng() % 3 == 0 ? rng() % 1200 : rng() % 30);
      text += std::to_string(magnitude);
    }
    if (rng() % 16 == 0) text = sprinkle_underscores(text, rng);
    check(text);
  }
}

// Plain decimals of up to about 20 digits, the shape nearly every coordinate has and the one
// with its own quick reader: lengths 1 to 20 with the point anywhere or nowhere, leading zeros,
// "0.000...", mantissas just under and over 2^53 and 10^19, 20-digit mantissas that no longer
// fit 64 bits, and 22 and 23 digits after the point; now and then a stray character.
TEST(CoordinateOfText, AgreesWithStrtodOnShortDecimals) {
  std::mt19937_64 rng(8);
  conversion_check check;
  auto digits = [&rng](std::size_t n) { return random_digits(n, rng); };
  // `mantissa` with a point inserted at random (or none), a minus half the time.
  auto decorate = [&rng](std::string mantissa) {
    if (rng() % 5 != 0) mantissa.insert(rng() % (mantissa.size() + 1), 1, '.');
    return rng() % 2 == 0 ? "-" + mantissa : mantissa;
  };
  for (int i = 0; i < 200000; ++i) {
    std::string mantissa = digits(1 + rng() % 20);
    if (rng() % 4 == 0) mantissa.replace(0, rng() % mantissa.size() + 1, rng() % 20, '0');
    if (mantissa.empty()) mantissa = "0";
    std::string text = decorate(mantissa);
    if (rng() % 16 == 0) {
      // Besides signs and letters: the bytes next to the digits ('/', ':') and high bytes.
      const char stray[] = {'.', '-',  '+', 'e', 'E',    ' ',    '_',   'x',
                            ',', '\0', '/', ':', '\xfa', '\xff', '\xc9'};
      text.insert(rng() % (text.size() + 1), 1, stray[rng() % sizeof stray]);
    }
    check(text);
  }
  // Every point position and sign, around 2^53 = 9007199254740992, just below 10^19, with 19
  // and 20 digits of which the leading ones are zeros, and 20 digits just over a multiple of 2^64.
  const u64 two_53 = u64{1} << 53;
  std::vector<std::string> mantissas;
  for (u64 w = two_53 - 3; w <= two_53 + 3; ++w) mantissas.push_back(std::to_string(w));
  for (int i = 0; i < 200; ++i) {
    mantissas.push_back(std::to_string(two_53 - 1 - rng() % 1000));
    mantissas.push_back(std::to_string(two_53 + 1 + rng() % 1000));
    mantissas.push_back(std::to_string(9999999999999999999u - rng() % 1000));
    mantissas.push_back("000" + std::to_string(two_53 - rng() % 1000));
    mantissas.push_back("0000" + std::to_string(two_53 - rng() % 1000));
    mantissas.push_back("1" + digits(19));
    mantissas.push_back("0" + digits(19));
    // 20 digits that overflow 64 bits into a small remainder: m * 2^64 + r with r below 2^53.
    unsigned __int128 wide = (static_cast<unsigned __int128>(1 + rng() % 5) << 64) + rng() % two_53;
    std::string text;
    for (; wide != 0; wide /= 10) text.insert(0, 1, static_cast<char>('0' + wide % 10));
    mantissas.push_back(text);
  }
  for (const std::string& m : mantissas) {
    for (std::size_t at = 0; at <= m.size(); ++at) {
      std::string with_point = m;
      with_point.insert(at, 1, '.');
      check(with_point);
      check("-" + with_point);
    }
    check(m);
    check("-" + m);
  }
  // k digits after the point, from 1 to 24, behind "0." or ".", mostly zeros: 19 digits are the
  // most the quick reader takes, and 10^22 is the largest power of ten a double holds exactly.
  for (std::size_t k = 1; k <= 24; ++k) {
    for (int i = 0; i < 300; ++i) {
      const std::size_t significant = 1 + rng() % k;
      std::string fraction = std::string(k - significant, '0') + digits(significant);
      std::string text = (rng() % 2 == 0 ? "0." : ".") + fraction;
      if (rng() % 2 == 0) text.insert(0, 1, '-');
      check(text);
    }
    check("0." + std::string(k - 1, '0') + "1");
    check("-." + std::string(k, '0'));
  }
  for (const char* text : {"0", "-0", "0.0", "-0.0", "-.0", "-0.", "00.00", "-00000000000000000000",
                           ".", "-.", "-", "", "0..0", "1.2.3", "-1-"}) {
    check(text);
  }
}

// The shape read from two eight-byte loads, and its borders: after an optional '-', 8 to 16
// bytes with 0 to 7 digits before the point and 1 to 8 after it.
TEST(CoordinateOfText, TwoWordShapes) {
  using namespace std::string_view_literals;
  const text_case cases[] = {
      {"151.2153766", 151.2153766},
      {"-33.8568034", -33.8568034},
      {"8.541575", 8.541575},  // 8 bytes, the fewest
      {"-8.541575", -8.541575},
      {".12345678", .12345678},  // no integer digit
      {"-.12345678", -.12345678},
      {"1234567.1", 1234567.1},                // 7 integer digits, the most
      {"1234567.12345678", 1234567.12345678},  // 16 bytes, 15 digits
      {"9999999.99999999", 9999999.99999999},
      {"0000000.00000001", 1e-8},
      {"-0.0000000", -0.0},
      {"0.00000000", 0.0},
      {"-12345.67", -12345.67},
      {"12345678.5", 12345678.5},  // no point among the first eight bytes
      {"1234567.", 1234567.0},     // nothing after the point
      {"1.234567891", 1.234567891},
      {"12345678", 12345678.0},
      {"1234567.123456789", 1234567.123456789},  // 17 bytes
      {"1.2345678901234567", 1.2345678901234567},
      {"1.234567", 1.234567},  // 8 bytes with the sign, 7 without
      {"-1.234567", -1.234567},
      {"+1.2345678", 1.2345678},
      {" 1.2345678", 1.2345678},
      {"1.2345_678", 1.2345678},
      {"12.4567e8", 12.4567e8},
      {"0x1.23456p3", 0x1.23456p3},
      {"1.23456789 ", std::nullopt},
      {"1.2345678/", std::nullopt},
      {"1.2345678:", std::nullopt},
      {"1,2345678", std::nullopt},
      {"1.23456.8", std::nullopt},
      {"1..2345678", std::nullopt},
      {"1.2345678-", std::nullopt},
      {"1.2345678\0"sv, std::nullopt},
      {"1.23\xff"
       "45678",
       std::nullopt},
      {"1.23\xba"
       "45678",
       std::nullopt},
      {"12\xba.45678", std::nullopt},
      {"--1.2345678", std::nullopt},
      {"-.", std::nullopt},
  };
  for (const text_case& c : cases) {
    std::optional<double> got = convert(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << show_text(c.text);
    if (got) {
      EXPECT_TRUE(same_double(*got, *c.value)) << show_text(c.text) << " gave " << show(*got);
    }
  }
}

// Every length from 6 to 18 bytes after the sign, every place of the point (and none), random
// digits, all nines and all zeros; then each byte in turn replaced by a byte that is no digit:
// the bytes on either side of the digits, those whose carry or borrow crosses into the next
// byte in an eight-byte word, high bytes, and the characters a number may hold elsewhere.
TEST(CoordinateOfText, AgreesWithStrtodOnEveryShapeNearEightBytes) {
  std::mt19937_64 rng(9);
  conversion_check check;
  const char others[] = {'/',    ':',    '?',    ')',    ' ',    '\0',   '\x7f',
                         '\x80', '\x8a', '\xb9', '\xba', '\xc6', '\xfe', '\xff',
                         '\x1e', '.',    '-',    'e',    '_',    '+',    'x'};
  for (std::size_t length = 6; length <= 18; ++length) {
    for (std::size_t point = 0; point <= length; ++point) {  // == length: no point
      for (int filling = 0; filling < 3; ++filling) {
        const std::size_t digit_count = point < length ? length - 1 : length;
        std::string text = filling == 0   ? random_digits(digit_count, rng)
                           : filling == 1 ? std::string(digit_count, '9')
                                          : std::string(digit_count, '0');
        if (point < length) text.insert(point, 1, '.');
        for (const std::string& signed_text : {text, "-" + text}) {
          check(signed_text);
          for (std::size_t at = 0; at < signed_text.size(); ++at) {
            for (char other : others) {
              std::string changed = signed_text;
              changed[at] = other;
              check(changed);
            }
          }
        }
      }
    }
  }
}

// The exact decimal midpoints between neighbouring doubles, and texts a little above and below
// them: where a reader that rounds inexactly goes wrong. A long double holds each midpoint
// exactly, and printf writes its exact decimal expansion.
TEST(CoordinateOfText, AgreesWithStrtodOnHalfwayCases) {
  // The exact decimal expansion of `v`, without trailing zeros in its mantissa.
  auto exact = [](long double v) {
    char buf[1200];
    std::snprintf(buf, sizeof buf, "%.1100Le", v);
    std::string text = buf;
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    mantissa.erase(mantissa.find_last_not_of('0') + 1);
    return std::pair(mantissa, text.substr(e));
  };
  // The tie between DBL_MAX and 2^1024 goes to the even 2^1024: an overflow.
  const auto [max_tie, max_exponent] =
      exact(static_cast<long double>(DBL_MAX) + std::ldexp(1.0L, 970));
  EXPECT_EQ(convert(max_tie + max_exponent), std::numeric_limits<double>::infinity());
  EXPECT_EQ(convert(max_tie.substr(0, max_tie.size() - 1) + max_exponent), DBL_MAX);

  std::mt19937_64 rng(4);
  conversion_check check;
  check("9007199254740993");
  check("9007199254740993.0000000000000000000000001");
  check("9007199254740992.9999999999999999999999999");
  check("1.7976931348623157e308");
  check("1.7976931348623159e308");
  check("2.2250738585072011e-308");
  check("2.2250738585072012e-308");
  check(max_tie + max_exponent);
  for (int i = 0; i < 5000; ++i) {
    const double d = random_bits(rng);
    if (!std::isfinite(d) || d == DBL_MAX || d == -DBL_MAX) continue;
    const double next = std::nextafter(d, std::numeric_limits<double>::infinity());
    const long double mid = (static_cast<long double>(d) + next) / 2;
    const auto [mantissa, exponent] = exact(mid);
    check(mantissa + exponent);
    check(mantissa + "1" + exponent);
    check(mantissa.substr(0, 17 + rng() % 30) + exponent);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Lg", 17 + static_cast<int>(rng() % 10), mid);
    check(buf);
  }
}

// ---------------------------------------------------------------------------------------------
// format_coordinate

TEST(FormatCoordinate, EdgeCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {8.25, "8.250000"},
      {47.5, "47.500000"},
      {-122.084, "-122.084000"},
      {0.0, "0.000000"},
      {-0.0, "-0.000000"},
      {0.00000025, "0.000000"},
      {-0.00000025, "-0.000000"},
      {0.0000005000000001, "0.000001"},
      {0.0078125, "0.007812"},
      {0.0234375, "0.023438"},
      {-0.0078125, "-0.007812"},
      {179.9999995, "180.000000"},
      {1e20, "100000000000000000000.000000"},
      {9223372036854774784.0, "9223372036854774784.000000"},    // largest double below 2^63
      {9223372036854775808.0, "9223372036854775808.000000"},    // 2^63
      {18446744073709549568.0, "18446744073709549568.000000"},  // largest below 2^64
      {inf, "inf"},
      {-inf, "-inf"},
      {nan, "nan"},
      {-nan, "-nan"},
      {std::bit_cast<double>(u64{0x7ff0000000000001}), "nan"},
      {std::bit_cast<double>(u64{0xfff0000000000001}), "-nan"},
      {std::bit_cast<double>(u64{1}), "0.000000"},
      {-std::bit_cast<double>(u64{1}), "-0.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.value), c.text) << show(c.value);

  const std::string max = format(DBL_MAX);
  EXPECT_EQ(max.size(), 309u + 7u);
  EXPECT_EQ(max.substr(0, 20), "17976931348623157081");
  EXPECT_EQ(max.substr(309), ".000000");
  EXPECT_EQ(format(-DBL_MAX).size(), max_coordinate_text);
}

// Every millionth from 0 to 999999, each with an integer part from 0 to 999 and either sign:
// every six-digit fraction the digit writer can be given.
TEST(FormatCoordinate, AgreesWithPrintfOnEveryMillionth) {
  format_check check;
  for (std::uint32_t u = 0; u < 1000000; ++u) {
    const double v = static_cast<double>(u % 1000) + static_cast<double>(u) / 1e6;
    check(u % 2 == 0 ? v : -v);
  }
}

// The borders of the quick writer: 2^-11 and 2^52 and their neighbours, every integer part up
// to 1100 with fractions that round down, up, and up into the next integer (999 to 1000 among
// them), and random values with exponents around both ends.
TEST(FormatCoordinate, AgreesWithPrintfAroundQuickPathBorders) {
  std::mt19937_64 rng(10);
  format_check check;
  for (const double edge : {std::ldexp(1.0, -11), std::ldexp(1.0, 52), 1000.0, 1.0}) {
    double below = edge;
    double above = edge;
    for (int i = 0; i < 5; ++i) {
      for (const double v : {below, above}) {
        check(v);
        check(-v);
      }
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 2 * edge);
    }
  }
  for (int integer = 0; integer <= 1100; ++integer) {
    for (const double fraction :
         {0.0, 0.5, 0.25, 0.9999994, 0.9999995, 0.99999951, 0.9999996, 1 - std::ldexp(1.0, -40),
          static_cast<double>(rng() % 1000000) / 1e6,
          std::ldexp(static_cast<double>(rng() % 128), -7)}) {
      const double v = integer + fraction;
      check(v);
      check(-v);
      check(std::nextafter(v, 0.0));
      check(std::nextafter(v, 2000.0));
    }
  }
  for (int i = 0; i < 40000; ++i) {
    const u64 biased = rng() % 2 == 0 ? 1009 + rng() % 7 : 1071 + rng() % 7;
    check(std::bit_cast<double>((rng() & 0x800fffffffffffff) | (biased << 52)));
  }
}

TEST(FormatCoordinate, AgreesWithPrintfOnRandomBitPatterns) {
  std::mt19937_64 rng(5);
  format_check check;
  for (int i = 0; i < 100000; ++i) check(random_bits(rng));
  for (int i = 0; i < 20000; ++i) check(std::bit_cast<double>(rng() % (u64{1} << 53)));
  // Exponents around the largest handled without to_chars, and a little beyond it.
  for (int i = 0; i < 20000; ++i) {
    const u64 biased = 1075 - 80 + rng() % 100;
    check(std::bit_cast<double>((rng() & 0x800fffffffffffff) | (biased << 52)));
  }
}

TEST(FormatCoordinate, AgreesWithPrintfOnGpsCoordinates) {
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> degrees(-180.0, 180.0);
  format_check check;
  for (int i = 0; i < 200000; ++i) {
    const std::string text = printf_text("%.*f", 6 + static_cast<int>(rng() % 4), degrees(rng));
    check(std::strtod(text.c_str(), nullptr));
  }
  // The doubles nearest to the midpoints between millionths, and their neighbours; some round
  // up into the next integer.
  for (int i = 0; i < 50000; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%d.%06d5", rng() % 2 ? "-" : "",
                  static_cast<int>(rng() % (rng() % 2 ? 181 : 2)),
                  rng() % 8 == 0 ? 999999 : static_cast<int>(rng() % 1000000));
    double v = std::strtod(buf, nullptr);
    check(v);
    check(std::nextafter(v, 0.0));
    check(std::nextafter(v, v * 2));
  }
}

TEST(FormatCoordinate, AgreesWithPrintfOnExactBinaryFractions) {
  std::mt19937_64 rng(7);
  format_check check;
  // k / 2^n: ties to even at n = 7 (odd multiples of 1/128 are halfway between millionths),
  // other dyadic fractions elsewhere, with integer parts up to the full 53 bits.
  for (int n = 1; n <= 80; ++n) {
    for (int i = 0; i < 2000; ++i) {
      const int bits = 1 + static_cast<int>(rng() % 53);
      const u64 k = (rng() >> (64 - bits)) | 1;
      const double v = std::ldexp(static_cast<double>(k), -n);
      check(v);
      check(-v);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const double v = static_cast<double>(rng() % 1000000000) + (2 * (rng() % 64) + 1) / 128.0;
    check(rng() % 2 ? v : -v);
  }
  // Integers.
  for (int i = 0; i < 20000; ++i) {
    check(static_cast<double>(rng() >> (rng() % 64)));
    check(-static_cast<double>(rng() % 100000));
  }
}

}  // namespace
}  // namespace gpxwkt
