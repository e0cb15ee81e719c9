// Test helpers of the quorin subcommands: a scratch board directory, quorin
// run in this process with what it says kept, databases read back entry by
// entry through the record manager, and the independent reader of exports
// (read_export.py, Python's csv and json modules and the sqlite3 command).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/scratch_directory.h"  // directory_names
#include "records/records.h"
#include "store/record/testing/record_fixture.h"

// One index entry and the record it leads to.
struct StoredEntry {
  std::string key;
  int32_t position;
  std::vector<uint8_t> bytes;
};

// Every entry of a database in index order, each record read whole; `ok`
// false when the walk did not reach the end of the index.
std::vector<StoredEntry> read_entries(const std::string& index_path, const std::string& data_path,
                                      bool* ok);
// The entries as the records of a fixture database, to write elsewhere.
std::vector<FixtureRecord> as_fixture_records(const std::vector<StoredEntry>& entries);

std::string file_text(const std::string& path);
bool write_text(const std::string& path, const std::string& text);

// Holds the export at `export_path` (csv, json or sqlite) to the entries
// read back from the database it was made from, on a board whose clock is
// `years_behind` years behind. Returns what differs, "" when nothing does.
std::string differences_from_records(const char* format, const std::string& export_path,
                                     const RecordLayout& layout,
                                     const std::vector<StoredEntry>& entries,
                                     int years_behind = 0);

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs quorin with `words` in this process; what it prints to standard
  // output through the console goes to output_, its messages to errors_.
  int quorin(const std::vector<std::string>& words);
  std::string output_, errors_;

 private:
  std::unique_ptr<ScratchDirectory> scratch_;
};

// Records of `layout` that try every corner of the export form, made from
// the file format: texts with every code page byte and the characters CSV
// and JSON must quote or escape, texts that fill their slot, bytes after a
// text's terminator, days at the calendar's ends and the host's, times
// past theirs,
// records shorter and longer than the layout, keys that are not the key
// field's text (and one empty), keys equal but for letter case, integers at
// the ends of their range.
std::vector<FixtureRecord> corner_records(const RecordLayout& layout);
// Those of the corner records that a sound board database holds: of the
// layout's length, each under its key field's text (to its first 0 or the
// end of its slot, cut to 31 characters) in any letter case.
std::vector<FixtureRecord> sound_corner_records(const RecordLayout& layout);
