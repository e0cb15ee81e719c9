#include "tools/dloaddump/dloaddump.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "records/records.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

const char PROGRAM[] = "dloaddump";
// The files by their DOS names: the board may have them in any case.
const char INDEX_NAME[] = "dload.idx";
const char DATA_NAME[] = "dload.dat";
const char DUMP_NAME[] = "dload.dmp";

constexpr uint8_t CARRIAGE_RETURN = 0x0D;

// Hand-made pieces of the record lines, byte for byte what the printf
// conversions named beside them write: the lines are formatted for every
// record, and the general formatter is the dearest part of the listing.
// Each appends to `out` and returns the new end.
char* put_text(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}
// The same for a text of at most N bytes where N can be read from `text`
// and written at `out`: a copy of a fixed size costs a few moves, where one
// of a variable size is a call.
template <size_t N>
char* put_short(char* out, const void* text, size_t length) {
  std::memcpy(out, text, N);
  return out + length;
}
char* put_spaces(char* out, int count) {
  for (; count > 0; --count) *out++ = ' ';
  return out;
}
// A number's digits, with room to copy them at a fixed size.
struct Digits {
  char text[16];
  size_t length;
};
static_assert(sizeof(Digits{}.text) >= DECIMAL_TEXT_BYTES);
Digits digits_of(int32_t value) {
  Digits digits{};
  digits.length = decimal_text(value, digits.text);
  return digits;
}
char* put_digits(char* out, const Digits& digits) {
  return put_short<sizeof digits.text>(out, digits.text, digits.length);
}
// "%0<width>d" for a value that is not negative.
char* put_zero_padded(char* out, int value, int width) {
  const Digits digits = digits_of(value);
  for (int pad = width - static_cast<int>(digits.length); pad > 0; --pad) *out++ = '0';
  return put_digits(out, digits);
}
// "%<width>d" (right-aligned).
char* put_right(char* out, const Digits& digits, int width) {
  return put_digits(put_spaces(out, width - static_cast<int>(digits.length)), digits);
}
// "%-<width>ld" (left-aligned).
char* put_left(char* out, const Digits& digits, int width) {
  return put_spaces(put_digits(out, digits), width - static_cast<int>(digits.length));
}
// A date text, with room to copy it at a fixed size.
struct Date {
  char text[DATE_TEXT_BYTES];
  size_t length;
};
Date date_of(uint16_t day_number) {
  Date date{};
  date.length = date_text(day_number, date.text);
  return date;
}
char* put_date(char* out, const Date& date) {
  return put_short<sizeof date.text>(out, date.text, date.length);
}
// "%<width>s" (right-aligned).
char* put_right(char* out, const Date& date, int width) {
  return put_date(put_spaces(out, width - static_cast<int>(date.length)), date);
}

// The records' text for the screen and for the dump, collected over many
// records and written in large pieces: the listing is written for every
// record, and each write costs far more than the bytes it copies. Nothing
// else reaches standard output or standard error while the walk runs, and
// both are written out before anything is said after it. The dump text is
// collected as it goes to the disk, with its CR LF line ends (a "\n" byte
// of a stored text also goes as CR LF, as through any text file), so that
// nothing has to look through it again for the line ends.
struct Output {
  int dump;
  bool dump_failed;
  ListingText screen;
  size_t dump_used;
  char dump_text[32768];
};
// A record's longest dump text: its line, and a description of 800
// characters that wraps or breaks into at most 800 lines, each with its
// line end; every stored "\n" byte doubled.
constexpr size_t RECORD_DUMP_BYTES = 256 + 4 * DL_DESCRIPTION_SIZE + 22;
static_assert(sizeof(Output{}.dump_text) > 2 * RECORD_DUMP_BYTES);

void dump_put(Output* out, const char* text, size_t length) {
  std::memcpy(out->dump_text + out->dump_used, text, length);
  out->dump_used += length;
}
// Stored text into the dump, each "\n" byte as CR LF. Returns the new end.
char* put_dump_stored(char* out, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') *out++ = '\r';
    *out++ = text[i];
  }
  return out;
}
// The same for a text of at most N bytes, as put_short copies it.
template <size_t N>
char* put_dump_short(char* out, const void* text, size_t length) {
  if (std::memchr(text, '\n', length) != nullptr)
    return put_dump_stored(out, static_cast<const char*>(text), length);
  return put_short<N>(out, text, length);
}
void dump_line_end(Output* out) {
  out->dump_text[out->dump_used] = '\r';
  out->dump_text[out->dump_used + 1] = '\n';
  out->dump_used += 2;
}
void write_dump(Output* out) {
  if (out->dump_used > 0 &&
      text_file_write_translated(out->dump, out->dump_text, out->dump_used) != 1)
    out->dump_failed = true;
  out->dump_used = 0;
}
// After each record: the dump text goes out while another record's still
// fits behind it.
void end_record(Output* out) {
  if (sizeof out->dump_text - out->dump_used < RECORD_DUMP_BYTES) write_dump(out);
}
// After the last record.
void end_output(Output* out) {
  listing_flush(&out->screen);
  write_dump(out);
}

// One description line to the screen and to the dump; `line_feeds` tells
// whether the description holds a "\n" byte anywhere.
void put_line(Output* out, const char* text, size_t length, bool line_feeds) {
  listing_stored(&out->screen, text, length);
  listing_fixed(&out->screen, "\n", 1);
  if (line_feeds) {
    out->dump_used =
        static_cast<size_t>(put_dump_stored(out->dump_text + out->dump_used, text, length) -
                            out->dump_text);
  } else {
    dump_put(out, text, length);
  }
  dump_line_end(out);
}

// Word-wraps the description to lines of at most 79 characters. A carriage
// return ends a line (empty lines are not written); a line that would grow
// past 79 characters breaks at its last space, which is dropped, or, without
// a space after the first position, after the 79th character.
//
// Every line is a run of the stored text itself (a break drops only the
// space between two lines), so lines are written from the text in place:
// `start` is where the line being built begins and `i` where it ends.
void put_description(Output* out, const uint8_t* bytes, size_t length) {
  const char* text = reinterpret_cast<const char*>(bytes);
  size_t start = 0;
  size_t break_at = 0;  // the line's last usable space, from its start; 0 for none
  size_t i = 0;
  // The first carriage return at or after i (length for none), looked for
  // again only once passed: a run ends at it or where the line is full.
  auto return_from = [&](size_t from) {
    const void* found = std::memchr(text + from, CARRIAGE_RETURN, length - from);
    return found == nullptr ? length
                            : static_cast<size_t>(static_cast<const char*>(found) - text);
  };
  size_t next_return = return_from(0);
  const bool line_feeds = std::memchr(text, '\n', length) != nullptr;
  while (i < length) {
    if (bytes[i] == CARRIAGE_RETURN) {
      if (i > start) put_line(out, text + start, i - start, line_feeds);
      ++i;
      start = i;
      break_at = 0;
      continue;
    }
    if (i - start == DESCRIPTION_LINE_CHARS) {
      if (break_at == 0) {
        put_line(out, text + start, DESCRIPTION_LINE_CHARS, line_feeds);
        start = i;
      } else {
        put_line(out, text + start, break_at, line_feeds);
        start += break_at + 1;
        // Spaces in what moves to the next line do not count as breaks.
        break_at = 0;
      }
    }
    // The characters up to the next carriage return that still fit on the
    // line go in at once; the last space among them is the new break (one
    // in the first position stays "no break", as break_at 0 says).
    if (next_return < i) next_return = return_from(i);
    size_t run = next_return - i;
    const size_t room = DESCRIPTION_LINE_CHARS - (i - start);
    if (run > room) run = room;
    if (const void* space = memrchr(text + i, ' ', run))
      break_at = static_cast<size_t>(static_cast<const char*>(space) - (text + start));
    i += run;
  }
  if (i > start) put_line(out, text + start, i - start, line_feeds);
}

// A stored text slot of the record: where it is and how long its text is.
struct Slot {
  const uint8_t* text;
  size_t length;
};
template <size_t At, size_t Size>
Slot slot_of(const uint8_t* record, size_t length) {
  static_assert(At + Size <= DL_RECORD_BYTES);
  return {record + At, field_length(record, length, At, Size)};
}

// REQUIRES: `record` holds DL_RECORD_BYTES bytes, cleared past `length`.
void put_record(Output* out, const uint8_t* record, size_t length) {
  const Slot file_name = slot_of<DL_FILE_NAME_AT, DL_FILE_NAME_SIZE>(record, length);
  const Slot uploader = slot_of<DL_UPLOADER_AT, DL_UPLOADER_SIZE>(record, length);
  const Slot extra = slot_of<DL_EXTRA_AT, DL_EXTRA_SIZE>(record, length);
  // The numbers and dates are read at their offsets from the whole cleared
  // buffer: bytes a short record does not reach read as 0.
  const Date uploaded = date_of(load_u16(record + DL_UPLOAD_DATE_AT));
  const Date last_download = date_of(load_u16(record + DL_LAST_DOWNLOAD_DATE_AT));
  const int library = record[DL_LIBRARY_AT];
  const int category = record[DL_CATEGORY_AT];
  const Digits size = digits_of(load_s32(record + DL_FILE_SIZE_AT));
  const Digits downloads = digits_of(load_s16(record + DL_DOWNLOADS_AT));

  // "\n%02d  %02d  %-12s  %-6ld  %8s  %4d  %8s  %s\n", with the stored texts
  // shown through the code page 437 writer. The line has room for every
  // piece copied at its fixed size.
  char line[256];
  ListingSpan stored[2];
  char* end = line;
  *end++ = '\n';
  end = put_zero_padded(end, library, 2);
  end = put_text(end, "  ", 2);
  end = put_zero_padded(end, category, 2);
  end = put_text(end, "  ", 2);
  stored[0].start = static_cast<size_t>(end - line);
  end = put_short<DL_FILE_NAME_SIZE>(end, file_name.text, file_name.length);
  stored[0].end = static_cast<size_t>(end - line);
  end = put_spaces(end, 12 - static_cast<int>(file_name.length));
  end = put_text(end, "  ", 2);
  end = put_left(end, size, 6);
  end = put_text(end, "  ", 2);
  end = put_right(end, uploaded, 8);
  end = put_text(end, "  ", 2);
  end = put_right(end, downloads, 4);
  end = put_text(end, "  ", 2);
  end = put_right(end, last_download, 8);
  end = put_text(end, "  ", 2);
  stored[1].start = static_cast<size_t>(end - line);
  end = put_short<DL_UPLOADER_SIZE>(end, uploader.text, uploader.length);
  stored[1].end = static_cast<size_t>(end - line);
  *end++ = '\n';
  listing_mixed(&out->screen, line, static_cast<size_t>(end - line), stored, 2);

  // "%02d,%02d,%s,%ld,%s,%d,%s,%s", then ",%s" with a non-empty extra
  // field, then "\n"; made in place in the dump text, which has room for a
  // whole record after end_record.
  end = out->dump_text + out->dump_used;
  end = put_zero_padded(end, library, 2);
  *end++ = ',';
  end = put_zero_padded(end, category, 2);
  *end++ = ',';
  end = put_dump_short<DL_FILE_NAME_SIZE>(end, file_name.text, file_name.length);
  *end++ = ',';
  end = put_digits(end, size);
  *end++ = ',';
  end = put_date(end, uploaded);
  *end++ = ',';
  end = put_digits(end, downloads);
  *end++ = ',';
  end = put_date(end, last_download);
  *end++ = ',';
  end = put_dump_short<DL_UPLOADER_SIZE>(end, uploader.text, uploader.length);
  if (extra.length > 0) {
    *end++ = ',';
    end = put_dump_short<DL_EXTRA_SIZE>(end, extra.text, extra.length);
  }
  *end++ = '\r';
  *end++ = '\n';
  out->dump_used = static_cast<size_t>(end - out->dump_text);

  put_description(out, record + DL_DESCRIPTION_AT,
                  field_length(record, length, DL_DESCRIPTION_AT, DL_DESCRIPTION_SIZE));
  dump_put(out, "====================\r\n", 22);
  end_record(out);
}

// The name `dos_name` has in the board directory, or the one a new file
// takes there; false after saying why no name can be chosen.
bool find_board_name(const char* dos_name, char* real, size_t real_size) {
  if (board_name_find(dos_name, real, real_size) >= 0) return true;
  console_error_printf("%s: %s\n", PROGRAM, dos_error_text());
  return false;
}

}  // namespace

int dloaddump_run() {
  PositionBlock block{};
  KeyBuffer key{};
  static uint8_t record[DL_RECORD_BYTES];
  int16_t length = DL_RECORD_BYTES;
  char index_path[BOARD_NAME_BYTES], data_path[BOARD_NAME_BYTES], dump_path[BOARD_NAME_BYTES];
  if (!find_board_name(INDEX_NAME, index_path, sizeof index_path) ||
      !find_board_name(DATA_NAME, data_path, sizeof data_path) ||
      !find_board_name(DUMP_NAME, dump_path, sizeof dump_path))
    return 1;
  // A dump that is a board file by another name (a link to dload.dat, say)
  // would be written over that file: refused before anything is touched.
  char board_file[64];
  if (board_file_clash(dump_path, board_file, sizeof board_file)) {
    console_error_printf("%s: %s is the board file %s under another name; it is not written "
                         "over: remove that link or name\n",
                         PROGRAM, dump_path, board_file);
    return 1;
  }
  // The database is opened before dload.dmp is touched, so a missing or
  // unreadable database leaves the previous dump in place. Read-only: a
  // listing writes nothing to the database, and a board whose files may not
  // be written can still be listed.
  if (!record_open_database(&block, 20, index_path, data_path, PROGRAM, RECORD_READ_ONLY))
    return 1;
  // The new dump is written beside the old one and takes its place only
  // when it is whole: a run that fails leaves the previous dump as it was.
  SafeWrite dump;
  if (safe_write_begin(&dump, dump_path, true) != 1) {
    console_error_printf("%s: %s: cannot create: %s\n", PROGRAM, dump_path, dos_error_text());
    record_call(RM_CLOSE, &block, record, &length, &key, 0);
    index_terminate();
    return 1;
  }
  static Output out;
  out.dump = safe_write_handle(&dump);
  out.dump_failed = false;
  out.dump_used = 0;
  listing_begin(&out.screen);

  console_printf("\n\n\nDownloads Dump Utility\n\n");
  console_printf("Lib Cat File Name     Size    Date      D/Ls  Last D/L  Uploaded By\n");
  console_printf("--- --- ------------  ------  --------  ----  --------  -----------\n");

  RecordWalk walk{};
  std::memset(record, 0, sizeof record);
  length = DL_RECORD_BYTES;
  int16_t status = record_call(RM_GET_FIRST, &block, record, &length, &key, 0);
  while (status == 1 && record_walk_advance(&walk, key)) {
    put_record(&out, record, static_cast<size_t>(length));
    std::memset(record, 0, sizeof record);
    length = DL_RECORD_BYTES;
    status = record_call(RM_GET_NEXT, &block, record, &length, &key, 0);
  }
  end_output(&out);
  bool failed = !record_walk_finish(&block, walk, status, PROGRAM, index_path, data_path);

  if (out.dump_failed) {
    console_flush();
    console_error_printf("%s: %s: cannot write: %s\n", PROGRAM, dump_path, dos_error_text());
  }
  if (failed || out.dump_failed) {
    safe_write_abort(&dump);
    console_error_printf("%s: %s was left as it was\n", PROGRAM, dump_path);
    failed = true;
  } else if (safe_write_commit(&dump, nullptr) != 1) {
    console_flush();
    console_error_printf("%s: %s: cannot write (%s): %s; it was left as it was\n", PROGRAM,
                         dump_path, dump.step, dos_error_text());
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
