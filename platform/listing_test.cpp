#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace {

// Pieces of every size, a run longer than the collecting buffer among
// them, reach standard output whole and in order, flushed or not.
TEST(ListingTest, PiecesReachTheOutputWholeAndInOrder) {
  console_script_begin();
  console_script_output_clear();
  static ListingText text;
  listing_begin(&text);
  std::string expected;
  const std::string long_run(20000, 'L');
  const std::string pieces[] = {"\n01  02  ", "NAME.ZIP", std::string(8000, 'a'), long_run,
                                "\x01\x0D\xFF", "", "end\n"};
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < std::size(pieces); ++i) {
      if (i % 2 == 0)
        listing_fixed(&text, pieces[i].data(), pieces[i].size());
      else
        listing_stored(&text, pieces[i].data(), pieces[i].size());
      expected += pieces[i];
    }
    if (round == 1) listing_flush(&text);
  }
  listing_flush(&text);
  EXPECT_TRUE(std::string(console_script_output(), expected.size()) == expected);
  EXPECT_EQ(std::string(console_script_output()).size(), expected.size());
  console_script_end();
}

}  // namespace
