// Node primitives: key order, the in-node search, entry insertion and
// removal against the format's own layout, byte accounting, checked
// pinning, the allocator and the header block.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "store/cache/cache_testing.h"
#include "store/index/index_internal.h"
#include "store/index/testing/index_fixture.h"

namespace {

// An independent statement of the order: keys with A-Z folded, a shorter
// prefix first, then record positions as signed numbers.
int expected_order(const FixtureEntry& a, const FixtureEntry& b) {
  // Bytes are compared over the shorter length first, so a length difference matters only when one
  // key is a prefix of the other.
  const size_t common = std::min(a.key.size(), b.key.size());
  for (size_t i = 0; i < common; ++i) {
    // The casts make bytes of 80h and above compare as 128 to 255. Plain char may be signed, which
    // would sort them before every ASCII byte.
    int x = static_cast<uint8_t>(a.key[i]), y = static_cast<uint8_t>(b.key[i]);
    // Folding goes up to lower case, and the direction matters for the characters between the two
    // alphabets: '[' (5Bh) sorts before 'A', which counts as 61h here. Folding down to 41h would
    // reverse that pair.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.key.size() != b.key.size()) return a.key.size() < b.key.size() ? -1 : 1;
  if (a.record != b.record) return a.record < b.record ? -1 : 1;
  return 0;
}

// Borrows the string's buffer without copying, so the string must outlive each use of the pointer.
// A temporary is good only until the end of the full expression it appears in.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A handle that is enough for the in-memory primitives (no file behind it).
struct MemoryHandle {
  // Both structs start zeroed. The handle points at the file member beside it, so a copied
  // MemoryHandle would still refer to the original's file; the tests keep each one in place as a
  // local.
  IndexFile file{};
  IndexHandle handle{};
  explicit MemoryHandle(uint16_t node_size, KeyCompareFn compare = default_key_compare) {
    file.header.node_size = node_size;
    // The layout check compares links and children with last_block, so a generous value lets small
    // block numbers pass. The layout test lowers it to 9 to probe the limit.
    file.header.last_block = 100;
    handle.file = &file;
    handle.compare = compare;
  }
};

// The bytes of one block of a fixture image.
std::vector<uint8_t> block_bytes(const FixtureImage& image, uint16_t node_size, uint32_t block) {
  // Block numbers count from the header block 0, so the first node is block 1. The image must hold
  // the whole block, since the iterators are formed without a bounds check.
  const size_t base = fixture_block_offset(node_size, block);
  return std::vector<uint8_t>(image.bytes.begin() + base, image.bytes.begin() + base + node_size);
}

// A one-leaf image of `entries` (in the given order) and its leaf block.
std::vector<uint8_t> leaf_layout(uint16_t node_size, const std::vector<FixtureEntry>& entries) {
  // The tree has a single level with a single node, which makes the root a leaf in block 1.
  // Callers that search the result must pass entries already in key order.
  FixtureTree tree;
  tree.node_size = node_size;
  tree.levels = {{FixtureNode{entries}}};
  FixtureImage image = fixture_build(tree);
  // EXPECT is used because gtest's ASSERT macros return without a value and so cannot appear in a
  // function that returns a vector.
  EXPECT_EQ(image.error, "");
  return block_bytes(image, node_size, 1);
}

TEST(KeyCompare, DefaultComparisonFoldsLettersAndPutsShorterFirst) {
  // Expected values are exactly -1, 0 or 1, not just a sign. In the ninth-byte row 'Z' folds to
  // 7Ah and beats 'a' (61h), though its raw value 5Ah is smaller. The NUL key is built with a
  // count because a "\0" literal would convert to an empty string.
  struct Case {
    std::string a, b;
    int expected;
  } cases[] = {
      {fixture_text_key("abc"), fixture_text_key("ABC"), 0},
      {fixture_text_key("abc"), fixture_text_key("abd"), -1},
      {fixture_text_key("abc"), fixture_text_key("abcd"), -1},
      {fixture_text_key("abd"), fixture_text_key("abc"), 1},
      {"", "", 0},
      {"", "a", -1},
      {"a", "", 1},
      {"", std::string(1, '\0'), -1},
      {"abc", "abcd", -1},
      {"abcd", "abc", 1},
      {"[", "{", -1},      // only A-Z fold: '[' (5Bh) is not '{' (7Bh)
      {"@", "`", -1},
      {"\x80", "z", 1},    // bytes compare unsigned
      {"\xff", "\x01", 1},
      {"LONGER KEY WITH CASE", "longer key with case", 0},
      {"longer key with caseA", "longer key with casea", 0},
      {"longer key with cas1", "longer key with cas2", -1},
      {"abcdefgh" "Z", "abcdefgh" "a", 1},
      {"ABCDEFGHIJKLMNOP", "abcdefghijklmnoq", -1},
  };
  for (const Case& c : cases) {
    // Exact-size heap copies, so that reading past a key shows up under ASan.
    std::unique_ptr<uint8_t[]> a(new uint8_t[c.a.size() + 1]), b(new uint8_t[c.b.size() + 1]);
    std::memcpy(a.get(), c.a.data(), c.a.size());
    std::memcpy(b.get(), c.b.data(), c.b.size());
    EXPECT_EQ(default_key_compare(a.get(), static_cast<uint16_t>(c.a.size()), b.get(),
                                  static_cast<uint16_t>(c.b.size())),
              c.expected)
        << "'" << c.a << "' vs '" << c.b << "'";
  }
}

TEST(KeyCompare, NeverReadsPastEitherKey) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 23, so empty keys occur as well. The buffers have exactly that many
    // bytes, which lets a memory checker notice a read one byte too far.
    const size_t la = random() % 24, lb = random() % 24;
    std::unique_ptr<uint8_t[]> a(new uint8_t[la]), b(new uint8_t[lb]);
    std::string sa, sb;
    // The inner assignment fills the heap buffer while its value is appended to the string, so
    // both hold the same bytes. Four letters that fold to two values make long equal prefixes
    // likely.
    for (size_t i = 0; i < la; ++i) sa += static_cast<char>(a[i] = "aAbB"[random() % 4]);
    for (size_t i = 0; i < lb; ++i) sb += static_cast<char>(b[i] = "aAbB"[random() % 4]);
    // Both record positions are 0, so the model's last tie-break cannot influence the result and
    // equal keys give 0.
    const int expected = expected_order({sa, 0}, {sb, 0});
    ASSERT_EQ(default_key_compare(a.get(), static_cast<uint16_t>(la), b.get(),
                                  static_cast<uint16_t>(lb)),
              expected)
        << "seed 7, round " << round;
  }
}

TEST(KeyCompare, AgreesWithTheRuleForEveryKindOfByteAndLength) {
  // Long shared prefixes (the comparison passes over equal bytes a word at
  // a time), differences only of case before a real one, and the bytes at
  // the edges of the letters, below and above 80h.
  const char alphabet[] = {'a', 'A', 'z', 'Z', '@', '[', '`', '{', '\0', '\x7f', '\x80',
                           '\xc1', '\xe1', '\xff', '0'};
  // The seed is fixed, so a reported round can be reproduced. C1h and E1h in the alphabet are 'A'
  // and 'a' with the top bit set: they differ by 20h like a letter pair but must not fold
  // together.
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    const size_t la = random() % 41, lb = random() % 41;
    std::string sa, sb;
    // About two thirds of the bytes are forced to 'a', which produces long runs of one letter.
    // sizeof is the true number of choices because the alphabet is a char array without a
    // terminator.
    for (size_t i = 0; i < la; ++i) sa += alphabet[random() % 3 == 0 ? random() % sizeof alphabet : 0];
    // The second key starts as a copy of the first one's prefix and is then extended to its own
    // length, so most differences come late or from length alone. With la 10 and lb 14, ten bytes
    // are shared and four are random.
    sb = sa.substr(0, std::min(la, lb));
    while (sb.size() < lb) sb += alphabet[random() % sizeof alphabet];
    // Flip the case of some letters of the shared part, and change one byte
    // somewhere in it now and then.
    for (size_t i = 0; i < sb.size() && i < sa.size(); ++i)
      if ((sb[i] == 'a' || sb[i] == 'A' || sb[i] == 'z' || sb[i] == 'Z') && random() % 3 == 0)
        sb[i] ^= 0x20;
    // The replacement may equal the byte it replaces, or differ from it only in case, so the
    // expected order is computed afterwards from the final strings.
    if (!sb.empty() && random() % 2 == 0) sb[random() % sb.size()] = alphabet[random() % sizeof alphabet];
    std::unique_ptr<uint8_t[]> a(new uint8_t[la]), b(new uint8_t[lb]);
    std::memcpy(a.get(), sa.data(), la);
    std::memcpy(b.get(), sb.data(), lb);
    ASSERT_EQ(default_key_compare(a.get(), static_cast<uint16_t>(la), b.get(),
                                  static_cast<uint16_t>(lb)),
              expected_order({sa, 0}, {sb, 0}))
        << "seed 11, round " << round;
  }
}

TEST(KeyCompare, EntryCompareBreaksTiesBySignedRecordPosition) {
  MemoryHandle m(512);
  const std::string k = fixture_text_key("same");
  const std::string upper = fixture_text_key("SAME");
  // The two spellings are equal after folding, so 100 against 2000 decides.
  EXPECT_EQ(entry_compare(&m.handle, bytes_of(k), 5, 100, bytes_of(upper), 5, 2000), -1);
  EXPECT_EQ(entry_compare(&m.handle, bytes_of(k), 5, 2000, bytes_of(upper), 5, 100), 1);
  EXPECT_EQ(entry_compare(&m.handle, bytes_of(k), 5, 7, bytes_of(upper), 5, 7), 0);
  // As a signed number -5 comes before 3. Read as unsigned it would be FFFFFFFBh and come after.
  EXPECT_EQ(entry_compare(&m.handle, bytes_of(k), 5, -5, bytes_of(k), 5, 3), -1);
  // The key decides before the record position.
  const std::string other = fixture_text_key("samf");
  EXPECT_EQ(entry_compare(&m.handle, bytes_of(other), 5, 1, bytes_of(k), 5, 9), 1);
}

// The result and the slot belong together: 0 means the slot holds the entry, -1 means the slot
// holds the first greater one, and 1 means all entries are smaller and the slot equals the count.
// In each case the slot is where the entry belongs.
TEST(NodeSearch, FindsTheSlotOfAnEqualOrTheFirstGreaterEntry) {
  MemoryHandle m(512);
  std::vector<uint8_t> node =
      leaf_layout(512, {{"b", 10}, {"d", 10}, {"d", 20}, {"f", 5}, {"hh", -3}});
  // Key d with record 15 falls between d/10 in slot 1 and d/20 in slot 2, giving -1 and slot 2.
  // Key hh with record -2 is greater than the last entry hh/-3, giving 1 and slot 5.
  struct Case {
    std::string key;
    int32_t record;
    int result, slot;
  } cases[] = {
      {"a", 0, -1, 0}, {"b", 10, 0, 0}, {"B", 10, 0, 0},  {"b", 11, -1, 1}, {"c", 0, -1, 1},
      {"d", 15, -1, 2}, {"D", 20, 0, 2}, {"d", 21, -1, 3}, {"f", 5, 0, 3},   {"h", 9, -1, 4},
      {"hh", -3, 0, 4}, {"hh", -2, 1, 5}, {"z", 0, 1, 5},
  };
  for (const Case& c : cases) {
    // No search yields -7, so a slot the call failed to write shows up as a mismatch.
    int16_t slot = -7;
    EXPECT_EQ(node_search(&m.handle, bytes_of(c.key), static_cast<uint16_t>(c.key.size()), c.record,
                          node.data(), &slot),
              c.result)
        << c.key << "/" << c.record;
    EXPECT_EQ(slot, c.slot) << c.key << "/" << c.record;
  }
  std::vector<uint8_t> empty = leaf_layout(512, {});
  int16_t slot = -7;
  // With no entries there is nothing greater, so the answer is 1 with slot 0, the position for a
  // first insert. The temporary string lives until the call has returned.
  EXPECT_EQ(node_search(&m.handle, bytes_of(std::string("x")), 1, 0, empty.data(), &slot), 1);
  EXPECT_EQ(slot, 0);
}

TEST(NodeSearch, AgreesWithALinearScanOverRandomNodes) {
  const unsigned seed = 1234;
  std::mt19937 random(seed);
  MemoryHandle m(512);
  for (int round = 0; round < 200; ++round) {
    std::vector<FixtureEntry> entries;
    // At most 30 entries with keys of up to 4 bytes need 16 + 30 * 8 + 120 = 376 bytes, so each
    // random node fits in 512 even if no key is shared.
    const int count = 1 + random() % 30;
    for (int i = 0; i < count; ++i)
      entries.push_back({std::string(1 + random() % 4, "abAB"[random() % 4]), int32_t(random() % 5)});
    // std::unique drops adjacent duplicates only, so sorting must come first. Without duplicates
    // each probe has exactly one correct slot; "a" and "A" with the same record count as
    // duplicates.
    fixture_sort(entries);
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const FixtureEntry& a, const FixtureEntry& b) {
                                return expected_order(a, b) == 0;
                              }),
                  entries.end());
    std::vector<uint8_t> node = leaf_layout(512, entries);
    for (int probe = 0; probe < 20; ++probe) {
      // Probe records run from -1 to 4 while stored ones run from 0 to 4, so some probes land in
      // front of a whole run of equal keys. The cast comes before the subtraction to keep it
      // signed.
      FixtureEntry p{std::string(1 + random() % 4, "abAB"[random() % 4]), int32_t(random() % 6) - 1};
      // The scan stops at the first entry that is not smaller than the probe. That position is the
      // expected slot, and comparing the entry there once more tells a match from a greater entry.
      int expected_slot = 0;
      while (expected_slot < int(entries.size()) && expected_order(entries[expected_slot], p) < 0)
        ++expected_slot;
      int expected_result = expected_slot == int(entries.size()) ? 1
                            : expected_order(entries[expected_slot], p) == 0 ? 0
                                                                             : -1;
      int16_t slot = -7;
      ASSERT_EQ(node_search(&m.handle, bytes_of(p.key), uint16_t(p.key.size()), p.record, node.data(),
                            &slot),
                expected_result)
          << "seed " << seed << " round " << round;
      ASSERT_EQ(slot, expected_slot) << "seed " << seed << " round " << round;
      // On a sound node the checked search must give the same result and slot as the plain one.
      int16_t checked_slot = -7;
      ASSERT_EQ(node_search_checked(&m.handle, bytes_of(p.key), uint16_t(p.key.size()), p.record,
                                    node.data(), &checked_slot),
                expected_result);
      ASSERT_EQ(checked_slot, expected_slot);
    }
  }
}

TEST(NodeSearch, CheckedSearchRefusesAnEntryOutsideTheKeyArea) {
  MemoryHandle m(64);
  // The entries lie at 16, 24 and 32 and the keys at 58, 60 and 62. Entry 1 therefore has its key
  // offset at byte 24 and its key length at byte 26.
  std::vector<uint8_t> node = leaf_layout(64, {{"aa", 1}, {"bb", 2}, {"cc", 3}});
  int16_t slot;
  const std::string key = "bb";
  // Entry 1 is the first one the search looks at.
  store_u16(node.data() + 16 + 8 + 2, 200);  // key length running past the block
  EXPECT_EQ(node_search_checked(&m.handle, bytes_of(key), 2, 2, node.data(), &slot), -2);
  // The length is restored before the offset is broken, so the second refusal can come only from
  // the offset. Offset 20 falls within the entry array, which covers bytes 16 to 39.
  store_u16(node.data() + 16 + 8 + 2, 2);
  store_u16(node.data() + 16 + 8, 20);  // key offset inside the entry array
  EXPECT_EQ(node_search_checked(&m.handle, bytes_of(key), 2, 2, node.data(), &slot), -2);
}

// Inserting and removing entries one at a time must always leave exactly the
// layout the format prescribes for the entries present: keys packed at the
// end in entry order, one copy per run of equal neighbours, free bytes zero.
TEST(NodeEntries, InsertAndRemoveKeepTheFormatsLayout) {
  const unsigned seed = 99;
  std::mt19937 random(seed);
  // The list holds an empty key, keys that are prefixes of others, and pairs that differ only in
  // case. With eight possible records, runs of equal keys in mixed spellings come up often.
  const char* keys[] = {"", "a", "A", "ab", "AB", "abc", "zzzzzzzzzz", "m", "Mm", "q1"};
  for (int round = 0; round < 40; ++round) {
    MemoryHandle m(512);
    std::vector<uint8_t> node(512, 0);
    node_init_leaf(&m.handle, node.data(), 0, 0);
    std::vector<FixtureEntry> present;
    for (int step = 0; step < 60; ++step) {
      const bool insert = present.empty() || random() % 3 != 0;
      if (insert) {
        FixtureEntry e{keys[random() % 10], int32_t(random() % 8)};
        int16_t slot;
        // A key and record pair may be present once, so an exact match is skipped. Otherwise the
        // search leaves in slot the position the insert needs.
        if (node_search(&m.handle, bytes_of(e.key), uint16_t(e.key.size()), e.record, node.data(),
                        &slot) == 0)
          continue;
        NewEntry ne{bytes_of(e.key), uint16_t(e.key.size()), e.record, 1, 0};
        // The range 0 to count - 1 covers the whole node. An entry that does not fit is passed
        // over here, before node or model has changed.
        if (node_range_fits(&m.handle, &ne, node.data(), slot, 0, node_count(node.data()) - 1) != 1)
          continue;
        const int used_before = node_used_bytes(&m.handle, node.data());
        // Equal keys are adjacent in a sorted node, so the entry now at the slot and the one
        // before it are the only candidates for sharing. This must be worked out before the insert
        // shifts the entries.
        const bool shares =
            (slot < node_count(node.data()) && key_matches_entry(&m.handle, ne.key, ne.key_length, node.data(), slot)) ||
            (slot > 0 && key_matches_entry(&m.handle, ne.key, ne.key_length, node.data(), slot - 1));
        ASSERT_EQ(node_insert_entry(&m.handle, &ne, node.data(), slot), 1);
        // Each leaf entry costs 8 bytes, plus its key bytes when no neighbour already holds them.
        // Adding "abc" costs 11 bytes alone and 8 beside "ABC".
        EXPECT_EQ(node_used_bytes(&m.handle, node.data()),
                  used_before + 8 + (shares ? 0 : int(e.key.size())));
        // The node keeps one copy per run of equal keys: an entry that joins
        // a run is stored with the run's spelling, which outlives its owner.
        FixtureEntry stored = e;
        // All entries of a run carry one spelling in the model, so it does not matter which of
        // them the loop finds last.
        for (const FixtureEntry& p : present)
          if (expected_order({p.key, 0}, {e.key, 0}) == 0) stored.key = p.key;
        present.push_back(stored);
        fixture_sort(present);
      } else {
        const size_t victim = random() % present.size();
        int16_t slot;
        // This reference points into the model and is invalid once the erase below has run, so the
        // node is searched and changed first.
        const FixtureEntry& e = present[victim];
        ASSERT_EQ(node_search(&m.handle, bytes_of(e.key), uint16_t(e.key.size()), e.record,
                              node.data(), &slot),
                  0);
        node_remove_entry(&m.handle, node.data(), slot);
        present.erase(present.begin() + victim);
      }
      // The expected block is built from scratch from the model, so the result may not depend on
      // the history of inserts and removals. Comparing all 512 bytes also catches stale key bytes
      // left in the free area; the count of matching bytes is the offset of the first difference.
      const std::vector<uint8_t> expected = leaf_layout(512, present);
      size_t differs = 0;
      while (differs < node.size() && node[differs] == expected[differs]) ++differs;
      ASSERT_EQ(differs, node.size()) << "seed " << seed << " round " << round << " step " << step
                                      << (insert ? " after an insert" : " after a removal");
      ASSERT_EQ(node_layout_sound(&m.file, node.data()), 1);
    }
  }
}

TEST(NodeEntries, AnEqualNeighbourSharesItsKeyBytes) {
  MemoryHandle m(512);
  std::vector<uint8_t> node = leaf_layout(512, {{"key one", 5}});
  const int used = node_used_bytes(&m.handle, node.data());
  // Header, one 8-byte entry and seven key bytes make 31. The key occupies bytes 505 to 511.
  EXPECT_EQ(used, 16 + 8 + 7);
  const std::string same = "KEY ONE";
  NewEntry e{bytes_of(same), 7, 9, 1, 0};
  // Record 9 sorts after record 5 under the equal key, hence slot 1. Only the entry is added,
  // which brings the use to 39 bytes.
  ASSERT_EQ(node_insert_entry(&m.handle, &e, node.data(), 1), 1);
  EXPECT_EQ(node_used_bytes(&m.handle, node.data()), used + 8);
  EXPECT_EQ(entry_key_offset(node.data(), 0), entry_key_offset(node.data(), 1));
  EXPECT_EQ(entry_record(node.data(), 1), 9);
  // Removing either of the two leaves the one copy in place.
  node_remove_entry(&m.handle, node.data(), 0);
  EXPECT_EQ(node_used_bytes(&m.handle, node.data()), used);
  EXPECT_EQ(node_key_start(node.data()), 512 - 7);
  // The lower-case spelling remains although the surviving entry was inserted as "KEY ONE",
  // because its offset points at the shared copy.
  EXPECT_EQ(std::memcmp(node.data() + 505, "key one", 7), 0);
  EXPECT_EQ(entry_record(node.data(), 0), 9);
}

// A branch node laid out by the fixture: root of a two-level tree whose
// children are blocks 2, 3 and 4.
std::vector<uint8_t> branch_layout(const std::vector<FixtureEntry>& separators) {
  FixtureTree tree;
  // The node size stays at the fixture's default and must match the 512 used to cut out the block
  // below.
  tree.levels.resize(2);
  tree.levels[0].push_back(FixtureNode{separators});
  // A branch has one child more than it has separators, because child0 has no key. The leaves are
  // fillers: the image needs them, but only the root block is returned.
  for (size_t i = 0; i <= separators.size(); ++i) tree.levels[1].push_back(FixtureNode{{{"x", 0}}});
  FixtureImage image = fixture_build(tree);
  EXPECT_EQ(image.error, "");
  return block_bytes(image, 512, 1);
}

TEST(NodeEntries, BranchEntriesCarryChildrenAndChild0ComesAndGoes) {
  MemoryHandle m(512);
  std::vector<uint8_t> node(512, 0);
  // A new branch has count -1, meaning no child at all, while 0 means child0 alone. The number of
  // children is thus count + 1. The key start equals the node size as long as there are no keys.
  node_init_branch(&m.handle, node.data(), 0, 0, 0);
  EXPECT_EQ(node_count(node.data()), -1);
  EXPECT_EQ(node_key_start(node.data()), 512);
  // Child0 is stored without a key, so a null key of length 0 is enough here.
  NewEntry first{nullptr, 0, 0, 1, 2};
  ASSERT_EQ(node_insert_entry(&m.handle, &first, node.data(), -1), 1);  // count -1: becomes child0
  EXPECT_EQ(node_child0(node.data()), 2u);
  EXPECT_EQ(node_count(node.data()), 0);
  const std::string k3 = "ccc", k4 = "dd";
  NewEntry e4{bytes_of(k4), 2, 40, 1, 4};
  NewEntry e3{bytes_of(k3), 3, 30, 1, 3};
  // "dd" goes in first and "ccc" then pushes it from slot 0 to slot 1. The result must match the
  // fixture's bytes even though the keys arrived in reverse order.
  ASSERT_EQ(node_insert_entry(&m.handle, &e4, node.data(), 0), 1);
  ASSERT_EQ(node_insert_entry(&m.handle, &e3, node.data(), 0), 1);
  EXPECT_EQ(node, branch_layout({{"ccc", 30}, {"dd", 40}}));
  // A branch entry takes 12 bytes, the 8 of a leaf entry plus a 4-byte child, so two entries take
  // 24 and their keys 3 + 2.
  EXPECT_EQ(node_used_bytes(&m.handle, node.data()), 16 + 24 + 5);

  // Removing child0 promotes entry 0's child and drops its key.
  node_remove_entry(&m.handle, node.data(), -1);
  EXPECT_EQ(node_child0(node.data()), 3u);
  EXPECT_EQ(node_count(node.data()), 1);
  EXPECT_EQ(entry_child(node.data(), 0), 4u);
  // Only "dd" is left, and 512 - 2 = 510 shows that the bytes of "ccc" were reclaimed and the
  // remaining key sits at the end.
  EXPECT_EQ(node_key_start(node.data()), 510);
  node_remove_entry(&m.handle, node.data(), -1);
  EXPECT_EQ(node_child0(node.data()), 4u);
  EXPECT_EQ(node_count(node.data()), 0);
  node_remove_entry(&m.handle, node.data(), -1);
  EXPECT_EQ(node_count(node.data()), -1);  // no child left
}

TEST(NodeEntries, InsertRefusesANodeWhoseLayoutLeavesNoRoom) {
  MemoryHandle m(64);
  std::vector<uint8_t> node = leaf_layout(64, {{"aaaa", 1}});
  const std::vector<uint8_t> before = node;
  const std::string big(40, 'z');
  NewEntry e{bytes_of(big), 40, 2, 1, 0};
  // The node uses 16 + 8 + 4 = 28 of its 64 bytes, leaving 36, while the new entry needs 8 + 40 =
  // 48.
  ASSERT_EQ(node_range_fits(&m.handle, &e, node.data(), 1, 0, 0), 0);
  // The error code is a global that can hold an earlier value, so it is cleared to show that the
  // next call sets it.
  index_error = 0;
  EXPECT_EQ(node_insert_entry(&m.handle, &e, node.data(), 1), -1);  // caller ignored the fit test
  EXPECT_EQ(index_error, IXE_DAMAGED);
  EXPECT_EQ(node, before);
  // One entry is present, so slots 0 and 1 are possible. A slot past them is refused too, with the
  // node untouched.
  EXPECT_EQ(node_insert_entry(&m.handle, &e, node.data(), 5), -1);  // slot beyond count
  EXPECT_EQ(node, before);
}

TEST(NodeBytes, RangeBytesAndFitsCountSharedKeysOnce) {
  MemoryHandle m(64);
  // Keys 3, 3 (shared), 5 bytes: 16 + 24 + 8 = 48 of 64 used.
  std::vector<uint8_t> node = leaf_layout(64, {{"abc", 1}, {"ABC", 2}, {"defgh", 3}});
  EXPECT_EQ(node_used_bytes(&m.handle, node.data()), 48);
  // Ranges include both ends, and a start below 0 counts from entry 0. For 1..2 the shared "abc"
  // is charged in full although entry 0 lies outside, giving 16 + 3 + 5 = 24. An end below the
  // start gives 0.
  struct Range {
    int s, t, bytes;
  } ranges[] = {{0, 2, 24 + 8}, {1, 2, 16 + 8}, {0, 1, 16 + 3}, {2, 2, 8 + 5},
                {-4, 0, 8 + 3}, {2, 1, 0},      {0, -1, 0}};
  for (const Range& r : ranges)
    EXPECT_EQ(node_range_bytes(node.data(), r.s, r.t), r.bytes) << r.s << ".." << r.t;

  // Room for entries is 48; entries 0..2 take 32, leaving 16.
  const std::string k8(8, 'k'), k9(9, 'k'), same = "abc", other = "abd";
  // The range s..t may be just part of the node: the question is whether those entries plus the
  // new one fit in one node. The new key is free only if it equals a neighbour of the slot that
  // lies inside the range.
  struct Fit {
    const std::string* key;
    int slot, s, t, fits;
  } fits[] = {
      {&k8, 3, 0, 2, 1},     // 8 + 8 = 16: exactly fits
      {&k9, 3, 0, 2, 0},     // 17
      {&same, 1, 0, 2, 1},   // equal to entry 0: slot only
      {&same, 2, 0, 2, 1},   // equal to entry 1 (before the slot)
      {&other, 0, 0, 2, 1},  // 11
      {&k9, 0, 1, 2, 1},     // range 1..2 takes 24, 24 left
      {&same, 0, 2, 1, 1},   // empty range: key always counted, 11 <= 48
  };
  for (const Fit& f : fits) {
    NewEntry e{bytes_of(*f.key), uint16_t(f.key->size()), 9, 1, 0};
    EXPECT_EQ(node_range_fits(&m.handle, &e, node.data(), f.slot, f.s, f.t), f.fits)
        << *f.key << " at " << f.slot << " in " << f.s << ".." << f.t;
  }
}

TEST(NodeLayout, LayoutCheckCatchesEachBrokenField) {
  MemoryHandle m(64);
  // Blocks 1 to 9 are now the valid ones, so 10 is the smallest block number that must be refused.
  m.file.header.last_block = 9;
  const std::vector<uint8_t> leaf = leaf_layout(64, {{"aa", 1}, {"bb", 2}});
  std::vector<uint8_t> branch(64, 0);
  node_init_branch(&m.handle, branch.data(), 0, 0, 0);
  NewEntry child0{nullptr, 0, 0, 1, 2};
  ASSERT_EQ(node_insert_entry(&m.handle, &child0, branch.data(), -1), 1);
  const std::string k = "kk";
  NewEntry e{bytes_of(k), 2, 1, 1, 3};
  ASSERT_EQ(node_insert_entry(&m.handle, &e, branch.data(), 0), 1);
  ASSERT_EQ(node_layout_sound(&m.file, leaf.data()), 1);
  ASSERT_EQ(node_layout_sound(&m.file, branch.data()), 1);
  // The leaf has entries at 16 to 31 and keys from 60. A count of 6 would end the entries at 16 +
  // 48 = 64, past that key start. Length 3 on entry 1 reaches 62 + 3 = 65. The header check reads
  // the 16-byte node header, so it misses the patches at offset 16 and beyond, which the full
  // check must catch.
  struct Patch {
    const char* what;
    bool on_branch;
    int offset, width;
    uint32_t value;
    bool header_check_sees_it;
  } patches[] = {
      {"leaf count beyond key start", false, 12, 2, 6, true},
      {"leaf count negative", false, 12, 2, 0xFFFF, true},
      {"key start past node size", false, 14, 2, 65, true},
      {"key start inside entries", false, 14, 2, 20, true},
      {"prev past last block", false, 4, 4, 10, true},
      {"next past last block", false, 8, 4, 0xFFFFFFFF, true},
      {"key offset below key start", false, 16, 2, 40, false},
      {"key length past node size", false, 16 + 8 + 2, 2, 3, false},
      {"branch child0 past last block", true, 0, 4, 10, true},
      {"branch count -2", true, 12, 2, 0xFFFE, true},
      {"branch entry child 0", true, 16 + 8, 4, 0, false},
      {"branch entry child past last block", true, 16 + 8, 4, 11, false},
  };
  for (const Patch& p : patches) {
    // Each row patches a fresh copy, so a refusal is due to that one field.
    std::vector<uint8_t> node = p.on_branch ? branch : leaf;
    if (p.width == 2)
      store_u16(node.data() + p.offset, uint16_t(p.value));
    else
      store_u32(node.data() + p.offset, p.value);
    EXPECT_EQ(node_layout_sound(&m.file, node.data()), 0) << p.what;
    EXPECT_EQ(node_header_sound(&m.file, node.data()), p.header_check_sees_it ? 0 : 1) << p.what;
  }
  // A free block (child0 0) and a branch that lost its child (count -1) pass:
  // their readers decide what they mean.
  std::vector<uint8_t> freed = leaf;
  // A child0 of 0 marks a free block, where a leaf holds LEAF_MARK. The old key start of 60 stays
  // behind and must not make the check fail.
  store_u32(freed.data(), 0);
  store_u16(freed.data() + 12, 0);
  EXPECT_EQ(node_layout_sound(&m.file, freed.data()), 1);
}

// ---------------------------------------------------------------------------
// Primitives over files.

class NodeFileTest : public ::testing::Test {
 protected:
  // Faults are disarmed before the index starts, so that one left armed by an earlier test cannot
  // hit this one.
  void SetUp() override {
    file_fault_disarm();
    ASSERT_EQ(index_init(8, 512), 1);
  }
  // Termination must succeed and leave no cache attachment behind, so each test has to close its
  // handles and release its pins before it returns.
  void TearDown() override {
    file_fault_disarm();
    EXPECT_EQ(index_terminate(), 1);
    EXPECT_EQ(cache_testing_attachment_count(), 0);
  }
  // Writes the image under a temporary name and opens it. The caller must check the handle for
  // null and close it; a test that wants to read the file again uses the same name.
  IndexHandle* open_image(const FixtureImage& image, const std::string& name) {
    EXPECT_EQ(image.error, "");
    const std::string path = fixture_temp_path(name);
    EXPECT_TRUE(fixture_write_file(path, image.bytes));
    return index_open(path.c_str(), nullptr);
  }
};

long file_size(const std::string& path) {
  struct stat st;
  // A failed stat gives -1, which no real file size equals.
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

TEST_F(NodeFileTest, AFreshFileIsOneHeaderBlock) {
  for (int16_t asked : {int16_t(512), int16_t(10), int16_t(0), int16_t(100)}) {
    // Zero selects the default of 512 and smaller requests are raised to 38, so 10 becomes 38
    // while 100 is kept.
    const uint16_t size = asked == 0 ? 512 : asked < 38 ? 38 : asked;
    const std::string path = fixture_temp_path("fresh" + std::to_string(asked) + ".idx");
    IndexHandle* h = index_create(path.c_str(), nullptr, asked);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(file_size(path), long(size));
    const std::vector<uint8_t> bytes = fixture_read_file(path);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(fixture_get_u16(bytes, 0), size);
    for (size_t i = 2; i < 24; ++i) EXPECT_EQ(bytes[i], 0) << i;
    // The check word is the xor of the twelve 16-bit words before it. In a fresh header all but
    // the node size are zero, so it equals the node size.
    EXPECT_EQ(fixture_get_u16(bytes, 24), size);  // node size xor eleven zero words
    for (size_t i = 26; i < size; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(h->file->header.node_size, size);
    EXPECT_EQ(index_close(h), 1);
    EXPECT_EQ(fixture_read_file(path), bytes);  // closing an untouched file changes nothing
  }
}

TEST_F(NodeFileTest, AllocatorGrowsTheFileAndReusesFreedBlocksLastFirst) {
  const std::string path = fixture_temp_path("alloc.idx");
  IndexHandle* h = index_create(path.c_str(), nullptr, 64);
  ASSERT_NE(h, nullptr);
  // A reference into the open file's header, so it shows each change the allocator makes and lets
  // the test set fields directly. It must not be used after the close.
  IndexHeader& header = h->file->header;
  uint32_t blocks[3];
  for (int i = 0; i < 3; ++i) {
    uint8_t* node = node_alloc(h, &blocks[i]);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(index_error_site, 23);
    for (int b = 0; b < 64; ++b) ASSERT_EQ(node[b], 0);
    EXPECT_EQ(blocks[i], uint32_t(i + 1));
    EXPECT_EQ(header.last_block, uint32_t(i + 1));
    // The header block counts too: after the first allocation the file has 64 * 2 = 128 bytes.
    EXPECT_EQ(file_size(path), 64L * (i + 2));  // written through at once
    // Three leaves chained 1 <-> 2 <-> 3.
    node_init_leaf(h, node, i == 0 ? 0 : blocks[i - 1], i == 2 ? 0 : blocks[i] + 1);
    ASSERT_EQ(node_put(h, node, 23), 1);
  }
  // The allocator hands out blocks but builds no tree, so the test fills in the header itself.
  // Freeing an end leaf has to update first_leaf and last_leaf, which needs them to be right
  // beforehand.
  header.root = 1;
  header.first_leaf = 1;
  header.last_leaf = 3;
  header.height = 1;

  // Free the middle leaf, then the first: links and the header follow.
  uint8_t* middle = node_pin(h, 2, 99);
  ASSERT_NE(middle, nullptr);
  // The caller pins the block before freeing it and still owns that pin afterwards, so a node_put
  // follows each node_free.
  ASSERT_EQ(node_free(h, 2, middle), 1);
  ASSERT_EQ(node_put(h, middle, 99), 1);
  uint32_t value = 0;
  // Leaf 1 pointed at 2 and must now skip to 3. The freed block itself is recognised by its child0
  // of 0.
  ASSERT_TRUE(node_get_next(h, 1, &value));
  EXPECT_EQ(value, 3u);
  ASSERT_TRUE(node_get_child0(h, 2, &value));
  EXPECT_EQ(value, 0u);
  uint8_t* first = node_pin(h, 1, 99);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(node_free(h, 1, first), 1);
  ASSERT_EQ(node_put(h, first, 99), 1);
  EXPECT_EQ(header.first_leaf, 3u);
  EXPECT_EQ(header.free_head, 1u);
  uint8_t* last = node_pin(h, 3, 99);
  ASSERT_NE(last, nullptr);
  // Leaf 3 began with 2 as its predecessor, got 1 when 2 was freed, and has none after 1 was
  // freed.
  EXPECT_EQ(node_prev(last), 0u);
  ASSERT_EQ(node_free(h, 3, last), 1);
  ASSERT_EQ(node_put(h, last, 99), 1);
  EXPECT_EQ(header.first_leaf, 0u);  // the last leaf went
  EXPECT_EQ(header.last_leaf, 0u);

  // Last in, first out: 3, 1, 2, then a new block 4.
  for (uint32_t expected : {3u, 1u, 2u, 4u}) {
    uint32_t block = 0;
    uint8_t* node = node_alloc(h, &block);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(block, expected);
    node_init_leaf(h, node, 0, 0);
    ASSERT_EQ(node_put(h, node, 23), 1);
  }
  EXPECT_EQ(header.free_head, 0u);
  EXPECT_EQ(header.last_block, 4u);
  header.root = 0;  // leave a consistent, empty index behind
  EXPECT_EQ(index_close(h), 1);
}

TEST_F(NodeFileTest, AllocatorRefusesAFreeChainThatLeadsIntoTheTree) {
  FixtureTree tree = fixture_tree_from_entries(512, {{"a", 1}, {"b", 2}}, 2, 2);
  FixtureImage image = fixture_build(tree);
  fixture_put_u32(image.bytes, 18, 1);  // free head = the root leaf
  // Byte 18 is covered by the header's check word, so the header is sealed again. The open has to
  // succeed for the allocator's own test of the block to be reached.
  fixture_seal_header(image.bytes);
  IndexHandle* h = open_image(image, "badfree.idx");
  ASSERT_NE(h, nullptr);
  uint32_t block = 0;
  // Block 1 is a live leaf, with LEAF_MARK rather than 0 in child0, so it cannot be a free block.
  // Handing it out would overwrite the tree. The free head stays as it was after the refusal.
  EXPECT_EQ(node_alloc(h, &block), nullptr);
  EXPECT_EQ(index_error, IXE_DAMAGED);
  EXPECT_EQ(index_error_site, 23);
  EXPECT_EQ(h->file->header.free_head, 1u);
  EXPECT_EQ(index_close(h), 1);
}

TEST_F(NodeFileTest, WalkingPrimitivesFollowTheTree) {
  // Three levels: 8 leaves of 2 entries, fanout 2.
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 16; ++i) entries.push_back({std::string(1, char('a' + i)), i * 10});
  FixtureTree tree = fixture_tree_from_entries(512, entries, 2, 2);
  // Eight leaves need four parents, then two, then the root, which makes four levels counting the
  // leaves. In image.blocks the first index is the level from the root down and the second the
  // position within it.
  ASSERT_EQ(tree.levels.size(), 4u);
  FixtureImage image = fixture_build(tree);
  IndexHandle* h = open_image(image, "walk.idx");
  ASSERT_NE(h, nullptr);
  const uint32_t root = image.blocks[0][0];
  EXPECT_EQ(node_leftmost_leaf(h, root), image.blocks[3][0]);
  // The second node below the root covers leaves 4 to 7, so the walk along child0 ends at leaf 4.
  // A block that is already a leaf is returned as it is.
  EXPECT_EQ(node_leftmost_leaf(h, image.blocks[1][1]), image.blocks[3][4]);
  EXPECT_EQ(node_leftmost_leaf(h, image.blocks[3][5]), image.blocks[3][5]);

  int16_t slot = 9;
  const std::string g = "g", a = "a", z = "z";
  // The root's one separator is i/80. Key g is smaller and goes to child0, reported as slot -1; z
  // is greater and goes to the child of entry 0.
  EXPECT_EQ(node_child_for(h, bytes_of(g), 1, 0, root, &slot), image.blocks[1][0]);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(node_child_for(h, bytes_of(z), 1, 0, root, &slot), image.blocks[1][1]);
  EXPECT_EQ(slot, 0);
  // Equal to a separator: that entry's child.
  const std::string e = "e";
  // This node covers the leaves e, f and g, h with the separator g/60. Both e probes are smaller
  // and take child0, while g/60 equals the separator and takes entry 0's child.
  EXPECT_EQ(node_child_for(h, bytes_of(e), 1, 40, image.blocks[2][1], &slot), image.blocks[3][2]);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(node_child_for(h, bytes_of(e), 1, 41, image.blocks[2][1], &slot), image.blocks[3][2]);
  EXPECT_EQ(node_child_for(h, bytes_of(g), 1, 60, image.blocks[2][1], &slot), image.blocks[3][3]);
  EXPECT_EQ(slot, 0);
  // A leaf is not a branch.
  EXPECT_EQ(node_child_for(h, bytes_of(a), 1, 0, image.blocks[3][0], &slot), 0u);
  EXPECT_EQ(index_error, IXE_DAMAGED);
  EXPECT_EQ(index_error_site, 30);

  // The smallest entry under a branch node's child0.
  uint8_t* branch = node_pin(h, image.blocks[1][1], 99);
  ASSERT_NE(branch, nullptr);
  // The smallest entry below this node is the first one in leaf 4, i/80. Hence g/0 is below it,
  // i/80 equals it, and i/81 is above it by record alone.
  NewEntry below{bytes_of(g), 1, 0, 1, 0};
  const std::string i_key = "i";
  NewEntry at{bytes_of(i_key), 1, 80, 1, 0};
  NewEntry above{bytes_of(i_key), 1, 81, 1, 0};
  EXPECT_EQ(compare_with_subtree_min(h, &below, branch), -1);
  EXPECT_EQ(compare_with_subtree_min(h, &at, branch), 0);
  EXPECT_EQ(compare_with_subtree_min(h, &above, branch), 1);
  EXPECT_EQ(node_unpin(h, branch, 99), 1);

  int16_t count = 0;
  ASSERT_TRUE(node_get_count(h, root, &count));
  EXPECT_EQ(count, 1);
  uint32_t value = 0;
  ASSERT_TRUE(node_get_child0(h, image.blocks[3][0], &value));
  EXPECT_EQ(value, LEAF_MARK);
  ASSERT_TRUE(node_get_next(h, image.blocks[3][7], &value));
  EXPECT_EQ(value, 0u);
  // These links are deliberately out of line with the tree. They merely need to differ from the
  // old values so that their arrival in the file can be seen.
  ASSERT_EQ(node_set_next(h, image.blocks[3][7], 1), 1);
  ASSERT_EQ(node_set_prev(h, image.blocks[3][7], image.blocks[3][5]), 1);
  ASSERT_TRUE(node_get_next(h, image.blocks[3][7], &value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(index_close(h), 1);
  // The changed links reached the file.
  const std::vector<uint8_t> bytes = fixture_read_file(fixture_temp_path("walk.idx"));
  const size_t base = fixture_block_offset(512, image.blocks[3][7]);
  EXPECT_EQ(fixture_get_u32(bytes, base + 8), 1u);
  EXPECT_EQ(fixture_get_u32(bytes, base + 4), image.blocks[3][5]);
}

TEST_F(NodeFileTest, InsertingInFrontOfChild0KeysTheOldChildBySmallestEntry) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 6; ++i) entries.push_back({std::string(2, char('c' + i)), i});
  // Six entries at two per leaf make three leaves under one root: child0 with cc and dd, then the
  // separators ee and gg.
  FixtureImage image = fixture_build(fixture_tree_from_entries(512, entries, 2, 3));
  IndexHandle* h = open_image(image, "front.idx");
  ASSERT_NE(h, nullptr);
  uint8_t* root = node_pin(h, 1, 99);
  ASSERT_NE(root, nullptr);
  const uint32_t old_child0 = node_child0(root);
  const std::string aa = "aa";
  NewEntry e{bytes_of(aa), 2, 0, 1, 77};
  // Child0 has no key, so "aa" itself is not stored. The old child0 moves to entry 0 and now needs
  // one, which is read from the first entry of its leaf, cc/0. That lookup is why this case needs
  // a real file.
  ASSERT_EQ(node_insert_entry(h, &e, root, -1), 1);
  EXPECT_EQ(node_child0(root), 77u);
  EXPECT_EQ(node_count(root), 3);
  EXPECT_EQ(entry_child(root, 0), old_child0);
  EXPECT_EQ(entry_record(root, 0), 0);
  EXPECT_EQ(entry_key_length(root, 0), 2);
  EXPECT_EQ(std::memcmp(entry_key(root, 0), "cc", 2), 0);
  EXPECT_EQ(std::memcmp(entry_key(root, 1), "ee", 2), 0);
  // Every block is still only pinned by us.
  EXPECT_EQ(node_unpin(h, root, 99), 1);
  // The root now names a block 77 that does not exist: a fresh pin refuses it.
  EXPECT_EQ(node_pin(h, 1, 55), nullptr);
  EXPECT_EQ(index_error, IXE_DAMAGED);
  EXPECT_EQ(index_error_site, 55);
  h->file->header.root = 0;  // keep the close from mattering
  EXPECT_EQ(index_close(h), 1);
}

TEST_F(NodeFileTest, PinningRefusesBlocksOutsideTheFileAndReportsReadFailures) {
  FixtureImage image = fixture_build(fixture_tree_from_entries(512, {{"a", 1}}, 1, 2));
  IndexHandle* h = open_image(image, "pin.idx");
  ASSERT_NE(h, nullptr);
  // Block 0 is the header and not a node. Block 2, tried next, is just past the single leaf in
  // block 1.
  EXPECT_EQ(node_pin(h, 0, 41), nullptr);
  EXPECT_EQ(index_error, IXE_DAMAGED);
  EXPECT_EQ(node_pin(h, 2, 42), nullptr);
  EXPECT_EQ(index_error, IXE_DAMAGED);
  EXPECT_EQ(index_error_site, 42);
  // A block the header claims but the file does not hold cannot be read.
  h->file->header.last_block = 5;
  EXPECT_EQ(node_pin(h, 4, 43), nullptr);
  EXPECT_EQ(index_error, IXE_GET);
  EXPECT_EQ(index_error_site, 43);
  // The true value is put back before the close, and the valid block must still pin normally after
  // the failed attempts.
  h->file->header.last_block = 1;
  uint8_t* leaf = node_pin(h, 1, 44);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(node_unpin(h, leaf, 44), 1);
  EXPECT_EQ(index_close(h), 1);
}

}  // namespace
