// Helpers for tests that touch tarnex.dat: fixture files written and read
// with plain POSIX calls (and the platform's scratch working directory).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/scratch_directory.h"

// Writes the file in place (the same file, truncated), as a program that
// does not replace files would.
inline bool write_fixture(const char* name, const std::vector<uint8_t>& bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const ssize_t put = write(fd, bytes.data(), bytes.size());
  close(fd);
  return put == static_cast<ssize_t>(bytes.size());
}

inline bool file_exists(const char* name) {
  struct stat info;
  return stat(name, &info) == 0;
}

inline std::vector<uint8_t> read_fixture(const char* name) {
  std::vector<uint8_t> bytes;
  const int fd = open(name, O_RDONLY);
  if (fd < 0) return bytes;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  close(fd);
  return bytes;
}


// Runs `body` in a child process; its return value is the child's exit
// status. Gives that status, -1 when the child had not ended after
// `seconds` (it is killed then: a test of something that must not wait
// fails instead of hanging), or 1000 + the signal that ended it.
int run_in_child(const std::function<int()>& body, int seconds = 5);

// Dates a fixture file back to the year 2000: a file written long before
// the test, so that any write the test makes later shows in its times.
bool age_fixture(const char* name);

// A child process, named `name`, that holds a lock of `kind` on `path`
// until the holder is destroyed.
class LockHolder {
 public:
  LockHolder(const char* path, FileLockKind kind, const char* name);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};
