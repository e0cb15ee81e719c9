// Checks both ways from terminal input to DOS key codes: decode_key, which works on raw bytes, and
// key_from_curses, which works on ncurses key numbers. Each is driven by a table of inputs and
// expected results, and a further test feeds decode_key a run of keys, moving on by the consumed
// count as a caller would. The decode_key tests mostly expect named SCAN_ codes, and the last test
// ties those names to their numbers. The macro has to come before curses.h, which reads it to
// decide whether to declare its wide-character functions.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/session.h"

namespace {

// One call of decode_key and its result. DECODED_NOTHING has two meanings, told apart by
// `consumed`: 0 asks for more bytes, while a larger count means the bytes were used up without
// giving a key.
struct KeyCase {
  const char* name;
  // A std::string rather than a char pointer, because the length has to survive a NUL byte; the
  // row for NUL builds its string with an explicit count for the same reason.
  std::string bytes;
  // Matters only when the bytes end inside a sequence: a lone Esc waits if this is true and is the
  // Esc key if it is false.
  bool more_may_come;
  size_t consumed;
  DecodedKind kind;
  // A character code or a scan code, depending on `kind`. For DECODED_NOTHING it is not compared,
  // so the 0 in those rows is filler.
  int code;
};

// In a new row, a hex escape swallows every hex digit after it, so text such as "\x1b" followed by
// a letter from A to F needs a split literal. The huge number is 2 + 17 + 1 = 20 bytes, below the
// decoder's limit of 24, and the decoder stops adding digits at 9999, so it cannot overflow. In
// the row broken by a control byte only Esc is consumed; the bytes after it are left to be decoded
// as keys of their own. For e acute, C3 A9 gives 3 * 64 + 0x29 = 0xE9, which is 0x82 in code page
// 437.
const KeyCase key_cases[] = {
    {"letter", "a", false, 1, DECODED_PLAIN, 'a'},
    {"delete is backspace", "\x7f", false, 1, DECODED_PLAIN, 8},
    {"ctrl-h is backspace", "\x08", false, 1, DECODED_PLAIN, 8},
    {"line feed is enter", "\n", false, 1, DECODED_PLAIN, 13},
    {"return is enter", "\r", false, 1, DECODED_PLAIN, 13},
    {"tab", "\t", false, 1, DECODED_PLAIN, 9},
    {"nul is no key", std::string(1, '\0'), false, 1, DECODED_NOTHING, 0},
    {"lone esc at the end", "\x1b", false, 1, DECODED_PLAIN, 27},
    {"esc that may go on", "\x1b", true, 0, DECODED_NOTHING, 0},
    {"esc then a letter", "\x1bx", true, 1, DECODED_PLAIN, 27},
    {"esc esc", "\x1b\x1b", true, 1, DECODED_PLAIN, 27},
    {"up", "\x1b[A", false, 3, DECODED_EXTENDED, SCAN_UP},
    {"down", "\x1b[B", false, 3, DECODED_EXTENDED, SCAN_DOWN},
    {"right", "\x1b[C", false, 3, DECODED_EXTENDED, SCAN_RIGHT},
    {"left", "\x1b[D", false, 3, DECODED_EXTENDED, SCAN_LEFT},
    {"up in application mode", "\x1bOA", false, 3, DECODED_EXTENDED, SCAN_UP},
    {"home csi h", "\x1b[H", false, 3, DECODED_EXTENDED, SCAN_HOME},
    {"end csi f", "\x1b[F", false, 3, DECODED_EXTENDED, SCAN_END},
    {"home ss3", "\x1bOH", false, 3, DECODED_EXTENDED, SCAN_HOME},
    {"end ss3", "\x1bOF", false, 3, DECODED_EXTENDED, SCAN_END},
    {"home vt220", "\x1b[1~", false, 4, DECODED_EXTENDED, SCAN_HOME},
    {"insert", "\x1b[2~", false, 4, DECODED_EXTENDED, SCAN_INS},
    {"delete", "\x1b[3~", false, 4, DECODED_EXTENDED, SCAN_DEL},
    {"end vt220", "\x1b[4~", false, 4, DECODED_EXTENDED, SCAN_END},
    {"page up", "\x1b[5~", false, 4, DECODED_EXTENDED, SCAN_PGUP},
    {"page down", "\x1b[6~", false, 4, DECODED_EXTENDED, SCAN_PGDN},
    {"home rxvt", "\x1b[7~", false, 4, DECODED_EXTENDED, SCAN_HOME},
    {"end rxvt", "\x1b[8~", false, 4, DECODED_EXTENDED, SCAN_END},
    {"f1 ss3", "\x1bOP", false, 3, DECODED_EXTENDED, SCAN_F1},
    {"f2 ss3", "\x1bOQ", false, 3, DECODED_EXTENDED, SCAN_F2},
    {"f3 ss3", "\x1bOR", false, 3, DECODED_EXTENDED, SCAN_F3},
    {"f4 ss3", "\x1bOS", false, 3, DECODED_EXTENDED, SCAN_F4},
    {"f1 vt220", "\x1b[11~", false, 5, DECODED_EXTENDED, SCAN_F1},
    {"f2 vt220", "\x1b[12~", false, 5, DECODED_EXTENDED, SCAN_F2},
    {"f3 vt220", "\x1b[13~", false, 5, DECODED_EXTENDED, SCAN_F3},
    {"f4 vt220", "\x1b[14~", false, 5, DECODED_EXTENDED, SCAN_F4},
    {"f5", "\x1b[15~", false, 5, DECODED_EXTENDED, SCAN_F5},
    {"f6", "\x1b[17~", false, 5, DECODED_EXTENDED, SCAN_F6},
    {"f7", "\x1b[18~", false, 5, DECODED_EXTENDED, SCAN_F7},
    {"f8", "\x1b[19~", false, 5, DECODED_EXTENDED, SCAN_F8},
    {"f9", "\x1b[20~", false, 5, DECODED_EXTENDED, SCAN_F9},
    {"f10", "\x1b[21~", false, 5, DECODED_EXTENDED, SCAN_F10},
    {"f1 linux console", "\x1b[[A", false, 4, DECODED_EXTENDED, SCAN_F1},
    {"f5 linux console", "\x1b[[E", false, 4, DECODED_EXTENDED, SCAN_F5},
    {"ctrl-up keeps the key", "\x1b[1;5A", false, 6, DECODED_EXTENDED, SCAN_UP},
    {"shift-f1 keeps the key", "\x1b[1;2P", false, 6, DECODED_EXTENDED, SCAN_F1},
    {"ctrl-delete keeps the key", "\x1b[3;5~", false, 6, DECODED_EXTENDED, SCAN_DEL},
    {"shift-tab", "\x1b[Z", false, 3, DECODED_EXTENDED, 15},
    {"keypad enter", "\x1bOM", false, 3, DECODED_PLAIN, 13},
    {"unknown number is swallowed", "\x1b[99~", false, 5, DECODED_NOTHING, 0},
    {"unknown final is swallowed", "\x1b[5n", false, 4, DECODED_NOTHING, 0},
    {"huge number is swallowed", "\x1b[99999999999999999~", false, 20, DECODED_NOTHING, 0},
    {"sequence cut short waits", "\x1b[1", true, 0, DECODED_NOTHING, 0},
    {"sequence cut short at the end", "\x1b[1", false, 1, DECODED_PLAIN, 27},
    {"csi alone at the end", "\x1b[", false, 1, DECODED_PLAIN, 27},
    {"ss3 alone waits", "\x1bO", true, 0, DECODED_NOTHING, 0},
    {"control byte breaks a sequence", "\x1b[1\r", false, 1, DECODED_PLAIN, 27},
    {"only the first key is taken", "\x1b[Ax", false, 3, DECODED_EXTENDED, SCAN_UP},
    {"utf-8 e acute", "\xc3\xa9", false, 2, DECODED_PLAIN, 0x82},
    {"utf-8 double corner", "\xe2\x95\x94", false, 3, DECODED_PLAIN, 0xC9},
    {"utf-8 smiley", "\xe2\x98\xba", false, 3, DECODED_PLAIN, 0x01},
    {"utf-8 without a glyph", "\xe2\x82\xac", false, 3, DECODED_NOTHING, 0},
    {"utf-8 cut short waits", "\xe2\x95", true, 0, DECODED_NOTHING, 0},
    {"raw code page byte", "\x82x", false, 1, DECODED_PLAIN, 0x82},
    {"invalid utf-8 is a raw byte", "\xc3x", false, 1, DECODED_PLAIN, 0xC3},
};

TEST(DecodeKey, TableOfSequences) {
  for (const KeyCase& c : key_cases) {
    // Puts the row's name into each failure message, as the loop would otherwise not tell which
    // row failed.
    SCOPED_TRACE(c.name);
    DecodedKey key = decode_key(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                                c.more_may_come);
    EXPECT_EQ(key.consumed, c.consumed);
    EXPECT_EQ(key.kind, c.kind);
    if (c.kind != DECODED_NOTHING) {
      EXPECT_EQ(key.code, c.code);
    }
  }
}

TEST(DecodeKey, StreamOfKeysSplitsWhereEachKeyEnds) {
  // Twelve bytes for six keys, taking 1, 5, 1, 3, 1 and 1. The Esc in the middle stands right
  // before another Esc, so it must be taken as a key by itself without eating the start of the
  // Down sequence.
  std::string bytes = "a\x1b[11~\x1b\x1bOB\x7f\r";
  const int expected[][2] = {{DECODED_PLAIN, 'a'},    {DECODED_EXTENDED, SCAN_F1},
                             {DECODED_PLAIN, 27},     {DECODED_EXTENDED, SCAN_DOWN},
                             {DECODED_PLAIN, 8},      {DECODED_PLAIN, 13}};
  size_t at = 0;
  for (const auto& want : expected) {
    DecodedKey key = decode_key(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, false);
    // Fatal because a count of 0 would leave `at` where it is, and the remaining keys would all be
    // compared with the same bytes.
    ASSERT_GT(key.consumed, 0u);
    EXPECT_EQ(key.kind, want[0]);
    EXPECT_EQ(key.code, want[1]);
    at += key.consumed;
  }
  // Six right keys could still leave bytes over; this shows that the counts add up to the whole
  // input.
  EXPECT_EQ(at, bytes.size());
}

TEST(KeyFromCurses, TableOfKeyCodes) {
  // The codes are written as numbers, so a wrong SCAN_ constant cannot hide by being on both
  // sides. F1 to F10 run from 59 to 68 without a gap, so F5 is 59 + 4 = 63. F11 and the mouse give
  // no key. The KEY_ values are constants, so no screen has to be opened.
  const struct {
    int curses;
    DecodedKind kind;
    int code;
  } cases[] = {
      {KEY_F(1), DECODED_EXTENDED, 59}, {KEY_F(5), DECODED_EXTENDED, 63},
      {KEY_F(10), DECODED_EXTENDED, 68}, {KEY_HOME, DECODED_EXTENDED, 71},
      {KEY_UP, DECODED_EXTENDED, 72},   {KEY_PPAGE, DECODED_EXTENDED, 73},
      {KEY_LEFT, DECODED_EXTENDED, 75}, {KEY_RIGHT, DECODED_EXTENDED, 77},
      {KEY_END, DECODED_EXTENDED, 79},  {KEY_DOWN, DECODED_EXTENDED, 80},
      {KEY_NPAGE, DECODED_EXTENDED, 81}, {KEY_IC, DECODED_EXTENDED, 82},
      {KEY_DC, DECODED_EXTENDED, 83},   {KEY_BACKSPACE, DECODED_PLAIN, 8},
      {KEY_ENTER, DECODED_PLAIN, 13},   {KEY_F(11), DECODED_NOTHING, 0},
      {KEY_BTAB, DECODED_EXTENDED, 15}, {KEY_MOUSE, DECODED_NOTHING, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.curses);
    DecodedKey key = key_from_curses(c.curses);
    EXPECT_EQ(key.kind, c.kind);
    // As with decode_key, a result without a key has no code worth comparing.
    if (c.kind != DECODED_NOTHING) {
      EXPECT_EQ(key.code, c.code);
    }
  }
}

// The named codes are the ones the PC keyboard gives a DOS program.
TEST(KeyNames, AreThePcCodes) {
  // Control codes count from the letter's place in the alphabet, A as 1 and Z as 26, and either
  // case of the letter gives the same code.
  const int plain[][2] = {{PLAIN_EXTENDED, 0}, {PLAIN_BACKSPACE, 8}, {PLAIN_TAB, 9},
                          {PLAIN_ENTER, 13}, {PLAIN_ESC, 27}, {plain_ctrl('A'), 1},
                          {plain_ctrl('f'), 6}, {plain_ctrl('F'), 6}, {plain_ctrl('Z'), 26}};
  for (const auto& c : plain) EXPECT_EQ(c[0], c[1]);
  // Alt with the right bracket has scan code 27, the same number as the plain code of Esc, so a
  // code means nothing without its kind. The decoder also adds 0 to 4 to SCAN_F1 for the Linux
  // console's function keys, which relies on F1 to F5 being consecutive.
  const int scan[][2] = {{SCAN_BACK_TAB, 15}, {SCAN_ALT_RIGHT_BRACKET, 27}, {SCAN_F1, 59},
                         {SCAN_F10, 68},      {SCAN_HOME, 71},  {SCAN_UP, 72},
                         {SCAN_PGUP, 73},     {SCAN_LEFT, 75},  {SCAN_RIGHT, 77},
                         {SCAN_END, 79},      {SCAN_DOWN, 80},  {SCAN_PGDN, 81},
                         {SCAN_INS, 82},      {SCAN_DEL, 83}};
  // A failure here prints the two numbers but not the name, so look the expected number up in the
  // table above.
  for (const auto& c : scan) EXPECT_EQ(c[0], c[1]);
}

}  // namespace
