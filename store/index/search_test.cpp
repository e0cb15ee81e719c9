// Search and cursor traversal over fixture files of known shape, and what
// damaged files do to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "store/cache/cache_testing.h"
#include "store/index/index_internal.h"
#include "store/index/testing/index_fixture.h"

namespace {

// The pointer aims into the string's own storage, so the string must outlive the call. A temporary
// such as std::string("b") does, because it lives until the end of the full expression.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// Counts the zero byte when the string carries one, so keys from fixture_text_key are one byte
// longer than their visible text. The cast keeps 16 bits, far more than the short keys used here
// need.
uint16_t length_of(const std::string& s) { return static_cast<uint16_t>(s.size()); }

// Equality as the default comparison sees it: lengths must match, and only the letters A to Z are
// folded, by adding 32 ('A' is 65, 'a' is 97). Bytes such as \x01 and \xff must be identical.
// Equal keys therefore have equal length, which stored_key and the forward walk rely on.
bool fold_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    int x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Starts the library afresh for each test and keeps the handles a test leaves open in open_, so
// that TearDown can close them even when an ASSERT ended the test early.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fault still armed by a test that stopped halfway would otherwise hit the first file access
    // here.
    file_fault_disarm();
    // The pool gets 8 buffers. AFailedBlockReadLeavesTheCursorWhereItWas depends on that number
    // when it takes all of them away and puts them back.
    ASSERT_EQ(index_init(8, 512), 1);
  }
  void TearDown() override {
    // Handles go before index_terminate, which is expected to succeed. The attachment count of 0
    // then shows that no file stayed attached to the cache.
    for (IndexHandle* h : open_) index_close(h);
    EXPECT_EQ(index_terminate(), 1);
    EXPECT_EQ(cache_testing_attachment_count(), 0);
  }
  // Writes the image to a temporary file and opens that. The checks are EXPECT because a fatal
  // assertion cannot be used in a function that returns a value, so callers must test the result
  // for null themselves.
  IndexHandle* open_image(const FixtureImage& image, const std::string& name,
                          KeyCompareFn compare = nullptr) {
    EXPECT_EQ(image.error, "");
    const std::string path = fixture_temp_path(name);
    EXPECT_TRUE(fixture_write_file(path, image.bytes));
    IndexHandle* h = index_open(path.c_str(), compare);
    // Only real handles are recorded, so TearDown never closes a null one.
    if (h != nullptr) open_.push_back(h);
    return h;
  }
  // For handles that came from open_image. The handle must leave open_ as well, or TearDown would
  // close it a second time.
  void close(IndexHandle* h) {
    EXPECT_EQ(index_close(h), 1);
    open_.erase(std::find(open_.begin(), open_.end(), h));
  }
  // Returns the key bytes up to the first zero byte, so a key from fixture_text_key comes back
  // without its terminator. strnlen bounds the scan because index_current_key writes no terminator
  // when a key fills the maximum.
  std::string key_under(IndexHandle* h) {
    uint8_t buffer[64];
    EXPECT_EQ(index_current_key(h, buffer, 64), IX_OK);
    return std::string(reinterpret_cast<char*>(buffer), strnlen(reinterpret_cast<char*>(buffer), 64));
  }
  std::vector<IndexHandle*> open_;
};

// With a root of 0 there is no block to read: moving forward or searching ends after the last
// entry, moving back ends before the first. Two handles on the same file let both next and prev be
// tried on a cursor that has not moved yet.
TEST_F(SearchTest, AnEmptyIndexHasNothingToStandOn) {
  const std::string path = fixture_temp_path("empty.idx");
  IndexHandle* made = index_create(path.c_str(), nullptr, 0);
  ASSERT_NE(made, nullptr);
  open_.push_back(made);
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  open_.push_back(h);
  // A marker value: each call below gets this variable, and the final check shows that none of
  // them wrote to it.
  int32_t record = 77;
  EXPECT_EQ(index_next(h, &record), IX_AFTER_LAST);  // from a new handle
  EXPECT_EQ(index_last_op, OP_NEXT);
  EXPECT_EQ(index_prev(made, &record), IX_BEFORE_FIRST);  // from a new handle
  EXPECT_EQ(index_first(h, &record), IX_AFTER_LAST);
  EXPECT_EQ(h->cursor.state, IX_AFTER_LAST);
  EXPECT_EQ(h->cursor.leaf, LEAF_MARK);
  EXPECT_EQ(h->cursor.slot, -1);
  EXPECT_EQ(index_last(h, &record), IX_BEFORE_FIRST);
  EXPECT_EQ(h->cursor.state, IX_BEFORE_FIRST);
  const std::string key = fixture_text_key("any");
  EXPECT_EQ(index_find(h, bytes_of(key), length_of(key), &record), IX_AFTER_LAST);
  EXPECT_EQ(index_last_op, OP_FIND);
  EXPECT_EQ(index_find_entry(h, bytes_of(key), length_of(key), &record), IX_AFTER_LAST);
  EXPECT_EQ(index_last_op, OP_FIND_ENTRY);
  EXPECT_EQ(index_current(h, &record), IX_AFTER_LAST);
  // The null buffer and the maximum of 0 play no part, since a cursor that stands on no entry
  // makes the call return its state first.
  EXPECT_EQ(index_current_key(h, nullptr, 0), IX_AFTER_LAST);
  EXPECT_EQ(record, 77);  // nothing was ever delivered
}

// Every tree shape walks the same entries in the same order, finds each of
// them, and reads nothing it should not.
struct Shape {
  const char* name;
  uint16_t node_size;
  // The total number of entries, the entries per leaf, the children per branch node and the
  // longest random key in bytes.
  int entries, per_leaf, fanout, max_key;
  // Levels from root to leaves, the leaf level included. It follows from the other numbers: 60
  // entries at 4 per leaf make 15 leaves, then 4 branch nodes, then 1 root, so 3.
  size_t levels;
};

class ShapeTest : public SearchTest, public ::testing::WithParamInterface<Shape> {};

// Builds distinct (key, record) pairs in tree order, the same ones on each run for a given seed.
// Runs of equal keys are wanted: keys of at most 2 bytes allow only 20 different keys under
// folding, so the 40 entries of smallest_nodes must contain duplicates.
std::vector<FixtureEntry> make_entries(const Shape& shape, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<FixtureEntry> entries;
  while (int(entries.size()) < shape.entries) {
    const int length = 1 + int(random() % shape.max_key);
    std::string key;
    // Both letter cases exercise folding, and \x01 and \xff the ends of the byte range. The index
    // stops at 5, so the literal's own zero byte is never drawn and a key holds no zero that would
    // cut it short in key_under.
    for (int i = 0; i < length; ++i) key += "abAB\x01\xff"[random() % 6];
    const int copies = 1 + int(random() % 3);  // duplicates under one key
    for (int c = 0; c < copies && int(entries.size()) < shape.entries; ++c) {
      // Positions run from -100 to 899. The negative ones matter because index_find searches from
      // position 0 and so passes over them.
      const int32_t record = int32_t(random() % 1000) - 100;
      bool taken = false;
      // Two entries with equal key and equal record could not be told apart by index_find_entry,
      // so such a copy is dropped and the outer loop draws again until the count is reached.
      for (const FixtureEntry& e : entries) taken = taken || (fold_equal(e.key, key) && e.record == record);
      std::string spelling = key;  // odd copies in capitals: equal under folding
      if (c % 2)
        for (char& ch : spelling) ch = (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
      if (!taken) entries.push_back({spelling, record});
    }
  }
  // The test compares the walk with this vector index by index, so it has to be in the order of
  // the leaf chain.
  fixture_sort(entries);
  return entries;
}

// The bytes stored for entry i: equal neighbours in one leaf share the
// first one's copy.
std::string stored_key(const std::vector<FixtureEntry>& entries, size_t i, int per_leaf) {
  // The integer division rounds down to the first entry of the leaf: with 6 per leaf, entry 13
  // gives 13 / 6 * 6 = 12. Sharing stops there because a leaf holds its own key bytes.
  const size_t leaf_start = i / per_leaf * per_leaf;
  size_t owner = i;
  while (owner > leaf_start && fold_equal(entries[owner - 1].key, entries[i].key)) --owner;
  return entries[owner].key;
}

// Checks one tree in three passes: forward over the leaf chain, back again, then a search for each
// entry. The backward pass starts from the after-last state that the forward pass leaves, so their
// order matters.
TEST_P(ShapeTest, WalksFindsAndStepsOverEveryEntry) {
  const Shape shape = GetParam();
  const unsigned seed = 4242;
  const std::vector<FixtureEntry> entries = make_entries(shape, seed);
  FixtureImage image =
      fixture_build(fixture_tree_from_entries(shape.node_size, entries, shape.per_leaf, shape.fanout));
  ASSERT_EQ(image.error, "") << shape.name;
  // Makes sure the tree really has the depth the shape is meant to cover. A fixture that packed
  // nodes differently would otherwise leave the deep descents untested without notice.
  ASSERT_EQ(image.blocks.size(), shape.levels) << shape.name;
  IndexHandle* h = open_image(image, std::string(shape.name) + ".idx");
  ASSERT_NE(h, nullptr);
  SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));

  // Forward.
  int32_t record = 0;
  size_t i = 0;
  // i advances together with the cursor, so after the loop it is the number of entries delivered.
  // An error ends the loop as well, and the count check below then exposes the missing entries.
  for (int16_t r = index_first(h, &record); r == IX_OK; r = index_next(h, &record), ++i) {
    // Stops the test before entries[i] is read past the end if the walk delivers more than was
    // stored.
    ASSERT_LT(i, entries.size());
    EXPECT_EQ(record, entries[i].record) << i;
    uint8_t key[64];
    ASSERT_EQ(index_current_key(h, key, 64), IX_OK);
    // The stored spelling may differ from the entry's own, but keys equal under folding have the
    // same length, so the entry's size also fits the stored bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), entries[i].key.size()),
              stored_key(entries, i, shape.per_leaf));
    // The longest key here is 40 bytes, below the maximum of 64, so a terminating zero must follow
    // it.
    EXPECT_EQ(key[entries[i].key.size()], 0);
  }
  EXPECT_EQ(i, entries.size());
  EXPECT_EQ(index_next(h, &record), IX_AFTER_LAST);
  EXPECT_EQ(index_current(h, &record), IX_AFTER_LAST);
  // Back from after the last entry.
  i = entries.size();
  for (int16_t r = index_prev(h, &record); r == IX_OK; r = index_prev(h, &record)) {
    ASSERT_GT(i, 0u);
    --i;
    EXPECT_EQ(record, entries[i].record) << i;
  }
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(index_prev(h, &record), IX_BEFORE_FIRST);
  // From before the first entry a forward step goes to the first entry, not past it.
  EXPECT_EQ(index_next(h, &record), IX_OK);
  EXPECT_EQ(record, entries.front().record);

  // Every entry by key and record; every key lands on its lowest record.
  for (size_t e = 0; e < entries.size(); ++e) {
    const FixtureEntry& entry = entries[e];
    // In and out: the record position to look for, then the position of the entry the cursor
    // landed on.
    int32_t in_out = entry.record;
    ASSERT_EQ(index_find_entry(h, bytes_of(entry.key), length_of(entry.key), &in_out), IX_FOUND) << e;
    EXPECT_EQ(in_out, entry.record);
    EXPECT_EQ(key_under(h), stored_key(entries, e, shape.per_leaf));
    // index_find looks for (key, record position 0): the first entry of the
    // key's run whose record is not negative, or whatever follows the run.
    size_t landing = e;
    while (landing > 0 && fold_equal(entries[landing - 1].key, entry.key)) --landing;
    // For a run with records -20, 5 and 9 the landing entry is the one with 5. For a run with only
    // -20 and -3 it is the first entry of the next key, which is reported as not found, or the end
    // of the index if no key follows.
    while (landing < entries.size() && fold_equal(entries[landing].key, entry.key) &&
           entries[landing].record < 0)
      ++landing;
    // No generated record goes below -100, so an unchanged -999 proves that nothing was delivered.
    int32_t found = -999;
    const int16_t found_result = index_find(h, bytes_of(entry.key), length_of(entry.key), &found);
    if (landing == entries.size()) {
      EXPECT_EQ(found_result, IX_AFTER_LAST) << e;
      EXPECT_EQ(found, -999);
    } else {
      EXPECT_EQ(found_result, fold_equal(entries[landing].key, entry.key) ? IX_FOUND : IX_NOT_FOUND) << e;
      EXPECT_EQ(found, entries[landing].record) << e;
    }
    // One past the entry: the next entry in order, or after the last.
    int32_t past = entry.record + 1;
    // Asking for record 5 + 1 when the same key also has 6 finds it exactly. If the next record is
    // 9, the cursor lands on 9, the result is not found, and past changes from 6 to 9.
    const int16_t r = index_find_entry(h, bytes_of(entry.key), length_of(entry.key), &past);
    if (e + 1 == entries.size()) {
      EXPECT_EQ(r, IX_AFTER_LAST);
    } else {
      // Positions are whole numbers, so no entry can lie between (key, record) and (key, record +
      // 1). The next entry in order is therefore the landing place in both cases.
      const bool same = fold_equal(entries[e + 1].key, entry.key) && entries[e + 1].record == entry.record + 1;
      EXPECT_EQ(r, same ? IX_FOUND : IX_NOT_FOUND) << e;
      EXPECT_EQ(past, entries[e + 1].record) << e;
    }
  }
}

// The level counts come from dividing and rounding up. four_levels has 81 entries: 27 leaves, then
// 9, 3 and 1 nodes. smallest_nodes has 40 entries: 20 leaves, then 10, 5, 3, 2 and 1, so 6 levels.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    ::testing::Values(Shape{"one_leaf", 512, 12, 12, 4, 20, 1},
                      Shape{"two_levels", 512, 40, 6, 10, 20, 2},
                      Shape{"three_levels", 512, 60, 4, 4, 40, 3},
                      Shape{"four_levels", 512, 81, 3, 3, 30, 4},
                      Shape{"smallest_nodes", 38, 40, 2, 2, 2, 6}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// Three leaves: [aaa/1, dup/100], [dup/300, dup/500], [mmm/2, zzz/7] under
// one root, built from entries given out of order.
FixtureImage duplicates_image() {
  // The run of equal keys crosses a leaf boundary on purpose. DUP/300 opens the second leaf, so
  // its capitals are the copy stored there, and dup/500 shares them.
  return fixture_build(fixture_tree_from_entries(
      512,
      {{fixture_text_key("dup"), 500}, {fixture_text_key("zzz"), 7}, {fixture_text_key("dup"), 100},
       {fixture_text_key("aaa"), 1}, {fixture_text_key("DUP"), 300}, {fixture_text_key("mmm"), 2}},
      2, 3));
}

TEST_F(SearchTest, DuplicatesComeOutByRecordPosition) {
  IndexHandle* h = open_image(duplicates_image(), "dups.idx");
  ASSERT_NE(h, nullptr);
  const std::string dup = fixture_text_key("dup");
  int32_t record = 0;
  ASSERT_EQ(index_find(h, bytes_of(dup), length_of(dup), &record), IX_FOUND);
  EXPECT_EQ(record, 100);
  // 300 and 500 come from the second leaf, 2 and 7 from the third, so the steps cross both leaf
  // boundaries.
  for (int32_t expected : {300, 500, 2, 7}) {
    ASSERT_EQ(index_next(h, &record), IX_OK);
    EXPECT_EQ(record, expected);
  }
  EXPECT_EQ(index_next(h, &record), IX_AFTER_LAST);
  EXPECT_EQ(index_next(h, &record), IX_AFTER_LAST);  // and stays there

  // A stored key with a record position that is not stored.
  record = 200;
  // Position 200 falls between dup/100, the last entry of the first leaf, and DUP/300, the first
  // of the second. The search must give the entry after the gap even though it lies in another
  // leaf.
  EXPECT_EQ(index_find_entry(h, bytes_of(dup), length_of(dup), &record), IX_NOT_FOUND);
  EXPECT_EQ(record, 300);
  // The cursor delivers the key as it is stored, not as the caller spelled it.
  EXPECT_EQ(key_under(h), "DUP");
  record = 600;
  EXPECT_EQ(index_find_entry(h, bytes_of(dup), length_of(dup), &record), IX_NOT_FOUND);
  EXPECT_EQ(record, 2);  // mmm, the next key
  record = 100;
  EXPECT_EQ(index_find_entry(h, bytes_of(dup), length_of(dup), &record), IX_FOUND);
  EXPECT_EQ(record, 100);
}

TEST_F(SearchTest, KeysBetweenBelowAndAboveTheStoredOnes) {
  IndexHandle* h = open_image(duplicates_image(), "between.idx");
  ASSERT_NE(h, nullptr);
  // A search that misses still moves the cursor and delivers the record of the next entry in
  // order; record is that position. Fixture keys end in a zero byte, which takes part in the
  // comparison: plain "dup" is a prefix of the stored key and so sorts before it.
  struct Case {
    std::string key;
    int16_t result;
    int32_t record;
  } cases[] = {
      {fixture_text_key("bbb"), IX_NOT_FOUND, 100},  // between aaa and dup
      {fixture_text_key("du"), IX_NOT_FOUND, 100},   // a prefix sorts first
      {fixture_text_key("dupe"), IX_NOT_FOUND, 2},
      {"dup", IX_NOT_FOUND, 100},                    // without its zero byte: shorter
      {"", IX_NOT_FOUND, 1},                         // below everything: the first entry
      {fixture_text_key("a"), IX_NOT_FOUND, 1},
      {fixture_text_key("MMM"), IX_FOUND, 2},
  };
  for (const Case& c : cases) {
    int32_t record = -1;
    EXPECT_EQ(index_find(h, bytes_of(c.key), length_of(c.key), &record), c.result) << c.key;
    EXPECT_EQ(record, c.record) << c.key;
  }
  const std::string above = fixture_text_key("zzzz");
  int32_t record = -1;
  EXPECT_EQ(index_find(h, bytes_of(above), length_of(above), &record), IX_AFTER_LAST);
  // Landing after the last entry delivers nothing, so the marker stays.
  EXPECT_EQ(record, -1);
  EXPECT_EQ(index_current(h, &record), IX_AFTER_LAST);
  EXPECT_EQ(record, -1);
  EXPECT_EQ(index_prev(h, &record), IX_OK);
  EXPECT_EQ(record, 7);
  EXPECT_EQ(index_first(h, &record), IX_OK);
  // Stepping back from the first entry leaves the index, and a second step back stays outside. One
  // step forward then returns to the first entry.
  EXPECT_EQ(index_prev(h, &record), IX_BEFORE_FIRST);
  EXPECT_EQ(index_prev(h, &record), IX_BEFORE_FIRST);
  EXPECT_EQ(index_next(h, &record), IX_OK);
  EXPECT_EQ(record, 1);
  EXPECT_EQ(index_last(h, &record), IX_OK);
  EXPECT_EQ(record, 7);
}

TEST_F(SearchTest, AKeyAboveALeafsLastEntryLandsOnTheNextLeaf) {
  // The root's separator c/1 is stale (that entry was deleted): the second
  // leaf now starts at c/3.
  FixtureTree tree;
  // The outer list runs from root to leaves: one root node with a single separator, then two
  // leaves with two entries each.
  tree.levels = {{{{{"c", 1}}}}, {{{{"a", 1}, {"b", 5}}}, {{{"c", 3}, {"d", 2}}}}};
  FixtureImage image = fixture_build(tree);
  IndexHandle* h = open_image(image, "boundary.idx");
  ASSERT_NE(h, nullptr);
  // The pair searched for is (b, 9). It sorts below the separator c/1, so the descent goes to the
  // first leaf, whose last entry b/5 is still lower. The cursor must then move to slot 0 of the
  // second leaf, c/3.
  int32_t record = 9;
  EXPECT_EQ(index_find_entry(h, bytes_of(std::string("b")), 1, &record), IX_NOT_FOUND);
  EXPECT_EQ(record, 3);
  EXPECT_EQ(h->cursor.state, IX_OK);
  EXPECT_EQ(h->cursor.leaf, image.blocks[1][1]);
  EXPECT_EQ(h->cursor.slot, 0);
  // The pair (b, 0) lies below b/5, so this time the landing place is inside the first leaf.
  EXPECT_EQ(index_find(h, bytes_of(std::string("b")), 1, &record), IX_FOUND);
  EXPECT_EQ(record, 5);
  EXPECT_EQ(h->cursor.leaf, image.blocks[1][0]);
  EXPECT_EQ(h->cursor.slot, 1);
  // The pair (C, 0) also descends into the first leaf and moves on to c/3. index_find compares
  // only the key, and C equals c under folding, so the result is found although the record
  // differs.
  EXPECT_EQ(index_find(h, bytes_of(std::string("C")), 1, &record), IX_FOUND);  // below c/1, yet c/3
  EXPECT_EQ(record, 3);
  EXPECT_EQ(h->cursor.leaf, image.blocks[1][1]);
  // Stepping back across the boundary finds the last slot of the first leaf.
  EXPECT_EQ(index_prev(h, &record), IX_OK);
  EXPECT_EQ(record, 5);
  EXPECT_EQ(h->cursor.leaf, image.blocks[1][0]);
  EXPECT_EQ(h->cursor.slot, 1);
}

TEST_F(SearchTest, CurrentKeyCopiesUpToTheMaximumAndTerminatesShorterKeys) {
  const std::string long_key(40, 'k'), short_key = "short";
  FixtureTree tree;
  // A single leaf is root and leaf at once. Its keys are 40 and 5 bytes long, one above and one
  // below the maximum of 32.
  tree.levels = {{{{{long_key, 1}, {short_key, 2}}}}};
  IndexHandle* h = open_image(fixture_build(tree), "keys.idx");
  ASSERT_NE(h, nullptr);
  int32_t record = 0;
  ASSERT_EQ(index_first(h, &record), IX_OK);
  uint8_t buffer[48];
  // The fill pattern shows which bytes the call leaves alone.
  std::memset(buffer, 0xAA, sizeof buffer);
  // The copy stops at 32 of 40 bytes and the result is still IX_OK, so a caller cannot tell from
  // the status that the key was cut.
  EXPECT_EQ(index_current_key(h, buffer, 32), IX_OK);
  EXPECT_EQ(index_last_op, OP_CURRENT_KEY);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 32), std::string(32, 'k'));
  EXPECT_EQ(buffer[32], 0xAA);  // no terminator when the key fills the maximum
  ASSERT_EQ(index_next(h, &record), IX_OK);
  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(index_current_key(h, buffer, 32), IX_OK);
  EXPECT_EQ(std::memcmp(buffer, "short", 5), 0);
  EXPECT_EQ(buffer[5], 0);
  EXPECT_EQ(buffer[6], 0xAA);
  std::memset(buffer, 0xAA, sizeof buffer);
  // A key of 5 bytes with a maximum of 5 leaves no room for a terminator; a zero is added only
  // when the key is shorter than the maximum.
  EXPECT_EQ(index_current_key(h, buffer, 5), IX_OK);  // exactly the maximum
  EXPECT_EQ(buffer[5], 0xAA);
  // Reading the key does not move the cursor, so the second entry is still current.
  EXPECT_EQ(index_current(h, &record), IX_OK);
  EXPECT_EQ(index_last_op, OP_CURRENT);
  EXPECT_EQ(record, 2);
}

TEST_F(SearchTest, EachHandleHasItsOwnCursor) {
  FixtureImage image = duplicates_image();
  IndexHandle* a = open_image(image, "cursors.idx");
  IndexHandle* b = open_image(image, "cursors.idx");  // the same file again
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both handles share one open file, so a cursor kept with the file instead of the handle would
  // be moved by the other handle.
  EXPECT_EQ(a->file, b->file);
  int32_t ra = 0, rb = 0;
  ASSERT_EQ(index_last(a, &ra), IX_OK);
  ASSERT_EQ(index_first(b, &rb), IX_OK);
  ASSERT_EQ(index_next(b, &rb), IX_OK);
  EXPECT_EQ(ra, 7);
  EXPECT_EQ(rb, 100);
  // The moves through b happened after a was placed on the last entry, and a must still stand
  // there.
  EXPECT_EQ(index_current(a, &ra), IX_OK);
  EXPECT_EQ(ra, 7);
}

// A comparison in plain byte order that returns exactly -1, 0 or 1. memcmp promises only a sign,
// hence the mapping. When the common part is equal, the shorter key sorts first.
int16_t case_sensitive(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb) {
  const int r = std::memcmp(a, b, la < lb ? la : lb);
  if (r != 0) return r < 0 ? -1 : 1;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

TEST_F(SearchTest, TheOpenersComparisonDecidesTheOrder) {
  // In byte order 'B' (42h) sorts before 'a' (61h); folded it would not.
  FixtureTree tree;
  tree.share_equal_keys = false;
  tree.levels = {{{{{"B", 1}, {"a", 2}, {"b", 3}}}}};
  IndexHandle* h = open_image(fixture_build(tree), "custom.idx", case_sensitive);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->compare, case_sensitive);
  int32_t record = 0;
  EXPECT_EQ(index_find(h, bytes_of(std::string("a")), 1, &record), IX_FOUND);
  EXPECT_EQ(record, 2);
  EXPECT_EQ(index_find(h, bytes_of(std::string("b")), 1, &record), IX_FOUND);
  EXPECT_EQ(record, 3);
  // 'A' (41h) lies below each stored key in byte order, so the search lands on B/1. Under folding
  // it would equal "a" and be found.
  EXPECT_EQ(index_find(h, bytes_of(std::string("A")), 1, &record), IX_NOT_FOUND);
  EXPECT_EQ(record, 1);
}

TEST_F(SearchTest, AFailedBlockReadLeavesTheCursorWhereItWas) {
  IndexHandle* h = open_image(duplicates_image(), "readfail.idx");
  ASSERT_NE(h, nullptr);
  int32_t record = 0;
  ASSERT_EQ(index_first(h, &record), IX_OK);
  // Push every block out of the pool, then make the next read fail.
  ASSERT_EQ(cache_remove_buffers(index_library.pool, 100), 8);
  // The new buffers hold no blocks, so the next pin has to read from the file. Without this step
  // the leaves could come from the pool and the fault would never be met.
  ASSERT_EQ(cache_add_buffers(index_library.pool, 8), 8);
  const IndexCursor before = h->cursor;
  const std::string key = fixture_text_key("mmm");
  // The fault has to persist through the six failing calls below, until file_fault_disarm.
  file_fault_arm(1, FAULT_FAIL, true);
  EXPECT_EQ(index_find(h, bytes_of(key), length_of(key), &record), IX_ERROR);
  EXPECT_EQ(index_error, IXE_GET);
  // The site tells which access failed. The numbers expected here are 20 for the search descent,
  // 16 for a step forward, 17 for a step back, 13 for reading the record, 15 for reading the key
  // and 14 for the last leaf.
  EXPECT_EQ(index_error_site, 20);
  EXPECT_EQ(index_next(h, &record), IX_ERROR);
  EXPECT_EQ(index_error_site, 16);
  EXPECT_EQ(index_prev(h, &record), IX_ERROR);
  EXPECT_EQ(index_error_site, 17);
  EXPECT_EQ(index_current(h, &record), IX_ERROR);
  EXPECT_EQ(index_error_site, 13);
  uint8_t buffer[32];
  EXPECT_EQ(index_current_key(h, buffer, 32), IX_ERROR);
  EXPECT_EQ(index_error_site, 15);
  // Searches and steps pin the block they need before they touch the cursor, so a read that fails
  // there leaves all three fields as they were.
  EXPECT_EQ(h->cursor.state, before.state);
  EXPECT_EQ(h->cursor.leaf, before.leaf);
  EXPECT_EQ(h->cursor.slot, before.slot);
  EXPECT_EQ(index_last(h, &record), IX_ERROR);
  EXPECT_EQ(index_error_site, 14);
  file_fault_disarm();
  // The cursor still stands on aaa/1, so the walk carries on with dup/100 as if the failed calls
  // had not happened.
  EXPECT_EQ(index_next(h, &record), IX_OK);
  EXPECT_EQ(record, 100);
}

// ---------------------------------------------------------------------------
// Damaged files: each damage gives a clean failure where it is met.

// Four levels over 24 entries: root, 2 branch nodes, 4 branch nodes, 8 leaves.
FixtureImage deep_image() {
  std::vector<FixtureEntry> entries;
  // Entry i has the letter 'a' + i twice as its key and i as its record. With three entries per
  // leaf it lies in leaf i / 3: "ee" is record 4 in the second leaf.
  for (int i = 0; i < 24; ++i) entries.push_back({fixture_text_key(std::string(2, char('a' + i)).c_str()), i});
  return fixture_build(fixture_tree_from_entries(512, entries, 3, 2));
}

// Each case damages a copy of one sound image, runs one operation and expects the error at the
// access that first meets the damage.
TEST_F(SearchTest, DamagedNodesFailCleanly) {
  const FixtureImage base = deep_image();
  ASSERT_EQ(base.error, "");
  ASSERT_EQ(base.blocks.size(), 4u);
  const uint16_t ns = 512;
  const uint32_t root = base.blocks[0][0];
  const uint32_t first_leaf = base.blocks[3][0];
  const uint32_t last_leaf = base.blocks[3][7];
  // The damages add field offsets to this. In a node, +0 is a branch's first child or a leaf's
  // mark, +4 the previous leaf, +8 the next leaf, +12 the entry count and +14 the key start. An
  // entry has its key offset at +0, the key length at +2 and, in a branch, the child at +8.
  auto node_at = [&](uint32_t block) { return fixture_block_offset(ns, block); };
  const std::string first_key = fixture_text_key("aa");  // in the first leaf
  const std::string last_key = fixture_text_key("xx");   // in the last leaf
  using Bytes = std::vector<uint8_t>;
  // FIND_FIRST follows the first child of each branch and FIND_LAST the last, so a damaged link
  // must lie on the matching path. WALK and BACK follow the leaf chain, and FIRST_KEY reads the
  // key of the first entry.
  enum Op { FIND_FIRST, FIND_LAST, WALK, BACK, FIRST_KEY };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    Op op;
    // The site depends on who pins the bad block. A forward step that lands on one reports 13,
    // since the record is read by a separate pin. A backward step pins the previous leaf itself
    // and reports 17.
    int16_t error, site;
  } cases[] = {
      {"leaf count beyond its block", [&](Bytes& b) { fixture_put_u16(b, node_at(first_leaf) + 12, 200); },
       FIND_FIRST, IXE_DAMAGED, 20},
      {"leaf count negative", [&](Bytes& b) { fixture_put_u16(b, node_at(first_leaf) + 12, 0xFFFF); },
       WALK, IXE_DAMAGED, 13},
      {"key offsets past the block",
       [&](Bytes& b) {
         // All three entries are changed, so it does not matter which of them the search compares
         // first.
         for (int s = 0; s < 3; ++s) fixture_put_u16(b, fixture_entry_offset(ns, first_leaf, s, true), 600);
       },
       FIND_FIRST, IXE_DAMAGED, 20},
      {"key lengths past the block",
       [&](Bytes& b) {
         // index_first reads only the record position and still succeeds. The length is met when
         // the key is copied, hence site 15.
         for (int s = 0; s < 3; ++s) fixture_put_u16(b, fixture_entry_offset(ns, first_leaf, s, true) + 2, 0xFFFF);
       },
       FIRST_KEY, IXE_DAMAGED, 15},
      {"key offset below key start",
       [&](Bytes& b) { fixture_put_u16(b, fixture_entry_offset(ns, first_leaf, 0, true), 17); },
       FIRST_KEY, IXE_DAMAGED, 15},
      {"key start past the block", [&](Bytes& b) { fixture_put_u16(b, node_at(root) + 14, 513); },
       FIND_FIRST, IXE_DAMAGED, 20},
      {"branch entry child past the last block",
       [&](Bytes& b) { fixture_put_u32(b, fixture_entry_offset(ns, root, 0, false) + 8, 999); },
       FIND_LAST, IXE_DAMAGED, 20},
      {"branch child0 of 0", [&](Bytes& b) { fixture_put_u32(b, node_at(base.blocks[2][0]), 0); },
       FIND_FIRST, IXE_DAMAGED, 20},
      {"child link back up to the root",
       [&](Bytes& b) { fixture_put_u32(b, node_at(base.blocks[2][0]), root); }, FIND_FIRST, IXE_DAMAGED, 20},
      {"child link to itself",
       [&](Bytes& b) {
         // The search for the last key comes through this very entry, so it would descend into the
         // same node forever. The depth limit of the search ends it.
         fixture_put_u32(b, fixture_entry_offset(ns, base.blocks[1][1], 0, false) + 8, base.blocks[1][1]);
       },
       FIND_LAST, IXE_DAMAGED, 20},
      {"leaf next past the last block", [&](Bytes& b) { fixture_put_u32(b, node_at(first_leaf) + 8, 0x7FFF); },
       WALK, IXE_DAMAGED, 13},
      {"leaf next to a branch node", [&](Bytes& b) { fixture_put_u32(b, node_at(first_leaf) + 8, root); },
       WALK, IXE_DAMAGED, 13},
      {"leaf next to itself", [&](Bytes& b) { fixture_put_u32(b, node_at(first_leaf) + 8, first_leaf); },
       WALK, IXE_DAMAGED, 16},
      {"leaf prev to itself", [&](Bytes& b) { fixture_put_u32(b, node_at(last_leaf) + 4, last_leaf); },
       BACK, IXE_DAMAGED, 17},
      {"leaf prev to a branch node", [&](Bytes& b) { fixture_put_u32(b, node_at(last_leaf) + 4, root); },
       BACK, IXE_DAMAGED, 17},
      {"first leaf is a branch node",
       [&](Bytes& b) {
         // Offset 10 of the header names the first leaf and offset 14 the last. The header is
         // sealed again after the change because the case needs a file that still opens.
         fixture_put_u32(b, 10, root);
         fixture_seal_header(b);
       },
       WALK, IXE_DAMAGED, 13},
      {"last leaf is block 0",
       [&](Bytes& b) {
         fixture_put_u32(b, 14, 0);
         fixture_seal_header(b);
       },
       BACK, IXE_DAMAGED, 14},
  };
  // Gives each case a file name of its own.
  int n = 0;
  for (const Case& c : cases) {
    Bytes bytes = base.bytes;
    c.damage(bytes);
    FixtureImage image = base;
    image.bytes = bytes;
    IndexHandle* h = open_image(image, "damaged" + std::to_string(n++) + ".idx");
    ASSERT_NE(h, nullptr) << c.what;
    int32_t record = -5;
    int16_t r = 0;
    switch (c.op) {
      case FIND_FIRST:
        r = index_find(h, bytes_of(first_key), length_of(first_key), &record);
        break;
      case FIND_LAST:
        r = index_find(h, bytes_of(last_key), length_of(last_key), &record);
        break;
      case WALK:
        r = index_first(h, &record);
        // 24 entries need 23 steps, so 100 is ample. A walk caught in a ring of leaves ends here
        // with IX_OK and fails the check for IX_ERROR below.
        for (int steps = 0; r == IX_OK && steps < 100; ++steps) r = index_next(h, &record);
        break;
      case BACK:
        r = index_last(h, &record);
        for (int steps = 0; r == IX_OK && steps < 100; ++steps) r = index_prev(h, &record);
        break;
      case FIRST_KEY: {
        r = index_first(h, &record);
        uint8_t key[32];
        // The key is read only after a successful positioning, so that an earlier error is not
        // replaced by a later one.
        if (r == IX_OK) r = index_current_key(h, key, 32);
        break;
      }
    }
    EXPECT_EQ(r, IX_ERROR) << c.what;
    EXPECT_EQ(index_error, c.error) << c.what;
    EXPECT_EQ(index_error_site, c.site) << c.what;
    // Closing is expected to succeed even after the operation failed.
    close(h);
  }
}

// The lowest branch on the left leads back to the root, so going down by first children never
// meets a leaf. The function must give up and return block 0, which names no node.
TEST_F(SearchTest, ALoopInTheTreeEndsTheLeftmostWalk) {
  FixtureImage image = deep_image();
  fixture_put_u32(image.bytes, fixture_block_offset(512, image.blocks[2][0]), image.blocks[0][0]);
  IndexHandle* h = open_image(image, "loop.idx");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(node_leftmost_leaf(h, image.blocks[0][0]), 0u);
  EXPECT_EQ(index_error, IXE_DAMAGED);
  EXPECT_EQ(index_error_site, 31);
}

// Random damage anywhere in the nodes: whatever happens, every call returns
// a status of its own range, and nothing is read or written outside a buffer
// (the sanitizer build watches that).
TEST_F(SearchTest, RandomDamageNeverCrashesOrHangs) {
  const unsigned seed = 2024;
  std::mt19937 random(seed);
  const FixtureImage base = deep_image();
  const std::string path = fixture_temp_path("random.idx");
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    std::vector<uint8_t> bytes = base.bytes;
    const int flips = 1 + int(random() % 8);
    for (int f = 0; f < flips; ++f) {
      // The first 512 bytes, the header block, are left out, so that most rounds get past opening
      // and reach the search code.
      const size_t at = 512 + random() % (bytes.size() - 512);
      // Mostly small numbers into fields, sometimes any byte.
      bytes[at] = random() % 2 ? uint8_t(random()) : uint8_t(random() % 16);
    }
    if (round % 10 == 0) {  // the header too, resealed
      bytes[2 + random() % 22] = uint8_t(random() % 16);
      fixture_seal_header(bytes);
    }
    ASSERT_TRUE(fixture_write_file(path, bytes));
    IndexHandle* h = index_open(path.c_str(), nullptr);
    // Refusing the file is a valid outcome for a damaged header, and there is then no handle to
    // use or close.
    if (h == nullptr) continue;
    int32_t record;
    // A heap block of exactly the maximum lets the sanitizer notice a single byte written past it.
    std::unique_ptr<uint8_t[]> key(new uint8_t[32]);
    auto in_range = [](int16_t r) { return r >= -3 && r <= 3 && r != 0; };
    int16_t r = index_first(h, &record);
    // Damaged links can form a ring, so the walk is cut off after 200 steps. The IX_OK left in r
    // then still counts as in range.
    for (int steps = 0; r == IX_OK && steps < 200; ++steps) {
      ASSERT_TRUE(in_range(index_current_key(h, key.get(), 32)));
      r = index_next(h, &record);
    }
    ASSERT_TRUE(in_range(r));
    r = index_last(h, &record);
    for (int steps = 0; r == IX_OK && steps < 200; ++steps) r = index_prev(h, &record);
    ASSERT_TRUE(in_range(r));
    for (int probe = 0; probe < 10; ++probe) {
      // Letters run to z while the stored keys end at xx, so some probes fall above all the keys
      // of the undamaged image.
      const std::string k = fixture_text_key(std::string(2, char('a' + random() % 26)).c_str());
      // Only the first call is sure to see this value: index_find may overwrite it, and
      // index_find_entry then searches for whatever record was delivered.
      record = int32_t(random() % 30);
      ASSERT_TRUE(in_range(index_find(h, bytes_of(k), length_of(k), &record)));
      ASSERT_TRUE(in_range(index_find_entry(h, bytes_of(k), length_of(k), &record)));
      ASSERT_TRUE(in_range(index_next(h, &record)));
      ASSERT_TRUE(in_range(index_prev(h, &record)));
      ASSERT_TRUE(in_range(index_current_key(h, key.get(), 32)));
    }
    // This handle was opened directly and is not in open_, so TearDown would not close it.
    ASSERT_EQ(index_close(h), 1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Peeking at the entries ahead of the cursor, for a walk's read-ahead.

TEST_F(SearchTest, PeekingAheadListsTheFollowingPositionsAndMovesNothing) {
  IndexHandle* h = open_image(deep_image(), "peek.idx");  // records 0 to 23 in key order
  ASSERT_NE(h, nullptr);
  int32_t record = 0;
  ASSERT_EQ(index_first(h, &record), IX_OK);
  for (int at = 0; at < 24; ++at) {
    SCOPED_TRACE("cursor on entry " + std::to_string(at));
    // The maximums cover a list within one leaf, lists across leaves and one longer than the
    // index. From entry 0 a maximum of 5 takes 1 and 2 from the cursor's own leaf and 3 to 5 from
    // the next.
    for (int16_t maximum : {1, 2, 5, 30}) {
      const IndexCursor before = h->cursor;
      // Values set by hand, so the checks below can tell that the peek put all three back.
      index_error = 99;
      index_error_site = 77;
      index_last_op = OP_CURRENT;
      int32_t positions[32] = {};
      const int16_t count = index_peek_following(h, positions, maximum);
      // 23 - at entries follow the cursor: on entry 21 a maximum of 5 yields only 2, and on the
      // last entry nothing.
      const int expected = std::min<int>(maximum, 23 - at);
      ASSERT_EQ(count, expected) << "maximum " << maximum;
      for (int i = 0; i < count; ++i) EXPECT_EQ(positions[i], at + 1 + i);
      EXPECT_EQ(h->cursor.leaf, before.leaf);
      EXPECT_EQ(h->cursor.slot, before.slot);
      EXPECT_EQ(index_error, 99);
      EXPECT_EQ(index_error_site, 77);
      EXPECT_EQ(index_last_op, OP_CURRENT);
    }
    // Moves to the entry the next round expects. The last round steps off the end, which is the
    // state the first check after the loop needs.
    EXPECT_EQ(index_next(h, &record), at < 23 ? IX_OK : IX_AFTER_LAST);
  }
  // Off every entry, or with no room, nothing.
  int32_t positions[4];
  EXPECT_EQ(index_peek_following(h, positions, 4), 0);
  ASSERT_EQ(index_first(h, &record), IX_OK);
  EXPECT_EQ(index_peek_following(h, positions, 0), 0);
  EXPECT_EQ(index_peek_following(nullptr, positions, 4), 0);
}

TEST_F(SearchTest, PeekingAheadStopsAtADamagedLeafWithoutAnError) {
  const FixtureImage base = deep_image();
  ASSERT_EQ(base.error, "");
  const uint16_t ns = 512;
  using Bytes = std::vector<uint8_t>;
  // Leaves of three entries: the second leaf holds records 3 to 5, the
  // third 6 to 8.
  const uint32_t second = base.blocks[3][1], third = base.blocks[3][2];
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    // Entries 1 and 2 come from the first leaf, 3 to 5 from the second, so a stop after the second
    // leaf gives 5. A link outside the file makes the second leaf itself be refused when it is
    // pinned, so its whole entries are not listed and only 2 remain.
    int16_t expected;  // positions listed from the first entry
  } cases[] = {
      {"third leaf's count beyond its block",
       [&](Bytes& b) { fixture_put_u16(b, fixture_block_offset(ns, third) + 12, 200); }, 5},
      {"third leaf no leaf", [&](Bytes& b) { fixture_put_u32(b, fixture_block_offset(ns, third), 1); },
       5},
      {"second leaf leads back to itself",
       [&](Bytes& b) { fixture_put_u32(b, fixture_block_offset(ns, second) + 8, second); }, 5},
      {"second leaf's link beyond the file",
       [&](Bytes& b) { fixture_put_u32(b, fixture_block_offset(ns, second) + 8, 9999); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureImage image = base;
    c.damage(image.bytes);
    IndexHandle* h = open_image(image, std::string("peek_damage.idx"));
    ASSERT_NE(h, nullptr);
    int32_t record = -1;
    ASSERT_EQ(index_first(h, &record), IX_OK);
    // Cleared so that any error the peek left behind would show below.
    index_error = 0;
    index_error_site = 0;
    int32_t positions[30] = {};
    const int16_t count = index_peek_following(h, positions, 30);
    EXPECT_EQ(count, c.expected);
    // What was listed before the stop must still be right and in order.
    for (int i = 0; i < count; ++i) EXPECT_EQ(positions[i], i + 1);
    EXPECT_EQ(index_error, 0);
    EXPECT_EQ(index_error_site, 0);
    // The cases share one file name, and opening a file that is still open would join it, so each
    // handle must be closed before the next image is written.
    close(h);
  }
}
