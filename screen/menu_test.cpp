/*
 * Runs menu_choose against a scripted keyboard and the emulated video memory: a test queues key
 * codes, lets the menu run to its end, and then reads back the cells left on screen. The returned
 * hot key or 27 shows how the menu ended, and the number of pending keys shows how much input it
 * took. The expected box positions follow from the number of entries and the widest text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/screen_reader.h"
#include "platform/testing/scripted_console.h"
#include "screen/screen.h"

namespace {

constexpr int ESC = 27;
constexpr int ENTER = 13;

// The first character of an item is its hot key and is drawn apart from the rest: "GGeneral Setup"
// appears as "G. General Setup". The title has no hot key.
const char* const MAIN_MENU[] = {
    "TARNEX Main Menu",          "GGeneral Setup",
    "NNew Caller Permissions",   "AAccount Setup Questions",
    "MMenus Setup",              "LLogon Doors Setup",
    "1Public Message Folders Setup", "FFile Libraries Setup  1-16",
    "IFile Libraries Setup 17-32", "PAdditional Download Paths",
    "EExternal Protocol List",   "HHardware Setup",
    "TTime-related Activity",    "QQuit without saving",
    "SSave and exit",            "",
};

const char* const FIVE_ITEMS[] = {"Colours", "RRed", "GGreen", "BBlue", "YYellow", "WWhite", ""};
// The title has no element here, so element 0 belongs to entry 1 of FIVE_ITEMS, "RRed".
const MenuExplanationLines FIVE_EXPLAINED[] = {
    {"first red", "second red"},     {"first green", "second green"},
    {"first blue", "second blue"},   {"first yellow", "second yellow"},
    {"first white", "second white"},
};

class MenuTest : public ::testing::Test {
 protected:
  // scr_init blanks the screen, so cells left by an earlier test can't pass for this menu's
  // output.
  void SetUp() override { scr_init(); }

  // The explanation box shows the selected item's lines when the menu ends.
  static std::string explained_line() {
    // Twenty cells are read and the padding cut off. On a blank line find_last_not_of gives npos,
    // npos + 1 wraps to 0, and the result is an empty string.
    std::string line = screen_text(21, 10, 20);
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  // Constructed with the fixture, hence before SetUp runs, and destroyed with it; each test gets
  // its own object.
  ScriptedConsole console_;
};

TEST_F(MenuTest, MainMenuGeometry) {
  queue_keys({ESC});
  // A left of -1 centres the box: left = 36 - 29 / 2 = 22, right = 22 + 29 + 8 = 59, bottom = 4 +
  // 15 + 2 = 21.
  EXPECT_EQ(menu_choose(4, -1, MAIN_MENU, nullptr), 27);
  // 15 entries, widest 29 characters: rows 4..21, columns 22..59.
  EXPECT_EQ(screen_char(4, 22), 0xDB);
  EXPECT_EQ(screen_char(4, 59), 0xDB);
  EXPECT_EQ(screen_char(21, 22), 0xDB);
  EXPECT_EQ(screen_char(21, 59), 0xDB);
  // The corners at 22 and 59 are left out, as they carry a different character from the edges. Row
  // 6 is the rule between the title and the items.
  for (int col = 23; col <= 58; ++col) {
    ASSERT_EQ(screen_char(4, col), 0xDF) << col;
    ASSERT_EQ(screen_char(21, col), 0xDC) << col;
    ASSERT_EQ(screen_char(6, col), 0xC4) << col;
  }
  for (int row = 5; row <= 20; ++row) {
    EXPECT_EQ(screen_char(row, 22), 0xDB);
    EXPECT_EQ(screen_char(row, 59), 0xDB);
  }
  // One cell beyond each side must still be blank, which catches a box drawn too large.
  EXPECT_EQ(screen_char(4, 21), ' ');
  EXPECT_EQ(screen_char(4, 60), ' ');
  EXPECT_EQ(screen_char(3, 22), ' ');
  EXPECT_EQ(screen_char(22, 22), ' ');
  // The title is centred over the widest text: 22 + 4 + (29 - 16) / 2 = 32, with a blank before it
  // at 31. Item k stands in row 4 + 2 + k, so the sixth is in row 12.
  EXPECT_EQ(screen_text(5, 31, 18), " TARNEX Main Menu ");
  EXPECT_EQ(screen_text(7, 23, 18), "  G. General Setup");
  EXPECT_EQ(screen_text(12, 23, 33), "  1. Public Message Folders Setup");
  EXPECT_EQ(screen_text(13, 23, 31), "  F. File Libraries Setup  1-16");
  EXPECT_EQ(screen_text(20, 23, 19), "  S. Save and exit ");
  EXPECT_EQ(screen_attr(7, 25), 0x07);  // the bar is taken away on return
  int row = 0, col = 0;
  video_cursor(&row, &col);
  // The last visible row is 24, so row 25 puts the cursor off the screen.
  EXPECT_EQ(row, 25);
  EXPECT_EQ(col, 0);
}

TEST_F(MenuTest, GivenLeftColumnIsUsed) {
  queue_keys({ESC});
  menu_choose(2, 5, FIVE_ITEMS, nullptr);
  // 6 entries, widest 7: rows 2..10, columns 5..20; title at 5 + 0 + 4.
  EXPECT_EQ(screen_char(2, 5), 0xDB);
  EXPECT_EQ(screen_char(10, 20), 0xDB);
  EXPECT_EQ(screen_char(10, 21), ' ');
  EXPECT_EQ(screen_text(3, 9, 7), "Colours");
  EXPECT_EQ(screen_text(5, 6, 8), "  R. Red");
}

TEST_F(MenuTest, MovingTheBar) {
  struct Case {
    std::vector<int> moves;
    const char* explained;
    int16_t enter_result;
  };
  // The bar starts on the first item and wraps at both ends: of six Ups, five come back to the
  // first item and the sixth reaches the last. Page Down, Left and F1 don't move it.
  const Case cases[] = {
      {{}, "first red", 'r'},
      {{ext(SCAN_UP)}, "first white", 'w'},
      {{ext(SCAN_END), ext(SCAN_DOWN)}, "first red", 'r'},
      {{ext(SCAN_END)}, "first white", 'w'},
      {{ext(SCAN_DOWN), ext(SCAN_DOWN), ext(SCAN_HOME)}, "first red", 'r'},
      {{ext(SCAN_DOWN), ext(SCAN_DOWN)}, "first blue", 'b'},
      {{ext(SCAN_DOWN), ext(SCAN_PGDN), ext(SCAN_LEFT), ext(SCAN_F1)}, "first green", 'g'},
      {{ext(SCAN_UP), ext(SCAN_UP), ext(SCAN_UP), ext(SCAN_UP), ext(SCAN_UP), ext(SCAN_UP)},
       "first white", 'w'},
  };
  // Each sequence runs twice. Ending with Esc always returns 27, so the bar's place is read from
  // the explanation; ending with Enter returns the hot key under the bar.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explained);
    std::vector<int> script = c.moves;
    script.push_back(ESC);
    queue_keys(script);
    EXPECT_EQ(menu_choose(2, -1, FIVE_ITEMS, FIVE_EXPLAINED), 27);
    EXPECT_EQ(explained_line(), c.explained);

    script = c.moves;
    script.push_back(ENTER);
    queue_keys(script);
    EXPECT_EQ(menu_choose(2, -1, FIVE_ITEMS, FIVE_EXPLAINED), c.enter_result);
    EXPECT_EQ(console_script_pending(), 0u);
  }
}

TEST_F(MenuTest, ExplanationBox) {
  // One Down moves the bar to the second item, so both lines must come from element 1, the green
  // one.
  queue_keys({ext(SCAN_DOWN), ESC});
  menu_choose(2, -1, FIVE_ITEMS, FIVE_EXPLAINED);
  EXPECT_EQ(screen_char(20, 8), 0xDB);
  EXPECT_EQ(screen_char(23, 72), 0xDB);
  EXPECT_EQ(screen_text(20, 33, 13), " Explanation ");
  EXPECT_EQ(screen_attr(20, 33), 0x70);
  EXPECT_EQ(screen_attr(20, 45), 0x70);
  EXPECT_EQ(screen_text(21, 10, 12), "first green ");
  EXPECT_EQ(screen_text(22, 10, 13), "second green ");
  EXPECT_EQ(screen_attr(21, 10), 0x07);
}

TEST_F(MenuTest, HotKeysInEitherCase) {
  struct Case {
    std::vector<int> script;
    int16_t result;
    size_t left_over;
  };
  // Enter gives 'g' because the bar starts on the first item. Keys that are no hot key, such as
  // 'z' and '%', are passed over and the menu reads on.
  const Case cases[] = {
      {{'g'}, 'g', 0},       {{'G'}, 'g', 0},          {{ENTER}, 'g', 0},
      {{'z', ENTER}, 'g', 0}, {{'z', ESC}, 27, 0},      {{'S', 'q'}, 's', 1},
      {{'1'}, '1', 0},       {{'%', 'i'}, 'i', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script[0]);
    queue_keys(c.script);
    EXPECT_EQ(menu_choose(4, -1, MAIN_MENU, nullptr), c.result);
    // Nothing is read beyond the key that ends the menu: 'S' returns 's' and leaves 'q' pending.
    // Leftovers are then read off so that they can't reach the next case.
    EXPECT_EQ(console_script_pending(), c.left_over);
    while (console_script_pending() > 0) console_read_key();
  }
}

TEST_F(MenuTest, EndOfInputGivesEsc) {
  EXPECT_EQ(menu_choose(4, -1, MAIN_MENU, nullptr), 27);
  console_script_begin();
  console_script_key(0);  // an extended key cut off after its first code
  EXPECT_EQ(menu_choose(4, -1, MAIN_MENU, nullptr), 27);
}

TEST_F(MenuTest, ListEnds) {
  const std::string sixty(60, 'x');
  const std::string sixty_one(61, 'y');
  const char* empty_fifth[] = {"Title", "AOne", "BTwo", "CThree", "", "DFour", ""};
  // The hot key replaces one x, so the text stays at exactly 60 characters, the longest that is
  // accepted.
  const std::string sixty_item = "L" + sixty.substr(1);
  // The array holds only pointers into the strings, which must therefore outlive the calls to
  // menu_choose.
  const char* long_third[] = {"Title", "AOne", sixty_item.c_str(), sixty_one.c_str(), "DFour", ""};

  // Title and three items: rows 2..8; Down from the third wraps to the first.
  queue_keys({ext(SCAN_END), ext(SCAN_DOWN), ext(SCAN_END), ENTER});
  EXPECT_EQ(menu_choose(2, -1, empty_fifth, nullptr), 'c');
  EXPECT_EQ(screen_char(8, 36 - 3 - 0), 0xDB);  // widest "CThree" = 6: left 33
  EXPECT_EQ(screen_char(8, 33 + 14), 0xDB);
  EXPECT_EQ(screen_char(9, 33), ' ');
  // DFour stands behind the empty text, so 'd' is no hot key of this menu.
  queue_keys({'d'});
  queue_keys({ESC});
  EXPECT_EQ(menu_choose(2, -1, empty_fifth, nullptr), 27);

  // A 60-character item is shown, a 61-character one ends the list.
  scr_init();
  queue_keys({ext(SCAN_END), ENTER});
  EXPECT_EQ(menu_choose(2, -1, long_third, nullptr), 'l');
  // The same sums at the widest text: left = 36 - 30 = 6 and right = 6 + 60 + 8 = 74, which still
  // fits into 80 columns.
  const int left = 36 - 60 / 2;
  EXPECT_EQ(screen_char(2, left), 0xDB);
  EXPECT_EQ(screen_char(2, left + 68), 0xDB);
  EXPECT_EQ(screen_char(7, left), 0xDB);  // rows 2..2+3+2
  EXPECT_EQ(screen_char(8, left), ' ');
}

TEST_F(MenuTest, AtMostNineteenItems) {
  std::vector<std::string> texts = {"Many"};
  for (int k = 0; k < 25; ++k) texts.push_back(std::string(1, static_cast<char>('a' + k)) + "item");
  std::vector<const char*> items;
  // Pointers are taken only once texts is complete; a push_back that reallocates would leave
  // earlier ones dangling.
  for (const std::string& text : texts) items.push_back(text.c_str());
  items.push_back("");
  queue_keys({ext(SCAN_END), ENTER});
  // The hot keys run from 'a' to 'y', so the nineteenth is 'a' + 18 = 's'. With the title that
  // makes the twenty entries a menu may have.
  EXPECT_EQ(menu_choose(1, -1, items.data(), nullptr), 's');  // item 19
  EXPECT_EQ(screen_char(1 + 20 + 2, 36 - 2), 0xDB);              // bottom row 23
  queue_keys({'t', ESC});                                           // item 20 is not shown
  EXPECT_EQ(menu_choose(1, -1, items.data(), nullptr), 27);
}

}  // namespace
