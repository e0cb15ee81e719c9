// quorin check: the checker of a board database, over the checking library.
#include "tools/dbcheck/dbcheck.h"
#include "tools/quorin/subcommands.h"

const char CHECK_USAGE[] =
    "usage: quorin check [NAME | INDEX DATA]\n"
    "Checks a board database and changes nothing.\n"
    "  (no arguments)  check dload, email and account in the board directory\n"
    "  NAME            check NAME.idx with NAME.dat\n"
    "  INDEX DATA      check the index file INDEX with the data file DATA\n"
    "Exit status: 0 sound, 1 damaged, 2 cannot be read.\n";

int quorin_check(int argc, char** argv) { return dbcheck_main(argc, argv); }
