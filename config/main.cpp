// tarnex: edits the host's configuration file tarnex.dat in the current
// directory through full-screen forms.
#include "config/main_loop.h"
#include "platform/platform.h"

namespace {

const char USAGE[] =
    "usage: tarnex\n"
    "Edits the QUORIN host configuration file tarnex.dat in the current\n"
    "directory through full-screen menus and forms. A missing file is\n"
    "created with default values at \"Save and exit\".\n";

}  // namespace

int main(int argc, char** argv) {
  const int status = program_arguments(argc, argv, "tarnex", USAGE);
  if (status >= 0) return console_finish("tarnex", status);
  const int terminal = program_terminal_check("tarnex");
  if (terminal >= 0) return console_finish("tarnex", terminal);
  return console_finish("tarnex", tarnex_run());
}
