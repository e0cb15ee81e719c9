/*
 * Converts the stored bytes of download, email and account records to structs and back, driven by
 * one table of fields for each record type. The tables are checked against the record sizes and
 * the struct members while compiling, so a mismatch stops the build. Decoding keeps a copy of the
 * raw bytes in the struct beside the typed members, and encoding lays the members over that copy,
 * so bytes no member stands for survive the round trip. The readers beneath take the stored
 * length, so that whatever lies past the end of a short record reads as zero or empty.
 */
#include "records/records.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "calendar/calendar.h"
#include "platform/cp437.h"
#include "platform/platform.h"

namespace {

// --- The catalogue ------------------------------------------------------------

constexpr RecordField DOWNLOAD_FIELDS[] = {
    {"library", RF_U8, DL_LIBRARY_AT, 1},
    {"category", RF_U8, DL_CATEGORY_AT, 1},
    {"file_name", RF_TEXT, DL_FILE_NAME_AT, DL_FILE_NAME_SIZE},
    {"file_size", RF_S32, DL_FILE_SIZE_AT, 4},
    {"uploader", RF_TEXT, DL_UPLOADER_AT, DL_UPLOADER_SIZE},
    {"upload_date", RF_DAY_NUMBER, DL_UPLOAD_DATE_AT, 2},
    {"last_download_date", RF_DAY_NUMBER, DL_LAST_DOWNLOAD_DATE_AT, 2},
    {"downloads", RF_S16, DL_DOWNLOADS_AT, 2},
    {"extra", RF_TEXT, DL_EXTRA_AT, DL_EXTRA_SIZE},
    {"description", RF_TEXT, DL_DESCRIPTION_AT, DL_DESCRIPTION_SIZE},
};

// A row's name must be spelled exactly like the struct member it fills, since members find their
// rows by that text. The rows must also follow the offsets, because fields_cover takes each row to
// start where the one before it ended.
constexpr RecordField EMAIL_FIELDS[] = {
    {"recipient", RF_TEXT, EM_RECIPIENT_AT, EM_RECIPIENT_SIZE},
    {"sender", RF_TEXT, EM_SENDER_AT, EM_SENDER_SIZE},
    {"subject", RF_TEXT, EM_SUBJECT_AT, EM_SUBJECT_SIZE},
    {"date_sent", RF_DAY_NUMBER, EM_DATE_SENT_AT, 2},
    {"time_sent", RF_PACKED_TIME, EM_TIME_SENT_AT, 2},
    {"new_mail", RF_U16, EM_NEW_MAIL_AT, 2},
    {"body", RF_TEXT, EM_BODY_AT, EM_BODY_SIZE},
};

// The host's own bytes are named by their offsets: they have no meaning
// here, but a program that copies a record field by field must carry them.
constexpr RecordField ACCOUNT_FIELDS[] = {
    {"user_name", RF_TEXT, AC_USER_NAME_AT, AC_USER_NAME_SIZE},
    {"real_name", RF_TEXT, AC_REAL_NAME_AT, AC_REAL_NAME_SIZE},
    {"street_address", RF_TEXT, AC_STREET_ADDRESS_AT, AC_STREET_ADDRESS_SIZE},
    {"city", RF_TEXT, AC_CITY_AT, AC_CITY_SIZE},
    {"state", RF_TEXT, AC_STATE_AT, AC_STATE_SIZE},
    {"zip_code", RF_TEXT, AC_ZIP_CODE_AT, AC_ZIP_CODE_SIZE},
    {"phone_number", RF_TEXT, AC_PHONE_NUMBER_AT, AC_PHONE_NUMBER_SIZE},
    {"password", RF_TEXT, AC_PASSWORD_AT, AC_PASSWORD_SIZE},
    {"computer_type", RF_U8, AC_COMPUTER_TYPE_AT, 1},
    {"host_bytes_175", RF_BYTES, 175, 1},
    {"last_logon_date", RF_DAY_NUMBER, AC_LAST_LOGON_DATE_AT, 2},
    {"last_logon_time", RF_PACKED_TIME, AC_LAST_LOGON_TIME_AT, 2},
    {"creation_date", RF_DAY_NUMBER, AC_CREATION_DATE_AT, 2},
    {"expiry_date", RF_DAY_NUMBER, AC_EXPIRY_DATE_AT, 2},
    {"birthday", RF_DAY_NUMBER, AC_BIRTHDAY_AT, 2},
    {"host_bytes_186", RF_BYTES, 186, 2},
    {"downloads", RF_S16, AC_DOWNLOADS_AT, 2},
    {"logons_this_month", RF_S32, AC_LOGONS_THIS_MONTH_AT, 4},
    {"total_logons", RF_S32, AC_TOTAL_LOGONS_AT, 4},
    {"time_this_month", RF_S32, AC_TIME_THIS_MONTH_AT, 4},
    {"total_time", RF_S32, AC_TOTAL_TIME_AT, 4},
    {"host_bytes_206", RF_BYTES, 206, 256},
    {"access_level", RF_S16, AC_ACCESS_LEVEL_AT, 2},
    {"host_bytes_464", RF_BYTES, 464, 2},
    {"tlcf", RF_S32, AC_TLCF_AT, 4},
    {"host_bytes_470", RF_BYTES, 470, 38},
    {"account_number", RF_TEXT, AC_ACCOUNT_NUMBER_AT, AC_ACCOUNT_NUMBER_SIZE},
    {"comment", RF_TEXT, AC_COMMENT_AT, AC_COMMENT_SIZE},
    {"work_phone", RF_TEXT, AC_WORK_PHONE_AT, AC_WORK_PHONE_SIZE},
};

// Gives 0 for texts and raw bytes, whose width is set by the row's size alone. Both fields_cover
// and field_integer rely on that 0.
constexpr size_t width_of(RecordFieldType type) {
  switch (type) {
    case RF_U8: return 1;
    case RF_S16:
    case RF_U16:
    case RF_DAY_NUMBER:
    case RF_PACKED_TIME: return 2;
    case RF_S32: return 4;
    case RF_TEXT:
    case RF_BYTES: break;
  }
  return 0;
}

// Every byte in exactly one field, in offset order; integers as wide as
// their type; names unique.
template <size_t N>
constexpr bool fields_cover(const RecordField (&fields)[N], size_t record_bytes) {
  // The offset at which the next field has to start. In the account table host_bytes_175 is 1 byte
  // at 175, so last_logon_date must start at 176; a gap or an overlap fails there.
  size_t at = 0;
  for (size_t i = 0; i < N; ++i) {
    const RecordField& f = fields[i];
    if (f.offset != at || f.size == 0) return false;
    // field_integer reads by type and field_set_integer writes by size, so the two must agree for
    // an integer field.
    if (width_of(f.type) != 0 && width_of(f.type) != f.size) return false;
    // Lookups by name stop at the first match, so a second field of the same name could not be
    // reached.
    for (size_t j = 0; j < i; ++j)
      if (std::string_view(fields[j].name) == f.name) return false;
    at += f.size;
  }
  // Catches a table that ends before the record does, or runs past it.
  return at == record_bytes;
}
static_assert(fields_cover(DOWNLOAD_FIELDS, DL_RECORD_BYTES));
static_assert(fields_cover(EMAIL_FIELDS, EM_RECORD_BYTES));
static_assert(fields_cover(ACCOUNT_FIELDS, AC_RECORD_BYTES));

// Gives N, one past the last row, for a name that is not in the table. VISIT_MEMBER turns that
// into a build error.
template <size_t N>
constexpr uint16_t index_of(const RecordField (&fields)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (name == fields[i].name) return static_cast<uint16_t>(i);
  return static_cast<uint16_t>(N);
}

// --- Struct members and the catalogue --------------------------------------

// True when a struct member of type T holds a field: a text array has room
// for the whole slot and a terminator, an integer the field's type.
template <class T>
constexpr bool member_holds(const RecordField& f) {
  // The extra byte is for a text that fills its slot and so has no terminator stored: a slot of 12
  // bytes needs a char[13].
  if constexpr (std::is_array_v<T>) {
    return f.type == RF_TEXT && std::extent_v<T> == f.size + 1u;
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return f.type == RF_U8;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return f.type == RF_S16;
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    // Counts, dates and times share one member type, so only the matching name tells a date from a
    // time here.
    return f.type == RF_U16 || f.type == RF_DAY_NUMBER || f.type == RF_PACKED_TIME;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return f.type == RF_S32;
  }
  // Raw byte fields end up here or fail the tests above, whatever the member type, so none can be
  // given a member.
  return false;
}

// Hands each member with its field to `visit`, in offset order. A member is
// matched with the field of its own name, and the match is checked when this
// compiles.
#define VISIT_MEMBER(fields, member)                                                 \
  static_assert(index_of(fields, #member) < std::size(fields));                     \
  static_assert(member_holds<decltype(record.member)>(fields[index_of(fields, #member)])); \
  visit(fields[index_of(fields, #member)], record.member)

// A template over Record so that decode can pass a record to fill and encode a const one; the
// requires clause picks the member list by type with const removed. A new member needs a line here
// as well as a row in the table, and members_cover fails if the line is missing.
template <class Record, class Visit>
constexpr void visit_members(Record& record, Visit&& visit)
  requires std::is_same_v<std::remove_const_t<Record>, DownloadRecord>
{
  VISIT_MEMBER(DOWNLOAD_FIELDS, library);
  VISIT_MEMBER(DOWNLOAD_FIELDS, category);
  VISIT_MEMBER(DOWNLOAD_FIELDS, file_name);
  VISIT_MEMBER(DOWNLOAD_FIELDS, file_size);
  VISIT_MEMBER(DOWNLOAD_FIELDS, uploader);
  VISIT_MEMBER(DOWNLOAD_FIELDS, upload_date);
  VISIT_MEMBER(DOWNLOAD_FIELDS, last_download_date);
  VISIT_MEMBER(DOWNLOAD_FIELDS, downloads);
  VISIT_MEMBER(DOWNLOAD_FIELDS, extra);
  VISIT_MEMBER(DOWNLOAD_FIELDS, description);
}

template <class Record, class Visit>
constexpr void visit_members(Record& record, Visit&& visit)
  requires std::is_same_v<std::remove_const_t<Record>, EmailRecord>
{
  VISIT_MEMBER(EMAIL_FIELDS, recipient);
  VISIT_MEMBER(EMAIL_FIELDS, sender);
  VISIT_MEMBER(EMAIL_FIELDS, subject);
  VISIT_MEMBER(EMAIL_FIELDS, date_sent);
  VISIT_MEMBER(EMAIL_FIELDS, time_sent);
  VISIT_MEMBER(EMAIL_FIELDS, new_mail);
  VISIT_MEMBER(EMAIL_FIELDS, body);
}

// The host_bytes rows have no line here. Their contents travel only in the record's image, which
// decode fills and encode starts from.
template <class Record, class Visit>
constexpr void visit_members(Record& record, Visit&& visit)
  requires std::is_same_v<std::remove_const_t<Record>, AccountRecord>
{
  VISIT_MEMBER(ACCOUNT_FIELDS, user_name);
  VISIT_MEMBER(ACCOUNT_FIELDS, real_name);
  VISIT_MEMBER(ACCOUNT_FIELDS, street_address);
  VISIT_MEMBER(ACCOUNT_FIELDS, city);
  VISIT_MEMBER(ACCOUNT_FIELDS, state);
  VISIT_MEMBER(ACCOUNT_FIELDS, zip_code);
  VISIT_MEMBER(ACCOUNT_FIELDS, phone_number);
  VISIT_MEMBER(ACCOUNT_FIELDS, password);
  VISIT_MEMBER(ACCOUNT_FIELDS, computer_type);
  VISIT_MEMBER(ACCOUNT_FIELDS, last_logon_date);
  VISIT_MEMBER(ACCOUNT_FIELDS, last_logon_time);
  VISIT_MEMBER(ACCOUNT_FIELDS, creation_date);
  VISIT_MEMBER(ACCOUNT_FIELDS, expiry_date);
  VISIT_MEMBER(ACCOUNT_FIELDS, birthday);
  VISIT_MEMBER(ACCOUNT_FIELDS, downloads);
  VISIT_MEMBER(ACCOUNT_FIELDS, logons_this_month);
  VISIT_MEMBER(ACCOUNT_FIELDS, total_logons);
  VISIT_MEMBER(ACCOUNT_FIELDS, time_this_month);
  VISIT_MEMBER(ACCOUNT_FIELDS, total_time);
  VISIT_MEMBER(ACCOUNT_FIELDS, access_level);
  VISIT_MEMBER(ACCOUNT_FIELDS, tlcf);
  VISIT_MEMBER(ACCOUNT_FIELDS, account_number);
  VISIT_MEMBER(ACCOUNT_FIELDS, comment);
  VISIT_MEMBER(ACCOUNT_FIELDS, work_phone);
}

#undef VISIT_MEMBER

// Every field but the host's bytes has a member, each met once and in
// offset order: checked when this compiles.
template <class Record, size_t N>
constexpr bool members_cover(const RecordField (&fields)[N]) {
  // An empty record is enough, because the visitor looks only at which field it is handed and not
  // at the member's value.
  Record record{};
  size_t next = 0;
  bool in_order = true;
  visit_members(record, [&](const RecordField& f, auto&) {
    while (next < N && fields[next].type == RF_BYTES) ++next;
    // Compares addresses, so it must be this very row of the table. After computer_type, row 8,
    // the loop above skips host_bytes_175, row 9, and the next member has to be last_logon_date,
    // row 10.
    in_order = in_order && next < N && &f == &fields[next];
    ++next;
  });
  while (next < N && fields[next].type == RF_BYTES) ++next;
  // A member left out at the end of the list leaves next short of N, which in_order alone would
  // not show.
  return in_order && next == N;
}
static_assert(members_cover<DownloadRecord>(DOWNLOAD_FIELDS));
static_assert(members_cover<EmailRecord>(EMAIL_FIELDS));
static_assert(members_cover<AccountRecord>(ACCOUNT_FIELDS));

// Takes a record of any length. A longer one is cut to the layout, and a shorter one has the rest
// of its image cleared, so nothing of an earlier record in the same struct is left.
template <class Record>
void decode(const uint8_t* bytes, size_t length, Record* record) {
  constexpr size_t layout_bytes = sizeof record->image;
  const size_t stored = length < layout_bytes ? length : layout_bytes;
  std::memcpy(record->image, bytes, stored);
  std::memset(record->image + stored, 0, layout_bytes - stored);
  // Set after the cut, and before the members are visited, since the visitor reads the image
  // through this length.
  record->stored_length = static_cast<uint16_t>(stored);
  visit_members(*record, [record](const RecordField& f, auto& member) {
    using Member = std::remove_reference_t<decltype(member)>;
    if constexpr (std::is_array_v<Member>) {
      field_text(record->image, record->stored_length, f, member);
    } else {
      // Loses nothing: member_holds has paired the member with a field type whose values it can
      // hold.
      member = static_cast<Member>(field_integer(record->image, record->stored_length, f));
    }
  });
}

// Returns the number of bytes written, or -1 when the lengths or a member do not fit.
template <class Record>
int encode(const Record& record, uint8_t* out, size_t out_size) {
  constexpr size_t layout_bytes = sizeof record.image;
  if (record.stored_length > layout_bytes || out_size < record.stored_length) return -1;
  // The members are laid over a local copy, so neither the record's image nor `out` has changed if
  // one is refused.
  uint8_t image[layout_bytes];
  std::memcpy(image, record.image, layout_bytes);
  bool fits = true;
  visit_members(record, [&image, &fits](const RecordField& f, const auto& member) {
    using Member = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_array_v<Member>) {
      // An array without a terminator is longer than the slot: refused.
      fits = field_set_text(image, f, member, strnlen(member, sizeof member)) && fits;
    } else {
      fits = field_set_integer(image, f, member) && fits;
    }
  });
  if (!fits) return -1;
  // A record goes back out at the length it came in with, not padded to the full layout.
  std::memcpy(out, image, record.stored_length);
  return record.stored_length;
}

const char* const COMPUTER_TYPE_NAMES[9] = {
    "IBM PC and Compatibles", "Commodore 64/128", "Commodore Amiga",
    "Atari 520/1040 ST",      "Atari 8-bit Computers", "Apple Macintosh",
    "Apple II",               "CP/M Computers",   "Other",
};

}  // namespace

// The key field is found by name, so rows may be added before it without changing a number. The
// name is sure to exist, because visit_members looks up the same one under a static_assert.
const RecordLayout DOWNLOAD_LAYOUT = {"dload", DL_RECORD_BYTES, DOWNLOAD_FIELDS,
                                      std::size(DOWNLOAD_FIELDS),
                                      index_of(DOWNLOAD_FIELDS, "file_name")};
const RecordLayout EMAIL_LAYOUT = {"email", EM_RECORD_BYTES, EMAIL_FIELDS, std::size(EMAIL_FIELDS),
                                   index_of(EMAIL_FIELDS, "recipient")};
const RecordLayout ACCOUNT_LAYOUT = {"account", AC_RECORD_BYTES, ACCOUNT_FIELDS,
                                     std::size(ACCOUNT_FIELDS),
                                     index_of(ACCOUNT_FIELDS, "user_name")};

// Matches the whole name, case included, and returns null for an unknown one. The layout returned
// is a global and is not to be freed.
const RecordLayout* layout_named(const char* name) {
  for (const RecordLayout* layout : {&DOWNLOAD_LAYOUT, &EMAIL_LAYOUT, &ACCOUNT_LAYOUT})
    if (std::strcmp(layout->name, name) == 0) return layout;
  return nullptr;
}

// Returns null for an unknown name; otherwise a pointer into the layout's own table.
const RecordField* layout_field(const RecordLayout& layout, const char* name) {
  for (uint16_t i = 0; i < layout.field_count; ++i)
    if (std::strcmp(layout.fields[i].name, name) == 0) return &layout.fields[i];
  return nullptr;
}

// --- Bounded reads and writes ------------------------------------------------

size_t field_length(const uint8_t* record, size_t stored_length, size_t offset, size_t size) {
  // Must come before the subtraction, which is unsigned and would wrap to a huge length.
  if (offset >= stored_length) return 0;
  const size_t available = stored_length - offset;
  // The search ends at the slot's end or the record's, whichever is nearer. With 110 bytes stored,
  // a slot of 30 at offset 100 is searched for 10 bytes.
  return slot_length(record + offset, size < available ? size : available);
}

// `out` needs size + 1 bytes, since a text may fill its slot and the terminator is added after it.
size_t field_text(const uint8_t* record, size_t stored_length, size_t offset, size_t size,
                  char* out) {
  const size_t length = field_length(record, stored_length, offset, size);
  std::memcpy(out, record + offset, length);
  out[length] = '\0';
  return length;
}

size_t field_text(const uint8_t* record, size_t stored_length, const RecordField& field,
                  char* out) {
  return field_text(record, stored_length, field.offset, field.size, out);
}

// Puts the number together from its lowest byte up, so the host's byte order and alignment do not
// matter: 34 12 in hexadecimal gives 0x1234, or 4660. Bytes past the stored length count as 0.
int32_t field_integer(const uint8_t* record, size_t stored_length, const RecordField& field) {
  const size_t width = width_of(field.type);
  uint32_t raw = 0;
  for (size_t i = 0; i < width; ++i)
    if (field.offset + i < stored_length) raw |= static_cast<uint32_t>(record[field.offset + i]) << (8 * i);
  switch (field.type) {
    // Narrowed first so that the sign carries over: FF FF is -1 here, but 65535 for an unsigned
    // 16-bit field.
    case RF_S16: return static_cast<int16_t>(raw);
    case RF_S32: return static_cast<int32_t>(raw);
    default: return static_cast<int32_t>(raw);  // 8 and 16 bits unsigned, or 0
  }
}

// Fills all field.size bytes of `out`, with zeros for those not stored, and returns how many were
// really there.
size_t field_bytes(const uint8_t* record, size_t stored_length, const RecordField& field,
                   uint8_t* out) {
  size_t stored = 0;
  if (field.offset < stored_length) {
    stored = stored_length - field.offset;
    if (stored > field.size) stored = field.size;
  }
  std::memcpy(out, record + field.offset, stored);
  std::memset(out + stored, 0, field.size - stored);
  return stored;
}

bool field_set_text(uint8_t* image, const RecordField& field, const char* text, size_t length) {
  // A text exactly as long as the slot is accepted and stored without a terminator.
  if (field.type != RF_TEXT || length > field.size) return false;
  // A zero inside the text would end it early when read back, so the same text would not return.
  if (length > 0 && std::memchr(text, '\0', length) != nullptr) return false;
  std::memcpy(image + field.offset, text, length);
  // Writes one terminator and leaves the bytes behind it alone, so that rewriting an unchanged
  // text gives the same slot. Setting "AB" over "ABCDEF" leaves "AB", a zero, then "DEF".
  if (length < field.size) image[field.offset + length] = 0;
  return true;
}

bool field_set_integer(uint8_t* image, const RecordField& field, int64_t value) {
  // The unsigned types keep the low bound of 0 and set only the high one.
  int64_t low = 0, high = 0;
  switch (field.type) {
    case RF_U8: high = 0xFF; break;
    case RF_S16: low = INT16_MIN; high = INT16_MAX; break;
    case RF_U16:
    case RF_DAY_NUMBER:
    case RF_PACKED_TIME: high = 0xFFFF; break;
    case RF_S32: low = INT32_MIN; high = INT32_MAX; break;
    case RF_TEXT:
    case RF_BYTES: return false;
  }
  if (value < low || value > high) return false;
  // A negative value becomes its two's complement, of which the loop stores the low bytes: -2 in a
  // 16-bit field is stored as FE FF.
  const uint32_t raw = static_cast<uint32_t>(value);
  for (size_t i = 0; i < field.size; ++i)
    image[field.offset + i] = static_cast<uint8_t>(raw >> (8 * i));
  return true;
}

bool field_set_bytes(uint8_t* image, const RecordField& field, const uint8_t* bytes,
                     size_t length) {
  // The length must match exactly; a shorter run is refused rather than padded.
  if (field.type != RF_BYTES || length != field.size) return false;
  std::memcpy(image + field.offset, bytes, length);
  return true;
}

// --- Sound records ------------------------------------------------------------

size_t record_key(const RecordLayout& layout, const uint8_t* record, size_t stored_length,
                  char out[RECORD_KEY_BYTES]) {
  const RecordField& field = layout.fields[layout.key_field];
  size_t length = field_length(record, stored_length, field.offset, field.size);
  // A key holds at most RECORD_KEY_BYTES - 1 characters, so two longer texts that agree that far
  // give the same key.
  if (length > RECORD_KEY_BYTES - 1) length = RECORD_KEY_BYTES - 1;
  std::memcpy(out, record + field.offset, length);
  out[length] = '\0';
  return length;
}

// Compares without regard to the case of A to Z only: "Bob" equals "BOB", while accented letters
// of the code page must match byte for byte. The result does not depend on the locale.
bool record_keys_equal(const char* a, size_t a_length, const char* b, size_t b_length) {
  if (a_length != b_length) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a_length; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

RecordSoundness record_soundness(const RecordLayout& layout, const uint8_t* record,
                                 size_t stored_length, const char* key, size_t key_length) {
  // The length is judged first, so a record wrong in both ways is reported as RECORD_LENGTH_WRONG.
  if (stored_length != layout.record_bytes) return RECORD_LENGTH_WRONG;
  char own[RECORD_KEY_BYTES];
  const size_t own_length = record_key(layout, record, stored_length, own);
  // The record's own key has been cut to the key length, so `key` must be the cut text too, not
  // the full field.
  return record_keys_equal(own, own_length, key, key_length) ? RECORD_SOUND : RECORD_KEY_DIFFERS;
}

// --- Records as structs ------------------------------------------------------

void download_decode(const uint8_t* bytes, size_t length, DownloadRecord* record) {
  decode(bytes, length, record);
}
void email_decode(const uint8_t* bytes, size_t length, EmailRecord* record) {
  decode(bytes, length, record);
}
void account_decode(const uint8_t* bytes, size_t length, AccountRecord* record) {
  decode(bytes, length, record);
}

int download_encode(const DownloadRecord& record, uint8_t* out, size_t out_size) {
  return encode(record, out, out_size);
}
int email_encode(const EmailRecord& record, uint8_t* out, size_t out_size) {
  return encode(record, out, out_size);
}
int account_encode(const AccountRecord& record, uint8_t* out, size_t out_size) {
  return encode(record, out, out_size);
}

// Only the low four bits choose the name, and values above 8 fall back to the last: 0x13 gives
// entry 3, "Atari 520/1040 ST", and 0x0C gives "Other".
const char* computer_type_name(uint8_t computer_type) {
  const int type = computer_type & 0x0F;
  return COMPUTER_TYPE_NAMES[type > 8 ? 8 : type];
}

// --- Numbers and date texts --------------------------------------------------

size_t decimal_text(int32_t value, char out[DECIMAL_TEXT_BYTES]) {
  // The same digits as "%d", without the format parsing of printf.
  const std::to_chars_result done = std::to_chars(out, out + DECIMAL_TEXT_BYTES, value);
  // to_chars writes no terminator, so the caller must go by the returned length.
  return static_cast<size_t>(done.ptr - out);
}

void stamp_text(uint16_t day_number, uint16_t packed_time, char out[STAMP_TEXT_BYTES]) {
  // Day 0, which the calendar has no date for, leaves the stamp's date as it
  // was: cleared to month 0, day 0 of 1900 first, so that it shows as
  // 00/00/00 and nothing of an earlier conversion shows through.
  DateStamp stamp;
  std::memset(&stamp, 0, sizeof stamp);
  stamp.year = 1900;
  stamp.day_number = day_number;
  stamp.packed_time = packed_time;
  stamp_from_day_number(&stamp);
  static_assert(sizeof stamp.text == STAMP_TEXT_BYTES);
  std::memcpy(out, stamp.text, STAMP_TEXT_BYTES);
  out[STAMP_TEXT_BYTES - 1] = '\0';
}

// Returns the length without the terminator: 8 characters up to 1999 and 9 from 2000 on, so
// columns must allow for both.
size_t date_text(uint16_t day_number, char out[DATE_TEXT_BYTES]) {
  // Written here from the day's month, day and year rather than cut from a
  // whole stamp: the walks show dates for every record. Day 0 shows as
  // 00/00/00; a year from 2000 on keeps its third digit (01/01/100).
  int month = 0, day = 0, year_offset = 0;
  if (day_number != 0) {
    const CalendarDate date = calendar_real_date(day_number, 0);
    month = date.month;
    day = date.day;
    year_offset = date.year - CALENDAR_FIRST_YEAR;
  }
  char* at = out;
  auto two_digits = [&at](int value) {
    *at++ = static_cast<char>('0' + value / 10);
    *at++ = static_cast<char>('0' + value % 10);
  };
  two_digits(month);
  *at++ = '/';
  two_digits(day);
  *at++ = '/';
  // For 2024 the offset is 124: this writes the 1 and the line below 24, giving 124.
  if (year_offset >= 100) *at++ = static_cast<char>('0' + year_offset / 100);
  two_digits(year_offset % 100);
  *at = '\0';
  return static_cast<size_t>(at - out);
}

