// Test helpers: databases written and read back through the record manager.
// Each starts and stops the index library itself.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"
#include <string>
#include <vector>

struct FixtureRecord {
  std::string key;             // key text, cut to 31 characters
  std::vector<uint8_t> bytes;  // the record as stored
};

// Creates NAME.idx and NAME.dat (truncating them) with the records in the
// order given, duplicates allowed. False when any step fails.
bool fixture_write_database(const std::string& name, const std::vector<FixtureRecord>& records);
// Inserts the records into the existing NAME, as another program adding to
// a board's database would. False when any step fails.
bool fixture_add_records(const std::string& name, const std::vector<FixtureRecord>& records);

// Every record of NAME in index order, each read into a buffer of
// `buffer_bytes`; false in `ok` when the database cannot be opened.
std::vector<std::vector<uint8_t>> fixture_read_database(const std::string& name,
                                                        int16_t buffer_bytes, bool* ok = nullptr);

// Runs `body` in a child process (its result is the child's exit status)
// with standard output on a pipe of `pipe_bytes` (rounded up to a page by
// the system) and standard error kept. With `stall_output`, nobody reads
// the pipe until it is full (a reader held up by a slow terminal or pipe, in
// the middle of its work when it has more to say than the pipe holds);
// `meanwhile` then runs in this process before the pipe is drained. With `unprivileged` the child, when it runs as root,
// becomes the user and group 65534 first, so that file permissions bind it
// as they bind a sysop.
struct FixtureChildOptions {
  bool stall_output = false;
  int pipe_bytes = 4096;
  std::function<void()> meanwhile;
  bool unprivileged = false;
};
struct FixtureChildRun {
  int exit_status = -1;  // -1 when the child did not exit normally
  bool stalled = false;  // the pipe filled while the child was still running
  std::string out, err;
};
FixtureChildRun fixture_run_child(const std::function<int()>& body,
                                  const FixtureChildOptions& options);

// A reader held up half way beside a writer: `reader` runs as in
// fixture_run_child with its output stalled on a pipe of `pipe_bytes`
// while this process adds `more` to the database NAME (nothing when empty),
// as another program would (`added` false when that failed). `index_left`
// and `data_left` are NAME's files as they were right after that, so a test
// can see whether the reader changed them afterwards; `index_after` and
// `data_after` as the reader left them.
struct FixtureBesideWriter {
  FixtureChildRun run;
  bool added = true;
  std::string index_left, data_left, index_after, data_after;
};
FixtureBesideWriter fixture_run_beside_writer(const std::string& name,
                                              const std::function<int()>& reader,
                                              const std::vector<FixtureRecord>& more,
                                              int pipe_bytes);

// Another process that holds the suite's lock of `kind` on `path` until it
// is released (`held` false when it could not take it).
struct FixtureLockHolder {
  int pid = -1;
  int release = -1;  // closing it lets the holder end
  bool held = false;
};
FixtureLockHolder fixture_hold_lock(const std::string& path, FileLockKind kind);
void fixture_release_lock(FixtureLockHolder* holder);
