#include <gtest/gtest.h>

#include <cstring>

#include "store/record/record.h"

namespace {

KeyBuffer entry(const char* text, int32_t position) {
  KeyBuffer key{};
  std::strncpy(key.key_text, text, sizeof key.key_text - 1);
  key.record_position = position;
  return key;
}

TEST(RecordWalk, EachEntryMustFollowTheLastInIndexOrder) {
  struct Case {
    const char* what;
    const char* key;
    int32_t position;
    bool follows;
  };
  // After ("Mary", 500): keys compare without letter case and a shorter key
  // first; equal keys by record position.
  const Case cases[] = {
      {"a later key", "Nina", 10, true},
      {"a longer key it begins", "Maryann", 0, true},
      {"the same key further on", "Mary", 501, true},
      {"the same key in other case further on", "MARY", 900, true},
      {"the same entry again", "Mary", 500, false},
      {"the same key further back", "mary", 499, false},
      {"an earlier key", "Alan", 9000, false},
      {"a shorter key it extends", "Mar", 9000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordWalk walk{};
    ASSERT_TRUE(record_walk_advance(&walk, entry("Mary", 500)));  // the first always follows
    EXPECT_EQ(record_walk_advance(&walk, entry(c.key, c.position)), c.follows);
    // A refused entry leaves the walk where it was.
    const char* last = c.follows ? c.key : "Mary";
    EXPECT_STREQ(walk.key_text, last);
    EXPECT_EQ(walk.record_position, c.follows ? c.position : 500);
  }
}

TEST(RecordWalk, KeyTextFillingItsSlotIsReadWithinIt) {
  KeyBuffer full{};
  std::memset(full.key_text, 'z', sizeof full.key_text);  // no terminator
  RecordWalk walk{};
  ASSERT_TRUE(record_walk_advance(&walk, full));
  EXPECT_EQ(std::strlen(walk.key_text), static_cast<size_t>(KEY_TEXT_BYTES));
  EXPECT_FALSE(record_walk_advance(&walk, full));
}

}  // namespace
