// Local time <-> UTC file time on POSIX, through the C library's time-zone
// rules (localtime_r, mktime). The part below one second is carried exactly.
#include <time.h>

#include "platform/timestamp.h"

namespace {

constexpr uint64_t TICKS_PER_SECOND = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t EPOCH_DIFFERENCE = 11644473600LL;

}  // namespace

void timestamp_from_filetime(TimeStamp* t, FileTime utc) {
  time_t seconds = static_cast<time_t>(static_cast<int64_t>(utc / TICKS_PER_SECOND) - EPOCH_DIFFERENCE);
  struct tm local;
  if (!localtime_r(&seconds, &local) || local.tm_year > 30827 - 1900) {
    timestamp_clear(t);
    return;
  }
  t->year = local.tm_year + 1900;
  t->month = local.tm_mon + 1;
  t->day = local.tm_mday;
  t->hour = local.tm_hour;
  t->minute = local.tm_min;
  // A leap second (60) is not a second of a file time.
  t->second = local.tm_sec > 59 ? 59 : local.tm_sec;
  t->fraction = static_cast<int32_t>(utc % TICKS_PER_SECOND);
  t->weekday = local.tm_wday;
  t->day_of_year = year_day(t->year, t->month, t->day);
}

namespace {

// mktime reads the zone's rules from disk again on every call (a status call
// per extracted file); localtime_r does not. A local time is therefore turned
// into seconds from the start of its hour, which mktime finds once, and the
// result is taken when localtime_r turns it back into the same local time.
// Anything else (a summer-time change inside the hour, a time that does not
// exist or exists twice) goes to mktime.
struct HourStart {
  int year = 0, month = 0, day = 0, hour = -1;
  time_t seconds = 0;
};
constexpr uint32_t HOUR_CACHE_SIZE = 16;
thread_local HourStart hour_cache[HOUR_CACHE_SIZE];

bool local_mktime(const TimeStamp* t, int minute, int second, time_t* seconds) {
  struct tm local = {};
  local.tm_year = t->year - 1900;
  local.tm_mon = t->month - 1;
  local.tm_mday = t->day;
  local.tm_hour = t->hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // let the zone's rules decide whether summer time applies
  local.tm_wday = -1;   // stays -1 only when mktime fails
  *seconds = mktime(&local);
  return !(*seconds == static_cast<time_t>(-1) && local.tm_wday == -1);
}

bool is_local_time(time_t seconds, const TimeStamp* t) {
  struct tm local;
  return localtime_r(&seconds, &local) && local.tm_year == t->year - 1900 &&
         local.tm_mon == t->month - 1 && local.tm_mday == t->day && local.tm_hour == t->hour &&
         local.tm_min == t->minute && local.tm_sec == t->second;
}

bool local_to_seconds(const TimeStamp* t, time_t* seconds) {
  HourStart& entry = hour_cache[uint32_t(t->day * 24 + t->hour) % HOUR_CACHE_SIZE];
  if (entry.hour != t->hour || entry.day != t->day || entry.month != t->month ||
      entry.year != t->year) {
    time_t start;
    if (local_mktime(t, 0, 0, &start)) {
      entry.year = t->year;
      entry.month = t->month;
      entry.day = t->day;
      entry.hour = t->hour;
      entry.seconds = start;
    }
  }
  if (entry.hour == t->hour && entry.day == t->day && entry.month == t->month &&
      entry.year == t->year) {
    time_t candidate = entry.seconds + t->minute * 60 + t->second;
    if (is_local_time(candidate, t)) {
      *seconds = candidate;
      return true;
    }
  }
  return local_mktime(t, t->minute, t->second, seconds);
}

}  // namespace

FileTime timestamp_to_filetime(const TimeStamp* t) {
  if (!timestamp_is_valid(t)) return 0;
  time_t seconds;
  if (!local_to_seconds(t, &seconds)) return 0;
  int64_t since_1601 = static_cast<int64_t>(seconds) + EPOCH_DIFFERENCE;
  if (since_1601 < 0) return 0;
  int64_t ticks = since_1601 * static_cast<int64_t>(TICKS_PER_SECOND) + t->fraction;
  return ticks < 0 ? 0 : static_cast<FileTime>(ticks);
}
