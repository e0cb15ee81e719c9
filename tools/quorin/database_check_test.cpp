#include "tools/quorin/database_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"
#include "store/index/index.h"
#include "store/index/testing/index_fixture.h"
#include "store/record/record.h"
#include "store/record/testing/record_fixture.h"

namespace {

class DbCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    console_script_begin();  // capture what the checker prints
  }
  void TearDown() override {
    console_script_end();
    file_fault_disarm();
  }

  // Record size and key field of each kind of database, from the board's
  // record layouts; any other name is a plain pair of 40-byte records.
  struct Layout {
    int16_t bytes;
    size_t key_at, key_room;
  };
  static Layout layout_of(const std::string& name) {
    if (name == "dload") return {866, 2, 14};
    if (name == "email") return {4220, 0, 32};
    if (name == "account") return {620, 0, 32};
    return {40, 0, 0};
  }
  // The offset of the length word of the i-th record appended.
  static long record_at(const std::string& name, int i) {
    return static_cast<long>(i) * (2 + layout_of(name).bytes);
  }

  // A database of `count` records of its kind's size, under keys that repeat
  // every seven records, each record holding its key in its key field, made
  // through the record manager.
  void make_database(const char* name, int count) {
    std::string index = std::string(name) + ".idx", data = std::string(name) + ".dat";
    const Layout layout = layout_of(name);
    ASSERT_EQ(index_init(20, 0), IX_OK);
    PositionBlock block{};
    int16_t length = 0;
    ASSERT_EQ(record_call(RM_CREATE, &block, index.data(), &length, data.data(), 1), 1);
    for (int i = 0; i < count; ++i) {
      KeyBuffer key{};
      std::snprintf(key.key_text, sizeof key.key_text, "Key%03d", i % 7);
      std::vector<uint8_t> record(static_cast<size_t>(layout.bytes), static_cast<uint8_t>(i));
      if (layout.key_room > 0) {
        std::fill_n(record.begin() + static_cast<long>(layout.key_at), layout.key_room, 0);
        std::memcpy(&record[layout.key_at], key.key_text, std::strlen(key.key_text));
      }
      length = layout.bytes;
      ASSERT_EQ(record_call(RM_INSERT, &block, record.data(), &length, &key, 1), 1);
    }
    KeyBuffer key{};
    record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
    ASSERT_EQ(index_terminate(), IX_OK);
  }

  // Adds an index entry with these key bytes (as stored, end mark and all)
  // for the record at `position`.
  static void add_entry(const char* name, const std::string& key_bytes, int32_t position) {
    std::string index = std::string(name) + ".idx";
    ASSERT_EQ(index_init(20, 0), IX_OK);
    IndexHandle* handle = index_open(index.c_str(), nullptr);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(index_insert(handle, reinterpret_cast<const uint8_t*>(key_bytes.data()),
                           static_cast<uint16_t>(key_bytes.size()), position, 1),
              IX_OK);
    ASSERT_EQ(index_close(handle), IX_OK);
    ASSERT_EQ(index_terminate(), IX_OK);
  }

  // Files the record at `position` under other key bytes: its entry with
  // `old_key` removed and one with `new_key` added.
  static void refile_entry(const char* name, const std::string& old_key,
                           const std::string& new_key, int32_t position) {
    std::string index = std::string(name) + ".idx";
    ASSERT_EQ(index_init(20, 0), IX_OK);
    IndexHandle* handle = index_open(index.c_str(), nullptr);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(index_delete(handle, reinterpret_cast<const uint8_t*>(old_key.data()),
                           static_cast<uint16_t>(old_key.size()), position),
              IX_OK);
    ASSERT_EQ(index_insert(handle, reinterpret_cast<const uint8_t*>(new_key.data()),
                           static_cast<uint16_t>(new_key.size()), position, 1),
              IX_OK);
    ASSERT_EQ(index_close(handle), IX_OK);
    ASSERT_EQ(index_terminate(), IX_OK);
  }

  static void patch(const char* path, long offset, const void* bytes, size_t count) {
    int fd = open(path, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes, count, offset), static_cast<ssize_t>(count));
    close(fd);
  }
  static void patch_u16(const char* path, long offset, uint16_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    patch(path, offset, bytes, 2);
  }

  DbCheckOutcome check(const char* name, DbCheckSummary* summary) {
    std::string index = std::string(name) + ".idx", data = std::string(name) + ".dat";
    EXPECT_EQ(index_init(64, 0), IX_OK);
    DbCheckOutcome outcome = dbcheck_pair(name, index.c_str(), data.c_str(), summary);
    EXPECT_EQ(index_terminate(), IX_OK);
    return outcome;
  }

  static long file_size(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    return size;
  }

  ScratchDirectory scratch_{"dbcheck_test"};
};

TEST_F(DbCheckTest, SoundDatabaseIsReportedWithItsSummary) {
  make_database("dload", 500);
  DbCheckSummary summary;
  EXPECT_EQ(check("dload", &summary), DBCHECK_SOUND);
  EXPECT_EQ(summary.entries, 500u);
  EXPECT_EQ(summary.records_referenced, 500u);
  EXPECT_EQ(summary.faults, 0u);
  EXPECT_GE(summary.height, 2);  // 500 entries do not fit one 512-byte leaf
  // Every block of the file is either in the tree or free.
  EXPECT_EQ((summary.blocks_in_use + summary.blocks_free + 1) * 512,
            static_cast<unsigned long>(file_size("dload.idx")));
  EXPECT_NE(std::string(console_script_output()).find("sound"), std::string::npos);
}

// An index with no entry beside a data file of records has more likely
// lost them than seen every one deleted: the advice is the repair, which
// puts them back, never the compaction, which would remove them all. An
// index that reaches some of them keeps the usual words.
TEST_F(DbCheckTest, AnIndexReachingNoRecordAdvisesRepairNotCompact) {
  make_database("dload", 0);
  FILE* empty = std::fopen("dload.idx", "rb");
  ASSERT_NE(empty, nullptr);
  std::vector<char> empty_index(4096);
  empty_index.resize(std::fread(empty_index.data(), 1, empty_index.size(), empty));
  std::fclose(empty);
  make_database("dload", 10);
  FILE* index = std::fopen("dload.idx", "wb");
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(std::fwrite(empty_index.data(), 1, empty_index.size(), index), empty_index.size());
  std::fclose(index);

  DbCheckSummary summary;
  EXPECT_EQ(check("dload", &summary), DBCHECK_SOUND);
  EXPECT_EQ(summary.dead_bytes, 10 * (2 + 866));
  std::string output = console_script_output();
  EXPECT_NE(output.find("dload: no entry leads to any of the 8680 bytes of dload.dat: unless "
                        "every record was deleted, the index has lost them: run quorin repair"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("compact reclaims"), std::string::npos) << output;

  make_database("dload", 10);
  console_script_output_clear();
  EXPECT_EQ(check("dload", &summary), DBCHECK_SOUND);
  output = console_script_output();
  EXPECT_NE(output.find("dead space: 0 of the 8680 bytes of dload.dat"), std::string::npos)
      << output;
}

TEST_F(DbCheckTest, CheckingWritesNothing) {
  make_database("email", 50);
  long index_size = file_size("email.idx"), data_size = file_size("email.dat");
  struct stat before_index, after_index;
  ASSERT_EQ(stat("email.idx", &before_index), 0);
  DbCheckSummary summary;
  file_fault_disarm();
  EXPECT_EQ(check("email", &summary), DBCHECK_SOUND);
  ASSERT_EQ(stat("email.idx", &after_index), 0);
  EXPECT_EQ(file_size("email.idx"), index_size);
  EXPECT_EQ(file_size("email.dat"), data_size);
  EXPECT_EQ(before_index.st_mtim.tv_nsec, after_index.st_mtim.tv_nsec);
  EXPECT_EQ(before_index.st_mtim.tv_sec, after_index.st_mtim.tv_sec);
}

// A board nobody may write, files and directory, is checked as any other:
// the checker opens both files for reading only. Run in a child that, when
// the tests run as root, takes an ordinary user's rights, so that the
// permissions bind it.
TEST_F(DbCheckTest, BoardThatMayNotBeWrittenIsChecked) {
  make_database("email", 50);
  ASSERT_EQ(chmod("email.idx", 0444), 0);
  ASSERT_EQ(chmod("email.dat", 0444), 0);
  ASSERT_EQ(chmod(".", 0555), 0);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    DbCheckSummary summary;
    const int outcome = check("email", &summary);
    _exit(outcome == DBCHECK_SOUND && summary.entries == 50 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(chmod(".", 0700), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A database another of the suite's programs has locked for changing is
// not read, and the checker says which program; one locked by a reader is
// checked.
TEST_F(DbCheckTest, DatabaseLockedForChangingIsNotChecked) {
  make_database("dload", 30);
  CommandLine args;
  args.operands = {"dload"};
  for (const char* file : {"dload.idx", "dload.dat"}) {
    SCOPED_TRACE(file);
    FixtureLockHolder writer = fixture_hold_lock(file, LOCK_EXCLUSIVE);
    ASSERT_TRUE(writer.held);
    const std::string pid = "(pid " + std::to_string(writer.pid) + ")";
    console_script_output_clear();
    EXPECT_EQ(dbcheck_run(args), DBCHECK_UNREADABLE);
    fixture_release_lock(&writer);
    const std::string said = console_script_output();
    EXPECT_NE(said.find(std::string("dload: cannot check ") + file + ": in use by "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(pid + ", which is changing it"), std::string::npos)
        << said;
    FixtureLockHolder reader = fixture_hold_lock(file, LOCK_SHARED);
    ASSERT_TRUE(reader.held);
    EXPECT_EQ(dbcheck_run(args), DBCHECK_SOUND);
    fixture_release_lock(&reader);
  }
}

TEST_F(DbCheckTest, RecordRunningPastTheEndOfTheDataFileIsAFault) {
  make_database("account", 30);
  ASSERT_EQ(truncate("account.dat", file_size("account.dat") - 5), 0);
  DbCheckSummary summary;
  EXPECT_EQ(check("account", &summary), DBCHECK_DAMAGED);
  EXPECT_EQ(summary.faults, 1u);
  EXPECT_NE(std::string(console_script_output()).find("runs past the end"), std::string::npos);
}

TEST_F(DbCheckTest, EntryPointingOutsideTheDataFileIsAFault) {
  make_database("dload", 10);
  ASSERT_EQ(index_init(20, 0), IX_OK);
  IndexHandle* handle = index_open("dload.idx", nullptr);
  ASSERT_NE(handle, nullptr);
  const uint8_t key[] = "Stray";
  ASSERT_EQ(index_insert(handle, key, sizeof key, 1000000, 1), IX_OK);
  ASSERT_EQ(index_close(handle), IX_OK);
  ASSERT_EQ(index_terminate(), IX_OK);
  DbCheckSummary summary;
  EXPECT_EQ(check("dload", &summary), DBCHECK_DAMAGED);
  EXPECT_NE(std::string(console_script_output()).find("outside the data file"),
            std::string::npos);
}

TEST_F(DbCheckTest, UnreadableAndDamagedIndexes) {
  struct Case {
    const char* what;
    long offset;  // byte of the index file to change
    DbCheckOutcome expected;
  };
  const Case cases[] = {
      {"header check word", 24, DBCHECK_UNREADABLE},
      // The count of block 1, a node of the tree, made far too large.
      {"node count", 512 + 13, DBCHECK_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_database("dload", 400);
    int fd = open("dload.idx", O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, c.offset), 1);
    byte ^= 0x7F;
    ASSERT_EQ(pwrite(fd, &byte, 1, c.offset), 1);
    close(fd);
    DbCheckSummary summary;
    EXPECT_EQ(check("dload", &summary), c.expected);
  }
}

// Records the programs cannot read as a record of their database, laid out
// from the data file's format: length words and key fields changed in place,
// and entries leading into other records.
TEST_F(DbCheckTest, RecordFaults) {
  using std::string;
  struct Case {
    const char* what;
    const char* name;
    std::function<void()> damage;
    DbCheckOutcome expected;
    std::vector<string> words;  // each expected in the output
  };
  auto at = [](const char* name, int i) { return std::to_string(record_at(name, i)); };
  const Case cases[] = {
      {"length 0", "pair",
       [] { patch_u16("pair.dat", record_at("pair", 3), 0); },
       DBCHECK_DAMAGED, {"the record at offset " + at("pair", 3) + " is empty (length 0)"}},
      {"shorter than its kind", "account",
       [] { patch_u16("account.dat", record_at("account", 2), 600); },
       DBCHECK_DAMAGED,
       {"the record at offset " + at("account", 2) +
        " is 600 bytes long, but an account record is 620 bytes"}},
      {"longer, over the next record", "account",
       [] { patch_u16("account.dat", record_at("account", 0), 1000); },
       DBCHECK_DAMAGED,
       {"the record at offset 0 is 1000 bytes long, but an account record is 620 bytes",
        "the record at offset " + at("account", 1) +
            " overlaps the record at offset 0, which takes bytes 0 to 1001"}},
      {"entry leading inside another record", "pair",
       [] {
         // Bytes 8 and 9 of record 0 read as a length of 20 from offset 10.
         patch_u16("pair.dat", 2 + 8, 20);
         add_entry("pair", fixture_text_key("Key000"), 10);
       },
       DBCHECK_DAMAGED,
       {"the record at offset 10 overlaps the record at offset 0, which takes bytes 0 to 41"}},
      {"file name not the entry's key", "dload",
       [] { patch("dload.dat", record_at("dload", 4) + 2 + 2, "Kez", 3); },
       DBCHECK_DAMAGED,
       {"the record at offset " + at("dload", 4) +
        " holds the file name \"Kez004\", but its index entry's key is \"Key004\""}},
      {"user name without an end in its slot", "account",
       [] { patch("account.dat", record_at("account", 1) + 2, string(32, 'K').data(), 32); },
       DBCHECK_DAMAGED,
       {"holds the user name \"" + string(32, 'K') +
        "\", but its index entry's key is \"Key001\""}},
      {"user name filling its slot, filed under its first 31 characters", "account",
       [] {
         patch("account.dat", record_at("account", 1) + 2, string(32, 'K').data(), 32);
         refile_entry("account", fixture_text_key("Key001"),
                      fixture_text_key(string(31, 'k').c_str()), record_at("account", 1));
       },
       DBCHECK_SOUND, {"account: sound: 10 entries"}},
      {"user name filling its slot under all 32 characters", "account",
       [] {
         patch("account.dat", record_at("account", 1) + 2, string(32, 'K').data(), 32);
         patch("account.dat", record_at("account", 2) + 2, string(32, 'K').data(), 32);
         refile_entry("account", fixture_text_key("Key001"), string(32, 'K') + '\0',
                      record_at("account", 1));
         refile_entry("account", fixture_text_key("Key002"),
                      fixture_text_key(string(31, 'K').c_str()), record_at("account", 2));
       },
       DBCHECK_DAMAGED,
       {"the index entry for the record at offset " + at("account", 1) +
        " has a key of 33 bytes, more than the 32 a key may have"}},
      {"empty recipient under the empty key", "email",
       [] {
         patch("email.dat", record_at("email", 3) + 2, string(6, '\0').data(), 6);
         refile_entry("email", fixture_text_key("Key003"), string(1, '\0'), record_at("email", 3));
       },
       DBCHECK_SOUND, {"email: sound: 10 entries"}},
      {"recipient of control bytes under those bytes", "email",
       [] {
         patch("email.dat", record_at("email", 3) + 2, "\x1B[2J\x01\x7F", 6);
         refile_entry("email", fixture_text_key("Key003"), string("\x1B[2j\x01\x7F") + '\0',
                      record_at("email", 3));
       },
       DBCHECK_SOUND, {"email: sound: 10 entries"}},
      {"recipient renamed, its entry left under the old name", "email",
       [] { patch("email.dat", record_at("email", 3) + 2, "New N\0", 6); },
       DBCHECK_DAMAGED,
       {"holds the recipient's name \"New N\", but its index entry's key is \"Key003\""}},
      {"record a byte shorter than its kind", "dload",
       [] { patch_u16("dload.dat", record_at("dload", 5), 865); },
       DBCHECK_DAMAGED,
       {"the record at offset " + at("dload", 5) +
        " is 865 bytes long, but a download record is 866 bytes"}},
      {"recipient in other letter case", "email",
       [] { patch("email.dat", record_at("email", 1) + 2, "KEY", 3); },
       DBCHECK_SOUND, {"email: sound: 10 entries"}},
      {"key without its end mark", "account",
       [] {
         refile_entry("account", fixture_text_key("Key003"), "Key003", record_at("account", 3));
       },
       DBCHECK_DAMAGED,
       {"the index entry for the record at offset " + at("account", 3) +
        " has a key \"Key003\" that does not end with the end of its text"}},
      {"key with an end mark inside", "account",
       [] {
         refile_entry("account", fixture_text_key("Key003"), string("Key\0""003", 7) + '\0',
                      record_at("account", 3));
       },
       DBCHECK_DAMAGED,
       {"has a key \"Key\\x00003\\x00\" that does not end with the end of its text"}},
      {"key longer than a key buffer", "pair",
       [] {
         refile_entry("pair", fixture_text_key("Key005"), fixture_text_key(string(40, 'k').c_str()),
                      record_at("pair", 5));
       },
       DBCHECK_DAMAGED,
       {"the index entry for the record at offset " + at("pair", 5) +
        " has a key of 41 bytes, more than the 32 a key may have"}},
      {"key of 31 characters, the longest", "pair",
       [] {
         refile_entry("pair", fixture_text_key("Key005"), fixture_text_key(string(31, 'k').c_str()),
                      record_at("pair", 5));
       },
       DBCHECK_SOUND, {"pair: sound: 10 entries"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_database(c.name, 10);
    c.damage();
    console_script_output_clear();
    DbCheckSummary summary;
    EXPECT_EQ(check(c.name, &summary), c.expected);
    const string output = console_script_output();
    for (const string& words : c.words)
      EXPECT_NE(output.find(words), string::npos) << words << "\nin:\n" << output;
    if (c.expected == DBCHECK_DAMAGED) {
      EXPECT_NE(output.find("restore " + string(c.name) + ".idx and " + c.name + ".dat"),
                string::npos)
          << output;
    }
  }
}

// Two entries for one record, and records that share bytes, wherever they
// lie: at whole steps of the usual size from the first record, between
// them, or of another size. A pair of ten 40-byte records: record i takes
// bytes 42 i to 42 i + 41.
TEST_F(DbCheckTest, SharedAndOverlappingRecordsWhereverTheyLie) {
  using std::string;
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<string> lines;  // the fault lines, in this order
    uint32_t referenced;
    int64_t dead_bytes;  // on a sound pair
  };
  const Case cases[] = {
      {"a second entry for record 3",
       [] { add_entry("pair", fixture_text_key("Key000"), 126); },
       {"two index entries lead to the same record at offset 126"}, 10, 0},
      {"a second and a third entry for the last record",
       [] {
         add_entry("pair", fixture_text_key("Key001"), 378);
         add_entry("pair", fixture_text_key("Key003"), 378);
       },
       {"two index entries lead to the same record at offset 378",
        "two index entries lead to the same record at offset 378"},
       10, 0},
      {"a record of the usual size half a step into record 0",
       [] {
         patch_u16("pair.dat", 21, 40);
         add_entry("pair", fixture_text_key("Key000"), 21);
       },
       {"the record at offset 21 overlaps the record at offset 0, which takes bytes 0 to 41",
        "the record at offset 42 overlaps the record at offset 21, which takes bytes 21 to 62"},
       11, 0},
      {"two entries for a record between the steps",
       [] {
         patch_u16("pair.dat", 21, 40);
         add_entry("pair", fixture_text_key("Key000"), 21);
         add_entry("pair", fixture_text_key("Key004"), 21);
       },
       {"the record at offset 21 overlaps the record at offset 0, which takes bytes 0 to 41",
        "two index entries lead to the same record at offset 21",
        "the record at offset 42 overlaps the record at offset 21, which takes bytes 21 to 62"},
       11, 0},
      {"a shorter record inside record 5, at its own step",
       [] {
         patch_u16("pair.dat", 210 + 2 + 20, 4);
         add_entry("pair", fixture_text_key("Key003"), 210 + 2 + 20);
       },
       {"the record at offset 232 overlaps the record at offset 210, which takes bytes 210 to 251"},
       11, 0},
      {"record 9's entry gone: its bytes are dead",
       [] {
         ASSERT_EQ(index_init(20, 0), IX_OK);
         IndexHandle* handle = index_open("pair.idx", nullptr);
         ASSERT_NE(handle, nullptr);
         const string key = fixture_text_key("Key002");  // record 9 is the tenth, 9 % 7 = 2
         ASSERT_EQ(index_delete(handle, reinterpret_cast<const uint8_t*>(key.data()),
                                static_cast<uint16_t>(key.size()), 378),
                   IX_OK);
         ASSERT_EQ(index_close(handle), IX_OK);
         ASSERT_EQ(index_terminate(), IX_OK);
       },
       {}, 9, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_database("pair", 10);
    c.damage();
    console_script_output_clear();
    DbCheckSummary summary;
    EXPECT_EQ(check("pair", &summary), c.lines.empty() ? DBCHECK_SOUND : DBCHECK_DAMAGED);
    const string output = console_script_output();
    EXPECT_EQ(summary.faults, c.lines.size()) << output;
    EXPECT_EQ(summary.records_referenced, c.referenced);
    std::vector<string> seen;
    for (size_t at = 0; (at = output.find("pair: pair.dat: ", at)) != string::npos;) {
      const size_t end = output.find('\n', at);
      seen.push_back(output.substr(at + 16, end - at - 16));
      at = end;
    }
    EXPECT_EQ(seen, c.lines) << output;
    if (c.lines.empty()) {
      EXPECT_EQ(summary.data_bytes, 420);
      EXPECT_EQ(summary.dead_bytes, c.dead_bytes);
    }
  }
}

// The records are read as the structure check passes the leaves; a fault in
// the tree found after that is the only word about the pair, as the entries
// cannot be trusted to lead to records. More entries than one run of
// records checked together, so that the first run is read before the fault
// is found.
TEST_F(DbCheckTest, ATreeFaultFoundAfterTheFirstLeavesIsReportedAlone) {
  make_database("dload", 4500);
  // The first record in key order (Key000, record 0) emptied, and the last
  // leaf given more entries than a block holds.
  patch_u16("dload.dat", record_at("dload", 0), 0);
  int fd = open("dload.idx", O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t header[26];
  ASSERT_EQ(pread(fd, header, sizeof header, 0), 26);
  const uint32_t last_leaf = header[14] | header[15] << 8 | header[16] << 16 |
                             static_cast<uint32_t>(header[17]) << 24;
  ASSERT_NE(last_leaf, header[10] | header[11] << 8 | header[12] << 16 |
                           static_cast<uint32_t>(header[13]) << 24)
      << "the tree needs more than one leaf";
  close(fd);
  patch_u16("dload.idx", static_cast<long>(last_leaf) * 512 + 12, 5000);
  console_script_output_clear();
  DbCheckSummary summary;
  EXPECT_EQ(check("dload", &summary), DBCHECK_DAMAGED);
  const std::string output = console_script_output();
  EXPECT_EQ(summary.faults, 1u);
  EXPECT_NE(output.find("block " + std::to_string(last_leaf) + ": 5000 entries do not fit"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("empty (length 0)"), std::string::npos) << output;
  EXPECT_EQ(output.find("dload.dat"), std::string::npos) << output;
}

TEST_F(DbCheckTest, ThePairFormNamesEachFileOnce) {
  make_database("dload", 400);
  // Block 1's count made far too large: a tree fault.
  int fd = open("dload.idx", O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t byte = 0x7F;
  ASSERT_EQ(pwrite(fd, &byte, 1, 512 + 13), 1);
  close(fd);
  CommandLine args;
  args.operands = {"dload.idx", "dload.dat"};
  console_script_output_clear();
  EXPECT_EQ(dbcheck_run(args), DBCHECK_DAMAGED);
  const std::string output = console_script_output();
  EXPECT_EQ(output.find("dload.idx: dload.idx"), std::string::npos) << output;
  EXPECT_EQ(output.rfind("dload.idx: block 1: ", 0), 0u) << output;
}

TEST_F(DbCheckTest, AnIndexCutShorterThanItsHeaderSaysSoAndWhatToDo) {
  make_database("dload", 5);
  ASSERT_EQ(truncate("dload.idx", 300), 0);
  DbCheckSummary summary;
  console_script_output_clear();
  EXPECT_EQ(check("dload", &summary), DBCHECK_UNREADABLE);
  const std::string output = console_script_output();
  EXPECT_NE(output.find("dload: cannot read dload.idx: its header (block 0) cannot be read: the "
                        "file is 300 bytes long, shorter than one block of 512 bytes"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("(error 6 at 7)"), std::string::npos) << output;
  EXPECT_NE(output.find("restore it from a backup"), std::string::npos) << output;
}

TEST_F(DbCheckTest, MissingDataFileCannotBeRead) {
  make_database("email", 5);
  ASSERT_EQ(unlink("email.dat"), 0);
  DbCheckSummary summary;
  EXPECT_EQ(check("email", &summary), DBCHECK_UNREADABLE);
}

TEST_F(DbCheckTest, CommandLine) {
  const CommandLine no_args;
  EXPECT_EQ(dbcheck_run(no_args), DBCHECK_UNREADABLE);  // nothing here to check
  // Refused as every command line of quorin is: one line naming the word,
  // and where to read more.
  CommandLine dash;
  dash.operands = {"-"};  // no pair is read from standard input
  CommandLine three;
  three.operands = {"dload.idx", "dload.dat", "more"};
  for (const auto& [line, named] : {std::pair{dash, "'-'"}, std::pair{three, "'more'"}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(dbcheck_run(line), 2);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("quorin check: ", 0), 0u) << said;
    EXPECT_NE(said.find(named), std::string::npos) << said;
    EXPECT_NE(said.find("(quorin check --help tells more)\n"), std::string::npos) << said;
  }
  make_database("account", 20);
  EXPECT_EQ(dbcheck_run(no_args), DBCHECK_SOUND);
}

}  // namespace
