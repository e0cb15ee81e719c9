#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"
#include "platform/testing/screen_reader.h"

namespace {

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { console_script_begin(); }
  void TearDown() override { console_script_end(); }
};

TEST_F(ConsoleTest, KeysComeInQueueOrderAndExtendedKeysInTwoReads) {
  const int keys[] = {'a', 13};
  console_script_keys(keys, 2);
  console_script_extended(SCAN_F1);
  console_script_text("Bz");
  console_script_key(27);
  // An extended key takes two entries, a 0 and its scan code: 2 keys, 2 entries for F1, 2
  // characters and the final 27 make 7.
  EXPECT_EQ(console_script_pending(), 7u);
  const int expected[] = {'a', 13, 0, SCAN_F1, 'B', 'z', 27};
  for (int code : expected) {
    EXPECT_TRUE(console_key_available());
    EXPECT_EQ(console_read_key(), code);
  }
  // An empty queue has not ended yet: the flag turns true once a read has returned CONSOLE_END.
  EXPECT_FALSE(console_input_ended());
  EXPECT_EQ(console_read_key(), CONSOLE_END);
  EXPECT_TRUE(console_input_ended());
  EXPECT_TRUE(console_key_available());  // so that a waiting loop reads the end
  EXPECT_EQ(console_read_key(), CONSOLE_END);
}

TEST_F(ConsoleTest, ALineIsAlsoReadKeyByKey) {
  console_script_line("hi");
  console_script_key('x');
  EXPECT_EQ(console_read_key(), 'h');
  EXPECT_EQ(console_read_key(), 'i');
  EXPECT_EQ(console_read_key(), 13);
  EXPECT_EQ(console_read_key(), 'x');
  EXPECT_EQ(console_read_key(), CONSOLE_END);
}

TEST_F(ConsoleTest, ReadLineTakesAQueuedLineAndCutsItToTheBuffer) {
  console_script_line("first");
  console_script_line("a line too long for the buffer");
  console_script_line("");
  char buffer[8];
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "first");
  // Eight bytes hold 7 characters and the terminator. The rest of the line is dropped, or the next
  // read would return it instead of the empty line.
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "a line ");
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // -1 tells the end of input from an empty line, which gives 0; the buffer holds an empty string
  // in both cases.
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(console_input_ended());
}

TEST_F(ConsoleTest, ReadLineFromKeysEditsWithBackspaceAndStopsAtEnter) {
  console_script_text("abX");
  console_script_key(8);
  console_script_extended(SCAN_LEFT);  // not part of a line
  console_script_text("c\rnext");
  char buffer[16];
  // Key 8 rubs out the X and both entries of the arrow key are skipped, which leaves a, b and c.
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(console_read_key(), 'n');
  // Keys that run out before Enter still give the line typed so far.
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "ext");
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), -1);
}

TEST_F(ConsoleTest, ReadLineFromKeysDiscardsWhatDoesNotFit) {
  console_script_text("abcdef\r");
  char buffer[4];
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "abc");
  // The d, e, f and Enter are consumed too, so nothing spills into the next read.
  EXPECT_EQ(console_script_pending(), 0u);
  // One byte has room for the terminator alone.
  char one[1];
  console_script_line("xyz");
  EXPECT_EQ(console_read_line(one, 1), 0);
  EXPECT_STREQ(one, "");
}

TEST_F(ConsoleTest, ReadLineEchoesAtTheCursorOnAFullScreen) {
  bios_set_mode(3);
  bios_set_cursor(3, 30);
  console_script_line("out.txt");
  char buffer[32];
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 7);
  EXPECT_EQ(screen_text(3, 30, 8), "out.txt ");
  int row, col;
  video_cursor(&row, &col);
  EXPECT_EQ(row, 4);  // Enter echoes as CR LF
  EXPECT_EQ(col, 0);

  bios_set_cursor(5, 65);
  console_script_text("cX");
  console_script_key(8);
  console_script_key(13);
  EXPECT_EQ(console_read_line(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "c");
  EXPECT_EQ(screen_text(5, 65, 3), "c  ");  // the rubbed-out X is blank again
  // The echo went to the screen cells, so the captured output stays empty.
  EXPECT_STREQ(console_script_output(), "");
}

TEST_F(ConsoleTest, BeginClearsWhatAnEarlierScriptLeft) {
  console_script_key('q');
  console_script_extended(SCAN_F2);
  EXPECT_EQ(console_read_key(), 'q');
  EXPECT_EQ(console_read_key(), 0);
  // Restarts halfway through F2: its 0 has been read and its scan code is still due.
  console_script_begin();
  EXPECT_EQ(console_script_pending(), 0u);
  EXPECT_EQ(console_read_key(), CONSOLE_END);  // the second read of F2 is gone too
}

TEST_F(ConsoleTest, ProgramArguments) {
  char name[] = "tool";
  char help[] = "--help";
  char version[] = "--version";
  char other[] = "file.dat";
  char* none[] = {name, nullptr};
  // Three results are told apart: -1 without arguments, 0 once the help or version text is
  // written, 2 for refused arguments.
  EXPECT_EQ(program_arguments(1, none, "tool", "usage text"), -1);
  EXPECT_STREQ(console_script_output(), "");
  char* with_help[] = {name, help, nullptr};
  EXPECT_EQ(program_arguments(2, with_help, "tool", "usage text"), 0);
  EXPECT_STREQ(console_script_output(), "usage text\n");
  console_script_output_clear();
  char* with_version[] = {name, version, nullptr};
  EXPECT_EQ(program_arguments(2, with_version, "tool", "usage text"), 0);
  EXPECT_EQ(std::string(console_script_output()), std::string("tool ") + SUITE_VERSION + "\n");
  console_script_output_clear();
  char* with_other[] = {name, other, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(program_arguments(2, with_other, "tool", "usage text"), 2);
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "usage: tool (takes no arguments; --help, --version)\n");
  char* two[] = {name, help, version, nullptr};
  testing::internal::CaptureStderr();
  // Two options are refused together even though each is accepted alone.
  EXPECT_EQ(program_arguments(3, two, "tool", "usage text"), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(console_script_output(), "");
}

// --- What became of a program's output -----------------------------------

// Where a program's standard output and error go in one case: a path, or
// a pipe whose reader has left.
constexpr char PIPE_WITHOUT_READER[] = "|";

struct OutputCase {
  const char* name;
  const char* output;    // standard output
  const char* errors;    // standard error ("" for a file the test reads)
  rlim_t size_limit;     // RLIM_INFINITY, or a file-size limit in bytes
  size_t bytes;          // written to standard output in pieces of 1000
  bool message;          // a message on standard error too
  int status;            // what main would end with
  int expected_status;
  std::string expected_errors;  // read back when `errors` is ""
};

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The bytes the program writes, told apart by position.
std::string output_bytes(size_t count) {
  std::string bytes(count, ' ');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return bytes;
}

// Runs a program's output and its end in a child process with standard
// output and error as the case says. Gives the child's wait status, or -1.
int run_output_case(const OutputCase& c, const std::string& output_file,
                    const std::string& errors_file) {
  int pipe_ends[2] = {-1, -1};
  if (std::strcmp(c.output, PIPE_WITHOUT_READER) == 0) {
    if (pipe(pipe_ends) != 0) return -1;
    close(pipe_ends[0]);
  }
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_IGN);  // a broken pipe is then seen as EPIPE
    signal(SIGXFSZ, SIG_IGN);
    const int out = pipe_ends[1] >= 0 ? pipe_ends[1]
                                      : open(c.output[0] == '\0' ? output_file.c_str() : c.output,
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(c.errors[0] == '\0' ? errors_file.c_str() : c.errors,
                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
      _exit(100);
    if (c.size_limit != RLIM_INFINITY) {
      const rlimit limit = {c.size_limit, c.size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(101);
    }
    const std::string bytes = output_bytes(c.bytes);
    for (size_t at = 0; at < bytes.size(); at += 1000)
      console_write(bytes.data() + at, bytes.size() - at < 1000 ? bytes.size() - at : 1000);
    if (c.message) console_error_printf("tool: a message\n");
    _exit(console_finish("tool", c.status));
  }
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

// Every write to standard output and error, and the final flush and close,
// are checked: a failure is said once on standard error with its reason
// and turns a done job's status into a failure; a broken pipe and a
// failing standard error give the status alone. Standard output holds a
// whole beginning of what was written, never more.
TEST(ConsoleOutcome, LostOutputIsSaidOnceAndEndsTheProgramNonZero) {
  ScratchDirectory scratch("console_outcome", {.enter = false});
  ASSERT_TRUE(scratch.ok());
  const std::string full_disk = std::string("tool: standard output: cannot be written: ") +
                                std::strerror(ENOSPC) + "\n";
  const OutputCase cases[] = {
      {"everything written", "", "", RLIM_INFINITY, 300000, true, 0, 0, "tool: a message\n"},
      {"a failure kept", "", "", RLIM_INFINITY, 10, false, 2, 2, ""},
      {"a full device, many writes", "/dev/full", "", RLIM_INFINITY, 300000, false, 0, 1,
       full_disk},
      {"a full device, seen only at the close", "/dev/full", "", RLIM_INFINITY, 10, false, 0, 1,
       full_disk},
      {"a full device and a failure kept", "/dev/full", "", RLIM_INFINITY, 10, false, 2, 2,
       full_disk},
      {"a file-size limit", "", "", 4500, 300000, false, 0, 1,
       std::string("tool: standard output: cannot be written: ") + std::strerror(EFBIG) + "\n"},
      {"a pipe whose reader left", PIPE_WITHOUT_READER, "", RLIM_INFINITY, 300000, false, 0, 1,
       ""},
      {"standard error on a full device", "", "/dev/full", RLIM_INFINITY, 10, true, 0, 1, ""},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output_file = scratch.file("out"), errors_file = scratch.file("err");
    const int status = run_output_case(c, output_file, errors_file);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "the program did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), c.expected_status);
    if (c.errors[0] == '\0') {
      EXPECT_EQ(read_whole(errors_file), c.expected_errors);
    }
    if (c.output[0] == '\0') {
      const std::string written = read_whole(output_file);
      const std::string whole = output_bytes(c.bytes);
      if (c.size_limit == RLIM_INFINITY) {
        EXPECT_EQ(written.size(), whole.size());
      } else {
        EXPECT_EQ(written.size(), c.size_limit);
      }
      EXPECT_TRUE(whole.compare(0, written.size(), written) == 0)
          << "standard output is not a beginning of what was written";
    }
  }
}

}  // namespace
