#include "calendar/calendar.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

constexpr uint8_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Written out so that the table can be read and compared; the static_assert
// below holds it to the leap rule (every year whose offset from 1900 is a
// multiple of four, 1900 included, has 366 days).
constexpr uint16_t year_start_days[CALENDAR_YEARS] = {
    0,     366,   731,   1096,  1461,  1827,  2192,  2557,  2922,  3288,
    3653,  4018,  4383,  4749,  5114,  5479,  5844,  6210,  6575,  6940,
    7305,  7671,  8036,  8401,  8766,  9132,  9497,  9862,  10227, 10593,
    10958, 11323, 11688, 12054, 12419, 12784, 13149, 13515, 13880, 14245,
    14610, 14976, 15341, 15706, 16071, 16437, 16802, 17167, 17532, 17898,
    18263, 18628, 18993, 19359, 19724, 20089, 20454, 20820, 21185, 21550,
    21915, 22281, 22646, 23011, 23376, 23742, 24107, 24472, 24837, 25203,
    25568, 25933, 26298, 26664, 27029, 27394, 27759, 28125, 28490, 28855,
    29220, 29586, 29951, 30316, 30681, 31047, 31412, 31777, 32142, 32508,
    32873, 33238, 33603, 33969, 34334, 34699, 35064, 35430, 35795, 36160,
    36525, 36891, 37256, 37621, 37986, 38352, 38717, 39082, 39447, 39813,
    40178, 40543, 40908, 41274, 41639, 42004, 42369, 42735, 43100, 43465,
    43830, 44196, 44561, 44926, 45291, 45657, 46022, 46387, 46752, 47118,
    47483, 47848, 48213, 48579, 48944, 49309, 49674, 50040, 50405, 50770,
    51135, 51501, 51866, 52231, 52596, 52962, 53327, 53692, 54057, 54423,
    54788, 55153, 55518, 55884, 56249, 56614, 56979, 57345, 57710, 58075,
    58440, 58806, 59171, 59536, 59901, 60267, 60632, 60997, 61362, 61728,
    62093, 62458, 62823, 63189, 63554, 63919, 64284, 64650, 65015, 65380,
};

namespace {

constexpr bool year_table_follows_leap_rule() {
  uint32_t days = 0;
  for (int y = 0; y < CALENDAR_YEARS; ++y) {
    if (year_start_days[y] != days) return false;
    days += (y % 4 == 0) ? 366 : 365;
  }
  // The host's last day closes 2018; the last day number falls on 4 June
  // 2079, the 155th day of a year that is no leap year.
  return year_start_days[119] == CALENDAR_HOST_LAST_DAY &&
         year_start_days[CALENDAR_YEARS - 1] + 155u == CALENDAR_LAST_DAY;
}
static_assert(year_table_follows_leap_rule());

constexpr int LAST_YEAR_OFFSET = CALENDAR_YEARS - 1;  // 2079

struct MonthDay {
  uint8_t month, day;
};
// Each day of a leap year (0 for 1 January) as its month and day.
constexpr std::array<MonthDay, 366> LEAP_YEAR_DAYS = [] {
  const uint8_t lengths[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::array<MonthDay, 366> days{};
  size_t at = 0;
  for (uint8_t month = 1; month <= 12; ++month)
    for (uint8_t day = 1; day <= lengths[month - 1]; ++day) days[at++] = {month, day};
  return days;
}();
// 1 March in a leap year, counted from 1 January as 0.
constexpr unsigned LEAP_YEAR_MARCH = 31 + 29;
// Four years, the first of them a leap year.
constexpr unsigned FOUR_YEARS = 4 * 365 + 1;

// The date of day `day_number` (at least 1). Every fourth year from 1900
// on is a leap year, so the calendar is a run of four-year cycles, each
// starting with its leap year: no search and no loop over the months,
// because this runs for every date a listing or an export shows.
CalendarDate date_of_day(uint16_t day_number) {
  const unsigned from_first = day_number - 1u;
  unsigned year = CALENDAR_FIRST_YEAR + 4 * (from_first / FOUR_YEARS);
  unsigned of_year = from_first % FOUR_YEARS;
  if (of_year >= 366) {
    year += 1 + (of_year - 366) / 365;
    of_year = (of_year - 366) % 365;
    if (of_year >= LEAP_YEAR_MARCH - 1) ++of_year;  // no 29 February
  }
  const MonthDay date = LEAP_YEAR_DAYS[of_year];
  return {static_cast<int>(year), date.month, date.day};
}

int month_length(int month, int year_offset) {
  if (month == 2 && year_offset % 4 == 0) return 29;
  return month_days[month - 1];
}

// A year of 1900 or later counts from 1900; an earlier one already is an
// offset (so 1991 and 91 both mean 1991). -1 when outside 1900..2079.
int year_offset_of(int year) {
  if (year >= 1900) year -= 1900;
  if (year < 0 || year > LAST_YEAR_OFFSET) return -1;
  return year;
}

// Days from 1 January 1900 to the first of the month, not included.
// REQUIRES: month 1..12 (the month table has no other entries).
int days_before_month(int year_offset, int month) {
  int days = year_start_days[year_offset];
  for (int m = 1; m < month; ++m) days += month_length(m, year_offset);
  return days;
}

// True for a day of its month that lies past the last day a day number
// holds (5 June 2079 on): it has none, and must not wrap to an early one.
// REQUIRES: month 1..12.
bool past_last_day(int year_offset, int month, int day) {
  return year_offset == LAST_YEAR_OFFSET && day >= 1 && day <= month_length(month, year_offset) &&
         days_before_month(year_offset, month) + day > CALENDAR_LAST_DAY;
}

// Day number of (year offset, month, day). Month must be 1..12: the month
// table has no other entries. 0 when it is not, or when the day is one of
// its month past the last day. The day of the month is not otherwise
// checked, as the host never did; the sum wraps to 16 bits.
uint16_t day_number_of(int year_offset, int month, int day) {
  if (month < 1 || month > 12 || past_last_day(year_offset, month, day)) return 0;
  const int days = days_before_month(year_offset, month);
  // A typed day may be as large as an int holds: add without overflow,
  // keeping the low 16 bits of the true sum.
  return static_cast<uint16_t>(static_cast<unsigned>(days) + static_cast<unsigned>(day));
}

// One decimal integer as "%d" reads it: leading white space, an optional
// sign, at least one digit. Saturates instead of overflowing.
bool scan_int(const char** cursor, int* value) {
  const char* p = *cursor;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < INT_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  if (v > INT_MAX) v = INT_MAX;
  *value = static_cast<int>(negative ? -v : v);
  *cursor = p;
  return true;
}

}  // namespace

namespace {

char* put_two_digits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

}  // namespace

int stamp_format(DateStamp* stamp) {
  const int month = stamp->month, day = stamp->day, hour = stamp->hour, minute = stamp->minute;
  const int year_offset = stamp->year - 1900;
  // Every stamp the calendar makes has fields of at most two digits and a
  // year offset of at most three: written here directly, as "%02d" writes
  // them, because this runs for every date a listing shows.
  if (month >= 0 && month <= 99 && day >= 0 && day <= 99 && hour >= 0 && hour <= 99 &&
      minute >= 0 && minute <= 99 && year_offset >= 0 && year_offset <= 999) {
    char* out = put_two_digits(stamp->text, month);
    *out++ = '/';
    out = put_two_digits(out, day);
    *out++ = '/';
    if (year_offset >= 100) *out++ = static_cast<char>('0' + year_offset / 100);
    out = put_two_digits(out, year_offset % 100);
    *out++ = ' ';
    out = put_two_digits(out, hour);
    *out++ = ':';
    out = put_two_digits(out, minute);
    *out = '\0';
    return static_cast<int>(out - stamp->text);
  }
  // Fields outside their ranges give a longer text; it is made in room for
  // the longest and cut to the 15 characters the stamp holds.
  char full[64];
  const int length = std::snprintf(full, sizeof full, "%02d/%02d/%02d %02d:%02d",
                                   static_cast<int>(stamp->month), static_cast<int>(stamp->day),
                                   stamp->year - 1900, static_cast<int>(stamp->hour),
                                   static_cast<int>(stamp->minute));
  const int room = static_cast<int>(sizeof stamp->text) - 1;
  const int kept = length < 0 ? 0 : (length < room ? length : room);
  std::memcpy(stamp->text, full, static_cast<size_t>(kept));
  stamp->text[kept] = '\0';
  return kept;
}

void stamp_now(DateStamp* stamp) {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  dos_get_time(&hour, &minute, &second, &hundredths);
  int year = 0, month = 0, day = 0;
  dos_get_date(&year, &month, &day);
  stamp->year = static_cast<int16_t>(year);
  stamp->month = static_cast<int16_t>(month);
  stamp->day = static_cast<int16_t>(day);
  stamp->hour = static_cast<int16_t>(hour);
  stamp->minute = static_cast<int16_t>(minute);
  // A clock past the calendar's last day has no day number: 0 rather than
  // whatever the stamp held.
  if (day_number_from_date(stamp) == 0) stamp->day_number = 0;
  stamp->packed_time = static_cast<uint16_t>(hour * 128 + minute);
  stamp_format(stamp);
}

void stamp_from_day_number(DateStamp* stamp) {
  date_from_day_number(stamp);  // day 0: year, month, day stay
  stamp->minute = static_cast<int16_t>(stamp->packed_time & 0x3F);
  stamp->hour = static_cast<int16_t>((stamp->packed_time >> 7) & 0x1F);
  stamp_format(stamp);
}

void stamp_from_dos(DateStamp* stamp) {
  const uint16_t date = stamp->day_number;
  const uint16_t time = stamp->packed_time;
  stamp->year = static_cast<int16_t>(((date >> 9) & 0x7F) + 1980);
  stamp->month = static_cast<int16_t>((date >> 5) & 0x0F);
  stamp->day = static_cast<int16_t>(date & 0x1F);
  stamp->minute = static_cast<int16_t>((time >> 5) & 0x3F);
  stamp->hour = static_cast<int16_t>((time >> 11) & 0x1F);
  stamp_format(stamp);
}

uint16_t day_number_from_date(DateStamp* stamp) {
  const int y = year_offset_of(stamp->year);
  if (y < 0 || stamp->month < 1 || stamp->month > 12 || past_last_day(y, stamp->month, stamp->day))
    return 0;
  const uint16_t number = day_number_of(y, stamp->month, stamp->day);
  stamp->day_number = number;
  return number;
}

uint16_t day_number_of_date(int year, int month, int day) {
  const int y = year_offset_of(year);
  if (y < 0 || month < 1 || month > 12 || day < 1 || day > month_length(month, y)) return 0;
  return day_number_of(y, month, day);  // 0 past the last day
}

int date_from_day_number(DateStamp* stamp) {
  if (stamp->day_number == 0) return 1;
  const CalendarDate date = date_of_day(stamp->day_number);
  stamp->day = static_cast<int16_t>(date.day);
  stamp->month = static_cast<int16_t>(date.month);
  stamp->year = static_cast<int16_t>(date.year);
  return stamp->year;
}

uint16_t day_number_from_text(const char* text) {
  int month = 0, day = 0, year = 0;
  const char* p = text;
  if (!scan_int(&p, &month) || *p++ != '/') return 0;
  if (!scan_int(&p, &day) || *p++ != '/') return 0;
  if (!scan_int(&p, &year)) return 0;
  const int y = year_offset_of(year);
  if (y < 0) return 0;
  return day_number_of(y, month, day);
}

bool clock_shift_valid(int years_behind) {
  return years_behind >= 0 && years_behind <= CLOCK_YEARS_BEHIND_MAX && years_behind % 4 == 0;
}

CalendarDate calendar_real_date(uint16_t day_number, int years_behind) {
  CalendarDate date = date_of_day(day_number);
  date.year += years_behind;  // a whole number of leap cycles: month and day stay
  return date;
}

StoredDayOutcome calendar_stored_day(int year, int month, int day, int years_behind,
                                     uint16_t* day_number) {
  if (month < 1 || month > 12 || day < 1) return STORED_NOT_A_DATE;
  // The year's place in its leap cycle is the stored year's too.
  const int length = (month == 2 && year % 4 == 0) ? 29 : month_days[month - 1];
  if (day > length) return STORED_NOT_A_DATE;
  if (year < CALENDAR_FIRST_YEAR + years_behind) return STORED_BEFORE_FIRST;
  const int stored_offset = year - years_behind - CALENDAR_FIRST_YEAR;
  if (stored_offset > LAST_YEAR_OFFSET) return STORED_AFTER_LAST;
  const int number = days_before_month(stored_offset, month) + day;
  if (number > CALENDAR_LAST_DAY) return STORED_AFTER_LAST;
  *day_number = static_cast<uint16_t>(number);
  return STORED_DAY;
}

std::string clock_iso_date(unsigned day_number, int years_behind) {
  const CalendarDate date = calendar_real_date(static_cast<uint16_t>(day_number), years_behind);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::string clock_date_span(int years_behind) {
  return clock_iso_date(1, years_behind) + " to " + clock_iso_date(CALENDAR_LAST_DAY, years_behind);
}

std::string clock_date_refusal(int outcome, int years_behind) {
  if (outcome != STORED_BEFORE_FIRST && outcome != STORED_AFTER_LAST) return "is no date";
  const bool before = outcome == STORED_BEFORE_FIRST;
  const unsigned edge = before ? 1u : CALENDAR_LAST_DAY;
  const std::string host_edge = before ? clock_iso_date(1, 0) + ", the host's first day"
                                       : clock_iso_date(CALENDAR_LAST_DAY, 0) +
                                             ", the last day a stored date can hold";
  std::string reason = std::string(before ? "is before " : "is after ") +
                       clock_iso_date(edge, years_behind);
  if (years_behind == 0) return reason + ", " + host_edge.substr(host_edge.find(',') + 2);
  char behind[160];
  std::snprintf(behind, sizeof behind,
                ": taken back the %d years the board's clock is behind, it would fall %s ",
                years_behind, before ? "before" : "after");
  return reason + behind + host_edge;
}
