// DOS file services over POSIX descriptors, with the fault seam for tests.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if SUITE_HAVE_LIBURING
#include <liburing.h>
#endif

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/session.h"

namespace {

enum FaultOutcome { GO_ON, FAIL_NOW, SHORTEN_NOW };

struct FaultState {
  bool armed = false;
  uint64_t nth = 0;
  FileFaultKind kind = FAULT_FAIL;
  bool sticky = false;
  bool fired = false;
  uint64_t counted = 0;
};

FaultState fault;
std::string last_error;  // empty until a service fails

// Every counted operation passes here first. `transfers` tells a read or
// write, the only operations that a short fault can shorten.
FaultOutcome count_operation(bool transfers) {
  ++fault.counted;
  if (!fault.armed) return GO_ON;
  if (fault.fired) return fault.sticky ? FAIL_NOW : GO_ON;
  if (fault.counted != fault.nth) return GO_ON;
  if (fault.kind == FAULT_KILL) raise(SIGKILL);
  fault.fired = true;
  // A kill as SIGKILL gives it: no exit handler runs, no temporary file is
  // removed, and the operation is never made.
  if (fault.kind == FAULT_STOP) _exit(FAULT_STOP_STATUS);
  return fault.kind == FAULT_SHORT && transfers ? SHORTEN_NOW : FAIL_NOW;
}

int fail_with(int error_number) {
  last_error = strerror(error_number);
  return -1;
}

int injected_failure() { return fail_with(EIO); }

constexpr char NOT_REGULAR[] = "not a regular file";

int fail_not_regular() {
  last_error = NOT_REGULAR;
  return -1;
}

// Regular files opened here keep their file pointer in the process: a seek
// only moves it, and a read or write is one positioned transfer (pread,
// pwrite) at it. Every DOS service still does exactly what it did and is
// counted as before; only the separate seek system call is saved, which is
// most of what a block or record transfer costs. Handles not opened here
// (standard input and output, pipes, terminals) use the kernel's pointer.
struct TrackedHandle {
  bool tracked = false;
  int64_t position = 0;
  uint32_t follow_up = 0;  // size of the read that last came after a small read
};
std::vector<TrackedHandle> tracked_handles;

// The guard each handle's writes pass first (dos_guard_writes); none for
// most handles.
struct WriteGuardSlot {
  FileWriteGuard guard = nullptr;
  void* context = nullptr;
};
std::vector<WriteGuardSlot> write_guards;

WriteGuardSlot* write_guard_of(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= write_guards.size()) return nullptr;
  WriteGuardSlot* slot = &write_guards[static_cast<size_t>(handle)];
  return slot->guard != nullptr ? slot : nullptr;
}
// Tests switch the process-side pointer, the read-ahead and the text buffer
// off to compare with transfers made exactly as the services are called.
bool plain_transfers = false;
// dos_read_many without the ring (file_testing_reads_one_by_one).
bool reads_one_by_one = false;

TrackedHandle* tracked(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= tracked_handles.size()) return nullptr;
  TrackedHandle* state = &tracked_handles[static_cast<size_t>(handle)];
  return state->tracked ? state : nullptr;
}

void forget_text_stream(int handle);

// Forgets what this file layer knew about a handle number: it was closed,
// or it has just been given to a newly opened file.
void forget_handle(int handle) {
  if (handle >= 0 && static_cast<size_t>(handle) < tracked_handles.size())
    tracked_handles[static_cast<size_t>(handle)] = TrackedHandle{};
  if (handle >= 0 && static_cast<size_t>(handle) < write_guards.size())
    write_guards[static_cast<size_t>(handle)] = WriteGuardSlot{};
  forget_text_stream(handle);
}

// A freshly opened descriptor stands at offset 0.
int track_opened(int fd, const struct stat& status) {
  forget_handle(fd);
  if (!plain_transfers && S_ISREG(status.st_mode)) {
    if (static_cast<size_t>(fd) >= tracked_handles.size())
      tracked_handles.resize(static_cast<size_t>(fd) + 1);
    tracked_handles[static_cast<size_t>(fd)].tracked = true;
  }
  return fd;
}

// A small read (a record's length word) is usually followed at once by the
// read of what it announced. The small read fetches that much more in the
// same transfer, and the next read is served from here when it is the very
// next file service, on the same handle, at the position where the small
// read ended. Any other service in between drops the bytes unused, so no
// write (through any handle) can ever be hidden behind them.
constexpr uint32_t SMALL_READ = 16;
constexpr uint32_t READ_AHEAD_BYTES = 8192;
struct ReadAhead {
  bool valid = false;
  int handle = -1;
  int64_t start = 0;      // file offset of bytes[0]
  uint32_t length = 0;    // bytes held
  uint32_t used = 0;      // bytes handed out so far
  bool to_end = false;    // the fill stopped at the end of the file
  uint8_t bytes[READ_AHEAD_BYTES];
};
ReadAhead read_ahead;

void drop_read_ahead() { read_ahead.valid = false; }

ssize_t positioned_read(int fd, void* buffer, size_t count, int64_t offset) {
  ssize_t done;
  do {
    done = pread(fd, buffer, count, static_cast<off_t>(offset));
  } while (done < 0 && errno == EINTR);
  return done;
}

// A text file is written as a C stream writes one: the translated bytes are
// collected and handed to DOS a buffer at a time, when the buffer is full,
// before any other service on the handle, and when the handle is closed (or
// the program ends). A failed write shows at the write that flushed or at
// dos_close, and the bytes it could not write are dropped.
constexpr size_t TEXT_BUFFER_BYTES = 64 * 1024;
struct TextStream {
  size_t used = 0;
  char bytes[TEXT_BUFFER_BYTES];
};
std::vector<std::unique_ptr<TextStream>> text_streams;
size_t text_streams_open = 0;  // most runs write no text file
bool text_streams_flushed_at_exit = false;

TextStream* text_stream(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= text_streams.size()) return nullptr;
  return text_streams[static_cast<size_t>(handle)].get();
}

int32_t raw_write(int handle, const void* buffer, uint32_t count);

void forget_text_stream(int handle) {
  if (text_stream(handle) == nullptr) return;
  text_streams[static_cast<size_t>(handle)].reset();
  --text_streams_open;
}

// Writes out what the stream holds, going on after a short count until all
// is out. 1, or -1 when a write failed or wrote nothing.
int flush_text(int handle, TextStream* stream) {
  size_t done = 0;
  int result = 1;
  while (done < stream->used) {
    const int32_t written =
        raw_write(handle, stream->bytes + done, static_cast<uint32_t>(stream->used - done));
    if (written < 0) {
      result = -1;
      break;
    }
    if (written == 0) {
      result = fail_with(ENOSPC);
      break;
    }
    done += static_cast<size_t>(written);
  }
  stream->used = 0;
  return result;
}

// Before any other service on a text handle, what it holds goes out first.
int flush_pending_text(int handle) {
  if (text_streams_open == 0) return 1;
  TextStream* stream = text_stream(handle);
  if (stream == nullptr || stream->used == 0) return 1;
  return flush_text(handle, stream);
}

void flush_all_text_streams() {
  for (size_t handle = 0; handle < text_streams.size(); ++handle)
    if (text_streams[handle] != nullptr) flush_pending_text(static_cast<int>(handle));
}

// A read on a tracked handle: from the read-ahead when it continues it,
// else one positioned read (filling the read-ahead when the read is small).
// Returns what read(2) would have returned at the handle's position.
ssize_t tracked_read(int fd, TrackedHandle* state, void* buffer, uint32_t count) {
  ReadAhead& ahead = read_ahead;
  if (ahead.valid && ahead.handle == fd && ahead.start + ahead.used == state->position) {
    ahead.valid = false;
    const uint32_t left = ahead.length - ahead.used;
    state->follow_up = count;
    if (count <= left || ahead.to_end) {
      const uint32_t served = count <= left ? count : left;
      std::memcpy(buffer, ahead.bytes + ahead.used, served);
      state->position += served;
      return static_cast<ssize_t>(served);
    }
  }
  drop_read_ahead();
  if (count > 0 && count <= SMALL_READ) {
    uint32_t fill = count + (state->follow_up > 0 ? state->follow_up : 512);
    if (fill > READ_AHEAD_BYTES) fill = READ_AHEAD_BYTES;
    const ssize_t got = positioned_read(fd, ahead.bytes, fill, state->position);
    if (got < 0) return got;
    ahead.handle = fd;
    ahead.start = state->position;
    ahead.length = static_cast<uint32_t>(got);
    ahead.to_end = static_cast<uint32_t>(got) < fill;
    ahead.used = count < ahead.length ? count : ahead.length;
    ahead.valid = true;
    std::memcpy(buffer, ahead.bytes, ahead.used);
    state->position += ahead.used;
    return static_cast<ssize_t>(ahead.used);
  }
  const ssize_t done = positioned_read(fd, buffer, count, state->position);
  if (done > 0) state->position += done;
  return done;
}

int open_flags(DosAccess access) {
  switch (access) {
    case DOS_READ: return O_RDONLY;
    case DOS_WRITE: return O_WRONLY;
    default: return O_RDWR;
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What an existing path may be when it is opened.
enum OpenPurpose {
  OPEN_INPUT,   // read or updated: a regular file only
  OPEN_OUTPUT,  // created or truncated: also an output written in place
  OPEN_NEW,     // a file of the suite's own making: a regular file only
};

bool acceptable(const struct stat& status, OpenPurpose purpose) {
  if (S_ISREG(status.st_mode)) return true;
  return purpose == OPEN_OUTPUT && file_written_in_place(status);
}

// Opens without ever waiting and takes nothing but what `purpose` allows.
// A path that names something else is refused before it is opened (opening
// a FIFO would wake a program waiting at its other end), and again after,
// should it have been swapped in between; the descriptor is opened with
// O_NONBLOCK, so that even then the open cannot wait, which is cleared once
// the file is known. An existing regular file that is created is truncated
// only then. Returns the descriptor and its status, or -1.
int open_checked(const char* path, int flags, mode_t mode, OpenPurpose purpose,
                 struct stat* status) {
  const bool exists = stat(path, status) == 0;
  if (exists && !acceptable(*status, purpose)) return fail_not_regular();
  // An output written in place (a device, the process's own standard
  // output) is opened for writing only: opened for reading too, a pipe would
  // count this process among its readers, so a reader that left would never
  // end the writes and they would wait for ever once the pipe is full.
  if (exists && !S_ISREG(status->st_mode) && (flags & O_ACCMODE) == O_RDWR)
    flags = (flags & ~O_ACCMODE) | O_WRONLY;
  int fd;
  do {
    fd = open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A directory opened for writing, a socket, a FIFO without a reader.
    if (errno == EISDIR || errno == ENXIO) return fail_not_regular();
    return fail_with(errno);
  }
  int error = 0;
  if (fstat(fd, status) != 0) {
    error = errno;
  } else if (!acceptable(*status, purpose)) {
    close(fd);
    return fail_not_regular();
  } else {
    const int file_flags = fcntl(fd, F_GETFL);
    if (file_flags < 0 || fcntl(fd, F_SETFL, file_flags & ~O_NONBLOCK) != 0) {
      error = errno;
    } else if ((flags & O_TRUNC) != 0 && S_ISREG(status->st_mode) && status->st_size > 0) {
      int result;
      do {
        result = ftruncate(fd, 0);
      } while (result < 0 && errno == EINTR);
      if (result != 0) error = errno;
      status->st_size = 0;
    }
  }
  if (error != 0) {
    close(fd);
    return fail_with(error);
  }
  return fd;
}

int open_tracked(const char* path, int flags, mode_t mode, OpenPurpose purpose) {
  struct stat status;
  const int fd = open_checked(path, flags, mode, purpose, &status);
  return fd < 0 ? -1 : track_opened(fd, status);
}

void attach_text_stream(int handle);

}  // namespace

void file_fault_arm(uint64_t nth, FileFaultKind kind, bool sticky) {
  fault = FaultState{};
  fault.armed = true;
  fault.nth = nth;
  fault.kind = kind;
  fault.sticky = sticky;
}

void file_fault_disarm() {
  bool fired = fault.fired;
  fault = FaultState{};
  fault.fired = fired;  // still readable after the run that it ended
}

uint64_t file_ops_counted() { return fault.counted; }
bool file_fault_fired() { return fault.fired; }

void file_testing_plain_transfers(bool on) { plain_transfers = on; }

void file_testing_reads_one_by_one(bool on) { reads_one_by_one = on; }

int dos_open(const char* path, DosAccess access) {
  drop_read_ahead();
  if (count_operation(false) != GO_ON) return injected_failure();
  return open_tracked(path, open_flags(access), 0, OPEN_INPUT);
}

int dos_create(const char* path) {
  drop_read_ahead();
  if (count_operation(false) != GO_ON) return injected_failure();
  return open_tracked(path, O_RDWR | O_CREAT | O_TRUNC, 0666, OPEN_OUTPUT);
}

int dos_create_like(const char* path, const char* model) {
  drop_read_ahead();
  if (count_operation(false) != GO_ON) return injected_failure();
  // Made private first, so that what is written is never readable by more
  // users than the model file allows, then given the model's permissions
  // (or the usual ones when there is no model).
  struct stat status;
  const int fd = open_checked(path, O_RDWR | O_CREAT | O_TRUNC, 0600, OPEN_NEW, &status);
  if (fd < 0) return -1;
  struct stat model_status;
  mode_t mode;
  if (stat(model, &model_status) == 0) {
    mode = model_status.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    int error = errno;
    close(fd);
    unlink(path);
    return fail_with(error);
  }
  return track_opened(fd, status);
}

bool dos_same_file(const char* path_a, const char* path_b) {
  struct stat a, b;
  if (stat(path_a, &a) != 0 || stat(path_b, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int32_t dos_seek(int handle, int32_t offset, DosSeekFrom from) {
  drop_read_ahead();
  if (flush_pending_text(handle) != 1) return -1;
  if (count_operation(false) != GO_ON) return injected_failure();
  int whence = from == DOS_SEEK_SET ? SEEK_SET : from == DOS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  off_t position;
  if (TrackedHandle* state = tracked(handle)) {
    // As lseek on a regular file: a negative result is refused and leaves
    // the pointer; any other offset is taken, even one too far for DOS.
    if (from == DOS_SEEK_END) {
      position = lseek(handle, offset, SEEK_END);
      if (position < 0) return fail_with(errno);
    } else {
      position = (from == DOS_SEEK_SET ? 0 : state->position) + offset;
      if (position < 0) return fail_with(EINVAL);
    }
    state->position = position;
  } else {
    position = lseek(handle, offset, whence);
  }
  if (position < 0) return fail_with(errno);
  if (position > INT32_MAX) return fail_with(EOVERFLOW);  // beyond what DOS can name
  return static_cast<int32_t>(position);
}

int32_t dos_read(int handle, void* buffer, uint32_t count) {
  if (flush_pending_text(handle) != 1) return -1;
  FaultOutcome outcome = count_operation(true);
  if (outcome == FAIL_NOW) {
    drop_read_ahead();
    return injected_failure();
  }
  if (count > INT32_MAX) count = INT32_MAX;
  if (outcome == SHORTEN_NOW) count /= 2;
  ssize_t done;
  if (TrackedHandle* state = tracked(handle)) {
    done = tracked_read(handle, state, buffer, count);
  } else {
    drop_read_ahead();
    do {
      done = read(handle, buffer, count);
    } while (done < 0 && errno == EINTR);
  }
  return done < 0 ? fail_with(errno) : static_cast<int32_t>(done);
}

namespace {

#if SUITE_HAVE_LIBURING
// One ring for the process, made at the first batch; a kernel that refuses
// it (too old, or io_uring turned off) leaves every batch to pread.
constexpr unsigned RING_ENTRIES = 256;
struct Ring {
  bool tried = false;
  bool ready = false;
  io_uring ring;
};
Ring batch_ring;

bool ring_ready() {
  if (!batch_ring.tried) {
    batch_ring.tried = true;
    batch_ring.ready = io_uring_queue_init(RING_ENTRIES, &batch_ring.ring, 0) == 0;
  }
  return batch_ring.ready;
}

// Hands the requests to the ring in turns of RING_ENTRIES; a request the
// ring could not take, or that it failed for a passing reason, is left at
// done = -2 for pread.
void read_through_ring(int fd, DosReadRequest** pending, uint32_t count) {
  io_uring* ring = &batch_ring.ring;
  for (uint32_t from = 0; from < count;) {
    uint32_t queued = 0;
    while (from + queued < count && queued < RING_ENTRIES) {
      io_uring_sqe* entry = io_uring_get_sqe(ring);
      if (entry == nullptr) break;
      DosReadRequest* request = pending[from + queued];
      io_uring_prep_read(entry, fd, request->buffer, request->count,
                         static_cast<uint64_t>(request->offset));
      io_uring_sqe_set_data(entry, request);
      ++queued;
    }
    if (queued == 0) return;
    int submitted = io_uring_submit_and_wait(ring, queued);
    while (submitted == -EINTR) submitted = io_uring_submit_and_wait(ring, queued);
    if (submitted < 0) {
      // Nothing of this turn went out: pread takes it and the rest.
      return;
    }
    for (uint32_t seen = 0; seen < static_cast<uint32_t>(submitted); ++seen) {
      io_uring_cqe* done = nullptr;
      int waited = io_uring_wait_cqe(ring, &done);
      while (waited == -EINTR) waited = io_uring_wait_cqe(ring, &done);
      if (waited != 0) {
        // No completion can be had: the ring goes, which ends what it still
        // held before a buffer is touched again, and pread does the rest.
        io_uring_queue_exit(ring);
        batch_ring.ready = false;
        return;
      }
      auto* request = static_cast<DosReadRequest*>(io_uring_cqe_get_data(done));
      const int result = done->res;
      io_uring_cqe_seen(ring, done);
      if (result >= 0)
        request->done = result;
      else if (result != -EINTR && result != -EAGAIN)
        request->done = fail_with(-result);
    }
    if (static_cast<uint32_t>(submitted) < queued) return;
    from += queued;
  }
}
#endif

}  // namespace

void dos_read_many(int handle, DosReadRequest* requests, uint32_t count) {
  if (count == 0) return;
  drop_read_ahead();
  if (flush_pending_text(handle) != 1) {
    for (uint32_t i = 0; i < count; ++i) requests[i].done = -1;
    return;
  }
  // Every request is counted as the read it stands for, so that a fault
  // sweep can fail each one; those that fail here go nowhere else.
  constexpr int32_t PENDING = -2;
  std::vector<DosReadRequest*> pending;
  pending.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    DosReadRequest& request = requests[i];
    const FaultOutcome outcome = count_operation(true);
    if (outcome == FAIL_NOW) {
      request.done = injected_failure();
      continue;
    }
    if (request.count > INT32_MAX) request.count = INT32_MAX;
    if (outcome == SHORTEN_NOW) request.count /= 2;
    request.done = PENDING;
    pending.push_back(&request);
  }
#if SUITE_HAVE_LIBURING
  if (pending.size() > 1 && !reads_one_by_one && ring_ready())
    read_through_ring(handle, pending.data(), static_cast<uint32_t>(pending.size()));
#endif
  for (DosReadRequest* request : pending) {
    if (request->done != PENDING) continue;
    const ssize_t got = positioned_read(handle, request->buffer, request->count, request->offset);
    request->done = got < 0 ? fail_with(errno) : static_cast<int32_t>(got);
  }
}

int dos_read_all_at(int handle, int64_t offset, void* buffer, uint32_t count) {
  if (offset < 0 || offset > INT32_MAX ||
      dos_seek(handle, static_cast<int32_t>(offset), DOS_SEEK_SET) < 0)
    return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const int32_t got = dos_read(handle, out + done, count - done);
    if (got < 0) return -1;
    if (got == 0) return 0;
    done += static_cast<uint32_t>(got);
  }
  return 1;
}

int dos_write_all(int handle, const void* bytes, size_t length) {
  const char* at = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < length) {
    size_t chunk = length - done;
    if (chunk > INT32_MAX) chunk = INT32_MAX;
    const int32_t written = dos_write(handle, at + done, static_cast<uint32_t>(chunk));
    if (written <= 0) return -1;
    done += static_cast<size_t>(written);
  }
  return 1;
}

int32_t dos_write(int handle, const void* buffer, uint32_t count) {
  if (flush_pending_text(handle) != 1) return -1;
  if (WriteGuardSlot* slot = write_guard_of(handle)) {
    if (count > INT32_MAX) count = INT32_MAX;
    const TrackedHandle* state = tracked(handle);
    const int64_t offset = state != nullptr ? state->position : lseek(handle, 0, SEEK_CUR);
    if (offset < 0) return fail_with(errno);
    // The guard may use the file services itself, this handle's too: the
    // copy keeps it from being changed under the call, and the pointer is
    // put back where the write is to go.
    const WriteGuardSlot guard = *slot;
    const char* refusal = guard.guard(guard.context, handle, offset, count);
    if (refusal != nullptr) {
      last_error = refusal;
      return -1;
    }
    if (TrackedHandle* after = tracked(handle)) {
      after->position = offset;
    } else if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
      return fail_with(errno);
    }
  }
  return raw_write(handle, buffer, count);
}

void dos_guard_writes(int handle, FileWriteGuard guard, void* context) {
  if (handle < 0) return;
  if (static_cast<size_t>(handle) >= write_guards.size()) {
    if (guard == nullptr) return;
    write_guards.resize(static_cast<size_t>(handle) + 1);
  }
  write_guards[static_cast<size_t>(handle)] = WriteGuardSlot{guard, guard != nullptr ? context : nullptr};
}

int dos_set_length(int handle, int32_t length) {
  drop_read_ahead();
  if (flush_pending_text(handle) != 1) return -1;
  if (count_operation(false) != GO_ON) return injected_failure();
  if (length < 0) return fail_with(EINVAL);
  if (WriteGuardSlot* slot = write_guard_of(handle)) {
    const WriteGuardSlot guard = *slot;
    // A cut loses the bytes beyond the new end as an overwrite would.
    struct stat status;
    if (fstat(handle, &status) != 0) return fail_with(errno);
    if (status.st_size > length) {
      const char* refusal = guard.guard(guard.context, handle, length,
                                        static_cast<uint32_t>(status.st_size - length));
      if (refusal != nullptr) {
        last_error = refusal;
        return -1;
      }
    }
  }
  int result;
  do {
    result = ftruncate(handle, static_cast<off_t>(length));
  } while (result < 0 && errno == EINTR);
  return result < 0 ? fail_with(errno) : 0;
}

int dos_commit_directory(const char* path) {
  drop_read_ahead();
  if (count_operation(false) != GO_ON) return injected_failure();
  std::string directory = path;
  const size_t slash = directory.find_last_of('/');
  directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_with(errno);
  int result;
  do {
    result = fsync(fd);
  } while (result < 0 && errno == EINTR);
  const int error = errno;
  close(fd);
  if (result < 0 && error != EINVAL && error != EROFS) return fail_with(error);
  return 0;
}

namespace {

ssize_t write_at_handle(int handle, TrackedHandle* state, const void* buffer, size_t count) {
  ssize_t done;
  do {
    done = state != nullptr ? pwrite(handle, buffer, count, static_cast<off_t>(state->position))
                            : write(handle, buffer, count);
  } while (done < 0 && errno == EINTR);
  if (state != nullptr && done > 0) state->position += done;
  return done;
}

// A write that transfers less than asked is returned short, as DOS returns
// it, but the system says why only when asked for the rest: a full disk or
// a file-size limit first takes what still fits. So the rest is asked for
// at once, and a short count always comes with its reason in
// dos_error_text.
int32_t raw_write(int handle, const void* buffer, uint32_t count) {
  drop_read_ahead();
  FaultOutcome outcome = count_operation(true);
  if (outcome == FAIL_NOW) return injected_failure();
  if (count > INT32_MAX) count = INT32_MAX;
  if (outcome == SHORTEN_NOW) {
    // What an injected short write stands for.
    const ssize_t done = write_at_handle(handle, tracked(handle), buffer, count / 2);
    if (done < 0) return fail_with(errno);
    fail_with(ENOSPC);
    return static_cast<int32_t>(done);
  }
  TrackedHandle* state = tracked(handle);
  const char* bytes = static_cast<const char*>(buffer);
  size_t written = 0;
  while (written < count) {
    const ssize_t done = write_at_handle(handle, state, bytes + written, count - written);
    if (done < 0) {
      if (written == 0) return fail_with(errno);
      fail_with(errno);
      break;
    }
    if (done == 0) {
      fail_with(ENOSPC);
      break;
    }
    written += static_cast<size_t>(done);
  }
  return static_cast<int32_t>(written);
}

}  // namespace

int dos_close(int handle) {
  drop_read_ahead();
  const int flushed = flush_pending_text(handle);
  forget_handle(handle);
  // Not retried on EINTR: Linux releases the descriptor even then.
  if (close(handle) < 0 && errno != EINTR) return fail_with(errno);
  return flushed == 1 ? 0 : -1;
}

int dos_commit(int handle) {
  drop_read_ahead();
  if (flush_pending_text(handle) != 1) return -1;
  if (count_operation(false) != GO_ON) return injected_failure();
  int result;
  do {
    result = fsync(handle);
  } while (result < 0 && errno == EINTR);
  // A descriptor that cannot be synced (a pipe, a terminal) has nothing to
  // bring to a disk.
  if (result < 0 && errno != EINVAL && errno != EROFS) return fail_with(errno);
  return 0;
}

int dos_rename(const char* from, const char* to) {
  drop_read_ahead();
  if (count_operation(false) != GO_ON) return injected_failure();
  return rename(from, to) < 0 ? fail_with(errno) : 0;
}

int dos_delete(const char* path) {
  drop_read_ahead();
  if (unlink(path) == 0) return 0;
  // Deleting is what the clean-up after a failure does, often of a name
  // that the failure left unmade: that failure's reason is the one to tell.
  if (errno == ENOENT) return -1;
  return fail_with(errno);
}

const char* dos_error_text() { return last_error.c_str(); }

int text_file_create(const char* path) {
  const int handle = dos_create(path);
  if (handle >= 0) attach_text_stream(handle);
  return handle;
}

namespace {

void attach_text_stream(int handle) {
  if (plain_transfers) return;
  if (static_cast<size_t>(handle) >= text_streams.size())
    text_streams.resize(static_cast<size_t>(handle) + 1);
  // Without memory for a buffer the file is written at once instead.
  text_streams[static_cast<size_t>(handle)].reset(new (std::nothrow) TextStream());
  if (text_streams[static_cast<size_t>(handle)] != nullptr) ++text_streams_open;
  if (!text_streams_flushed_at_exit) {
    atexit(flush_all_text_streams);
    text_streams_flushed_at_exit = true;
  }
}

// A handle that text_file_create did not make is written at once.
int write_text_now(int handle, const char* bytes, size_t length) {
  std::string translated;
  translated.reserve(length + length / 8);
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] == '\n') translated.push_back('\r');
    translated.push_back(bytes[i]);
  }
  return dos_write_all(handle, translated.data(), translated.size());
}

}  // namespace

int text_file_write(int handle, const char* bytes, size_t length) {
  TextStream* stream = text_stream(handle);
  if (stream == nullptr) return write_text_now(handle, bytes, length);
  // Runs without a line end are copied whole; each "\n" becomes CR LF.
  size_t at = 0;
  while (at < length) {
    if (TEXT_BUFFER_BYTES - stream->used < 2 && flush_text(handle, stream) != 1) return -1;
    const size_t room = TEXT_BUFFER_BYTES - stream->used;
    const size_t span = length - at < room - 1 ? length - at : room - 1;
    const void* line_end = std::memchr(bytes + at, '\n', span);
    const size_t run = line_end == nullptr ? span : static_cast<size_t>(
                                                        static_cast<const char*>(line_end) - (bytes + at));
    std::memcpy(stream->bytes + stream->used, bytes + at, run);
    stream->used += run;
    at += run;
    if (line_end != nullptr) {
      stream->bytes[stream->used++] = '\r';
      stream->bytes[stream->used++] = '\n';
      ++at;
    }
  }
  return 1;
}

int text_file_write_translated(int handle, const char* bytes, size_t length) {
  TextStream* stream = text_stream(handle);
  if (stream == nullptr) return dos_write_all(handle, bytes, length);
  size_t at = 0;
  while (at < length) {
    if (stream->used == TEXT_BUFFER_BYTES && flush_text(handle, stream) != 1) return -1;
    const size_t room = TEXT_BUFFER_BYTES - stream->used;
    const size_t run = length - at < room ? length - at : room;
    std::memcpy(stream->bytes + stream->used, bytes + at, run);
    stream->used += run;
    at += run;
  }
  return 1;
}

int text_file_printf(int handle, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[512];
  int length = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  int result;
  if (length < 0) {
    result = fail_with(EINVAL);
  } else if (static_cast<size_t>(length) < sizeof small) {
    result = text_file_write(handle, small, static_cast<size_t>(length));
  } else {
    std::string large(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(large.data(), large.size(), format, again);
    result = text_file_write(handle, large.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return result;
}

// ---------------------------------------------------------------------------
// For the other parts of the platform layer.

int file_failure(int error_number) { return fail_with(error_number); }

int file_failure_text(const char* text) {
  last_error = text;
  return -1;
}

bool file_fault_strikes() {
  drop_read_ahead();
  if (count_operation(false) == GO_ON) return false;
  injected_failure();
  return true;
}

bool file_written_in_place(const struct stat& status) {
  if (S_ISCHR(status.st_mode)) return true;
  // Whatever this process already writes to as its standard output or
  // error (a pipe, a socket, a file the shell opened).
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat standard;
    if (fstat(stream, &standard) == 0 && same_file(standard, status)) return true;
  }
  return false;
}

int file_create_private(const char* path, bool text) {
  drop_read_ahead();
  struct stat status;
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || fstat(fd, &status) != 0) {
    const int error = errno;
    if (fd >= 0) {
      close(fd);
      unlink(path);
    }
    errno = error;
    return fail_with(error);
  }
  track_opened(fd, status);
  if (text) attach_text_stream(fd);
  return fd;
}

void file_close_discarding(int handle) {
  drop_read_ahead();
  forget_handle(handle);
  close(handle);
}

// ---------------------------------------------------------------------------
// File identities.

namespace {

void identity_from(const struct stat& status, FileIdentity* identity) {
  identity->exists = true;
  identity->device = static_cast<uint64_t>(status.st_dev);
  identity->inode = static_cast<uint64_t>(status.st_ino);
  identity->size = static_cast<int64_t>(status.st_size);
  identity->modified_ns = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  identity->changed_ns = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

}  // namespace

int file_identity(const char* path, FileIdentity* identity) {
  *identity = FileIdentity{};
  struct stat status;
  if (stat(path, &status) != 0) return errno == ENOENT ? 0 : fail_with(errno);
  identity_from(status, identity);
  return 1;
}

int file_identity_of_handle(int handle, FileIdentity* identity) {
  *identity = FileIdentity{};
  struct stat status;
  if (fstat(handle, &status) != 0) return fail_with(errno);
  identity_from(status, identity);
  return 1;
}

bool file_identity_same(const FileIdentity& a, const FileIdentity& b) {
  if (!a.exists || !b.exists) return a.exists == b.exists;
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}
