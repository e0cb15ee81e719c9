/*
 * Tests the checker on small databases built through the record manager in a temporary directory
 * that is each test's current directory. Most tests build a database, alter a file, its
 * permissions or its locks, and then compare the outcome, the summary and the captured console
 * text. The helpers make_database and check each start and terminate the index library themselves,
 * as dbcheck_main does, so a test calls them one after another and never inside its own index_init
 * and index_terminate.
 */
#include "tools/dbcheck/dbcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "store/record/testing/record_fixture.h"

namespace {

class DbCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/dbcheck_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(getcwd(old_dir_, sizeof old_dir_), old_dir_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    console_script_begin();  // capture what the checker prints
  }
  void TearDown() override {
    console_script_end();
    // Clears any file fault still armed, so that it cannot reach the removal below or the next
    // test.
    file_fault_disarm();
    // Leaves the temporary directory before deleting it; the next SetUp also needs a valid current
    // directory to save.
    ASSERT_EQ(chdir(old_dir_), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // A database of `count` records of 40 bytes under keys that repeat every
  // seven records, made through the record manager.
  void make_database(const char* name, int count) {
    std::string index = std::string(name) + ".idx", data = std::string(name) + ".dat";
    ASSERT_EQ(index_init(20, 0), IX_OK);
    PositionBlock block{};
    int16_t length = 0;
    ASSERT_EQ(record_call(RM_CREATE, &block, index.data(), &length, data.data(), 1), 1);
    for (int i = 0; i < count; ++i) {
      KeyBuffer key{};
      // Records 0, 7 and 14 all get Key000, so the index holds equal keys that lead to different
      // records, which the checker must not take for duplicates.
      std::snprintf(key.key_text, sizeof key.key_text, "Key%03d", i % 7);
      uint8_t record[40] = {static_cast<uint8_t>(i)};
      // Set again for each insert because record_call receives its address and could change it.
      length = sizeof record;
      ASSERT_EQ(record_call(RM_INSERT, &block, record, &length, &key, 1), 1);
    }
    KeyBuffer key{};
    record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
    ASSERT_EQ(index_terminate(), IX_OK);
  }

  DbCheckOutcome check(const char* name, DbCheckSummary* summary) {
    std::string index = std::string(name) + ".idx", data = std::string(name) + ".dat";
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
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

  std::string dir_;
  char old_dir_[4096];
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
  // The nanoseconds are compared as well, since a rewrite within the same second would leave
  // tv_sec unchanged.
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
  // Comes after the files are made, as nothing can be created here afterwards; read and search
  // rights remain, so the files can still be opened.
  ASSERT_EQ(chmod(".", 0555), 0);
  // Empties the stdio buffers before the fork, or parent and child could both write out the same
  // pending text.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, because once the user is no longer root setgid would be refused.
    // Status 126 keeps this failure apart from a failed check, which gives 1.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    DbCheckSummary summary;
    const int outcome = check("email", &summary);
    // The exit status carries the verdict, since gtest failures noted in the child never reach the
    // parent. _exit also skips TearDown, which would delete the directory the parent is still
    // using.
    _exit(outcome == DBCHECK_SOUND && summary.entries == 50 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Gives write permission back so that TearDown can remove the files.
  ASSERT_EQ(chmod(".", 0700), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A database another of the suite's programs has locked for changing is
// not read, and the checker says which program; one locked by a reader is
// checked.
TEST_F(DbCheckTest, DatabaseLockedForChangingIsNotChecked) {
  make_database("dload", 30);
  char name[] = "dbcheck", dload[] = "dload";
  char* args[] = {name, dload, nullptr};
  // Each file is locked on its own in turn, which shows that a lock on either one is enough to
  // stop the check and that the message names the right one.
  for (const char* file : {"dload.idx", "dload.dat"}) {
    SCOPED_TRACE(file);
    FixtureLockHolder writer = fixture_hold_lock(file, LOCK_EXCLUSIVE);
    ASSERT_TRUE(writer.held);
    const std::string pid = "(pid " + std::to_string(writer.pid) + ")";
    // Without this, text from the first file's pass could satisfy the searches in the second.
    console_script_output_clear();
    EXPECT_EQ(dbcheck_main(2, args), DBCHECK_UNREADABLE);
    fixture_release_lock(&writer);
    const std::string said = console_script_output();
    EXPECT_NE(said.find(std::string("dload: cannot check ") + file + ": in use by "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(pid + ", which is changing it"), std::string::npos)
        << said;
    FixtureLockHolder reader = fixture_hold_lock(file, LOCK_SHARED);
    ASSERT_TRUE(reader.held);
    EXPECT_EQ(dbcheck_main(2, args), DBCHECK_SOUND);
    fixture_release_lock(&reader);
  }
}

TEST_F(DbCheckTest, RecordRunningPastTheEndOfTheDataFileIsAFault) {
  make_database("account", 30);
  // Cuts into the last record only: its length word still says 40 but 35 bytes remain, so exactly
  // one fault is expected.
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
  // Inserted through the index library alone, so the tree stays sound and only the walk can find
  // the fault. Offset 1000000 lies far beyond ten records of 40 bytes.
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
    // Built anew for each case, so that the damage of the first does not carry over into the
    // second.
    make_database("dload", 400);
    int fd = open("dload.idx", O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, c.offset), 1);
    // Flipping the low seven bits always changes the byte, whatever it held: 10, for example,
    // becomes 117.
    byte ^= 0x7F;
    ASSERT_EQ(pwrite(fd, &byte, 1, c.offset), 1);
    close(fd);
    DbCheckSummary summary;
    EXPECT_EQ(check("dload", &summary), c.expected);
  }
}

TEST_F(DbCheckTest, MissingDataFileCannotBeRead) {
  make_database("email", 5);
  // The index remains intact, so the check gets through its structure and fails only on opening
  // the data file.
  ASSERT_EQ(unlink("email.dat"), 0);
  DbCheckSummary summary;
  EXPECT_EQ(check("email", &summary), DBCHECK_UNREADABLE);
}

TEST_F(DbCheckTest, CommandLine) {
  char name[] = "dbcheck", bogus[] = "--bogus", help[] = "--help";
  char* no_args[] = {name, nullptr};
  // Must run before make_database below, while the directory is still empty.
  EXPECT_EQ(dbcheck_main(1, no_args), DBCHECK_UNREADABLE);  // nothing here to check
  char* bad[] = {name, bogus, nullptr};
  EXPECT_EQ(dbcheck_main(2, bad), 2);
  char* usage[] = {name, help, nullptr};
  EXPECT_EQ(dbcheck_main(2, usage), 0);
  make_database("account", 20);
  // Only account exists now, so dload and email are left out and do not spoil the status.
  EXPECT_EQ(dbcheck_main(1, no_args), DBCHECK_SOUND);
}

}  // namespace
