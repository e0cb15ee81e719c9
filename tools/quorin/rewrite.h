// What the subcommands that rewrite a database share: the database named on
// the command line, the suite's locks on its two files, a check that no
// other program changed them meanwhile, and new files written beside the
// old ones and put in their places, the old ones kept as .bak.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "records/records.h"
#include "store/record/pair_replace.h"
#include "store/record/record.h"

struct DatabaseFiles {
  std::string label;       // what messages call it: NAME, or the index file's path
  std::string index_path;
  std::string data_path;
  const RecordLayout* layout = nullptr;  // null when none was named
};

// A subcommand's own flags (options without a value), as parsed alongside
// the database: `names` null-terminated, `seen[i]` set for names[i].
struct CommandFlags {
  const char* const* names;
  bool* seen;
};

// Takes the database from the arguments after the subcommand's name:
// "NAME" (dload, email or account: NAME.idx and NAME.dat by the names they
// have in any letter case, DLOAD.IDX on a board from a DOS disk, and the
// layout of that name), or "--index FILE --data FILE" (used as given), with
// "--layout NAME" where `layout_needed`, together with the subcommand's
// flags in any order. QUORIN_DONE; QUORIN_USAGE after saying on standard
// error what was refused, prefixed with `command` ("quorin repair"); or
// QUORIN_FAILED after saying so when a file of NAME is there under two
// names that differ only in case.
int database_arguments(int argc, char** argv, const char* command, bool layout_needed,
                       CommandFlags flags, DatabaseFiles* out);

// Takes the suite's exclusive locks on both files, which must exist, and
// makes the pair whole where a crash left it otherwise (record_recover_pair:
// an interrupted replacement finished or undone, leftover temporaries
// removed). True when both are held and the pair is whole; false after
// saying on standard error why not (a file missing, another program holding
// it, a file that cannot be locked, a pair that cannot be made whole), with
// nothing held.
bool database_lock(const DatabaseFiles& files, const char* command, RecordLocks* locks);

// The fingerprint (pair_replace.h) of the pair as the rewrite read it,
// with a checksum of the whole index: compared with one taken right before
// the new pair goes in place, so that a change the host made meanwhile
// stops the rewrite. 1, or -1 when a file cannot be read.
int pair_fingerprint(const DatabaseFiles& files, PairFingerprint* out);

// The suffix of the old files a rewrite keeps, in upper case after a name
// in upper case (DLOAD.IDX.BAK beside DLOAD.IDX), as a DOS board has it.
constexpr char BACKUP_SUFFIX[] = ".bak";
// What the old file `path` is kept as: `path` and the suffix in its case.
std::string backup_name(const std::string& path);
