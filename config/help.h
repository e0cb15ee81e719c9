// What tarnex shows beside the host's screens: where it works, the help of
// a setting and of the added keys, in pop-ups that any key closes and that
// leave the screen exactly as it was; and the search of the settings. None
// of it changes a byte of a DOS screen while it is not shown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/catalogue.h"
#include "config/config_file.h"
#include "config/screens.h"
#include "platform/platform.h"

// Keys that no screen of the DOS program gives a meaning: Ctrl-G (a code
// no field takes) for help, in a form and at the main menu; "/" at the
// main menu for the search of the settings.
constexpr int HELP_KEY = plain_ctrl('G');
constexpr int SEARCH_KEY = '/';

// ---------------------------------------------------------------------------
// Where tarnex works.

// Taken once after loading: the board directory (the current one) and how
// tarnex.dat was found.
void help_set_board(const ConfigData* config);
// The board directory: "/srv/bbs" ("." until taken).
const char* help_board_directory();
// "Board directory: /srv/bbs"
const char* help_board_line();
// describe_loaded_file's line.
const char* help_file_line();

// ---------------------------------------------------------------------------
// Pop-ups.

// The whole screen and the cursor, to be put back as they were.
struct ScreenCopy {
  uint8_t cells[VIDEO_BYTES];
  int row;
  int col;
};
void screen_copy_take(ScreenCopy* copy);
void screen_copy_put_back(const ScreenCopy* copy);

// A blank framed box, `title` centred on its top edge.
void popup_box(int16_t top, int16_t left, int16_t bottom, int16_t right, const char* title);
// `text` at (row, col), cut or padded with blanks to `width` cells, every
// byte that is not printable ASCII shown as "?".
void popup_text(int16_t row, int16_t col, const char* text, int width, int16_t attr);

// Where a setting is edited, in a few words: "General Setup: Minimum age
// for system access", "File Libraries Setup 1-16, library E: Upload".
void describe_place(const SettingPlace& place, char* text, size_t size);

// The help of a setting (nullptr: a field that edits none): its name,
// where it is edited, what it accepts, what the host does with it, and
// whether the value now is `outside` what its label allows. Returns false
// when no key will come any more; the screen is back as it was either way.
bool help_show_setting(const Setting* setting, bool outside);
// The main menu's help: where tarnex works and the keys it adds.
bool help_show_keys();

// ---------------------------------------------------------------------------
// The rows below the 80 x 25 screen, where the terminal has them (set all
// the same where it has none, for a terminal made taller later). In a
// form: the setting of the field under the cursor (nullptr: none), what it
// accepts and whether its value is `outside` it, the help key, the
// setting's help, and where tarnex works (on two lines where one is too
// narrow):
//   minimum_age: 0 to 65535   Ctrl-G: help
//   Youngest age, in years, allowed to use the system. Default: 18.
//   Board directory: /srv/bbs - tarnex.dat read whole: 22,292 bytes
void help_below(const Setting* setting, bool outside);
// At the main menu (`main_menu`) or a file-library sub-menu: the keys
// tarnex adds there, and where it works.
void help_below_menu(bool main_menu);

// ---------------------------------------------------------------------------
// The search.

// The settings whose name, screen label or help holds every word of
// `words` (blank-separated, any case), in file order, up to `capacity`.
// Returns how many there are in all; an empty `words` matches none.
int settings_matching(const char* words, const Setting** found, int capacity);
// Asks for words and lists the matching settings; Enter on one that a
// screen shows ends with its place. Returns false when left with Esc or
// when no key will come any more. The screen is back as it was either way.
bool search_settings(SettingPlace* place);
