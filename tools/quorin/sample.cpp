// quorin sample: sample databases with realistic content, over the sample maker.
#include "tools/quorin/subcommands.h"
#include "tools/sampledb/sampledb.h"

const char SAMPLE_USAGE[] =
    "usage: quorin sample [--records N] [--seed S] [--only dload|email|account]\n"
    "Makes sample dload, email and account databases (or one) in the board\n"
    "directory. The same seed always gives the same bytes.\n";

int quorin_sample(int argc, char** argv) { return sampledb_main(argc, argv); }
