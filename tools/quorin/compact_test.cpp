#include "tools/quorin/compact.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/index/index.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/database_fixture.h"

namespace {

BoardDatabase files_of(const std::string& name) {
  BoardDatabase files;
  files.label = name;
  files.index_path = name + ".idx";
  files.data_path = name + ".dat";
  return files;
}

int compact(const std::string& name, CompactResult* result) {
  console_script_begin();
  const int status = compact_database(files_of(name), CompactOptions{}, result);
  console_script_end();
  return status;
}

// The data file a compaction must write, from the file format alone: the
// live records in index order, each after its length word.
std::string expected_data_file(const std::vector<StoredRecord>& live) {
  std::string bytes;
  for (const StoredRecord& r : live) {
    bytes.push_back(static_cast<char>(r.bytes.size() & 0xFF));
    bytes.push_back(static_cast<char>(r.bytes.size() >> 8));
    bytes += r.bytes;
  }
  return bytes;
}

// The dead bytes of a data file whose records form a clean chain: the
// records no entry reaches, with their length words.
int64_t dead_bytes_of(const std::string& data_path, const std::vector<StoredRecord>& live) {
  bool clean = false;
  const std::set<int32_t> reached = positions_of(live);
  int64_t dead = 0;
  for (const StoredRecord& r : chain_records(data_path, &clean))
    if (!reached.count(r.position)) dead += 2 + static_cast<int64_t>(r.bytes.size());
  EXPECT_TRUE(clean);
  return dead;
}

class CompactTest : public ScratchBoard {};

// A grown database of each kind: the new data file is the live records in
// index order and nothing else, the index order and every record's key and
// bytes stay, the checker calls the result sound, the old pair is kept
// byte for byte, and the bytes reclaimed are the dead records' (which the
// dead-space count saw before).
TEST_F(CompactTest, GrownDatabasesKeepEveryRecordInOrder) {
  const struct {
    SampleKind kind;
    const char* name;
  } boards[] = {{SAMPLE_DLOAD, "dload"}, {SAMPLE_EMAIL, "email"}, {SAMPLE_ACCOUNT, "account"}};
  for (const auto& board : boards) {
    SCOPED_TRACE(board.name);
    ASSERT_TRUE(make_grown_database(board.kind, board.name, 300, 21, 4, 5));
    const BoardDatabase files = files_of(board.name);
    bool ok = false;
    const std::vector<StoredRecord> live = walk_database(files.index_path, files.data_path, &ok);
    ASSERT_TRUE(ok);
    const std::string old_index = read_file(files.index_path);
    const std::string old_data = read_file(files.data_path);
    const int64_t dead = dead_bytes_of(files.data_path, live);
    ASSERT_GT(dead, 0);

    // The dead space the checker reports is what compacting reclaims.
    DbCheckSummary summary;
    std::string said;
    ASSERT_EQ(check_pair(files.index_path, files.data_path, &summary, &said), 0);
    EXPECT_EQ(summary.dead_bytes, dead);
    EXPECT_EQ(summary.data_bytes, static_cast<int64_t>(old_data.size()));
    EXPECT_NE(said.find("dead space: " + std::to_string(dead) + " of the " +
                        std::to_string(old_data.size()) + " bytes of " + files.data_path),
              std::string::npos)
        << said;

    CompactResult result;
    ASSERT_EQ(compact(board.name, &result), QUORIN_DONE);
    EXPECT_EQ(read_file(files.data_path), expected_data_file(live));
    EXPECT_EQ(result.old_data_bytes - result.new_data_bytes, dead);
    EXPECT_EQ(result.records, live.size());
    EXPECT_EQ(check_pair(files.index_path, files.data_path), 0);
    const std::vector<StoredRecord> after = walk_database(files.index_path, files.data_path, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(after.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
      EXPECT_EQ(after[i].key, live[i].key) << i;
      EXPECT_EQ(after[i].bytes, live[i].bytes) << i;
    }
    EXPECT_EQ(read_file(files.index_path + ".bak"), old_index);
    EXPECT_EQ(read_file(files.data_path + ".bak"), old_data);
    if (HasFailure()) return;
  }
}

// A compacted database has no dead space: compacting it again reclaims
// nothing, so it writes nothing at all and the backups of the first
// compaction stay as they were.
TEST_F(CompactTest, CompactingTwiceChangesNothingMore) {
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 250, 8, 3, 4));
  const std::string old_index = read_file("dload.idx"), old_data = read_file("dload.dat");
  CompactResult first, second;
  ASSERT_EQ(compact("dload", &first), QUORIN_DONE);
  const std::string index = read_file("dload.idx"), data = read_file("dload.dat");
  const std::vector<std::string> names = directory_names();
  const QuorinRun run = run_quorin({"compact", "dload"});
  ASSERT_EQ(run.status, QUORIN_DONE) << run.err;
  EXPECT_NE(run.out.find("dload: nothing to reclaim: dload.dat has no dead space and dload.idx "
                         "no free block; nothing was changed"),
            std::string::npos)
      << run.out;
  ASSERT_EQ(compact("dload", &second), QUORIN_DONE);
  EXPECT_EQ(second.old_data_bytes, second.new_data_bytes);
  EXPECT_EQ(read_file("dload.idx"), index);
  EXPECT_EQ(read_file("dload.dat"), data);
  EXPECT_EQ(read_file("dload.idx.bak"), old_index);
  EXPECT_EQ(read_file("dload.dat.bak"), old_data);
  EXPECT_EQ(directory_names(), names);
  DbCheckSummary summary;
  ASSERT_EQ(check_pair("dload.idx", "dload.dat", &summary), 0);
  EXPECT_EQ(summary.dead_bytes, 0);
}

// Removes the entries of these records from NAME.idx, as the host's delete
// does (the records stay in the data file as dead bytes).
void delete_entries(const std::string& name, const std::vector<StoredRecord>& doomed) {
  ASSERT_EQ(index_init(20, 0), IX_OK);
  IndexHandle* index = index_open((name + ".idx").c_str(), nullptr);
  ASSERT_NE(index, nullptr);
  for (const StoredRecord& r : doomed)
    ASSERT_EQ(index_delete(index, reinterpret_cast<const uint8_t*>(r.key.c_str()),
                           static_cast<uint16_t>(r.key.size() + 1), r.position),
              IX_OK);
  ASSERT_EQ(index_close(index), IX_OK);
  ASSERT_EQ(index_terminate(), IX_OK);
}

// Three compactions that would lose records are refused, each saying why,
// with nothing written; --force compacts all the same, keeping the pair it
// replaces as the backup:
// - the index reaches none of the data file's records;
// - the kept backup index (a repair's) reaches records of the data file
//   that the index does not;
// - the kept backup pair holds records the data file does not hold at all.
TEST_F(CompactTest, CompactionThatWouldLoseRecordsIsRefusedUnlessForced) {
  struct Case {
    const char* what;
    std::function<void()> make;  // the board, from a grown dload
    std::string said;            // in the refusal
    size_t kept_records;         // the records a forced compaction keeps
  };
  size_t live_count = 0;
  auto grown = [&](uint32_t seed, uint32_t records = 300) {
    ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", records, seed, 6, 0));
    bool ok = false;
    live_count = walk_database("dload.idx", "dload.dat", &ok).size();
    ASSERT_TRUE(ok);
  };
  size_t unreached = 0, missing = 0;
  StoredRecord first_doomed{};
  const Case cases[] = {
      {"an index that reaches nothing",
       [&] {
         grown(3);
         bool ok = false;
         delete_entries("dload", walk_database("dload.idx", "dload.dat", &ok));
         live_count = 0;
       },
       "dload: its index reaches none of the ", 0},
      {"a repair's backup index reaching deleted records",
       [&] {
         grown(4);
         ASSERT_TRUE(write_file("dload.idx.bak", read_file("dload.idx")));
         bool ok = false;
         std::vector<StoredRecord> doomed;
         const std::vector<StoredRecord> live = walk_database("dload.idx", "dload.dat", &ok);
         for (size_t i = 0; i < live.size(); i += 9) doomed.push_back(live[i]);
         unreached = doomed.size();
         first_doomed = doomed.front();
         delete_entries("dload", doomed);
         live_count -= doomed.size();
       },
       "", 0},
      {"a backup pair holding records the data file does not",
       [&] {
         grown(5);
         ASSERT_EQ(std::rename("dload.idx", "dload.idx.bak"), 0);
         ASSERT_EQ(std::rename("dload.dat", "dload.dat.bak"), 0);
         bool ok = false, clean = false;
         const std::vector<StoredRecord> backed = walk_database("dload.idx.bak", "dload.dat.bak", &ok);
         // The same board, smaller: most of the backup's file names are not in it.
         grown(5, 60);
         // The backup's records under a file name (offset 2, 14 bytes) that
         // no record of the new data file has, in any letter case.
         auto folded = [](std::string text) {
           for (char& ch : text)
             if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
           return text;
         };
         std::set<std::string> held;
         for (const StoredRecord& r : chain_records("dload.dat", &clean))
           held.insert(folded(r.bytes.substr(2, std::min<size_t>(r.bytes.find('\0', 2) - 2, 14))));
         missing = 0;
         for (const StoredRecord& r : backed) missing += held.count(folded(r.key)) == 0;
         ASSERT_GT(missing, 0u);
       },
       "", 0},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    const Case& each = cases[c];
    SCOPED_TRACE(each.what);
    for (const std::string& name : directory_names()) std::remove(name.c_str());
    each.make();
    std::string said = each.said;
    if (c == 1)
      said = "dload: the kept dload.idx.bak still reaches " + std::to_string(unreached) +
             " records of dload.dat that the index does not (the first at offset " +
             std::to_string(first_doomed.position) + " of dload.dat, \"" + first_doomed.key +
             "\"), and compacting would reclaim them";
    if (c == 2)
      said = "dload: the kept backup dload.idx.bak with dload.dat.bak holds " +
             std::to_string(missing) + " records under keys that no record of dload.dat carries";
    const std::vector<std::string> names = directory_names();
    std::map<std::string, std::string> before;
    for (const std::string& name : names) before[name] = read_file(name);

    const QuorinRun refused = run_quorin({"compact", "dload"});
    EXPECT_EQ(refused.status, QUORIN_FAILED);
    EXPECT_NE(refused.err.find("quorin compact: " + said), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("compact --force"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("; nothing was changed\n"), std::string::npos) << refused.err;
    EXPECT_EQ(directory_names(), names);
    for (const auto& [name, bytes] : before) EXPECT_TRUE(read_file(name) == bytes) << name;

    const QuorinRun forced = run_quorin({"compact", "dload", "--force"});
    ASSERT_EQ(forced.status, QUORIN_DONE) << forced.err;
    bool ok = false;
    EXPECT_EQ(walk_database("dload.idx", "dload.dat", &ok).size(), live_count);
    EXPECT_TRUE(read_file("dload.idx.bak") == before["dload.idx"]);
    EXPECT_TRUE(read_file("dload.dat.bak") == before["dload.dat"]);
    EXPECT_EQ(check_pair("dload.idx", "dload.dat"), 0);
    if (HasFailure()) return;
  }
}

// The index keeps one copy of the key bytes for a run of equal keys in a
// leaf, and keys equal but for letter case are equal keys: an entry reads
// back with the spelling of the run it joined, which the packed leaves of a
// compacted index group otherwise than the old ones. A database with such
// keys compacts all the same, each entry keeping its key as the index
// compares it (letters A-Z as a-z), its record's bytes and its place.
TEST_F(CompactTest, KeysEqualButForCaseDoNotStopACompaction) {
  // A few records deleted, so that there is room to reclaim.
  ASSERT_TRUE(make_grown_database(SAMPLE_EMAIL, "email", 1000, 2, 97, 0));
  bool ok = false;
  const std::vector<StoredRecord> before = walk_database("email.idx", "email.dat", &ok);
  ASSERT_TRUE(ok);
  auto folded = [](std::string key) {
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
  };
  CompactResult result;
  ASSERT_EQ(compact("email", &result), QUORIN_DONE);
  const std::vector<StoredRecord> after = walk_database("email.idx", "email.dat", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(after.size(), before.size());
  size_t spelt_otherwise = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(folded(after[i].key), folded(before[i].key)) << "entry " << i;
    ASSERT_TRUE(after[i].bytes == before[i].bytes) << "entry " << i;
    if (after[i].key != before[i].key) ++spelt_otherwise;
  }
  // The case the fixture is for: some entry reads back spelt otherwise.
  EXPECT_GT(spelt_otherwise, 0u);
}

TEST_F(CompactTest, DamagedDatabaseIsRefused) {
  ASSERT_TRUE(make_grown_database(SAMPLE_EMAIL, "email", 200, 3, 4, 0));
  std::string index = read_file("email.idx");
  uint32_t leaf = 1;
  while (!block_is_leaf(index, leaf)) ++leaf;
  index[leaf * 512 + 12] ^= 0x40;  // the leaf's count
  ASSERT_TRUE(write_file("email.idx", index));
  const std::string data = read_file("email.dat");
  const QuorinRun run = run_quorin({"compact", "email"});
  EXPECT_EQ(run.status, QUORIN_FAILED);
  EXPECT_NE(run.err.find("repair it first"), std::string::npos);
  EXPECT_EQ(read_file("email.idx"), index);
  EXPECT_EQ(read_file("email.dat"), data);
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"email.dat", "email.idx"}));
}

// Another of the suite's programs using either file keeps both
// subcommands out, before anything is read or written.
TEST_F(CompactTest, FilesAnotherProgramHoldsAreLeftAlone) {
  ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, "account", 100, 3, 4, 0));
  const std::string index = read_file("account.idx"), data = read_file("account.dat");
  for (const char* held : {"account.idx", "account.dat"}) {
    for (const char* command : {"compact", "repair"}) {
      SCOPED_TRACE(std::string(command) + " with " + held + " held");
      FileLock lock;
      char holder[64];
      ASSERT_EQ(file_lock_take(held, LOCK_SHARED, &lock, holder, sizeof holder), 1);
      const QuorinRun run = run_quorin({command, "account"});
      EXPECT_EQ(run.status, QUORIN_FAILED);
      EXPECT_NE(run.err.find("in use by"), std::string::npos);
      file_lock_release(&lock);
      EXPECT_EQ(read_file("account.idx"), index);
      EXPECT_EQ(read_file("account.dat"), data);
      EXPECT_EQ(directory_names(), (std::vector<std::string>{"account.dat", "account.idx"}));
    }
  }
}

TEST_F(CompactTest, CommandLinesThatAreRefused) {
  const struct {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"compact"}, QUORIN_USAGE},
      {{"compact", "messages"}, QUORIN_USAGE},
      {{"compact", "dload", "email"}, QUORIN_USAGE},
      {{"compact", "dload", "--index", "x.idx"}, QUORIN_USAGE},
      {{"compact", "--index", "x.idx"}, QUORIN_USAGE},
      {{"compact", "--index", "x.idx", "--data"}, QUORIN_USAGE},
      {{"compact", "--fast", "dload"}, QUORIN_USAGE},
      {{"repair", "--index", "x.idx", "--data", "x.dat"}, QUORIN_USAGE},  // no layout
      {{"repair", "--index", "x.idx", "--data", "x.dat", "--layout", "mail"}, QUORIN_USAGE},
      {{"repair", "dload", "--list-everything"}, QUORIN_USAGE},
      // Well-formed, but there is no such database here.
      {{"compact", "dload"}, QUORIN_FAILED},
      {{"repair", "--index", "x.idx", "--data", "x.dat", "--layout", "email"}, QUORIN_FAILED},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    const QuorinRun run = run_quorin(c.words);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err, "");
    EXPECT_TRUE(directory_names().empty());
  }
}

}  // namespace
