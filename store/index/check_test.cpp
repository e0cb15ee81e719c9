/*
 * Builds index files in memory or through the library, damages some of them, and compares what
 * index_check reports with what was done to them. Most tests follow one path: make an image, write
 * it to a temporary file, open it and check it. The table of damages pins down the wording for
 * each kind of fault, while the random test asks merely that every call returns. Other tests cover
 * the entry visitor, a block that cannot be read and an index of a million entries. Damage to the
 * header must be followed by a new seal, or the check word would be reported first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "store/index/write_test_support.h"

using namespace write_test;

namespace {

std::vector<FixtureEntry> numbered(int n) {
  std::vector<FixtureEntry> entries;
  char text[16];
  for (int i = 0; i < n; ++i) {
    // Zero padding makes text order equal number order: 12 becomes k0000012. Every key is eight
    // bytes long up to 9999999; one more digit would break the order.
    std::snprintf(text, sizeof text, "k%07d", i);
    entries.push_back({text, i});
  }
  return entries;
}

// 40 entries, four per leaf, three children per branch node: ten leaves,
// height 4, and two free blocks after the tree.
FixtureTree small_tree() {
  FixtureTree tree = fixture_tree_from_entries(512, numbered(40), 4, 3);
  tree.free_blocks = 2;
  return tree;
}

TEST(IndexCheck, ASoundIndexPassesWithItsCounts) {
  FixtureImage image = fixture_build(small_tree());
  ASSERT_EQ(image.error, "");
  const std::string path = temp_index("sound.idx");
  ASSERT_TRUE(fixture_write_file(path, image.bytes));
  Library lib;
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  IndexCheckReport report;
  ASSERT_EQ(index_check(h, &report), 1) << report.fault;
  EXPECT_TRUE(report.sound);
  EXPECT_EQ(report.entries, 40u);
  EXPECT_EQ(report.height, 4);
  EXPECT_EQ(report.free_blocks, 2u);
  size_t nodes = 0;
  // The expected node count comes from the builder's own list of blocks per level, not from the
  // checker. Adding the two free blocks gives the last block, since block 0 is the header.
  for (const auto& level : image.blocks) nodes += level.size();
  EXPECT_EQ(report.tree_blocks, nodes);
  EXPECT_EQ(report.last_block, nodes + 2);
  EXPECT_EQ(index_check(nullptr, &report), -1);
}

// Keys that repeat, told apart by their record positions: every entry is
// handed on once, in the order of (key, record position), with its own key
// bytes and position, and the report is the plain check's.
TEST(IndexCheck, VisitingHandsEveryEntryOnceInKeyOrder) {
  // Five keys with eight records each, at four entries per leaf, so every key runs over more than
  // one leaf and neighbouring leaves can be told apart by the record alone. The loops produce the
  // entries in the order expected back.
  std::vector<FixtureEntry> entries;
  for (int key = 0; key < 5; ++key)
    for (int record = 0; record < 8; ++record)
      entries.push_back({std::string("dup") + static_cast<char>('a' + key) + '\0',
                         key * 1000 + record * 7});
  FixtureImage image = fixture_build(fixture_tree_from_entries(512, entries, 4, 3));
  ASSERT_EQ(image.error, "");
  const std::string path = temp_index("visited.idx");
  ASSERT_TRUE(fixture_write_file(path, image.bytes));
  Library lib;
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<FixtureEntry> handed;
  IndexCheckReport visited, plain;
  ASSERT_EQ(index_check_visiting(
                h, &visited,
                [](void* context, const uint8_t* key, uint16_t length, int32_t record) {
                  // Copies the key by its length, as the pointer leads into a node copy that the
                  // next leaf overwrites.
                  static_cast<std::vector<FixtureEntry>*>(context)->push_back(
                      {std::string(reinterpret_cast<const char*>(key), length), record});
                },
                &handed),
            1)
      << visited.fault;
  // Asserted before the loop, which indexes both vectors by the same position.
  ASSERT_EQ(handed.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(handed[i].key, entries[i].key) << i;
    EXPECT_EQ(handed[i].record, entries[i].record) << i;
  }
  ASSERT_EQ(index_check(h, &plain), 1);
  // Compares whole reports, padding included. This works because index_check_visiting clears the
  // report before filling it.
  EXPECT_EQ(std::memcmp(&visited, &plain, sizeof plain), 0);
}

// Each case does one piece of damage to a fresh image and expects its words in the fault text. As
// the check stops at the first fault, the words must fit whichever step meets the damage first.
TEST(IndexCheck, ReportsTheFirstFaultInWords) {
  const uint16_t size = 512;
  struct Case {
    const char* name;
    std::function<void(FixtureImage&)> damage;
    std::string words;  // expected within the fault text
  };
  // The last level in blocks holds the leaves in key order, and the first holds the root.
  auto leaf = [](FixtureImage& im, int i) { return im.blocks.back()[static_cast<size_t>(i)]; };
  auto entry_at = [size](uint32_t block, int slot, bool is_leaf) {
    return fixture_entry_offset(size, block, slot, is_leaf);
  };
  const Case cases[] = {
      {"entries out of order",
       [&](FixtureImage& im) {
         // The first byte of entry 1's key becomes 'z': above entry 2.
         const size_t e = entry_at(leaf(im, 2), 1, true);
         // The entry begins with its key's offset, counted from the start of the block, so the
         // block's own position in the file is added before the byte is changed.
         const uint16_t offset = fixture_get_u16(im.bytes, e);
         im.bytes[fixture_block_offset(size, leaf(im, 2)) + offset] = 'z';
       },
       "entries 1 and 2 out of order"},
      {"separator above its child's smallest entry",
       [&](FixtureImage& im) {
         const uint32_t branch = im.blocks[im.blocks.size() - 2][0];
         const size_t e = entry_at(branch, 0, false);
         const uint16_t offset = fixture_get_u16(im.bytes, e);
         // Byte 7 is the last digit of the eight-byte key. The separator k0000004 becomes
         // k0000005, and its child, which starts with k0000004, now lies below it.
         im.bytes[fixture_block_offset(size, branch) + offset + 7] = '5';
       },
       "lies below its separator"},
      {"broken prev link",
       [&](FixtureImage& im) {
         // Leaf 3 now names leaf 1 as the one before it, although leaf 2 stands between them.
         fixture_put_u32(im.bytes, fixture_block_offset(size, leaf(im, 3)) + NODE_PREV, leaf(im, 1));
       },
       "prev link"},
      {"key outside the key area",
       [&](FixtureImage& im) {
         // Offset 510 is inside the node, but an eight-byte key there would end at 518, past 512.
         fixture_put_u16(im.bytes, entry_at(leaf(im, 0), 0, true), size - 2);
       },
       "lies outside the key area"},
      {"count that cannot fit",
       [&](FixtureImage& im) {
         fixture_put_u16(im.bytes, fixture_block_offset(size, leaf(im, 0)) + NODE_COUNT, 500);
       },
       "do not fit"},
      {"tree loop",
       [&](FixtureImage& im) {
         const uint32_t branch = im.blocks[1][0];
         // The child is now the root, which was marked as part of the tree when the walk began.
         fixture_put_u32(im.bytes, entry_at(branch, 0, false) + ENTRY_CHILD, im.blocks[0][0]);
       },
       "reached twice"},
      {"child on the free chain",
       [&](FixtureImage& im) {
         const uint32_t branch = im.blocks[im.blocks.size() - 2][0];
         // The free chain was walked earlier, so the block already carries its mark when the tree
         // leads to it.
         fixture_put_u32(im.bytes, entry_at(branch, 0, false) + ENTRY_CHILD, im.free_chain[0]);
       },
       "in the tree and on the free chain"},
      {"free chain loop",
       [&](FixtureImage& im) {
         fixture_put_u32(im.bytes, fixture_block_offset(size, im.free_chain[1]) + NODE_PREV,
                         im.free_chain[0]);
       },
       "loops back"},
      {"block neither in the tree nor free",
       [&](FixtureImage& im) {
         // Starting the chain at its second block leaves the first one unreachable, while the rest
         // of the chain stays sound. The accounting at the end finds it.
         fixture_put_u32(im.bytes, HDR_FREE_HEAD, im.free_chain[1]);
         fixture_seal_header(im.bytes);
       },
       "neither in the tree nor on the free chain"},
      {"height too large",
       [&](FixtureImage& im) {
         // Height 5 puts the leaves at depth 4, but this tree has them at depth 3.
         fixture_put_u16(im.bytes, HDR_HEIGHT, 5);
         fixture_seal_header(im.bytes);
       },
       "leaf at depth 3"},
      {"first leaf wrong",
       [&](FixtureImage& im) {
         // Leaf 1 is a block within range, so the header check accepts it. The fault appears when
         // the walk reaches the leftmost leaf.
         fixture_put_u32(im.bytes, HDR_FIRST_LEAF, leaf(im, 1));
         fixture_seal_header(im.bytes);
       },
       "first leaf"},
      {"last leaf's next link",
       [&](FixtureImage& im) {
         // Leaf 9 is the last of ten and has no successor to contradict its link, so this shows
         // after the whole tree has been walked.
         fixture_put_u32(im.bytes, fixture_block_offset(size, leaf(im, 9)) + NODE_NEXT, leaf(im, 0));
       },
       "next link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureImage image = fixture_build(small_tree());
    ASSERT_EQ(image.error, "");
    c.damage(image);
    const std::string path = temp_index("damaged.idx");
    ASSERT_TRUE(fixture_write_file(path, image.bytes));
    Library lib;
    IndexHandle* h = index_open(path.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    IndexCheckReport report;
    // 0 and not -1: the blocks are all readable, and it is their content that is at fault.
    EXPECT_EQ(index_check(h, &report), 0);
    EXPECT_FALSE(report.sound);
    EXPECT_NE(std::string(report.fault).find(c.words), std::string::npos) << report.fault;
  }
}

TEST(IndexCheck, AHeaderBlockWhoseCheckWordNoLongerMatchesIsAFault) {
  FixtureImage image = fixture_build(small_tree());
  const std::string path = temp_index("header.idx");
  ASSERT_TRUE(fixture_write_file(path, image.bytes));
  Library lib;
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  // Damage the cached copy of block 0 after the open read it.
  uint8_t* block0 = cache_get(h->file->attachment, 0);
  ASSERT_NE(block0, nullptr);
  // Flips one bit in the cached block. The same flip further down turns it back.
  block0[HDR_CHECK_WORD] ^= 0x40;
  cache_release(h->file->attachment, block0);
  IndexCheckReport report;
  EXPECT_EQ(index_check(h, &report), 0);
  EXPECT_NE(std::string(report.fault).find("check word"), std::string::npos) << report.fault;
  block0 = cache_get(h->file->attachment, 0);
  block0[HDR_CHECK_WORD] ^= 0x40;
  cache_release(h->file->attachment, block0);
}

// Random damage to a real index (several levels, shared keys, a free chain):
// the checker, a walk, and insertions and deletions on the damaged file all
// return, whatever they find. Run under the sanitizers this also shows that
// nothing reads or writes outside a buffer.
TEST(IndexCheck, RandomDamageNeverCrashesOrHangs) {
  const std::string base_path = temp_index("damage_base.idx");
  std::vector<std::string> keys;
  {
    Library lib;
    std::mt19937 random(5);
    // Nodes of 128 bytes hold few entries, so 400 insertions are enough to build several levels.
    IndexHandle* h = index_create(base_path.c_str(), nullptr, 128);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 400; ++i) {
      // One to twelve copies of a, b or c and a number below 50. Some keys can repeat, and the
      // record i then tells them apart, which is why the deletions below pass the same i.
      keys.push_back(std::string(1 + random() % 12, static_cast<char>('a' + random() % 3)) +
                     std::to_string(random() % 50));
      ASSERT_EQ(insert(h, keys.back(), i), 1);
    }
    // Deletes every third entry, 134 of the 400, and leaves 266.
    for (int i = 0; i < 400; i += 3) ASSERT_EQ(erase(h, keys[static_cast<size_t>(i)], i), 1);
    ASSERT_TRUE(sound(h));
    ASSERT_EQ(index_close(h), 1);
  }
  const std::vector<uint8_t> base = fixture_read_file(base_path);
  // Also makes sure that blocks - 1, used as a divisor below, is not 0.
  ASSERT_GT(base.size(), 128u * 10);
  const size_t blocks = base.size() / 128;
  const std::string path = temp_index("damage.idx");
  int faults_found = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // Seeded anew each round, so the seed in the trace is enough to repeat a failing round.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes = base;
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int c = 0; c < changes; ++c) {
      // Starts at block 1, leaving the header to the separate step below.
      const size_t block = 1 + random() % (blocks - 1);
      // Mostly the node header and the first entries, where counts, links,
      // offsets and children lie.
      const size_t within = random() % 4 != 0 ? random() % 48 : random() % 128;
      // A quarter of the values lie between 0 and just past the last block, so that damaged links
      // often lead to a real block and get beyond the range checks.
      bytes[block * 128 + within] = static_cast<uint8_t>(random() % 4 == 0 ? random() % (blocks + 2)
                                                                            : random());
    }
    if (random() % 5 == 0) {
      // A header field too, sealed so that the file still opens.
      const size_t field = 2 + random() % 22;
      bytes[field] = static_cast<uint8_t>(random() % (blocks + 2));
      fixture_seal_header(bytes);
    }
    ASSERT_TRUE(fixture_write_file(path, bytes));
    Library lib;
    IndexHandle* h = index_open(path.c_str(), nullptr);
    // A damaged header may keep the file from opening. Such rounds are skipped and do not count as
    // faults found.
    if (h == nullptr) continue;
    IndexCheckReport report;
    const int16_t r = index_check(h, &report);
    EXPECT_TRUE(r == 1 || r == 0 || r == -1);
    if (r != 1) {
      ++faults_found;
      EXPECT_GT(std::strlen(report.fault), 0u);
    }
    int32_t record = 0;
    int steps = 0;
    // Damaged links can form a loop, so the walk is cut off at 2000 steps, far above the 266
    // entries of the base index.
    for (int16_t s = index_first(h, &record); s == 1 && steps < 2000; s = index_next(h, &record))
      ++steps;
    // Insertions and deletions take turns and their results are ignored, since a damaged index may
    // refuse either. Records from 5000 up do not occur in the base.
    for (int i = 0; i < 12; ++i) {
      const std::string& key = keys[random() % keys.size()];
      if (i % 2 == 0) {
        insert(h, key, 5000 + i);
      } else {
        erase(h, key, static_cast<int32_t>(random() % 400));
      }
    }
    index_check(h, &report);
    index_close(h);
  }
  // Guards the test itself: if the damage mostly went unnoticed, the rounds above would prove
  // little.
  EXPECT_GT(faults_found, 50);
}

TEST(IndexCheck, ABlockThatCannotBeReadIsNamedWithTheReason) {
  FixtureImage image = fixture_build(small_tree());
  const std::string path = temp_index("unreadable.idx");
  ASSERT_TRUE(fixture_write_file(path, image.bytes));
  Library lib;
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  // Only the header is cached: every file service from here on fails, so
  // the first block the check reads, the free chain's head, cannot be read.
  file_fault_arm(1, FAULT_FAIL, true);
  IndexCheckReport report;
  // -1, because the check could not be carried out, as opposed to 0 for a fault in the structure.
  EXPECT_EQ(index_check(h, &report), -1);
  // Disarmed before the close, so that closing the index is not hit by the failing services.
  file_fault_disarm();
  const std::string expected = "block " + std::to_string(image.free_chain[0]) +
                               " cannot be read: Input/output error (cache error 4)";
  EXPECT_NE(std::string(report.fault).find(expected), std::string::npos) << report.fault;
  index_close(h);
}

TEST(IndexCheck, HandlesAMillionEntries) {
  // The environment variable can set another count, for instance a smaller one for a slow machine.
  const char* text = std::getenv("INDEX_CHECK_ENTRIES");
  const int n = text != nullptr ? std::atoi(text) : 1000000;
  // Eight-byte keys: 30 entries per leaf, 25 children per branch node.
  FixtureImage image = fixture_build(fixture_tree_from_entries(512, numbered(n), 30, 25));
  ASSERT_EQ(image.error, "");
  const std::string path = temp_index("million.idx");
  ASSERT_TRUE(fixture_write_file(path, image.bytes));
  image.bytes.clear();
  Library lib;
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  IndexCheckReport report;
  ASSERT_EQ(index_check(h, &report), 1) << report.fault;
  EXPECT_EQ(report.entries, static_cast<uint32_t>(n));
}

}  // namespace
