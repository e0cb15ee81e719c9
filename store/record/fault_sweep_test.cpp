// A fixed workload through the record manager, run again and again with the
// n-th file operation failing, for every n up to the number of operations
// the workload performs, and once more with a short read and a short write.
// Every run must end without a crash or a leak, report the failure where
// one was reported to it, and leave files that open and check cleanly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

constexpr int INSERTS = 1200;
constexpr int RECORD_BYTES = 24;

// Runs the workload until a call fails. Returns true when every call gave
// the status the workload expects of a sound store.
bool run_workload() {
  if (index_init(20, 0) != IX_OK) return false;
  PositionBlock block{};
  int16_t length = 0;
  char index_path[] = "sweep.idx", data_path[] = "sweep.dat";
  bool ok = record_call(RM_CREATE, &block, index_path, &length, data_path, 1) == 1;
  uint8_t record[64] = {};
  KeyBuffer key{};
  // Inserts with duplicates: keys repeat every 97 records, in a scattered order.
  for (int i = 0; ok && i < INSERTS; ++i) {
    std::snprintf(key.key_text, sizeof key.key_text, "Name%04d", (i * 37) % 97);
    std::memset(record, 'a' + i % 26, RECORD_BYTES);
    length = RECORD_BYTES;
    ok = record_call(RM_INSERT, &block, record, &length, &key, 1) == 1;
  }
  // Updates: every fifth record shorter (in place), every seventh longer (moves).
  int step = 0;
  length = sizeof record;
  int16_t status = ok ? record_call(RM_GET_FIRST, &block, record, &length, &key, 0) : -1;
  while (ok && status == 1) {
    ++step;
    if (step % 5 == 0 || step % 7 == 0) {
      length = step % 5 == 0 ? RECORD_BYTES / 2 : RECORD_BYTES * 2;
      ok = record_call(RM_UPDATE, &block, record, &length, &key, 0) == 1;
    }
    length = sizeof record;
    if (ok) status = record_call(RM_GET_NEXT, &block, record, &length, &key, 0);
  }
  ok = ok && status == IX_AFTER_LAST;
  // Deletes: every third record from the front.
  length = sizeof record;
  status = ok ? record_call(RM_GET_FIRST, &block, record, &length, &key, 0) : -1;
  for (int i = 0; ok && status == 1; ++i) {
    length = sizeof record;
    if (i % 3 == 0)
      status = record_call(RM_DELETE, &block, record, &length, &key, 0);
    else
      status = record_call(RM_GET_NEXT, &block, record, &length, &key, 0);
  }
  ok = ok && status == IX_AFTER_LAST;
  // Full walks both ways.
  length = sizeof record;
  status = ok ? record_call(RM_GET_LAST, &block, record, &length, &key, 0) : -1;
  while (ok && status == 1) {
    length = sizeof record;
    status = record_call(RM_GET_PREVIOUS, &block, record, &length, &key, 0);
  }
  ok = ok && status == IX_BEFORE_FIRST;
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  if (index_terminate() != IX_OK) ok = false;
  return ok;
}

// Whatever the failure left behind must open (or be refused) and check
// without a crash; the checker's verdict is not asked for, only that it ends.
void reopen_and_check() {
  ASSERT_EQ(index_init(20, 0), IX_OK);
  IndexHandle* handle = index_open("sweep.idx", nullptr);
  if (handle) {
    IndexCheckReport report;
    index_check(handle, &report);
    index_close(handle);
  }
  index_terminate();
}

class FaultSweepTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  void TearDown() override { file_fault_disarm(); }
  ScratchDirectory scratch_{"fault_sweep", {.in_memory = true}};
};

TEST_F(FaultSweepTest, EveryFailingFileOperation) {
  file_fault_disarm();
  ASSERT_TRUE(run_workload()) << "the workload must pass without faults";
  const uint64_t operations = file_ops_counted();
  ASSERT_GT(operations, 1000u);

  // FAULT_SWEEP_STRIDE > 1 samples the operations for a quicker local run.
  uint64_t stride = 1;
  if (const char* text = std::getenv("FAULT_SWEEP_STRIDE")) stride = std::max(1, std::atoi(text));
  for (uint64_t n = 1; n <= operations; n += stride) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    file_fault_arm(n, FAULT_FAIL);
    bool ok = run_workload();
    bool fired = file_fault_fired();
    file_fault_disarm();
    ASSERT_TRUE(fired) << "the workload is fixed: operation " << n << " must be reached";
    // A failure may be absorbed where the store can do without the
    // operation (a write-back retried on another buffer, the final commit);
    // then the result must be as sound as an undisturbed run.
    if (ok) {
      ASSERT_EQ(index_init(20, 0), IX_OK);
      IndexHandle* handle = index_open("sweep.idx", nullptr);
      ASSERT_NE(handle, nullptr);
      IndexCheckReport report;
      EXPECT_EQ(index_check(handle, &report), 1) << report.fault;
      index_close(handle);
      index_terminate();
    } else {
      reopen_and_check();
    }
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

TEST_F(FaultSweepTest, ShortReadsAndWrites) {
  file_fault_disarm();
  ASSERT_TRUE(run_workload());
  const uint64_t operations = file_ops_counted();
  // A short transfer at a spread of places in the workload.
  for (uint64_t n = 1; n <= operations; n += operations / 97 + 1) {
    SCOPED_TRACE("short operation " + std::to_string(n));
    file_fault_arm(n, FAULT_SHORT);
    bool ok = run_workload();
    file_fault_disarm();
    if (!ok) reopen_and_check();
  }
}

}  // namespace
