#include "main/times.hpp"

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

}  // namespace

std::optional<std::int64_t> time_of_text(std::string_view text) {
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
  // Local time minus the offset is UTC. Years 1 to 9999 keep every sum here far inside 64 bits;
  // only the product by 10^9 can leave them, checked against the bounds first.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 +
                               minute * 60 + second - offset_seconds;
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
  std::size_t n = 0;
  if (negative) out[n++] = '-';  // as printf, even when the value rounds to zero
  char digits_text[24];
  std::size_t count = 0;
  std::uint64_t whole = micro / 1'000'000;
  do {
    digits_text[count++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (count != 0) out[n++] = digits_text[--count];
  out[n++] = '.';
  std::uint64_t part = micro % 1'000'000;
  for (int i = 5; i >= 0; --i) {
    out[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + part % 10);
    part /= 10;
  }
  return n + 6;
}

}  // namespace gpxwkt
