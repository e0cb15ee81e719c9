#include "config/testing/config_file_support.h"

#include <dirent.h>

#include <algorithm>

std::vector<std::string> directory_names(const char* path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path);
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

ScratchDirectory::~ScratchDirectory() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) return;
  if (path_.empty()) return;
  // The tests leave only plain files behind.
  for (const std::string& name : directory_names(path_.c_str())) {
    unlink((path_ + "/" + name).c_str());
  }
  rmdir(path_.c_str());
}
