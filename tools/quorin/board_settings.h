// The suite's own settings of a board: quorin.toml beside tarnex.dat, a
// TOML file that the host knows nothing of and that no board needs. Today
// it holds one setting:
//
//   [clock]
//   years_behind = 28   # the host's clock runs 28 years behind
//
// A host whose calendar ends in 2018 is run with its clock set back a whole
// number of four-year leap cycles; with clock.years_behind set, quorin
// shows, exports and reports every stored date that many years later, and
// takes every date it is given (import, --since) back by as many years,
// through the calendar (calendar.h). The DOS programs show the stored dates
// as the host does. Without the file nothing is shifted.
#pragma once

#include <string>
#include <string_view>

#include "calendar/calendar.h"

constexpr char BOARD_SETTINGS_FILE[] = "quorin.toml";

struct BoardSettings {
  bool present = false;  // the file was there
  int years_behind = 0;  // clock.years_behind: a multiple of 4, 0 to 56
};

enum BoardSettingsOutcome {
  SETTINGS_TAKEN = 1,        // read and sound, or no file at all
  SETTINGS_REFUSED = -1,     // not TOML, or holds what it may not
  SETTINGS_UNREADABLE = -2,  // there, but cannot be read
};

// Reads and checks the settings in `text`, the contents of the file named
// `path` (which the messages name). On a refusal `problem` gets one line,
// without a line end: "PATH:LINE: what is wrong" for a bad value or an
// unknown key (the nearest known key suggested), "PATH:LINE:COLUMN: ..." in
// the TOML parser's words for a file that is not TOML. Settings not in the
// text keep their defaults; `present` is set. Nothing is changed on a
// refusal.
BoardSettingsOutcome board_settings_parse(std::string_view text, const char* path,
                                          BoardSettings* settings, std::string* problem);

// The same for the file at `path`: no file there is taken, with the
// defaults and `present` false; one that cannot be read is
// SETTINGS_UNREADABLE, with `problem` naming it and why.
BoardSettingsOutcome board_settings_read(const char* path, BoardSettings* settings,
                                         std::string* problem);

// For a subcommand that shows or takes dates: the board's settings from
// BOARD_SETTINGS_FILE in the current directory. False after a message (say,
// progress.h) when the file is refused: a date shifted by a wrong number of
// years would be worse than none.
bool board_settings_load(BoardSettings* settings);

// --- Words about the clock ------------------------------------------------------

// What an output says once when its dates are shifted, for example "dates
// are the stored ones plus 28 years (clock.years_behind = 28 in
// quorin.toml)". REQUIRES: years_behind > 0.
std::string clock_shift_note(int years_behind);
