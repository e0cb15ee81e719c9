/*
 * Makes, enters and deletes temporary directories for tests. The constructor picks a base folder,
 * lets mkdtemp create a unique name there and may change the working directory, which the whole
 * process shares; the destructor goes back first and then hands the tree to remove_tree. That
 * walks it twice, first to open permissions and then to delete from the bottom up.
 */
#include "platform/testing/scratch_directory.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// The depth-first walk reports a folder after its contents, as FTW_DP, so rmdir comes once its
// entries have been dealt with. Errors are dropped and 0 keeps the walk going; remove_tree checks
// the outcome.
int remove_entry(const char* path, const struct stat*, int type, FTW*) {
  if (type == FTW_DP) {
    chmod(path, 0700);  // a folder a test made read-only
    rmdir(path);
    return 0;
  }
  unlink(path);
  return 0;
}

int open_up(const char* path, const struct stat*, int type, FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, 0700);
  return 0;
}

std::string temporary_folder(bool in_memory) {
  if (in_memory && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* base = getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

ScratchDirectory::ScratchDirectory(const char* prefix, ScratchOptions options) {
  const std::string pattern = temporary_folder(options.in_memory) + "/" + prefix + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return;
  path_ = name.data();
  if (!options.enter) {
    ok_ = true;
    return;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return;
  previous_ = cwd;
  ok_ = chdir(path_.c_str()) == 0;
}

ScratchDirectory::~ScratchDirectory() {
  // Leaves the directory before deleting it; if the way back fails, the tree stays.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) return;
  if (!path_.empty()) remove_tree(path_);
}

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

bool remove_tree(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return true;
  if (!S_ISDIR(status.st_mode)) return unlink(path.c_str()) == 0;
  // Tests leave files, folders, links and FIFOs, some of them read-only.
  nftw(path.c_str(), open_up, 16, FTW_PHYS);
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return lstat(path.c_str(), &status) != 0;
}
