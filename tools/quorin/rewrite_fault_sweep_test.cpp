// repair and compact run again and again with the n-th file operation
// failing, for every n up to the number of operations a run performs, and
// with short reads and writes at a spread of places. After every run the
// board holds either the old pair byte for byte or the new pair complete
// (exactly what an undisturbed run writes) with the old files as its
// backups, never anything in between, and no temporary file; the exit
// status says which.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/repair.h"
#include "tools/quorin/testing/database_fixture.h"

namespace {

struct Pair {
  std::string index, data;
};

class RewriteFaultSweep : public ScratchBoard {
 protected:
  void put(const Pair& pair) {
    ASSERT_TRUE(write_file(name_ + ".idx", pair.index));
    ASSERT_TRUE(write_file(name_ + ".dat", pair.data));
    std::remove((name_ + ".idx.bak").c_str());
    std::remove((name_ + ".dat.bak").c_str());
  }
  Pair taken() { return {read_file(name_ + ".idx"), read_file(name_ + ".dat")}; }
  int run() { return run_quorin({command_, name_}).status; }

  // The board after a disturbed run, against the old pair and the one an
  // undisturbed run made.
  void expect_old_or_new(int status, const Pair& old_pair, const Pair& new_pair) {
    for (const std::string& name : directory_names())
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
    const Pair now = taken();
    if (status == QUORIN_DONE) {
      EXPECT_TRUE(now.index == new_pair.index && now.data == new_pair.data)
          << "done, but the new pair is not what an undisturbed run writes";
      EXPECT_EQ(read_file(name_ + ".idx.bak"), old_pair.index);
      if (new_pair.data != old_pair.data) {
        EXPECT_EQ(read_file(name_ + ".dat.bak"), old_pair.data);
      }
    } else {
      EXPECT_EQ(status, QUORIN_FAILED);
      EXPECT_TRUE(now.index == old_pair.index && now.data == old_pair.data)
          << "failed, but the old pair was changed";
      // A backup made before the failure holds the file that is still in place.
      for (const char* suffix : {".idx", ".dat"}) {
        const std::string backup = name_ + suffix + ".bak";
        if (file_exists(backup)) {
          EXPECT_EQ(read_file(backup), suffix[1] == 'i' ? old_pair.index : old_pair.data);
        }
      }
    }
  }

  void sweep(const Pair& old_pair) {
    put(old_pair);
    file_fault_disarm();
    ASSERT_EQ(run(), QUORIN_DONE) << "the run must succeed undisturbed";
    const uint64_t operations = file_ops_counted();
    const Pair new_pair = taken();
    ASSERT_NE(new_pair.index, old_pair.index);
    ASSERT_GT(operations, 100u);

    uint64_t stride = 1;
    if (const char* text = std::getenv("FAULT_SWEEP_STRIDE")) stride = std::max(1, std::atoi(text));
    int failed = 0;
    for (uint64_t n = 1; n <= operations; n += stride) {
      SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(operations));
      put(old_pair);
      file_fault_arm(n, FAULT_FAIL);
      const int status = run();
      const bool fired = file_fault_fired();
      file_fault_disarm();
      ASSERT_TRUE(fired) << "the run is fixed: operation " << n << " must be reached";
      if (status != QUORIN_DONE) ++failed;
      expect_old_or_new(status, old_pair, new_pair);
      if (HasFailure()) return;
    }
    EXPECT_GT(failed, 0);
    for (uint64_t n = 1; n <= operations; n += operations / 97 + 1) {
      SCOPED_TRACE("short operation " + std::to_string(n));
      put(old_pair);
      file_fault_arm(n, FAULT_SHORT);
      const int status = run();
      file_fault_disarm();
      expect_old_or_new(status, old_pair, new_pair);
      if (HasFailure()) return;
    }
  }

  std::string command_, name_;
};

TEST_F(RewriteFaultSweep, Repair) {
  command_ = "repair";
  // Sorts of a few records each, so that a failure, or a full disk, also
  // meets the runs on disk.
  struct SortMemory {
    size_t before;
    ~SortMemory() { repair_set_sort_memory(before); }
  } sort_memory{repair_set_sort_memory(256)};
  name_ = "dload";
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, name_, 150, 6, 4, 5));
  std::string index = read_file("dload.idx");
  uint32_t leaf = 2;
  while (!block_is_leaf(index, leaf)) ++leaf;
  std::fill_n(index.begin() + leaf * 512, 512, '\0');
  sweep({index, read_file("dload.dat")});
}

TEST_F(RewriteFaultSweep, Compact) {
  command_ = "compact";
  name_ = "account";
  ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, name_, 120, 6, 4, 5));
  sweep({read_file("account.idx"), read_file("account.dat")});
}

}  // namespace
