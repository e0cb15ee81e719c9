// Test helpers for the subcommands that rewrite databases: a scratch board
// directory, sample databases grown as a board's grow (records deleted and
// replaced, their old bytes left behind), the records read back two ways
// (through the index, and along the data file's length words), and damage
// done to an index file's bytes. Each helper that needs the index library
// starts and stops it itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/quorin/database_check.h"
#include "platform/testing/scratch_directory.h"
#include "tools/quorin/testing/board_fixture.h"
#include "tools/quorin/testing/run_quorin.h"
#include "tools/quorin/sample_maker.h"

std::string read_file(const std::string& path);  // "" when it cannot be read
bool write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

struct StoredRecord {
  int32_t position;
  std::string key;    // the index entry's key text ("" for a record read from the chain)
  std::string bytes;  // the record as stored, without its length word
};

// Every record the index reaches, in index order, through the record
// manager opened read-only. False in *ok when the walk did not reach the end.
std::vector<StoredRecord> walk_database(const std::string& index_path,
                                        const std::string& data_path, bool* ok);
// Every record of a data file, following the length words from offset 0.
// False in *clean when they do not cover the file exactly.
std::vector<StoredRecord> chain_records(const std::string& data_path, bool* clean);
// The positions of a set of records.
std::set<int32_t> positions_of(const std::vector<StoredRecord>& records);

// Makes NAME.idx and NAME.dat with `records` sample records, then goes
// through them in index order deleting every `delete_every`-th and
// replacing every `replace_every`-th (deleted and stored again under its
// key with a changed last byte, so that its old copy stays behind as dead
// bytes). 0 leaves out either. False when a step failed.
bool make_grown_database(SampleKind kind, const std::string& name, uint32_t records,
                         uint32_t seed, int delete_every, int replace_every);

// The checker's verdict on a pair (0 sound, 1 damaged, 2 unreadable) and
// its summary, its output captured into *output (or dropped).
int check_pair(const std::string& index_path, const std::string& data_path,
               DbCheckSummary* summary = nullptr, std::string* output = nullptr);

// Index file layout, from the file format: block `b` of a file of node
// size `node_size`; whether it is a leaf (child0 all ones).
bool block_is_leaf(const std::string& index_bytes, uint32_t block, uint32_t node_size = 512);

// A scratch directory that each test works in.
class ScratchBoard : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<ScratchDirectory> scratch_;
};
