// The words the frame hands a subcommand whose first operand names an
// action (quorin user set ..., quorin files add ...): the action, then each
// option given as "--name" or "--name VALUE", then "--" and the action's
// own operands. Read here once for user, mail and files.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ActionWords {
  std::string action;
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;  // a flag's value is ""

  bool has(const char* option) const { return options.count(option) != 0; }
  const std::string& value(const char* option) const { return options.at(option); }
};

// Reads `argv` as the frame gives it for the subcommand named argv[0].
// QUORIN_DONE; QUORIN_USAGE after refusing, when no action is named.
int action_words_read(int argc, char** argv, const char* actions, ActionWords* out);

// Refuses, for the action, each option given that is not in `allowed` (a
// list of names separated by blanks) and operands outside `least` to
// `most` (-1: any number). QUORIN_DONE or QUORIN_USAGE after refusing.
int action_words_check(const ActionWords& words, const char* allowed, int least, int most,
                       const char* operands_wanted);

// A whole number of `option` (or of an operand) from `least` to `most`;
// false after refusing it.
bool action_number(const std::string& text, const char* what, long least, long most,
                   long* value);
