#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string scratch_dir;

// At a normal exit the scratch directory goes away with its files (the
// targets make files only, never folders). After a crash it stays, which
// helps to look at what the input left behind.
void remove_scratch_dir() {
  if (scratch_dir.empty()) return;
  if (DIR* dir = opendir(scratch_dir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((scratch_dir + "/" + name).c_str());
    }
    closedir(dir);
  }
  if (chdir("/") == 0) rmdir(scratch_dir.c_str());
}

// Scratch directories are named after their process. A run that ends by a
// crash or a timeout cannot remove its own, so each new run removes those of
// processes that no longer exist.
constexpr char SCRATCH_PREFIX[] = "suite_fuzz.";

void remove_dead_scratch_dirs(const std::string& parent) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind(SCRATCH_PREFIX, 0) != 0) continue;
    long pid = strtol(name.c_str() + sizeof SCRATCH_PREFIX - 1, nullptr, 10);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::string path = parent + "/" + name;
    if (DIR* inner = opendir(path.c_str())) {
      while (dirent* file = readdir(inner)) {
        std::string file_name = file->d_name;
        if (file_name != "." && file_name != "..") unlink((path + "/" + file_name).c_str());
      }
      closedir(inner);
    }
    rmdir(path.c_str());
  }
  closedir(dir);
}

}  // namespace

void fuzz_enter_scratch_dir() {
  static bool entered = false;
  if (entered) return;
  // Memory-backed when the system has it: the targets flush and commit
  // their files on every run, and on a disk that would dominate the time.
  std::string parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  remove_dead_scratch_dirs(parent);
  std::string pattern =
      parent + "/" + SCRATCH_PREFIX + std::to_string(static_cast<long>(getpid())) + ".XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (mkdtemp(path.data()) && chdir(path.data()) == 0) {
    entered = true;
    scratch_dir = path.data();
    atexit(remove_scratch_dir);
  }
}

bool fuzz_write_file(const char* path, const uint8_t* bytes, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = size == 0 || write(fd, bytes, size) == static_cast<ssize_t>(size);
  close(fd);
  return ok;
}

bool fuzz_read_file(const char* path, std::string* out) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  out->clear();
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) out->append(chunk, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

void fuzz_quiet_stderr(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::string((*argv)[i]).rfind("-close_fd_mask=", 0) == 0) return;
  }
  // libFuzzer reads its flags after this returns; the new vector lives as
  // long as the process.
  static std::vector<char*> words;
  static char quiet[] = "-close_fd_mask=2";
  words.assign(*argv, *argv + *argc);
  words.insert(words.begin() + 1, quiet);
  words.push_back(nullptr);
  *argc += 1;
  *argv = words.data();
}
