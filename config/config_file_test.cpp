#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/tarnex.h"
#include "config/testing/config_file_support.h"
#include "platform/platform.h"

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

TEST_F(ConfigFileTest, SaveBlockedByDirectoryKeepsOldFile) {
  const std::vector<uint8_t> original = patterned_file();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  ASSERT_EQ(mkdir("tarnex.dat.new", 0755), 0);  // where the new file would go
  load_config(&config_);
  char reason[100] = "";
  EXPECT_EQ(save_config(&config_, reason, sizeof reason), 0);
  EXPECT_EQ(std::string(reason).rfind("create failed", 0), 0u) << reason;
  expect_same_bytes(read_fixture("tarnex.dat"), original);
  rmdir("tarnex.dat.new");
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
