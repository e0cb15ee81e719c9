// What survives of a database whose index is damaged, found from the bytes
// of its two files alone: every block of the index is read in turn (a walk
// down the tree would stop at the first damaged node) and the header is not
// trusted. An entry survives when it stands in a block that reads as a
// leaf and its record position holds a record that is sound under it (see
// records.h: the layout's length, and the record's key the entry's in any
// letter case), whatever bytes the key holds. The records of the data
// file that no surviving entry reaches are found from the data file's chain
// of length-prefixed records and sorted by what the index still proves of
// them. Nothing here writes but the temporary files its sorts may spill to,
// so that what it holds stays bounded however many records there are.
#pragma once

#include <cstdint>
#include <vector>

#include "records/records.h"
#include "store/record/record.h"
#include "store/record/data_reader.h"
#include "store/record/spill_sort.h"

struct SalvagedEntry {
  char key[KEY_TEXT_BYTES];  // the key text; the index stores it with its terminator
  int32_t position;
};

// A record of the data file that no surviving entry reaches.
enum UnreachedKind {
  // A record of the layout's length (every one has a key), lying where the
  // index's damage took the entries: between entries of surviving leaves
  // that the index no longer shows to be neighbours, or anywhere when no
  // intact leaf survives. Its entry was most likely lost with the damage.
  UNREACHED_LOST = 0,
  // A record of the layout's length, lying within or between
  // intact leaves that the index shows to be whole and neighbours: it had
  // no entry before the damage either (deleted, or the old copy of a
  // record that an update moved).
  UNREACHED_DEAD = 1,
  // Not a record of the layout's length: no sound entry can be made for it.
  UNREACHED_UNKEYED = 2,
};

struct UnreachedRecord {
  RecordSpan span;
  char key[KEY_TEXT_BYTES];  // the record's key; "" for UNREACHED_UNKEYED
  UnreachedKind kind;
};

// A stretch of the data file that does not read as a chain of records (a
// length word runs past it), so any record in it stays unfound.
struct ByteStretch {
  int64_t from;
  int64_t to;  // exclusive
};

struct SalvageReport {
  int64_t index_bytes = 0;
  int64_t data_bytes = 0;
  uint16_t node_size = 0;     // the block size the index was read in
  bool header_sound = false;  // block 0's check word matches its fields
  uint32_t blocks = 0;        // whole blocks read
  int64_t blocks_claimed = 0; // the blocks a sound header says the file has (0: not sound)
  uint32_t leaves = 0;        // blocks that read as leaves
  uint32_t intact_leaves = 0; // leaves whose every entry survived and whose layout is exact
  uint32_t entries_read = 0;  // entries of the blocks that read as leaves
  uint32_t entries_unmatched = 0;  // their record position holds no record with their key
  uint32_t duplicates = 0;    // entries for a record another entry reaches, or one inside it
  uint32_t kept_count = 0;       // the surviving entries
  uint32_t unreached_count = 0;  // the records no surviving entry reaches
  // The surviving entries (SalvagedEntry), in index order (salvage_entry_compare),
  // not yet read: a caller may add more before spill_sort_rewind.
  SpillSort kept;
  SpillSort unreached;                     // UnreachedRecord, in data file order
  std::vector<ByteStretch> unsearched;     // in data file order
};

// Where salvage_database keeps what grows with the records.
struct SalvageSpill {
  // The target beside which its sorts write their runs (see spill_sort.h);
  // null: everything is held in memory.
  const char* beside = nullptr;
  size_t memory_bytes = 2u << 20;  // what each of its sorts holds at most
};

// 1; -1 when a file cannot be opened or read; -2 when a temporary file of
// the sorts cannot be written (a full disk). dos_error_text says why, and
// the report is then incomplete. The report's sorts stay open until
// salvage_report_close, which a caller calls on every path.
int salvage_database(const char* index_path, const char* data_path, const RecordLayout& layout,
                     const SalvageSpill& spill, SalvageReport* out);
void salvage_report_close(SalvageReport* report);

// The order of the report's sorts: SalvagedEntry in index order,
// UnreachedRecord by position.
int salvage_entry_compare(const void* a, const void* b);
int salvage_unreached_compare(const void* a, const void* b);

// Index order of two entries: key as the index compares it (letters A to Z
// in any case, a shorter key first), then record position.
int entry_order(const char* key_a, int32_t position_a, const char* key_b, int32_t position_b);
