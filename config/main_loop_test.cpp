#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/help.h"
#include "config/main_loop.h"
#include "config/testing/config_file_support.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/screen_reader.h"
#include "platform/testing/scripted_console.h"
#include "screen/screen.h"

namespace {

constexpr int TAB = 9;
constexpr int ENTER = 13;
constexpr int ESC = 27;
constexpr int F1 = ext(SCAN_F1);
constexpr int F2 = ext(SCAN_F2);
constexpr int F5 = ext(SCAN_F5);
constexpr int DOWN = ext(SCAN_DOWN);
constexpr int F6 = ext(SCAN_F6);
constexpr int F7 = ext(SCAN_F7);
constexpr int PGUP = ext(SCAN_PGUP);
constexpr int PGDN = ext(SCAN_PGDN);

std::vector<uint8_t> patterned_file() {
  std::vector<uint8_t> file(CONFIG_FILE_BYTES);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>((i * 37 + 11) % 251 + 1);
  return file;
}

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    file_fault_disarm();
    console_script_begin();
    bda_set_equipment_word(0x0020);
  }
  void TearDown() override {
    file_fault_disarm();
    console_script_end();
  }

  // The program from start-up, on the keys given.
  static int run_program(const std::vector<int>& codes) {
    queue_keys(codes);
    return tarnex_run();
  }
  // The main loop on the configuration of the fixture (defaults when no
  // file is there), so that the test can look at it afterwards.
  int run_loop(const std::vector<int>& codes, bool load = true) {
    if (load) load_config(&config_);
    queue_keys(codes);
    scr_init();
    return tarnex_main_loop(&config_);
  }
  // "Quit without saving", and "y" to the question that changes kept bring.
  static void append_quit(std::vector<int>& script, bool changes_kept) {
    script.push_back('q');
    if (changes_kept) script.push_back('y');
  }
  static std::string row_text(int row) {
    const uint8_t* memory = video_memory(SEGMENT_COLOUR);
    std::string text;
    for (int col = 0; col < SCREEN_COLS; ++col) text += static_cast<char>(memory[row * 160 + col * 2]);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  static void expect_cursor_at_exit() {
    int row = -1, col = -1;
    video_cursor(&row, &col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(col, 0);
  }
  std::string text(const uint8_t* slot, size_t size) {
    return std::string(reinterpret_cast<const char*>(slot), slot_length(slot, size));
  }
  std::string subject(int folder) {
    return text(config_.system + SP_FOLDER_SUBJECT + FOLDER_SUBJECT_BYTES * (folder - 1), 30);
  }
  std::string library_name(int library) { return text(config_.libraries[library - 1] + FL_NAME, 30); }
  std::string menu_key(int menu, int entry) {
    return text(config_.menus[menu] + MD_KEY + MENU_KEY_BYTES * (entry - 1), MENU_KEY_BYTES);
  }

  ScratchDirectory scratch_;
  ConfigData config_;
};

TEST_F(MainLoopTest, QuitLeavesExistingFileAsItWas) {
  const std::vector<uint8_t> original = patterned_file();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  EXPECT_EQ(run_program({'q'}), 0);
  EXPECT_EQ(read_fixture("tarnex.dat"), original);
  EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
  EXPECT_EQ(console_script_pending(), 0u);
  EXPECT_FALSE(console_input_ended());  // left by Q, not by the end of the keys
  expect_cursor_at_exit();
}

TEST_F(MainLoopTest, QuitCreatesNoFile) {
  EXPECT_EQ(run_program({'Q'}), 0);
  EXPECT_TRUE(directory_names().empty());
  EXPECT_FALSE(console_input_ended());
}

TEST_F(MainLoopTest, SaveWritesTheWholeFile) {
  EXPECT_EQ(run_program({'s'}), 0);
  EXPECT_EQ(read_fixture("tarnex.dat").size(), 22292u);
  EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
  EXPECT_FALSE(console_input_ended());
  expect_cursor_at_exit();
}

TEST_F(MainLoopTest, MenuComesBackAfterEscAndUnknownKeys) {
  EXPECT_EQ(run_program({ESC, 'z', ESC, 's'}), 0);
  EXPECT_EQ(read_fixture("tarnex.dat").size(), 22292u);
  EXPECT_FALSE(console_input_ended());
}

TEST_F(MainLoopTest, LibrarySubMenuReturns) {
  EXPECT_EQ(run_program({'f', 'r', 'i', ESC, 'F', 'R', 's'}), 0);
  EXPECT_EQ(read_fixture("tarnex.dat").size(), 22292u);
  EXPECT_FALSE(console_input_ended());
}

TEST_F(MainLoopTest, EndOfKeysQuitsWithoutSaving) {
  EXPECT_EQ(run_program({ESC}), 0);
  EXPECT_TRUE(console_input_ended());
  EXPECT_TRUE(directory_names().empty());
  expect_cursor_at_exit();
  // Also from inside a sub-menu.
  console_script_begin();
  EXPECT_EQ(run_program({'i'}), 0);
  EXPECT_TRUE(directory_names().empty());
}

TEST_F(MainLoopTest, FailedSaveShowsReasonAndKeepsEdits) {
  const std::vector<uint8_t> original = patterned_file();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  load_config(&config_);
  slot_copy(config_.system + SP_SYSOP_ID, 32, "edited");

  file_fault_arm(1, FAULT_FAIL, true);
  EXPECT_EQ(run_loop({'s'}, false), 1);  // the keys end while the message waits
  file_fault_disarm();
  const std::string message = screen_row(24);
  EXPECT_EQ(message.rfind("Could not save tarnex.dat: ", 0), 0u) << message;
  EXPECT_NE(message.find(" - press a key"), std::string::npos) << message;
  EXPECT_LE(message.size(), 80u);
  EXPECT_EQ(read_fixture("tarnex.dat"), original);
  EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
  EXPECT_EQ(text(config_.system + SP_SYSOP_ID, 32), "edited");

  // A key dismisses the message; the main menu is back and a second save
  // writes the edit.
  console_script_begin();
  file_fault_arm(2, FAULT_FAIL);  // the write of the first try
  EXPECT_EQ(run_loop({'s', 'x', 's'}, false), 0);
  EXPECT_TRUE(file_fault_fired());
  EXPECT_FALSE(console_input_ended());
  const std::vector<uint8_t> saved = read_fixture("tarnex.dat");
  ASSERT_EQ(saved.size(), 22292u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data())), "edited");
  EXPECT_EQ((std::vector<std::string>{"tarnex.dat", "tarnex.dat.bak"}), directory_names());
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), original);
}

// The program ends with 1 once a save has failed, however it ends then,
// unless a later save succeeds.
TEST_F(MainLoopTest, ExitStatusTellsAFailedSave) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    uint64_t failing;  // counted operation that fails; 0: none
    int status;
    bool saved;
  };
  const Case cases[] = {
      {"saved", {'s'}, 0, 0, true},
      {"failed, keys end at the message", {'s'}, 1, 1, false},
      {"failed, dismissed, keys end", {'s', 'x'}, 1, 1, false},
      {"failed, dismissed, quit", {'s', 'x', 'q'}, 1, 1, false},
      {"failed, dismissed, saved", {'s', 'x', 's'}, 2, 0, true},
      {"quit", {'q'}, 0, 0, false},
      {"keys end", {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink("tarnex.dat");
    console_script_begin();
    load_config(&config_);
    if (c.failing != 0) file_fault_arm(c.failing, FAULT_FAIL);
    EXPECT_EQ(run_loop(c.keys, false), c.status);
    file_fault_disarm();
    EXPECT_EQ(file_exists("tarnex.dat"), c.saved);
  }
}

// Another program wrote tarnex.dat after tarnex loaded it, changing the
// minimum age, while the sysop edited the sysop ID: "Save and exit" keeps
// both without a question, and its line counts both.
TEST_F(MainLoopTest, SaveKeepsWhatAnotherProgramChangedMeanwhile) {
  ASSERT_TRUE(run_program({'s'}) == 0);  // the defaults, minimum_age 18
  std::vector<uint8_t> theirs = read_fixture("tarnex.dat");
  ASSERT_TRUE(age_fixture("tarnex.dat"));
  console_script_begin();
  load_config(&config_);
  store_u16(theirs.data() + SP_MINIMUM_AGE, 21);
  ASSERT_TRUE(write_fixture("tarnex.dat", theirs));
  EXPECT_EQ(run_loop({'g', 'X', F5, 's'}, false), 0);
  const std::vector<uint8_t> now = read_fixture("tarnex.dat");
  ASSERT_EQ(now.size(), 22292u);
  EXPECT_STREQ(reinterpret_cast<const char*>(now.data()), "Xysop");
  EXPECT_EQ(load_u16(now.data() + SP_MINIMUM_AGE), 21);
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), theirs);
  char line[512];
  describe_save(&config_, line, sizeof line);
  EXPECT_NE(std::string(line).find(": 1 setting changed;"), std::string::npos) << line;
}

// A setting both changed to different values is asked about in a pop-up
// that names it and both values: y keeps the value here, n takes the
// file's, Esc saves nothing.
TEST_F(MainLoopTest, SaveAsksAboutASettingChangedOnBothSides) {
  // A file as tarnex saves it, so that loading it mends nothing.
  ASSERT_TRUE(write_fixture("tarnex.dat", patterned_file()));
  load_config(&config_);
  ASSERT_EQ(save_config(&config_, nullptr, 0), 1);
  const std::vector<uint8_t> before = read_fixture("tarnex.dat");
  std::vector<uint8_t> theirs = before;
  std::memcpy(theirs.data(), "theirs", 7);
  struct Case {
    const char* name;
    std::vector<int> keys;
    int status;
    const char* sysop_id;  // nullptr: not saved, their file left as it is
  };
  const Case cases[] = {
      {"yes", {'s', 'y'}, 0, "mine"},
      {"YES", {'s', 'Y'}, 0, "mine"},
      {"no: the file's value", {'s', 'n'}, 0, "theirs"},
      {"other keys wait for an answer", {'s', F5, 'x', ENTER, 'y'}, 0, "mine"},
      {"Esc, then quit", {'s', ESC, 'q'}, 0, nullptr},
      {"no answer", {'s'}, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_script_begin();
    unlink("tarnex.dat.bak");
    ASSERT_TRUE(write_fixture("tarnex.dat", before));
    ASSERT_TRUE(age_fixture("tarnex.dat"));
    load_config(&config_);
    std::memcpy(config_.system + SP_SYSOP_ID, "mine", 5);
    ASSERT_TRUE(write_fixture("tarnex.dat", theirs));
    EXPECT_EQ(run_loop(c.keys, false), c.status);
    const std::vector<uint8_t> now = read_fixture("tarnex.dat");
    ASSERT_EQ(now.size(), 22292u);
    if (c.keys.size() == 1) {
      std::string shown;
      for (int row = 0; row < SCREEN_ROWS; ++row) shown += row_text(row) + "\n";
      EXPECT_NE(shown.find("Changed on both sides"), std::string::npos) << shown;
      EXPECT_NE(shown.find("sysop_id (General Setup: SYSOP Account ID)"), std::string::npos)
          << shown;
      EXPECT_NE(shown.find("in the file now: \"theirs\""), std::string::npos) << shown;
      EXPECT_NE(shown.find("here:            \"mine\""), std::string::npos) << shown;
    }
    if (c.sysop_id == nullptr) {
      EXPECT_EQ(now, theirs);
      EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
      continue;
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(now.data()), c.sysop_id);
    // Every other byte is the other program's.
    EXPECT_TRUE(std::equal(now.begin() + 32, now.end(), theirs.begin() + 32));
    EXPECT_EQ((std::vector<std::string>{"tarnex.dat", "tarnex.dat.bak"}), directory_names());
    EXPECT_EQ(read_fixture("tarnex.dat.bak"), theirs);
  }
}

// A tarnex.dat that cannot be read stops the program before it draws
// anything, with the reason on standard error.
TEST_F(MainLoopTest, UnreadableFileStopsBeforeTheScreen) {
  ASSERT_EQ(mkdir("tarnex.dat", 0755), 0);
  // Setting a video mode would clear this.
  for (uint16_t segment : {SEGMENT_COLOUR, SEGMENT_MONO}) std::memset(video_memory(segment), 'Z', VIDEO_BYTES);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_program({'s'}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tarnex: tarnex.dat cannot be read: not a regular file\n");
  for (uint16_t segment : {SEGMENT_COLOUR, SEGMENT_MONO}) {
    const uint8_t* memory = video_memory(segment);
    EXPECT_TRUE(std::all_of(memory, memory + VIDEO_BYTES, [](uint8_t b) { return b == 'Z'; }));
  }
  EXPECT_EQ(console_script_pending(), 1u);  // no key read
  struct stat status;
  ASSERT_EQ(stat("tarnex.dat", &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  rmdir("tarnex.dat");
}

// The edits below go through the form editor: typing overwrites the first
// input field of the screen from its first position.
TEST_F(MainLoopTest, FolderPagesKeepOrDiscardTogether) {
  struct Case {
    const char* name;
    std::vector<int> script;
    const char* subject_1;
    const char* subject_17;
    const char* subject_49;
  };
  const Case cases[] = {
      {"F1 on page 3 drops pages 1 and 2", {'1', 'X', PGDN, 'Y', PGDN, F1}, "Public Messages", "",
       ""},
      {"F5 on page 3 keeps pages 1 and 2", {'1', 'X', PGDN, 'Y', PGDN, F5}, "Xublic Messages", "Y",
       ""},
      {"F5 on page 2 keeps both", {'1', 'X', PGDN, 'Y', F5}, "Xublic Messages", "Y", ""},
      {"F6 drops a paged edit", {'1', 'X', F6}, "Public Messages", "", ""},
      {"F7 after paging drops every page", {'1', 'X', PGDN, 'Y', F7}, "Public Messages", "", ""},
      {"Esc drops it", {'1', 'X', ext(27)}, "Public Messages", "", ""},
      {"the Esc key drops every page, as F1", {'1', 'X', PGDN, 'Y', ESC}, "Public Messages", "",
       ""},
      {"PgUp on page 1 shows it again", {'1', 'X', PGUP, 'Z', F5}, "Zublic Messages", "", ""},
      {"PgDn stops on the last page",
       {'1', PGDN, PGDN, PGDN, PGDN, PGDN, 'W', PGUP, PGUP, 'V', F5},
       "Public Messages", "V", "W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_script_begin();
    std::vector<int> script = c.script;
    // Changes kept are asked about before quitting.
    const bool kept = std::string(c.subject_1) != "Public Messages" || c.subject_17[0] != '\0' ||
                      c.subject_49[0] != '\0';
    append_quit(script, kept);
    EXPECT_EQ(run_loop(script), 0);
    EXPECT_FALSE(console_input_ended());
    EXPECT_EQ(console_script_pending(), 0u);
    EXPECT_EQ(subject(1), c.subject_1);
    EXPECT_EQ(subject(17), c.subject_17);
    EXPECT_EQ(subject(49), c.subject_49);
  }
}

TEST_F(MainLoopTest, OneFormKeepsF6AndF7) {
  EXPECT_EQ(run_loop({'g', 'Q', F6, 'q', 'y'}), 0);
  EXPECT_EQ(text(config_.system + SP_SYSOP_ID, 32), "Qysop");
  console_script_begin();
  EXPECT_EQ(run_loop({'l', 'D', F7, 'q', 'y'}), 0);
  EXPECT_EQ(text(config_.system + SP_LOGON_DOOR, 40), "D");
  console_script_begin();
  EXPECT_EQ(run_loop({'g', 'Q', F1, 'q'}), 0);
  EXPECT_EQ(text(config_.system + SP_SYSOP_ID, 32), "sysop");
}

TEST_F(MainLoopTest, MenuPages) {
  struct Case {
    const char* name;
    std::vector<int> script;
    const char* main_key_1;
    const char* sub_5_key_1;
    const char* last_title;  // of the page the edit ended on
  };
  const Case cases[] = {
      {"F5 keeps", {'m', 'q', F5}, "q", "", "Main Menu"},
      {"F1 after paging drops", {'m', 'q', PGDN, F1}, "t", "", "Sub-Menu 1"},
      {"F6 drops", {'m', 'q', F6}, "t", "", "Main Menu"},
      {"F7 after paging drops both pages", {'m', 'q', PGDN, PGDN, PGDN, PGDN, PGDN, 'k', F7},
       "t", "", "Sub-Menu 5"},
      {"PgDn stops at sub-menu 5",
       {'m', PGDN, PGDN, PGDN, PGDN, PGDN, PGDN, 'k', F5}, "t", "k", "Sub-Menu 5"},
      {"PgUp back to the main menu keeps the later page",
       {'m', PGDN, PGDN, PGDN, PGDN, PGDN, 'k', PGUP, PGUP, PGUP, PGUP, PGUP, PGUP, 'q', F5}, "q",
       "k", "Main Menu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_script_begin();
    std::vector<int> script = c.script;
    append_quit(script, std::string(c.main_key_1) != "t" || c.sub_5_key_1[0] != '\0');
    EXPECT_EQ(run_loop(script), 0);
    EXPECT_FALSE(console_input_ended());
    EXPECT_EQ(console_script_pending(), 0u);
    EXPECT_EQ(menu_key(0, 1), c.main_key_1);
    EXPECT_EQ(menu_key(5, 1), c.sub_5_key_1);
    EXPECT_STREQ(config_.menu_page_title, c.last_title);
    EXPECT_EQ(menu_key(0, 16), "b");
    EXPECT_EQ(text(config_.menus[0] + MD_COMMAND, 30), "@tlcf");
  }
}

TEST_F(MainLoopTest, FileLibraries) {
  struct Case {
    const char* name;
    std::vector<int> script;  // ends back at the main menu
    int library;
    const char* expected_name;
    int other_library;
    const char* other_name;
  };
  const Case cases[] = {
      {"F1 drops the edit", {'f', 'b', 'Z', F1, 'r'}, 2, "", 1, ""},
      {"F5 keeps it", {'f', 'b', 'Z', F5, 'r'}, 2, "Z", 1, ""},
      {"PgDn keeps, F5 keeps both", {'f', 'a', 'N', PGDN, 'M', F5, 'r'}, 1, "N", 2, "M"},
      {"PgDn keeps, F1 drops both", {'f', 'a', 'N', PGDN, 'M', F1, 'r'}, 1, "", 2, ""},
      {"PgDn on library 32 stays", {'i', 'p', PGDN, 'Q', F5, ESC}, 32, "Q", 16, ""},
      {"PgUp on library 17 stays", {'i', 'A', PGUP, 'Q', F5, 'r'}, 17, "Q", 16, ""},
      {"PgUp on library 16 goes to 15", {'F', 'P', PGUP, 'Q', F5, 'r'}, 15, "Q", 16, ""},
      {"PgDn on library 16 stays in its group", {'f', 'p', PGDN, 'Q', F5, 'r'}, 16, "Q", 17, ""},
      {"each showing of the sub-menu takes a fresh backup",
       {'f', 'a', 'N', F5, 'b', 'K', F1, 'r'}, 1, "N", 2, ""},
      {"F6 drops and goes back to the sub-menu",
       {'f', 'a', 'N', F6, 'b', 'K', F5, 'r'}, 1, "", 2, "K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_script_begin();
    std::vector<int> script = c.script;
    append_quit(script, c.expected_name[0] != '\0' || c.other_name[0] != '\0');
    EXPECT_EQ(run_loop(script), 0);
    EXPECT_FALSE(console_input_ended());
    EXPECT_EQ(console_script_pending(), 0u);
    EXPECT_EQ(library_name(c.library), c.expected_name);
    EXPECT_EQ(library_name(c.other_library), c.other_name);
    for (int k = 0; k < LIBRARY_COUNT; ++k) {
      EXPECT_EQ(std::string(config_.library_labels[k]),
                std::string(1, static_cast<char>('A' + k % 16)) + library_name(k + 1));
      EXPECT_EQ(text(config_.libraries[k] + FL_LIBRARIAN, 32), "sysop");
    }
  }
}

// Every text slot filled as far as it goes, most of them further than
// their field shows: storing every screen with F5 and no edit, every page
// and every library, saves exactly what a save without visiting them does.
TEST_F(MainLoopTest, StoringScreensWithoutAnEditChangesNothing) {
  std::vector<uint8_t> file(CONFIG_FILE_BYTES, 0);
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    if (s.field->type != SETTING_TEXT) continue;
    for (size_t b = 0; b + 1 < s.field->size; ++b) {
      file[s.file_offset + b] = static_cast<uint8_t>('A' + (s.file_offset + b) % 26);
    }
  }
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  EXPECT_EQ(run_loop({'s'}), 0);
  const std::vector<uint8_t> unvisited = read_fixture("tarnex.dat");
  ASSERT_EQ(unvisited.size(), CONFIG_FILE_BYTES);

  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  console_script_begin();
  std::vector<int> visit;
  for (int choice : {'g', 'n', 'a', 'l', 'p', 'e', 'h', 't'}) visit.insert(visit.end(), {choice, F5});
  visit.insert(visit.end(), {'1', PGDN, PGDN, PGDN, F5, 'm'});
  for (int page = 0; page < 5; ++page) visit.push_back(PGDN);
  visit.push_back(F5);
  for (int group : {'f', 'i'}) {
    visit.insert(visit.end(), {group, 'a'});
    for (int library = 0; library < 15; ++library) visit.push_back(PGDN);
    visit.insert(visit.end(), {F5, 'r'});
  }
  visit.push_back('s');
  EXPECT_EQ(run_loop(visit), 0);
  EXPECT_EQ(console_script_pending(), 0u);
  const std::vector<uint8_t> visited = read_fixture("tarnex.dat");
  ASSERT_EQ(visited.size(), CONFIG_FILE_BYTES);
  for (size_t at = 0; at < CONFIG_FILE_BYTES; ++at) {
    ASSERT_EQ(visited[at], unvisited[at]) << "at " << find_setting_at(at)->name;
  }
}

// "Quit without saving" asks when the sysop kept a change, and only then.
TEST_F(MainLoopTest, QuitAsksBeforeDroppingKeptChanges) {
  const std::vector<uint8_t> original = patterned_file();
  struct Case {
    const char* name;
    std::vector<int> keys;
    const char* question;  // on row 24 when the keys ended; nullptr: none asked
    bool quit;             // by the keys given, not by their end
    int status;
  };
  const Case cases[] = {
      {"no change quits at once", {'q'}, nullptr, true, 0},
      {"a change dropped with F1 is none", {'g', 'X', F1, 'q'}, nullptr, true, 0},
      // The first question's flag is 1 (any value but 0 loads as 1).
      {"a value typed over as it was is none", {'a', '1', F5, 'q'}, nullptr, true, 0},
      {"y quits", {'g', 'X', F5, 'q', 'y'}, nullptr, true, 0},
      {"Y quits", {'g', 'X', F5, 'q', 'Y'}, nullptr, true, 0},
      {"the question", {'g', 'X', F5, 'q'}, "1 setting changed - quit without saving? (y/n)",
       false, 0},
      {"n goes back to the menu", {'g', 'X', F5, 'q', 'n'}, nullptr, false, 0},
      {"Esc goes back", {'g', 'X', F5, 'q', ESC}, nullptr, false, 0},
      {"two settings", {'g', 'X', TAB, 'Y', F5, 'q'},
       "2 settings changed - quit without saving? (y/n)", false, 0},
      {"a paged edit kept with F5", {'1', PGDN, 'Z', F5, 'q'},
       "1 setting changed - quit without saving? (y/n)", false, 0},
      // Line 0's address is 4621h here: "4621" read back gives it again.
      {"an address that reads as before is none", {'h', F2, '4', '6', '2', '1', F5, 'q'},
       nullptr, true, 0},
      {"an address that reads otherwise", {'h', F2, '4', '6', '2', F5, 'q'},
       "1 setting changed - quit without saving? (y/n)", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_script_begin();
    ASSERT_TRUE(write_fixture("tarnex.dat", original));
    load_config(&config_);
    EXPECT_EQ(run_loop(c.keys, false), c.status);
    EXPECT_EQ(console_input_ended(), !c.quit);
    EXPECT_EQ(console_script_pending(), 0u);
    if (c.question != nullptr) {
      EXPECT_EQ(row_text(24), c.question);
    }
    // Nothing is written however it ends.
    EXPECT_EQ(read_fixture("tarnex.dat"), original);
    EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
  }
  // After "n" the edit is still there for "Save and exit".
  console_script_begin();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  load_config(&config_);
  EXPECT_EQ(run_loop({'g', 'X', F5, 'q', 'n', 's'}, false), 0);
  const std::vector<uint8_t> saved = read_fixture("tarnex.dat");
  ASSERT_EQ(saved.size(), 22292u);
  EXPECT_EQ(saved[0], 'X');
}

// "Save and exit" keeps the file it replaces as tarnex.dat.bak, with its
// permissions, and says in one line, once the screen is given back, what
// it saved.
TEST_F(MainLoopTest, SaveKeepsTheOldFileAndSaysWhatItSaved) {
  char directory[4096];
  ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
  const std::string dir = directory;
  // No file: the defaults are created, nothing is kept beside them.
  EXPECT_EQ(run_program({'s'}), 0);
  EXPECT_EQ(std::string(console_script_output()),
            "tarnex: created " + dir + "/tarnex.dat: the defaults, 0 settings changed\n");
  EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
  const std::vector<uint8_t> defaults = read_fixture("tarnex.dat");
  ASSERT_EQ(chmod("tarnex.dat", 0640), 0);

  // Two settings edited: the sysop ID's first letter, the minimum age.
  console_script_begin();
  EXPECT_EQ(run_program({'g', 'X', DOWN, DOWN, DOWN, DOWN, DOWN, F2, '2', '1', F5, 's'}), 0);
  EXPECT_EQ(std::string(console_script_output()),
            "tarnex: saved " + dir +
                "/tarnex.dat: 2 settings changed; the old file is kept as tarnex.dat.bak\n");
  EXPECT_EQ((std::vector<std::string>{"tarnex.dat", "tarnex.dat.bak"}), directory_names());
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), defaults);
  const std::vector<uint8_t> saved = read_fixture("tarnex.dat");
  ASSERT_EQ(saved.size(), 22292u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data())), "Xysop");
  EXPECT_EQ(load_u16(saved.data() + SP_MINIMUM_AGE), 21);
  for (const char* name : {"tarnex.dat", "tarnex.dat.bak"}) {
    struct stat status;
    ASSERT_EQ(stat(name, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << name;
  }

  // What loading and saving change count too: the file is what changed.
  // A zero file keeps every byte but a limit it reads as 0.
  std::vector<uint8_t> file(22292, 0);
  store_u16(file.data() + SP_TIME_LIMIT + 2 * 3, 1441);
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  console_script_begin();
  EXPECT_EQ(run_program({'s'}), 0);
  EXPECT_EQ(std::string(console_script_output()),
            "tarnex: saved " + dir +
                "/tarnex.dat: 1 setting changed; the old file is kept as tarnex.dat.bak\n");
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), file);

  // Quitting says nothing, saving or not.
  console_script_begin();
  EXPECT_EQ(run_program({'q'}), 0);
  EXPECT_STREQ(console_script_output(), "");
}

// The search opens the screen that edits a setting, on the right page or
// library, with the cursor on its field: what is typed then lands there.
TEST_F(MainLoopTest, SearchOpensTheFieldOfTheSettingChosen) {
  // The search key, the words, and Enter unless `choose` is false.
  auto search = [](const char* words, bool choose = true) {
    std::vector<int> keys = {SEARCH_KEY};
    for (const char* p = words; *p != '\0'; ++p) keys.push_back(static_cast<unsigned char>(*p));
    if (choose) keys.push_back(ENTER);
    return keys;
  };
  auto then = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // minimum_age's field: "18", the 9 typed over its first digit.
  EXPECT_EQ(run_loop(then(search("minimum_age"), {'9', F5, 'q', 'y'})), 0);
  EXPECT_EQ(load_u16(config_.system + SP_MINIMUM_AGE), 98);
  EXPECT_EQ(console_script_pending(), 0u);

  console_script_begin();
  EXPECT_EQ(run_loop(then(search("folder_subject[40]"), {'Z', F5, 'q', 'y'})), 0);
  EXPECT_EQ(subject(40), "Z");
  EXPECT_EQ(subject(33), "");
  EXPECT_EQ(subject(1), "Public Messages");

  // A library: after its form, its group's sub-menu, as when chosen there.
  console_script_begin();
  EXPECT_EQ(run_loop(then(search("library[21].category[2]"), {'K', F5, 'r', 'q', 'y'})), 0);
  EXPECT_EQ(text(config_.libraries[20] + FL_CATEGORY + CATEGORY_BYTES, 20), "K");
  EXPECT_EQ(text(config_.libraries[20] + FL_CATEGORY, 20), "");
  EXPECT_EQ(console_script_pending(), 0u);
  // ... and PgDn goes on to the next library of the group.
  console_script_begin();
  EXPECT_EQ(run_loop(then(search("library[21].category[2]"), {PGDN, 'L', F5, 'r', 'q', 'y'})), 0);
  EXPECT_EQ(library_name(22), "L");

  console_script_begin();
  EXPECT_EQ(run_loop(then(search("menu[2].command[16]"), {'X', F5, 'q', 'y'})), 0);
  EXPECT_EQ(text(config_.menus[2] + MD_COMMAND + MENU_COMMAND_BYTES * 15, 30), "X");
  EXPECT_EQ(menu_key(2, 16), "");

  console_script_begin();
  EXPECT_EQ(run_loop(then(search("line_address[3]"), {'a', F5, 'q', 'y'})), 0);
  EXPECT_STREQ(config_.address_texts[3], "ae8");

  // The second of two results, by Down.
  console_script_begin();
  EXPECT_EQ(run_loop(then(search("logon_door", false), {DOWN, ENTER, 'D', F5, 'q', 'y'})), 0);
  EXPECT_EQ(console_script_pending(), 0u);
  EXPECT_EQ(text(config_.system + SP_LOGON_DOOR + LOGON_DOOR_BYTES, 40), "D");
  EXPECT_EQ(text(config_.system + SP_LOGON_DOOR, 40), "");
}

// The rows below the screen at the main menu: the keys tarnex adds there
// and where it works.
TEST_F(MainLoopTest, TheRowsBelowTheMainMenuSayWhereTarnexWorks) {
  ASSERT_TRUE(write_fixture("tarnex.dat", std::vector<uint8_t>(100, 0)));
  EXPECT_EQ(run_program({'q'}), 0);
  char directory[4096];
  ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
  const std::string text = screen_extra_text();
  EXPECT_EQ(text.substr(0, text.find('\n')), "/: find a setting   Ctrl-G: help");
  EXPECT_NE(text.find(std::string("Board directory: ") + directory), std::string::npos) << text;
  EXPECT_NE(text.find("tarnex.dat was short: 100 of 22,292 bytes, the rest zero"), std::string::npos)
      << text;
}

TEST_F(MainLoopTest, SearchLeftOrOnNoScreenChangesNothing) {
  const std::vector<std::vector<int>> scripts = {
      {SEARCH_KEY, 'x', ESC, 'q'},
      {SEARCH_KEY, ESC, 'q'},
      {SEARCH_KEY, ENTER, ESC, 'q'},  // no words, no result: Enter does nothing
      // A setting that no screen shows: Enter shows its help; a key closes it.
      {SEARCH_KEY, 'l', 'i', 'n', 'e', '_', 'i', 'r', 'q', '[', '2', ']', ENTER, 'k', ESC, 'q'},
      {HELP_KEY, 'k', 'q'},
      {SEARCH_KEY},  // the keys end in the search
  };
  for (const std::vector<int>& keys : scripts) {
    SCOPED_TRACE(keys.size());
    console_script_begin();
    EXPECT_EQ(run_loop(keys), 0);
    EXPECT_EQ(console_script_pending(), 0u);
    EXPECT_EQ(config_changes(&config_), 0);
    EXPECT_TRUE(directory_names().empty());
  }
}

TEST_F(MainLoopTest, SaveAppliesAddressTextsAndBackslash) {
  load_config(&config_);
  std::strcpy(config_.address_texts[0], "3F8");
  std::strcpy(config_.address_texts[1], "");
  std::strcpy(config_.address_texts[2], "2f8");
  slot_copy(config_.system + SP_MAIL_ATTACH_PATH, 30, "c:\\mail");
  EXPECT_EQ(run_loop({'s'}, false), 0);
  const std::vector<uint8_t> saved = read_fixture("tarnex.dat");
  ASSERT_EQ(saved.size(), 22292u);
  EXPECT_EQ(load_u16(saved.data() + 740), 0x3F8);
  EXPECT_EQ(load_u16(saved.data() + 742), 0x2F8);  // unchanged
  EXPECT_EQ(load_u16(saved.data() + 744), 0x2F8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data() + 832)), "c:\\mail\\");
}

}  // namespace
