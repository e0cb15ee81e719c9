#include "tools/acctinfo/acctinfo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "store/record/recovery.h"

namespace {

// The files by their DOS names. The board may have them in any case:
// acctinfo_run finds the names they have before anything is opened.
const char INDEX_NAME[] = "account.idx";
const char DATA_NAME[] = "account.dat";
char index_path[BOARD_NAME_BYTES];
char data_path[BOARD_NAME_BYTES];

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

const char SEPARATORS[4] = {'\t', ' ', ',', '|'};

struct Choices {
  char file_name[ANSWER_CHARS + 1];
  int separator;  // index into SEPARATORS
  int fields[CHOSEN_FIELDS_MAX];
  int field_count;
  char label_lines[LABEL_LINES][LABEL_LINE_CHARS + 1];
  bool reset;
};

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

// A text field's bytes, bounded by its slot and the stored length.
char* put_field_text(char* out, const uint8_t* record, size_t length, size_t at, size_t size) {
  const size_t text_length = field_length(record, length, at, size);
  std::memcpy(out, record + at, text_length);
  return out + text_length;
}
char* put_text(char* out, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}
char* put_number(char* out, int32_t value) { return out + decimal_text(value, out); }
char* put_date(char* out, uint16_t day_number) {
  char text[DATE_TEXT_BYTES];
  const size_t length = date_text(day_number, text);
  std::memcpy(out, text, length);
  return out + length;
}

// One field's value as the export writes it (the numbers as "%ld" and "%d"
// write them), at `out`; returns the new end.
char* put_field(char* out, int field, const uint8_t* record, size_t length) {
  switch (field) {
    case 1: return put_field_text(out, record, length, AC_USER_NAME_AT, AC_USER_NAME_SIZE);
    case 2: return put_field_text(out, record, length, AC_REAL_NAME_AT, AC_REAL_NAME_SIZE);
    case 3: return put_field_text(out, record, length, AC_STREET_ADDRESS_AT, AC_STREET_ADDRESS_SIZE);
    case 4:
      out = put_field_text(out, record, length, AC_CITY_AT, AC_CITY_SIZE);
      out = put_text(out, ", ");
      out = put_field_text(out, record, length, AC_STATE_AT, AC_STATE_SIZE);
      out = put_text(out, ", ");
      return put_field_text(out, record, length, AC_ZIP_CODE_AT, AC_ZIP_CODE_SIZE);
    case 5: return put_field_text(out, record, length, AC_CITY_AT, AC_CITY_SIZE);
    case 6: return put_field_text(out, record, length, AC_STATE_AT, AC_STATE_SIZE);
    case 7: return put_field_text(out, record, length, AC_ZIP_CODE_AT, AC_ZIP_CODE_SIZE);
    case 8: return put_field_text(out, record, length, AC_PHONE_NUMBER_AT, AC_PHONE_NUMBER_SIZE);
    case 9: return put_field_text(out, record, length, AC_PASSWORD_AT, AC_PASSWORD_SIZE);
    case 10: {
      char text[STAMP_TEXT_BYTES];
      stamp_text(load_u16(record + AC_LAST_LOGON_DATE_AT), load_u16(record + AC_LAST_LOGON_TIME_AT),
                 text);
      return put_text(out, text);
    }
    case 11: return put_date(out, load_u16(record + AC_CREATION_DATE_AT));
    case 12: return put_number(out, load_s32(record + AC_LOGONS_THIS_MONTH_AT));
    case 13: return put_number(out, load_s32(record + AC_TOTAL_LOGONS_AT));
    case 14: return put_number(out, load_s32(record + AC_TIME_THIS_MONTH_AT));
    case 15: return put_number(out, load_s32(record + AC_TOTAL_TIME_AT));
    case 16: return put_number(out, load_s16(record + AC_ACCESS_LEVEL_AT));
    case 17: return put_number(out, load_s32(record + AC_TLCF_AT));
    case 18: return put_field_text(out, record, length, AC_WORK_PHONE_AT, AC_WORK_PHONE_SIZE);
    case 19: return put_date(out, load_u16(record + AC_EXPIRY_DATE_AT));
    case 20: return put_text(out, computer_type_name(record[AC_COMPUTER_TYPE_AT]));
    case 21: return put_number(out, load_s16(record + AC_DOWNLOADS_AT));
    case 22: return put_date(out, load_u16(record + AC_BIRTHDAY_AT));
    case 23: return put_field_text(out, record, length, AC_ACCOUNT_NUMBER_AT, AC_ACCOUNT_NUMBER_SIZE);
    case 24: return put_field_text(out, record, length, AC_COMMENT_AT, AC_COMMENT_SIZE);
    default: return out;
  }
}

// The account's line, made whole and written in one piece: 1, or -1 when
// the write failed.
int write_export_line(int out, const Choices& choices, const uint8_t* record, size_t length) {
  // The longest field is 56 characters; each is followed by a separator or
  // the line end.
  static char line[CHOSEN_FIELDS_MAX * (AC_WORK_PHONE_SIZE + 1) + 1];
  static_assert(AC_CITY_SIZE + AC_STATE_SIZE + AC_ZIP_CODE_SIZE + 4 <= AC_WORK_PHONE_SIZE);
  char* end = line;
  for (int i = 0; i < choices.field_count; ++i) {
    if (i > 0) *end++ = SEPARATORS[choices.separator];
    end = put_field(end, choices.fields[i], record, length);
  }
  *end++ = '\n';
  return text_file_write(out, line, static_cast<size_t>(end - line));
}

void show_account_name(const uint8_t* record, size_t length) {
  char name[AC_USER_NAME_SIZE + 1];
  field_text(record, length, AC_USER_NAME_AT, AC_USER_NAME_SIZE, name);
  char shown[SHOWN_NAME_CHARS + 1];
  std::memset(shown, ' ', SHOWN_NAME_CHARS);
  shown[SHOWN_NAME_CHARS] = '\0';
  size_t name_length = std::strlen(name);
  std::memcpy(shown, name, name_length < SHOWN_NAME_CHARS ? name_length : SHOWN_NAME_CHARS);
  scr_put_string(shown, label_attr, 24, 44);
}

void finish(PositionBlock* block, uint8_t* record, KeyBuffer* key) {
  int16_t length = AC_RECORD_BYTES;
  record_call(RM_CLOSE, block, record, &length, key, 0);
  index_terminate();
}

// The key buffer's text as the record manager stores keys: with its
// terminator, or -1 when the 32-byte slot holds none.
int key_length(const char* key_text) {
  const void* end = std::memchr(key_text, 0, KEY_TEXT_BYTES);
  return end == nullptr ? -1 : static_cast<int>(static_cast<const char*>(end) - key_text) + 1;
}

// How many entries of the leaf chain follow the walk's last entry: the
// accounts a walk that lost its place never reached. The chain is read
// from its first entry by stepping alone (a search is what went wrong), and
// must rise all along, so a chain that loops cannot hold the count up for
// ever. -1 when the chain cannot be read to its end in order.
long entries_after(IndexHandle* index, const RecordWalk& last) {
  long count = 0;
  RecordWalk chain{};
  KeyBuffer entry{};
  int16_t status = index_first(index, &entry.record_position);
  while (status == IX_OK) {
    std::memset(entry.key_text, 0, sizeof entry.key_text);
    if (index_current_key(index, reinterpret_cast<uint8_t*>(entry.key_text), KEY_TEXT_BYTES) !=
        IX_OK)
      return -1;
    if (!record_walk_advance(&chain, entry)) return -1;
    RecordWalk probe = last;
    if (record_walk_advance(&probe, entry)) ++count;
    status = index_next(index, &entry.record_position);
  }
  return status == IX_AFTER_LAST ? count : -1;
}

// How a walk over the accounts ended.
struct WalkEnd {
  long records;       // accounts read
  int16_t status;     // the status that ended it; IX_AFTER_LAST when none was left
  bool out_of_order;  // an entry did not follow the one before
  bool lost;          // the entry last read could not be found again to step on
  long unreached;     // when lost: entries after the last one read; -1 unknown
  bool changed;       // another program changed the database during the walk
};

constexpr WalkEnd NO_WALK{0, IX_AFTER_LAST, false, false, 0, false};

bool walk_whole(const WalkEnd& end) {
  return !end.changed && !end.out_of_order && !end.lost && end.status == IX_AFTER_LAST;
}

// Reads every account in index order into `record`, shows its name and
// hands it to `visit`. The key buffer is the walk's place: a visit that
// rewrites the record leaves in it the entry as it then stands.
template <typename Visit>
WalkEnd walk_accounts(PositionBlock* block, uint8_t* record, KeyBuffer* key, Visit visit) {
  WalkEnd end = NO_WALK;
  RecordWalk walk{};
  std::memset(record, 0, AC_RECORD_BYTES);
  int16_t length = AC_RECORD_BYTES;
  int16_t status = record_call(RM_GET_FIRST, block, record, &length, key, 0);
  while (status == 1) {
    if (!record_walk_advance(&walk, *key)) {
      end.out_of_order = true;
      break;
    }
    ++end.records;
    show_account_name(record, static_cast<size_t>(length));
    visit(record, length);
    std::memset(record, 0, AC_RECORD_BYTES);
    length = AC_RECORD_BYTES;
    status = record_call(RM_GET_NEXT, block, record, &length, key, 0);
    // The step first finds the entry it stands on again; when that fails
    // the index sent the search elsewhere, and the accounts after this one
    // were never reached: that must not pass for the end of the walk.
    if (block->lost_place) {
      end.lost = true;
      end.unreached = entries_after(block->index, walk);
    }
  }
  end.status = status;
  end.changed = record_database_changed(block);
  return end;
}

// The record's user name equals the entry's key text as the index compares
// keys (A-Z case-blind, terminator included).
bool user_name_is_key(const uint8_t* record, size_t length, const KeyBuffer& key) {
  int entry_length = key_length(key.key_text);
  if (entry_length < 0) return false;
  char name[AC_USER_NAME_SIZE + 1];
  field_text(record, length, AC_USER_NAME_AT, AC_USER_NAME_SIZE, name);
  return default_key_compare(reinterpret_cast<const uint8_t*>(name),
                             static_cast<uint16_t>(std::strlen(name) + 1),
                             reinterpret_cast<const uint8_t*>(key.key_text),
                             static_cast<uint16_t>(entry_length)) == 0;
}

// Why the record read through an entry is not that entry's own account,
// or null when it is: the stored length must be an account record's, and
// the record's user name the entry's key as the index compares keys. An
// entry that points elsewhere (into another record, at another account)
// must not have what it points at rewritten.
const char* not_the_entrys_account(const uint8_t* record, int16_t length, const KeyBuffer& key) {
  if (key.record_length != static_cast<int16_t>(AC_RECORD_BYTES) ||
      length != static_cast<int16_t>(AC_RECORD_BYTES))
    return "its index entry leads to a record that is not an account record's size";
  if (!user_name_is_key(record, static_cast<size_t>(length), key))
    return "its index entry leads to a record of another user name";
  return nullptr;
}

// The accounts the reset read and left as they were, for the final report.
struct NotReset {
  std::vector<std::pair<std::string, const char*>> named;  // key text, reason
  long count;
};
// More than this many are counted but not named one by one.
constexpr size_t NAMED_NOT_RESET_MAX = 50;

void note_not_reset(NotReset* not_reset, const KeyBuffer& key, const char* reason) {
  ++not_reset->count;
  if (not_reset->named.size() < NAMED_NOT_RESET_MAX)
    not_reset->named.emplace_back(std::string(key.key_text, strnlen(key.key_text, KEY_TEXT_BYTES)),
                                  reason);
}

// Zeroes one account's monthly counters and writes its record back in
// place, when the record is the entry's own.
void reset_account(PositionBlock* block, uint8_t* record, int16_t length, KeyBuffer* key,
                   NotReset* not_reset) {
  if (const char* reason = not_the_entrys_account(record, length, *key)) {
    note_not_reset(not_reset, *key, reason);
    return;
  }
  store_u32(record + AC_LOGONS_THIS_MONTH_AT, 0);
  store_u32(record + AC_TIME_THIS_MONTH_AT, 0);
  int16_t stored = length;
  const KeyBuffer before = *key;
  int16_t updated = record_call(RM_UPDATE, block, record, &stored, key, 0);
  if (updated != 1) {
    // A failed update may leave another position in the key buffer; the
    // walk goes on from the entry it read.
    *key = before;
    note_not_reset(not_reset, *key,
                   updated == IX_NOT_FOUND || updated == IX_AFTER_LAST
                       ? "its index entry cannot be found again"
                       : "its record could not be written");
  }
}

// What a walk's end means for the operator: an order fault or a read error
// on the screen, as ever; a change by another program and a lost place on
// standard error (given after the screen). A place lost while another
// program wrote is put down to that change.
void report_walk_end(const WalkEnd& end, std::string* errors) {
  char line[2 * BOARD_NAME_BYTES + 256];
  if (end.changed) {
    std::snprintf(line, sizeof line,
                  "acctinfo: %s and %s changed while they were read (another program wrote to "
                  "them); the accounts read may be incomplete\n",
                  index_path, data_path);
    *errors += line;
  }
  if (end.out_of_order) {
    console_printf("Account index damaged: entries out of order; walk stopped\n");
  } else if (end.lost) {
    if (end.changed) return;
    char unreached[64];
    if (end.unreached >= 0)
      std::snprintf(unreached, sizeof unreached, "%ld account%s never reached", end.unreached,
                    end.unreached == 1 ? "" : "s");
    else
      std::snprintf(unreached, sizeof unreached, "the accounts after it never reached");
    std::snprintf(line, sizeof line,
                  "acctinfo: %s: the index is damaged after %ld record%s: the entry of the last "
                  "one cannot be found again; %s (run quorin check, then restore or rebuild the "
                  "index)\n",
                  index_path, end.records, end.records == 1 ? "" : "s", unreached);
    *errors += line;
  } else if (end.status != IX_AFTER_LAST) {
    console_printf("Error reading account database. Status = %d\n", end.status);
  }
}

// How a run went once the walks are over.
struct RunOutcome {
  WalkEnd export_end;     // the first walk: the export, or only showing the accounts
  WalkEnd reset_end;
  bool export_failed;     // the export could not be written or put in place
  bool export_dropped;    // written, but not put in place: the walk was not whole
  bool reset_skipped;     // the reset was asked for but not run
  NotReset not_reset;
  bool terminate_failed;
  std::string export_failure;  // why the export failed, said where it is reported
  // Why the reset's change could not be made or kept ("" when it was): the
  // accounts are then as they were, unless it says otherwise.
  std::string reset_failure;
};

// Tells the operator what went wrong, on the screen from row 23 and, after
// the final screen, on standard error; returns the exit status.
int report_outcome(const RunOutcome& outcome, const char* file_name) {
  scr_set_cursor(23, 0);
  std::string errors;
  report_walk_end(outcome.export_end, &errors);
  report_walk_end(outcome.reset_end, &errors);
  bool failed = !walk_whole(outcome.export_end) || !walk_whole(outcome.reset_end);
  if (outcome.export_failed) {
    console_printf("Error writing text file %s: %s\n", file_name, outcome.export_failure.c_str());
    failed = true;
  }
  if (outcome.export_dropped) console_printf("Text file %s not written\n", file_name);
  if (outcome.reset_skipped) {
    console_printf("LOGONS and ACCESS TIME not reset: the export is not complete\n");
    failed = true;
  }
  // Accounts a lost walk never reached were not reset either.
  const WalkEnd& reset = outcome.reset_end;
  long unreached = reset.lost && reset.unreached > 0 ? reset.unreached : 0;
  if (outcome.not_reset.count + unreached > 0) {
    console_printf("Accounts that could not be reset: %ld\n", outcome.not_reset.count + unreached);
    failed = true;
  }
  char line[160];
  for (const auto& [name, reason] : outcome.not_reset.named) {
    std::snprintf(line, sizeof line, "acctinfo: account \"%s\" not reset: %s\n", name.c_str(),
                  reason);
    errors += line;
  }
  long unnamed = outcome.not_reset.count - static_cast<long>(outcome.not_reset.named.size());
  if (unnamed > 0) {
    std::snprintf(line, sizeof line, "acctinfo: %ld more accounts not reset\n", unnamed);
    errors += line;
  }
  if (outcome.terminate_failed) {
    console_printf("Error closing account database\n");
    failed = true;
  }
  if (!outcome.reset_failure.empty()) {
    console_printf("LOGONS and ACCESS TIME not reset: the database could not be written\n");
    errors += "acctinfo: LOGONS and ACCESS TIME not reset: " + outcome.reset_failure + "\n";
    failed = true;
  }
  scr_set_cursor(24, 0);
  if (!errors.empty()) {
    // After the final screen, so that the terminal shows both.
    screen_session_end();
    console_error_printf("%s", errors.c_str());
  }
  return failed ? 1 : 0;
}

// Advisory locks on the two database files, held for the whole walk.
struct DatabaseLocks {
  FileLock index, data;
};

void unlock_database(DatabaseLocks* locks) {
  file_lock_release(&locks->index);
  file_lock_release(&locks->data);
}

// Takes both locks: shared for a run that only reads, exclusive for the
// reset, which rewrites records. When another program holds one, or a file
// cannot be locked, says so at row 10 and holds nothing.
bool lock_database(DatabaseLocks* locks, FileLockKind kind) {
  const char* const paths[2] = {index_path, data_path};
  FileLock* const held[2] = {&locks->index, &locks->data};
  for (int i = 0; i < 2; ++i) {
    char holder[96];
    int taken = file_lock_take(paths[i], kind, held[i], holder, sizeof holder);
    if (taken == 1) continue;
    scr_set_cursor(10, 0);
    if (taken == 0)
      console_printf("%s is in use by %s; nothing was written\n", paths[i], holder);
    else
      console_printf("Cannot lock %s: %s; nothing was written\n", paths[i], dos_error_text());
    unlock_database(locks);
    return false;
  }
  return true;
}



}  // namespace

int acctinfo_run() {
  static uint8_t record[AC_RECORD_BYTES];
  static Choices choices;
  std::memset(&choices, 0, sizeof choices);
  SafeWrite export_file;
  PositionBlock block{};
  KeyBuffer key{};
  DatabaseLocks locks;

  if (board_name_find(INDEX_NAME, index_path, sizeof index_path) < 0 ||
      board_name_find(DATA_NAME, data_path, sizeof data_path) < 0) {
    console_error_printf("acctinfo: %s\n", dos_error_text());
    return 1;
  }
  if (index_init(40, 0) != IX_OK) {
    console_printf("Error opening account database. Status = %d\n", -1);
    return 1;
  }
  // A pair a crash left half replaced or half changed is made whole first
  // (said on standard error), or not read at all: a reset that was stopped
  // half way is rolled back before anything is read, so that no export is
  // ever made from half-zeroed counters.
  if (record_recover_pair(index_path, data_path, "acctinfo", RECOVER_TO_READ, nullptr, nullptr) !=
      1) {
    console_printf("Error opening account database. Status = %d\n", -1);
    index_terminate();
    return 1;
  }
  // Read-only until it is known whether the run rewrites records: asking
  // the questions writes nothing, and a board that may not be written can
  // still be exported.
  int16_t status = record_open(&block, index_path, data_path, 1, RECORD_READ_ONLY);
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

  // Now it is known whether the run rewrites records. The database is
  // opened again under the lock (for writing only to reset), so that the
  // walk reads it as it is while no other program of the suite can change
  // it.
  if (!lock_database(&locks, choices.reset ? LOCK_EXCLUSIVE : LOCK_SHARED)) {
    finish(&block, record, &key);
    return 1;
  }
  int16_t close_length = AC_RECORD_BYTES;
  record_call(RM_CLOSE, &block, record, &close_length, &key, 0);
  status = record_open(&block, index_path, data_path, 1,
                       choices.reset ? RECORD_READ_WRITE : RECORD_READ_ONLY);
  if (status != 1) {
    scr_set_cursor(10, 0);
    console_printf("Error opening account database. Status = %d\n", status);
    finish(&block, record, &key);
    unlock_database(&locks);
    return 1;
  }

  int out = -1;
  if (choices.field_count > 0) {
    // The export replaces the file named only once it is whole; a board
    // file (any database or tarnex.dat, by any name) is never replaced.
    char board_file[16];
    bool clash = board_file_clash(choices.file_name, board_file, sizeof board_file);
    if (clash || safe_write_begin(&export_file, choices.file_name, true) != 1) {
      scr_set_cursor(10, 0);
      console_printf("Cannot open text file for output\n");
      if (clash) console_printf("It is the board's %s, which is never written over\n", board_file);
      const std::string reason = dos_error_text();
      finish(&block, record, &key);
      unlock_database(&locks);
      if (!clash) {
        // Below the final screen, which keeps the DOS program's rows.
        screen_session_end();
        console_error_printf("acctinfo: %s: cannot be created: %s\n", choices.file_name,
                             reason.c_str());
      }
      return 1;
    }
    out = safe_write_handle(&export_file);
  }

  scr_put_string("Extracting Information for Account ", label_attr, 24, 8);
  // The export is written whole and brought to the disk before any counter
  // is zeroed, so that a month's figures are never lost from the records
  // without being in the export. The reset walks the accounts a second time.
  RunOutcome outcome{NO_WALK, NO_WALK, false, false, false, {{}, 0}, false, {}, ""};
  bool exported = out < 0;
  // With nothing to export nor to reset, the accounts are still shown.
  if (out >= 0 || !choices.reset) {
    outcome.export_end = walk_accounts(&block, record, &key, [&](uint8_t* account, int16_t read) {
      if (out >= 0 && !outcome.export_failed && load_s32(account + AC_TOTAL_LOGONS_AT) != 0 &&
          write_export_line(out, choices, account, static_cast<size_t>(read)) != 1) {
        outcome.export_failed = true;
        outcome.export_failure = dos_error_text();
      }
    });
  }
  if (out >= 0) {
    // Put in place, flushed and synced, only when it holds every account;
    // otherwise the file named stays as it was.
    if (!outcome.export_failed && walk_whole(outcome.export_end)) {
      outcome.export_failed = safe_write_commit(&export_file, nullptr) != 1;
      if (outcome.export_failed) outcome.export_failure = dos_error_text();
      exported = !outcome.export_failed;
    } else {
      outcome.export_dropped = !outcome.export_failed;
      safe_write_abort(&export_file);
    }
  }

  // Writing the export out can take a while (a full pipe, a slow disk), and
  // the host, which takes no locks, may add or change accounts meanwhile:
  // the reset then runs only when the database is still the one the export
  // read, so that no account is zeroed whose figures the export lacks.
  if (choices.reset && exported && out >= 0 && record_database_changed(&block)) {
    outcome.export_end.changed = true;
    exported = false;
  }
  outcome.reset_skipped = choices.reset && !exported;
  if (choices.reset && exported) {
    // One change: after a crash at any point the next suite program puts
    // every counter back as it was, beside the export that holds them.
    if (record_change_begin(&block) != 1) {
      outcome.reset_failure = record_change_failure(&block);
    } else {
      outcome.reset_end = walk_accounts(&block, record, &key, [&](uint8_t* account, int16_t read) {
        reset_account(&block, account, read, &key, &outcome.not_reset);
      });
      if (record_change_commit(&block) != 1) outcome.reset_failure = record_change_failure(&block);
    }
  }

  record_call(RM_CLOSE, &block, record, &close_length, &key, 0);
  outcome.terminate_failed = index_terminate() != IX_OK;
  unlock_database(&locks);
  return report_outcome(outcome, choices.file_name);
}
