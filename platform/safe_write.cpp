// Safe replacement of files, and the temporary files that a signal must
// not leave behind.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/session.h"

const int ending_signals[ENDING_SIGNAL_COUNT] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

namespace {

// ---------------------------------------------------------------------------
// Temporary files of unfinished writes, removed at a signal or at exit.
// A signal handler reads the table, so an entry's name is complete before
// the entry is marked used.

constexpr int TEMPORARY_SLOTS = 16;
struct TemporarySlot {
  volatile sig_atomic_t used;
  char path[SAFE_PATH_BYTES];
};
TemporarySlot temporaries[TEMPORARY_SLOTS];

struct sigaction earlier_actions[ENDING_SIGNAL_COUNT];

void on_ending_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  safe_write_remove_temporaries();
  for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
    if (ending_signals[i] != signal_number) continue;
    const struct sigaction& earlier = earlier_actions[i];
    if ((earlier.sa_flags & SA_SIGINFO) != 0 && earlier.sa_sigaction != nullptr &&
        earlier.sa_sigaction != on_ending_signal) {
      earlier.sa_sigaction(signal_number, info, context);
    } else if ((earlier.sa_flags & SA_SIGINFO) == 0 && earlier.sa_handler != SIG_DFL &&
               earlier.sa_handler != SIG_IGN) {
      earlier.sa_handler(signal_number);
    } else {
      // Ends the process as the signal would have without this handler.
      struct sigaction plain;
      memset(&plain, 0, sizeof plain);
      plain.sa_handler = SIG_DFL;
      sigemptyset(&plain.sa_mask);
      sigaction(signal_number, &plain, nullptr);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, signal_number);
      sigprocmask(SIG_UNBLOCK, &only, nullptr);
      raise(signal_number);
    }
  }
  errno = saved_errno;
}

// Puts the handler in place unless it is there already; a signal that the
// process ignores stays ignored. Checked at every write begun, since the
// terminal presenter puts its own handler in place and back.
void catch_ending_signals() {
  for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
    struct sigaction current;
    if (sigaction(ending_signals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_ending_signal) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
    earlier_actions[i] = current;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_ending_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(ending_signals[i], &action, nullptr);
  }
}

void remove_temporaries_at_exit() { safe_write_remove_temporaries(); }

// Enters `path` in the table. The slot, or -1 when the table is full.
int register_temporary(const std::string& path) {
  static bool exit_hook = false;
  if (!exit_hook) {
    atexit(remove_temporaries_at_exit);
    exit_hook = true;
  }
  catch_ending_signals();
  for (int slot = 0; slot < TEMPORARY_SLOTS; ++slot) {
    if (temporaries[slot].used) continue;
    snprintf(temporaries[slot].path, sizeof temporaries[slot].path, "%s", path.c_str());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temporaries[slot].used = 1;
    return slot;
  }
  return -1;
}

void unregister_temporary(int slot) {
  if (slot < 0 || slot >= TEMPORARY_SLOTS) return;
  temporaries[slot].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// ---------------------------------------------------------------------------
// Paths.

bool fits(const std::string& path) { return path.size() < SAFE_PATH_BYTES; }

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a chain of symbolic links leads to (the path itself when it is
// not a link), whether or not that file exists. False with errno set when
// the chain cannot be followed.
bool follow_links(const char* path, std::string* file) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *file = current;
      return true;
    }
    char link[SAFE_PATH_BYTES];
    const ssize_t length = readlink(current.c_str(), link, sizeof link - 1);
    if (length < 0) return false;
    if (static_cast<size_t>(length) >= sizeof link - 1) {
      errno = ENAMETOOLONG;
      return false;
    }
    link[length] = '\0';
    current = link[0] == '/' ? std::string(link) : directory_of(current) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

// A name beside `target` that nothing has yet: target + ".tmp-" and eight
// random hexadecimal digits. Taken for sure only once created exclusively.
std::string temporary_name(const std::string& target) {
  static uint32_t counter = 0;
  uint32_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    random = static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 12);
  }
  random ^= ++counter * 0x9E3779B9u;
  char suffix[24];
  snprintf(suffix, sizeof suffix, ".tmp-%08x", random);
  return target + suffix;
}

// Creates a temporary file beside `target`, entered in the table first so
// that no signal can leave it behind. The handle, or -1 (errno set).
int create_temporary(const std::string& target, bool text, std::string* name, int* slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = temporary_name(target);
    if (!fits(*name)) {
      errno = ENAMETOOLONG;
      file_failure(errno);
      return -1;
    }
    *slot = register_temporary(*name);
    if (*slot < 0) {
      errno = EMFILE;
      file_failure_text("too many files being written at once");
      return -1;
    }
    const int handle = file_create_private(name->c_str(), text);
    if (handle >= 0) return handle;
    const int error = errno;
    unregister_temporary(*slot);
    *slot = -1;
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  file_failure(errno);
  return -1;
}

// Brings the directory holding `path` (its entries: names made, renamed
// and removed) to the disk. False with the reason in dos_error_text.
bool sync_directory(const std::string& path) {
  const int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return file_failure(errno) == 1;
  int result;
  do {
    result = fsync(fd);
  } while (result < 0 && errno == EINTR);
  const int error = errno;
  close(fd);
  // A file system that cannot sync a directory keeps its entries as it may.
  if (result < 0 && error != EINVAL && error != EROFS) return file_failure(error) == 1;
  return true;
}

mode_t usual_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Gives the new file the owner, group and permissions of the file it will
// replace (those of a new file when there is none). Where the group cannot
// be kept, the new group gets no more than everyone has.
int take_on_permissions(int handle, const struct stat* replaced) {
  mode_t mode = usual_mode();
  if (replaced != nullptr) {
    mode = replaced->st_mode & 0777;
    if (fchown(handle, replaced->st_uid, replaced->st_gid) != 0) {
      if (fchown(handle, static_cast<uid_t>(-1), replaced->st_gid) != 0) {
        // Neither owner nor group could be kept: the fchown failures are
        // answered by narrowing the group's permissions.
      }
    }
    struct stat now;
    if (fstat(handle, &now) == 0 && now.st_gid != replaced->st_gid) {
      mode = (mode & ~static_cast<mode_t>(070)) | ((mode & 07) << 3);
    }
  }
  return fchmod(handle, mode) == 0 ? 1 : file_failure(errno);
}

// Copies `source` into the new file `handle`, with the source's
// permissions, and syncs it. 1, or -1 with the reason in dos_error_text.
int copy_into(const std::string& source, int handle) {
  const int in = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return file_failure(errno);
  struct stat status;
  int result = fstat(in, &status) == 0 ? 1 : file_failure(errno);
  if (result == 1 && !S_ISREG(status.st_mode)) result = file_failure(EINVAL);
  char buffer[65536];
  while (result == 1) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) result = file_failure(errno);
    if (got <= 0) break;
    result = dos_write_all(handle, buffer, static_cast<size_t>(got));
  }
  close(in);
  if (result == 1) result = take_on_permissions(handle, &status);
  if (result == 1 && fsync(handle) != 0) result = file_failure(errno);
  return result;
}

// Tests take second names away, as a file system without them does.
bool second_names_refused = false;

bool no_second_names(int error) {
  return error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP || error == ENOSYS;
}

// Keeps the file at `target` as `backup` (replacing an older backup): a
// second name of the same file where the file system has them, else a copy
// written the same safe way. The target is not touched. 1 or -1.
int keep_backup(const std::string& target, const std::string& backup) {
  if (!fits(backup)) return file_failure(ENAMETOOLONG);
  if (file_fault_strikes()) return -1;
  std::string name;
  int slot = -1;
  bool linked = false;
  int copy = -1;
  for (int attempt = 0; attempt < 100 && !linked && copy < 0; ++attempt) {
    name = temporary_name(backup);
    slot = register_temporary(name);
    if (slot < 0) return file_failure_text("too many files being written at once");
    linked = !second_names_refused && link(target.c_str(), name.c_str()) == 0;
    int error = second_names_refused ? EPERM : errno;
    if (!linked && no_second_names(error)) {
      copy = file_create_private(name.c_str(), false);
      error = errno;
    }
    if (linked || copy >= 0) break;
    unregister_temporary(slot);
    slot = -1;
    if (error != EEXIST) return file_failure(error);
  }
  if (slot < 0) return file_failure(EEXIST);
  if (copy >= 0) {
    const int copied = copy_into(target, copy);
    if (dos_close(copy) != 0 || copied != 1) {
      if (copied == 1) file_failure(EIO);
      unlink(name.c_str());
      unregister_temporary(slot);
      return -1;
    }
  }
  const int result = rename(name.c_str(), backup.c_str()) == 0 ? 1 : file_failure(errno);
  if (result != 1) unlink(name.c_str());
  unregister_temporary(slot);
  return result;
}

// Puts the new file in place of a target that did not exist: never over a
// file that another program put there meanwhile.
int install_new(const char* from, const char* to) {
  if (file_fault_strikes()) return -1;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return file_failure_text("another program created the file meanwhile");
  if (errno != EINVAL && errno != ENOSYS) return file_failure(errno);
  // A file system without the no-replace rename: a second name, which
  // cannot replace either, then the temporary name goes.
  if (link(from, to) != 0) {
    if (errno == EEXIST) return file_failure_text("another program created the file meanwhile");
    return file_failure(errno);
  }
  unlink(from);
  return 0;
}

int fail_at(SafeWrite* write, const char* step) {
  // The reason is already in dos_error_text.
  const std::string reason = dos_error_text();
  safe_write_abort(write);
  file_failure_text(reason.c_str());
  write->step = step;
  return -1;
}

}  // namespace

void safe_write_remove_temporaries() {
  for (TemporarySlot& slot : temporaries) {
    if (slot.used) unlink(slot.path);
  }
}

int safe_write_begin(SafeWrite* write, const char* target, bool text) {
  signal(SIGXFSZ, SIG_IGN);
  write->handle = -1;
  write->text = text;
  write->direct = false;
  write->existed = false;
  write->slot = -1;
  write->step = "create";
  write->target[0] = '\0';
  write->temporary[0] = '\0';
  if (strlen(target) >= SAFE_PATH_BYTES) return file_failure(ENAMETOOLONG);

  struct stat status;
  if (stat(target, &status) == 0 && (!S_ISREG(status.st_mode) || file_written_in_place(status))) {
    if (!file_written_in_place(status)) return file_failure_text("not a regular file");
    // An output written in place, by the name given (/dev/stdout is a
    // link only the kernel can follow).
    snprintf(write->target, sizeof write->target, "%s", target);
    write->direct = true;
    write->handle = text ? text_file_create(target) : dos_create(target);
    if (write->handle < 0) return -1;
    write->step = "";
    return 1;
  }

  std::string file;
  if (!follow_links(target, &file)) return file_failure(errno);
  if (!fits(file)) return file_failure(ENAMETOOLONG);
  if (stat(file.c_str(), &status) == 0) {
    write->existed = true;
    if (!S_ISREG(status.st_mode)) return file_failure_text("not a regular file");
    // A file that may not be written is not replaced either.
    if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return file_failure(errno);
  }
  if (file_fault_strikes()) return -1;
  std::string name;
  int slot = -1;
  const int handle = create_temporary(file, text, &name, &slot);
  if (handle < 0) return -1;
  snprintf(write->target, sizeof write->target, "%s", file.c_str());
  snprintf(write->temporary, sizeof write->temporary, "%s", name.c_str());
  write->handle = handle;
  write->slot = slot;
  write->step = "";
  return 1;
}

int safe_write_handle(const SafeWrite* write) { return write->handle; }

int safe_write_finish(SafeWrite* write) {
  write->step = "";
  if (write->handle < 0) {
    file_failure_text("nothing is being written");
    write->step = "create";
    return -1;
  }
  if (dos_commit(write->handle) != 0) return fail_at(write, "flush");
  if (write->direct) {
    const int handle = write->handle;
    write->handle = -1;
    if (dos_close(handle) != 0) {
      write->step = "close";
      return -1;
    }
    return 1;
  }
  struct stat replaced;
  const bool replacing = stat(write->target, &replaced) == 0;
  if (replacing && !S_ISREG(replaced.st_mode)) {
    file_failure_text("not a regular file");
    return fail_at(write, "rename");
  }
  if (take_on_permissions(write->handle, replacing ? &replaced : nullptr) != 1)
    return fail_at(write, "permissions");
  const int handle = write->handle;
  write->handle = -1;
  if (dos_close(handle) != 0) return fail_at(write, "close");
  return 1;
}

int safe_write_install(SafeWrite* write) {
  if (write->direct) return 1;
  if (write->temporary[0] == '\0') {
    write->step = "rename";
    return file_failure_text("nothing is being written");
  }
  const int installed = write->existed ? dos_rename(write->temporary, write->target)
                                       : install_new(write->temporary, write->target);
  if (installed != 0) return fail_at(write, "rename");
  unregister_temporary(write->slot);
  write->slot = -1;
  write->temporary[0] = '\0';
  return 1;
}

int safe_write_commit(SafeWrite* write, const char* backup_suffix) {
  if (safe_write_finish(write) != 1) return -1;
  if (write->direct) return 1;
  struct stat replaced;
  const bool replacing = stat(write->target, &replaced) == 0;
  if (backup_suffix != nullptr && replacing &&
      keep_backup(write->target, std::string(write->target) + backup_suffix) != 1)
    return fail_at(write, "backup");
  if (safe_write_install(write) != 1) return -1;
  sync_directory(write->target);
  return 1;
}

void file_testing_no_second_names(bool on) { second_names_refused = on; }

int file_keep_backup(const char* target, const char* backup) {
  return keep_backup(target, backup);
}

int directory_sync(const char* path) {
  if (file_fault_strikes()) return -1;
  return sync_directory(path) ? 0 : -1;
}

int directory_each_name(const char* path, bool (*each)(const char* name, void* context),
                        void* context) {
  DIR* directory = opendir(path);
  if (directory == nullptr) return file_failure(errno);
  int result = 1;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(directory);
    if (entry == nullptr) {
      if (errno != 0) result = file_failure(errno);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!each(entry->d_name, context)) break;
  }
  closedir(directory);
  return result;
}

void ending_signals_hold(EndingSignalsHeld* held) {
  static_assert(sizeof(sigset_t) <= sizeof held->before, "a signal mask fits the record");
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : ending_signals) sigaddset(&ending, signal_number);
  sigset_t before;
  held->held = sigprocmask(SIG_BLOCK, &ending, &before) == 0;
  if (held->held) memcpy(held->before, &before, sizeof before);
}

void ending_signals_release(EndingSignalsHeld* held) {
  if (!held->held) return;
  sigset_t before;
  memcpy(&before, held->before, sizeof before);
  held->held = false;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void safe_write_abort(SafeWrite* write) {
  if (write->handle >= 0) {
    file_close_discarding(write->handle);
    write->handle = -1;
  }
  if (write->temporary[0] != '\0') {
    unlink(write->temporary);
    write->temporary[0] = '\0';
  }
  unregister_temporary(write->slot);
  write->slot = -1;
}
