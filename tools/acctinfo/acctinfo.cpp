#include "tools/acctinfo/acctinfo.h"

#include <cstdint>
#include <cstring>

#include "calendar/calendar.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

const char INDEX_PATH[] = "account.idx";
const char DATA_PATH[] = "account.dat";

// Account record layout: offset and room of each field the program reads.
constexpr size_t USER_NAME_AT = 0, USER_NAME_ROOM = 32;
constexpr size_t REAL_NAME_AT = 32, REAL_NAME_ROOM = 32;
constexpr size_t STREET_AT = 64, STREET_ROOM = 32;
constexpr size_t CITY_AT = 96, CITY_ROOM = 22;
constexpr size_t STATE_AT = 118, STATE_ROOM = 16;
constexpr size_t ZIP_AT = 134, ZIP_ROOM = 12;
constexpr size_t PHONE_AT = 146, PHONE_ROOM = 16;
constexpr size_t PASSWORD_AT = 162, PASSWORD_ROOM = 12;
constexpr size_t COMPUTER_AT = 174;
constexpr size_t LAST_LOGON_DATE_AT = 176;
constexpr size_t LAST_LOGON_TIME_AT = 178;
constexpr size_t CREATED_AT = 180;
constexpr size_t EXPIRES_AT = 182;
constexpr size_t BIRTHDAY_AT = 184;
constexpr size_t DOWNLOADS_AT = 188;
constexpr size_t LOGONS_MONTH_AT = 190;
constexpr size_t LOGONS_TOTAL_AT = 194;
constexpr size_t TIME_MONTH_AT = 198;
constexpr size_t TIME_TOTAL_AT = 202;
constexpr size_t ACCESS_LEVEL_AT = 462;
constexpr size_t TELECONFERENCE_AT = 466;
constexpr size_t ACCOUNT_NUMBER_AT = 508, ACCOUNT_NUMBER_ROOM = 10;
constexpr size_t COMMENT_AT = 518, COMMENT_ROOM = 46;
constexpr size_t WORK_PHONE_AT = 564, WORK_PHONE_ROOM = 56;
static_assert(USER_NAME_AT + USER_NAME_ROOM == REAL_NAME_AT);
static_assert(REAL_NAME_AT + REAL_NAME_ROOM == STREET_AT);
static_assert(STREET_AT + STREET_ROOM == CITY_AT);
static_assert(CITY_AT + CITY_ROOM == STATE_AT);
static_assert(STATE_AT + STATE_ROOM == ZIP_AT);
static_assert(ZIP_AT + ZIP_ROOM == PHONE_AT);
static_assert(PHONE_AT + PHONE_ROOM == PASSWORD_AT);
static_assert(PASSWORD_AT + PASSWORD_ROOM == COMPUTER_AT);
static_assert(ACCOUNT_NUMBER_AT + ACCOUNT_NUMBER_ROOM == COMMENT_AT);
static_assert(COMMENT_AT + COMMENT_ROOM == WORK_PHONE_AT);
static_assert(WORK_PHONE_AT + WORK_PHONE_ROOM == ACCOUNT_RECORD_BYTES);

constexpr int FIELD_COUNT = 24;
constexpr int LABEL_LINES = 4;
constexpr size_t LABEL_LINE_FULL = 60;  // a line this long takes no more labels
constexpr int SHOWN_NAME_CHARS = 32;

const char* const MENU_LINES[8] = {
    " 1. Name                2. Real Name           3. Street Address",
    " 4. City-State-Zip      5. City                6. State",
    " 7. Zip Code            8. Phone Number        9. Password",
    "10. Last Logon Date    11. Date Acct Created  12. Logons this month",
    "13. Total Logons       14. Time on this month 15. Total time on",
    "16. Access Level       17. Time in tlcf       18. Work Phone",
    "19. Acct Expire Date   20. Computer Type      21. Downloads",
    "22. Birthday           23. Account Number     24. Comment",
};

const char* const FIELD_LABELS[FIELD_COUNT] = {
    "name, ",     "real name, ", "address, ",  "[C,S,Z], ",  "city, ",     "state, ",
    "zip_code, ", "phone, ",     "password, ", "last_log, ", "created, ",  "#logons, ",
    "totlogon, ", "logtime, ",   "tot_time, ", "privlevl, ", "tlcftime, ", "work phone,",
    "exp_date, ", "comptype, ",  "dloads, ",   "birthday, ", "acct num, ", "comment, ",
};

const char* const COMPUTER_TYPES[9] = {
    "IBM PC and Compatibles", "Commodore 64/128", "Commodore Amiga",
    "Atari 520/1040 ST",      "Atari 8-bit Computers", "Apple Macintosh",
    "Apple II",               "CP/M Computers",   "Other",
};

const char SEPARATORS[4] = {'\t', ' ', ',', '|'};

struct Choices {
  char file_name[ANSWER_CHARS + 1];
  int separator;  // index into SEPARATORS
  int fields[CHOSEN_FIELDS_MAX];
  int field_count;
  char label_lines[LABEL_LINES][LABEL_LINE_CHARS + 1];
  bool reset;
};

// Text of the slot at `offset`, limited to the slot and to the record's
// stored length, so a missing terminator or a short record gives a cut or
// empty field and never bytes beyond it. `out` holds room + 1 bytes.
void field_text(const uint8_t* record, int16_t stored_length, size_t offset, size_t room,
                char* out) {
  size_t length = 0;
  if (stored_length > 0 && offset < static_cast<size_t>(stored_length)) {
    size_t available = static_cast<size_t>(stored_length) - offset;
    length = slot_length(record + offset, room < available ? room : available);
  }
  std::memcpy(out, record + offset, length);
  out[length] = '\0';
}

// Text form of a day number and packed time; day 0 and days beyond the
// calendar show their date as 00/00/00. The stamp is cleared first so that
// nothing of an earlier conversion shows through.
void stamp_text(uint16_t day_number, uint16_t packed_time, char out[16]) {
  DateStamp stamp;
  std::memset(&stamp, 0, sizeof stamp);
  stamp.year = 1900;
  stamp.day_number = day_number;
  stamp.packed_time = packed_time;
  stamp_from_day_number(&stamp);
  std::memcpy(out, stamp.text, 16);
  out[15] = '\0';
}

// The date part alone: the text form up to its blank, so that a year from
// 2000 on keeps its third digit (01/01/100) rather than reading as 1910.
void date_text(uint16_t day_number, char out[16]) {
  stamp_text(day_number, 0, out);
  char* blank = std::strchr(out, ' ');
  if (blank) *blank = '\0';
}

// An answer line; false at the end of input with nothing typed.
bool read_answer(char* buffer, size_t size) { return console_read_line(buffer, size) >= 0; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The leading decimal number of an answer, as atoi reads it; 0 when there
// is none. Very long numbers are held at a large value instead of wrapping.
long leading_number(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (value < 1000000) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

// Appends as much of `label` as fits in a display line.
void append_label(char* line, const char* label) {
  size_t used = std::strlen(line);
  size_t room = LABEL_LINE_CHARS - used;
  size_t length = std::strlen(label);
  if (length > room) length = room;
  std::memcpy(line + used, label, length);
  line[used + length] = '\0';
}

void choose_field(Choices* choices, int field) {
  if (choices->field_count >= CHOSEN_FIELDS_MAX) return;
  choices->fields[choices->field_count++] = field;
  int line = LABEL_LINES - 1;
  for (int i = 0; i < LABEL_LINES; ++i) {
    if (std::strlen(choices->label_lines[i]) < LABEL_LINE_FULL) {
      line = i;
      break;
    }
  }
  append_label(choices->label_lines[line], FIELD_LABELS[field - 1]);
}

// Separator question until one of T, S, C or P is typed; false when the
// input ends first.
bool ask_separator(Choices* choices) {
  for (;;) {
    scr_put_string("Separate fields with (T)ab (S)pace (C)omma or (P)ipe?      ", label_attr, 5,
                   10);
    scr_set_cursor(5, 65);
    char answer[ANSWER_CHARS + 1];
    if (!read_answer(answer, sizeof answer)) return false;
    switch (lower(answer[0])) {
      case 't': choices->separator = 0; return true;
      case 's': choices->separator = 1; return true;
      case 'c': choices->separator = 2; return true;
      case 'p': choices->separator = 3; return true;
      default: break;
    }
  }
}

void ask_fields(Choices* choices) {
  choices->field_count = 0;
  std::memset(choices->label_lines, 0, sizeof choices->label_lines);
  scr_clear();
  scr_put_string("Choose next field", label_attr, 2, 30);
  for (int i = 0; i < 8; ++i) scr_put_string(MENU_LINES[i], label_attr, static_cast<int16_t>(4 + i), 4);
  scr_put_string("Fields chosen so far :", label_attr, 14, 0);
  for (;;) {
    for (int i = 0; i < LABEL_LINES; ++i)
      if (choices->label_lines[i][0] != '\0')
        scr_put_string(choices->label_lines[i], value_attr, static_cast<int16_t>(15 + i), 4);
    scr_put_string("Next field, or zero (0) after last field ?               ", label_attr, 20,
                   10);
    scr_set_cursor(20, 55);
    char answer[ANSWER_CHARS + 1];
    // The end of input ends the choosing as a 0 would.
    if (!read_answer(answer, sizeof answer)) return;
    long field = leading_number(answer);
    if (field <= 0) return;
    if (field <= FIELD_COUNT) choose_field(choices, static_cast<int>(field));
  }
}

// Writes one field's value; 1, or -1 when the write failed.
int write_field(int out, int field, const uint8_t* record, int16_t length) {
  char text[64];
  char more[64];
  char most[64];
  switch (field) {
    case 1: field_text(record, length, USER_NAME_AT, USER_NAME_ROOM, text); break;
    case 2: field_text(record, length, REAL_NAME_AT, REAL_NAME_ROOM, text); break;
    case 3: field_text(record, length, STREET_AT, STREET_ROOM, text); break;
    case 4:
      field_text(record, length, CITY_AT, CITY_ROOM, text);
      field_text(record, length, STATE_AT, STATE_ROOM, more);
      field_text(record, length, ZIP_AT, ZIP_ROOM, most);
      return text_file_printf(out, "%s, %s, %s", text, more, most);
    case 5: field_text(record, length, CITY_AT, CITY_ROOM, text); break;
    case 6: field_text(record, length, STATE_AT, STATE_ROOM, text); break;
    case 7: field_text(record, length, ZIP_AT, ZIP_ROOM, text); break;
    case 8: field_text(record, length, PHONE_AT, PHONE_ROOM, text); break;
    case 9: field_text(record, length, PASSWORD_AT, PASSWORD_ROOM, text); break;
    case 10:
      stamp_text(load_u16(record + LAST_LOGON_DATE_AT), load_u16(record + LAST_LOGON_TIME_AT),
                 text);
      break;
    case 11: date_text(load_u16(record + CREATED_AT), text); break;
    case 12: return text_file_printf(out, "%ld", static_cast<long>(load_s32(record + LOGONS_MONTH_AT)));
    case 13: return text_file_printf(out, "%ld", static_cast<long>(load_s32(record + LOGONS_TOTAL_AT)));
    case 14: return text_file_printf(out, "%ld", static_cast<long>(load_s32(record + TIME_MONTH_AT)));
    case 15: return text_file_printf(out, "%ld", static_cast<long>(load_s32(record + TIME_TOTAL_AT)));
    case 16: return text_file_printf(out, "%d", load_s16(record + ACCESS_LEVEL_AT));
    case 17:
      return text_file_printf(out, "%ld", static_cast<long>(load_s32(record + TELECONFERENCE_AT)));
    case 18: field_text(record, length, WORK_PHONE_AT, WORK_PHONE_ROOM, text); break;
    case 19: date_text(load_u16(record + EXPIRES_AT), text); break;
    case 20: {
      int type = record[COMPUTER_AT] & 0x0F;
      return text_file_printf(out, "%s", COMPUTER_TYPES[type > 8 ? 8 : type]);
    }
    case 21: return text_file_printf(out, "%d", load_s16(record + DOWNLOADS_AT));
    case 22: date_text(load_u16(record + BIRTHDAY_AT), text); break;
    case 23: field_text(record, length, ACCOUNT_NUMBER_AT, ACCOUNT_NUMBER_ROOM, text); break;
    case 24: field_text(record, length, COMMENT_AT, COMMENT_ROOM, text); break;
    default: return 1;
  }
  return text_file_printf(out, "%s", text);
}

int write_export_line(int out, const Choices& choices, const uint8_t* record, int16_t length) {
  for (int i = 0; i < choices.field_count; ++i) {
    if (i > 0 && text_file_printf(out, "%c", SEPARATORS[choices.separator]) != 1) return -1;
    if (write_field(out, choices.fields[i], record, length) != 1) return -1;
  }
  return text_file_printf(out, "\n");
}

void show_account_name(const uint8_t* record, int16_t length) {
  char name[USER_NAME_ROOM + 1];
  field_text(record, length, USER_NAME_AT, USER_NAME_ROOM, name);
  char shown[SHOWN_NAME_CHARS + 1];
  std::memset(shown, ' ', SHOWN_NAME_CHARS);
  shown[SHOWN_NAME_CHARS] = '\0';
  size_t name_length = std::strlen(name);
  std::memcpy(shown, name, name_length < SHOWN_NAME_CHARS ? name_length : SHOWN_NAME_CHARS);
  scr_put_string(shown, label_attr, 24, 44);
}

void finish(PositionBlock* block, uint8_t* record, KeyBuffer* key) {
  int16_t length = ACCOUNT_RECORD_BYTES;
  record_call(RM_CLOSE, block, record, &length, key, 0);
  index_terminate();
}

}  // namespace

int acctinfo_run() {
  static uint8_t record[ACCOUNT_RECORD_BYTES];
  static Choices choices;
  std::memset(&choices, 0, sizeof choices);
  PositionBlock block{};
  KeyBuffer key{};
  char index_path[sizeof INDEX_PATH];
  char data_path[sizeof DATA_PATH];
  std::memcpy(index_path, INDEX_PATH, sizeof INDEX_PATH);
  std::memcpy(data_path, DATA_PATH, sizeof DATA_PATH);

  if (index_init(40, 0) != IX_OK) {
    console_printf("Error opening account database. Status = %d\n", -1);
    return 1;
  }
  int16_t length = ACCOUNT_RECORD_BYTES;
  int16_t status = record_call(RM_OPEN, &block, index_path, &length, data_path, 1);
  if (status != 1) {
    console_printf("Error opening account database. Status = %d\n", status);
    finish(&block, record, &key);
    return 1;
  }

  scr_init();
  scr_clear();
  scr_put_string("QUORIN BBS Account Information Utility", value_attr, 1, 20);
  scr_put_string("Output file name ? ", label_attr, 3, 10);
  scr_set_cursor(3, 30);
  // The end of input counts as an empty name: nothing is exported.
  if (!read_answer(choices.file_name, sizeof choices.file_name)) choices.file_name[0] = '\0';

  if (choices.file_name[0] != '\0') {
    if (!ask_separator(&choices)) {
      scr_set_cursor(10, 0);
      console_printf("Input ended before a separator was chosen; nothing written\n");
      finish(&block, record, &key);
      scr_set_cursor(24, 0);
      return 1;
    }
    ask_fields(&choices);
  }

  scr_put_string("Set LOGONS and ACCESS TIME to zero ? (y/n) ", label_attr, 22, 10);
  scr_set_cursor(22, 56);
  char answer[ANSWER_CHARS + 1];
  // The end of input counts as "no".
  choices.reset = read_answer(answer, sizeof answer) && lower(answer[0]) == 'y';

  int out = -1;
  if (choices.field_count > 0) {
    // Creating the export empties the file first: a name that is the
    // database itself (account.dat by any name) would destroy it.
    bool names_the_database = dos_same_file(choices.file_name, "account.dat") ||
                              dos_same_file(choices.file_name, "account.idx");
    out = names_the_database ? -1 : text_file_create(choices.file_name);
    if (out < 0) {
      scr_set_cursor(10, 0);
      console_printf("Cannot open text file for output\n");
      finish(&block, record, &key);
      return 1;
    }
  }

  scr_put_string("Extracting Information for Account ", label_attr, 24, 8);
  bool export_failed = false;
  bool damaged = false;
  int reset_failures = 0;
  RecordWalk walk{};
  std::memset(record, 0, sizeof record);
  length = ACCOUNT_RECORD_BYTES;
  status = record_call(RM_GET_FIRST, &block, record, &length, &key, 0);
  while (status == 1) {
    if (!record_walk_advance(&walk, key)) {
      damaged = true;
      break;
    }
    show_account_name(record, length);
    if (out >= 0 && !export_failed && load_s32(record + LOGONS_TOTAL_AT) != 0 &&
        write_export_line(out, choices, record, length) != 1)
      export_failed = true;
    // After the line is written, so that the export shows the counts from
    // before the reset.
    // A stored record longer than the buffer arrives cut; writing the cut
    // copy back would lose its tail, so such an account is left as it is
    // and counted as not reset.
    if (choices.reset && key.record_length != length) {
      ++reset_failures;
    } else if (choices.reset) {
      store_u32(record + LOGONS_MONTH_AT, 0);
      store_u32(record + TIME_MONTH_AT, 0);
      int16_t stored = length;
      if (record_call(RM_UPDATE, &block, record, &stored, &key, 0) != 1) ++reset_failures;
    }
    std::memset(record, 0, sizeof record);
    length = ACCOUNT_RECORD_BYTES;
    status = record_call(RM_GET_NEXT, &block, record, &length, &key, 0);
  }
  bool read_failed = !damaged && status != IX_AFTER_LAST;

  if (out >= 0 && dos_close(out) != 0) export_failed = true;
  int16_t close_length = ACCOUNT_RECORD_BYTES;
  record_call(RM_CLOSE, &block, record, &close_length, &key, 0);
  bool terminate_failed = index_terminate() != IX_OK;

  bool failed = false;
  scr_set_cursor(23, 0);
  if (damaged) {
    console_printf("Account index damaged: entries out of order; walk stopped\n");
    failed = true;
  } else if (read_failed) {
    console_printf("Error reading account database. Status = %d\n", status);
    failed = true;
  }
  if (export_failed) {
    console_printf("Error writing text file %s\n", choices.file_name);
    failed = true;
  }
  if (reset_failures > 0) {
    console_printf("Accounts that could not be reset: %d\n", reset_failures);
    failed = true;
  }
  if (terminate_failed) {
    console_printf("Error closing account database\n");
    failed = true;
  }
  scr_set_cursor(24, 0);
  return failed ? 1 : 0;
}
