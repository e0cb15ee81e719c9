/*
 * Tests two things programs rely on around the record manager: the guard that notices a walk
 * leaving index order, and the opening of an index and data file with its messages and locks. The
 * walk tests feed entries to a RecordWalk by hand and look at what it remembers. The open tests
 * build a small database in a temporary directory, damage it or lock it, and compare what reaches
 * standard error word for word. They change the process's current directory, because the messages
 * repeat the relative paths they were given, and put it back at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/index/testing/index_fixture.h"
#include "store/record/record.h"
#include "store/record/testing/record_fixture.h"

namespace {

// The buffer starts zeroed and at most one byte less than the slot is copied, so the text is
// terminated even when it is cut short.
KeyBuffer entry(const char* text, int32_t position) {
  KeyBuffer key{};
  std::strncpy(key.key_text, text, sizeof key.key_text - 1);
  key.record_position = position;
  return key;
}

TEST(RecordWalk, EachEntryMustFollowTheLastInIndexOrder) {
  struct Case {
    const char* what;
    const char* key;
    int32_t position;
    bool follows;
  };
  // After ("Mary", 500): keys compare without letter case and a shorter key
  // first; equal keys by record position.
  const Case cases[] = {
      {"a later key", "Nina", 10, true},
      {"a longer key it begins", "Maryann", 0, true},
      {"the same key further on", "Mary", 501, true},
      {"the same key in other case further on", "MARY", 900, true},
      {"the same entry again", "Mary", 500, false},
      {"the same key further back", "mary", 499, false},
      {"an earlier key", "Alan", 9000, false},
      {"a shorter key it extends", "Mar", 9000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh walk for each case, since an accepted entry moves the walk and would shift the
    // starting point of the next case.
    RecordWalk walk{};
    ASSERT_TRUE(record_walk_advance(&walk, entry("Mary", 500)));  // the first always follows
    // With equal keys the position decides: ("MARY", 900) follows ("Mary", 500) because 900 is
    // greater, while ("mary", 499) does not.
    EXPECT_EQ(record_walk_advance(&walk, entry(c.key, c.position)), c.follows);
    // A refused entry leaves the walk where it was.
    const char* last = c.follows ? c.key : "Mary";
    // The walk remembers the key as it was spelled in the entry, so after "MARY" it holds "MARY"
    // and not the earlier "Mary".
    EXPECT_STREQ(walk.key_text, last);
    EXPECT_EQ(walk.record_position, c.follows ? c.position : 500);
  }
}

TEST(RecordWalk, KeyTextFillingItsSlotIsReadWithinIt) {
  KeyBuffer full{};
  std::memset(full.key_text, 'z', sizeof full.key_text);  // no terminator
  RecordWalk walk{};
  ASSERT_TRUE(record_walk_advance(&walk, full));
  // The walk's own copy has to have room for a terminator beyond the full slot, or this strlen
  // would run past it.
  EXPECT_EQ(std::strlen(walk.key_text), static_cast<size_t>(KEY_TEXT_BYTES));
  // The same key at the same position is no step forward. Deciding that needs a comparison that
  // stops at the end of the slot.
  EXPECT_FALSE(record_walk_advance(&walk, full));
}

// Each reason a database cannot be opened, in one line that names the
// file, says why and what to do, and keeps the library's code.
TEST(OpenDatabase, FailureSaysWhichFileWhyAndWhatToDo) {
  char pattern[] = "/tmp/open_database_test.XXXXXX";
  // mkdtemp writes the name it chose into pattern, which is why pattern serves as the directory's
  // path from here on.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(pattern);
  // Changes one header value and seals the header again, so that the value itself is what gets
  // refused. Without the new seal the case would end as a damaged header, error 12, instead of
  // error 13.
  auto header_with = [](size_t offset, uint16_t value) {
    std::vector<uint8_t> index = fixture_read_file("t.idx");
    fixture_put_u16(index, offset, value);
    fixture_seal_header(index);
    ASSERT_TRUE(fixture_write_file("t.idx", index));
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* said;
  } cases[] = {
      {"no index", [] { std::filesystem::remove("t.idx"); },
       "prog: t.idx: cannot open the index: No such file or directory (index error 2); run "
       "this program in the board's directory\n"},
      {"an empty index", [] { fixture_write_file("t.idx", {}); },
       "prog: t.idx: not an index file: it is empty or too short to hold a header (index "
       "error 2); restore it from a backup, run quorin repair, or have the host rebuild the index\n"},
      {"an index shorter than its header block",
       [] {
         std::vector<uint8_t> index = fixture_read_file("t.idx");
         // 100 bytes is more than nothing but less than a block, which separates this case (error
         // 6) from the empty file (error 2).
         index.resize(100);
         fixture_write_file("t.idx", index);
       },
       "prog: t.idx: the index header cannot be read: the file is shorter than one block or a "
       "read failed (index error 6); restore it from a backup, run quorin repair, or have the host rebuild the "
       "index\n"},
      {"a damaged header",
       [] {
         std::vector<uint8_t> index = fixture_read_file("t.idx");
         // One flipped bit, deliberately left without a new seal, so the header no longer matches
         // its own check.
         index[24] ^= 1;
         fixture_write_file("t.idx", index);
       },
       "prog: t.idx: not a usable index file: its header is damaged or it is no index (index "
       "error 12); restore it from a backup, run quorin repair, or have the host rebuild the index\n"},
      {"blocks larger than the cache's", [&] { header_with(0, 1024); },
       "prog: t.idx: not a usable index file: its blocks are larger than this program reads "
       "(index error 13); restore it from a backup, run quorin repair, or have the host rebuild the index\n"},
      {"an index that is a pipe",
       [] {
         std::filesystem::remove("t.idx");
         // A blocking open of a pipe for reading waits for a writer, so an open that did not look
         // at the file type could hang here instead of failing.
         ASSERT_EQ(mkfifo("t.idx", 0644), 0);
       },
       "prog: t.idx: cannot open the index: not a regular file (index error 2); the name must "
       "be the board's file itself, not a folder, pipe or device\n"},
      {"a data file that is a folder",
       [] {
         std::filesystem::remove("t.dat");
         std::filesystem::create_directory("t.dat");
       },
       "prog: t.dat: cannot open the data file: not a regular file; the name must be the "
       "board's file itself, not a folder, pipe or device\n"},
      {"no data file", [] { std::filesystem::remove("t.dat"); },
       "prog: t.dat: cannot open the data file: No such file or directory; run this program in "
       "the board's directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left a pipe or a folder under these names. Both have to go before
    // the fixture writes ordinary files there.
    std::filesystem::remove_all("t.idx");
    std::filesystem::remove_all("t.dat");
    ASSERT_TRUE(fixture_write_database("t", {{"Key", {1, 2, 3}}}));
    // The damage is done once for both access modes, so the first refused open must leave the
    // files as they were for the second to say the same.
    c.damage();
    for (RecordAccess access : {RECORD_READ_ONLY, RECORD_READ_WRITE}) {
      PositionBlock block{};
      testing::internal::CaptureStderr();
      EXPECT_FALSE(record_open_database(&block, 20, "t.idx", "t.dat", "prog", access));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
      // Nothing is left open or started.
      EXPECT_EQ(block.index, nullptr);
      EXPECT_EQ(block.data_handle, -1);
      // Stopping the index returns -1 when it is not running, which shows that the failed open had
      // already stopped it.
      EXPECT_EQ(index_terminate(), -1);
    }
  }
  // Step out of the directory before deleting it, so the process is not left with a current
  // directory that no longer exists.
  std::filesystem::current_path(old_dir);
  std::filesystem::remove_all(pattern);
}

// Readers share the pair; a writer has it alone. Whoever is kept out is
// told which program holds it, and nothing is left open or locked.
TEST(OpenDatabase, LocksKeepWritersApartFromEveryoneElse) {
  char pattern[] = "/tmp/open_database_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(pattern);
  ASSERT_TRUE(fixture_write_database("t", {{"Key", {1, 2, 3}}}));
  struct Case {
    FileLockKind held;
    const char* file;
    RecordAccess access;
    bool opens;
    const char* said;  // after "prog: <file>: in use by <holder>"
  } cases[] = {
      {LOCK_SHARED, "t.idx", RECORD_READ_ONLY, true, ""},
      {LOCK_SHARED, "t.dat", RECORD_READ_ONLY, true, ""},
      {LOCK_EXCLUSIVE, "t.idx", RECORD_READ_ONLY, false,
       ", which is changing it; nothing was read: run prog again when it has finished\n"},
      {LOCK_EXCLUSIVE, "t.dat", RECORD_READ_ONLY, false,
       ", which is changing it; nothing was read: run prog again when it has finished\n"},
      {LOCK_SHARED, "t.idx", RECORD_READ_WRITE, false,
       "; nothing was changed: run prog again when it has finished\n"},
      {LOCK_EXCLUSIVE, "t.dat", RECORD_READ_WRITE, false,
       "; nothing was changed: run prog again when it has finished\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.held == LOCK_SHARED ? " shared" : " exclusive") +
                 (c.access == RECORD_READ_ONLY ? ", read-only" : ", read-write"));
    FixtureLockHolder other = fixture_hold_lock(c.file, c.held);
    ASSERT_TRUE(other.held);
    char holder[128] = "";
    FileLock probe;
    // An exclusive request conflicts with either kind of lock, so this probe always meets the
    // holder. It gets 0 and fills in the holder's description, which the expected message below
    // needs.
    ASSERT_EQ(file_lock_take(c.file, LOCK_EXCLUSIVE, &probe, holder, sizeof holder), 0);
    PositionBlock block{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(record_open_database(&block, 20, "t.idx", "t.dat", "prog", c.access), c.opens);
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.opens) {
      EXPECT_EQ(said, "");
      EXPECT_TRUE(file_lock_held(&block.locks.index));
      EXPECT_TRUE(file_lock_held(&block.locks.data));
      int16_t length = 0;
      KeyBuffer key{};
      record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
      EXPECT_FALSE(file_lock_held(&block.locks.index));
      EXPECT_FALSE(file_lock_held(&block.locks.data));
      // Closing the pair releases the locks but leaves the index running, so here the stop still
      // has something to do.
      EXPECT_EQ(index_terminate(), IX_OK);
    } else {
      EXPECT_EQ(said, std::string("prog: ") + c.file + ": in use by " + holder + c.said);
      // When t.dat is the file in use, the lock on t.idx has already been taken. It must be given
      // back as well.
      EXPECT_FALSE(file_lock_held(&block.locks.index));
      EXPECT_FALSE(file_lock_held(&block.locks.data));
      EXPECT_EQ(index_terminate(), -1);  // stopped again
    }
    // Released before the next case, which would otherwise meet this lock as well as its own.
    fixture_release_lock(&other);
  }
  std::filesystem::current_path(old_dir);
  std::filesystem::remove_all(pattern);
}

}  // namespace
