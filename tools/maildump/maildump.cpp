#include "tools/maildump/maildump.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "records/records.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

const char PROGRAM[] = "maildump";
// The files by their DOS names: the board may have them in any case.
const char INDEX_NAME[] = "email.idx";
const char DATA_NAME[] = "email.dat";

static_assert(MAIL_NAME_CHARS + 1 == KEY_TEXT_BYTES);

constexpr uint8_t CARRIAGE_RETURN = 0x0D;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compared without regard to the case of the letters A to Z.
bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

// The messages' text, collected over many messages and written in large
// pieces: nothing else reaches standard output or standard error while the
// walk runs, and the text is written out before anything is said after it.
ListingText screen;

void say(const char* text) { listing_fixed(&screen, text, std::strlen(text)); }

char* put_text(char* out, const void* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}
template <size_t N>
char* put_text(char* out, const char (&text)[N]) {
  return put_text(out, text, N - 1);
}
// A stored text slot copied in, its place noted as a stored text.
char* put_stored(char* out, const char* line, const uint8_t* record, size_t length,
                 size_t offset, size_t size, ListingSpan* span) {
  span->start = static_cast<size_t>(out - line);
  out = put_text(out, record + offset, field_length(record, length, offset, size));
  span->end = static_cast<size_t>(out - line);
  return out;
}

void put_message(const uint8_t* record, size_t length) {
  char sent[STAMP_TEXT_BYTES];
  // The date, time and flag are read at their offsets from the whole
  // cleared buffer: bytes a short record does not reach read as 0.
  stamp_text(load_u16(record + EM_DATE_SENT_AT), load_u16(record + EM_TIME_SENT_AT), sent);
  bool unread = load_u16(record + EM_NEW_MAIL_AT) != 0;

  // "\n\n%s To: %s\nFrom: %s\nSubject: %s\nTime: %s\n", with the stored
  // texts shown through the code page 437 writer; made whole first.
  char head[256];
  static_assert(sizeof head > 60 + EM_RECIPIENT_SIZE + EM_SENDER_SIZE + EM_SUBJECT_SIZE +
                                  STAMP_TEXT_BYTES);
  ListingSpan stored[3];
  char* end = put_text(head, "\n\n");
  end = unread ? put_text(end, "New Mail") : put_text(end, "Old Mail");
  end = put_text(end, " To: ");
  end = put_stored(end, head, record, length, EM_RECIPIENT_AT, EM_RECIPIENT_SIZE, &stored[0]);
  end = put_text(end, "\nFrom: ");
  end = put_stored(end, head, record, length, EM_SENDER_AT, EM_SENDER_SIZE, &stored[1]);
  end = put_text(end, "\nSubject: ");
  end = put_stored(end, head, record, length, EM_SUBJECT_AT, EM_SUBJECT_SIZE, &stored[2]);
  end = put_text(end, "\nTime: ");
  end = put_text(end, sent, std::strlen(sent));
  *end++ = '\n';
  listing_mixed(&screen, head, static_cast<size_t>(end - head), stored, 3);

  // The body, one output line per stored line; a carriage return ends a
  // line (so two in a row give an empty line), and the text after the last
  // one, if any, is the last line.
  const char* body = reinterpret_cast<const char*>(record + EM_BODY_AT);
  const size_t body_length = field_length(record, length, EM_BODY_AT, EM_BODY_SIZE);
  listing_stored_lines(&screen, body, body_length, static_cast<char>(CARRIAGE_RETURN));
}

// Most bodies fill a small part of their 4 KB slot, and a read costs by the
// bytes it brings in: a message is read first as far as FIRST_PART_BYTES
// (its fields and the start of its body), and whole only when its body runs
// on past them. A record cut that way shows exactly as the whole one would:
// nothing a message shows lies past its body's terminator.
constexpr int16_t FIRST_PART_BYTES = 2048;
static_assert(FIRST_PART_BYTES > EM_BODY_AT && FIRST_PART_BYTES < EM_RECORD_BYTES);

// One step of the walk (`op`) into `record`, with the buffer cleared first:
// bytes a short record does not reach read as 0.
int16_t read_message(uint16_t op, PositionBlock* block, uint8_t* record, int16_t* length,
                     KeyBuffer* key) {
  std::memset(record, 0, FIRST_PART_BYTES);
  *length = FIRST_PART_BYTES;
  const int16_t status = record_call(op, block, record, length, key, 0);
  if (status != 1 || key->record_length <= *length) return status;
  const size_t part = static_cast<size_t>(*length);
  if (field_length(record, part, EM_BODY_AT, EM_BODY_SIZE) < part - EM_BODY_AT) return status;
  // The rest, read again whole from the entry the step found: the key
  // buffer, and so the walk, stay where the step left them.
  std::memset(record, 0, EM_RECORD_BYTES);
  *length = EM_RECORD_BYTES;
  return record_call(RM_GET_DIRECT, block, record, length, key, 0);
}

// The name `dos_name` has in the board directory; false after saying why
// no name can be chosen.
bool find_board_name(const char* dos_name, char* real, size_t real_size) {
  if (board_name_find(dos_name, real, real_size) >= 0) return true;
  console_error_printf("%s: %s\n", PROGRAM, dos_error_text());
  return false;
}

}  // namespace

int maildump_run() {
  PositionBlock block{};
  KeyBuffer key{};
  static uint8_t record[EM_RECORD_BYTES];
  int16_t length = EM_RECORD_BYTES;
  char index_path[BOARD_NAME_BYTES], data_path[BOARD_NAME_BYTES];
  if (!find_board_name(INDEX_NAME, index_path, sizeof index_path) ||
      !find_board_name(DATA_NAME, data_path, sizeof data_path))
    return 1;
  // Opened before the question, so that nobody is asked for a name when
  // nothing can be shown.
  // Read-only: showing mail writes nothing to the database, and a board
  // whose files may not be written can still be shown.
  if (!record_open_database(&block, 20, index_path, data_path, PROGRAM, RECORD_READ_ONLY))
    return 1;

  listing_begin(&screen);
  say("\n\n\nEmail Dump Utility\n\n");
  say("Which user's mail to read [ENTER for all mail] ? ");
  listing_flush(&screen);
  console_flush();
  // The key text holds 31 characters: a longer answer is cut to them. The
  // end of input counts as an empty answer.
  char name[MAIL_NAME_CHARS + 1];
  if (console_read_line(name, sizeof name) < 0) name[0] = '\0';
  bool all_mail = name[0] == '\0';

  slot_copy(reinterpret_cast<uint8_t*>(key.key_text), KEY_TEXT_BYTES, name);
  int16_t status =
      read_message(all_mail ? RM_GET_FIRST : RM_GET_EQUAL, &block, record, &length, &key);
  bool failed = false;
  RecordWalk walk{};
  if (status == IX_AFTER_LAST || status == IX_NOT_FOUND) {
    say(all_mail ? "\nNo email found." : "\nNo mail for that user.");
    listing_flush(&screen);
    status = IX_AFTER_LAST;  // nothing to show is the end of the walk
  }
  while (status == 1 && record_walk_advance(&walk, key)) {
    if (!all_mail) {
      char recipient[EM_RECIPIENT_SIZE + 1];
      field_text(record, static_cast<size_t>(length), EM_RECIPIENT_AT, EM_RECIPIENT_SIZE,
                 recipient);
      if (!same_name(recipient, name)) break;  // the end of that user's mail
    }
    put_message(record, static_cast<size_t>(length));
    status = read_message(RM_GET_NEXT, &block, record, &length, &key);
  }
  listing_flush(&screen);
  if (!record_walk_finish(&block, walk, status, PROGRAM, index_path, data_path)) failed = true;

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
