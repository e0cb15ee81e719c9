// A program that only reads: the pair opened read-only, the check that the
// database did not change under a walk, a walk that loses its place, and a
// reader beside another process that writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/index/index.h"
#include "store/index/testing/index_fixture.h"
#include "store/record/record.h"
#include "store/record/testing/record_fixture.h"

namespace {

// Gives each test its own temporary directory as current directory and one position block. open_
// records whether the index was started, so that TearDown can clean up after a test that stopped
// half way.
class ReaderTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/reader_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    file_fault_disarm();
  }
  void TearDown() override {
    // A failed ASSERT returns from the test at once, possibly with the pair still open, so it is
    // closed here before its directory goes.
    if (open_) close();
    // Stops an index that a test started without open(). When nothing is running the call only
    // returns -1, which is ignored.
    index_terminate();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  // The index has to be started before the pair is opened. open_ is set before the outcome is
  // known, so a failed open still gets its index stopped by close().
  int16_t open(RecordAccess access) {
    EXPECT_EQ(index_init(20, 0), IX_OK);
    open_ = true;
    return record_open(&block_, "t.idx", "t.dat", 1, access);
  }
  // record_call handles RM_CLOSE before it looks at the length or the key, so the empty ones
  // passed here do not matter. The index is stopped last, after the pair has let go of it.
  void close() {
    int16_t length = 0;
    KeyBuffer key{};
    record_call(RM_CLOSE, &block_, nullptr, &length, &key, 0);
    EXPECT_EQ(index_terminate(), IX_OK);
    open_ = false;
  }
  // The string is both the record to write and the buffer to read into: its size is the record
  // length for a write and the capacity for a read. Being a copy, it can be overwritten freely,
  // and what was read is dropped with it.
  int16_t call(uint16_t op, KeyBuffer* key, std::string data = std::string(64, 'x')) {
    int16_t length = static_cast<int16_t>(data.size());
    return record_call(op, &block_, data.data(), &length, key, 0);
  }
  // The key texts of every record, in index order.
  std::vector<std::string> walk() {
    std::vector<std::string> keys;
    KeyBuffer key{};
    // Each step starts from the key and position the last one left in key. The limit of 100 ends
    // the loop if a faulty index goes round in circles, and a walk that stops early shows up as a
    // short list.
    for (int16_t s = call(RM_GET_FIRST, &key); s == 1 && keys.size() < 100;
         s = call(RM_GET_NEXT, &key))
      keys.push_back(key.key_text);
    return keys;
  }

  std::filesystem::path dir_, old_dir_;
  PositionBlock block_{};
  bool open_ = false;
};

std::vector<FixtureRecord> three_records() {
  return {{"Alan", {'a', 'a'}}, {"Beth", {'b', 'b'}}, {"Carl", {'c', 'c'}}};
}

// Asks the system how the handle was really opened. The access mode is a small number and not a
// set of flags, so it has to be masked out with O_ACCMODE and compared.
int access_mode(int handle) { return fcntl(handle, F_GETFL) & O_ACCMODE; }

TEST_F(ReaderTest, ReadOnlyPairReadsAndRefusesEveryChange) {
  ASSERT_TRUE(fixture_write_database("t", three_records()));
  const std::vector<uint8_t> index_before = fixture_read_file("t.idx");
  const std::vector<uint8_t> data_before = fixture_read_file("t.dat");
  ASSERT_EQ(open(RECORD_READ_ONLY), 1);
  EXPECT_TRUE(block_.read_only);
  EXPECT_EQ(access_mode(block_.data_handle), O_RDONLY);
  EXPECT_EQ(walk(), (std::vector<std::string>{"Alan", "Beth", "Carl"}));

  KeyBuffer beth{};
  std::strcpy(beth.key_text, "Beth");
  ASSERT_EQ(call(RM_GET_EQUAL, &beth), 1);
  for (uint16_t op : {RM_INSERT, RM_UPDATE, RM_DELETE, RM_APPEND_DATA}) {
    // Each operation gets its own copy, because an insert or append that did go through would
    // store a new position in the key buffer.
    KeyBuffer key = beth;
    EXPECT_EQ(call(op, &key, "new"), -1) << "op " << op;
    EXPECT_EQ(key.record_position, beth.record_position) << "op " << op;
  }
  // The index refuses too, before reading anything.
  const uint8_t text[] = "Dora";
  // sizeof counts the terminator, so the key length is 5, just as the record manager passes keys
  // to the index. The 5 given for "Beth" below counts it too.
  EXPECT_EQ(index_insert(block_.index, text, sizeof text, 0, 1), -1);
  EXPECT_EQ(index_error, IXE_READ_ONLY);
  EXPECT_EQ(index_delete(block_.index, reinterpret_cast<const uint8_t*>("Beth"), 5,
                         beth.record_position),
            -1);
  EXPECT_EQ(index_error, IXE_READ_ONLY);
  EXPECT_EQ(index_error_site, 10);

  EXPECT_EQ(walk(), (std::vector<std::string>{"Alan", "Beth", "Carl"}));
  close();
  // Compared only after the close, since closing is also a moment at which held data could be
  // written.
  EXPECT_EQ(fixture_read_file("t.idx"), index_before);
  EXPECT_EQ(fixture_read_file("t.dat"), data_before);
}

// Files the user may not write open read-only, and only so.
TEST_F(ReaderTest, FilesThatMayNotBeWrittenOpenReadOnly) {
  ASSERT_TRUE(fixture_write_database("t", three_records()));
  ASSERT_EQ(chmod("t.idx", 0444), 0);
  ASSERT_EQ(chmod("t.dat", 0444), 0);
  // Without write permission on the directory no file can be created next to the pair either, so a
  // read-only open must manage without one.
  ASSERT_EQ(chmod(".", 0555), 0);
  for (RecordAccess access : {RECORD_READ_ONLY, RECORD_READ_WRITE}) {
    FixtureChildOptions options;
    // Permission bits do not stop the superuser, so without this the read-write open could succeed
    // when the tests run as root.
    options.unprivileged = true;
    FixtureChildRun run = fixture_run_child(
        [&] {
          open(access);
          // Both halves must be open for a 0. With read-write access the open has to fail, and the
          // child reports 1.
          return block_.index != nullptr && block_.data_handle >= 0 ? 0 : 1;
        },
        options);
    EXPECT_EQ(run.exit_status, access == RECORD_READ_ONLY ? 0 : 1) << "access " << access;
  }
  // Deleting files takes write permission on their directory, so it is given back for TearDown.
  ASSERT_EQ(chmod(".", 0700), 0);
}

// Raw changes another program could make while a reader has the pair open.
void rewrite_header_height() {
  std::vector<uint8_t> index = fixture_read_file("t.idx");
  // Adding one makes the header differ from what the reader saw, and the new seal keeps it valid,
  // so the change is not mistaken for damage.
  fixture_put_u16(index, 22, static_cast<uint16_t>(fixture_get_u16(index, 22) + 1));
  fixture_seal_header(index);
  ASSERT_TRUE(fixture_write_file("t.idx", index));
}
// The same bytes are written again. A check that went by the file's modification time would
// wrongly report a change here.
void rewrite_header_as_it_was() {
  ASSERT_TRUE(fixture_write_file("t.idx", fixture_read_file("t.idx")));
}
void append_to_data_file() {
  std::vector<uint8_t> data = fixture_read_file("t.dat");
  // A complete record: the length word 2, low byte first, then two bytes. The file grows by 4
  // bytes while the index stays untouched, so only the data file can give this change away.
  data.insert(data.end(), {2, 0, 'd', 'd'});
  ASSERT_TRUE(fixture_write_file("t.dat", data));
}

TEST_F(ReaderTest, ChangesByAnotherProgramAreSeenAndOwnOnesAreNot) {
  struct Case {
    const char* what;
    RecordAccess access;
    std::function<void(ReaderTest*)> meanwhile;
    bool changed;
  } cases[] = {
      {"nothing", RECORD_READ_ONLY, [](ReaderTest*) {}, false},
      {"the header rewritten unchanged", RECORD_READ_ONLY,
       [](ReaderTest*) { rewrite_header_as_it_was(); }, false},
      {"another header", RECORD_READ_ONLY, [](ReaderTest*) { rewrite_header_height(); }, true},
      {"another header, read-write", RECORD_READ_WRITE,
       [](ReaderTest*) { rewrite_header_height(); }, true},
      {"a record appended", RECORD_READ_ONLY, [](ReaderTest*) { append_to_data_file(); }, true},
      {"a record appended, read-write", RECORD_READ_WRITE,
       [](ReaderTest*) { append_to_data_file(); }, true},
      {"own inserts", RECORD_READ_WRITE,
       [](ReaderTest* t) {
         for (int i = 0; i < 40; ++i) {  // enough to split the leaf: the header changes
           KeyBuffer key{};
           std::snprintf(key.key_text, sizeof key.key_text, "Own record number %02d", i);
           ASSERT_EQ(t->call(RM_INSERT, &key, "own data"), 1);
         }
       },
       false},
      {"own inserts, flushed", RECORD_READ_WRITE,
       [](ReaderTest* t) {
         for (int i = 0; i < 40; ++i) {
           KeyBuffer key{};
           std::snprintf(key.key_text, sizeof key.key_text, "Own record number %02d", i);
           ASSERT_EQ(t->call(RM_INSERT, &key, "own data"), 1);
         }
         // The flush puts the process's own changes on disk, so the comparison has to be with what
         // this process last wrote and not with the header it found at opening.
         ASSERT_EQ(index_flush(t->block_.index), IX_OK);
       },
       false},
      {"own update in place", RECORD_READ_WRITE,
       [](ReaderTest* t) {
         KeyBuffer key{};
         std::strcpy(key.key_text, "Beth");
         ASSERT_EQ(t->call(RM_GET_EQUAL, &key), 1);
         // One byte fits where two are stored, so the record is rewritten where it stands and the
         // data file keeps its length.
         ASSERT_EQ(t->call(RM_UPDATE, &key, "B"), 1);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fixture_write_database("t", three_records()));
    ASSERT_EQ(open(c.access), 1);
    // Must be false right after opening, or a true after the change would prove nothing.
    EXPECT_FALSE(record_database_changed(&block_));
    c.meanwhile(this);
    EXPECT_EQ(record_database_changed(&block_), c.changed);
    close();
  }
}

// A reader whose place is lost can tell it from the end of the index; the
// statuses stay those of the record manager.
TEST_F(ReaderTest, StepFromAnEntryThatCannotBeFoundAgainIsALostPlace) {
  ASSERT_TRUE(fixture_write_database("t", three_records()));
  ASSERT_EQ(open(RECORD_READ_ONLY), 1);
  std::vector<KeyBuffer> entries;
  KeyBuffer key{};
  // Whole key buffers are kept, positions included, since a later step needs both to find its
  // entry again.
  for (int16_t s = call(RM_GET_FIRST, &key); s == 1; s = call(RM_GET_NEXT, &key))
    entries.push_back(key);
  ASSERT_EQ(entries.size(), 3u);
  auto named = [](const char* text, int32_t position) {
    KeyBuffer k{};
    std::strcpy(k.key_text, text);
    k.record_position = position;
    return k;
  };
  struct Case {
    const char* what;
    uint16_t op;
    KeyBuffer from;
    int16_t status;
    // Stepping on from ("Zack", 0) gives IX_AFTER_LAST exactly as stepping on from the true last
    // entry does. Only this flag tells the two apart.
    bool lost;
  } cases[] = {
      {"a step forward", RM_GET_NEXT, entries[0], 1, false},
      {"past the last entry", RM_GET_NEXT, entries[2], IX_AFTER_LAST, false},
      {"from no entry, before another", RM_GET_NEXT,
       named("Beth", entries[1].record_position + 1), IX_NOT_FOUND, true},
      {"from no entry, after the last", RM_GET_NEXT, named("Zack", 0), IX_AFTER_LAST, true},
      {"a step back", RM_GET_PREVIOUS, entries[2], 1, false},
      {"before the first entry", RM_GET_PREVIOUS, entries[0], IX_BEFORE_FIRST, false},
      {"back from no entry", RM_GET_PREVIOUS, named("Alma", 0), IX_NOT_FOUND, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyBuffer step = c.from;
    EXPECT_EQ(call(c.op, &step), c.status);
    // The block is shared by all cases and never reset between them, so the false expected after a
    // lost place also shows that each step sets the flag afresh.
    EXPECT_EQ(block_.lost_place, c.lost);
  }
}

// What a reader's walk says at its end, one case each.
TEST_F(ReaderTest, WalkEndSaysWhyTheListingMayNotBeWhole) {
  ASSERT_TRUE(fixture_write_database("t", three_records()));
  struct Case {
    const char* what;
    // Runs after a complete walk of three records and sets up the state that record_walk_finish is
    // to explain. The status is passed separately, so a failed read needs no real failure.
    std::function<void(PositionBlock*, RecordWalk*)> happen;
    int16_t status;
    const char* said;  // empty: nothing, and the walk read everything
  } cases[] = {
      {"the end", [](PositionBlock*, RecordWalk*) {}, IX_AFTER_LAST, ""},
      {"stopped by choice", [](PositionBlock*, RecordWalk*) {}, IX_OK, ""},
      {"a lost place", [](PositionBlock* b, RecordWalk*) { b->lost_place = true; },
       IX_NOT_FOUND,
       "prog: t.idx: the index is damaged after 3 records: the entry of the last one cannot be "
       "found again; listing stopped (run quorin check, then restore or rebuild the index)\n"},
      {"entries out of order", [](PositionBlock*, RecordWalk* w) { w->refused = true; }, IX_OK,
       "prog: t.idx: the index is damaged after 3 records: its entries are out of order; "
       "listing stopped (run quorin check, then restore or rebuild the index)\n"},
      {"a failed read", [](PositionBlock*, RecordWalk*) {}, IX_ERROR,
       "prog: t.dat: cannot read record 4 in index order (status -1); listing stopped\n"},
      {"a change, with the lost place it caused",
       [](PositionBlock* b, RecordWalk*) {
         // Both causes are present at once. The change must be the one reported, because it
         // explains the lost place and the index need not be damaged.
         append_to_data_file();
         b->lost_place = true;
       },
       IX_NOT_FOUND,
       "prog: t.idx and t.dat changed while they were read (another program wrote to them); the "
       "listing may be incomplete\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(open(RECORD_READ_ONLY), 1);
    RecordWalk walk{};
    KeyBuffer key{};
    // All three entries are counted by the walk, which is where "after 3 records" and "record 4"
    // in the messages come from.
    for (int16_t s = call(RM_GET_FIRST, &key); s == 1; s = call(RM_GET_NEXT, &key))
      ASSERT_TRUE(record_walk_advance(&walk, key));
    c.happen(&block_, &walk);
    testing::internal::CaptureStderr();
    const bool whole = record_walk_finish(&block_, walk, c.status, "prog", "t.idx", "t.dat");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, c.said);
    // Silence and a true result go together: the walk counts as whole exactly when nothing was
    // said.
    EXPECT_EQ(whole, said.empty());
    close();
    // Restores the pair for the next case, after the close, since a case may have appended to the
    // data file.
    ASSERT_TRUE(fixture_write_database("t", three_records()));
  }
}

// A reader held up half way through its walk (its standard output stalled)
// while another process inserts 500 records: once the reader has ended,
// both files are byte for byte what the other process left, also when the
// reader opened them for reading and writing, and the reader knows the
// database changed. The reader is held up after about 300 of 600 records,
// when its 20 buffers no longer hold the header block.
TEST_F(ReaderTest, ReaderBesideAWriterLeavesTheFilesAsTheWriterLeftThem) {
  // The longest text made here is 28 characters, "+" included, so it fits the key slot with its
  // terminator.
  auto keyed = [](const char* form, int i) {
    char text[KEY_TEXT_BYTES];
    std::snprintf(text, sizeof text, form, i);
    return std::string(text);
  };
  std::vector<FixtureRecord> records, more;
  for (int i = 0; i < 600; ++i)
    records.push_back({keyed("Record with a long key %04d", i), std::vector<uint8_t>(30, 'r')});
  // 7 and 600 have no common factor, so the 500 numbers are all different and scattered: 0, 7, 14
  // and so on, with i = 86 giving 602 % 600 = 2. Each new key sorts right behind the one it
  // extends, which spreads the inserts over the whole index.
  for (int i = 0; i < 500; ++i)
    more.push_back({keyed("Record with a long key %04d+", (i * 7) % 600), {'m'}});
  for (RecordAccess access : {RECORD_READ_WRITE, RECORD_READ_ONLY}) {
    SCOPED_TRACE(access == RECORD_READ_ONLY ? "read-only" : "read-write");
    ASSERT_TRUE(fixture_write_database("t", records));
    FixtureBesideWriter beside = fixture_run_beside_writer(
        "t",
        [&] {
          // 2 keeps a failed open apart from the two real answers, 1 for changed and 0 for
          // unchanged.
          if (open(access) != 1) return 2;
          KeyBuffer key{};
          // The printing matters: it is the output that stalls and holds the reader in the middle
          // of its walk.
          for (int16_t s = call(RM_GET_FIRST, &key); s == 1; s = call(RM_GET_NEXT, &key))
            std::printf("%s\n", key.key_text);
          // Asked before the close, because a block without an index counts as changed and the
          // answer would be true whatever had happened.
          const bool changed = record_database_changed(&block_);
          close();
          return changed ? 1 : 0;
        },
        more, 4096);
    ASSERT_TRUE(beside.added);
    // If the reader had run through without stalling, the writer would not have worked in the
    // middle of its walk and the comparisons below would show little.
    ASSERT_TRUE(beside.run.stalled);
    EXPECT_EQ(beside.run.exit_status, 1) << "the change was not seen";
    EXPECT_EQ(beside.index_after, beside.index_left);
    EXPECT_EQ(beside.data_after, beside.data_left);
  }
}

}  // namespace
