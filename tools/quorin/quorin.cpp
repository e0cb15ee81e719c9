#include "tools/quorin/quorin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "tools/dbcheck/dbcheck.h"
#include "tools/quorin/subcommands.h"
#include "tools/sampledb/sampledb.h"

#ifndef SUITE_VERSION
#define SUITE_VERSION "unknown"
#endif

namespace {

const QuorinCommand COMMANDS[] = {
    {"config", "show, change, export and import tarnex.dat's settings by name",
     CONFIG_USAGE, quorin_config},
    {"check", "check a board database's index and data file; changes nothing",
     DBCHECK_USAGE, quorin_check},
    {"sample", "make sample dload, email and account databases", SAMPLE_MAKER_USAGE,
     quorin_sample},
    {"export", "write a database's records as JSON Lines, CSV or SQLite", EXPORT_USAGE,
     quorin_export},
    {"import", "build a database from its JSON Lines or CSV export", IMPORT_USAGE,
     quorin_import},
    {"repair", "rebuild a damaged index from the entries that survive in it", REPAIR_USAGE,
     quorin_repair},
    {"compact", "rewrite a database without the room of deleted and moved records",
     COMPACT_USAGE, quorin_compact},
    {"report", "the board at a glance: a page of charts, a bulletin, a summary",
     REPORT_USAGE, quorin_report},
};

constexpr char MAIN_USAGE_HEAD[] =
    "usage: quorin [-C DIR] SUBCOMMAND [OPTIONS]\n"
    "       quorin help [SUBCOMMAND]\n"
    "The QUORIN sysop tools from scripts. Works on the board directory: the\n"
    "current directory, or DIR with -C.\n"
    "\n"
    "Subcommands:\n";

void print_main_usage() {
  console_printf("%s", MAIN_USAGE_HEAD);
  for (const QuorinCommand& command : COMMANDS)
    console_printf("  %-10s %s\n", command.name, command.summary);
  console_printf("\nquorin SUBCOMMAND --help tells more of each.\n");
}

bool is_help(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int refuse_unknown(const char* name) {
  console_error_printf("quorin: '%s' is not a subcommand (quorin help lists them)\n", name);
  return QUORIN_USAGE;
}

int help(int argc, char** argv) {
  if (argc < 2) {
    print_main_usage();
    return QUORIN_DONE;
  }
  const QuorinCommand* command = quorin_find_command(argv[1]);
  if (command == nullptr) return refuse_unknown(argv[1]);
  console_printf("%s", command->usage);
  return QUORIN_DONE;
}

}  // namespace

const QuorinCommand* quorin_commands(int* count) {
  *count = static_cast<int>(sizeof COMMANDS / sizeof COMMANDS[0]);
  return COMMANDS;
}

const QuorinCommand* quorin_find_command(const char* name) {
  for (const QuorinCommand& command : COMMANDS)
    if (std::strcmp(command.name, name) == 0) return &command;
  return nullptr;
}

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
  return console_finish(name, status, check ? 2 : QUORIN_FAILED);
}

int quorin_main(int argc, char** argv) {
  // -C DIR may stand anywhere before a "--"; it is taken out before the
  // subcommand sees its arguments, and applied before anything is opened.
  std::vector<char*> args;
  const char* directory = nullptr;
  bool options_ended = false;
  for (int a = 1; a < argc; ++a) {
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
    print_main_usage();
    return QUORIN_USAGE;
  }
  const char* first = args[0];
  if (is_help(first)) {
    print_main_usage();
    return QUORIN_DONE;
  }
  if (std::strcmp(first, "--version") == 0) {
    console_printf("quorin %s\n", SUITE_VERSION);
    return QUORIN_DONE;
  }
  if (std::strcmp(first, "help") == 0) return help(static_cast<int>(args.size()), args.data());
  const QuorinCommand* command = quorin_find_command(first);
  if (command == nullptr) return refuse_unknown(first);
  if (args.size() == 2 && is_help(args[1])) {
    console_printf("%s", command->usage);
    return QUORIN_DONE;
  }
  if (directory != nullptr && chdir(directory) != 0) {
    console_error_printf("quorin: cannot work in %s: %s\n", directory, std::strerror(errno));
    return QUORIN_FAILED;
  }
  args.push_back(nullptr);
  return command->run(static_cast<int>(args.size() - 1), args.data());
}
