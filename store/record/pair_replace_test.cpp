// The pair replacement and the recovery behind it: a writer stopped at
// every counted operation (as a kill stops it, in a child process) or
// failing at it, then the next program's recovery; after each, the pair is
// the old one or the new one byte for byte, with no temporary file and no
// intent left.
#include "store/record/pair_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"
#include "store/record/recovery.h"
#include "store/record/testing/record_fixture.h"

namespace {

// A missing file gives the text "<missing>" and an empty one gives an empty string, so the two
// stay apart. Neither equals the contents the tests use, so a lost file can't pass for an old or a
// new one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Goes through the standard library, not the dos_ services, so setting up or damaging a file never
// uses up an operation that a test is counting. The stream is a temporary: it is closed, and its
// bytes handed over, before the function returns.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool present(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// Writes the whole of `bytes` into the file at `path` through the counted
// services, as the index library and the record manager write new files.
bool put_by_name(const char* path, const std::string& bytes) {
  const int handle = dos_open(path, DOS_READ_WRITE);
  if (handle < 0) return false;
  // A short write counts as a failure too: the number of bytes written must equal the whole size.
  const bool written = dos_write(handle, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
                       static_cast<int32_t>(bytes.size());
  // The close stands first in the condition so that it runs even when the write failed. The other
  // way round, a failed write would leave the handle open.
  return dos_close(handle) == 0 && written;
}

// The full contents of both files. Comparing whole contents is what catches a mixed pair: a new
// index beside old data equals neither constant below.
struct Pair {
  std::string index, data;
  bool operator==(const Pair& other) const { return index == other.index && data == other.data; }
};

// The old files are 711 and 3010 bytes long, the new ones 911 and 2010. The index grows and the
// data file shrinks, so a cut copy or a stale tail would show in either direction. The offsets
// that later tests write at (3, 100, 400 and 600) lie inside the old files.
const Pair OLD_PAIR = {"old index: " + std::string(700, 'i'), "old data: " + std::string(3000, 'd')};
const Pair NEW_PAIR = {"new index: " + std::string(900, 'I'), "new data: " + std::string(2000, 'D')};

// One way of calling the replacement. The two flags are handed to pair_replacement_begin as they
// are, and expected_new and expect_whole read them to know which data file and which backups must
// be there afterwards.
struct Shape {
  const char* name;
  bool with_data;
  bool keep_backups;
};
const Shape SHAPES[] = {
    {"both files, backups kept (compact, import --replace)", true, true},
    {"the index alone, its backup kept (repair)", false, true},
    {"both files, no backups (sample)", true, false},
};

class PairReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  // A fault armed in this process would otherwise outlive a test that returned early from a failed
  // assertion, and strike in the next one.
  void TearDown() override { file_fault_disarm(); }

  void put_old() {
    write_file("pair.idx", OLD_PAIR.index);
    write_file("pair.dat", OLD_PAIR.data);
    // Empties the directory of everything an earlier round left, backups and intent included. A
    // .bak from the round before would otherwise satisfy the backup checks of this one.
    for (const std::string& name : directory_names()) std::remove(name.c_str());
    write_file("pair.idx", OLD_PAIR.index);
    write_file("pair.dat", OLD_PAIR.data);
  }
  Pair taken() { return {read_file("pair.idx"), read_file("pair.dat")}; }
  // When the index alone is replaced, the finished state is the new index beside the old data
  // file, so a data file that changed at all is an error there.
  Pair expected_new(const Shape& shape) {
    return {NEW_PAIR.index, shape.with_data ? NEW_PAIR.data : OLD_PAIR.data};
  }

  // The writer's whole run: 0 done, 1 refused at the start, 2 failed with
  // the old pair in place, 3 failed with the intent left for recovery.
  static int replace(const Shape& shape) {
    PairReplacement replacement;
    std::string failure;
    if (pair_replacement_begin(&replacement, "pair.idx", "pair.dat", shape.with_data,
                               shape.keep_backups, &failure) != 1)
      return 1;
    // The temporaries were created by pair_replacement_begin, and until prepare is called removing
    // them is this caller's task, hence the abort. The data file is written only when the shape
    // has one.
    if (!put_by_name(replacement.index.temporary, NEW_PAIR.index) ||
        (shape.with_data && !put_by_name(replacement.data.temporary, NEW_PAIR.data))) {
      pair_replacement_abort(&replacement);
      return 2;
    }
    // No abort here: prepare removes the temporaries itself when it fails, and so does commit when
    // it gives -1.
    if (pair_replacement_prepare(&replacement, &failure) != 1) return 2;
    const int committed = pair_replacement_commit(&replacement, &failure);
    // Commit's 1 becomes 0, its -1 becomes 2 and its -2 becomes 3. Success has to be 0 because the
    // kill sweep compares the child's exit status with 0.
    return committed == 1 ? 0 : committed == -1 ? 2 : 3;
  }

  // What the next writer of the pair does first.
  static int recover_as_writer(std::string* said) {
    RecordLocks locks;
    char holder[64];
    const char* file = nullptr;
    // Recovery to write expects its caller to hold the pair's locks, so they are taken first and
    // released only after it has returned. The -9 can't be mistaken for the 1 or 0 that the tests
    // expect from recovery, and it is returned before the capture of stderr begins, so no capture
    // is left open.
    if (record_lock_pair(&locks, "pair.idx", "pair.dat", RECORD_READ_WRITE, holder, sizeof holder,
                         &file) != 1)
      return -9;
    testing::internal::CaptureStderr();
    const int recovered =
        record_recover_pair("pair.idx", "pair.dat", "test", RECOVER_TO_WRITE, &locks, nullptr);
    *said = testing::internal::GetCapturedStderr();
    record_unlock_pair(&locks);
    return recovered;
  }

  // The check after every round. With `done` false either pair will do; with `done` true only the
  // new one will, since a writer that reported success must not have left the old pair.
  void expect_whole(const Shape& shape, bool done) {
    const Pair now = taken();
    const bool is_old = now == OLD_PAIR;
    const bool is_new = now == expected_new(shape);
    EXPECT_TRUE(is_old || is_new) << "the pair is neither the old one nor the new one";
    if (done) {
      EXPECT_TRUE(is_new) << "the writer finished, but the new pair is not in place";
    }
    // Backups are asked for only when the new pair is in place; while the old pair still stands
    // there need not be any.
    if (is_new && shape.keep_backups) {
      EXPECT_EQ(read_file("pair.idx.bak"), OLD_PAIR.index);
      if (shape.with_data) {
        EXPECT_EQ(read_file("pair.dat.bak"), OLD_PAIR.data);
      }
    }
    for (const std::string& name : directory_names()) {
      // The pattern covers the transient second names as well as the random ones:
      // "pair.idx.tmp-replaced" also contains ".tmp-". Files ending in .bak don't match and may
      // stay.
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
      EXPECT_NE(name, "pair.rpl") << "the intent is left behind";
    }
  }

  ScratchDirectory scratch_{"pair-replace"};
};

TEST(PairIntentPath, TakesTheIndexNameAndTheLetterCaseOfItsExtension) {
  // Besides plain names, the cases cover extensions shorter than three letters ("OLD.I" still gets
  // all of "RPL"), mixed case, and a dot that belongs to a directory: in "dir.v2/index" the name
  // has no extension, so ".rpl" is added at the end.
  const struct {
    const char* index;
    const char* intent;
  } cases[] = {
      {"dload.idx", "dload.rpl"},
      {"DLOAD.IDX", "DLOAD.RPL"},
      {"Email.Idx", "Email.Rpl"},
      {"board/account.idx", "board/account.rpl"},
      {"old.ix", "old.rpl"},
      {"OLD.I", "OLD.RPL"},
      {"noextension", "noextension.rpl"},
      {"dir.v2/index", "dir.v2/index.rpl"},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_intent_path(c.index), c.intent) << c.index;
}

// A kill at each counted operation of the run, then the next writer's
// recovery.
// The seal of bytes handed over piece by piece is the file's own seal when
// the file holds those bytes, however they were cut, and another when one
// byte or the length differs.
TEST_F(PairReplaceTest, TheSealOfBytesWrittenIsTheSealOfTheFileThatHoldsThem) {
  std::string bytes;
  // 70001 bytes are 8750 groups of eight and one byte over, so the sum must also take in an
  // unfinished last group. The values vary along the file, so bytes taken in the wrong order would
  // change the seal.
  for (int i = 0; i < 70001; ++i) bytes.push_back(static_cast<char>((i * 131) >> 3));
  write_file("sealed", bytes);
  FileSeal file;
  ASSERT_EQ(file_seal("sealed", &file), 1);
  ASSERT_EQ(file.bytes, static_cast<int64_t>(bytes.size()));
  // Pieces of 1, 2, 3 and 7 bytes make the sum carry an unfinished group from one call to the
  // next, 8 fits the groups exactly, and the last size hands over everything at once. With 65536
  // the second and last piece is the remaining 4465 bytes.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{8}, size_t{870},
                       size_t{65536}, bytes.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    SealOfBytes written;
    for (size_t at = 0; at < bytes.size(); at += piece)
      seal_of_bytes_add(&written, bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_TRUE(file_seals_equal(seal_of_bytes_end(written), file));
  }
  // The first byte, the first byte of the second group of eight, and the last byte, which stands
  // alone after the full groups. One flipped bit in each must change the seal while the length
  // stays the same.
  for (size_t changed : {size_t{0}, size_t{8}, bytes.size() - 1}) {
    std::string other = bytes;
    other[changed] = static_cast<char>(other[changed] ^ 0x10);
    SealOfBytes written;
    seal_of_bytes_add(&written, other.data(), other.size());
    EXPECT_FALSE(file_seals_equal(seal_of_bytes_end(written), file)) << "byte " << changed;
  }
  SealOfBytes shorter;
  seal_of_bytes_add(&shorter, bytes.data(), bytes.size() - 1);
  EXPECT_FALSE(file_seals_equal(seal_of_bytes_end(shorter), file));
}

TEST_F(PairReplaceTest, AKillAtAnyStepLeavesTheOldPairOrTheNewOne) {
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE(shape.name);
    put_old();
    file_fault_disarm();
    ASSERT_EQ(replace(shape), 0);
    // A clean run tells how many operations there are to stop at, so the sweep follows the code
    // when steps are added or removed.
    const uint64_t operations = file_ops_counted();
    ASSERT_EQ(taken(), expected_new(shape));
    int old_seen = 0, new_seen = 0, finished = 0, undone = 0;
    // The extra round arms a stop just past the last operation. The child must then finish with
    // status 0, which shows that the count covers the whole run.
    for (uint64_t n = 1; n <= operations + 1; ++n) {
      SCOPED_TRACE("killed before operation " + std::to_string(n) + " of " +
                   std::to_string(operations));
      put_old();
      // The writer runs in a child because the stop ends the process, as a kill would. The fault
      // is armed inside the child, so the recovery that follows in this process runs without one.
      const FixtureChildRun run = fixture_run_child(
          [&shape, n] {
            file_fault_arm(n, FAULT_STOP);
            return replace(shape);
          },
          {});
      const bool killed = run.exit_status == FAULT_STOP_STATUS;
      // Only the extra last round may end without being killed. A child that ends in another way,
      // or an earlier round that was never stopped, means the fault did not strike where it was
      // meant to.
      ASSERT_TRUE(killed || (n == operations + 1 && run.exit_status == 0)) << run.exit_status;
      std::string said;
      ASSERT_EQ(recover_as_writer(&said), 1) << said;
      // The comparison adds 1 when recovery's message has the phrase and 0 when it doesn't, so
      // these are counts of rounds.
      finished += said.find("finished an interrupted replacement") != std::string::npos;
      undone += said.find("undid") != std::string::npos;
      expect_whole(shape, !killed);
      (taken() == OLD_PAIR ? old_seen : new_seen) += 1;
      if (HasFailure()) return;
    }
    // The sweep reached both sides of the change, and recovery finished it
    // from the crash points after the intent.
    EXPECT_GT(old_seen, 0);
    // More than one, because the round that isn't killed always ends with the new pair. At least
    // one killed round has to end there too.
    EXPECT_GT(new_seen, 1);
    EXPECT_GT(finished, 0);
    EXPECT_EQ(undone, 0) << "no kill leaves a new file that is not whole";
  }
}

// Every counted operation failing in turn, in the writer's own process.
TEST_F(PairReplaceTest, AFailureAtAnyStepLeavesTheOldPairOrTheNewOne) {
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE(shape.name);
    put_old();
    file_fault_disarm();
    ASSERT_EQ(replace(shape), 0);
    const uint64_t operations = file_ops_counted();
    for (uint64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      put_old();
      // The fault is armed in this process, and no recovery runs afterwards. So expect_whole tests
      // here that the writer itself cleared its temporaries and its intent.
      file_fault_arm(n, FAULT_FAIL);
      const int result = replace(shape);
      // Disarmed before the checks, so that nothing they do can meet the fault.
      file_fault_disarm();
      EXPECT_NE(result, 3) << "a single failure is always undone in the writer";
      expect_whole(shape, result == 0);
      // Stricter than after a kill: expect_whole would accept the new pair as well, but a writer
      // that reports failure must have left the old one. A result of 0 is allowed, for a failure
      // the writer can do without, and then the new pair must be in place.
      if (result != 0) {
        EXPECT_EQ(taken(), OLD_PAIR) << "failed, but the old pair was changed";
      }
      if (HasFailure()) return;
    }
  }
}

// A replacement that creates a pair where there was none: a kill leaves no
// pair, or the whole new one.
TEST_F(PairReplaceTest, AKillWhileCreatingAPairLeavesNoneOrTheNewOne) {
  const Shape shape = SHAPES[0];
  for (const std::string& name : directory_names()) std::remove(name.c_str());
  ASSERT_EQ(replace(shape), 0);
  const uint64_t operations = file_ops_counted();
  for (uint64_t n = 1; n <= operations; ++n) {
    SCOPED_TRACE("killed before operation " + std::to_string(n));
    for (const std::string& name : directory_names()) std::remove(name.c_str());
    // The child's status is not looked at: whichever way it ended, the state after recovery is
    // what counts.
    fixture_run_child(
        [&shape, n] {
          file_fault_arm(n, FAULT_STOP);
          return replace(shape);
        },
        {});
    std::string said;
    ASSERT_EQ(recover_as_writer(&said), 1) << said;
    const Pair now = taken();
    // Absence is tested with `present` because a missing file reads as "<missing>". One new file
    // beside a missing one fails both halves of the condition, and the message then shows 9 bytes
    // for the missing one.
    EXPECT_TRUE(now == NEW_PAIR || (!present("pair.idx") && !present("pair.dat")))
        << "half a pair: " << now.index.size() << " and " << now.data.size() << " bytes";
    EXPECT_FALSE(present("pair.rpl"));
    if (HasFailure()) return;
  }
}

class RecoveryTest : public PairReplaceTest {
 protected:
  // The state a kill right after the intent leaves: both new files waiting
  // under their temporary names, the intent naming them.
  void kill_after_intent(const Shape& shape) {
    put_old();
    file_fault_disarm();
    ASSERT_EQ(replace(shape), 0);
    const uint64_t operations = file_ops_counted();
    // Finds the crash point by trying: the stop moves one operation later each round until a kill
    // leaves the intent in place. The first such kill is the earliest state with an intent, and no
    // operation number has to be kept up to date here.
    for (uint64_t n = 1; n <= operations; ++n) {
      put_old();
      fixture_run_child(
          [&shape, n] {
            file_fault_arm(n, FAULT_STOP);
            return replace(shape);
          },
          {});
      if (present("pair.rpl")) return;
    }
    // This ends only the helper, not the test that called it, which goes on and fails at its own
    // checks.
    FAIL() << "no kill left the intent";
  }
  std::vector<std::string> waiting() {
    std::vector<std::string> names;
    for (const std::string& name : directory_names())
      if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    return names;
  }
};

TEST_F(RecoveryTest, AReaderFinishesTheReplacementAndSaysSoInOneLine) {
  kill_after_intent(SHAPES[0]);
  ASSERT_EQ(taken(), OLD_PAIR);
  testing::internal::CaptureStderr();
  PairRecovery report;
  // A reader passes no locks of its own, unlike recover_as_writer, and still has to bring the
  // replacement to its end.
  EXPECT_EQ(record_recover_pair("pair.idx", "pair.dat", "dloaddump", RECOVER_TO_READ, nullptr,
                                &report),
            1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "dloaddump: pair.idx: finished an interrupted replacement of the pair pair.idx and "
            "pair.dat: the new files are in place\n");
  EXPECT_TRUE(report.replacement_finished);
  expect_whole(SHAPES[0], true);
}

TEST_F(RecoveryTest, ANewFileThatIsNotWholeIsUndoneFromTheBackups) {
  kill_after_intent(SHAPES[0]);
  const std::vector<std::string> temporaries = waiting();
  ASSERT_EQ(temporaries.size(), 2u);
  // A new file damaged after its seal (no crash does that; a disk may).
  std::string bytes = read_file(temporaries[0]);
  // One flipped bit keeps the length, so only the checksum in the seal can tell that the file is
  // no longer whole. Which of the two files comes first in the list doesn't matter, since either
  // one being damaged must undo the change for both.
  bytes[bytes.size() / 2] ^= 0x20;
  write_file(temporaries[0], bytes);
  std::string said;
  ASSERT_EQ(recover_as_writer(&said), 1) << said;
  EXPECT_NE(said.find("undid an interrupted replacement of the pair pair.idx and pair.dat"),
            std::string::npos)
      << said;
  EXPECT_EQ(taken(), OLD_PAIR);
  // This also requires the other new file, which is still whole, to be gone.
  expect_whole(SHAPES[0], false);
}

TEST_F(RecoveryTest, AnIntentThatIsNotWholeIsRemovedAndThePairLeftAsItIs) {
  kill_after_intent(SHAPES[0]);
  std::string intent = read_file("pair.rpl");
  // The intent ends with its own checksum, so cutting its end makes it fail that check. Both new
  // files are still whole here, yet recovery must not finish the change on the word of such an
  // intent.
  write_file("pair.rpl", intent.substr(0, intent.size() - 9));
  std::string said;
  ASSERT_EQ(recover_as_writer(&said), 1) << said;
  EXPECT_NE(said.find("an intent file that was never completed"), std::string::npos) << said;
  EXPECT_EQ(taken(), OLD_PAIR);
  expect_whole(SHAPES[0], false);
}

TEST_F(RecoveryTest, AReaderThatCannotTakeTheExclusiveLockReadsNothingAndChangesNothing) {
  kill_after_intent(SHAPES[0]);
  const std::vector<std::string> before = directory_names();
  // Another reader's shared lock keeps the exclusive one out.
  FileLock other;
  ASSERT_EQ(file_lock_take("pair.idx", LOCK_SHARED, &other, nullptr, 0), 1);
  testing::internal::CaptureStderr();
  // The result 0 means that nothing was done, as opposed to 1 for a pair ready to be read. The
  // list of names taken before must be unchanged afterwards, with the intent and both temporaries
  // still waiting.
  EXPECT_EQ(record_recover_pair("pair.idx", "pair.dat", "maildump", RECOVER_TO_READ, nullptr,
                                nullptr),
            0);
  const std::string said = testing::internal::GetCapturedStderr();
  file_lock_release(&other);
  EXPECT_NE(said.find("maildump: pair.idx: in use by"), std::string::npos) << said;
  EXPECT_NE(said.find("nothing was read or changed: run maildump again"), std::string::npos) << said;
  EXPECT_EQ(directory_names(), before);
  EXPECT_EQ(taken(), OLD_PAIR);
}

TEST_F(RecoveryTest, NothingIsDoneWhileTheReplacingProgramHoldsTheIntent) {
  put_old();
  // The intent as a live writer holds it: locked by that writer.
  kill_after_intent(SHAPES[0]);
  FileLock writer;
  ASSERT_EQ(file_lock_take("pair.rpl", LOCK_EXCLUSIVE, &writer, nullptr, 0), 1);
  const std::vector<std::string> before = directory_names();
  std::string said;
  // The 0 comes from the lock on the intent: had the pair's own locks been refused,
  // recover_as_writer would have given -9.
  EXPECT_EQ(recover_as_writer(&said), 0);
  file_lock_release(&writer);
  EXPECT_NE(said.find("which is replacing the pair"), std::string::npos) << said;
  EXPECT_EQ(directory_names(), before);
}

TEST_F(RecoveryTest, OnlyAWriterUnderTheLockRemovesLeftoversAndOnlyThePairs) {
  put_old();
  // Kept in alphabetical order, because the lists that come back are compared with this one
  // element by element. Backups and the intent have temporaries of their own, so those names count
  // as the pair's too.
  const std::vector<std::string> leftovers = {"pair.dat.tmp-0badc0de", "pair.idx.bak.tmp-12345678",
                                              "pair.idx.tmp-1a2b3c4d", "pair.rpl.tmp-00000001"};
  // Near misses that must survive: another extension, a longer stem ("pairs"), nothing after
  // ".tmp-", and another pair's name.
  const std::vector<std::string> others = {"pair.dmp.tmp-1a2b3c4d", "pairs.idx.tmp-1a2b3c4d",
                                           "pair.idx.tmp-", "other.idx.tmp-1a2b3c4d"};
  for (const std::string& name : leftovers) write_file(name, "left by a killed writer");
  for (const std::string& name : others) write_file(name, "not the pair's");

  EXPECT_EQ(record_pair_leftovers("pair.idx", "pair.dat"), leftovers);
  PairRecovery report;
  EXPECT_EQ(record_recover_pair("pair.idx", "pair.dat", "quorin check", RECOVER_TO_CHECK, nullptr,
                                &report),
            1);
  EXPECT_EQ(report.leftovers, leftovers);
  EXPECT_EQ(record_recover_pair("pair.idx", "pair.dat", "dloaddump", RECOVER_TO_READ, nullptr,
                                nullptr),
            1);
  // Looked at after both the check and the read, so it holds for the two of them: a check reports
  // the leftovers, and neither removes them.
  for (const std::string& name : leftovers) EXPECT_TRUE(present(name)) << "a reader removed " << name;

  std::string said;
  ASSERT_EQ(recover_as_writer(&said), 1);
  EXPECT_EQ(said, "test: pair.idx: removed 4 temporary files that an interrupted run left beside "
                  "the pair\n");
  for (const std::string& name : leftovers) EXPECT_FALSE(present(name)) << name;
  for (const std::string& name : others) EXPECT_TRUE(present(name)) << name;
  EXPECT_EQ(taken(), OLD_PAIR);
}

TEST_F(RecoveryTest, AWriterOfAPairThatDoesNotExistYetRemovesNoLeftovers) {
  // No lock proves that no other writer is making the pair right now.
  write_file("pair.idx.tmp-1a2b3c4d", "another writer's, being written");
  std::string said;
  RecordLocks locks;
  const char* file = nullptr;
  // The lock call gives 1 although neither file exists, so its success alone doesn't prove that
  // this writer is the only one.
  ASSERT_EQ(record_lock_pair(&locks, "pair.idx", "pair.dat", RECORD_READ_WRITE, nullptr, 0, &file),
            1);
  EXPECT_EQ(record_recover_pair("pair.idx", "pair.dat", "test", RECOVER_TO_WRITE, &locks, nullptr),
            1);
  record_unlock_pair(&locks);
  EXPECT_TRUE(present("pair.idx.tmp-1a2b3c4d"));
}

// What each kind of change by a program that takes no locks does to the
// fingerprint; each file's times are first set back, as for a board last
// written an hour ago.
TEST_F(PairReplaceTest, AFingerprintSeesEveryChangeOfTheFilesByItsTimesOrContents) {
  const struct {
    const char* change;
    std::function<void()> make;
  } cases[] = {
      {"a record appended", [] { std::ofstream("pair.dat", std::ios::app) << "new record"; }},
      {"a record rewritten in place",
       [] {
         // Opened for reading and writing without truncation, so the other bytes stay. The nine
         // bytes at offset 100 fall inside the 3010 of the data file and its length doesn't
         // change: only the times can give this away.
         std::fstream f("pair.dat", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f << "REWRITTEN";
       }},
      {"an entry added in a leaf",
       [] {
         // Bytes 600 to 604 of 711 are overwritten, so the index keeps its length as well.
         std::fstream f("pair.idx", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(600);
         f << "entry";
       }},
      {"the index header", [] {
         std::fstream f("pair.idx", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(3);
         f << 'x';
       }},
      {"the data file replaced by another of the same bytes", [] {
         // The bytes and the length are the same as before; what differs is the file itself, a new
         // inode renamed over the old name.
         write_file("pair.dat.new", OLD_PAIR.data);
         std::rename("pair.dat.new", "pair.dat");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    put_old();
    // Setting the times an hour back makes sure that a write made now moves the modification time,
    // even when it follows within the same clock tick as put_old.
    const struct timespec an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "pair.idx", an_hour_ago, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, "pair.dat", an_hour_ago, 0), 0);
    PairFingerprint before, again, after;
    ASSERT_EQ(pair_fingerprint_take("pair.idx", "pair.dat", true, &before), 1);
    // Taken twice with no change between, to show that taking a fingerprint doesn't itself alter
    // what the next one sees.
    ASSERT_EQ(pair_fingerprint_take("pair.idx", "pair.dat", true, &again), 1);
    EXPECT_TRUE(pair_fingerprints_equal(before, again)) << "unchanged files read the same";
    c.make();
    ASSERT_EQ(pair_fingerprint_take("pair.idx", "pair.dat", true, &after), 1);
    EXPECT_FALSE(pair_fingerprints_equal(before, after));
  }
}

// Whatever the times say, a checksum of the whole index tells a changed
// index from the one read.
TEST_F(PairReplaceTest, AFingerprintOfTheWholeIndexSeesAChangeTheTimesDoNot) {
  put_old();
  PairFingerprint before, after;
  ASSERT_EQ(pair_fingerprint_take("pair.idx", "pair.dat", true, &before), 1);
  std::string index = OLD_PAIR.index;
  // One byte is replaced and the length stays 711. Once the identity is copied over below,
  // lengths, inode and times all agree, and only what was read from the index can still differ.
  index[400] = 'X';
  write_file("pair.idx", index);
  ASSERT_EQ(pair_fingerprint_take("pair.idx", "pair.dat", true, &after), 1);
  // As if the change had come within the clock tick of the last write.
  after.index_identity = before.index_identity;
  EXPECT_FALSE(pair_fingerprints_equal(before, after));
}

}  // namespace
