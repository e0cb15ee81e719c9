/*
 * Entry point of a console program: the argument check and then the terminal check may each end it
 * early, -1 meaning carry on, and whichever status results leaves through console_finish.
 */
#include "platform/platform.h"
#include "tools/acctinfo/acctinfo.h"

int main(int argc, char** argv) {
  int early = program_arguments(argc, argv, "acctinfo",
                                "usage: acctinfo\n"
                                "Exports chosen fields of the accounts in account.dat (index\n"
                                "account.idx) of the current directory to a delimited text file\n"
                                "and can reset the monthly logon counts; asks for everything.\n");
  if (early != -1) return console_finish("acctinfo", early);
  early = program_terminal_check("acctinfo");
  if (early != -1) return console_finish("acctinfo", early);
  return console_finish("acctinfo", acctinfo_run());
}
