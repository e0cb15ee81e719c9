// quorin sample: sample databases with realistic content, over the sample maker.
#include "tools/quorin/subcommands.h"
#include "tools/quorin/sample_maker.h"

int quorin_sample(int argc, char** argv) { return sampledb_main(argc, argv); }
