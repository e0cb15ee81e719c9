// quorin user and quorin mail: the accounts and the messages of a board
// from the shell, over board_edit.h. What is parsed here is the command
// line alone; every check of a value, name or ID is the edit's own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tools/quorin/action_words.h"
#include "tools/quorin/board.h"
#include "tools/quorin/board_edit.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/subcommands.h"

// The options and operand counts promised here are enforced by the RULES table in quorin_user, so
// a change to one needs the same change in the other.
const char USER_USAGE[] =
    "usage: quorin user list [PATTERN] [--json] [--show-passwords]\n"
    "       quorin user show NAME [--json] [--show-passwords]\n"
    "       quorin user set NAME FIELD=VALUE... [--dry-run]\n"
    "       quorin user add NAME [FIELD=VALUE...] [--dry-run]\n"
    "       quorin user delete NAME... [--dry-run]\n"
    "       quorin user rename OLD NEW [--dry-run]\n"
    "Keeps the accounts of account.idx and account.dat. Names are matched\n"
    "without letter case; a PATTERN takes * for any run of characters, ? for one.\n"
    "  list     a line an account: name, access level, last logon, logons\n"
    "  show     every field of the account as name: value\n"
    "  set      changes the fields named, and only their bytes\n"
    "  add      a new account: the access level and account number prefix\n"
    "           of tarnex.dat, created today, every other byte zero, then the\n"
    "           fields given\n"
    "  delete   removes the accounts, all or none\n"
    "  rename   stores the account under the new name, every other byte kept\n"
    "  --json   list and show give the objects quorin export writes\n"
    "  --show-passwords  list and show give the password too (never otherwise)\n"
    "  --dry-run  says what would change and writes nothing\n"
    "FIELD is a field as quorin export names it; VALUE is in its export form\n"
    "(dates YYYY-MM-DD on the board's clock, computer_type also by name), and\n"
    "is checked as quorin import checks it. Every change is one change, all or\n"
    "nothing across a crash, under the database's exclusive lock.\n"
    "Exit status: 0 done, 1 failed (nothing written), 2 a refused command line,\n"
    "name or value (nothing written).\n";

// RULES in quorin_mail holds the options and operand counts given here. That --new excludes
// --read, and that purge needs a condition, are separate checks after the table.
const char MAIL_USAGE[] =
    "usage: quorin mail list [--to NAME] [--from NAME] [--new|--read] [--json]\n"
    "       quorin mail show ID [--json]\n"
    "       quorin mail delete ID... [--dry-run]\n"
    "       quorin mail purge [--older-than DAYS] [--read] [--to NAME] [--dry-run]\n"
    "Keeps the messages of email.idx and email.dat. ID is a message's record\n"
    "position, as quorin export gives it; names are matched whole, without\n"
    "letter case.\n"
    "  list     a line a message: ID, date and time, new or read, sender,\n"
    "           recipient, subject\n"
    "  show     that line and the body\n"
    "  delete   removes the messages, all or none\n"
    "  purge    removes every message all its conditions take (one at least)\n"
    "           and says how many bytes quorin compact would now reclaim\n"
    "  --json   list and show give the objects quorin export writes\n"
    "  --dry-run  says what would change and writes nothing\n"
    "Every change is one change, all or nothing across a crash, under the\n"
    "database's exclusive lock.\n"
    "Exit status: 0 done, 1 failed (nothing written), 2 a refused command line,\n"
    "name or ID (nothing written).\n";

namespace {

// The pair of database NAME in the board directory, with the board's clock.
int choose_pair(const char* name, EditPair* pair) {
  DatabaseNaming naming;
  naming.name = name;
  BoardDatabase database;
  // A status other than done goes back to the caller unchanged and becomes the exit status. *pair
  // is filled in only after both this and the settings have succeeded.
  const int chosen = board_database_choose(naming, false, &database);
  if (chosen != QUORIN_DONE) return chosen;
  BoardSettings settings;
  if (!board_settings_load(&settings)) return QUORIN_FAILED;
  pair->index_path = database.index_path;
  pair->data_path = database.data_path;
  pair->years_behind = settings.years_behind;
  pair->program = report_program();
  // The text is passed with its length, so a view that has no closing zero prints correctly.
  pair->output = [](std::string_view text) { console_write(text.data(), text.size()); };
  return QUORIN_DONE;
}

// What an edit said, where it belongs. A value, name or ID refused is the
// command line's fault, as quorin config set takes a refused value.
int finish(const EditResult& result) {
  // Output is printed before the status is looked at, so whatever a refused or failed edit had to
  // say still appears.
  console_write(result.output.data(), result.output.size());
  // The message goes through "%s" because it may hold text from the command line or the board,
  // where a percent sign would otherwise be read as a format.
  if (!result.message.empty()) say("%s", result.message.c_str());
  switch (result.status) {
    case EDIT_DONE: return QUORIN_DONE;
    case EDIT_REFUSED: return QUORIN_USAGE;
    case EDIT_FAILED: break;
  }
  // EDIT_FAILED ends here, as would a status that the switch does not name.
  return QUORIN_FAILED;
}

// Parses the words from index `from` on, in the order typed. It stops at the first bad one,
// leaving the earlier ones in *assignments; the caller then gives up before any edit is called.
bool read_assignments(const std::vector<std::string>& words, size_t from,
                      std::vector<FieldAssignment>* assignments) {
  for (size_t i = from; i < words.size(); ++i) {
    FieldAssignment assignment;
    if (!field_assignment_parse(words[i], &assignment)) {
      refuse("'%s' is not FIELD=VALUE", words[i].c_str());
      return false;
    }
    assignments->push_back(assignment);
  }
  return true;
}

// Relies on check_rules having run: operands[0] and operands[1] are read without a look at the
// size.
int user_action(const ActionWords& words, const EditPair& pair) {
  const std::string& action = words.action;
  const std::vector<std::string>& operands = words.operands;
  const bool dry_run = words.has("--dry-run");
  AccountShowOptions show;
  show.json = words.has("--json");
  show.show_passwords = words.has("--show-passwords");
  // Without a PATTERN the list gets a null pointer, not an empty string.
  if (action == "list")
    return finish(account_list(pair, operands.empty() ? nullptr : operands[0].c_str(), show));
  if (action == "show") return finish(account_show(pair, operands[0].c_str(), show));
  std::vector<FieldAssignment> assignments;
  // Operand 0 is the NAME, so fields start at 1. For add the list may be empty; for set the rules
  // ask for two operands, so it holds at least one.
  if (action == "set" || action == "add") {
    if (!read_assignments(operands, 1, &assignments)) return QUORIN_USAGE;
  }
  if (action == "set") return finish(account_set(pair, operands[0].c_str(), assignments, dry_run));
  if (action == "add") {
    NewAccountDefaults defaults;
    uint16_t today = 0;
    std::string message;
    // Only add needs the defaults and the date, so the other actions work without them. The first
    // failure skips the second call, and `message` tells of the one that failed. Neither is the
    // command line's fault, hence QUORIN_FAILED.
    if (!new_account_defaults_load(&defaults, &message) ||
        !board_today(pair.years_behind, &today, &message)) {
      say("%s", message.c_str());
      return QUORIN_FAILED;
    }
    return finish(
        account_add(pair, operands[0].c_str(), assignments, defaults, today, dry_run));
  }
  if (action == "delete") return finish(account_delete(pair, operands, dry_run));
  // Rename is whatever is left. An action added to RULES without a branch above would land here,
  // and might have no second operand.
  return finish(account_rename(pair, operands[0].c_str(), operands[1].c_str(), dry_run));
}

int mail_action(const ActionWords& words, const EditPair& pair) {
  const std::string& action = words.action;
  const bool dry_run = words.has("--dry-run");
  const bool json = words.has("--json");
  if (action == "list") {
    MailFilter filter;
    // Names are set only when their option was given; otherwise the filter keeps its own defaults.
    if (words.has("--to")) filter.to = words.value("--to");
    if (words.has("--from")) filter.from = words.value("--from");
    filter.new_only = words.has("--new");
    filter.read_only = words.has("--read");
    return finish(mail_list(pair, filter, json));
  }
  std::vector<int64_t> ids;
  // Every ID is parsed before anything is edited, so "delete 100 abc" is refused with message 100
  // still there. For purge the loop does nothing, as its rule allows no operands.
  for (const std::string& operand : words.operands) {
    long id = 0;
    // IDs are record positions held in 32 bits, and 0 is a valid one. The upper bound also fits a
    // long of 32 bits.
    if (!action_number(operand, "ID", 0, INT32_MAX, &id)) return QUORIN_USAGE;
    ids.push_back(id);
  }
  if (action == "show") return finish(mail_show(pair, ids[0], json));
  if (action == "delete") return finish(mail_delete(pair, ids, dry_run));
  PurgeFilter filter;
  if (words.has("--older-than")) {
    long days = 0;
    // Day numbers are 16 bits wide, so 65535 is the largest age that can matter. 0 is accepted.
    if (!action_number(words.value("--older-than"), "--older-than", 0, 65535, &days))
      return QUORIN_USAGE;
    filter.older_than_days = static_cast<int>(days);
  }
  filter.read_only = words.has("--read");
  if (words.has("--to")) filter.to = words.value("--to");
  uint16_t today = 0;
  std::string message;
  // The date is fetched even when --older-than is absent, so a purge by --read or --to also stops
  // if it cannot be had.
  if (!board_today(pair.years_behind, &today, &message)) {
    say("%s", message.c_str());
    return QUORIN_FAILED;
  }
  return finish(mail_purge(pair, filter, today, dry_run));
}

// An action's options and operands: what the command line may give it.
struct ActionRule {
  const char* name;
  const char* options;
  // Bounds on the number of operands, both included; a `most` of -1 sets no upper limit.
  int least, most;
  const char* operands;
};

// Finds the rule of the action by exact name and holds the words to it. The table decides: an
// action named in `actions` but absent from `rules` is refused.
int check_rules(const ActionWords& words, const ActionRule* rules, size_t count,
                const char* actions) {
  for (size_t i = 0; i < count; ++i) {
    if (words.action != rules[i].name) continue;
    return action_words_check(words, rules[i].options, rules[i].least, rules[i].most,
                              rules[i].operands);
  }
  return refuse("'%s' is not one of %s", words.action.c_str(), actions);
}

}  // namespace

// The command line is read and checked in full before the database is chosen, so a mistake in it
// is reported even where there is no board.
int quorin_user(const CommandLine& line) {
  // "set Ann" has one operand where two are the least and is refused, while "add Ann" passes and
  // makes an account from the defaults alone.
  static const ActionRule RULES[] = {
      {"list", "--json --show-passwords", 0, 1, "at most one PATTERN"},
      {"show", "--json --show-passwords", 1, 1, "one NAME"},
      {"set", "--dry-run", 2, -1, "NAME and FIELD=VALUE..."},
      {"add", "--dry-run", 1, -1, "NAME [FIELD=VALUE...]"},
      {"delete", "--dry-run", 1, -1, "NAME..."},
      {"rename", "--dry-run", 2, 2, "OLD and NEW"},
  };
  const char actions[] = "list, show, set, add, delete, rename";
  ActionWords words;
  if (action_words_read(line, actions, &words) != QUORIN_DONE) return QUORIN_USAGE;
  if (check_rules(words, RULES, sizeof RULES / sizeof RULES[0], actions) != QUORIN_DONE)
    return QUORIN_USAGE;
  EditPair pair;
  const int chosen = choose_pair("account", &pair);
  if (chosen != QUORIN_DONE) return chosen;
  return user_action(words, pair);
}

// Follows the same order as quorin_user, with two more checks, on combinations of options that an
// ActionRule cannot express, before the database is chosen.
int quorin_mail(const CommandLine& line) {
  static const ActionRule RULES[] = {
      {"list", "--json --to --from --new --read", 0, 0, "no operand"},
      {"show", "--json", 1, 1, "one ID"},
      {"delete", "--dry-run", 1, -1, "ID..."},
      {"purge", "--dry-run --older-than --read --to", 0, 0, "no operand"},
  };
  const char actions[] = "list, show, delete, purge";
  ActionWords words;
  if (action_words_read(line, actions, &words) != QUORIN_DONE) return QUORIN_USAGE;
  if (check_rules(words, RULES, sizeof RULES / sizeof RULES[0], actions) != QUORIN_DONE)
    return QUORIN_USAGE;
  if (words.has("--new") && words.has("--read") && words.action == "list")
    return refuse("--new and --read cannot both be given");
  // The presence of an option counts, not its value, so "--older-than 0" is a condition. --dry-run
  // is not one: "purge --dry-run" alone is refused too.
  if (words.action == "purge" && !words.has("--older-than") && !words.has("--read") &&
      !words.has("--to"))
    return refuse("purge needs --older-than, --read or --to: it never takes every message");
  EditPair pair;
  const int chosen = choose_pair("email", &pair);
  if (chosen != QUORIN_DONE) return chosen;
  return mail_action(words, pair);
}
