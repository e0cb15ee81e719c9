// What the subcommands that rewrite a database share: the suite's locks on
// its two files, a check that no
// other program changed them meanwhile, and new files written beside the
// old ones and put in their places, the old ones kept as .bak.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "records/records.h"
#include "store/record/pair_replace.h"
#include "store/record/record.h"
#include "tools/quorin/board.h"

// The database must be there: both its files exist and can be read. Then
// the writer's locks and a pair made whole, as board_lock_to_write takes
// them. True when held; false after saying why not, with nothing held.
bool database_lock(const BoardDatabase& files, BoardLock* lock);

// The fingerprint (pair_replace.h) of the pair as the rewrite read it,
// with a checksum of the whole index: compared with one taken right before
// the new pair goes in place, so that a change the host made meanwhile
// stops the rewrite. 1, or -1 when a file cannot be read.
int pair_fingerprint(const BoardDatabase& files, PairFingerprint* out);

// The suffix of the old files a rewrite keeps, in upper case after a name
// in upper case (DLOAD.IDX.BAK beside DLOAD.IDX), as a DOS board has it.
constexpr char BACKUP_SUFFIX[] = ".bak";
// What the old file `path` is kept as: `path` and the suffix in its case.
std::string backup_name(const std::string& path);
