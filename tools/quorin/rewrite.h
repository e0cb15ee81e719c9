// What the subcommands that rewrite a database share: the database named on
// the command line, the suite's locks on its two files, a check that no
// other program changed them meanwhile, and new files written beside the
// old ones and put in their places, the old ones kept as .bak.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "records/records.h"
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

// Takes the suite's exclusive locks on both files, which must exist. True
// when both are held; false after saying on standard error why not (a file
// missing, another program holding it, a file that cannot be locked), with
// nothing held.
bool database_lock(const DatabaseFiles& files, const char* command, RecordLocks* locks);

// What another program's change to the pair would alter: both files'
// lengths and the index header's bytes. The host takes no locks, so this is
// how a rewrite finds out that it wrote to the files meanwhile. It cannot
// see a record rewritten in place or an entry added to a leaf with room.
struct PairFingerprint {
  int64_t index_bytes = -1;
  int64_t data_bytes = -1;
  uint8_t header[26] = {};
};
// 1, or -1 when a file cannot be read.
int pair_fingerprint(const DatabaseFiles& files, PairFingerprint* out);
bool pair_fingerprints_equal(const PairFingerprint& a, const PairFingerprint& b);

// New files for the pair, built under temporary names beside the old ones
// by whatever opens them by name (the index library, the record manager):
// `index.temporary` and, with the data file, `data.temporary`. The safe
// writes' own handles are only used to bring the files to the disk.
struct PairReplacement {
  SafeWrite index;
  SafeWrite data;
  bool with_data = false;
};
// Creates the temporary files: the index's alone, or both. 1, or -1 with
// nothing created (dos_error_text says why).
int pair_replacement_begin(PairReplacement* replacement, const DatabaseFiles& files,
                           bool with_data);
// Puts the new files in place, each synced and renamed over its old file,
// which is kept as backup_name(FILE). Both go or neither does: the data file goes
// first, and when the index cannot follow it the old data file is put back
// from its backup; a signal that would end the process meanwhile takes
// effect once the pair is whole (new or old) again. Returns 1; or -1 with the old files in their places, the
// temporaries removed and `failure` saying what failed; or -2 when the old
// data file could not be put back either: `failure` then says what the
// sysop must do (the new data file is in place beside the old index).
int pair_replacement_commit(PairReplacement* replacement, std::string* failure);
// Removes the temporary files; the old ones are untouched.
void pair_replacement_abort(PairReplacement* replacement);

// The suffix of the old files a rewrite keeps, in upper case after a name
// in upper case (DLOAD.IDX.BAK beside DLOAD.IDX), as a DOS board has it.
constexpr char BACKUP_SUFFIX[] = ".bak";
// What the old file `path` is kept as: `path` and the suffix in its case.
std::string backup_name(const std::string& path);
