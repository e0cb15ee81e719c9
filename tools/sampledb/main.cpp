/*
 * Hands the arguments to sampledb_main and exits with its status.
 */
#include "tools/sampledb/sampledb.h"

int main(int argc, char** argv) { return sampledb_main(argc, argv); }
