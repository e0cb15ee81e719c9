/*
 * Checks the code page 437 tables, the conversions to and from UTF-8 and the colour mapping of
 * text cells against values written out by hand. Single bytes and characters are looked up first;
 * further down whole texts go out through to_utf8 and come back through utf8_to_cp437, which must
 * restore the original bytes or refuse with a status and an offset. Control codes are tried in
 * both of their forms, because a byte's UTF-8 depends on which one the caller names. The tests
 * share no data, and the thread's locale, which one of them changes, is put back there.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/colours.h"
#include "platform/cp437.h"

namespace {

// Two entries look blank but differ: 00h is an ordinary space, U+0020, the same as 20h, while FFh
// is the no-break space U+00A0. Only the second can be told from 20h on the way back.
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

// Glyphs go to a terminal, where a character from 00h-1Fh or 7Fh-9Fh would act as a control
// instead of being drawn. U+00A0, the glyph of FFh, is the first code point allowed above that
// second range.
TEST(Cp437, NoControlCodeIsEverAGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_GE(cp437_glyphs[byte], 0x20u);
    EXPECT_FALSE(cp437_glyphs[byte] >= 0x7F && cp437_glyphs[byte] < 0xA0);
  }
}

TEST(Cp437, EveryByteButNulMapsBack) {
  // Starts at 1 because 00h shares U+0020 with 20h, and the lookup can return only one of them;
  // the pass for byte 20h requires that it be 20h.
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(cp437_from_unicode(cp437_glyphs[byte]), byte);
  }
  EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // the euro sign is not in the code page
}

// One ASCII character alone and amid others: in a record's form every
// byte but NUL is itself, in a setting's only the printable ones are (the
// control codes are there as their pictures).
TEST(Cp437, AsciiTakenBackInEachForm) {
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    // Appending the character, rather than writing it in a literal, keeps a NUL inside the text:
    // the size is three for each c, and the character under test is at offset 1.
    const std::string text = std::string("a") + static_cast<char>(c) + "z";
    char out[8];
    size_t length = 0, error_at = 99;
    EXPECT_EQ(utf8_to_cp437(text.data(), text.size(), out, &length, &error_at,
                            CP437_CONTROLS_AS_CODES),
              c == 0 ? TEXT_NOT_IN_CP437 : TEXT_CONVERTED);
    if (c == 0) {
      EXPECT_EQ(error_at, 1u);
    } else {
      EXPECT_EQ(std::string(out, length), text);
    }
    // 7Fh is left out although it is ASCII: in the settings form that byte stands for U+2302, so
    // U+007F itself has no byte there.
    const bool printable = c >= 0x20 && c < 0x7F;
    EXPECT_EQ(utf8_to_cp437(text.data(), text.size(), out, &length, &error_at,
                            CP437_CONTROLS_AS_PICTURES),
              printable ? TEXT_CONVERTED : TEXT_NOT_IN_CP437);
    if (!printable) {
      EXPECT_EQ(error_at, 1u);
    } else {
      EXPECT_EQ(std::string(out, length), text);
    }
  }
}

// One case for each length from one to three bytes. U+2554 is 0010 010101 010100 in bits, which go
// behind the marks E0h, 80h and 80h to give E2 95 94. The counts are asserted so that a wrong one
// ends the test before bytes that were not written are read.
TEST(Cp437, Utf8Encoding) {
  char out[4];
  ASSERT_EQ(utf8_encode(0x41, out), 1u);
  EXPECT_EQ(out[0], 'A');
  ASSERT_EQ(utf8_encode(0xE9, out), 2u);
  EXPECT_EQ(std::string(out, 2), "\xc3\xa9");
  ASSERT_EQ(utf8_encode(0x2554, out), 3u);
  EXPECT_EQ(std::string(out, 3), "\xe2\x95\x94");
}

// The characters of the four frame styles, drawn with the VT100 line-drawing
// set: every corner, edge and divider end keeps its shape.
TEST(Cp437, LineDrawingLettersKeepTheShape) {
  // Double and mixed lines share the single line's letter: C9h and DAh are both "l", and C6h, with
  // its double arm, is "t" like C3h.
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
    // Being in the range is the precondition of cp437_line_drawing_letter, so a failure here must
    // stop the test before the call.
    ASSERT_TRUE(cp437_is_line_drawing(c.byte));
    EXPECT_EQ(cp437_line_drawing_letter(c.byte), c.letter);
  }
  // AFh and E0h lie just outside the range, while its two ends, B0h and DFh, are in the table
  // above; together they fix both limits.
  EXPECT_FALSE(cp437_is_line_drawing(0xAF));
  EXPECT_FALSE(cp437_is_line_drawing(0xE0));
}

// In a locale without the glyphs every byte is written as one printable
// ASCII character, so that a screen keeps its columns; in UTF-8 as the
// glyph.
TEST(Cp437, LocaleForms) {
  locale_t c_locale = newlocale(LC_CTYPE_MASK, "C", nullptr);
  ASSERT_NE(c_locale, nullptr);
  // uselocale changes the locale of this thread alone, and cp437_locale_build takes its form from
  // there. The old locale must be back in use before the new one is freed, and no assertion stands
  // between the two switches, so none can leave the test with the wrong locale set.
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
  // The cast makes a failure print the byte's number; a uint8_t would be streamed as a character.
  for (const auto& c : cases) EXPECT_EQ(ascii.text[c.byte][0], c.shown) << int(c.byte);

  const Cp437Locale& utf8 = cp437_utf8();
  EXPECT_TRUE(utf8.utf8);
  EXPECT_EQ(std::string(utf8.text[0xC9], utf8.text_length[0xC9]), "\xe2\x95\x94");
  EXPECT_EQ(utf8.shown[0x01], 0x263Au);
}

TEST(Colours, BiosOrderSwapsRedAndBlue) {
  // BIOS: black blue green cyan red magenta brown grey, then the bright ones.
  // ANSI: black red green yellow blue magenta cyan white.
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // The mapping exchanges bits 0 and 2 and keeps bits 1 and 3, so brightness survives: 14 (1110)
  // becomes 11 (1011), and 9 (1001) becomes 12 (1100).
  for (int bios = 0; bios < 16; ++bios) EXPECT_EQ(ansi_colour(bios), ansi[bios]) << bios;
}

TEST(Colours, ColourAttributes) {
  // The low half of the attribute is the foreground and the high half the background: in 1Eh, 14
  // becomes ANSI 11 and 1 becomes ANSI 4.
  CellStyle yellow_on_blue = cell_style(0x1E, false, 256);
  EXPECT_EQ(yellow_on_blue.foreground, 11);
  EXPECT_EQ(yellow_on_blue.background, 4);
  EXPECT_FALSE(yellow_on_blue.bold);

  // With 8 colours there is no index 11, so the bright bit is taken off and shown as bold: 14
  // leaves 6, which is ANSI 3.
  CellStyle eight = cell_style(0x1E, false, 8);
  EXPECT_EQ(eight.foreground, 3);
  EXPECT_EQ(eight.background, 4);
  EXPECT_TRUE(eight.bold);

  // The top bit must not reach the background colour: C7h has Ch above, which without that bit is
  // 4, ANSI 1. Taken whole it would be 12, ANSI 9.
  CellStyle blinking = cell_style(0xC7, false, 16);  // blink bit set, red background
  EXPECT_EQ(blinking.background, 1);
  EXPECT_EQ(blinking.foreground, 7);
}

// In monochrome the attribute selects effects, not colours. 09h is 01h with the bright bit 08h
// added, so it is underlined and bold at once. The plain 07h has a foreground of -1, where a
// colour cell gets ANSI 7.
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

// --- Code page 437 -----------------------------------------------------------

std::string to_utf8(const std::string& cp437) {
  // Sized for the worst case that cp437_to_utf8 requires, three bytes for each one, then cut to
  // the count returned: 82h reserves three and keeps two. The default form is used, so control
  // codes stay codes.
  std::string out(cp437.size() * CP437_UTF8_MAX_BYTES, '\0');
  out.resize(cp437_to_utf8(cp437.data(), cp437.size(), out.data()));
  return out;
}

// A separate encoder, so that the expected bytes do not come from the code under test. It has no
// four-byte form and holds only below U+10000, which covers the chart. U+20A7 gives E2 82 A7.
std::string utf8_of(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(Cp437, TheUpperHalfIsTheCodePagesChart) {
  // Bytes 80h-FFh as Unicode, as Python's cp437 codec gives them.
  const uint32_t chart[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
  };
  for (int byte = 0x80; byte < 0x100; ++byte) {
    SCOPED_TRACE(byte);
    // The chart starts at 80h, so byte E1h is entry 61h, U+00DF.
    const std::string expected = utf8_of(chart[byte - 0x80]);
    EXPECT_EQ(to_utf8(std::string(1, static_cast<char>(byte))), expected);
    char back[4];
    size_t length = 0, error_at = 0;
    ASSERT_EQ(utf8_to_cp437(expected.data(), expected.size(), back, &length, &error_at),
              TEXT_CONVERTED);
    ASSERT_EQ(length, 1u);
    // Without the cast a signed char would make 82h compare as -126.
    EXPECT_EQ(static_cast<uint8_t>(back[0]), byte);
  }
}

TEST(Cp437, TextsConvertBothWays) {
  // Some literals are split because a hex escape takes in each hex digit that follows: "\x82e"
  // would be read as one escape, not as 82h and the letter e.
  const struct {
    const char* cp437;
    const char* utf8;
  } cases[] = {
      {"Hello, world", "Hello, world"},
      {"Caf\x82 cr\x8Ame br\x96l\x82" "e", "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e"},
      {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // a frame's top: ╔═╗
      {"\xE0\xE1\xE3 \xF8" "C", "\xCE\xB1\xC3\x9F\xCF\x80 \xC2\xB0" "C"},  // αßπ °C
      // Control codes are text: a line end, a tab, an escape, DEL.
      {"one\rtwo\tx\x1B[0m\x7F", "one\rtwo\tx\x1B[0m\x7F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(to_utf8(c.cp437), c.utf8);
    // The UTF-8 length is always room enough, since a character of one code page byte takes at
    // least one byte of UTF-8. The string is cut to the real length before it is compared.
    std::string back(std::strlen(c.utf8), '\0');
    size_t length = 0, error_at = 99;
    EXPECT_EQ(utf8_to_cp437(c.utf8, std::strlen(c.utf8), back.data(), &length, &error_at),
              TEXT_CONVERTED);
    back.resize(length);
    EXPECT_EQ(back, c.cp437);
  }
}

TEST(Cp437, EveryByteButNulComesBackThroughUtf8) {
  std::string all;
  // NUL is left out because the way back refuses it. Putting the rest in one text also tests that
  // sequences of different lengths are stepped over correctly.
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string utf8 = to_utf8(all);
  std::string back(utf8.size(), '\0');
  size_t length = 0, error_at = 0;
  ASSERT_EQ(utf8_to_cp437(utf8.data(), utf8.size(), back.data(), &length, &error_at),
            TEXT_CONVERTED);
  back.resize(length);
  EXPECT_EQ(back, all);
}

TEST(Cp437, RefusesWhatHasNoCodePageFormOrIsNotUtf8) {
  // The offset is that of the refused character's first byte, even when the fault shows later:
  // "ab" and a sequence cut short give 2. Well-formed UTF-8 without a code page byte, such as the
  // four-byte F0 9F 98 80, has a different status from malformed bytes.
  const struct {
    std::string utf8;
    TextConversion status;
    size_t error_at;
  } cases[] = {
      {"price \xE2\x82\xAC" "5", TEXT_NOT_IN_CP437, 6},   // the euro sign
      {"ab\xE2\x98\xBA", TEXT_NOT_IN_CP437, 2},           // the smiley is 01h's picture
      {"x\xE2\x99\xAA", TEXT_NOT_IN_CP437, 1},            // the note is 0Dh's picture
      {"\xC2\xB6", TEXT_NOT_IN_CP437, 0},                 // the pilcrow is 14h's picture
      {"\xE2\x8C\x82", TEXT_NOT_IN_CP437, 0},             // the house is 7Fh's picture
      {std::string("a\0b", 3), TEXT_NOT_IN_CP437, 1},     // NUL would end the text
      {"\xF0\x9F\x98\x80", TEXT_NOT_IN_CP437, 0},         // beyond the first plane
      {"ok\x80", TEXT_NOT_UTF8, 2},                       // a lone continuation byte
      {"\xC0\xAF", TEXT_NOT_UTF8, 0},                     // overlong "/"
      {"\xE0\x80\xAF", TEXT_NOT_UTF8, 0},                 // overlong in three bytes
      {"\xF0\x80\x80\xAF", TEXT_NOT_UTF8, 0},             // overlong in four bytes
      {"\xED\xA0\x80", TEXT_NOT_UTF8, 0},                 // a surrogate
      {"\xF4\x90\x80\x80", TEXT_NOT_UTF8, 0},             // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", TEXT_NOT_UTF8, 0},         // five bytes
      {"ab\xE2\x95", TEXT_NOT_UTF8, 2},                   // cut short
      {"\xE2" "a\x95", TEXT_NOT_UTF8, 0},                 // broken by an ASCII byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    std::string out(c.utf8.size(), '\0');
    // Both start at 99, which no case expects, so the call itself must set them: the offset to the
    // refused character and the length to 0.
    size_t length = 99, error_at = 99;
    EXPECT_EQ(utf8_to_cp437(c.utf8.data(), c.utf8.size(), out.data(), &length, &error_at),
              c.status);
    EXPECT_EQ(error_at, c.error_at);
    EXPECT_EQ(length, 0u);
  }
}


TEST(Cp437, ControlCodesAreCodesInRecordsAndPicturesInSettings) {
  // 01h, 09h, 0Dh, 1Fh and 7Fh and the PC's pictures of them.
  struct Case {
    char byte;
    const char* picture;  // UTF-8
  };
  const Case cases[] = {{'\x01', "\u263A"}, {'\x09', "\u25CB"}, {'\x0D', "\u266A"},
                        {'\x1F', "\u25BC"}, {'\x7F', "\u2302"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    const std::string code(1, c.byte), picture(c.picture);
    char out[8];
    size_t length = 0, error_at = 9;
    // The conversion is an argument of the string's constructor, so it has filled the buffer by
    // the time the string copies from it.
    EXPECT_EQ(std::string(out, cp437_to_utf8(&c.byte, 1, out, CP437_CONTROLS_AS_CODES)), code);
    EXPECT_EQ(std::string(out, cp437_to_utf8(&c.byte, 1, out, CP437_CONTROLS_AS_PICTURES)), picture);
    // Each form takes back what it writes, and refuses the other's.
    ASSERT_EQ(utf8_to_cp437(code.data(), code.size(), out, &length, &error_at,
                            CP437_CONTROLS_AS_CODES), TEXT_CONVERTED);
    EXPECT_EQ(std::string(out, length), code);
    ASSERT_EQ(utf8_to_cp437(picture.data(), picture.size(), out, &length, &error_at,
                            CP437_CONTROLS_AS_PICTURES), TEXT_CONVERTED);
    // The expected text is again the single control byte, not the picture: both forms name the
    // same byte and differ only in their UTF-8.
    EXPECT_EQ(std::string(out, length), code);
    EXPECT_EQ(utf8_to_cp437(picture.data(), picture.size(), out, &length, &error_at,
                            CP437_CONTROLS_AS_CODES), TEXT_NOT_IN_CP437);
    EXPECT_EQ(utf8_to_cp437(code.data(), code.size(), out, &length, &error_at,
                            CP437_CONTROLS_AS_PICTURES), TEXT_NOT_IN_CP437);
  }
  // Both forms agree on every other byte, and neither has one for NUL.
  for (int byte = 0x20; byte < 0x100; ++byte) {
    // 7Fh is the one byte from 20h up whose two forms differ.
    if (byte == 0x7F) continue;
    const char b = static_cast<char>(byte);
    char codes[4], pictures[4];
    const size_t a = cp437_to_utf8(&b, 1, codes, CP437_CONTROLS_AS_CODES);
    ASSERT_EQ(std::string(codes, a),
              std::string(pictures, cp437_to_utf8(&b, 1, pictures, CP437_CONTROLS_AS_PICTURES)));
  }
  // An array passed with a length of 1, so that the conversion meets a NUL character and not an
  // empty text, which would convert.
  const char nul[1] = {'\0'};
  char out[4];
  size_t length = 0, error_at = 9;
  EXPECT_EQ(utf8_to_cp437(nul, 1, out, &length, &error_at, CP437_CONTROLS_AS_PICTURES),
            TEXT_NOT_IN_CP437);
}

}  // namespace
