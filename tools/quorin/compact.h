// quorin compact: a database written again with its live records only.
// Space in a data file is never reclaimed (a deleted record, and the old
// copy of a record an update moved, stay as dead bytes), so a board's data
// files only grow. Compacting writes the records the index reaches, in
// index order, through the record manager into a new pair beside the old
// one, and puts both in place, the old ones kept as NAME.idx.bak and
// NAME.dat.bak. Every record keeps its bytes, its key and its place in the
// index order; only record positions change.
#pragma once

#include <cstdint>

#include "tools/quorin/rewrite.h"

struct CompactResult {
  uint32_t records = 0;      // live records written
  int64_t old_data_bytes = 0;
  int64_t new_data_bytes = 0;
  int64_t old_index_bytes = 0;
  int64_t new_index_bytes = 0;
};

struct CompactOptions {
  // Compact even what would lose records: an index that reaches none of
  // the data file's records, a record the kept NAME.idx.bak still reaches,
  // a backup that holds records the data file does not.
  bool force = false;
};

// Compacts the database under the suite's exclusive locks, after the checker
// has called it sound (a damaged one is refused: repair it first). With no
// dead space and no free index block there is nothing to reclaim: nothing
// is written and the backups stay. Without options.force a compaction that
// would lose a record (see CompactOptions) is refused, saying why.
// Reports on standard output, failures on standard error. QUORIN_DONE with
// the new pair in place or nothing to reclaim; QUORIN_FAILED with the old
// pair as it was.
int compact_database(const BoardDatabase& files, const CompactOptions& options,
                     CompactResult* result);
