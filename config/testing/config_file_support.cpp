#include "config/testing/config_file_support.h"

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>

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

namespace {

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

}  // namespace

ScratchDirectory::~ScratchDirectory() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) return;
  if (path_.empty()) return;
  // Tests leave files, folders, links and FIFOs, some of them read-only.
  nftw(path_.c_str(), open_up, 16, FTW_PHYS);
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

int run_in_child(const std::function<int()>& body, int seconds) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

bool age_fixture(const char* name) {
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
  return utimensat(AT_FDCWD, name, times, 0) == 0;
}

LockHolder::LockHolder(const char* path, FileLockKind kind, const char* name) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    prctl(PR_SET_NAME, name);
    FileLock lock;
    const char answer = file_lock_take(path, kind, &lock, nullptr, 0) == 1 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 'n';
  holding_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

LockHolder::~LockHolder() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}
