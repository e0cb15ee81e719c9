// The state of one open data file and index pair, and the key buffer that
// is a caller's cursor in it: what the record manager (record.h) and its
// transfers to and from the data file (data_file.h) both work on.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "store/index/index.h"

struct RecordJournal;  // store/record/journal.h

// The suite's advisory locks on the two files of a pair (see
// record_lock_pair).
struct RecordLocks {
  FileLock index;
  FileLock data;
};

// Caller-owned state of one open data file and index pair. The fields
// after `duplicates` are the record manager's own; a caller reads them but
// never sets them.
struct PositionBlock {
  IndexHandle* index;    // null when opening or creating the index failed
  int16_t data_handle;   // -1 when the data file is not open
  int16_t duplicates;    // the key number given at open or create
  bool read_only;        // opened with RECORD_READ_ONLY
  // The data file's length as this process last knew it (at open and after
  // its own appends); -1 when it could not be learnt.
  int32_t data_end;
  // Set by every RM_GET_NEXT and RM_GET_PREVIOUS: true when the key
  // buffer's entry could not be found again (the re-find gave 3 or -3),
  // false otherwise. The status stays the one the re-find gave, but a walk
  // whose key buffer came from its own previous step can tell by this that
  // the index lost its place (damaged, or changed by another program)
  // instead of ending: after the last entry the step itself gives -3 and
  // this stays false.
  bool lost_place;
  // Taken by record_open_database, released by RM_CLOSE.
  RecordLocks locks;
  // The rollback journal that every write through the block goes through
  // (see record_change_begin); null for a block that only reads and for a
  // pair this process builds itself.
  RecordJournal* journal;
};

constexpr int KEY_TEXT_BYTES = 32;  // NUL-terminated, at most 31 characters

struct KeyBuffer {
  int32_t record_position;  // offset of the record's length word
  int16_t record_length;
  char key_text[KEY_TEXT_BYTES];
};

// Status -4 of record_call and of the data file's appends: writing an
// appended record failed (record_call's other statuses are the index's).
constexpr int16_t RM_APPEND_FAILED = -4;
