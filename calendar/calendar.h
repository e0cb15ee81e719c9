// Day numbers counted from 1 January 1900 (day 1) to 4 June 2079 (day
// 65535, the last a 16-bit day number holds), packed times (hour * 128 +
// minute), DOS packed file dates and times, and the text form
// month/day/year hour:minute that the utilities print. Every fourth year
// from 1900 on is a leap year, 1900 included, as the host's files count it.
//
// The host's own calendar ends on 31 December 2018 (day 43465); a board
// run past it either has later days written by another tool or has its
// clock set back. Later days follow the same leap rule and are written as
// the host writes its years from 2000 on, with three digits (01/15/126).
#pragma once

#include <cstdint>
#include <string>

constexpr uint16_t CALENDAR_HOST_LAST_DAY = 43465;  // 31 December 2018
constexpr uint16_t CALENDAR_LAST_DAY = 65535;       // 4 June 2079
constexpr int CALENDAR_FIRST_YEAR = 1900;
constexpr int CALENDAR_YEARS = 180;                 // 1900 to 2079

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
extern const uint16_t year_start_days[CALENDAR_YEARS];

// Fills year, month, day, hour, minute from the clock, then day_number,
// packed_time and text. A clock date outside the calendar gives day_number 0.
void stamp_now(DateStamp* stamp);
// Writes text from month, day, year, hour and minute; returns its length.
// Fields out of their ranges give a longer text, cut to 15 characters.
int stamp_format(DateStamp* stamp);
// From day_number and packed_time: fills the fields and text. Day number 0
// leaves year, month and day as the stamp held them.
void stamp_from_day_number(DateStamp* stamp);
// From a DOS packed date in day_number and time in packed_time: fills the
// fields and text; day_number is left as it was.
void stamp_from_dos(DateStamp* stamp);
// From year (1900-2079, or 0-179), month and day: stores and returns the day
// number; 0 for a year out of range, a month outside 1..12 or a day of its
// month past 4 June 2079 (day_number then unchanged). The day of the month
// is otherwise not checked: a day beyond its month's end counts on into the
// next, and the sum keeps its low 16 bits.
uint16_t day_number_from_date(DateStamp* stamp);
// The day number of a date that the calendar has: year 1900-2079 (or
// 0-179), month 1..12 and a day the month has (29 February in every fourth
// year, 1900 included), up to 4 June 2079; 0 for any other, such as 30
// February.
uint16_t day_number_of_date(int year, int month, int day);
// From day_number: fills year, month and day and returns the year; returns 1
// for day number 0 and changes nothing.
int date_from_day_number(DateStamp* stamp);
// From "month/day/year" (three decimal integers as "%d/%d/%d" reads them;
// year 1900-2079 or 0-179): the day number, or 0 for fewer than three
// numbers, a year out of range or a month outside 1..12, and as
// day_number_from_date for the day of the month.
uint16_t day_number_from_text(const char* text);

// ---------------------------------------------------------------------------
// Real dates on a board whose clock is set back.
//
// Sysops of such hosts run them with the clock set back a whole number of
// four-year leap cycles (28 years keeps the weekdays too: the host sees
// 1998 when it is 2026), so every date the host stores is that many years
// early. Under the leap rule above such a shift keeps every month and day:
// the real date is the stored one with the years added. The suite's own
// command shows and takes real dates, and converts them here, and only
// here, to and from the stored day numbers; the DOS programs show the
// stored dates as the host does. The real dates follow the same leap rule,
// so a stored 29 February is a real one too (in 2100 as well, which the
// host's rule counts as a leap year).

// The most years a board's clock may be behind; a multiple of four.
constexpr int CLOCK_YEARS_BEHIND_MAX = 56;

struct CalendarDate {
  int year;   // full year
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// True for a shift the calendar takes: a multiple of four, 0 to
// CLOCK_YEARS_BEHIND_MAX.
bool clock_shift_valid(int years_behind);

// The real date of a stored day on a clock `years_behind` years behind.
// REQUIRES: day_number >= 1; clock_shift_valid(years_behind).
CalendarDate calendar_real_date(uint16_t day_number, int years_behind);

enum StoredDayOutcome {
  STORED_DAY = 1,             // the date is that stored day
  STORED_NOT_A_DATE = -1,     // no such day: month outside 1..12, 30 February, ...
  STORED_BEFORE_FIRST = -2,   // taken back, it falls before 1 January 1900
  STORED_AFTER_LAST = -3,     // taken back, it falls after 4 June 2079
};
// The stored day of the real date (year, month, day) on a clock
// `years_behind` years behind: the same month and day, `years_behind`
// years earlier. *day_number is set only for STORED_DAY. A year is a full
// one here (1991, never 91); a 29 February is a date in a year that is a
// multiple of four.
// REQUIRES: clock_shift_valid(years_behind).
StoredDayOutcome calendar_stored_day(int year, int month, int day, int years_behind,
                                     uint16_t* day_number);

// "YYYY-MM-DD" of the real date of stored day `day_number` (at least 1).
std::string clock_iso_date(unsigned day_number, int years_behind);
// Why a real date given is not taken, for a StoredDayOutcome other than
// STORED_DAY: "is no date" or the day it falls on when taken back, and the
// span of real dates the board's clock takes, "1928-01-01 to 2107-06-04".
std::string clock_date_refusal(int outcome, int years_behind);
// The span alone.
std::string clock_date_span(int years_behind);
