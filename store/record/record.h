// The record manager: one call, by operation code, over a data file of
// length-prefixed records and its index. The caller's key buffer is the
// cursor: every step to a neighbouring record first finds exactly that index
// entry (key text and record position) again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/position_block.h"

enum RecordAccess {
  RECORD_READ_WRITE = 0,
  RECORD_READ_ONLY = 1,  // both files opened for reading only
};

enum RecordOp : uint16_t {
  RM_OPEN = 0,
  RM_CLOSE = 1,
  RM_INSERT = 2,
  RM_UPDATE = 3,
  RM_DELETE = 4,
  RM_GET_EQUAL = 5,
  RM_GET_NEXT = 6,
  RM_GET_PREVIOUS = 7,
  RM_GET_GREATER = 8,
  RM_GET_GREATER_OR_EQUAL = 9,
  RM_GET_LESS = 10,
  RM_GET_LESS_OR_EQUAL = 11,
  RM_GET_FIRST = 12,
  RM_GET_LAST = 13,
  RM_GET_ENTRY = 15,
  RM_GET_DIRECT = 16,
  RM_APPEND_DATA = 17,
  RM_CREATE = 21,
};

// For RM_OPEN and RM_CREATE, `data` carries the index path and `key` the data
// path (both NUL-terminated), and key_number becomes the duplicates flag.
// For the other codes `data` is the record buffer and *data_length its size
// on input to a read (a read never stores more) or the record's length on
// input to RM_INSERT, RM_UPDATE and RM_APPEND_DATA; `key` is a KeyBuffer.
//
// Reads: a read never stores more than the buffer's size. A stored record
// longer than the buffer delivers its first *data_length bytes with status
// 1; key.record_length then holds the stored length and *data_length the
// bytes delivered (so a caller can tell the record was cut). A stored length
// of 0 or below (empty or damaged record), or a record cut short by the end
// of the file, is a failed read: -1 with *data_length 0.
// Refused with -1 before anything is touched: a key text with no terminator
// in its 32 bytes (for the codes that use the key text), a negative record
// length to write, a null key buffer or data length.
// RM_GET_GREATER returns -1 when the index fails while identical keys are
// skipped, with the key buffer as the caller passed it.
// RM_CLOSE forgets the index handle and the data file handle (null and -1),
// so closing the same position block again closes nothing else; it also
// releases the block's locks. It gives RM_APPEND_FAILED when appends the
// block collected (record_collect_appends) could not be written, and closes
// everything all the same.
// Journal: through a block opened for reading and writing (RM_OPEN,
// record_open), every write goes through the pair's rollback journal
// (journal.h). A call that changes the files (RM_INSERT, RM_UPDATE,
// RM_DELETE, RM_APPEND_DATA) outside a change opened by record_change_begin
// is a change of its own: begun before it and committed after it, so that
// after a crash at any point the pair is the one before the call or the
// one after it. A change that cannot be committed is rolled back and the
// call gives -1. A block made by RM_CREATE is a pair this process builds
// under names of its own, which is put in place whole (or not at all) when
// done: its writes are not journaled.
// RM_UPDATE in place leaves the new length in key.record_length.
// RM_DELETE sets *data_length 0 when no record follows the removed one.
// Through a block opened read-only, RM_INSERT, RM_UPDATE, RM_DELETE and
// RM_APPEND_DATA are refused with -1 before anything is read or written.
int16_t record_call(uint16_t op, PositionBlock* block, void* data, int16_t* data_length,
                    void* key, int16_t key_number);

// RM_OPEN with a choice of access: 1, or -1 as RM_OPEN gives it (and, as
// there, the index may be left open until RM_CLOSE). RECORD_READ_WRITE is
// exactly RM_OPEN. With RECORD_READ_ONLY the index is opened with
// index_open_read_only and the data file for reading only, so that a
// program that only reads can never write either file, and can read files
// it may not write.
int16_t record_open(PositionBlock* block, const char* index_path, const char* data_path,
                    int16_t key_number, RecordAccess access);

// Whether another program changed the database since this block opened it:
// the index header on disk is no longer the one this process last read or
// wrote there, or the data file's length is no longer the one it knew. True
// also when that cannot be read (nothing can then be vouched for). A reader
// asks after its walk, so that a listing made while the host wrote is not
// taken for a whole one. Cheap, and it cannot see a change that leaves both
// as they were (a record rewritten in place, an entry added to or removed
// from an index leaf with room).
// REQUIRES: the block is open (after a successful RM_OPEN or record_open).
bool record_database_changed(const PositionBlock* block);

// Reads through a block opened with RECORD_READ_ONLY may be served from a
// small cache (2 MiB) of large chunks of the data file: when the whole file
// fits in it, or while the records are read in the file's own order. Any
// other read is one transfer of just the record. A block that may write
// never reads from the cache, and every write through any block of this
// process forgets what the cache holds, so that a record is rewritten only
// from what the file holds. Bytes another program writes while a read-only
// walk runs may be seen as they were when their chunk was read (as the
// index's own cached blocks are); record_database_changed is the reader's
// check for such a change.

// A change of many calls, all or nothing across a crash: after a crash at
// any point before record_change_commit has returned 1, the suite's next
// program to open the pair finds its journal and puts the pair back as the
// change found it (journal_recover). Within the change the rewrites in
// place are collected in memory and their old bytes journaled and synced
// once for many records (before any read of their region through the
// block, when 4 MiB are held, and at the commit), so that a change of many
// records costs few syncs. 1, or -1 with the reason in record_change_failure:
// begin refuses a block that is not open for writing or already has a
// change open; commit writes and syncs everything the change wrote and
// removes the journal, and when that fails rolls the change back; rollback
// puts the pair back as the change found it and reopens the index (a
// failed rollback leaves the journal for the next program to open the
// pair, and the block should then be closed). RM_CLOSE commits a change
// still open. A block whose writes are not journaled (RM_CREATE,
// record_collect_appends) takes the three calls as done at once.
int16_t record_change_begin(PositionBlock* block);
int16_t record_change_commit(PositionBlock* block);
int16_t record_change_rollback(PositionBlock* block);
// Why the last change call of the block failed ("" when none did).
const char* record_change_failure(const PositionBlock* block);

// From now on the block's appends (RM_INSERT, a moving RM_UPDATE,
// RM_APPEND_DATA) are collected in memory and written to the data file in
// large pieces: before any read or rewrite of their region through the
// block, when 256 KiB are held, by record_flush_appends, and at RM_CLOSE.
// Only for a pair that this process has made and no other program writes
// while it runs (a sample, an import, a compacted copy). A failed write of
// collected appends shows at the call that made it, not at the append of
// the records it held, so a caller must flush and check before it takes the
// pair for whole. From then on the block's writes are not journaled: a
// pair made to be put in place whole needs no journal. False, and nothing
// collected, when another block already collects its appends, the block is
// read-only or not open, has a change open, or there is no memory for the
// buffer.
bool record_collect_appends(PositionBlock* block);
// Writes what the block has collected: 1, or RM_APPEND_FAILED, when what
// was held is dropped and those records are missing from the data file.
int16_t record_flush_appends(PositionBlock* block);
// Gives back the memory of the reads' chunk cache, of the records a walk
// fetched ahead and of collected appends (3.3 MiB together), which the
// next read or collection takes again: for a program that has walked and
// closed its pairs and needs the memory for its next step (a compaction's
// check of the pair it wrote).
void record_release_buffers();

// A walk's guard against a damaged index: the last entry a walk read, so
// that each further entry can be proved to follow it in index order (key
// text as the index compares it, then record position). An index whose
// entries lead back or round in a circle fails the proof, so no walk can run
// on for ever.
struct RecordWalk {
  bool started;
  char key_text[KEY_TEXT_BYTES + 1];
  int32_t record_position;
  uint32_t entries;  // entries accepted so far
  bool refused;      // an entry did not follow the last one
};
// True when the key buffer's entry follows the walk's last one (always for
// the first); it then becomes the last one and is counted. False leaves the
// last entry and the count as they were and marks the walk refused.
bool record_walk_advance(RecordWalk* walk, const KeyBuffer& key);

// The end of a reader's walk over the database open in `block`, with the
// status that ended it: IX_AFTER_LAST at the end of the index, 1 when the
// reader stopped by choice (or found nothing to read). Says on standard
// error, one line each, "<program>: ..." why the walk may not have read the
// whole database, and returns true only when nothing was said:
//   - the database changed while it was read (record_database_changed):
//     the listing may be incomplete. A lost place or an entry out of order
//     is then taken for that change and not said again;
//   - the walk lost its place (block->lost_place) or met an entry out of
//     order (walk.refused): the index is damaged after N records;
//   - any other status: record N + 1 in index order cannot be read.
bool record_walk_finish(const PositionBlock* block, const RecordWalk& walk, int16_t status,
                        const char* program, const char* index_path, const char* data_path);

// Takes the suite's advisory locks on both files of a pair, without
// waiting: shared for RECORD_READ_ONLY (readers do not exclude each other),
// exclusive for RECORD_READ_WRITE. Returns 1 when both are held (a file that
// does not exist counts as held: it is not there to read); 0 when another
// process holds a lock that excludes this one, with `holder` naming it
// ("acctinfo (pid 1234)", or "another program") and *file the path; -1
// when a file cannot be locked (not a regular file, no locks on its file
// system, not writable for an exclusive lock), with the reason in
// dos_error_text and *file the path. On 0 and -1 nothing is held. The host
// takes no locks: they keep the suite's programs apart, never the host.
// REQUIRES: holder has holder_size bytes (may be 0); file != nullptr.
int record_lock_pair(RecordLocks* locks, const char* index_path, const char* data_path,
                     RecordAccess access, char* holder, size_t holder_size, const char** file);
void record_unlock_pair(RecordLocks* locks);

// What a program that works on a database does first: starts the index
// library with `buffer_count` buffers, makes the pair whole where a crash
// left it otherwise (record_recover_pair, recovery.h), takes the pair's locks
// (record_lock_pair; a reader that cannot lock a file reads without the
// lock, a writer is refused) and opens the pair (key number 1, duplicates
// allowed) with the given access. On failure it tells the operator on standard error in one line,
// "<program>: <file>: <reason>" (which file, why in words, what to do, and
// the library's error code in parentheses; for a lock another program
// holds, which program), leaves nothing open or locked, stops the library
// and returns false. The locks are held until RM_CLOSE.
bool record_open_database(PositionBlock* block, int16_t buffer_count, const char* index_path,
                          const char* data_path, const char* program, RecordAccess access);

