/*
 * Runs whole command lines through run_quorin and checks the exit status, the printed text and the
 * files left behind. The cases cover refused lines, help for each row of the subcommand table, and
 * -C in either position.
 */
#include "tools/quorin/quorin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "tools/quorin/testing/run_quorin.h"

namespace {

int run(std::vector<std::string> words) { return run_quorin(std::move(words)).status; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(Quorin, RefusesWhatItDoesNotKnow) {
  EXPECT_EQ(run({}), QUORIN_USAGE);
  EXPECT_EQ(run({"frobnicate"}), QUORIN_USAGE);
  EXPECT_EQ(run({"help", "frobnicate"}), QUORIN_USAGE);
  EXPECT_EQ(run({"-C"}), QUORIN_USAGE);
}

TEST(Quorin, HelpListsEverySubcommand) {
  ASSERT_EQ(run({"help"}), QUORIN_DONE);
  // Copied before the loop, whose own runs are each compared with the console output as a whole.
  std::string listing = console_script_output();
  int count = 0;
  const QuorinCommand* commands = quorin_commands(&count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    // The two blanks before and the blank after match how a row is printed, so a name inside a
    // longer word does not pass.
    EXPECT_NE(listing.find(std::string("  ") + commands[i].name + " "), std::string::npos)
        << commands[i].name;
    ASSERT_EQ(run({commands[i].name, "--help"}), QUORIN_DONE);
    EXPECT_EQ(console_script_output(), std::string(commands[i].usage));
  }
}

TEST(Quorin, WorksInTheDirectoryNamedByC) {
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  char scratch[] = "/tmp/quorin_test_XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  // A missing directory is a failure, not a usage error: the line itself was well formed.
  EXPECT_EQ(run({"-C", std::string(scratch) + "/missing", "check"}), QUORIN_FAILED);
  // -C after the subcommand's name counts as well.
  EXPECT_EQ(run({"sample", "-C", scratch, "--records", "20", "--only", "dload"}), QUORIN_DONE);
  EXPECT_TRUE(exists(std::string(scratch) + "/dload.idx"));
  EXPECT_TRUE(exists(std::string(scratch) + "/dload.dat"));
  EXPECT_FALSE(exists(std::string(scratch) + "/email.idx"));
  // Has no -C: it finds the database because the run before left the process in the scratch
  // directory, which is also why the test changes back below.
  EXPECT_EQ(run({"check", "dload"}), 0);
  ASSERT_EQ(chdir(here), 0);
  std::string cleanup = std::string(scratch);
  for (const char* file : {"/dload.idx", "/dload.dat"}) unlink((cleanup + file).c_str());
  // rmdir removes only an empty directory, so both files must be unlinked first.
  rmdir(scratch);
}

}  // namespace
