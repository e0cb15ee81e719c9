#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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

}  // namespace

void fuzz_enter_scratch_dir() {
  static bool entered = false;
  if (entered) return;
  // Memory-backed when the system has it: the targets flush and commit
  // their files on every run, and on a disk that would dominate the time.
  char shm_pattern[] = "/dev/shm/suite_fuzz.XXXXXX";
  char tmp_pattern[] = "/tmp/suite_fuzz.XXXXXX";
  char* pattern = access("/dev/shm", W_OK) == 0 ? shm_pattern : tmp_pattern;
  if (mkdtemp(pattern) && chdir(pattern) == 0) {
    entered = true;
    scratch_dir = pattern;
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
