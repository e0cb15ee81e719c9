/*
 * Checks the setup screens by driving the real form editor with scripted keys and comparing both
 * the bytes it changes and the cells it draws. Expected bindings, labels and positions are written
 * out by hand here, so a slip in the screen tables is not copied into the expectation. The binding
 * tests run a form on one ConfigData, apply the same edits directly to a second one that started
 * equal, and compare the two whole, which also exposes stray writes. Keys have to be queued before
 * form_edit or tarnex_run is called, because those calls return only when the script has ended the
 * form or the program. The last test goes further and follows a path from a file on disk through
 * the program and back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/form_edit.h"
#include "config/main_loop.h"
#include "config/screens.h"
#include "config/testing/config_file_support.h"
#include "config/testing/form_test_support.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace {

// Separate copies of the texts in screens.cpp, which are local to that file. A change of wording
// has to be made in both places, and the drawing test fails if only one is changed.
const char LEGEND_QUIT[] = "F1 : Quit            F2 : Del to EOL";
const char LEGEND_SAVE[] = "F3 : Restore Field   F4 : Restore All      F5 : Save";
const char BANNER[] = "QUORIN BBS Configuration Program";
const char RULER[] = "ACCESS CONTROL 1=YES/0=NO       1   5    10   15   20   25   30";

// The loops below cover just the screens in this list, so a new screen must be added here as well
// as to expected_bindings.
const ScreenId ALL_SCREENS[] = {
    SCREEN_GENERAL,   SCREEN_NEW_CALLERS,    SCREEN_QUESTIONS, SCREEN_LOGON_DOORS,
    SCREEN_PROTOCOLS, SCREEN_TIMED_EVENTS,   SCREEN_LIBRARY,   SCREEN_MODEM,
    SCREEN_MENU_PAGE, SCREEN_DOWNLOAD_PATHS, SCREEN_FOLDERS_1, SCREEN_FOLDERS_2,
    SCREEN_FOLDERS_3, SCREEN_FOLDERS_4,
};

// ---------------------------------------------------------------------------
// What each screen edits, in the order Tab visits the fields.

enum Kind { TEXT, U16, BITS };
// One input as the test expects it. The target points into the expected configuration, never into
// the one the form edits.
struct Binding {
  Kind kind;
  int length;
  uint8_t* target;
};

// Computes addresses from offsets and strides instead of asking the catalogue, so that a wrong
// catalogue entry shows up too. Entries must stand in Tab order, because the i-th one is paired
// with the i-th input the keys reach.
std::vector<Binding> expected_bindings(ScreenId screen, ConfigData& c) {
  uint8_t* s = c.system;
  uint8_t* lib = c.library_work;
  std::vector<Binding> b;
  switch (screen) {
    case SCREEN_GENERAL:
      b = {{TEXT, 30, s + SP_SYSOP_ID},          {TEXT, 3, s + SP_ACCOUNT_PREFIX},
           {TEXT, 10, s + SP_SYSOP_PASSWORD},    {U16, 2, s + SP_ALLOW_NEW_CALLERS},
           {U16, 2, s + SP_VISITORS_ONLINE},     {U16, 3, s + SP_MINIMUM_AGE},
           {U16, 3, s + SP_NEW_ACCOUNT_TIME_LEVEL}};
      // Levels are consecutive 16-bit numbers, so level 3 lies 6 bytes in. Level 0 has a field one
      // cell narrower than the others.
      for (int level = 0; level < 6; ++level) {
        b.push_back({U16, level == 0 ? 3 : 4, s + SP_TIME_LIMIT + 2 * level});
      }
      for (int level = 0; level < 6; ++level) {
        b.push_back({U16, level == 0 ? 3 : 4, s + SP_DAILY_LIMIT + 2 * level});
      }
      b.insert(b.end(), {{BITS, 32, s + SP_REQUIRED_BULLETINS},
                         {U16, 2, s + SP_LOG_ACTIVE},
                         {U16, 2, s + SP_SYSOP_CHAT_AVAILABLE},
                         {U16, 2, s + SP_ANONYMOUS_ALLOWED},
                         {TEXT, 26, s + SP_WORK_PATH},
                         {TEXT, 29, s + SP_MAIL_ATTACH_PATH},
                         {U16, 2, s + SP_SEND_ALLOWED_ALL}});
      break;
    case SCREEN_NEW_CALLERS:
      b = {{BITS, 32, s + SP_NEW_READ_FLAGS_LOW},  {BITS, 32, s + SP_NEW_READ_FLAGS_HIGH},
           {BITS, 32, s + SP_NEW_POST_FLAGS_LOW},  {BITS, 32, s + SP_NEW_POST_FLAGS_HIGH},
           {BITS, 32, s + SP_NEW_DOWNLOAD_FLAGS},  {BITS, 32, s + SP_NEW_UPLOAD_FLAGS},
           {BITS, 12, s + SP_NEW_GENERAL_FLAGS}};
      break;
    case SCREEN_QUESTIONS:
      for (int q = 0; q < 9; ++q) b.push_back({U16, 2, s + SP_ASK_QUESTION + 2 * q});
      break;
    case SCREEN_LOGON_DOORS:
      // Doors lie 40 bytes apart although the field shows 38 cells, so the stride cannot be taken
      // from the width.
      for (int d = 0; d < 4; ++d) b.push_back({TEXT, 38, s + SP_LOGON_DOOR + 40 * d});
      break;
    case SCREEN_PROTOCOLS:
      for (int p = 0; p < 8; ++p) b.push_back({TEXT, 20, s + SP_UPLOAD_PROTOCOL + 20 * p});
      for (int p = 0; p < 8; ++p) b.push_back({TEXT, 20, s + SP_DOWNLOAD_PROTOCOL + 20 * p});
      break;
    case SCREEN_TIMED_EVENTS:
      for (int e = 0; e < 4; ++e) {
        // An event takes 6 bytes. The screen asks for the minute first, so the bindings below go
        // to +2, +0 and +4; the minute of the second event is at 6 + 2 = 8 bytes past the first
        // event.
        uint8_t* event = s + SP_TIMED_EVENT + 6 * e;  // hour, minute, day
        b.insert(b.end(), {{U16, 2, event + 2}, {U16, 2, event + 0}, {U16, 2, event + 4}});
      }
      break;
    case SCREEN_LIBRARY:
      // Download path before upload path, following the screen and not the record.
      b = {{TEXT, 28, lib + FL_NAME},     {TEXT, 28, lib + FL_DOWNLOAD_PATH},
           {TEXT, 28, lib + FL_UPLOAD_PATH}, {TEXT, 10, lib + FL_PASSWORD},
           {TEXT, 30, lib + FL_LIBRARIAN}};
      for (int k = 0; k < 8; ++k) b.push_back({TEXT, 18, lib + FL_CATEGORY + 20 * k});
      break;
    case SCREEN_MODEM:
      // Each setting has an array of its own over the 16 lines, yet Tab visits all five inputs of
      // a line before the next line. The address alone is edited outside the system block.
      for (int n = 0; n < 16; ++n) {
        b.insert(b.end(), {{TEXT, 4, reinterpret_cast<uint8_t*>(c.address_texts[n])},
                           {U16, 1, s + SP_FLOW_CONTROL + 2 * n},
                           {U16, 5, s + SP_BAUD_RATE + 2 * n},
                           {TEXT, 39, s + SP_MODEM_INIT + 40 * n},
                           {U16, 1, s + SP_FIXED_BAUD + 2 * n}});
      }
      break;
    case SCREEN_MENU_PAGE:
      for (int i = 0; i < 30; ++i) {
        b.insert(b.end(), {{TEXT, 5, c.menu_keys[i]}, {TEXT, 28, c.menu_commands[i]}});
      }
      break;
    case SCREEN_DOWNLOAD_PATHS:
      for (int i = 0; i < 30; ++i) b.push_back({TEXT, 26, c.download_paths[i]});
      break;
    case SCREEN_FOLDERS_1:
    case SCREEN_FOLDERS_2:
    case SCREEN_FOLDERS_3:
    case SCREEN_FOLDERS_4: {
      // Counts folders from 0, unlike the screen: the fourth page starts at 16 * 3 = 48, which is
      // folder 64 - 15 = 49 in its label.
      const int first = 16 * (screen - SCREEN_FOLDERS_1);
      for (int n = first; n < first + 16; ++n) {
        // Subjects and moderators are two arrays with different strides, 30 and 32 bytes, although
        // both fields are 30 wide.
        b.insert(b.end(), {{TEXT, 30, s + SP_FOLDER_SUBJECT + 30 * n},
                           {TEXT, 30, s + SP_FOLDER_MODERATOR + 32 * n}});
      }
      break;
    }
  }
  return b;
}

// A distinct value for the i-th field, short enough to be followed by Tab
// unless the field is only that wide.
std::string value_for(const Binding& b, int i) {
  std::string text;
  // One digit fewer than the width leaves a cell free, so Tab is still needed; a one-cell field
  // has no cell to spare. Four digits at most keeps the value within 16 bits.
  int digits = b.length == 1 ? 1 : std::min(b.length - 1, 4);
  int v = 1;
  switch (b.kind) {
    case TEXT:
      // The two letters together tell up to 676 fields apart: field 27 gets \"Bb7\". Three
      // characters exactly fill the account prefix, the narrowest text field.
      text = {static_cast<char>('A' + i % 26), static_cast<char>('a' + (i / 26) % 26),
              static_cast<char>('0' + i % 10)};
      break;
    case U16: {
      int modulus = 1;
      for (int d = 0; d < digits; ++d) modulus *= 10;
      // Gives 1 to modulus - 1 and never 0. In a two-cell field digits is 1 and modulus 10, so
      // field 3 gets 1 + 21 % 9 = 4.
      v = 1 + (i * 7) % (modulus - 1);
      text = std::to_string(v);
      break;
    }
    case BITS:
      // Sets every third cell, shifted by the field's index, so neighbouring flag fields get
      // different masks. Cells after the typed ones stay empty and are expected to count as 0.
      for (int j = 0; j < b.length - 1 && j < 10; ++j) text += (i + j) % 3 == 0 ? '1' : '0';
      break;
  }
  return text;
}

void apply_value(const Binding& b, const std::string& text) {
  switch (b.kind) {
    case TEXT:
      // The terminator is copied as well, but nothing after it. The form must therefore leave the
      // rest of the slot untouched, or the byte comparison fails.
      std::memcpy(b.target, text.c_str(), text.size() + 1);
      break;
    case U16:
      store_u16(b.target, static_cast<uint16_t>(std::stoi(text)));
      break;
    case BITS: {
      uint32_t mask = 0;
      for (size_t j = 0; j < text.size(); ++j) {
        // The first character is the lowest bit. Field 19 of the general screen types
        // \"0010010010\", which sets bits 2, 5 and 8 and gives 0x124.
        if (text[j] == '1') mask |= 1u << j;
      }
      // All 32 bits are replaced, even for the 12-cell field, so pattern bits that have no cell on
      // the screen are expected to be cleared.
      store_u32(b.target, mask);
      break;
    }
  }
}

// Every byte different from its neighbours, and the page title a real text.
std::unique_ptr<ConfigData> patterned_config() {
  auto config = std::make_unique<ConfigData>();
  uint8_t* bytes = reinterpret_cast<uint8_t*>(config.get());
  // Neighbours differ by 131 modulo 256, starting 7, 138, 13. A write to the wrong place is then
  // very unlikely to leave the bytes as they were.
  for (size_t k = 0; k < sizeof(ConfigData); ++k) bytes[k] = static_cast<uint8_t>(k * 131 + 7);
  // The menu page draws this as a label, and with the pattern left in it the text might not end
  // inside its buffer.
  std::strcpy(config->menu_page_title, "Sub-Menu 3");
  return config;
}

// Lists at most eight differing bytes, to keep a failure readable. Positions count from the start
// of ConfigData, not from the start of the system block.
std::string first_differences(const ConfigData& got, const ConfigData& want) {
  const uint8_t* g = reinterpret_cast<const uint8_t*>(&got);
  const uint8_t* w = reinterpret_cast<const uint8_t*>(&want);
  std::string report;
  int shown = 0;
  for (size_t k = 0; k < sizeof(ConfigData) && shown < 8; ++k) {
    if (g[k] != w[k]) {
      report += " @" + std::to_string(k) + ": " + std::to_string(g[k]) + " want " +
                std::to_string(w[k]);
      ++shown;
    }
  }
  return report;
}

// Fills in each input of a screen in a single run of the form, then requires the whole ConfigData
// to equal the copy edited directly. An input bound to the wrong bytes fails twice: once where it
// wrote and once where it should have.
TEST(Screens, EveryInputEditsItsOwnBytes) {
  for (ScreenId screen : ALL_SCREENS) {
    SCOPED_TRACE(screen);
    ScriptedConsole console;
    auto config = patterned_config();
    auto expected = patterned_config();
    FormField table[FORM_MAX_FIELDS + 1];
    build_screen(screen, config.get(), table);

    const std::vector<Binding> wanted = expected_bindings(screen, *expected);
    // Catches a screen that has no case in expected_bindings, which would otherwise run without
    // checking an input.
    ASSERT_FALSE(wanted.empty());
    for (size_t i = 0; i < wanted.size(); ++i) {
      const std::string value = value_for(wanted[i], static_cast<int>(i));
      // Home and F2 empty the field first, so that no patterned text remains behind the new value.
      queue_keys({ext(SCAN_HOME), ext(SCAN_F2)});
      queue_text(value);
      // Key 9 is Tab. A value as wide as its field already moves the form on, and a Tab after it
      // would skip the next input.
      if (static_cast<int>(value.size()) < wanted[i].length) queue_keys({9});
      apply_value(wanted[i], value);
    }
    queue_keys({ext(SCAN_F5)});
    // 63 is the scan code of F5: the form returns the key that ended it.
    EXPECT_EQ(form_edit(table), 63);
    // Keys left over would mean that the form ended before the final F5.
    EXPECT_EQ(console_script_pending(), 0u);
    EXPECT_TRUE(std::memcmp(config.get(), expected.get(), sizeof(ConfigData)) == 0)
        << first_differences(*config, *expected);
  }
}

TEST(Screens, TablesEndWithinTheLimitAndInputsHaveData) {
  for (ScreenId screen : ALL_SCREENS) {
    SCOPED_TRACE(screen);
    auto config = std::make_unique<ConfigData>();
    FormField table[FORM_MAX_FIELDS + 1];
    build_screen(screen, config.get(), table);
    int count = 0;
    // The bound allows a look at the last entry of the array but not beyond it. Without a
    // terminator, count ends at FORM_MAX_FIELDS + 1 and the check after the loop fails.
    while (count <= FORM_MAX_FIELDS && table[count].type != FT_END) {
      EXPECT_EQ(table[count].length == 0, table[count].data == nullptr) << count;
      EXPECT_NE(table[count].label, nullptr) << count;
      ++count;
    }
    EXPECT_LE(count, FORM_MAX_FIELDS);
  }
}

// ---------------------------------------------------------------------------
// Where things are drawn.

struct Label {
  ScreenId screen;
  int row, col;
  const char* text;
};
// Each row is looked up by its screen, so the order does not matter and a row listed twice is
// merely checked twice.
const Label LABELS[] = {
    {SCREEN_GENERAL, 0, 10, "TARNEX - General System Parameters Setup"},
    {SCREEN_GENERAL, 2, 0, "SYSOP Account ID "},
    {SCREEN_GENERAL, 2, 50, "Account Number Prefix "},
    {SCREEN_GENERAL, 10, 0, "Time limits for level 0:"},
    {SCREEN_GENERAL, 10, 70, "5:"},
    {SCREEN_GENERAL, 11, 0, "Daily Online Limits   0:"},
    {SCREEN_GENERAL, 15, 0, RULER},
    {SCREEN_GENERAL, 18, 0, "Sysop available for CHAT at startup ? (1=Avail. 0=Not Avail) "},
    {SCREEN_GENERAL, 22, 0, ".SEND command allowed for: All=1  Sysop Only=0 ? "},
    {SCREEN_GENERAL, 23, 5, LEGEND_QUIT},
    {SCREEN_GENERAL, 24, 5, LEGEND_SAVE},
    {SCREEN_NEW_CALLERS, 1, 10, "Access Control for New Callers / Visitors / Expired accounts"},
    {SCREEN_NEW_CALLERS, 6, 0, "   MESSAGE/FOLDER AREAS         :   :    :    :    :    :    : "},
    {SCREEN_NEW_CALLERS, 9, 1, "Message Base Read Flags 33-64 "},
    {SCREEN_NEW_CALLERS, 18, 0,
     "1=User Bios,2=TLCF,3=Send Email,4=Doors,5=Subop,6=SYSOP,7=Network,8-12=Menus"},
    {SCREEN_NEW_CALLERS, 20, 1, "General Access Level Flags    "},
    {SCREEN_QUESTIONS, 1, 10, "Which Questions to ask when setting up new/visitor accounts"},
    {SCREEN_QUESTIONS, 4, 20, "Ask for user Handle (alias) "},
    {SCREEN_QUESTIONS, 12, 20, "Ask for user Birthday       "},
    {SCREEN_QUESTIONS, 20, 10, "Enter 1 to get information during account setup. 0 to skip"},
    {SCREEN_QUESTIONS, 22, 10, LEGEND_QUIT},
    {SCREEN_QUESTIONS, 23, 10, LEGEND_SAVE},
    {SCREEN_LOGON_DOORS, 0, 20, BANNER},
    {SCREEN_LOGON_DOORS, 3, 24, "Doors to Run During Logon"},
    {SCREEN_LOGON_DOORS, 4, 16, "Doors will be run sequentiall, in order presented"},
    {SCREEN_LOGON_DOORS, 9, 12, " 4. "},
    {SCREEN_PROTOCOLS, 1, 20, "External File Transfer Protocols"},
    {SCREEN_PROTOCOLS, 3, 14, "Upload Protocols                Download Protocols"},
    {SCREEN_PROTOCOLS, 12, 40, " 8. "},
    {SCREEN_PROTOCOLS, 19, 7, "programs.  External protocols for other software won't work."},
    {SCREEN_TIMED_EVENTS, 3, 24, "Time-dependent Processing"},
    {SCREEN_TIMED_EVENTS, 5, 22, "Minute    Hour      Day"},
    {SCREEN_TIMED_EVENTS, 14, 5, "ERRORLEVEL 4     "},
    {SCREEN_LIBRARY, 4, 4, "File Library Name : "},
    {SCREEN_LIBRARY, 6, 4, "Download Path     : "},
    {SCREEN_LIBRARY, 7, 4, "Upload            : "},
    {SCREEN_LIBRARY, 18, 4, "Category #8  Name : "},
    {SCREEN_LIBRARY, 21, 5, "Use PgUp/PgDn to move to previous/next file library."},
    {SCREEN_MODEM, 0, 25, "Modem Configuration"},
    {SCREEN_MODEM, 1, 3,
     "Line  Addr FlowCtl  Baud   Init String                           Fixed Baud"},
    {SCREEN_MODEM, 2, 3,
     "           Ctrl                                                (0=no,1=yes)"},
    {SCREEN_MODEM, 3, 3, "0.   "},
    {SCREEN_MODEM, 12, 3, "9.   "},
    {SCREEN_MODEM, 18, 3, "15.  "},
    {SCREEN_MODEM, 20, 10, "Flow Control : 0=none  1=XON/XOFF  2=RTS/CTS  3=BOTH"},
    {SCREEN_MODEM, 21, 10, "Enter 000 address for unused hayes hardware"},
    {SCREEN_MODEM, 24, 5, LEGEND_SAVE},
    {SCREEN_MENU_PAGE, 0, 25, "Menu Setup Screen : "},
    {SCREEN_MENU_PAGE, 0, 47, "Sub-Menu 3"},
    {SCREEN_MENU_PAGE, 2, 0, " 1"},
    {SCREEN_MENU_PAGE, 16, 0, "15"},
    {SCREEN_MENU_PAGE, 2, 40, "16"},
    {SCREEN_MENU_PAGE, 16, 40, "30"},
    {SCREEN_MENU_PAGE, 18, 1, "Pre-defined (internal) Functions : "},
    {SCREEN_MENU_PAGE, 20, 3, "@accountedit       @logoff @help     @feedback  @who "},
    {SCREEN_MENU_PAGE, 21, 3, "@logons @status    @questionaire     @sysop     @mainmenu @menu1-5"},
    {SCREEN_MENU_PAGE, 23, 5, "F1 : Quit            F2 : Del to EOL       PgUp/PgDn"},
    {SCREEN_DOWNLOAD_PATHS, 2, 24, "Supplemental Download Paths"},
    {SCREEN_DOWNLOAD_PATHS, 4, 5, " 1."},
    {SCREEN_DOWNLOAD_PATHS, 18, 5, "15."},
    {SCREEN_DOWNLOAD_PATHS, 4, 40, "16."},
    {SCREEN_DOWNLOAD_PATHS, 18, 40, "30."},
    {SCREEN_DOWNLOAD_PATHS, 22, 5, LEGEND_QUIT},
    {SCREEN_DOWNLOAD_PATHS, 23, 5, LEGEND_SAVE},
    {SCREEN_FOLDERS_1, 0, 20, BANNER},
    {SCREEN_FOLDERS_1, 2, 24, "Message Base Subjects 1-16"},
    {SCREEN_FOLDERS_1, 3, 7, "Message Base Subject               Moderator"},
    {SCREEN_FOLDERS_1, 5, 2, " 1. "},
    {SCREEN_FOLDERS_1, 20, 2, "16. "},
    {SCREEN_FOLDERS_1, 22, 5, "F1 : Quit            F2 : Del to EOL       PgDn- Next Page"},
    {SCREEN_FOLDERS_1, 23, 5, LEGEND_SAVE},
    {SCREEN_FOLDERS_2, 2, 24, "Message Base Subjects 17-32"},
    {SCREEN_FOLDERS_2, 5, 2, "17. "},
    {SCREEN_FOLDERS_2, 22, 5, "F1 : Quit            F2 : Del to EOL       PgUp/PgDn"},
    {SCREEN_FOLDERS_3, 2, 24, "Message Base Subjects 33-48"},
    {SCREEN_FOLDERS_3, 20, 2, "48. "},
    {SCREEN_FOLDERS_4, 2, 24, "Message Base Subjects 49-64"},
    {SCREEN_FOLDERS_4, 20, 2, "64. "},
    {SCREEN_FOLDERS_4, 22, 5, "F1 : Quit            F2 : Del to EOL       PgUp - Prev Page"},
    // The other labels of the one-form screens, each exactly as shown.
    {SCREEN_GENERAL, 3, 0, "Password for sysop functions"},
    {SCREEN_GENERAL, 5, 0, "Allow new callers ? (0=no 1=yes)"},
    {SCREEN_GENERAL, 6, 0, "# visitors allowed online ? "},
    {SCREEN_GENERAL, 8, 0, "Minimum age for system access"},
    {SCREEN_GENERAL, 9, 0, "Access time level for new accts"},
    {SCREEN_GENERAL, 16, 0, "Which Bulletins MUST be Read ? "},
    {SCREEN_GENERAL, 17, 0, "System Log File Active (0=No Log, 1=Log Active)"},
    {SCREEN_GENERAL, 19, 0, "Are ANONYMOUS messages allowed in Message Base (0=no, 1=yes) "},
    {SCREEN_GENERAL, 20, 0, "Path to Quorin temp/work files   "},
    {SCREEN_GENERAL, 21, 0, "Path to Files Attached to Email  "},
    {SCREEN_NEW_CALLERS, 4, 0, "ACCESS PERMISSIONS FOR NEW/RESTRICTED ACCOUNTS"},
    {SCREEN_NEW_CALLERS, 8, 1, "Message Base Read Flags  1-32 "},
    {SCREEN_NEW_CALLERS, 11, 1, "Message Base Post Flags  1-32 "},
    {SCREEN_NEW_CALLERS, 12, 1, "Message Base Post Flags 33-64 "},
    {SCREEN_NEW_CALLERS, 14, 1, "File Library Download Flags   "},
    {SCREEN_NEW_CALLERS, 15, 1, "File Library Upload Flags     "},
    {SCREEN_NEW_CALLERS, 18, 0,
     "1=User Bios,2=TLCF,3=Send Email,4=Doors,5=Subop,6=SYSOP,7=Network,8-12=Menus"},
    {SCREEN_QUESTIONS, 5, 20, "Ask for user Real Name      "},
    {SCREEN_QUESTIONS, 6, 20, "Ask for user Address        "},
    {SCREEN_QUESTIONS, 7, 20, "Ask for user City, St.      "},
    {SCREEN_QUESTIONS, 8, 20, "Ask for user Zip Code       "},
    {SCREEN_QUESTIONS, 9, 20, "Ask for user Home Phone     "},
    {SCREEN_QUESTIONS, 10, 20, "Ask for user Work Phone     "},
    {SCREEN_QUESTIONS, 11, 20, "Ask for user Sex            "},
    {SCREEN_PROTOCOLS, 18, 7, "These external file transfer programs must be QUORIN DOORS"},
    {SCREEN_TIMED_EVENTS, 8, 5, "ERRORLEVEL 1     "},
    {SCREEN_TIMED_EVENTS, 10, 5, "ERRORLEVEL 2     "},
    {SCREEN_TIMED_EVENTS, 12, 5, "ERRORLEVEL 3     "},
    {SCREEN_LIBRARY, 8, 4, "Password          : "},
    {SCREEN_LIBRARY, 9, 4, "Librarian         : "},
    {SCREEN_LIBRARY, 11, 4, "Category #1  Name : "},
    {SCREEN_LIBRARY, 12, 4, "Category #2  Name : "},
    {SCREEN_LIBRARY, 13, 4, "Category #3  Name : "},
    {SCREEN_LIBRARY, 14, 4, "Category #4  Name : "},
    {SCREEN_LIBRARY, 15, 4, "Category #5  Name : "},
    {SCREEN_LIBRARY, 16, 4, "Category #6  Name : "},
    {SCREEN_LIBRARY, 17, 4, "Category #7  Name : "},
};

// An input field's cells: where its value starts and how wide it is.
struct Field {
  ScreenId screen;
  int row, col, length;
};
// A sample, not every field. The column is the label's column plus its length plus one: \"Account
// Number Prefix \" has 22 characters at column 50, so its value starts at 73.
const Field FIELDS[] = {
    {SCREEN_GENERAL, 2, 18, 30},      {SCREEN_GENERAL, 2, 73, 3},
    {SCREEN_GENERAL, 3, 29, 10},      {SCREEN_GENERAL, 10, 25, 3},
    {SCREEN_GENERAL, 10, 33, 4},      {SCREEN_GENERAL, 11, 25, 3},
    {SCREEN_GENERAL, 11, 73, 4},      {SCREEN_GENERAL, 16, 32, 32},
    {SCREEN_GENERAL, 21, 34, 29},     {SCREEN_NEW_CALLERS, 8, 32, 32},
    {SCREEN_NEW_CALLERS, 20, 32, 12}, {SCREEN_QUESTIONS, 4, 49, 2},
    {SCREEN_LOGON_DOORS, 6, 17, 38},  {SCREEN_PROTOCOLS, 5, 15, 20},
    {SCREEN_PROTOCOLS, 12, 45, 20},   {SCREEN_TIMED_EVENTS, 8, 23, 2},
    {SCREEN_TIMED_EVENTS, 8, 34, 2},  {SCREEN_TIMED_EVENTS, 14, 42, 2},
    {SCREEN_LIBRARY, 4, 25, 28},      {SCREEN_LIBRARY, 9, 25, 30},
    {SCREEN_LIBRARY, 18, 25, 18},     {SCREEN_MODEM, 3, 9, 4},
    {SCREEN_MODEM, 3, 15, 1},         {SCREEN_MODEM, 3, 23, 5},
    {SCREEN_MODEM, 3, 30, 39},        {SCREEN_MODEM, 18, 72, 1},
    {SCREEN_MENU_PAGE, 2, 3, 5},      {SCREEN_MENU_PAGE, 2, 10, 28},
    {SCREEN_MENU_PAGE, 16, 43, 5},    {SCREEN_MENU_PAGE, 16, 50, 28},
    {SCREEN_DOWNLOAD_PATHS, 4, 9, 26}, {SCREEN_DOWNLOAD_PATHS, 18, 44, 26},
    {SCREEN_FOLDERS_1, 5, 7, 30},     {SCREEN_FOLDERS_1, 5, 42, 30},
    {SCREEN_FOLDERS_4, 20, 7, 30},    {SCREEN_FOLDERS_4, 20, 42, 30},
};

// Draws each screen once and reads the cells back. Text alone would not show how wide a field is,
// so the color attributes are checked for its extent.
TEST(Screens, LabelsAndFieldsAreDrawnWhereTheyBelong) {
  for (ScreenId screen : ALL_SCREENS) {
    SCOPED_TRACE(screen);
    ScriptedConsole console;
    auto config = std::make_unique<ConfigData>();  // empty texts, zero numbers
    std::strcpy(config->menu_page_title, "Sub-Menu 3");
    FormField table[FORM_MAX_FIELDS + 1];
    build_screen(screen, config.get(), table);
    // F1 is the only key, so the form draws the screen and quits with 59, the scan code of F1,
    // before anything is edited.
    queue_keys({ext(SCAN_F1)});
    ASSERT_EQ(form_edit(table), 59);

    for (const Label& l : LABELS) {
      if (l.screen != screen) continue;
      SCOPED_TRACE(l.text);
      const int n = static_cast<int>(std::strlen(l.text));
      EXPECT_EQ(screen_text(l.row, l.col, n), l.text);
      // 0x07 is light gray on black, the color of labels; input cells are 0x0E, yellow on black.
      for (int i = 0; i < n; ++i) EXPECT_EQ(screen_attr(l.row, l.col + i), 0x07);
    }
    for (const Field& f : FIELDS) {
      if (f.screen != screen) continue;
      SCOPED_TRACE(::testing::Message() << "field at " << f.row << "," << f.col);
      for (int i = 0; i < f.length; ++i) EXPECT_EQ(screen_attr(f.row, f.col + i), 0x0E) << i;
      // The gap between label and field must keep the label color. With the check after the field,
      // this proves that the field is neither wider nor shifted.
      EXPECT_EQ(screen_attr(f.row, f.col - 1), 0x07);
      // The screen has columns 0 to 79, so a field that reached the right edge would have no cell
      // after it to test.
      if (f.col + f.length < 80) {
        EXPECT_EQ(screen_attr(f.row, f.col + f.length), 0x07);
      }
    }
  }
}

TEST(Screens, ModemAddressShownAsItsText) {
  ScriptedConsole console;
  auto config = std::make_unique<ConfigData>();
  std::strcpy(config->address_texts[0], "3f8");
  store_u16(config->system + SP_BAUD_RATE + 2 * 15, 2400);
  FormField table[FORM_MAX_FIELDS + 1];
  build_screen(SCREEN_MODEM, config.get(), table);
  queue_keys({ext(SCAN_F1)});
  ASSERT_EQ(form_edit(table), 59);
  // Unused cells of a field show as underscores, so the three characters leave one in the
  // four-cell field.
  EXPECT_EQ(screen_text(3, 9, 4), "3f8_");
  EXPECT_EQ(screen_text(18, 23, 5), "2400_");
}

// Subjects and protocols have one byte less than their fields are wide: the
// text stops one short, and the next slot keeps its bytes. `slot` is the
// room the field may use, terminator included.
TEST(Screens, ShortSlotsNeverOverflow) {
  struct Case {
    ScreenId screen;
    int tabs;  // to reach the field
    size_t offset, slot;
  };
  // The last three cases take the last slot of an array, where a byte too many would land in a
  // different setting. Folder 64 needs 30 tabs, two for each of the 15 folders above it; the
  // downloads come after the eight uploads, so the eighth is input 15 counted from 0.
  const Case cases[] = {
      {SCREEN_FOLDERS_1, 0, SP_FOLDER_SUBJECT, 30},
      {SCREEN_FOLDERS_4, 30, SP_FOLDER_SUBJECT + 30 * 63, 30},
      {SCREEN_PROTOCOLS, 7, SP_UPLOAD_PROTOCOL + 20 * 7, 20},
      {SCREEN_PROTOCOLS, 15, SP_DOWNLOAD_PROTOCOL + 20 * 7, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ScriptedConsole console;
    // Empty texts everywhere, so that a byte written past the slot shows.
    auto config = std::make_unique<ConfigData>();
    auto expected = std::make_unique<ConfigData>();
    FormField table[FORM_MAX_FIELDS + 1];
    build_screen(c.screen, config.get(), table);
    for (int t = 0; t < c.tabs; ++t) queue_keys({9});
    queue_keys({ext(SCAN_F2)});
    // Exactly as many characters as the slot can hold beside its terminator. No Tab follows,
    // because the full slot itself must make the form move on.
    queue_text(std::string(c.slot - 1, 'W'));
    queue_keys({ext(SCAN_F5)});
    EXPECT_EQ(form_edit(table), 63);

    // Full after slot - 1 characters: the form moved on to the next field,
    // and the field's last cell still shows the fill.
    int inputs = -1;
    const FormField* field = table;
    for (; field->type != FT_END; ++field) {
      // Static rows do not raise the counter, as the length test comes first. Starting from -1,
      // the counter equals the number of tabs at the wanted input.
      if (field->length > 0 && ++inputs == c.tabs) break;
    }
    ASSERT_NE(field->type, FT_END);
    const int start = field->col + static_cast<int>(std::strlen(field->label)) + 1;
    EXPECT_EQ(screen_text(field->row, start, static_cast<int>(c.slot)),
              std::string(c.slot - 1, 'W') + "_");
    // The cursor must not be waiting on the cell that shows the fill, which would mean the form
    // still accepts a character there.
    EXPECT_NE(screen_cursor(), std::make_pair(static_cast<int>(field->row),
                                              start + static_cast<int>(c.slot) - 1));
    std::memset(expected->system + c.offset, 'W', c.slot - 1);
    // The terminator takes the last byte of the slot, and everything after it has to stay as it
    // was.
    expected->system[c.offset + c.slot - 1] = 0;
    EXPECT_TRUE(std::memcmp(config.get(), expected.get(), sizeof(ConfigData)) == 0)
        << first_differences(*config, *expected);
  }
}

// The attachment path field gives all 29 characters of its 30-byte slot. A
// path loaded from the file is shown whole, and F5 without an edit followed
// by "Save and exit" writes it back as it was: the backslash goes on only
// where it fits.
TEST(Screens, MailPathOfFullLengthIsKeptAsLoaded) {
  struct Case {
    // The path as it lies in the file before the run, and below it the path expected there after
    // \"Save and exit\".
    std::string stored;
    std::string saved;
  };
  const std::string p29 = "c:\\board\\attachments\\incoming";
  const std::string p28 = "c:\\board\\attachments\\incomin";
  const std::string b29 = "c:\\board\\attachments\\incomin\\";
  ASSERT_EQ(p29.size(), 29u);
  ASSERT_EQ(p28.size(), 28u);
  ASSERT_EQ(b29.size(), 29u);
  // A full path without a backslash stays as it is, as there is no room for one. A full path that
  // ends in one gets no second. The 28-character path grows to 29, which with the terminator just
  // fills the slot of 30.
  const Case cases[] = {{p29, p29}, {b29, b29}, {p28, p28 + "\\"}};
  // Used both for the file and for config->system, since the path has the same offset in each.
  constexpr size_t AT = 832;  // the path's place in the file
  constexpr int ROW = 21, COL = 34;  // where the general screen shows it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<uint8_t> file(22292, 0);
    // The file is zero apart from this path, so a change anywhere else is easy to detect.
    std::memcpy(file.data() + AT, c.stored.c_str(), c.stored.size() + 1);
    ASSERT_TRUE(write_fixture("tarnex.dat", file));

    // Shown whole, and F5 alone stores it unchanged.
    {
      ScriptedConsole console;
      auto config = std::make_unique<ConfigData>();
      load_config(config.get());
      FormField table[FORM_MAX_FIELDS + 1];
      build_screen(SCREEN_GENERAL, config.get(), table);
      queue_keys({ext(SCAN_F5)});
      ASSERT_EQ(form_edit(table), 63);
      // A shorter path is followed by underscores up to the width of 29; the two full ones leave
      // none.
      const std::string shown = c.stored + std::string(29 - c.stored.size(), '_');
      EXPECT_EQ(screen_text(ROW, COL, 29), shown);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(config->system + AT)), c.stored);
    }

    // Typed in full, the same 29 characters are stored and the next slot
    // keeps its bytes.
    {
      ScriptedConsole console;
      auto config = std::make_unique<ConfigData>();
      load_config(config.get());
      auto expected = std::make_unique<ConfigData>();
      // The expected state starts from what was loaded, not from an empty configuration, so that
      // just the typed path may differ.
      std::memcpy(expected.get(), config.get(), sizeof(ConfigData));
      std::memcpy(expected->system + AT, p29.c_str(), p29.size() + 1);
      FormField table[FORM_MAX_FIELDS + 1];
      build_screen(SCREEN_GENERAL, config.get(), table);
      // 24 inputs come before the path: seven single ones, twelve time and daily limits, then five
      // from the bulletins to the work path. Adding or moving a row above it changes this count.
      for (int t = 0; t < 24; ++t) queue_keys({9});  // to the path
      queue_keys({ext(SCAN_F2)});
      queue_text(p29);
      queue_keys({ext(SCAN_F5)});
      ASSERT_EQ(form_edit(table), 63);
      EXPECT_EQ(screen_text(ROW, COL, 29), p29);
      EXPECT_TRUE(std::memcmp(config.get(), expected.get(), sizeof(ConfigData)) == 0)
          << first_differences(*config, *expected);
    }

    // Through the program: the general screen, F5, "Save and exit".
    {
      ScriptedConsole console;
      // The g opens the general screen, F5 stores its form unchanged, and the s picks \"Save and
      // exit\", the step that adds the backslash.
      queue_keys({'g', ext(SCAN_F5), 's'});
      EXPECT_EQ(tarnex_run(), 0);
      EXPECT_EQ(console_script_pending(), 0u);
    }
    const std::vector<uint8_t> saved = read_fixture("tarnex.dat");
    ASSERT_EQ(saved.size(), file.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data() + AT)), c.saved);
    std::vector<uint8_t> expected = file;
    // For the shortest path this puts the backslash over the old terminator and a new terminator
    // behind it. For the two full paths it changes nothing.
    std::memcpy(expected.data() + AT, c.saved.c_str(), c.saved.size() + 1);
    // Comparing the whole file also shows that loading and saving altered none of the other
    // settings.
    EXPECT_TRUE(saved == expected) << "a byte other than the path's changed";
  }
}

}  // namespace
