// quorin check: the checker of a board database, over the checking library,
// and for the whole board (no arguments) its setting file as well.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/quorin/database_check.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/subcommands.h"

namespace {

// One line on standard output, as the databases' checks write theirs: what
// the setting file sets, or the first thing wrong in it.
DbCheckOutcome check_settings(bool* present) {
  BoardSettings settings;
  std::string problem;
  const BoardSettingsOutcome outcome =
      board_settings_read(BOARD_SETTINGS_FILE, &settings, &problem);
  *present = outcome != SETTINGS_TAKEN || settings.present;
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

const char* outcome_word(int outcome) {
  switch (outcome) {
    case DBCHECK_SOUND: return "sound";
    case DBCHECK_DAMAGED: return "damaged";
    case DBCHECK_CHANGED: return "changed";
    default: return "unreadable";
  }
}

// The summary of --json: the exit status, the setting file's outcome
// (null where it was not checked or the board has none) and each pair's.
void give_summary(int status, const char* settings, const std::vector<DbCheckReport>& reports) {
  nlohmann::ordered_json databases = nlohmann::ordered_json::array();
  for (const DbCheckReport& report : reports) {
    const DbCheckSummary& s = report.summary;
    databases.push_back({{"name", report.label},
                         {"index", report.index_path},
                         {"data", report.data_path},
                         {"outcome", outcome_word(report.outcome)},
                         {"entries", s.entries},
                         {"height", s.height},
                         {"blocks_in_use", s.blocks_in_use},
                         {"blocks_free", s.blocks_free},
                         {"records_referenced", s.records_referenced},
                         {"faults", s.faults},
                         {"data_bytes", s.data_bytes},
                         {"dead_bytes", s.dead_bytes}});
  }
  nlohmann::ordered_json object = {{"status", status}};
  object["settings"] = settings == nullptr ? nlohmann::ordered_json() : nlohmann::ordered_json(settings);
  object["databases"] = databases;
  quorin_summary_give(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

int quorin_check(const CommandLine& line) {
  std::vector<DbCheckReport> reports;
  if (!line.operands.empty()) {
    const int status = dbcheck_run(line, &reports);
    give_summary(status, nullptr, reports);
    return status;
  }
  bool present = false;
  const DbCheckOutcome settings = check_settings(&present);
  const int databases = dbcheck_run(line, &reports);
  const int status = databases > settings ? databases : settings;
  give_summary(status, present ? outcome_word(settings) : nullptr, reports);
  return status;
}
