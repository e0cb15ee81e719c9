/*
 * Tests the emulated text screen through the calls programs use: modes, scrolling, teletype and
 * raw glyph output, the final text dump, ports and the rows below the screen. Each VideoTest case
 * runs inside a console script that the fixture begins and ends, so output written before a video
 * mode is set lands in a buffer the test can read. Cases poke and inspect video memory directly,
 * in rows of 160 bytes with a character byte before its attribute byte. That memory, the mode and
 * the cursor are shared process state, so a case that relies on a blank page sets a mode first.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/session.h"

namespace {

// The cell helpers do no bounds check: rows run from 0 to 24 and columns from 0 to 79. Cell (24,
// 79) has its character at byte 24 * 160 + 79 * 2 = 3998 and its attribute at 3999.
class VideoTest : public testing::Test {
 protected:
  void SetUp() override { console_script_begin(); }
  void TearDown() override { console_script_end(); }
  static uint8_t char_at(const uint8_t* memory, int row, int col) { return memory[row * 160 + col * 2]; }
  static uint8_t attr_at(const uint8_t* memory, int row, int col) { return memory[row * 160 + col * 2 + 1]; }
  static std::string row_text(const uint8_t* memory, int row, int col, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text.push_back(static_cast<char>(char_at(memory, row, col + i)));
    return text;
  }
  static void fill(uint8_t* memory, uint8_t character, uint8_t attr) {
    for (int i = 0; i < VIDEO_BYTES; i += 2) {
      memory[i] = character;
      memory[i + 1] = attr;
    }
  }
};

// Both memories are filled with different marks first, so that a clear of the wrong one would
// show. The pointers stay valid across mode changes, since each segment has its own static buffer.
TEST_F(VideoTest, SetModeClearsOnlyThatModesMemory) {
  uint8_t* colour = video_memory(SEGMENT_COLOUR);
  uint8_t* mono = video_memory(SEGMENT_MONO);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(video_memory(0xA000), nullptr);
  fill(colour, 'c', 0x1E);
  fill(mono, 'm', 0x70);
  bios_set_cursor(5, 5);
  bios_set_mode(3);
  EXPECT_EQ(video_mode(), 3);
  for (int i = 0; i < VIDEO_BYTES; i += 2) {
    ASSERT_EQ(colour[i], 0x20) << i;
    ASSERT_EQ(colour[i + 1], 0x07) << i;
  }
  EXPECT_EQ(char_at(mono, 24, 79), 'm');
  int row, col;
  video_cursor(&row, &col);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  bios_set_mode(7);
  EXPECT_EQ(video_mode(), 7);
  EXPECT_EQ(char_at(mono, 24, 79), 0x20);
  EXPECT_EQ(attr_at(mono, 0, 0), 0x07);
}

// Each row holds its own letter, row 0 'A' to row 24 'Y', so a character found after the scroll
// tells which row it came from.
TEST_F(VideoTest, ScrollUpMovesTheWindowAndBlanksItsBottom) {
  bios_set_mode(3);
  uint8_t* memory = video_memory(SEGMENT_COLOUR);
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) memory[row * 160 + col * 2] = static_cast<uint8_t>('A' + row);
  }
  bios_scroll_up(2, 3, 10, 8, 20, 0x1F);
  EXPECT_EQ(char_at(memory, 3, 10), 'F');   // row 5 moved up to row 3
  EXPECT_EQ(char_at(memory, 6, 20), 'I');   // row 8 moved up to row 6
  EXPECT_EQ(char_at(memory, 7, 15), 0x20);  // the last two rows blanked
  EXPECT_EQ(attr_at(memory, 8, 20), 0x1F);
  EXPECT_EQ(char_at(memory, 3, 9), 'D');    // outside the window: untouched
  EXPECT_EQ(char_at(memory, 3, 21), 'D');
  EXPECT_EQ(char_at(memory, 9, 10), 'J');
}

TEST_F(VideoTest, ScrollWithZeroOrTooManyLinesBlanksTheWindow) {
  bios_set_mode(3);
  uint8_t* memory = video_memory(SEGMENT_COLOUR);
  fill(memory, 'x', 0x07);
  // Zero lines means the whole window: rows 20 to 23 are blanked, 65 columns wide (8 to 72). The
  // cells just outside each edge must keep their 'x'.
  bios_scroll_up(0, 20, 8, 23, 72, 0x07);
  EXPECT_EQ(row_text(memory, 20, 8, 65), std::string(65, ' '));
  EXPECT_EQ(row_text(memory, 23, 8, 65), std::string(65, ' '));
  EXPECT_EQ(char_at(memory, 19, 8), 'x');
  EXPECT_EQ(char_at(memory, 24, 8), 'x');
  EXPECT_EQ(char_at(memory, 20, 7), 'x');
  EXPECT_EQ(char_at(memory, 20, 73), 'x');
  fill(memory, 'x', 0x07);
  bios_scroll_up(25, 0, 0, 24, 79, 0x07);  // what a full-screen clear asks for
  EXPECT_EQ(char_at(memory, 0, 0), 0x20);
  EXPECT_EQ(char_at(memory, 24, 79), 0x20);
}

TEST_F(VideoTest, ScrollCornersAreClippedToTheScreen) {
  bios_set_mode(3);
  uint8_t* memory = video_memory(SEGMENT_COLOUR);
  fill(memory, 'x', 0x07);
  // Clipped to (0, 0) and (24, 79), so this clears the full screen with the attribute given.
  bios_scroll_up(0, -5, -3, 40, 200, 0x4F);
  EXPECT_EQ(char_at(memory, 0, 0), 0x20);
  EXPECT_EQ(attr_at(memory, 24, 79), 0x4F);
  fill(memory, 'x', 0x07);
  bios_scroll_up(0, 30, 0, 40, 79, 0x07);  // entirely below the screen
  bios_scroll_up(0, 10, 50, 12, 40, 0x07);  // corners the wrong way round
  for (int i = 0; i < VIDEO_BYTES; i += 2) ASSERT_EQ(memory[i], 'x');
}

TEST_F(VideoTest, ConsoleWriteIsTeletypeOnTheScreen) {
  bios_set_mode(3);
  uint8_t* memory = video_memory(SEGMENT_COLOUR);
  memory[10 * 160 + 0 * 2 + 1] = 0x1E;
  bios_set_cursor(10, 0);
  console_write("ab\ncd", 5);
  EXPECT_EQ(row_text(memory, 10, 0, 2), "ab");
  EXPECT_EQ(attr_at(memory, 10, 0), 0x1E);  // writing keeps the cell's attribute
  EXPECT_EQ(row_text(memory, 11, 0, 2), "cd");
  int row, col;
  video_cursor(&row, &col);
  EXPECT_EQ(row, 11);
  EXPECT_EQ(col, 2);
  // The carriage return goes to column 0 of row 11, 7 overwrites the 'c', the backspace steps back
  // and Z overwrites the 7. The tab then moves from column 1 to 8 without writing, which is why
  // the 'd' survives.
  console_printf("\r%d\bZ\tT", 7);
  EXPECT_EQ(row_text(memory, 11, 0, 9), "Zd      T");
  EXPECT_STREQ(console_script_output(), "");  // nothing went to standard output
}

TEST_F(VideoTest, TeletypeWrapsAndScrollsAtTheBottom) {
  bios_set_mode(3);
  uint8_t* memory = video_memory(SEGMENT_COLOUR);
  memory[1 * 160] = 'S';  // row 1 becomes row 0 after one scroll
  bios_set_cursor(24, 78);
  // x and y fill columns 78 and 79; the wrap after y leaves the screen, so everything scrolls up
  // at once and "xy" ends on row 23. z then goes to the start of the blanked row 24.
  console_write("xyz", 3);
  EXPECT_EQ(char_at(memory, 0, 0), 'S');
  EXPECT_EQ(row_text(memory, 23, 78, 2), "xy");
  EXPECT_EQ(char_at(memory, 24, 0), 'z');
  EXPECT_EQ(char_at(memory, 24, 1), 0x20);
  bios_set_cursor(25, 0);  // the hidden cursor writes on the last row
  console_write("q", 1);
  EXPECT_EQ(char_at(memory, 24, 0), 'q');
}

TEST_F(VideoTest, Cp437WritesControlBytesAsCharacters) {
  bios_set_mode(3);
  uint8_t* memory = video_memory(SEGMENT_COLOUR);
  bios_set_cursor(2, 0);
  // The newline and the escape take a cell each instead of moving the cursor, so all four bytes
  // stand side by side on row 2.
  console_write_cp437("a\nb\x1b", 4);
  EXPECT_EQ(row_text(memory, 2, 0, 4), "a\nb\x1b");
}

// No mode is set here, so the three writers append to the script's captured output in call order,
// control bytes unchanged.
TEST_F(VideoTest, WithoutAFullScreenOutputIsCaptured) {
  console_write("plain\n", 6);
  console_write_cp437("\x01\n", 2);
  console_printf("%s=%d", "x", 5);
  EXPECT_STREQ(console_script_output(), "plain\n\x01\nx=5");
  console_script_output_clear();
  EXPECT_STREQ(console_script_output(), "");
}

TEST_F(VideoTest, SessionEndLeavesTheFullScreen) {
  bios_set_mode(3);
  EXPECT_TRUE(full_screen_active());
  screen_session_end();
  EXPECT_FALSE(full_screen_active());
  console_write("after", 5);
  EXPECT_STREQ(console_script_output(), "after");
}

TEST_F(VideoTest, FinalScreenTextTrimsBlanksAndEmptyRows) {
  bios_set_mode(3);
  uint8_t* memory = video_memory(SEGMENT_COLOUR);
  memory[0] = 0xC9;            // double corner at (0, 0)
  memory[2] = 0xCD;
  memory[2 * 160 + 4] = 'h';   // (2, 2)
  memory[2 * 160 + 6] = 0x01;  // a smiley, not a control code
  memory[2 * 160 + 8] = 0x00;  // shown as a blank and trimmed
  memory[3 * 160 + 0] = 0x00;  // row 3 only a NUL: an empty row in the middle
  memory[5 * 160 + 0] = 'x';   // last row with text
  char text[SCREEN_TEXT_CAPACITY];
  // Rows 1, 3 and 4 come out as bare newlines because row 5 still has text; rows 6 to 24 are
  // dropped. The trailing NUL in row 2 is trimmed, while its two leading blanks are kept.
  size_t length = final_screen_text(text, sizeof text, cp437_utf8());
  EXPECT_EQ(std::string(text, length), "\xe2\x95\x94\xe2\x95\x90\n\n  h\xe2\x98\xba\n\n\nx\n");
  // For a reader whose locale is plain ASCII, stand-ins in the same cells.
  Cp437Locale ascii;
  locale_t c_locale = newlocale(LC_CTYPE_MASK, "C", nullptr);
  ASSERT_NE(c_locale, nullptr);
  // The table is built while the C locale is current for this thread. The previous locale must be
  // back in place before the C one is freed, as a locale in use may not be freed.
  locale_t previous = uselocale(c_locale);
  cp437_locale_build(&ascii);
  uselocale(previous);
  freelocale(c_locale);
  length = final_screen_text(text, sizeof text, ascii);
  EXPECT_EQ(std::string(text, length), "+=\n\n  ho\n\n\nx\n");
  bios_set_mode(3);
  // A blank screen gives no text at all, not 25 newlines.
  EXPECT_EQ(final_screen_text(text, sizeof text, cp437_utf8()), 0u);
}

TEST_F(VideoTest, EquipmentWordAndPorts) {
  uint16_t word = bios_equipment_word();
  EXPECT_EQ(word & 0x30, 0x20);  // 80x25 colour when scripting
  EXPECT_EQ(bda_equipment_word(), word);
  // Sets both video bits, then puts the first word back so that the rest of the case runs with the
  // scripted value.
  bda_set_equipment_word(0x0030);
  EXPECT_EQ(bios_equipment_word() & 0x30, 0x30);
  EXPECT_EQ(bda_equipment_word(), 0x0030);
  bda_set_equipment_word(word);
  EXPECT_EQ(port_in(0x3DA) & 0x09, 0x09);
  port_out(0x61, 0x4F);
  EXPECT_EQ(port_in(0x61), 0x4F);
  // Writes to ports that keep no state must simply be accepted, as must the choice of page 0.
  port_out(0x43, 0xB6);
  port_out(0x42, 0x00);
  bios_select_page(0);
}

// A scripted run has no rows below the screen unless the test gives it
// some; the text for them is kept for the test to read and never reaches
// the 80x25 screen.
TEST_F(VideoTest, RowsBelowTheScreenWhileScripted) {
  bios_set_mode(3);
  EXPECT_EQ(screen_extra_rows(), 0);
  console_script_extra_rows(3);
  EXPECT_EQ(screen_extra_rows(), 3);
  uint8_t before[VIDEO_BYTES];
  memcpy(before, video_memory(SEGMENT_COLOUR), VIDEO_BYTES);
  screen_set_extra_text("F1 help\nline two");
  EXPECT_STREQ(screen_extra_text(), "F1 help\nline two");
  EXPECT_EQ(memcmp(before, video_memory(SEGMENT_COLOUR), VIDEO_BYTES), 0);
  bios_set_mode(3);  // a new mode keeps the text
  EXPECT_STREQ(screen_extra_text(), "F1 help\nline two");
  // A null pointer clears the text.
  screen_set_extra_text(nullptr);
  EXPECT_STREQ(screen_extra_text(), "");
  screen_set_extra_text("left by an earlier test");
  // Begins a script again inside the fixture's own, to show that the extra rows and their text do
  // not carry over into the next one.
  console_script_begin();
  EXPECT_EQ(screen_extra_rows(), 0);
  EXPECT_STREQ(screen_extra_text(), "");
}

// Needs no console script, so it stands outside the fixture. It reads the real clock, so a host
// set to a year before 2020 fails it.
TEST(Clock, DateAndTimeAreInRange) {
  int year, month, day, hour, minute, second, hundredths;
  dos_get_date(&year, &month, &day);
  dos_get_time(&hour, &minute, &second, &hundredths);
  EXPECT_GE(year, 2020);
  EXPECT_TRUE(month >= 1 && month <= 12);
  EXPECT_TRUE(day >= 1 && day <= 31);
  EXPECT_TRUE(hour >= 0 && hour <= 23);
  EXPECT_TRUE(minute >= 0 && minute <= 59);
  EXPECT_TRUE(second >= 0 && second <= 59);
  EXPECT_TRUE(hundredths >= 0 && hundredths <= 99);
}

}  // namespace
