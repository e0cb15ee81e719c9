#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "store/record/record.h"
#include "store/record/recovery.h"

namespace {

// A text that fills all KEY_TEXT_BYTES without a terminator gives KEY_TEXT_BYTES, not a read
// beyond the field.
size_t key_text_length(const char* text) { return strnlen(text, KEY_TEXT_BYTES); }

}  // namespace

// Accepts an entry only if it sorts after the last accepted one, by key and then by record
// position, so links that loop back cannot keep a walk going forever. After "alpha" at 500,
// "alpha" at 700 is accepted, but "alpha" at 500 or at 300 is refused. A refusal leaves the count
// and the remembered entry as they were.
bool record_walk_advance(RecordWalk* walk, const KeyBuffer& key) {
  size_t length = key_text_length(key.key_text);
  if (walk->started) {
    // Lengths count the terminator, as every key the record manager stores.
    int16_t order = default_key_compare(
        reinterpret_cast<const uint8_t*>(walk->key_text),
        static_cast<uint16_t>(std::strlen(walk->key_text) + 1),
        reinterpret_cast<const uint8_t*>(key.key_text), static_cast<uint16_t>(length + 1));
    bool after = order < 0 || (order == 0 && key.record_position > walk->record_position);
    if (!after) {
      walk->refused = true;
      return false;
    }
  }
  walk->started = true;
  ++walk->entries;
  std::memcpy(walk->key_text, key.key_text, length);
  walk->key_text[length] = '\0';
  walk->record_position = key.record_position;
  return true;
}

// True only when the listing is whole. A change by another program can itself upset the order or
// lose the place, so it is reported instead of damage, though the result is false either way.
bool record_walk_finish(const PositionBlock* block, const RecordWalk& walk, int16_t status,
                        const char* program, const char* index_path, const char* data_path) {
  const unsigned long read = walk.entries;
  const char* records = read == 1 ? "record" : "records";
  const bool changed = record_database_changed(block);
  bool whole = true;
  console_flush();
  if (changed) {
    console_error_printf(
        "%s: %s and %s changed while they were read (another program wrote to them); the "
        "listing may be incomplete\n",
        program, index_path, data_path);
    whole = false;
  }
  if (walk.refused || block->lost_place) {
    if (!changed) {
      console_error_printf("%s: %s: the index is damaged after %lu %s: %s; listing stopped (run "
                           "quorin check, then restore or rebuild the index)\n",
                           program, index_path, read, records,
                           walk.refused ? "its entries are out of order"
                                        : "the entry of the last one cannot be found again");
    }
    return false;
  }
  // IX_AFTER_LAST is the normal end of a walk and IX_OK is accepted as well; any other status
  // means a read failed. With 41 entries accepted, the message names record 42.
  if (status != IX_AFTER_LAST && status != IX_OK) {
    console_error_printf("%s: %s: cannot read record %lu in index order (status %d); listing "
                         "stopped\n",
                         program, data_path, read + 1, status);
    whole = false;
  }
  return whole;
}

namespace {

// Why a file cannot be opened, learnt afresh: the library's last file error
// may be older than the failure in question. Empty when the file opens,
// which is then not the trouble.
std::string open_failure_reason(const char* path, DosAccess access) {
  int handle = dos_open(path, access);
  if (handle < 0) return dos_error_text();
  dos_close(handle);
  return "";
}

// What the operator can do about a file that cannot be opened, by the
// reason the system gave.
const char* open_failure_advice(const std::string& reason) {
  // The reason is matched as text, so this depends on dos_error_text giving the wording of
  // strerror; a reason worded differently gets the general advice at the end.
  if (reason == std::strerror(ENOENT)) return "run this program in the board's directory";
  if (reason == std::strerror(EACCES) || reason == std::strerror(EPERM))
    return "check the file's permissions";
  if (reason == "not a regular file")
    return "the name must be the board's file itself, not a folder, pipe or device";
  return "check the file and the disk";
}

constexpr char REBUILD_ADVICE[] =
    "restore it from a backup, run quorin repair, or have the host rebuild the index";

// What the index library's refusal of an index means, and what to do.
struct IndexRefusal {
  int error;
  const char* why;
  const char* advice;
};
// IXE_ATTACH is not listed because its cause depends on whether the file can be opened, which
// open_failure_text finds out. Codes in neither place keep that function's default text.
constexpr IndexRefusal INDEX_REFUSALS[] = {
    {IXE_GET,
     "the index header cannot be read: the file is shorter than one block or a read failed",
     REBUILD_ADVICE},
    {IXE_CHECK_WORD, "not a usable index file: its header is damaged or it is no index",
     REBUILD_ADVICE},
    {IXE_DAMAGED, "not a usable index file: its header is damaged or it is no index", REBUILD_ADVICE},
    {IXE_NODE_SIZE, "not a usable index file: its blocks are larger than this program reads",
     REBUILD_ADVICE},
    {IXE_NO_MEMORY, "cannot open the index: out of memory", "close other programs and try again"},
};

// One line that says which file, why and what to do, and ends with the
// library's code in parentheses where the index library refused.
std::string open_failure_text(const PositionBlock& block, const char* index_path,
                              const char* data_path, RecordAccess access) {
  // The probe asks for the same access as the failed open, so a file that can be read but not
  // written still shows its permission error to a writer.
  const DosAccess file_access = access == RECORD_READ_ONLY ? DOS_READ : DOS_READ_WRITE;
  char line[512];
  // An index that is open means the data file was the one that failed.
  if (block.index != nullptr) {
    std::string reason = open_failure_reason(data_path, file_access);
    if (reason.empty()) reason = "it cannot be read";
    std::snprintf(line, sizeof line, "%s: cannot open the data file: %s; %s", data_path,
                  reason.c_str(), open_failure_advice(reason));
    return line;
  }
  const int error = index_error;  // taken before a probe can change it
  std::string why = "cannot open the index: the index library failed";
  std::string advice = "run quorin check on it";
  for (const IndexRefusal& refusal : INDEX_REFUSALS) {
    if (refusal.error == error) {
      why = refusal.why;
      advice = refusal.advice;
    }
  }
  if (error == IXE_ATTACH) {
    // If the file itself opens, the attach failed over its content, not over its path or
    // permissions.
    const std::string reason = open_failure_reason(index_path, file_access);
    if (reason.empty()) {
      why = "not an index file: it is empty or too short to hold a header";
      advice = REBUILD_ADVICE;
    } else {
      why = "cannot open the index: " + reason;
      advice = open_failure_advice(reason);
    }
  }
  std::snprintf(line, sizeof line, "%s: %s (index error %d); %s", index_path, why.c_str(), error,
                advice.c_str());
  return line;
}

}  // namespace

bool record_open_database(PositionBlock* block, int16_t buffer_count, const char* index_path,
                          const char* data_path, const char* program, RecordAccess access) {
  if (index_init(buffer_count, 0) != IX_OK) {
    console_error_printf("%s: cannot start the index library: out of memory (index error %d)\n",
                         program, index_error);
    return false;
  }
  *block = PositionBlock{};
  block->data_handle = -1;
  // A pair a crash left half replaced or half changed is made whole first,
  // or not read at all.
  if (record_recover_pair(index_path, data_path, program, RECOVER_TO_READ, nullptr, nullptr) != 1) {
    index_terminate();
    return false;
  }
  char holder[128];
  const char* locked_file = index_path;
  const int locked = record_lock_pair(&block->locks, index_path, data_path, access, holder,
                                      sizeof holder, &locked_file);
  if (locked == 0) {
    // Only a program changing the files keeps a reader out.
    console_error_printf("%s: %s: in use by %s%s; nothing was %s: run %s again when it has "
                         "finished\n",
                         program, locked_file, holder,
                         access == RECORD_READ_ONLY ? ", which is changing it" : "",
                         access == RECORD_READ_ONLY ? "read" : "changed", program);
    index_terminate();
    return false;
  }
  const std::string lock_failure = locked < 0 ? dos_error_text() : "";
  int16_t length = 0;
  KeyBuffer key{};
  if (record_open(block, index_path, data_path, 1, access) != 1) {
    const std::string reason = open_failure_text(*block, index_path, data_path, access);
    console_error_printf("%s: %s\n", program, reason.c_str());
    record_call(RM_CLOSE, block, nullptr, &length, &key, 0);
    index_terminate();
    return false;
  }
  // A reader may go on where no lock can be had: it changes nothing. A
  // writer may not.
  if (locked < 0 && access == RECORD_READ_WRITE) {
    console_error_printf("%s: %s: cannot lock it for changing: %s; nothing was changed\n",
                         program, locked_file, lock_failure.c_str());
    record_call(RM_CLOSE, block, nullptr, &length, &key, 0);
    index_terminate();
    return false;
  }
  return true;
}
