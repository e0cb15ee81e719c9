#include "tools/dloaddump/dloaddump.h"

#include <cstdint>
#include <cstring>

#include "calendar/calendar.h"
#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

const char PROGRAM[] = "dloaddump";
const char INDEX_PATH[] = "dload.idx";
const char DATA_PATH[] = "dload.dat";
const char DUMP_PATH[] = "dload.dmp";

// Download record layout: offset and room of each field.
constexpr size_t LIBRARY_AT = 0;
constexpr size_t CATEGORY_AT = 1;
constexpr size_t FILE_NAME_AT = 2, FILE_NAME_ROOM = 14;
constexpr size_t SIZE_AT = 16;
constexpr size_t UPLOADER_AT = 20, UPLOADER_ROOM = 32;
constexpr size_t UPLOAD_DATE_AT = 52;
constexpr size_t LAST_DOWNLOAD_AT = 54;
constexpr size_t DOWNLOADS_AT = 56;
constexpr size_t EXTRA_AT = 58, EXTRA_ROOM = 8;
constexpr size_t DESCRIPTION_AT = 66, DESCRIPTION_ROOM = 800;
static_assert(FILE_NAME_AT + FILE_NAME_ROOM == SIZE_AT);
static_assert(UPLOADER_AT + UPLOADER_ROOM == UPLOAD_DATE_AT);
static_assert(EXTRA_AT + EXTRA_ROOM == DESCRIPTION_AT);
static_assert(DESCRIPTION_AT + DESCRIPTION_ROOM == DOWNLOAD_RECORD_BYTES);

constexpr uint8_t CARRIAGE_RETURN = 0x0D;

// Length of the text in the slot at `offset`, limited to the slot and to the
// record's stored length, so a missing terminator or a short record gives a
// cut or empty field and never bytes beyond it.
size_t field_length(const uint8_t* record, int16_t stored_length, size_t offset, size_t room) {
  if (stored_length <= 0 || offset >= static_cast<size_t>(stored_length)) return 0;
  size_t available = static_cast<size_t>(stored_length) - offset;
  return slot_length(record + offset, room < available ? room : available);
}

// A field copied out as a terminated string; `out` holds room + 1 bytes.
void field_text(const uint8_t* record, int16_t stored_length, size_t offset, size_t room,
                char* out) {
  size_t length = field_length(record, stored_length, offset, room);
  std::memcpy(out, record + offset, length);
  out[length] = '\0';
}

// The date part (month/day/year) of the text form of a day number: the text
// up to its blank, so a year from 2000 on keeps its third digit (01/01/100)
// instead of being cut to a year of the 1910s. Day 0 and days beyond the
// calendar show as 00/00/00.
void date_text(uint16_t day_number, char out[10]) {
  DateStamp stamp;
  std::memset(&stamp, 0, sizeof stamp);
  stamp.year = 1900;
  stamp.day_number = day_number;
  stamp_from_day_number(&stamp);
  size_t length = 0;
  while (length < 9 && stamp.text[length] != ' ' && stamp.text[length] != '\0') ++length;
  std::memcpy(out, stamp.text, length);
  out[length] = '\0';
}

// Database text to the screen: shown as code page 437 on a terminal.
void show(const char* text, size_t length) { console_write_cp437(text, length); }
void show(const char* text) { show(text, std::strlen(text)); }

// Hand-made pieces of the record lines, byte for byte what the printf
// conversions named beside them write: the lines are formatted for every
// record, and the general formatter is the dearest part of the listing.
// Each appends to `out` and returns the new end.
char* put_text(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}
char* put_text(char* out, const char* text) { return put_text(out, text, std::strlen(text)); }
char* put_spaces(char* out, int count) {
  for (; count > 0; --count) *out++ = ' ';
  return out;
}
// Decimal digits of a value, sign included, into `digits` (room for 12);
// returns their count. As "%d" / "%ld" write them.
size_t decimal(long value, char digits[12]) {
  char reversed[12];
  size_t count = 0;
  // Through the magnitude in an unsigned type, so the most negative value
  // is written and not overflowed.
  unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value)
                                      : static_cast<unsigned long>(value);
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = 0;
  if (value < 0) digits[length++] = '-';
  while (count > 0) digits[length++] = reversed[--count];
  return length;
}
// "%0<width>d" for a value that is not negative.
char* put_zero_padded(char* out, int value, int width) {
  char digits[12];
  const size_t length = decimal(value, digits);
  for (int pad = width - static_cast<int>(length); pad > 0; --pad) *out++ = '0';
  return put_text(out, digits, length);
}
// "%<width>d" and "%<width>s" (right-aligned).
char* put_right(char* out, const char* text, size_t length, int width) {
  return put_text(put_spaces(out, width - static_cast<int>(length)), text, length);
}
char* put_right(char* out, long value, int width) {
  char digits[12];
  return put_right(out, digits, decimal(value, digits), width);
}
// "%-<width>ld" (left-aligned).
char* put_left(char* out, long value, int width) {
  char digits[12];
  const size_t length = decimal(value, digits);
  return put_spaces(put_text(out, digits, length), width - static_cast<int>(length));
}
char* put_decimal(char* out, long value) {
  char digits[12];
  return put_text(out, digits, decimal(value, digits));
}

// Writes one description line to the screen and to the dump file.
struct Output {
  int dump;
  bool dump_failed;
};

void put_line(Output* out, const char* text, size_t length) {
  show(text, length);
  console_write("\n", 1);
  char with_end[DESCRIPTION_LINE_CHARS + 1];
  std::memcpy(with_end, text, length);
  with_end[length] = '\n';
  if (text_file_write(out->dump, with_end, length + 1) != 1) out->dump_failed = true;
}

// Word-wraps the description to lines of at most 79 characters. A carriage
// return ends a line (empty lines are not written); a line that would grow
// past 79 characters breaks at its last space, which is dropped, or, without
// a space after the first position, after the 79th character.
void put_description(Output* out, const uint8_t* text, size_t length) {
  char line[DESCRIPTION_LINE_CHARS + 1];
  size_t used = 0;       // characters on the line being built
  size_t break_at = 0;   // where the line's last usable space is, 0 for none
  size_t i = 0;
  while (i < length) {
    if (text[i] == CARRIAGE_RETURN) {
      if (used > 0) put_line(out, line, used);
      used = 0;
      break_at = 0;
      ++i;
      continue;
    }
    if (used == DESCRIPTION_LINE_CHARS) {
      if (break_at == 0) {
        put_line(out, line, used);
        used = 0;
      } else {
        put_line(out, line, break_at);
        size_t rest = DESCRIPTION_LINE_CHARS - 1 - break_at;
        std::memmove(line, line + break_at + 1, rest);
        used = rest;
        break_at = 0;
      }
    }
    // The characters up to the next carriage return that still fit on the
    // line go in at once; the last space among them is the new break (one
    // in the first position stays "no break", as break_at 0 says).
    size_t run = length - i;
    if (run > DESCRIPTION_LINE_CHARS - used) run = DESCRIPTION_LINE_CHARS - used;
    if (const void* end = std::memchr(text + i, CARRIAGE_RETURN, run))
      run = static_cast<size_t>(static_cast<const uint8_t*>(end) - (text + i));
    std::memcpy(line + used, text + i, run);
    if (const void* space = memrchr(line + used, ' ', run))
      break_at = static_cast<size_t>(static_cast<const char*>(space) - line);
    used += run;
    i += run;
  }
  if (used > 0) put_line(out, line, used);
}

void put_record(Output* out, const uint8_t* record, int16_t length) {
  char file_name[FILE_NAME_ROOM + 1];
  char uploader[UPLOADER_ROOM + 1];
  char extra[EXTRA_ROOM + 1];
  char uploaded[10];
  char last_download[10];
  field_text(record, length, FILE_NAME_AT, FILE_NAME_ROOM, file_name);
  field_text(record, length, UPLOADER_AT, UPLOADER_ROOM, uploader);
  field_text(record, length, EXTRA_AT, EXTRA_ROOM, extra);
  date_text(load_u16(record + UPLOAD_DATE_AT), uploaded);
  date_text(load_u16(record + LAST_DOWNLOAD_AT), last_download);
  int library = record[LIBRARY_AT];
  int category = record[CATEGORY_AT];
  long size = load_s32(record + SIZE_AT);
  int downloads = load_s16(record + DOWNLOADS_AT);

  // "\n%02d  %02d  %-12s  %-6ld  %8s  %4d  %8s  %s\n", with the stored texts
  // shown through the code page 437 writer.
  char screen[64];
  char* end = screen;
  *end++ = '\n';
  end = put_zero_padded(end, library, 2);
  end = put_text(end, "  ");
  end = put_zero_padded(end, category, 2);
  end = put_text(end, "  ");
  console_write(screen, static_cast<size_t>(end - screen));
  const size_t file_name_length = std::strlen(file_name);
  show(file_name, file_name_length);
  end = put_spaces(screen, 12 - static_cast<int>(file_name_length));
  end = put_text(end, "  ");
  end = put_left(end, size, 6);
  end = put_text(end, "  ");
  end = put_right(end, uploaded, std::strlen(uploaded), 8);
  end = put_text(end, "  ");
  end = put_right(end, downloads, 4);
  end = put_text(end, "  ");
  end = put_right(end, last_download, std::strlen(last_download), 8);
  end = put_text(end, "  ");
  console_write(screen, static_cast<size_t>(end - screen));
  show(uploader);
  console_write("\n", 1);

  // "%02d,%02d,%s,%ld,%s,%d,%s,%s", then ",%s" with a non-empty extra
  // field, then "\n".
  char dump[160];
  end = put_zero_padded(dump, library, 2);
  *end++ = ',';
  end = put_zero_padded(end, category, 2);
  *end++ = ',';
  end = put_text(end, file_name, file_name_length);
  *end++ = ',';
  end = put_decimal(end, size);
  *end++ = ',';
  end = put_text(end, uploaded);
  *end++ = ',';
  end = put_decimal(end, downloads);
  *end++ = ',';
  end = put_text(end, last_download);
  *end++ = ',';
  end = put_text(end, uploader);
  if (extra[0] != '\0') {
    *end++ = ',';
    end = put_text(end, extra);
  }
  *end++ = '\n';
  if (text_file_write(out->dump, dump, static_cast<size_t>(end - dump)) != 1)
    out->dump_failed = true;

  put_description(out, record + DESCRIPTION_AT,
                  field_length(record, length, DESCRIPTION_AT, DESCRIPTION_ROOM));
  if (text_file_write(out->dump, "====================\n", 21) != 1) out->dump_failed = true;
}

}  // namespace

int dloaddump_run() {
  PositionBlock block{};
  KeyBuffer key{};
  static uint8_t record[DOWNLOAD_RECORD_BYTES];
  int16_t length = DOWNLOAD_RECORD_BYTES;
  // A dump that is a board file by another name (a link to dload.dat, say)
  // would be written over that file: refused before anything is touched.
  char board_file[64];
  if (board_file_clash(DUMP_PATH, board_file, sizeof board_file)) {
    console_error_printf("%s: %s is the board file %s under another name; it is not written "
                         "over: remove that link or name\n",
                         PROGRAM, DUMP_PATH, board_file);
    return 1;
  }
  // The database is opened before dload.dmp is touched, so a missing or
  // unreadable database leaves the previous dump in place. Read-only: a
  // listing writes nothing to the database, and a board whose files may not
  // be written can still be listed.
  if (!record_open_database(&block, 20, INDEX_PATH, DATA_PATH, PROGRAM, RECORD_READ_ONLY))
    return 1;
  // The new dump is written beside the old one and takes its place only
  // when it is whole: a run that fails leaves the previous dump as it was.
  SafeWrite dump;
  if (safe_write_begin(&dump, DUMP_PATH, true) != 1) {
    console_error_printf("%s: %s: cannot create: %s\n", PROGRAM, DUMP_PATH, dos_error_text());
    record_call(RM_CLOSE, &block, record, &length, &key, 0);
    index_terminate();
    return 1;
  }
  Output out{safe_write_handle(&dump), false};

  console_printf("\n\n\nDownloads Dump Utility\n\n");
  console_printf("Lib Cat File Name     Size    Date      D/Ls  Last D/L  Uploaded By\n");
  console_printf("--- --- ------------  ------  --------  ----  --------  -----------\n");

  RecordWalk walk{};
  std::memset(record, 0, sizeof record);
  length = DOWNLOAD_RECORD_BYTES;
  int16_t status = record_call(RM_GET_FIRST, &block, record, &length, &key, 0);
  while (status == 1 && record_walk_advance(&walk, key)) {
    put_record(&out, record, length);
    std::memset(record, 0, sizeof record);
    length = DOWNLOAD_RECORD_BYTES;
    status = record_call(RM_GET_NEXT, &block, record, &length, &key, 0);
  }
  bool failed = !record_walk_finish(&block, walk, status, PROGRAM, INDEX_PATH, DATA_PATH);

  if (out.dump_failed) {
    console_flush();
    console_error_printf("%s: %s: cannot write: %s\n", PROGRAM, DUMP_PATH, dos_error_text());
  }
  if (failed || out.dump_failed) {
    safe_write_abort(&dump);
    console_error_printf("%s: %s was left as it was\n", PROGRAM, DUMP_PATH);
    failed = true;
  } else if (safe_write_commit(&dump, nullptr) != 1) {
    console_flush();
    console_error_printf("%s: %s: cannot write (%s): %s; it was left as it was\n", PROGRAM,
                         DUMP_PATH, dump.step, dos_error_text());
    failed = true;
  }
  record_call(RM_CLOSE, &block, record, &length, &key, 0);
  if (index_terminate() != IX_OK) {
    console_error_printf("%s: closing the index library failed (index error %d)\n", PROGRAM,
                         index_error);
    failed = true;
  }
  console_flush();
  return failed ? 1 : 0;
}
