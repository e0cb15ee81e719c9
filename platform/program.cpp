// The command line of the suite's programs, which take no arguments, and
// the terminal that the full-screen ones need.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/session.h"

#ifndef SUITE_VERSION
#define SUITE_VERSION "unknown"
#endif

void program_start() {
  // A file-size limit makes a write fail, reported like any other, instead
  // of ending the program in the middle of a file.
  signal(SIGXFSZ, SIG_IGN);
}

int program_arguments(int argc, char** argv, const char* name, const char* usage) {
  program_start();
  if (argc <= 1) return -1;
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    size_t length = strlen(usage);
    console_write(usage, length);
    if (length == 0 || usage[length - 1] != '\n') console_write("\n", 1);
    console_flush();
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    console_printf("%s %s\n", name, SUITE_VERSION);
    console_flush();
    return 0;
  }
  console_error_printf("usage: %s (takes no arguments; --help, --version)\n", name);
  return 2;
}

int program_terminal_check(const char* name) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return -1;
  char why[200];
  if (terminal_can_show_screen(why, sizeof why)) return -1;
  console_error_printf("%s: %s; set TERM to the terminal's type\n", name, why);
  return 1;
}
