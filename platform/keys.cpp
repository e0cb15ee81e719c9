// Key decoder over raw terminal bytes. It is also the fallback under ncurses
// for sequences that the terminal description does not list.
#include "platform/keys.h"

#include "platform/cp437.h"
#include "platform/platform.h"

namespace {

// The Esc key's byte, which also begins every escape sequence.
constexpr uint8_t ESC = PLAIN_ESC;
// The bytes that terminals send for Backspace and Enter besides BS and CR.
constexpr uint8_t DEL_BYTE = 127;
constexpr uint8_t LINE_FEED = 10;
// Longer than any sequence a terminal sends for a key; anything longer is
// taken as noise rather than waited for.
constexpr size_t LONGEST_SEQUENCE = 24;

DecodedKey plain(size_t consumed, int code) { return {consumed, DECODED_PLAIN, code}; }
DecodedKey extended(size_t consumed, int scan) { return {consumed, DECODED_EXTENDED, scan}; }
DecodedKey nothing(size_t consumed) { return {consumed, DECODED_NOTHING, 0}; }
DecodedKey need_more() { return {0, DECODED_NOTHING, 0}; }

DecodedKey decode_byte(uint8_t byte) {
  switch (byte) {
    case PLAIN_EXTENDED: return nothing(1);  // would be mistaken for an extended key
    case DEL_BYTE: return plain(1, PLAIN_BACKSPACE);
    case LINE_FEED: return plain(1, PLAIN_ENTER);
    default: return plain(1, byte);
  }
}

// Scan code of the key named by a final letter (ESC [ A, ESC O P, ...).
int scan_of_letter(uint8_t letter) {
  switch (letter) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': return SCAN_F1;
    case 'Q': return SCAN_F2;
    case 'R': return SCAN_F3;
    case 'S': return SCAN_F4;
    case 'Z': return SCAN_BACK_TAB;
    default: return 0;
  }
}

// Scan code of ESC [ n ~ (VT220 and xterm numbering).
int scan_of_number(int number) {
  switch (number) {
    case 1: case 7: return SCAN_HOME;
    case 2: return SCAN_INS;
    case 3: return SCAN_DEL;
    case 4: case 8: return SCAN_END;
    case 5: return SCAN_PGUP;
    case 6: return SCAN_PGDN;
    case 11: return SCAN_F1;
    case 12: return SCAN_F2;
    case 13: return SCAN_F3;
    case 14: return SCAN_F4;
    case 15: return SCAN_F5;
    case 17: return SCAN_F6;
    case 18: return SCAN_F7;
    case 19: return SCAN_F8;
    case 20: return SCAN_F9;
    case 21: return SCAN_F10;
    default: return 0;
  }
}

DecodedKey decode_csi(const uint8_t* bytes, size_t length, bool more_may_come) {
  // The Linux console sends F1-F5 as ESC [ [ A to ESC [ [ E.
  if (length >= 3 && bytes[2] == '[') {
    if (length < 4) return more_may_come ? need_more() : plain(1, ESC);
    if (bytes[3] >= 'A' && bytes[3] <= 'E') return extended(4, SCAN_F1 + (bytes[3] - 'A'));
    return nothing(4);
  }
  // The first parameter names the key in ESC [ n ~; a modifier parameter
  // after ';' (Shift, Ctrl, Alt) is ignored, as the PC gives those keys the
  // same scan code in this suite.
  int first_number = -1;
  for (size_t j = 2; j < length && j < LONGEST_SEQUENCE && bytes[j] >= '0' && bytes[j] <= '9'; ++j) {
    if (first_number < 1000) first_number = (first_number < 0 ? 0 : first_number) * 10 + (bytes[j] - '0');
  }
  size_t i = 2;
  for (; i < length && i < LONGEST_SEQUENCE; ++i) {
    uint8_t byte = bytes[i];
    if (byte >= 0x30 && byte <= 0x3F) continue;  // parameters: digits, ';' and the like
    if (byte >= 0x20 && byte <= 0x2F) continue;  // intermediates
    if (byte >= 0x40 && byte <= 0x7E) {          // the final byte
      size_t consumed = i + 1;
      int scan = byte == '~' ? scan_of_number(first_number) : scan_of_letter(byte);
      return scan ? extended(consumed, scan) : nothing(consumed);
    }
    return plain(1, ESC);  // not a sequence after all: Esc, then the bytes
  }
  if (i >= LONGEST_SEQUENCE) return plain(1, ESC);
  return more_may_come ? need_more() : plain(1, ESC);
}

DecodedKey decode_ss3(const uint8_t* bytes, size_t length, bool more_may_come) {
  if (length < 3) return more_may_come ? need_more() : plain(1, ESC);
  if (bytes[2] == 'M') return plain(3, PLAIN_ENTER);  // keypad Enter
  int scan = scan_of_letter(bytes[2]);
  if (scan) return extended(3, scan);
  if (bytes[2] >= 0x40 && bytes[2] <= 0x7E) return nothing(3);
  return plain(1, ESC);
}

DecodedKey decode_utf8(const uint8_t* bytes, size_t length, bool more_may_come) {
  uint8_t lead = bytes[0];
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  uint32_t code_point = lead & (lead >= 0xF0 ? 0x07 : lead >= 0xE0 ? 0x0F : 0x1F);
  for (size_t i = 1; i < need; ++i) {
    if (i >= length) return more_may_come ? need_more() : plain(1, lead);
    if ((bytes[i] & 0xC0) != 0x80) return plain(1, lead);  // not UTF-8: a raw byte
    code_point = (code_point << 6) | (bytes[i] & 0x3F);
  }
  int byte = cp437_from_unicode(code_point);
  return byte >= 0 ? plain(need, byte) : nothing(need);
}

}  // namespace

DecodedKey decode_key(const uint8_t* bytes, size_t length, bool more_may_come) {
  if (length == 0) return need_more();
  uint8_t first = bytes[0];
  if (first >= 0xC2 && first <= 0xF4) return decode_utf8(bytes, length, more_may_come);
  if (first != ESC) return decode_byte(first);
  if (length == 1) return more_may_come ? need_more() : plain(1, ESC);
  if (bytes[1] == '[') return decode_csi(bytes, length, more_may_come);
  if (bytes[1] == 'O') return decode_ss3(bytes, length, more_may_come);
  return plain(1, ESC);
}
