// quorin sample: sample databases with realistic content, over the sample maker.
#include "tools/quorin/subcommands.h"
#include "tools/quorin/sample_maker.h"

int quorin_sample(const CommandLine& line) { return sample_run(line); }
