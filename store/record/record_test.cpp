/*
 * Checks record_call against real index and data files in a temporary directory, judging it by
 * status, delivered bytes, data length and the key buffer it leaves. The fixture owns the one
 * position block its helpers work on: create or open comes first, insert adds records, and call
 * runs one operation on a copy of a key buffer. The key in the returned Outcome is the cursor, so
 * a walk feeds it into the next call. Tests on failures and damage go round the manager, by
 * patching the data file, arming file faults or laying out both files by hand.
 */
#include "store/record/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/index/testing/index_fixture.h"

namespace {

// The buffer starts zeroed and at most 31 characters are copied, so the text always ends in a NUL;
// a longer text is cut without notice. Codes that look for one exact entry need the position as
// well, and the default 0 is itself a real offset, that of the first record in a data file.
KeyBuffer key_named(const char* text, int32_t position = 0) {
  KeyBuffer key{};
  std::strncpy(key.key_text, text, KEY_TEXT_BYTES - 1);
  key.record_position = position;
  return key;
}

// What one call left behind. The key is the buffer after the call, ready to be passed on as the
// cursor, and data_length is the raw value, which a refused call leaves at the capacity given.
struct Outcome {
  int16_t status;
  int16_t data_length;
  std::string data;  // the bytes delivered (data_length of them, when positive)
  KeyBuffer key;
};

// Gives each test its own directory, a running index library and a closed position block. A test
// picks create or open itself, because several of them check how that very step fails.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/record_test.XXXXXX";
    // mkdtemp rewrites the X characters in place, so pattern holds the real directory name only
    // after this call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    index_path_ = dir_ + "/t.idx";
    data_path_ = dir_ + "/t.dat";
    ASSERT_EQ(index_init(20, 0), 1);
  }
  void TearDown() override {
    // The pair is closed while the index library still runs, and the directory goes last, once
    // nothing in it is open through the block.
    close();
    index_terminate();
    file_fault_disarm();
    std::filesystem::remove_all(dir_);
  }

  int16_t create(int16_t duplicates = 1) {
    int16_t length = 0;
    // Set before the call and whatever its result: a failed create or open can leave the index
    // open, and TearDown must then still send RM_CLOSE.
    opened_ = true;
    return record_call(RM_CREATE, &block_, index_path_.data(), &length, data_path_.data(),
                       duplicates);
  }
  int16_t open() {
    int16_t length = 0;
    opened_ = true;
    return record_call(RM_OPEN, &block_, index_path_.data(), &length, data_path_.data(), 1);
  }
  int16_t close() {
    // Without an open pair this answers 1 and sends nothing, so a second close() never reaches the
    // record manager. A test of repeated closing has to call record_call itself.
    if (!opened_) return 1;
    opened_ = false;
    int16_t length = 0;
    KeyBuffer key{};
    return record_call(RM_CLOSE, &block_, nullptr, &length, &key, 0);
  }

  // Stores `data` under `text`; returns the status, the position in *position.
  int16_t insert(const char* text, const std::string& data, int32_t* position = nullptr) {
    KeyBuffer key = key_named(text);
    int16_t length = static_cast<int16_t>(data.size());
    // record_call takes a pointer to writable bytes, so it gets a copy and the caller's string
    // stays const. The length must fit an int16_t, which limits data to 32767 bytes.
    std::string copy = data;
    int16_t status = record_call(RM_INSERT, &block_, copy.data(), &length, &key, 0);
    // Copied out whatever the status, so the position means something only after an insert that
    // gave 1.
    if (position != nullptr) *position = key.record_position;
    return status;
  }

  // Runs a read with a buffer of `capacity` bytes, starting from `key`.
  Outcome call(uint16_t op, KeyBuffer key, int16_t capacity = 256) {
    // A capacity of 0 still gets one byte, so that the call receives a pointer to real storage.
    // The 0x5A filler makes bytes that the read did not store recognisable.
    std::vector<char> buffer(capacity > 0 ? capacity : 1, '\x5A');
    int16_t length = capacity;
    int16_t status = record_call(op, &block_, buffer.data(), &length, &key, 0);
    std::string data;
    // A call that leaves the length alone passes this test too, and data is then filler: a refused
    // call with capacity 77 gives 77 letters Z. Look at the status or data_length before trusting
    // data.
    if (length > 0 && length <= capacity) data.assign(buffer.data(), length);
    return Outcome{status, length, data, key};
  }

  // Every record in key order, as "key=data".
  std::vector<std::string> walk() {
    // Follows the index, so bytes in the data file without an entry do not show. Records over 256
    // bytes come back cut to that length. The limit of 1000 stops an index that leads round in a
    // circle; the status is then still 1 and the check below fails.
    std::vector<std::string> seen;
    Outcome step = call(RM_GET_FIRST, KeyBuffer{});
    while (step.status == 1 && seen.size() < 1000) {
      seen.push_back(std::string(step.key.key_text) + "=" + step.data);
      step = call(RM_GET_NEXT, step.key);
    }
    EXPECT_EQ(step.status, IX_AFTER_LAST) << "walk ended early";
    return seen;
  }

  off_t data_file_size() {
    struct stat st{};
    // A missing file gives -1, which cannot be mistaken for the size 0 of an empty one.
    if (stat(data_path_.c_str(), &st) != 0) return -1;
    return st.st_size;
  }

  // Test-only damage of the data file, bypassing the record manager.
  void patch_data_file(off_t offset, const void* bytes, size_t count) {
    // Opened without O_TRUNC and written at an offset, so only the chosen bytes change and the
    // rest of the file stays as the record manager wrote it. A failed ASSERT here ends this
    // helper, not the test that called it.
    int fd = ::open(data_path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes, count, offset), static_cast<ssize_t>(count));
    ::close(fd);
  }

  std::string dir_, index_path_, data_path_;
  PositionBlock block_{};
  // True from the first create or open attempt until close(); it says that RM_CLOSE is owed, not
  // that the open succeeded.
  bool opened_ = false;
};

// The two ends of an empty index have different statuses, so a backward walk ends on another code
// than a forward one. The length falls from the 256 passed in to 0.
TEST_F(RecordTest, EmptyIndexEndsGiveStatusAndNoData) {
  ASSERT_EQ(create(), 1);
  struct Case {
    uint16_t op;
    int16_t status;
  } cases[] = {{RM_GET_FIRST, IX_AFTER_LAST}, {RM_GET_LAST, IX_BEFORE_FIRST}};
  for (const Case& c : cases) {
    Outcome got = call(c.op, KeyBuffer{});
    EXPECT_EQ(got.status, c.status) << "op " << c.op;
    EXPECT_EQ(got.data_length, 0) << "op " << c.op;
  }
}

TEST_F(RecordTest, WalksInKeyOrderBothWays) {
  ASSERT_EQ(create(), 1);
  // Letters compare without case; a key that begins another sorts first;
  // equal keys keep the order in which they were stored. Neighbouring keys
  // that compare equal share one stored copy of their bytes, so ALPHA reads
  // back spelt as the Alpha stored before it.
  ASSERT_EQ(insert("delta", "d1"), 1);
  ASSERT_EQ(insert("Alpha", "a1"), 1);
  ASSERT_EQ(insert("alphabet", "ab"), 1);
  ASSERT_EQ(insert("ALPHA", "a2"), 1);
  ASSERT_EQ(insert("charlie", "c1"), 1);
  std::vector<std::string> expected = {"Alpha=a1", "Alpha=a2", "alphabet=ab", "charlie=c1",
                                       "delta=d1"};
  EXPECT_EQ(walk(), expected);

  std::vector<std::string> backwards;
  Outcome step = call(RM_GET_LAST, KeyBuffer{});
  while (step.status == 1 && backwards.size() < 10) {
    // Put in at the front, so a backward walk that is right yields the same list as the forward
    // one. The limit of 10 ends the loop should the steps never reach the start.
    backwards.insert(backwards.begin(), std::string(step.key.key_text) + "=" + step.data);
    step = call(RM_GET_PREVIOUS, step.key);
  }
  EXPECT_EQ(step.status, IX_BEFORE_FIRST);
  EXPECT_EQ(step.data_length, 0);
  EXPECT_EQ(backwards, expected);
}

// Running off the end must not move the cursor: the key buffer still names zebra at its own
// position, so it remains an entry that a later step can find again.
TEST_F(RecordTest, NextAtTheEndKeepsNamingTheLastRecord) {
  ASSERT_EQ(create(), 1);
  int32_t last_position = 0;
  ASSERT_EQ(insert("apple", "first"), 1);
  ASSERT_EQ(insert("zebra", "last", &last_position), 1);
  Outcome last = call(RM_GET_LAST, KeyBuffer{});
  ASSERT_EQ(last.status, 1);
  ASSERT_EQ(last.data, "last");
  Outcome next = call(RM_GET_NEXT, last.key);
  EXPECT_EQ(next.status, IX_AFTER_LAST);
  EXPECT_EQ(next.data_length, 0);
  EXPECT_STREQ(next.key.key_text, "zebra");
  EXPECT_EQ(next.key.record_position, last_position);
}

// The status comes from finding the cursor's entry again, before any step is made, so both
// directions give the same one: even RM_GET_PREVIOUS from "zed" gives IX_AFTER_LAST. The untouched
// 77 sets this apart from a walk that really ended, which sets the length to 0.
TEST_F(RecordTest, StepFromAnEntryNotInTheIndexLeavesDataLengthAlone) {
  ASSERT_EQ(create(), 1);
  int32_t bob = 0;
  ASSERT_EQ(insert("bob", "b", &bob), 1);
  ASSERT_EQ(insert("carol", "c"), 1);
  struct Case {
    const char* text;
    int32_t position;
    int16_t status;
  } cases[] = {
      {"bob", bob + 1, IX_NOT_FOUND},    // key exists, position does not
      {"alice", 0, IX_NOT_FOUND},        // lands on a greater key
      {"zed", 0, IX_AFTER_LAST},         // nothing at or after it
  };
  for (uint16_t op : {RM_GET_NEXT, RM_GET_PREVIOUS}) {
    for (const Case& c : cases) {
      Outcome got = call(op, key_named(c.text, c.position), 77);
      EXPECT_EQ(got.status, c.status) << c.text << " op " << op;
      EXPECT_EQ(got.data_length, 77) << c.text << " op " << op;
    }
  }
}

// Equal keys are ordered by where their records lie. "older" is at 0 and takes 2 + 5 bytes,
// "other" is at 7, so "newer" is at 14 and comes second. The step works from the caller's "smith"
// because the entry is found again without regard to case.
TEST_F(RecordTest, EqualKeysReadInPositionOrder) {
  ASSERT_EQ(create(), 1);
  ASSERT_EQ(insert("Smith", "older"), 1);
  ASSERT_EQ(insert("Jones", "other"), 1);
  ASSERT_EQ(insert("SMITH", "newer"), 1);
  ASSERT_EQ(insert("Taylor", "after"), 1);

  Outcome first = call(RM_GET_EQUAL, key_named("smith"));
  ASSERT_EQ(first.status, 1);
  EXPECT_EQ(first.data, "older");
  EXPECT_EQ(first.data_length, 5);
  EXPECT_STREQ(first.key.key_text, "smith");  // the caller's text stays
  Outcome second = call(RM_GET_NEXT, first.key);
  ASSERT_EQ(second.status, 1);
  EXPECT_EQ(second.data, "newer");
  EXPECT_STREQ(second.key.key_text, "Smith");  // the stored copy it shares
  EXPECT_GT(second.key.record_position, first.key.record_position);
  Outcome third = call(RM_GET_NEXT, second.key);
  EXPECT_EQ(third.data, "after");

  struct Case {
    const char* text;
    // "Smit" meets the greater key Smith and is not found; "Zulu" has nothing at or after it and
    // so gives the end status instead.
    int16_t status;
  } misses[] = {{"Smit", IX_NOT_FOUND}, {"Zulu", IX_AFTER_LAST}};
  for (const Case& c : misses) {
    Outcome got = call(RM_GET_EQUAL, key_named(c.text));
    EXPECT_EQ(got.status, c.status) << c.text;
    EXPECT_EQ(got.data_length, 0) << c.text;
  }
}

// The length word is the only record of a slot's size. alpha takes bytes 0 to 11 and beta 12 to
// 14, so the file has 15 bytes. Shrinking alpha to 4 leaves the file at 15, and growing it back to
// 10 no longer fits: the new copy goes to 15 and the file ends at 27.
TEST_F(RecordTest, UpdateInPlaceThenMovesWhenLonger) {
  ASSERT_EQ(create(), 1);
  int32_t original = 0;
  ASSERT_EQ(insert("alpha", "0123456789", &original), 1);
  ASSERT_EQ(insert("beta", "b"), 1);
  off_t size_before = data_file_size();

  KeyBuffer key = key_named("alpha", original);
  std::string shorter = "abcd";
  int16_t length = 4;
  ASSERT_EQ(record_call(RM_UPDATE, &block_, shorter.data(), &length, &key, 0), 1);
  EXPECT_EQ(key.record_position, original);
  EXPECT_EQ(data_file_size(), size_before);  // rewritten in place
  Outcome in_place = call(RM_GET_ENTRY, key_named("alpha", original));
  ASSERT_EQ(in_place.status, 1);
  EXPECT_EQ(in_place.data, "abcd");
  EXPECT_EQ(in_place.key.record_length, 4);

  std::string longer = "ABCDEFGHIJ";
  length = 10;
  key = key_named("alpha", original);
  ASSERT_EQ(record_call(RM_UPDATE, &block_, longer.data(), &length, &key, 0), 1);
  // The stored slot now says 4 bytes: the new copy goes to the end.
  EXPECT_EQ(key.record_position, size_before);
  EXPECT_EQ(data_file_size(), size_before + 2 + 10);
  Outcome moved = call(RM_GET_EQUAL, key_named("alpha"));
  ASSERT_EQ(moved.status, 1);
  EXPECT_EQ(moved.data, "ABCDEFGHIJ");
  EXPECT_EQ(moved.key.record_position, size_before);
  // The move replaced the index entry, so a key buffer kept from before the update no longer names
  // anything. Callers must go on with the position that RM_UPDATE returned.
  EXPECT_NE(call(RM_GET_ENTRY, key_named("alpha", original)).status, 1);
  EXPECT_EQ(walk(), (std::vector<std::string>{"alpha=ABCDEFGHIJ", "beta=b"}));
}

// The new data has 8 bytes against 4 stored, so an update that went ahead would have to append;
// the unchanged file size shows that it did not. The entry (alpha, 3) sorts after the only one,
// (alpha, 0), hence IX_AFTER_LAST, while "aaa" meets alpha and is not found.
TEST_F(RecordTest, UpdateOfAnEntryNotInTheIndexChangesNothing) {
  ASSERT_EQ(create(), 1);
  int32_t position = 0;
  ASSERT_EQ(insert("alpha", "data", &position), 1);
  off_t size_before = data_file_size();
  struct Case {
    const char* text;
    int32_t position;
    int16_t status;
  } cases[] = {{"alpha", position + 3, IX_AFTER_LAST}, {"aaa", 0, IX_NOT_FOUND}};
  for (const Case& c : cases) {
    KeyBuffer key = key_named(c.text, c.position);
    std::string data = "xxxxxxxx";
    int16_t length = 8;
    EXPECT_EQ(record_call(RM_UPDATE, &block_, data.data(), &length, &key, 0), c.status) << c.text;
  }
  EXPECT_EQ(data_file_size(), size_before);
  EXPECT_EQ(walk(), (std::vector<std::string>{"alpha=data"}));
}

// RM_DELETE moves the cursor on to the record after the removed one and reads it, so a loop that
// deletes must not call RM_GET_NEXT as well or it would skip a record.
TEST_F(RecordTest, DeleteLoadsTheFollowingRecord) {
  ASSERT_EQ(create(), 1);
  ASSERT_EQ(insert("a", "1"), 1);
  ASSERT_EQ(insert("b", "22"), 1);
  ASSERT_EQ(insert("c", "333"), 1);

  Outcome b = call(RM_GET_EQUAL, key_named("b"));
  ASSERT_EQ(b.status, 1);
  Outcome after_b = call(RM_DELETE, b.key);
  EXPECT_EQ(after_b.status, 1);
  EXPECT_STREQ(after_b.key.key_text, "c");
  EXPECT_EQ(after_b.data, "333");
  EXPECT_EQ(after_b.data_length, 3);

  Outcome c = call(RM_GET_LAST, KeyBuffer{});
  ASSERT_EQ(c.status, 1);
  Outcome after_c = call(RM_DELETE, c.key);
  // The removal succeeded although the status is not 1: the status speaks of the record that
  // follows, and here there is none.
  EXPECT_EQ(after_c.status, IX_AFTER_LAST);
  EXPECT_EQ(after_c.data_length, 0);
  EXPECT_EQ(walk(), (std::vector<std::string>{"a=1"}));

  // Naming no entry removes nothing.
  EXPECT_EQ(call(RM_DELETE, key_named("a", 12345)).status, IX_AFTER_LAST);
  EXPECT_EQ(walk(), (std::vector<std::string>{"a=1"}));
}

// Two comparisons meet here. The index finds the starting place without regard to case, but the
// skipping compares the stored text exactly, so a caller who spells the key differently gets an
// equal key back as the greater one.
TEST_F(RecordTest, GreaterSkipsIdenticalKeysButNotOtherCase) {
  ASSERT_EQ(create(), 1);
  ASSERT_EQ(insert("Jones", "j1"), 1);
  ASSERT_EQ(insert("Jones", "j2"), 1);
  ASSERT_EQ(insert("JONES", "J3"), 1);
  ASSERT_EQ(insert("Kim", "k1"), 1);
  struct Case {
    const char* text;
    int16_t status;
    const char* data;
  } cases[] = {
      {"Jones", 1, "k1"},  // all three read back as Jones: skipped
      {"JONES", 1, "j1"},  // the stored Jones differs from JONES at once
      {"jones", 1, "j1"},
      {"Kim", IX_AFTER_LAST, ""},
      {"Abe", 1, "j1"},
  };
  for (const Case& c : cases) {
    Outcome got = call(RM_GET_GREATER, key_named(c.text));
    EXPECT_EQ(got.status, c.status) << c.text;
    EXPECT_EQ(got.data, c.data) << c.text;
    if (c.status != 1) {
      EXPECT_EQ(got.data_length, 0) << c.text;
    }
  }
}

// The two downward codes part beyond the last key. For "z", RM_GET_LESS_OR_EQUAL falls back to the
// last record, F, while RM_GET_LESS gives IX_AFTER_LAST and no data. Inside the range "c" gives B,
// the entry before d.
TEST_F(RecordTest, RangeReadsAroundAKey) {
  ASSERT_EQ(create(), 1);
  ASSERT_EQ(insert("b", "B"), 1);
  ASSERT_EQ(insert("d", "D"), 1);
  ASSERT_EQ(insert("f", "F"), 1);
  struct Case {
    uint16_t op;
    const char* text;
    int16_t status;
    const char* data;
  } cases[] = {
      {RM_GET_LESS_OR_EQUAL, "d", 1, "D"},
      {RM_GET_LESS_OR_EQUAL, "e", 1, "D"},
      {RM_GET_LESS_OR_EQUAL, "z", 1, "F"},  // beyond the last key: the last record
      {RM_GET_LESS_OR_EQUAL, "a", IX_BEFORE_FIRST, ""},
      {RM_GET_LESS, "d", 1, "B"},
      {RM_GET_LESS, "c", 1, "B"},
      {RM_GET_LESS, "z", IX_AFTER_LAST, ""},
      {RM_GET_LESS, "b", IX_BEFORE_FIRST, ""},
      {RM_GET_GREATER_OR_EQUAL, "d", 1, "D"},
      {RM_GET_GREATER_OR_EQUAL, "c", 1, "D"},
      {RM_GET_GREATER_OR_EQUAL, "g", IX_AFTER_LAST, ""},
  };
  for (const Case& c : cases) {
    Outcome got = call(c.op, key_named(c.text), 50);
    EXPECT_EQ(got.status, c.status) << "op " << c.op << " " << c.text;
    EXPECT_EQ(got.data, c.data) << "op " << c.op << " " << c.text;
    if (c.status != 1) {
      EXPECT_EQ(got.data_length, 0) << "op " << c.op << " " << c.text;
    }
  }
}

// The insert is accepted and writes just the two-byte length word, and the index gets its entry.
// Reading it then fails with -1 by whichever code, so such a record also stops a walk when the
// walk reaches it.
TEST_F(RecordTest, RecordOfLengthZeroCannotBeReadBack) {
  ASSERT_EQ(create(), 1);
  int32_t position = 0;
  ASSERT_EQ(insert("empty", "", &position), 1);
  EXPECT_EQ(data_file_size(), 2);
  for (uint16_t op : {RM_GET_FIRST, RM_GET_LAST, RM_GET_EQUAL, RM_GET_DIRECT, RM_GET_ENTRY}) {
    Outcome got = call(op, key_named("empty", position));
    EXPECT_EQ(got.status, -1) << "op " << op;
    EXPECT_EQ(got.data_length, 0) << "op " << op;
  }
}

TEST_F(RecordTest, DoNothingCodesReturnOneAndChangeNothing) {
  ASSERT_EQ(create(), 1);
  int32_t position = 0;
  ASSERT_EQ(insert("kept", "data", &position), 1);
  off_t size_before = data_file_size();
  // Codes that RecordOp leaves unassigned: its gaps 14 and 18 to 20, and values beyond RM_CREATE.
  // The two negative numbers arrive as 65535 and 65515, because op is unsigned.
  const uint16_t codes[] = {14, 18, 19, 20, 22, 100, 0x7FFF,
                            static_cast<uint16_t>(-1), static_cast<uint16_t>(-21)};
  for (uint16_t op : codes) {
    KeyBuffer key = key_named("kept", position);
    KeyBuffer before = key;
    char buffer[8] = "unread";
    int16_t length = 8;
    EXPECT_EQ(record_call(op, &block_, buffer, &length, &key, 1), 1) << "op " << op;
    EXPECT_EQ(std::memcmp(&key, &before, sizeof key), 0) << "op " << op;
    EXPECT_EQ(length, 8) << "op " << op;
    EXPECT_STREQ(buffer, "unread") << "op " << op;
  }
  EXPECT_EQ(data_file_size(), size_before);
  EXPECT_EQ(walk(), (std::vector<std::string>{"kept=data"}));
}

TEST_F(RecordTest, CloseReturnsOneAndNeverClosesAnotherFileLater) {
  ASSERT_EQ(create(), 1);
  ASSERT_EQ(insert("x", "y"), 1);
  int16_t handle_before = block_.data_handle;
  EXPECT_EQ(close(), 1);
  // A file opened now may get the same handle number; closing the position
  // block again must leave it alone.
  int other = dos_open(data_path_.c_str(), DOS_READ);
  ASSERT_GE(other, 0);
  (void)handle_before;
  int16_t length = 0;
  KeyBuffer key{};
  // Sent directly, as close() would now return without a call. Reading a byte through the other
  // handle afterwards proves that it is still open.
  EXPECT_EQ(record_call(RM_CLOSE, &block_, nullptr, &length, &key, 0), 1);
  char byte = 0;
  EXPECT_EQ(dos_read(other, &byte, 1), 1);
  dos_close(other);

  // The data reached the disk with the close.
  ASSERT_EQ(open(), 1);
  EXPECT_EQ(walk(), (std::vector<std::string>{"x=y"}));
}

// A failed open can leave half a pair: the index is open, the data file is not, and RM_CLOSE is
// still needed. Gets then report 1 or IX_FOUND with length 0, so a good status alone does not mean
// that a record was delivered.
TEST_F(RecordTest, MissingDataFileFailsOpenButTheIndexStaysUsable) {
  ASSERT_EQ(create(), 1);
  ASSERT_EQ(insert("only", "record"), 1);
  ASSERT_EQ(close(), 1);
  ASSERT_EQ(std::remove(data_path_.c_str()), 0);

  ASSERT_EQ(open(), -1);
  EXPECT_NE(block_.index, nullptr);
  EXPECT_EQ(block_.data_handle, -1);
  // Without the data file the gets position in the index and deliver nothing.
  Outcome first = call(RM_GET_FIRST, KeyBuffer{});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.data_length, 0);
  EXPECT_STREQ(first.key.key_text, "only");
  Outcome equal = call(RM_GET_EQUAL, key_named("only"));
  EXPECT_EQ(equal.status, IX_FOUND);
  EXPECT_EQ(equal.data_length, 0);
  EXPECT_EQ(call(RM_GET_DIRECT, first.key).status, 1);
  KeyBuffer key = first.key;
  std::string data = "new";
  int16_t length = 3;
  // With no data file to write to, the answer is 2 and not 1, so a caller that compares with 1
  // does not take the record for stored.
  EXPECT_EQ(record_call(RM_UPDATE, &block_, data.data(), &length, &key, 0), 2);
  EXPECT_EQ(close(), 1);
  EXPECT_EQ(block_.index, nullptr);

  // A missing index fails the open before the data file is tried.
  ASSERT_EQ(std::remove(index_path_.c_str()), 0);
  EXPECT_EQ(open(), -1);
  EXPECT_EQ(block_.index, nullptr);
}

// "one" and "ONE" compare equal in the index, so with duplicates off the second insert is refused
// and the walk still finds only the first.
TEST_F(RecordTest, DuplicatesFlagComesFromCreate) {
  ASSERT_EQ(create(0), 1);
  ASSERT_EQ(insert("one", "first"), 1);
  EXPECT_EQ(insert("ONE", "second"), -1);
  EXPECT_EQ(walk(), (std::vector<std::string>{"one=first"}));
}

TEST_F(RecordTest, CreateWhereTheDataFileCannotBeMadeFails) {
  std::string nowhere = dir_ + "/no/such/dir/t.dat";
  int16_t length = 0;
  // This test calls RM_CREATE without the create() helper, so it sets the flag itself; otherwise
  // the close() below would answer 1 without sending RM_CLOSE.
  opened_ = true;
  EXPECT_EQ(record_call(RM_CREATE, &block_, index_path_.data(), &length, nowhere.data(), 1), -1);
  EXPECT_EQ(block_.data_handle, -1);
  EXPECT_EQ(close(), 1);
}

TEST_F(RecordTest, ReadsNeverStorePastTheBuffer) {
  ASSERT_EQ(create(), 1);
  std::string record(100, 'r');
  ASSERT_EQ(insert("big", record), 1);
  // Sizes on both sides of the 100-byte record. With 40, the length becomes 40, record_length says
  // 100 and bytes 40 to 255 keep their filler. Even 0 gives status 1, so a cut is seen only by
  // comparing the two lengths.
  for (int16_t capacity : {0, 1, 40, 99, 100, 200}) {
    std::vector<char> buffer(256, '\x5A');
    KeyBuffer key{};
    int16_t length = capacity;
    int16_t status = record_call(RM_GET_FIRST, &block_, buffer.data(), &length, &key, 0);
    int16_t fits = capacity < 100 ? capacity : 100;
    EXPECT_EQ(status, 1) << capacity;
    EXPECT_EQ(length, fits) << capacity;
    EXPECT_EQ(key.record_length, 100) << capacity;
    EXPECT_EQ(std::string(buffer.data(), fits), std::string(fits, 'r')) << capacity;
    EXPECT_EQ(std::string(buffer.data() + fits, 256 - fits), std::string(256 - fits, '\x5A'))
        << capacity;
  }
}

TEST_F(RecordTest, KeyTextWithoutTerminatorIsRefusedBeforeAnything) {
  ASSERT_EQ(create(), 1);
  ASSERT_EQ(insert("fine", "ok"), 1);
  off_t size_before = data_file_size();
  KeyBuffer key{};
  // Fills all 32 bytes, leaving no room for the terminator.
  std::memset(key.key_text, 'K', KEY_TEXT_BYTES);
  for (uint16_t op : {RM_INSERT, RM_UPDATE, RM_DELETE, RM_GET_EQUAL, RM_GET_NEXT,
                      RM_GET_GREATER, RM_GET_LESS_OR_EQUAL, RM_GET_ENTRY}) {
    KeyBuffer copy = key;
    char data[4] = "abc";
    int16_t length = 3;
    EXPECT_EQ(record_call(op, &block_, data, &length, &copy, 0), -1) << "op " << op;
    // The length keeps its 3, which shows a refusal before any work; a failed read would have set
    // it to 0.
    EXPECT_EQ(length, 3) << "op " << op;
  }
  EXPECT_EQ(data_file_size(), size_before);
  EXPECT_EQ(walk(), (std::vector<std::string>{"fine=ok"}));
  // 31 characters is the longest key text, and it works.
  std::string longest(31, 'L');
  ASSERT_EQ(insert(longest.c_str(), "max"), 1);
  Outcome got = call(RM_GET_EQUAL, key_named(longest.c_str()));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.data, "max");
}

TEST_F(RecordTest, DamagedStoredLengthsAreFailedReads) {
  ASSERT_EQ(create(), 1);
  int32_t position = 0;
  ASSERT_EQ(insert("hurt", "12345", &position), 1);
  struct Case {
    uint16_t length_word;
    const char* why;
  } cases[] = {{0xFFFF, "negative"}, {0x8000, "most negative"}, {200, "past the end of file"}};
  // Each round overwrites the same length word, low byte first. As a signed 16-bit number 0xFFFF
  // is -1 and 0x8000 is -32768. 200 fits the 300-byte buffer, but only 5 bytes follow the word in
  // the file, so it is the end of the file that fails the read.
  for (const Case& c : cases) {
    uint8_t word[2] = {static_cast<uint8_t>(c.length_word), static_cast<uint8_t>(c.length_word >> 8)};
    patch_data_file(position, word, 2);
    std::vector<char> buffer(300, '\x5A');
    KeyBuffer key{};
    int16_t length = 300;
    EXPECT_EQ(record_call(RM_GET_FIRST, &block_, buffer.data(), &length, &key, 0), -1) << c.why;
    EXPECT_EQ(length, 0) << c.why;
  }
}

// RM_APPEND_DATA makes no index entry, so the position it puts in the key buffer is the only way
// back to the bytes. RM_GET_DIRECT uses that position and no key text, and an offset past the
// 13-byte file fails.
TEST_F(RecordTest, DirectReadAndAppendWithoutIndex) {
  ASSERT_EQ(create(), 1);
  KeyBuffer key{};
  std::string data = "loose bytes";
  int16_t length = static_cast<int16_t>(data.size());
  ASSERT_EQ(record_call(RM_APPEND_DATA, &block_, data.data(), &length, &key, 0), 1);
  EXPECT_EQ(key.record_position, 0);
  EXPECT_EQ(call(RM_GET_FIRST, KeyBuffer{}).status, IX_AFTER_LAST);  // no entry was made
  Outcome direct = call(RM_GET_DIRECT, key_named("", 0));
  EXPECT_EQ(direct.status, 1);
  EXPECT_EQ(direct.data, "loose bytes");
  EXPECT_EQ(call(RM_GET_DIRECT, key_named("", 9999)).status, -1);
}

TEST_F(RecordTest, FailedDataFileStepsGiveTheirStatus) {
  ASSERT_EQ(create(), 1);
  int32_t position = 0;
  ASSERT_EQ(insert("seed", "content", &position), 1);
  off_t size_before = data_file_size();
  // An insert appends first (seek to the end, then one write), then indexes.
  struct InsertCase {
    uint64_t nth;
    FileFaultKind kind;
    int16_t status;
  } inserts[] = {{1, FAULT_FAIL, -3}, {2, FAULT_FAIL, -4}, {2, FAULT_SHORT, -4}};
  // The armed number counts file operations from here, so these cases depend on the append being
  // one seek and one write. A failed seek gives -3; a write that fails or stops short gives -4.
  for (const InsertCase& c : inserts) {
    file_fault_arm(c.nth, c.kind);
    EXPECT_EQ(insert("lost", "never indexed"), c.status) << c.nth;
    file_fault_disarm();
  }
  // No entry was made by the failed inserts. The status is IX_NOT_FOUND and not IX_AFTER_LAST
  // because the search for "lost" meets the greater key "seed".
  EXPECT_EQ(call(RM_GET_EQUAL, key_named("lost")).status, IX_NOT_FOUND);

  // A direct read seeks, reads the length word, then the bytes.
  for (uint64_t nth : {1, 2, 3}) {
    for (FileFaultKind kind : {FAULT_FAIL, FAULT_SHORT}) {
      file_fault_arm(nth, kind);
      Outcome got = call(RM_GET_DIRECT, key_named("", position));
      file_fault_disarm();
      EXPECT_EQ(got.status, -1) << nth << " " << kind;
      EXPECT_EQ(got.data_length, 0) << nth << " " << kind;
    }
  }
  (void)size_before;
}

TEST_F(RecordTest, ReadsAFixtureIndexLaidOutByHand) {
  // Two leaves under one root; records at known offsets of a data file
  // written by hand.
  std::vector<uint8_t> data;
  // Appends a record as the manager stores it, a two-byte length with the low byte first and then
  // the bytes, and returns its offset. The three land at 0, 14 and 27, since the first takes 2 +
  // 12 bytes and the second 2 + 11.
  auto put_record = [&data](const std::string& bytes) {
    int32_t at = static_cast<int32_t>(data.size());
    data.push_back(static_cast<uint8_t>(bytes.size()));
    data.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    data.insert(data.end(), bytes.begin(), bytes.end());
    return at;
  };
  int32_t ann = put_record("Ann's record");
  int32_t bo = put_record("Bo's record");
  int32_t cy = put_record("Cy's record");
  // The root's entry repeats the first entry of the right leaf and only guides the search, so the
  // walk must list bo once. The root level comes first in the tree, then the leaves from left to
  // right.
  FixtureNode root{{{fixture_text_key("bo"), bo}}};
  FixtureNode left{{{fixture_text_key("ann"), ann}}};
  FixtureNode right{{{fixture_text_key("bo"), bo}, {fixture_text_key("cy"), cy}}};
  FixtureTree tree;
  tree.levels = {{root}, {left, right}};
  FixtureImage image = fixture_build(tree);
  ASSERT_EQ(image.error, "");
  {
    int fd = ::open(index_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, image.bytes.data(), image.bytes.size()),
              static_cast<ssize_t>(image.bytes.size()));
    ::close(fd);
    fd = ::open(data_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
  }
  ASSERT_EQ(open(), 1);
  EXPECT_EQ(walk(), (std::vector<std::string>{"ann=Ann's record", "bo=Bo's record",
                                              "cy=Cy's record"}));
  Outcome bo_read = call(RM_GET_EQUAL, key_named("BO"));
  EXPECT_EQ(bo_read.status, 1);
  EXPECT_EQ(bo_read.key.record_position, bo);
  // bo is the first entry of the right leaf, so this step has to cross back into the left one.
  Outcome before_bo = call(RM_GET_PREVIOUS, key_named("bo", bo));
  EXPECT_EQ(before_bo.data, "Ann's record");
}

}  // namespace
