// What every suite program does before it opens a pair: makes it whole
// again after a crash of a writer. A replacement of the pair that was
// interrupted (its intent file, pair_replace.h) is finished or undone, and
// a rollback journal of a change in place (journal.h) is rolled back, both
// under the pair's exclusive locks. A writer also removes the temporary
// files a killed writer left beside the pair.
#pragma once

#include <string>
#include <vector>

#include "store/record/record.h"

enum RecoveryUse {
  RECOVER_TO_READ = 0,   // a reader: recovers what is pending, else does nothing
  RECOVER_TO_CHECK = 1,  // as a reader, and names the leftover temporaries it sees
  RECOVER_TO_WRITE = 2,  // a writer: also removes the leftover temporaries
};

// What the recovery found and did, for a caller that reports more.
struct PairRecovery {
  bool replacement_finished = false;
  bool replacement_undone = false;
  bool journal_rolled_back = false;
  int leftovers_removed = 0;
  std::vector<std::string> leftovers;  // seen and left (RECOVER_TO_CHECK)
};

// Makes the pair of `index_path` and `data_path` whole before `program`
// opens it. With nothing pending it changes nothing and takes no lock
// (save RECOVER_TO_WRITE, which needs `held`). With an intent file or a
// journal beside the pair it takes the exclusive locks (or uses `held`,
// the caller's own exclusive locks on the pair, which a writer passes),
// finishes or undoes the replacement, then rolls back the journal, and
// says each in one line on standard error: "<program>: dload.idx: finished
// an interrupted replacement of the pair ...".
//
// Leftover temporaries (TARGET.tmp-*, TARGET.bak.tmp-* and the intent's
// own, of either file) are removed only with RECOVER_TO_WRITE and only
// while `held` really locks both files: the exclusive lock is what proves
// that no other suite writer is writing them right now, and the host never
// makes such names. The count removed is said in one line.
//
// Returns 1 when the pair may be opened (`report`, which may be null, says
// what was done); 0 when it may not be opened now, after saying why and
// what to run instead (another program holds the files, or this one may
// not write them to finish the change: a half-replaced pair is never
// read); -1 when the pair could not be made whole, after saying why.
int record_recover_pair(const char* index_path, const char* data_path, const char* program,
                        RecoveryUse use, RecordLocks* held, PairRecovery* report);

// The leftover temporaries beside the pair, by their paths, in name order.
std::vector<std::string> record_pair_leftovers(const char* index_path, const char* data_path);
