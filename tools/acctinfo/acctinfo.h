// acctinfo: exports sysop-chosen fields of every account that has logged on
// (account.dat and its index account.idx) to a delimited text file, and on
// request resets every account's logons and time on line for the month,
// writing each record back in place. Runs on the text screen.
#pragma once

#include <cstddef>

// Account record as the host stores it.
constexpr size_t ACCOUNT_RECORD_BYTES = 620;
// Room of the list of chosen fields; further choices are ignored.
constexpr int CHOSEN_FIELDS_MAX = 40;
// Longest typed answer kept (file name and short answers); a longer line is
// cut to it.
constexpr size_t ANSWER_CHARS = 79;
// Longest display line of chosen labels, so that a line written at column 4
// ends at column 79; a label that does not fit is cut.
constexpr size_t LABEL_LINE_CHARS = 76;

// Asks for the file name, the separator, the fields and the reset, then walks
// the accounts. Returns the exit status: 0 when the job was done; 1 when the
// database could not be opened or read, the export file could not be created
// or written, input ended at the separator question (nothing is written
// then), the index proved damaged, or an account could not be reset (the
// screen says how many; a stored record longer than ACCOUNT_RECORD_BYTES is
// never written back, as that would cut it, and counts as not reset).
// REQUIRES: the index library is not started.
int acctinfo_run();
