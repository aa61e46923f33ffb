// Time conversion shared by both backends: DOS date and time fields, leap
// years and the day of the year. Local time <-> UTC file time is in the
// backends.
#include "platform/timestamp.h"

// Converts between packed DOS date and time words and TimeStamp fields, and checks such fields
// against the calendar. The table holds a common year's month lengths; year_day and
// timestamp_is_valid each add the leap day themselves.
const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void timestamp_clear(TimeStamp* t) { t->year = 0; }

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int year_day(int year, int month, int day) {
  int days = day - 1;
  for (int m = 1; m < month && m <= 12; m++) days += month_days[m - 1];
  // 1 March is day 59 (31 + 28) in 2023 and day 60 in 2024.
  if (month > 2 && is_leap_year(year)) days++;
  return days;
}

bool timestamp_is_valid(const TimeStamp* t) {
  if (t->year < 1601 || t->year > 30827) return false;
  if (t->month < 1 || t->month > 12) return false;
  // The month must have passed its range check by here, as it indexes the table.
  int last_day = month_days[t->month - 1] + (t->month == 2 && is_leap_year(t->year) ? 1 : 0);
  if (t->day < 1 || t->day > last_day) return false;
  return t->hour >= 0 && t->hour < 24 && t->minute >= 0 && t->minute < 60 && t->second >= 0 &&
         t->second < 60;
}

uint32_t timestamp_to_dos(const TimeStamp* t) {
  // Seconds are stored in units of two, so 31 is packed as 15 and comes back as 30.
  return static_cast<uint32_t>(t->second / 2) | static_cast<uint32_t>(t->minute) << 5 |
         static_cast<uint32_t>(t->hour) << 11 | static_cast<uint32_t>(t->day) << 16 |
         static_cast<uint32_t>(t->month) << 21 | static_cast<uint32_t>(t->year - 1980) << 25;
}

void timestamp_from_dos(TimeStamp* t, uint32_t dos) {
  // The bit fields are taken unchecked: a word of 0 gives month 0 and day 0 of 1980, which
  // timestamp_is_valid rejects.
  t->second = static_cast<int32_t>(dos & 31) * 2;
  t->minute = static_cast<int32_t>((dos >> 5) & 63);
  t->hour = static_cast<int32_t>((dos >> 11) & 31);
  t->day = static_cast<int32_t>((dos >> 16) & 31);
  t->month = static_cast<int32_t>((dos >> 21) & 15);
  t->year = static_cast<int32_t>(dos >> 25) + 1980;
  t->fraction = 0;
}
