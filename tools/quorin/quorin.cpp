/*
 * Turns a quorin command line into the call of one subcommand, with the COMMANDS table driving the
 * parsing, the usage and the shell completions. quorin_main takes out -C, answers help and
 * --version, finds the table's line, has read_command_line fill a CommandLine, changes directory,
 * names the reports and only then runs the subcommand. A run for --json, or for --quiet on a
 * subcommand whose output is a report, goes through run_held, which redirects standard output
 * meanwhile. The bash, zsh and fish writers walk the same table. quorin_finish reads argv anew to
 * name the subcommand for console_finish.
 */
#include "tools/quorin/quorin.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/platform.h"
#include "tools/quorin/database_check.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/subcommands.h"
#include "tools/quorin/sample_maker.h"

#ifndef SUITE_VERSION
// Used when the build defines no version; --version prints it.
#define SUITE_VERSION "unknown"
#endif

namespace {

// The table the command lines are read by, and the completions made from.
// A subcommand is its options here and one function over the board: list
// its options, give it a line in COMMANDS, and write its usage text and its
// `run` in a file of its own, declared in subcommands.h. For example
//
//   const QuorinOption COUNT_OPTIONS[] = {DATABASE_FILE_OPTIONS, END_OF_OPTIONS};
//   {"count", "say how many records a database holds", COUNT_USAGE, quorin_count,
//    COUNT_OPTIONS, 1, true, true},
//
//   int quorin_count(const CommandLine& line) {
//     BoardDatabase database;
//     const int chosen = board_database_choose(board_database_naming(line), false, &database);
//     if (chosen != QUORIN_DONE) return chosen;
//     ...  // command_value(line, "--name"), command_flag(line, "--flag")
//   }
//
// The function runs in the board directory (-C has chosen it) with its
// messages named "quorin count"; --help, --quiet, --json, "--",
// --opt=VALUE, the refusals and the completions follow from the table.

// How a board database is named, for the subcommands that take one.
#define DATABASE_FILE_OPTIONS                                                     \
  {"--index", "FILE", "the index file, used as given", DASH_IS_A_NAME},           \
      {"--data", "FILE", "the data file, used as given", DASH_IS_A_NAME},         \
      {"--layout", "dload|email|account", "the layout of the records", DASH_IS_A_NAME}
// The null name is what stops the loops over a subcommand's options, which carry no count, so each
// option table must end with this line.
#define END_OF_OPTIONS {nullptr, nullptr, nullptr, DASH_IS_A_NAME}

// The --json here is config's own option, not the general one: it lands in the flags and also sets
// the line's json. A subcommand marked gives_json must not list --json itself, since CLI11 refuses
// to add the same option name twice.
const QuorinOption CONFIG_OPTIONS[] = {
    {"--json", nullptr, "values as JSON", DASH_IS_A_NAME},
    {"--create", nullptr, "start a new tarnex.dat here", DASH_IS_A_NAME},
    {"--merge", nullptr, "import only the settings the file names", DASH_IS_A_NAME},
    END_OF_OPTIONS};
// Empty, yet check still takes --help, --quiet and --json, which read_command_line adds outside
// the tables.
const QuorinOption CHECK_OPTIONS[] = {END_OF_OPTIONS};
const QuorinOption SAMPLE_OPTIONS[] = {
    {"--records", "N", "records in each database", DASH_IS_A_NAME},
    {"--seed", "S", "the seed of the sample", DASH_IS_A_NAME},
    {"--only", "dload|email|account", "make just the one database", DASH_IS_A_NAME},
    {"--uniform", nullptr, "spread every field evenly, as on any day", DASH_IS_A_NAME},
    {"--replace", nullptr, "replace the existing databases", DASH_IS_A_NAME},
    END_OF_OPTIONS};
// A "-" given to --output is dropped by read_command_line, so quorin_export finds the option not
// given at all.
const QuorinOption EXPORT_OPTIONS[] = {
    DATABASE_FILE_OPTIONS,
    {"--format", "json|csv|sqlite", "the format written", DASH_IS_A_NAME},
    {"--output", "FILE", "the file written instead of standard output", DASH_IS_STDOUT},
    {"--without-passwords", nullptr, "leave the accounts' passwords out", DASH_IS_A_NAME},
    END_OF_OPTIONS};
// Unlike DASH_IS_STDOUT, DASH_IS_STDIN changes nothing in read_command_line: "--from -" reaches
// quorin_import as the value "-", to be read there.
const QuorinOption IMPORT_OPTIONS[] = {
    DATABASE_FILE_OPTIONS,
    {"--from", "FILE", "the export to read", DASH_IS_STDIN},
    {"--format", "json|csv", "the format read", DASH_IS_A_NAME},
    {"--replace", nullptr, "replace the pair, keeping the old one", DASH_IS_A_NAME},
    END_OF_OPTIONS};
// The reader accepts --surviving-only and --add-lost together; what the pair of them means is left
// to quorin_repair.
const QuorinOption REPAIR_OPTIONS[] = {
    DATABASE_FILE_OPTIONS,
    {"--surviving-only", nullptr, "add no record again", DASH_IS_A_NAME},
    {"--add-lost", nullptr, "add lost records again (the default)", DASH_IS_A_NAME},
    {"--list-dead", nullptr, "list each deleted record found", DASH_IS_A_NAME},
    END_OF_OPTIONS};
const QuorinOption COMPACT_OPTIONS[] = {
    DATABASE_FILE_OPTIONS,
    {"--force", nullptr, "compact all the same", DASH_IS_A_NAME},
    END_OF_OPTIONS};
const QuorinOption REPORT_OPTIONS[] = {
    {"--output", "DIR", "where both files go", DASH_IS_A_NAME},
    {"--top", "N", "entries in each top list", DASH_IS_A_NAME},
    {"--since", "DATE", "only what is from DATE on", DASH_IS_A_NAME},
    {"--ansi", nullptr, "the bulletin with ANSI colours", DASH_IS_A_NAME},
    END_OF_OPTIONS};
const QuorinOption USER_OPTIONS[] = {
    {"--json", nullptr, "list and show as the export's objects", DASH_IS_A_NAME},
    {"--show-passwords", nullptr, "list and show the passwords too", DASH_IS_A_NAME},
    {"--dry-run", nullptr, "say what would change, write nothing", DASH_IS_A_NAME},
    END_OF_OPTIONS};
const QuorinOption MAIL_OPTIONS[] = {
    {"--json", nullptr, "list and show as the export's objects", DASH_IS_A_NAME},
    {"--to", "NAME", "only messages to NAME", DASH_IS_A_NAME},
    {"--from", "NAME", "only messages from NAME", DASH_IS_A_NAME},
    {"--new", nullptr, "only messages not yet read", DASH_IS_A_NAME},
    {"--read", nullptr, "only messages already read", DASH_IS_A_NAME},
    {"--older-than", "DAYS", "purge: only messages sent more than DAYS days ago", DASH_IS_A_NAME},
    {"--dry-run", nullptr, "say what would change, write nothing", DASH_IS_A_NAME},
    END_OF_OPTIONS};
// The "add:", "import:" and "export:" in the help texts are words for the reader only. The parser
// takes each of these options with whatever action is named, so it is up to quorin_files to tell
// which belong to it.
const QuorinOption FILES_OPTIONS[] = {
    {"--json", nullptr, "list as the export's objects", DASH_IS_A_NAME},
    {"--library", "N", "the file library, 0 to 255", DASH_IS_A_NAME},
    {"--category", "N", "add: the category, 0 to 255", DASH_IS_A_NAME},
    {"--uploader", "NAME", "add: the uploader (else the sysop)", DASH_IS_A_NAME},
    {"--description", "TEXT", "add: the description", DASH_IS_A_NAME},
    {"--replace", nullptr, "add: replace a record of the same name", DASH_IS_A_NAME},
    {"--skip-bad", nullptr, "import: skip the lines it cannot read", DASH_IS_A_NAME},
    {"--format", "files-bbs", "export: the list's form", DASH_IS_A_NAME},
    {"--output", "FILE", "export: the file written instead of standard output", DASH_IS_STDOUT},
    {"--dry-run", nullptr, "say what would change, write nothing", DASH_IS_A_NAME},
    END_OF_OPTIONS};
const QuorinOption NO_OPTIONS[] = {END_OF_OPTIONS};

// Declared ahead because COMMANDS holds its address while its body reads COMMANDS.
int quorin_completion(const CommandLine& line);

constexpr char COMPLETION_USAGE[] =
    "usage: quorin completion bash|zsh|fish\n"
    "Prints the completion script of quorin for the shell named. Loaded by the\n"
    "shell (installed in its completion directory, or sourced from its start-up\n"
    "file), it completes subcommands, their options and the values they take.\n";

// The number after the options is the most operands taken; -1 sets no limit and marks a subcommand
// whose first operand is an action such as "list" or "set". The completion line must stay last,
// since quorin_completion finds its own entry as the last of the array. The names also go unquoted
// into the generated shell scripts, so they must stay plain words.
const QuorinCommand COMMANDS[] = {
    {"config", "show, change, export and import tarnex.dat's settings by name",
     CONFIG_USAGE, quorin_config, CONFIG_OPTIONS, -1, false, false},
    {"check", "check a board database's index and data file; changes nothing",
     DBCHECK_USAGE, quorin_check, CHECK_OPTIONS, 2, true, true},
    {"sample", "make sample dload, email and account databases", SAMPLE_MAKER_USAGE,
     quorin_sample, SAMPLE_OPTIONS, 0, true, false},
    {"export", "write a database's records as JSON Lines, CSV or SQLite", EXPORT_USAGE,
     quorin_export, EXPORT_OPTIONS, 1, false, false},
    {"import", "build a database from its JSON Lines or CSV export", IMPORT_USAGE,
     quorin_import, IMPORT_OPTIONS, 1, true, true},
    {"repair", "rebuild a damaged index from the entries that survive in it", REPAIR_USAGE,
     quorin_repair, REPAIR_OPTIONS, 1, true, true},
    {"compact", "rewrite a database without the room of deleted and moved records",
     COMPACT_USAGE, quorin_compact, COMPACT_OPTIONS, 1, true, true},
    {"report", "the board at a glance: a page of charts, a bulletin, a summary",
     REPORT_USAGE, quorin_report, REPORT_OPTIONS, 0, true, true},
    {"user", "list, show, change, add, delete and rename accounts", USER_USAGE, quorin_user,
     USER_OPTIONS, -1, false, false},
    {"mail", "list, show, delete and purge e-mail", MAIL_USAGE, quorin_mail, MAIL_OPTIONS, -1,
     false, false},
    {"files", "list, add, change, move and remove download records; FILES.BBS",
     FILES_USAGE, quorin_files, FILES_OPTIONS, -1, false, false},
    {"completion", "print the completion script for bash, zsh or fish", COMPLETION_USAGE,
     quorin_completion, NO_OPTIONS, 1, false, false},
};

constexpr char MAIN_USAGE_HEAD[] =
    "usage: quorin [-C DIR] SUBCOMMAND [OPTIONS]\n"
    "       quorin help [SUBCOMMAND]\n"
    "The QUORIN sysop tools from scripts. Works on the board directory: the\n"
    "current directory, or DIR with -C.\n"
    "\n"
    "Subcommands:\n";

// The column of names is ten wide, which "completion" fills exactly; a longer name would push its
// summary out of line. A line holds 159 characters, so a summary above 145 would be cut and lose
// its newline.
std::string main_usage() {
  std::string text = MAIN_USAGE_HEAD;
  for (const QuorinCommand& command : COMMANDS) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-10s %s\n", command.name, command.summary);
    text += line;
  }
  return text + "\nquorin SUBCOMMAND --help tells more of each.\n";
}

bool is_help(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int refuse_unknown(const char* name) {
  console_error_printf("quorin: '%s' is not a subcommand (quorin help lists them)\n", name);
  return QUORIN_USAGE;
}

// Writes the message itself instead of calling refuse(): the command line is read before
// report_begin has set the program's name, so refuse() would not name the subcommand.
int refuse_command_line(const QuorinCommand& command, const std::string& why) {
  console_error_printf("quorin %s: %s (quorin %s --help tells more)\n", command.name, why.c_str(),
                       command.name);
  return QUORIN_USAGE;
}

// Here argv[0] is the word "help" and argv[1] the subcommand asked about, as quorin_main passes
// its words without the program's name. Words after that are ignored.
int help(int argc, char** argv) {
  if (argc < 2) {
    const std::string usage = main_usage();
    console_write(usage.data(), usage.size());
    return QUORIN_DONE;
  }
  const QuorinCommand* command = quorin_find_command(argv[1]);
  if (command == nullptr) return refuse_unknown(argv[1]);
  console_printf("%s", command->usage);
  return QUORIN_DONE;
}

// Reads `args` (the words after the subcommand's name) by the table's line
// of `command` into `out`, and whether it asked for --help.
// QUORIN_DONE, or QUORIN_USAGE after one line on standard error that names
// what was refused.
int read_command_line(const QuorinCommand& command, std::vector<std::string> args,
                      CommandLine* out, bool* help) {
  CLI::App app{"", std::string("quorin ") + command.name};
  // Removes CLI11's built-in help flag, which would end the parse by an exception. The plain flag
  // added below lets the caller print the usage from the table.
  app.set_help_flag();
  // Words CLI11 does not know are kept for remaining() instead of raising an error, because the
  // operands are gathered from there and unknown options are refused in this program's own words.
  app.allow_extras();
  app.positionals_at_end(false);
  bool help_flag = false;
  bool quiet = false;
  app.add_flag("-h,--help", help_flag);
  app.add_flag("--quiet", quiet);
  bool json = false;
  if (command.gives_json) app.add_flag("--json", json);
  // Counted first because CLI11 keeps references to the elements of `values` and `flags` until the
  // parse is done: the vectors get their full size here and must not grow afterwards.
  int option_count = 0;
  while (command.options[option_count].name != nullptr) ++option_count;
  std::vector<std::string> values(option_count);
  std::vector<int64_t> flags(option_count, 0);
  std::vector<CLI::Option*> taken(option_count, nullptr);
  for (int i = 0; i < option_count; ++i) {
    const QuorinOption& option = command.options[i];
    if (option.value != nullptr) {
      // An option given twice keeps its last value, so "--top 5 --top 9" means 9 where CLI11 would
      // otherwise report an error. With no extra arguments allowed, the word after the value stays
      // an operand.
      taken[i] = app.add_option(option.name, values[i])
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                     ->allow_extra_args(false);
    } else {
      taken[i] = app.add_flag(option.name, flags[i]);
    }
  }
  // After "--" every word is an operand, whatever it looks like.
  const auto end_of_options = std::find(args.begin(), args.end(), std::string("--"));
  // Copied before the erase below, which invalidates the iterator. For "email -- -x", `args` is
  // left with "email" and `after` holds "-x"; the "--" itself goes to neither.
  std::vector<std::string> after(end_of_options == args.end() ? end_of_options : end_of_options + 1,
                                 args.end());
  args.erase(end_of_options, args.end());
  // A flag given a value ("--ansi=0") is refused, as getopt refuses it:
  // CLI11 would take it for the flag, or for the flag not given. And an
  // option given "=" and nothing is refused as given no value.
  for (size_t i = 0; i < args.size(); ++i) {
    // Without a "=" the position is npos and the name is the whole word. For "--ansi=0" the name
    // is "--ansi".
    const size_t equals = args[i].find('=');
    const std::string name = args[i].substr(0, equals);
    const QuorinOption* option = nullptr;
    for (int o = 0; o < option_count; ++o)
      if (name == command.options[o].name) option = &command.options[o];
    if (option != nullptr && option->value != nullptr) {
      // Stepping over the value keeps a value that looks like a flag with "=" from being refused
      // further down as one.
      if (equals == std::string::npos) ++i;  // its value, whatever it looks like
      // "--top=" is an empty value, not "--top" taking the next word.
      else if (equals + 1 == args[i].size())
        return refuse_command_line(command, name + " needs a value (" + option->value + ")");
      continue;
    }
    // A table option that gets here is a flag, since those with a value have left by the continue
    // above. The general flags are not in the table and are listed by hand, --json only where the
    // subcommand has it.
    const bool flag = option != nullptr || name == "-h" || name == "--help" ||
                      name == "--quiet" || (command.gives_json && name == "--json");
    if (flag && equals != std::string::npos)
      return refuse_command_line(command, name + " takes no value");
  }
  // CLI11's parse of a vector takes the words from its back, so they must be handed over in
  // reverse.
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& error) {
    std::string why = error.what();
    // CLI11 names a missing value by the option's names; ours have one.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
      // Puts a missing value in the same words as the "--top=" case above: for a message that
      // mentions --top, `why` becomes "--top needs a value (N)".
      for (int i = 0; i < option_count; ++i)
        if (command.options[i].value != nullptr &&
            why.find(command.options[i].name) != std::string::npos)
          why = std::string(command.options[i].name) + " needs a value (" +
                command.options[i].value + ")";
    }
    return refuse_command_line(command, why);
  }
  // The operands are the words no option took, in their order. They are
  // not gathered by a CLI11 option of many values, which would read a word
  // "[]" or "{}" as none at all.
  std::vector<std::string> operands = app.remaining();
  // Only words from before "--" are looked at, as `after` has not been joined yet; that is what
  // lets "-x" pass as an operand when it follows "--". A lone "-" is one character long and passes
  // too.
  for (const std::string& extra : operands) {
    if (extra.size() > 1 && extra[0] == '-')
      return refuse_command_line(command, "'" + extra + "' is not an option of quorin " +
                                              command.name);
  }
  *help = help_flag;
  // Help wins over a wrong number of operands, which is checked below, but not over an unknown
  // option, refused above. `out` is left untouched here, so the caller must look at `help` before
  // it uses the line.
  if (help_flag) return QUORIN_DONE;
  operands.insert(operands.end(), after.begin(), after.end());
  // The operand at index operands_max is the first one too many: for "check a b c" the limit is 2
  // and operands[2], "c", is named. The sign is tested first because -1 would become a huge number
  // in the cast.
  if (command.operands_max >= 0 && operands.size() > static_cast<size_t>(command.operands_max)) {
    return refuse_command_line(
        command, command.operands_max == 0
                     ? "'" + operands[0] + "' is not an option of quorin " + command.name
                     : "'" + operands[command.operands_max] + "' is one word too many");
  }
  *out = CommandLine{};
  // json is set from the general flag first; the loop over the options below can still turn it on
  // for a subcommand with a --json of its own.
  out->quiet = quiet;
  out->json = json;
  // An operand of a subcommand with a fixed number of them that would read
  // as an option (it came after "--") is given as a path in the current
  // directory, so that no subcommand takes it for one; an action's words
  // are its own to read.
  const bool words_follow = command.operands_max < 0;
  for (const std::string& operand : operands) {
    // "quorin check -- -old" hands over "./-old", while a lone "-" stays as it is. "user" and the
    // other action subcommands get the word "-old" unchanged.
    out->operands.push_back(!words_follow && operand.size() > 1 && operand[0] == '-'
                                ? "./" + operand
                                : operand);
  }
  for (int i = 0; i < option_count; ++i) {
    const QuorinOption& option = command.options[i];
    // Options not given leave no entry, so a subcommand can tell them from those that were.
    if (taken[i]->count() == 0) continue;
    if (option.value == nullptr) {
      // Flags and values are stored under the name with its dashes, which is how command_flag and
      // command_value are asked for them.
      out->flags.insert(option.name);
      if (std::strcmp(option.name, "--json") == 0) out->json = true;
      continue;
    }
    // Standard output is where such an option's output goes without it.
    if (option.dash == DASH_IS_STDOUT && values[i] == "-") continue;
    out->values[option.name] = values[i];
  }
  return QUORIN_DONE;
}

// Runs the subcommand with what it says on standard output kept back: for
// --quiet shown only when it failed (a sound nightly check says nothing),
// for --json never, its summary printed in its place.
int run_held(const QuorinCommand& command, const CommandLine& line) {
  // Drops a summary left from an earlier run in this process, which would otherwise be printed as
  // this one's.
  quorin_summary_forget();
  // Text still buffered belongs to the real standard output; unflushed, it would end up in the
  // held file.
  console_flush();
  std::fflush(stdout);
  FILE* held = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  // True only when the file, the saved copy and the switch all worked. If one failed the
  // subcommand still runs, with its output shown as it comes.
  const bool holding = held != nullptr && saved >= 0 && dup2(fileno(held), STDOUT_FILENO) >= 0;
  const int status = command.run(line);
  // Flushed again before the descriptor goes back, or the last of the held output would escape to
  // the real standard output.
  console_flush();
  std::fflush(stdout);
  if (holding) dup2(saved, STDOUT_FILENO);
  if (saved >= 0) close(saved);
  // Descriptor 1 is the real output again by now, so the copy reaches the caller. With both
  // --quiet and --json the JSON rule decides, and the held text is dropped even after a failure.
  if (holding && !line.json && status != QUORIN_DONE) {
    // The subcommand wrote through a duplicate of this descriptor, and duplicates share one file
    // position, which now stands at the end.
    std::rewind(held);
    char buffer[8192];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, held)) > 0) console_write(buffer, got);
  }
  if (held != nullptr) std::fclose(held);
  std::string summary;
  // Printed whatever the status was, provided the subcommand left a summary.
  if (line.json && quorin_summary_take(&summary)) {
    summary += "\n";
    console_write(summary.data(), summary.size());
  }
  return status;
}

// --- Completions, from the table ------------------------------------------------

std::string option_words(const QuorinCommand& command) {
  // A --json that a subcommand lists itself, as config does, comes from the loop, since gives_json
  // is false there.
  std::string words = command.gives_json ? "--help --quiet --json" : "--help --quiet";
  for (const QuorinOption* option = command.options; option->name != nullptr; ++option)
    words += std::string(" ") + option->name;
  return words;
}

// The values an option takes when they are a choice ("json|csv"): as
// words separated by spaces, else "" (a file or a number).
std::string choice_words(const QuorinOption& option) {
  // The "|" in the placeholder is what marks a choice, so the text shown in the refusals is also
  // the list completed: "json|csv|sqlite" gives "json csv sqlite". A single word such as
  // "files-bbs" counts as free text.
  if (option.value == nullptr || std::strchr(option.value, '|') == nullptr) return "";
  std::string words = option.value;
  std::replace(words.begin(), words.end(), '|', ' ');
  return words;
}

// The whole placeholder must be FILE or DIR; another wording such as "PATH" would get no file
// names.
bool takes_a_file(const QuorinOption& option) {
  return option.value != nullptr && (std::strcmp(option.value, "FILE") == 0 ||
                                     std::strcmp(option.value, "DIR") == 0);
}

// "help" is added by hand because it has no line in COMMANDS: quorin_main answers it before it
// looks there.
std::string command_names() {
  std::string names = "help";
  for (const QuorinCommand& command : COMMANDS) names += std::string(" ") + command.name;
  return names;
}

// The action words are kept here by hand and nothing ties them to the functions that carry them
// out, so a new action is not completed until it is added here.
std::string operand_words(const QuorinCommand& command) {
  if (std::strcmp(command.name, "config") == 0) return "list get set export import diff";
  if (std::strcmp(command.name, "completion") == 0) return "bash zsh fish";
  if (std::strcmp(command.name, "user") == 0) return "list show set add delete rename";
  if (std::strcmp(command.name, "mail") == 0) return "list show delete purge";
  if (std::strcmp(command.name, "files") == 0)
    return "list show add set move remove import export";
  if (std::strcmp(command.name, "check") == 0) return "dload email account";
  // Recognises the subcommands that name a database by their first option, so
  // DATABASE_FILE_OPTIONS must stay at the head of their tables. check has no such options and is
  // matched by name above.
  if (command.options[0].name != nullptr && std::strcmp(command.options[0].name, "--index") == 0)
    return "dload email account";
  return "";
}

// The script first walks the words before the cursor to find the subcommand, skipping -C and its
// directory. Then one case on "subcommand:previous word" completes the value of an option and
// returns, and a second case on the subcommand alone offers its options and operands.
std::string bash_completion() {
  std::string s =
      "# bash completion for quorin, made by quorin completion bash\n"
      "_quorin() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local i sub=\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      -C) ((i++)) ;;\n"
      "      -*) ;;\n"
      "      *) sub=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  if [[ $prev == -C ]]; then COMPREPLY=($(compgen -d -- \"$cur\")); return; fi\n"
      "  if [[ -z $sub ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" + command_names() + " -C --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case $sub:$prev in\n";
  for (const QuorinCommand& command : COMMANDS) {
    for (const QuorinOption* option = command.options; option->name != nullptr; ++option) {
      // For export's --format this writes the case "export:--format)" with the words json, csv and
      // sqlite.
      const std::string choices = choice_words(*option);
      if (!choices.empty()) {
        s += std::string("    ") + command.name + ":" + option->name +
             ") COMPREPLY=($(compgen -W \"" + choices + "\" -- \"$cur\")); return ;;\n";
      } else if (takes_a_file(*option)) {
        s += std::string("    ") + command.name + ":" + option->name +
             (std::strcmp(option->value, "DIR") == 0 ? ") COMPREPLY=($(compgen -d -- \"$cur\"))"
                                                     : ") COMPREPLY=($(compgen -f -- \"$cur\"))") +
             "; return ;;\n";
      } else if (option->value != nullptr) {
        // A number or free text has nothing to offer, but the case is still needed: without its
        // return the script would go on to suggest option names where a value belongs.
        s += std::string("    ") + command.name + ":" + option->name + ") return ;;\n";
      }
    }
  }
  s += "  esac\n"
       "  case $sub in\n";
  for (const QuorinCommand& command : COMMANDS) {
    const std::string operands = operand_words(command);
    s += std::string("    ") + command.name + ") COMPREPLY=($(compgen -W \"" +
         option_words(command) + " " + operands + "\" -- \"$cur\")) ;;\n";
  }
  // help takes a subcommand's name as its operand, and has no table line for the loop above to
  // write.
  s += "    help) COMPREPLY=($(compgen -W \"" + command_names() + "\" -- \"$cur\")) ;;\n"
       "  esac\n"
       "}\n"
       "complete -o default -F _quorin quorin\n";
  return s;
}

// Text for inside a shell's single quotes: each quote ends them, is given
// escaped, and starts them again.
std::string single_quoted_inside(const char* text) {
  std::string quoted;
  for (const char* c = text; *c != '\0'; ++c) {
    // "tarnex.dat's" comes out as "tarnex.dat'\''s", which the shell joins back into one word.
    if (*c == '\'')
      quoted += "'\\''";
    else
      quoted += *c;
  }
  return quoted;
}

// The script works in two states: the first word is completed from the list of subcommands, and
// the words after it by the _arguments call of the subcommand found in $line[1]. The "#compdef"
// line has to come first, as zsh looks for it there.
std::string zsh_completion() {
  std::string s =
      "#compdef quorin\n"
      "# zsh completion for quorin, made by quorin completion zsh\n"
      "_quorin() {\n"
      "  local -a subcommands\n"
      "  subcommands=(\n"
      "    'help:the usage of quorin or of a subcommand'\n";
  // _describe splits each entry at its first unescaped colon, so a name must not hold one.
  for (const QuorinCommand& command : COMMANDS)
    s += std::string("    '") + command.name + ":" + single_quoted_inside(command.summary) + "'\n";
  s += "  )\n"
       "  local curcontext=$curcontext state line\n"
       "  _arguments -C '-C[work in DIR]:directory:_files -/' '(-h --help)'{-h,--help}'[usage]' \\\n"
       "    '1:subcommand:->subcommand' '*::argument:->argument' && return\n"
       "  case $state in\n"
       "    subcommand) _describe -t subcommands 'quorin subcommand' subcommands ;;\n"
       "    argument)\n"
       "      case $line[1] in\n";
  for (const QuorinCommand& command : COMMANDS) {
    s += std::string("        ") + command.name + ") _arguments '--help[usage]' "
         "'--quiet[nothing on standard output when all is well]'";
    if (command.gives_json) s += " '--json[the summary as a JSON object]'";
    for (const QuorinOption* option = command.options; option->name != nullptr; ++option) {
      // The help stands between brackets in the _arguments specification, so a "]" in a table's
      // help text would end it early; quoting for the shell does not cover that.
      s += std::string(" '") + option->name + "[" + single_quoted_inside(option->help) + "]";
      if (option->value != nullptr) {
        const std::string choices = choice_words(*option);
        // After the option come a message, here the placeholder, and an action: a list in
        // parentheses, _files, or a single space, which tells zsh that a value is due but cannot
        // be suggested. "--top" thus ends in ":N: ".
        s += std::string(":") + option->value + ":" +
             (!choices.empty()               ? "(" + choices + ")"
              : takes_a_file(*option)        ? std::string("_files")
                                             : std::string(" "));
      }
      s += "'";
    }
    const std::string operands = operand_words(command);
    if (!operands.empty()) s += " '*:operand:(" + operands + ")'";
    s += " ;;\n";
  }
  s += "        help) _describe -t subcommands 'quorin subcommand' subcommands ;;\n"
       "      esac ;;\n"
       "  esac\n"
       "}\n"
       "compdef _quorin quorin 2>/dev/null || _quorin \"$@\"\n";
  return s;
}

// Text for inside fish's single quotes, where a backslash escapes a quote.
std::string fish_quoted_inside(const char* text) {
  std::string quoted;
  for (const char* c = text; *c != '\0'; ++c) {
    // The backslash is escaped as well, since before a quote or another backslash it would
    // otherwise be read as an escape. "tarnex.dat's" becomes "tarnex.dat\'s".
    if (*c == '\'' || *c == '\\') quoted += '\\';
    quoted += *c;
  }
  return quoted;
}

// Each line of the script is a complete command of its own, limited by a condition to the time
// before a subcommand is typed or after a given one. The "-f" line turns file names off
// throughout, so options that take a file must turn them on again.
std::string fish_completion() {
  std::string s =
      "# fish completion for quorin, made by quorin completion fish\n"
      "complete -c quorin -f\n"
      "complete -c quorin -n __fish_use_subcommand -s C -r -a '(__fish_complete_directories)' "
      "-d 'work in DIR'\n"
      "complete -c quorin -n __fish_use_subcommand -a help -d 'the usage of quorin or of a "
      "subcommand'\n";
  for (const QuorinCommand& command : COMMANDS) {
    s += std::string("complete -c quorin -n __fish_use_subcommand -a ") + command.name +
         " -d '" + fish_quoted_inside(command.summary) + "'\n";
    const std::string when = std::string("-n '__fish_seen_subcommand_from ") + command.name + "'";
    s += "complete -c quorin " + when + " -l help -d 'usage'\n";
    s += "complete -c quorin " + when + " -l quiet -d 'nothing on standard output when all is well'\n";
    if (command.gives_json)
      s += "complete -c quorin " + when + " -l json -d 'the summary as a JSON object'\n";
    for (const QuorinOption* option = command.options; option->name != nullptr; ++option) {
      // fish wants a long option without its dashes, so two characters are skipped: "--top" gives
      // "-l top". Each name in the tables must therefore begin with "--".
      s += "complete -c quorin " + when + " -l " + std::string(option->name + 2);
      if (option->value != nullptr) {
        const std::string choices = choice_words(*option);
        // In fish -x demands a value and offers no files, while -r -F demands one and offers files
        // despite the general -f.
        if (!choices.empty()) s += " -x -a '" + choices + "'";
        else if (takes_a_file(*option)) s += " -r -F";
        else s += " -x";
      }
      s += std::string(" -d '") + fish_quoted_inside(option->help) + "'\n";
    }
    const std::string operands = operand_words(command);
    if (!operands.empty()) s += "complete -c quorin " + when + " -a '" + operands + "'\n";
  }
  s += "complete -c quorin -n '__fish_seen_subcommand_from help' -a '" + command_names() + "'\n";
  return s;
}

// The script is built whole before anything is written, so a refused shell name leaves standard
// output empty.
int quorin_completion(const CommandLine& line) {
  const QuorinCommand& self = COMMANDS[sizeof COMMANDS / sizeof COMMANDS[0] - 1];
  // The table allows at most one operand, so on a line read by quorin_main this catches the case
  // of none.
  if (line.operands.size() != 1) return refuse_command_line(self, "name the shell: bash, zsh or fish");
  const std::string& shell = line.operands[0];
  std::string script;
  if (shell == "bash") {
    script = bash_completion();
  } else if (shell == "zsh") {
    script = zsh_completion();
  } else if (shell == "fish") {
    script = fish_completion();
  } else {
    return refuse_command_line(self, "no completion for '" + shell + "': bash, zsh or fish");
  }
  console_write(script.data(), script.size());
  return QUORIN_DONE;
}

}  // namespace

// Lets callers outside this file's unnamed namespace read words by the table without running a
// subcommand. `words` begins after the subcommand's name.
int quorin_read_command_line(const QuorinCommand& command, const std::vector<std::string>& words,
                             CommandLine* line, bool* help) {
  return read_command_line(command, words, line, help);
}

// The array has no end marker, unlike the option tables, so callers must go by the count.
const QuorinCommand* quorin_commands(int* count) {
  *count = static_cast<int>(sizeof COMMANDS / sizeof COMMANDS[0]);
  return COMMANDS;
}

// The match is exact, case included. "help" and "--version" give null, as they are not in the
// table.
const QuorinCommand* quorin_find_command(const char* name) {
  for (const QuorinCommand& command : COMMANDS)
    if (std::strcmp(command.name, name) == 0) return &command;
  return nullptr;
}

// Finds the subcommand again from the raw arguments, stepping over -C and its directory: in
// "quorin -C board check email" the third argument, "check", decides. The first other word that is
// no subcommand ends the search, and the name stays plain "quorin".
int quorin_finish(int argc, char** argv, int status) {
  const QuorinCommand* command = nullptr;
  for (int a = 1; a < argc && command == nullptr; ++a) {
    if (std::strcmp(argv[a], "-C") == 0) {
      ++a;
      continue;
    }
    command = quorin_find_command(argv[a]);
    if (command == nullptr) break;
  }
  char name[32] = "quorin";
  if (command != nullptr) std::snprintf(name, sizeof name, "quorin %s", command->name);
  const bool check = command != nullptr && std::strcmp(command->name, "check") == 0;
  // check hands over 2 where the others hand over QUORIN_FAILED, because its status 1 already
  // tells of a damaged database.
  return console_finish(name, status, check ? 2 : QUORIN_FAILED);
}

int quorin_main(int argc, char** argv) {
  // -C DIR may stand anywhere before a "--"; it is taken out before the
  // subcommand sees its arguments, and applied before anything is opened.
  std::vector<std::string> args;
  // Each -C overwrites the one before and the change is made once, so "-C a -C b" works in b, not
  // in a/b.
  const char* directory = nullptr;
  bool options_ended = false;
  for (int a = 1; a < argc; ++a) {
    // The "--" is still passed on in `args`, since read_command_line needs it to split the
    // operands from the options.
    if (!options_ended && std::strcmp(argv[a], "--") == 0) options_ended = true;
    if (!options_ended && std::strcmp(argv[a], "-C") == 0) {
      if (a + 1 >= argc) {
        console_error_printf("quorin: -C needs a directory\n");
        return QUORIN_USAGE;
      }
      directory = argv[++a];
      continue;
    }
    args.push_back(argv[a]);
  }
  if (args.empty()) {
    // Said on standard error: a script that ran a bare quorin made a mistake.
    console_error_printf("%s", main_usage().c_str());
    return QUORIN_USAGE;
  }
  const std::string first = args[0];
  if (is_help(first.c_str())) {
    const std::string usage = main_usage();
    console_write(usage.data(), usage.size());
    return QUORIN_DONE;
  }
  if (first == "--version") {
    console_printf("quorin %s\n", SUITE_VERSION);
    return QUORIN_DONE;
  }
  if (first == "help") {
    std::vector<char*> words;
    // The pointers lead into the strings of `args`, which must not change while help() reads them.
    for (std::string& word : args) words.push_back(word.data());
    return help(static_cast<int>(words.size()), words.data());
  }
  const QuorinCommand* command = quorin_find_command(first.c_str());
  if (command == nullptr) return refuse_unknown(first.c_str());
  CommandLine line;
  bool asked_for_help = false;
  // Read before the change of directory, so that a mistyped option is refused, and --help
  // answered, even when DIR cannot be entered.
  const int parsed = read_command_line(
      *command, std::vector<std::string>(args.begin() + 1, args.end()), &line, &asked_for_help);
  if (parsed != QUORIN_DONE) return parsed;
  if (asked_for_help) {
    console_printf("%s", command->usage);
    return QUORIN_DONE;
  }
  // From here on relative file names, those given in the options included, are taken from DIR and
  // not from where quorin was started.
  if (directory != nullptr && chdir(directory) != 0) {
    console_error_printf("quorin: cannot work in %s: %s\n", directory, std::strerror(errno));
    return QUORIN_FAILED;
  }
  // Static because report_begin keeps the pointer and report_program hands it out later, possibly
  // after this function has returned.
  static char program[32];
  std::snprintf(program, sizeof program, "quorin %s", command->name);
  report_begin(program);
  // gives_json is asked as well because config, user, mail and files set line.json by an option of
  // their own, which shapes their normal output; held back, that output would be lost. --quiet
  // holds output only where it is a report, so an export's records still come out.
  if ((command->gives_json && line.json) || (line.quiet && command->output_is_a_report))
    return run_held(*command, line);
  return command->run(line);
}
