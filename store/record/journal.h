// The rollback journal of a pair: what makes a change in place all or
// nothing across a crash. Before the first byte of the index or the data
// file is overwritten in a change, its old bytes, and both files' lengths
// as the change found them, are in the journal NAME.jnl beside the index
// and on the disk. The change commits by bringing both files to the disk
// and then removing the journal. A journal still there means the change
// did not finish: the old bytes go back, both files are cut to their old
// lengths, and the pair is the one the change began on.
//
// Journal file: a header (magic, both old lengths, both files' identities,
// a checksum), then images (which file, offset, length, the old bytes, a
// checksum over them all). A torn image at the tail was never followed by
// the overwrite it guards (each image is on the disk before that), so
// reading stops at the first image that does not check.
//
// The host program knows nothing of the journal: the suite rolls an
// unfinished change back before anything else reads or writes the pair.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Which file of the pair an image belongs to.
enum JournalFile { JOURNAL_INDEX = 0, JOURNAL_DATA = 1 };

// The journal of one pair open for writing. The record manager owns it
// (PositionBlock::journal) and guards both files' handles with it.
struct RecordJournal {
  std::string path;        // NAME.jnl
  std::string index_path;
  std::string data_path;
  int handles[2] = {-1, -1};
  bool active = false;     // a change is open
  bool explicit_change = false;  // opened by record_change_begin
  bool started = false;    // the journal file exists for this change
  bool directory_synced = false;
  int journal_handle = -1;
  int64_t old_length[2] = {-1, -1};
  // Saved regions of each file, start to end, merged; only bytes below the
  // old length are ever saved (what lies beyond is cut off on rollback).
  std::map<int64_t, int64_t> saved[2];
  std::vector<uint8_t> pending;  // images not yet written to the journal
  int64_t journal_bytes = 0;     // written to the journal file so far
  std::string refusal;           // why the guard refused a write
};

// The journal's name for an index: its extension replaced by "jnl", in the
// letter case of the extension ("dload.idx" -> "dload.jnl", "DLOAD.IDX" ->
// "DLOAD.JNL"); ".jnl" added to a name without one.
std::string journal_path_for(const char* index_path);

// Guards both handles of a pair opened for writing: from now on every write
// through them outside a change is refused, and every write inside one is
// journaled first. REQUIRES: both handles open on the pair's files.
void journal_attach(RecordJournal* journal, const char* index_path, const char* data_path,
                    int index_handle, int data_handle);
// Takes the guards off (the handles may then be written freely).
void journal_detach(RecordJournal* journal);

// Opens a change: both files' lengths now are the ones a rollback restores.
// Nothing is written until the first write of the change. 1, or -1 when
// the lengths cannot be learnt (refusal says why).
// REQUIRES: no change open.
int journal_begin(RecordJournal* journal);
// Adds the old bytes of [offset, offset + count) of `file` that are not
// saved yet to the images held for the journal: read now, written at the
// next journal_sync. 1, or -1 (refusal says why).
int journal_save(RecordJournal* journal, JournalFile file, int64_t offset, uint32_t count);
// Writes the held images to the journal file (making it, with its header,
// at the first) and brings it to the disk. 1, or -1 (refusal says why).
int journal_sync(RecordJournal* journal);
// Ends the change as done: the journal is removed once both files are on
// the disk. The caller has written everything of the change first. 1, or
// -1 with the journal left (refusal says why): the change is then still
// open, and can be rolled back.
int journal_commit(RecordJournal* journal);
// Ends the change by putting the pair back as it began: the old bytes,
// the old lengths, both files brought to the disk, the journal removed.
// Bytes still held in caches are the caller's to drop. 1, or -1 with the
// journal left for journal_recover (refusal says why); the change is
// closed either way.
int journal_rollback(RecordJournal* journal);

// What every suite program does before it opens a pair, under the
// exclusive lock: when a journal of the index is there, puts the pair back
// as the unfinished change found it and removes the journal.
// 0: no journal; 1: rolled back (*said tells what, in one line); -1: failed (*said says why)
int journal_recover(const char* index_path, const char* data_path, std::string* said);
