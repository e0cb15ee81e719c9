// The program: start-up, the main menu and its dispatch, the paged edits
// with their keep-or-discard rule, the file-library sub-menus, and the two
// ways out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/form_edit.h"
#include "config/help.h"
#include "config/main_loop.h"
#include "config/screens.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

constexpr int16_t MENU_TOP = 4;
constexpr int16_t MENU_CENTRED = -1;
constexpr int LAST_FOLDER_PAGE = 3;
constexpr int LAST_MENU_PAGE = MENU_COUNT - 1;
constexpr int LIBRARY_GROUP_SIZE = 16;
constexpr size_t MENU_KEY_CHARS = MENU_KEY_BYTES - 1;

const char* const MAIN_MENU[] = {
    "TARNEX Main Menu",
    "GGeneral Setup",
    "NNew Caller Permissions",
    "AAccount Setup Questions",
    "MMenus Setup",
    "LLogon Doors Setup",
    "1Public Message Folders Setup",
    "FFile Libraries Setup  1-16",
    "IFile Libraries Setup 17-32",
    "PAdditional Download Paths",
    "EExternal Protocol List",
    "HHardware Setup",
    "TTime-related Activity",
    "QQuit without saving",
    "SSave and exit",
    "",
};

int16_t lower_case(int16_t code) {
  return code >= 'A' && code <= 'Z' ? static_cast<int16_t>(code - 'A' + 'a') : code;
}

// Said beside the main menu, on a row it leaves blank, where no rows below
// the screen say it.
constexpr int MENU_NOTE_SLOT = 0;
constexpr int MENU_NOTE_ROW = 23;
constexpr char MENU_NOTE[] = "/ finds a setting    Ctrl-G explains a field";

// The keys the main menu answers beside its hot keys.
const int MAIN_MENU_KEYS[] = {HELP_KEY, SEARCH_KEY, 0};

int16_t run_screen(ScreenId screen, ConfigData* config, int record = 0, int first_entry = 0) {
  static FormField table[FORM_MAX_FIELDS + 1];
  build_screen(screen, config, table, record);
  return form_edit(table, first_entry);
}

// The next page after a paging key, kept within 0..last; -1 when the key
// ends the edit.
int next_page(int16_t key, int page, int first, int last) {
  if (key == SCAN_PGUP) return page > first ? page - 1 : first;
  if (key == SCAN_PGDN) return page < last ? page + 1 : last;
  return -1;
}

// The paged and library edits open on their first page and entry, or
// where a search found a setting.
void edit_folder_pages(ConfigData* config, int page = 0, int first_entry = 0) {
  std::memcpy(config->system_backup, config->system, sizeof config->system);
  for (;;) {
    const int16_t key =
        run_screen(static_cast<ScreenId>(SCREEN_FOLDERS_1 + page), config, 0, first_entry);
    first_entry = 0;
    const int next = next_page(key, page, 0, LAST_FOLDER_PAGE);
    if (next < 0) {
      if (key != SCAN_F5) std::memcpy(config->system, config->system_backup, sizeof config->system);
      return;
    }
    page = next;
  }
}

int16_t run_menu_page(ConfigData* config, int menu, int first_entry) {
  uint8_t* record = config->menus[menu];
  for (int i = 0; i < MENU_ENTRY_COUNT; ++i) {
    std::memcpy(config->menu_keys[i], record + MD_KEY + MENU_KEY_BYTES * i, MENU_KEY_CHARS);
    config->menu_keys[i][MENU_KEY_CHARS] = 0;
    std::memcpy(config->menu_commands[i], record + MD_COMMAND + MENU_COMMAND_BYTES * i,
                MENU_COMMAND_BYTES);
  }
  if (menu == 0) {
    std::snprintf(config->menu_page_title, sizeof config->menu_page_title, "Main Menu");
  } else {
    std::snprintf(config->menu_page_title, sizeof config->menu_page_title, "Sub-Menu %d", menu);
  }
  const int16_t key = run_screen(SCREEN_MENU_PAGE, config, menu, first_entry);
  // Copied back whatever ended the form: without storing, the buffers still
  // hold the record's own values.
  for (int i = 0; i < MENU_ENTRY_COUNT; ++i) {
    std::memcpy(record + MD_COMMAND + MENU_COMMAND_BYTES * i, config->menu_commands[i],
                MENU_COMMAND_BYTES);
    uint8_t* record_key = record + MD_KEY + MENU_KEY_BYTES * i;
    std::memcpy(record_key, config->menu_keys[i], MENU_KEY_CHARS);
    record_key[MENU_KEY_CHARS] = 0;
  }
  return key;
}

void edit_menu_pages(ConfigData* config, int page = 0, int first_entry = 0) {
  std::memcpy(config->menus_backup, config->menus, sizeof config->menus);
  for (;;) {
    const int16_t key = run_menu_page(config, page, first_entry);
    first_entry = 0;
    const int next = next_page(key, page, 0, LAST_MENU_PAGE);
    if (next < 0) {
      if (key != SCAN_F5) std::memcpy(config->menus, config->menus_backup, sizeof config->menus);
      return;
    }
    page = next;
  }
}

// With `open` (a library of the group) the library's form comes first,
// as if it had been chosen from the sub-menu.
void edit_library_group(ConfigData* config, int group, int open = -1, int first_entry = 0) {
  const int first = group == 1 ? 0 : LIBRARY_GROUP_SIZE;
  const int last = first + LIBRARY_GROUP_SIZE - 1;
  const char* items[1 + LIBRARY_GROUP_SIZE + 2];
  items[0] = group == 1 ? "FILE LIBRARIES SETUP 1-16" : "FILE LIBRARIES SETUP 17-32";
  for (int j = 0; j < LIBRARY_GROUP_SIZE; ++j) items[1 + j] = config->library_labels[first + j];
  items[1 + LIBRARY_GROUP_SIZE] = "RReturn to Main Menu";
  items[2 + LIBRARY_GROUP_SIZE] = "";

  for (;;) {
    std::memcpy(config->libraries_backup, config->libraries, sizeof config->libraries);
    int library = open;
    open = -1;
    if (library < 0) {
      help_below_menu(false);
      clear_screen();
      const int16_t choice = lower_case(menu_choose(MENU_TOP, MENU_CENTRED, items, nullptr));
      if (choice < 'a' || choice > 'p') return;
      library = first + (choice - 'a');
    }
    for (;;) {
      std::memcpy(config->library_work, config->libraries[library], FILE_LIBRARY_BYTES);
      const int16_t key = run_screen(SCREEN_LIBRARY, config, library, first_entry);
      first_entry = 0;
      std::memcpy(config->libraries[library], config->library_work, FILE_LIBRARY_BYTES);
      build_library_label(config, library);
      const int next = next_page(key, library, first, last);
      if (next < 0) {
        if (key != SCAN_F5) {
          std::memcpy(config->libraries, config->libraries_backup, sizeof config->libraries);
          for (int k = 0; k < LIBRARY_COUNT; ++k) build_library_label(config, k);
        }
        break;
      }
      library = next;
    }
  }
}

// The exit status: 1 once a save has failed (nothing since has saved, or
// the program would have ended with 0).
int leave_program(bool save_failed) {
  scr_set_cursor(24, 0);
  return save_failed ? 1 : 0;
}

// Shows a message on the bottom row and waits for a key. Returns the key
// (the scan code of an extended key), or CONSOLE_END when no key will come
// any more.
int show_bottom_message(const char* message) {
  scr_fill(24, 0, ' ', label_attr, SCREEN_COLS);
  scr_put_string(message, highlight_attr, 24, 0);
  const int length = static_cast<int>(std::strlen(message));
  scr_set_cursor(24, static_cast<int16_t>(length < SCREEN_COLS ? length : SCREEN_COLS - 1));
  int key = kbd_read_key();
  if (key == PLAIN_EXTENDED) key = kbd_read_key();
  return key;
}

// Shows why the file could not be written on the bottom row and waits for
// a key. Returns false when no key will come any more.
bool report_save_failure(const char* file_name, const char* reason) {
  static const char SUFFIX[] = " - press a key";
  // The reason is shortened so that the whole message keeps to one row.
  const std::string prefix = std::string("Could not save ") + file_name + ": ";
  const size_t reason_room =
      SCREEN_COLS - std::min<size_t>(SCREEN_COLS, prefix.size() + sizeof SUFFIX - 1);
  const std::string message =
      (prefix + std::string(reason).substr(0, reason_room) + SUFFIX).substr(0, SCREEN_COLS);
  return show_bottom_message(message.c_str()) != CONSOLE_END;
}

// "Quit without saving" after changes the sysop kept: true when the
// sysop says so, or when no key will come to say otherwise.
bool quit_confirmed(const ConfigData* config) {
  const int changes = config_changes(config);
  if (changes == 0) return true;
  char question[SCREEN_COLS + 1];
  std::snprintf(question, sizeof question, "%d setting%s changed - quit without saving? (y/n)",
                changes, changes == 1 ? "" : "s");
  const int answer = show_bottom_message(question);
  return answer == CONSOLE_END || answer == 'y' || answer == 'Y';
}

// Opens the screen that edits a setting found by the search, at its field.
void open_place(ConfigData* config, const SettingPlace& place) {
  switch (place.screen) {
    case SCREEN_FOLDERS_1:
    case SCREEN_FOLDERS_2:
    case SCREEN_FOLDERS_3:
    case SCREEN_FOLDERS_4:
      edit_folder_pages(config, place.screen - SCREEN_FOLDERS_1, place.entry);
      break;
    case SCREEN_MENU_PAGE:
      edit_menu_pages(config, place.record, place.entry);
      break;
    case SCREEN_LIBRARY:
      edit_library_group(config, place.record < LIBRARY_GROUP_SIZE ? 1 : 2, place.record,
                         place.entry);
      break;
    default:
      run_screen(place.screen, config, 0, place.entry);
      break;
  }
}

// A value as the conflict question shows it: a text in quotes, so that a
// blank at either end shows.
void question_value(const Setting& setting, const uint8_t* image, char* text, size_t size) {
  char value[SETTING_TEXT_BYTES];
  setting_format(setting, image + setting.file_offset, value, sizeof value);
  if (setting.field->type == SETTING_TEXT) {
    std::snprintf(text, size, "\"%s\"", value);
  } else {
    std::snprintf(text, size, "%s", value);
  }
}

// The pop-up of the conflict question: rows 6 to 18, columns 4 to 75.
constexpr int16_t QUESTION_TOP = 6;
constexpr int16_t QUESTION_LEFT = 4;
constexpr int16_t QUESTION_BOTTOM = 18;
constexpr int16_t QUESTION_RIGHT = 75;
constexpr int16_t QUESTION_COL = 6;
constexpr int QUESTION_WIDTH = QUESTION_RIGHT - QUESTION_COL - 1;

// Asks, in a pop-up, about setting `index` of those that another program
// and the sysop both changed. Returns 'y' (keep the value here), 'n' (take
// the file's), PLAIN_ESC (save nothing now) or CONSOLE_END; but for the
// last, the screen is back as it was.
int ask_about_conflict(const ConfigData* config, int index) {
  const Setting& setting = *config->conflicts[index];
  static uint8_t here[CONFIG_FILE_BYTES];
  config_image(config, here);
  ScreenCopy copy;
  screen_copy_take(&copy);
  char title[48];
  if (config->conflict_count > 1) {
    std::snprintf(title, sizeof title, "Changed on both sides: %d of %d", index + 1,
                  config->conflict_count);
  } else {
    std::snprintf(title, sizeof title, "Changed on both sides");
  }
  popup_box(QUESTION_TOP, QUESTION_LEFT, QUESTION_BOTTOM, QUESTION_RIGHT, title);
  int16_t row = QUESTION_TOP + 2;
  static const char* const intro[] = {
      "Another program wrote tarnex.dat since tarnex read it. What only it",
      "changed is kept as it wrote it, and what only you changed is saved;",
      "this setting was changed by both:",
  };
  for (const char* line : intro) popup_text(row++, QUESTION_COL, line, QUESTION_WIDTH, label_attr);
  ++row;
  char line[SCREEN_COLS * 2 + SETTING_NAME_BYTES];
  SettingPlace place;
  char where[SCREEN_COLS * 2] = "on no screen";
  if (find_setting_place(setting, &place)) describe_place(place, where, sizeof where);
  // Cut to the pop-up's width by popup_text in any case.
  std::snprintf(line, sizeof line, "%s (%.100s)", setting.name, where);
  popup_text(row++, QUESTION_COL, line, QUESTION_WIDTH, value_attr);
  char value[SETTING_TEXT_BYTES + 2];
  question_value(setting, config->disk_image, value, sizeof value);
  std::snprintf(line, sizeof line, "  in the file now: %s", value);
  popup_text(row++, QUESTION_COL, line, QUESTION_WIDTH, label_attr);
  question_value(setting, here, value, sizeof value);
  std::snprintf(line, sizeof line, "  here:            %s", value);
  popup_text(row++, QUESTION_COL, line, QUESTION_WIDTH, label_attr);
  popup_text(QUESTION_BOTTOM - 1, QUESTION_COL,
             "y: keep the value here   n: take the file's   Esc: do not save", QUESTION_WIDTH,
             highlight_attr);
  scr_set_cursor(SCREEN_ROWS, 0);
  int answer;
  do {
    answer = read_key_code();
    if (answer == 'Y' || answer == 'N') answer = lower_case(static_cast<int16_t>(answer));
  } while (answer != 'y' && answer != 'n' && answer != PLAIN_ESC && answer != CONSOLE_END);
  // With the keyboard gone the question stays, as the last screen.
  if (answer != CONSOLE_END) screen_copy_put_back(&copy);
  return answer;
}

enum SaveOutcome { SAVE_DONE, SAVE_DECLINED, SAVE_FAILED, SAVE_FAILED_FOR_GOOD };

// "Save and exit": when another program wrote tarnex.dat since it was
// loaded, what only it changed is kept and what only the sysop changed is
// saved; a setting both changed to different values is asked about first.
SaveOutcome save_and_exit(ConfigData* config) {
  char reason[SCREEN_COLS];
  int saved = save_config(config, reason, sizeof reason, false, CONFIG_BACKUP_SUFFIX);
  // Once more for each time the file changes again while the sysop answers.
  while (saved == SAVE_CHANGED_ON_DISK) {
    static bool keep_here[settings_in_file()];
    for (int i = 0; i < config->conflict_count; ++i) {
      const int answer = ask_about_conflict(config, i);
      if (answer == CONSOLE_END) return SAVE_FAILED_FOR_GOOD;
      if (answer == PLAIN_ESC) return SAVE_DECLINED;
      keep_here[i] = answer == 'y';
    }
    config_settle_conflicts(config, keep_here);
    saved = save_config(config, reason, sizeof reason, false, CONFIG_BACKUP_SUFFIX);
  }
  if (saved == 1) return SAVE_DONE;
  // The old file is untouched and every edit is still in memory; when no
  // key will come to dismiss the message, leave it on the screen.
  return report_save_failure(config->file_name, reason) ? SAVE_FAILED : SAVE_FAILED_FOR_GOOD;
}

}  // namespace

int tarnex_main_loop(ConfigData* config) {
  bool save_failed = false;
  for (;;) {
    clear_screen();
    help_below_menu(true);
    screen_set_note(MENU_NOTE_SLOT, MENU_NOTE_ROW, (SCREEN_COLS - (sizeof MENU_NOTE - 1)) / 2,
                    MENU_NOTE, false);
    const int16_t choice = menu_choose(MENU_TOP, MENU_CENTRED, MAIN_MENU, nullptr, MAIN_MENU_KEYS);
    screen_set_note(MENU_NOTE_SLOT, 0, 0, "", false);
    switch (choice) {
      case 'g': run_screen(SCREEN_GENERAL, config); break;
      case 'n': run_screen(SCREEN_NEW_CALLERS, config); break;
      case 'a': run_screen(SCREEN_QUESTIONS, config); break;
      case 'l': run_screen(SCREEN_LOGON_DOORS, config); break;
      case 'p': run_screen(SCREEN_DOWNLOAD_PATHS, config); break;
      case 'e': run_screen(SCREEN_PROTOCOLS, config); break;
      case 'h': run_screen(SCREEN_MODEM, config); break;
      case 't': run_screen(SCREEN_TIMED_EVENTS, config); break;
      case '1': edit_folder_pages(config); break;
      case 'm': edit_menu_pages(config); break;
      case 'f': edit_library_group(config, 1); break;
      case 'i': edit_library_group(config, 2); break;
      case 'q':
        if (quit_confirmed(config)) return leave_program(save_failed);
        break;
      case HELP_KEY: help_show_keys(); break;
      case SEARCH_KEY: {
        SettingPlace place;
        if (search_settings(&place)) open_place(config, place);
        break;
      }
      case 's':
        switch (save_and_exit(config)) {
          case SAVE_DONE: return leave_program(false);
          case SAVE_DECLINED: break;
          case SAVE_FAILED: save_failed = true; break;
          case SAVE_FAILED_FOR_GOOD: return leave_program(true);
        }
        break;
      default:
        // With the keyboard gone for good, Esc would come back forever.
        if (choice == PLAIN_ESC && console_input_ended()) return leave_program(save_failed);
        break;
    }
  }
}

int tarnex_run() {
  static ConfigData config;
  // A tarnex.dat that is there but cannot be read must never be replaced
  // by defaults: the program stops before the screen is taken over.
  char reason[2 * BOARD_NAME_BYTES + 128];
  if (load_config(&config, reason, sizeof reason) != 1) {
    console_error_printf("tarnex: %s\n", reason);
    return 1;
  }
  help_set_board(&config);
  scr_init();
  clear_screen();
  const int status = tarnex_main_loop(&config);
  if (config.saved) {
    // Said once the terminal is restored, below the last screen.
    screen_session_end();
    char summary[SAFE_PATH_BYTES + 2 * BOARD_NAME_BYTES + 160];
    describe_save(&config, summary, sizeof summary);
    console_printf("%s\n", summary);
  }
  return status;
}

void describe_save(const ConfigData* config, char* text, size_t size) {
  const char* directory = help_board_directory();
  const int changes = config->saved_changes;
  const char* plural = changes == 1 ? "" : "s";
  const char* name = config->file_name;
  if (config->saved_replaced) {
    char suffix[16];
    board_name_suffix(name, CONFIG_BACKUP_SUFFIX, suffix, sizeof suffix);
    std::snprintf(text, size,
                  "tarnex: saved %s/%s: %d setting%s changed; the old file is kept as %s%s",
                  directory, name, changes, plural, name, suffix);
  } else {
    std::snprintf(text, size, "tarnex: created %s/%s: the defaults, %d setting%s changed",
                  directory, name, changes, plural);
  }
}
