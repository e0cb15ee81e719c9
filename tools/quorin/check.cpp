// quorin check: the checker of a board database, over the checking library.
#include "tools/dbcheck/dbcheck.h"
#include "tools/quorin/subcommands.h"

int quorin_check(int argc, char** argv) { return dbcheck_main(argc, argv); }
