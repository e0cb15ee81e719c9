#include <cstdio>

#include "platform/platform.h"
#include "tools/dloaddump/dloaddump.h"

int main(int argc, char** argv) {
  // A listing that goes to a file or a pipe is written 64 KiB at a time
  // rather than in the C library's pieces of a few KiB.
  static char output_buffer[64 * 1024];
  if (!console_output_is_terminal()) setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  int early = program_arguments(argc, argv, "dloaddump",
                                "usage: dloaddump\n"
                                "Lists dload.dat (index dload.idx) of the current directory on\n"
                                "standard output and writes the comma-separated dump dload.dmp.\n");
  if (early != -1) return console_finish("dloaddump", early);
  return console_finish("dloaddump", dloaddump_run());
}
