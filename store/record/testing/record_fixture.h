// Test helpers: databases written and read back through the record manager.
// Each starts and stops the index library itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FixtureRecord {
  std::string key;             // key text, cut to 31 characters
  std::vector<uint8_t> bytes;  // the record as stored
};

// Creates NAME.idx and NAME.dat (truncating them) with the records in the
// order given, duplicates allowed. False when any step fails.
bool fixture_write_database(const std::string& name, const std::vector<FixtureRecord>& records);

// Every record of NAME in index order, each read into a buffer of
// `buffer_bytes`; false in `ok` when the database cannot be opened.
std::vector<std::vector<uint8_t>> fixture_read_database(const std::string& name,
                                                        int16_t buffer_bytes, bool* ok = nullptr);
