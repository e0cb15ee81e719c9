// acctinfo: exports sysop-chosen fields of every account that has logged on
// (account.dat and its index account.idx) to a delimited text file, and on
// request resets every account's logons and time on line for the month,
// writing each record back in place. Runs on the text screen.
#pragma once

#include <cstddef>

// Room of the list of chosen fields; further choices are ignored.
constexpr int CHOSEN_FIELDS_MAX = 40;
// Longest typed answer kept (file name and short answers); a longer line is
// cut to it.
constexpr size_t ANSWER_CHARS = 79;
// Longest display line of chosen labels, so that a line written at column 4
// ends at column 79; a label that does not fit is cut.
constexpr size_t LABEL_LINE_CHARS = 76;

// Asks for the file name, the separator, the fields and the reset, then walks
// the accounts: once to write the export (or only to show them), and, for
// the reset, a second time once the export is whole and on the disk.
//
// The database is read through read-only handles unless the reset is
// chosen, under an advisory lock on account.idx and account.dat: shared for
// an export, exclusive for the reset. The export is written under a
// temporary name and put in place only when it holds every account; it may
// never be a board file. The reset rewrites only a record whose stored
// length is an account record's and whose user name is its entry's key.
// The reset is one change of the record store (record_change_begin): a
// reset stopped at any point is rolled back by the next suite program to
// open the accounts, this one included, which does so before it reads
// anything; one that cannot be written whole is rolled back at once.
//
// Returns the exit status: 0 when the job was done; 1 when the database
// could not be opened, locked (another program holds it) or read whole (the
// index is damaged, or another program changed it during the walk), the
// export file could not be created or written (nothing is then reset),
// input ended at the separator question (nothing is written then), or an
// account could not be reset (the screen says how many, standard error
// names them; a record that is not its entry's account, or longer than
// AC_RECORD_BYTES, is never written back and counts as not reset).
// REQUIRES: the index library is not started.
int acctinfo_run();
