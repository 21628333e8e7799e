// Times of track points: every spelling real GPX writers use, the calendar's and the zone's
// edges, the range of the count, and the six-decimal seconds of the M ordinate.
#include "main/times.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::int64_t s = 1'000'000'000;  // nanoseconds in a second

struct time_row {
  std::string_view text;
  std::optional<std::int64_t> nanoseconds;  // absent: refused
};

// 2017-01-22T11:11:59Z is 1485083519 s after the epoch.
constexpr std::int64_t t0 = 1485083519 * s;

const time_row time_rows[] = {
    // The spellings seen in real files.
    {"2017-01-22T11:11:59Z", t0},
    {"2017-01-22T11:11:59.1234567Z", t0 + 123456700},
    {"2017-01-22T12:11:59+01:00", t0},
    {"2017-01-22T12:11:59+0100", t0},
    {"2017-01-22T11:11:59", t0},  // no zone: UTC
    // One to nine digits of a second.
    {"2017-01-22T11:11:59.5Z", t0 + 500000000},
    {"2017-01-22T11:11:59.12Z", t0 + 120000000},
    {"2017-01-22T11:11:59.123Z", t0 + 123000000},
    {"2017-01-22T11:11:59.123456Z", t0 + 123456000},
    {"2017-01-22T11:11:59.123456789Z", t0 + 123456789},
    {"2017-01-22T11:11:59.000000001+00:00", t0 + 1},
    {"2017-01-22T11:11:59.1234567890Z", std::nullopt},  // a tenth digit
    {"2017-01-22T11:11:59.Z", std::nullopt},
    // Zones at their edges.
    {"2017-01-22T10:41:59-00:30", t0},
    {"2017-01-23T01:11:59+14:00", t0},
    {"2017-01-21T21:11:59-14:00", t0},
    {"2017-01-22T11:11:59-0000", t0},
    {"2017-01-22T11:11:59+14:01", std::nullopt},
    {"2017-01-22T11:11:59+25:00", std::nullopt},
    {"2017-01-22T11:11:59+01:60", std::nullopt},
    {"2017-01-22T11:11:59+1", std::nullopt},
    {"2017-01-22T11:11:59+01:0", std::nullopt},
    {"2017-01-22T11:11:59z", std::nullopt},
    {"2017-01-22T11:11:59ZZ", std::nullopt},
    {"2017-01-22T11:11:59 Z", std::nullopt},
    // The calendar.
    {"2024-02-29T00:00:00Z", 1709164800 * s},
    {"2023-02-29T00:00:00Z", std::nullopt},
    {"2000-02-29T00:00:00Z", 951782400 * s},  // divisible by 400: a leap year
    {"1900-02-29T00:00:00Z", std::nullopt},   // by 100 only: not one
    {"2017-02-30T00:00:00Z", std::nullopt},
    {"2017-04-31T00:00:00Z", std::nullopt},
    {"2017-12-31T23:59:59Z", 1514764799 * s},
    {"2017-13-01T00:00:00Z", std::nullopt},
    {"2017-00-01T00:00:00Z", std::nullopt},
    {"2017-01-00T00:00:00Z", std::nullopt},
    {"1970-01-01T00:00:00Z", 0},
    {"1969-12-31T23:59:59.999999999Z", -1},
    // The clock: 24:00:00 is the midnight that ends the day; nothing else past 23:59:59.
    {"2017-01-22T24:00:00Z", 1485129600 * s},
    {"2017-01-22T24:00:00.000Z", 1485129600 * s},
    {"2017-12-31T24:00:00Z", 1514764800 * s},
    {"2017-01-22T24:00:01Z", std::nullopt},
    {"2017-01-22T24:00:00.1Z", std::nullopt},
    {"2017-01-22T25:00:00Z", std::nullopt},
    {"2017-01-22T11:60:00Z", std::nullopt},
    {"2017-01-22T11:11:60Z", std::nullopt},  // a leap second: the count has none
    // Other texts.
    {"", std::nullopt},
    {"2017-01-22", std::nullopt},
    {"2017-01-22 11:11:59Z", std::nullopt},
    {"2017-01-22t11:11:59Z", std::nullopt},
    {"17-01-22T11:11:59Z", std::nullopt},
    {"2017-1-22T11:11:59Z", std::nullopt},
    {"+2017-01-22T11:11:59Z", std::nullopt},
    {"2017-01-22T11:11:59Z trailing", std::nullopt},
    {"0000-01-01T00:00:00Z", std::nullopt},
    {"2O17-01-22T11:11:59Z", std::nullopt},
    // Bytes next to the digits where a digit stands, in the form devices write: ':' to '?' share
    // the digits' high nibble, '/' is just below '0', bytes from 0xFA carry when 6 is added.
    {"201?-01-22T11:11:59Z", std::nullopt},
    {"2017-0:-22T11:11:59Z", std::nullopt},
    {"2017-01-2/T11:11:59Z", std::nullopt},
    {"2017-01-22T1;:11:59Z", std::nullopt},
    {"2017-01-22T11:1>:59Z", std::nullopt},
    {"2017-01-22T11:11:5=Z", std::nullopt},
    {"2017-01-22T11:11:/9Z", std::nullopt},
    {"\xff"
     "017-01-22T11:11:59Z",
     std::nullopt},
    {"2017-01-22T11:11\xfa"
     "59Z",
     std::nullopt},
    {"2017-01-22\xfa"
     "11:11:59Z",
     std::nullopt},
    {"2017-01-22T11:11:0:Z", std::nullopt},  // ':' is 10 past '0': a tenth second, if taken
    {"2017-01-22T11:11:1/Z", std::nullopt},  // '/' is 1 below '0'
    {"2017-02-29T00:00:00Z", std::nullopt},
    {"2016-02-29T23:59:59Z", 1456790399 * s},
    // Every month read the full way (a zone, a fraction), on its first and its last day, in a
    // leap year: the days before each month and February's leap day.
    {"2016-01-01T01:00:00+01:00", 1451606400 * s},
    {"2016-01-31T23:59:59.5Z", 1454284799 * s + s / 2},
    {"2016-02-01T01:00:00+01:00", 1454284800 * s},
    {"2016-02-29T23:59:59.5Z", 1456790399 * s + s / 2},
    {"2016-03-01T01:00:00+01:00", 1456790400 * s},
    {"2016-03-31T23:59:59.5Z", 1459468799 * s + s / 2},
    {"2016-04-01T01:00:00+01:00", 1459468800 * s},
    {"2016-04-30T23:59:59.5Z", 1462060799 * s + s / 2},
    {"2016-05-01T01:00:00+01:00", 1462060800 * s},
    {"2016-05-31T23:59:59.5Z", 1464739199 * s + s / 2},
    {"2016-06-01T01:00:00+01:00", 1464739200 * s},
    {"2016-06-30T23:59:59.5Z", 1467331199 * s + s / 2},
    {"2016-07-01T01:00:00+01:00", 1467331200 * s},
    {"2016-07-31T23:59:59.5Z", 1470009599 * s + s / 2},
    {"2016-08-01T01:00:00+01:00", 1470009600 * s},
    {"2016-08-31T23:59:59.5Z", 1472687999 * s + s / 2},
    {"2016-09-01T01:00:00+01:00", 1472688000 * s},
    {"2016-09-30T23:59:59.5Z", 1475279999 * s + s / 2},
    {"2016-10-01T01:00:00+01:00", 1475280000 * s},
    {"2016-10-31T23:59:59.5Z", 1477958399 * s + s / 2},
    {"2016-11-01T01:00:00+01:00", 1477958400 * s},
    {"2016-11-30T23:59:59.5Z", 1480550399 * s + s / 2},
    {"2016-12-01T01:00:00+01:00", 1480550400 * s},
    {"2016-12-31T23:59:59.5Z", 1483228799 * s + s / 2},
    // The range of a 64-bit count of nanoseconds, at both ends; the least count means absent.
    {"2262-04-11T23:47:16.854775807Z", INT64_MAX},
    {"2262-04-11T23:47:16.854775808Z", std::nullopt},
    {"2262-04-12T00:00:00Z", std::nullopt},
    {"9999-12-31T23:59:59Z", std::nullopt},
    {"1677-09-21T00:12:43.145224193Z", INT64_MIN + 1},
    {"1677-09-21T00:12:43.145224192Z", std::nullopt},
    {"0001-01-01T00:00:00Z", std::nullopt},
    // The years on either side of those whose every instant the count holds.
    {"1677-12-31T23:59:59Z", -9214560001 * s},
    {"1678-01-01T00:00:00Z", -9214560000 * s},
    {"2261-12-31T23:59:59Z", 9214646399 * s},
    {"2262-01-01T00:00:00Z", 9214646400 * s},
    {"2262-04-11T23:47:16Z", 9223372036 * s},
    {"2262-04-11T23:47:17Z", std::nullopt},
    {"1677-09-21T00:12:43Z", std::nullopt},
    {"1677-09-21T00:12:44Z", -9223372036 * s},
    {"2262-04-12T00:47:16.854775807+01:00", INT64_MAX},  // in range once the offset is taken
};

TEST(Times, Table) {
  for (const time_row& row : time_rows) {
    EXPECT_EQ(gpxwkt::time_of_text(row.text), row.nanoseconds) << row.text;
  }
}

// The days from 1970-01-01 to the date, counted plainly: a year or a month at a time.
std::int64_t counted_days(int year, int month, int day) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  auto month_days = [&](int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  };
  std::int64_t days = 0;
  for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  for (int y = year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += month_days(year, m);
  return days + day - 1;
}

// The month's length, as the count sees it (month 13 is January of the next year).
int last_day(int year, int month) {
  return static_cast<int>(counted_days(year, month + 1, 1) - counted_days(year, month, 1));
}

// Every month's first, middle and last days and the day after the last, at both ends of the
// day, in the form devices write (the quick path) and with an offset (the full reading), in
// years at the edges of the quick path's range and of the calendar's rules: 2000 and 2024 leap,
// 2100 and 2023 not.
TEST(Times, EveryMonthByBothPathsAgainstADayCount) {
  struct date {
    int year, month, day;
  };
  for (const int year : {1678, 1900, 1969, 1970, 1999, 2000, 2023, 2024, 2100, 2261}) {
    for (int month = 1; month <= 12; ++month) {
      const int last = last_day(year, month);
      for (const int day : {1, 15, last, last + 1}) {
        for (const auto& [clock, seconds] :
             {std::pair<std::string_view, int>{"00:00:00", 0}, {"23:59:59", 86399}}) {
          char text[40];
          std::snprintf(text, sizeof text, "%04d-%02d-%02dT%sZ", year, month, day,
                        std::string(clock).c_str());
          char offset_text[40];
          std::snprintf(offset_text, sizeof offset_text, "%04d-%02d-%02dT%s+00:00", year, month,
                        day, std::string(clock).c_str());
          const std::optional<std::int64_t> want =
              day > last ? std::nullopt
                         : std::optional<std::int64_t>(
                               (counted_days(year, month, day) * 86400 + seconds) * s);
          EXPECT_EQ(gpxwkt::time_of_text(text), want) << text;
          EXPECT_EQ(gpxwkt::time_of_text(offset_text), want) << offset_text;
        }
      }
    }
  }
  // The plain count's own anchors, so that it is not merely as wrong as the code.
  EXPECT_EQ(counted_days(2017, 1, 22), 17188);
  EXPECT_EQ(counted_days(1969, 12, 31), -1);
  EXPECT_EQ(last_day(2000, 2), 29);
  EXPECT_EQ(last_day(2100, 2), 28);
  EXPECT_EQ(last_day(2024, 2), 29);
  EXPECT_EQ(last_day(2023, 4), 30);
  EXPECT_EQ(last_day(2023, 12), 31);
}

struct seconds_row {
  std::int64_t nanoseconds;
  std::string_view text;
};

const seconds_row seconds_rows[] = {
    {0, "0.000000"},
    {t0, "1485083519.000000"},
    {t0 + 123456700, "1485083519.123457"},
    {1500, "0.000002"},  // a tie: to even
    {2500, "0.000002"},  // a tie: to even
    {2501, "0.000003"},
    {999999999, "1.000000"},
    {-1, "-0.000000"},
    {-1500000000, "-1.500000"},
    {INT64_MAX, "9223372036.854776"},
    {INT64_MIN + 1, "-9223372036.854776"},
};

TEST(Times, SecondsWithSixDecimals) {
  for (const seconds_row& row : seconds_rows) {
    char text[gpxwkt::max_seconds_text];
    EXPECT_EQ(std::string_view(text, gpxwkt::format_seconds(row.nanoseconds, text)), row.text)
        << row.nanoseconds;
  }
}

}  // namespace
