// The command line of a subcommand whose first operand names an action
// (quorin user set ..., quorin files add ...), as the action, its options
// and its own operands: read here once for user, mail and files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/quorin/command_line.h"

struct ActionWords {
  std::string action;
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;  // a flag's value is ""

  bool has(const char* option) const { return options.count(option) != 0; }
  const std::string& value(const char* option) const { return options.at(option); }
};

// The action (the first operand), its operands (the others) and every
// option given, a flag with the value "". QUORIN_DONE; QUORIN_USAGE after
// refusing, when no action is named (`actions` lists them for the message).
int action_words_read(const CommandLine& line, const char* actions, ActionWords* out);

// Refuses, for the action, each option given that is not in `allowed` (a
// list of names separated by blanks) and operands outside `least` to
// `most` (-1: any number). QUORIN_DONE or QUORIN_USAGE after refusing.
int action_words_check(const ActionWords& words, const char* allowed, int least, int most,
                       const char* operands_wanted);

// A whole number of `option` (or of an operand) from `least` to `most`;
// false after refusing it.
bool action_number(const std::string& text, const char* what, long least, long most,
                   long* value);
