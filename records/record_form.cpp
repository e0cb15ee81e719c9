/*
 * Turns a stored record's bytes into a form of typed values that people can read, and builds a
 * record's bytes back from such a form. What the field values cannot show travels beside them as
 * extras: bytes left after a text's end, bytes past the layout, and an index key that differs from
 * the key field. Reading goes through record_form_of, which ends by collecting the extras.
 * Building starts from a zeroed image, writes the fields, lays the extras over them, checks the
 * stored length and settles the key last, each step relying on the one before. A refusal names a
 * field and a reason, and stops the build at the first problem.
 */
#include "records/record_form.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "calendar/calendar.h"
#include "platform/cp437.h"
#include "platform/platform.h"

const char FORM_POSITION[] = "position";
const char FORM_RECORD_LENGTH[] = "record_length";
const char FORM_RAW[] = "raw";
// This name and FORM_INDEX_KEY share one namespace with the layout's field names in the extras,
// and record_form_build tests for these two first.
const char FORM_BEYOND_LAYOUT[] = "beyond_layout";
const char FORM_INDEX_KEY[] = "index_key";

namespace {

// The most fields a layout has here (the account's 29), with room.
constexpr size_t MAX_FIELDS = 64;

// --- Hexadecimal ---------------------------------------------------------------

void append_hex(std::string* out, const uint8_t* bytes, size_t count) {
  // The string grows once by two characters a byte and the digits are written in place, after
  // whatever it already held.
  const size_t at = out->size();
  out->resize(at + 2 * count);
  record_form_hex(bytes, count, out->data() + at);
}

// Each byte's value as a hexadecimal digit (either case), or NOT_HEX.
constexpr uint8_t NOT_HEX = 0xFF;
// The table has an entry for all 256 byte values, so any character of the input can index it
// without a range check.
struct HexDigits {
  uint8_t value[256];
  constexpr HexDigits() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
                 : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                 : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
                                        : NOT_HEX;
  }
};
constexpr HexDigits HEX_DIGITS;

// Decodes `text` into at most `room` bytes at `out`; the count, or -1 when
// it is not hexadecimal (an odd count of digits too) or too long.
long unhex(std::string_view text, uint8_t* out, size_t room) {
  // An empty text passes and decodes to 0 bytes. On a bad digit further on, the bytes decoded
  // before it have already been written to `out`.
  if (text.size() % 2 != 0 || text.size() / 2 > room) return -1;
  const auto* digits = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size(); i += 2) {
    const uint8_t high = HEX_DIGITS.value[digits[i]], low = HEX_DIGITS.value[digits[i + 1]];
    // A digit's value is at most 0x0F, while NOT_HEX has its high bits set, so one test covers
    // both characters. "A7" gives 0x0A and 0x07, stored as 0xA7.
    if (((high | low) & 0xF0) != 0) return -1;
    out[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return static_cast<long>(text.size() / 2);
}

// The bytes from `begin` to `end` without the zero bytes at their end.
size_t without_trailing_zeros(const uint8_t* bytes, size_t begin, size_t end) {
  // A word at a time over the cleared rest of a slot, which is most of it.
  constexpr size_t WORD = sizeof(uint64_t);
  // The copy through memcpy allows a read at any address, as the bytes need not be aligned for a
  // 64-bit word.
  auto word_at = [bytes](size_t at) {
    uint64_t word;
    std::memcpy(&word, bytes + at, WORD);
    return word;
  };
  // The subtraction is unsigned, so `begin` must not lie past `end`; callers check that first.
  // Four words are tested at once, then one, then single bytes, so a run of zeros of any length is
  // cut exactly.
  while (end - begin >= 4 * WORD &&
         (word_at(end - WORD) | word_at(end - 2 * WORD) | word_at(end - 3 * WORD) |
          word_at(end - 4 * WORD)) == 0)
    end -= 4 * WORD;
  while (end - begin >= WORD && word_at(end - WORD) == 0) end -= WORD;
  while (end > begin && bytes[end - 1] == 0) --end;
  // This is a count from `begin`, not an index. Zeros before the last non-zero byte stay: 41 00 42
  // 00 00 gives 3.
  return end - begin;
}

// --- Dates and times ------------------------------------------------------------

bool in_calendar(uint32_t day) { return day >= 1 && day <= CALENDAR_LAST_DAY; }

// "00" to "99".
constexpr std::array<char, 200> TWO_DIGITS = [] {
  // The pair for a value starts at twice that value: 42 is at indexes 84 and 85.
  std::array<char, 200> digits{};
  for (int i = 0; i < 100; ++i) {
    digits[2 * i] = static_cast<char>('0' + i / 10);
    digits[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return digits;
}();

// `value` must be below 100, or the read runs past the table. The result points after the two
// characters, so calls can be chained; no NUL is written.
char* two_digits(unsigned value, char* out) {
  std::memcpy(out, &TWO_DIGITS[2 * value], 2);
  return out + 2;
}

// The string is sized first because record_form_date writes characters into it without a
// terminator.
void iso_date(uint16_t day, int years_behind, std::string* out) {
  out->resize(FORM_DATE_BYTES);
  record_form_date(day, years_behind, out->data());
}

// Reads exactly `count` decimal digits at text[at].
bool digits(std::string_view text, size_t at, size_t count, int* value) {
  // `value` is set only on success, so a caller must not read it after a false.
  if (at + count > text.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// The stored day of the real date "YYYY-MM-DD" (a StoredDayOutcome).
int parse_iso_date(std::string_view text, int years_behind, uint16_t* stored) {
  int year, month, day;
  // The length is tested first, which makes the reads at 4 and 7 valid. Only the shape is judged
  // here; whether the day exists and can be stored is left to calendar_stored_day.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, &year) ||
      !digits(text, 5, 2, &month) || !digits(text, 8, 2, &day))
    return STORED_NOT_A_DATE;
  return calendar_stored_day(year, month, day, years_behind, stored);
}

// The text is built in a local buffer because its length varies: each side of the colon takes two
// or three digits.
void packed_time_text(uint16_t value, std::string* out) {
  char text[FORM_TIME_BYTES_MAX];
  out->assign(text, record_form_time(value, text));
}

// At least two decimal digits ("%02u").
char* at_least_two_digits(unsigned value, char* out) {
  // A 16-bit time divided by 128 reaches 511, hence the room for a third digit.
  if (value < 100) return two_digits(value, out);
  return std::to_chars(out, out + 3, value).ptr;  // at most 511
}

// Up to `most` decimal digits from text[*at]; false when there are none.
bool some_digits(std::string_view text, size_t* at, size_t most, unsigned* value) {
  size_t count = 0;
  unsigned v = 0;
  // Reading stops after `most` digits without failing. A further digit is left at *at, where the
  // caller finds it instead of the colon or the end and refuses the text.
  while (*at < text.size() && count < most && text[*at] >= '0' && text[*at] <= '9') {
    v = v * 10 + static_cast<unsigned>(text[(*at)++] - '0');
    ++count;
  }
  *value = v;
  return count > 0;
}

bool parse_packed_time(std::string_view text, uint16_t* value) {
  size_t at = 0;
  unsigned hour, minute;
  // The limits are those of the packed form, not of a clock: 511 * 128 + 127 is 65535, the largest
  // 16-bit value. A stored time such as 30:99 can therefore be read back as it was shown. "13:45"
  // becomes 13 * 128 + 45 = 1709, and "7:5" is accepted too.
  if (!some_digits(text, &at, 3, &hour) || at >= text.size() || text[at++] != ':' ||
      !some_digits(text, &at, 3, &minute) || at != text.size() || hour > 511 || minute > 127)
    return false;
  *value = static_cast<uint16_t>(hour * 128 + minute);
  return true;
}

bool parse_decimal(std::string_view text, int64_t low, int64_t high, int64_t* value) {
  size_t at = 0;
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    at = 1;
  }
  // Refuses an empty text and a lone minus sign. The limit of 12 digits, leading zeros included,
  // keeps the sum far from overflowing 64 bits before the range is tested.
  if (at == text.size() || text.size() - at > 12) return false;
  int64_t v = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    v = v * 10 + (text[at] - '0');
  }
  if (negative) v = -v;
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// --- Keys -------------------------------------------------------------------------

// The key the index holds for a record whose key field is `record`'s: the
// field's text, cut to what a key holds.
void derived_key(const RecordLayout& layout, const uint8_t* record, size_t length,
                 char out[RECORD_KEY_BYTES]) {
  const RecordField& field = layout.fields[layout.key_field];
  size_t count = field_length(record, length, field.offset, field.size);
  // One byte of the key is kept for the NUL, so a longer field gives a key of its first
  // RECORD_KEY_BYTES - 1 characters.
  if (count > RECORD_KEY_BYTES - 1) count = RECORD_KEY_BYTES - 1;
  std::memcpy(out, record + field.offset, count);
  out[count] = '\0';
}

// --- Refusals ---------------------------------------------------------------------

bool refuse(FormRefusal* refusal, const char* field, std::string reason) {
  // The result is false in every case, so a caller can record the refusal and return in one
  // statement.
  refusal->field = field;
  refusal->reason = std::move(reason);
  return false;
}

std::string range_text(RecordFieldType type) {
  switch (type) {
    case RF_U8: return "0 to 255";
    case RF_S16: return "-32768 to 32767";
    case RF_S32: return "-2147483648 to 2147483647";
    default: return "0 to 65535";
  }
}

// The code point of the UTF-8 character at `text`, which is well formed.
uint32_t code_point_at(std::string_view text, size_t at, size_t* count) {
  // The lead byte tells the length, and the mask keeps its payload bits: 0x1F for two bytes, 0x0F
  // for three, 0x07 for four. C3 A9 gives 3 << 6 | 0x29, which is U+00E9. The bound in the loop
  // keeps a cut character from being read past the text.
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  *count = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  uint32_t value = *count == 1 ? lead : lead & (0x7Fu >> *count);
  for (size_t k = 1; k < *count && at + k < text.size(); ++k)
    value = value << 6 | (static_cast<uint8_t>(text[at + k]) & 0x3Fu);
  return value;
}

// Why a UTF-8 text has no code page 437 form.
std::string unconvertible(std::string_view text, TextConversion conversion, size_t at) {
  char line[160];
  // The kinds of failure are told apart in this order because decoding the character below needs
  // well-formed UTF-8. The byte position is given counting from 1.
  if (conversion == TEXT_NOT_UTF8) {
    std::snprintf(line, sizeof line, "is not UTF-8 (at byte %zu)", at + 1);
    return line;
  }
  if (text[at] == '\0') return "holds a NUL character, which would end the text";
  size_t count;
  const uint32_t code_point = code_point_at(text, at, &count);
  // A byte below 0x80 here means the character does have a place in the code page, yet the
  // conversion turned it down as a picture of a control code; the message then says what to write
  // instead.
  const int byte = cp437_from_unicode(code_point);
  std::snprintf(line, sizeof line, "holds U+%04X (%.*s), which code page 437 text has no byte for%s",
                code_point, static_cast<int>(count), text.data() + at,
                byte >= 0 && byte < 0x80 ? " (it is the screen's picture of a control code: "
                                           "write the control code itself)"
                                         : "");
  return line;
}

bool build_text(const RecordField& field, const FormValue& value, uint8_t* image,
                std::string* cp437, size_t* length, FormRefusal* refusal) {
  if (value.kind != FORM_TEXT) return refuse(refusal, field.name, "must be a text");
  // A character takes at least one byte in UTF-8 and exactly one in code page 437, so the source's
  // size is always enough room. The buffer belongs to the caller, which reuses it from field to
  // field.
  cp437->resize(value.text.size());
  size_t error_at = 0;
  const TextConversion conversion =
      utf8_to_cp437(value.text.data(), value.text.size(), cp437->data(), length, &error_at);
  if (conversion != TEXT_CONVERTED)
    return refuse(refusal, field.name, unconvertible(value.text, conversion, error_at));
  // A text may fill its slot to the last byte, leaving no terminator. record_form_typed_value is
  // stricter and keeps one byte free.
  if (*length > field.size) {
    char line[120];
    std::snprintf(line, sizeof line, "does not fit: %zu characters, and its slot holds %u",
                  *length, static_cast<unsigned>(field.size));
    return refuse(refusal, field.name, line);
  }
  field_set_text(image, field, cp437->data(), *length);
  return true;
}

bool build_value(const RecordField& field, const FormValue& value, int years_behind,
                 uint8_t* image, FormRefusal* refusal) {
  switch (field.type) {
    case RF_BYTES: {
      char line[96];
      std::snprintf(line, sizeof line, "must be %u bytes in hexadecimal (%u digits)",
                    static_cast<unsigned>(field.size), 2u * field.size);
      // The exact size is tested before decoding, so a short value cannot leave part of the field
      // unset; after that unhex can fail only on a character that is no digit.
      if (value.kind != FORM_TEXT || value.text.size() != 2u * field.size ||
          unhex(value.text, image + field.offset, field.size) < 0)
        return refuse(refusal, field.name, line);
      return true;
    }
    case RF_DAY_NUMBER: {
      // Nothing is written, so this relies on the image having been zeroed before the fields are
      // built.
      if (value.kind == FORM_NULL) return true;  // day 0
      uint16_t day = 0;
      const int taken = value.kind == FORM_TEXT ? parse_iso_date(value.text, years_behind, &day)
                                                : STORED_NOT_A_DATE;
      if (taken == STORED_NOT_A_DATE) {
        std::string reason =
            "must be a date from " + clock_date_span(years_behind) + " as YYYY-MM-DD, or nothing";
        if (years_behind > 0)
          reason += " (the board's clock is " + std::to_string(years_behind) + " years behind)";
        return refuse(refusal, field.name, reason);
      }
      // The remaining outcomes are dates that were understood but cannot be stored, so they get
      // their own explanation rather than the one about the format.
      if (taken != STORED_DAY)
        return refuse(refusal, field.name, clock_date_refusal(taken, years_behind));
      return field_set_integer(image, field, day);
    }
    case RF_PACKED_TIME: {
      uint16_t time = 0;
      if (value.kind != FORM_TEXT || !parse_packed_time(value.text, &time))
        return refuse(refusal, field.name, "must be a time as HH:MM");
      return field_set_integer(image, field, time);
    }
    default:
      if (value.kind != FORM_INTEGER) return refuse(refusal, field.name, "must be a whole number");
      if (!field_set_integer(image, field, value.integer))
        return refuse(refusal, field.name, "is out of range (" + range_text(field.type) + ")");
      return true;
  }
}

// An extra's bytes (hexadecimal), at most `room` of them.
long extra_bytes(const FormExtra& extra, uint8_t* out, size_t room, FormRefusal* refusal) {
  // With a `room` of 0 only an empty value passes. On failure the refusal is already filled in,
  // and the caller has only to return false.
  const long count = unhex(extra.value, out, room);
  if (count < 0) {
    char line[160];
    std::snprintf(line, sizeof line, "%s: must be at most %zu bytes in hexadecimal",
                  extra.name.c_str(), room);
    refuse(refusal, FORM_RAW, line);
  }
  return count;
}

}  // namespace

void record_form_date(uint16_t day, int years_behind, char out[FORM_DATE_BYTES]) {
  // `day` is counted by a clock that may run `years_behind` years behind, and the calendar gives
  // the real date. The year is written as two pairs, 1998 as 19 and 98, and no NUL follows the ten
  // characters.
  const CalendarDate date = calendar_real_date(day, years_behind);
  const unsigned year = static_cast<unsigned>(date.year);
  char* at = two_digits(year / 100, out);
  at = two_digits(year % 100, at);
  *at++ = '-';
  at = two_digits(static_cast<unsigned>(date.month), at);
  *at++ = '-';
  two_digits(static_cast<unsigned>(date.day), at);
}

size_t record_form_time(uint16_t value, char out[FORM_TIME_BYTES_MAX]) {
  // The high nine bits are the hours and the low seven the minutes: 1709 gives "13:45", and 65535
  // gives "511:127", the longest text. The length is returned because no NUL is written.
  char* at = at_least_two_digits(value / 128u, out);
  *at++ = ':';
  return static_cast<size_t>(at_least_two_digits(value % 128u, at) - out);
}

char* record_form_hex(const uint8_t* bytes, size_t count, char* out) {
  static const char DIGITS[] = "0123456789ABCDEF";
  // `out` needs room for 2 * count characters. The result points just past the last one, and no
  // NUL is added.
  for (size_t i = 0; i < count; ++i) {
    *out++ = DIGITS[bytes[i] >> 4];
    *out++ = DIGITS[bytes[i] & 0x0F];
  }
  return out;
}

void record_form_of(const RecordLayout& layout, int32_t position, const char* key_text,
                    const uint8_t* bytes, size_t length, int years_behind, RecordForm* form) {
  form->position = position;
  form->record_length = static_cast<int64_t>(length);
  form->values.resize(layout.field_count);
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& field = layout.fields[i];
    FormValue& value = form->values[i];
    // The form may be one used before, so old text is cleared even for kinds that set none.
    value.text.clear();
    // A record can be stored shorter than its layout. `end` is then cut to the stored length, and
    // may even lie before the field's start.
    const size_t end = field.offset + field.size < length ? field.offset + field.size : length;
    switch (field.type) {
      case RF_TEXT: {
        const size_t count = field_length(bytes, length, field.offset, field.size);
        value.kind = FORM_TEXT;
        // The text is given room for the worst case, then cut to what the conversion wrote.
        value.text.resize(count * CP437_UTF8_MAX_BYTES);
        value.text.resize(cp437_to_utf8(reinterpret_cast<const char*>(bytes + field.offset),
                                        count, value.text.data()));
        break;
      }
      case RF_BYTES: {
        value.kind = FORM_TEXT;
        // The test prevents an unsigned wrap when the whole field lies past the stored bytes.
        // Missing bytes are shown as zeros, so the value has the full count of digits that
        // build_value demands: 3 stored bytes of 8 give 6 digits and ten '0'.
        const size_t stored = end > field.offset ? end - field.offset : 0;
        append_hex(&value.text, bytes + field.offset, stored);
        value.text.append(2 * (field.size - stored), '0');
        break;
      }
      case RF_DAY_NUMBER: {
        const int32_t day = field_integer(bytes, length, field);
        // Day 0, like any day outside the calendar, becomes a null value rather than a date.
        value.kind = in_calendar(day) ? FORM_TEXT : FORM_NULL;
        if (in_calendar(day)) iso_date(static_cast<uint16_t>(day), years_behind, &value.text);
        break;
      }
      case RF_PACKED_TIME:
        value.kind = FORM_TEXT;
        packed_time_text(static_cast<uint16_t>(field_integer(bytes, length, field)), &value.text);
        break;
      default:
        value.kind = FORM_INTEGER;
        value.integer = field_integer(bytes, length, field);
        break;
    }
  }
  record_form_extras_of(layout, key_text, bytes, length, &form->extras);
}

void record_form_extras_of(const RecordLayout& layout, const char* key_text,
                           const uint8_t* bytes, size_t length, std::vector<FormExtra>* extras) {
  extras->clear();
  // The reference is good only until the next extra is added, since the vector may move its
  // elements; each use below finishes with it at once.
  auto add_extra = [extras](const char* name, bool number) -> FormExtra& {
    extras->emplace_back();
    FormExtra& extra = extras->back();
    extra.name = name;
    extra.number = number;
    return extra;
  };
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& field = layout.fields[i];
    if (field.type == RF_TEXT) {
      // Bytes after a stored terminator, which the text does not show.
      const size_t end = field.offset + field.size < length ? field.offset + field.size : length;
      const size_t count = field_length(bytes, length, field.offset, field.size);
      const size_t after = field.offset + count + 1;
      // The second test fails when the record ends before the terminator, which also keeps the
      // range below from being negative. In a 10-byte slot holding "AB", a NUL, "XY" and zeros,
      // `count` is 2, `after` is 3 bytes into the slot, and the extra is "5859".
      if (count < field.size && after <= end) {
        const size_t slack = without_trailing_zeros(bytes, after, end);
        if (slack > 0) append_hex(&add_extra(field.name, false).value, bytes + after, slack);
      }
    }
  }
  if (length > layout.record_bytes) {
    // Zeros at the end may be dropped without loss: the form keeps the record's length, and a
    // build starts from zeros.
    const size_t beyond = without_trailing_zeros(bytes, layout.record_bytes, length);
    if (beyond > 0)
      append_hex(&add_extra(FORM_BEYOND_LAYOUT, false).value, bytes + layout.record_bytes, beyond);
  }
  char derived[RECORD_KEY_BYTES];
  derived_key(layout, bytes, length, derived);
  const size_t key_length = strnlen(key_text, RECORD_KEY_BYTES);
  // The key is given only when it differs from the one the record itself yields. An empty key that
  // differs still makes an extra, with an empty value, which is not the same as having no extra.
  if (key_length != std::strlen(derived) || std::memcmp(key_text, derived, key_length) != 0)
    append_hex(&add_extra(FORM_INDEX_KEY, false).value, reinterpret_cast<const uint8_t*>(key_text),
               key_length);
}

void record_form_extras_text(const std::vector<FormExtra>& extras, std::string* out) {
  out->clear();
  for (const FormExtra& extra : extras) {
    // Nothing is escaped: the space and the first '=' are what record_form_extras_parse splits on,
    // so a name must hold neither and a value no space.
    if (!out->empty()) out->push_back(' ');
    out->append(extra.name);
    out->push_back('=');
    out->append(extra.value);
  }
}

bool record_form_extras_parse(std::string_view text, std::vector<FormExtra>* extras,
                              std::string* reason) {
  extras->clear();
  size_t at = 0;
  // Only the shape is checked here; names, repeats and digits are judged by record_form_build.
  // Runs of spaces are skipped, "A=" is an extra with an empty value, and "=A" is refused. After a
  // refusal `extras` still holds the items before the bad one.
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(at, end - at);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      // Built a piece at a time: GCC 12 warns falsely (-Wrestrict) about
      // the inlined concatenation of a literal and a temporary string.
      reason->assign(1, '"');
      reason->append(item.data(), item.size());
      reason->append("\" is not of the form name=value");
      return false;
    }
    FormExtra extra;
    extra.name = std::string(item.substr(0, equals));
    extra.value = std::string(item.substr(equals + 1));
    extras->push_back(std::move(extra));
    at = end;
  }
  return true;
}

bool record_form_value_from_text(const RecordField& field, std::string_view text,
                                 FormValue* value, FormRefusal* refusal) {
  value->text.clear();
  // Texts, bytes and times are taken over unchecked, because record_form_build judges them. An
  // empty input means nothing for a date, an empty text for a text field, and a refusal for a
  // number.
  switch (field.type) {
    case RF_TEXT:
    case RF_BYTES:
    case RF_PACKED_TIME:
      break;
    case RF_DAY_NUMBER:
      if (text.empty()) {
        value->kind = FORM_NULL;
        return true;
      }
      break;
    default:
      value->kind = FORM_INTEGER;
      if (!record_form_whole_number(text, &value->integer))
        return refuse(refusal, field.name, "must be a whole number");
      return true;
  }
  value->kind = FORM_TEXT;
  value->text.assign(text);
  return true;
}

bool record_form_typed_value(const RecordField& field, std::string_view text, FormValue* value,
                             FormRefusal* refusal) {
  if (!record_form_value_from_text(field, text, value, refusal)) return false;
  if (field.type != RF_TEXT) return true;
  std::string cp437(text.size(), '\0');
  size_t length = 0, error_at = 0;
  // A text that cannot be converted is let through here on purpose of order: build_text meets the
  // same failure and gives the detailed reason.
  if (utf8_to_cp437(text.data(), text.size(), cp437.data(), &length, &error_at) !=
      TEXT_CONVERTED)
    return true;
  // The extra one is the terminator: a slot of 8 bytes takes 7 characters and refuses 8.
  if (length + 1 <= field.size) return true;
  char line[160];
  std::snprintf(line, sizeof line,
                "takes at most %u characters (its slot of %u bytes keeps one for the end of the "
                "text); %zu given",
                field.size - 1u, static_cast<unsigned>(field.size), length);
  return refuse(refusal, field.name, line);
}

bool record_form_whole_number(std::string_view text, int64_t* value) {
  // The bounds are wider than the 12 digits parse_decimal reads, so the digit limit decides. The
  // field's own range is tested when the record is built.
  return parse_decimal(text, INT64_MIN / 10, INT64_MAX / 10, value);
}

bool record_form_build(const RecordLayout& layout, const RecordForm& form, int years_behind,
                       BuiltRecord* record, FormRefusal* refusal) {
  const size_t layout_bytes = layout.record_bytes;
  size_t length = layout_bytes;
  // A length of -1 means none was given, and the record gets the layout's length.
  if (form.record_length != -1) {
    if (form.record_length < 1 || form.record_length > static_cast<int64_t>(FORM_RECORD_BYTES_MAX))
      return refuse(refusal, FORM_RECORD_LENGTH, "must be from 1 to 32767 bytes");
    length = static_cast<size_t>(form.record_length);
  }
  // Both tests come before the loops below, which index the values and `text_lengths` by field
  // number.
  if (layout.field_count > MAX_FIELDS || form.values.size() != layout.field_count)
    return refuse(refusal, "", "the form does not give every field");
  // The image covers the larger of the two lengths, so that every field can be written even when
  // the stored record is shorter. With 100 bytes stored and a layout of 120, bytes 100 to 119 are
  // written here and checked at the end.
  const size_t span = length > layout_bytes ? length : layout_bytes;
  uint8_t* image = record->bytes;
  std::memset(image, 0, span);

  size_t text_lengths[MAX_FIELDS] = {};
  std::string cp437;
  // Fields go before extras: the extras need the text lengths found here, and a day number is laid
  // over the zeros that a null date left.
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& field = layout.fields[i];
    const bool built = field.type == RF_TEXT
                           ? build_text(field, form.values[i], image, &cp437, &text_lengths[i],
                                        refusal)
                           : build_value(field, form.values[i], years_behind, image, refusal);
    if (!built) return false;
  }

  bool key_given = false;
  for (size_t e = 0; e < form.extras.size(); ++e) {
    const FormExtra& extra = form.extras[e];
    const char* name = extra.name.c_str();
    char line[200];
    for (size_t earlier = 0; earlier < e; ++earlier) {
      if (form.extras[earlier].name == extra.name) {
        std::snprintf(line, sizeof line, "%s is given twice", name);
        return refuse(refusal, FORM_RAW, line);
      }
    }
    if (extra.name == FORM_BEYOND_LAYOUT) {
      // Without stored bytes past the layout the room is 0, and any digits given are refused.
      const size_t room = length > layout_bytes ? length - layout_bytes : 0;
      if (extra_bytes(extra, image + layout_bytes, room, refusal) < 0) return false;
      continue;
    }
    if (extra.name == FORM_INDEX_KEY) {
      uint8_t key[RECORD_KEY_BYTES];
      // One byte is held back for the NUL added below. A zero byte among the given ones is refused
      // next, since it would end the key early.
      const long count = extra_bytes(extra, key, RECORD_KEY_BYTES - 1, refusal);
      if (count < 0) return false;
      if (std::memchr(key, 0, static_cast<size_t>(count)) != nullptr)
        return refuse(refusal, FORM_RAW, "index_key: a key holds no NUL byte");
      std::memcpy(record->key_text, key, static_cast<size_t>(count));
      record->key_text[count] = '\0';
      key_given = true;
      continue;
    }
    const RecordField* field = layout_field(layout, name);
    if (field == nullptr) {
      std::snprintf(line, sizeof line, "%s: the layout has no such field", name);
      return refuse(refusal, FORM_RAW, line);
    }
    // The index comes from the pointer's place in layout.fields and leads to the same field's
    // value and text length.
    const size_t index = static_cast<size_t>(field - layout.fields);
    if (field->type == RF_TEXT) {
      const size_t text = text_lengths[index];
      // This must come before the room is computed, as size - text - 1 would wrap round for a text
      // that fills the slot.
      if (text >= field->size) {
        std::snprintf(line, sizeof line, "%s: the text fills its slot; no bytes follow it", name);
        return refuse(refusal, FORM_RAW, line);
      }
      // The byte right after the text stays 0 as its terminator and the extra starts behind it:
      // "AB" in a slot of 10 leaves room for 7 bytes.
      if (extra_bytes(extra, image + field->offset + text + 1, field->size - text - 1, refusal) <
          0)
        return false;
    } else if (field->type == RF_DAY_NUMBER) {
      // Unlike the other extras, this one holds a decimal number.
      int64_t day = 0;
      // Exports made before the days past 2018 were dates gave such a day
      // as nothing and its number here; they still import.
      if (form.values[index].kind != FORM_NULL ||
          !parse_decimal(extra.value, CALENDAR_HOST_LAST_DAY + 1, CALENDAR_LAST_DAY, &day)) {
        std::snprintf(line, sizeof line,
                      "%s: only a date that is nothing has a day number here, one past "
                      "2018-12-31 (%u to %u)",
                      name, CALENDAR_HOST_LAST_DAY + 1u, unsigned{CALENDAR_LAST_DAY});
        return refuse(refusal, FORM_RAW, line);
      }
      field_set_integer(image, *field, day);
    } else {
      std::snprintf(line, sizeof line, "%s: a field of this kind has nothing more to give", name);
      return refuse(refusal, FORM_RAW, line);
    }
  }

  // What the record does not store must be what a reader finds there: 0.
  for (size_t at = length; at < span; ++at) {
    // Such a byte can occur only when the record is shorter than its layout. The refusal names the
    // first field whose slot covers it; zeros are accepted, since a short record reads as zeros
    // there.
    if (image[at] == 0) continue;
    for (uint16_t i = 0; i < layout.field_count; ++i) {
      const RecordField& field = layout.fields[i];
      if (at < field.offset || at >= field.offset + field.size) continue;
      char line[120];
      std::snprintf(line, sizeof line, "does not fit in the record's stored length of %zu bytes",
                    length);
      return refuse(refusal, field.name, line);
    }
  }
  record->length = length;
  // The key is taken from the finished image at its stored length, just as record_form_extras_of
  // derives it, so reading this record back yields no index_key extra.
  if (!key_given) derived_key(layout, image, length, record->key_text);
  return true;
}
