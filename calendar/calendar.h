// Day numbers counted from 1 January 1900 (day 1) to 31 December 2018
// (day 43465), packed times (hour * 128 + minute), DOS packed file dates and
// times, and the text form month/day/year hour:minute that the utilities
// print. 1900 counts as a leap year, as the host's files do.
#pragma once

#include <cstdint>

constexpr uint16_t CALENDAR_LAST_DAY = 43465;

struct DateStamp {
  uint16_t day_number;   // stamp_from_dos takes a DOS packed date here
  uint16_t packed_time;  // stamp_from_dos takes a DOS packed time here
  int16_t year;          // full year, e.g. 1991
  int16_t month;         // 1 to 12
  int16_t day;           // 1 to 31
  int16_t hour;          // 0 to 23
  int16_t minute;        // 0 to 59
  char text[16];         // "05/07/91 14:03"; years from 2000 give "05/07/101 14:03"
};

// Days in each month, February as 28.
extern const uint8_t month_days[12];
// Entry y: days from 1 January 1900 up to, not including, 1 January 1900 + y.
extern const uint16_t year_start_days[120];

// Fills year, month, day, hour, minute from the clock, then day_number,
// packed_time and text. A clock date outside 1900..2018 gives day_number 0.
void stamp_now(DateStamp* stamp);
// Writes text from month, day, year, hour and minute; returns its length.
// Fields out of their ranges give a longer text, cut to 15 characters.
int stamp_format(DateStamp* stamp);
// From day_number and packed_time: fills the fields and text. A day number
// outside 1..43465 leaves year, month and day as the stamp held them.
void stamp_from_day_number(DateStamp* stamp);
// From a DOS packed date in day_number and time in packed_time: fills the
// fields and text; day_number is left as it was.
void stamp_from_dos(DateStamp* stamp);
// From year (1900-2018, or 0-118), month and day: stores and returns the day
// number; 0 for a year out of range or a month outside 1..12 (day_number
// then unchanged). The day of the month is not checked.
uint16_t day_number_from_date(DateStamp* stamp);
// The day number of a date that the calendar has: year 1900-2018 (or
// 0-118), month 1..12 and a day the month has (29 February in every fourth
// year, 1900 included); 0 for any other, such as 30 February.
uint16_t day_number_of_date(int year, int month, int day);
// From day_number: fills year, month and day and returns the year; returns 1
// for a day number out of range and changes nothing.
int date_from_day_number(DateStamp* stamp);
// From "month/day/year" (three decimal integers as "%d/%d/%d" reads them;
// year 1900-2018 or 0-118): the day number, or 0 for fewer than three
// numbers, a year out of range or a month outside 1..12.
uint16_t day_number_from_text(const char* text);
