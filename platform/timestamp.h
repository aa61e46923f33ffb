// Time conversion between the three forms the system meets: broken-down local
// time (TimeStamp), DOS date and time from archive headers, and the platform's
// UTC file time (100-nanosecond units since 1601).
#pragma once
#include <stdint.h>

struct TimeStamp {
  int32_t year;  // 0: not set
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t fraction;     // below one second, in 100 ns units
  int32_t weekday;      // 0 Sunday; filled only by timestamp_from_filetime
  int32_t day_of_year;  // 0-based; filled only by timestamp_from_filetime
};

// 100-nanosecond intervals since 1601-01-01 UTC.
typedef uint64_t FileTime;

extern const int month_days[12];

void timestamp_clear(TimeStamp* t);  // year to 0, the rest as it was
// A time that the platform cannot convert comes back cleared (year 0).
void timestamp_from_filetime(TimeStamp* t, FileTime utc);
// 0 when the fields do not form a valid date and time (a cleared time, month
// or day 0, a day past the month's end, and the like).
FileTime timestamp_to_filetime(const TimeStamp* t);
uint32_t timestamp_to_dos(const TimeStamp* t);
void timestamp_from_dos(TimeStamp* t, uint32_t dos);
bool is_leap_year(int year);
// 0-based day within the year of a date with month 1 to 12.
int year_day(int year, int month, int day);
// True when the fields lie in the ranges of a calendar date and time of the
// years 1601 to 30827 (the span the platform's file times cover).
bool timestamp_is_valid(const TimeStamp* t);
