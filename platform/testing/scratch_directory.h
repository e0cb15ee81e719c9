// A scratch directory for a test: made fresh, worked in (unless told
// otherwise) and removed with everything the test left in it.
#pragma once

#include <string>
#include <vector>

struct ScratchOptions {
  // Work inside the directory until it is destroyed, then go back.
  bool enter = true;
  // Under /dev/shm where the system has it: for tests that bring every
  // write to the disk, which would take most of their time on a real one.
  bool in_memory = false;
};

class ScratchDirectory {
 public:
  // A new directory named after `prefix` under the temporary folder.
  explicit ScratchDirectory(const char* prefix = "scratch", ScratchOptions options = {});
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  // True when the directory was made (and entered, if asked).
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string previous_;
  std::string path_;
  bool ok_ = false;
};

// The names in the directory other than "." and "..", sorted.
std::vector<std::string> directory_names(const char* path = ".");

// Removes `path` and, for a directory, everything in it, read-only folders
// too; links are removed, never followed. True when nothing is left.
bool remove_tree(const std::string& path);
