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
