#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/main_loop.h"
#include "config/tarnex.h"
#include "config/testing/config_file_support.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/screen_reader.h"
#include "platform/testing/scripted_console.h"
#include "screen/screen.h"

namespace {

constexpr int ESC = 27;
constexpr int F1 = ext(SCAN_F1);
constexpr int F5 = ext(SCAN_F5);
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
  EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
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

// Another program wrote tarnex.dat after tarnex loaded it: "Save and exit"
// asks on the bottom row, and replaces it only on "y".
TEST_F(MainLoopTest, SaveAsksBeforeReplacingAChangedFile) {
  std::vector<uint8_t> theirs = patterned_file();
  std::memcpy(theirs.data(), "theirs", 7);
  struct Case {
    const char* name;
    std::vector<int> keys;
    int status;
    bool replaced;
  };
  const Case cases[] = {
      {"yes", {'s', 'y'}, 0, true},
      {"YES", {'s', 'Y'}, 0, true},
      {"no, then quit", {'s', 'n', 'q'}, 0, false},
      {"Esc, then quit", {'s', ESC, 'q'}, 0, false},
      {"an extended key, then quit", {'s', F5, 'q'}, 0, false},
      {"no answer", {'s'}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_script_begin();
    ASSERT_TRUE(write_fixture("tarnex.dat", patterned_file()));
    ASSERT_TRUE(age_fixture("tarnex.dat"));
    load_config(&config_);
    std::memcpy(config_.system + SP_SYSOP_ID, "mine", 5);
    ASSERT_TRUE(write_fixture("tarnex.dat", theirs));
    EXPECT_EQ(run_loop(c.keys, false), c.status);
    const std::vector<uint8_t> now = read_fixture("tarnex.dat");
    ASSERT_EQ(now.size(), 22292u);
    EXPECT_STREQ(reinterpret_cast<const char*>(now.data()), c.replaced ? "mine" : "theirs");
    if (c.keys.size() == 1) {
      EXPECT_EQ(screen_row(24), "tarnex.dat was changed by another program - replace it? (y/n)");
    }
    EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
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
      {"PgUp on page 1 shows it again", {'1', 'X', PGUP, 'Z', F5}, "Zublic Messages", "", ""},
      {"PgDn stops on the last page",
       {'1', PGDN, PGDN, PGDN, PGDN, PGDN, 'W', PGUP, PGUP, 'V', F5},
       "Public Messages", "V", "W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_script_begin();
    std::vector<int> script = c.script;
    script.push_back('q');
    EXPECT_EQ(run_loop(script), 0);
    EXPECT_FALSE(console_input_ended());
    EXPECT_EQ(subject(1), c.subject_1);
    EXPECT_EQ(subject(17), c.subject_17);
    EXPECT_EQ(subject(49), c.subject_49);
  }
}

TEST_F(MainLoopTest, OneFormKeepsF6AndF7) {
  EXPECT_EQ(run_loop({'g', 'Q', F6, 'q'}), 0);
  EXPECT_EQ(text(config_.system + SP_SYSOP_ID, 32), "Qysop");
  console_script_begin();
  EXPECT_EQ(run_loop({'l', 'D', F7, 'q'}), 0);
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
    script.push_back('q');
    EXPECT_EQ(run_loop(script), 0);
    EXPECT_FALSE(console_input_ended());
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
    script.push_back('q');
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
