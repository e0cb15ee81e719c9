/*
 * Runs test work in forked children: one helper polls its child against a deadline, the other
 * learns through a pipe whether its child got the lock and kills it on destruction.
 */
#include "config/testing/config_file_support.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>


int run_in_child(const std::function<int()>& body, int seconds) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  // Each round sleeps about 10 ms, so 5 seconds gives 500 polls.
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
  // Without this close, the read below would block forever if the child died before answering.
  close(ready[1]);
  char answer = 'n';
  holding_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

LockHolder::~LockHolder() {
  // Passing -1 to kill would signal every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}
