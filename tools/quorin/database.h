// What the subcommands that read or rebuild a whole board database share:
// a read of every record in index order that says when it could not read
// them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "records/records.h"
#include "store/record/record.h"
#include "tools/quorin/board.h"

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
bool database_read(const BoardDatabase& choice, const char* program, const RecordVisit& visit);
