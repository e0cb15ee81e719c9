#include "tools/maildump/maildump.h"

#include <cstdint>
#include <cstring>

#include "calendar/calendar.h"
#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

const char PROGRAM[] = "maildump";
const char INDEX_PATH[] = "email.idx";
const char DATA_PATH[] = "email.dat";

// E-mail record layout: offset and room of each field.
constexpr size_t RECIPIENT_AT = 0, RECIPIENT_ROOM = 32;
constexpr size_t SENDER_AT = 32, SENDER_ROOM = 32;
constexpr size_t SUBJECT_AT = 64, SUBJECT_ROOM = 54;
constexpr size_t DATE_AT = 118;
constexpr size_t TIME_AT = 120;
constexpr size_t NEW_FLAG_AT = 122;
constexpr size_t BODY_AT = 124, BODY_ROOM = 4096;
static_assert(RECIPIENT_AT + RECIPIENT_ROOM == SENDER_AT);
static_assert(SENDER_AT + SENDER_ROOM == SUBJECT_AT);
static_assert(SUBJECT_AT + SUBJECT_ROOM == DATE_AT);
static_assert(BODY_AT + BODY_ROOM == EMAIL_RECORD_BYTES);
static_assert(MAIL_NAME_CHARS + 1 == KEY_TEXT_BYTES);

constexpr uint8_t CARRIAGE_RETURN = 0x0D;

// Length of the text in the slot at `offset`, limited to the slot and to the
// record's stored length, so a missing terminator or a short record gives a
// cut or empty field and never bytes beyond it.
size_t field_length(const uint8_t* record, int16_t stored_length, size_t offset, size_t room) {
  if (stored_length <= 0 || offset >= static_cast<size_t>(stored_length)) return 0;
  size_t available = static_cast<size_t>(stored_length) - offset;
  return slot_length(record + offset, room < available ? room : available);
}

void field_text(const uint8_t* record, int16_t stored_length, size_t offset, size_t room,
                char* out) {
  size_t length = field_length(record, stored_length, offset, room);
  std::memcpy(out, record + offset, length);
  out[length] = '\0';
}

// Full text form month/day/year hour:minute. Day 0 and days beyond the
// calendar show their date as 00/00/00.
void time_text(uint16_t day_number, uint16_t packed_time, char out[16]) {
  DateStamp stamp;
  std::memset(&stamp, 0, sizeof stamp);
  stamp.year = 1900;
  stamp.day_number = day_number;
  stamp.packed_time = packed_time;
  stamp_from_day_number(&stamp);
  std::memcpy(out, stamp.text, 16);
  out[15] = '\0';
}

void show(const char* text, size_t length) { console_write_cp437(text, length); }
void show(const char* text) { show(text, std::strlen(text)); }
void say(const char* text) { console_write(text, std::strlen(text)); }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compared without regard to the case of the letters A to Z.
bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

void put_message(const uint8_t* record, int16_t length) {
  char recipient[RECIPIENT_ROOM + 1];
  char sender[SENDER_ROOM + 1];
  char subject[SUBJECT_ROOM + 1];
  char sent[16];
  field_text(record, length, RECIPIENT_AT, RECIPIENT_ROOM, recipient);
  field_text(record, length, SENDER_AT, SENDER_ROOM, sender);
  field_text(record, length, SUBJECT_AT, SUBJECT_ROOM, subject);
  time_text(load_u16(record + DATE_AT), load_u16(record + TIME_AT), sent);
  bool unread = load_u16(record + NEW_FLAG_AT) != 0;

  // "\n\n%s To: %s\nFrom: %s\nSubject: %s\nTime: %s\n", with the stored
  // texts shown through the code page 437 writer.
  say("\n\n");
  say(unread ? "New Mail" : "Old Mail");
  say(" To: ");
  show(recipient);
  say("\nFrom: ");
  show(sender);
  say("\nSubject: ");
  show(subject);
  say("\nTime: ");
  say(sent);
  say("\n");

  // The body, one output line per stored line; a carriage return ends a
  // line (so two in a row give an empty line), and the text after the last
  // one, if any, is the last line.
  const uint8_t* body = record + BODY_AT;
  size_t body_length = field_length(record, length, BODY_AT, BODY_ROOM);
  size_t line_start = 0;
  for (size_t i = 0; i < body_length; ++i) {
    if (body[i] == CARRIAGE_RETURN) {
      show(reinterpret_cast<const char*>(body + line_start), i - line_start);
      say("\n");
      line_start = i + 1;
    }
  }
  if (line_start < body_length) {
    show(reinterpret_cast<const char*>(body + line_start), body_length - line_start);
    say("\n");
  }
}

}  // namespace

int maildump_run() {
  PositionBlock block{};
  KeyBuffer key{};
  static uint8_t record[EMAIL_RECORD_BYTES];
  int16_t length = EMAIL_RECORD_BYTES;
  // Opened before the question, so that nobody is asked for a name when
  // nothing can be shown.
  // Read-only: showing mail writes nothing to the database, and a board
  // whose files may not be written can still be shown.
  if (!record_open_database(&block, 20, INDEX_PATH, DATA_PATH, PROGRAM, RECORD_READ_ONLY))
    return 1;

  say("\n\n\nEmail Dump Utility\n\n");
  say("Which user's mail to read [ENTER for all mail] ? ");
  console_flush();
  // The key text holds 31 characters: a longer answer is cut to them. The
  // end of input counts as an empty answer.
  char name[MAIL_NAME_CHARS + 1];
  if (console_read_line(name, sizeof name) < 0) name[0] = '\0';
  bool all_mail = name[0] == '\0';

  slot_copy(reinterpret_cast<uint8_t*>(key.key_text), KEY_TEXT_BYTES, name);
  std::memset(record, 0, sizeof record);
  length = EMAIL_RECORD_BYTES;
  int16_t status = record_call(all_mail ? RM_GET_FIRST : RM_GET_EQUAL, &block, record, &length,
                               &key, 0);
  bool failed = false;
  RecordWalk walk{};
  if (status == IX_AFTER_LAST || status == IX_NOT_FOUND) {
    say(all_mail ? "\nNo email found." : "\nNo mail for that user.");
    status = IX_AFTER_LAST;  // nothing to show is the end of the walk
  }
  while (status == 1 && record_walk_advance(&walk, key)) {
    if (!all_mail) {
      char recipient[RECIPIENT_ROOM + 1];
      field_text(record, length, RECIPIENT_AT, RECIPIENT_ROOM, recipient);
      if (!same_name(recipient, name)) break;  // the end of that user's mail
    }
    put_message(record, length);
    std::memset(record, 0, sizeof record);
    length = EMAIL_RECORD_BYTES;
    status = record_call(RM_GET_NEXT, &block, record, &length, &key, 0);
  }
  if (!record_walk_finish(&block, walk, status, PROGRAM, INDEX_PATH, DATA_PATH)) failed = true;

  record_call(RM_CLOSE, &block, record, &length, &key, 0);
  if (index_terminate() != IX_OK) {
    console_flush();
    console_error_printf("%s: closing the index library failed (index error %d)\n", PROGRAM,
                         index_error);
    failed = true;
  }
  console_flush();
  return failed ? 1 : 0;
}
