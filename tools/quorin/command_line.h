// What a subcommand of quorin gets from the frame and gives back: its
// command line read once by the table of quorin.cpp, the exit statuses, and
// the summary it hands the frame for --json. A subcommand includes this
// header and never quorin.h, so that the frame may list every subcommand
// without any of them reaching back up to it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

constexpr int QUORIN_DONE = 0;
constexpr int QUORIN_FAILED = 1;
constexpr int QUORIN_USAGE = 2;

// A command line as the table has read it, the options already checked
// against the subcommand's line of the table: nothing here is an option it
// does not take, and every option that takes a value has one.
struct CommandLine {
  // The words that are not options, in order, those after "--" included.
  // For a subcommand with a fixed number of them, a word that would read
  // as an option ("-x", given after "--") is given as a path in the
  // current directory ("./-x"); for one that starts with an action (config,
  // user, mail, files) the words are as given.
  std::vector<std::string> operands;
  // Each option given that takes a value, by its name ("--format"), with
  // the value given last. An option whose "-" stands for standard output
  // is left out when given "-": that is where its output goes without it.
  std::map<std::string, std::string> values;
  // Each option given that takes no value, by its name ("--replace").
  std::set<std::string> flags;
  bool quiet = false;  // --quiet: the frame keeps the report back
  bool json = false;   // --json, the frame's or the subcommand's own
};

// Whether the flag `name` ("--force") was given.
bool command_flag(const CommandLine& line, const char* name);
// The value given to `name` ("--output"), or null when it was not given.
const char* command_value(const CommandLine& line, const char* name);
// The first operand, or null when none was given.
const char* command_operand(const CommandLine& line);

// A subcommand's summary as a JSON object (one line, no line end), given
// once its job is done or has failed as far as it went. The frame prints
// it in place of what the subcommand says on standard output when the
// command line asked for --json, and drops it otherwise.
void quorin_summary_give(const std::string& object);
// For the frame: forgets a summary given before, and then takes the one
// given since (false when none was).
void quorin_summary_forget();
bool quorin_summary_take(std::string* object);

// Where a file to read is named "-": all of standard input, read to its
// end (a pipe cannot be read twice or measured). False when it could not
// be read, with errno telling why.
bool quorin_read_standard_input(std::string* bytes);
// The name a message gives standard input.
constexpr char STANDARD_INPUT_NAME[] = "standard input";
