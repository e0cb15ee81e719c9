// What the subcommands that read or rebuild a whole board database share:
// the database chosen on the command line, and a read of every record in
// index order that says when it could not read them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "records/records.h"
#include "store/record/record.h"

// NAME (dload, email or account: NAME.idx and NAME.dat in the board
// directory, by the names they have in any letter case, DLOAD.IDX on a
// board from a DOS disk; a file not there yet gets the case of the board's
// other files), or the files (used as given) and the layout given one by
// one.
struct DatabaseChoice {
  const RecordLayout* layout = nullptr;
  std::string index_path;
  std::string data_path;
};

// Takes argv[*at] when it chooses the database: NAME, or --index FILE,
// --data FILE or --layout NAME with its value (*at then moves onto the
// value). 1 when taken, 0 when argv[*at] is something else, -1 after a
// message when refused; DATABASE_NAMES_UNCLEAR after a message when a file
// of NAME is there under two names that differ only in case, which is the
// board's fault, not the command line's. Messages go through say
// (progress.h).
constexpr int DATABASE_NAMES_UNCLEAR = -2;
int database_option(int argc, char** argv, int* at, DatabaseChoice* choice);
// Once the command line is read: true when it chose a database (a NAME, or
// all three options); false after a message.
bool database_chosen(const DatabaseChoice& choice);

// Reads every record of the database in index order, opened for reading
// only under the suite's shared locks, and hands each to `visit` with its
// index entry: the record's
// stored bytes, all of them (`length`, never more than a data file record
// holds). Returns true when every record was read and visited: false when
// the database cannot be opened (or another program of the suite is
// changing it), when the walk met damage, lost its place
// or the database changed while it was read (each said on standard error
// in the record manager's words, after `program`), or when `visit`
// returned false (which says its own reason). Starts and stops the index
// library.
using RecordVisit = std::function<bool(const KeyBuffer& key, const uint8_t* bytes, size_t length)>;
bool database_read(const DatabaseChoice& choice, const char* program, const RecordVisit& visit);
