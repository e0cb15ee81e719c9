/*
 * Answers 0 for every pair, leaving files and string untouched.
 */
#include "store/record/journal.h"

int journal_recover(const char*, const char*, std::string*) { return 0; }
