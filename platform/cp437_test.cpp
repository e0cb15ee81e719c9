/*
 * Checks the code page 437 tables, the conversions to and from Unicode and UTF-8, and the forms
 * built for a plain and a UTF-8 locale. The last three tests cover the mapping of BIOS colours and
 * cell attributes to terminal styles. Much of it compares small tables of expected values with the
 * results, while the properties that must hold for the whole code page are checked in loops over
 * its bytes.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <string>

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

// Covers 00h-1Fh, 7Fh and 80h-9Fh, which a terminal could act on instead of drawing. The glyph of
// FFh, 0xA0, lies just above the excluded range.
TEST(Cp437, NoControlCodeIsEverAGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_GE(cp437_glyphs[byte], 0x20u);
    EXPECT_FALSE(cp437_glyphs[byte] >= 0x7F && cp437_glyphs[byte] < 0xA0);
  }
}

// 00h is left out because it shares the blank with 20h, and the lookup answers 20h.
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
  // 0xE9 splits into 3 and 0x29, which gives C3 A9.
  ASSERT_EQ(utf8_encode(0xE9, out), 2u);
  EXPECT_EQ(std::string(out, 2), "\xc3\xa9");
  ASSERT_EQ(utf8_encode(0x2554, out), 3u);
  EXPECT_EQ(std::string(out, 3), "\xe2\x95\x94");
}

// The characters of the four frame styles, drawn with the VT100 line-drawing
// set: every corner, edge and divider end keeps its shape.
TEST(Cp437, LineDrawingLettersKeepTheShape) {
  const struct {
    uint8_t byte;
    char letter;
  } cases[] = {
      {0xDA, 'l'}, {0xBF, 'k'}, {0xC0, 'm'}, {0xD9, 'j'}, {0xB3, 'x'}, {0xC4, 'q'},
      {0xC9, 'l'}, {0xBB, 'k'}, {0xC8, 'm'}, {0xBC, 'j'}, {0xBA, 'x'}, {0xCD, 'q'},
      {0xC6, 't'}, {0xB5, 'u'}, {0xC3, 't'}, {0xB4, 'u'}, {0xC5, 'n'}, {0xC2, 'w'},
      {0xC1, 'v'}, {0xDB, '0'}, {0xDF, '0'}, {0xDC, '0'}, {0xB0, 'a'}, {0xB2, 'a'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    // Asserted first, because the letter lookup is defined for this range alone.
    ASSERT_TRUE(cp437_is_line_drawing(c.byte));
    EXPECT_EQ(cp437_line_drawing_letter(c.byte), c.letter);
  }
  // The neighbours just outside both ends of the range.
  EXPECT_FALSE(cp437_is_line_drawing(0xAF));
  EXPECT_FALSE(cp437_is_line_drawing(0xE0));
}

// In a locale without the glyphs every byte is written as one printable
// ASCII character, so that a screen keeps its columns; in UTF-8 as the
// glyph.
TEST(Cp437, LocaleForms) {
  locale_t c_locale = newlocale(LC_CTYPE_MASK, "C", nullptr);
  ASSERT_NE(c_locale, nullptr);
  // Switches this thread alone. The previous locale is put back before the new one is freed, since
  // a locale in use must not be freed; the built form holds copies and outlives it.
  locale_t previous = uselocale(c_locale);
  Cp437Locale ascii;
  cp437_locale_build(&ascii);
  uselocale(previous);
  freelocale(c_locale);
  EXPECT_FALSE(ascii.utf8);
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    ASSERT_EQ(ascii.text_length[byte], 1u);
    EXPECT_GE(ascii.text[byte][0], 0x20);
    EXPECT_LT(ascii.text[byte][0], 0x7F);
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(ascii.text[byte][0], byte);
    }
  }
  const struct {
    uint8_t byte;
    char shown;
  } cases[] = {{0x00, ' '}, {0x82, 'e'}, {0x9A, 'U'}, {0xA4, 'n'}, {0xC4, '-'}, {0xB3, '|'},
               {0xDA, '+'}, {0xCD, '='}, {0xDB, '#'}, {0x18, '^'}, {0x1A, '>'}, {0xFF, ' '}};
  // The cast makes a failure print the byte as a number, not as a character.
  for (const auto& c : cases) EXPECT_EQ(ascii.text[c.byte][0], c.shown) << int(c.byte);

  const Cp437Locale& utf8 = cp437_utf8();
  EXPECT_TRUE(utf8.utf8);
  EXPECT_EQ(std::string(utf8.text[0xC9], utf8.text_length[0xC9]), "\xe2\x95\x94");
  EXPECT_EQ(utf8.shown[0x01], 0x263Au);
}

// The swap exchanges bits 0 and 2 and keeps the bright bit: 6 (110) becomes 3 (011), and 14
// becomes 11.
TEST(Colours, BiosOrderSwapsRedAndBlue) {
  // BIOS: black blue green cyan red magenta brown grey, then the bright ones.
  // ANSI: black red green yellow blue magenta cyan white.
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int bios = 0; bios < 16; ++bios) EXPECT_EQ(ansi_colour(bios), ansi[bios]) << bios;
}

TEST(Colours, ColourAttributes) {
  // 1Eh is foreground 14 on background 1, in ANSI order 11 on 4.
  CellStyle yellow_on_blue = cell_style(0x1E, false, 256);
  EXPECT_EQ(yellow_on_blue.foreground, 11);
  EXPECT_EQ(yellow_on_blue.background, 4);
  EXPECT_FALSE(yellow_on_blue.bold);

  // With 8 colours there is no bright yellow, so 11 becomes 3 and bold stands for the brightness.
  CellStyle eight = cell_style(0x1E, false, 8);
  EXPECT_EQ(eight.foreground, 3);
  EXPECT_EQ(eight.background, 4);
  EXPECT_TRUE(eight.bold);

  // The high digit C is the blink bit plus 4, red. The background is plain red, 1, and not the
  // bright 9, even with 16 colours.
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
  // -1 is no palette number: normal monochrome text is given no colour.
  EXPECT_EQ(normal.foreground, -1);
}

}  // namespace
