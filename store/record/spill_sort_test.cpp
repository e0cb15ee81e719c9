// The spilling sort: records come back in the comparison's order whether
// they stayed in memory or went to runs on disk, as often as they are read;
// its one temporary file is named for the target's leftover sweep and gone
// after close; a write or read failing anywhere is reported and leaves no
// file behind.
#include "store/record/spill_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"

namespace {

struct Item {
  uint32_t key;
  uint32_t serial;  // makes the order total: equal keys come by serial
  char payload[8];
};

int compare_items(const void* a, const void* b) {
  const Item& x = *static_cast<const Item*>(a);
  const Item& y = *static_cast<const Item*>(b);
  if (x.key != y.key) return x.key < y.key ? -1 : 1;
  return x.serial < y.serial ? -1 : x.serial > y.serial ? 1 : 0;
}

std::vector<Item> random_items(size_t count, uint32_t key_range, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Item> items(count);
  for (size_t i = 0; i < count; ++i) {
    items[i] = Item{};
    items[i].key = rng() % key_range;
    items[i].serial = static_cast<uint32_t>(i);
    std::snprintf(items[i].payload, sizeof items[i].payload, "%u", static_cast<unsigned>(i % 9999));
  }
  return items;
}

bool same_items(const Item& a, const Item& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<std::string> temporaries() {
  std::vector<std::string> found;
  for (const std::string& name : directory_names())
    if (name.rfind("target.idx.tmp-", 0) == 0) found.push_back(name);
  return found;
}

class SpillSortTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch_{"spill_sort", {.in_memory = true}};
};

TEST_F(SpillSortTest, ComesBackInOrderHeldOrSpilled) {
  struct Case {
    size_t count;
    uint32_t key_range;  // small: many equal keys
    size_t memory_bytes;
    const char* beside;
    bool spills;
  } cases[] = {
      {0, 10, 1024, "target.idx", false},
      {1, 10, 1024, "target.idx", false},
      {5000, 1u << 30, 1u << 20, nullptr, false},      // no target: all held
      {5000, 1u << 30, 1u << 20, "target.idx", false},  // fits in one run's memory
      {5000, 1u << 30, 1000, "target.idx", true},       // runs of 50 records
      {5000, 7, 1000, "target.idx", true},
      {4096, 1u << 30, 4096 / 64 * 24, "target.idx", true},  // runs that end at the last record
      {3000, 1u << 30, 1, "target.idx", true},          // a run per record
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " memory " + std::to_string(c.memory_bytes) +
                 " seed " + std::to_string(seed));
    const std::vector<Item> items = random_items(c.count, c.key_range, seed++);
    std::vector<Item> expected = items;
    std::sort(expected.begin(), expected.end(),
              [](const Item& a, const Item& b) { return compare_items(&a, &b) < 0; });
    SpillSort sort;
    spill_sort_begin(&sort, sizeof(Item), compare_items, c.beside, c.memory_bytes);
    for (const Item& item : items) ASSERT_EQ(spill_sort_add(&sort, &item), 1);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      ASSERT_EQ(spill_sort_rewind(&sort), 1);
      EXPECT_EQ(sort.spilled, c.spills);
      EXPECT_EQ(temporaries().size(), c.spills ? 1u : 0u);
      Item got;
      for (const Item& want : expected) {
        ASSERT_EQ(spill_sort_next(&sort, &got), 1);
        ASSERT_TRUE(same_items(got, want)) << got.key << "/" << got.serial << " for " << want.key
                                           << "/" << want.serial;
      }
      EXPECT_EQ(spill_sort_next(&sort, &got), 0);
    }
    spill_sort_close(&sort);
    EXPECT_TRUE(temporaries().empty());
    spill_sort_close(&sort);  // again: nothing more to do
  }
}

// Every counted file operation of a spilling sort failed in turn, and cut
// short in turn (a full disk): the sort says so where it happens and
// gives nothing wrong before it, and its file is gone after close.
TEST_F(SpillSortTest, AFailureAnywhereIsReportedAndLeavesNoFile) {
  const std::vector<Item> items = random_items(600, 1000, 99);
  std::vector<Item> expected = items;
  std::sort(expected.begin(), expected.end(),
            [](const Item& a, const Item& b) { return compare_items(&a, &b) < 0; });
  // Runs of about 40 records, buffers of one run's read at a time.
  auto run = [&](bool* whole) {
    SpillSort sort;
    spill_sort_begin(&sort, sizeof(Item), compare_items, "target.idx", 40 * (sizeof(Item) + 4));
    bool ok = true;
    size_t read = 0;
    for (const Item& item : items)
      if (ok && spill_sort_add(&sort, &item) != 1) ok = false;
    for (int pass = 0; ok && pass < 2; ++pass) {
      if (spill_sort_rewind(&sort) != 1) {
        ok = false;
        break;
      }
      Item got;
      for (read = 0;; ++read) {
        const int next = spill_sort_next(&sort, &got);
        if (next < 0) ok = false;
        if (next != 1) break;
        EXPECT_TRUE(read < expected.size() && same_items(got, expected[read])) << "at " << read;
      }
      if (ok) {
        EXPECT_EQ(read, expected.size());
      }
    }
    spill_sort_close(&sort);
    *whole = ok;
  };
  file_fault_disarm();
  bool whole = false;
  run(&whole);
  ASSERT_TRUE(whole);
  const uint64_t operations = file_ops_counted();
  ASSERT_GT(operations, 30u) << "the sort must spill";
  for (FileFaultKind kind : {FAULT_FAIL, FAULT_SHORT}) {
    int failed = 0;
    for (uint64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations) +
                   (kind == FAULT_FAIL ? " failing" : " cut short from there on"));
      file_fault_arm(n, kind, kind == FAULT_SHORT);
      run(&whole);
      const bool fired = file_fault_fired();
      file_fault_disarm();
      ASSERT_TRUE(fired);
      if (!whole) ++failed;
      EXPECT_TRUE(temporaries().empty());
      if (HasFailure()) return;
    }
    EXPECT_GT(failed, 0);
  }
}

}  // namespace
