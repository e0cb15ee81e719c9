// dloaddump: lists the downloads database (dload.dat and its index
// dload.idx) in index order on standard output and into the comma-separated
// text file dload.dmp, each record followed by its word-wrapped description.
#pragma once

#include <cstddef>

// Longest description line written; longer lines are wrapped.
constexpr size_t DESCRIPTION_LINE_CHARS = 79;

// Runs the whole dump in the current directory. Returns the exit status: 0
// when every record was listed, 1 when the database could not be opened or
// read, dload.dmp could not be written, or the index proved damaged (a line
// on standard error says which file and why). When the database cannot be
// opened, an existing dload.dmp is left as it was.
// REQUIRES: the index library is not started.
int dloaddump_run();
