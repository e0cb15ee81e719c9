#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A message body's lines: a carriage return ends a line (two in a row give
// an empty line), text after the last one is one more line, and a body of
// nothing shows nothing. Both ways of showing stored text (as stored, and
// the terminal's, here captured as the bytes it is given) write the same
// lines, also when the body is longer than the collecting buffer.
TEST(ListingTest, StoredLinesEndAtEachCarriageReturn) {
  const std::string long_line(9000, 'b');
  struct Case {
    std::string body;
    std::string shown;
  } const cases[] = {
      {"", ""},
      {"one line", "one line\n"},
      {"ends\r", "ends\n"},
      {"a\rb", "a\nb\n"},
      {"\r\r", "\n\n"},
      {"x\r\ry\r", "x\n\ny\n"},
      {"\n\x01\xFF\rz", "\n\x01\xFF\nz\n"},  // other bytes go as they are
      {long_line + "\r" + long_line, long_line + "\n" + long_line + "\n"},
  };
  for (bool as_is : {true, false}) {
    for (const Case& c : cases) {
      console_script_begin();
      console_script_output_clear();
      static ListingText text;
      listing_begin(&text);
      text.stored_as_is = as_is;
      listing_fixed(&text, "<", 1);
      listing_stored_lines(&text, c.body.data(), c.body.size(), '\r');
      listing_fixed(&text, ">", 1);
      listing_flush(&text);
      const std::string expected = "<" + c.shown + ">";
      EXPECT_EQ(std::string(console_script_output()), expected)
          << "as stored: " << as_is << ", body of " << c.body.size() << " bytes";
      console_script_end();
    }
  }
}

// A piece built whole with stored texts in it reaches the output as the
// same bytes whichever way stored text is shown, the stored texts at its
// start, at its end, side by side or empty among them.
TEST(ListingTest, MixedPiecesKeepEveryByteInPlace) {
  const std::string bytes = "NAME  12  UPLOADER\n";
  const std::vector<std::vector<ListingSpan>> cases = {
      {}, {{0, 4}, {10, 18}}, {{0, 4}, {4, 6}}, {{6, 6}, {18, 19}}, {{0, 19}}};
  for (bool as_is : {true, false}) {
    for (const auto& spans : cases) {
      console_script_begin();
      console_script_output_clear();
      static ListingText text;
      listing_begin(&text);
      text.stored_as_is = as_is;
      listing_mixed(&text, bytes.data(), bytes.size(), spans.data(), spans.size());
      listing_flush(&text);
      EXPECT_EQ(std::string(console_script_output()), bytes) << "as stored: " << as_is;
      console_script_end();
    }
  }
}

}  // namespace
