#include "tools/quorin/action_words.h"

#include <cstring>
#include <sstream>

#include "tools/quorin/progress.h"
#include "records/record_form.h"

int action_words_read(const CommandLine& line, const char* actions, ActionWords* out) {
  if (line.operands.empty()) return refuse("which? %s", actions);
  out->action = line.operands[0];
  out->operands.assign(line.operands.begin() + 1, line.operands.end());
  out->options = line.values;
  for (const std::string& flag : line.flags) out->options[flag] = "";
  return QUORIN_DONE;
}

int action_words_check(const ActionWords& words, const char* allowed, int least, int most,
                       const char* operands_wanted) {
  for (const auto& [name, value] : words.options) {
    std::istringstream list(allowed);
    std::string word;
    bool found = false;
    while (list >> word) found = found || word == name;
    if (!found) {
      return refuse("%s is not an option of %s %s", name.c_str(), report_program(),
                    words.action.c_str());
    }
  }
  const long count = static_cast<long>(words.operands.size());
  if (count < least || (most >= 0 && count > most)) {
    if (count > 0 && most >= 0 && count > most)
      return refuse("%s takes %s; '%s' is one word too many", words.action.c_str(),
                    operands_wanted, words.operands[most].c_str());
    return refuse("%s takes %s", words.action.c_str(), operands_wanted);
  }
  return QUORIN_DONE;
}

bool action_number(const std::string& text, const char* what, long least, long most,
                   long* value) {
  int64_t number = 0;
  if (!record_form_whole_number(text, &number) || number < least || number > most) {
    refuse("%s takes a whole number from %ld to %ld, not '%s'", what, least, most, text.c_str());
    return false;
  }
  *value = static_cast<long>(number);
  return true;
}
