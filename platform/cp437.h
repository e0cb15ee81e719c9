// Code page 437 as Unicode: what each byte of a text cell looks like.
#pragma once

#include <cstddef>
#include <cstdint>

// The glyph of every byte. Control codes 01h-1Fh and 7Fh have their visible
// PC glyphs (smileys, arrows, the house); 00h is shown as a blank.
extern const uint32_t cp437_glyphs[256];

// The byte whose glyph is `code_point`, or -1 when code page 437 has none.
// Plain ASCII (20h-7Eh) maps to itself; the control-code glyphs map back to
// their control codes.
int cp437_from_unicode(uint32_t code_point);

// Writes `code_point` as UTF-8 (at most 4 bytes) and returns the count.
size_t utf8_encode(uint32_t code_point, char* out);

// A readable stand-in in plain ASCII for every byte, for a reader whose
// character set lacks the glyph: a letter without its accent, a line of a
// box as "-", "=", "|" or "+", a block or shade as "#", an arrow as its
// direction; ASCII (20h-7Eh) as itself and 00h as a blank.
extern const char cp437_stand_ins[256];

// True for the shades, box lines and blocks (B0h-DFh), which a terminal
// can draw with its own line-drawing characters.
inline bool cp437_is_line_drawing(uint8_t byte) { return byte >= 0xB0 && byte <= 0xDF; }
// The letter that selects, in the VT100 line-drawing set, the character of
// the same shape: a corner, tee, cross or line (double and mixed lines take
// the single line's), a block ("0") or a shade ("a").
// REQUIRES: cp437_is_line_drawing(byte).
char cp437_line_drawing_letter(uint8_t byte);

// How code page 437 is written for a reader in one locale: each byte's
// glyph where the locale's character set has it (in a UTF-8 locale all of
// them), else its stand-in; and the bytes that write that in the locale's
// encoding.
struct Cp437Locale {
  bool utf8;                  // the locale's encoding is UTF-8
  uint32_t shown[256];        // the character written for each byte
  char text[256][4];          // ... in the locale's encoding
  uint8_t text_length[256];
};
// The form for the locale in use for LC_CTYPE (of this thread).
void cp437_locale_build(Cp437Locale* form);
// The form of a UTF-8 locale: every glyph as it is.
const Cp437Locale& cp437_utf8();
