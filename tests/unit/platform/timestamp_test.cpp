// Time conversion: DOS date and time fields, leap years and the day of the
// year, and local time against UTC file times (checked against a calendar
// computed here, in the running zone and, on POSIX, in zones set by the test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/timestamp.h"
#include "support/time_stamp.h"

namespace {

constexpr uint64_t TICKS = 10000000;  // per second

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The file time of a UTC date and time.
uint64_t utc_filetime(int y, int mo, int d, int h, int mi, int s, uint32_t fraction = 0) {
  int64_t seconds = (days_from_civil(y, mo, d) + 134774) * 86400 + h * 3600 + mi * 60 + s;
  return static_cast<uint64_t>(seconds) * TICKS + fraction;
}

// Seconds since 1601 that the local fields of t stand for, as if they were UTC.
int64_t local_seconds(const TimeStamp& t) {
  return (days_from_civil(t.year, t.month, t.day) + 134774) * 86400 + t.hour * 3600 +
         t.minute * 60 + t.second;
}

bool same_clock(const TimeStamp& a, const TimeStamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// Checks what timestamp_from_filetime gives for any zone: a whole number of
// quarter hours away from UTC, the weekday and day of year of the local date,
// the fraction unchanged.
void check_local_fields(uint64_t utc) {
  TimeStamp t;
  timestamp_from_filetime(&t, utc);
  ASSERT_NE(t.year, 0) << utc;
  int64_t offset = local_seconds(t) - static_cast<int64_t>(utc / TICKS);
  EXPECT_EQ(offset % 900, 0) << utc;
  EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600) << utc;
  EXPECT_EQ(t.fraction, static_cast<int32_t>(utc % TICKS));
  int64_t days = days_from_civil(t.year, t.month, t.day);
  EXPECT_EQ(t.weekday, static_cast<int32_t>(((days % 7) + 11) % 7));  // 1970-01-01: Thursday
  EXPECT_EQ(t.day_of_year, static_cast<int32_t>(days - days_from_civil(t.year, 1, 1)));
}

// Round trip of a file time; the hour repeated when summer time ends has two
// file times for one local time and is left out.
void check_round_trip(uint64_t utc) {
  TimeStamp t, before, after;
  timestamp_from_filetime(&t, utc);
  timestamp_from_filetime(&before, utc - 3600 * TICKS);
  timestamp_from_filetime(&after, utc + 3600 * TICKS);
  if (same_clock(t, before) || same_clock(t, after)) return;
  EXPECT_EQ(timestamp_to_filetime(&t), utc) << t.year << "-" << t.month << "-" << t.day << " "
                                            << t.hour << ":" << t.minute << ":" << t.second;
}

}  // namespace

// ---- DOS fields -----------------------------------------------------------------

TEST(DosTime, ZeroIs1980WithMonthAndDayZeroAndLeavesWeekdayAlone) {
  TimeStamp t;
  t.fraction = 99;
  t.weekday = 5;
  t.day_of_year = 77;
  timestamp_from_dos(&t, 0);
  EXPECT_EQ(t.year, 1980);
  EXPECT_EQ(t.month, 0);
  EXPECT_EQ(t.day, 0);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.fraction, 0);
  EXPECT_EQ(t.weekday, 5);
  EXPECT_EQ(t.day_of_year, 77);
}

TEST(DosTime, FieldsOfKnownValues) {
  struct Case {
    uint32_t dos;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {0x5A8B6C21, 2025, 4, 11, 13, 33, 2},
      {0x21210000, 1996, 9, 1, 0, 0, 0},
      {0xFF9FBF7D, 2107, 12, 31, 23, 59, 58},
      {0x00210000, 1980, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TimeStamp t{};
    timestamp_from_dos(&t, c.dos);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(timestamp_to_dos(&t), c.dos);
  }
}

TEST(DosTime, EveryDateAndEveryTimeOfDayRoundTrip) {
  // Date and time halves are independent fields: every valid date with a few
  // times, every valid time with a few dates, and random pairs.
  auto round_trip = [](uint32_t date, uint32_t time) {
    uint32_t dos = date << 16 | time;
    TimeStamp t{};
    timestamp_from_dos(&t, dos);
    return timestamp_to_dos(&t) == dos;
  };
  int failures = 0;
  for (uint32_t y = 0; y < 128; y++)
    for (uint32_t m = 1; m <= 12; m++)
      for (uint32_t d = 1; d <= 31; d++)
        for (uint32_t time : {0u, 0xBF7Du, 0x6C21u})
          if (!round_trip(y << 9 | m << 5 | d, time)) failures++;
  for (uint32_t h = 0; h < 24; h++)
    for (uint32_t mi = 0; mi < 60; mi++)
      for (uint32_t s = 0; s < 30; s++)
        for (uint32_t date : {0x0021u, 0xFF9Fu, 0x5A8Bu})
          if (!round_trip(date, h << 11 | mi << 5 | s)) failures++;
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; i++) {
    uint32_t date = (rng() % 128) << 9 | (1 + rng() % 12) << 5 | (1 + rng() % 31);
    uint32_t time = (rng() % 24) << 11 | (rng() % 60) << 5 | (rng() % 30);
    if (!round_trip(date, time)) failures++;
  }
  EXPECT_EQ(failures, 0);
}

TEST(DosTime, AnOddSecondLosesItsLastSecond) {
  TimeStamp t = make_time(2001, 2, 3, 4, 5, 59);
  TimeStamp back{};
  timestamp_from_dos(&back, timestamp_to_dos(&t));
  EXPECT_EQ(back.second, 58);
  EXPECT_EQ(back.minute, 5);
  EXPECT_EQ(back.year, 2001);
}

// ---- calendar ---------------------------------------------------------------------

TEST(Calendar, LeapYears) {
  const int leap[] = {1600, 1996, 2000, 2024, 2400};
  const int common[] = {1700, 1800, 1900, 2023, 2100, 2200, 1981};
  for (int y : leap) EXPECT_TRUE(is_leap_year(y)) << y;
  for (int y : common) EXPECT_FALSE(is_leap_year(y)) << y;
  int month_total = 0;
  for (int d : month_days) month_total += d;
  EXPECT_EQ(month_total, 365);
}

TEST(Calendar, DayOfYear) {
  EXPECT_EQ(year_day(2023, 1, 1), 0);
  EXPECT_EQ(year_day(2023, 3, 1), 59);
  EXPECT_EQ(year_day(2024, 3, 1), 60);
  EXPECT_EQ(year_day(2000, 3, 1), 60);
  EXPECT_EQ(year_day(1900, 3, 1), 59);
  EXPECT_EQ(year_day(2024, 2, 29), 59);
  EXPECT_EQ(year_day(2023, 12, 31), 364);
  EXPECT_EQ(year_day(2024, 12, 31), 365);
  for (int y : {1601, 1900, 2000, 2023, 2024})
    for (int m = 1; m <= 12; m++)
      EXPECT_EQ(year_day(y, m, 15), days_from_civil(y, m, 15) - days_from_civil(y, 1, 1));
}

TEST(Calendar, ClearTouchesOnlyTheYear) {
  TimeStamp t{2020, 5, 6, 7, 8, 9, 10, 3, 126};
  timestamp_clear(&t);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(t.month, 5);
  EXPECT_EQ(t.fraction, 10);
  EXPECT_EQ(t.day_of_year, 126);
}

// ---- file times ---------------------------------------------------------------------

TEST(FileTimes, KnownInstantsInTheRunningZone) {
  EXPECT_EQ(utc_filetime(2000, 1, 1, 0, 0, 0), 125911584000000000ull);  // the calendar here
  check_local_fields(utc_filetime(2000, 1, 1, 0, 0, 0, 1234567));
  check_local_fields(utc_filetime(2024, 2, 29, 12, 0, 0, 9999999));
  check_local_fields(utc_filetime(2023, 7, 15, 23, 30, 1, 1));
  check_local_fields(utc_filetime(1980, 1, 1, 0, 0, 0));
  check_local_fields(utc_filetime(2107, 12, 31, 23, 59, 59, 5000000));
}

TEST(FileTimes, RoundTripKeepsTheFractionInTheRunningZone) {
  std::mt19937_64 rng(99);
  const uint64_t low = utc_filetime(1700, 1, 1, 0, 0, 0), high = utc_filetime(9000, 1, 1, 0, 0, 0);
  for (int i = 0; i < 20000; i++) {
    uint64_t utc = low + rng() % (high - low);
    check_round_trip(utc);
    // Zones kept offsets in odd seconds in the past; since 1980 they are all
    // whole quarter hours.
    if (i % 50 == 0 && utc >= utc_filetime(1980, 1, 1, 0, 0, 0)) check_local_fields(utc);
  }
  check_round_trip(utc_filetime(2024, 2, 29, 23, 59, 59, 9999999));
  check_round_trip(utc_filetime(1999, 12, 31, 23, 59, 59, 1));
}

TEST(FileTimes, FieldsThatAreNoDateGiveZero) {
  TimeStamp valid{2024, 2, 29, 23, 59, 59, 0, 0, 0};
  EXPECT_NE(timestamp_to_filetime(&valid), 0u);
  struct Change {
    int TimeStamp::*field;
    int value;
  } changes[] = {
      {&TimeStamp::year, 0},    {&TimeStamp::year, 2023},  // 29 February of a common year
      {&TimeStamp::month, 0},   {&TimeStamp::month, 13},   {&TimeStamp::day, 0},
      {&TimeStamp::day, 32},    {&TimeStamp::hour, 24},    {&TimeStamp::minute, 60},
      {&TimeStamp::second, 60}, {&TimeStamp::hour, -1},    {&TimeStamp::year, 1600},
      {&TimeStamp::month, 65537},  // would wrap to 1 in a 16-bit field
  };
  for (const Change& c : changes) {
    TimeStamp t = valid;
    t.*c.field = c.value;
    EXPECT_EQ(timestamp_to_filetime(&t), 0u) << c.value;
  }
  // A DOS time of zero names no day.
  TimeStamp dos_zero{};
  timestamp_from_dos(&dos_zero, 0);
  EXPECT_EQ(timestamp_to_filetime(&dos_zero), 0u);
}

TEST(FileTimes, BeyondTheCalendarComesBackCleared) {
  TimeStamp t{2020, 1, 1, 0, 0, 0, 0, 0, 0};
  timestamp_from_filetime(&t, ~0ull);
  EXPECT_EQ(t.year, 0);
}

#ifndef _WIN32

// Zones set through TZ; the C library's rules decide summer time by date.
class Zone : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) saved_ = tz;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

private:
  bool had_tz_ = false;
  std::string saved_;
};

TEST_F(Zone, FixedOffsetsShiftTheClock) {
  use("XST-5:30");  // 5 h 30 min east of UTC
  TimeStamp t;
  timestamp_from_filetime(&t, utc_filetime(2000, 12, 31, 20, 15, 0, 42));
  EXPECT_EQ(t.year, 2001);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 1);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.fraction, 42);
  EXPECT_EQ(t.weekday, 1);  // a Monday
  EXPECT_EQ(t.day_of_year, 0);
  EXPECT_EQ(timestamp_to_filetime(&t), utc_filetime(2000, 12, 31, 20, 15, 0, 42));

  use("YST8");  // 8 hours west
  timestamp_from_filetime(&t, utc_filetime(2024, 3, 1, 3, 0, 0));
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.hour, 19);
  EXPECT_EQ(t.day_of_year, 59);
}

TEST_F(Zone, SummerTimeFollowsTheDate) {
  use("CET-1CEST,M3.5.0,M10.5.0/3");
  TimeStamp winter, summer;
  timestamp_from_filetime(&winter, utc_filetime(2023, 1, 15, 12, 0, 0));
  timestamp_from_filetime(&summer, utc_filetime(2023, 7, 15, 12, 0, 0));
  EXPECT_EQ(winter.hour, 13);
  EXPECT_EQ(summer.hour, 14);
  EXPECT_EQ(timestamp_to_filetime(&winter), utc_filetime(2023, 1, 15, 12, 0, 0));
  EXPECT_EQ(timestamp_to_filetime(&summer), utc_filetime(2023, 7, 15, 12, 0, 0));

  std::mt19937_64 rng(5);
  const uint64_t low = utc_filetime(1980, 1, 1, 0, 0, 0), high = utc_filetime(2100, 1, 1, 0, 0, 0);
  for (int i = 0; i < 20000; i++) check_round_trip(low + rng() % (high - low));
  // Around the change in spring and autumn, minute by minute.
  for (uint64_t m = 0; m < 240; m++) {
    check_round_trip(utc_filetime(2023, 3, 25, 23, 0, 0, 77) + m * 60 * TICKS);
    check_round_trip(utc_filetime(2023, 10, 28, 23, 0, 0, 77) + m * 60 * TICKS);
  }
}

// Local times of one hour are turned into seconds from that hour's start:
// a new zone, a change by half an hour and the minutes of one hour must all
// come out as the zone's rules say.
TEST_F(Zone, TimesOfOneHourFollowTheZoneInForce) {
  TimeStamp t;
  use("XST-5:30");
  timestamp_from_filetime(&t, utc_filetime(2021, 6, 1, 4, 10, 0));
  EXPECT_EQ(timestamp_to_filetime(&t), utc_filetime(2021, 6, 1, 4, 10, 0));
  use("YST8");
  EXPECT_EQ(timestamp_to_filetime(&t), utc_filetime(2021, 6, 1, 17, 40, 0));
  for (int minute = 0; minute < 60; minute += 7) {
    t.minute = minute;
    EXPECT_EQ(timestamp_to_filetime(&t), utc_filetime(2021, 6, 1, 17, minute, 0)) << minute;
  }
  // Lord Howe Island: summer time is half an hour ahead, from 2:00 on the
  // first Sunday of October (2:00 to 2:30 does not exist that night).
  use("LHST-10:30LHDT-11,M10.1.0,M4.1.0");
  for (uint64_t m = 0; m < 240; m++)
    check_round_trip(utc_filetime(2023, 9, 30, 14, 0, 0, 3) + m * 60 * TICKS);
}

#endif
