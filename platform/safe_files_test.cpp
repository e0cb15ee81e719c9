// The safe file services: opening only regular files without ever waiting,
// advisory locks with their holder named, the board-file clash, and the
// safe replacement of a file through every step that can fail or be cut
// short by a signal.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"

namespace {

// Runs `body` in a child process and gives its exit status as waitpid
// reports it; -1 when it had not ended after five seconds (it is then
// killed): a service that waits for ever fails the test instead of hanging.
int in_child(const std::function<int()>& body) {
  // The child starts as a copy of this process, so `body` can use the test's variables, but what
  // it changes there is lost. Only the exit status comes back, and of that only the low eight
  // bits.
  const pid_t child = fork();
  // _exit and not exit: the child must not run the parent's exit handlers or unwind into the test
  // framework, which would report results twice.
  if (child == 0) _exit(body());
  // 500 rounds of 10,000 microseconds make the five seconds.
  for (int waited = 0; waited < 500; ++waited) {
    int status;
    // WNOHANG gives 0 while the child still runs. The status is handed on raw, so callers take it
    // apart with WIFEXITED and WEXITSTATUS; a real status is never negative, which keeps -1 free
    // for the timeout.
    if (waitpid(child, &status, WNOHANG) == child) return status;
    usleep(10000);
  }
  // The second waitpid may block because SIGKILL cannot be caught or ignored; it reaps the child
  // so that no zombie stays behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// Runs `body` in a child process without the superuser's privileges, so
// that permissions bind it: as root, the child takes the "nobody" user and
// gets the scratch folder `dir` given to it first. Gives body's result, or
// a value above 100 when the child could not be set up.
int unprivileged(const std::string& dir, const std::function<int()>& body) {
  const int status = in_child([&] {
    // Without root there is nothing to give up, and `body` runs as the current user.
    if (geteuid() == 0) {
      const uid_t nobody = 65534;
      // The folder changes owner while the child is still root; afterwards it could not, and the
      // new user might not get into the folder at all.
      const std::string command = "chown -R 65534:65534 '" + dir + "'";
      if (system(command.c_str()) != 0) return 101;
      // The group goes first: once setuid has dropped root, the process may no longer change its
      // group.
      if (setgid(nobody) != 0 || setuid(nobody) != 0) return 102;
    }
    return body();
  });
  // A timeout arrives here as -1, which WIFEXITED does not take for a normal exit, so both a hang
  // and a death by signal give 200. The bodies return small numbers and cannot be mistaken for
  // these setup codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Fixture for the tests below. They use bare file names and compare listings of ".", so they
// depend on the scratch folder being the current directory and empty at the start. The helpers go
// through the C++ library and POSIX, not through the DOS services, so that looking at a file
// neither counts as an operation nor meets an armed fault.
class SafeFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fault state belongs to the whole process, not to one test, so each test starts by
    // clearing it.
    file_fault_disarm();
    ASSERT_TRUE(scratch_.ok());
  }
  // A failed ASSERT leaves a test early, perhaps with a fault still armed; this keeps it from
  // reaching the next test.
  void TearDown() override { file_fault_disarm(); }
  // A missing file reads as "", the same as an empty one; tests that must tell them apart also
  // look at names() or inode().
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Writes in place: an existing file is truncated but keeps its inode and mode, and a link is
  // followed. The stream's destructor flushes and closes the file before the return.
  static void put(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }
  // Lists hidden names too, so a leftover temporary file shows whatever it is called. A folder
  // that cannot be opened gives an empty list.
  static std::vector<std::string> names(const char* folder = ".") {
    std::vector<std::string> found;
    DIR* dir = opendir(folder);
    if (dir == nullptr) return found;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting lets tests compare with a written-out list.
    std::sort(found.begin(), found.end());
    return found;
  }
  // Follows links. A missing file gives 0, so "missing before and after" compares equal.
  static ino_t inode(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 ? status.st_ino : 0;
  }
  // lstat looks at the name itself, so a link that had been replaced by a regular file would show
  // as S_IFREG here. 0 means there is no such name.
  static mode_t type_of(const char* path) {
    struct stat status;
    return lstat(path, &status) == 0 ? (status.st_mode & S_IFMT) : 0;
  }
  // Returns void because the ASSERT macros need it; a failure inside ends this helper only, not
  // the test that called it.
  static void make_socket(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor leaves the socket's name in the folder, which is what the tests need.
    close(fd);
  }
  // Declared before `dir_`: members are initialised in the order of declaration, and `dir_` asks
  // this one for its path.
  ScratchDirectory scratch_{"platform_safe"};
  const std::string dir_ = scratch_.path();
};

// ---------------------------------------------------------------------------
// Opening.

TEST_F(SafeFilesTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
  put("plain", "abc");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  ASSERT_EQ(mkdir("folder", 0700), 0);
  make_socket("socket");
  ASSERT_EQ(symlink("plain", "to-plain"), 0);
  ASSERT_EQ(symlink("fifo", "to-fifo"), 0);

  // The values index both `operation_names` and `opens`, and the loop runs from READ to
  // CREATE_LIKE, so all three must keep the same order and length.
  enum Operation { READ, READ_WRITE, CREATE, TEXT_CREATE, CREATE_LIKE };
  const char* const operation_names[] = {"dos_open read", "dos_open read-write", "dos_create",
                                         "text_file_create", "dos_create_like"};
  struct Case {
    const char* path;
    bool opens[5];  // per operation
  };
  const Case cases[] = {
      {"plain", {true, true, true, true, true}},
      {"to-plain", {true, true, true, true, true}},
      {"fifo", {false, false, false, false, false}},
      {"to-fifo", {false, false, false, false, false}},
      {"folder", {false, false, false, false, false}},
      {"socket", {false, false, false, false, false}},
      // A character device is an output written in place, never an input.
      {"/dev/null", {false, false, true, true, false}},
  };
  for (const Case& c : cases) {
    for (int op = READ; op <= CREATE_LIKE; ++op) {
      SCOPED_TRACE(std::string(c.path) + " with " + operation_names[op]);
      // The creating operations empty the file they open; this gives "plain" its text back before
      // each one that is expected to succeed.
      if (c.opens[op] && op != READ && op != READ_WRITE) put("plain", "abc");
      // A plain open of a FIFO with no peer blocks, so each attempt runs in a child that can be
      // timed out.
      const int status = in_child([&] {
        int handle = -1;
        switch (op) {
          case READ: handle = dos_open(c.path, DOS_READ); break;
          case READ_WRITE: handle = dos_open(c.path, DOS_READ_WRITE); break;
          case CREATE: handle = dos_create(c.path); break;
          case TEXT_CREATE: handle = text_file_create(c.path); break;
          case CREATE_LIKE: handle = dos_create_like(c.path, "plain"); break;
        }
        // Exit codes: 0 opened and closed, 1 refused with the expected words, 2 refused for
        // another reason, 3 the close failed.
        if (handle >= 0) return dos_close(handle) == 0 ? 0 : 3;
        return std::string(dos_error_text()) == "not a regular file" ? 1 : 2;
      });
      // Comes before WIFEXITED so that a timeout is reported as a wait and not as an odd status.
      ASSERT_NE(status, -1) << "the open waited";
      ASSERT_TRUE(WIFEXITED(status));
      // "fifo" with CREATE has opens false, so exit code 1 is wanted; 2 would mean it was refused
      // with the wrong reason.
      EXPECT_EQ(WEXITSTATUS(status), c.opens[op] ? 0 : 1);
    }
  }
  // Nothing refused was replaced or truncated.
  EXPECT_EQ(type_of("fifo"), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(type_of("folder"), static_cast<mode_t>(S_IFDIR));
  EXPECT_EQ(type_of("socket"), static_cast<mode_t>(S_IFSOCK));
  // The link must still be a link: a create that swapped the name for a new file would change its
  // type.
  EXPECT_EQ(type_of("to-fifo"), static_cast<mode_t>(S_IFLNK));
}

TEST_F(SafeFilesTest, CreateStillTruncatesAndCountsOneOperation) {
  put("old", "long old contents");
  // The hundredth operation is never reached here; arming only sets the count back to zero.
  file_fault_arm(100, FAULT_FAIL);
  const int handle = dos_create("old");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(file_ops_counted(), 1u);
  EXPECT_EQ(dos_write(handle, "new", 3), 3);
  EXPECT_EQ(dos_close(handle), 0);
  EXPECT_EQ(contents("old"), "new");
  const int reader = dos_open("old", DOS_READ);
  ASSERT_GE(reader, 0);
  // The dos_close in between is not a counted operation, hence 3 and not 4.
  EXPECT_EQ(file_ops_counted(), 3u);  // create, write, open
  dos_close(reader);
}

TEST_F(SafeFilesTest, DevicesAndTheOwnStandardOutputAreWrittenInPlace) {
  int handle = dos_create("/dev/null");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(dos_write(handle, "gone", 4), 4);
  EXPECT_EQ(dos_close(handle), 0);
  handle = dos_create("/dev/full");
  ASSERT_GE(handle, 0);
  // /dev/full accepts the open and refuses every write, so the failure must come from the write
  // itself.
  EXPECT_EQ(dos_write(handle, "full", 4), -1);
  EXPECT_STREQ(dos_error_text(), "No space left on device");
  dos_close(handle);

  // /dev/stdout on a pipe: the stream already written to, so taken; any
  // other pipe is refused.
  int pipe_ends[2];
  // Made before the fork so that both processes share it: the child writes, the parent reads.
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int status = in_child([&] {
    close(pipe_ends[0]);
    // From here descriptor 1 is the pipe, which makes /dev/stdout lead to it.
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[1]);
    const int out = text_file_create("/dev/stdout");
    if (out < 0) return 1;
    if (text_file_write(out, "line\n", 5) != 1 || dos_close(out) != 0) return 2;
    // A FIFO is a pipe as well, but this one is not the process's own output, so it must be
    // refused even though /dev/stdout was accepted.
    if (mkfifo("other", 0600) != 0) return 3;
    return dos_create("other") < 0 ? 0 : 4;
  });
  // With the parent's write end closed, a child that wrote nothing makes the read below return 0
  // instead of blocking.
  close(pipe_ends[1]);
  char got[16] = {};
  // Four letters plus CR and LF make 6 bytes; the zeroed buffer leaves the text terminated for the
  // comparison.
  EXPECT_EQ(read(pipe_ends[0], got, sizeof got), 6);
  close(pipe_ends[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(got, "line\r\n");
}

// A pipe reader that goes away (`quorin export | head`) must end the writer,
// as it ends any program: the output opened by the name /dev/stdout must
// not make the process a reader of its own pipe, or its writes fill the
// pipe and wait for ever.
TEST_F(SafeFilesTest, StandardOutputOnAPipeWhoseReaderLeftFailsToWrite) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);  // the reader has left before anything is written
  const int status = in_child([&] {
    signal(SIGPIPE, SIG_IGN);  // the write then fails with EPIPE
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[1]);
    const int out = dos_create("/dev/stdout");
    if (out < 0) return 1;
    static char block[65536];
    // 64 blocks of 65,536 bytes are 4 MiB, far more than a pipe holds by default. Had the open
    // made this process a reader, the writes would fill the pipe and block, and in_child would
    // report -1.
    for (int i = 0; i < 64; ++i)
      if (dos_write(out, block, sizeof block) < 0) return 0;
    // Reached only when all 64 writes were accepted, which a pipe without a reader cannot do.
    return 2;
  });
  close(pipe_ends[1]);
  ASSERT_NE(status, -1) << "the write waited for a reader that had left";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SafeFilesTest, ReadOnlyFilesInReadOnlyFoldersOpenForReading) {
  ASSERT_EQ(mkdir("board", 0755), 0);
  put("board/dload.idx", "index bytes");
  ASSERT_EQ(chmod("board/dload.idx", 0444), 0);
  // The folder loses its write permission last, since the file could not be created in it
  // afterwards.
  ASSERT_EQ(chmod("board", 0555), 0);
  const int handle = dos_open("board/dload.idx", DOS_READ);
  ASSERT_GE(handle, 0) << dos_error_text();
  char buffer[16] = {};
  EXPECT_EQ(dos_read(handle, buffer, sizeof buffer), 11);
  EXPECT_EQ(dos_close(handle), 0);
  EXPECT_STREQ(buffer, "index bytes");
  // Root passes permission checks, so the first half alone proves little when the tests run as
  // root. Here the reading must still work and the read-write open must be refused.
  EXPECT_EQ(unprivileged(dir_, [] {
              const int reader = dos_open("board/dload.idx", DOS_READ);
              if (reader < 0) return 1;
              dos_close(reader);
              if (dos_open("board/dload.idx", DOS_READ_WRITE) != -1) return 2;
              return std::string(dos_error_text()) == "Permission denied" ? 0 : 3;
            }),
            0);
}

// ---------------------------------------------------------------------------
// Locks.

// A child that names itself `name`, takes `kind` on `path` (optionally opens
// and closes another descriptor of the file, as the record store does), then
// waits until it is killed. The parent resumes once the lock is held.
struct LockHolder {
  // -1 while there is no child to end. A test that reaps the child itself must set it back to -1.
  pid_t pid = -1;
  // True once the child reports that it holds the lock. The answer comes over a pipe, so no sleep
  // or guess about timing is needed.
  bool start(const char* path, FileLockKind kind, const char* name, bool close_another) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      // Sets the process name the kernel keeps, which is what a refused rival is expected to be
      // told as the holder.
      prctl(PR_SET_NAME, name);
      FileLock lock;
      char holder[64];
      char answer = file_lock_take(path, kind, &lock, holder, sizeof holder) == 1 ? 'y' : 'n';
      // Closing any descriptor of the file drops the process's classic record locks on it. The
      // holder thereby loses its mark but must keep its lock, and a rival has to find its name
      // another way.
      if (close_another) {
        const int other = dos_open(path, DOS_READ);
        if (other < 0) answer = 'n';
        dos_close(other);
      }
      // Sent after the extra open and close, so the parent looks only when the mark is already
      // gone.
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    // If the child dies before it answers, the read below now sees the end of the pipe and start
    // returns false instead of hanging.
    close(ready[1]);
    char answer = 'n';
    const bool started = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
    return started;
  }
  // Runs on early returns from a failed ASSERT too, so no paused child outlives its test, and the
  // lock is gone once waitpid returns.
  ~LockHolder() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(SafeFilesTest, LocksExcludeAsTheirKindsSayAndNameTheHolder) {
  put("account.dat", "records");
  struct Case {
    FileLockKind held;
    FileLockKind wanted;
    bool close_another;  // the holder closes another descriptor of the file
    int expected;
  };
  const Case cases[] = {
      {LOCK_SHARED, LOCK_SHARED, false, 1},     {LOCK_SHARED, LOCK_EXCLUSIVE, false, 0},
      {LOCK_EXCLUSIVE, LOCK_SHARED, false, 0},  {LOCK_EXCLUSIVE, LOCK_EXCLUSIVE, false, 0},
      {LOCK_EXCLUSIVE, LOCK_EXCLUSIVE, true, 0}, {LOCK_SHARED, LOCK_EXCLUSIVE, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << " wanted " << c.wanted << " close "
                                    << c.close_another);
    // Lives for one round only: its destructor ends the child, so the next case starts with the
    // file unlocked.
    LockHolder other;
    ASSERT_TRUE(other.start("account.dat", c.held, "acctinfo", c.close_another));
    FileLock lock;
    char holder[64] = "untouched";
    EXPECT_EQ(file_lock_take("account.dat", c.wanted, &lock, holder, sizeof holder), c.expected);
    EXPECT_EQ(file_lock_held(&lock), c.expected == 1);
    if (c.expected == 0) {
      // The pid must be that of this very child. In the two cases with `close_another` the mark is
      // gone, and the name must be found from the processes that have the file open.
      EXPECT_EQ(std::string(holder), "acctinfo (pid " + std::to_string(other.pid) + ")");
    }
    file_lock_release(&lock);
    EXPECT_FALSE(file_lock_held(&lock));
  }
  // A holder that ends gives the file free.
  {
    LockHolder other;
    ASSERT_TRUE(other.start("account.dat", LOCK_EXCLUSIVE, "acctinfo", false));
    kill(other.pid, SIGKILL);
    waitpid(other.pid, nullptr, 0);
    // The child is already reaped and its pid may be used again; without this the destructor could
    // kill a stranger.
    other.pid = -1;
  }
  FileLock lock;
  // Also shows that a caller that does not want the name may pass null with size 0.
  EXPECT_EQ(file_lock_take("account.dat", LOCK_EXCLUSIVE, &lock, nullptr, 0), 1);
  file_lock_release(&lock);
}

// A holder reads the locked file again through the lock itself: from an
// offset, short at the end, and nothing from a lock that holds no file.
TEST_F(SafeFilesTest, AHolderReadsTheLockedFileThroughItsLock) {
  put("tarnex.dat", "0123456789");
  FileLock lock;
  ASSERT_EQ(file_lock_take("tarnex.dat", LOCK_EXCLUSIVE, &lock, nullptr, 0), 1);
  char bytes[16] = {};
  EXPECT_EQ(file_lock_read(&lock, 0, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "0123");
  EXPECT_EQ(file_lock_read(&lock, 7, bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), "789");
  EXPECT_EQ(file_lock_read(&lock, 10, bytes, sizeof bytes), 0);
  file_lock_release(&lock);
  EXPECT_EQ(file_lock_read(&lock, 0, bytes, sizeof bytes), -1);
}

// A holder is named even when it is looked at between taking its lock and
// leaving its mark, while a third program has the file open too (so that
// who has it open names nobody). The holder here does by hand what
// file_lock_take does, with a pause between the two steps; the mark is the
// byte after everything the lock covers.
TEST_F(SafeFilesTest, AHolderIsNamedBeforeItsMarkIsThere) {
  put("account.dat", "records");
  // The lock starts at 0 and is `mark_at` bytes long, so it ends at byte INT64_MAX - 2 and the
  // mark at INT64_MAX - 1 lies just outside. They must not overlap: a classic lock and an open
  // file description lock conflict even within one process.
  const off_t mark_at = INT64_MAX - 1;
  int opened[2];
  ASSERT_EQ(pipe(opened), 0);
  const pid_t bystander = fork();  // has the file open, and no lock
  if (bystander == 0) {
    close(opened[0]);
    if (open("account.dat", O_RDONLY) < 0 || write(opened[1], "o", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(opened[1]);
  char byte = 0;
  // Waits until the bystander really has the file open; otherwise the holder would be the only one
  // and could be named without its mark.
  ASSERT_EQ(read(opened[0], &byte, 1), 1);
  close(opened[0]);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder_pid = fork();
  if (holder_pid == 0) {
    close(ready[0]);
    prctl(PR_SET_NAME, "acctinfo");
    const int fd = open("account.dat", O_RDWR);
    // The braces zero every field; F_OFD_SETLK demands that l_pid is 0.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = mark_at;
    // The kernel reports no pid for this kind of lock, so it tells a rival that the file is taken
    // but not by whom.
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &range) != 0) _exit(1);
    if (write(ready[1], "l", 1) != 1) _exit(1);
    // The parent was released one line earlier, so its attempt is likely to fall into these 3
    // milliseconds, with the lock in place and the mark still missing.
    usleep(3000);
    range.l_start = mark_at;
    range.l_len = 1;
    // A classic record lock, for which the kernel does report the owner's pid.
    fcntl(fd, F_SETLK, &range);
    pause();
    _exit(0);
  }
  close(ready[1]);
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  FileLock lock;
  char holder[64] = "";
  // Even a shared request is refused by an exclusive lock, and the name must not come back as
  // "another program".
  EXPECT_EQ(file_lock_take("account.dat", LOCK_SHARED, &lock, holder, sizeof holder), 0);
  EXPECT_EQ(std::string(holder), "acctinfo (pid " + std::to_string(holder_pid) + ")");
  for (const pid_t child : {holder_pid, bystander}) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

TEST_F(SafeFilesTest, ALockHoldsWhileOtherDescriptorsOfTheFileClose) {
  put("email.idx", "index");
  FileLock lock;
  ASSERT_EQ(file_lock_take("email.idx", LOCK_EXCLUSIVE, &lock, nullptr, 0), 1);
  // A classic record lock would be lost at the first dos_close of this loop.
  for (int round = 0; round < 3; ++round) {
    const int handle = dos_open("email.idx", DOS_READ_WRITE);
    ASSERT_GE(handle, 0);
    dos_close(handle);
  }
  // The child inherits the parent's descriptor, but the take opens the file anew and so competes
  // with the parent's lock. A shared request is the weakest one: it is refused only if the
  // exclusive lock still stands.
  const int status = in_child([] {
    FileLock mine;
    return file_lock_take("email.idx", LOCK_SHARED, &mine, nullptr, 0) == 0 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the lock went with a closed descriptor";
  file_lock_release(&lock);
}

TEST_F(SafeFilesTest, LocksOfOneProcessAreSeparate) {
  put("tarnex.dat", "config");
  FileLock reading, writing;
  ASSERT_EQ(file_lock_take("tarnex.dat", LOCK_SHARED, &reading, nullptr, 0), 1);
  char holder[64];
  // Classic record locks of one process never conflict with each other, so this refusal depends on
  // the lock belonging to the descriptor.
  EXPECT_EQ(file_lock_take("tarnex.dat", LOCK_EXCLUSIVE, &writing, holder, sizeof holder), 0);
  file_lock_release(&reading);
  // The file is free again, so this succeeds. The repeat below would be refused by this very lock
  // if it were still held when the new one is tried.
  EXPECT_EQ(file_lock_take("tarnex.dat", LOCK_EXCLUSIVE, &writing, holder, sizeof holder), 1);
  // Taking again into a held lock releases the old one first.
  EXPECT_EQ(file_lock_take("tarnex.dat", LOCK_EXCLUSIVE, &writing, holder, sizeof holder), 1);
  file_lock_release(&writing);
}

TEST_F(SafeFilesTest, LockOnWhatIsNotARegularFile) {
  ASSERT_EQ(mkfifo("dload.idx", 0600), 0);
  ASSERT_EQ(mkdir("dload.dat", 0700), 0);
  ASSERT_EQ(symlink("nowhere", "email.dat"), 0);
  struct Case {
    const char* path;
    FileLockKind kind;
    int expected;
    const char* reason;
  };
  const Case cases[] = {
      {"dload.idx", LOCK_SHARED, -1, "not a regular file"},
      {"dload.idx", LOCK_EXCLUSIVE, -1, "not a regular file"},
      {"dload.dat", LOCK_SHARED, -1, "not a regular file"},
      {"missing.dat", LOCK_EXCLUSIVE, 1, nullptr},  // nothing to lock yet
      {"email.dat", LOCK_EXCLUSIVE, 1, nullptr},    // a link to nothing: the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Runs in a child because opening the FIFO could block. Exit codes: 1 wrong answer, 2 a lock
    // is held although nothing could be locked, 3 wrong reason.
    const int status = in_child([&] {
      FileLock lock;
      const int taken = file_lock_take(c.path, c.kind, &lock, nullptr, 0);
      if (taken != c.expected) return 1;
      // Holds for both outcomes: a missing file answers 1, "taken", yet file_lock_held must stay
      // false.
      if (file_lock_held(&lock)) return 2;
      if (c.reason != nullptr && std::string(dos_error_text()) != c.reason) return 3;
      return 0;
    });
    ASSERT_NE(status, -1) << "the lock waited";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // A writer's lock needs a file it may write; a reader's does not.
  put("readonly.dat", "x");
  ASSERT_EQ(chmod("readonly.dat", 0444), 0);
  // An exclusive lock needs a descriptor open for writing, which root would get in spite of mode
  // 0444; hence the child without privileges.
  EXPECT_EQ(unprivileged(dir_, [] {
              FileLock lock;
              if (file_lock_take("readonly.dat", LOCK_EXCLUSIVE, &lock, nullptr, 0) != -1) return 1;
              if (std::string(dos_error_text()) != "Permission denied") return 2;
              if (file_lock_take("readonly.dat", LOCK_SHARED, &lock, nullptr, 0) != 1) return 3;
              file_lock_release(&lock);
              return 0;
            }),
            0);
}

TEST_F(SafeFilesTest, ALockFollowsAFileRenamedOverTheName) {
  put("tarnex.dat", "old");
  LockHolder other;
  // This child stays alive through the whole test and keeps its lock on the old inode.
  ASSERT_TRUE(other.start("tarnex.dat", LOCK_EXCLUSIVE, "tarnex", false));
  // The holder's file is replaced: the name now leads to a file nobody locks.
  put("tarnex.dat.new", "new");
  ASSERT_EQ(rename("tarnex.dat.new", "tarnex.dat"), 0);
  FileLock lock;
  // Succeeds because a lock belongs to the file and not to its name: the rename put an unlocked
  // inode under "tarnex.dat".
  EXPECT_EQ(file_lock_take("tarnex.dat", LOCK_EXCLUSIVE, &lock, nullptr, 0), 1);
  file_lock_release(&lock);
}

// ---------------------------------------------------------------------------
// Board files.

TEST_F(SafeFilesTest, BoardFileClashFindsEveryNameOfABoardFile) {
  // Each file is created separately and so has its own inode; a clash can match only one of them.
  for (const char* name : BOARD_FILE_NAMES) put(name, name);
  ASSERT_EQ(link("account.dat", "hard.txt"), 0);
  ASSERT_EQ(symlink("tarnex.dat", "soft.txt"), 0);
  ASSERT_EQ(symlink("soft.txt", "chain.txt"), 0);
  ASSERT_EQ(symlink("nowhere.dat", "dangling.txt"), 0);
  // Makes "sub/../account.dat" resolvable, since every part of a path must exist; "sub" itself is
  // then tried as an output that clashes with nothing.
  ASSERT_EQ(mkdir("sub", 0700), 0);
  put("other.txt", "other");
  // Must outlive `cases`, which keeps only the pointer from c_str().
  const std::string absolute = dir_ + "/email.idx";
  struct Case {
    const char* output;
    const char* clash;  // nullptr: none
  };
  // "chain.txt" leads to "soft.txt" and that to "tarnex.dat", so `which` must read "tarnex.dat":
  // the board's own name, not the one that was passed.
  const Case cases[] = {
      {"dload.idx", "dload.idx"},   {"dload.dat", "dload.dat"},   {"./email.idx", "email.idx"},
      {"email.dat", "email.dat"},   {"account.idx", "account.idx"},
      {"sub/../account.dat", "account.dat"}, {"tarnex.dat", "tarnex.dat"},
      {"hard.txt", "account.dat"},  {"soft.txt", "tarnex.dat"},   {"chain.txt", "tarnex.dat"},
      {absolute.c_str(), "email.idx"}, {"other.txt", nullptr},   {"missing.txt", nullptr},
      {"dangling.txt", nullptr},    {"/dev/null", nullptr},       {"sub", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // The filler shows that the buffer is left alone when there is no clash.
    char which[32] = "untouched";
    EXPECT_EQ(board_file_clash(c.output, which, sizeof which), c.clash != nullptr);
    EXPECT_STREQ(which, c.clash != nullptr ? c.clash : "untouched");
  }
}

// ---------------------------------------------------------------------------
// Safe replacement.

// Writes `bytes` as the new `target` through the safe path. 1 or -1, with
// the step that failed in *step.
int replace(const char* target, const std::string& bytes, bool text = false,
            const char* backup = nullptr, std::string* step = nullptr) {
  SafeWrite write;
  // Wrapped in a lambda so that every early return still passes through the copy of `step` below.
  const int result = [&] {
    if (safe_write_begin(&write, target, text) != 1) return -1;
    const int handle = safe_write_handle(&write);
    // The two services report success differently: text_file_write gives 1, dos_write the number
    // of bytes. Both are brought to 1 or -1, and a short write, such as 2500 of 5000 bytes, counts
    // as a failure.
    const int put = text ? text_file_write(handle, bytes.data(), bytes.size())
                         : (dos_write(handle, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
                                    static_cast<int32_t>(bytes.size())
                                ? 1
                                : -1);
    if (put != 1) {
      safe_write_abort(&write);
      // This word is the helper's own, for failures before the commit; it is set after the abort
      // so that nothing there can replace it.
      write.step = "write";
      return -1;
    }
    // A failed commit cleans up by itself, so no abort follows.
    return safe_write_commit(&write, backup);
  }();
  if (step != nullptr) *step = write.step;
  return result;
}

TEST_F(SafeFilesTest, ReplacementKeepsPermissionsAndLeavesNothingBehind) {
  // The umask is pinned so that the mode of a new file is known: 0666 without 022 is 0644.
  const mode_t old_mask = umask(022);
  EXPECT_EQ(replace("fresh.dat", "first"), 1);
  struct stat status;
  ASSERT_EQ(stat("fresh.dat", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);  // a new file: 0666 less the umask
  umask(old_mask);

  // None of these modes is the 0644 that a new file got above, so a replacement that forgot to
  // copy the mode would be noticed.
  for (mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(mode);
    put("tarnex.dat", "old contents");
    ASSERT_EQ(chmod("tarnex.dat", mode), 0);
    const ino_t before = inode("tarnex.dat");
    EXPECT_EQ(replace("tarnex.dat", "new contents"), 1);
    EXPECT_EQ(contents("tarnex.dat"), "new contents");
    EXPECT_NE(inode("tarnex.dat"), before);  // a new file, renamed into place
    ASSERT_EQ(stat("tarnex.dat", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, mode);
    // "fresh.dat" is still there from the first part; any third name would be a temporary file
    // left behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh.dat", "tarnex.dat"}));
  }
}

TEST_F(SafeFilesTest, TextReplacementEndsLinesWithCrLf) {
  // Longer than the new text, so a tail of the old contents would show if the file were
  // overwritten without being cut.
  put("dload.dmp", "an old dump that is longer");
  EXPECT_EQ(replace("dload.dmp", "a,b\nc,d\n", true), 1);
  EXPECT_EQ(contents("dload.dmp"), "a,b\r\nc,d\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"dload.dmp"});
}

TEST_F(SafeFilesTest, ReplacementThroughLinksKeepsTheLinks) {
  ASSERT_EQ(mkdir("host", 0700), 0);
  ASSERT_EQ(mkdir("host/etc", 0700), 0);
  put("host/etc/tarnex.dat", "host's old file");
  ASSERT_EQ(symlink("etc/tarnex.dat", "host/link"), 0);  // relative to its folder
  ASSERT_EQ(symlink("host/link", "tarnex.dat"), 0);      // a chain of two
  ASSERT_EQ(symlink("host/etc/later.dat", "later.dat"), 0);
  // "tarnex.dat" leads to "host/link", whose text "etc/tarnex.dat" counts from "host" and not from
  // the current folder, so the file replaced is host/etc/tarnex.dat.
  EXPECT_EQ(replace("tarnex.dat", "new"), 1);
  EXPECT_EQ(replace("later.dat", "made"), 1);  // the link led nowhere yet
  EXPECT_EQ(type_of("tarnex.dat"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(type_of("host/link"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(type_of("later.dat"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(contents("host/etc/tarnex.dat"), "new");
  EXPECT_EQ(contents("host/etc/later.dat"), "made");
  EXPECT_EQ(names(), (std::vector<std::string>{"host", "later.dat", "tarnex.dat"}));
  // The temporary file is made beside the resolved target, so this folder has to be checked for
  // leftovers as well as the top one.
  EXPECT_EQ(names("host/etc"), (std::vector<std::string>{"later.dat", "tarnex.dat"}));
}

TEST_F(SafeFilesTest, ReplacementGivesAHardLinkedNameItsOwnFile) {
  // The other name keeps the old file: the target's name gets the new one.
  put("dload.dmp", "old");
  ASSERT_EQ(link("dload.dmp", "copy.dmp"), 0);
  // The rename changes only the directory entry "dload.dmp"; writing in place would have changed
  // the contents under both names.
  EXPECT_EQ(replace("dload.dmp", "new"), 1);
  EXPECT_EQ(contents("dload.dmp"), "new");
  EXPECT_EQ(contents("copy.dmp"), "old");
}

TEST_F(SafeFilesTest, DevicesAreWrittenInPlaceAndAFullOneFails) {
  for (bool text : {false, true}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(replace("/dev/null", "line\n", text), 1);
    ASSERT_EQ(symlink("/dev/full", "export.txt"), 0);
    // The binary write fails at once, while the text bytes may sit in a buffer until the commit;
    // either way the caller must get -1.
    EXPECT_EQ(replace("export.txt", "line\n", text), -1);
    EXPECT_STREQ(dos_error_text(), "No space left on device");
    EXPECT_EQ(type_of("export.txt"), static_cast<mode_t>(S_IFLNK));
    // The second round makes the same link again, which symlink refuses while the name exists.
    unlink("export.txt");
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(SafeFilesTest, ReplacementRefusesWhatIsNotAFile) {
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  ASSERT_EQ(mkdir("folder", 0700), 0);
  make_socket("socket");
  ASSERT_EQ(symlink("fifo", "to-fifo"), 0);
  for (const char* target : {"fifo", "folder", "socket", "to-fifo"}) {
    SCOPED_TRACE(target);
    const int status = in_child([&] {
      SafeWrite write;
      // The refusal comes from the begin itself, so there is nothing to abort.
      if (safe_write_begin(&write, target, true) != -1) return 1;
      return std::string(dos_error_text()) == "not a regular file" ? 0 : 2;
    });
    ASSERT_NE(status, -1) << "the write waited";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "folder", "socket", "to-fifo"}));
  EXPECT_EQ(type_of("fifo"), static_cast<mode_t>(S_IFIFO));
}

TEST_F(SafeFilesTest, ReplacementWhereWritingIsNotAllowedTouchesNothing) {
  ASSERT_EQ(mkdir("board", 0700), 0);
  put("board/tarnex.dat", "old");
  // Renaming over a file needs write permission on the folder only, so refusing this one takes a
  // check of the file's own permissions.
  put("readonly.dat", "kept");
  ASSERT_EQ(chmod("readonly.dat", 0444), 0);
  ASSERT_EQ(chmod("board", 0500), 0);
  // Exit codes 1 and 2 concern the folder that takes no new file, 3 and 4 the read-only file.
  EXPECT_EQ(unprivileged(dir_, [] {
              if (replace("board/tarnex.dat", "new") != -1) return 1;
              if (std::string(dos_error_text()) != "Permission denied") return 2;
              // A read-only file in a writable folder is not replaced either.
              if (replace("readonly.dat", "new") != -1) return 3;
              return std::string(dos_error_text()) == "Permission denied" ? 0 : 4;
            }),
            0);
  EXPECT_EQ(contents("board/tarnex.dat"), "old");
  EXPECT_EQ(contents("readonly.dat"), "kept");
  EXPECT_EQ(names("board"), std::vector<std::string>{"tarnex.dat"});
  EXPECT_EQ(names(), (std::vector<std::string>{"board", "readonly.dat"}));
}

TEST_F(SafeFilesTest, BackupKeepsThePreviousFile) {
  put("tarnex.dat", "first");
  ASSERT_EQ(chmod("tarnex.dat", 0640), 0);
  EXPECT_EQ(replace("tarnex.dat", "second", false, ".bak"), 1);
  EXPECT_EQ(contents("tarnex.dat"), "second");
  EXPECT_EQ(contents("tarnex.dat.bak"), "first");
  struct stat status;
  ASSERT_EQ(stat("tarnex.dat.bak", &status), 0);
  // The backup must have the old file's mode whether it was made as a hard link or as a copy.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(replace("tarnex.dat", "third", false, ".bak"), 1);  // an older backup goes
  EXPECT_EQ(contents("tarnex.dat.bak"), "second");
  EXPECT_EQ(names(), (std::vector<std::string>{"tarnex.dat", "tarnex.dat.bak"}));
  // Nothing to keep when there was no file.
  EXPECT_EQ(replace("new.dat", "made", false, ".bak"), 1);
  // No "new.dat.bak" in the list: with no earlier file, the suffix must not create an empty
  // backup.
  EXPECT_EQ(names(), (std::vector<std::string>{"new.dat", "tarnex.dat", "tarnex.dat.bak"}));
}

// Where the file system gives a file no second name, the backup is a copy
// of the file, with its bytes and permissions, written to its end however
// short the writes come; a copy that fails leaves the file, the older
// backup and the folder as they were, and says why.
TEST_F(SafeFilesTest, ABackupIsACopyWhereFilesHaveNoSecondNames) {
  std::string old_bytes;
  for (int i = 0; old_bytes.size() < 200000; ++i) old_bytes += std::to_string(i) + ",";
  const std::vector<std::string> both = {"target.dat", "target.dat.bak"};
  file_testing_no_second_names(true);
  put("target.dat", old_bytes);
  ASSERT_EQ(chmod("target.dat", 0640), 0);
  EXPECT_EQ(replace("target.dat", "new", false, ".bak"), 1);
  EXPECT_TRUE(contents("target.dat.bak") == old_bytes);
  struct stat status;
  ASSERT_EQ(stat("target.dat.bak", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(names(), both);

  put("target.dat", old_bytes);
  const ino_t kept_inode = inode("target.dat");
  // A short count wherever it falls: a write asks again for the rest (any
  // other operation the seam fails).
  int shortened_and_done = 0;
  for (uint64_t nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    put("target.dat.bak", "older backup");
    file_fault_arm(nth, FAULT_SHORT);
    const int kept = file_keep_backup("target.dat", "target.dat.bak");
    const bool fired = file_fault_fired();
    file_fault_disarm();
    if (kept == 1 && fired) ++shortened_and_done;
    EXPECT_TRUE(contents("target.dat.bak") == (kept == 1 ? old_bytes : "older backup"));
    EXPECT_EQ(names(), both);
  }
  EXPECT_GT(shortened_and_done, 0);
  // Every operation failing in turn, until the backup is made.
  bool done = false;
  for (uint64_t nth = 1; nth <= 20 && !done; ++nth) {
    SCOPED_TRACE(nth);
    put("target.dat.bak", "older backup");
    file_fault_arm(nth, FAULT_FAIL);
    done = file_keep_backup("target.dat", "target.dat.bak") == 1;
    const bool fired = file_fault_fired();
    file_fault_disarm();
    EXPECT_EQ(names(), both);
    if (done) break;
    EXPECT_TRUE(fired);
    EXPECT_STREQ(dos_error_text(), std::strerror(EIO));
    EXPECT_EQ(contents("target.dat.bak"), "older backup");
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(contents("target.dat.bak") == old_bytes);
  EXPECT_TRUE(contents("target.dat") == old_bytes);  // the file itself is never touched
  EXPECT_EQ(inode("target.dat"), kept_inode);
  file_testing_no_second_names(false);
}

// Every counted operation of a replacement fails in turn, once or for good:
// until the replacement succeeds, the target (and its backup) stay as they
// were and no other file is left.
TEST_F(SafeFilesTest, FailureAtEveryStepLeavesTheTargetAsItWas) {
  struct Variant {
    bool text;
    bool old_file;
    const char* backup;
    FileFaultKind kind;
    bool sticky;
    // Compared for equality at the end: the exact number of positions at which a fault makes the
    // replacement fail.
    int least_failures;
  };
  const Variant variants[] = {
      // create, write, sync, rename; with a backup one more
      {false, true, nullptr, FAULT_FAIL, false, 4},  {false, true, nullptr, FAULT_FAIL, true, 4},
      {false, false, nullptr, FAULT_FAIL, false, 4}, {true, true, nullptr, FAULT_FAIL, false, 4},
      {true, true, ".bak", FAULT_FAIL, true, 5},     {false, true, ".bak", FAULT_SHORT, true, 5},
  };
  const std::string old_bytes = "the old file\n";
  const std::string new_bytes(5000, 'n');  // one buffer of a text file
  for (const Variant& v : variants) {
    SCOPED_TRACE(testing::Message() << "text " << v.text << " old " << v.old_file << " backup "
                                    << (v.backup != nullptr) << " kind " << v.kind << " sticky "
                                    << v.sticky);
    // Each variant starts in an empty folder, without the target and backup that the last one
    // left.
    for (const std::string& name : names()) unlink(name.c_str());
    std::vector<std::string> before;
    if (v.old_file) {
      put("target.dat", old_bytes);
      before.push_back("target.dat");
      if (v.backup != nullptr) {
        put("target.dat.bak", "older backup");
        before.push_back("target.dat.bak");
      }
    }
    // 0 in the variant without an old file, where the target must still be missing after each
    // failure.
    const ino_t old_inode = inode("target.dat");
    int failures = 0;
    bool done = false;
    // Moves the fault one operation further each round until it no longer hits. With create,
    // write, sync and rename, rounds 1 to 4 fail and round 5 succeeds, so `failures` ends at 4.
    // The bound of 30 only stops a replacement that never succeeds.
    for (uint64_t nth = 1; nth <= 30 && !done; ++nth) {
      SCOPED_TRACE(nth);
      file_fault_arm(nth, v.kind, v.sticky);
      std::string step;
      // Under FAULT_SHORT the write moves 2500 of the 5000 bytes, which the helper treats as a
      // failure and aborts.
      const int result = replace("target.dat", new_bytes, v.text, v.backup, &step);
      const bool fired = file_fault_fired();
      file_fault_disarm();
      if (result == 1) {
        done = true;
        // With `sticky`, everything after the fault fails too, so a success means that the fault
        // was never reached.
        EXPECT_FALSE(fired && v.sticky);
        EXPECT_EQ(contents("target.dat"), new_bytes);
        if (v.backup != nullptr) {
          EXPECT_EQ(contents("target.dat.bak"), old_bytes);
        }
        continue;
      }
      ++failures;
      // No failure may have another cause than the injected fault.
      EXPECT_TRUE(fired);
      EXPECT_STRNE(dos_error_text(), "");
      EXPECT_EQ(names(), before);
      // The same inode proves that the target was not replaced, not even by a file with equal
      // contents.
      EXPECT_EQ(inode("target.dat"), old_inode);
      if (v.old_file) {
        EXPECT_EQ(contents("target.dat"), old_bytes);
      }
      if (v.backup != nullptr) {
        // Only a failure after the backup was made can have renewed it.
        EXPECT_EQ(contents("target.dat.bak"), step == "rename" ? old_bytes : "older backup");
      }
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(failures, v.least_failures);
  }
}

TEST_F(SafeFilesTest, AbortLeavesTheTargetAndNoTemporaryFile) {
  put("dload.dmp", "old");
  SafeWrite write;
  ASSERT_EQ(safe_write_begin(&write, "dload.dmp", true), 1);
  EXPECT_EQ(names().size(), 2u);  // the target and the new file beside it
  EXPECT_EQ(text_file_write(safe_write_handle(&write), "new\n", 4), 1);
  safe_write_abort(&write);
  safe_write_abort(&write);  // a second abort does nothing
  // After the abort no caller can go on writing through a stale handle.
  EXPECT_EQ(safe_write_handle(&write), -1);
  EXPECT_EQ(contents("dload.dmp"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"dload.dmp"});
}

TEST_F(SafeFilesTest, TwoWritersAtOnceNeverShareATemporaryFile) {
  put("tarnex.dat", "old");
  SafeWrite first, second;
  ASSERT_EQ(safe_write_begin(&first, "tarnex.dat", false), 1);
  ASSERT_EQ(safe_write_begin(&second, "tarnex.dat", false), 1);
  EXPECT_STRNE(first.temporary, second.temporary);
  EXPECT_EQ(dos_write(safe_write_handle(&first), "first writer", 12), 12);
  EXPECT_EQ(dos_write(safe_write_handle(&second), "second writer", 13), 13);
  // Committed in the opposite order to the begins: each writer has its own temporary file, so the
  // order is free.
  EXPECT_EQ(safe_write_commit(&second, nullptr), 1);
  EXPECT_EQ(contents("tarnex.dat"), "second writer");
  // The target existed when this write began, so it is replaced although its contents have changed
  // since; the last commit wins. Programs that must not lose the other's work need a lock around
  // the whole write.
  EXPECT_EQ(safe_write_commit(&first, nullptr), 1);
  EXPECT_EQ(contents("tarnex.dat"), "first writer");  // whole, never mixed or empty
  EXPECT_EQ(names(), std::vector<std::string>{"tarnex.dat"});
}

TEST_F(SafeFilesTest, ANewFileNeverReplacesOneThatAppearedMeanwhile) {
  SafeWrite write;
  // The target does not exist yet, and the write remembers that; the commit then accepts only a
  // name that is still free.
  ASSERT_EQ(safe_write_begin(&write, "tarnex.dat", false), 1);
  EXPECT_EQ(dos_write(safe_write_handle(&write), "mine", 4), 4);
  // Plays the other program that creates the file between begin and commit.
  put("tarnex.dat", "another program's");
  EXPECT_EQ(safe_write_commit(&write, nullptr), -1);
  EXPECT_STREQ(write.step, "rename");
  EXPECT_STREQ(dos_error_text(), "another program created the file meanwhile");
  EXPECT_EQ(contents("tarnex.dat"), "another program's");
  EXPECT_EQ(names(), std::vector<std::string>{"tarnex.dat"});
}

TEST_F(SafeFilesTest, AnEndingSignalOrExitRemovesTheTemporaryFile) {
  put("tarnex.dat", "old");
  struct Case {
    int signal_number;  // 0: the program returns from main without committing
  };
  // SIGPIPE: a program writing into a pipe whose reader left (| head).
  for (const Case c : {Case{SIGINT}, Case{SIGTERM}, Case{SIGHUP}, Case{SIGQUIT}, Case{SIGPIPE},
                       Case{0}}) {
    SCOPED_TRACE(c.signal_number);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      SafeWrite write;
      if (safe_write_begin(&write, "tarnex.dat", true) != 1) _exit(1);
      text_file_write(safe_write_handle(&write), "half a file\n", 12);
      dos_commit(safe_write_handle(&write));
      if (::write(ready[1], "r", 1) != 1) _exit(1);
      if (c.signal_number == 0) exit(0);
      for (;;) pause();
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    if (c.signal_number != 0) kill(child, c.signal_number);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.signal_number != 0) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.signal_number);  // still ends by the signal
    } else {
      EXPECT_TRUE(WIFEXITED(status));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"tarnex.dat"});
    EXPECT_EQ(contents("tarnex.dat"), "old");
  }
}

TEST_F(SafeFilesTest, AFileSizeLimitIsAWriteFailure) {
  put("dload.dmp", "old");
  const int status = in_child([] {
    // Set in the child, so the limit does not bind the test process. 10,000 bytes cannot fit in
    // 4096, so some write has to fail.
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    // safe_write_begin is what makes SIGXFSZ ignored here, as program_arguments is not called;
    // otherwise the signal would end the child and WIFEXITED below would be false.
    const int result = replace("dload.dmp", std::string(10000, 'x'), true);
    if (result != -1) return 1;
    return std::string(dos_error_text()) == "File too large" ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents("dload.dmp"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"dload.dmp"});
}

}  // namespace
