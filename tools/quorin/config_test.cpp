// quorin config against the file layout of tarnex.dat: fixtures are laid
// out byte by byte at the layout's offsets, and what the commands print or
// write is checked against those bytes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/catalogue.h"
#include "config/testing/config_file_support.h"
#include "platform/platform.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/run_quorin.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// The record areas meet exactly: 32 libraries of 294 bytes run from 5504 to 14912, 6 menus of 1080
// from there to 21392, and 30 paths of 30 from there to 22292, the size of the file. A change to
// one offset or size must keep this chain whole, or the fixtures put their bytes into other
// settings.
constexpr size_t FILE_SIZE = 22292;
constexpr size_t LIBRARIES_AT = 5504, LIBRARY_SIZE = 294;
constexpr size_t MENUS_AT = 14912, MENU_SIZE = 1080;
constexpr size_t PATHS_AT = 21392, PATH_SIZE = 30;
// Libraries and download paths count from 1, as their setting names do, but menus count from 0. So
// library_at(32) is 14618, menu_at(5) is 20312 and path_at(30) is 22262, the last 30 bytes of the
// file.
constexpr size_t library_at(int k) { return LIBRARIES_AT + LIBRARY_SIZE * (k - 1); }
constexpr size_t menu_at(int m) { return MENUS_AT + MENU_SIZE * m; }
constexpr size_t path_at(int p) { return PATHS_AT + PATH_SIZE * (p - 1); }

using Result = QuorinRun;
Result quorin(std::vector<std::string> words) { return run_quorin(std::move(words)); }

// Low byte first, whatever the byte order of the machine: 0x3F8 is stored as F8 03. A negative
// setting is given as its two's complement, 0xFFFF for -1.
void put_u16(Bytes& file, size_t at, uint16_t value) {
  file[at] = static_cast<uint8_t>(value);
  file[at + 1] = static_cast<uint8_t>(value >> 8);
}
// The same order over four bytes, so 0x1001 becomes 01 10 00 00.
void put_u32(Bytes& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
// Writes the text and a single zero and leaves the rest of the slot alone, which the tests of
// leftovers depend on. Nothing checks the slot's size: the caller must leave room for one byte
// more than the text.
void put_text(Bytes& file, size_t at, const std::string& bytes) {
  std::memcpy(file.data() + at, bytes.data(), bytes.size());
  file[at + bytes.size()] = 0;
}

// A newline ends a line and does not begin another, so "a\nb\n" and "a\nb" both give two lines and
// an empty text gives none. Counts of output lines can therefore be compared with counts of
// settings.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // A last line without a newline has already been taken whole, since substr cuts an overlong
    // length at the end of the text.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The file every byte of which is (offset * 7 + 3) & 0xFF, with a zero put
// into every text slot so that it reads as a text: at varied places, from
// the slot's first byte (an empty text with leftovers after it) to its last
// (a text that fills the slot).
Bytes every_byte_set() {
  Bytes file(FILE_SIZE);
  // As 7 is odd, the pattern goes through all 256 byte values before it repeats, so bytes that end
  // up displaced by less than 256 places do not match and are noticed.
  for (size_t i = 0; i < FILE_SIZE; ++i) file[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    // Numbers and flags keep the raw pattern, which includes values outside their screens' ranges.
    // Reading an export takes those, with a note, so the round trip covers them too.
    if (s.field->type != SETTING_TEXT) continue;
    const size_t size = s.field->size;
    // Every third setting gets its zero in the last byte of its slot; the others spread theirs
    // about. In a 12-byte slot, index 3 would end at byte 11 and index 4 at 20 % 12 = 8, leaving
    // three leftover bytes.
    const size_t end = i % 3 == 0 ? size - 1 : (static_cast<size_t>(i) * 5) % size;
    file[s.file_offset + end] = 0;
    for (size_t b = 0; b < end; ++b) {
      // The pattern has zeros of its own, and one before `end` would cut the text short, so it
      // becomes an 'A'. Zeros after `end` are left, as they belong to the leftovers.
      if (file[s.file_offset + b] == 0) file[s.file_offset + b] = 0x41;
    }
  }
  return file;
}

class QuorinConfig : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. That matters because the tests use bare
  // relative names such as tarnex.dat, which must fall in the scratch directory and nowhere else.
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  // googletest builds a new fixture object for each test, so no test sees files that another one
  // left.
  ScratchDirectory scratch_;
};

// ---------------------------------------------------------------------------
// get and list.

struct Shown {
  const char* name;
  const char* text;   // as `get` prints it
  const char* json;   // as `get --json` prints it
};

// A board file with values laid out at the layout's offsets.
Bytes board_fixture() {
  // Starting from zeros makes every setting not laid out below read as 0, no flags or an empty
  // text, and leaves no leftovers in any slot but those a test adds.
  Bytes file(FILE_SIZE, 0);
  put_text(file, 0, "Sysop\x82");          // code page 437 e-acute
  put_u16(file, 34, 7);                     // visitors_online
  put_text(file, 36 + 40 * 3, "AT\xB0\x01");  // modem_init[3]: a shade, a smiley
  put_u16(file, 740, 0x3F8);                // line_address[0]
  put_u16(file, 740 + 2 * 15, 0xABCD);      // line_address[15]
  put_u16(file, 808 + 2 * 2, 0xFFFF);       // time_limit[2]: -1, as the file has it
  put_text(file, 832, "c:\\mail\\");        // mail_attach_path
  put_u16(file, 914, 21);                   // minimum_age
  put_u32(file, 920, 0x1001);               // new_general_flags: flags 1 and 13
  put_u32(file, 924, 0x80000005);           // new_download_flags: libraries 1, 3, 32
  put_u16(file, 948 + 6 * 1 + 2, 45);       // timed_event[2].minute
  put_text(file, 972 + 30 * 11, "Swap \xAB");  // folder_subject[12]: one half
  put_text(file, library_at(5) + 134 + 20 * 1, "Games");  // library[5].category[2]
  put_text(file, menu_at(0) + 180 + 30 * 15, "bulletin");  // menu[0].command[16]
  put_text(file, menu_at(5) + 6 * 29, "zz");               // menu[5].key[30]
  put_text(file, path_at(30), "d:\\last\\");                // download_path[30]
  return file;
}

// The file holds code page 437 and quorin prints UTF-8, so byte 82 comes out as U+00E9, B0 as
// U+2591, 01 as U+263A and AB as U+00BD. Flags print with the lowest bit first: 0x1001 has bits 0
// and 12 set and gives a 1 at places 1 and 13, one place more than the 12 flags that `set` takes.
const Shown BOARD_VALUES[] = {
    {"sysop_id", "Sysop\u00e9", "\"Sysop\u00e9\""},
    {"visitors_online", "7", "7"},
    {"modem_init[3]", "AT\u2591\u263a", "\"AT\u2591\u263a\""},
    {"line_address[0]", "3f8", "\"3f8\""},
    {"line_address[15]", "abcd", "\"abcd\""},
    {"time_limit[2]", "-1", "-1"},
    {"mail_attach_path", "c:\\mail\\", "\"c:\\\\mail\\\\\""},
    {"minimum_age", "21", "21"},
    {"new_general_flags", "1000000000001", "\"1000000000001\""},
    {"new_download_flags", "10100000000000000000000000000001",
     "\"10100000000000000000000000000001\""},
    {"timed_event[2].minute", "45", "45"},
    {"folder_subject[12]", "Swap \u00bd", "\"Swap \u00bd\""},
    {"library[5].category[2]", "Games", "\"Games\""},
    {"menu[0].command[16]", "bulletin", "\"bulletin\""},
    {"menu[5].key[30]", "zz", "\"zz\""},
    {"download_path[30]", "d:\\last\\", "\"d:\\\\last\\\\\""},
    {"library[1].librarian", "", "\"\""},  // as the file has it: tarnex fills it on loading
};

// The values must come out in the order the names were given, which is not the file's order:
// library[1].librarian is asked for last. The expected texts are built in the same loop as the
// command line, so the two cannot drift apart.
TEST_F(QuorinConfig, GetShowsTheValuesAtTheirPlaces) {
  ASSERT_TRUE(write_fixture("tarnex.dat", board_fixture()));
  std::vector<std::string> words = {"config", "get"};
  std::string plain, as_json;
  for (const Shown& shown : BOARD_VALUES) {
    words.push_back(shown.name);
    plain += std::string(shown.text) + "\n";
    as_json += std::string(shown.json) + "\n";
  }
  Result got = quorin(words);
  EXPECT_EQ(got.status, QUORIN_DONE) << got.err;
  EXPECT_EQ(got.out, plain);
  EXPECT_EQ(got.err, "");
  // Position 2 is just after "get", so the option stands before the first name.
  words.insert(words.begin() + 2, "--json");
  got = quorin(words);
  EXPECT_EQ(got.status, QUORIN_DONE) << got.err;
  EXPECT_EQ(got.out, as_json);
}

TEST_F(QuorinConfig, ListShowsEverySettingOnceInFileOrder) {
  ASSERT_TRUE(write_fixture("tarnex.dat", board_fixture()));
  const Result got = quorin({"config", "list"});
  ASSERT_EQ(got.status, QUORIN_DONE) << got.err;
  const std::vector<std::string> lines = lines_of(got.out);
  // One line for each setting also shows that no value prints a newline of its own.
  ASSERT_EQ(lines.size(), static_cast<size_t>(setting_count()));
  EXPECT_EQ(lines.front(), "sysop_id=Sysop\u00e9");
  EXPECT_EQ(lines.back(), "download_path[30]=d:\\last\\");
  for (const Shown& shown : BOARD_VALUES) {
    const std::string line = std::string(shown.name) + "=" + shown.text;
    // Counting whole lines catches a setting that is listed twice as well as one that is missing
    // or has the wrong value.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
  // The JSON form holds the same values.
  const Result as_json = quorin({"config", "list", "--json"});
  ASSERT_EQ(as_json.status, QUORIN_DONE);
  const json object = json::parse(as_json.out);
  // Parsing folds repeated names into one member, so an equal count shows that no name was written
  // twice.
  ASSERT_EQ(object.size(), lines.size());
  for (const Shown& shown : BOARD_VALUES) {
    EXPECT_EQ(object.at(shown.name), json::parse(shown.json)) << shown.name;
  }
}

// The cases fix the matching rules: letters match in either case, '*' and '?' are wildcards,
// brackets are plain characters, and a pattern with no wildcard matches wherever it occurs in a
// name. So "*.key[3?]" finds key[30] in each of the six menus but not key[3], as '?' needs a
// character to stand for. Matching nothing still counts as success.
TEST_F(QuorinConfig, ListPatternsPickNames) {
  ASSERT_TRUE(write_fixture("tarnex.dat", board_fixture()));
  const struct {
    const char* pattern;
    size_t count;
    const char* first;
  } cases[] = {
      {"modem_init*", 16, "modem_init[0]="},
      {"library[3].*", 13, "library[3].name="},
      {"ask_question", 20, "ask_question[1]="},  // no wildcard: every name holding it
      {"ASK_QUESTION[2", 2, "ask_question[2]="},  // and [20]
      {"?ysop_id", 1, "sysop_id="},
      {"*.key[3?]", 6, "menu[0].key[30]="},
      {"menu[0].command[1]", 1, "menu[0].command[1]="},
      {"no such", 0, ""},
  };
  for (const auto& c : cases) {
    const Result got = quorin({"config", "list", c.pattern});
    EXPECT_EQ(got.status, QUORIN_DONE) << c.pattern;
    const std::vector<std::string> lines = lines_of(got.out);
    EXPECT_EQ(lines.size(), c.count) << c.pattern;
    if (!lines.empty()) {
      // rfind with position 0 can only match at the very start, so this tests for a prefix.
      EXPECT_EQ(lines[0].rfind(c.first, 0), 0u) << c.pattern << ": " << lines[0];
    }
  }
}

// Here library[7].librarian is "sysop", while the board fixture shows an empty librarian: the
// defaults have it filled in, but a file is shown just as it stands.
TEST_F(QuorinConfig, WithoutTheFileTheDefaultsAreShownAndNothingIsWritten) {
  const Result got = quorin({"config", "get", "sysop_id", "minimum_age", "line_address[1]",
                             "time_limit[4]", "menu[0].command[16]", "library[7].librarian",
                             "mail_attach_path", "ask_question[20]"});
  EXPECT_EQ(got.status, QUORIN_DONE);
  EXPECT_EQ(got.out, "sysop\n18\n2f8\n90\nbulletin\nsysop\nc:\\mailatt\\\n1\n");
  EXPECT_NE(got.err.find("defaults"), std::string::npos) << got.err;
  EXPECT_FALSE(file_exists("tarnex.dat"));
}

TEST_F(QuorinConfig, ShortFileReadsAsZerosAndSaysSo) {
  Bytes file = board_fixture();
  // Bytes 0 to 919 remain. That keeps minimum_age at 914 and 915, while new_general_flags, which
  // starts at 920, reads as twelve zeros although the fixture had set flags 1 and 13.
  file.resize(920);  // ends inside the flags
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  const Result got = quorin({"config", "get", "minimum_age", "new_general_flags", "sysop_id"});
  EXPECT_EQ(got.status, QUORIN_DONE);
  EXPECT_EQ(got.out, "21\n000000000000\nSysop\u00e9\n");
  EXPECT_NE(got.err.find("short"), std::string::npos) << got.err;
}

// Setting a value the file already holds normally writes nothing. Extra bytes at the end are the
// exception: the file is rewritten at 22292 bytes, and the five extra ones live on only in the
// backup.
TEST_F(QuorinConfig, BytesPastTheLastRecordAreToldAndKeptInTheBackup) {
  Bytes file = board_fixture();
  file.insert(file.end(), {9, 8, 7, 6, 5});
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  Result got = quorin({"config", "get", "minimum_age"});
  EXPECT_EQ(got.out, "21\n");
  EXPECT_NE(got.err.find("5 bytes past its last record"), std::string::npos) << got.err;
  // The same values set: the file is still written, as tarnex writes it.
  got = quorin({"config", "set", "minimum_age=21"});
  ASSERT_EQ(got.status, QUORIN_DONE);
  EXPECT_NE(got.err.find("tarnex.dat.bak alone"), std::string::npos) << got.err;
  EXPECT_EQ(read_fixture("tarnex.dat"), board_fixture());
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), file);
}

// A directory under the name tarnex.dat exists but cannot be read as a file. It must not pass for
// a missing file, for which `get` would show the defaults.
TEST_F(QuorinConfig, AFileThatCannotBeReadIsRefused) {
  ASSERT_EQ(mkdir("tarnex.dat", 0755), 0);
  for (const char* action : {"list", "get", "set", "export"}) {
    std::vector<std::string> words = {"config", action};
    // These actions are refused as wrong usage when they have no argument, so each gets a valid
    // one; otherwise the run would end before it tried to read the file.
    if (std::strcmp(action, "get") == 0) words.push_back("sysop_id");
    if (std::strcmp(action, "set") == 0) words.push_back("minimum_age=20");
    if (std::strcmp(action, "export") == 0) words.push_back("out.json");
    const Result got = quorin(words);
    EXPECT_EQ(got.status, QUORIN_FAILED) << action;
    EXPECT_EQ(got.out, "") << action;
    EXPECT_NE(got.err.find("cannot read tarnex.dat"), std::string::npos) << got.err;
  }
  EXPECT_FALSE(file_exists("out.json"));
  rmdir("tarnex.dat");
}

// Each bad name comes after a good one, and the empty output shows that all names are checked
// before any value is printed. The advice depends on the mistake: a near spelling gets the nearest
// name, an index out of range gets the range, a record without its member gets the members, and a
// name near to nothing is sent to the list.
TEST_F(QuorinConfig, UnknownNamesAreRefusedWithTheNearestOnes) {
  ASSERT_TRUE(write_fixture("tarnex.dat", board_fixture()));
  const struct {
    const char* name;
    const char* offered;
  } cases[] = {
      {"minimum_ag", "did you mean minimum_age?"},
      {"modem_init[16]", "one of modem_init[0] to modem_init[15]"},
      {"library[33].name", "one of library[1].name to library[32].name"},
      {"timed_event[1]", "timed_event[1].hour, timed_event[1].minute or timed_event[1].day"},
      {"libary[5].category[2]", "library[5].category[2]"},
      {"colour_scheme", "quorin config list shows them all"},
  };
  for (const auto& c : cases) {
    const Result got = quorin({"config", "get", "sysop_id", c.name});
    EXPECT_EQ(got.status, QUORIN_USAGE) << c.name;
    EXPECT_EQ(got.out, "") << c.name;
    EXPECT_NE(got.err.find(std::string("'") + c.name + "'"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find(c.offered), std::string::npos) << got.err;
  }
}

// One of the cases gives a proper assignment beside an option that `set` does not take, so the
// check that no tarnex.dat appeared is a real one: the assignment must not be carried out.
TEST_F(QuorinConfig, CommandLinesThatAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"config"},
      {"config", "frob"},
      {"config", "get"},
      {"config", "set"},
      {"config", "list", "a", "b"},
      {"config", "list", "--yaml"},
      {"config", "set", "--json", "minimum_age=3"},
      {"config", "export"},
      {"config", "import", "a.json", "b.json"},
      {"config", "diff"},
  };
  for (const auto& words : cases) {
    const Result got = quorin(words);
    EXPECT_EQ(got.status, QUORIN_USAGE) << words.back();
    EXPECT_FALSE(got.err.empty()) << words.back();
  }
  EXPECT_FALSE(file_exists("tarnex.dat"));
  const Result help = quorin({"config", "set", "--help"});
  EXPECT_EQ(help.status, QUORIN_DONE);
  EXPECT_NE(help.out.find("usage: quorin config"), std::string::npos);
}

// ---------------------------------------------------------------------------
// set.

TEST_F(QuorinConfig, SetChangesOnlyTheBytesOfTheSettingsNamed) {
  const Bytes before = board_fixture();
  ASSERT_TRUE(write_fixture("tarnex.dat", before));
  const Result got = quorin({"config", "set", "minimum_age=65", "sysop_id=\u00c6sir \u2592",
                             "line_address[2]=2E8", "time_limit[0]=-0", "new_upload_flags=011",
                             "library[32].category[8]=Last", "menu[0].command[16]="});
  ASSERT_EQ(got.status, QUORIN_DONE) << got.err;
  Bytes expected = before;
  put_u16(expected, 914, 65);
  put_text(expected, 0, "\x92sir \xB1");  // the bytes after the terminator stay
  put_u16(expected, 740 + 2 * 2, 0x2E8);
  put_u16(expected, 808, 0);
  put_u32(expected, 928, 0x6);
  put_text(expected, library_at(32) + 134 + 20 * 7, "Last");
  // Emptying the text zeroes only its first byte, so the "ulletin" of the old command stays behind
  // as leftovers.
  put_text(expected, menu_at(0) + 180 + 30 * 15, "");
  const Bytes after = read_fixture("tarnex.dat");
  ASSERT_EQ(after.size(), FILE_SIZE);
  // Comparing byte by byte stops at the first difference and names its offset, where comparing the
  // vectors whole would print thousands of bytes.
  for (size_t i = 0; i < FILE_SIZE; ++i) ASSERT_EQ(after[i], expected[i]) << "byte " << i;
  EXPECT_NE(got.err.find("6 settings changed"), std::string::npos) << got.err;
}

// The new text and its zero cover the first three bytes, '0' to '2', and everything from '3' on
// stays. An import differs here, as it clears the slot first.
TEST_F(QuorinConfig, SetTextKeepsTheLeftoversOfTheSlot) {
  Bytes before(FILE_SIZE, 0);
  put_text(before, 862, "0123456789");  // sysop_password, 10 of its 12 bytes
  ASSERT_TRUE(write_fixture("tarnex.dat", before));
  ASSERT_EQ(quorin({"config", "set", "sysop_password=ab"}).status, QUORIN_DONE);
  const Bytes after = read_fixture("tarnex.dat");
  const Bytes slot(after.begin() + 862, after.begin() + 874);
  EXPECT_EQ(slot, (Bytes{'a', 'b', 0, '3', '4', '5', '6', '7', '8', '9', 0, 0}));
}

// Most of the numbers and lengths are one step past the limit: 65536, 1441, hexadecimal 10000, 13
// flags for 12, 11 characters for 10 and 27 for 26. A limit that is off by one therefore fails
// here. The message must name the setting and what it takes, so that the operator can correct the
// line.
TEST_F(QuorinConfig, ARefusedSetLeavesTheFileAsItWas) {
  const Bytes before = board_fixture();
  ASSERT_TRUE(write_fixture("tarnex.dat", before));
  const struct {
    const char* assignment;
    const char* told;  // the setting and what it accepts
  } cases[] = {
      {"minimum_age=65536", "minimum_age takes 0 to 65535"},
      {"minimum_age=twenty", "minimum_age takes 0 to 65535"},
      {"minimum_age=", "minimum_age takes 0 to 65535"},
      {"baud_rate[0]=-1", "baud_rate[0] takes 0 to 65535"},
      {"time_limit[3]=1441", "time_limit[3] takes 0 to 1440"},
      {"daily_limit[0]=-5", "daily_limit[0] takes 0 to 1440"},
      {"fixed_baud[4]=2", "fixed_baud[4] takes 0 or 1 (0=no,1=yes)"},
      {"flow_control[0]=4", "flow_control[0] takes 0 to 3 (0=none  1=XON/XOFF  2=RTS/CTS  3=BOTH)"},
      {"line_address[0]=3g8", "line_address[0] takes hexadecimal 0 to ffff"},
      {"line_address[0]=10000", "line_address[0] takes hexadecimal 0 to ffff"},
      {"new_general_flags=0000000000001", "new_general_flags takes 12 flags of 1 or 0"},
      {"required_bulletins=012", "required_bulletins takes 32 flags of 1 or 0"},
      {"sysop_password=12345678901", "sysop_password takes at most 10 characters"},
      {"work_path=c:\\a\\very\\long\\work\\path\\xy", "work_path takes at most 26 characters"},
      {"sysop_id=\u20ac", "U+20AC"},
  };
  for (const auto& c : cases) {
    // One good value beside the bad one: all or nothing.
    const Result got = quorin({"config", "set", "visitors_online=9", c.assignment});
    EXPECT_EQ(got.status, QUORIN_USAGE) << c.assignment;
    EXPECT_NE(got.err.find(c.told), std::string::npos) << c.assignment << "\n" << got.err;
    EXPECT_EQ(read_fixture("tarnex.dat"), before) << c.assignment;
  }
  // These fail for the command line's form and not for a value: a setting named twice, an
  // assignment without '=', and an unknown name. The valid minimum_age=30 beside each must not be
  // stored either.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"config", "set", "minimum_age=30", "minimum_age=31"},
           {"config", "set", "minimum_age=30", "minimum_age"},
           {"config", "set", "minimum_age=30", "maximum_age=40"}}) {
    EXPECT_EQ(quorin(words).status, QUORIN_USAGE) << words.back();
    EXPECT_EQ(read_fixture("tarnex.dat"), before) << words.back();
  }
  // With tarnex.dat alone in the directory, no refused run left a backup or a half-written file
  // behind.
  EXPECT_EQ(directory_names(), std::vector<std::string>{"tarnex.dat"});
}

TEST_F(QuorinConfig, SetWithoutTheFileCreatesItFromTheDefaults) {
  ASSERT_EQ(quorin({"config", "set", "--create", "minimum_age=30"}).status, QUORIN_DONE);
  const Bytes file = read_fixture("tarnex.dat");
  ASSERT_EQ(file.size(), FILE_SIZE);
  // The shift binds tighter than the '|', so this puts a 16-bit number together from its low and
  // high bytes.
  EXPECT_EQ(file[914] | file[915] << 8, 30);
  // The string ends at the first zero, so only the text is compared and not the rest of its slot.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data())), "sysop");
  EXPECT_EQ(file[32] | file[33] << 8, 8);  // unedited_32
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + library_at(9) + 102)), "sysop");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + menu_at(0) + 180)), "@tlcf");
  EXPECT_EQ(directory_names(), std::vector<std::string>{"tarnex.dat"});  // nothing replaced
}

// A board's directory may hold its databases before tarnex ever saved:
// set and import start tarnex.dat there as tarnex would. Where no board
// file is at all, only --create does (the refusal is in quorin's tests).
TEST_F(QuorinConfig, SetAndImportStartTarnexDatBesideADatabaseOrWhenAsked) {
  Bytes whole_export;
  {
    ASSERT_TRUE(write_fixture("tarnex.dat", board_fixture()));
    ASSERT_EQ(quorin({"config", "export", "board.json"}).status, QUORIN_DONE);
    whole_export = read_fixture("board.json");
    // The board file and its export go away again, so that the copies used below come from memory
    // and this directory is left empty.
    ASSERT_EQ(unlink("tarnex.dat"), 0);
    ASSERT_EQ(unlink("board.json"), 0);
  }
  const struct {
    const char* beside;  // a board file already there, or nullptr
    std::vector<std::string> words;
    int minimum_age;  // as the file then holds it
  } cases[] = {
      {"email.idx", {"config", "set", "minimum_age=30"}, 30},
      {"account.dat", {"config", "set", "minimum_age=31"}, 31},
      {nullptr, {"config", "set", "--create", "minimum_age=32"}, 32},
      {"dload.dat", {"config", "import", "board.json"}, 21},
      {nullptr, {"config", "import", "--create", "board.json"}, 21},
      {nullptr, {"config", "import", "--merge", "--create", "age.json"}, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1] + " " + c.words[2] + " beside " + (c.beside ? c.beside : "nothing"));
    // A new directory for each case, so that the tarnex.dat made by one case does not count as a
    // board file for the next. It is given up at the end of the round.
    ScratchDirectory directory("config_create");
    ASSERT_TRUE(directory.ok());
    const Bytes database = {1, 2, 3};
    if (c.beside != nullptr) {
      ASSERT_TRUE(write_fixture(c.beside, database));
    }
    ASSERT_TRUE(write_fixture("board.json", whole_export));
    // A merge needs no "format" member and names one setting. Where there is no tarnex.dat, the
    // other settings come from the defaults.
    const std::string age = R"({"settings": {"minimum_age": 33}})";
    ASSERT_TRUE(write_fixture("age.json", Bytes(age.begin(), age.end())));
    const Result got = quorin(c.words);
    ASSERT_EQ(got.status, QUORIN_DONE) << got.err;
    const Bytes file = read_fixture("tarnex.dat");
    ASSERT_EQ(file.size(), FILE_SIZE);
    EXPECT_EQ(file[914] | file[915] << 8, c.minimum_age);
    if (c.beside != nullptr) {
      // The database only decides whether tarnex.dat may be created; its own bytes must come
      // through unchanged.
      EXPECT_EQ(read_fixture(c.beside), database);
    }
  }
}

// The slot runs from 832 to 861, where sysop_password follows at 862. The last text has 29
// characters and its zero takes the 30th byte, so the backslash is left off and the value is still
// taken. An empty path stays empty, as a lone backslash would name a directory.
TEST_F(QuorinConfig, SetMailAttachPathEndsItWithABackslash) {
  ASSERT_TRUE(write_fixture("tarnex.dat", board_fixture()));
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"d:\\attach", "d:\\attach\\"},
      {"d:\\attach\\", "d:\\attach\\"},
      {"", ""},
      {"d:\\abcdefghijklmnopqrstuvwxyz", "d:\\abcdefghijklmnopqrstuvwxyz"},  // no room
  };
  for (const auto& c : cases) {
    const Result set = quorin({"config", "set", std::string("mail_attach_path=") + c.given});
    ASSERT_EQ(set.status, QUORIN_DONE) << c.given << set.err;
    EXPECT_EQ(quorin({"config", "get", "mail_attach_path"}).out, std::string(c.stored) + "\n");
  }
}

// The mask drops the file type and keeps the permission bits. A file that is not there gives 0,
// which does not match the expected 0640, so the check fails as it should.
mode_t mode_of(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each replacement moves the former file to tarnex.dat.bak, so after the import the backup holds
// `second` and `first` is no longer kept there: there is one backup, not a series. The closing
// list of names shows that no working file remains.
TEST_F(QuorinConfig, SetAndImportKeepTheFileTheyReplaceAsBak) {
  const Bytes first = board_fixture();
  ASSERT_TRUE(write_fixture("tarnex.dat", first));
  // A mode other than the 0644 that new files commonly get, so that a replacement written without
  // carrying the mode over is noticed.
  ASSERT_EQ(chmod("tarnex.dat", 0640), 0);
  ASSERT_EQ(quorin({"config", "export", "first.json"}).status, QUORIN_DONE);
  ASSERT_EQ(quorin({"config", "set", "minimum_age=30"}).status, QUORIN_DONE);
  Bytes second = first;
  put_u16(second, 914, 30);
  EXPECT_EQ(read_fixture("tarnex.dat"), second);
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), first);
  EXPECT_EQ(mode_of("tarnex.dat"), 0640u);
  EXPECT_EQ(mode_of("tarnex.dat.bak"), 0640u);
  ASSERT_EQ(quorin({"config", "import", "first.json"}).status, QUORIN_DONE);
  EXPECT_EQ(read_fixture("tarnex.dat"), first);
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), second);
  EXPECT_EQ(directory_names(),
            (std::vector<std::string>{"first.json", "tarnex.dat", "tarnex.dat.bak"}));
}

TEST_F(QuorinConfig, SetOfTheValuesTheFileHoldsWritesNothing) {
  const Bytes before = board_fixture();
  ASSERT_TRUE(write_fixture("tarnex.dat", before));
  struct stat old_info;
  ASSERT_EQ(stat("tarnex.dat", &old_info), 0);
  const Result got = quorin({"config", "set", "minimum_age=21", "sysop_id=Sysop\u00e9"});
  EXPECT_EQ(got.status, QUORIN_DONE);
  struct stat new_info;
  ASSERT_EQ(stat("tarnex.dat", &new_info), 0);
  // A new file put in place of the old one would have another inode number. Together with the
  // absence of a backup, the same number shows that nothing was replaced.
  EXPECT_EQ(new_info.st_ino, old_info.st_ino);
  EXPECT_EQ(directory_names(), std::vector<std::string>{"tarnex.dat"});
}

// A child process that holds tarnex.dat locked for writing, as a save does,
// until it is told to let go.
class WriterHoldingTheFile {
 public:
  // Returns once the child has reported over `ready`, so a test need not wait or guess at the
  // timing. The report is 'y' when the lock was taken and 'n' when not; the test must ask
  // holding() before it relies on the lock.
  WriterHoldingTheFile() {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      FileLock lock;
      char holder[64];
      const char taken = file_lock_take("tarnex.dat", LOCK_EXCLUSIVE, &lock, holder,
                                        sizeof holder) == 1 ? 'y' : 'n';
      // The child leaves by _exit on every path. A plain return or exit would carry on with the
      // test run in a second process, or run the parent's exit handlers and flush its copied
      // output a second time.
      if (write(ready[1], &taken, 1) != 1) _exit(1);
      char go;
      // Blocks here with `lock` still in scope, until the destructor in the parent sends its byte.
      if (read(release_[0], &go, 1) < 0) _exit(1);
      _exit(0);
    }
    char taken = 'n';
    holding_ = read(ready[0], &taken, 1) == 1 && taken == 'y';
    close(ready[0]);
    close(ready[1]);
  }
  // Does nothing when no child was started. Otherwise it sends the byte the child waits for, or
  // kills the child if that fails, so that waitpid cannot wait for a child that was never told to
  // go. After waitpid the child has ended and left no zombie behind.
  ~WriterHoldingTheFile() {
    if (pid_ <= 0) return;
    const char go = 'g';
    if (write(release_[1], &go, 1) != 1) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(release_[0]);
    close(release_[1]);
  }
  bool holding() const { return holding_; }

 private:
  // The child reads from the first end and the parent writes to the second.
  int release_[2] = {-1, -1};
  // Stays at -1 when a pipe could not be made, which tells the destructor that there is no child
  // to end.
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST_F(QuorinConfig, AFileBeingWrittenIsNeitherReadNorChanged) {
  const Bytes before = board_fixture();
  ASSERT_TRUE(write_fixture("tarnex.dat", before));
  // Made after the fixture is written, since the child locks that very file. It is a local, so it
  // ends the child before the scratch directory goes.
  WriterHoldingTheFile writer;
  ASSERT_TRUE(writer.holding());
  Result got = quorin({"config", "set", "minimum_age=40"});
  EXPECT_EQ(got.status, QUORIN_FAILED);
  EXPECT_NE(got.err.find("being written"), std::string::npos) << got.err;
  // Reading is refused as well as writing, and nothing is printed, because a file in the middle of
  // a save could show a mixture of old and new values.
  got = quorin({"config", "list"});
  EXPECT_EQ(got.status, QUORIN_FAILED);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(read_fixture("tarnex.dat"), before);
}

// ---------------------------------------------------------------------------
// export and import.

TEST_F(QuorinConfig, ExportThenImportGivesTheSameBytes) {
  const Bytes original = every_byte_set();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  const Result exported = quorin({"config", "export", "all.json"});
  ASSERT_EQ(exported.status, QUORIN_DONE) << exported.err;
  // Another configuration in its place, then the export brought back.
  ASSERT_TRUE(write_fixture("tarnex.dat", Bytes(FILE_SIZE, 0)));
  const Result imported = quorin({"config", "import", "all.json"});
  ASSERT_EQ(imported.status, QUORIN_DONE) << imported.err;
  const Bytes back = read_fixture("tarnex.dat");
  ASSERT_EQ(back.size(), FILE_SIZE);
  for (size_t i = 0; i < FILE_SIZE; ++i) ASSERT_EQ(back[i], original[i]) << "byte " << i;
  // And from nothing at all, where a new tarnex.dat is asked for.
  ASSERT_EQ(unlink("tarnex.dat"), 0);
  ASSERT_EQ(quorin({"config", "import", "--create", "all.json"}).status, QUORIN_DONE);
  EXPECT_EQ(read_fixture("tarnex.dat"), original);
}

// The leftovers start at offset 20, the first byte after the text's end that is not zero, and run
// to byte 31: 5a, ten zeros and ff, twelve bytes in all. The other slots have nothing but zeros
// after their texts and so have no entry. Addresses and flags are strings in the document, while
// plain numbers are JSON numbers.
TEST_F(QuorinConfig, ExportHoldsTextsAsUtf8AndTheLeftoverBytes) {
  Bytes file(FILE_SIZE, 0);
  put_text(file, 0, "\x82t\xE9");      // e-acute, t, theta
  file[0 + 20] = 0x5A;                  // a leftover in sysop_id's slot
  file[0 + 31] = 0xFF;                  // and its last byte
  put_u16(file, 914, 19);
  put_u16(file, 808, 0xFFFE);           // time_limit[0]: -2
  put_u16(file, 740, 0x2F8);
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  ASSERT_EQ(quorin({"config", "export", "out.json"}).status, QUORIN_DONE);
  const Bytes text = read_fixture("out.json");
  const json exported = json::parse(text.begin(), text.end());
  const json& settings = exported.at("settings");
  EXPECT_EQ(settings.size(), static_cast<size_t>(setting_count()));
  EXPECT_EQ(settings.at("sysop_id"), "\u00e9t\u0398");
  EXPECT_EQ(settings.at("minimum_age"), 19);
  EXPECT_EQ(settings.at("time_limit[0]"), -2);
  EXPECT_EQ(settings.at("line_address[0]"), "2f8");
  EXPECT_EQ(settings.at("new_read_flags_high"), "00000000000000000000000000000000");
  EXPECT_EQ(exported.at("slack"), json::parse(R"({"sysop_id": {"offset": 20, "bytes": "5a00000000000000000000ff"}})"));
}

// The document comes from one configuration and the file holds another, so even a partly applied
// import would alter `before`. Each case spoils a single thing in a good export, which ties the
// message to that one fault.
TEST_F(QuorinConfig, ImportChecksEveryValueAndChangesNothingOnAFault) {
  const Bytes original = board_fixture();
  ASSERT_TRUE(write_fixture("tarnex.dat", original));
  ASSERT_EQ(quorin({"config", "export", "good.json"}).status, QUORIN_DONE);
  const Bytes good_bytes = read_fixture("good.json");
  const json good = json::parse(good_bytes.begin(), good_bytes.end());
  ASSERT_TRUE(write_fixture("tarnex.dat", every_byte_set()));
  const Bytes before = read_fixture("tarnex.dat");

  const auto with = [&](const char* pointer, const json& value) {
    json changed = good;
    // Indexing by a JSON pointer creates what is not there yet, so the same helper changes a
    // value, adds an unknown member and adds an entry under "slack".
    changed[json::json_pointer(pointer)] = value;
    return changed.dump();
  };
  const auto without = [&](const char* name) {
    json changed = good;
    changed["settings"].erase(name);
    return changed.dump();
  };
  const struct {
    std::string text;
    const char* told;
  } cases[] = {
      {"{\"settings\": ", "not JSON"},
      {"[1, 2]", "not an export"},
      {with("/settings/minimum_age", "21"), "minimum_age takes a whole number"},
      {with("/settings/minimum_age", 21.5), "minimum_age takes a whole number"},
      {with("/settings/minimum_age", 70000), "minimum_age takes 0 to 65535"},
      {with("/settings/sysop_id", 5), "sysop_id takes a string"},
      {with("/settings/sysop_id", "\u20ac"), "U+20AC"},
      {with("/settings/sysop_id", std::string("a\0b", 3)), "U+0000"},
      {with("/settings/sysop_id", std::string(32, 'x')), "sysop_id takes at most 30 characters"},
      {with("/settings/line_address[0]", "fffff"), "line_address[0] takes hexadecimal"},
      {with("/settings/new_general_flags", "12"), "new_general_flags takes"},
      {with("/settings/maximum_age", 3), "no setting is named 'maximum_age'"},
      {without("menu[5].key[30]"), "lacks 1 of the settings, menu[5].key[30]"},
      {with("/format", "something else 2"), "format"},
      {with("/extra", 1), "'extra' is not part of an export"},
      {with("/slack/minimum_age", json{{"offset", 1}, {"bytes", "00"}}), "not a text"},
      {with("/slack/sysop_id", json{{"offset", 31}, {"bytes", "0000"}}), "within its slot"},
      {with("/slack/sysop_id", json{{"offset", 3}, {"bytes", "0g"}}), "within its slot"},
      {"{\"settings\": {\"minimum_age\": 1, \"minimum_age\": 2}}", "given twice"},
  };
  // The 31 and two bytes of the slack case would reach byte 32, one past sysop_id's slot. The text
  // with U+0000 is built with an explicit length, as a plain literal would end at the zero. The
  // repeated name is written as raw text, since a json object cannot hold the same name twice.
  for (const auto& c : cases) {
    ASSERT_TRUE(write_fixture("bad.json", Bytes(c.text.begin(), c.text.end())));
    const Result got = quorin({"config", "import", "bad.json"});
    EXPECT_EQ(got.status, QUORIN_FAILED) << c.text.substr(0, 60);
    EXPECT_NE(got.err.find(c.told), std::string::npos) << c.told << "\n" << got.err;
    EXPECT_EQ(read_fixture("tarnex.dat"), before) << c.told;
  }
  EXPECT_EQ(quorin({"config", "import", "missing.json"}).status, QUORIN_FAILED);
  EXPECT_EQ(read_fixture("tarnex.dat"), before);
  // The good one goes in.
  ASSERT_EQ(quorin({"config", "import", "good.json"}).status, QUORIN_DONE);
  EXPECT_EQ(read_fixture("tarnex.dat"), original);
}

// Arrays nested ever deeper, where an export has a value: far deeper than
// any export, they are refused as that, however deep, and never taken for
// a value of the wrong kind.
TEST_F(QuorinConfig, ImportRefusesNestingFarDeeperThanAnExport) {
  ASSERT_TRUE(write_fixture("tarnex.dat", every_byte_set()));
  const Bytes before = read_fixture("tarnex.dat");
  // Equal numbers of opening and closing brackets make this valid JSON at any depth, so it can
  // only be refused for its depth or its kind, not as bad syntax.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string format = "{\"format\": \"quorin config export 1\", ";
  const struct {
    std::string text;
    const char* told;
  } cases[] = {
      {format + "\"settings\": " + nested(200000) + "}", "nest"},
      {format + "\"settings\": {\"sysop_id\": " + nested(200000) + "}}", "nest"},
      {format + "\"settings\": {}, \"slack\": {\"sysop_id\": " + nested(200000) + "}}", "nest"},
      {format + "\"settings\": {\"sysop_id\": " + nested(10) + "}}", "sysop_id takes a string"},
  };
  // The deep value stands in turn for all settings, for one setting and for one slack entry, as
  // each is a place where reading might go down into it. The last case nests only 10 deep and must
  // get the ordinary message about its kind, so the limit may not be set that low.
  for (const auto& c : cases) {
    ASSERT_TRUE(write_fixture("deep.json", Bytes(c.text.begin(), c.text.end())));
    const Result got = quorin({"config", "import", "deep.json"});
    EXPECT_EQ(got.status, QUORIN_FAILED) << c.text.substr(0, 80);
    EXPECT_NE(got.err.find(c.told), std::string::npos) << c.told << "\n" << got.err.substr(0, 400);
    EXPECT_EQ(read_fixture("tarnex.dat"), before) << c.told;
  }
}

TEST_F(QuorinConfig, AnEditedExportComesInWithItsLeftoversWhereTheyFit) {
  Bytes file(FILE_SIZE, 0);
  put_text(file, 862, "0123456789");  // sysop_password
  // The zero replaces the '4' and ends the text at "0123". The export then gives that value, with
  // the leftovers "56789" from offset 5.
  file[862 + 4] = 0;                   // "0123", then leftovers "56789"
  ASSERT_TRUE(write_fixture("tarnex.dat", file));
  ASSERT_EQ(quorin({"config", "export", "e.json"}).status, QUORIN_DONE);
  const Bytes text = read_fixture("e.json");
  json edited = json::parse(text.begin(), text.end());
  // Six characters and their zero take bytes 0 to 6, over the leftovers '5' and '6'; '7', '8' and
  // '9' keep their places at 7 to 9. The leftovers must go in before the value, or they would
  // overwrite its end.
  edited["settings"]["sysop_password"] = "abcdef";  // over part of the leftovers
  const std::string dumped = edited.dump(1);
  ASSERT_TRUE(write_fixture("e.json", Bytes(dumped.begin(), dumped.end())));
  ASSERT_EQ(quorin({"config", "import", "e.json"}).status, QUORIN_DONE);
  const Bytes after = read_fixture("tarnex.dat");
  EXPECT_EQ(Bytes(after.begin() + 862, after.begin() + 874),
            (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, '7', '8', '9', 0, 0}));
}

// The targets reach a board file by its own name, by another spelling of its path, by a hard link
// and by a symbolic link. Comparing names alone would let the last three through, and the export
// would then destroy the configuration or a database.
TEST_F(QuorinConfig, ExportIsNeverWrittenOverABoardFile) {
  const Bytes board = board_fixture();
  ASSERT_TRUE(write_fixture("tarnex.dat", board));
  const Bytes data = {1, 2, 3};
  ASSERT_TRUE(write_fixture("dload.dat", data));
  ASSERT_EQ(link("dload.dat", "hard.json"), 0);
  ASSERT_EQ(symlink("tarnex.dat", "soft.json"), 0);
  for (const char* target : {"tarnex.dat", "dload.dat", "./tarnex.dat", "hard.json", "soft.json"}) {
    const Result got = quorin({"config", "export", target});
    EXPECT_EQ(got.status, QUORIN_FAILED) << target;
    EXPECT_NE(got.err.find("board"), std::string::npos) << got.err;
  }
  EXPECT_EQ(read_fixture("tarnex.dat"), board);
  EXPECT_EQ(read_fixture("dload.dat"), data);
}

// ---------------------------------------------------------------------------
// diff.

TEST_F(QuorinConfig, DiffShowsTheSettingsThatDiffer) {
  Bytes here = board_fixture();
  Bytes other = here;
  put_u16(other, 914, 18);                              // minimum_age
  put_text(other, library_at(5) + 134 + 20, "Puzzles");  // library[5].category[2]
  put_u16(other, 740 + 2 * 15, 0);                      // line_address[15]
  // Byte 25 lies in sysop_id's slot after the end of its text, so the two values are equal and no
  // line may appear for it.
  other[0 + 25] = 0x77;                                 // a leftover only
  ASSERT_TRUE(write_fixture("tarnex.dat", here));
  ASSERT_TRUE(write_fixture("other.dat", other));
  Result got = quorin({"config", "diff", "other.dat"});
  ASSERT_EQ(got.status, QUORIN_DONE) << got.err;
  EXPECT_EQ(got.out,
            "line_address[15]\tabcd\t0\n"
            "minimum_age\t21\t18\n"
            "library[5].category[2]\tGames\tPuzzles\n");
  got = quorin({"config", "diff", "--json", "other.dat"});
  ASSERT_EQ(got.status, QUORIN_DONE);
  EXPECT_EQ(json::parse(got.out), json::parse(R"({"line_address[15]": ["abcd", "0"],
      "minimum_age": [21, 18], "library[5].category[2]": ["Games", "Puzzles"]})"));
  // Leftovers alone are no setting's difference, but they are told.
  here[25] = 0x77;
  ASSERT_TRUE(write_fixture("other.dat", here));
  here[25] = 0x78;
  ASSERT_TRUE(write_fixture("tarnex.dat", here));
  got = quorin({"config", "diff", "other.dat"});
  EXPECT_EQ(got.status, QUORIN_DONE);
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.err.find("leftover"), std::string::npos) << got.err;
  // The other file must be there; tarnex.dat may stand for the defaults.
  EXPECT_EQ(quorin({"config", "diff", "nothing.dat"}).status, QUORIN_FAILED);
  ASSERT_EQ(unlink("tarnex.dat"), 0);
  got = quorin({"config", "diff", "other.dat"});
  EXPECT_EQ(got.status, QUORIN_DONE);
  // Without tarnex.dat the left side is the default of 18, and other.dat still holds the fixture's
  // 21.
  EXPECT_NE(got.out.find("minimum_age\t18\t21\n"), std::string::npos) << got.out;
}

// The other side may be a tarnex.dat or an export's document, whatever
// either is named, and a document naming only some settings is compared on
// those. Anything else is refused (quorin's tests hold that it writes
// nothing).
TEST_F(QuorinConfig, DiffTakesATarnexDatOrAnExportByItsContents) {
  Bytes other = board_fixture();
  put_u16(other, 914, 18);                              // minimum_age
  put_text(other, library_at(5) + 134 + 20, "Puzzles");  // library[5].category[2]
  put_u16(other, 740 + 2 * 15, 0);                      // line_address[15]
  // The altered configuration stands as tarnex.dat just long enough to be exported; the fixture
  // then takes its place as the side to compare with.
  ASSERT_TRUE(write_fixture("tarnex.dat", other));
  ASSERT_EQ(quorin({"config", "export", "other.json"}).status, QUORIN_DONE);
  ASSERT_TRUE(write_fixture("other.settings", other));
  ASSERT_TRUE(write_fixture("exported.dat", read_fixture("other.json")));
  ASSERT_TRUE(write_fixture("tarnex.dat", board_fixture()));
  const std::string differences =
      "line_address[15]\tabcd\t0\n"
      "minimum_age\t21\t18\n"
      "library[5].category[2]\tGames\tPuzzles\n";
  // visitors_online is 7 on both sides, so it is named and yet not shown. The settings that are
  // not named must not be compared with defaults or zeros, which would add many lines.
  const std::string some =
      R"({"settings": {"minimum_age": 18, "visitors_online": 7, "download_path[30]": "e:\\"}})";
  ASSERT_TRUE(write_fixture("some.json", Bytes(some.begin(), some.end())));
  const struct {
    const char* other;
    std::string shown;
  } cases[] = {
      {"other.json", differences},
      {"other.settings", differences},
      {"exported.dat", differences},  // a document, though named as a tarnex.dat
      {"some.json", "minimum_age\t21\t18\ndownload_path[30]\td:\\last\\\te:\\\n"},
  };
  for (const auto& c : cases) {
    const Result got = quorin({"config", "diff", c.other});
    EXPECT_EQ(got.status, QUORIN_DONE) << c.other << ": " << got.err;
    EXPECT_EQ(got.out, c.shown) << c.other;
  }
  const Result json_diff = quorin({"config", "diff", "--json", "some.json"});
  ASSERT_EQ(json_diff.status, QUORIN_DONE) << json_diff.err;
  EXPECT_EQ(json::parse(json_diff.out),
            json::parse(R"({"minimum_age": [21, 18], "download_path[30]": ["d:\\last\\", "e:\\"]})"));
  // A file of neither kind: bytes of another size, and JSON that is no export.
  Bytes random(3000);
  // A fixed formula gives the same bytes on each run. At 3000 bytes it does not have the size of a
  // tarnex.dat, and it is not JSON either, as its first byte is 7.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
  ASSERT_TRUE(write_fixture("random.bin", random));
  const std::string array = "[1, 2, 3]";
  ASSERT_TRUE(write_fixture("array.json", Bytes(array.begin(), array.end())));
  for (const char* refused : {"random.bin", "array.json"}) {
    const Result got = quorin({"config", "diff", refused});
    EXPECT_EQ(got.status, QUORIN_FAILED) << refused;
    EXPECT_EQ(got.out, "") << refused;
    // The message has to say that no comparison took place, because the empty output alone would
    // look like two equal files.
    EXPECT_NE(got.err.find("nothing was compared"), std::string::npos) << got.err;
  }
}

// import --merge: the settings a document names come in as import brings
// them in (a text's slot cleared, its leftovers as the document gives
// them), and every other byte stays as it was.
TEST_F(QuorinConfig, ImportMergeSetsOnlyTheSettingsNamed) {
  Bytes before = board_fixture();
  // sysop_id is named, so this old leftover must vanish when its slot is cleared. sysop_password
  // is not named, so its text and the stray byte put in its slot must both stay.
  before[20] = 0x55;                      // leftovers in sysop_id's slot (0 to 31)
  put_text(before, 862, "secret");        // sysop_password
  before[862 + 9] = 0x66;                 // and leftovers in its slot
  ASSERT_TRUE(write_fixture("tarnex.dat", before));
  const std::string document = R"({"format": "quorin config export 1", "settings": {
      "minimum_age": 30, "sysop_id": "Merged", "library[5].category[2]": "Puzzles",
      "download_path[30]": ""},
      "slack": {"sysop_id": {"offset": 10, "bytes": "4142"}}})";
  ASSERT_TRUE(write_fixture("part.json", Bytes(document.begin(), document.end())));
  const Result got = quorin({"config", "import", "--merge", "part.json"});
  ASSERT_EQ(got.status, QUORIN_DONE) << got.err;
  Bytes expected = before;
  put_u16(expected, 914, 30);
  // All 32 bytes of sysop_id's slot are cleared first. The text then takes bytes 0 to 6, and the
  // document's 41 and 42 go to 10 and 11 as 'A' and 'B'.
  std::fill(expected.begin(), expected.begin() + 32, 0);
  put_text(expected, 0, "Merged");
  expected[10] = 'A';
  expected[11] = 'B';
  std::fill(expected.begin() + library_at(5) + 134 + 20, expected.begin() + library_at(5) + 154, 0);
  put_text(expected, library_at(5) + 134 + 20, "Puzzles");
  // The empty value leaves the whole slot at zero. With `set` only the first byte would change and
  // the rest of the old path would remain.
  std::fill(expected.begin() + path_at(30), expected.begin() + path_at(30) + PATH_SIZE, 0);
  const Bytes after = read_fixture("tarnex.dat");
  ASSERT_EQ(after.size(), FILE_SIZE);
  for (size_t i = 0; i < FILE_SIZE; ++i) ASSERT_EQ(after[i], expected[i]) << "byte " << i;
  EXPECT_EQ(read_fixture("tarnex.dat.bak"), before);

  // A whole export merged is the whole file it came from.
  const Bytes whole = every_byte_set();
  ASSERT_TRUE(write_fixture("tarnex.dat", whole));
  ASSERT_EQ(quorin({"config", "export", "all.json"}).status, QUORIN_DONE);
  ASSERT_TRUE(write_fixture("tarnex.dat", before));
  ASSERT_EQ(quorin({"config", "import", "--merge", "all.json"}).status, QUORIN_DONE);
  EXPECT_EQ(read_fixture("tarnex.dat"), whole);
}

TEST_F(QuorinConfig, WorksInTheBoardDirectoryNamedByC) {
  ASSERT_EQ(mkdir("board", 0755), 0);
  ASSERT_TRUE(write_fixture("board/tarnex.dat", board_fixture()));
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const Result got = quorin({"-C", "board", "config", "get", "minimum_age"});
  // Back to the scratch directory, whatever directory -C has left as the current one, as the
  // clean-up below uses relative names. It comes before the checks so that it is done in any case.
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(got.status, QUORIN_DONE);
  EXPECT_EQ(got.out, "21\n");
  // The file goes first, since rmdir removes only an empty directory.
  unlink("board/tarnex.dat");
  rmdir("board");
}

}  // namespace
