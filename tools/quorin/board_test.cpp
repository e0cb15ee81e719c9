/*
 * Checks how a subcommand's arguments become one database's paths, label and layout, and how the
 * locks on such a pair keep readers and writers apart. The tests name files relative to a scratch
 * directory, which has to stand before files are touched or locks taken. report_begin sets the
 * name that messages open with, so it comes before the calls whose standard error is captured.
 */
#include "tools/quorin/board.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/scratch_directory.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/quorin.h"

namespace {

void touch(const char* path) { std::ofstream(path) << "x"; }

// The braces for `naming` give, in order, the database's name, index file, data file and layout;
// members left off the end keep their defaults. Where files are given the name is null, and the
// index path serves as the label, as in the a/x.idx row.
struct NamingCase {
  const char* what;
  std::vector<const char*> files;  // in the board directory
  DatabaseNaming naming;
  bool layout_needed;
  int status;
  const char* index;  // expected paths and label, where QUORIN_DONE
  const char* data;
  const char* label;
  const RecordLayout* layout;
  const char* said;   // a piece of the message, where refused
};

TEST(BoardDatabaseChoose, NamesOneDatabaseOneWay) {
  const NamingCase cases[] = {
      {"a name, no files yet", {}, {"dload"}, true, QUORIN_DONE, "dload.idx", "dload.dat",
       "dload", &DOWNLOAD_LAYOUT, ""},
      {"a name on a board from a DOS disk", {"EMAIL.IDX", "EMAIL.DAT", "TARNEX.DAT"}, {"email"},
       true, QUORIN_DONE, "EMAIL.IDX", "EMAIL.DAT", "email", &EMAIL_LAYOUT, ""},
      {"files as given", {}, {nullptr, "a/x.idx", "b/y.dat", "account"}, true, QUORIN_DONE,
       "a/x.idx", "b/y.dat", "a/x.idx", &ACCOUNT_LAYOUT, ""},
      {"files without the layout where none is needed", {}, {nullptr, "x.idx", "y.dat"}, false,
       QUORIN_DONE, "x.idx", "y.dat", "x.idx", nullptr, ""},
      {"files without the layout where it is needed", {}, {nullptr, "x.idx", "y.dat"}, true,
       QUORIN_USAGE, "", "", "", nullptr, "--layout"},
      {"no such database", {}, {"users"}, true, QUORIN_USAGE, "", "", "", nullptr, "'users'"},
      {"no such layout", {}, {nullptr, "x.idx", "y.dat", "users"}, true, QUORIN_USAGE, "", "", "",
       nullptr, "--layout"},
      {"a name and files", {}, {"dload", "x.idx"}, true, QUORIN_USAGE, "", "", "", nullptr,
       "not both"},
      {"an index without its data file", {}, {nullptr, "x.idx"}, true, QUORIN_USAGE, "", "", "",
       nullptr, "--data"},
      {"nothing named", {}, {}, true, QUORIN_USAGE, "", "", "", nullptr, "name the database"},
      // Which of the two the host reads cannot be known: the board's fault.
      {"two names that differ in case", {"dload.idx", "DLOAD.IDX"}, {"dload"}, true,
       QUORIN_FAILED, "", "", "", nullptr, "DLOAD.IDX"},
  };
  for (const NamingCase& c : cases) {
    // A new directory for each case: a DLOAD.IDX left over from one could change how the next
    // resolves its name.
    ScratchDirectory board("board_choose");
    for (const char* file : c.files) touch(file);
    report_begin("quorin test");
    testing::internal::CaptureStderr();
    BoardDatabase database;
    const int status = board_database_choose(c.naming, c.layout_needed, &database);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.what << ": " << said;
    if (c.status == QUORIN_DONE) {
      EXPECT_EQ(database.index_path, c.index) << c.what;
      EXPECT_EQ(database.data_path, c.data) << c.what;
      EXPECT_EQ(database.label, c.label) << c.what;
      EXPECT_EQ(database.layout, c.layout) << c.what;
      EXPECT_EQ(said, "") << c.what;
      continue;
    }
    // One line, named after the subcommand; a refusal points at --help.
    EXPECT_EQ(said.rfind("quorin test: ", 0), 0u) << c.what << ": " << said;
    // The first line end must be the last character. With nothing said both sides would be npos
    // and agree, so it is the check of the opening, above, that catches a silent refusal.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << c.what << ": " << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
    // Compares two truths, so the hint must also be absent where the status is QUORIN_FAILED.
    EXPECT_EQ(said.find("(quorin test --help tells more)") != std::string::npos,
              c.status == QUORIN_USAGE)
        << c.what << ": " << said;
  }
}

// Makes the files in the current directory, so a ScratchDirectory must already stand. One byte in
// each is enough here, since the lock tests never read them as a database.
BoardDatabase pair_here() {
  touch("dload.idx");
  touch("dload.dat");
  BoardDatabase database;
  database.label = "dload";
  database.index_path = "dload.idx";
  database.data_path = "dload.dat";
  database.layout = &DOWNLOAD_LAYOUT;
  return database;
}

// A rival of the suite, as another process would take the lock.
int rival_lock(FileLockKind kind, FileLock* lock) {
  char holder[64];
  return file_lock_take("dload.dat", kind, lock, holder, sizeof holder);
}

TEST(BoardLock, AWritersLocksHoldWhileTheValueLives) {
  ScratchDirectory board("board_lock");
  const BoardDatabase database = pair_here();
  report_begin("quorin test");
  FileLock rival;
  {
    BoardLock lock;
    ASSERT_TRUE(board_lock_to_write(database, &lock));
    EXPECT_TRUE(lock.held);
    // A shared lock is refused only by an exclusive one, so this shows that the writer holds the
    // data file exclusively.
    EXPECT_EQ(rival_lock(LOCK_SHARED, &rival), 0);
  }
  // `lock` ended with the inner scope; an exclusive lock can be had only once no other is left on
  // the file.
  EXPECT_EQ(rival_lock(LOCK_EXCLUSIVE, &rival), 1);
  file_lock_release(&rival);
}

TEST(BoardLock, ReadersShareAndAWriterKeepsThemOut) {
  ScratchDirectory board("board_lock");
  const BoardDatabase database = pair_here();
  report_begin("quorin test");
  FileLock rival;
  ASSERT_EQ(rival_lock(LOCK_SHARED, &rival), 1);
  {
    BoardLock lock;
    EXPECT_TRUE(board_lock_to_read(database, &lock));
    EXPECT_TRUE(lock.held);
    // Its own shared lock on the index keeps a writer out first.
    BoardLock writer;
    testing::internal::CaptureStderr();
    // The rival's shared lock on dload.dat would stop the writer too, so a message naming
    // dload.idx shows that the index is tried first.
    EXPECT_FALSE(board_lock_to_write(database, &writer));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(writer.held);
    EXPECT_NE(said.find("quorin test: dload.idx: in use by"), std::string::npos) << said;
    EXPECT_NE(said.find("run quorin test again"), std::string::npos) << said;
  }
  ASSERT_EQ(rival_lock(LOCK_EXCLUSIVE, &rival), 1);
  BoardLock reader;
  testing::internal::CaptureStderr();
  // The rival holds only the data file, so a reader that locked the index alone would get past it.
  EXPECT_FALSE(board_lock_to_read(database, &reader));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("is being written by"), std::string::npos) << said;
  file_lock_release(&rival);
}

}  // namespace
