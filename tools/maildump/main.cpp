#include "platform/platform.h"
#include "tools/maildump/maildump.h"

int main(int argc, char** argv) {
  int early = program_arguments(argc, argv, "maildump",
                                "usage: maildump\n"
                                "Shows the mail in email.dat (index email.idx) of the current\n"
                                "directory, for one user or for all; asks whose mail to show.\n");
  if (early != -1) return early;
  return maildump_run();
}
