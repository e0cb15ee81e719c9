// Advisory locks between the suite's programs, and who holds one.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/session.h"

namespace {

// The lock covers every byte up to the mark; the mark is the byte after.
// A program that locks the whole file the classic way meets both.
constexpr off_t MARK_OFFSET = INT64_MAX - 1;
constexpr int TAKE_ATTEMPTS = 8;

struct flock lock_range(short type, off_t start, off_t length) {
  struct flock range;
  memset(&range, 0, sizeof range);
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return range;
}

short lock_type(FileLockKind kind) { return kind == LOCK_EXCLUSIVE ? F_WRLCK : F_RDLCK; }

int control(int fd, int command, struct flock* range) {
  int result;
  do {
    result = fcntl(fd, command, range);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Sets the lock itself: an open file description lock where the kernel has
// them, else a classic one. 1, 0 on a conflict, -1.
int set_lock(int fd, FileLockKind kind) {
  struct flock range = lock_range(lock_type(kind), 0, MARK_OFFSET);
  int result = control(fd, F_OFD_SETLK, &range);
  if (result < 0 && errno == EINVAL) {
    range = lock_range(lock_type(kind), 0, MARK_OFFSET);
    result = control(fd, F_SETLK, &range);
  }
  if (result == 0) return 1;
  return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

void copy_text(char* out, size_t size, const char* text) {
  if (size == 0) return;
  snprintf(out, size, "%s", text);
}

// "acctinfo (pid 1234)" for a process, from its command name.
void name_process(pid_t pid, char* out, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
  char name[64] = "";
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got = read(fd, name, sizeof name - 1);
    close(fd);
    if (got > 0) {
      name[got] = '\0';
      name[strcspn(name, "\n")] = '\0';
    }
  }
  if (size > 0) {
    snprintf(out, size, "%s (pid %d)", name[0] != '\0' ? name : "another program",
             static_cast<int>(pid));
  }
}

// The one process other than this that has the file open, or 0 when there
// is none or more than one.
pid_t only_other_opener(const struct stat& file) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t found = 0;
  bool several = false;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(processes)) {
    char* end;
    const long pid = strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    char folder[64];
    snprintf(folder, sizeof folder, "/proc/%ld/fd", pid);
    DIR* descriptors = opendir(folder);
    if (descriptors == nullptr) continue;
    bool opened = false;
    while (const dirent* fd = readdir(descriptors)) {
      if (fd->d_name[0] == '.') continue;
      char link[64 + sizeof fd->d_name];
      snprintf(link, sizeof link, "%s/%s", folder, fd->d_name);
      struct stat status;
      if (stat(link, &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino) {
        opened = true;
        break;
      }
    }
    closedir(descriptors);
    if (!opened) continue;
    if (found != 0) several = true;
    found = static_cast<pid_t>(pid);
  }
  closedir(processes);
  return several ? 0 : found;
}

// How long a holder of this suite may take between its lock and its mark:
// a few system calls, waited for in short steps.
constexpr int MARK_LOOKS = 20;
constexpr useconds_t MARK_LOOK_GAP_US = 500;

// What is known of the lock that kept `kind` out of the file open on `fd`:
// 1 when it still stands, 0 when it is gone (released meanwhile), -1 when
// that cannot be told. A classic lock also gives its process in *pid.
int lock_standing(int fd, FileLockKind kind, pid_t* pid) {
  struct flock range = lock_range(lock_type(kind), 0, MARK_OFFSET);
  if (control(fd, F_OFD_GETLK, &range) != 0) return -1;
  *pid = range.l_pid > 0 ? range.l_pid : 0;
  return range.l_type != F_UNLCK ? 1 : 0;
}

// The process that holds the mark, 0 for none.
pid_t mark_holder(int fd, FileLockKind kind) {
  struct flock range = lock_range(lock_type(kind), MARK_OFFSET, 1);
  if (control(fd, F_GETLK, &range) == 0 && range.l_type != F_UNLCK && range.l_pid > 0)
    return range.l_pid;
  return 0;
}

// Names the holder of a lock that kept `kind` out of the file open on `fd`.
// False when that lock is gone by now, so that the caller may try again.
bool name_holder(int fd, FileLockKind kind, char* holder, size_t holder_size) {
  // A classic lock names its process; a holder of this suite leaves one on
  // the mark just after it takes its lock, so a mark not there yet is
  // waited for while the lock stands.
  for (int look = 0; look < MARK_LOOKS; ++look) {
    pid_t pid = 0;
    const int standing = lock_standing(fd, kind, &pid);
    if (standing == 0) return false;
    if (pid == 0) pid = mark_holder(fd, kind);
    if (pid != 0) {
      name_process(pid, holder, holder_size);
      return true;
    }
    if (standing < 0) break;
    usleep(MARK_LOOK_GAP_US);
  }
  struct stat file;
  const pid_t opener = fstat(fd, &file) == 0 ? only_other_opener(file) : 0;
  if (opener != 0) {
    name_process(opener, holder, holder_size);
  } else {
    copy_text(holder, holder_size, "another program");
  }
  return true;
}

}  // namespace

int file_lock_take(const char* path, FileLockKind kind, FileLock* lock, char* holder,
                   size_t holder_size) {
  file_lock_release(lock);
  copy_text(holder, holder_size, "");
  for (int attempt = 0; attempt < TAKE_ATTEMPTS; ++attempt) {
    struct stat named;
    if (stat(path, &named) != 0) {
      if (errno == ENOENT) return 1;  // nothing there to lock yet
      return file_failure(errno);
    }
    if (!S_ISREG(named.st_mode)) return file_failure_text("not a regular file");
    int fd;
    do {
      fd = open(path, (kind == LOCK_EXCLUSIVE ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // gone since: look again
      return errno == EISDIR || errno == ENXIO ? file_failure_text("not a regular file")
                                               : file_failure(errno);
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      const int error = errno;
      close(fd);
      return file_failure(error);
    }
    if (!S_ISREG(opened.st_mode)) {
      close(fd);
      return file_failure_text("not a regular file");
    }
    const int taken = set_lock(fd, kind);
    if (taken < 0) {
      const int error = errno;
      close(fd);
      return file_failure(error);
    }
    if (taken == 0) {
      const bool held = name_holder(fd, kind, holder, holder_size);
      close(fd);
      if (held) return 0;
      continue;  // released while it was looked at: try again
    }
    // Still the file of that name? A writer may have renamed a new one over
    // it while this one was being opened and locked.
    struct stat now;
    if (stat(path, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
      struct flock mark = lock_range(lock_type(kind), MARK_OFFSET, 1);
      control(fd, F_SETLK, &mark);  // only names the holder: may fail
      lock->descriptor = fd;
      return 1;
    }
    close(fd);
  }
  return file_failure_text("the file keeps being replaced");
}

void file_lock_release(FileLock* lock) {
  if (lock == nullptr || lock->descriptor < 0) return;
  // Closing the lock's own descriptor drops the lock and the mark.
  close(lock->descriptor);
  lock->descriptor = -1;
}

bool file_lock_held(const FileLock* lock) { return lock != nullptr && lock->descriptor >= 0; }

int32_t file_lock_read(const FileLock* lock, int64_t offset, void* buffer, uint32_t size) {
  if (!file_lock_held(lock)) return file_failure(EBADF);
  uint32_t done = 0;
  while (done < size) {
    const ssize_t got = pread(lock->descriptor, static_cast<uint8_t*>(buffer) + done, size - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return file_failure(errno);
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done);
}
