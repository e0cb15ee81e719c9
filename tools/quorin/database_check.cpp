#include "tools/quorin/database_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "records/records.h"
#include "store/index/index.h"
#include "store/record/pair_replace.h"
#include "store/record/record.h"
#include "store/record/recovery.h"
#include "tools/quorin/board.h"
#include "tools/quorin/progress.h"

static_assert(RECORD_KEY_BYTES == KEY_TEXT_BYTES, "a record's key is what an index key holds");

const char DBCHECK_USAGE[] =
    "usage: quorin check [NAME | INDEX DATA]\n"
    "Checks a board database and changes nothing.\n"
    "  (no arguments)  check dload, email and account in the board directory,\n"
    "                  and the board's quorin.toml when it has one\n"
    "  NAME            check NAME.idx with NAME.dat\n"
    "  INDEX DATA      check the index file INDEX with the data file DATA\n"
    "An index named dload, email or account (.idx) is checked as that board\n"
    "database: every record its size and under its own name.\n"
    "A pair that an interrupted replacement left is first made whole (said on\n"
    "standard error); a pair that changed while it was read (the host wrote)\n"
    "is not judged: run the check again when the host is idle.\n"
    "Exit status: 0 sound, 1 damaged or changed while read, 2 cannot be read.\n";

namespace {

constexpr char REBUILD_ADVICE[] = "run quorin repair, or have the host rebuild the index";

// Where the check's lines go: to standard output, or, while a check of
// `quorin check` runs, into this text, so that a pair that changed while it
// was read is not reported by what a half-written state looked like.
std::string* held_lines = nullptr;

int check_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int check_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[512];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (length >= 0 && static_cast<size_t>(length) >= sizeof small) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  } else if (length >= 0) {
    text.assign(small, static_cast<size_t>(length));
  }
  va_end(again);
  if (length < 0) return -1;
  if (held_lines != nullptr) {
    held_lines->append(text);
  } else {
    console_write(text.data(), text.size());
  }
  return length;
}

// What the board's three databases hold, the rules each record keeps: of
// its layout's size, filed by the index under the text of its key field.
struct RecordRules {
  const RecordLayout* layout;
  const char* record_words;
  const char* key_words;
  const char* name() const { return layout->name; }
  int16_t record_bytes() const { return static_cast<int16_t>(layout->record_bytes); }
  uint16_t key_at() const { return layout->fields[layout->key_field].offset; }
  uint16_t key_room() const { return layout->fields[layout->key_field].size; }
};
const RecordRules BOARD_DATABASES[] = {
    {&DOWNLOAD_LAYOUT, "a download record", "file name"},
    {&EMAIL_LAYOUT, "an e-mail record", "recipient's name"},
    {&ACCOUNT_LAYOUT, "an account record", "user name"},
};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_folded(const char* a, size_t a_length, const char* b, size_t b_length) {
  if (a_length != b_length) return false;
  for (size_t i = 0; i < a_length; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The board database an index file is, told by its name (any directory,
// letters in any case, ".idx" dropped); null for any other pair.
const RecordRules* board_database_of(const char* index_path) {
  const char* base = std::strrchr(index_path, '/');
  base = base ? base + 1 : index_path;
  size_t length = std::strlen(base);
  if (length >= 4 && same_folded(base + length - 4, 4, ".idx", 4)) length -= 4;
  for (const RecordRules& board : BOARD_DATABASES)
    if (same_folded(base, length, board.name(), std::strlen(board.name()))) return &board;
  return nullptr;
}

bool file_exists(const char* path) {
  int handle = dos_open(path, DOS_READ);
  if (handle < 0) return false;
  dos_close(handle);
  return true;
}

// The size of a file and its first two bytes (an index's block size); -1
// and 0 when it cannot be read.
struct FileStart {
  long size = -1;
  int block_size = 0;
};
FileStart file_start(const char* path) {
  FileStart start;
  int handle = dos_open(path, DOS_READ);
  if (handle < 0) return start;
  start.size = dos_seek(handle, 0, DOS_SEEK_END);
  uint8_t bytes[2];
  if (start.size >= 2 && dos_seek(handle, 0, DOS_SEEK_SET) == 0 && dos_read(handle, bytes, 2) == 2)
    start.block_size = load_u16(bytes);
  dos_close(handle);
  return start;
}

// Why the index library refused to open an index, what the sysop can do
// about it, and the library's code for a bug report. `system_reason` is the
// system's words for the last failed file service, taken at once.
std::string open_failure_words(const char* index_path, const std::string& system_reason) {
  const int error = index_error, site = index_error_site;
  const FileStart start = file_start(index_path);
  char words[400];
  switch (error) {
    case IXE_ATTACH:
      if (start.size >= 0 && start.size < 2) {
        std::snprintf(words, sizeof words,
                      "the file is %ld bytes long, too short to be an index (error %d at %d); "
                      "restore it from a backup, or %s",
                      start.size, error, site, REBUILD_ADVICE);
      } else {
        std::snprintf(words, sizeof words,
                      "the file cannot be opened: %s (error %d at %d); check that it exists "
                      "and that you may read it",
                      system_reason.empty() ? "unknown reason" : system_reason.c_str(), error,
                      site);
      }
      break;
    case IXE_GET:
      if (start.block_size > 0 && start.size >= 0 && start.size < start.block_size) {
        std::snprintf(words, sizeof words,
                      "its header (block 0) cannot be read: the file is %ld bytes long, shorter "
                      "than one block of %d bytes, so it was cut short (error %d at %d); restore "
                      "it from a backup, or %s",
                      start.size, start.block_size, error, site, REBUILD_ADVICE);
      } else {
        std::snprintf(words, sizeof words,
                      "its header (block 0) cannot be read: %s (error %d at %d); check the disk, "
                      "then check again",
                      system_reason.empty() ? "read error" : system_reason.c_str(), error, site);
      }
      break;
    case IXE_CHECK_WORD:
      std::snprintf(words, sizeof words,
                    "its header (block 0) is not that of an index: its check word does not "
                    "match, or it names blocks the file does not have (error %d at %d); it is "
                    "not an index file, or it is damaged: restore it from a backup, or %s",
                    error, site, REBUILD_ADVICE);
      break;
    case IXE_NODE_SIZE:
      std::snprintf(words, sizeof words,
                    "its block size of %d bytes (its first two bytes) is larger than the %d "
                    "bytes this program reads (error %d at %d); it is not an index of this "
                    "board, or it is damaged",
                    start.block_size, index_block_size(), error, site);
      break;
    case IXE_NO_MEMORY:
      std::snprintf(words, sizeof words,
                    "out of memory (error %d at %d); free some memory and check again", error,
                    site);
      break;
    default:
      std::snprintf(words, sizeof words, "the index library refused it (error %d at %d)", error,
                    site);
      break;
  }
  return words;
}

// "label: file" for the lines about one file; the label alone when it is
// that file's name already (dbcheck INDEX DATA labels the pair by INDEX).
std::string place(const char* label, const char* path) {
  if (std::strcmp(label, path) == 0) return label;
  return std::string(label) + ": " + path;
}

// The fault lines of one file of the pair: each counted, the first ones
// shown.
struct FaultLines {
  std::string where;
  uint32_t* faults;
  static constexpr uint32_t SHOWN_MAX = 20;

  void say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (++*faults > SHOWN_MAX) return;
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    check_printf("%s: %s\n", where.c_str(), text);
  }
};

// A stored text shown in double quotes, with what is not a printable
// character as \xNN, so that damage shows as it is.
std::string quoted(const char* text, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out + "\"";
}

// One index entry as the walk met it: its record position and its key
// text (valid only when key_sound).
struct EntrySeen {
  int32_t position;
  bool key_sound;
  uint8_t key_length;  // characters before the end mark
  char key[KEY_TEXT_BYTES];
};

// The bytes a record takes in the data file, its length word included.
struct RecordRange {
  int32_t start;
  int32_t bytes;
};

// Every record's range. Most records have one size (the first one's) and,
// written one after another, lie whole steps of it apart: each such record
// is one bit in a table of the data file's slots of that size. The others,
// and a second entry for a slot, are kept as they are: a start alone where
// they have the usual size, whole otherwise.
struct RecordRanges {
  int32_t data_size = 0;
  int32_t usual_bytes = -1;
  int32_t phase = 0;  // the offset of slot 0
  std::vector<uint64_t> slots;
  uint32_t slot_count = 0;
  std::vector<int32_t> usual;  // starts
  std::vector<RecordRange> others;
  RecordRange last{0, 0};

  void add(RecordRange range) {
    if (usual_bytes < 0 && range.bytes > 0) {
      usual_bytes = range.bytes;
      phase = range.start % usual_bytes;
      slot_count = static_cast<uint32_t>((data_size - phase) / usual_bytes + 1);
      slots.assign((slot_count + 63) / 64, 0);
    }
    last = range;
    if (range.bytes != usual_bytes) {
      others.push_back(range);
      return;
    }
    const int32_t from_phase = range.start - phase;
    if (from_phase >= 0 && from_phase % usual_bytes == 0) {
      const uint32_t slot = static_cast<uint32_t>(from_phase / usual_bytes);
      const uint64_t bit = uint64_t{1} << (slot % 64);
      if (slot < slot_count && (slots[slot / 64] & bit) == 0) {
        slots[slot / 64] |= bit;
        return;
      }
    }
    usual.push_back(range.start);
  }
  void sort() {
    std::sort(usual.begin(), usual.end());
    std::sort(others.begin(), others.end(),
              [](const RecordRange& a, const RecordRange& b) { return a.start < b.start; });
  }
};

// The ranges in the order of their starts, once sorted.
struct RangesInOrder {
  static constexpr int64_t NONE = INT64_MAX;
  const RecordRanges& ranges;
  size_t at_usual = 0, at_other = 0;
  size_t at_word = 0;
  uint64_t word_left = ranges.slots.empty() ? 0 : ranges.slots[0];

  // The lowest start of a usual-size range in a slot not yet taken.
  int64_t next_slot() {
    while (word_left == 0) {
      if (++at_word >= ranges.slots.size()) return NONE;
      word_left = ranges.slots[at_word];
    }
    const uint64_t slot = at_word * 64 + static_cast<uint64_t>(__builtin_ctzll(word_left));
    return ranges.phase + static_cast<int64_t>(slot) * ranges.usual_bytes;
  }
  bool next(RecordRange* range) {
    const int64_t slot_start = next_slot();
    const int64_t usual_start =
        at_usual < ranges.usual.size() ? ranges.usual[at_usual] : NONE;
    const int64_t other_start =
        at_other < ranges.others.size() ? ranges.others[at_other].start : NONE;
    const int64_t lowest_usual = std::min(slot_start, usual_start);
    if (lowest_usual == NONE && other_start == NONE) return false;
    if (lowest_usual <= other_start) {
      if (slot_start <= usual_start) {
        word_left &= word_left - 1;
      } else {
        ++at_usual;
      }
      *range = {static_cast<int32_t>(lowest_usual), ranges.usual_bytes};
    } else {
      *range = ranges.others[at_other++];
    }
    return true;
  }
};

struct DataFile {
  int handle = -1;
  int32_t size = 0;
};

bool read_at(const DataFile& data, int32_t offset, uint8_t* out, uint32_t count) {
  if (dos_seek(data.handle, offset, DOS_SEEK_SET) != offset) return false;
  return dos_read(data.handle, out, count) == static_cast<int32_t>(count);
}

// Checks the records of a run of entries, read in file order: each lies
// wholly in the data file with a length above 0, and in a board database is
// a whole record of its kind under the entry's own name. Adds each record's
// range for the overlap check.
void check_records(std::vector<EntrySeen>& entries, const DataFile& data,
                   const RecordRules* board, FaultLines& lines,
                   RecordRanges& ranges) {
  std::sort(entries.begin(), entries.end(),
            [](const EntrySeen& a, const EntrySeen& b) { return a.position < b.position; });
  const uint32_t head_bytes = 2u + (board ? board->key_at() + board->key_room() : 0u);
  // The heads of the run's records are handed to the kernel together; one
  // that does not come whole is read again alone, for the words of why.
  std::vector<uint8_t> heads(entries.size() * head_bytes);
  std::vector<DosReadRequest> requests;
  std::vector<int32_t> request_of(entries.size(), -1);
  requests.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const int32_t position = entries[i].position;
    if (i > 0 && entries[i - 1].position == position) continue;
    if (position < 0 || data.size < 2 || position > data.size - 2) continue;
    const uint32_t available = static_cast<uint32_t>(data.size - position);
    request_of[i] = static_cast<int32_t>(requests.size());
    requests.push_back({position, std::min(head_bytes, available), &heads[i * head_bytes], 0});
  }
  dos_read_many(data.handle, requests.data(), static_cast<uint32_t>(requests.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* head = &heads[i * head_bytes];
    const EntrySeen& entry = entries[i];
    const long at = entry.position;
    // Every entry adds one range. A second entry for one record adds the
    // same one again, for the duplicate check to name.
    if (i > 0 && entries[i - 1].position == entry.position) {
      ranges.add(ranges.last);
      continue;
    }
    if (entry.position < 0 || data.size < 2 || entry.position > data.size - 2) {
      ranges.add({entry.position, 0});
      lines.say("an entry points to offset %ld, outside the data file", at);
      continue;
    }
    const uint32_t available = static_cast<uint32_t>(data.size - entry.position);
    const uint32_t wanted = std::min(head_bytes, available);
    const bool fetched =
        request_of[i] >= 0 && requests[static_cast<size_t>(request_of[i])].done == static_cast<int32_t>(wanted);
    if (!fetched && !read_at(data, entry.position, head, wanted)) {
      ranges.add({entry.position, 0});
      lines.say("the record length at offset %ld cannot be read: %s", at,
                dos_error_text()[0] != '\0' ? dos_error_text() : "the file ends before it");
      continue;
    }
    const int16_t length = load_s16(head);
    if (length <= 0) {
      ranges.add({entry.position, 2});
      if (length < 0)
        lines.say("the record at offset %ld has a negative length", at);
      else
        lines.say("the record at offset %ld is empty (length 0), so no program can read it", at);
      continue;
    }
    if (length > data.size - 2 - entry.position) {
      ranges.add({entry.position, data.size - entry.position});
      lines.say("the record at offset %ld runs past the end of the data file", at);
      continue;
    }
    ranges.add({entry.position, 2 + length});
    if (board == nullptr) continue;
    const RecordSoundness soundness = record_soundness(
        *board->layout, head + 2, static_cast<size_t>(length), entry.key, entry.key_length);
    if (soundness == RECORD_LENGTH_WRONG) {
      lines.say("the record at offset %ld is %d bytes long, but %s is %d bytes", at, length,
                board->record_words, board->record_bytes());
    } else if (soundness == RECORD_KEY_DIFFERS && entry.key_sound) {
      // An unsound key is reported with its entry already.
      const char* field = reinterpret_cast<const char*>(head + 2 + board->key_at());
      const size_t field_length = slot_length(head + 2 + board->key_at(), board->key_room());
      lines.say("the record at offset %ld holds the %s %s, but its index entry's key is %s", at,
                board->key_words, quoted(field, field_length).c_str(),
                quoted(entry.key, entry.key_length).c_str());
    }
  }
  entries.clear();
}

// Two entries for one record, and records whose bytes overlap (a range of
// no bytes is a record reported already, left out). *covered gets the
// bytes the records take together, each byte counted once.
// REQUIRES: ranges sorted by start. Returns the distinct records.
uint32_t check_ranges(const RecordRanges& ranges, FaultLines& lines, int64_t* covered) {
  *covered = 0;
  uint32_t distinct = 0;
  int64_t reach = -1;          // the furthest end of a record met so far
  int32_t reaching_start = 0;  // the record that reaches it
  RangesInOrder in_order{ranges};
  RecordRange range{0, 0};
  bool first = true;
  int32_t previous_start = 0;
  while (in_order.next(&range)) {
    const bool again = !first && previous_start == range.start;
    first = false;
    previous_start = range.start;
    if (again) {
      lines.say("two index entries lead to the same record at offset %ld",
                static_cast<long>(range.start));
      continue;
    }
    ++distinct;
    if (range.bytes == 0) continue;
    const int64_t end = static_cast<int64_t>(range.start) + range.bytes;
    if (range.start < reach) {
      lines.say(
          "the record at offset %ld overlaps the record at offset %ld, which takes bytes "
          "%ld to %ld",
          static_cast<long>(range.start), static_cast<long>(reaching_start),
          static_cast<long>(reaching_start), static_cast<long>(reach - 1));
    }
    if (end > reach) {
      *covered += end - std::max<int64_t>(reach, range.start);
      reach = end;
      reaching_start = range.start;
    }
  }
  return distinct;
}

// The record manager keeps a key as a text and its end mark in 32 bytes; a
// key that is not such a text cannot be carried from one step to the next,
// so every program stops at it.
void check_key(const uint8_t* key, int length, EntrySeen* entry, FaultLines& lines) {
  const long at = entry->position;
  entry->key_sound = false;
  if (length > KEY_TEXT_BYTES) {
    lines.say(
        "the index entry for the record at offset %ld has a key of %d bytes, more than the "
        "%d a key may have, so the programs stop there; %s",
        at, length, KEY_TEXT_BYTES, REBUILD_ADVICE);
    return;
  }
  const void* end_mark = length > 0 ? std::memchr(key, 0, static_cast<size_t>(length)) : nullptr;
  if (end_mark == nullptr || static_cast<const uint8_t*>(end_mark) != key + length - 1) {
    lines.say(
        "the index entry for the record at offset %ld has a key %s that does not end with "
        "the end of its text, so the programs stop there; %s",
        at, quoted(reinterpret_cast<const char*>(key), static_cast<size_t>(length)).c_str(),
        REBUILD_ADVICE);
    return;
  }
  entry->key_sound = true;
  entry->key_length = static_cast<uint8_t>(length - 1);
  std::memcpy(entry->key, key, static_cast<size_t>(length - 1));
}

// The entries as the structure check hands them on, in key order: each
// key checked at once, and the records checked a run at a time, read in
// file order, so that the entries held are one run however large the
// database is.
struct EntryWalk {
  static constexpr size_t RUN_ENTRIES = 4096;
  const DataFile& data;
  const RecordRules* board;
  FaultLines& index_lines;
  FaultLines& data_lines;
  RecordRanges& ranges;
  std::vector<EntrySeen> run;
};

void take_entry(void* context, const uint8_t* key, uint16_t length, int32_t position) {
  EntryWalk& walk = *static_cast<EntryWalk*>(context);
  EntrySeen entry{};
  entry.position = position;
  check_key(key, length, &entry, walk.index_lines);
  walk.run.push_back(entry);
  if (walk.run.size() == EntryWalk::RUN_ENTRIES)
    check_records(walk.run, walk.data, walk.board, walk.data_lines, walk.ranges);
}

}  // namespace

DbCheckOutcome dbcheck_pair(const char* label, const char* index_path, const char* data_path,
                            DbCheckSummary* summary) {
  const RecordRules* board = board_database_of(index_path);
  return dbcheck_pair_as(label, index_path, data_path, board ? board->layout : nullptr, summary);
}

DbCheckOutcome dbcheck_pair_as(const char* label, const char* index_path, const char* data_path,
                               const RecordLayout* layout, DbCheckSummary* summary) {
  *summary = DbCheckSummary{};
  const std::string index_place = place(label, index_path);
  const std::string data_place = place(label, data_path);
  // Read-only: the check never writes, and a board whose files may not be
  // written can still be checked.
  IndexHandle* index = index_open_read_only(index_path, nullptr);
  if (!index) {
    const std::string system_reason = dos_error_text();
    check_printf("%s: cannot read %s: %s\n", label, index_path,
                   open_failure_words(index_path, system_reason).c_str());
    return DBCHECK_UNREADABLE;
  }

  // The data file is opened first, so that its records are checked as the
  // structure check passes each leaf and no block of the index is read twice.
  DataFile data;
  data.handle = dos_open(data_path, DOS_READ);
  const std::string data_failure = data.handle < 0 ? dos_error_text() : "";
  if (data.handle >= 0) data.size = dos_seek(data.handle, 0, DOS_SEEK_END);

  uint32_t faults = 0;
  FaultLines index_lines{index_place, &faults};
  FaultLines data_lines{data_place, &faults};
  const RecordRules* board = nullptr;
  for (const RecordRules& each : BOARD_DATABASES)
    if (each.layout == layout) board = &each;

  IndexCheckReport report{};
  RecordRanges ranges;
  ranges.data_size = data.size;
  // What the entries showed is held until the structure is known sound: a
  // broken tree is reported by its fault alone.
  std::string* const outer_lines = held_lines;
  std::string entry_lines;
  held_lines = &entry_lines;
  int16_t checked;
  if (data.handle >= 0) {
    EntryWalk walk{data, board, index_lines, data_lines, ranges, {}};
    walk.run.reserve(EntryWalk::RUN_ENTRIES);
    checked = index_check_visiting(index, &report, take_entry, &walk);
    if (checked == 1) check_records(walk.run, data, board, data_lines, ranges);
  } else {
    checked = index_check(index, &report);
  }
  held_lines = outer_lines;
  summary->height = report.height;
  summary->blocks_in_use = report.tree_blocks;
  summary->blocks_free = report.free_blocks;
  summary->entries = report.entries;
  index_close(index);
  if (checked < 0) {
    check_printf("%s: cannot read %s: %s; check the disk, then check again\n", label, index_path,
                   report.fault);
    if (data.handle >= 0) dos_close(data.handle);
    return DBCHECK_UNREADABLE;
  }
  if (checked == 0) {
    // The tree itself is broken; its entries cannot be trusted to lead to
    // records, so what they led to is not reported.
    check_printf("%s: %s\n", index_place.c_str(), report.fault);
    summary->faults = 1;
    if (data.handle >= 0) dos_close(data.handle);
    check_printf("%s: DAMAGED: the index must be rebuilt (quorin repair, or the host)\n", label);
    return DBCHECK_DAMAGED;
  }
  if (data.handle < 0) {
    check_printf("%s: cannot read %s: the file cannot be opened: %s\n", label, data_path,
                   data_failure.c_str());
    return DBCHECK_UNREADABLE;
  }
  if (held_lines != nullptr) {
    held_lines->append(entry_lines);
  } else {
    console_write(entry_lines.data(), entry_lines.size());
  }

  ranges.sort();
  int64_t covered = 0;
  const uint32_t distinct = check_ranges(ranges, data_lines, &covered);
  dos_close(data.handle);
  if (faults > FaultLines::SHOWN_MAX)
    check_printf("%s: ... %lu more faults\n", label,
                   static_cast<unsigned long>(faults - FaultLines::SHOWN_MAX));
  if (faults > 0)
    check_printf(
        "%s: the programs may stop at, skip or misread the records above; restore %s "
        "and %s together from a backup, or %s\n",
        label, index_path, data_path, REBUILD_ADVICE);

  summary->records_referenced = distinct;
  summary->faults = faults;
  check_printf(
      "%s: %s: %lu entries, height %u, %lu blocks in use, %lu free, %lu records referenced\n",
      label, faults ? "DAMAGED" : "sound", static_cast<unsigned long>(summary->entries),
      static_cast<unsigned>(summary->height), static_cast<unsigned long>(summary->blocks_in_use),
      static_cast<unsigned long>(summary->blocks_free),
      static_cast<unsigned long>(summary->records_referenced));
  summary->data_bytes = data.size;
  summary->dead_bytes = data.size - covered;
  if (faults == 0 && summary->data_bytes > 0 && summary->dead_bytes == summary->data_bytes) {
    // An index that leads to nothing at all more likely lost its entries
    // than saw every record deleted; compacting it would empty the data file.
    check_printf("%s: no entry leads to any of the %lld bytes of %s: unless every record was "
                   "deleted, the index has lost them: run quorin repair, which puts them back "
                   "(quorin compact would remove them all)\n",
                   label, static_cast<long long>(summary->data_bytes), data_path);
  } else if (faults == 0) {
    check_printf("%s: dead space: %lld of the %lld bytes of %s hold no record an entry leads "
                   "to (quorin compact reclaims them)\n",
                   label, static_cast<long long>(summary->dead_bytes),
                   static_cast<long long>(summary->data_bytes), data_path);
  }
  return faults ? DBCHECK_DAMAGED : DBCHECK_SOUND;
}

namespace {

// Names the temporary files an interrupted writer left beside the pair,
// which the check leaves for the next writer of the pair to remove.
void name_leftovers(const char* label, const std::vector<std::string>& leftovers) {
  if (leftovers.empty()) return;
  std::string names;
  for (const std::string& name : leftovers) names += (names.empty() ? "" : ", ") + name;
  check_printf("%s: %zu temporary file%s that an interrupted run left: %s; the next quorin "
               "compact, repair or import of the pair removes %s\n",
               label, leftovers.size(), leftovers.size() == 1 ? "" : "s", names.c_str(),
               leftovers.size() == 1 ? "it" : "them");
}

// Checks a pair under the suite's shared locks, so that no program of the
// suite changes it meanwhile; one that has it locked for changing is named
// and the pair is not read. Where no lock can be had the check goes on: it
// changes nothing. A pair that a crash left half replaced is made whole
// first (or not read). The host takes no locks: a pair whose fingerprint
// differs after the check from before it changed while it was read, and
// what the check saw of it says nothing about damage.
DbCheckOutcome check_locked(const char* label, const char* index_path, const char* data_path,
                            DbCheckSummary* summary) {
  *summary = DbCheckSummary{};
  PairRecovery recovery;
  if (record_recover_pair(index_path, data_path, "quorin check", RECOVER_TO_CHECK, nullptr,
                          &recovery) != 1) {
    check_printf("%s: not checked: an interrupted change of the pair is pending (said above)\n",
                 label);
    return DBCHECK_UNREADABLE;
  }
  name_leftovers(label, recovery.leftovers);
  // The reader's policy (board_lock_to_read), said on standard output as
  // the check's findings are.
  BoardLock lock;
  char holder[128];
  const char* file = index_path;
  const int locked = record_lock_pair(&lock.locks, index_path, data_path, RECORD_READ_ONLY, holder,
                                      sizeof holder, &file);
  lock.held = locked == 1;
  if (locked == 0) {
    check_printf("%s: cannot check %s: in use by %s, which is changing it; check again when "
                 "it has finished\n",
                 label, file, holder);
    return DBCHECK_UNREADABLE;
  }
  PairFingerprint before, after;
  const bool fingerprinted = pair_fingerprint_take(index_path, data_path, true, &before) == 1;
  std::string lines;
  held_lines = &lines;
  DbCheckOutcome outcome = dbcheck_pair(label, index_path, data_path, summary);
  held_lines = nullptr;
  const bool changed = fingerprinted && (pair_fingerprint_take(index_path, data_path, true,
                                                               &after) != 1 ||
                                         !pair_fingerprints_equal(before, after));
  if (changed) {
    *summary = DbCheckSummary{};
    check_printf("%s: changed while it was read: run it again when the host is idle\n", label);
    return DBCHECK_CHANGED;
  }
  console_write(lines.data(), lines.size());
  return outcome;
}

// NAME.idx and NAME.dat by the names they have, in any letter case
// (DLOAD.IDX on a board from a DOS disk). False after saying so when one is
// there under two names that differ only in case: which one the host
// reads, and so which one to check, cannot be known.
bool find_pair(const std::string& name, std::string* index, std::string* data) {
  char real[SAFE_PATH_BYTES];
  for (auto [suffix, path] : {std::pair{".idx", index}, std::pair{".dat", data}}) {
    if (board_name_find((name + suffix).c_str(), real, sizeof real) < 0) {
      say("%s", dos_error_text());
      return false;
    }
    *path = real;
  }
  return true;
}

}  // namespace

int dbcheck_run(const CommandLine& line, std::vector<DbCheckReport>* reports) {
  report_begin("quorin check");
  const std::vector<std::string>& operands = line.operands;
  if (operands.size() > 2) return refuse("'%s' is one word too many", operands[2].c_str());
  // A pair is two files that are read more than once: standard input is none.
  if (!operands.empty() && operands[0][0] == '-')
    return refuse("'%s' is not a database: name it as NAME, or as INDEX DATA", operands[0].c_str());

  struct Pair {
    std::string label, index, data;
  };
  std::vector<Pair> pairs;
  if (operands.size() == 2) {
    pairs.push_back({operands[0], operands[0], operands[1]});
  } else if (operands.size() == 1) {
    std::string name = operands[0];
    std::string index, data;
    if (!find_pair(name, &index, &data)) return DBCHECK_UNREADABLE;
    pairs.push_back({name, index, data});
  } else {
    for (const char* name : {"dload", "email", "account"}) {
      std::string index, data;
      if (!find_pair(name, &index, &data)) return DBCHECK_UNREADABLE;
      if (file_exists(index.c_str()) || file_exists(data.c_str()))
        pairs.push_back({name, index, data});
    }
    if (pairs.empty()) {
      say("no dload, email or account database in this directory");
      return 2;
    }
  }

  // A larger pool than the dumps use: the checker reads every block once and
  // the leaf walk benefits from keeping the upper levels cached.
  if (index_init(64, 0) != IX_OK) {
    say("cannot start the index library (out of memory)");
    return 2;
  }
  int worst = DBCHECK_SOUND;
  for (const Pair& pair : pairs) {
    DbCheckSummary summary;
    const DbCheckOutcome outcome =
        check_locked(pair.label.c_str(), pair.index.c_str(), pair.data.c_str(), &summary);
    if (reports != nullptr) reports->push_back({pair.label, pair.index, pair.data, outcome, summary});
    worst = std::max(worst, outcome == DBCHECK_CHANGED ? static_cast<int>(DBCHECK_DAMAGED)
                                                       : static_cast<int>(outcome));
  }
  index_terminate();
  console_flush();
  return worst;
}
