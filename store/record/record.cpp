// The record manager over a data file of length-prefixed records and its
// index. A record on disk is a 2-byte little-endian length followed by that
// many bytes; its record position is the offset of the length word.
#include "store/record/record.h"

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "store/record/data_file.h"
#include "store/record/journal.h"
#include "store/record/record_testing.h"

namespace {

// These values share one int16_t with the index's IX_ codes, and the functions below pass an index
// status straight through, so a caller can receive either kind. RM_DATA_FILE_CLOSED comes from
// update_record alone, when the entry is in the index but no data file is open to hold the new
// text.
constexpr int16_t RM_OK = 1;
constexpr int16_t RM_FAILED = -1;
constexpr int16_t RM_DATA_FILE_CLOSED = 2;

// The index can be open without the data file. Most operations then still work on the index and
// deliver keys and positions with no record bytes, which is why this is asked before the data file
// is touched.
bool data_file_open(const PositionBlock* block) { return block->data_handle >= 0; }

// The key as the index stores it: the text with its terminator, so that a
// search never matches on a prefix. -1 when the 32-byte slot holds no
// terminator.
int index_key_length(const KeyBuffer* key) {
  // The search is bounded by the slot, so an unterminated key cannot run into the fields after it.
  // The terminator is counted: "AB" gives 3 and an empty text gives 1, so a valid key never has
  // length 0.
  const void* end = std::memchr(key->key_text, 0, KEY_TEXT_BYTES);
  if (end == nullptr) return -1;
  return static_cast<int>(static_cast<const char*>(end) - key->key_text) + 1;
}

const uint8_t* key_bytes(const KeyBuffer* key) {
  return reinterpret_cast<const uint8_t*>(key->key_text);
}

// This overwrites the caller's key text with that of the entry under the cursor. A function that
// still needs the text it was called with must copy the key buffer first, as get_greater and
// delete_record do.
int16_t copy_current_key(const PositionBlock* block, KeyBuffer* key) {
  return index_current_key(block->index, reinterpret_cast<uint8_t*>(key->key_text),
                           KEY_TEXT_BYTES);
}

// Reads the record at the key buffer's position into `data`, never storing
// more than `capacity` bytes. The stored length goes into the key buffer;
// the data length becomes the number of bytes delivered.
int16_t read_record(const PositionBlock* block, KeyBuffer* key, void* data, int16_t capacity,
                    int16_t* data_length) {
  return data_read_record(block, key, data, capacity, data_length);
}

// The common end of the stepping reads: after a positioning status, copy the
// key under the cursor and read its record.
// A step forward reads through the walk's read-ahead (data_file.h).
int16_t finish_step(const PositionBlock* block, KeyBuffer* key, void* data, int16_t capacity,
                    int16_t* data_length, int16_t status, bool forward = false) {
  if (status == IX_OK) status = copy_current_key(block, key);
  // Only IX_OK leads to a read. With the data file closed the status stays IX_OK and the length
  // becomes 0, so the caller gets the key of the entry without its record.
  if (status == IX_OK && data_file_open(block))
    return forward ? data_read_walked_record(block, key, data, capacity, data_length)
                   : read_record(block, key, data, capacity, data_length);
  *data_length = 0;
  return status;
}

// Every write through a block that may write the board's pair goes
// through the pair's journal.
void journal_pair(PositionBlock* block, const char* index_path, const char* data_path) {
  // The block owns this object until unjournal_pair deletes it. Both files must already be open,
  // because the journal is attached to their handles.
  block->journal = new RecordJournal();
  journal_attach(block->journal, index_path, data_path, index_file_handle(block->index),
                 block->data_handle);
}

// A null journal is a normal state meaning that the block's writes are not journaled; the change
// calls and record_call all test for it. Clearing the pointer makes a second call do nothing.
void unjournal_pair(PositionBlock* block) {
  if (block->journal == nullptr) return;
  journal_detach(block->journal);
  delete block->journal;
  block->journal = nullptr;
}

int16_t open_pair(PositionBlock* block, const char* index_path, const char* data_path,
                  int16_t key_number, RecordAccess access, bool journaled = true) {
  const bool read_only = access == RECORD_READ_ONLY;
  // All of these fields are set before the first step that can fail, so that close_pair on a block
  // whose open failed finds a null journal and a handle of -1 instead of leftover memory.
  block->journal = nullptr;  // a block may come uninitialised
  block->data_handle = -1;
  block->read_only = read_only;
  block->data_end = -1;
  block->lost_place = false;
  if (index_path == nullptr) {
    block->index = nullptr;
  } else {
    block->index = read_only ? index_open_read_only(index_path, nullptr)
                             : index_open(index_path, nullptr);
  }
  // An index that did open is left in the block when the data file cannot be opened, so a failed
  // open still has to be followed by a close.
  if (block->index == nullptr || data_path == nullptr) return RM_FAILED;
  block->duplicates = key_number;
  int handle = dos_open(data_path, read_only ? DOS_READ : DOS_READ_WRITE);
  if (handle < 0) return RM_FAILED;
  block->data_handle = static_cast<int16_t>(handle);
  // The length at opening is the mark that record_database_changed later compares with the file's
  // current end.
  block->data_end = dos_seek(handle, 0, DOS_SEEK_END);
  data_file_opened(block);
  if (!read_only && journaled) journal_pair(block, index_path, data_path);
  return RM_OK;
}

// Both files are first created, then closed and opened again through open_pair, so that a new pair
// gets its block fields set in the same place as an existing one. If the data file cannot be
// created, the new index stays open in the block for close_pair.
int16_t create_pair(PositionBlock* block, const char* index_path, const char* data_path,
                    int16_t key_number) {
  block->data_handle = -1;
  block->index = index_path == nullptr ? nullptr : index_create(index_path, nullptr, 0);
  if (block->index == nullptr || data_path == nullptr) return RM_FAILED;
  block->duplicates = key_number;
  int handle = dos_create(data_path);
  if (handle < 0) return RM_FAILED;
  index_close(block->index);
  block->index = nullptr;
  dos_close(handle);
  // A pair this process makes is put in place whole by its maker.
  return open_pair(block, index_path, data_path, key_number, RECORD_READ_WRITE, false);
}

// Records the reason for record_change_failure to hand out and returns the failure status, so a
// caller can do both in one return. The block must have a journal.
int16_t change_failed(PositionBlock* block, const std::string& why) {
  block->journal->refusal = why;
  return RM_FAILED;
}

// The index's dirty blocks and header go out inside the change, journaled
// like every other write of it.
int16_t write_change_out(PositionBlock* block) {
  // The collected rewrites go out before the index, and a failure of either stops the change
  // before journal_commit is reached. The old refusal is read into the new message before
  // change_failed replaces it.
  if (data_flush_rewrites(block) != RM_OK)
    return change_failed(block, "the records cannot be written: " + block->journal->refusal);
  if (block->index != nullptr && index_flush(block->index) != IX_OK)
    return change_failed(block, std::string("the index cannot be written (index error ") +
                                    std::to_string(index_error) + "): " + dos_error_text());
  return RM_OK;
}

// Puts both files back and then renews what the block remembers of them. The rewrites held in
// memory are dropped first so that they cannot reach the data file after the old bytes are
// restored. Each failure returns early, leaving the block as far as it got, possibly with a null
// index.
int16_t roll_back_change(PositionBlock* block) {
  RecordJournal* journal = block->journal;
  data_drop_rewrites(block);
  // The cache's blocks of the change must not outlive it: written out
  // (journaled) so that the index can be closed clean and read again as
  // the rollback leaves it.
  const bool written = block->index == nullptr || index_flush(block->index) == IX_OK;
  // The error text is copied now because the file work of the rollback that follows may replace
  // it.
  const std::string flush_failure = written ? "" : dos_error_text();
  if (journal_rollback(journal) != 1) return RM_FAILED;
  if (!written) {
    return change_failed(block, "the index's changed blocks cannot be dropped (" + flush_failure +
                                    "); close the database and open it again");
  }
  if (block->index != nullptr) {
    index_close(block->index);
    // The cached index state belongs to the undone change, so the index is opened afresh. That
    // gives it a new file handle, and the journal has to be detached and attached again to follow
    // it.
    block->index = index_open(journal->index_path.c_str(), nullptr);
    if (block->index == nullptr)
      return change_failed(block, std::string("the index cannot be opened again (index error ") +
                                      std::to_string(index_error) + ")");
    journal_detach(journal);
    journal_attach(journal, journal->index_path.c_str(), journal->data_path.c_str(),
                   index_file_handle(block->index), block->data_handle);
  }
  data_file_opened(block);
  // The rollback may have changed the file's length, so the mark is taken again; with the old one
  // record_database_changed would report this block's own rollback as another program's change.
  block->data_end = dos_seek(block->data_handle, 0, DOS_SEEK_END);
  return RM_OK;
}

int16_t commit_change(PositionBlock* block) {
  RecordJournal* journal = block->journal;
  if (write_change_out(block) == RM_OK && journal_commit(journal) == 1) return RM_OK;
  // The reason is copied because roll_back_change writes its own reason into the same field when
  // it fails. The final message can then name both failures.
  const std::string why = journal->refusal;
  if (roll_back_change(block) != RM_OK)
    return change_failed(block, why + "; rolling back failed too: " + journal->refusal +
                                    " (the journal " + journal->path +
                                    " is left: quorin check puts the database back)");
  return change_failed(block, why + "; the change was rolled back");
}

// The order matters: an open change is committed while both handles still work, held appends are
// written next, and only then are the files closed, the journal detached and the locks released.
// Each step checks for a null or -1 field, since the commit's rollback may have left no index. A
// failed append write replaces an earlier RM_FAILED as the status.
int16_t close_pair(PositionBlock* block) {
  // Appends still held are written before anything is closed; the close
  // goes on whatever that gives. So is a change still open.
  int16_t status = RM_OK;
  if (block->journal != nullptr && block->journal->active && commit_change(block) != RM_OK)
    status = RM_FAILED;
  if (block->data_handle != -1 && data_file_closing(block) != RM_OK) status = RM_APPEND_FAILED;
  if (block->index != nullptr) index_close(block->index);
  if (block->data_handle != -1) dos_close(block->data_handle);
  unjournal_pair(block);
  record_unlock_pair(&block->locks);
  // Forget both, so a second close cannot close a handle that has since been
  // given to another file.
  block->index = nullptr;
  block->data_handle = -1;
  return status;
}

// The record is appended before its index entry is made, so the entry takes the position the
// append left in the key buffer, and a failed append adds no entry. With no data file open, the
// entry is made with the position the caller supplied.
int16_t insert_record(PositionBlock* block, const void* data, int16_t length, KeyBuffer* key,
                      int key_length) {
  key->record_length = length;
  if (data_file_open(block)) {
    int16_t status = data_append_record(block, key, data);
    if (status != RM_OK) return status;
  }
  return index_insert(block->index, key_bytes(key), static_cast<uint16_t>(key_length),
                      key->record_position, block->duplicates);
}

// Rewrites the record where it stands when the new text fits, and otherwise appends it and moves
// the index entry. With 100 bytes stored, 80 new bytes go in place; 120 go to the end of the file,
// and nothing here reclaims the old 100. The entry must match both key text and position, or the
// index status is returned and nothing is written.
int16_t update_record(PositionBlock* block, const void* data, int16_t length, KeyBuffer* key,
                      int key_length) {
  key->record_length = length;
  const KeyBuffer kept = *key;
  uint16_t key_size = static_cast<uint16_t>(key_length);
  int16_t status = index_find_entry(block->index, key_bytes(key), key_size, &key->record_position);
  if (status != IX_FOUND) return status;
  if (!data_file_open(block)) return RM_DATA_FILE_CLOSED;

  int16_t stored_length = 0;
  // If the stored length cannot be read there is no telling what fits, so the record takes the
  // appending path below.
  const bool stored_length_read = data_read_length(block, key->record_position, &stored_length);
  if (stored_length_read) key->record_length = stored_length;
  if (stored_length_read && key->record_length >= length) {
    status = data_rewrite_record(block, kept.record_position, length, data);
    key->record_length = length;
    return status;
  }

  // The key buffer may hold the stored length by now, and data_append_record takes the length from
  // there, not as an argument. Without this line a 120-byte record replacing one of 100 would be
  // appended as 100.
  key->record_length = length;
  status = data_append_record(block, key, data);
  if (status != RM_OK) return status;
  // The old entry goes only after the append has succeeded, so a failed append leaves the index
  // naming the old record. The kept copy is needed because the key buffer now holds the new
  // position.
  status = index_delete(block->index, key_bytes(&kept), key_size, kept.record_position);
  if (status != IX_OK) return status;
  return index_insert(block->index, key_bytes(key), key_size, key->record_position,
                      block->duplicates);
}

// Removes the entry from the index and hands back the record that follows it, leaving the key
// buffer on that follower so that a walk can go on. The status tells of the follower, not of the
// removal. The data file is only read here; the removed record's bytes stay in it.
int16_t delete_record(PositionBlock* block, void* data, int16_t capacity, int16_t* data_length,
                      KeyBuffer* key, int key_length) {
  const KeyBuffer kept = *key;
  uint16_t key_size = static_cast<uint16_t>(key_length);
  int16_t status = index_find_entry(block->index, key_bytes(key), key_size, &key->record_position);
  if (status != IX_FOUND) return status;

  status = index_next(block->index, &key->record_position);
  if (status == IX_OK) status = index_current(block->index, &key->record_position);
  if (status == IX_OK) status = copy_current_key(block, key);
  if (status == IX_OK) {
    status = read_record(block, key, data, capacity, data_length);
  } else {
    *data_length = 0;
  }

  // Reading the follower moved the index cursor and overwrote the key buffer, so the entry is
  // found again from the kept copy before it is removed.
  int32_t kept_position = kept.record_position;
  if (index_find_entry(block->index, key_bytes(&kept), key_size, &kept_position) == IX_FOUND)
    index_delete(block->index, key_bytes(&kept), key_size, kept.record_position);
  return status;
}

// Skips every entry with the caller's key text, since duplicates may share it, and reads the first
// one beyond. With entries A at 10, A at 50 and B at 20, asking for A passes both A entries and
// delivers B.
int16_t get_greater(PositionBlock* block, void* data, int16_t capacity, int16_t* data_length,
                    KeyBuffer* key, int key_length) {
  const KeyBuffer kept = *key;
  int16_t status =
      index_find(block->index, key_bytes(key), static_cast<uint16_t>(key_length),
                 &key->record_position);
  while (status != IX_AFTER_LAST && status != IX_ERROR) {
    status = copy_current_key(block, key);
    if (status != IX_OK) break;
    // A different text ends the loop with status still IX_OK from the copy, so IX_OK after the
    // loop means that the cursor stands on a greater key.
    if (std::strncmp(key->key_text, kept.key_text, KEY_TEXT_BYTES) != 0) break;
    status = index_next(block->index, &key->record_position);
  }
  if (status == IX_ERROR) {
    // The index failed while identical keys were being skipped: leave the
    // caller's key buffer naming what it named before.
    *key = kept;
    *data_length = 0;
    return IX_ERROR;
  }
  if (status != IX_OK) {
    *data_length = 0;
    return status;
  }
  if (!data_file_open(block)) {
    *data_length = 0;
    return status;
  }
  return read_record(block, key, data, capacity, data_length);
}

int16_t get_greater_or_equal(PositionBlock* block, void* data, int16_t capacity,
                             int16_t* data_length, KeyBuffer* key, int key_length) {
  int16_t status = index_find(block->index, key_bytes(key), static_cast<uint16_t>(key_length),
                              &key->record_position);
  if (status == IX_AFTER_LAST || status == IX_ERROR) {
    *data_length = 0;
    return status;
  }
  // The find may have met the key or stopped at the next greater one, and both will do. IX_OK is
  // passed in place of its status because finish_step reads a record for IX_OK only.
  return finish_step(block, key, data, capacity, data_length, IX_OK);
}

int16_t get_less(PositionBlock* block, void* data, int16_t capacity, int16_t* data_length,
                 KeyBuffer* key, int key_length) {
  int16_t status = index_find(block->index, key_bytes(key), static_cast<uint16_t>(key_length),
                              &key->record_position);
  if (status == IX_AFTER_LAST || status == IX_ERROR) {
    *data_length = 0;
    return status;
  }
  // The find stops at the first entry not below the key, so the entry before it is the nearest
  // smaller one.
  status = index_prev(block->index, &key->record_position);
  return finish_step(block, key, data, capacity, data_length, status);
}

int16_t get_less_or_equal(PositionBlock* block, void* data, int16_t capacity,
                          int16_t* data_length, KeyBuffer* key, int key_length) {
  int16_t status = index_find(block->index, key_bytes(key), static_cast<uint16_t>(key_length),
                              &key->record_position);
  if (status == IX_ERROR) {
    *data_length = 0;
    return status;
  }
  // On an exact match the key buffer already holds the right text and position, so the record is
  // read without copying the key. With the data file closed the status stays IX_FOUND.
  if (status == IX_FOUND) {
    if (!data_file_open(block)) {
      *data_length = 0;
      return status;
    }
    return read_record(block, key, data, capacity, data_length);
  }
  // From the end of the index the step back lands on the last entry.
  status = index_prev(block->index, &key->record_position);
  return finish_step(block, key, data, capacity, data_length, status);
}

// A find that names its entry: read the record when the find found its key
// (IX_FOUND); any other outcome leaves the buffer empty.
int16_t read_when_found(PositionBlock* block, void* data, int16_t capacity,
                        int16_t* data_length, KeyBuffer* key, int16_t status) {
  if (status == IX_FOUND && data_file_open(block))
    return read_record(block, key, data, capacity, data_length);
  *data_length = 0;
  return status;
}

// These codes have no operation in RecordOp. record_call answers them with RM_OK before it looks
// at any pointer, so they succeed even with a null block.
bool does_nothing(uint16_t op) {
  return op == 14 || op == 18 || op == 19 || op == 20 || op > RM_CREATE;
}

// Operations not listed start from an end of the index or from a file position. They accept a key
// buffer whose text is unset, and get a key length of 0.
bool uses_key_text(uint16_t op) {
  switch (op) {
    case RM_INSERT: case RM_UPDATE: case RM_DELETE: case RM_GET_EQUAL: case RM_GET_NEXT:
    case RM_GET_PREVIOUS: case RM_GET_GREATER: case RM_GET_GREATER_OR_EQUAL: case RM_GET_LESS:
    case RM_GET_LESS_OR_EQUAL: case RM_GET_ENTRY:
      return true;
    default:
      return false;
  }
}

// For these operations the data length is the record's length. RM_DELETE is left out because its
// data length is the size of the buffer for the following record, as for a read; changes_files
// adds it where the question is whether a file is altered.
bool writes_data(uint16_t op) {
  return op == RM_INSERT || op == RM_UPDATE || op == RM_APPEND_DATA;
}

bool changes_files(uint16_t op) { return writes_data(op) || op == RM_DELETE; }

int16_t call_operation(uint16_t op, PositionBlock* block, void* data, int16_t* data_length,
                       KeyBuffer* key_buffer, int key_length);

}  // namespace

int16_t record_open(PositionBlock* block, const char* index_path, const char* data_path,
                    int16_t key_number, RecordAccess access) {
  if (block == nullptr) return RM_FAILED;
  return open_pair(block, index_path, data_path, key_number, access);
}

int record_lock_pair(RecordLocks* locks, const char* index_path, const char* data_path,
                     RecordAccess access, char* holder, size_t holder_size, const char** file) {
  const FileLockKind kind = access == RECORD_READ_ONLY ? LOCK_SHARED : LOCK_EXCLUSIVE;
  *file = index_path;
  // The path is stored before each attempt, so on failure *file names the file that was refused. A
  // lock on the index is given back when the data file's cannot be had, so a caller never holds
  // half a pair.
  int taken = file_lock_take(index_path, kind, &locks->index, holder, holder_size);
  if (taken == 1) {
    *file = data_path;
    taken = file_lock_take(data_path, kind, &locks->data, holder, holder_size);
  }
  if (taken != 1) record_unlock_pair(locks);
  return taken;
}

void record_unlock_pair(RecordLocks* locks) {
  file_lock_release(&locks->index);
  file_lock_release(&locks->data);
}

bool record_database_changed(const PositionBlock* block) {
  if (block == nullptr || block->index == nullptr) return true;
  if (index_changed_on_disk(block->index) != 0) return true;
  if (block->data_handle < 0) return false;
  // This process's own appends count as written.
  if (data_flush_appends(block) != RM_OK) return true;
  const int32_t end = dos_seek(block->data_handle, 0, DOS_SEEK_END);
  return end < 0 || block->data_end < 0 || end != block->data_end;
}

void record_release_buffers() { data_release_buffers(); }

bool record_collect_appends(PositionBlock* block) {
  if (block == nullptr) return false;
  // An open change needs its journal to be undone, and this call deletes the journal. For the same
  // reason the journal goes only after data_collect_appends has accepted the block; on a refusal
  // the block keeps journaling.
  if (block->journal != nullptr && block->journal->active) return false;
  if (!data_collect_appends(block)) return false;
  unjournal_pair(block);
  return true;
}

int16_t record_change_begin(PositionBlock* block) {
  if (block == nullptr || block->read_only || block->data_handle < 0 || block->index == nullptr)
    return RM_FAILED;
  if (block->journal == nullptr) return RM_OK;
  if (block->journal->active) return change_failed(block, "a change is already open");
  if (journal_begin(block->journal) != 1) return RM_FAILED;
  // Marks a change opened by the caller. The changes record_call begins for a single operation do
  // not set it.
  block->journal->explicit_change = true;
  return RM_OK;
}

int16_t record_change_commit(PositionBlock* block) {
  if (block == nullptr) return RM_FAILED;
  if (block->journal == nullptr || !block->journal->active) return RM_OK;
  return commit_change(block);
}

int16_t record_change_rollback(PositionBlock* block) {
  if (block == nullptr) return RM_FAILED;
  if (block->journal == nullptr || !block->journal->active) return RM_OK;
  return roll_back_change(block);
}

// The pointer leads into the journal's own string. It holds only until the next failure replaces
// the text or the journal is deleted, as at closing, so a caller that needs it longer must copy
// it.
const char* record_change_failure(const PositionBlock* block) {
  if (block == nullptr || block->journal == nullptr) return "";
  return block->journal->refusal.c_str();
}

int16_t record_flush_appends(PositionBlock* block) {
  if (block == nullptr) return RM_FAILED;
  return data_flush_appends(block);
}

void record_testing_direct_reads(bool on) { data_testing_direct_reads(on); }

// Drops the journal of an open block, so its later writes reach the files without one.
void record_testing_write_as_host(PositionBlock* block) { unjournal_pair(block); }

int16_t record_call(uint16_t op, PositionBlock* block, void* data, int16_t* data_length,
                    void* key, int16_t key_number) {
  if (does_nothing(op)) return RM_OK;
  if (block == nullptr) return op == RM_CLOSE ? RM_OK : RM_FAILED;
  // These three are handled before the checks below because their data and key arguments are paths
  // or unused, and the data length may be null.
  switch (op) {
    case RM_OPEN:
      return open_pair(block, static_cast<const char*>(data), static_cast<const char*>(key),
                       key_number, RECORD_READ_WRITE);
    case RM_CREATE:
      return create_pair(block, static_cast<const char*>(data), static_cast<const char*>(key),
                         key_number);
    case RM_CLOSE:
      return close_pair(block);
    default:
      break;
  }

  auto* key_buffer = static_cast<KeyBuffer*>(key);
  if (key_buffer == nullptr || data_length == nullptr) return RM_FAILED;
  if (block->read_only && changes_files(op)) return RM_FAILED;
  int key_length = 0;
  if (uses_key_text(op)) {
    key_length = index_key_length(key_buffer);
    if (key_length < 0) return RM_FAILED;
  }
  // For a read the data length is the buffer's size; for a write, the
  // record's length, which must fit a length word and have data behind it.
  int16_t length = *data_length;
  // A length word here is a signed 16-bit value, so 32767 is the longest record and a negative
  // length is refused. A length of 0 may come with null data, as there are no bytes to copy.
  if (writes_data(op) && (length < 0 || (length > 0 && data == nullptr))) return RM_FAILED;

  // A change of its own for a call that writes outside an open change.
  if (changes_files(op) && block->journal != nullptr && !block->journal->active) {
    // If the journal cannot be started, the call fails before either file has been changed.
    // Afterwards the operation's own status is returned only when the commit went through. Inside
    // a change the caller opened, this branch is skipped and the commit is left to the caller.
    if (journal_begin(block->journal) != 1) return RM_FAILED;
    const int16_t status = call_operation(op, block, data, data_length, key_buffer, key_length);
    if (commit_change(block) != RM_OK) return RM_FAILED;
    return status;
  }
  return call_operation(op, block, data, data_length, key_buffer, key_length);
}

namespace {

int16_t call_operation(uint16_t op, PositionBlock* block, void* data, int16_t* data_length,
                       KeyBuffer* key_buffer, int key_length) {
  int16_t length = *data_length;
  // Reads use this bounded size instead of the raw length, so null data or a length such as -5
  // becomes a capacity of 0 and nothing is stored.
  int16_t capacity = data == nullptr || length < 0 ? 0 : length;
  IndexHandle* index = block->index;
  const uint8_t* text = key_bytes(key_buffer);
  uint16_t text_size = static_cast<uint16_t>(key_length);
  int32_t* position = &key_buffer->record_position;
  switch (op) {
    case RM_INSERT:
      return insert_record(block, data, length, key_buffer, key_length);
    case RM_UPDATE:
      return update_record(block, data, length, key_buffer, key_length);
    case RM_DELETE:
      return delete_record(block, data, capacity, data_length, key_buffer, key_length);
    case RM_GET_EQUAL:
      return read_when_found(block, data, capacity, data_length, key_buffer,
                             index_find(index, text, text_size, position));
    case RM_GET_ENTRY:
      return read_when_found(block, data, capacity, data_length, key_buffer,
                             index_find_entry(index, text, text_size, position));
    case RM_GET_NEXT:
    case RM_GET_PREVIOUS: {
      int16_t status = index_find_entry(index, text, text_size, position);
      // Set afresh at each step. It is true only when the caller's entry is no longer in the
      // index, so a walk can tell a vanished entry from an ordinary end, which comes from the step
      // below; an index error does not set it.
      block->lost_place = status == IX_NOT_FOUND || status == IX_AFTER_LAST;
      if (status != IX_FOUND) return status;
      status = op == RM_GET_NEXT ? index_next(index, position) : index_prev(index, position);
      return finish_step(block, key_buffer, data, capacity, data_length, status,
                         op == RM_GET_NEXT);
    }
    case RM_GET_FIRST:
      return finish_step(block, key_buffer, data, capacity, data_length,
                         index_first(index, position), true);
    case RM_GET_LAST:
      return finish_step(block, key_buffer, data, capacity, data_length,
                         index_last(index, position));
    case RM_GET_GREATER:
      return get_greater(block, data, capacity, data_length, key_buffer, key_length);
    case RM_GET_GREATER_OR_EQUAL:
      return get_greater_or_equal(block, data, capacity, data_length, key_buffer, key_length);
    case RM_GET_LESS:
      return get_less(block, data, capacity, data_length, key_buffer, key_length);
    case RM_GET_LESS_OR_EQUAL:
      return get_less_or_equal(block, data, capacity, data_length, key_buffer, key_length);
    // The position in the key buffer alone selects the record. The index is not consulted and the
    // key text is not checked.
    case RM_GET_DIRECT:
      if (!data_file_open(block)) {
        *data_length = 0;
        return RM_OK;
      }
      return read_record(block, key_buffer, data, capacity, data_length);
    case RM_APPEND_DATA:
      // The record goes to the data file without an index entry. The caller has to keep the
      // position from the key buffer to reach it again, for instance with RM_GET_DIRECT.
      key_buffer->record_length = length;
      if (!data_file_open(block)) return RM_OK;
      return data_append_record(block, key_buffer, data);
    default:
      return RM_OK;
  }
}

}  // namespace
