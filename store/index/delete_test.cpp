#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "store/index/write_internal.h"
#include "store/index/write_test_support.h"

using namespace write_test;

namespace {

std::string key10(char lead, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%09d", lead, n);
  return text;
}

// Writes the tree as a file and opens it.
IndexHandle* open_tree(const FixtureTree& tree, const std::string& name, FixtureImage* image) {
  *image = fixture_build(tree);
  EXPECT_EQ(image->error, "");
  const std::string path = temp_index(name);
  EXPECT_TRUE(fixture_write_file(path, image->bytes));
  return index_open(path.c_str(), nullptr);
}

TEST(IndexDelete, RefusalsChangeNothing) {
  Library lib;
  IndexHandle* h = index_create(temp_index("refuse.idx").c_str(), nullptr, 512);
  EXPECT_EQ(erase(h, "abc", 1), -1);
  EXPECT_EQ(index_error, IXE_EMPTY);
  EXPECT_EQ(index_error_site, 25);
  EXPECT_EQ(index_last_op, OP_DELETE);
  ASSERT_EQ(insert(h, "abc", 1), 1);
  ASSERT_EQ(insert(h, "abd", 2), 1);
  const Node before = read_node(h, 1);
  struct Case {
    std::string key;
    int32_t record;
  };
  for (const Case& c : {Case{"abc", 2}, Case{"abe", 1}, Case{"", 0}}) {
    EXPECT_EQ(erase(h, c.key, c.record), -1);
    EXPECT_EQ(index_error, IXE_NO_SUCH_ENTRY);
    EXPECT_EQ(index_error_site, 27);
    EXPECT_EQ(read_node(h, 1).bytes, before.bytes);
  }
}

TEST(IndexDelete, TheOnlyEntryEmptiesTheIndex) {
  Library lib;
  const std::string path = temp_index("only.idx");
  IndexHandle* h = index_create(path.c_str(), nullptr, 512);
  IndexHandle* watcher = index_open(path.c_str(), nullptr);
  ASSERT_EQ(insert(h, "only", 7), 1);
  int32_t record = 0;
  ASSERT_EQ(index_first(watcher, &record), 1);
  ASSERT_EQ(index_first(h, &record), 1);
  ASSERT_EQ(erase(h, "only", 7), 1);
  const IndexHeader& hd = header_of(h);
  EXPECT_EQ(hd.root, 0u);
  EXPECT_EQ(hd.first_leaf, 0u);
  EXPECT_EQ(hd.last_leaf, 0u);
  EXPECT_EQ(hd.height, 0);
  EXPECT_EQ(hd.free_head, 1u);
  EXPECT_EQ(read_node(h, 1).child0(), 0u);
  EXPECT_EQ(index_current(watcher, &record), IX_AFTER_LAST);
  EXPECT_EQ(index_current(h, &record), IX_AFTER_LAST);
  EXPECT_TRUE(sound(h));
  // The freed block is the next one handed out.
  ASSERT_EQ(insert(h, "again", 1), 1);
  EXPECT_EQ(hd.root, 1u);
  EXPECT_EQ(hd.last_block, 1u);
  EXPECT_EQ(hd.free_head, 0u);
}

// Two leaves under one root; the right one is sized so that deleting one of
// its ten-byte keys leaves it `after` bytes used. Returns the file reads the
// deletion made after a fresh open (the left leaf is read only if a merge
// with it is tried).
uint64_t reads_for_deletion_leaving(int after, bool* merged) {
  // Right leaf: 18 ten-byte keys and one long key; 16 + 18 * 18 + (8 + n).
  const int long_key = after + 18 - 16 - 18 * 18 - 8;
  std::vector<FixtureEntry> right;
  right.push_back({key10('b', 0), 1});
  for (int i = 1; i < 18; ++i) right.push_back({key10('b', i), 1});
  right.push_back({padded("c", static_cast<size_t>(long_key)), 1});
  FixtureTree tree;
  tree.levels = {{{{{key10('b', 0), 1}}}}, {{{{key10('a', 1), 1}}}, {right}}};
  FixtureImage image;
  std::string path;
  {
    Library lib;
    IndexHandle* h = open_tree(tree, "threshold.idx", &image);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(read_node(h, image.blocks[1][1]).used_bytes(512), after + 18);
  }
  Library lib;
  IndexHandle* h = index_open(fixture_temp_path("threshold.idx").c_str(), nullptr);
  file_fault_disarm();
  EXPECT_EQ(erase(h, key10('b', 5), 1), 1);
  const uint64_t ops = file_ops_counted();
  *merged = header_of(h).free_head != 0;
  EXPECT_TRUE(sound(h));
  return ops;
}

TEST(IndexDelete, LeavesBelowThreeQuartersTryToMerge) {
  ASSERT_EQ(merge_threshold(512), 372);
  bool merged_372 = true, merged_371 = true;
  const uint64_t reads_372 = reads_for_deletion_leaving(372, &merged_372);
  const uint64_t reads_371 = reads_for_deletion_leaving(371, &merged_371);
  // Neither can merge (371 bytes and the left leaf's entry exceed 372), but
  // only the leaf below the threshold reads its neighbour to find that out.
  EXPECT_FALSE(merged_372);
  EXPECT_FALSE(merged_371);
  EXPECT_GT(reads_371, reads_372);
}

// Two leaves under one root (block 1): A (block 2) holds one long key, B
// (block 3) three or four entries. Deleting b2 from B leaves it far below
// 372 bytes, so it tries to go into A. Merged size = entry bytes of A +
// entry bytes of B + 16, less A's key when B starts with an equal key:
//   plain:  (8 + n) + (16 + 20) + 16        = 60 + n   -> 371 at n = 311
//   shared: (8 + n) + (24 + n + 20) - n + 16 = 68 + n   -> 371 at n = 303
// Expected blocks worked out by hand.
TEST(IndexDelete, MergeAtTheThresholdGivesTheseBlocks) {
  const std::string b1 = key10('b', 1), b2 = key10('b', 2), b3 = key10('b', 3);
  struct Case {
    int long_key;   // n, the length of A's key
    bool shared;    // B starts with A's key (record 2)
    bool merges;
    LaidNode left;  // block 2 afterwards
    LaidNode right; // block 3 afterwards
  };
  const std::string a311 = padded("a", 311), a312 = padded("a", 312);
  const std::string a303 = padded("a", 303), a304 = padded("a", 304);
  const LaidNode emptied{0, 0, 0, 0, 512, {}};
  const Case cases[] = {
      // 371 bytes: B's keys follow A's, which moved down by 20.
      {311, false, true,
       {LEAF_CHILD0, 0, 0, 3, 181, {{181, a311, 1}, {492, b1, 1}, {502, b3, 1}}}, emptied},
      // 372 bytes: B only loses b2 (b1's key moves up by 10).
      {312, false, false, {LEAF_CHILD0, 0, 3, 1, 200, {{200, a312, 1}}},
       {LEAF_CHILD0, 2, 0, 2, 492, {{492, b1, 1}, {502, b3, 1}}}},
      // 371 bytes: B's first entry shares A's key bytes across the join.
      {303, true, true,
       {LEAF_CHILD0, 0, 0, 4, 189,
        {{189, a303, 1}, {189, a303, 2}, {492, b1, 1}, {502, b3, 1}}},
       emptied},
      {304, true, false, {LEAF_CHILD0, 0, 3, 1, 208, {{208, a304, 1}}},
       {LEAF_CHILD0, 2, 0, 3, 188, {{188, a304, 2}, {492, b1, 1}, {502, b3, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key of " << c.long_key << (c.shared ? ", shared" : ""));
    const std::string a = padded("a", static_cast<size_t>(c.long_key));
    std::vector<FixtureEntry> right;
    if (c.shared) right.push_back({a, 2});
    for (const std::string& k : {b1, b2, b3}) right.push_back({k, 1});
    FixtureTree tree;
    tree.levels = {{{{right[0]}}}, {{{{a, 1}}}, {right}}};
    Library lib;
    FixtureImage image;
    const std::string name = "threshold_bytes.idx";
    IndexHandle* h = open_tree(tree, name, &image);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(image.blocks, (std::vector<std::vector<uint32_t>>{{1}, {2, 3}}));
    const Node root_before = read_node(h, 1);
    ASSERT_EQ(erase(h, b2, 1), 1);
    EXPECT_TRUE(block_is(h, 2, c.left));
    EXPECT_TRUE(block_is(h, 3, c.right));
    if (c.merges) {
      // The root lost its entry, was left with child0 alone and went: block
      // 2 is the root, the old root heads the free chain before block 3.
      // Words 0200h, 2, 0, 3, 0, 2, 0, 2, 0, 1, 0, 1 exclusive-or to 0201h.
      EXPECT_TRUE(block_is(h, 1, LaidNode{0, 3, 0, 0, 512, {}}));
      EXPECT_TRUE(header_bytes_are(h, fixture_temp_path(name), 2, 3, 2, 2, 1, 1, 0x0201));
    } else {
      EXPECT_TRUE(block_is(h, 1, root_before.bytes));
      EXPECT_EQ(header_of(h).height, 2);
    }
    EXPECT_TRUE(sound(h));
  }
}

TEST(IndexDelete, MergeSharesEqualBoundaryKeysMovesCursorsAndCollapsesTheRoot) {
  const std::string same = "boundary-key";
  FixtureTree tree;
  tree.levels = {{{{{same, 30}}}},
                 {{{{"alpha", 1}, {same, 10}, {same, 20}}}, {{{same, 30}, {"omega", 1}, {"zeta", 1}}}}};
  Library lib;
  FixtureImage image;
  IndexHandle* h = open_tree(tree, "merge.idx", &image);
  ASSERT_NE(h, nullptr);
  IndexHandle* watcher = index_open(fixture_temp_path("merge.idx").c_str(), nullptr);
  int32_t record = 1;
  ASSERT_EQ(index_find_entry(watcher, bytes_of("omega"), 5, &record), IX_FOUND);
  const uint32_t root = image.blocks[0][0], left = image.blocks[1][0], right = image.blocks[1][1];

  ASSERT_EQ(erase(h, "zeta", 1), 1);
  Node l = read_node(h, left);
  ASSERT_EQ(l.count(), 5);
  EXPECT_EQ(l.key(3), same);
  EXPECT_EQ(l.record(3), 30);
  EXPECT_EQ(l.key(4), "omega");
  // One copy of the equal keys, shared across the join.
  EXPECT_EQ(l.key_offset(1), l.key_offset(3));
  EXPECT_EQ(l.used_bytes(512), 16 + 5 * 8 + 5 + 12 + 5);
  EXPECT_EQ(l.next(), 0u);
  EXPECT_EQ(watcher->cursor.leaf, left);
  EXPECT_EQ(current_key(watcher), "omega");
  // The root had only child0 left: the leaf is the root now, and the freed
  // blocks head the free chain, the old root first.
  const IndexHeader& hd = header_of(h);
  EXPECT_EQ(hd.root, left);
  EXPECT_EQ(hd.height, 1);
  EXPECT_EQ(hd.last_leaf, left);
  EXPECT_EQ(hd.free_head, root);
  EXPECT_EQ(read_node(h, root).prev(), right);
  EXPECT_EQ(read_node(h, right).child0(), 0u);
  EXPECT_TRUE(sound(h));
  EXPECT_EQ(walk_forward(h).size(), 5u);
}

TEST(IndexDelete, AChild0LeafTakesItsRightNeighbour) {
  FixtureTree tree;
  tree.levels = {{{{{"m", 1}, {"t", 1}}}},
                 {{{{"a", 1}, {"b", 1}}}, {{{"m", 1}, {"n", 1}}}, {{{"t", 1}, {"u", 1}}}}};
  Library lib;
  FixtureImage image;
  IndexHandle* h = open_tree(tree, "child0.idx", &image);
  ASSERT_EQ(erase(h, "a", 1), 1);
  // child0 has no left neighbour: it takes its right neighbour into itself.
  Node first = read_node(h, image.blocks[1][0]);
  EXPECT_EQ(leaf_entries(first), (std::vector<Entry>{{"b", 1}, {"m", 1}, {"n", 1}}));
  EXPECT_EQ(first.next(), image.blocks[1][2]);
  Node root = read_node(h, image.blocks[0][0]);
  ASSERT_EQ(root.count(), 1);
  EXPECT_EQ(root.key(0), "t");
  EXPECT_EQ(root.child(0), image.blocks[1][2]);
  EXPECT_EQ(header_of(h).free_head, image.blocks[1][1]);
  EXPECT_TRUE(sound(h));
}

TEST(IndexDelete, SeparatorsOutliveTheEntriesTheyWereCopiedFrom) {
  // Leaves too full to merge after one deletion.
  std::vector<FixtureEntry> left, right;
  for (int i = 0; i < 25; ++i) left.push_back({key10('a', i), 1});
  for (int i = 0; i < 25; ++i) right.push_back({key10('b', i), 1});
  FixtureTree tree;
  tree.levels = {{{{{key10('b', 0), 1}}}}, {{left}, {right}}};
  Library lib;
  FixtureImage image;
  IndexHandle* h = open_tree(tree, "outlive.idx", &image);
  ASSERT_EQ(erase(h, key10('b', 0), 1), 1);
  Node root = read_node(h, image.blocks[0][0]);
  EXPECT_EQ(root.key(0), key10('b', 0));
  int32_t record = 0;
  EXPECT_EQ(index_find(h, bytes_of(key10('b', 0)), 10, &record), IX_NOT_FOUND);
  EXPECT_EQ(current_key(h), key10('b', 1));
  EXPECT_TRUE(sound(h));
}

TEST(IndexDelete, CursorsMoveToTheFollowerOfARemovedEntry) {
  FixtureTree tree;
  std::vector<FixtureEntry> left, right;
  for (int i = 0; i < 25; ++i) left.push_back({key10('a', i), 1});
  for (int i = 0; i < 25; ++i) right.push_back({key10('b', i), 1});
  tree.levels = {{{{{key10('b', 0), 1}}}}, {{left}, {right}}};
  Library lib;
  FixtureImage image;
  IndexHandle* h = open_tree(tree, "follow.idx", &image);
  const std::string path = fixture_temp_path("follow.idx");
  struct Case {
    std::string on;     // the watcher's entry
    std::string erase;  // the entry deleted
    std::string then;   // where the watcher stands afterwards ("" after the last)
  };
  const Case cases[] = {
      {key10('a', 3), key10('a', 3), key10('a', 4)},
      {key10('a', 24), key10('a', 24), key10('b', 0)},
      {key10('b', 24), key10('b', 24), ""},
      {key10('b', 10), key10('b', 2), key10('b', 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.erase);
    IndexHandle* watcher = index_open(path.c_str(), nullptr);
    int32_t record = 1;
    ASSERT_EQ(index_find_entry(watcher, bytes_of(c.on), 10, &record), IX_FOUND);
    ASSERT_EQ(erase(h, c.erase, 1), 1);
    if (c.then.empty()) {
      EXPECT_EQ(index_current(watcher, &record), IX_AFTER_LAST);
    } else {
      EXPECT_EQ(current_key(watcher), c.then);
    }
    index_close(watcher);
  }
  EXPECT_TRUE(sound(h));
}

TEST(IndexDelete, TheRootLevelGoesOneAtATimeAndAChildlessRootEmptiesTheIndex) {
  // Root 1 over two branch nodes that hold only child0: X (block 2) over
  // leaf 4, Y (block 3) over leaf 5.
  FixtureTree tree;
  tree.levels = {{{{{"last", 1}}}}, {{}, {}}, {{{{"first", 1}}}, {{{"last", 1}}}}};
  Library lib;
  FixtureImage image;
  IndexHandle* h = open_tree(tree, "lone.idx", &image);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(image.blocks, (std::vector<std::vector<uint32_t>>{{1}, {2, 3}, {4, 5}}));
  const IndexHeader& hd = header_of(h);
  // Leaf 5 and then Y go; the root keeps child0 alone and is replaced by X,
  // which itself holds only child0: one level goes per deletion.
  ASSERT_EQ(erase(h, "last", 1), 1);
  EXPECT_EQ(hd.root, 2u);
  EXPECT_EQ(hd.height, 2);
  EXPECT_EQ(hd.first_leaf, 4u);
  EXPECT_EQ(hd.last_leaf, 4u);
  EXPECT_EQ(hd.free_head, 1u);
  EXPECT_EQ(read_node(h, 1).prev(), 3u);
  EXPECT_EQ(read_node(h, 3).prev(), 5u);
  EXPECT_TRUE(block_is(h, 2, LaidNode{4, 0, 0, 0, 512, {}}));
  EXPECT_TRUE(sound(h));
  // Now X's only child goes and X is left with no child at all: the index is
  // empty (taking X's stale child0 as the root would name a freed block).
  ASSERT_EQ(erase(h, "first", 1), 1);
  EXPECT_EQ(hd.root, 0u);
  EXPECT_EQ(hd.height, 0);
  EXPECT_EQ(hd.first_leaf, 0u);
  EXPECT_EQ(hd.last_leaf, 0u);
  EXPECT_EQ(hd.free_head, 2u);
  EXPECT_EQ(read_node(h, 2).prev(), 4u);
  EXPECT_EQ(read_node(h, 4).prev(), 1u);
  EXPECT_TRUE(sound(h));
  ASSERT_EQ(insert(h, "again", 1), 1);
  EXPECT_EQ(hd.root, 2u);
  EXPECT_TRUE(sound(h));
}

}  // namespace
