#include <cstdio>

#include "platform/platform.h"
#include "tools/maildump/maildump.h"

int main(int argc, char** argv) {
  // A listing that goes to a file or a pipe is written 64 KiB at a time
  // rather than in the C library's pieces of a few KiB.
  static char output_buffer[64 * 1024];
  if (!console_output_is_terminal()) setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  int early = program_arguments(argc, argv, "maildump",
                                "usage: maildump\n"
                                "Shows the mail in email.dat (index email.idx) of the current\n"
                                "directory, for one user or for all; asks whose mail to show.\n");
  if (early != -1) return console_finish("maildump", early);
  return console_finish("maildump", maildump_run());
}
