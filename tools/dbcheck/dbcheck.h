// dbcheck: the sysop's check of a database (an index file and its data file
// of length-prefixed records). It runs the index's structure check, then
// walks every entry and checks that its record position holds a record that
// lies wholly inside the data file. It changes nothing.
#pragma once

#include <cstdint>

enum DbCheckOutcome {
  DBCHECK_SOUND = 0,
  DBCHECK_DAMAGED = 1,
  DBCHECK_UNREADABLE = 2,
};

struct DbCheckSummary {
  uint32_t entries;
  uint16_t height;
  uint32_t blocks_in_use;
  uint32_t blocks_free;
  uint32_t records_referenced;  // distinct record positions
  uint32_t faults;
};

// Checks one pair, writing a line per fault and a summary line to standard
// output, each prefixed with `label`. REQUIRES: the index library is started.
DbCheckOutcome dbcheck_pair(const char* label, const char* index_path, const char* data_path,
                            DbCheckSummary* summary);

// The program: no arguments checks dload, email and account in the current
// directory (those present); "NAME" checks NAME.idx and NAME.dat; "INDEX
// DATA" checks that pair. Returns the exit status (the worst outcome).
int dbcheck_main(int argc, char** argv);
