// Runs one command and says what it cost: elapsed time, processor time
// (user and system), peak resident memory, and the part of the time spent
// in fsync and fdatasync, with the sync timer preloaded into the command.
//
//   bench_measure [-i IN] [-o OUT] [-C DIR] [-p SYNC_TIMER.so] -- COMMAND ARG...
//
// Prints one line on standard output:
//   wall_s cpu_s peak_kb sync_wall_s sync_cpu_s sync_calls
// The command's standard error goes to this program's. The exit status is
// the command's (1 when it could not be run or was killed by a signal).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double seconds_between(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

double rusage_seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_measure [-i IN] [-o OUT] [-C DIR] [-p SYNC_TIMER.so] -- COMMAND ARG...\n");
  return 2;
}

// Opens `path` onto descriptor `target` in the child; false on failure.
bool redirect(const char* path, int flags, int target) {
  const int fd = open(path, flags, 0644);
  if (fd < 0) return false;
  if (fd != target) {
    if (dup2(fd, target) < 0) return false;
    close(fd);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* in = "/dev/null";
  const char* out = "/dev/null";
  const char* dir = nullptr;
  const char* preload = nullptr;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--") {
      ++at;
      break;
    }
    if (at + 1 >= argc) return usage();
    if (option == "-i") in = argv[++at];
    else if (option == "-o") out = argv[++at];
    else if (option == "-C") dir = argv[++at];
    else if (option == "-p") preload = argv[++at];
    else return usage();
  }
  if (at >= argc) return usage();

  char report[] = "/tmp/bench_sync.XXXXXX";
  const int report_fd = mkstemp(report);
  if (report_fd < 0) {
    std::perror("bench_measure: mkstemp");
    return 1;
  }
  close(report_fd);

  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("bench_measure: fork");
    unlink(report);
    return 1;
  }
  if (child == 0) {
    if ((dir != nullptr && chdir(dir) != 0) || !redirect(in, O_RDONLY, STDIN_FILENO) ||
        !redirect(out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO)) {
      std::fprintf(stderr, "bench_measure: %s\n", std::strerror(errno));
      _exit(127);
    }
    if (preload != nullptr) {
      setenv("LD_PRELOAD", preload, 1);
      setenv("BENCH_SYNC_REPORT", report, 1);
    }
    execvp(argv[at], argv + at);
    std::fprintf(stderr, "bench_measure: %s: %s\n", argv[at], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage_of_child{};
  while (wait4(child, &status, 0, &usage_of_child) < 0) {
    if (errno != EINTR) {
      std::perror("bench_measure: wait4");
      unlink(report);
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);

  long long sync_wall = 0, sync_cpu = 0, sync_calls = 0;
  if (FILE* f = std::fopen(report, "r")) {
    if (std::fscanf(f, "%lld %lld %lld", &sync_wall, &sync_cpu, &sync_calls) != 3)
      sync_wall = sync_cpu = sync_calls = 0;
    std::fclose(f);
  }
  unlink(report);

  std::printf("%.6f %.6f %ld %.6f %.6f %lld\n", seconds_between(start, end),
              rusage_seconds(usage_of_child.ru_utime) + rusage_seconds(usage_of_child.ru_stime),
              usage_of_child.ru_maxrss, static_cast<double>(sync_wall) * 1e-9,
              static_cast<double>(sync_cpu) * 1e-9, sync_calls);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "bench_measure: %s ended by signal %d\n", argv[at], WTERMSIG(status));
  return 1;
}
