// Every writer of a pair (compact, repair, import --replace, sample) killed
// at each counted operation in turn, in a child process as a kill ends it
// (no exit handler, nothing cleaned up), and then `quorin check` run on
// what it left: the check finds the old pair or the new one byte for byte
// and never calls it damaged nor advises a repair, and the next writer of
// the pair leaves no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/record/recovery.h"
#include "store/record/testing/record_fixture.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/repair.h"
#include "tools/quorin/testing/database_fixture.h"

namespace {

struct Pair {
  std::string index, data;
  bool operator==(const Pair& other) const { return index == other.index && data == other.data; }
};

class PairKillSweep : public ScratchBoard {
 protected:
  void put(const Pair& pair) {
    for (const std::string& name : directory_names())
      if (name.rfind(name_ + ".", 0) == 0) std::remove(name.c_str());
    ASSERT_TRUE(write_file(name_ + ".idx", pair.index));
    ASSERT_TRUE(write_file(name_ + ".dat", pair.data));
  }
  Pair taken() { return {read_file(name_ + ".idx"), read_file(name_ + ".dat")}; }

  void sweep(const Pair& old_pair) {
    put(old_pair);
    file_fault_disarm();
    ASSERT_EQ(run_quorin(command_).status, QUORIN_DONE) << "the run must succeed undisturbed";
    const uint64_t operations = file_ops_counted();
    const Pair new_pair = taken();
    ASSERT_FALSE(new_pair == old_pair);

    uint64_t stride = 1;
    if (const char* text = std::getenv("FAULT_SWEEP_STRIDE")) stride = std::max(1, std::atoi(text));
    int old_seen = 0, new_seen = 0;
    for (uint64_t n = 1; n <= operations; n += stride) {
      SCOPED_TRACE("killed before operation " + std::to_string(n) + " of " +
                   std::to_string(operations));
      put(old_pair);
      const std::vector<std::string> words = command_;
      const FixtureChildRun killed = fixture_run_child(
          [&words, n] {
            file_fault_arm(n, FAULT_STOP);
            return run_quorin(words).status;
          },
          {});
      ASSERT_EQ(killed.exit_status, FAULT_STOP_STATUS) << "operation " << n << " is reached";

      const QuorinRun check = run_quorin({"check", name_});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      for (const std::string* text : {&check.out, &check.err}) {
        EXPECT_EQ(text->find("DAMAGED"), std::string::npos) << *text;
        EXPECT_EQ(text->find("run quorin repair"), std::string::npos) << *text;
        EXPECT_EQ(text->find("(quorin repair"), std::string::npos) << *text;
      }
      const Pair now = taken();
      EXPECT_TRUE(now == old_pair || now == new_pair)
          << "the pair is neither the old one nor the new one";
      (now == old_pair ? old_seen : new_seen) += 1;

      // The next writer of the pair, under its lock.
      RecordLocks locks;
      const char* file = nullptr;
      ASSERT_EQ(record_lock_pair(&locks, (name_ + ".idx").c_str(), (name_ + ".dat").c_str(),
                                 RECORD_READ_WRITE, nullptr, 0, &file),
                1);
      testing::internal::CaptureStderr();
      EXPECT_EQ(record_recover_pair((name_ + ".idx").c_str(), (name_ + ".dat").c_str(), "test",
                                    RECOVER_TO_WRITE, &locks, nullptr),
                1);
      testing::internal::GetCapturedStderr();
      record_unlock_pair(&locks);
      for (const std::string& name : directory_names()) {
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
        EXPECT_EQ(name.find(".rpl"), std::string::npos) << "left behind: " << name;
      }
      EXPECT_TRUE(taken() == now);
      if (HasFailure()) return;
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
  }

  std::vector<std::string> command_;
  std::string name_;
};

TEST_F(PairKillSweep, Compact) {
  name_ = "account";
  command_ = {"compact", name_};
  ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, name_, 80, 6, 4, 5));
  sweep({read_file("account.idx"), read_file("account.dat")});
}

TEST_F(PairKillSweep, Repair) {
  // Sorts of a few records each, so that the kill also finds their runs on
  // disk, which the next writer must sweep away as it does the new files.
  struct SortMemory {
    size_t before;
    ~SortMemory() { repair_set_sort_memory(before); }
  } sort_memory{repair_set_sort_memory(256)};
  name_ = "dload";
  command_ = {"repair", name_};
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, name_, 100, 6, 4, 5));
  std::string index = read_file("dload.idx");
  uint32_t leaf = 2;
  while (!block_is_leaf(index, leaf)) ++leaf;
  std::fill_n(index.begin() + leaf * 512, 512, '\0');
  // The old pair is damaged, and check reports it so: here the sweep's
  // own verdict is the check's.
  const Pair damaged = {index, read_file("dload.dat")};
  put(damaged);
  file_fault_disarm();
  ASSERT_EQ(run_quorin(command_).status, QUORIN_DONE);
  const uint64_t operations = file_ops_counted();
  const Pair repaired = taken();
  uint64_t stride = 1;
  if (const char* text = std::getenv("FAULT_SWEEP_STRIDE")) stride = std::max(1, std::atoi(text));
  for (uint64_t n = 1; n <= operations; n += stride) {
    SCOPED_TRACE("killed before operation " + std::to_string(n));
    put(damaged);
    const std::vector<std::string> words = command_;
    const FixtureChildRun killed = fixture_run_child(
        [&words, n] {
          file_fault_arm(n, FAULT_STOP);
          return run_quorin(words).status;
        },
        {});
    ASSERT_EQ(killed.exit_status, FAULT_STOP_STATUS);
    const QuorinRun check = run_quorin({"check", name_});
    const Pair now = taken();
    ASSERT_TRUE(now == damaged || now == repaired) << "neither the damaged pair nor the repaired";
    // The damaged index is still reported as such; a repaired one is sound.
    EXPECT_EQ(check.status, now == repaired ? 0 : 1) << check.out << check.err;
    EXPECT_EQ(check.err.find("interrupted replacement of the pair cannot"), std::string::npos);
    RecordLocks locks;
    const char* file = nullptr;
    ASSERT_EQ(record_lock_pair(&locks, "dload.idx", "dload.dat", RECORD_READ_WRITE, nullptr, 0,
                               &file),
              1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(record_recover_pair("dload.idx", "dload.dat", "test", RECOVER_TO_WRITE, &locks,
                                  nullptr),
              1);
    testing::internal::GetCapturedStderr();
    record_unlock_pair(&locks);
    for (const std::string& name : directory_names())
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
    EXPECT_TRUE(taken() == now);
    if (HasFailure()) return;
  }
}

TEST_F(PairKillSweep, ImportReplacing) {
  name_ = "email";
  ASSERT_TRUE(make_grown_database(SAMPLE_EMAIL, name_, 25, 3, 0, 0));
  const QuorinRun exported = run_quorin({"export", name_});
  ASSERT_EQ(exported.status, QUORIN_DONE);
  ASSERT_TRUE(write_file("mail.jsonl", exported.out));
  // The old pair is another one, so that old and new can be told apart.
  ASSERT_TRUE(make_grown_database(SAMPLE_EMAIL, name_, 30, 4, 3, 0));
  command_ = {"import", name_, "--from", "mail.jsonl", "--replace"};
  sweep({read_file("email.idx"), read_file("email.dat")});
}

TEST_F(PairKillSweep, Sample) {
  name_ = "dload";
  command_ = {"sample", "--records", "40", "--seed", "9", "--only", "dload", "--replace"};
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, name_, 30, 2, 0, 0));
  sweep({read_file("dload.idx"), read_file("dload.dat")});
}

}  // namespace
