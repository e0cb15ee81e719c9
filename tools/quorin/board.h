// The board a subcommand works on, and the one way every subcommand names,
// locks and speaks of its databases. The board directory is the current
// one: quorin's -C has chosen it before a subcommand runs. Messages go to
// standard error through say and refuse (progress.h), as "quorin SUB: ...",
// with the name the frame gave report_begin.
#pragma once

#include <string>

#include "records/records.h"
#include "store/record/record.h"
#include "tools/quorin/command_line.h"

// A database of the board: what messages call it, its two files and the
// layout of its records.
struct BoardDatabase {
  std::string label;  // NAME, or the index file's path
  std::string index_path;
  std::string data_path;
  const RecordLayout* layout = nullptr;  // null when none was named
};

// How a command line names a database: NAME, or the files (used as given)
// with the layout; any of them null when not given.
struct DatabaseNaming {
  const char* name = nullptr;
  const char* index = nullptr;
  const char* data = nullptr;
  const char* layout = nullptr;
};

// The database `naming` names. By NAME (dload, email or account) its files
// are NAME.idx and NAME.dat by the names they have in the board directory
// in any letter case (DLOAD.IDX on a board from a DOS disk; a file not
// there yet gets the case of the board's other files). Given by files, the
// layout is needed where `layout_needed`. QUORIN_DONE; QUORIN_USAGE after
// refusing the command line; QUORIN_FAILED after saying so when a file of
// NAME is there under two names that differ only in case, which is the
// board's fault, not the command line's.
int board_database_choose(const DatabaseNaming& naming, bool layout_needed, BoardDatabase* out);
// How a subcommand's command line names its database: NAME as its first
// operand, or --index, --data and --layout (the table's database options).
// The naming points into `line`.
DatabaseNaming board_database_naming(const CommandLine& line);

// The suite's locks on a pair, held while the value lives (the other
// programs of the suite keep out; the host takes none).
struct BoardLock {
  RecordLocks locks{};
  bool held = false;
  BoardLock() = default;
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;
  ~BoardLock();
};

// One policy for every subcommand. A writer takes the exclusive locks on
// both files and is refused where it cannot have them: another program of
// the suite holds one, or a file cannot be locked. Once they are held the
// pair is made whole where a crash left it otherwise (record_recover_pair:
// an interrupted replacement finished or undone, leftover temporaries
// removed). True when held and whole; false after saying why not, with
// nothing held.
bool board_lock_to_write(const BoardDatabase& database, BoardLock* lock);
// A reader makes the pair whole first (that needs the exclusive locks for
// a moment), then takes the shared locks; where a file cannot be locked it
// reads without them, as it changes nothing. False after saying so only
// when a writer of the suite holds a file, or the pair cannot be made
// whole.
bool board_lock_to_read(const BoardDatabase& database, BoardLock* lock);
