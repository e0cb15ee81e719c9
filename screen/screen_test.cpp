/*
 * Drives the text writers, window clears, frames, cursor and key reader, then checks the cells,
 * globals and key codes they leave. The fixture starts each test on the colour adapter with a
 * freshly initialised, blank screen and an open console script. Most tests read cells back through
 * the screen reader, while some compare raw video memory where the page itself matters. The
 * equipment word and the attribute globals are shared state, so a test may change them and rely on
 * the next set-up to reset them.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/screen_reader.h"

namespace {

constexpr uint16_t EQUIPMENT_COLOUR = 0x0020;  // bits 4-5 = 10b
constexpr uint16_t EQUIPMENT_MONO = 0x0030;    // bits 4-5 = 11b

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_script_begin();
    // Must precede scr_init, which picks the adapter from this word; it also undoes a monochrome
    // word left by an earlier test.
    bda_set_equipment_word(EQUIPMENT_COLOUR);
    scr_init();
  }
  void TearDown() override { console_script_end(); }

  static uint8_t* colour() { return video_memory(SEGMENT_COLOUR); }
  // A space alone is not enough: a cell cleared with another attribute, such as 30h, does not
  // count as blank.
  static bool is_blank(int row, int col) { return screen_char(row, col) == ' ' && screen_attr(row, col) == 0x07; }
};

TEST_F(ScreenTest, InitChoosesAdapterFromEquipmentBits) {
  struct Case {
    uint16_t word;
    int16_t colour;
    int16_t mode;
    uint16_t segment;
  };
  // Monochrome needs both bits 4 and 5. 0x0010 & 0x30 gives 0x10, so it is colour; 0xFFEF lacks
  // only bit 4 and is colour too, which shows the other bits have no say.
  const Case cases[] = {
      {0x0030, 0, 7, SEGMENT_MONO},    {0x0020, 1, 3, SEGMENT_COLOUR},
      {0x0010, 1, 3, SEGMENT_COLOUR},  {0x0000, 1, 3, SEGMENT_COLOUR},
      {0xFFFF, 0, 7, SEGMENT_MONO},    {0xFFEF, 1, 3, SEGMENT_COLOUR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    bda_set_equipment_word(c.word);
    // Zeroed so that the attribute checks below can pass only if scr_init assigns the values
    // again.
    label_attr = value_attr = highlight_attr = 0;
    scr_init();
    EXPECT_EQ(is_colour, c.colour);
    EXPECT_EQ(screen_mode, c.mode);
    EXPECT_EQ(video_mode(), c.mode);
    EXPECT_EQ(screen_base, video_memory(c.segment));
    EXPECT_EQ(label_attr, 0x07);
    EXPECT_EQ(value_attr, 0x0E);
    EXPECT_EQ(highlight_attr, 0x70);
  }
}

TEST_F(ScreenTest, InitClearsTheScreen) {
  scr_put_string("dirt", 0x4F, 3, 3);
  // The mode is already 3 here, so this also shows that setting the same mode again clears the
  // page.
  scr_init();
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    for (int col = 0; col < SCREEN_COLS; ++col) ASSERT_TRUE(is_blank(row, col)) << row << "," << col;
  }
}

TEST_F(ScreenTest, PutStringWritesCellsAndNothingForEmptyText) {
  // Starts at offset 2 * 160 + 77 * 2 = 474; the fourth character lands at 480, which is row 3,
  // column 0.
  scr_put_string("Hello", 0x1E, 2, 77);  // runs on into the next row
  EXPECT_EQ(screen_text(2, 77, 3), "Hel");
  EXPECT_EQ(screen_text(3, 0, 2), "lo");
  EXPECT_EQ(screen_attr(2, 77), 0x1E);
  EXPECT_EQ(screen_attr(3, 1), 0x1E);
  EXPECT_TRUE(is_blank(3, 2));

  // The whole page is compared, so a stray write anywhere shows, not just one at row 10, column
  // 10.
  uint8_t before[VIDEO_BYTES];
  std::memcpy(before, colour(), VIDEO_BYTES);
  scr_put_string("", 0x70, 10, 10);
  EXPECT_EQ(std::memcmp(before, colour(), VIDEO_BYTES), 0);
}

TEST_F(ScreenTest, PutCharUsesLowByteOfAttribute) {
  // The last cell sits at offset 3998 with its attribute at 3999, the highest pair the bounds
  // check in write_cell lets through.
  scr_put_char(24, 79, 0xDB, 0x1234);
  EXPECT_EQ(screen_char(24, 79), 0xDB);
  EXPECT_EQ(screen_attr(24, 79), 0x34);
}

TEST_F(ScreenTest, FillRunsAcrossRowsAndCoversWholeScreen) {
  scr_fill(3, 78, 'x', 0x0E, 5);
  EXPECT_EQ(screen_text(3, 77, 3), " xx");
  EXPECT_EQ(screen_text(4, 0, 4), "xxx ");
  EXPECT_EQ(screen_attr(4, 2), 0x0E);

  scr_fill(0, 0, '#', 0x70, 2000);
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    for (int col = 0; col < SCREEN_COLS; ++col) {
      ASSERT_EQ(screen_char(row, col), '#');
      ASSERT_EQ(screen_attr(row, col), 0x70);
    }
  }
}

TEST_F(ScreenTest, WritesPastTheLastCellAreDropped) {
  // Sanitizer builds catch any write beyond video memory.
  scr_fill(24, 78, 'z', 0x07, 10);
  // Only the "o" fits, at offset 3998; the next character would go to 4000 and is dropped. The "z"
  // in column 78 stays from the fill.
  scr_put_string("overflow", 0x07, 24, 79);
  EXPECT_EQ(screen_char(24, 78), 'z');
  EXPECT_EQ(screen_char(24, 79), 'o');
}

TEST_F(ScreenTest, WritersFollowTheEquipmentWordAtEveryCall) {
  // Cleared first so that bytes left by an earlier test cannot satisfy the comparison below.
  std::memset(video_memory(SEGMENT_MONO), 0, VIDEO_BYTES);
  bda_set_equipment_word(EQUIPMENT_MONO);  // no scr_init in between
  scr_put_string("mono", 0x07, 1, 0);
  // Offset 160 is row 1, column 0. Each \x07 ends where it does because "o" and "n" are not hex
  // digits; a letter from a to f there would be taken into the escape.
  EXPECT_EQ(std::memcmp(video_memory(SEGMENT_MONO) + 160, "m\x07o\x07n\x07o\x07", 8), 0);
  EXPECT_TRUE(is_blank(1, 0));
  bda_set_equipment_word(EQUIPMENT_COLOUR);
  scr_put_char(1, 0, 'c', 0x07);
  EXPECT_EQ(screen_char(1, 0), 'c');
}

TEST_F(ScreenTest, ClearWindowBlanksOnlyTheRectangle) {
  scr_fill(0, 0, '*', 0x1F, 2000);
  scr_clear_window(5, 10, 7, 20, 0x30);
  // The loops reach one cell beyond the rectangle on each side, so an edge that is off by one
  // fails.
  for (int row = 4; row <= 8; ++row) {
    for (int col = 9; col <= 21; ++col) {
      const bool inside = row >= 5 && row <= 7 && col >= 10 && col <= 20;
      SCOPED_TRACE(testing::Message() << row << "," << col);
      EXPECT_EQ(screen_char(row, col), inside ? ' ' : '*');
      EXPECT_EQ(screen_attr(row, col), inside ? 0x30 : 0x1F);
    }
  }
  scr_clear();
  EXPECT_TRUE(is_blank(0, 0));
  EXPECT_TRUE(is_blank(24, 79));
}

TEST_F(ScreenTest, FrameStyles) {
  struct Case {
    int16_t style;
    uint8_t chars[8];  // corners TL TR BL BR, edges left right top bottom
  };
  // Spelled out again instead of read from frame_styles, so a changed table entry fails here.
  const Case cases[] = {
      {0, {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xB3, 0xC4, 0xC4}},
      {1, {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC}},
      {2, {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xB3, 0xC4, 0xC4}},
      {3, {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xBA, 0xCD, 0xCD}},
  };
  const int top = 5, left = 10, bottom = 10, right = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // Wipes the previous frame; otherwise the rules style 2 draws in rows 6 and 7 would break the
    // blank-inside check for style 3.
    scr_init();
    scr_frame(top, left, bottom, right, c.style, 0x1B);
    EXPECT_EQ(screen_char(top, left), c.chars[0]);
    EXPECT_EQ(screen_char(top, right), c.chars[1]);
    EXPECT_EQ(screen_char(bottom, left), c.chars[2]);
    EXPECT_EQ(screen_char(bottom, right), c.chars[3]);
    for (int col = left + 1; col < right; ++col) {
      EXPECT_EQ(screen_char(top, col), c.chars[6]);
      EXPECT_EQ(screen_char(bottom, col), c.chars[7]);
    }
    // Style 2 replaces the side characters in rows 6 and 7 with rule joints, so its plain sides
    // start at row 8; the others start at row 6.
    const int first_plain_row = c.style == 2 ? top + 3 : top + 1;
    for (int row = first_plain_row; row < bottom; ++row) {
      EXPECT_EQ(screen_char(row, left), c.chars[4]);
      EXPECT_EQ(screen_char(row, right), c.chars[5]);
      EXPECT_TRUE(is_blank(row, left + 1));  // the inside is left alone
    }
    if (c.style == 2) {
      EXPECT_EQ(screen_char(6, left), 0xC6);
      EXPECT_EQ(screen_char(6, right), 0xB5);
      EXPECT_EQ(screen_char(7, left), 0xC3);
      EXPECT_EQ(screen_char(7, right), 0xB4);
      for (int col = left + 1; col < right; ++col) {
        EXPECT_EQ(screen_char(6, col), 0xCD);
        EXPECT_EQ(screen_char(7, col), 0xC4);
      }
    } else {
      EXPECT_TRUE(is_blank(6, left + 1));
    }
    EXPECT_EQ(screen_attr(top, left), 0x1B);
    EXPECT_EQ(screen_attr(bottom - 1, right), 0x1B);
    EXPECT_TRUE(is_blank(top - 1, left));
    EXPECT_TRUE(is_blank(top, right + 1));
    EXPECT_TRUE(is_blank(bottom + 1, left));
  }
}

TEST_F(ScreenTest, CursorGoesThroughTheBios) {
  // Row and column differ, so swapped arguments would show.
  scr_set_cursor(24, 0);
  int row = -1, col = -1;
  video_cursor(&row, &col);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(col, 0);
}

TEST_F(ScreenTest, ClearScreenBlanksEveryCellWithAttribute07) {
  label_attr = 0x1F;  // not the attribute it writes
  scr_fill(0, 0, 'x', 0x4F, SCREEN_ROWS * SCREEN_COLS);
  clear_screen();
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    for (int col = 0; col < SCREEN_COLS; ++col) ASSERT_TRUE(is_blank(row, col)) << row << "," << col;
  }
}

// A key as a form takes it: the two reads of an extended key become one
// code, 100h above its scan code.
TEST_F(ScreenTest, ReadKeyCodeJoinsAnExtendedKeyIntoOneCode) {
  console_script_key('a');
  console_script_extended(0x3B);  // F1
  console_script_key(27);
  console_script_extended(0x51);  // PgDn
  // The second read gives CONSOLE_END, which read_key_code returns unchanged; adding it to 100h
  // would give FFh, which looks like a plain key.
  console_script_key(0);          // the first half of an extended key, and no more
  EXPECT_EQ(read_key_code(), 'a');
  EXPECT_EQ(read_key_code(), 0x13B);
  EXPECT_EQ(read_key_code(), 27);
  EXPECT_EQ(read_key_code(), 0x151);
  EXPECT_EQ(read_key_code(), CONSOLE_END);
  // Here the first read already finds the script used up, a different path from the half key
  // before it.
  EXPECT_EQ(read_key_code(), CONSOLE_END);
}

}  // namespace
