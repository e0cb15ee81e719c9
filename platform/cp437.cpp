// Code page 437 glyphs as Unicode code points.
#include "platform/cp437.h"

#include <langinfo.h>
#include <limits.h>
#include <string.h>
#include <wchar.h>

// Translates between CP437 bytes and Unicode, in UTF-8 or in the locale's own encoding. Both
// directions rest on the table below, indexed by byte: encoding looks a byte up in it, and the
// reverse searches it. The text converters work character by character through the UTF-8 encoder
// and decoder, with a controls choice saying whether low bytes are codes or pictures. For drawing,
// a per-byte form is filled in ahead, falling back to plain ASCII where the locale lacks a glyph.
const uint32_t cp437_glyphs[256] = {
    // 00h-0Fh: 00h is a blank, the rest the PC's control-code pictures.
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 10h-1Fh
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20h-7Fh: ASCII, and the house at 7Fh.
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 80h-9Fh: accented letters and currency.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // A0h-AFh
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h-DFh: shades, box drawing and blocks.
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // E0h-FFh: Greek letters and mathematics.
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Gives -1 when no byte has this glyph. The search starts at 1, so 00h is never an answer: a space
// comes back as 20h from the ASCII shortcut, and U+0000 and U+007F find nothing.
int cp437_from_unicode(uint32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<int>(code_point);
  for (int byte = 1; byte < 256; ++byte) {
    // These bytes equal their code points and were answered above.
    if (byte >= 0x20 && byte < 0x7F) continue;
    if (cp437_glyphs[byte] == code_point) return byte;
  }
  return -1;
}

// Needs room for up to 4 bytes at out and writes no terminator; the count returned is the only
// length. The value is not checked, so the caller passes a valid code point.
size_t utf8_encode(uint32_t code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  // Two bytes carry 5 and 6 bits: U+00E9 gives C3h A9h.
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  // Three bytes carry 4, 6 and 6 bits: U+2592 gives E2h 96h 92h. Every glyph of the table fits in
  // this form or a shorter one.
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

// Decodes one character and moves *at past it. *at must be below length, because the first byte is
// read before any check. On false neither *at nor *code_point has changed, so the caller still
// knows where the bad sequence starts.
bool utf8_decode(const char* text, size_t length, size_t* at, uint32_t* code_point) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t first = byte(*at);
  size_t count;
  uint32_t value;
  uint32_t lowest;
  if (first < 0x80) {
    *code_point = first;
    *at += 1;
    return true;
  } else if (first >= 0xC2 && first <= 0xDF) {
    count = 2, value = first & 0x1Fu, lowest = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    // lowest is the smallest value that needs this many bytes; the lead byte alone cannot rule out
    // every overlong form.
    count = 3, value = first & 0x0Fu, lowest = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    count = 4, value = first & 0x07u, lowest = 0x10000;
  } else {  // a continuation byte, an overlong lead (C0h, C1h) or beyond Unicode
    return false;
  }
  // Subtracting keeps the comparison from overflowing, and a sequence cut off by the end of the
  // text is refused before its missing bytes are read.
  if (count > length - *at) return false;
  for (size_t k = 1; k < count; ++k) {
    const uint8_t next = byte(*at + k);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3Fu);
  }
  // Refuses what the lead byte let through: E0h 80h 80h is an overlong 0, EDh A0h 80h is the
  // surrogate D800h, and F4h 90h 80h 80h is 110000h, past the last code point.
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *code_point = value;
  *at += count;
  return true;
}

// The caller provides up to 3 bytes of out for each input byte; nothing is terminated.
size_t cp437_to_utf8(const char* text, size_t length, char* out, Cp437Controls controls) {
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    // As a code, 0Ah stays a line feed; as a picture it becomes U+25D9 in three bytes.
    if (byte < 0x80 && controls == CP437_CONTROLS_AS_CODES) {
      out[written++] = static_cast<char>(byte);
    } else {
      written += utf8_encode(cp437_glyphs[byte], out + written);
    }
  }
  return written;
}

// Stops at the first character it cannot convert and puts that character's byte offset in
// *error_at. *out_length stays 0 then, even though out may already hold converted bytes. Each
// character gives one byte, so out never needs more than length bytes.
TextConversion utf8_to_cp437(const char* utf8, size_t length, char* out, size_t* out_length,
                             size_t* error_at, Cp437Controls controls) {
  *out_length = 0;
  *error_at = 0;
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    // Printable ASCII is its own byte in either form, and so are the
    // control codes in a record's.
    const unsigned char ascii = static_cast<unsigned char>(utf8[i]);
    if ((ascii >= 0x20 && ascii < 0x7F) ||
        (controls == CP437_CONTROLS_AS_CODES && ascii != 0 && ascii < 0x80)) {
      out[written++] = static_cast<char>(ascii);
      ++i;
      continue;
    }
    // The decoder advances a copy, so i still marks the start of the character if it has to be
    // reported.
    size_t next = i;
    uint32_t code_point;
    if (!utf8_decode(utf8, length, &next, &code_point)) {
      *error_at = i;
      return TEXT_NOT_UTF8;
    }
    int byte;
    if (controls == CP437_CONTROLS_AS_PICTURES) {
      byte = cp437_from_unicode(code_point);  // no byte for a control character
    } else if (code_point < 0x80) {
      byte = code_point == 0 ? -1 : static_cast<int>(code_point);
    } else {
      byte = cp437_from_unicode(code_point);
      // U+263A would become 01h, which reads back as a control code and not as the picture.
      // Refusing it, and U+2302 for 7Fh, keeps the conversion reversible.
      if (byte < 0x80) byte = -1;  // the picture of a control code
    }
    // Catches the -1 of every branch above; NUL is refused with either choice of controls.
    if (byte <= 0) {
      *error_at = i;
      return TEXT_NOT_IN_CP437;
    }
    out[written++] = static_cast<char>(byte);
    i = next;
  }
  *out_length = written;
  return TEXT_CONVERTED;
}

// One printable ASCII character per byte, in the order of cp437_glyphs, for locales that cannot
// encode the glyph.
const char cp437_stand_ins[256] = {
    // 00h-1Fh: the control-code pictures.
    ' ', 'o', 'O', '*', '*', '*', '*', '*', '#', 'o', '#', 'm', 'f', 'd', 'd', '*',
    '>', '<', '|', '!', 'P', 'S', '_', '|', '^', 'v', '>', '<', 'L', '-', '^', 'v',
    // 20h-7Fh: ASCII, and the house.
    ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?',
    '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '[', '\\', ']', '^', '_',
    '`', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
    'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '{', '|', '}', '~', '^',
    // 80h-AFh: accented letters, currency and punctuation.
    'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'A', 'A',
    'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O', 'U', 'c', 'L', 'Y', 'P', 'f',
    'a', 'i', 'o', 'u', 'n', 'N', 'a', 'o', '?', '-', '-', '/', '/', '!', '<', '>',
    // B0h-DFh: shades, box lines and blocks.
    '#', '#', '#', '|', '+', '+', '+', '+', '+', '+', '|', '+', '+', '+', '+', '+',
    '+', '+', '+', '+', '-', '+', '+', '+', '+', '+', '+', '+', '+', '=', '+', '+',
    '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '#', '#', '#', '#', '#',
    // E0h-FFh: Greek letters and mathematics.
    'a', 'B', 'G', 'p', 'S', 's', 'u', 't', 'F', 'O', 'O', 'd', '8', 'f', 'e', 'n',
    '=', '+', '>', '<', '|', '|', '/', '~', 'o', '.', '.', 'v', 'n', '2', '#', ' ',
};

// Takes only B0h-DFh; the index is not checked. C4h is entry 20, the q of a horizontal line, and
// the double line CDh gives q as well, since single and double lines share letters.
char cp437_line_drawing_letter(uint8_t byte) {
  // x and q: vertical and horizontal line; l, k, m, j: the top left, top
  // right, bottom left and bottom right corners; t, u: tees to the right
  // and to the left; w, v: tees down and up; n: a cross.
  static const char letters[] =
      "aaaxuuukkuxkjjjk"   // B0h-BFh
      "mvwtqnttmlvwtqnv"   // C0h-CFh
      "vwwmmllnnjl00000";  // D0h-DFh
  return letters[byte - 0xB0];
}

namespace {

// The bytes are stored without a terminator, so text_length must be used with them. length must
// fit the entry.
void set_text(Cp437Locale* form, int byte, uint32_t shown, const char* bytes, size_t length) {
  form->shown[byte] = shown;
  memcpy(form->text[byte], bytes, length);
  form->text_length[byte] = static_cast<uint8_t>(length);
}

void build_utf8(Cp437Locale* form) {
  form->utf8 = true;
  for (int byte = 0; byte < 256; ++byte) {
    char text[4];
    set_text(form, byte, cp437_glyphs[byte], text, utf8_encode(cp437_glyphs[byte], text));
  }
}

}  // namespace

// Reads the character set of the current locale, so setlocale has to come first, and a later
// change of locale needs another build. All 256 entries are overwritten.
void cp437_locale_build(Cp437Locale* form) {
  if (strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
    build_utf8(form);
    return;
  }
  form->utf8 = false;
  for (int byte = 0; byte < 256; ++byte) {
    const uint32_t glyph = cp437_glyphs[byte];
    char text[MB_LEN_MAX];
    // A fresh state for each glyph, so that a failed conversion cannot affect the next one.
    mbstate_t state{};
    const size_t length = wcrtomb(text, static_cast<wchar_t>(glyph), &state);
    // wcrtomb gives -1 for a character the locale lacks; a result too long for the entry is
    // treated the same way.
    if (length != static_cast<size_t>(-1) && length <= sizeof form->text[byte]) {
      set_text(form, byte, glyph, text, length);
    } else {
      const char stand_in = cp437_stand_ins[byte];
      set_text(form, byte, static_cast<uint8_t>(stand_in), &stand_in, 1);
    }
  }
}

// Built on the first call and shared by later ones; it does not depend on the locale.
const Cp437Locale& cp437_utf8() {
  static Cp437Locale form;
  static bool built = false;
  if (!built) {
    build_utf8(&form);
    built = true;
  }
  return form;
}
