// What the backup a rewrite kept (NAME.idx.bak, with NAME.dat.bak or with
// the pair's own data file) holds that the pair itself does not. Each
// rewrite puts the pair it replaces in the backup's place, so before it
// does, it asks here whether that would lose a record the backup still
// reaches: a record under a key that no record of the pair's data file
// carries (a backup of records since removed), or one of the data file's
// records that the backup index reaches and the pair's index does not (a
// compaction would reclaim it). A record is known by its key, not by its
// bytes, since the host rewrites records in place. The backup index is read as a repair reads
// a damaged one (see salvage.h), so any record it still reaches counts.
// Nothing here writes.
#pragma once

#include <cstdint>
#include <string>

#include "tools/quorin/rewrite.h"

struct BackupHoldings {
  bool kept = false;         // NAME.idx.bak exists
  bool own_data = false;     // its entries lead into the pair's own data file, not NAME.dat.bak
  std::string index_path;    // the backup index
  std::string data_path;     // the data file its entries lead into
  uint32_t records = 0;      // records it reaches
  uint32_t unreached = 0;    // of those in the pair's own data file, the ones its index does not reach
  uint32_t missing = 0;      // records under a key no record of the pair's data file carries
  int32_t first_position = -1;  // the first of the unreached or missing ones, in the backup's data file
  std::string first_key;        // and its key, a control code shown as \xNN
};

// Looks at the backup of `files`, whose records are of `layout`. 1, or -1
// when a file cannot be read (dos_error_text says why).
int backup_holdings(const BoardDatabase& files, const RecordLayout& layout, BackupHoldings* out);

// The layout a pair's records are of: the one named on the command line,
// or the board database its index's name is (dload, email, account); null
// when neither tells.
const RecordLayout* pair_layout(const BoardDatabase& files);
