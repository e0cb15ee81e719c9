/*
 * Runs form_edit against scripted key presses and checks what it leaves in the bound bytes, on the
 * screen and in the key queue. Most tests build a record of raw bytes, bind a field table to it,
 * queue keys and run the form until a key ends it. The key table drives one shared loop: each case
 * describes its change to a second copy of the record, and both copies are then compared byte for
 * byte, so a stray write fails as surely as a wrong value. Later tests use small tables of their
 * own for values wider than their field and texts limited by their slot. A script has to be queued
 * before form_edit starts, because the call returns only once the form has ended.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/form_edit.h"
#include "config/testing/form_test_support.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace {

// The sample form's record: every value at an odd offset, so that nothing
// works only on aligned words.
constexpr size_t TEXT_AT = 1;     // slot of 12 bytes, field of 10
// Each offset is the previous one plus the size of the value there: 1 + 12 = 13, then 13 + 2 = 15,
// 15 + 4 = 19 and 19 + 8 = 27. Changing one size means moving everything after it.
constexpr size_t NUMBER_AT = 13;  // u16, field of 5
constexpr size_t BITS_AT = 15;    // bits32, field of 12
constexpr size_t DOUBLE_AT = 19;  // double, field of 8
constexpr size_t BIG_AT = 27;     // u32, field of 10
// The last value ends at byte 30, so byte 0 and bytes 31 to 39 belong to no field. They keep their
// fill value, and a write outside the fields shows up when whole records are compared.
constexpr size_t RECORD_BYTES = 40;
using Record = std::array<uint8_t, RECORD_BYTES>;

// Copies the terminator but leaves the bytes behind it alone, as store_field does for a text.
// Expected records therefore keep the same remnants: "ab" put over "abc" gives a, b, 0, 0 and then
// the old fill.
void put_text(uint8_t* slot, const char* text) { std::memcpy(slot, text, std::strlen(text) + 1); }

// The value sits at an odd offset, so it is copied as bytes; a write through a double pointer
// would need an aligned address.
void put_double(uint8_t* p, double value) {
  uint8_t bytes[8];
  std::memcpy(bytes, &value, 8);  // the test host is little-endian
  std::memcpy(p, bytes, 8);
}

double get_double(const uint8_t* p) {
  double value;
  std::memcpy(&value, p, 8);
  return value;
}

// Each call returns a fresh record, so one copy can be edited by the form while another is turned
// into the expected result.
Record sample_record() {
  Record r;
  r.fill(0xA5);  // remnants after every terminator
  put_text(&r[TEXT_AT], "abc");
  store_u16(&r[NUMBER_AT], 123);
  store_u32(&r[BITS_AT], 0xFFFFF0F0u);  // the field shows bits 0-11: 000011110000
  put_double(&r[DOUBLE_AT], 12.5);
  // Ten digits fill the field exactly, and the value is above the signed 32-bit range. Overtyping
  // the first digit can pass 2^32, which the wrap-around cases rely on.
  store_u32(&r[BIG_AT], 4000000000u);
  return r;
}

// Rows and the columns where each value starts (label length + 1).
constexpr int TEXT_ROW = 2, TEXT_COL = 6;
constexpr int NUMBER_ROW = 3, NUMBER_COL = 5;
constexpr int BITS_ROW = 4, BITS_COL = 6;
constexpr int DOUBLE_ROW = 5, DOUBLE_COL = 5;
constexpr int BIG_ROW = 7, BIG_COL = 5;

// The entries point into r, so the record must outlive the table and stay where it is. Static
// entries stand first and between the bit field and the double, which makes the moving keys skip
// them; movement follows table order, not screen rows. No entry has a setting, so outside_range is
// false and no mark is drawn.
std::vector<FormField> sample_table(Record& r) {
  return {
      {0, 0, "Title", nullptr, 0, FT_TEXT},
      {0, TEXT_ROW, "Name ", &r[TEXT_AT], 10, FT_TEXT},
      {0, NUMBER_ROW, "Num ", &r[NUMBER_AT], 5, FT_UINT16},
      {0, BITS_ROW, "Bits ", &r[BITS_AT], 12, FT_BITS},
      {0, 6, "Legend", nullptr, 0, FT_TEXT},
      {0, DOUBLE_ROW, "Dbl ", &r[DOUBLE_AT], 8, FT_DOUBLE},
      {0, BIG_ROW, "Big ", &r[BIG_AT], 10, FT_UINT32},
      {0, 0, nullptr, nullptr, 0, FT_END},
  };
}

// These are plain key codes, while the names below go through ext(). The difference matters for
// 27: as a plain code it is Esc and ends the form with 59, as an extended one it ends the form
// with 27.
constexpr int BACKSPACE = 8, TAB = 9, ENTER = 13, ESC = 27;
const int F1 = ext(SCAN_F1), F2 = ext(SCAN_F2), F3 = ext(SCAN_F3), F4 = ext(SCAN_F4),
          F5 = ext(SCAN_F5), HOME = ext(SCAN_HOME), END = ext(SCAN_END), UP = ext(SCAN_UP),
          DOWN = ext(SCAN_DOWN), LEFT = ext(SCAN_LEFT), RIGHT = ext(SCAN_RIGHT),
          INS = ext(SCAN_INS), DEL = ext(SCAN_DEL);

// Going through unsigned char keeps codes above 127 positive: "\x80" becomes 128, which a text
// field refuses, and not a negative number on hosts where char is signed.
std::vector<int> keys_of(const std::string& text) {
  std::vector<int> keys;
  for (unsigned char c : text) keys.push_back(c);
  return keys;
}
// A braced list cannot be an operand of +, so the cases spell out std::vector<int> wherever they
// join lists.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One script with its expected outcome. The cursor is placed before each key is read, so the
// expected position is the one reached by all keys before the last, and the ending key itself does
// not move it.
struct KeyCase {
  const char* name;
  std::vector<int> keys;
  int16_t result;
  std::function<void(uint8_t*)> change;  // expected change of the sample record
  int cursor_row, cursor_col;            // where the last key was read
};

// Stored numbers keep their low bits: 70000 - 65536 = 4464 for 16 bits, and 5000000000 -
// 4294967296 = 705032704 for 32 bits. A character that fills a field's last position moves the
// cursor on, which is why some cases end on the row of the next field. Bit texts start with bit 0,
// so "101000000001" sets bits 0, 2 and 11, which is 805h.
const std::vector<KeyCase>& key_cases() {
  static const std::vector<KeyCase> cases = {
      {"F1 keeps every value", keys_of("zz") + std::vector<int>{TAB, '9', F1}, 59,
       [](uint8_t*) {}, NUMBER_ROW, NUMBER_COL + 1},
      {"typing overwrites at the cursor", keys_of("xy") + std::vector<int>{F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "xyc"); }, TEXT_ROW, TEXT_COL + 2},
      {"Backspace deletes left of the cursor", {END, BACKSPACE, F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "ab"); }, TEXT_ROW, TEXT_COL + 2},
      {"Backspace at the start does nothing", {BACKSPACE, F5}, 63, [](uint8_t*) {}, TEXT_ROW,
       TEXT_COL},
      {"Backspace in the middle closes the gap", {RIGHT, RIGHT, BACKSPACE, F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "ac"); }, TEXT_ROW, TEXT_COL + 1},
      {"Tab goes to the next field at position 0", {RIGHT, TAB, '9', F5}, 63,
       [](uint8_t* r) { store_u16(r + NUMBER_AT, 923); }, NUMBER_ROW, NUMBER_COL + 1},
      {"Enter goes to the next field like Tab", {RIGHT, ENTER, '4', F5}, 63,
       [](uint8_t* r) { store_u16(r + NUMBER_AT, 423); }, NUMBER_ROW, NUMBER_COL + 1},
      {"Tab skips static text and wraps to the first field",
       {TAB, TAB, TAB, TAB, TAB, 'q', F5}, 63, [](uint8_t* r) { put_text(r + TEXT_AT, "qbc"); },
       TEXT_ROW, TEXT_COL + 1},
      {"typing to the end of a field moves to the next",
       std::vector<int>{END} + keys_of("defghij") + std::vector<int>{'7', F5}, 63,
       [](uint8_t* r) {
         // End puts the cursor behind "abc", and seven more letters reach the capacity of 10. The
         // cursor then jumps to the number field, where '7' overwrites the first digit of 123.
         put_text(r + TEXT_AT, "abcdefghij");
         store_u16(r + NUMBER_AT, 723);
       },
       NUMBER_ROW, NUMBER_COL + 1},
      {"F2 deletes to the end of the text", {RIGHT, F2, F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "a"); }, TEXT_ROW, TEXT_COL + 1},
      {"F3 restores the field and pulls the cursor back",
       std::vector<int>{END} + keys_of("xxxxx") + std::vector<int>{F3, F5}, 63, [](uint8_t*) {},
       TEXT_ROW, TEXT_COL + 3},
      {"F3 restores only the current field",
       keys_of("zz") + std::vector<int>{TAB, '9', F3, F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "zzc"); }, NUMBER_ROW, NUMBER_COL + 1},
      {"F4 restores every field", keys_of("zz") + std::vector<int>{TAB, '9', '9', F4, F5}, 63,
       [](uint8_t*) {}, NUMBER_ROW, NUMBER_COL + 2},
      {"Ins puts a blank at the cursor", {INS, F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, " abc"); }, TEXT_ROW, TEXT_COL},
      {"Ins on a full text drops its last character",
       std::vector<int>{END} + keys_of("defghij") + std::vector<int>{UP, RIGHT, RIGHT, INS, F5},
       63, [](uint8_t* r) { put_text(r + TEXT_AT, "ab cdefghi"); }, TEXT_ROW, TEXT_COL + 2},
      {"Del removes the character at the cursor", {DEL, F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "bc"); }, TEXT_ROW, TEXT_COL},
      {"Del at the end of the text changes nothing", {END, DEL, F5}, 63, [](uint8_t*) {},
       TEXT_ROW, TEXT_COL + 3},
      {"Home goes to position 0", {END, HOME, 'z', F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "zbc"); }, TEXT_ROW, TEXT_COL + 1},
      {"Right stops at the end of the text, Left at 0",
       {RIGHT, RIGHT, RIGHT, RIGHT, LEFT, 'z', LEFT, LEFT, LEFT, LEFT, F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "abz"); }, TEXT_ROW, TEXT_COL},
      {"End and Right stop on the last position of a full field",
       std::vector<int>{END} + keys_of("defghij") + std::vector<int>{UP, END, RIGHT, 'Z', F5},
       63, [](uint8_t* r) { put_text(r + TEXT_AT, "abcdefghiZ"); }, NUMBER_ROW, NUMBER_COL},
      {"Up on the first field wraps to the last", {UP, '5', F5}, 63,
       [](uint8_t* r) { store_u32(r + BIG_AT, 705032704u); },  // 5000000000 mod 2^32
       BIG_ROW, BIG_COL + 1},
      {"Down on the last field wraps to the first", {UP, DOWN, 'q', F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "qbc"); }, TEXT_ROW, TEXT_COL + 1},
      {"Down skips static text", {DOWN, DOWN, DOWN, '7', F5}, 63,
       [](uint8_t* r) { put_double(r + DOUBLE_AT, 72.5); }, DOUBLE_ROW, DOUBLE_COL + 1},
      {"Up and Down keep the column but not beyond the text",
       std::vector<int>{END} + keys_of("defgh") + std::vector<int>{DOWN, '4', F5}, 63,
       [](uint8_t* r) {
         // The text is 8 characters long when Down is pressed at position 8. The number holds only
         // three digits, so the cursor is pulled back to 3 and '4' is appended: 123 becomes 1234.
         put_text(r + TEXT_AT, "abcdefgh");
         store_u16(r + NUMBER_AT, 1234);
       },
       NUMBER_ROW, NUMBER_COL + 4},
      {"70000 stores its low 16 bits", std::vector<int>{TAB, F2} + keys_of("70000") +
                                            std::vector<int>{F5},
       63, [](uint8_t* r) { store_u16(r + NUMBER_AT, 4464); }, BITS_ROW, BITS_COL},
      {"an empty number stores 0", {TAB, F2, F5}, 63,
       [](uint8_t* r) { store_u16(r + NUMBER_AT, 0); }, NUMBER_ROW, NUMBER_COL},
      {"a blank inserted into 123 stores 1", {TAB, RIGHT, INS, F5}, 63,
       [](uint8_t* r) { store_u16(r + NUMBER_AT, 1); }, NUMBER_ROW, NUMBER_COL + 1},
      {"a number field ignores letters, blanks and minus", keys_of("\t a-" "4") +
                                                                     std::vector<int>{F5},
       63, [](uint8_t* r) { store_u16(r + NUMBER_AT, 423); }, NUMBER_ROW, NUMBER_COL + 1},
      {"a text field takes codes 20 to 127", keys_of("\x13\x14\x1a\x7f\x80") +
                                                 std::vector<int>{F5},
       63, [](uint8_t* r) { put_text(r + TEXT_AT, "\x14\x1a\x7f"); }, TEXT_ROW, TEXT_COL + 3},
      // Some terminals take F1 for themselves: Esc leaves as F1 does, from
      // a text field (which takes its code no more) and a number field.
      {"Esc in a text field leaves without storing", keys_of("xy\x1b"), 59, [](uint8_t*) {},
       TEXT_ROW, TEXT_COL + 2},
      {"Esc in a number field leaves without storing", keys_of("\t7\x1b"), 59, [](uint8_t*) {},
       NUMBER_ROW, NUMBER_COL + 1},
      {"12 bit positions store 805h and clear bits 12 to 31",
       std::vector<int>{TAB, TAB} + keys_of("101000000001") + std::vector<int>{F5}, 63,
       [](uint8_t* r) { store_u32(r + BITS_AT, 0x805u); }, DOUBLE_ROW, DOUBLE_COL},
      {"bit positions beyond the text and digits other than 1 stay clear",
       std::vector<int>{TAB, TAB} + keys_of("2") + std::vector<int>{RIGHT, RIGHT, RIGHT, RIGHT,
                                                                     RIGHT, F2, F5},
       63, [](uint8_t* r) { store_u32(r + BITS_AT, 0x30u); }, BITS_ROW, BITS_COL + 6},
      {"a double takes digits, signs and a point",
       std::vector<int>{UP, UP, F2} + keys_of("x-3.25") + std::vector<int>{F5}, 63,
       [](uint8_t* r) { put_double(r + DOUBLE_AT, -3.25); }, DOUBLE_ROW, DOUBLE_COL + 5},
      {"a u32 field stores all 32 bits", std::vector<int>{UP, F2} + keys_of("4294967295") +
                                              std::vector<int>{F5},
       63, [](uint8_t* r) { store_u32(r + BIG_AT, 0xFFFFFFFFu); }, TEXT_ROW, TEXT_COL},
      {"an unknown extended key is ignored", {ext(84), 'x', F5}, 63,
       [](uint8_t* r) { put_text(r + TEXT_AT, "xbc"); }, TEXT_ROW, TEXT_COL + 1},
      {"the end of all keys leaves like F1", keys_of("xy"), 59, [](uint8_t*) {}, TEXT_ROW,
       TEXT_COL + 2},
      {"the end of keys after an extended prefix leaves like F1", keys_of("xy") +
                                                                      std::vector<int>{0},
       59, [](uint8_t*) {}, TEXT_ROW, TEXT_COL + 2},
  };
  return cases;
}

TEST(FormEdit, KeysEditAndStoreAsDocumented) {
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name);
    ScriptedConsole console;
    Record record = sample_record();
    Record expected = sample_record();
    // Storing the bit field always clears the bits it does not show.
    if (c.result == SCAN_F5) store_u32(&expected[BITS_AT], 0x0F0u);
    // Has to follow the clearing of the hidden bits above, because the cases that edit the bit
    // field replace that value with their own.
    c.change(expected.data());
    // The table is rebuilt for every case since its pointers refer to this pass's record.
    std::vector<FormField> table = sample_table(record);
    queue_keys(c.keys);
    EXPECT_EQ(form_edit(table.data()), c.result);
    EXPECT_EQ(record, expected);
    EXPECT_EQ(screen_cursor(), std::make_pair(c.cursor_row, c.cursor_col));
    // Keys left over would mean the form ended earlier than the script intended, even if the
    // record happened to match.
    EXPECT_EQ(console_script_pending(), 0u);
  }
}

TEST(FormEdit, StoringAndDroppingKeys) {
  struct Ending {
    int scan;
    bool stores;
  };
  // The 27 here is sent as an extended key and comes back as 27; plain Esc, which returns 59, is
  // covered by the key table.
  const Ending endings[] = {
      {SCAN_F5, true},  {SCAN_F6, true},  {SCAN_F7, true},   {SCAN_PGUP, true},
      {SCAN_PGDN, true}, {27, false},     {SCAN_F1, false},  {SCAN_F8, false},
      {SCAN_F9, false},  {SCAN_F10, false},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.scan);
    ScriptedConsole console;
    Record record = sample_record();
    std::vector<FormField> table = sample_table(record);
    // Changes every input field once before the ending key, so an ending that stored only the
    // current field, or dropped just that one, would be noticed.
    queue_keys({'x', TAB, '9', TAB, '1', TAB, '7', TAB, '8', ext(e.scan)});
    EXPECT_EQ(form_edit(table.data()), e.scan);
    Record expected = sample_record();
    // When nothing is stored the expected record stays the untouched sample, including bits 12 to
    // 31, which storing would have cleared: 0xFFFFF0F0 becomes 0x0F1 only in the storing endings.
    if (e.stores) {
      put_text(&expected[TEXT_AT], "xbc");
      store_u16(&expected[NUMBER_AT], 923);
      store_u32(&expected[BITS_AT], 0x0F1u);
      put_double(&expected[DOUBLE_AT], 72.5);
      store_u32(&expected[BIG_AT], 3705032704u);  // 8000000000 mod 2^32
    }
    EXPECT_EQ(record, expected);
    if (e.stores) {
      EXPECT_EQ(get_double(&record[DOUBLE_AT]), 72.5);
    }
  }
}

TEST(FormEdit, DrawsLabelsValuesAndFill) {
  ScriptedConsole console;
  Record record = sample_record();
  std::vector<FormField> table = sample_table(record);
  // One key is enough, because the form is drawn at the top of the loop before the first key is
  // read.
  queue_keys({F1});
  ASSERT_EQ(form_edit(table.data()), 59);

  struct Cells {
    int row, col;
    const char* text;
    uint8_t attr;
  };
  // Every value is padded with '_' to the field's full length: "abc" has 3 of 10 cells and gets 7.
  // The double 12.5 appears with two decimals, and the text of bits starts with bit 0 on the left.
  const Cells cells[] = {
      {0, 0, "Title", 0x07},           {2, 0, "Name ", 0x07},
      {2, 6, "abc_______", 0x0E},      {3, 0, "Num ", 0x07},
      {3, 5, "123__", 0x0E},           {4, 6, "000011110000", 0x0E},
      {5, 5, "12.50___", 0x0E},        {6, 0, "Legend", 0x07},
      {7, 5, "4000000000", 0x0E},
  };
  for (const Cells& c : cells) {
    SCOPED_TRACE(c.text);
    const int n = static_cast<int>(std::strlen(c.text));
    EXPECT_EQ(screen_text(c.row, c.col, n), c.text);
    // Checks the attribute of each cell, so the fill characters have to carry the value's colour
    // as well.
    for (int i = 0; i < n; ++i) EXPECT_EQ(screen_attr(c.row, c.col + i), c.attr);
  }
  // Nothing beyond a field, and the blank between label and value untouched.
  EXPECT_EQ(screen_char(2, 16), ' ');
  EXPECT_EQ(screen_attr(2, 16), 0x07);
  EXPECT_EQ(screen_char(2, 5), ' ');
  EXPECT_EQ(screen_attr(2, 5), 0x07);
  // The form starts on the first input field although entry 0 is text.
  EXPECT_EQ(screen_cursor(), std::make_pair(TEXT_ROW, TEXT_COL));
}

TEST(FormEdit, DeletingRedrawsTheFill) {
  ScriptedConsole console;
  Record record = sample_record();
  std::vector<FormField> table = sample_table(record);
  queue_keys({DEL, DEL, F1});
  ASSERT_EQ(form_edit(table.data()), 59);
  // After the first Del the screen shows "bc" and the fill. The second leaves "c", and only the
  // redrawn fill removes the old letter in the cell after it.
  EXPECT_EQ(screen_text(2, 6, 10), "c_________");
}

TEST(FormEdit, TableWithoutInputReturnsAtOnce) {
  ScriptedConsole console;
  const FormField table[] = {
      {3, 1, "Only text", nullptr, 0, FT_TEXT},
      {0, 2, "More", nullptr, 0, FT_TEXT},
      {0, 0, nullptr, nullptr, 0, FT_END},
  };
  // This key must still be waiting after both calls below, which proves that a form without input
  // returns before reading.
  queue_keys({'x'});
  EXPECT_EQ(form_edit(table), 59);
  EXPECT_EQ(console_script_pending(), 1u);  // no key was read
  EXPECT_EQ(screen_text(1, 3, 9), "Only text");
  EXPECT_EQ(screen_text(2, 0, 4), "More");

  // With no entries at all the editor has to leave before it looks for the next input field, since
  // that search takes a remainder by the entry count.
  const FormField empty[] = {{0, 0, nullptr, nullptr, 0, FT_END}};
  EXPECT_EQ(form_edit(empty), 59);
  EXPECT_EQ(console_script_pending(), 1u);
}

TEST(FormEdit, NumberWiderThanItsFieldIsKeptUntilEdited) {
  // Three 16-bit values lie side by side, so a store wider than two bytes would damage the
  // neighbour. The first and third have more digits than their fields show, the middle one fits.
  uint8_t words[6];
  store_u16(words, 1440);
  store_u16(words + 2, 7);
  store_u16(words + 4, 65535);
  const FormField table[] = {
      {0, 1, "L0:", words, 3, FT_UINT16},
      {10, 1, "X:", words + 2, 1, FT_UINT16},
      {20, 1, "Y:", words + 4, 4, FT_UINT16},
      {0, 0, nullptr, nullptr, 0, FT_END},
  };
  struct Case {
    const char* name;
    std::vector<int> keys;
    uint16_t first, third;
    const char* first_shown;
  };
  // An edit works on the visible digits only. In "144", End stops on the last position, 2, so
  // Backspace removes the middle 4 and 14 is stored, not 140. Typing '1' over "6553" stores 1553.
  // F3 loads the field again and clears its edited state, so the following F5 leaves 1440 alone.
  const Case cases[] = {
      {"untouched wide numbers stay as stored", {F5}, 1440, 65535, "144"},
      {"an edited wide number stores the edit", {END, BACKSPACE, F5}, 14, 65535, "144"},
      {"typing over a wide number stores the typed digits", {TAB, TAB, '1', F5}, 1440, 1553,
       "144"},
      {"F3 after an edit brings back the stored value", {DEL, F3, F5}, 1440, 65535, "144"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole console;
    // The table and its words are shared by all cases, so the two values that a case may change
    // are set again before each run.
    store_u16(words, 1440);
    store_u16(words + 4, 65535);
    queue_keys(c.keys);
    EXPECT_EQ(form_edit(table), 63);
    EXPECT_EQ(load_u16(words), c.first);
    EXPECT_EQ(load_u16(words + 2), 7);
    EXPECT_EQ(load_u16(words + 4), c.third);
  }
  // The edit text never holds more than the field: 3 cells, then the next label.
  ScriptedConsole console;
  // This run shows what the last case left in the words, so that case has to end with 1440 and
  // 65535 still stored.
  queue_keys({F1});
  form_edit(table);
  EXPECT_EQ(screen_text(1, 4, 3), "144");
  EXPECT_EQ(screen_text(1, 7, 3), "   ");
  EXPECT_EQ(screen_text(1, 23, 4), "6553");
}

TEST(FormEdit, TextStaysWithinItsSlot) {
  // A 5-position field over a 4-byte slot followed by another value.
  uint8_t bytes[8] = {'o', 'l', 'd', 0, 0x77, 0x77, 0x77, 0x77};
  // The trailing 4 is the slot size, which limits the text to 3 characters and a terminator
  // although the field is 5 cells wide. The number starts directly behind the slot.
  const FormField table[] = {
      {0, 1, "P:", bytes, 5, FT_TEXT, 4},
      {20, 1, "Q:", bytes + 4, 3, FT_UINT16},
      {0, 0, nullptr, nullptr, 0, FT_END},
  };
  ScriptedConsole console;
  // The fourth character goes to the next field: the slot is full at three.
  queue_keys(keys_of("abcd") + std::vector<int>{F2, '5', F1});
  // F1 drops both edits, so the next run on the same bytes starts again from "old" and 0x7777.
  EXPECT_EQ(form_edit(table), 59);
  EXPECT_EQ(screen_text(1, 3, 5), "abc__");  // drawn the field's full width
  EXPECT_EQ(screen_text(1, 23, 3), "5__");

  // The "d" reaches the number field, which takes digits only, so the
  // number (wider than its field) keeps its stored value.
  queue_keys(keys_of("abcd") + std::vector<int>{F5});
  EXPECT_EQ(form_edit(table), 63);
  // Three characters and the terminator fill the four-byte slot exactly; the number checked next
  // would be hit by a fifth byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), "abc");
  EXPECT_EQ(load_u16(bytes + 4), 0x7777);
  EXPECT_EQ(bytes[6], 0x77);

  // Ins on a full slot-limited text drops the third character.
  queue_keys({INS, F5});
  // Starts from the "abc" stored by the run before. Ins first cuts the text to "ab", then shifts
  // it right by one and puts the blank in front.
  EXPECT_EQ(form_edit(table), 63);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), " ab");
  EXPECT_EQ(load_u16(bytes + 4), 0x7777);
}

// A text longer than its field (a slot the host fills further than the
// screen shows, or one without a terminator) is kept as it is until the
// user changes it: storing the cut-off part would change a value nobody
// edited. Once edited, the field stores what it shows.
TEST(FormEdit, TextLongerThanItsFieldIsKeptUntilEdited) {
  struct Slot {
    const char* name;
    size_t size;         // bytes of the slot
    int16_t length;      // positions of the field
    size_t characters;   // of the stored text; == size: no terminator
  };
  // The sizes cover a long hidden tail, a single hidden character (29 in a field of 28) and a slot
  // filled to its last byte. In each, the byte just past the field is not 0, which is what makes
  // load_field treat the text as clipped.
  const Slot slots[] = {
      {"work path: 39 characters in a field of 26", 40, 26, 39},
      {"library name: 29 characters in a field of 28", 30, 28, 29},
      {"download path: 29 characters in a field of 26", 30, 26, 29},
      {"no terminator at all", 16, 10, 16},
  };
  struct Case {
    const char* name;
    std::vector<int> keys;
    bool edited;
  };
  // The edited flag selects the expected outcome. Moving keys never count as an edit, and Tab in a
  // form of one field comes back to the same field. F3 cancels the edit made before it.
  const Case cases[] = {
      {"F5 alone", {F5}, false},
      {"moving about, then F5", {END, LEFT, HOME, TAB, F5}, false},
      {"F3 after an edit, then F5", {'x', F3, F5}, false},
      {"typing, then F5", {'X', F5}, true},
      {"Del, then F5", {DEL, F5}, true},
  };
  for (const Slot& s : slots) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", " + c.name);
      std::vector<uint8_t> slot(s.size + 2, 0xEE);  // two guard bytes after it
      for (size_t i = 0; i < s.characters; ++i) slot[i] = static_cast<uint8_t>('a' + i % 26);
      if (s.characters < s.size) slot[s.characters] = 0;
      // Keeps the whole slot, hidden tail and guard bytes included, for comparison after the form
      // has run.
      const std::vector<uint8_t> before = slot;
      const FormField table[] = {
          {0, 1, "T:", slot.data(), s.length, FT_TEXT, static_cast<int16_t>(s.size)},
          {0, 0, nullptr, nullptr, 0, FT_END},
      };
      ScriptedConsole console;
      queue_keys(c.keys);
      EXPECT_EQ(form_edit(table), 63);
      // The field shows the first `length` characters.
      const std::string shown(reinterpret_cast<const char*>(before.data()),
                              static_cast<size_t>(s.length));
      // An unedited slot is compared as raw bytes and not as a string, because the tail must
      // survive and one of the slots has no terminator.
      if (!c.edited) {
        EXPECT_EQ(screen_text(1, 3, s.length), shown);
        EXPECT_EQ(slot, before);
        continue;
      }
      // The expected text is built from the visible part alone. With "abcdefghij" shown, Del
      // stores "bcdefghij"; the hidden "k" does not move up.
      std::string stored = shown;
      if (c.keys[0] == 'X') stored[0] = 'X';
      if (c.keys[0] == DEL) stored.erase(0, 1);
      // Reading up to the terminator is possible here because an edited text is stored with one,
      // at most at index `length`, which lies inside each of these slots.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot.data())), stored);
      EXPECT_EQ(slot[s.size], 0xEE);  // nothing beyond the slot
    }
  }
}

}  // namespace
