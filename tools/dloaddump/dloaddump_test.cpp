// End-to-end runs of dloaddump over small databases written through the
// record manager, in a fresh directory per test.
#include "tools/dloaddump/dloaddump.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/records.h"
#include "platform/platform_testing.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "store/index/testing/index_fixture.h"
#include "store/record/testing/record_fixture.h"

namespace {

struct Download {
  int library;
  int category;
  std::string file_name;
  int32_t size;
  std::string uploader;
  uint16_t uploaded;
  uint16_t last_download;
  int16_t downloads;
  std::string extra;
  std::string description;
};

std::vector<uint8_t> download_bytes(const Download& d) {
  std::vector<uint8_t> r(DL_RECORD_BYTES, 0);
  r[0] = static_cast<uint8_t>(d.library);
  r[1] = static_cast<uint8_t>(d.category);
  std::memcpy(&r[2], d.file_name.data(), std::min<size_t>(d.file_name.size(), 13));
  store_u32(&r[16], static_cast<uint32_t>(d.size));
  std::memcpy(&r[20], d.uploader.data(), std::min<size_t>(d.uploader.size(), 31));
  store_u16(&r[52], d.uploaded);
  store_u16(&r[54], d.last_download);
  store_u16(&r[56], static_cast<uint16_t>(d.downloads));
  std::memcpy(&r[58], d.extra.data(), std::min<size_t>(d.extra.size(), 7));
  std::memcpy(&r[66], d.description.data(), std::min<size_t>(d.description.size(), 799));
  return r;
}

using StoredRecord = FixtureRecord;

// Creates the database through the record manager, records in the order given.
void write_database(const std::vector<StoredRecord>& records) {
  ASSERT_TRUE(fixture_write_database("dload", records));
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string HEADER =
    "\n\n\nDownloads Dump Utility\n\n"
    "Lib Cat File Name     Size    Date      D/Ls  Last D/L  Uploaded By\n"
    "--- --- ------------  ------  --------  ----  --------  -----------\n";

std::string screen_line(int lib, int cat, const char* name, long size, const char* date,
                        int dls, const char* last, const char* by) {
  char line[256];
  std::snprintf(line, sizeof line, "\n%02d  %02d  %-12s  %-6ld  %8s  %4d  %8s  %s\n", lib, cat,
                name, size, date, dls, last, by);
  return line;
}

class DloaddumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dloaddump_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    console_script_begin();
    console_script_output_clear();
  }
  void TearDown() override {
    console_script_end();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }
  // Runs the dump; returns its status and keeps stdout and stderr.
  int run() {
    testing::internal::CaptureStderr();
    int status = dloaddump_run();
    errors_ = testing::internal::GetCapturedStderr();
    output_ = console_script_output();
    return status;
  }
  std::filesystem::path dir_, old_dir_;
  std::string output_, errors_;
};

// Days from 1 January 1900 (day 1), 1900 counted as a leap year.
constexpr uint16_t MAY_7_1991 = 33365;
constexpr uint16_t FEB_14_2003 = 37666;
constexpr uint16_t JAN_1_2000 = 36526;
constexpr uint16_t DEC_25_1985 = 31406;

TEST_F(DloaddumpTest, ListsRecordsOnScreenAndInDumpFile) {
  Download game{7, 3, "GAME.ZIP", 123456, "John Smith", MAY_7_1991, FEB_14_2003, 42, "",
                "A fine game."};
  Download tool{12, 10, "TOOL.ARC", 900, "Ann Lee", DEC_25_1985, JAN_1_2000, 5, "XTRA", ""};
  write_database({{"TOOL.ARC", download_bytes(tool)}, {"GAME.ZIP", download_bytes(game)}});

  EXPECT_EQ(run(), 0) << errors_;
  EXPECT_EQ(errors_, "");
  // Index order: GAME.ZIP before TOOL.ARC. Dates from 2000 on keep their
  // three-digit year (103 for 2003), never cut to one of the 1910s.
  std::string expected_screen =
      HEADER +
      screen_line(7, 3, "GAME.ZIP", 123456, "05/07/91", 42, "02/14/103", "John Smith") +
      "A fine game.\n" +
      screen_line(12, 10, "TOOL.ARC", 900, "12/25/85", 5, "01/01/100", "Ann Lee");
  EXPECT_EQ(output_, expected_screen);
  EXPECT_EQ(read_file("dload.dmp"),
            with_crlf("07,03,GAME.ZIP,123456,05/07/91,42,02/14/103,John Smith\n"
                      "A fine game.\n"
                      "====================\n"
                      "12,10,TOOL.ARC,900,12/25/85,5,01/01/100,Ann Lee,XTRA\n"
                      "====================\n"));
}

// dload.dmp is a text file: every "\n" written to it goes to the disk as
// CR LF, a "\n" byte of a stored text as much as a line end. The screen
// gets the stored bytes as they are. A "\n" counts as one character of a
// description line.
TEST_F(DloaddumpTest, StoredLineFeedsGoToTheDumpAsCrLf) {
  const std::string lf_line(79, '\n');
  Download d{1, 2, "A\nB.ZIP", 3, "Up\nLoader", 1, 1, 4, "X\nY",
             "one\ntwo\rthree\n\r" + lf_line + "z"};
  write_database({{"A.ZIP", download_bytes(d)}});
  ASSERT_EQ(run(), 0) << errors_;
  EXPECT_EQ(output_, HEADER + screen_line(1, 2, "A\nB.ZIP", 3, "01/01/00", 4, "01/01/00",
                                          "Up\nLoader") +
                         "one\ntwo\nthree\n\n" + lf_line + "\nz\n");
  const std::string crlf_line = with_crlf(lf_line);
  EXPECT_EQ(read_file("dload.dmp"),
            "01,02,A\r\nB.ZIP,3,01/01/00,4,01/01/00,Up\r\nLoader,X\r\nY\r\n"
            "one\r\ntwo\r\nthree\r\n\r\n" +
                crlf_line + "\r\nz\r\n====================\r\n");
}

TEST_F(DloaddumpTest, NumbersAtTheEdgesOfTheirRangesAreWrittenAsPrintfWritesThem) {
  // Field widths met exactly, exceeded and not reached; signs; the extremes.
  const Download cases[] = {
      {0, 0, "A", 0, "", 1, 1, 0, "", ""},
      {255, 100, "TWELVE_CHARS", -1, "U", MAY_7_1991, JAN_1_2000, -1, "E", ""},
      {99, 9, "THIRTEEN.CHR", 2147483647, "Someone", 43465, 0, 32767, "SEVEN77", ""},
      {10, 255, "B.ZIP", -2147483647 - 1, "X", 0, 43466, -32768, "", ""},
      {1, 2, "C.ZIP", 999999, "Y", JAN_1_2000, 65535, 9999, "", ""},
      {3, 4, "D.ZIP", 1000000, "Z", 60, 61, -999, "", ""},
      {5, 6, "E.ZIP", -99999, "W", 36525, 36526, 10000, "", ""},
  };
  const char* dates[][2] = {
      {"01/01/00", "01/01/00"},   {"05/07/91", "01/01/100"}, {"12/31/118", "00/00/00"},
      {"00/00/00", "01/01/119"},  {"01/01/100", "06/04/179"}, {"02/29/00", "03/01/00"},
      {"12/31/99", "01/01/100"},
  };
  std::vector<StoredRecord> stored;
  std::string expected_screen = HEADER, expected_dump;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Download& d = cases[i];
    stored.push_back({"K" + std::to_string(i), download_bytes(d)});
    expected_screen += screen_line(d.library, d.category, d.file_name.c_str(), d.size,
                                   dates[i][0], d.downloads, dates[i][1], d.uploader.c_str());
    char line[256];
    std::snprintf(line, sizeof line, "%02d,%02d,%s,%ld,%s,%d,%s,%s", d.library, d.category,
                  d.file_name.c_str(), static_cast<long>(d.size), dates[i][0], d.downloads,
                  dates[i][1], d.uploader.c_str());
    expected_dump += line;
    if (!d.extra.empty()) expected_dump += "," + d.extra;
    expected_dump += "\n====================\n";
  }
  write_database(stored);

  EXPECT_EQ(run(), 0) << errors_;
  EXPECT_EQ(output_, expected_screen);
  EXPECT_EQ(read_file("dload.dmp"), with_crlf(expected_dump));
}

TEST_F(DloaddumpTest, WrapsDescriptionsToLinesOf79) {
  const std::string a70(70, 'a'), b8(8, 'b'), x79(79, 'x'), y85(85, 'y');
  // Twenty words "abcdefgh ": a line holds eight (71 characters without the
  // space that ends it), the ninth does not fit in 79.
  std::string words20, eight_words;
  for (int i = 0; i < 20; ++i) words20 += "abcdefgh ";
  for (int i = 0; i < 8; ++i) eight_words += i ? " abcdefgh" : "abcdefgh";
  struct Case {
    const char* name;
    std::string description;
    std::vector<std::string> lines;
  } cases[] = {
      {"79 then CR is one line", x79 + "\r", {x79}},
      {"80th char starts the wrap", x79 + "Z", {x79, "Z"}},
      {"wrap at last space, space dropped", a70 + " " + b8 + "cd", {a70, b8 + "cd"}},
      {"85 without spaces", y85, {y85.substr(0, 79), y85.substr(79)}},
      {"two CRs give no blank line", "one\r\rtwo", {"one", "two"}},
      {"trailing CR adds nothing", "abc\r", {"abc"}},
      {"space at first position is no break", " " + x79, {" " + x79.substr(0, 78), "x"}},
      {"empty", "", {}},
      {"space in the last position breaks there", std::string(78, 'a') + " b",
       {std::string(78, 'a'), "b"}},
      {"a space after a hard break leads the next line", x79 + " y", {x79, " y"}},
      {"eight nine-character words to a line", words20,
       {eight_words, eight_words, "abcdefgh abcdefgh abcdefgh abcdefgh "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("dload.idx");
    std::filesystem::remove("dload.dat");
    console_script_output_clear();
    Download d{1, 1, "F.ZIP", 1, "U", MAY_7_1991, MAY_7_1991, 1, "", c.description};
    write_database({{"F.ZIP", download_bytes(d)}});
    ASSERT_EQ(run(), 0) << errors_;
    std::string expected_dump = "01,01,F.ZIP,1,05/07/91,1,05/07/91,U\n";
    std::string expected_screen =
        HEADER + screen_line(1, 1, "F.ZIP", 1, "05/07/91", 1, "05/07/91", "U");
    for (const std::string& line : c.lines) {
      expected_dump += line + "\n";
      expected_screen += line + "\n";
    }
    expected_dump += "====================\n";
    EXPECT_EQ(read_file("dload.dmp"), with_crlf(expected_dump));
    EXPECT_EQ(output_, expected_screen);
  }
}

// The wrap rule one character at a time, as the host's loop ran it.
std::vector<std::string> wrapped_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  size_t break_at = 0;
  for (char c : text) {
    if (c == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
      break_at = 0;
      continue;
    }
    if (line.size() == 79) {
      if (break_at == 0) {
        lines.push_back(line);
        line.clear();
      } else {
        lines.push_back(line.substr(0, break_at));
        line = line.substr(break_at + 1);
        break_at = 0;
      }
    }
    line += c;
    if (c == ' ') break_at = line.size() - 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(DloaddumpTest, RandomDescriptionsWrapAsTheRuleSays) {
  const unsigned seed = 20261221;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<StoredRecord> stored;
  std::string expected_screen = HEADER, expected_dump;
  for (int i = 0; i < 300; ++i) {
    // Mostly letters, with spaces and carriage returns at rates that give
    // both long unbroken runs and lines full of breaks.
    const int space_rate = static_cast<int>(random() % 40) + 1;
    const int return_rate = static_cast<int>(random() % 200) + 1;
    std::string description;
    const size_t length = random() % 800;
    for (size_t k = 0; k < length; ++k) {
      const unsigned roll = random() % 1000;
      if (roll < static_cast<unsigned>(return_rate) * 2) description += '\r';
      else if (roll < static_cast<unsigned>(return_rate) * 2 + 1000 / space_rate) description += ' ';
      else description += static_cast<char>('a' + random() % 26);
    }
    char key[8];
    std::snprintf(key, sizeof key, "K%04d", i);
    Download d{1, 1, key, 1, "U", MAY_7_1991, MAY_7_1991, 1, "", description};
    stored.push_back({key, download_bytes(d)});
    expected_screen += screen_line(1, 1, key, 1, "05/07/91", 1, "05/07/91", "U");
    expected_dump += "01,01," + std::string(key) + ",1,05/07/91,1,05/07/91,U\n";
    for (const std::string& line : wrapped_lines(description.substr(0, 799))) {
      expected_screen += line + "\n";
      expected_dump += line + "\n";
    }
    expected_dump += "====================\n";
  }
  write_database(stored);
  ASSERT_EQ(run(), 0) << errors_;
  EXPECT_EQ(output_, expected_screen);
  EXPECT_EQ(read_file("dload.dmp"), with_crlf(expected_dump));
}

TEST_F(DloaddumpTest, FieldsStopAtTheirSlotAndTheStoredLength) {
  // The first record fills every slot; the second is cut short after 30
  // bytes and its file name has no terminator, so nothing of the first may
  // show through and nothing past the slot or the record may be read.
  Download full{2, 2, "AAAA.ZIP", 5, std::string(31, 'X'), MAY_7_1991, MAY_7_1991, 9, "EXTRA1",
                std::string(100, 'D')};
  std::vector<uint8_t> short_record(30, 0);
  short_record[0] = 4;
  short_record[1] = 5;
  std::memcpy(&short_record[2], "ABCDEFGHIJKLMN", 14);  // fills the slot
  store_u32(&short_record[16], 77);
  std::memcpy(&short_record[20], "Uploader01", 10);    // cut by the record's end
  write_database({{"AAAA.ZIP", download_bytes(full)}, {"BBBB.ZIP", short_record}});

  ASSERT_EQ(run(), 0) << errors_;
  std::string dump = read_file("dload.dmp");
  // Day 0 (beyond the record) shows as 00/00/00.
  std::string second = "04,05,ABCDEFGHIJKLMN,77,00/00/00,0,00/00/00,Uploader01\r\n====================\r\n";
  ASSERT_GE(dump.size(), second.size());
  EXPECT_EQ(dump.substr(dump.size() - second.size()), second);
  EXPECT_NE(output_.find(screen_line(4, 5, "ABCDEFGHIJKLMN", 77, "00/00/00", 0, "00/00/00",
                                     "Uploader01")),
            std::string::npos)
      << output_;
}

TEST_F(DloaddumpTest, DayZeroShowsAsZerosAndDaysPastTheHostsLastWithThreeDigitYears) {
  Download d{1, 1, "F.ZIP", 1, "U", 0, 43466, 1, "", ""};  // 43466: 1 January 2019
  write_database({{"F.ZIP", download_bytes(d)}});
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(read_file("dload.dmp"),
            with_crlf("01,01,F.ZIP,1,00/00/00,1,01/01/119,U\n====================\n"));
}

TEST_F(DloaddumpTest, MissingDatabaseIsReportedAndOldDumpKept) {
  write_file("dload.dmp", "previous dump\r\n");
  EXPECT_NE(run(), 0);
  EXPECT_NE(errors_.find("dload.idx"), std::string::npos) << errors_;
  EXPECT_EQ(errors_.find('\n'), errors_.size() - 1) << "one line: " << errors_;
  EXPECT_EQ(output_, "");
  EXPECT_EQ(read_file("dload.dmp"), "previous dump\r\n");
}

TEST_F(DloaddumpTest, IndexThatIsNotAnIndexIsReported) {
  write_file("dload.idx", std::string(1024, '\x5A'));
  write_file("dload.dat", "");
  write_file("dload.dmp", "previous dump\r\n");
  EXPECT_NE(run(), 0);
  EXPECT_NE(errors_.find("dload.idx"), std::string::npos) << errors_;
  EXPECT_EQ(output_, "");
  EXPECT_EQ(read_file("dload.dmp"), "previous dump\r\n");
}

TEST_F(DloaddumpTest, MissingDataFileIsReported) {
  Download d{1, 1, "F.ZIP", 1, "U", 1, 1, 1, "", ""};
  write_database({{"F.ZIP", download_bytes(d)}});
  std::filesystem::remove("dload.dat");
  write_file("dload.dmp", "previous dump\r\n");
  EXPECT_NE(run(), 0);
  EXPECT_NE(errors_.find("dload.dat"), std::string::npos) << errors_;
  EXPECT_EQ(output_, "");
  EXPECT_EQ(read_file("dload.dmp"), "previous dump\r\n");
}

TEST_F(DloaddumpTest, DumpFileThatCannotBeCreatedIsReported) {
  Download d{1, 1, "F.ZIP", 1, "U", 1, 1, 1, "", ""};
  write_database({{"F.ZIP", download_bytes(d)}});
  std::filesystem::create_directory("dload.dmp");
  EXPECT_NE(run(), 0);
  EXPECT_NE(errors_.find("dload.dmp"), std::string::npos) << errors_;
  EXPECT_EQ(output_, "");
}

TEST_F(DloaddumpTest, EmptyDatabaseListsOnlyTheHeader) {
  write_database({});
  EXPECT_EQ(run(), 0) << errors_;
  EXPECT_EQ(output_, HEADER);
  EXPECT_EQ(read_file("dload.dmp"), "");
}

// Rewrites the first occurrence of `from` in the index file as `to`.
void patch_index(const std::string& from, const std::string& to) {
  std::string bytes = read_file("dload.idx");
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, to.size(), to);
  write_file("dload.idx", bytes);
}

TEST_F(DloaddumpTest, EntriesOutOfOrderStopTheWalkWithAMessage) {
  Download d{1, 1, "F", 1, "U", 1, 1, 1, "", ""};
  write_database({{"KEY_A", download_bytes(d)}, {"KEY_M", download_bytes(d)},
                  {"KEY_Z", download_bytes(d)}});
  // The last key now sorts before the one ahead of it.
  patch_index("KEY_Z", "KEY_B");
  EXPECT_NE(run(), 0);
  EXPECT_NE(errors_.find("dload.idx"), std::string::npos) << errors_;
  // Nothing past the damage is listed.
  std::string dump = read_file("dload.dmp");
  size_t records = 0;
  for (size_t at = dump.find("===="); at != std::string::npos; at = dump.find("====", at + 20))
    ++records;
  EXPECT_LE(records, 2u);
}

TEST_F(DloaddumpTest, StoredControlBytesGoOutAsStoredToAFile) {
  Download d{1, 1, "F.ZIP", 1, "Evil\x1b[2J", 1, 1, 1, "", "bell\x07" "end"};
  write_database({{"F.ZIP", download_bytes(d)}});
  ASSERT_EQ(run(), 0);
  EXPECT_NE(output_.find("Evil\x1b[2J\n"), std::string::npos);
  EXPECT_NE(output_.find("bell\x07" "end\n"), std::string::npos);
  EXPECT_NE(read_file("dload.dmp").find("Evil\x1b[2J\r\nbell\x07" "end\r\n"), std::string::npos);
}

// Runs `body` with standard output on a pseudo-terminal (raw, so line ends
// pass unchanged) and returns what the terminal received.
std::string on_terminal(const std::function<void()>& body) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  fflush(stdout);
  int saved = dup(1);
  dup2(slave, 1);
  body();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string received;
  char chunk[4096];
  for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) received.append(chunk, n);
  close(slave);
  close(master);
  return received;
}

TEST_F(DloaddumpTest, StoredControlBytesShowAsGlyphsOnATerminal) {
  Download d{1, 1, "F\x1b.ZIP", 1, "Evil\x1b[2J", 1, 1, 1, "", "bell\x07" "\xB0"};
  write_database({{"F.ZIP", download_bytes(d)}});
  console_script_end();  // the real standard output, a terminal here
  int status = -1;
  std::string shown = on_terminal([&] { status = dloaddump_run(); });
  ASSERT_EQ(status, 0);
  // ESC is the glyph U+2190, BEL U+2022, B0h U+2591; the program's own line
  // ends stay line ends. The name's field is padded by its stored bytes.
  EXPECT_NE(shown.find("\n01  01  F\xE2\x86\x90.ZIP        1       01/01/00     1  01/01/00  "
                       "Evil\xE2\x86\x90[2J\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\nbell\xE2\x80\xA2\xE2\x96\x91\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.find("Downloads Dump Utility"), std::string::npos);
  // The dump file holds the bytes as stored.
  EXPECT_NE(read_file("dload.dmp").find("Evil\x1b[2J\r\nbell\x07\xB0\r\n"), std::string::npos);
  EXPECT_NE(read_file("dload.dmp").find("01,01,F\x1b.ZIP,1,"), std::string::npos);
}

}  // namespace

namespace {

// A dump that cannot be written in full (the disk is full) is reported and
// ends the program with a failure, not a success.
TEST_F(DloaddumpTest, DumpThatCannotBeWrittenIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Download d{1, 1, "F.ZIP", 1, "U", 1, 1, 1, "", "text"};
  write_database({{"F.ZIP", download_bytes(d)}});
  std::filesystem::create_symlink("/dev/full", "dload.dmp");
  EXPECT_NE(run(), 0);
  EXPECT_NE(errors_.find("dload.dmp: cannot write"), std::string::npos) << errors_;
}

}  // namespace

namespace {

// The download of file number i in the databases below: a key text of 26
// characters (so that a leaf holds about a dozen entries and a walk touches
// more blocks than the 20 buffers hold) and a description long enough that
// the listing is many times larger than a pipe.
std::string file_key(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "DOWNLOAD-LIBRARY-FILE-%04d", i);
  return text;
}
std::vector<uint8_t> numbered_download(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "FILE%04d.ZIP", i);
  return download_bytes({1, 2, name, i, "Uploader", MAY_7_1991, MAY_7_1991, 3, "",
                         std::string(150, static_cast<char>('a' + i % 26))});
}

size_t dumped_records(const std::string& dump) {
  size_t records = 0;
  for (size_t at = dump.find("===================="); at != std::string::npos;
       at = dump.find("====================", at + 20))
    ++records;
  return records;
}

int dump_in_child() {
  console_script_end();  // the child's real standard output: the pipe
  return dloaddump_run();
}

// A listing held up on its standard output while another program inserts
// 500 records must leave both files exactly as that program left them (it
// must not put back the index header it read at the start), and must say
// that the listing may be incomplete; without the other program it lists
// everything and says nothing. The listing is held up after about 250 of
// its 600 records, when its 20 buffers no longer hold the header block.
TEST_F(DloaddumpTest, ListingHeldUpWhileAnotherProgramInsertsLeavesTheFilesAsThatProgramLeftThem) {
  std::vector<StoredRecord> records;
  for (int i = 0; i < 600; ++i) records.push_back({file_key(i), numbered_download(i)});
  write_database(records);
  // Keys spread over the whole index, as the host adds downloads: leaves
  // split everywhere and the header changes.
  std::vector<StoredRecord> more;
  for (int i = 0; i < 500; ++i)
    more.push_back({file_key((i * 7) % 600) + "-NEW", numbered_download(1000 + i)});
  for (bool other_program : {false, true}) {
    SCOPED_TRACE(other_program ? "another program inserts" : "nobody else writes");
    FixtureBesideWriter beside = fixture_run_beside_writer(
        "dload", dump_in_child, other_program ? more : std::vector<StoredRecord>{}, 65536);
    ASSERT_TRUE(beside.added);
    ASSERT_TRUE(beside.run.stalled) << "the listing ended before its output filled the pipe";
    EXPECT_EQ(beside.index_after, beside.index_left);
    EXPECT_EQ(beside.data_after, beside.data_left);
    if (other_program) {
      EXPECT_NE(beside.run.exit_status, 0);
      EXPECT_NE(beside.run.err.find("changed while they were read"), std::string::npos)
          << beside.run.err;
      EXPECT_NE(beside.run.err.find("the listing may be incomplete"), std::string::npos)
          << beside.run.err;
    } else {
      EXPECT_EQ(beside.run.exit_status, 0) << beside.run.err;
      EXPECT_EQ(beside.run.err, "");
      EXPECT_EQ(dumped_records(read_file("dload.dmp")), 600u);
    }
  }
}

// Files nobody may write (dload.dmp still can be: it is the output) are
// listed as any other; the database is opened for reading only.
TEST_F(DloaddumpTest, DatabaseThatMayNotBeWrittenIsListed) {
  Download d{1, 1, "F.ZIP", 1, "U", 1, 1, 1, "", "text"};
  write_database({{"F.ZIP", download_bytes(d)}});
  const std::vector<uint8_t> index_before = fixture_read_file("dload.idx");
  ASSERT_EQ(chmod("dload.idx", 0444), 0);
  ASSERT_EQ(chmod("dload.dat", 0444), 0);
  ASSERT_EQ(chmod(".", 0777), 0);  // the output may be made by the unprivileged child
  FixtureChildOptions options;
  options.unprivileged = true;
  FixtureChildRun run = fixture_run_child(dump_in_child, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, HEADER + screen_line(1, 1, "F.ZIP", 1, "01/01/00", 1, "01/01/00", "U") +
                         "text\n");
  EXPECT_EQ(fixture_read_file("dload.idx"), index_before);
}

// 300 downloads laid out from the file format in 30 leaves of ten entries
// (leaf l holds files 10l to 10l + 9), six leaves under each of five branch
// nodes. One byte of the separator in front of leaf 16 (file 160) is changed
// so that it reads file 169: a search for files 160 to 168 now goes to leaf
// 15, finds them above all its entries and lands on the first entry of the
// next leaf, file 160. So the walk finds files 0 to 160 again and steps on
// to 161, but cannot find 161 again: 162 records are listed, and what stops
// the listing is damage, not the end of the index.
TEST_F(DloaddumpTest, SeparatorThatSendsTheSearchToTheWrongLeafIsDamageAfter162Records) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> records;
  for (int i = 0; i < 300; ++i) records.push_back({file_key(i), numbered_download(i)});
  FixtureImage image = fixture_lay_out_database("dload", records, 10, 6);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.blocks.size(), 3u);
  // Leaf 16 is the fifth child of the third branch node: its separator is
  // that node's entry 3.
  const size_t key = fixture_key_offset(image.bytes, 512, image.blocks[1][2], 3, false);
  ASSERT_EQ(std::string(image.bytes.begin() + key, image.bytes.begin() + key + 26), file_key(160));
  image.bytes[key + 25] = '9';  // ...-0160 reads ...-0169
  ASSERT_TRUE(fixture_write_file("dload.idx", image.bytes));
  write_file("dload.dmp", "previous dump\r\n");

  EXPECT_NE(run(), 0);
  size_t listed = 0;
  for (size_t at = output_.find("\n01  02  FILE"); at != std::string::npos;
       at = output_.find("\n01  02  FILE", at + 1))
    ++listed;
  EXPECT_EQ(listed, 162u);
  EXPECT_NE(output_.find("FILE0161.ZIP"), std::string::npos);
  EXPECT_EQ(output_.find("FILE0162.ZIP"), std::string::npos);
  EXPECT_NE(errors_.find("dloaddump: dload.idx: the index is damaged after 162 records"),
            std::string::npos)
      << errors_;
  // A listing cut short by damage does not replace the last whole dump.
  EXPECT_EQ(read_file("dload.dmp"), "previous dump\r\n");
  EXPECT_NE(errors_.find("dloaddump: dload.dmp was left as it was\n"), std::string::npos);
}

// A dump that is a board file under another name is refused before
// anything is created or truncated.
TEST_F(DloaddumpTest, DumpThatIsABoardFileIsRefusedBeforeAnythingIsTouched) {
  Download d{1, 1, "F.ZIP", 1, "U", 1, 1, 1, "", "text"};
  write_database({{"F.ZIP", download_bytes(d)}});
  write_file("tarnex.dat", std::string(100, 'T'));
  struct Case {
    const char* board_file;
    bool hard_link;
  } cases[] = {{"dload.dat", false}, {"dload.idx", true}, {"tarnex.dat", false},
               {"tarnex.dat", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.board_file) + (c.hard_link ? " by a hard link" : " by a symlink"));
    const std::string before = read_file(c.board_file);
    std::filesystem::remove("dload.dmp");
    if (c.hard_link) {
      std::filesystem::create_hard_link(c.board_file, "dload.dmp");
    } else {
      std::filesystem::create_symlink(c.board_file, "dload.dmp");
    }
    EXPECT_NE(run(), 0);
    EXPECT_EQ(read_file(c.board_file), before);
    EXPECT_EQ(output_, "");
    EXPECT_NE(errors_.find(std::string("dload.dmp is the board file ") + c.board_file),
              std::string::npos)
        << errors_;
  }
  std::filesystem::remove("dload.dmp");
}

// The new dump takes the old one's name only when it is whole: the old file
// is never truncated in place (another name of it keeps its bytes), and a
// run that fails leaves it as it was.
TEST_F(DloaddumpTest, DumpReplacesTheOldOneWholeOrNotAtAll) {
  Download d{1, 1, "F.ZIP", 1, "U", 1, 1, 1, "", "text"};
  write_database({{"F.ZIP", download_bytes(d)}});
  write_file("dload.dmp", "previous dump\r\n");
  std::filesystem::create_hard_link("dload.dmp", "kept.dmp");
  ASSERT_EQ(run(), 0) << errors_;
  EXPECT_EQ(read_file("dload.dmp"),
            with_crlf("01,01,F.ZIP,1,01/01/00,1,01/01/00,U\ntext\n====================\n"));
  EXPECT_EQ(read_file("kept.dmp"), "previous dump\r\n");

  // The record cannot be read: the data file ends inside it.
  write_file("dload.dat", read_file("dload.dat").substr(0, 100));
  const std::string whole = read_file("dload.dmp");
  EXPECT_NE(run(), 0);
  EXPECT_EQ(read_file("dload.dmp"), whole);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dload.dat", "dload.dmp", "dload.idx", "kept.dmp"}));
}

// Another of the suite's programs changing the database (an exclusive lock
// on either file) keeps the listing out, and says which program; a reader
// (a shared lock) does not.
TEST_F(DloaddumpTest, DatabaseLockedForChangingIsNotListed) {
  Download d{1, 1, "F.ZIP", 1, "U", 1, 1, 1, "", "text"};
  write_database({{"F.ZIP", download_bytes(d)}});
  write_file("dload.dmp", "previous dump\r\n");
  for (const char* file : {"dload.idx", "dload.dat"}) {
    SCOPED_TRACE(file);
    console_script_output_clear();
    FixtureLockHolder writer = fixture_hold_lock(file, LOCK_EXCLUSIVE);
    ASSERT_TRUE(writer.held);
    const std::string pid = "(pid " + std::to_string(writer.pid) + ")";
    EXPECT_NE(run(), 0);
    fixture_release_lock(&writer);
    EXPECT_EQ(output_, "");
    EXPECT_EQ(read_file("dload.dmp"), "previous dump\r\n");
    EXPECT_NE(errors_.find(std::string("dloaddump: ") + file + ": in use by "), std::string::npos)
        << errors_;
    EXPECT_NE(errors_.find(pid + ", which is changing it"), std::string::npos) << errors_;

    FixtureLockHolder reader = fixture_hold_lock(file, LOCK_SHARED);
    ASSERT_TRUE(reader.held);
    console_script_output_clear();
    EXPECT_EQ(run(), 0) << errors_;
    fixture_release_lock(&reader);
    write_file("dload.dmp", "previous dump\r\n");
  }
}

}  // namespace
