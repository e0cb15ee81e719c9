#include "platform/platform.h"
#include "tools/dloaddump/dloaddump.h"

int main(int argc, char** argv) {
  int early = program_arguments(argc, argv, "dloaddump",
                                "usage: dloaddump\n"
                                "Lists dload.dat (index dload.idx) of the current directory on\n"
                                "standard output and writes the comma-separated dump dload.dmp.\n");
  if (early != -1) return early;
  return dloaddump_run();
}
