/*
 * Runs the checker as a program, its result the exit status.
 */
#include "tools/dbcheck/dbcheck.h"

int main(int argc, char** argv) { return dbcheck_main(argc, argv); }
