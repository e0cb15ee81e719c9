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

constexpr int QUORIN_DONE = 0;
constexpr int QUORIN_FAILED = 1;
constexpr int QUORIN_USAGE = 2;

// A subcommand: its name, a one-line summary for `quorin help`, the usage
// text its --help prints, and its entry. `run` gets the arguments after the
// subcommand's name (argv[0] is the name itself) with -C already applied.
struct QuorinCommand {
  const char* name;
  const char* summary;
  const char* usage;
  int (*run)(int argc, char** argv);
};

// The subcommands in the order `quorin help` lists them.
const QuorinCommand* quorin_commands(int* count);
const QuorinCommand* quorin_find_command(const char* name);

// The program. Returns the exit status.
int quorin_main(int argc, char** argv);
// Ends the program's output (console_finish) for these arguments and the
// status quorin_main gave: names it "quorin config" when they name a
// subcommand, else "quorin". Lost output makes a done job's status 1, and 2
// for check, whose 1 says the database is damaged.
int quorin_finish(int argc, char** argv, int status);
