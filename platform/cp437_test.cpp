#include <gtest/gtest.h>

#include "platform/colours.h"
#include "platform/cp437.h"

namespace {

TEST(Cp437, KnownGlyphs) {
  const struct {
    int byte;
    uint32_t code_point;
  } cases[] = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x1B, 0x2190}, {0x0D, 0x266A}, {0x41, 0x0041},
      {0x7F, 0x2302}, {0x82, 0x00E9}, {0xB3, 0x2502}, {0xC4, 0x2500}, {0xC9, 0x2554},
      {0xCD, 0x2550}, {0xDB, 0x2588}, {0xDF, 0x2580}, {0xDC, 0x2584}, {0xE1, 0x00DF},
      {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(cp437_glyphs[c.byte], c.code_point);
  }
}

TEST(Cp437, NoControlCodeIsEverAGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_GE(cp437_glyphs[byte], 0x20u);
    EXPECT_FALSE(cp437_glyphs[byte] >= 0x7F && cp437_glyphs[byte] < 0xA0);
  }
}

TEST(Cp437, EveryByteButNulMapsBack) {
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(cp437_from_unicode(cp437_glyphs[byte]), byte);
  }
  EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // the euro sign is not in the code page
}

TEST(Cp437, Utf8Encoding) {
  char out[4];
  ASSERT_EQ(utf8_encode(0x41, out), 1u);
  EXPECT_EQ(out[0], 'A');
  ASSERT_EQ(utf8_encode(0xE9, out), 2u);
  EXPECT_EQ(std::string(out, 2), "\xc3\xa9");
  ASSERT_EQ(utf8_encode(0x2554, out), 3u);
  EXPECT_EQ(std::string(out, 3), "\xe2\x95\x94");
}

TEST(Colours, BiosOrderSwapsRedAndBlue) {
  // BIOS: black blue green cyan red magenta brown grey, then the bright ones.
  // ANSI: black red green yellow blue magenta cyan white.
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int bios = 0; bios < 16; ++bios) EXPECT_EQ(ansi_colour(bios), ansi[bios]) << bios;
}

TEST(Colours, ColourAttributes) {
  CellStyle yellow_on_blue = cell_style(0x1E, false, 256);
  EXPECT_EQ(yellow_on_blue.foreground, 11);
  EXPECT_EQ(yellow_on_blue.background, 4);
  EXPECT_FALSE(yellow_on_blue.bold);

  CellStyle eight = cell_style(0x1E, false, 8);
  EXPECT_EQ(eight.foreground, 3);
  EXPECT_EQ(eight.background, 4);
  EXPECT_TRUE(eight.bold);

  CellStyle blinking = cell_style(0xC7, false, 16);  // blink bit set, red background
  EXPECT_EQ(blinking.background, 1);
  EXPECT_EQ(blinking.foreground, 7);
}

TEST(Colours, MonochromeAttributes) {
  EXPECT_TRUE(cell_style(0x70, true, 256).reverse);
  EXPECT_TRUE(cell_style(0x01, true, 256).underline);
  EXPECT_TRUE(cell_style(0x09, true, 256).underline);
  EXPECT_TRUE(cell_style(0x09, true, 256).bold);
  EXPECT_TRUE(cell_style(0x0F, true, 256).bold);
  EXPECT_TRUE(cell_style(0x00, true, 256).hidden);
  CellStyle normal = cell_style(0x07, true, 256);
  EXPECT_FALSE(normal.bold || normal.underline || normal.reverse || normal.hidden);
  EXPECT_EQ(normal.foreground, -1);
}

}  // namespace
