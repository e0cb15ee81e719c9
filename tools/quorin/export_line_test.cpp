// The lines export_line makes straight from stored bytes against the ones
// the record's form gives (record_form_of, then export_csv_row or
// export_json_line, which import reads back), and the date and time texts
// of the form against the calendar's own reading and printf.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "records/records.h"
#include "tools/quorin/export.h"
#include "records/record_form.h"

namespace {

const RecordLayout* const LAYOUTS[] = {&DOWNLOAD_LAYOUT, &EMAIL_LAYOUT, &ACCOUNT_LAYOUT};
const LineFormat FORMATS[] = {LINE_CSV, LINE_CSV_PICTURES, LINE_JSON};

// The line through the form.
std::string line_by_form(const StoredRecord& record, LineFormat format) {
  RecordForm form;
  record_form_of(*record.layout, record.position, record.key_text, record.bytes, record.length,
                 record.years_behind, &form);
  std::string line, scratch;
  if (format == LINE_JSON) {
    export_json_line(*record.layout, form, &line);
  } else {
    export_csv_row(form, format == LINE_CSV_PICTURES, &line, &scratch);
  }
  return line;
}

// The line straight from the bytes, in a buffer filled with a mark first:
// the writer must stay within the room it asks for.
std::string line_from_bytes(const StoredRecord& record, LineFormat format) {
  const size_t room = export_line_room(*record.layout, record.length);
  std::vector<char> buffer(room + 64, '\x5A');
  std::vector<FormExtra> extras;
  char* end = export_line(record, format, &extras, buffer.data());
  EXPECT_LE(static_cast<size_t>(end - buffer.data()), room);
  for (size_t at = room; at < buffer.size(); ++at) EXPECT_EQ(buffer[at], '\x5A') << at;
  return std::string(buffer.data(), end);
}

// The key the index holds for `bytes`: the key field's text cut to 31.
std::string derived_key(const RecordLayout& layout, const std::vector<uint8_t>& bytes) {
  const RecordField& field = layout.fields[layout.key_field];
  size_t count = field_length(bytes.data(), bytes.size(), field.offset, field.size);
  if (count > RECORD_KEY_BYTES - 1) count = RECORD_KEY_BYTES - 1;
  return std::string(reinterpret_cast<const char*>(bytes.data() + field.offset), count);
}

void expect_same_lines(const RecordLayout& layout, const std::vector<uint8_t>& bytes,
                       const std::string& key, int32_t position) {
  for (int years_behind : {0, 28}) {
    const StoredRecord record{&layout,     position,     key.c_str(),
                              bytes.data(), bytes.size(), years_behind};
    for (LineFormat format : FORMATS) {
      SCOPED_TRACE(format);
      SCOPED_TRACE(years_behind);
      EXPECT_EQ(line_from_bytes(record, format), line_by_form(record, format));
    }
  }
}

// Every byte a text can hold, alone, among plain letters (where a word at a
// time is read) and at the slot's ends, in every text field of every layout.
TEST(ExportLine, EveryByteInEveryTextFieldGivesTheLineOfTheForm) {
  for (const RecordLayout* layout : LAYOUTS) {
    SCOPED_TRACE(layout->name);
    for (uint16_t f = 0; f < layout->field_count; ++f) {
      const RecordField& field = layout->fields[f];
      if (field.type != RF_TEXT) continue;
      SCOPED_TRACE(field.name);
      for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        std::vector<uint8_t> bytes(layout->record_bytes, 0);
        uint8_t* slot = bytes.data() + field.offset;
        const size_t count = field.size < 24 ? field.size : 24;
        for (size_t i = 0; i < count; ++i) slot[i] = static_cast<uint8_t>('a' + i % 26);
        slot[0] = slot[count / 2] = slot[count - 1] = static_cast<uint8_t>(byte);
        expect_same_lines(*layout, bytes, derived_key(*layout, bytes), 4);
        // The slot filled to its end, without a terminator.
        std::memset(slot, byte, field.size);
        expect_same_lines(*layout, bytes, derived_key(*layout, bytes), 4);
      }
    }
  }
}

// Records of random bytes: texts with and without terminators and with
// bytes after them, dates at the ends of the calendar and of the host's,
// on a clock that is right and on one set back, records shorter and
// longer than their layout, keys that are and are not the key field's.
TEST(ExportLine, RandomStoredRecordsGiveTheLinesOfTheirForms) {
  std::mt19937 random(20261221);
  auto below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (const RecordLayout* layout : LAYOUTS) {
    SCOPED_TRACE(layout->name);
    for (int round = 0; round < 1500; ++round) {
      SCOPED_TRACE(round);
      size_t length = layout->record_bytes;
      switch (below(4)) {
        case 0: length = 1 + below(layout->record_bytes); break;
        case 1: length = layout->record_bytes + 1 + below(200); break;
        default: break;
      }
      std::vector<uint8_t> bytes(length, 0);
      for (uint16_t f = 0; f < layout->field_count; ++f) {
        const RecordField& field = layout->fields[f];
        const size_t end = field.offset + field.size < length ? field.offset + field.size : length;
        if (field.offset >= end) continue;
        uint8_t* at = bytes.data() + field.offset;
        const size_t room = end - field.offset;
        if (field.type == RF_TEXT) {
          // Mostly printable, now and then any byte; a terminator or not.
          const size_t count = below(room + 1);
          for (size_t i = 0; i < count; ++i)
            at[i] = below(6) == 0 ? static_cast<uint8_t>(1 + below(255))
                                  : static_cast<uint8_t>(0x20 + below(0x5F));
          if (count < room) at[count] = 0;
          // A byte after the terminator, somewhere up to the slot's end.
          if (count + 1 < room && below(3) == 0) {
            const size_t slack = count + 1 + below(room - count - 1);
            at[slack] = static_cast<uint8_t>(1 + below(255));
          }
        } else if (field.type == RF_DAY_NUMBER) {
          const uint32_t choices[] = {0,      1,
                                      60,     61,
                                      CALENDAR_HOST_LAST_DAY, CALENDAR_HOST_LAST_DAY + 1u,
                                      0xFFFF, static_cast<uint32_t>(below(0x10000))};
          const uint32_t day = choices[below(8)];
          at[0] = static_cast<uint8_t>(day);
          if (room > 1) at[1] = static_cast<uint8_t>(day >> 8);
        } else {
          for (size_t i = 0; i < room; ++i) at[i] = static_cast<uint8_t>(below(256));
        }
      }
      for (size_t at = layout->record_bytes; at < length; ++at)
        if (below(8) == 0) bytes[at] = static_cast<uint8_t>(below(256));
      std::string key = derived_key(*layout, bytes);
      if (below(5) == 0) {
        key.clear();
        for (size_t i = below(RECORD_KEY_BYTES); i > 0; --i)
          key.push_back(static_cast<char>(1 + below(255)));
      }
      const int32_t position = below(4) == 0 ? 0 : static_cast<int32_t>(random() >> 1);
      expect_same_lines(*layout, bytes, key, position);
    }
  }
}

// One byte that is not 0 after a text's terminator, at each place up to the
// end of the longest slot, and after the end of the layout: the extra holds
// every byte up to it, the zeros before it included.
TEST(RecordFormExtras, AByteAfterTheTextAnywhereIsKeptWithTheZerosBeforeIt) {
  const RecordLayout& layout = EMAIL_LAYOUT;
  const RecordField& body = *layout_field(layout, "body");
  const size_t text = 3;
  const size_t after = body.offset + text + 1;
  std::vector<uint8_t> bytes(layout.record_bytes + 300, 0);
  std::memcpy(bytes.data() + layout.fields[layout.key_field].offset, "Sysop", 5);
  std::memcpy(bytes.data() + body.offset, "abc", text);
  std::vector<FormExtra> extras;
  for (size_t at = after; at < bytes.size(); ++at) {
    bytes[at] = 0xA7;
    record_form_extras_of(layout, "Sysop", bytes.data(), bytes.size(), &extras);
    const bool in_body = at < body.offset + body.size;
    const size_t from = in_body ? after : layout.record_bytes;
    const std::string expected = std::string(2 * (at - from), '0') + "A7";
    ASSERT_EQ(extras.size(), 1u) << at;
    EXPECT_EQ(extras[0].name, in_body ? "body" : FORM_BEYOND_LAYOUT) << at;
    EXPECT_EQ(extras[0].value, expected) << at;
    EXPECT_FALSE(extras[0].number);
    bytes[at] = 0;
  }
}

// The host's day numbers against the civil calendar: the same from 1 March
// 1900 on but one ahead, for the host's 29 February 1900 (day 60).
std::string civil_iso_date(uint32_t day_number, int years_behind) {
  using namespace std::chrono;
  int year = 1900, month = 2, day = 29;
  if (day_number != 60) {
    const int after_first = static_cast<int>(day_number) - (day_number < 60 ? 1 : 2);
    const year_month_day ymd{sys_days{std::chrono::year{1900} / January / 1} + days{after_first}};
    year = static_cast<int>(ymd.year());
    month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year + years_behind, month, day);
  return text;
}

// Every stored day reads as its civil date, plus the years a board's clock
// is behind.
TEST(RecordFormDate, EveryStoredDayIsItsCivilDateOnTheBoardsClock) {
  for (int years_behind : {0, 4, 28, 56}) {
    for (uint32_t day = 1; day <= CALENDAR_LAST_DAY; ++day) {
      char text[FORM_DATE_BYTES];
      record_form_date(static_cast<uint16_t>(day), years_behind, text);
      ASSERT_EQ(std::string(text, FORM_DATE_BYTES), civil_iso_date(day, years_behind))
          << day << " behind " << years_behind;
    }
  }
  // The ends, the leap day the host counts in 1900, the host's last day
  // and the first after it, by hand.
  const struct {
    uint16_t day;
    int years_behind;
    const char* text;
  } fixed[] = {{1, 0, "1900-01-01"},     {60, 0, "1900-02-29"},     {61, 0, "1900-03-01"},
               {43465, 0, "2018-12-31"}, {43466, 0, "2019-01-01"}, {65535, 0, "2079-06-04"},
               {1, 28, "1928-01-01"},    {60, 28, "1928-02-29"},    {35810, 28, "2026-01-15"},
               {65535, 28, "2107-06-04"}, {65535, 56, "2135-06-04"}};
  for (const auto& item : fixed) {
    char text[FORM_DATE_BYTES];
    record_form_date(item.day, item.years_behind, text);
    EXPECT_EQ(std::string(text, FORM_DATE_BYTES), item.text);
  }
}

// Every packed time as "%02u:%02u" of its hour and minute parts.
TEST(RecordFormTime, EveryValueIsHourAndMinuteAtLeastTwoDigitsEach) {
  for (uint32_t value = 0; value <= 0xFFFF; ++value) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02u:%02u", value / 128, value % 128);
    char text[FORM_TIME_BYTES_MAX];
    const size_t length = record_form_time(static_cast<uint16_t>(value), text);
    ASSERT_EQ(std::string(text, length), expected) << value;
  }
}

}  // namespace
