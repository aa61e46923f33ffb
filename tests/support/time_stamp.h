// A TimeStamp from its calendar fields, for tests that hand times to the file
// system, the writer or the extractor. Weekday and day of the year stay 0.
#pragma once
#include "platform/timestamp.h"

inline TimeStamp make_time(int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0, int fraction = 0) {
  TimeStamp t = {};
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.fraction = fraction;
  return t;
}
