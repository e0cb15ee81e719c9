#include "tools/quorin/quorin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"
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

// The table reads a command line once into what the subcommand gets: its
// operands in order, each value option by name with the value given last,
// each flag, --quiet and --json; a "-" that stands for standard output is
// as if the option were not given, one for standard input is kept.
TEST(Quorin, TheTableReadsEachCommandLineOnce) {
  using Values = std::map<std::string, std::string>;
  using Flags = std::set<std::string>;
  const struct Case {
    const char* command;
    std::vector<std::string> words;
    std::vector<std::string> operands;
    Values values;
    Flags flags;
    bool quiet, json;
  } cases[] = {
      {"export",
       {"dload", "--format=csv", "--output", "out.csv", "--without-passwords", "--quiet"},
       {"dload"},
       {{"--format", "csv"}, {"--output", "out.csv"}},
       {"--without-passwords"},
       true,
       false},
      {"export", {"--output", "-", "dload"}, {"dload"}, {}, {}, false, false},
      {"export", {"--format", "json", "--format", "csv", "dload"}, {"dload"},
       {{"--format", "csv"}}, {}, false, false},
      {"import", {"--from", "-", "email"}, {"email"}, {{"--from", "-"}}, {}, false, false},
      {"import", {"email", "--json", "--replace"}, {"email"}, {}, {"--replace"}, false, true},
      // After "--" a word that reads as an option is a file in the current
      // directory; "-" alone is left as it is.
      {"check", {"--", "-x", "y"}, {"./-x", "y"}, {}, {}, false, false},
      {"check", {"-"}, {"-"}, {}, {}, false, false},
      // An action's words are its own: none is made a path.
      {"user", {"show", "--json", "--", "-bob"}, {"show", "-bob"}, {}, {"--json"}, false, true},
      {"files", {"list", "--library=7", "--", "--library"}, {"list", "--library"},
       {{"--library", "7"}}, {}, false, false},
      {"config", {"list", "--json", "*name*"}, {"list", "*name*"}, {}, {"--json"}, false, true},
      {"report", {"--json", "--top=3", "--ansi"}, {}, {{"--top", "3"}}, {"--ansi"}, false, true},
      {"completion", {"fish"}, {"fish"}, {}, {}, false, false},
  };
  for (const Case& c : cases) {
    std::string shown = c.command;
    for (const std::string& word : c.words) shown += " " + word;
    CommandLine line;
    bool help = true;
    ASSERT_EQ(quorin_read_command_line(*quorin_find_command(c.command), c.words, &line, &help),
              QUORIN_DONE)
        << shown;
    EXPECT_FALSE(help) << shown;
    EXPECT_EQ(line.operands, c.operands) << shown;
    EXPECT_EQ(line.values, c.values) << shown;
    EXPECT_EQ(line.flags, c.flags) << shown;
    EXPECT_EQ(line.quiet, c.quiet) << shown;
    EXPECT_EQ(line.json, c.json) << shown;
  }
  CommandLine line;
  bool help = false;
  ASSERT_EQ(quorin_read_command_line(*quorin_find_command("repair"), {"dload", "-h"}, &line, &help),
            QUORIN_DONE);
  EXPECT_TRUE(help);
}

// What the table refuses, it refuses in one line on standard error that
// names the word refused and where to read more, with status 2.
TEST(Quorin, TheTableRefusesInOneLine) {
  const struct {
    const char* command;
    std::vector<std::string> words;
    const char* named;
  } cases[] = {
      {"export", {"dload", "--format"}, "--format"},
      {"export", {"dload", "--bogus"}, "--bogus"},
      {"check", {"a", "b", "c"}, "'c'"},
      {"sample", {"extra"}, "'extra'"},
      {"compact", {"dload", "--json=x"}, "--json"},
      {"user", {"list", "--records", "5"}, "--records"},
      // A flag takes no value: "--ansi=0" is not a bulletin without colours.
      {"report", {"--ansi=0"}, "--ansi takes no value"},
      {"export", {"account", "--without-passwords=no"}, "--without-passwords takes no value"},
      {"check", {"--quiet=0"}, "--quiet takes no value"},
      {"user", {"list", "--json=1"}, "--json takes no value"},
      // "--top=" gives an empty value; it does not take the next word.
      {"report", {"--top=", "5"}, "--top needs a value"},
  };
  for (const auto& c : cases) {
    CommandLine line;
    bool help = false;
    testing::internal::CaptureStderr();
    const int status =
        quorin_read_command_line(*quorin_find_command(c.command), c.words, &line, &help);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, QUORIN_USAGE) << c.command << " " << c.named;
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("(quorin ") + c.command + " --help tells more)\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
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

// Every file under `top`, by its path, with its bytes.
std::map<std::string, std::string> files_under(const std::string& top) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

bool put_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// A directory that is a board (tarnex.dat and the three databases), one
// that holds a single database file, and one that holds none, with the
// documents and files the commands are given. Each command below would
// replace a board's files, start a board where there is none, or read a
// file as what it is not: each is refused with the files named and what
// to do, and every file stays as it was.
TEST(Quorin, NoCommandReplacesOrForksABoardUnasked) {
  ScratchDirectory scratch("refusals");
  ASSERT_TRUE(scratch.ok());
  const std::string board = scratch.file("board"), half = scratch.file("half"),
                    elsewhere = scratch.file("elsewhere");
  for (const std::string& directory : {board, half, elsewhere})
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  const std::string elsewhere_named = std::filesystem::canonical(elsewhere).string();
  std::string settings_file(22292, '\0');
  for (size_t i = 0; i < settings_file.size(); i += 7) settings_file[i] = static_cast<char>(i);
  settings_file.replace(0, 6, "Sysop\0", 6);
  ASSERT_TRUE(put_file(board + "/tarnex.dat", settings_file));
  for (const char* name : {"dload", "email", "account"}) {
    ASSERT_TRUE(put_file(board + "/" + name + ".idx", std::string("the old index of ") + name));
    ASSERT_TRUE(put_file(board + "/" + name + ".dat", std::string("the old data of ") + name));
  }
  ASSERT_TRUE(put_file(half + "/account.dat", "an account data file alone"));
  ASSERT_TRUE(put_file(elsewhere + "/notes.txt", "not a board"));
  ASSERT_EQ(run({"-C", board, "config", "export", elsewhere + "/whole.json"}), QUORIN_DONE);
  const std::string part =
      R"({"format": "quorin config export 1", "settings": {"minimum_age": 30}})";
  const std::string stray = R"({"settings": {"minimum_age": 30},
      "slack": {"sysop_id": {"offset": 10, "bytes": "41"}}})";
  std::mt19937 generator(20);
  std::string random(1000, '\0');
  for (char& byte : random) byte = static_cast<char>(generator());
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"part.json", part},         {"stray.json", stray},
      {"random.bin", random},      {"other.json", R"({"note": 1})"},
      {"broken.json", R"({"settings": )"}};
  for (const auto& [name, text] : inputs) ASSERT_TRUE(put_file(board + "/" + name, text));
  ASSERT_TRUE(put_file(elsewhere + "/part.json", part));

  const struct {
    std::vector<std::string> words;
    std::vector<std::string> told;
  } cases[] = {
      {{"-C", board, "sample"},
       {"dload.idx, dload.dat, email.idx, email.dat, account.idx and account.dat are here",
        "--replace"}},
      {{"-C", board, "sample", "--only", "email", "--records", "5"},
       {"quorin sample: email.idx and email.dat are here", "--replace"}},
      {{"-C", half, "sample", "--only", "account"}, {"account.dat is here", "--replace"}},
      {{"-C", half, "sample", "--records", "5"}, {"sample: account.dat is here"}},
      {{"-C", elsewhere, "config", "set", "minimum_age=20"},
       {elsewhere_named + " holds no board file", "-C DIR", "--create"}},
      {{"-C", elsewhere, "config", "import", "whole.json"},
       {elsewhere_named + " holds no board file", "--create"}},
      {{"-C", elsewhere, "config", "import", "--merge", "part.json"},
       {elsewhere_named + " holds no board file", "--create"}},
      {{"-C", board, "config", "import", "part.json"}, {"lacks", "--merge"}},
      {{"-C", board, "config", "import", "--merge", "stray.json"},
       {"slack of sysop_id, which the settings do not name"}},
      {{"-C", board, "config", "diff", "random.bin"},
       {"random.bin is neither a tarnex.dat (22292 bytes; it has 1000)", "nothing was compared"}},
      {{"-C", board, "config", "diff", "other.json"}, {"'note' is not part of an export"}},
      {{"-C", board, "config", "diff", "broken.json"}, {"broken.json is not JSON"}},
  };
  const std::map<std::string, std::string> before = files_under(scratch.path());
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += " " + word;
    SCOPED_TRACE("quorin" + line);
    const QuorinRun got = run_quorin(c.words);
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    EXPECT_EQ(got.status, QUORIN_FAILED);
    EXPECT_EQ(got.out, "");
    for (const std::string& words : c.told)
      EXPECT_NE(got.err.find(words), std::string::npos) << words << "\n" << got.err;
    EXPECT_TRUE(files_under(scratch.path()) == before) << "a file was written";
    EXPECT_TRUE(directory_names(elsewhere.c_str()) ==
                (std::vector<std::string>{"notes.txt", "part.json", "whole.json"}));
  }
}

}  // namespace
