// The rollback journal of the changes made in place to a pair: what the
// next suite program to open the pair puts back after a crash.
#pragma once

#include <string>

// 0: no journal; 1: rolled back (*said tells what, in one line); -1: failed (*said says why)
int journal_recover(const char* index_path, const char* data_path, std::string* said);
