#include "main/times.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace gpxwkt {

namespace {

// The value of `count` decimal digits at `p`, or -1 when one of them is not a digit.
int digits(const char* p, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - static_cast<unsigned>('0');
    if (d > 9) return -1;
    value = value * 10 + static_cast<int>(d);
  }
  return value;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// The eight bytes from `p`, the first in the lowest bits, whatever the machine's byte order.
std::uint64_t eight_bytes(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i, v >>= 8) r = r << 8 | (v & 0xFF);
    v = r;
  }
  return v;
}

constexpr std::uint64_t byte_at(int i, unsigned char b) {
  return std::uint64_t{b} << (8 * i);
}

// Whether every byte of `v` where `mask` has 0xFF is an ASCII digit: its high nibble 3, and still
// 3 once 6 is added (the low nibble at most 9). A byte whose high nibble is not 3 fails the first
// test whatever the sum carries into it, and only such a byte (0xFA or above) carries out.
bool all_digits(std::uint64_t v, std::uint64_t mask) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0;
  constexpr std::uint64_t threes = 0x3030303030303030;
  constexpr std::uint64_t sixes = 0x0606060606060606;
  return (v & high & mask) == (threes & mask) && ((v + sixes) & high & mask) == (threes & mask);
}

// The digit in byte `i` of `v`, tested as one.
int digit_at(std::uint64_t v, int i) {
  return static_cast<int>((v >> (8 * i)) & 0xF);
}

// The form devices write, "YYYY-MM-DDThh:mm:ssZ", in the years 1678 to 2261, whose every instant
// the count of nanoseconds holds: the seconds since the epoch, or `not_usual` for anything else,
// which the full reading then reads (and refuses, or takes). "YYYY-MM-" and "DDThh:mm" are each
// tested as eight bytes at once.
constexpr std::int64_t not_usual = std::numeric_limits<std::int64_t>::min();
std::int64_t usual_seconds(std::string_view text) {
  if (text.size() != 20 || text[19] != 'Z') return not_usual;
  const char* p = text.data();
  const std::uint64_t w0 = eight_bytes(p);
  const std::uint64_t w1 = eight_bytes(p + 8);
  constexpr std::uint64_t seps0 = byte_at(4, 0xFF) | byte_at(7, 0xFF);
  constexpr std::uint64_t seps1 = byte_at(2, 0xFF) | byte_at(5, 0xFF);
  const int s0 = static_cast<unsigned char>(p[17]) - '0';
  const int s1 = static_cast<unsigned char>(p[18]) - '0';
  if ((w0 & seps0) != (byte_at(4, '-') | byte_at(7, '-')) ||
      (w1 & seps1) != (byte_at(2, 'T') | byte_at(5, ':')) || p[16] != ':' ||
      !all_digits(w0, ~seps0) || !all_digits(w1, ~seps1) || s0 < 0 || s0 > 9 || s1 < 0 || s1 > 9) {
    return not_usual;
  }
  const int year =
      digit_at(w0, 0) * 1000 + digit_at(w0, 1) * 100 + digit_at(w0, 2) * 10 + digit_at(w0, 3);
  const int month = digit_at(w0, 5) * 10 + digit_at(w0, 6);
  const int day = digit_at(w1, 0) * 10 + digit_at(w1, 1);
  const int hour = digit_at(w1, 3) * 10 + digit_at(w1, 4);
  const int minute = digit_at(w1, 6) * 10 + digit_at(w1, 7);
  const int second = s0 * 10 + s1;
  if (year < 1678 || year > 2261 || month < 1 || month > 12 || day < 1 || hour > 23 ||
      minute > 59 || second > 59 || (day > 28 && day > days_in_month(year, month))) {
    return not_usual;
  }
  // Days since 0001-01-01, less those to 1970-01-01.
  static constexpr int days_before_month[] = {0,   31,  59,  90,  120, 151,
                                              181, 212, 243, 273, 304, 334};
  const auto before = static_cast<unsigned>(year - 1);
  const int leap_day = month > 2 && is_leap(year) ? 1 : 0;
  const std::int64_t days =
      static_cast<std::int64_t>(before * 365 + before / 4 - before / 100 + before / 400) +
      days_before_month[month - 1] + leap_day + day - 1 - 719162;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Any text of the grammar (see time_of_text): its instant, in every year 0001 to 9999 (and a
// few hours either side by the offset).
std::optional<instant> any_instant(std::string_view text) {
  // "YYYY-MM-DDThh:mm:ss" is 19 characters.
  if (text.size() < 19) return std::nullopt;
  const char* p = text.data();
  if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':') {
    return std::nullopt;
  }
  const int year = digits(p, 4);
  const int month = digits(p + 5, 2);
  const int day = digits(p + 8, 2);
  const int hour = digits(p + 11, 2);
  const int minute = digits(p + 14, 2);
  const int second = digits(p + 17, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  if (day > days_in_month(year, month) || minute > 59 || second > 59 || hour > 24) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t fraction = 0;  // nanoseconds
  if (at < text.size() && text[at] == '.') {
    ++at;
    int count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (++count > 9) return std::nullopt;
      fraction = fraction * 10 + (text[at] - '0');
      ++at;
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) fraction *= 10;
  }
  if (hour == 24 && (minute != 0 || second != 0 || fraction != 0)) return std::nullopt;
  std::int64_t offset_seconds = 0;
  if (at < text.size()) {
    const char sign = text[at];
    const std::string_view zone = text.substr(at + 1);
    if (sign == 'Z' && zone.empty()) {
      // UTC
    } else if (sign == '+' || sign == '-') {
      int zone_hours = -1;
      int zone_minutes = -1;
      if (zone.size() == 5 && zone[2] == ':') {
        zone_hours = digits(zone.data(), 2);
        zone_minutes = digits(zone.data() + 3, 2);
      } else if (zone.size() == 4) {
        zone_hours = digits(zone.data(), 2);
        zone_minutes = digits(zone.data() + 2, 2);
      }
      if (zone_hours < 0 || zone_minutes < 0 || zone_minutes > 59) return std::nullopt;
      if (zone_hours > 14 || (zone_hours == 14 && zone_minutes != 0)) return std::nullopt;
      offset_seconds = (zone_hours * 60 + zone_minutes) * 60;
      if (sign == '-') offset_seconds = -offset_seconds;
    } else {
      return std::nullopt;
    }
  }
  // Local time minus the offset is UTC. Years 1 to 9999 keep every sum here far inside 64 bits.
  return instant{days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                     offset_seconds,
                 static_cast<std::int32_t>(fraction)};
}

}  // namespace

std::optional<instant> instant_of_text(std::string_view text) {
  if (const std::int64_t s = usual_seconds(text); s != not_usual) return instant{s, 0};
  return any_instant(text);
}

std::optional<std::int64_t> time_of_text(std::string_view text) {
  if (const std::int64_t s = usual_seconds(text); s != not_usual) {
    return s * nanoseconds_per_second;
  }
  const std::optional<instant> at = any_instant(text);
  if (!at) return std::nullopt;
  // Only the product by 10^9 can leave 64 bits: checked against the bounds first.
  const std::int64_t seconds = at->seconds;
  const std::int64_t fraction = at->nanoseconds;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t most_seconds = max / nanoseconds_per_second;   // 9223372036
  constexpr std::int64_t most_fraction = max % nanoseconds_per_second;  // 854775807
  if (seconds > most_seconds || (seconds == most_seconds && fraction > most_fraction)) {
    return std::nullopt;
  }
  // The least count is reserved for an absent time, so the earliest instant is one above it.
  constexpr std::int64_t least_seconds = -most_seconds - 1;                        // -9223372037
  constexpr std::int64_t least_fraction = nanoseconds_per_second - most_fraction;  // 145224193
  if (seconds < least_seconds || (seconds == least_seconds && fraction < least_fraction)) {
    return std::nullopt;
  }
  // Before 1970 the product alone may lie below the range at its very end: add the fraction
  // to one second more first.
  if (seconds < 0 && fraction != 0) {
    return (seconds + 1) * nanoseconds_per_second - (nanoseconds_per_second - fraction);
  }
  return seconds * nanoseconds_per_second + fraction;
}

namespace {

// Seconds as format_seconds writes them: a minus sign when `negative` (as printf, even when the
// value rounds to zero), the whole seconds, a point and six digits of microseconds.
std::size_t write_seconds(bool negative, std::uint64_t whole, std::uint64_t micro, char* out) {
  std::size_t n = 0;
  if (negative) out[n++] = '-';
  char digits_text[24];
  std::size_t count = 0;
  do {
    digits_text[count++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (count != 0) out[n++] = digits_text[--count];
  out[n++] = '.';
  for (int i = 5; i >= 0; --i) {
    out[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + micro % 10);
    micro /= 10;
  }
  return n + 6;
}

}  // namespace

std::size_t format_seconds(std::int64_t nanoseconds, char* out) {
  // Microseconds, rounded to nearest with ties to even; done on the magnitude, which for the
  // least count (not a time) would not fit.
  const bool negative = nanoseconds < 0;
  const std::uint64_t magnitude = negative
                                      ? std::uint64_t{0} - static_cast<std::uint64_t>(nanoseconds)
                                      : static_cast<std::uint64_t>(nanoseconds);
  std::uint64_t micro = magnitude / 1000;
  const std::uint64_t rest = magnitude % 1000;
  if (rest > 500 || (rest == 500 && micro % 2 == 1)) ++micro;
  return write_seconds(negative, micro / 1'000'000, micro % 1'000'000, out);
}

instant instant_of_nanoseconds(std::int64_t nanoseconds) {
  std::int64_t seconds = nanoseconds / nanoseconds_per_second;
  std::int64_t fraction = nanoseconds % nanoseconds_per_second;
  if (fraction < 0) {
    fraction += nanoseconds_per_second;
    seconds -= 1;
  }
  return instant{seconds, static_cast<std::int32_t>(fraction)};
}

std::size_t format_seconds(const instant& at, char* out) {
  // The magnitude as whole seconds and nanoseconds; then microseconds, rounded to nearest with
  // ties to even (a million is even: the parity is the fraction's).
  const bool negative = at.seconds < 0;
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  if (!negative) {
    whole = static_cast<std::uint64_t>(at.seconds);
    fraction = static_cast<std::uint64_t>(at.nanoseconds);
  } else if (at.nanoseconds == 0) {
    whole = std::uint64_t{0} - static_cast<std::uint64_t>(at.seconds);
  } else {
    whole = std::uint64_t{0} - static_cast<std::uint64_t>(at.seconds) - 1;
    fraction = static_cast<std::uint64_t>(nanoseconds_per_second - at.nanoseconds);
  }
  std::uint64_t micro = fraction / 1000;
  const std::uint64_t rest = fraction % 1000;
  if (rest > 500 || (rest == 500 && micro % 2 == 1)) ++micro;
  if (micro == 1'000'000) {
    micro = 0;
    ++whole;
  }
  return write_seconds(negative, whole, micro, out);
}

}  // namespace gpxwkt
