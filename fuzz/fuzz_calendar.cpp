// The calendar's conversions on arbitrary values and texts: nothing may
// overflow or leave an unterminated text, every day number of the calendar
// survives the trip to a date and back, on a clock that is right and on one
// set back (the shift taken from the hour field), and the text form always
// fits its slot.
//
// Input: a DateStamp's fields as 14 little-endian bytes (day number, packed
// time, year, month, day, hour, minute), then a text for
// day_number_from_text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "calendar/calendar.h"
#include "platform/platform.h"

namespace {

void require_text(const DateStamp& stamp) {
  if (strnlen(stamp.text, sizeof stamp.text) >= sizeof stamp.text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t fields[14] = {};
  std::memcpy(fields, data, size < sizeof fields ? size : sizeof fields);
  DateStamp given;
  std::memset(&given, 0, sizeof given);
  given.day_number = load_u16(fields);
  given.packed_time = load_u16(fields + 2);
  given.year = load_s16(fields + 4);
  given.month = load_s16(fields + 6);
  given.day = load_s16(fields + 8);
  given.hour = load_s16(fields + 10);
  given.minute = load_s16(fields + 12);

  DateStamp stamp = given;
  stamp_format(&stamp);
  require_text(stamp);

  stamp = given;
  stamp_from_day_number(&stamp);
  require_text(stamp);
  const int behind = 4 * ((given.hour & 0xFF) % 15);  // 0 to 56
  if (given.day_number >= 1) {
    // The date found for a day number gives the same day number back.
    DateStamp back = stamp;
    back.day_number = 0;
    if (day_number_from_date(&back) != given.day_number) std::abort();
    if (stamp.hour != ((given.packed_time >> 7) & 0x1F) || stamp.minute != (given.packed_time & 0x3F))
      std::abort();
    // And so does its real date on a clock set back.
    const CalendarDate real = calendar_real_date(given.day_number, behind);
    uint16_t stored = 0;
    if (real.year != stamp.year + behind || real.month != stamp.month || real.day != stamp.day ||
        calendar_stored_day(real.year, real.month, real.day, behind, &stored) != STORED_DAY ||
        stored != given.day_number)
      std::abort();
  }
  // A real date taken back is a stored day whose real date it is.
  uint16_t stored = 0;
  if (calendar_stored_day(given.year, given.month, given.day, behind, &stored) == STORED_DAY) {
    const CalendarDate real = calendar_real_date(stored, behind);
    if (stored == 0 || real.year != given.year || real.month != given.month ||
        real.day != given.day)
      std::abort();
  }

  stamp = given;
  stamp_from_dos(&stamp);
  require_text(stamp);

  stamp = given;
  day_number_from_date(&stamp);
  stamp = given;
  date_from_day_number(&stamp);

  std::string text;
  if (size > sizeof fields) text.assign(reinterpret_cast<const char*>(data + sizeof fields), size - sizeof fields);
  day_number_from_text(text.c_str());
  return 0;
}
