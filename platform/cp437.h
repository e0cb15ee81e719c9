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
// Reads the code point at text[*at] and steps past it. False, with *at
// unchanged, for bytes that are not well-formed UTF-8: a lone continuation
// byte, a sequence cut short or broken, an overlong form, a surrogate or
// beyond U+10FFFF. REQUIRES: *at < length.
bool utf8_decode(const char* text, size_t length, size_t* at, uint32_t* code_point);

// ---------------------------------------------------------------------------
// Code page 437 text and UTF-8.
//
// Bytes 80h to FFh are the code page's letters, signs and box drawing, and
// 20h to 7Eh are ASCII; the control codes 01h to 1Fh and 7Fh have two
// forms. A stored record's text keeps them as control codes (0Dh ends a
// line of a description), and the PC's pictures of them are refused as
// strangers; a setting of tarnex.dat is what its screen shows, so there
// they are their pictures (01h is U+263A) and the control characters are
// refused. Each caller names its form, and a conversion takes back only
// the form it writes, so that a text read in is given out again as it came.
// NUL has neither: it would end the text.
enum Cp437Controls {
  CP437_CONTROLS_AS_CODES,     // records: 01h is U+0001; U+263A has no byte
  CP437_CONTROLS_AS_PICTURES,  // settings: 01h is U+263A; U+0001 has no byte
};

// Longest UTF-8 form of one code page 437 byte.
constexpr size_t CP437_UTF8_MAX_BYTES = 3;

// Writes the UTF-8 form of `length` bytes of code page 437 text to `out`
// (no terminator) and returns the number of bytes written.
// REQUIRES: out holds length * CP437_UTF8_MAX_BYTES bytes.
size_t cp437_to_utf8(const char* text, size_t length, char* out,
                     Cp437Controls controls = CP437_CONTROLS_AS_CODES);

enum TextConversion {
  TEXT_CONVERTED = 1,
  TEXT_NOT_UTF8 = -1,      // a malformed, overlong or surrogate sequence
  TEXT_NOT_IN_CP437 = -2,  // a character the code page has no byte for (NUL too)
};
// Writes the code page 437 form of `length` bytes of UTF-8 to `out` (no
// terminator) and sets *out_length. On a refusal nothing useful is in `out`
// and *error_at is the byte offset of the first character refused.
// REQUIRES: out holds `length` bytes.
TextConversion utf8_to_cp437(const char* utf8, size_t length, char* out, size_t* out_length,
                             size_t* error_at, Cp437Controls controls = CP437_CONTROLS_AS_CODES);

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
