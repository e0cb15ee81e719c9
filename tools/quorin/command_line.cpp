/*
 * Looks up options and operands in a parsed command line, keeps one summary in process-wide state
 * until it is replaced or forgotten, and reads standard input to its end.
 */
#include "tools/quorin/command_line.h"

#include <unistd.h>

#include <cerrno>

namespace {

std::string given_summary;
// Kept apart from the text, so that an empty summary still counts as given.
bool summary_given = false;

}  // namespace

bool command_flag(const CommandLine& line, const char* name) {
  return line.flags.count(name) != 0;
}

// The pointer is into `line` and must not outlive it; null means not given, unlike an empty value.
const char* command_value(const CommandLine& line, const char* name) {
  const auto found = line.values.find(name);
  return found == line.values.end() ? nullptr : found->second.c_str();
}

const char* command_operand(const CommandLine& line) {
  return line.operands.empty() ? nullptr : line.operands[0].c_str();
}

void quorin_summary_give(const std::string& object) {
  given_summary = object;
  summary_given = true;
}

void quorin_summary_forget() {
  given_summary.clear();
  summary_given = false;
}

bool quorin_summary_take(std::string* object) {
  if (!summary_given) return false;
  *object = given_summary;
  return true;
}

bool quorin_read_standard_input(std::string* bytes) {
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // `bytes` keeps what arrived before the failure.
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(buffer, static_cast<size_t>(got));
  }
}
