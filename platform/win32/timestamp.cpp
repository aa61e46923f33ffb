// Local time <-> UTC file time on Win32, through the system's time-zone
// conversion of file times and its SYSTEMTIME calendar.
#include <windows.h>

#include "platform/timestamp.h"

namespace {

FILETIME to_struct(uint64_t value) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(value);
  f.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return f;
}

uint64_t from_struct(const FILETIME& f) {
  return static_cast<uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime;
}

}  // namespace

void timestamp_from_filetime(TimeStamp* t, FileTime utc) {
  FILETIME utc_time = to_struct(utc), local, whole;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&utc_time, &local) || !FileTimeToSystemTime(&local, &st)) {
    timestamp_clear(t);
    return;
  }
  t->year = st.wYear;
  t->month = st.wMonth;
  t->day = st.wDay;
  t->hour = st.wHour;
  t->minute = st.wMinute;
  t->second = st.wSecond;
  t->weekday = st.wDayOfWeek;
  t->day_of_year = year_day(t->year, t->month, t->day);
  st.wMilliseconds = 0;
  if (!SystemTimeToFileTime(&st, &whole)) {
    t->fraction = 0;
    return;
  }
  // Below one second: what the milliseconds and the finer units added.
  t->fraction = static_cast<int32_t>(local.dwLowDateTime - whole.dwLowDateTime);
}

FileTime timestamp_to_filetime(const TimeStamp* t) {
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(t->year);
  st.wMonth = static_cast<WORD>(t->month);
  st.wDayOfWeek = 0;
  st.wDay = static_cast<WORD>(t->day);
  st.wHour = static_cast<WORD>(t->hour);
  st.wMinute = static_cast<WORD>(t->minute);
  st.wSecond = static_cast<WORD>(t->second);
  st.wMilliseconds = 0;
  FILETIME whole, utc;
  // Fields outside a WORD would wrap into a valid-looking date: refuse them.
  if (!timestamp_is_valid(t) || !SystemTimeToFileTime(&st, &whole)) return 0;
  FILETIME local = to_struct(from_struct(whole) + static_cast<uint64_t>(static_cast<int64_t>(t->fraction)));
  if (!LocalFileTimeToFileTime(&local, &utc)) return 0;
  return from_struct(utc);
}
