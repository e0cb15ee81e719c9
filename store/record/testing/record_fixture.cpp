/*
 * Builds small index-and-data databases for tests and reads them back through the record manager,
 * then uses forked processes to stage a reader or lock holder running beside this one. Writing and
 * adding share one insert routine that differs in the opening operation. The stalled-reader run is
 * built on the child runner: its hook adds records and copies both files while the child is
 * blocked on a full pipe, and they are copied again after it ends. Pipes carry both data and
 * timing here, so the order in which their ends are closed matters.
 */
#include "store/record/testing/record_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "store/record/record.h"

namespace {

bool insert_records(const std::string& name, const std::vector<FixtureRecord>& records,
                    uint16_t open_op) {
  if (index_init(20, 0) != IX_OK) return false;
  std::string index_path = name + ".idx", data_path = name + ".dat";
  PositionBlock block{};
  KeyBuffer key{};
  int16_t length = 0;
  bool ok = record_call(open_op, &block, index_path.data(), &length, data_path.data(), 1) == 1;
  for (size_t i = 0; ok && i < records.size(); ++i) {
    // Cleared for each record so that nothing from the previous key or the position after it
    // carries into this insert.
    std::memset(&key, 0, sizeof key);
    slot_copy(reinterpret_cast<uint8_t*>(key.key_text), KEY_TEXT_BYTES, records[i].key.c_str());
    // A copy, because the call takes a writable buffer and the caller's records are const.
    std::vector<uint8_t> data = records[i].bytes;
    length = static_cast<int16_t>(data.size());
    ok = record_call(RM_INSERT, &block, data.data(), &length, &key, 0) == 1;
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  // Terminate stands first in the condition so that it runs even when an insert has failed.
  return index_terminate() == IX_OK && ok;
}

}  // namespace

bool fixture_write_database(const std::string& name, const std::vector<FixtureRecord>& records) {
  return insert_records(name, records, RM_CREATE);
}

bool fixture_add_records(const std::string& name, const std::vector<FixtureRecord>& records) {
  return insert_records(name, records, RM_OPEN);
}

std::vector<std::vector<uint8_t>> fixture_read_database(const std::string& name,
                                                        int16_t buffer_bytes, bool* ok) {
  std::vector<std::vector<uint8_t>> out;
  bool opened = index_init(20, 0) == IX_OK;
  std::string index_path = name + ".idx", data_path = name + ".dat";
  PositionBlock block{};
  KeyBuffer key{};
  int16_t length = 0;
  opened = opened &&
           record_call(RM_OPEN, &block, index_path.data(), &length, data_path.data(), 1) == 1;
  std::vector<uint8_t> data(buffer_bytes);
  // Goes in as the room in the buffer and comes back as the size of the record read, so it is set
  // again before each step; otherwise a 10-byte record would leave the next one only 10 bytes of
  // room.
  length = buffer_bytes;
  for (int16_t s = opened ? record_call(RM_GET_FIRST, &block, data.data(), &length, &key, 0) : 0;
       s == 1; s = record_call(RM_GET_NEXT, &block, data.data(), &length, &key, 0)) {
    out.emplace_back(data.begin(), data.begin() + length);
    length = buffer_bytes;
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  index_terminate();
  if (ok) *ok = opened;
  return out;
}

namespace {

// Reads until the writers have closed their ends; an interrupted read is retried, and another
// error returns what has arrived so far.
std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

FixtureChildRun fixture_run_child(const std::function<int()>& body,
                                  const FixtureChildOptions& options) {
  FixtureChildRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  fcntl(out[1], F_SETPIPE_SZ, options.pipe_bytes);
  // Read back because the system may grant more than was asked: with 4096-byte pages, a request
  // for 100 gives 4096.
  const int capacity = fcntl(out[1], F_GETPIPE_SZ);
  char err_path[] = "/tmp/fixture_child_err_XXXXXX";
  const int err = mkstemp(err_path);
  // Text still buffered at the fork would be copied into the child and written a second time by
  // its own flush.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    dup2(out[1], 1);
    dup2(err, 2);
    // The group changes first, since a process that has given up root may no longer change it.
    if (options.unprivileged && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  // While this process kept a write end open, the drain below would never see the end of the
  // output.
  close(out[1]);
  int wait_status = 0;
  bool exited = false;
  if (child > 0 && options.stall_output) {
    // Full means the child is blocked writing: it stopped where it was. A
    // write of up to PIPE_BUF bytes waits until all of it fits, so the pipe
    // may stay a little short of full; it is full when no more comes.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int last_queued = -1;
    while (std::chrono::steady_clock::now() < give_up) {
      int queued = 0;
      ioctl(out[0], FIONREAD, &queued);
      // With a capacity of 4096, a child that wrote 3000 bytes and blocks on 2000 more leaves 3000
      // queued at two polls running, which counts as stalled.
      if (queued > capacity - PIPE_BUF && queued == last_queued) {
        run.stalled = true;
        break;
      }
      last_queued = queued;
      if (waitpid(child, &wait_status, WNOHANG) == child) {
        // The child is already reaped, so the later wait must be skipped.
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (options.meanwhile) options.meanwhile();
  run.out = drain(out[0]);
  close(out[0]);
  // Waits only after draining, as a child blocked on a full pipe could not exit.
  if (child > 0 && !exited) waitpid(child, &wait_status, 0);
  if (child > 0 && WIFEXITED(wait_status)) run.exit_status = WEXITSTATUS(wait_status);
  if (err >= 0) {
    // The child wrote through the same file offset, which now stands at the end.
    lseek(err, 0, SEEK_SET);
    run.err = drain(err);
    close(err);
    unlink(err_path);
  }
  return run;
}

namespace {

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

FixtureBesideWriter fixture_run_beside_writer(const std::string& name,
                                              const std::function<int()>& reader,
                                              const std::vector<FixtureRecord>& more,
                                              int pipe_bytes) {
  FixtureBesideWriter beside;
  FixtureChildOptions options;
  options.stall_output = true;
  options.pipe_bytes = pipe_bytes;
  options.meanwhile = [&] {
    if (!more.empty()) beside.added = fixture_add_records(name, more);
    beside.index_left = whole_file(name + ".idx");
    beside.data_left = whole_file(name + ".dat");
  };
  beside.run = fixture_run_child(reader, options);
  beside.index_after = whole_file(name + ".idx");
  beside.data_after = whole_file(name + ".dat");
  return beside;
}

FixtureLockHolder fixture_hold_lock(const std::string& path, FileLockKind kind) {
  FixtureLockHolder holder;
  int taken[2], release[2];
  if (pipe(taken) != 0) return holder;
  if (pipe(release) != 0) {
    close(taken[0]);
    close(taken[1]);
    return holder;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(taken[0]);
    // The child's own copy of the write end would keep its read below from ever ending.
    close(release[1]);
    FileLock lock;
    const char answer = file_lock_take(path.c_str(), kind, &lock, nullptr, 0) == 1 ? 'y' : 'n';
    if (write(taken[1], &answer, 1) != 1) _exit(1);
    char end;
    while (read(release[0], &end, 1) > 0) {
    }
    _exit(0);
  }
  close(taken[1]);
  close(release[0]);
  char answer = 'n';
  holder.pid = child;
  holder.release = release[1];
  // Blocks until the child has tried the lock, so the outcome is settled on return; a child that
  // dies first gives end of file and leaves this false.
  holder.held = child > 0 && read(taken[0], &answer, 1) == 1 && answer == 'y';
  close(taken[0]);
  return holder;
}

// Closing the pipe must come before the wait, since that is what ends the child. The holder is
// then reset, so a second call does nothing.
void fixture_release_lock(FixtureLockHolder* holder) {
  if (holder->release >= 0) close(holder->release);
  if (holder->pid > 0) waitpid(holder->pid, nullptr, 0);
  *holder = FixtureLockHolder{};
}
