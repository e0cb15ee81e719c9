// One random workload of insertions and deletions run against the index and
// against a std::set in the same composite order, over a table of node sizes.
// After every batch the index must pass index_check and read back, in both
// directions, exactly as the model; two extra handles must keep their
// cursors on their entries throughout, and no operation, even one that ran
// out of buffers, may leave a block pinned.
//
// MODEL_TEST_SCALE=n multiplies the number of operations (default 1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "store/index/write_test_support.h"

using namespace write_test;

namespace {

struct ModelOrder {
  bool operator()(const Entry& a, const Entry& b) const {
    const int16_t r = default_key_compare(bytes_of(a.first), static_cast<uint16_t>(a.first.size()),
                                          bytes_of(b.first), static_cast<uint16_t>(b.first.size()));
    if (r != 0) return r < 0;
    return a.second < b.second;
  }
};
using Model = std::set<Entry, ModelOrder>;

bool same_entry(const Entry& a, const Entry& b) {
  return !ModelOrder()(a, b) && !ModelOrder()(b, a);
}

int scale() {
  const char* text = std::getenv("MODEL_TEST_SCALE");
  const int n = text == nullptr ? 1 : std::atoi(text);
  return n < 1 ? 1 : n;
}

struct Workload {
  uint16_t node_size;
  int operations;
  uint32_t seed;
  int16_t pool = 20;
};

// A cursor that the test keeps on one entry of the model.
struct Watcher {
  IndexHandle* handle = nullptr;
  bool on_entry = false;  // else after the last entry
  Entry entry;
};

class ModelRun {
 public:
  explicit ModelRun(const Workload& w) : w_(w), random_(w.seed), limit_(w.node_size - 28) {}

  // Runs the workload; false with `failure` set at the first mismatch.
  // A run cut short by a full pool (error 6, cache error 3) sets pool_full.
  bool run(bool stop_on_full_pool = false) {
    const std::string path = temp_index("model.idx");
    h_ = index_create(path.c_str(), nullptr, static_cast<int16_t>(w_.node_size));
    if (h_ == nullptr) return fail("index_create failed");
    for (Watcher& watcher : watchers_) {
      watcher.handle = index_open(path.c_str(), nullptr);
      if (watcher.handle == nullptr) return fail("index_open of a watcher failed");
    }
    const int grow_phase = w_.operations / 2;
    for (op_ = 0; op_ < w_.operations; ++op_) {
      // Grow first, then alternate shrinking and growing so that merges,
      // freed blocks and their reuse all happen.
      int insert_percent = op_ < grow_phase ? 70 : ((op_ / 500) % 2 == 0 ? 25 : 65);
      bool ok = percent() < insert_percent ? insert_one() : delete_one();
      if (pinned_buffers() != 0) return fail("a block stayed pinned after the operation");
      if (!ok) {
        if (stop_on_full_pool && index_error == IXE_GET && cache_error == CACHE_NO_BUFFER) {
          pool_full = true;
          return false;
        }
        return false;
      }
      if (!check_watchers()) return false;
      if (op_ % 97 == 0) place_watchers();
      if (op_ % batch() == batch() - 1 && !check_all()) return false;
    }
    if (!check_all()) return false;
    // Empty the index completely: every block then lies on the free chain.
    while (!present_.empty()) {
      if (std::getenv("MODEL_TEST_DUMP") && op_ + 1 == std::atoi(std::getenv("MODEL_TEST_DUMP"))) {
        dump_tree();
        std::printf("deleting %s/%d\n", present_.back().first.c_str(), present_.back().second);
      }
      if (!delete_existing(present_.size() - 1) || !check_watchers()) return false;
      if (++op_ % batch() == 0 && !check_all()) return false;
    }
    if (!check_all()) return false;
    if (header_of(h_).root != 0 || header_of(h_).height != 0)
      return fail("emptied index still has a root");
    return true;
  }

  std::string failure;
  bool pool_full = false;

 private:
  int batch() const {
    static const char* every = std::getenv("MODEL_TEST_CHECK_EVERY");
    if (every != nullptr && std::atoi(every) > 0) return std::atoi(every);
    return w_.node_size <= 64 ? 10 : 25;
  }
  int percent() { return static_cast<int>(random_() % 100); }

  bool fail(const std::string& what) {
    char where[160];
    std::snprintf(where, sizeof where,
                  "node size %u seed %u op %d: index_error %d site %d cache_error %d: ",
                  w_.node_size, w_.seed, op_, index_error, index_error_site, cache_error);
    failure = where + what;
    return false;
  }

  std::string random_key() {
    const int roll = percent();
    int longest = roll < 70 ? 6 : (roll < 95 ? 40 : limit_);
    if (longest > limit_) longest = limit_;
    const size_t length = 1 + random_() % static_cast<uint32_t>(longest);
    // Few letters in both cases: many equal keys, many differing only in case.
    static const char letters[] = "abAB";
    std::string key(length, 'a');
    for (size_t i = 0; i < length; ++i) key[i] = letters[random_() % 4];
    if (length > 3 && percent() < 80) key.replace(0, 3, std::string(3, 'a'));
    return key;
  }

  bool model_has_equal_key(const std::string& key) {
    auto it = model_.lower_bound(Entry(key, INT32_MIN));
    return it != model_.end() && default_key_compare(bytes_of(key), static_cast<uint16_t>(key.size()),
                                                     bytes_of(it->first),
                                                     static_cast<uint16_t>(it->first.size())) == 0;
  }

  bool insert_one() {
    const Entry e(random_key(), static_cast<int32_t>(random_() % 40) - 5);
    const int16_t duplicates = percent() < 10 ? 0 : 1;
    const uint32_t last_block = header_of(h_).last_block;
    const int16_t r = insert(h_, e.first, e.second, duplicates);
    if (model_.count(e) != 0) {
      if (r != -1 || index_error != IXE_DUPLICATE_ENTRY || index_error_site != 21)
        return fail("an entry already present was not refused with error 18");
      return true;
    }
    if (duplicates == 0 && model_has_equal_key(e.first) && r == -1 &&
        index_error == IXE_DUPLICATE_KEY && index_error_site == 21)
      return true;
    if (r != 1) return fail("insertion of '" + e.first + "' failed");
    model_.insert(e);
    present_.push_back(e);
    if (header_of(h_).last_block > last_block && header_of(h_).free_head != 0)
      return fail("the file grew while the free chain still held blocks");
    return true;
  }

  bool delete_existing(size_t index) {
    const Entry e = present_[index];
    present_[index] = present_.back();
    present_.pop_back();
    // Watchers on this entry move to its follower.
    auto follower = model_.upper_bound(e);
    for (Watcher& watcher : watchers_) {
      if (watcher.on_entry && same_entry(watcher.entry, e)) {
        watcher.on_entry = follower != model_.end();
        if (watcher.on_entry) watcher.entry = *follower;
      }
    }
    const uint32_t last_block = header_of(h_).last_block;
    if (erase(h_, e.first, e.second) != 1) return fail("deletion of '" + e.first + "' failed");
    model_.erase(e);
    if (header_of(h_).last_block != last_block) return fail("a deletion changed the last block");
    return true;
  }

  bool delete_one() {
    if (present_.empty() || percent() < 10) {
      const Entry e(random_key(), 1000 + static_cast<int32_t>(random_() % 10));
      const int16_t r = erase(h_, e.first, e.second);
      const int16_t expected = present_.empty() ? IXE_EMPTY : IXE_NO_SUCH_ENTRY;
      const int16_t site = present_.empty() ? 25 : 27;
      if (r != -1 || index_error != expected || index_error_site != site)
        return fail("deleting an absent entry was not refused as expected");
      return true;
    }
    return delete_existing(random_() % present_.size());
  }

  bool read_cursor(IndexHandle* h, Entry* out, int16_t* state) {
    int32_t record = 0;
    *state = index_current(h, &record);
    if (*state != 1) return true;
    key_buffer_.assign(static_cast<size_t>(w_.node_size) + 1, 0);
    if (index_current_key(h, key_buffer_.data(), static_cast<int16_t>(w_.node_size)) != 1)
      return fail("index_current_key failed");
    *out = Entry(std::string(reinterpret_cast<const char*>(key_buffer_.data())), record);
    return true;
  }

  void place_watchers() {
    for (Watcher& watcher : watchers_) {
      if (present_.empty()) break;
      const Entry e = present_[random_() % present_.size()];
      int32_t record = e.second;
      if (index_find_entry(watcher.handle, bytes_of(e.first), static_cast<uint16_t>(e.first.size()),
                           &record) == IX_FOUND) {
        watcher.on_entry = true;
        watcher.entry = e;
      }
    }
  }

  bool check_watchers() {
    for (Watcher& watcher : watchers_) {
      Entry actual;
      int16_t state;
      if (!read_cursor(watcher.handle, &actual, &state)) return false;
      if (!watcher.on_entry) {
        if (state != IX_AFTER_LAST && state != IX_BEFORE_FIRST)
          return fail("a watcher left its after-last position");
        continue;
      }
      if (state != 1) return fail("a watcher lost its entry '" + watcher.entry.first + "'");
      if (same_entry(actual, watcher.entry)) continue;
      // Entries that moved into a left neighbour leave their cursors behind,
      // on the entry that followed them; nothing else may move a cursor.
      if (ModelOrder()(watcher.entry, actual) && model_.count(actual) != 0) {
        ++left_behind_;
        watcher.entry = *model_.find(actual);
        continue;
      }
      return fail("a watcher moved from '" + watcher.entry.first + "' to '" + actual.first + "'");
    }
    return true;
  }

  void dump(uint32_t block, int depth) {
    Node n = read_node(h_, block);
    std::printf("%*sblock %u child0 %d count %d prev %u next %u:", depth * 2, "", block,
                static_cast<int>(n.child0()), n.count(), n.prev(), n.next());
    for (int i = 0; i < n.count() && i < 12; ++i)
      std::printf(" [%s/%d%s%u]", n.key(i).c_str(), n.record(i), n.leaf() ? "" : "->",
                  n.leaf() ? 0u : n.child(i));
    std::printf("\n");
    if (n.leaf() || depth > 10) return;
    for (int i = -1; i < n.count(); ++i) dump(branch_child_at(n.data(), i), depth + 1);
  }

 public:
  void dump_tree() {
    std::printf("root %u height %u free %u\n", header_of(h_).root, header_of(h_).height,
                header_of(h_).free_head);
    if (header_of(h_).root != 0) dump(header_of(h_).root, 0);
  }

 private:
  bool check_all() {
    IndexCheckReport report;
    if (index_check(h_, &report) != 1) return fail(std::string("index_check: ") + report.fault);
    if (report.entries != model_.size()) return fail("index_check counted a different number");
    if (report.tree_blocks + report.free_blocks != header_of(h_).last_block)
      return fail("blocks unaccounted for");
    std::vector<Entry> forward;
    int32_t record = 0;
    Entry e;
    int16_t state;
    for (int16_t r = index_first(h_, &record); r == 1; r = index_next(h_, &record)) {
      if (!read_cursor(h_, &e, &state)) return false;
      forward.push_back(e);
    }
    std::vector<Entry> backward;
    for (int16_t r = index_last(h_, &record); r == 1; r = index_prev(h_, &record)) {
      if (!read_cursor(h_, &e, &state)) return false;
      backward.push_back(e);
    }
    if (forward.size() != model_.size() || backward.size() != model_.size())
      return fail("a walk found " + std::to_string(forward.size()) + " / " +
                  std::to_string(backward.size()) + " entries, the model holds " +
                  std::to_string(model_.size()));
    size_t i = 0;
    for (const Entry& m : model_) {
      if (!same_entry(forward[i], m)) return fail("forward walk differs at " + std::to_string(i));
      if (!same_entry(backward[model_.size() - 1 - i], m))
        return fail("backward walk differs at " + std::to_string(i));
      ++i;
    }
    return true;
  }

  Workload w_;
  std::mt19937 random_;
  int limit_;
  int op_ = 0;
  IndexHandle* h_ = nullptr;
  Watcher watchers_[2];
  Model model_;
  std::vector<Entry> present_;
  std::vector<uint8_t> key_buffer_;
  int left_behind_ = 0;
};

TEST(IndexModel, RandomInsertsAndDeletesMatchTheModel) {
  const int n = scale();
  const Workload workloads[] = {
      {38, 1500 * n, 11},  {38, 1500 * n, 12},  {48, 2000 * n, 21},  {64, 3000 * n, 31},
      {64, 3000 * n, 32},  {100, 3000 * n, 41}, {128, 3000 * n, 51}, {256, 3000 * n, 61},
      {512, 4000 * n, 71}, {512, 4000 * n, 72},
  };
  const char* pool_text = std::getenv("MODEL_TEST_POOL");
  for (Workload w : workloads) {
    if (pool_text != nullptr) w.pool = static_cast<int16_t>(std::atoi(pool_text));
    Library lib(w.pool, 512);
    ModelRun run(w);
    EXPECT_TRUE(run.run()) << run.failure;
  }
}

TEST(IndexModel, LargerBlocksMatchTheModel) {
  const int n = scale();
  Library lib(20, 2048);
  Workload w{2048, 3000 * n, 81};
  ModelRun run(w);
  EXPECT_TRUE(run.run()) << run.failure;
}

// The smallest pool that the workload runs in: below it some insertion or
// deletion finds every buffer pinned. Measured over node sizes; the
// programs' 20 buffers must always be enough.
TEST(IndexModel, SmallestPoolThatEveryPathFitsInto) {
  int needed = 0;
  for (uint16_t node_size : {38, 64, 128, 512}) {
    int16_t pool = 4;
    for (;; ++pool) {
      ASSERT_LE(pool, 20) << "node size " << node_size << " does not run in 20 buffers";
      Library lib(pool, 512);
      ModelRun run(Workload{node_size, 2500, 91, pool});
      if (run.run(true)) break;
      ASSERT_TRUE(run.pool_full) << run.failure;
    }
    std::printf("node size %u runs in a pool of %d buffers\n", node_size, pool);
    if (pool > needed) needed = pool;
  }
  std::printf("smallest pool for every node size: %d buffers\n", needed);
}

// A read or write that fails (or comes up short) part way through an
// insertion or deletion gives -1 with the reason in the diagnostic words;
// the library neither crashes nor loses track of what it allocated, and
// every block the operation pinned is given back. The
// same operations run with the failure at file operation 1, 2, 3 and so on
// until they complete without meeting it.
TEST(IndexFaults, AFailingTransferGivesMinusOneWithTheReason) {
  const std::string base_path = temp_index("faults_base.idx");
  const std::string path = temp_index("faults.idx");
  {
    Library lib;
    std::mt19937 random(7);
    IndexHandle* h = index_create(base_path.c_str(), nullptr, 128);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(insert(h, std::to_string(random() % 100000), i), 1);
    ASSERT_EQ(index_close(h), 1);
  }
  const std::vector<uint8_t> base = fixture_read_file(base_path);
  ASSERT_FALSE(base.empty());
  for (FileFaultKind kind : {FAULT_FAIL, FAULT_SHORT}) {
    int failures_seen = 0;
    uint64_t n = 1;
    // Every position at first, then every 7th.
    for (; n < 5000; n += n < 150 ? 1 : 7) {
      ASSERT_TRUE(fixture_write_file(path, base));
      // A pool of 5 buffers over a few dozen nodes: blocks are read and
      // dirty ones written back in the middle of operations.
      Library lib(5, 512);
      std::mt19937 random(7);
      for (int i = 0; i < 300; ++i) random();
      IndexHandle* h = index_open(path.c_str(), nullptr);
      ASSERT_NE(h, nullptr);
      file_fault_arm(n, kind);
      int16_t r = 1;
      for (int i = 0; i < 60 && r == 1; ++i) {
        if (i % 3 == 2) {
          std::mt19937 again(7);
          int32_t record = 0;
          std::string key;
          for (int j = 0; j <= i; ++j) key = std::to_string(again() % 100000), record = j;
          r = erase(h, key, record);
          if (r == -1 && (index_error == IXE_NO_SUCH_ENTRY || index_error == IXE_EMPTY)) r = 1;
        } else {
          r = insert(h, std::to_string(random() % 100000), 1000 + i);
        }
        if (r == -1) {
          ++failures_seen;
          EXPECT_NE(index_error, 0) << "fault at operation " << n;
          EXPECT_NE(index_error_site, 0) << "fault at operation " << n;
        }
        EXPECT_EQ(pinned_buffers(), 0) << "fault at operation " << n;
      }
      const bool fired = file_fault_fired();
      file_fault_disarm();
      IndexCheckReport report;
      index_check(h, &report);  // whatever it finds, it must not crash
      index_close(h);
      if (!fired) break;
    }
    EXPECT_LT(n, 5000u);
    EXPECT_GT(failures_seen, 0);
  }
}

}  // namespace
