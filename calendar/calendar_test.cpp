/*
 * Holds the calendar's conversions between day numbers, dates, packed times and text to results
 * worked out another way. Expected values come from hand-counted tables, from the civil calendar
 * in std::chrono and from the C library's printf formatting. The range is small enough to walk
 * whole, so day numbers 1 to 65535 are converted to a date and back, also under clock shifts in
 * whole leap cycles. The tests share no state: each builds its own stamps and sets just the fields
 * the called function reads. Where a refused input must change nothing, the target first gets a
 * marker value, which is looked for afterwards.
 */
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// DateStamp has no default member values, so a plain local would hold indeterminate fields. The
// conversions leave some fields alone, for example the date for day number 0, and a test can
// predict those only from a known start.
DateStamp zeroed() {
  DateStamp stamp;
  std::memset(&stamp, 0, sizeof stamp);
  return stamp;
}

struct CivilDate {
  int year, month, day;
};

// The host's calendar is the Gregorian one except that 1900 has a 29
// February: from 1 March 1900 on, day numbers are one ahead of a count of
// real days from 1 January 1900.
CivilDate civil_date_of(int day_number) {
  using namespace std::chrono;
  // std::chrono has no 29 February 1900, so the host's extra day is answered before the count. It
  // is the only such correction: 2000 is a leap year in both calendars, and 2100 lies past the
  // last day number.
  if (day_number == 60) return {1900, 2, 29};
  // Day 59 is 58 days after 1 January, 28 February; day 61 is 59 days after it, 1 March. Both
  // sides of the extra day thus meet the civil calendar without a gap.
  const int days_after_first = day_number <= 59 ? day_number - 1 : day_number - 2;
  const year_month_day ymd{sys_days{year{1900} / January / 1} + days{days_after_first}};
  // A chrono month or day converts explicitly to unsigned and to no signed type, hence the two
  // casts in a row.
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// Spot values that do not come from the code's own leap loop. Offset 5 is 5 * 365 plus the leap
// days of 1900 and 1904, 1827; offset 100 is 36500 + 25.
TEST(CalendarTables, FollowTheLeapRule) {
  const uint8_t expected_months[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 0; m < 12; ++m) EXPECT_EQ(month_days[m], expected_months[m]) << m;
  EXPECT_EQ(year_start_days[0], 0);
  EXPECT_EQ(year_start_days[1], 366);
  EXPECT_EQ(year_start_days[5], 1827);
  EXPECT_EQ(year_start_days[100], 36525);
  EXPECT_EQ(year_start_days[118], 43100);
  EXPECT_EQ(year_start_days[119], 43465);
  EXPECT_EQ(year_start_days[120], 43830);  // 2020 after the leap year 2019 is not
  EXPECT_EQ(year_start_days[179], 65380);  // 179 * 365 + 45 leap days
}

// The two packed inputs, then the fields and the text that must come out of them.
struct DayCase {
  uint16_t day_number;
  uint16_t packed_time;
  int year, month, day, hour, minute;
  const char* text;
};

// The rows sit on the edges: both sides of 29 February 1900, the first turn of a year (366 and
// 367), the step to three-digit years (36525 and 36526), the host's last day and the last day of
// all. Time 1795 is 14 * 128 + 3, so 14:03. Day 33365 is 33238 for the start of 1991, 120 days to
// the end of April, and 7.
TEST(StampFromDayNumber, KnownDays) {
  const DayCase cases[] = {
      {1, 0, 1900, 1, 1, 0, 0, "01/01/00 00:00"},
      {59, 0, 1900, 2, 28, 0, 0, "02/28/00 00:00"},
      {60, 0, 1900, 2, 29, 0, 0, "02/29/00 00:00"},
      {61, 0, 1900, 3, 1, 0, 0, "03/01/00 00:00"},
      {366, 0, 1900, 12, 31, 0, 0, "12/31/00 00:00"},
      {367, 0, 1901, 1, 1, 0, 0, "01/01/01 00:00"},
      {33365, 1795, 1991, 5, 7, 14, 3, "05/07/91 14:03"},
      {36525, 0, 1999, 12, 31, 0, 0, "12/31/99 00:00"},
      {36526, 1795, 2000, 1, 1, 14, 3, "01/01/100 14:03"},
      {36585, 0, 2000, 2, 29, 0, 0, "02/29/100 00:00"},
      {43465, 23 * 128 + 59, 2018, 12, 31, 23, 59, "12/31/118 23:59"},
      // Past the host's last day, by the same rule and in its form from 2000.
      {43466, 0, 2019, 1, 1, 0, 0, "01/01/119 00:00"},
      {45351, 0, 2024, 2, 29, 0, 0, "02/29/124 00:00"},
      {46037, 1795, 2026, 1, 15, 14, 3, "01/15/126 14:03"},
      {65381, 0, 2079, 1, 1, 0, 0, "01/01/179 00:00"},
      {65535, 23 * 128 + 59, 2079, 6, 4, 23, 59, "06/04/179 23:59"},
  };
  for (const DayCase& c : cases) {
    DateStamp stamp = zeroed();
    stamp.day_number = c.day_number;
    stamp.packed_time = c.packed_time;
    stamp_from_day_number(&stamp);
    EXPECT_EQ(stamp.year, c.year) << c.day_number;
    EXPECT_EQ(stamp.month, c.month) << c.day_number;
    EXPECT_EQ(stamp.day, c.day) << c.day_number;
    EXPECT_EQ(stamp.hour, c.hour) << c.day_number;
    EXPECT_EQ(stamp.minute, c.minute) << c.day_number;
    EXPECT_STREQ(stamp.text, c.text) << c.day_number;
    // The day number is input only: filling the fields must not rewrite it.
    EXPECT_EQ(stamp.day_number, c.day_number);
  }
}

TEST(StampFromDayNumber, IgnoresTheUnusedBitsOfThePackedTime) {
  DateStamp stamp = zeroed();
  stamp.day_number = 1;
  // The value is 0xF743. The minute is bits 0 to 5 and the hour bits 7 to 11; without its mask the
  // shifted hour would read 494 instead of 14.
  stamp.packed_time = 0xF000 | 0x40 | 1795;  // bits 12-15 and 6 set
  stamp_from_day_number(&stamp);
  EXPECT_EQ(stamp.hour, 14);
  EXPECT_EQ(stamp.minute, 3);
}

// Day 0 is no date: year, month and day stay as the stamp held them, the
// time is still taken from packed_time.
TEST(StampFromDayNumber, DayZeroKeepsTheDateTheStampHeld) {
  for (uint16_t day_number : {uint16_t{0}}) {
    DateStamp stamp = zeroed();
    stamp.year = 1991;
    stamp.month = 5;
    stamp.day = 7;
    stamp.day_number = day_number;
    stamp.packed_time = 1795;
    stamp_from_day_number(&stamp);
    EXPECT_EQ(stamp.year, 1991);
    EXPECT_EQ(stamp.month, 5);
    EXPECT_EQ(stamp.day, 7);
    EXPECT_STREQ(stamp.text, "05/07/91 14:03") << day_number;
  }
}

// Takes each day number through date, full year, year offset and text and back to the same number.
// ASSERT is used inside the loop so that a broken rule stops at the first wrong day instead of
// reporting thousands.
TEST(DateFromDayNumber, WholeRangeAgreesWithTheCivilCalendar) {
  int previous_year = 1900;
  for (int n = 1; n <= CALENDAR_LAST_DAY; ++n) {
    const CivilDate expected = civil_date_of(n);
    DateStamp stamp = zeroed();
    stamp.day_number = static_cast<uint16_t>(n);
    // The return value is the year itself; the refusal value 1 cannot be mistaken for one, since
    // years start at 1900.
    ASSERT_EQ(date_from_day_number(&stamp), expected.year) << n;
    ASSERT_EQ(stamp.year, expected.year) << n;
    ASSERT_EQ(stamp.month, expected.month) << n;
    ASSERT_EQ(stamp.day, expected.day) << n;
    ASSERT_GE(expected.year, previous_year);
    previous_year = expected.year;

    // And back again, with the full year, the year offset and as text.
    DateStamp back = zeroed();
    // A fresh stamp, so its day number is 0 until the conversion stores one and the second check
    // proves that it was stored.
    back.year = static_cast<int16_t>(expected.year);
    back.month = static_cast<int16_t>(expected.month);
    back.day = static_cast<int16_t>(expected.day);
    ASSERT_EQ(day_number_from_date(&back), n);
    ASSERT_EQ(back.day_number, n);
    // The same date again with its year as an offset, 0 to 179, which must be read as the same
    // year.
    back.year = static_cast<int16_t>(expected.year - 1900);
    ASSERT_EQ(day_number_from_date(&back), n);
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d/%d", expected.month, expected.day, expected.year);
    ASSERT_EQ(day_number_from_text(text), n) << text;

    stamp.packed_time = 0;
    stamp_from_day_number(&stamp);
    // Year offsets from 100 on overrun the two-digit width and print three digits. With the time
    // added, "06/04/179 00:00" is 15 characters, exactly what a stamp's text holds.
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", expected.month, expected.day,
                  expected.year - 1900);
    ASSERT_EQ(std::string(stamp.text), std::string(text) + " 00:00") << n;
  }
  // The last day number falls in 2079; together with the check in the loop this shows that the
  // years climbed from 1900 to there without stepping back.
  EXPECT_EQ(previous_year, 2079);
}

// The held year 1234 is one the calendar can never produce, so an overwrite would show.
TEST(DateFromDayNumber, RefusesDayZero) {
  for (uint16_t day_number : {uint16_t{0}}) {
    DateStamp stamp = zeroed();
    stamp.year = 1234;
    stamp.month = 5;
    stamp.day = 6;
    stamp.day_number = day_number;
    EXPECT_EQ(date_from_day_number(&stamp), 1);
    EXPECT_EQ(stamp.year, 1234);
    EXPECT_EQ(stamp.month, 5);
    EXPECT_EQ(stamp.day, 6);
    EXPECT_EQ(stamp.day_number, day_number);
  }
}

TEST(DayNumberFromDate, RefusedInputsLeaveTheDayNumber) {
  struct Case {
    int year, month, day;
  };
  // Years 180 and 1899 are both below 1900, so they are read as offsets and are too large. 31
  // December 2079 would be 65745, which wraps to 209, a day in 1900; it must be refused before the
  // sum is cut to 16 bits.
  const Case refused[] = {
      {2080, 1, 1}, {180, 1, 1}, {1899, 12, 31}, {-1, 1, 1},   {32767, 1, 1},
      {1991, 0, 1}, {1991, 13, 1}, {1991, -1, 1}, {1991, 32767, 1},
      // 2079 ends on 4 June for a day number: later days have none.
      {2079, 6, 5}, {179, 6, 5}, {2079, 12, 31},
  };
  for (const Case& c : refused) {
    DateStamp stamp = zeroed();
    // A marker: a refusal returns 0 but must not store that 0 in the stamp.
    stamp.day_number = 777;
    stamp.year = static_cast<int16_t>(c.year);
    stamp.month = static_cast<int16_t>(c.month);
    stamp.day = static_cast<int16_t>(c.day);
    EXPECT_EQ(day_number_from_date(&stamp), 0) << c.year << "/" << c.month;
    EXPECT_EQ(stamp.day_number, 777);
  }
}

TEST(DayNumberFromDate, YearOffsetAndFullYearAgree) {
  DateStamp a = zeroed();
  a.year = 91;
  a.month = 5;
  a.day = 7;
  // Copied before either conversion runs, so the two stamps differ in the year alone and neither
  // has a day number yet.
  DateStamp b = a;
  b.year = 1991;
  EXPECT_EQ(day_number_from_date(&a), 33365);
  EXPECT_EQ(day_number_from_date(&b), 33365);
  // Year 1900 read as offset 0 and as 1900 are the same year.
  a.year = 0;
  a.month = 1;
  a.day = 1;
  EXPECT_EQ(day_number_from_date(&a), 1);
  a.year = 1900;
  EXPECT_EQ(day_number_from_date(&a), 1);
}

TEST(DayNumberFromText, Cases) {
  struct Case {
    const char* text;
    uint16_t expected;
  };
  // Reading stops after the third number, so a time behind the date is ignored. "7/4" fails
  // because the end of the text stands where the second slash must be. The twenty-digit numbers
  // saturate at the largest int, which is out of range both as a month and as a year, rather than
  // wrapping to something valid.
  const Case cases[] = {
      {"2/29/1900", 60},
      {"12/31/118", 43465},
      {"12/31/2018", 43465},
      {"1/1/0", 1},
      {"05/07/91", 33365},
      {" 5/ 7/ 91", 33365},  // %d skips white space before a number
      {"+5/+7/+91", 33365},  // and takes a sign
      {"5/7/91 14:03", 33365},
      {"7/4", 0},
      {"7", 0},
      {"", 0},
      {"a/b/c", 0},
      {"5 /7/91", 0},  // the slash must follow the number at once
      {"1/1/2019", 43466},
      {"1/1/119", 43466},
      {"01/15/126", 46037},
      {"6/4/2079", 65535},
      {"6/5/2079", 0},
      {"12/31/179", 0},
      {"1/1/2080", 0},
      {"1/1/180", 0},
      {"1/1/-5", 0},
      {"0/1/91", 0},
      {"13/1/91", 0},
      {"99999999999999999999/1/91", 0},
      {"1/1/99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(day_number_from_text(c.text), c.expected) << c.text;
}

TEST(DayNumberFromText, HugeDayOfTheMonthWrapsWithoutOverflow) {
  // 1 January 1990 is day 90 * 365 + 23 leap days + 1 = 32874, so day 0 of
  // January is 32873; the unchecked day of the month is added to it and
  // only the low 16 bits are kept. (A clang sanitizer build catches an
  // overflowing int sum here; gcc narrows the sum to 16 bits first.)
  const long long january_0_1990 = 90 * 365 + 23;
  // The low 16 bits of 2147483647 are 65535, so the result is 32873 + 65535 - 65536 = 32872.
  EXPECT_EQ(day_number_from_text("1/2147483647/1990"),
            static_cast<uint16_t>((january_0_1990 + 2147483647LL) % 65536));
  // The remainder of a negative number is negative or zero in C++, so 65536 is added and the
  // remainder taken again. The result is 32874, the number of 1 January 1990 itself.
  EXPECT_EQ(day_number_from_text("1/-2147483647/1990"),
            static_cast<uint16_t>(((january_0_1990 - 2147483647LL) % 65536 + 65536) % 65536));
}

TEST(StampFromDos, DecodesPackedDateAndTime) {
  struct Case {
    uint16_t date, time;
    int year, month, day, hour, minute;
    const char* text;
  };
  // Date 1689 is 3 * 512 + 4 * 32 + 25: year 1980 + 3, month 4, day 25. Time 28672 is 14 * 2048.
  // The second row also sets the low five bits of the time, which hold DOS's two-second count and
  // must not leak into the minute.
  const Case cases[] = {
      {1689, 28672, 1983, 4, 25, 14, 0, "04/25/83 14:00"},
      {static_cast<uint16_t>((25 << 9) | (12 << 5) | 31),
       static_cast<uint16_t>((23 << 11) | (59 << 5) | 29), 2005, 12, 31, 23, 59,
       "12/31/105 23:59"},
      {static_cast<uint16_t>((0 << 9) | (1 << 5) | 1), 0, 1980, 1, 1, 0, 0, "01/01/80 00:00"},
  };
  for (const Case& c : cases) {
    DateStamp stamp = zeroed();
    stamp.day_number = c.date;
    stamp.packed_time = c.time;
    stamp_from_dos(&stamp);
    EXPECT_EQ(stamp.year, c.year);
    EXPECT_EQ(stamp.month, c.month);
    EXPECT_EQ(stamp.day, c.day);
    EXPECT_EQ(stamp.hour, c.hour);
    EXPECT_EQ(stamp.minute, c.minute);
    EXPECT_STREQ(stamp.text, c.text);
    EXPECT_EQ(stamp.day_number, c.date);  // left as it was
    EXPECT_EQ(stamp.packed_time, c.time);
  }
}

TEST(StampFormat, LengthAndBoundedText) {
  DateStamp stamp = zeroed();
  stamp.year = 1991;
  stamp.month = 5;
  stamp.day = 7;
  stamp.hour = 14;
  stamp.minute = 3;
  EXPECT_EQ(stamp_format(&stamp), 14);
  EXPECT_STREQ(stamp.text, "05/07/91 14:03");
  stamp.year = 2018;
  // Year offset 118 has three digits, so the text takes all 15 characters that fit before the
  // terminator.
  EXPECT_EQ(stamp_format(&stamp), 15);
  EXPECT_STREQ(stamp.text, "05/07/118 14:03");

  // Fields far out of range never write past the 16-byte text.
  struct Guarded {
    // The guard bytes follow the stamp directly: text is its last member and char needs no
    // padding, so a write one byte past the text lands in them.
    DateStamp stamp;
    char after[8];
  } guarded;
  std::memset(&guarded, 0x5A, sizeof guarded);
  guarded.stamp.year = 32767;
  guarded.stamp.month = -32768;
  guarded.stamp.day = 32767;
  guarded.stamp.hour = -32768;
  guarded.stamp.minute = 32767;
  EXPECT_EQ(stamp_format(&guarded.stamp), 15);
  // The whole text would begin "-32768/32767/30867", as 32767 - 1900 is 30867; the cut at 15
  // characters falls inside the year.
  EXPECT_STREQ(guarded.stamp.text, "-32768/32767/30");
  for (char c : guarded.after) EXPECT_EQ(c, 0x5A);

  // A zeroed stamp (what a caller sees for day number 0) stays in bounds.
  DateStamp blank = zeroed();
  // Day number 0 leaves the year at 0, which prints as -1900. That longer year pushes the minute
  // out of the 15 characters.
  blank.day_number = 0;
  blank.packed_time = 1795;
  stamp_from_day_number(&blank);
  EXPECT_STREQ(blank.text, "00/00/-1900 14:");
}

// The text as the C library's "%02d/%02d/%02d %02d:%02d" makes it, cut to
// the 15 characters a stamp holds; returns its length.
int printf_text(int month, int day, int year, int hour, int minute, char out[16]) {
  // Five ints of at most eleven characters, four separators and the terminator need 60 bytes, so
  // the cut below is the only one made.
  char full[80];
  const int length = std::snprintf(full, sizeof full, "%02d/%02d/%02d %02d:%02d", month, day,
                                   year - 1900, hour, minute);
  const int kept = length < 15 ? length : 15;
  std::memcpy(out, full, static_cast<size_t>(kept));
  out[kept] = '\0';
  return kept;
}

TEST(StampFormat, AgreesWithPrintfOverEveryDayNumber) {
  // Starting dates matter for day numbers the calendar refuses: the text is
  // then made from whatever the stamp held, in range or not.
  const struct {
    int16_t year, month, day;
  } starts[] = {
      {0, 0, 0}, {1900, 0, 0}, {2899, 99, 99}, {2900, 12, 31}, {1950, -1, 100},
  };
  // 0xFFFF unpacks to hour 31 and minute 63, the largest values the masks let through; neither is
  // a clock time, but both must still print as two digits.
  const uint16_t times[] = {0, 1795, 9 * 128 + 9, 23 * 128 + 59, 0xFFFF};
  for (const auto& start : starts) {
    for (uint16_t time : times) {
      // The counter is wider than a day number: a 16-bit one would wrap after 65535 and the loop
      // would never end.
      for (uint32_t number = 0; number <= 0xFFFF; ++number) {
        DateStamp stamp = zeroed();
        stamp.year = start.year;
        stamp.month = start.month;
        stamp.day = start.day;
        stamp.day_number = static_cast<uint16_t>(number);
        stamp.packed_time = time;
        stamp_from_day_number(&stamp);
        char expected[16];
        // The expected text is built from the fields the call left in the stamp, so this judges
        // the formatting alone and not the date conversion.
        printf_text(stamp.month, stamp.day, stamp.year, stamp.hour, stamp.minute, expected);
        if (std::strcmp(expected, stamp.text) != 0) {
          ADD_FAILURE() << "day " << number << " time " << time << " start year " << start.year
                        << ": \"" << stamp.text << "\" instead of \"" << expected << "\"";
          // Leaves all three loops at the first difference, so a wrong format gives one failure
          // and not one for each of 1,638,400 stamps.
          return;
        }
      }
    }
  }
}

TEST(StampFormat, AgreesWithPrintfAtEveryFieldBoundary) {
  // Values on both sides of each limit of the directly written form: -1 and 0, 99 and 100. The
  // years do the same for the offset: 1899 and 1900 give -1 and 0, 2899 and 2900 give 999 and
  // 1000, where the printf path takes over.
  const int16_t fields[] = {-32768, -100, -10, -1, 0, 1, 9, 10, 59, 63, 99, 100, 999, 32767};
  const int16_t years[] = {-32768, 0,    1899, 1900, 1909, 1910, 1999,
                           2000,   2018, 2899, 2900, 2901, 32767};
  for (int16_t year : years)
    for (int16_t month : fields)
      for (int16_t day : fields)
        for (int16_t hour : fields)
          for (int16_t minute : fields) {
            DateStamp stamp;
            // Filled with a nonzero byte, so a missing terminator shows up as trailing characters
            // instead of passing by luck.
            std::memset(&stamp, 0x5A, sizeof stamp);
            stamp.year = year;
            stamp.month = month;
            stamp.day = day;
            stamp.hour = hour;
            stamp.minute = minute;
            char expected[16];
            const int expected_length = printf_text(month, day, year, hour, minute, expected);
            const int length = stamp_format(&stamp);
            if (std::strcmp(expected, stamp.text) != 0 || length != expected_length) {
              ADD_FAILURE() << year << " " << month << " " << day << " " << hour << " " << minute
                            << ": \"" << stamp.text << "\" (" << length << ") instead of \""
                            << expected << "\"";
              return;
            }
          }
}

TEST(StampNow, TakesTheClock) {
  int year_before = 0, month_before = 0, day_before = 0;
  // Impossible values that differ from the ones above, so the two dates agree only once both have
  // been read.
  int year_after = -1, month_after = -1, day_after = -1;
  DateStamp stamp = zeroed();
  // A leftover day number that stamp_now must replace, either with today's or with 0.
  stamp.day_number = 999;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {  // a date change mid-way retries
    dos_get_date(&year_before, &month_before, &day_before);
    stamp_now(&stamp);
    dos_get_time(&hour, &minute, &second, &hundredths);
    dos_get_date(&year_after, &month_after, &day_after);
    // The same date before and after the call means that the stamp was made on that date, so the
    // comparisons below cannot fail because midnight passed.
    if (year_before == year_after && month_before == month_after && day_before == day_after) break;
  }
  EXPECT_EQ(stamp.year, year_after);
  EXPECT_EQ(stamp.month, month_after);
  EXPECT_EQ(stamp.day, day_after);
  EXPECT_EQ(stamp.packed_time, stamp.hour * 128 + stamp.minute);
  EXPECT_GE(stamp.hour, 0);
  EXPECT_LE(stamp.hour, 23);
  EXPECT_GE(stamp.minute, 0);
  EXPECT_LE(stamp.minute, 59);
  char expected_date[32];
  // The space at the end belongs to the check: without it, a year with extra digits would still
  // match as a prefix.
  std::snprintf(expected_date, sizeof expected_date, "%02d/%02d/%02d ", month_after, day_after,
                year_after - 1900);
  EXPECT_EQ(std::string(stamp.text).substr(0, std::strlen(expected_date)), expected_date);
  if (year_after >= 1900 && year_after <= 2078) {
    // Works on a copy, because the conversion writes year, month and day back into the stamp it is
    // given.
    DateStamp check = stamp;
    EXPECT_EQ(date_from_day_number(&check), year_after);
  } else {
    EXPECT_EQ(stamp.day_number, 0);  // the clock is past the calendar's last day
  }
}

}  // namespace

// Day numbers counted by hand from 1 January 1900 (day 1), 1900 a leap year.
TEST(DayNumberOfDate, OnlyDaysTheCalendarHas) {
  struct Case {
    int year, month, day;
    uint16_t expected;
  };
  // Unlike day_number_from_date, which would count 30 February 1991 on to 2 March, this function
  // gives 0 for a day its month lacks. 29 February 1904 is 1461 + 31 + 29 = 1521.
  const Case cases[] = {
      {1900, 1, 1, 1},      {1900, 2, 29, 60},   {1900, 3, 1, 61},   {0, 3, 1, 61},
      {2018, 12, 31, 43465}, {118, 12, 31, 43465}, {1904, 2, 29, 1521},
      {1901, 2, 29, 0},     {1991, 2, 30, 0},    {1991, 4, 31, 0},   {1991, 5, 0, 0},
      {1991, 13, 1, 0},     {1991, 0, 1, 0},     {2019, 1, 1, 43466}, {1899, 12, 31, 0},
      {1991, 1, 32, 0},     {2024, 2, 29, 45351}, {2026, 1, 15, 46037}, {126, 1, 15, 46037},
      {2079, 6, 4, 65535},  {2079, 6, 5, 0},     {2079, 2, 29, 0},   {2080, 1, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(day_number_of_date(c.year, c.month, c.day), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
}

// A clock whole leap cycles behind keeps month and day: the real date is the
// civil date of the stored day with the years added, and back again.
TEST(CalendarRealDate, EveryStoredDayUnderEveryShift) {
  // Steps through the fifteen valid shifts, 0 to 56 in fours, each over the whole range of day
  // numbers.
  for (int behind = 0; behind <= CLOCK_YEARS_BEHIND_MAX; behind += 4) {
    for (int n = 1; n <= CALENDAR_LAST_DAY; ++n) {
      const CivilDate stored = civil_date_of(n);
      const CalendarDate real = calendar_real_date(static_cast<uint16_t>(n), behind);
      ASSERT_EQ(real.year, stored.year + behind) << n << " behind " << behind;
      ASSERT_EQ(real.month, stored.month) << n << " behind " << behind;
      ASSERT_EQ(real.day, stored.day) << n << " behind " << behind;
      // No stored day has number 0, so a call that reported success without setting the result
      // would be caught.
      uint16_t back = 0;
      ASSERT_EQ(calendar_stored_day(real.year, real.month, real.day, behind, &back), STORED_DAY)
          << n << " behind " << behind;
      ASSERT_EQ(back, n) << " behind " << behind;
    }
  }
}

TEST(CalendarStoredDay, RealDatesTakenBack) {
  struct Case {
    int year, month, day, behind;
    StoredDayOutcome outcome;
    uint16_t expected;  // the stored day, counted independently
  };
  // 15 January 2026 taken back 28 years is in 1998: 35795 + 15 = 35810. The smallest int must be
  // refused by the lower bound before the shift is subtracted, as that subtraction would overflow.
  // It is written as a difference because 2147483648 does not fit an int.
  const Case cases[] = {
      {2026, 1, 15, 0, STORED_DAY, 46037},
      {2026, 1, 15, 28, STORED_DAY, 35810},  // the host sees 15 January 1998
      {1928, 1, 1, 28, STORED_DAY, 1},
      {1927, 12, 31, 28, STORED_BEFORE_FIRST, 0},
      {1899, 12, 31, 0, STORED_BEFORE_FIRST, 0},
      {2107, 6, 4, 28, STORED_DAY, 65535},
      {2107, 6, 5, 28, STORED_AFTER_LAST, 0},
      {2080, 1, 1, 0, STORED_AFTER_LAST, 0},
      {2135, 6, 4, 56, STORED_DAY, 65535},
      {2028, 2, 29, 28, STORED_DAY, 36585},  // 29 February 2000
      {1956, 2, 29, 56, STORED_DAY, 60},     // the host's 29 February 1900
      {1900, 2, 29, 0, STORED_DAY, 60},
      {2100, 2, 29, 56, STORED_DAY, 52656},  // 29 February 2044, by the host's rule
      {2026, 2, 29, 28, STORED_NOT_A_DATE, 0},
      {2000, 4, 31, 0, STORED_NOT_A_DATE, 0},
      {2000, 13, 1, 0, STORED_NOT_A_DATE, 0},
      {2000, 0, 1, 0, STORED_NOT_A_DATE, 0},
      {2000, 1, 0, 0, STORED_NOT_A_DATE, 0},
      {-2147483647 - 1, 1, 1, 56, STORED_BEFORE_FIRST, 0},
      {2147483647, 1, 1, 56, STORED_AFTER_LAST, 0},
  };
  for (const Case& c : cases) {
    // Must survive each outcome other than STORED_DAY, since the result is written only on
    // success.
    uint16_t day = 777;
    EXPECT_EQ(calendar_stored_day(c.year, c.month, c.day, c.behind, &day), c.outcome)
        << c.year << "-" << c.month << "-" << c.day << " behind " << c.behind;
    EXPECT_EQ(day, c.outcome == STORED_DAY ? c.expected : 777)
        << c.year << "-" << c.month << "-" << c.day << " behind " << c.behind;
  }
}

// The refused values break the conditions one at a time: -4 is only negative, 60 only too large,
// and 30 only no multiple of four.
TEST(ClockShift, WholeLeapCyclesUpToFiftySixYears) {
  for (int behind : {0, 4, 28, 56}) EXPECT_TRUE(clock_shift_valid(behind)) << behind;
  for (int behind : {-4, -1, 1, 2, 27, 30, 57, 60, 2147483647})
    EXPECT_FALSE(clock_shift_valid(behind)) << behind;
}
