// quorin check: the checker of a board database, over the checking library,
// and for the whole board (no arguments) its setting file as well.
#include <string>

#include "platform/platform.h"
#include "tools/quorin/database_check.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/subcommands.h"

namespace {

// One line on standard output, as the databases' checks write theirs: what
// the setting file sets, or the first thing wrong in it.
DbCheckOutcome check_settings() {
  BoardSettings settings;
  std::string problem;
  const BoardSettingsOutcome outcome =
      board_settings_read(BOARD_SETTINGS_FILE, &settings, &problem);
  if (outcome == SETTINGS_UNREADABLE) {
    console_printf("%s: %s\n", BOARD_SETTINGS_FILE, problem.c_str());
    return DBCHECK_UNREADABLE;
  }
  if (outcome != SETTINGS_TAKEN) {
    console_printf("%s\n", problem.c_str());
    return DBCHECK_DAMAGED;
  }
  if (!settings.present) return DBCHECK_SOUND;
  if (settings.years_behind == 0) {
    console_printf("%s: sound: the clock is not set back\n", BOARD_SETTINGS_FILE);
  } else {
    console_printf("%s: sound: clock.years_behind = %d, so quorin's dates are the stored ones plus "
                   "%d years\n",
                   BOARD_SETTINGS_FILE, settings.years_behind, settings.years_behind);
  }
  return DBCHECK_SOUND;
}

}  // namespace

int quorin_check(int argc, char** argv) {
  if (argc != 1) return dbcheck_main(argc, argv);
  const DbCheckOutcome settings = check_settings();
  const int databases = dbcheck_main(argc, argv);
  return databases > settings ? databases : settings;
}
