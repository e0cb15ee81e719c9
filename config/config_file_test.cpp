#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/testing/config_file_support.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace {

constexpr size_t FILE_SIZE = 22292;
// Record starts, as laid out in the file.
constexpr size_t LIBRARIES_AT = 5504;
constexpr size_t MENUS_AT = 14912;
constexpr size_t PATHS_AT = 21392;

void put_u16(std::vector<uint8_t>& file, size_t at, uint16_t value) {
  file[at] = static_cast<uint8_t>(value);
  file[at + 1] = static_cast<uint8_t>(value >> 8);
}
void put_text(std::vector<uint8_t>& file, size_t at, const std::string& text) {
  std::memcpy(file.data() + at, text.c_str(), text.size() + 1);
}
uint16_t get_u16(const std::vector<uint8_t>& file, size_t at) {
  return static_cast<uint16_t>(file[at] | (file[at + 1] << 8));
}
std::string get_text(const std::vector<uint8_t>& file, size_t at, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && file[at + i] != 0; ++i) text += static_cast<char>(file[at + i]);
  return text;
}
std::string text_at(const uint8_t* slot, size_t size) {
  return std::string(reinterpret_cast<const char*>(slot), slot_length(slot, size));
}

// The image a save of the defaults must give, built from the documented
// tables alone.
std::vector<uint8_t> documented_defaults() {
  std::vector<uint8_t> file(FILE_SIZE, 0);
  put_text(file, 0, "sysop");
  put_u16(file, 32, 8);
  const uint16_t irq[4] = {4, 3, 4, 3};
  const uint16_t address[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (size_t line = 0; line < 16; ++line) {
    put_text(file, 36 + 40 * line, "ATE0 M0 S0=1 S2=1 V0 X4 &C1 &D2");
    if (line < 4) {
      put_u16(file, 708 + 2 * line, irq[line]);
      put_u16(file, 740 + 2 * line, address[line]);
    }
    put_u16(file, 772 + 2 * line, 2400);
    put_u16(file, 874 + 2 * line, 1);
  }
  put_u16(file, 806, 3);
  const uint16_t time_limit[6] = {30, 30, 60, 60, 90, 0};
  for (size_t level = 0; level < 6; ++level) put_u16(file, 808 + 2 * level, time_limit[level]);
  put_text(file, 832, "c:\\mailatt\\");
  put_u16(file, 912, 1);
  put_u16(file, 914, 18);
  const char* subjects[10] = {"Public Messages", "Programmers Corner", "Hardware Reviewws",
                              "Software Reviews", "Classified/Want Ads", "Current Events",
                              "BBS / Club News", "Entertainment", "Home and Business",
                              "Misc. Ramblings"};
  for (size_t folder = 0; folder < 10; ++folder) put_text(file, 972 + 30 * folder, subjects[folder]);
  for (size_t question = 0; question < 20; ++question) put_u16(file, 5464 + 2 * question, 1);
  for (size_t k = 0; k < 32; ++k) put_text(file, LIBRARIES_AT + 294 * k + 102, "sysop");
  const char* menu[16][2] = {{"t", "@tlcf"},   {"e", "@email"},       {"m", "@messages"},
                             {"d", "@files"},  {"s", "@status"},      {"u", "@userlist"},
                             {"c", "@chat"},   {"a", "@accountedit"}, {"x", "@logoff"},
                             {"w", "@who"},    {"f", "@feedback"},    {"i", "@questionaire"},
                             {"l", "@logons"}, {"h", "@help"},        {"z", "@sysop"},
                             {"b", "bulletin"}};
  for (size_t entry = 0; entry < 16; ++entry) {
    put_text(file, MENUS_AT + 6 * entry, menu[entry][0]);
    put_text(file, MENUS_AT + 180 + 30 * entry, menu[entry][1]);
  }
  return file;
}

// Every byte set, none zero, then the fields that validation or saving would
// change set to values they keep. Texts end early in a few slots so that the
// bytes after their terminator show whether they survive.
std::vector<uint8_t> patterned_file() {
  std::vector<uint8_t> file(FILE_SIZE);
  for (size_t i = 0; i < FILE_SIZE; ++i) file[i] = static_cast<uint8_t>((i * 131 + 7) % 255 + 1);
  const uint16_t minutes[12] = {1440, 0, 1, 720, 1439, 30, 0, 1440, 2, 3, 4, 5};
  for (size_t i = 0; i < 12; ++i) put_u16(file, 808 + 2 * i, minutes[i]);
  for (size_t question = 0; question < 20; ++question) put_u16(file, 5464 + 2 * question, question % 2);
  put_text(file, 832, "c:\\x\\");  // already ends with its backslash
  put_text(file, 972 + 30 * 3, "Short");
  put_text(file, LIBRARIES_AT + 294 * 7 + 102, "lib8");
  put_text(file, MENUS_AT + 1080 * 2 + 6 * 4, "k");
  put_text(file, PATHS_AT + 30 * 29, "d:\\");
  return file;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    file_fault_disarm();
  }
  void TearDown() override { file_fault_disarm(); }

  // Loads what is in the directory and saves it again.
  std::vector<uint8_t> load_and_save() {
    load_config(&config_);
    char reason[100];
    EXPECT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
    return read_fixture("tarnex.dat");
  }

  static void expect_same_bytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(actual[i], expected[i]) << "first difference at file offset " << i;
    }
  }

  ScratchDirectory scratch_;
  ConfigData config_;
};

TEST_F(ConfigFileTest, SaveWithoutFileWritesTheDefaults) {
  const std::vector<uint8_t> saved = load_and_save();
  expect_same_bytes(saved, documented_defaults());
  // A few fields by name as well, to tie the image to the layout.
  EXPECT_EQ(get_text(saved, 0, 32), "sysop");
  EXPECT_EQ(get_u16(saved, 740), 0x3F8);
  EXPECT_EQ(get_u16(saved, 746), 0x2E8);
  EXPECT_EQ(get_u16(saved, 816), 90);
  EXPECT_EQ(get_text(saved, 832, 30), "c:\\mailatt\\");
  EXPECT_EQ(get_text(saved, 972 + 30 * 2, 30), "Hardware Reviewws");
  EXPECT_EQ(get_text(saved, LIBRARIES_AT + 294 * 31 + 102, 32), "sysop");
  EXPECT_EQ(get_text(saved, MENUS_AT + 180 + 30 * 15, 30), "bulletin");
  EXPECT_EQ(get_text(saved, MENUS_AT + 1080 + 6 * 0, 6), "");
  EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
}

TEST_F(ConfigFileTest, DefaultDerivedTexts) {
  load_config(&config_);
  EXPECT_STREQ(config_.address_texts[0], "3f8");
  EXPECT_STREQ(config_.address_texts[3], "2e8");
  EXPECT_STREQ(config_.address_texts[4], "0");
  EXPECT_STREQ(config_.library_labels[0], "A");
  EXPECT_STREQ(config_.library_labels[15], "P");
  EXPECT_STREQ(config_.library_labels[16], "A");
  EXPECT_STREQ(config_.library_labels[31], "P");
}

TEST_F(ConfigFileTest, LoadAndSaveKeepEveryByte) {
  const std::vector<uint8_t> original = patterned_file();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  expect_same_bytes(load_and_save(), original);

  // Derived texts read within their slots: the names fill all 30 bytes.
  for (int k = 0; k < 32; ++k) {
    std::string expected(1, static_cast<char>('A' + k % 16));
    expected.append(reinterpret_cast<const char*>(original.data() + LIBRARIES_AT + 294 * k), 30);
    EXPECT_EQ(config_.library_labels[k], expected) << k;
  }
  for (int line = 0; line < 16; ++line) {
    char expected[8];
    std::snprintf(expected, sizeof expected, "%x", get_u16(original, 740 + 2 * line));
    EXPECT_STREQ(config_.address_texts[line], expected);
  }
}

TEST_F(ConfigFileTest, TimeLimitsOutOfRangeBecomeZero) {
  struct Case {
    uint16_t stored;
    uint16_t loaded;
  };
  const Case cases[] = {{1441, 0},  {1440, 1440}, {0, 0},       {65535, 0},
                        {32768, 0}, {32767, 0},   {1, 1},       {2000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::vector<uint8_t> file = patterned_file();
    put_u16(file, 808 + 2 * 2, c.stored);  // time limit of level 2
    put_u16(file, 820 + 2 * 5, c.stored);  // daily limit of level 5
    ASSERT_TRUE(write_fixture("tarnex.dat", file));
    const std::vector<uint8_t> saved = load_and_save();
    EXPECT_EQ(get_u16(saved, 812), c.loaded);
    EXPECT_EQ(get_u16(saved, 830), c.loaded);
    put_u16(file, 812, c.loaded);
    put_u16(file, 830, c.loaded);
    expect_same_bytes(saved, file);
  }
}

TEST_F(ConfigFileTest, QuestionFlagsBecomeZeroOrOne) {
  std::vector<uint8_t> file = patterned_file();
  put_u16(file, 5464 + 2 * 11, 7);       // question 12, not on any screen
  put_u16(file, 5464 + 2 * 19, 0xFFFF);  // question 20
  put_u16(file, 5464 + 2 * 9, 0);        // question 10
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  const std::vector<uint8_t> saved = load_and_save();
  EXPECT_EQ(get_u16(saved, 5464 + 2 * 11), 1);
  EXPECT_EQ(get_u16(saved, 5464 + 2 * 19), 1);
  EXPECT_EQ(get_u16(saved, 5464 + 2 * 9), 0);
}

TEST_F(ConfigFileTest, EmptyLibrarianGetsTheSysopId) {
  std::vector<uint8_t> file = patterned_file();
  put_text(file, 0, "chief");
  file[LIBRARIES_AT + 294 * 4 + 102] = 0;  // library 5, remnants after it
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  const std::vector<uint8_t> saved = load_and_save();
  put_text(file, LIBRARIES_AT + 294 * 4 + 102, "chief");
  expect_same_bytes(saved, file);
}

TEST_F(ConfigFileTest, UnterminatedSysopIdFillsLibrarianWithinItsSlot) {
  std::vector<uint8_t> file = patterned_file();
  std::memset(file.data(), 'S', 32);
  file[LIBRARIES_AT + 294 * 0 + 102] = 0;
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  const std::vector<uint8_t> saved = load_and_save();
  std::memset(file.data() + LIBRARIES_AT + 102, 'S', 31);
  file[LIBRARIES_AT + 102 + 31] = 0;
  expect_same_bytes(saved, file);
}

TEST_F(ConfigFileTest, ShortFileGetsNoDefaults) {
  std::vector<uint8_t> block = patterned_file();
  block.resize(5504);
  put_text(block, 0, "boss");
  ASSERT_TRUE(write_fixture("tarnex.dat", block));
  const std::vector<uint8_t> saved = load_and_save();
  std::vector<uint8_t> expected(FILE_SIZE, 0);
  std::memcpy(expected.data(), block.data(), block.size());
  for (size_t k = 0; k < 32; ++k) put_text(expected, LIBRARIES_AT + 294 * k + 102, "boss");
  expect_same_bytes(saved, expected);

  // Cut inside a record: the part read is kept, the rest stays zero.
  std::vector<uint8_t> cut = patterned_file();
  cut.resize(MENUS_AT + 100);
  ASSERT_TRUE(write_fixture("tarnex.dat", cut));
  const std::vector<uint8_t> resaved = load_and_save();
  expected.assign(FILE_SIZE, 0);
  std::memcpy(expected.data(), cut.data(), cut.size());
  expect_same_bytes(resaved, expected);
}

TEST_F(ConfigFileTest, EmptyFileGivesAllZeroWithSysopLibrarians) {
  ASSERT_TRUE(write_fixture("tarnex.dat", {}));
  const std::vector<uint8_t> saved = load_and_save();
  // The sysop ID is empty too, so the librarians stay empty.
  expect_same_bytes(saved, std::vector<uint8_t>(FILE_SIZE, 0));
}

TEST_F(ConfigFileTest, AddressTextsAreParsedAtSave) {
  struct Case {
    const char* text;
    uint16_t address;  // the old address is 1234h
  };
  const Case cases[] = {
      {"3f8", 0x3F8}, {"3F8", 0x3F8}, {"  2e8", 0x2E8}, {"\t1A", 0x1A},  {"", 0x1234},
      {"xyz", 0x1234}, {"12g", 0x12}, {"0", 0},         {"-5", 0x1234}, {" ", 0x1234},
      {"ffff", 0xFFFF}, {"0x10", 0},  {"AbC", 0xABC},   {"7", 7},       {"  ", 0x1234},
      {"fFfF", 0xFFFF},
  };
  static_assert(sizeof cases / sizeof cases[0] == 16, "one case per modem line");
  load_config(&config_);
  for (int line = 0; line < 16; ++line) {
    store_u16(config_.system + SP_LINE_ADDRESS + 2 * line, 0x1234);
    std::snprintf(config_.address_texts[line], sizeof config_.address_texts[line], "%s",
                  cases[line].text);
  }
  char reason[100];
  ASSERT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
  const std::vector<uint8_t> saved = read_fixture("tarnex.dat");
  ASSERT_EQ(saved.size(), FILE_SIZE);
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(get_u16(saved, 740 + 2 * line), cases[line].address) << '"' << cases[line].text << '"';
  }
}

TEST_F(ConfigFileTest, AppendBackslash) {
  struct Case {
    std::string before;  // up to 30 bytes; shorter texts get a terminator
    std::string after;
  };
  const std::string c28(28, 'p');
  const std::string c29(29, 'q');
  const std::string c30(30, 'r');
  const Case cases[] = {
      {"c:\\mail", "c:\\mail\\"}, {"c:\\mail\\", "c:\\mail\\"}, {"", ""},
      {"x", "x\\"},                {"\\", "\\"},                 {c28, c28 + "\\"},
      {c29, c29},                  {c30, c30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    uint8_t slot[32];
    std::memset(slot, 0xEE, sizeof slot);  // remnants, and two guard bytes
    std::memcpy(slot, c.before.c_str(), c.before.size() < 30 ? c.before.size() + 1 : 30);
    append_backslash(slot, 30);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot), slot_length(slot, 30)), c.after);
    if (c.after.size() < 30) {
      EXPECT_EQ(slot[c.after.size()], 0);
    }
    // Nothing past the new terminator changes.
    const size_t untouched_from = std::max(c.before.size(), c.after.size()) + 1;
    for (size_t i = untouched_from; i < sizeof slot; ++i) EXPECT_EQ(slot[i], 0xEE) << i;
  }
}

TEST_F(ConfigFileTest, SaveAppendsBackslashToMailPath) {
  load_config(&config_);
  slot_copy(config_.system + SP_MAIL_ATTACH_PATH, 30, "c:\\mail");
  char reason[100];
  ASSERT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
  EXPECT_EQ(get_text(read_fixture("tarnex.dat"), 832, 30), "c:\\mail\\");
}

// A writer that changes only what it means to gets the records as they are:
// no backslash appended, no address read from its text; and the file it
// replaces, when asked, kept beside it as it was, permissions and all.
TEST_F(ConfigFileTest, WriteConfigTakesTheBytesAsTheyAreAndKeepsTheOldFile) {
  const std::vector<uint8_t> old_file = patterned_file();
  ASSERT_TRUE(write_fixture("tarnex.dat", old_file));
  ASSERT_EQ(chmod("tarnex.dat", 0640), 0);
  load_config(&config_);
  slot_copy(config_.system + SP_MAIL_ATTACH_PATH, 30, "c:\\mail");
  std::snprintf(config_.address_texts[0], sizeof config_.address_texts[0], "123");
  char reason[100];
  ASSERT_EQ(write_config(&config_, reason, sizeof reason, false, ".bak"), 1) << reason;
  std::vector<uint8_t> expected = old_file;
  put_text(expected, 832, "c:\\mail");
  expect_same_bytes(read_fixture("tarnex.dat"), expected);
  expect_same_bytes(read_fixture("tarnex.dat.bak"), old_file);
  struct stat status;
  ASSERT_EQ(stat("tarnex.dat.bak", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  ASSERT_EQ(stat("tarnex.dat", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// A board from a DOS disk names the file in upper case: it is read and
// replaced under that name, its backup named in the same case, and a first
// file of such a board takes the case of its other files.
TEST_F(ConfigFileTest, TheFileIsFoundAndSavedInTheCaseTheBoardHasIt) {
  struct Case {
    const char* what;
    std::vector<std::string> others;  // files beside it
    const char* file;                 // tarnex.dat's name before; "" for none
    const char* saved;                // its name after the save
    const char* backup;               // "" for none
  };
  const Case cases[] = {
      {"upper case", {}, "TARNEX.DAT", "TARNEX.DAT", "TARNEX.DAT.BAK"},
      {"mixed case", {}, "Tarnex.Dat", "Tarnex.Dat", "Tarnex.Dat.bak"},
      {"lower case on an upper board", {"DLOAD.IDX"}, "tarnex.dat", "tarnex.dat", "tarnex.dat.bak"},
      {"new on an upper board", {"DLOAD.IDX", "DLOAD.DAT"}, "", "TARNEX.DAT", ""},
      {"new on a mixed board", {"DLOAD.IDX", "dload.dat"}, "", "tarnex.dat", ""},
  };
  const std::vector<uint8_t> old_file = patterned_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& other : c.others) ASSERT_TRUE(write_fixture(other.c_str(), {1}));
    if (c.file[0] != '\0') {
      ASSERT_TRUE(write_fixture(c.file, old_file));
    }
    char reason[100] = "";
    ASSERT_EQ(load_config(&config_, reason, sizeof reason), 1) << reason;
    EXPECT_STREQ(config_.file_name, c.saved);
    char line[100];
    describe_loaded_file(&config_, line, sizeof line);
    EXPECT_EQ(std::string(line).rfind(c.saved, 0), 0u) << line;
    slot_copy(config_.system + SP_MAIL_ATTACH_PATH, 30, "c:\\mail");
    ASSERT_EQ(write_config(&config_, reason, sizeof reason, false, ".bak"), 1) << reason;
    std::vector<std::string> expected = c.others;
    expected.push_back(c.saved);
    if (c.backup[0] != '\0') {
      expected.push_back(c.backup);
      expect_same_bytes(read_fixture(c.backup), old_file);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directory_names(), expected);
    EXPECT_EQ(get_text(read_fixture(c.saved), 832, 30), "c:\\mail");
    for (const std::string& name : directory_names()) remove_tree(name);
  }
}

// Two files whose names differ only in case: which one the host reads
// cannot be known, so neither is loaded nor replaced, and a save refuses.
TEST_F(ConfigFileTest, TwoNamesInDifferentCasesAreNeitherLoadedNorReplaced) {
  const std::vector<uint8_t> upper = patterned_file();
  const std::vector<uint8_t> lower = documented_defaults();
  ASSERT_TRUE(write_fixture("TARNEX.DAT", upper));
  ASSERT_TRUE(write_fixture("tarnex.dat", lower));
  char reason[300] = "";
  EXPECT_EQ(load_config(&config_, reason, sizeof reason), 0);
  EXPECT_NE(std::string(reason).find("TARNEX.DAT and tarnex.dat differ only in letter case"),
            std::string::npos)
      << reason;
  EXPECT_NE(save_config(&config_, reason, sizeof reason, true, ".bak"), 1);

  // One that appears beside the loaded file before a save stops the save.
  ASSERT_EQ(unlink("tarnex.dat"), 0);
  ASSERT_EQ(load_config(&config_, reason, sizeof reason), 1) << reason;
  ASSERT_TRUE(write_fixture("tarnex.dat", lower));
  EXPECT_EQ(save_config(&config_, reason, sizeof reason, true, ".bak"), 0);
  EXPECT_NE(std::string(reason).find("remove or rename one"), std::string::npos) << reason;
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"TARNEX.DAT", "tarnex.dat"}));
  expect_same_bytes(read_fixture("TARNEX.DAT"), upper);
  expect_same_bytes(read_fixture("tarnex.dat"), lower);
}

// tarnex.dat holds the sysop password: a save must not make it readable by
// more users than the old file was.
TEST_F(ConfigFileTest, SaveKeepsTheOldFilesPermissions) {
  for (mode_t mode : {0600, 0640, 0644}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(write_fixture("tarnex.dat", patterned_file()));
    ASSERT_EQ(chmod("tarnex.dat", mode), 0);
    load_config(&config_);
    char reason[100];
    ASSERT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
    struct stat status;
    ASSERT_EQ(stat("tarnex.dat", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, mode);
  }
}

// The new file is made under a name of its own: what an earlier save left
// under a fixed name neither blocks a save nor is touched by it.
TEST_F(ConfigFileTest, SaveIgnoresWhatLiesUnderOtherNames) {
  ASSERT_TRUE(write_fixture("tarnex.dat", patterned_file()));
  ASSERT_EQ(mkdir("tarnex.dat.new", 0755), 0);
  ASSERT_TRUE(write_fixture("tarnex.dat.tmp", {1, 2, 3}));
  load_config(&config_);
  char reason[100] = "";
  EXPECT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
  EXPECT_EQ(read_fixture("tarnex.dat").size(), FILE_SIZE);
  EXPECT_EQ(read_fixture("tarnex.dat.tmp"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<std::string>{"tarnex.dat", "tarnex.dat.new", "tarnex.dat.tmp"}),
            directory_names());
}

// A tarnex.dat that is there but cannot be read loads as the defaults, is
// reported, and is never replaced by a save; nothing of it blocks.
TEST_F(ConfigFileTest, UnreadableFileIsReportedAndNeverReplaced) {
  struct Case {
    const char* name;
    std::function<bool()> make;  // makes tarnex.dat
    const char* why;             // what the reason ends with
    bool unprivileged;           // run without the superuser's privileges
  };
  const std::vector<uint8_t> original = patterned_file();
  const Case cases[] = {
      {"a folder", [] { return mkdir("tarnex.dat", 0755) == 0; }, "not a regular file", false},
      {"a FIFO", [] { return mkfifo("tarnex.dat", 0644) == 0; }, "not a regular file", false},
      {"a link to a FIFO",
       [] { return mkfifo("fifo", 0644) == 0 && symlink("fifo", "tarnex.dat") == 0; },
       "not a regular file", false},
      {"no permission",
       [&] { return write_fixture("tarnex.dat", original) && chmod("tarnex.dat", 0) == 0; },
       "Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make());
    const std::vector<std::string> before = directory_names();
    const int outcome = run_in_child([&] {
      if (c.unprivileged && geteuid() == 0) {
        if (chown(".", 65534, 65534) != 0 || chown("tarnex.dat", 65534, 65534) != 0) return 20;
        if (setgid(65534) != 0 || setuid(65534) != 0) return 21;
      }
      static ConfigData config;
      char reason[100] = "";
      if (load_config(&config, reason, sizeof reason) != 0) return 1;
      const std::string expected = std::string("tarnex.dat cannot be read: ") + c.why;
      if (reason != expected) return 2;
      // The defaults stand in, as for a missing file.
      if (std::strcmp(reinterpret_cast<char*>(config.system + SP_SYSOP_ID), "sysop") != 0) return 3;
      if (save_config(&config, reason, sizeof reason) != 0) return 4;
      return std::string(reason) == "it could not be read when tarnex started" ? 0 : 5;
    });
    EXPECT_EQ(outcome, 0) << (outcome == -1 ? "it waited" : "");
    EXPECT_EQ(directory_names(), before);
    if (std::string(c.name) == "no permission") {
      chmod("tarnex.dat", 0644);
      EXPECT_EQ(read_fixture("tarnex.dat"), original);
    }
    remove_tree("tarnex.dat");
    remove_tree("fifo");
  }
}

TEST_F(ConfigFileTest, ReadErrorIsNotAShortFile) {
  const std::vector<uint8_t> original = patterned_file();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  for (uint64_t nth : {2, 3, 40}) {  // open, then the reads of the records
    SCOPED_TRACE(nth);
    file_fault_arm(nth, FAULT_FAIL);
    char reason[100] = "";
    const int loaded = load_config(&config_, reason, sizeof reason);
    const bool fired = file_fault_fired();
    file_fault_disarm();
    ASSERT_TRUE(fired);
    EXPECT_EQ(loaded, 0);
    EXPECT_STREQ(reason, "tarnex.dat cannot be read: Input/output error");
    EXPECT_EQ(save_config(&config_, reason, sizeof reason), 0);
    EXPECT_EQ(read_fixture("tarnex.dat"), original);
  }
  file_fault_arm(1, FAULT_FAIL);  // the open: there is a file, it is not missing
  char reason[100] = "";
  EXPECT_EQ(load_config(&config_, reason, sizeof reason), 0);
  file_fault_disarm();
  EXPECT_STREQ(reason, "tarnex.dat cannot be read: Input/output error");
}

TEST_F(ConfigFileTest, SaveThroughALinkReplacesTheLinkedFile) {
  ASSERT_EQ(mkdir("host", 0755), 0);
  ASSERT_TRUE(write_fixture("host/tarnex.dat", patterned_file()));
  ASSERT_EQ(symlink("host/tarnex.dat", "tarnex.dat"), 0);
  load_config(&config_);
  EXPECT_EQ(get_text(patterned_file(), 0, 32), text_at(config_.system, 32));
  slot_copy(config_.system + SP_SYSOP_ID, 32, "linked");
  char reason[100] = "";
  ASSERT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
  struct stat status;
  ASSERT_EQ(lstat("tarnex.dat", &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  const std::vector<uint8_t> saved = read_fixture("host/tarnex.dat");
  ASSERT_EQ(saved.size(), FILE_SIZE);
  EXPECT_EQ(get_text(saved, 0, 32), "linked");
  EXPECT_EQ(directory_names("host"), std::vector<std::string>{"tarnex.dat"});
}

// Another program wrote tarnex.dat after it was loaded, however it did
// so: the save finds it, and a setting both changed is not written until
// the sysop has chosen.
TEST_F(ConfigFileTest, SaveFindsAFileChangedSinceLoadHoweverItWasWritten) {
  std::vector<uint8_t> theirs = patterned_file();
  put_text(theirs, 0, "theirs");
  struct Case {
    const char* name;
    bool file_at_load;
    std::function<bool()> change;
    bool conflict;  // a removed file has nothing to keep
  };
  const Case cases[] = {
      {"written in place, same size", true, [&] { return write_fixture("tarnex.dat", theirs); }, true},
      {"replaced by rename", true,
       [&] { return write_fixture("other", theirs) && rename("other", "tarnex.dat") == 0; }, true},
      {"made after a load without one", false, [&] { return write_fixture("tarnex.dat", theirs); },
       true},
      {"removed", true, [] { return unlink("tarnex.dat") == 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink("tarnex.dat");
    if (c.file_at_load) {
      ASSERT_TRUE(write_fixture("tarnex.dat", patterned_file()));
      ASSERT_TRUE(age_fixture("tarnex.dat"));
    }
    ASSERT_EQ(load_config(&config_), 1);
    slot_copy(config_.system + SP_SYSOP_ID, 32, "mine");
    // The slot as edited, with what lay after its text before.
    const std::vector<uint8_t> mine(config_.system, config_.system + 32);
    ASSERT_TRUE(c.change());
    const std::vector<uint8_t> changed = read_fixture("tarnex.dat");
    char reason[100] = "";
    if (c.conflict) {
      ASSERT_EQ(save_config(&config_, reason, sizeof reason), SAVE_CHANGED_ON_DISK);
      EXPECT_STREQ(reason, "changed by another program since it was loaded");
      EXPECT_EQ(read_fixture("tarnex.dat"), changed);
      // The sysop ID alone was changed on both sides: every other setting
      // the other program wrote differs only there.
      ASSERT_EQ(config_.conflict_count, 1);
      EXPECT_STREQ(config_.conflicts[0]->name, "sysop_id");
      const bool keep_mine = true;
      config_settle_conflicts(&config_, &keep_mine);
    }
    EXPECT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
    std::vector<uint8_t> expected = c.conflict ? theirs : patterned_file();
    std::copy(mine.begin(), mine.end(), expected.begin());
    expect_same_bytes(read_fixture("tarnex.dat"), expected);
    // Its own file is not a change: a second save goes ahead.
    EXPECT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
    EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
  }
}

// The three states of a save, setting by setting: as loaded (the
// defaults, minimum_age 18), as another program left it meanwhile, and as
// edited here. Besides the setting of each case, the other program always
// sets visitors_online to 7 and the sysop always changes the sysop ID, so
// that each side has a change of its own that must survive.
TEST_F(ConfigFileTest, ASaveAfterAnotherProgramsWriteKeepsWhatEachSideChanged) {
  constexpr size_t MINIMUM_AGE_AT = 914, UNEDITED_AT = 32, VISITORS_AT = 34;
  constexpr int UNTOUCHED = -1;
  struct Case {
    const char* name;
    size_t at;      // the u16 setting of the case
    int on_disk;    // what the other program stores there
    int here;       // what the sysop stores there
    uint16_t kept;  // what the file holds after the save
    bool asked;     // changed on both sides to different values
    int changes;    // settings in which the new file differs from theirs
  };
  const Case cases[] = {
      {"changed on the disk only", MINIMUM_AGE_AT, 21, UNTOUCHED, 21, false, 1},
      {"changed here only", MINIMUM_AGE_AT, UNTOUCHED, 25, 25, false, 2},
      {"changed on both sides alike", MINIMUM_AGE_AT, 21, 21, 21, false, 1},
      {"changed on both sides, kept from here", MINIMUM_AGE_AT, 21, 25, 25, true, 2},
      {"changed on both sides, taken from the disk", MINIMUM_AGE_AT, 21, 25, 21, true, 1},
      {"a value no screen shows, changed on the disk", UNEDITED_AT, 99, UNTOUCHED, 99, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink("tarnex.dat");
    unlink("tarnex.dat.bak");
    ASSERT_TRUE(write_fixture("tarnex.dat", documented_defaults()));
    ASSERT_TRUE(age_fixture("tarnex.dat"));
    ASSERT_EQ(load_config(&config_), 1);

    std::vector<uint8_t> theirs = documented_defaults();
    put_u16(theirs, VISITORS_AT, 7);
    if (c.on_disk != UNTOUCHED) put_u16(theirs, c.at, static_cast<uint16_t>(c.on_disk));
    ASSERT_TRUE(write_fixture("tarnex.dat", theirs));
    slot_copy(config_.system + SP_SYSOP_ID, 32, "mine");
    if (c.here != UNTOUCHED) store_u16(config_.system + c.at, static_cast<uint16_t>(c.here));

    char reason[100] = "";
    int saved = save_config(&config_, reason, sizeof reason, false, ".bak");
    if (c.asked) {
      ASSERT_EQ(saved, SAVE_CHANGED_ON_DISK);
      EXPECT_EQ(read_fixture("tarnex.dat"), theirs) << "written before the sysop chose";
      ASSERT_EQ(config_.conflict_count, 1);
      EXPECT_EQ(config_.conflicts[0]->file_offset, c.at);
      const bool keep_here = c.kept == c.here;
      config_settle_conflicts(&config_, &keep_here);
      saved = save_config(&config_, reason, sizeof reason, false, ".bak");
    }
    ASSERT_EQ(saved, 1) << reason;
    std::vector<uint8_t> expected = theirs;
    put_text(expected, 0, "mine");
    put_u16(expected, c.at, c.kept);
    expect_same_bytes(read_fixture("tarnex.dat"), expected);
    expect_same_bytes(read_fixture("tarnex.dat.bak"), theirs);
    EXPECT_EQ(config_.saved_changes, c.changes);
    // The records hold what was saved, the other program's part with it.
    EXPECT_EQ(load_u16(config_.system + VISITORS_AT), 7);
    EXPECT_EQ(load_u16(config_.system + c.at), c.kept);
  }
}

// What a save merged in from another program is no edit of the sysop's:
// after choosing, quitting asks about the sysop's own changes alone.
TEST_F(ConfigFileTest, SettledChangesCountOnlyTheSysopsEdits) {
  ASSERT_TRUE(write_fixture("tarnex.dat", documented_defaults()));
  ASSERT_TRUE(age_fixture("tarnex.dat"));
  ASSERT_EQ(load_config(&config_), 1);
  std::vector<uint8_t> theirs = documented_defaults();
  put_u16(theirs, 914, 21);
  put_u16(theirs, 34, 7);
  put_text(theirs, 0, "theirs");
  ASSERT_TRUE(write_fixture("tarnex.dat", theirs));
  store_u16(config_.system + 914, 25);
  slot_copy(config_.system + SP_SYSOP_ID, 32, "mine");
  char reason[100] = "";
  ASSERT_EQ(save_config(&config_, reason, sizeof reason), SAVE_CHANGED_ON_DISK);
  ASSERT_EQ(config_.conflict_count, 2);  // in file order
  EXPECT_STREQ(config_.conflicts[0]->name, "sysop_id");
  EXPECT_STREQ(config_.conflicts[1]->name, "minimum_age");
  const bool keep_here[2] = {false, true};  // their sysop ID, my minimum age
  config_settle_conflicts(&config_, keep_here);
  EXPECT_EQ(text_at(config_.system + SP_SYSOP_ID, 32), "theirs");
  EXPECT_EQ(load_u16(config_.system + 914), 25);
  EXPECT_EQ(load_u16(config_.system + 34), 7);
  EXPECT_EQ(config_changes(&config_), 1);
}

TEST_F(ConfigFileTest, AFileHeldByAnotherProgramIsNeitherLoadedNorReplaced) {
  const std::vector<uint8_t> original = patterned_file();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  load_config(&config_);
  {
    // Another tarnex in the middle of its save.
    LockHolder saving("tarnex.dat", LOCK_EXCLUSIVE, "tarnex");
    ASSERT_TRUE(saving.holding());
    const std::string holder = "tarnex (pid " + std::to_string(saving.pid()) + ")";
    char reason[100] = "";
    static ConfigData other;
    EXPECT_EQ(load_config(&other, reason, sizeof reason), 0);
    EXPECT_EQ(std::string(reason), "tarnex.dat is in use by " + holder);
    EXPECT_EQ(save_config(&config_, reason, sizeof reason, true), 0);
    EXPECT_EQ(std::string(reason), "in use by " + holder);
  }
  {
    // A reader holds it: no save while it reads.
    LockHolder reading("tarnex.dat", LOCK_SHARED, "reader");
    ASSERT_TRUE(reading.holding());
    char reason[100] = "";
    EXPECT_EQ(save_config(&config_, reason, sizeof reason), 0);
    EXPECT_EQ(std::string(reason), "in use by reader (pid " + std::to_string(reading.pid()) + ")");
    static ConfigData other;
    EXPECT_EQ(load_config(&other, reason, sizeof reason), 1);  // readers share
  }
  EXPECT_EQ(read_fixture("tarnex.dat"), original);
  char reason[100] = "";
  EXPECT_EQ(save_config(&config_, reason, sizeof reason), 1) << reason;
}

// Two programs saving again and again at once: every save either succeeds
// or is refused, and tarnex.dat is always one whole file or the other.
TEST_F(ConfigFileTest, TwoSavesAtOnceNeverLeaveAPartFile) {
  ASSERT_TRUE(write_fixture("tarnex.dat", patterned_file()));
  load_config(&config_);  // before: a load while the other saves is refused
  auto saver = [&](const char* sysop) {
    return [&, sysop] {
      ConfigData& config = config_;
      slot_copy(config.system + SP_SYSOP_ID, 32, sysop);
      int saved = 0;
      // Bounded by time, not by tries: on a loaded machine a save's sync can
      // hold the lock for long stretches, and a fixed number of tries can
      // run out while the other program still saves.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      while (saved < 40 && std::chrono::steady_clock::now() < give_up) {
        char reason[100] = "";
        const int result = save_config(&config, reason, sizeof reason, true);
        if (result == 1) {
          ++saved;
          const std::vector<uint8_t> now = read_fixture("tarnex.dat");
          if (now.size() != CONFIG_FILE_BYTES) return 1;  // a reported save left a part file
          const std::string who = get_text(now, 0, 32);
          if (who != "first" && who != "second") return 2;
        } else if (std::string(reason).rfind("in use by tarnex_config_", 0) != 0) {
          fprintf(stderr, "save refused: %s\n", reason);
          return 3;
        }
        usleep(300);  // the lock is never waited for: give the other its turn
      }
      return saved == 40 ? 0 : 4;
    };
  };
  const pid_t first = fork();
  if (first == 0) _exit(saver("first")());
  const int second = run_in_child(saver("second"), 60);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
  EXPECT_EQ(read_fixture("tarnex.dat").size(), FILE_SIZE);
}

// A save cut short by Ctrl-C, a kill or a hang-up leaves tarnex.dat whole
// and no temporary file beside it.
TEST_F(ConfigFileTest, ASignalDuringSavesLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_fixture("tarnex.dat", patterned_file()));
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const int signal_number = signals[round % 3];
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      static ConfigData config;
      load_config(&config);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) {
        char reason[100];
        save_config(&config, reason, sizeof reason);
      }
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    usleep(static_cast<useconds_t>(2000 + 1500 * round));
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
    EXPECT_EQ(read_fixture("tarnex.dat").size(), FILE_SIZE);
  }
}

TEST_F(ConfigFileTest, AFileSizeLimitIsAFailedSave) {
  const std::vector<uint8_t> original = patterned_file();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  const int outcome = run_in_child([] {
    static ConfigData config;
    load_config(&config);
    const struct rlimit limit = {10000, 10000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    char reason[100] = "";
    if (save_config(&config, reason, sizeof reason) != 0) return 1;
    return std::string(reason) == "write failed: File too large" ? 0 : 2;
  });
  EXPECT_EQ(outcome, 0) << (outcome > 1000 ? "ended by a signal" : "");
  EXPECT_EQ(read_fixture("tarnex.dat"), original);
  EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
}

// Every counted file operation of the save fails in turn: until the save
// succeeds, the old file stays as it was, no temporary file is left, the
// reason is given, and the configuration in memory is unchanged.
TEST_F(ConfigFileTest, FailedSaveKeepsOldFile) {
  struct Variant {
    FileFaultKind kind;
    bool sticky;
    bool old_file;
    int least_failures;  // before the first success
  };
  const Variant variants[] = {
      // create, write, commit and rename each fail once
      {FAULT_FAIL, false, true, 4},
      {FAULT_FAIL, true, true, 4},
      {FAULT_FAIL, false, false, 4},
      // a short write is followed by another for the rest
      {FAULT_SHORT, false, true, 1},
      {FAULT_SHORT, true, true, 4},
      {FAULT_SHORT, true, false, 4},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(testing::Message() << "kind " << v.kind << " sticky " << v.sticky << " old " << v.old_file);
    for (const std::string& name : directory_names()) unlink(name.c_str());
    const std::vector<uint8_t> old_bytes = patterned_file();
    if (v.old_file) {
      ASSERT_TRUE(write_fixture("tarnex.dat", old_bytes));
    }
    load_config(&config_);
    slot_copy(config_.system + SP_SYSOP_ID, 32, "edited");
    std::vector<uint8_t> expected = v.old_file ? old_bytes : documented_defaults();
    put_text(expected, 0, "edited");

    int failures = 0;
    bool saved = false;
    for (uint64_t nth = 1; nth <= 20 && !saved; ++nth) {
      SCOPED_TRACE(nth);
      file_fault_arm(nth, v.kind, v.sticky);
      char reason[100] = "untouched";
      const int status = save_config(&config_, reason, sizeof reason);
      const bool fired = file_fault_fired();
      file_fault_disarm();
      EXPECT_STREQ(reinterpret_cast<char*>(config_.system), "edited");
      if (status == 1) {
        saved = true;
        expect_same_bytes(read_fixture("tarnex.dat"), expected);
        EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
      } else {
        ++failures;
        EXPECT_TRUE(fired);
        EXPECT_NE(std::string(reason), "untouched");
        EXPECT_NE(std::string(reason), "");
        if (v.old_file) {
          expect_same_bytes(read_fixture("tarnex.dat"), old_bytes);
          EXPECT_EQ(std::vector<std::string>{"tarnex.dat"}, directory_names());
        } else {
          EXPECT_TRUE(directory_names().empty());
        }
      }
    }
    EXPECT_TRUE(saved);
    EXPECT_EQ(failures, v.least_failures);
  }
}

}  // namespace
