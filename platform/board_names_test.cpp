// Board files found by their DOS names in any letter case: the real name,
// the name of a new file, two names in different cases, the case of a
// suffix, and the output clash check on a board named in upper case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/scratch_directory.h"

namespace {

// Exercises board_name_find, board_name_suffix and board_file_clash against real files, since
// their answers depend on what a directory listing holds. Each test gets its own fixture object
// and so its own scratch directory, in which it creates names in chosen letter cases and then
// compares the returned status and name. The tables run row by row under SCOPED_TRACE, so a
// failure names its row. The names must be able to differ in case alone, so the file system has to
// be case-sensitive.
class BoardNamesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  // The stream closes when it goes out of scope, so the file is complete on disk before the caller
  // looks for it.
  static void put(const std::string& file, const std::string& bytes = "x") {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }
  // A fresh folder holding `files` (empty files; a name ending in "/" is a
  // folder).
  static std::string folder(const std::string& name, const std::vector<std::string>& files) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_EQ(mkdir(name.c_str(), 0700), 0);
    for (const std::string& file : files) {
      // back() on an empty string is undefined, hence the empty check first.
      if (!file.empty() && file.back() == '/')
        EXPECT_EQ(mkdir((name + "/" + file).c_str(), 0700), 0);
      else
        put(name + "/" + file);
    }
    return name;
  }
  ScratchDirectory scratch_{"platform_board_names"};
};

TEST_F(BoardNamesTest, FindsTheRealNameOrTheNameANewFileTakes) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* wanted;  // after the case's folder and a slash
    int status;
    const char* real;  // the last name
  };
  // The ACCOUNT files are left out so that account.idx is a new name here. README.txt has
  // lower-case letters but is no board file, so it does not stop new names from being upper case.
  const std::vector<std::string> upper_board = {"DLOAD.IDX", "DLOAD.DAT", "EMAIL.IDX",
                                                "EMAIL.DAT", "TARNEX.DAT", "README.txt"};
  const std::vector<std::string> lower_board = {"dload.idx", "dload.dat", "tarnex.dat"};
  // One lower-case board file is enough to turn new names to lower case: email.idx stays email.idx
  // although DLOAD.IDX is there.
  const std::vector<std::string> mixed_board = {"DLOAD.IDX", "DLOAD.DAT", "account.idx",
                                                "account.dat"};
  const Case cases[] = {
      {"upper board, file there", upper_board, "dload.idx", 1, "DLOAD.IDX"},
      {"upper board, asked in upper case", upper_board, "TARNEX.DAT", 1, "TARNEX.DAT"},
      {"upper board, asked in mixed case", upper_board, "Email.Dat", 1, "EMAIL.DAT"},
      {"upper board, new board file", upper_board, "account.idx", 0, "ACCOUNT.IDX"},
      {"upper board, new file of the suite", upper_board, "dload.dmp", 0, "DLOAD.DMP"},
      {"upper board, a non-board file is not the board's case", upper_board, "readme.txt", 1,
       "README.txt"},
      {"lower board, file there", lower_board, "DLOAD.IDX", 1, "dload.idx"},
      {"lower board, new file", lower_board, "DLOAD.DMP", 0, "dload.dmp"},
      {"board files in both cases: lower", mixed_board, "email.idx", 0, "email.idx"},
      {"board files in both cases, file there", mixed_board, "dload.dat", 1, "DLOAD.DAT"},
      {"a name of mixed letters is not upper case", {"Tarnex.Dat"}, "dload.dmp", 0, "dload.dmp"},
      {"mixed name found as it is", {"Tarnex.Dat"}, "tarnex.dat", 1, "Tarnex.Dat"},
      {"no board file: lower", {}, "TARNEX.DAT", 0, "tarnex.dat"},
      {"only other files in upper case: lower", {"DLOAD.DMP", "FILES.BBS"}, "dload.idx", 0,
       "dload.idx"},
      {"the suite's own file in upper case is found", {"DLOAD.DMP"}, "dload.dmp", 1, "DLOAD.DMP"},
      {"a folder by the name is what is there", {"DLOAD.IDX/"}, "dload.idx", 1, "DLOAD.IDX"},
      {"only A-Z fold", {"\xC9MAIL.IDX"}, "\xE9mail.idx", 0, "\xE9mail.idx"},
      {"a longer name is another name", {"DLOAD.IDX.BAK"}, "dload.idx", 0, "dload.idx"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each row keeps one row's board files from deciding the case of another's new
    // names.
    const std::string dir = folder("case" + std::to_string(++number), c.files);
    const std::string wanted = dir + "/" + c.wanted;
    // The filler shows that the name is written for status 0 as well as for 1.
    char real[64] = "untouched";
    EXPECT_EQ(board_name_find(wanted.c_str(), real, sizeof real), c.status);
    // Only the last name may change; the directory part comes back as it was passed.
    EXPECT_EQ(std::string(real), dir + "/" + c.real);
  }
}

// With no slash in the path the listing is of ".", and the result carries no "./" in front. Both
// files present are upper case, so the missing dload.dat becomes DLOAD.DAT.
TEST_F(BoardNamesTest, AFileAloneIsLookedForInTheCurrentDirectory) {
  put("TARNEX.DAT");
  put("DLOAD.IDX");
  char real[32];
  EXPECT_EQ(board_name_find("tarnex.dat", real, sizeof real), 1);
  EXPECT_STREQ(real, "TARNEX.DAT");
  EXPECT_EQ(board_name_find("dload.dat", real, sizeof real), 0);
  EXPECT_STREQ(real, "DLOAD.DAT");
}

TEST_F(BoardNamesTest, TwoNamesInDifferentCasesAreRefusedNamingBoth) {
  struct Case {
    std::vector<std::string> files;
    const char* wanted;
    // The two names in the order the message gives them, which is byte order: capitals sort before
    // small letters, so DLOAD.IDX comes before Dload.idx.
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {{"tarnex.dat", "TARNEX.DAT"}, "tarnex.dat", "TARNEX.DAT", "tarnex.dat"},
      {{"DLOAD.IDX", "Dload.idx", "DLOAD.DAT"}, "DLOAD.IDX", "DLOAD.IDX", "Dload.idx"},
      {{"email.dat", "EMAIL.DAT", "email.idx"}, "email.dat", "EMAIL.DAT", "email.dat"},
      {{"dload.dmp", "DLOAD.DMP"}, "dload.dmp", "DLOAD.DMP", "dload.dmp"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    const std::string dir = folder("twins" + std::to_string(++number), c.files);
    char real[64] = "untouched";
    EXPECT_EQ(board_name_find((dir + "/" + c.wanted).c_str(), real, sizeof real), -1);
    // A refusal empties the buffer, so no caller can go on with a stale name.
    EXPECT_STREQ(real, "");
    const std::string why = dos_error_text();
    EXPECT_NE(why.find(dir + "/" + c.first + " and " + dir + "/" + c.second), std::string::npos)
        << why;
    EXPECT_NE(why.find("which one the host reads cannot be known"), std::string::npos) << why;
    EXPECT_NE(why.find("remove or rename one"), std::string::npos) << why;
  }
  // The other files of such a board are still found.
  char real[64];
  // twins3 is the folder of the third row above, so moving that row breaks this check. Only
  // email.dat is doubled there; email.idx has a single match.
  EXPECT_EQ(board_name_find("twins3/EMAIL.IDX", real, sizeof real), 1);
  EXPECT_STREQ(real, "twins3/email.idx");
}

TEST_F(BoardNamesTest, ANameThatDoesNotFitIsRefused) {
  put("DLOAD.IDX");
  char real[9] = "unread";  // room for "DLOAD.ID" alone
  EXPECT_EQ(board_name_find("dload.idx", real, sizeof real), -1);
  EXPECT_STREQ(real, "");
  // Nine characters and the terminator: the smallest buffer that works.
  char fits[10];
  EXPECT_EQ(board_name_find("dload.idx", fits, sizeof fits), 1);
  EXPECT_STREQ(fits, "DLOAD.IDX");
}

TEST_F(BoardNamesTest, ADirectoryThatCannotBeListedLeavesTheNameAsGiven) {
  folder("hidden", {"dload.idx"});
  // Searchable by all, listable by its owner alone.
  ASSERT_EQ(chmod(".", 0711), 0);
  // Others may pass through the folder but not read it, so opendir fails while lstat on a full
  // path still works. The lookup then falls back to the exact name.
  ASSERT_EQ(chmod("hidden", 0711), 0);
  // In a child without the superuser's privileges, which would list it.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. _exit leaves
    // without running the parent's exit handlers in the child.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    char real[64];
    if (board_name_find("hidden/dload.idx", real, sizeof real) != 1) _exit(1);
    if (std::string(real) != "hidden/dload.idx") _exit(2);
    // Without a listing no case is folded, so the other spelling counts as missing and is returned
    // unchanged.
    if (board_name_find("hidden/DLOAD.IDX", real, sizeof real) != 0) _exit(3);
    if (std::string(real) != "hidden/DLOAD.IDX") _exit(4);
    _exit(0);
  }
  // Each check in the child has its own exit code, so the value reported here tells which one
  // failed.
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(chmod("hidden", 0700), 0);
}

TEST_F(BoardNamesTest, ASuffixTakesTheCaseOfTheNameItIsAddedTo) {
  struct Case {
    const char* name;
    const char* text;
    const char* suffix;
  };
  // Only the last name decides, not its folders. A name with small letters, or with no letters at
  // all such as 12345, leaves the text as it is.
  const Case cases[] = {
      {"DLOAD.IDX", ".bak", ".BAK"},       {"dload.idx", ".bak", ".bak"},
      {"Dload.idx", ".bak", ".bak"},       {"TARNEX.DAT", ".bak", ".BAK"},
      {"/srv/bbs/DLOAD.IDX", ".jnl", ".JNL"}, {"/SRV/BBS/dload.idx", ".bak", ".bak"},
      {"EMAIL.DAT", ".Bak~1", ".BAK~1"},   {"12345", ".bak", ".bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char suffix[16];
    board_name_suffix(c.name, c.text, suffix, sizeof suffix);
    EXPECT_STREQ(suffix, c.suffix);
  }
  char small[3];
  board_name_suffix("DLOAD.IDX", ".bak", small, sizeof small);
  // Three bytes hold two characters and the terminator, so the suffix is cut short but still
  // ended.
  EXPECT_STREQ(small, ".B");
}

TEST_F(BoardNamesTest, NoOutputIsABoardFileOfAnUpperCaseBoard) {
  for (const char* name : {"DLOAD.IDX", "DLOAD.DAT", "EMAIL.IDX", "EMAIL.DAT", "ACCOUNT.IDX",
                           "ACCOUNT.DAT", "TARNEX.DAT"})
    put(name, name);
  // Both links reach a board file under an unrelated name, so only comparing device and inode can
  // catch them.
  ASSERT_EQ(link("ACCOUNT.DAT", "hard.txt"), 0);
  ASSERT_EQ(symlink("TARNEX.DAT", "soft.txt"), 0);
  // This folder must exist for sub/../tarnex.dat to resolve to the board directory. It also shows
  // that dload.dat in another directory is no clash.
  ASSERT_EQ(mkdir("sub", 0700), 0);
  put("other.txt");
  const std::string absolute = scratch_.path() + "/email.idx";
  struct Case {
    const char* output;
    const char* clash;  // nullptr: none
  };
  const Case cases[] = {
      {"DLOAD.DAT", "DLOAD.DAT"},      {"dload.dat", "DLOAD.DAT"},
      {"./Dload.Dat", "DLOAD.DAT"},    {"sub/../tarnex.dat", "TARNEX.DAT"},
      {absolute.c_str(), "EMAIL.IDX"}, {"hard.txt", "ACCOUNT.DAT"},
      {"soft.txt", "TARNEX.DAT"},      {"sub/dload.dat", nullptr},
      {"dload.dmp", nullptr},          {"other.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    char which[32] = "untouched";
    EXPECT_EQ(board_file_clash(c.output, which, sizeof which), c.clash != nullptr);
    // Without a clash the buffer must be left alone.
    EXPECT_STREQ(which, c.clash != nullptr ? c.clash : "untouched");
  }
}

}  // namespace
