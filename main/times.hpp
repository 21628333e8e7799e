// The times of track points: a date and time as GPX writers write them, held as an exact count
// of nanoseconds since 1970-01-01T00:00:00Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace gpxwkt {

// An absent time. Also NumPy's NaT, so that the counts go into a datetime64[ns] array as they
// are.
inline constexpr std::int64_t no_time = std::numeric_limits<std::int64_t>::min();

// The instant `text` names, in nanoseconds since the epoch; absent when it names none or one
// outside the count's range.
//
// The text is YYYY-MM-DD, "T", hh:mm:ss, then an optional "." with 1 to 9 digits of a second,
// then "Z", "+hh:mm", "-hh:mm", "+hhmm", "-hhmm" or nothing (nothing is UTC, as GPX defines its
// times). Years 0001 to 9999; months, days (leap years by the Gregorian rule), hours 00 to 23,
// minutes and seconds 00 to 59; "24:00:00" with no fraction other than zeros is the midnight
// that ends the day, as XML Schema reads it. Offsets from -14:00 to +14:00, minutes 00 to 59.
// The count holds 1677-09-21T00:12:43.145224193Z to 2262-04-11T23:47:16.854775807Z; instants
// outside it are refused, never wrapped or clamped. No white space is taken: the caller trims.
std::optional<std::int64_t> time_of_text(std::string_view text);

// An instant as whole seconds since the epoch and the nanoseconds in that second (0 to
// 999,999,999): every instant time_of_text's grammar writes, years 0001 to 9999.
struct instant {
  std::int64_t seconds;
  std::int32_t nanoseconds;
  bool operator==(const instant&) const = default;
};

// The instant `text` names by time_of_text's grammar, whatever its year; absent when it names
// none.
std::optional<instant> instant_of_text(std::string_view text);

// The instant a count of nanoseconds since the epoch names (not no_time).
instant instant_of_nanoseconds(std::int64_t nanoseconds);

// The longest text `format_seconds` writes: sign, twelve digits (years 0001 to 9999), ".", six
// decimals.
inline constexpr std::size_t max_seconds_text = 1 + 12 + 1 + 6;

// Writes the time (not no_time) as seconds since the epoch with six decimals, rounded to the
// nearest microsecond (ties to even), as printf("%.6f") writes the exact value; into `out`, room
// for max_seconds_text bytes. Returns the length.
std::size_t format_seconds(std::int64_t nanoseconds, char* out);

// The same for an instant of any year time_of_text's grammar writes: its exact value rounded to
// the nearest microsecond, ties to even.
std::size_t format_seconds(const instant& at, char* out);

}  // namespace gpxwkt
