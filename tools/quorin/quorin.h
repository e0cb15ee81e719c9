// quorin: the suite's own command, for the work the DOS programs never did
// (configuration from scripts, checks, exports, repairs). One program with
// subcommands in the manner of git: `quorin SUBCOMMAND [OPTIONS]`,
// `quorin help [SUBCOMMAND]`, `quorin SUBCOMMAND --help`.
//
// Every subcommand works on the board directory: the current directory, or
// the one named by `-C DIR` (given before or after the subcommand's name).
// Data goes to standard output, messages to standard error, and the exit
// status is 0 only when the job was done: 1 when it failed, 2 for a command
// line that was refused before anything was opened.
#pragma once

#include <string>
#include <vector>

#include "tools/quorin/command_line.h"

// An option of a subcommand as its command line gives it: `--name VALUE` or
// `--name=VALUE` when `value` names what it takes, a flag when it is null.
// `dash` says what a lone "-" given as its value stands for: a file of that
// name; standard input, which the subcommand reads when it is given "-"
// (quorin_read_standard_input); or standard output, where the subcommand
// writes when the option is not given, and so the frame leaves it out.
enum QuorinDash { DASH_IS_A_NAME, DASH_IS_STDIN, DASH_IS_STDOUT };
struct QuorinOption {
  const char* name;   // "--format"
  const char* value;  // "json|csv|sqlite", or null for a flag
  const char* help;   // one line, for the completions
  QuorinDash dash;
};

// A subcommand: its name, a one-line summary for `quorin help`, the usage
// text its --help prints, its options (ended by one with a null name), the
// most operands it takes (words that are not options; -1 for any number)
// and its entry. The frame reads the command line with these, so that
// every subcommand takes --opt=VALUE and --opt VALUE, -h and --help, "--"
// to end the options and --quiet, and refuses what it does not take in
// one way; `run` then gets that command line read (command_line.h), with
// -C applied and report_begin called with "quorin NAME".
//
// A new subcommand is its usage text, its options and operands in the
// table of quorin.cpp, and its `run`; nothing else in the frame changes.
struct QuorinCommand {
  const char* name;
  const char* summary;
  const char* usage;
  int (*run)(const CommandLine& line);
  const QuorinOption* options;
  int operands_max;
  // What --quiet keeps back: whether the subcommand's standard output is
  // a report on a job done (kept back unless the job failed) rather than
  // the data the command line asked for (never kept back).
  bool output_is_a_report;
  // Whether it takes --json: its summary as one JSON object on standard
  // output in place of its report (quorin_summary_give).
  bool gives_json;
};

// The subcommands in the order `quorin help` lists them.
const QuorinCommand* quorin_commands(int* count);
const QuorinCommand* quorin_find_command(const char* name);

// Reads `words` (those after the subcommand's name) by the table's line of
// `command`, as the program does before it runs the subcommand: QUORIN_DONE
// with `line` filled and `help` telling whether -h or --help was given, or
// QUORIN_USAGE after one line on standard error naming what was refused.
int quorin_read_command_line(const QuorinCommand& command, const std::vector<std::string>& words,
                             CommandLine* line, bool* help);

// The program. Returns the exit status.
int quorin_main(int argc, char** argv);
// Ends the program's output (console_finish) for these arguments and the
// status quorin_main gave: names it "quorin config" when they name a
// subcommand, else "quorin". Lost output makes a done job's status 1, and 2
// for check, whose 1 says the database is damaged.
int quorin_finish(int argc, char** argv, int status);
