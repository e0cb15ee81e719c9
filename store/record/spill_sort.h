// Records of one fixed size put in order in bounded memory: they are held
// until a run's worth is there, and each full run is put in order and
// written to one temporary file beside a target (TARGET.tmp-XXXXXXXX, the
// name the pair replacement gives its new files, so that a kill leaves
// nothing the next writer's leftover sweep does not remove). Reading them
// back merges the runs. Without a target nothing is written and every
// record is held. A sort can be read through more than once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

// The order of two records: below 0, 0 or above 0, as memcmp. It must be
// a total order for the sort to give the same sequence whatever the runs.
using SpillCompare = int (*)(const void* a, const void* b);

// A run being read back: the records left of it in the file, a buffer of
// the next ones.
struct SpillRun {
  int64_t next = 0;  // file offset of the next record not yet in the buffer
  int64_t end = 0;
  std::vector<uint8_t> buffer;
  size_t used = 0;  // bytes of the buffer taken
};

struct SpillSort {
  size_t record_bytes = 0;
  SpillCompare compare = nullptr;
  size_t run_records = 0;     // records held before a run is written
  const char* beside = nullptr;  // the target the runs are written beside; null: never
  std::vector<uint8_t> held;  // records not yet in a run
  std::vector<uint32_t> order;  // the held records' order, once put in order
  size_t count = 0;           // every record added
  bool finished = false;
  SafeWrite file;             // the runs, one after another
  bool spilled = false;
  std::vector<int64_t> run_starts;  // where each run begins; the file's end closes the last
  int64_t written = 0;
  int reader = -1;            // the runs' file, opened for reading
  std::vector<SpillRun> runs;
  size_t held_next = 0;       // the next held record read back, when nothing spilled
};

// Starts an empty sort of records of `record_bytes`, holding at most about
// `memory_bytes` of them at once when `beside` is given (a path that stays
// valid until spill_sort_close).
// REQUIRES: record_bytes > 0; the sort not begun, or closed since.
void spill_sort_begin(SpillSort* sort, size_t record_bytes, SpillCompare compare,
                      const char* beside, size_t memory_bytes);
// Adds a record. 1, or -1 when a run cannot be written (a full disk; the
// reason in dos_error_text, and the sort is then of no more use).
// REQUIRES: not yet finished.
int spill_sort_add(SpillSort* sort, const void* record);
// Ends the adding and starts reading from the first record in order; again
// after reading, starts over. 1, or -1 as spill_sort_add.
int spill_sort_rewind(SpillSort* sort);
// The next record in order into `out`: 1, 0 after the last, -1 when the
// runs cannot be read back (dos_error_text).
// REQUIRES: spill_sort_rewind gave 1.
int spill_sort_next(SpillSort* sort, void* out);
// Frees what the sort holds and removes its file. Safe to call again.
void spill_sort_close(SpillSort* sort);
