// The record store's seams for tests and test tools only: a program never
// includes this.
#pragma once

struct PositionBlock;  // store/record/record.h

// True makes every read through a read-only block one transfer of just the
// record, as without the cache (the reference for tests of the cached path).
void record_testing_direct_reads(bool on);
// The same below the block, for every read of the data file.
void data_testing_direct_reads(bool on);

// The block's writes go straight to the files from now on, with no journal,
// as the host writes them (it knows nothing of the journal); for a test
// program that plays the host beside the suite.
// REQUIRES: the block is open.
void record_testing_write_as_host(PositionBlock* block);
