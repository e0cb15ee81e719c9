// The pop-ups that tarnex adds to the host's screens: a setting's help and
// the main menu's help. Each takes a copy of the whole screen first and
// puts it back afterwards, so that the DOS screen is exactly as it was.
#include "config/help.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "screen/screen.h"

namespace {

// The setting's pop-up: rows 3 to 21, columns 4 to 75, text from column 6.
constexpr int16_t BOX_TOP = 3;
constexpr int16_t BOX_LEFT = 4;
constexpr int16_t BOX_BOTTOM = 21;
constexpr int16_t BOX_RIGHT = 75;
constexpr int16_t TEXT_COL = 6;
// 75 - 6 - 1 = 68 characters, so text ends at column 73 and leaves column 74 blank before the
// frame at 75, as column 5 is on the left.
constexpr int TEXT_WIDTH = BOX_RIGHT - TEXT_COL - 1;
// Six is all the setting's pop-up has room for: help starts at row 9 and ends at row 14, the
// notice about an outside value goes to row 16, and the board line stands at row 17. A seventh
// line would push the notice onto the board line's row.
constexpr int HELP_LINES = 6;
constexpr int BELOW_HELP_LINES = 3;
constexpr int16_t FRAME_SINGLE = 0;

constexpr size_t LINE_BYTES = 160;
char board_directory[SAFE_PATH_BYTES] = ".";
// The extra 32 bytes hold the 17 characters of "Board directory: " in front of the longest path
// that board_directory can take.
char board_line[SAFE_PATH_BYTES + 32] = "Board directory: .";
char file_line[LINE_BYTES] = "";

const char KEYS_LINE[] = "Ctrl-G: help   / at the main menu: find a setting";
const char CLOSE_LINE[] = "Press any key to go back.";

// The screen names of the main menu.
const char* screen_name(ScreenId screen) {
  switch (screen) {
    case SCREEN_GENERAL: return "General Setup";
    case SCREEN_NEW_CALLERS: return "New Caller Permissions";
    case SCREEN_QUESTIONS: return "Account Setup Questions";
    case SCREEN_LOGON_DOORS: return "Logon Doors Setup";
    case SCREEN_PROTOCOLS: return "External Protocol List";
    case SCREEN_TIMED_EVENTS: return "Time-related Activity";
    case SCREEN_LIBRARY: return "File Libraries Setup";
    case SCREEN_MODEM: return "Hardware Setup";
    case SCREEN_MENU_PAGE: return "Menus Setup";
    case SCREEN_DOWNLOAD_PATHS: return "Additional Download Paths";
    case SCREEN_FOLDERS_1:
    case SCREEN_FOLDERS_2:
    case SCREEN_FOLDERS_3:
    case SCREEN_FOLDERS_4: return "Public Message Folders Setup";
  }
  // A screen not listed gives an empty name, never nullptr, so the result can go straight to a
  // "%s".
  return "";
}

// A label as words: without the blanks and the colon around it; empty
// when it holds no letter (" 1. ", " ").
void label_words(const char* label, char* text, size_t size) {
  // Set first so that both early returns leave an empty string; `size` must therefore be at least
  // 1.
  text[0] = '\0';
  if (label == nullptr) return;
  bool letter = false;
  for (const char* p = label; *p != '\0'; ++p) {
    if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) letter = true;
  }
  if (!letter) return;
  while (*label == ' ') ++label;
  // The end is trimmed by lowering a length, as the label itself is const. The letter found above
  // stops the loop before it reaches 0. A colon between words stays.
  size_t length = std::strlen(label);
  while (length > 0 && (label[length - 1] == ' ' || label[length - 1] == ':')) --length;
  std::snprintf(text, size, "%.*s", static_cast<int>(length), label);
}

// `text` cut from the front to `width` characters: "...the/end".
void tail_to_width(const char* text, int width, char* out, size_t size) {
  const size_t length = std::strlen(text);
  // Below 4 there is no room for the dots and one character, so such a width gets the text uncut.
  if (length <= static_cast<size_t>(width) || width < 4) {
    std::snprintf(out, size, "%s", text);
    return;
  }
  // The three dots count towards the width: 100 characters cut to 68 become "..." and the last 65,
  // from offset 35.
  std::snprintf(out, size, "...%s", text + length - static_cast<size_t>(width - 3));
}

// Breaks `text` into lines of at most `width` characters at blanks.
// Returns the number of lines written (at most `max_lines`).
int wrap(const char* text, int width, char lines[][LINE_BYTES], int max_lines) {
  int count = 0;
  const char* p = text;
  while (*p != '\0' && count < max_lines) {
    while (*p == ' ') ++p;
    const size_t rest = std::strlen(p);
    size_t take = rest;
    if (rest > static_cast<size_t>(width)) {
      // Starts at p[width], the character just after a full line, so that a word ending exactly at
      // the edge still fits. "hello brave world" at width 11 finds the blank at 11 and gives
      // "hello brave"; at width 10 it steps back to 5 and gives "hello".
      take = static_cast<size_t>(width);
      while (take > 0 && p[take] != ' ') --take;
      if (take == 0) take = static_cast<size_t>(width);  // one word longer than a line
    }
    std::snprintf(lines[count++], LINE_BYTES, "%.*s", static_cast<int>(take), p);
    // The blank at the break is left for the next round to skip. As `take` is above 0 while text
    // remains, each round moves on; what is left after `max_lines` is dropped.
    p += take;
  }
  return count;
}

// Text for the rows below the screen, a line a row, every byte that is
// not printable ASCII shown as "?".
struct BelowText {
  std::string text;
  int lines = 0;

  void add(const char* line) {
    // The newline goes before each line but the first, so the text never ends in one. It is added
    // here because the filter below would turn a newline inside `line` into "?".
    if (lines++ > 0) text += '\n';
    for (const char* p = line; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
  }
  // Where tarnex works: on one line where it fits the screen's width.
  void add_where() {
    // The 3 is the length of " - ". With /srv/bbs and a file line of 35 characters the sum is 25 +
    // 3 + 35 = 63, which fits in 80 columns.
    if (std::strlen(board_line) + 3 + std::strlen(file_line) <= static_cast<size_t>(SCREEN_COLS)) {
      std::string line = std::string(board_line) + " - " + file_line;
      add(line.c_str());
    } else {
      add(board_line);
      add(file_line);
    }
  }
  void show() const { screen_set_extra_text(text.c_str()); }
};

// Waits for the key that closes a pop-up, then puts the screen back.
bool close_on_key(const ScreenCopy& copy) {
  // Moves the cursor off the box while it waits; putting the copy back also returns the cursor to
  // its old place.
  scr_set_cursor(SCREEN_ROWS, 0);
  const int key = read_key_code();
  screen_copy_put_back(&copy);
  // The key is used up here and callers learn only whether input goes on. The screen is restored
  // before this return, so it is right even when input has ended.
  return key != CONSOLE_END;
}

}  // namespace

// Fills the three static buffers that the pop-ups and the rows below the screen read. Until it
// runs they hold "." and an empty file line.
void help_set_board(const ConfigData* config) {
  if (getcwd(board_directory, sizeof board_directory) == nullptr) {
    // A failed getcwd, for instance on a path too long for the buffer, leaves the contents
    // undefined, so "." is written again.
    std::snprintf(board_directory, sizeof board_directory, ".");
  }
  std::snprintf(board_line, sizeof board_line, "Board directory: %s", board_directory);
  describe_loaded_file(config, file_line, sizeof file_line);
}

// This and the next two return the static buffers themselves: the caller must not free them, and
// their text changes when help_set_board runs again.
const char* help_board_directory() { return board_directory; }
const char* help_board_line() { return board_line; }
const char* help_file_line() { return file_line; }

// Must run before anything of a pop-up is drawn, or the pop-up becomes part of the copy. The
// caller owns the copy; nested copies have to be put back in reverse order.
void screen_copy_take(ScreenCopy* copy) {
  std::memcpy(copy->cells, screen_base, VIDEO_BYTES);
  video_cursor(&copy->row, &copy->col);
}

void screen_copy_put_back(const ScreenCopy* copy) {
  std::memcpy(screen_base, copy->cells, VIDEO_BYTES);
  scr_set_cursor(static_cast<int16_t>(copy->row), static_cast<int16_t>(copy->col));
}

// Clears, then frames, then writes the title over the top edge, so the order matters. " Help " is
// 6 characters in a box 72 wide and starts at column 4 + 33 = 37. A title that would fill or
// exceed the width is left out.
void popup_box(int16_t top, int16_t left, int16_t bottom, int16_t right, const char* title) {
  scr_clear_window(top, left, bottom, right, label_attr);
  scr_frame(top, left, bottom, right, FRAME_SINGLE, label_attr);
  char caption[SCREEN_COLS + 1];
  std::snprintf(caption, sizeof caption, " %s ", title);
  const int width = right - left + 1;
  const int length = static_cast<int>(std::strlen(caption));
  if (length < width) {
    scr_put_string(caption, highlight_attr, top, static_cast<int16_t>(left + (width - length) / 2));
  }
}

void popup_text(int16_t row, int16_t col, const char* text, int width, int16_t attr) {
  char cells[SCREEN_COLS + 1];
  // Clips at the screen's right edge. `col` must not be negative, since this limit is also what
  // keeps the writes inside `cells`.
  if (width > SCREEN_COLS - col) width = SCREEN_COLS - col;
  if (width <= 0) return;
  int n = 0;
  for (; n < width && text[n] != '\0'; ++n) {
    const unsigned char c = static_cast<unsigned char>(text[n]);
    cells[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  // The blanks overwrite whatever the row held before, so a shorter or empty text leaves no
  // remains.
  for (; n < width; ++n) cells[n] = ' ';
  cells[width] = '\0';
  scr_put_string(cells, attr, row, col);
}

void describe_place(const SettingPlace& place, char* text, size_t size) {
  char where[64];
  switch (place.screen) {
    case SCREEN_LIBRARY:
      // Letters A to P repeat on both halves, so the range is needed to tell them apart: record 4
      // is "1-16, library E" and record 20 is "17-32, library E".
      std::snprintf(where, sizeof where, "%s %s, library %c", screen_name(place.screen),
                    place.record < 16 ? "1-16" : "17-32", 'A' + place.record % 16);
      break;
    case SCREEN_MENU_PAGE:
      if (place.record == 0) {
        std::snprintf(where, sizeof where, "%s, Main Menu", screen_name(place.screen));
      } else {
        std::snprintf(where, sizeof where, "%s, Sub-Menu %d", screen_name(place.screen), place.record);
      }
      break;
    case SCREEN_FOLDERS_1:
    case SCREEN_FOLDERS_2:
    case SCREEN_FOLDERS_3:
    case SCREEN_FOLDERS_4:
      // The page comes from the distance to SCREEN_FOLDERS_1, so the four folder values must stay
      // consecutive and in this order.
      std::snprintf(where, sizeof where, "%s, page %d", screen_name(place.screen),
                    place.screen - SCREEN_FOLDERS_1 + 1);
      break;
    default:
      std::snprintf(where, sizeof where, "%s", screen_name(place.screen));
      break;
  }
  char words[SCREEN_COLS + 1];
  label_words(place.label, words, sizeof words);
  // A label without letters adds nothing, not even the colon, and the place is then the screen's
  // name alone.
  if (words[0] != '\0') {
    std::snprintf(text, size, "%s: %s", where, words);
  } else {
    std::snprintf(text, size, "%s", where);
  }
}

// Draws from the top with a running row and from the bottom with fixed rows, so the lower four
// lines stay put however long the help is.
bool help_show_setting(const Setting* setting, bool outside) {
  ScreenCopy copy;
  screen_copy_take(&copy);
  popup_box(BOX_TOP, BOX_LEFT, BOX_BOTTOM, BOX_RIGHT, "Help");
  int16_t row = BOX_TOP + 2;
  char line[LINE_BYTES];
  if (setting == nullptr) {
    popup_text(row, TEXT_COL, "This field edits no setting of the file.", TEXT_WIDTH, label_attr);
  } else {
    popup_text(row++, TEXT_COL, setting->name, TEXT_WIDTH, value_attr);
    SettingPlace place;
    char where[LINE_BYTES];
    if (find_setting_place(*setting, &place)) {
      describe_place(place, where, sizeof where);
    } else {
      std::snprintf(where, sizeof where, "on no screen");
    }
    // The cap of 100 keeps prefix and text within LINE_BYTES; popup_text then cuts the row to 68.
    std::snprintf(line, sizeof line, "Where: %.100s", where);
    popup_text(row++, TEXT_COL, line, TEXT_WIDTH, label_attr);
    char accepts[LINE_BYTES];
    setting_describe(*setting, accepts, sizeof accepts);
    std::snprintf(line, sizeof line, "Accepts: %.100s", accepts);
    popup_text(row++, TEXT_COL, line, TEXT_WIDTH, label_attr);
    ++row;
    char lines[HELP_LINES][LINE_BYTES];
    const int count = wrap(setting->field->help, TEXT_WIDTH, lines, HELP_LINES);
    for (int i = 0; i < count; ++i) popup_text(row++, TEXT_COL, lines[i], TEXT_WIDTH, label_attr);
    if (outside) {
      // After six help lines `row` is 15, so this lands on row 16 with one blank row above it.
      popup_text(static_cast<int16_t>(row + 1), TEXT_COL,
                 "Now outside what the label allows (marked !); stored as typed.", TEXT_WIDTH,
                 highlight_attr);
    }
  }
  char board[SAFE_PATH_BYTES + 32];
  // Cut from the front, since the end of a long path tells more than its start; popup_text alone
  // would cut the end.
  tail_to_width(board_line, TEXT_WIDTH, board, sizeof board);
  popup_text(BOX_BOTTOM - 4, TEXT_COL, board, TEXT_WIDTH, label_attr);
  popup_text(BOX_BOTTOM - 3, TEXT_COL, file_line, TEXT_WIDTH, label_attr);
  popup_text(BOX_BOTTOM - 2, TEXT_COL, KEYS_LINE, TEXT_WIDTH, label_attr);
  popup_text(BOX_BOTTOM - 1, TEXT_COL, CLOSE_LINE, TEXT_WIDTH, label_attr);
  return close_on_key(copy);
}

bool help_show_keys() {
  ScreenCopy copy;
  screen_copy_take(&copy);
  popup_box(BOX_TOP, BOX_LEFT, BOX_BOTTOM, BOX_RIGHT, "TARNEX Help");
  static const char* const lines[] = {
      "Keys that tarnex adds to the screens of the DOS program:",
      "",
      "  /       at the main menu: find a setting by a word of its name,",
      "          its label or its help, and open its screen at its field.",
      "  Ctrl-G  in a form: what the field under the cursor does, what it",
      "          accepts, and where tarnex works; here: this help.",
      "  Esc     in a form: leave it without storing, as F1 does.",
      "",
      "A value outside what its label allows is marked ! beside its field",
      "once the cursor leaves it; it is stored as typed all the same.",
      "Quit without saving asks before it drops changes kept with F5.",
  };
  int16_t row = BOX_TOP + 2;
  // Eleven lines fill rows 5 to 15, and the board line is at row 18. Up to two more fit before the
  // list would run into it.
  for (const char* text : lines) popup_text(row++, TEXT_COL, text, TEXT_WIDTH, label_attr);
  char board[SAFE_PATH_BYTES + 32];
  tail_to_width(board_line, TEXT_WIDTH, board, sizeof board);
  popup_text(BOX_BOTTOM - 3, TEXT_COL, board, TEXT_WIDTH, label_attr);
  popup_text(BOX_BOTTOM - 2, TEXT_COL, file_line, TEXT_WIDTH, label_attr);
  popup_text(BOX_BOTTOM - 1, TEXT_COL, CLOSE_LINE, TEXT_WIDTH, label_attr);
  return close_on_key(copy);
}

// Builds at most six rows: one for the setting, three of help and two for the place. No screen
// copy is needed, as nothing is drawn on the screen's own cells.
void help_below(const Setting* setting, bool outside) {
  char first[LINE_BYTES];
  if (setting == nullptr) {
    std::snprintf(first, sizeof first, "Ctrl-G: help");
  } else {
    char accepts[LINE_BYTES];
    setting_describe(*setting, accepts, sizeof accepts);
    // The description is cut at 60 characters to leave room for the marker and the key hint after
    // it.
    std::snprintf(first, sizeof first, "%s: %.60s%s   Ctrl-G: help", setting->name, accepts,
                  outside ? " - now outside it (!)" : "");
  }
  BelowText below;
  below.add(first);
  if (setting != nullptr) {
    char help[BELOW_HELP_LINES][LINE_BYTES];
    const int count = wrap(setting->field->help, SCREEN_COLS, help, BELOW_HELP_LINES);
    for (int i = 0; i < count; ++i) below.add(help[i]);
  }
  below.add_where();
  below.show();
}

void help_below_menu(bool main_menu) {
  BelowText below;
  below.add(main_menu ? "/: find a setting   Ctrl-G: help" : "Ctrl-G in a form: help on its field");
  below.add_where();
  below.show();
}
