#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store/index/write_test_support.h"

using namespace write_test;

namespace {

// Ten-byte keys that sort in the order of n.
std::string key10(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "key%07d", n);
  return text;
}

// A leaf-only index of node size 512 holding key10(10), key10(20), ...
// key10(270): 27 entries of 18 bytes, 486 of the 496 bytes for entries.
IndexHandle* full_root_leaf(const std::string& path) {
  IndexHandle* h = index_create(path.c_str(), nullptr, 512);
  for (int i = 1; i <= 27; ++i) EXPECT_EQ(insert(h, key10(i * 10), i), 1);
  EXPECT_EQ(header_of(h).height, 1);
  return h;
}

// Every separator of every branch node equals entry 0 of the leftmost leaf
// under its child (true while only insertions have run).
void expect_separators_are_subtree_minimums(IndexHandle* h, uint32_t block) {
  Node n = read_node(h, block);
  if (n.leaf()) return;
  for (int i = 0; i < n.count(); ++i) {
    uint32_t leaf = node_leftmost_leaf(h, n.child(i));
    Node l = read_node(h, leaf);
    EXPECT_EQ(n.key(i), l.key(0)) << "block " << block << " entry " << i;
    EXPECT_EQ(n.record(i), l.record(0)) << "block " << block << " entry " << i;
  }
  for (int i = -1; i < n.count(); ++i) expect_separators_are_subtree_minimums(h, branch_child_at(n.data(), i));
}

TEST(IndexInsert, FirstEntryMakesBlockOneTheRootLeaf) {
  Library lib;
  IndexHandle* h = index_create(temp_index("first.idx").c_str(), nullptr, 512);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(insert(h, "abc", 10), 1);
  const IndexHeader& hd = header_of(h);
  EXPECT_EQ(hd.root, 1u);
  EXPECT_EQ(hd.first_leaf, 1u);
  EXPECT_EQ(hd.last_leaf, 1u);
  EXPECT_EQ(hd.height, 1);
  EXPECT_EQ(hd.last_block, 1u);
  Node leaf = read_node(h, 1);
  EXPECT_TRUE(leaf.leaf());
  ASSERT_EQ(leaf.count(), 1);
  EXPECT_EQ(leaf.key(0), "abc");
  EXPECT_EQ(leaf.record(0), 10);
  EXPECT_EQ(leaf.key_start(), 512 - 3);
  EXPECT_EQ(index_last_op, OP_INSERT);
  EXPECT_TRUE(sound(h));
}

TEST(IndexInsert, RefusalsLeaveTheLeafAsItWas) {
  struct Case {
    const char* name;
    std::string key;
    int32_t record;
    int16_t duplicates;
    int16_t error;
  };
  const Case cases[] = {
      {"same key and record", "mmm", 20, 1, IXE_DUPLICATE_ENTRY},
      {"same key and record, duplicates off", "mmm", 20, 0, IXE_DUPLICATE_ENTRY},
      {"equal key before the slot", "MMM", 25, 0, IXE_DUPLICATE_KEY},
      {"equal key after the slot", "mMm", 5, 0, IXE_DUPLICATE_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    IndexHandle* h = index_create(temp_index("refuse.idx").c_str(), nullptr, 512);
    ASSERT_EQ(insert(h, "aaa", 1), 1);
    ASSERT_EQ(insert(h, "mmm", 20), 1);
    ASSERT_EQ(insert(h, "zzz", 3), 1);
    const Node before = read_node(h, 1);
    EXPECT_EQ(insert(h, c.key, c.record, c.duplicates), -1);
    EXPECT_EQ(index_error, c.error);
    EXPECT_EQ(index_error_site, 21);
    EXPECT_EQ(read_node(h, 1).bytes, before.bytes);
  }
}

TEST(IndexInsert, EqualKeyOnlyInANeighbouringLeafDoesNotStopAnInsertion) {
  // Leaf 2's separator outlived its entry k/7, so k/9 descends into leaf 2
  // (slot 0, before m) while k/5 ends leaf 1.
  FixtureTree tree;
  tree.levels = {{{{{"k", 7}}}}, {{{{"a", 1}, {"k", 5}}}, {{{"m", 1}, {"z", 1}}}}};
  FixtureImage image = fixture_build(tree);
  ASSERT_EQ(image.error, "");
  const std::string path = temp_index("neighbour.idx");
  ASSERT_TRUE(fixture_write_file(path, image.bytes));
  Library lib;
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(insert(h, "K", 9, 0), 1);
  EXPECT_EQ(read_node(h, image.blocks[1][1]).key(0), "K");
  // The same key next to k/5 in leaf 1 is refused.
  EXPECT_EQ(insert(h, "k", 6, 0), -1);
  EXPECT_EQ(index_error, IXE_DUPLICATE_KEY);
  EXPECT_TRUE(sound(h));
}

TEST(IndexInsert, EqualKeysShareTheirBytes) {
  Library lib;
  IndexHandle* h = index_create(temp_index("share.idx").c_str(), nullptr, 512);
  ASSERT_EQ(insert(h, "shared-key", 100), 1);
  const int used = read_node(h, 1).used_bytes(512);
  ASSERT_EQ(insert(h, "SHARED-KEY", 50), 1);
  ASSERT_EQ(insert(h, "shared-key", 2000), 1);
  Node leaf = read_node(h, 1);
  EXPECT_EQ(leaf.used_bytes(512), used + 16);
  EXPECT_EQ(leaf.key_offset(0), leaf.key_offset(1));
  EXPECT_EQ(leaf.key_offset(1), leaf.key_offset(2));
  EXPECT_EQ(leaf.record(0), 50);
  EXPECT_EQ(leaf.record(2), 2000);
  EXPECT_TRUE(sound(h));
}

TEST(IndexInsert, KeyLengthLimitIsBlockSizeLess28) {
  struct Case {
    int16_t block_size;
    int16_t node_size;
    int longest;
  };
  const Case cases[] = {{512, 512, 484}, {512, 128, 100}, {1024, 512, 484}, {512, 38, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block_size << " node " << c.node_size);
    Library lib(20, c.block_size);
    IndexHandle* h = index_create(temp_index("limit.idx").c_str(), nullptr, c.node_size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(insert(h, std::string(static_cast<size_t>(c.longest), 'q'), 1), 1);
    index_error = 77;
    index_error_site = 88;
    EXPECT_EQ(insert(h, std::string(static_cast<size_t>(c.longest) + 1, 'r'), 2), -1);
    EXPECT_EQ(index_error, 77);
    EXPECT_EQ(index_error_site, 88);
    EXPECT_EQ(index_last_op, OP_INSERT);
    // A second key of the longest length splits the leaf.
    EXPECT_EQ(insert(h, std::string(static_cast<size_t>(c.longest), 's'), 3), 1);
    EXPECT_EQ(walk_forward(h).size(), 2u);
    EXPECT_TRUE(sound(h));
  }
}

// The 27-entry leaf of full_root_leaf split by a new entry at its end and at
// its front. Every key is 10 bytes; entries appended in order leave entry j's
// key at 242 + 10j. Expected blocks worked out by hand from the balance
// searches: at slot 27 the move-right search moves the boundary from 27 to 14
// (13 steps of 18 bytes until both sides hold 252), at slot 0 the keep-left
// search moves it from 0 to 13.
TEST(IndexInsert, RootLeafSplitMakesHeightTwo) {
  struct Case {
    const char* name;
    int new_key;
    LaidNode old_leaf, new_leaf, root;
  };
  std::vector<Case> cases(2);
  {
    Case& c = cases[0];
    c.name = "new entry at slot 27: move-right, 14 and 14";
    c.new_key = 999;
    // Entries 0..13 stay; their keys move up by 130 to end at 512.
    c.old_leaf = {LEAF_CHILD0, 0, 2, 14, 372, {}};
    for (int j = 0; j < 14; ++j) c.old_leaf.entries.push_back({372 + 10 * j, key10(10 * (j + 1)), j + 1});
    // Entries 14..26 arrive with keys from 382; the new entry then goes at
    // the end, moving them down by 10.
    c.new_leaf = {LEAF_CHILD0, 1, 0, 14, 372, {}};
    for (int j = 0; j < 13; ++j)
      c.new_leaf.entries.push_back({372 + 10 * j, key10(10 * (15 + j)), 15 + j});
    c.new_leaf.entries.push_back({502, key10(999), 999});
    c.root = {1, 0, 0, 1, 502, {{502, key10(150), 15, 2}}};
  }
  {
    Case& c = cases[1];
    c.name = "new entry at slot 0: keep-left, 14 and 14";
    c.new_key = 0;
    // Entries 0..12 stay (keys moved up by 140 to 382), the new entry goes in
    // front of them with its key at 372.
    c.old_leaf = {LEAF_CHILD0, 0, 2, 14, 372, {{372, key10(0), 999}}};
    for (int j = 1; j < 14; ++j) c.old_leaf.entries.push_back({372 + 10 * j, key10(10 * j), j});
    c.new_leaf = {LEAF_CHILD0, 1, 0, 14, 372, {}};
    for (int j = 0; j < 14; ++j)
      c.new_leaf.entries.push_back({372 + 10 * j, key10(10 * (14 + j)), 14 + j});
    c.root = {1, 0, 0, 1, 502, {{502, key10(140), 14, 2}}};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    const std::string path = temp_index("split.idx");
    IndexHandle* h = full_root_leaf(path);
    ASSERT_EQ(insert(h, key10(c.new_key), 999), 1);
    EXPECT_TRUE(block_is(h, 1, c.old_leaf));
    EXPECT_TRUE(block_is(h, 2, c.new_leaf));
    EXPECT_TRUE(block_is(h, 3, c.root));
    // Root 3, last block 3, leaves 1 and 2, no free block, height 2: the
    // words 0200h, 3, 0, 3, 0, 1, 0, 2, 0, 0, 0, 2 exclusive-or to 0201h.
    EXPECT_TRUE(header_bytes_are(h, path, 3, 3, 1, 2, 0, 2, 0x0201));
    EXPECT_TRUE(sound(h));
  }
}

TEST(IndexInsert, FullLeafShiftsIntoItsRightNeighbourAndTheSeparatorIsRebuilt) {
  std::vector<FixtureEntry> left, right;
  for (int i = 1; i <= 27; ++i) left.push_back({key10(i * 10), i});
  for (int i = 1; i <= 5; ++i) right.push_back({key10(1000 + i * 10), i});
  FixtureTree tree;
  tree.levels = {{{{{key10(1010), 1}}}}, {{left}, {right}}};
  FixtureImage image = fixture_build(tree);
  ASSERT_EQ(image.error, "");
  const std::string path = temp_index("shift_right.idx");
  ASSERT_TRUE(fixture_write_file(path, image.bytes));
  Library lib;
  IndexHandle* h = index_open(path.c_str(), nullptr);
  IndexHandle* watcher = index_open(path.c_str(), nullptr);
  ASSERT_NE(watcher, nullptr);
  int32_t record = 270 / 10;
  ASSERT_EQ(index_find_entry(watcher, bytes_of(key10(270)), 10, &record), IX_FOUND);
  const uint32_t last_block = header_of(h).last_block;

  ASSERT_EQ(insert(h, key10(155), 99), 1);
  const uint32_t root_block = image.blocks[0][0];
  const uint32_t left_block = image.blocks[1][0], right_block = image.blocks[1][1];
  EXPECT_EQ(header_of(h).last_block, last_block);  // no split
  ASSERT_EQ(root_block, 1u);
  ASSERT_EQ(left_block, 2u);
  ASSERT_EQ(right_block, 3u);
  // Entry 26 (key 270) moved to the neighbour's front; the left leaf's keys
  // moved up by 10 and the new entry then went in at slot 15, moving the
  // keys in front of it down again: entry j's key at 242 + 10j.
  LaidNode left_after{LEAF_CHILD0, 0, 3, 27, 242, {}};
  for (int j = 0; j < 27; ++j) {
    if (j < 15) left_after.entries.push_back({242 + 10 * j, key10(10 * (j + 1)), j + 1});
    if (j == 15) left_after.entries.push_back({242 + 10 * j, key10(155), 99});
    if (j > 15) left_after.entries.push_back({242 + 10 * j, key10(10 * j), j});
  }
  LaidNode right_after{LEAF_CHILD0, 2, 0, 6, 452, {{452, key10(270), 27}}};
  for (int j = 1; j < 6; ++j) right_after.entries.push_back({452 + 10 * j, key10(1000 + 10 * j), j});
  // The neighbour's separator was taken out and re-added from its new first
  // entry.
  const LaidNode root_after{2, 0, 0, 1, 502, {{502, key10(270), 27, 3}}};
  EXPECT_TRUE(block_is(h, left_block, left_after));
  EXPECT_TRUE(block_is(h, right_block, right_after));
  EXPECT_TRUE(block_is(h, root_block, root_after));
  // The watcher followed its entry into the neighbour.
  EXPECT_EQ(watcher->cursor.leaf, right_block);
  EXPECT_EQ(watcher->cursor.slot, 0);
  EXPECT_EQ(current_key(watcher), key10(270));
  EXPECT_TRUE(sound(h));
}

TEST(IndexInsert, ShiftIntoTheLeftNeighbourLeavesCursorsOnMovedEntriesBehind) {
  std::vector<FixtureEntry> left, right;
  for (int i = 1; i <= 5; ++i) left.push_back({key10(i * 10), i});
  for (int i = 1; i <= 27; ++i) right.push_back({key10(1000 + i * 10), i});
  FixtureTree tree;
  tree.levels = {{{{{key10(1010), 1}}}}, {{left}, {right}}};
  FixtureImage image = fixture_build(tree);
  ASSERT_EQ(image.error, "");
  const std::string path = temp_index("shift_left.idx");
  ASSERT_TRUE(fixture_write_file(path, image.bytes));
  Library lib;
  IndexHandle* h = index_open(path.c_str(), nullptr);
  IndexHandle* on_moved = index_open(path.c_str(), nullptr);
  IndexHandle* further = index_open(path.c_str(), nullptr);
  int32_t record = 1;
  ASSERT_EQ(index_find_entry(on_moved, bytes_of(key10(1010)), 10, &record), IX_FOUND);
  record = 6;
  ASSERT_EQ(index_find_entry(further, bytes_of(key10(1060)), 10, &record), IX_FOUND);
  const uint32_t left_block = image.blocks[1][0], right_block = image.blocks[1][1];

  // The right leaf is its parent's last child: it can only shift left.
  ASSERT_EQ(insert(h, key10(1155), 99), 1);
  ASSERT_EQ(image.blocks[0][0], 1u);
  ASSERT_EQ(left_block, 2u);
  ASSERT_EQ(right_block, 3u);
  // Entry 0 (key 1010) went to the end of the left leaf, whose keys moved
  // down by 10. The right leaf's keys moved up by 10 when it went, and down
  // again in front of the new entry at slot 14: entry j's key at 242 + 10j.
  LaidNode left_after{LEAF_CHILD0, 0, 3, 6, 452, {}};
  for (int j = 0; j < 5; ++j) left_after.entries.push_back({452 + 10 * j, key10(10 * (j + 1)), j + 1});
  left_after.entries.push_back({502, key10(1010), 1});
  LaidNode right_after{LEAF_CHILD0, 2, 0, 27, 242, {}};
  for (int j = 0; j < 27; ++j) {
    if (j < 14) right_after.entries.push_back({242 + 10 * j, key10(1020 + 10 * j), j + 2});
    if (j == 14) right_after.entries.push_back({242 + 10 * j, key10(1155), 99});
    if (j > 14) right_after.entries.push_back({242 + 10 * j, key10(1010 + 10 * j), j + 1});
  }
  // A new separator for the node, equal to its new first entry.
  const LaidNode root_after{2, 0, 0, 1, 502, {{502, key10(1020), 2, 3}}};
  EXPECT_TRUE(block_is(h, left_block, left_after));
  EXPECT_TRUE(block_is(h, right_block, right_after));
  EXPECT_TRUE(block_is(h, 1, root_after));
  // The cursor on the moved entry kept leaf and slot: it now stands on the
  // entry that followed it. The one further right kept its entry.
  EXPECT_EQ(on_moved->cursor.leaf, right_block);
  EXPECT_EQ(on_moved->cursor.slot, 0);
  EXPECT_EQ(current_key(on_moved), key10(1020));
  EXPECT_EQ(further->cursor.slot, 4);
  EXPECT_EQ(current_key(further), key10(1060));
  EXPECT_TRUE(sound(h));
}

TEST(IndexInsert, CursorsStayOnTheirEntries) {
  Library lib;
  const std::string path = temp_index("cursors.idx");
  IndexHandle* h = full_root_leaf(path);
  IndexHandle* at_slot = index_open(path.c_str(), nullptr);
  IndexHandle* moved = index_open(path.c_str(), nullptr);
  IndexHandle* before = index_open(path.c_str(), nullptr);
  int32_t record = 5;
  ASSERT_EQ(index_find_entry(at_slot, bytes_of(key10(50)), 10, &record), IX_FOUND);
  record = 25;
  ASSERT_EQ(index_find_entry(moved, bytes_of(key10(250)), 10, &record), IX_FOUND);
  record = 4;
  ASSERT_EQ(index_find_entry(before, bytes_of(key10(40)), 10, &record), IX_FOUND);

  // The full leaf splits (entries from key 140 on go to the new leaf), and
  // the new entry goes in at the slot of key 50.
  ASSERT_EQ(insert(h, key10(45), 100), 1);
  EXPECT_EQ(at_slot->cursor.slot, 5);
  EXPECT_EQ(current_key(at_slot), key10(50));
  EXPECT_EQ(current_key(before), key10(40));
  EXPECT_EQ(before->cursor.slot, 3);
  ASSERT_EQ(insert(h, key10(275), 100), 1);
  EXPECT_EQ(header_of(h).height, 2);
  EXPECT_EQ(moved->cursor.leaf, 2u);
  EXPECT_EQ(current_key(moved), key10(250));
  int32_t position = 0;
  EXPECT_EQ(index_current(moved, &position), 1);
  EXPECT_EQ(position, 25);
  EXPECT_EQ(current_key(at_slot), key10(50));
  EXPECT_TRUE(sound(h));
}

TEST(IndexInsert, BranchSplitsTakeSeparatorsFromTheSubtreeMinimum) {
  // Node size 64: four 4-byte keys per leaf, three separators per branch.
  Library lib;
  IndexHandle* h = index_create(temp_index("branch.idx").c_str(), nullptr, 64);
  int n = 0;
  char text[16];
  while (header_of(h).height < 3) {
    std::snprintf(text, sizeof text, "%04d", ++n);
    ASSERT_EQ(insert(h, text, n), 1);
    ASSERT_LT(n, 1000);
  }
  // The root was just put on top of a split branch level: its one entry is
  // keyed by the smallest entry under the new branch node's child0.
  Node root = read_node(h, header_of(h).root);
  ASSERT_EQ(root.count(), 1);
  Node right_branch = read_node(h, root.child(0));
  Node min_leaf = read_node(h, node_leftmost_leaf(h, right_branch.child0()));
  EXPECT_EQ(root.key(0), min_leaf.key(0));
  EXPECT_EQ(root.record(0), min_leaf.record(0));
  for (int more = 0; more < 200; ++more) {
    std::snprintf(text, sizeof text, "%04d", (more * 37) % 1000 + 2000);
    ASSERT_EQ(insert(h, text, more), 1);
  }
  expect_separators_are_subtree_minimums(h, header_of(h).root);
  EXPECT_TRUE(sound(h));
  EXPECT_EQ(walk_forward(h).size(), static_cast<size_t>(n + 200));
}

TEST(IndexInsert, EqualKeysAcrossASplitPointGetACopyInEachNode) {
  Library lib;
  IndexHandle* h = index_create(temp_index("equal_split.idx").c_str(), nullptr, 512);
  const std::string same = padded("Same", 40);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(insert(h, same, i * 10), 1);
  ASSERT_EQ(header_of(h).height, 2);
  Node root = read_node(h, header_of(h).root);
  ASSERT_GE(root.count(), 1);
  for (int c = -1; c < root.count(); ++c) {
    Node leaf = read_node(h, branch_child_at(root.data(), c));
    // One copy of the key bytes per leaf, at the end of the block.
    EXPECT_EQ(leaf.key_start(), 512 - 40);
    for (int i = 0; i < leaf.count(); ++i) EXPECT_EQ(leaf.key(i), same);
  }
  EXPECT_TRUE(sound(h));
  EXPECT_EQ(walk_forward(h).size(), 60u);
}

}  // namespace
