#include "tools/quorin/action_words.h"

#include <cstring>
#include <sstream>

#include "tools/quorin/progress.h"
#include "tools/quorin/quorin.h"
#include "records/record_form.h"

int action_words_read(int argc, char** argv, const char* actions, ActionWords* out) {
  if (argc < 2) return refuse("which? %s", actions);
  const QuorinCommand* command = quorin_find_command(argv[0]);
  out->action = argv[1];
  int a = 2;
  for (; a < argc && std::strcmp(argv[a], "--") != 0; ++a) {
    const char* name = argv[a];
    bool takes_value = false;
    for (const QuorinOption* option = command != nullptr ? command->options : nullptr;
         option != nullptr && option->name != nullptr; ++option) {
      if (std::strcmp(option->name, name) == 0) takes_value = option->value != nullptr;
    }
    if (takes_value && a + 1 < argc) {
      out->options[name] = argv[++a];
    } else {
      out->options[name] = "";
    }
  }
  for (++a; a < argc; ++a) out->operands.push_back(argv[a]);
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
