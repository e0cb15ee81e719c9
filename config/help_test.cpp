#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/help.h"
#include "config/form_edit.h"
#include "config/testing/config_file_support.h"
#include "config/testing/form_test_support.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace {

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> names_matching(const char* words) {
  std::vector<const Setting*> found(static_cast<size_t>(setting_count()));
  const int count = settings_matching(words, found.data(), static_cast<int>(found.size()));
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(found[static_cast<size_t>(i)]->name);
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// Words from the screen labels and the layout's names find their settings.
TEST(Search, FindsByNameLabelAndHelpInAnyCase) {
  struct Case {
    const char* words;
    const char* found;  // a setting that must be among the results
    size_t count;       // all results; 0: not checked
  };
  const Case cases[] = {
      {"minimum_age", "minimum_age", 1},
      // "Minimum age for system access": the label alone holds both words.
      {"system ACCESS", "minimum_age", 0},
      {"Account Number Prefix", "account_prefix", 1},
      // The 64 subjects, by the label of their page column and their name.
      {"folder_subject", "folder_subject[64]", 64},
      {"folder_subject[40]", "folder_subject[40]", 1},
      // Eight categories in each of the 32 libraries.
      {"category", "library[32].category[8]", 32 * 8},
      {"library[5].category[2]", "library[5].category[2]", 1},
      // Words need not stand together, nor in order.
      {"baud line", "baud_rate[0]", 0},
      {"menu[2].command[16]", "menu[2].command[16]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::vector<std::string> names = names_matching(c.words);
    EXPECT_TRUE(contains(names, c.found));
    if (c.count != 0) {
      EXPECT_EQ(names.size(), c.count);
    }
  }
  EXPECT_TRUE(names_matching("").empty());
  EXPECT_TRUE(names_matching("   ").empty());
  EXPECT_TRUE(names_matching("minimum_age nosuchword").empty());
  // Every setting is found by its own name.
  for (int i = 0; i < setting_count(); i += 7) {
    const std::vector<std::string> names = names_matching(setting_at(i)->name);
    EXPECT_TRUE(contains(names, setting_at(i)->name)) << setting_at(i)->name;
  }
}

// Where the screens edit a setting, by the tables of the layout: the entry
// counts below follow from the order of the screen tables (headings first,
// then the inputs in Tab order).
TEST(Search, PlacesAreTheScreenPageLibraryAndEntry) {
  struct Case {
    const char* name;
    ScreenId screen;
    int record;
    int entry;
  };
  const Case cases[] = {
      {"sysop_id", SCREEN_GENERAL, 0, 1},
      {"minimum_age", SCREEN_GENERAL, 0, 6},
      {"daily_limit[5]", SCREEN_GENERAL, 0, 19},
      // Page 3 holds folders 33-48: three headings, then two fields a folder.
      {"folder_subject[40]", SCREEN_FOLDERS_3, 0, 3 + 2 * 7},
      {"folder_moderator[64]", SCREEN_FOLDERS_4, 0, 3 + 2 * 15 + 1},
      // The library screen: banner, name, download, upload, password,
      // librarian, then the categories.
      {"library[5].category[2]", SCREEN_LIBRARY, 4, 7},
      {"library[32].upload_path", SCREEN_LIBRARY, 31, 3},
      // The menu page: its two title texts, then key and command per entry.
      {"menu[2].command[16]", SCREEN_MENU_PAGE, 2, 2 + 2 * 15 + 1},
      {"menu[0].key[1]", SCREEN_MENU_PAGE, 0, 2},
      // The modem screen: three headings, then five fields a line.
      {"line_address[3]", SCREEN_MODEM, 0, 3 + 5 * 3},
      {"fixed_baud[15]", SCREEN_MODEM, 0, 3 + 5 * 15 + 4},
      {"download_path[30]", SCREEN_DOWNLOAD_PATHS, 0, 2 + 29},
      {"timed_event[2].minute", SCREEN_TIMED_EVENTS, 0, 3 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Setting* s = find_setting(c.name);
    ASSERT_NE(s, nullptr);
    SettingPlace place;
    ASSERT_TRUE(find_setting_place(*s, &place));
    EXPECT_EQ(place.screen, c.screen);
    EXPECT_EQ(place.record, c.record);
    EXPECT_EQ(place.entry, c.entry);
  }
  for (const char* hidden : {"unedited_32", "line_irq[0]", "ask_question[10]"}) {
    SCOPED_TRACE(hidden);
    SettingPlace place;
    EXPECT_FALSE(find_setting_place(*find_setting(hidden), &place));
  }
  // Every place found is a field of that setting, whatever the setting.
  auto config = std::make_unique<ConfigData>();
  FormField table[FORM_MAX_FIELDS + 1];
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    SettingPlace place;
    if (!find_setting_place(s, &place)) continue;
    build_screen(place.screen, config.get(), table, place.record);
    ASSERT_EQ(table[place.entry].setting, &s) << s.name;
  }
}

TEST(Search, PlacesAreDescribedByTheirScreens) {
  struct Case {
    const char* name;
    const char* described;
  };
  const Case cases[] = {
      {"minimum_age", "General Setup: Minimum age for system access"},
      {"library[21].upload_path", "File Libraries Setup 17-32, library E: Upload"},
      {"menu[0].command[3]", "Menus Setup, Main Menu"},
      {"menu[4].key[1]", "Menus Setup, Sub-Menu 4"},
      {"folder_subject[17]", "Public Message Folders Setup, page 2"},
      {"ask_question[1]", "Account Setup Questions: Ask for user Handle (alias)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingPlace place;
    ASSERT_TRUE(find_setting_place(*find_setting(c.name), &place));
    char text[120];
    describe_place(place, text, sizeof text);
    EXPECT_STREQ(text, c.described);
  }
}

class LoadedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  std::string described() {
    load_config(config_.get());
    char text[120];
    describe_loaded_file(config_.get(), text, sizeof text);
    return text;
  }
  ScratchDirectory scratch_;
  std::unique_ptr<ConfigData> config_ = std::make_unique<ConfigData>();
};

TEST_F(LoadedFileTest, SaysHowTheFileWasFound) {
  EXPECT_EQ(described(), "tarnex.dat is new: the defaults");
  EXPECT_EQ(config_->loaded_size, -1);
  ASSERT_TRUE(write_fixture("tarnex.dat", std::vector<uint8_t>(5504, 0)));
  EXPECT_EQ(described(), "tarnex.dat was short: 5,504 of 22,292 bytes, the rest zero");
  ASSERT_TRUE(write_fixture("tarnex.dat", {}));
  EXPECT_EQ(described(), "tarnex.dat was short: 0 of 22,292 bytes, the rest zero");
  ASSERT_TRUE(write_fixture("tarnex.dat", std::vector<uint8_t>(22292, 0)));
  EXPECT_EQ(described(), "tarnex.dat read whole: 22,292 bytes");
  ASSERT_TRUE(write_fixture("tarnex.dat", std::vector<uint8_t>(1234567, 0)));
  EXPECT_EQ(described(),
            "tarnex.dat was longer: 1,234,567 bytes, of which a save keeps the first 22,292");
}

// A change is what the sysop did: what loading and saving do by themselves
// (a limit read as 0, the backslash added) is none, and a value typed back
// as it was is none either.
TEST_F(LoadedFileTest, ChangesCountTheSettingsTheSysopChanged) {
  std::vector<uint8_t> file(22292, 0);
  store_u16(file.data() + 808 + 2 * 2, 2000);  // time_limit[2], read as 0
  std::memcpy(file.data() + 832, "c:\\mail", 8);  // gets its backslash at a save
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  ConfigData& c = *config_;
  load_config(&c);
  EXPECT_EQ(config_changes(&c), 0);
  std::memcpy(c.system + SP_SYSOP_ID, "chief", 6);
  EXPECT_EQ(config_changes(&c), 1);
  std::memcpy(c.system + SP_SYSOP_ID, "\0hief", 6);  // back to empty; remnants after it
  EXPECT_EQ(config_changes(&c), 1) << "the bytes after the terminator are the file's too";
  std::memset(c.system + SP_SYSOP_ID, 0, 6);
  EXPECT_EQ(config_changes(&c), 0);
  // An address text counts by the address it gives.
  std::strcpy(c.address_texts[0], "00");
  EXPECT_EQ(config_changes(&c), 0);
  std::strcpy(c.address_texts[0], "3F8");
  store_u16(c.libraries[4] + FL_PASSWORD, 0x4141);
  EXPECT_EQ(config_changes(&c), 2);

  // What a save changed in the file: the two above, and the two that the
  // file held otherwise (the limit, the backslash).
  char reason[100];
  ASSERT_EQ(save_config(&c, reason, sizeof reason, false, ".bak"), 1) << reason;
  EXPECT_TRUE(c.saved);
  EXPECT_TRUE(c.saved_replaced);
  EXPECT_EQ(c.saved_changes, 4);
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), file);
  EXPECT_EQ(config_changes(&c), 0);
}

TEST(SettingsDiffering, CountsSettingsNotBytes) {
  std::vector<uint8_t> a(CONFIG_FILE_BYTES, 0);
  std::vector<uint8_t> b = a;
  EXPECT_EQ(settings_differing(a.data(), b.data()), 0);
  b[0] = 'x';
  b[31] = 'y';  // both in sysop_id's 32 bytes
  EXPECT_EQ(settings_differing(a.data(), b.data()), 1);
  b[CONFIG_FILE_BYTES - 1] = 1;  // the last byte of download_path[30]
  b[5504] = 1;                   // the first of library[1].name
  EXPECT_EQ(settings_differing(a.data(), b.data()), 3);
}

// ---------------------------------------------------------------------------
// In a form.

class FormHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    load_config(config_.get());  // the defaults
    help_set_board(config_.get());
    build_screen(SCREEN_GENERAL, config_.get(), table_);
  }
  // The screen and cursor after `keys` in the general screen.
  std::vector<uint8_t> run(const std::vector<int>& keys, int16_t* result = nullptr) {
    ScriptedConsole console;
    queue_keys(keys);
    const int16_t ended = form_edit(table_);
    if (result != nullptr) *result = ended;
    const uint8_t* memory = video_memory(SEGMENT_COLOUR);
    std::vector<uint8_t> cells(memory, memory + VIDEO_BYTES);
    const auto cursor = screen_cursor();
    cells.push_back(static_cast<uint8_t>(cursor.first));
    cells.push_back(static_cast<uint8_t>(cursor.second));
    return cells;
  }
  uint16_t u16(size_t offset) { return load_u16(config_->system + offset); }

  ScratchDirectory scratch_;
  std::unique_ptr<ConfigData> config_ = std::make_unique<ConfigData>();
  FormField table_[FORM_MAX_FIELDS + 1];
};

constexpr int DOWN = ext(SCAN_DOWN);
constexpr int UP = ext(SCAN_UP);
constexpr int F1 = ext(SCAN_F1);
constexpr int F5 = ext(SCAN_F5);
// "Allow new callers ? (0=no 1=yes)" at row 5: its 2-position field
// starts at column 33, so the first free cell after it is column 35.
constexpr int ALLOW_ROW = 5;
constexpr int ALLOW_MARK_COL = 35;
const std::vector<int> TO_ALLOW = {DOWN, DOWN, DOWN};

// The help key opens a pop-up that any key closes, that key doing nothing
// else; the screen and cursor are then exactly as they were.
TEST_F(FormHelpTest, HelpClosesOnAnyKeyAndLeavesTheScreenAsItWas) {
  const std::vector<uint8_t> plain = run(TO_ALLOW + std::vector<int>{F1});
  for (int closing : {int{'7'}, ext(SCAN_F5), ext(SCAN_DOWN), 27}) {
    SCOPED_TRACE(closing);
    int16_t result = 0;
    EXPECT_EQ(run(TO_ALLOW + std::vector<int>{HELP_KEY, closing, F1}, &result), plain);
    EXPECT_EQ(result, SCAN_F1);
    EXPECT_EQ(console_script_pending(), 0u);
  }
  // No key to close it: the form ends as at the end of the keys, the
  // screen put back first.
  int16_t result = 0;
  EXPECT_EQ(run(TO_ALLOW + std::vector<int>{HELP_KEY}, &result), plain);
  EXPECT_EQ(result, SCAN_F1);
}

TEST_F(FormHelpTest, AValueOutsideItsRangeIsMarkedOnceLeft) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    bool marked;
    uint16_t stored;  // allow_new_callers after F5
  };
  const Case cases[] = {
      {"5 typed, then left", TO_ALLOW + std::vector<int>{'5', DOWN}, true, 5},
      {"5 typed, still on it", TO_ALLOW + std::vector<int>{'5'}, false, 5},
      {"5 typed, left, back on it", TO_ALLOW + std::vector<int>{'5', DOWN, UP}, false, 5},
      {"1 typed, then left", TO_ALLOW + std::vector<int>{'1', DOWN}, false, 1},
      {"left without a change", TO_ALLOW + std::vector<int>{DOWN}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.keys + std::vector<int>{F1});
    const bool marked = screen_char(ALLOW_ROW, ALLOW_MARK_COL) == MARK_OUTSIDE &&
                        screen_attr(ALLOW_ROW, ALLOW_MARK_COL) == 0x70;
    EXPECT_EQ(marked, c.marked);
    if (!c.marked) {
      EXPECT_EQ(screen_char(ALLOW_ROW, ALLOW_MARK_COL), ' ');
      EXPECT_EQ(screen_attr(ALLOW_ROW, ALLOW_MARK_COL), 0x07);
    }
    // Outside its range or not, a value is stored as typed.
    run(c.keys + std::vector<int>{F5});
    EXPECT_EQ(u16(SP_ALLOW_NEW_CALLERS), c.stored);
    store_u16(config_->system + SP_ALLOW_NEW_CALLERS, 0);
  }
}

// Where the terminal has rows below the screen, they show the help of the
// field under the cursor and where tarnex works; the 80 x 25 screen is the
// same with them as without.
TEST_F(FormHelpTest, TheRowsBelowShowTheFieldsHelp) {
  const std::vector<int> keys = TO_ALLOW + std::vector<int>{'5', F1};
  const std::vector<uint8_t> without = run(keys);
  const std::string text = screen_extra_text();
  ScriptedConsole console;  // a fresh script: four rows below the screen
  console_script_extra_rows(4);
  queue_keys(keys);
  form_edit(table_);
  const uint8_t* memory = video_memory(SEGMENT_COLOUR);
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + VIDEO_BYTES),
            std::vector<uint8_t>(without.begin(), without.begin() + VIDEO_BYTES));
  EXPECT_EQ(std::string(screen_extra_text()), text);

  char directory[4096];
  ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
  const std::string board = std::string("Board directory: ") + directory;
  const std::string file = "tarnex.dat is new: the defaults";
  const std::string where =
      board.size() + 3 + file.size() <= 80 ? board + " - " + file : board + "\n" + file;
  // The key read last found the cursor on the field with its 5, outside
  // what "0=no 1=yes" allows.
  EXPECT_EQ(text,
            "allow_new_callers: 0 or 1 (0=no 1=yes) - now outside it (!)   Ctrl-G: help\n"
            "Whether callers without an account may log on. Default: 0 (no).\n" +
                where);
}

// The mark keeps off every label and field: on the time-limit row the
// fields sit close together, and a path longer than its field counts as
// outside what the label allows.
TEST_F(FormHelpTest, MarksTakeOnlyFreeCells) {
  // Level 1's limit: label "1:" at column 30, field at 33-36, the next
  // label at 40: the mark goes to column 37.
  const std::vector<int> to_level_1 = {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN};
  const std::vector<uint8_t> before = run(to_level_1 + std::vector<int>{F1});
  const std::vector<uint8_t> after =
      run(to_level_1 + std::vector<int>{ext(SCAN_F2), '2', '0', '0', '0', DOWN, F1});
  EXPECT_EQ(screen_char(10, 37), MARK_OUTSIDE);
  for (size_t i = 0; i < VIDEO_BYTES; i += 2) {
    const int row = static_cast<int>(i / 160);
    const int col = static_cast<int>(i % 160 / 2);
    if (row == 10 && col >= 33 && col <= 37) continue;  // the field and its mark
    ASSERT_EQ(after[i], before[i]) << row << "," << col;
  }

  slot_copy(config_->system + SP_WORK_PATH, 40, std::string(39, 'w').c_str());
  const int work_path = 25;  // after the heading, 19 inputs, the ruler and 4 inputs
  ASSERT_EQ(table_[work_path].setting, find_setting("work_path"));
  run({UP, UP, UP, DOWN, F1});  // from the sysop ID up to the work path, and on
  EXPECT_EQ(screen_char(20, 34 + 26), MARK_OUTSIDE);
}

}  // namespace
