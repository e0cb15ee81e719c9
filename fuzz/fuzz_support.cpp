#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

void fuzz_enter_scratch_dir() {
  static bool entered = false;
  if (entered) return;
  char pattern[] = "/tmp/suite_fuzz.XXXXXX";
  if (mkdtemp(pattern) && chdir(pattern) == 0) entered = true;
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
