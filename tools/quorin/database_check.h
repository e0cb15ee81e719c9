// dbcheck: the sysop's check of a database (an index file and its data file
// of length-prefixed records). It runs the index's structure check, then
// walks every entry: its key must be a text the record manager can carry
// (at most 31 characters and the end mark), and its record position must
// hold a record of a length above 0 that lies wholly inside the data file
// and shares no byte with another entry's record. The board's databases
// (an index named dload, email or account) also need every record sound
// as records.h defines it: of their record size, and holding its entry's
// key, in any letter case, in its key field (file name, recipient's name,
// user name) cut to the 31 characters a key holds. These are the faults on
// which the programs that read the database would stop or go astray. It
// changes nothing; its memory is a bit for each slot of the size most
// records have, and a range for each record off those slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorin/command_line.h"

enum DbCheckOutcome {
  DBCHECK_SOUND = 0,
  DBCHECK_DAMAGED = 1,
  DBCHECK_UNREADABLE = 2,
  // Either file changed while the check read it (another program wrote to
  // it): nothing is said about damage. Exit status 1, as for damage.
  DBCHECK_CHANGED = 3,
};

struct DbCheckSummary {
  uint32_t entries;
  uint16_t height;
  uint32_t blocks_in_use;
  uint32_t blocks_free;
  uint32_t records_referenced;  // distinct record positions
  uint32_t faults;
  // The data file's length and its dead space: the bytes no record that an
  // entry leads to covers (the room of deleted records and of the old
  // copies of moved ones). Known once the entries were followed, which is
  // when the index's structure is sound.
  int64_t data_bytes;
  int64_t dead_bytes;
};

// Checks one pair, writing a line per fault (the first 20 shown), what to
// do, a summary line and, for a sound pair, its dead space to standard output, each prefixed with `label`
// (and the file's name, unless that is the label). REQUIRES: the index
// library is started.
DbCheckOutcome dbcheck_pair(const char* label, const char* index_path, const char* data_path,
                            DbCheckSummary* summary);
// The same for a pair whose records are of `layout` (one of the board's
// three), whatever its files are called; null checks it as a plain pair.
struct RecordLayout;
DbCheckOutcome dbcheck_pair_as(const char* label, const char* index_path, const char* data_path,
                               const RecordLayout* layout, DbCheckSummary* summary);

// The usage text of `quorin check`, which runs dbcheck_run.
extern const char DBCHECK_USAGE[];

// What the check of one pair found, for a summary.
struct DbCheckReport {
  std::string label, index_path, data_path;
  DbCheckOutcome outcome;
  DbCheckSummary summary;  // zero where the pair was not read whole
};

// The subcommand: no operand checks dload, email and account in the current
// directory (those present); "NAME" checks NAME.idx and NAME.dat; "INDEX
// DATA" checks that pair. Returns the exit status (the worst outcome).
// `reports`, when given, gets each pair checked.
int dbcheck_run(const CommandLine& line, std::vector<DbCheckReport>* reports = nullptr);
