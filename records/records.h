// The host's three database records (download, e-mail, account): their
// layouts as named offsets and a catalogue of fields, plain structs decoded
// from the stored bytes and encoded back, bounded reads of single fields,
// the date texts the programs print, and code page 437 text to UTF-8 and
// back.
//
// Offsets count from the start of the record data (after the data file's
// length word); integers are little-endian. A text is a NUL-terminated code
// page 437 string in a slot of fixed size and is read only within its slot
// and within the record's stored length: a slot without a terminator gives
// all of its bytes, a record shorter than its layout gives the fields that
// fit (its missing bytes read as 0, as in the programs' cleared buffers).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Layouts. _AT is a field's offset, _SIZE a text slot's size in bytes.

// Download record (dload.dat), keyed by the file name.
constexpr uint16_t DL_RECORD_BYTES = 866;
constexpr size_t DL_LIBRARY_AT = 0;             // unsigned 8-bit file library number
constexpr size_t DL_CATEGORY_AT = 1;            // unsigned 8-bit category number
constexpr size_t DL_FILE_NAME_AT = 2, DL_FILE_NAME_SIZE = 14;
constexpr size_t DL_FILE_SIZE_AT = 16;          // signed 32-bit, bytes
constexpr size_t DL_UPLOADER_AT = 20, DL_UPLOADER_SIZE = 32;
constexpr size_t DL_UPLOAD_DATE_AT = 52;        // day number
constexpr size_t DL_LAST_DOWNLOAD_DATE_AT = 54; // day number
constexpr size_t DL_DOWNLOADS_AT = 56;          // signed 16-bit
constexpr size_t DL_EXTRA_AT = 58, DL_EXTRA_SIZE = 8;
constexpr size_t DL_DESCRIPTION_AT = 66, DL_DESCRIPTION_SIZE = 800;  // lines end with 0Dh
static_assert(DL_LIBRARY_AT + 1 == DL_CATEGORY_AT && DL_CATEGORY_AT + 1 == DL_FILE_NAME_AT);
static_assert(DL_FILE_NAME_AT + DL_FILE_NAME_SIZE == DL_FILE_SIZE_AT);
static_assert(DL_FILE_SIZE_AT + 4 == DL_UPLOADER_AT);
static_assert(DL_UPLOADER_AT + DL_UPLOADER_SIZE == DL_UPLOAD_DATE_AT);
static_assert(DL_UPLOAD_DATE_AT + 2 == DL_LAST_DOWNLOAD_DATE_AT);
static_assert(DL_LAST_DOWNLOAD_DATE_AT + 2 == DL_DOWNLOADS_AT);
static_assert(DL_DOWNLOADS_AT + 2 == DL_EXTRA_AT);
static_assert(DL_EXTRA_AT + DL_EXTRA_SIZE == DL_DESCRIPTION_AT);
static_assert(DL_DESCRIPTION_AT + DL_DESCRIPTION_SIZE == DL_RECORD_BYTES);

// E-mail record (email.dat), keyed by the recipient's name.
constexpr uint16_t EM_RECORD_BYTES = 4220;
constexpr size_t EM_RECIPIENT_AT = 0, EM_RECIPIENT_SIZE = 32;
constexpr size_t EM_SENDER_AT = 32, EM_SENDER_SIZE = 32;
constexpr size_t EM_SUBJECT_AT = 64, EM_SUBJECT_SIZE = 54;
constexpr size_t EM_DATE_SENT_AT = 118;  // day number
constexpr size_t EM_TIME_SENT_AT = 120;  // packed time
constexpr size_t EM_NEW_MAIL_AT = 122;   // 16-bit: 0 read, any other value not yet read
constexpr size_t EM_BODY_AT = 124, EM_BODY_SIZE = 4096;  // lines end with 0Dh
static_assert(EM_RECIPIENT_AT + EM_RECIPIENT_SIZE == EM_SENDER_AT);
static_assert(EM_SENDER_AT + EM_SENDER_SIZE == EM_SUBJECT_AT);
static_assert(EM_SUBJECT_AT + EM_SUBJECT_SIZE == EM_DATE_SENT_AT);
static_assert(EM_DATE_SENT_AT + 2 == EM_TIME_SENT_AT && EM_TIME_SENT_AT + 2 == EM_NEW_MAIL_AT);
static_assert(EM_NEW_MAIL_AT + 2 == EM_BODY_AT);
static_assert(EM_BODY_AT + EM_BODY_SIZE == EM_RECORD_BYTES);

// Account record (account.dat), keyed by the user name. The bytes at 175,
// 186-187, 206-461, 464-465 and 470-507 are the host's own settings, which
// the suite does not interpret and always writes back as they were.
constexpr uint16_t AC_RECORD_BYTES = 620;
constexpr size_t AC_USER_NAME_AT = 0, AC_USER_NAME_SIZE = 32;
constexpr size_t AC_REAL_NAME_AT = 32, AC_REAL_NAME_SIZE = 32;
constexpr size_t AC_STREET_ADDRESS_AT = 64, AC_STREET_ADDRESS_SIZE = 32;
constexpr size_t AC_CITY_AT = 96, AC_CITY_SIZE = 22;
constexpr size_t AC_STATE_AT = 118, AC_STATE_SIZE = 16;
constexpr size_t AC_ZIP_CODE_AT = 134, AC_ZIP_CODE_SIZE = 12;
constexpr size_t AC_PHONE_NUMBER_AT = 146, AC_PHONE_NUMBER_SIZE = 16;
constexpr size_t AC_PASSWORD_AT = 162, AC_PASSWORD_SIZE = 12;
constexpr size_t AC_COMPUTER_TYPE_AT = 174;     // 8-bit; the type in bits 0 to 3
constexpr size_t AC_LAST_LOGON_DATE_AT = 176;   // day number
constexpr size_t AC_LAST_LOGON_TIME_AT = 178;   // packed time
constexpr size_t AC_CREATION_DATE_AT = 180;     // day number
constexpr size_t AC_EXPIRY_DATE_AT = 182;       // day number
constexpr size_t AC_BIRTHDAY_AT = 184;          // day number
constexpr size_t AC_DOWNLOADS_AT = 188;         // signed 16-bit
constexpr size_t AC_LOGONS_THIS_MONTH_AT = 190; // signed 32-bit
constexpr size_t AC_TOTAL_LOGONS_AT = 194;      // signed 32-bit
constexpr size_t AC_TIME_THIS_MONTH_AT = 198;   // signed 32-bit, time on line this month
constexpr size_t AC_TOTAL_TIME_AT = 202;        // signed 32-bit, total time on line
constexpr size_t AC_ACCESS_LEVEL_AT = 462;      // signed 16-bit
constexpr size_t AC_TLCF_AT = 466;              // signed 32-bit, time in teleconference
constexpr size_t AC_ACCOUNT_NUMBER_AT = 508, AC_ACCOUNT_NUMBER_SIZE = 10;
constexpr size_t AC_COMMENT_AT = 518, AC_COMMENT_SIZE = 46;
constexpr size_t AC_WORK_PHONE_AT = 564, AC_WORK_PHONE_SIZE = 56;
static_assert(AC_USER_NAME_AT + AC_USER_NAME_SIZE == AC_REAL_NAME_AT);
static_assert(AC_REAL_NAME_AT + AC_REAL_NAME_SIZE == AC_STREET_ADDRESS_AT);
static_assert(AC_STREET_ADDRESS_AT + AC_STREET_ADDRESS_SIZE == AC_CITY_AT);
static_assert(AC_CITY_AT + AC_CITY_SIZE == AC_STATE_AT);
static_assert(AC_STATE_AT + AC_STATE_SIZE == AC_ZIP_CODE_AT);
static_assert(AC_ZIP_CODE_AT + AC_ZIP_CODE_SIZE == AC_PHONE_NUMBER_AT);
static_assert(AC_PHONE_NUMBER_AT + AC_PHONE_NUMBER_SIZE == AC_PASSWORD_AT);
static_assert(AC_PASSWORD_AT + AC_PASSWORD_SIZE == AC_COMPUTER_TYPE_AT);
static_assert(AC_LAST_LOGON_DATE_AT + 2 == AC_LAST_LOGON_TIME_AT);
static_assert(AC_LAST_LOGON_TIME_AT + 2 == AC_CREATION_DATE_AT);
static_assert(AC_CREATION_DATE_AT + 2 == AC_EXPIRY_DATE_AT);
static_assert(AC_EXPIRY_DATE_AT + 2 == AC_BIRTHDAY_AT);
static_assert(AC_LOGONS_THIS_MONTH_AT + 4 == AC_TOTAL_LOGONS_AT);
static_assert(AC_TOTAL_LOGONS_AT + 4 == AC_TIME_THIS_MONTH_AT);
static_assert(AC_TIME_THIS_MONTH_AT + 4 == AC_TOTAL_TIME_AT);
static_assert(AC_ACCOUNT_NUMBER_AT + AC_ACCOUNT_NUMBER_SIZE == AC_COMMENT_AT);
static_assert(AC_COMMENT_AT + AC_COMMENT_SIZE == AC_WORK_PHONE_AT);
static_assert(AC_WORK_PHONE_AT + AC_WORK_PHONE_SIZE == AC_RECORD_BYTES);

// ---------------------------------------------------------------------------
// Field catalogue: every byte of a record belongs to exactly one field, so a
// program that goes through a layout's fields by name sees the whole record.

enum RecordFieldType : uint8_t {
  RF_TEXT,         // code page 437 text in a slot of `size` bytes
  RF_BYTES,        // `size` bytes the suite does not interpret (the host's own)
  RF_U8,           // unsigned 8-bit
  RF_S16,          // signed 16-bit
  RF_U16,          // unsigned 16-bit
  RF_S32,          // signed 32-bit
  RF_DAY_NUMBER,   // unsigned 16-bit day number, 1 = 1 January 1900
  RF_PACKED_TIME,  // unsigned 16-bit hour * 128 + minute
};

struct RecordField {
  const char* name;  // snake_case, e.g. "last_download_date"
  RecordFieldType type;
  uint16_t offset;
  uint16_t size;     // the slot for a text, the width otherwise
};

struct RecordLayout {
  const char* name;           // base name of the database's files: "dload", "email", "account"
  uint16_t record_bytes;
  const RecordField* fields;  // in offset order, together covering the record
  uint16_t field_count;
  uint16_t key_field;         // index in `fields` of the text the index is keyed by
};

extern const RecordLayout DOWNLOAD_LAYOUT;
extern const RecordLayout EMAIL_LAYOUT;
extern const RecordLayout ACCOUNT_LAYOUT;

// The layout whose name is `name` ("dload", "email", "account"), or null.
const RecordLayout* layout_named(const char* name);
// The field of `layout` called `name`, or null.
const RecordField* layout_field(const RecordLayout& layout, const char* name);

// ---------------------------------------------------------------------------
// Bounded reads of one field from stored bytes. `record` holds at least
// min(stored_length, the field's end) bytes; nothing at or past
// stored_length is read.

// Length of the text in the slot at `offset` of `size` bytes: up to its
// terminator, the end of the slot or the end of the stored bytes, whichever
// comes first.
size_t field_length(const uint8_t* record, size_t stored_length, size_t offset, size_t size);
// That text copied to `out` with a terminator; returns its length.
// REQUIRES: out holds size + 1 bytes.
size_t field_text(const uint8_t* record, size_t stored_length, size_t offset, size_t size,
                  char* out);
// The same for a catalogue field. REQUIRES: field.type is RF_TEXT.
size_t field_text(const uint8_t* record, size_t stored_length, const RecordField& field,
                  char* out);
// The value of an integer field (RF_U8 to RF_PACKED_TIME); a byte of it at or
// past stored_length counts as 0. 0 for a text or bytes field.
int32_t field_integer(const uint8_t* record, size_t stored_length, const RecordField& field);
// The field's `size` bytes copied to `out`, those at or past stored_length
// as 0; returns how many were stored. REQUIRES: out holds field.size bytes.
size_t field_bytes(const uint8_t* record, size_t stored_length, const RecordField& field,
                   uint8_t* out);

// Writes into a whole record image (the layout's record_bytes). Each
// returns false, and changes nothing, when the value does not fit the field
// or the field is of another kind.
// A text of at most size - 1 characters gets a terminator; one of exactly
// `size` characters fills the slot without one, as such a slot reads back.
// Bytes after the terminator are left as they were. A NUL in the text is
// refused: it would end the text there.
bool field_set_text(uint8_t* image, const RecordField& field, const char* text, size_t length);
// Refuses an integer outside the field's type (0 to 255 for RF_U8, and so on).
bool field_set_integer(uint8_t* image, const RecordField& field, int64_t value);
// Takes exactly field.size bytes, and only for RF_BYTES.
bool field_set_bytes(uint8_t* image, const RecordField& field, const uint8_t* bytes,
                     size_t length);

// ---------------------------------------------------------------------------
// Sound records: what a record of a board database is to every program of
// the suite, and so the one rule that the checker holds a pair to, that an
// import builds by and that a repair or a compaction keeps. A record is
// sound under an index entry when it is its layout's length and the entry's
// key is the record's key in any letter case (the index folds A to Z). A
// record's key is its key field's text, to its terminator or the end of its
// slot, cut to the 31 characters an index key holds: it may be empty, hold
// any byte but NUL, or fill its slot (a 32-character user name is filed
// under its first 31).

// An index key's room: 31 characters and the end mark.
constexpr size_t RECORD_KEY_BYTES = 32;

// The key of a record of `layout` (`stored_length` bytes at `record`) with
// its end mark, in `out`; returns its length.
size_t record_key(const RecordLayout& layout, const uint8_t* record, size_t stored_length,
                  char out[RECORD_KEY_BYTES]);

// Whether the index takes two keys (their characters, without end marks)
// for one: equal once the letters A to Z are folded.
bool record_keys_equal(const char* a, size_t a_length, const char* b, size_t b_length);

enum RecordSoundness {
  RECORD_SOUND = 0,
  RECORD_LENGTH_WRONG = 1,  // not the layout's length
  RECORD_KEY_DIFFERS = 2,   // the entry's key is not the record's key
};
// What an entry whose key is `key` (`key_length` characters) and the record
// it leads to (`stored_length` bytes, as its length word says) make.
// REQUIRES: record holds min(stored_length, the key field's end) bytes.
RecordSoundness record_soundness(const RecordLayout& layout, const uint8_t* record,
                                 size_t stored_length, const char* key, size_t key_length);

// ---------------------------------------------------------------------------
// Records as plain structs. A text member holds the slot's text and its
// terminator (room for a slot filled without one). `stored_length` is how
// many bytes of the layout the record holds (a fresh record, `{}`, holds
// them all); `image` is the record as stored, 0 from stored_length on.
//
// Decoding copies the stored bytes into `image` and reads every field from
// it within the stored length; bytes past the layout are not part of the
// record (the record manager cuts a longer record to the buffer anyway).
// Encoding writes the fields over a copy of `image` and gives its first
// stored_length bytes, so that the bytes no member covers (the account's
// host bytes) and the bytes after a text's terminator come back exactly:
// for any stored bytes, encoding their decoding gives them again. A text
// changed to a shorter one leaves the old bytes after its new terminator.

struct DownloadRecord {
  uint8_t library;
  uint8_t category;
  char file_name[DL_FILE_NAME_SIZE + 1];
  int32_t file_size;
  char uploader[DL_UPLOADER_SIZE + 1];
  uint16_t upload_date;
  uint16_t last_download_date;
  int16_t downloads;
  char extra[DL_EXTRA_SIZE + 1];
  char description[DL_DESCRIPTION_SIZE + 1];
  uint16_t stored_length = DL_RECORD_BYTES;
  uint8_t image[DL_RECORD_BYTES];
};

struct EmailRecord {
  char recipient[EM_RECIPIENT_SIZE + 1];
  char sender[EM_SENDER_SIZE + 1];
  char subject[EM_SUBJECT_SIZE + 1];
  uint16_t date_sent;
  uint16_t time_sent;
  uint16_t new_mail;
  char body[EM_BODY_SIZE + 1];
  uint16_t stored_length = EM_RECORD_BYTES;
  uint8_t image[EM_RECORD_BYTES];
};

struct AccountRecord {
  char user_name[AC_USER_NAME_SIZE + 1];
  char real_name[AC_REAL_NAME_SIZE + 1];
  char street_address[AC_STREET_ADDRESS_SIZE + 1];
  char city[AC_CITY_SIZE + 1];
  char state[AC_STATE_SIZE + 1];
  char zip_code[AC_ZIP_CODE_SIZE + 1];
  char phone_number[AC_PHONE_NUMBER_SIZE + 1];
  char password[AC_PASSWORD_SIZE + 1];
  uint8_t computer_type;  // the whole byte: the type is bits 0 to 3
  uint16_t last_logon_date;
  uint16_t last_logon_time;
  uint16_t creation_date;
  uint16_t expiry_date;
  uint16_t birthday;
  int16_t downloads;
  int32_t logons_this_month;
  int32_t total_logons;
  int32_t time_this_month;
  int32_t total_time;
  int16_t access_level;
  int32_t tlcf;
  char account_number[AC_ACCOUNT_NUMBER_SIZE + 1];
  char comment[AC_COMMENT_SIZE + 1];
  char work_phone[AC_WORK_PHONE_SIZE + 1];
  uint16_t stored_length = AC_RECORD_BYTES;
  uint8_t image[AC_RECORD_BYTES];
};

// REQUIRES: bytes holds min(length, the layout's record_bytes) bytes.
void download_decode(const uint8_t* bytes, size_t length, DownloadRecord* record);
void email_decode(const uint8_t* bytes, size_t length, EmailRecord* record);
void account_decode(const uint8_t* bytes, size_t length, AccountRecord* record);

// Writes the record's stored_length bytes to `out` and returns that count;
// -1, writing nothing, when out_size is smaller, stored_length is larger
// than the layout, or a text member has no terminator within its array.
int download_encode(const DownloadRecord& record, uint8_t* out, size_t out_size);
int email_encode(const EmailRecord& record, uint8_t* out, size_t out_size);
int account_encode(const AccountRecord& record, uint8_t* out, size_t out_size);

// The name acctinfo exports for a computer-type byte, chosen by bits 0 to 3
// (9 to 15 count as 8, "Other").
const char* computer_type_name(uint8_t computer_type);

// ---------------------------------------------------------------------------
// Numbers and date texts, as the programs print them.

// Room for the decimal text of any 32-bit value, its sign included.
constexpr size_t DECIMAL_TEXT_BYTES = 11;
// `value` in decimal, as "%d" writes it, into `out` (no terminator);
// returns the length.
size_t decimal_text(int32_t value, char out[DECIMAL_TEXT_BYTES]);

// Room for each text and its terminator.
constexpr size_t STAMP_TEXT_BYTES = 16;
constexpr size_t DATE_TEXT_BYTES = 10;

// month/day/year hour:minute ("05/07/91 14:03"; from 2000 on the year has
// three digits, "05/07/101 14:03", and so on past the host's last day in
// 2018, "01/15/126 14:03"). Day 0 shows its date as 00/00/00; the time is
// shown from the packed time as it is. These are the stored dates, as the
// host shows them, whatever a board's clock is set to.
void stamp_text(uint16_t day_number, uint16_t packed_time, char out[STAMP_TEXT_BYTES]);
// The date part alone, up to the blank ("05/07/91", "01/01/100", "00/00/00");
// returns its length.
size_t date_text(uint16_t day_number, char out[DATE_TEXT_BYTES]);

// Code page 437 text and UTF-8: platform/cp437.h (stored texts take
// CP437_CONTROLS_AS_CODES).
