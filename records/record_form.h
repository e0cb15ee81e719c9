// The form a stored record takes in an export, and the way back: every
// field of its layout as a number, a text or nothing, and the few extras
// without which the form would not give back the same bytes. Export and
// import both go through here, so that what one writes the other reads
// back exactly, byte for byte.
//
// Values by field type:
//   text          UTF-8 (the code page 437 bytes converted), "" when empty
//   8/16/32 bits  the number
//   day number    "YYYY-MM-DD"; nothing for day 0. Days 1 to 65535 are
//                 1900-01-01 to 2079-06-04, every fourth year a leap year as
//                 in the host's files (so 1900-02-29 is a day of its own);
//                 on a board whose clock is set back (board_settings.h)
//                 the real date, the stored one plus the years it is behind
//   packed time   "HH:MM" with HH = value / 128 and MM = value % 128, so
//                 that every stored value has a form (a damaged one may
//                 read "300:99")
//   bytes         hexadecimal, two upper-case digits a byte
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

// The longest record a data file holds: its length word is signed.
constexpr size_t FORM_RECORD_BYTES_MAX = 32767;

// The columns beside the layout's fields, in every export.
extern const char FORM_POSITION[];       // "position": offset of the record in the data file
extern const char FORM_RECORD_LENGTH[];  // "record_length": the bytes stored
extern const char FORM_RAW[];            // "raw": the extras, when a record has any
// Names of extras that are not fields.
extern const char FORM_BEYOND_LAYOUT[];  // "beyond_layout"
extern const char FORM_INDEX_KEY[];      // "index_key"

enum FormKind : uint8_t { FORM_NULL, FORM_INTEGER, FORM_TEXT };

struct FormValue {
  FormKind kind = FORM_NULL;
  int64_t integer = 0;
  std::string text;  // UTF-8
};

// An extra: what no field value says, present only where it is needed.
//   <text field>   the bytes after the text's terminator within its slot,
//                  up to the last one that is not 0 (hexadecimal)
//   <date field>   the day number of a date whose value is nothing, for a
//                  day past 2018-12-31 as exports made before such days
//                  were dates gave it (decimal, 43466 to 65535; import
//                  only)
//   beyond_layout  the bytes of a record longer than its layout that follow
//                  the layout, up to the last one that is not 0 (hexadecimal)
//   index_key      the index entry's key text when it is not the key
//                  field's text cut to 31 characters (hexadecimal)
struct FormExtra {
  std::string name;
  std::string value;
  bool number = false;  // a day number; otherwise bytes in hexadecimal
};

struct RecordForm {
  int64_t position = -1;       // -1 where not known (an import need not give it)
  int64_t record_length = -1;  // -1 where not given: the layout's length
  std::vector<FormValue> values;  // one for each field of the layout, in its order
  std::vector<FormExtra> extras;
};

// Export: the form of the stored record `bytes` (`length` bytes, 1 to
// FORM_RECORD_BYTES_MAX) that the index entry (`key_text`, `position`)
// leads to, its dates as real ones on a clock `years_behind` years behind
// (0 for a board whose clock is right). Strings in `form` keep their room
// from record to record.
void record_form_of(const RecordLayout& layout, int32_t position, const char* key_text,
                    const uint8_t* bytes, size_t length, int years_behind, RecordForm* form);

// The extras alone, as record_form_of gives them, for a writer that takes
// the values from the stored bytes itself. Nothing is allocated for a
// record without extras.
void record_form_extras_of(const RecordLayout& layout, const char* key_text,
                           const uint8_t* bytes, size_t length, std::vector<FormExtra>* extras);

// The texts of the values that are not texts, for such a writer; none
// with a terminator.
constexpr size_t FORM_DATE_BYTES = 10;      // "YYYY-MM-DD"
constexpr size_t FORM_TIME_BYTES_MAX = 7;   // "511:127"
// The real date of stored day `day`. REQUIRES: day >= 1;
// clock_shift_valid(years_behind).
void record_form_date(uint16_t day, int years_behind, char out[FORM_DATE_BYTES]);
// Returns the length.
size_t record_form_time(uint16_t value, char out[FORM_TIME_BYTES_MAX]);
// Two upper-case digits a byte; returns the end of what it wrote.
char* record_form_hex(const uint8_t* bytes, size_t count, char* out);

// The extras as one text: "name=value" items, one blank between two (the
// names and values hold no blank). "" when there are none.
void record_form_extras_text(const std::vector<FormExtra>& extras, std::string* out);
// The other way; false, with the reason, for a text not of that form.
bool record_form_extras_parse(std::string_view text, std::vector<FormExtra>* extras,
                              std::string* reason);

// Import: a value given as a text, as a CSV cell gives every value: a
// whole number for the integer fields, nothing for an empty date, the text
// itself otherwise. False, with the reason, for an integer field whose text
// is no whole number.
struct FormRefusal;
bool record_form_value_from_text(const RecordField& field, std::string_view text,
                                 FormValue* value, FormRefusal* refusal);
// A value the operator types for a field (FIELD=VALUE on a command line):
// as record_form_value_from_text takes it, and a text must leave its slot
// room for the terminator, at most `size` - 1 characters of code page 437,
// since the host reads a text to its terminator. (A text that fills its
// slot is one only the host's own bytes give; an import takes it through
// record_form_value_from_text, so that it gives those bytes back.) A text
// code page 437 has no byte for is left to record_form_build to refuse.
bool record_form_typed_value(const RecordField& field, std::string_view text, FormValue* value,
                             FormRefusal* refusal);
// A whole number in decimal ("-12"): false for anything else.
bool record_form_whole_number(std::string_view text, int64_t* value);

// Import: a record built from a form.
struct BuiltRecord {
  uint8_t bytes[FORM_RECORD_BYTES_MAX];
  size_t length;                    // bytes of the record to store
  char key_text[RECORD_KEY_BYTES];  // its index key
};
struct FormRefusal {
  std::string field;   // the field (or column) refused
  std::string reason;  // why, in words
};
// Builds the stored bytes and the key of `form`, whose dates are real ones
// on a clock `years_behind` years behind: each is stored that many years
// earlier. False, with the first field refused and why, when a value is of
// the wrong kind, does not fit its field (a text longer than its slot, a
// character code page 437 has no byte for, a number out of range, a date
// that is none or whose stored date would fall outside 1900-01-01 to
// 2079-06-04) or needs bytes past the record length given, or an extra
// contradicts its field: only a form that gives back exactly its own bytes
// is taken.
// REQUIRES: form.values has one value for each field of the layout;
// clock_shift_valid(years_behind).
bool record_form_build(const RecordLayout& layout, const RecordForm& form, int years_behind,
                       BuiltRecord* record, FormRefusal* refusal);
