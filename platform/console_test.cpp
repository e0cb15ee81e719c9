/*
 * Checks scripted console input: keys and lines are queued first, then read back as single keys or
 * whole lines, and the results, the screen echo and the captured output are compared. The fixture
 * opens a script before each test and closes it afterwards. Within a test the order of calls
 * matters, since each read takes keys off the front of one queue. The last test turns to
 * command-line arguments and uses the script just to capture what they print.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/screen_reader.h"

namespace {

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { console_script_begin(); }
  void TearDown() override { console_script_end(); }
};

TEST_F(ConsoleTest, KeysComeInQueueOrderAndExtendedKeysInTwoReads) {
  const int keys[] = {'a', 13};
  console_script_keys(keys, 2);
  console_script_extended(SCAN_F1);
  console_script_text("Bz");
  console_script_key(27);
  // An extended key takes two entries, a 0 and its scan code: 2 keys, 2 entries for F1, 2
  // characters and the final 27 make 7.
  EXPECT_EQ(console_script_pending(), 7u);
  const int expected[] = {'a', 13, 0, SCAN_F1, 'B', 'z', 27};
  for (int code : expected) {
    EXPECT_TRUE(console_key_available());
    EXPECT_EQ(console_read_key(), code);
  }
  // An empty queue has not ended yet: the flag turns true once a read has returned CONSOLE_END.
  EXPECT_FALSE(console_input_ended());
  EXPECT_EQ(console_read_key(), CONSOLE_END);
  EXPECT_TRUE(console_input_ended());
  EXPECT_TRUE(console_key_available());  // so that a waiting loop reads the end
  EXPECT_EQ(console_read_key(), CONSOLE_END);
}

TEST_F(ConsoleTest, ALineIsAlsoReadKeyByKey) {
  console_script_line("hi");
  console_script_key('x');
  EXPECT_EQ(console_read_key(), 'h');
  EXPECT_EQ(console_read_key(), 'i');
  EXPECT_EQ(console_read_key(), 13);
  EXPECT_EQ(console_read_key(), 'x');
  EXPECT_EQ(console_read_key(), CONSOLE_END);
}

TEST_F(ConsoleTest, ReadLineTakesAQueuedLineAndCutsItToTheBuffer) {
  console_script_line("first");
  console_script_line("a line too long for the buffer");
  console_script_line("");
  char buffer[8];
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "first");
  // Eight bytes hold 7 characters and the terminator. The rest of the line is dropped, or the next
  // read would return it instead of the empty line.
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "a line ");
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // -1 tells the end of input from an empty line, which gives 0; the buffer holds an empty string
  // in both cases.
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(console_input_ended());
}

TEST_F(ConsoleTest, ReadLineFromKeysEditsWithBackspaceAndStopsAtEnter) {
  console_script_text("abX");
  console_script_key(8);
  console_script_extended(SCAN_LEFT);  // not part of a line
  console_script_text("c\rnext");
  char buffer[16];
  // Key 8 rubs out the X and both entries of the arrow key are skipped, which leaves a, b and c.
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(console_read_key(), 'n');
  // Keys that run out before Enter still give the line typed so far.
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "ext");
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), -1);
}

TEST_F(ConsoleTest, ReadLineFromKeysDiscardsWhatDoesNotFit) {
  console_script_text("abcdef\r");
  char buffer[4];
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "abc");
  // The d, e, f and Enter are consumed too, so nothing spills into the next read.
  EXPECT_EQ(console_script_pending(), 0u);
  // One byte has room for the terminator alone.
  char one[1];
  console_script_line("xyz");
  EXPECT_EQ(console_read_line(one, 1), 0);
  EXPECT_STREQ(one, "");
}

TEST_F(ConsoleTest, ReadLineEchoesAtTheCursorOnAFullScreen) {
  bios_set_mode(3);
  bios_set_cursor(3, 30);
  console_script_line("out.txt");
  char buffer[32];
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 7);
  EXPECT_EQ(screen_text(3, 30, 8), "out.txt ");
  int row, col;
  video_cursor(&row, &col);
  EXPECT_EQ(row, 4);  // Enter echoes as CR LF
  EXPECT_EQ(col, 0);

  bios_set_cursor(5, 65);
  console_script_text("cX");
  console_script_key(8);
  console_script_key(13);
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "c");
  EXPECT_EQ(screen_text(5, 65, 3), "c  ");  // the rubbed-out X is blank again
  // The echo went to the screen cells, so the captured output stays empty.
  EXPECT_STREQ(console_script_output(), "");
}

TEST_F(ConsoleTest, BeginClearsWhatAnEarlierScriptLeft) {
  console_script_key('q');
  console_script_extended(SCAN_F2);
  EXPECT_EQ(console_read_key(), 'q');
  EXPECT_EQ(console_read_key(), 0);
  // Restarts halfway through F2: its 0 has been read and its scan code is still due.
  console_script_begin();
  EXPECT_EQ(console_script_pending(), 0u);
  EXPECT_EQ(console_read_key(), CONSOLE_END);  // the second read of F2 is gone too
}

TEST_F(ConsoleTest, ProgramArguments) {
  char name[] = "tool";
  char help[] = "--help";
  char version[] = "--version";
  char other[] = "file.dat";
  char* none[] = {name, nullptr};
  // Three results are told apart: -1 without arguments, 0 once the help or version text is
  // written, 2 for refused arguments.
  EXPECT_EQ(program_arguments(1, none, "tool", "usage text"), -1);
  EXPECT_STREQ(console_script_output(), "");
  char* with_help[] = {name, help, nullptr};
  EXPECT_EQ(program_arguments(2, with_help, "tool", "usage text"), 0);
  EXPECT_STREQ(console_script_output(), "usage text\n");
  console_script_output_clear();
  char* with_version[] = {name, version, nullptr};
  EXPECT_EQ(program_arguments(2, with_version, "tool", "usage text"), 0);
  EXPECT_EQ(std::string(console_script_output()), std::string("tool ") + SUITE_VERSION + "\n");
  console_script_output_clear();
  char* with_other[] = {name, other, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(program_arguments(2, with_other, "tool", "usage text"), 2);
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "usage: tool (takes no arguments; --help, --version)\n");
  char* two[] = {name, help, version, nullptr};
  testing::internal::CaptureStderr();
  // Two options are refused together even though each is accepted alone.
  EXPECT_EQ(program_arguments(3, two, "tool", "usage text"), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(console_script_output(), "");
}

}  // namespace
