// Times every fsync and fdatasync a process makes, so that the benchmarks
// can report the time spent bringing files to the disk apart from the work
// itself: neither side is charged for the other's durability.
//
// Preloaded into a measured program (bench_measure sets LD_PRELOAD and
// BENCH_SYNC_REPORT), it writes "wall_ns cpu_ns calls" to the file
// BENCH_SYNC_REPORT names when the process ends. Linked into a benchmark
// program, its calls take the place of the C library's there too, and
// sync_timer_totals reads the sums so far.
#include "bench/sync_timer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

SyncTotals totals;

int64_t clock_ns(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

using SyncCall = int (*)(int);

SyncCall real_call(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  return reinterpret_cast<SyncCall>(found);
}

int timed(SyncCall call, int fd) {
  const int64_t wall = clock_ns(CLOCK_MONOTONIC);
  const int64_t cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  const int result = call(fd);
  totals.cpu_ns += clock_ns(CLOCK_THREAD_CPUTIME_ID) - cpu;
  totals.wall_ns += clock_ns(CLOCK_MONOTONIC) - wall;
  ++totals.calls;
  return result;
}

// Written with the raw calls: the process is ending, and the C library's
// streams may already be gone.
__attribute__((destructor)) void report() {
  const char* path = std::getenv("BENCH_SYNC_REPORT");
  if (path == nullptr || path[0] == '\0') return;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%lld %lld %lld\n",
                                   static_cast<long long>(totals.wall_ns),
                                   static_cast<long long>(totals.cpu_ns),
                                   static_cast<long long>(totals.calls));
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (length > 0 && write(fd, line, static_cast<size_t>(length)) < 0) {
    // Nothing to be done: the report is then missing, which the reader sees.
  }
  close(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
  static SyncCall real = real_call("fsync");
  return timed(real, fd);
}

extern "C" int fdatasync(int fd) {
  static SyncCall real = real_call("fdatasync");
  return timed(real, fd);
}

SyncTotals sync_timer_totals() { return totals; }
