/*
 * Checks the settings catalogue from three sides: against offsets and sizes of the configuration
 * file written out by hand, against the text forms that parsing and formatting must produce, and
 * against the input fields that the screens build. The layout tests look settings up by name,
 * index and byte offset and expect the same Setting pointer each time. The text tests run on
 * heap-allocated ConfigData objects and compare whole objects, so a write beside the intended slot
 * shows up. The screen test turns a field's data pointer back into a file offset and looks up the
 * setting there. Each test builds its own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/catalogue.h"
#include "config/config_file.h"
#include "config/screens.h"
#include "platform/platform.h"

namespace {

// The areas follow one another without gaps: 5504 + 32 * 294 = 14912, 14912 + 6 * 1080 = 21392,
// and 21392 + 30 * 30 = 22292. Changing a record size or count moves all that comes after it.
constexpr size_t FILE_SIZE = 22292;
// Where each kind of record starts in the file, and how long one is.
constexpr size_t LIBRARIES_AT = 5504, LIBRARY_SIZE = 294;
constexpr size_t MENUS_AT = 14912, MENU_SIZE = 1080;
constexpr size_t PATHS_AT = 21392, PATH_SIZE = 30;

// Libraries are numbered from 1, so library_at(1) is 5504 and library_at(2) is 5798.
constexpr size_t library_at(int k) { return LIBRARIES_AT + LIBRARY_SIZE * (k - 1); }
// Menus are numbered from 0, unlike libraries, so menu_at(0) is 14912 itself and menu_at(5) is
// 20312.
constexpr size_t menu_at(int m) { return MENUS_AT + MENU_SIZE * m; }

// ---------------------------------------------------------------------------
// The catalogue against the file layout.

struct Placed {
  // The full name as find_setting takes it, with record number and repeat in brackets where the
  // setting has them.
  const char* name;
  size_t at;  // file offset
  size_t size;
  SettingType type;
};
// The offsets are spelled out here rather than taken from the catalogue, so the two can disagree.
// For repeated fields the first and last repeats are usually listed, because a wrong stride or
// count shows at the far end. For example, folder_subject[64] starts at 972 + 30 * 63 = 2862 and
// ends at 2892, just where folder_moderator[1] begins.
const Placed LAYOUT[] = {
    {"sysop_id", 0, 32, SETTING_TEXT},
    {"unedited_32", 32, 2, SETTING_U16},
    {"visitors_online", 34, 2, SETTING_U16},
    {"modem_init[0]", 36, 40, SETTING_TEXT},
    {"modem_init[3]", 36 + 40 * 3, 40, SETTING_TEXT},
    {"modem_init[15]", 36 + 40 * 15, 40, SETTING_TEXT},
    {"fixed_baud[0]", 676, 2, SETTING_U16},
    {"fixed_baud[15]", 676 + 2 * 15, 2, SETTING_U16},
    {"line_irq[0]", 708, 2, SETTING_U16},
    {"line_irq[15]", 708 + 2 * 15, 2, SETTING_U16},
    {"line_address[0]", 740, 2, SETTING_HEX16},
    {"line_address[15]", 740 + 2 * 15, 2, SETTING_HEX16},
    {"baud_rate[0]", 772, 2, SETTING_U16},
    {"baud_rate[15]", 772 + 2 * 15, 2, SETTING_U16},
    {"allow_new_callers", 804, 2, SETTING_U16},
    {"new_account_time_level", 806, 2, SETTING_U16},
    {"time_limit[0]", 808, 2, SETTING_S16},
    {"time_limit[5]", 808 + 2 * 5, 2, SETTING_S16},
    {"daily_limit[0]", 820, 2, SETTING_S16},
    {"daily_limit[5]", 820 + 2 * 5, 2, SETTING_S16},
    {"mail_attach_path", 832, 30, SETTING_TEXT},
    {"sysop_password", 862, 12, SETTING_TEXT},
    {"flow_control[0]", 874, 2, SETTING_U16},
    {"flow_control[15]", 874 + 2 * 15, 2, SETTING_U16},
    {"account_prefix", 906, 4, SETTING_TEXT},
    {"sysop_chat_available", 910, 2, SETTING_U16},
    {"log_active", 912, 2, SETTING_U16},
    {"minimum_age", 914, 2, SETTING_U16},
    {"required_bulletins", 916, 4, SETTING_FLAGS32},
    {"new_general_flags", 920, 4, SETTING_FLAGS32},
    {"new_download_flags", 924, 4, SETTING_FLAGS32},
    {"new_upload_flags", 928, 4, SETTING_FLAGS32},
    {"new_post_flags_low", 932, 4, SETTING_FLAGS32},
    {"new_post_flags_high", 936, 4, SETTING_FLAGS32},
    {"new_read_flags_low", 940, 4, SETTING_FLAGS32},
    {"new_read_flags_high", 944, 4, SETTING_FLAGS32},
    // Each event holds hour, minute and day, in that order.
    {"timed_event[1].hour", 948, 2, SETTING_U16},
    {"timed_event[1].minute", 950, 2, SETTING_U16},
    {"timed_event[1].day", 952, 2, SETTING_U16},
    {"timed_event[4].hour", 948 + 6 * 3, 2, SETTING_U16},
    {"timed_event[4].day", 948 + 6 * 3 + 4, 2, SETTING_U16},
    {"folder_subject[1]", 972, 30, SETTING_TEXT},
    {"folder_subject[12]", 972 + 30 * 11, 30, SETTING_TEXT},
    {"folder_subject[64]", 972 + 30 * 63, 30, SETTING_TEXT},
    {"folder_moderator[1]", 2892, 32, SETTING_TEXT},
    {"folder_moderator[64]", 2892 + 32 * 63, 32, SETTING_TEXT},
    {"upload_protocol[1]", 4940, 20, SETTING_TEXT},
    {"upload_protocol[8]", 4940 + 20 * 7, 20, SETTING_TEXT},
    {"download_protocol[1]", 5100, 20, SETTING_TEXT},
    {"download_protocol[8]", 5100 + 20 * 7, 20, SETTING_TEXT},
    {"anonymous_allowed", 5260, 2, SETTING_U16},
    {"send_allowed_all", 5262, 2, SETTING_U16},
    {"work_path", 5264, 40, SETTING_TEXT},
    {"logon_door[1]", 5304, 40, SETTING_TEXT},
    {"logon_door[4]", 5304 + 40 * 3, 40, SETTING_TEXT},
    {"ask_question[1]", 5464, 2, SETTING_U16},
    {"ask_question[20]", 5464 + 2 * 19, 2, SETTING_U16},
    {"library[1].name", library_at(1), 30, SETTING_TEXT},
    {"library[1].upload_path", library_at(1) + 30, 30, SETTING_TEXT},
    {"library[1].download_path", library_at(1) + 60, 30, SETTING_TEXT},
    {"library[1].password", library_at(1) + 90, 12, SETTING_TEXT},
    {"library[1].librarian", library_at(1) + 102, 32, SETTING_TEXT},
    {"library[1].category[1]", library_at(1) + 134, 20, SETTING_TEXT},
    {"library[5].category[2]", library_at(5) + 134 + 20, 20, SETTING_TEXT},
    {"library[32].name", library_at(32), 30, SETTING_TEXT},
    {"library[32].category[8]", library_at(32) + 134 + 20 * 7, 20, SETTING_TEXT},
    {"menu[0].key[1]", menu_at(0), 6, SETTING_TEXT},
    {"menu[0].key[30]", menu_at(0) + 6 * 29, 6, SETTING_TEXT},
    {"menu[0].command[1]", menu_at(0) + 180, 30, SETTING_TEXT},
    {"menu[0].command[16]", menu_at(0) + 180 + 30 * 15, 30, SETTING_TEXT},
    {"menu[5].key[1]", menu_at(5), 6, SETTING_TEXT},
    {"menu[5].command[30]", menu_at(5) + 180 + 30 * 29, 30, SETTING_TEXT},
    {"download_path[1]", PATHS_AT, 30, SETTING_TEXT},
    {"download_path[30]", PATHS_AT + PATH_SIZE * 29, 30, SETTING_TEXT},
};

TEST(Catalogue, SettingsLieWhereTheFileLayoutPutsThem) {
  for (const Placed& p : LAYOUT) {
    SCOPED_TRACE(p.name);
    const Setting* s = find_setting(p.name);
    // An assertion, not an expectation, because the lines below dereference s. It ends the whole
    // test, so later rows go unchecked once a name is not found.
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, p.name);
    EXPECT_EQ(s->file_offset, p.at);
    EXPECT_EQ(s->field->size, p.size);
    EXPECT_EQ(s->field->type, p.type);
    // Found again by any of its bytes.
    EXPECT_EQ(find_setting_at(p.at), s);
    // The last byte is the edge case: offset 31 must still give sysop_id, while 32 already belongs
    // to unedited_32.
    EXPECT_EQ(find_setting_at(p.at + p.size - 1), s);
  }
}

// The totals pin down what the offsets rest on: a library is 134 bytes of single fields plus 8
// categories of 20, which is 294, and a menu is 30 keys of 6 plus 30 commands of 30, which is
// 1080.
TEST(Catalogue, RecordsHaveTheirFileSizes) {
  EXPECT_EQ(record_bytes(RECORD_SYSTEM), 5504u);
  EXPECT_EQ(record_bytes(RECORD_LIBRARY), LIBRARY_SIZE);
  EXPECT_EQ(record_bytes(RECORD_MENU), MENU_SIZE);
  EXPECT_EQ(record_bytes(RECORD_DOWNLOAD_PATH), PATH_SIZE);
  EXPECT_EQ(record_count(RECORD_LIBRARY), 32);
  EXPECT_EQ(record_count(RECORD_MENU), 6);
  EXPECT_EQ(record_count(RECORD_DOWNLOAD_PATH), 30);
  EXPECT_EQ(record_file_offset(RECORD_LIBRARY), LIBRARIES_AT);
  EXPECT_EQ(record_file_offset(RECORD_MENU), MENUS_AT);
  EXPECT_EQ(record_file_offset(RECORD_DOWNLOAD_PATH), PATHS_AT);
  EXPECT_EQ(config_file_bytes(), FILE_SIZE);
}

// Every byte of the file belongs to exactly one setting, the settings come
// in file order, and each is found by its own name.
TEST(Catalogue, SettingsCoverTheFileOnceInOrder) {
  // 310 in the block, 13 in each library, 60 in each menu, one per path.
  EXPECT_EQ(setting_count(), 310 + 32 * 13 + 6 * 60 + 30);
  // One counter for each byte of the file. Anything other than 1 at the end means a gap or an
  // overlap.
  std::vector<int> uses(FILE_SIZE, 0);
  std::set<std::string> names;
  // End of the setting before, which is also where the next must start. Starting at 0 makes the
  // first setting begin the file.
  size_t previous_end = 0;
  for (int i = 0; i < setting_count(); ++i) {
    const Setting* s = setting_at(i);
    ASSERT_NE(s, nullptr);
    SCOPED_TRACE(s->name);
    EXPECT_EQ(s->file_offset, previous_end);
    previous_end = s->file_offset + s->field->size;
    // Must stop the test before the counting loop, which would otherwise write past the end of
    // uses.
    ASSERT_LE(previous_end, FILE_SIZE);
    for (size_t b = s->file_offset; b < previous_end; ++b) ++uses[b];
    // insert reports false in second when the name is already in the set, so this catches two
    // settings sharing one name even if their offsets are right.
    EXPECT_TRUE(names.insert(s->name).second) << "name used twice";
    EXPECT_EQ(find_setting(s->name), s);
  }
  EXPECT_EQ(previous_end, FILE_SIZE);
  // Stops at the first wrong byte, so one misplaced setting does not report thousands of failures.
  for (size_t b = 0; b < FILE_SIZE; ++b) ASSERT_EQ(uses[b], 1) << "file offset " << b;
  // Indexes run from 0 to setting_count() - 1; one step outside at either end gives null rather
  // than a neighbour.
  EXPECT_EQ(setting_at(-1), nullptr);
  EXPECT_EQ(setting_at(setting_count()), nullptr);
  // FILE_SIZE is the first offset past the last byte, so no setting holds it.
  EXPECT_EQ(find_setting_at(FILE_SIZE), nullptr);
}

// A name has to match exactly. Numbers just outside each range are tried, and those ranges differ:
// folder_subject runs from 1 to 64, but modem_init from 0 to 15 and time_limit from 0 to 5.
TEST(Catalogue, NamesOutsideTheNumberingAreUnknown) {
  // Besides bad numbers, these cover the empty string, a prefix, the wrong case, a trailing space,
  // a repeated field without its number, a record without a field name, and a field name added to
  // download_path, which has none.
  const char* const unknown[] = {
      "",           "sysop",           "SYSOP_ID",          "folder_subject",
      "folder_subject[0]", "folder_subject[65]", "modem_init[16]", "time_limit[6]",
      "library[0].name", "library[33].name", "library[1]",   "library[1].category[9]",
      "menu[6].key[1]",  "menu[0].key[0]",   "download_path[0]", "download_path[31]",
      "timed_event[1]", "timed_event[5].hour", "sysop_id ",   "download_path[1].path",
  };
  for (const char* name : unknown) EXPECT_EQ(find_setting(name), nullptr) << '"' << name << '"';
  // A null name is answered like an unknown one. It stands apart from the list because the loop
  // streams each name into its failure message.
  EXPECT_EQ(find_setting(nullptr), nullptr);
}

// Ties numbers in names to array indexes: library[5] is libraries[4] and download_path[30] is
// download_paths[29], while menu[3] is menus[3]. Within the record, category[2] lies at 134 + 20 =
// 154 and command[2] at 180 + 30 = 210.
TEST(Catalogue, SettingBytesAreTheRecordsInMemory) {
  auto config = std::make_unique<ConfigData>();
  const struct {
    const char* name;
    const uint8_t* where;
  } cases[] = {
      {"minimum_age", config->system + 914},
      {"library[5].category[2]", config->libraries[4] + 154},
      {"menu[3].command[2]", config->menus[3] + 210},
      {"download_path[30]", config->download_paths[29]},
  };
  for (const auto& c : cases) {
    const Setting* s = find_setting(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(setting_bytes(*s, config.get()), c.where) << c.name;
    // Lookup through a pointer to const must reach the same address as through a writable one.
    const ConfigData* constant = config.get();
    EXPECT_EQ(setting_bytes(*s, constant), c.where) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Values as text.

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Separates three outcomes. Text that is no value, or a value too big for the slot, is refused and
// stores nothing. A value that fits the slot but breaks the field's limit is stored all the same
// and reported as outside the range.
TEST(Catalogue, ParseChecksTypeSlotAndRange) {
  struct Case {
    const char* name;
    std::string text;
    // The sign matters to the loop below: a negative status means nothing was stored, a positive
    // one that the value was.
    int status;
    uint32_t number;  // what a number or mask stored; for a text, unused
  };
  // Negative numbers are stored in two's complement, so -1 reads back as 0xFFFF. Flag text runs
  // from the lowest bit: "101" is 1 + 4 = 5, and "101000000001" sets bits 0, 2 and 11, giving
  // 0x805. A thirteenth flag still fits the 32 bits but passes the limit of twelve, while 33
  // characters do not fit even if all are zeros. Hexadecimal takes either case and no 0x prefix.
  const Case cases[] = {
      {"minimum_age", "18", SETTING_OK, 18},
      {"minimum_age", "0", SETTING_OK, 0},
      {"minimum_age", "00021", SETTING_OK, 21},
      {"minimum_age", "65535", SETTING_OK, 65535},
      {"minimum_age", "65536", SETTING_DOES_NOT_FIT, 0},
      {"minimum_age", "99999999999999999999", SETTING_DOES_NOT_FIT, 0},
      {"minimum_age", "-1", SETTING_NOT_A_VALUE, 0},
      {"minimum_age", "", SETTING_NOT_A_VALUE, 0},
      {"minimum_age", " 18", SETTING_NOT_A_VALUE, 0},
      {"minimum_age", "18 ", SETTING_NOT_A_VALUE, 0},
      {"minimum_age", "1e3", SETTING_NOT_A_VALUE, 0},
      {"allow_new_callers", "1", SETTING_OK, 1},
      {"allow_new_callers", "2", SETTING_OUTSIDE_RANGE, 2},
      {"ask_question[20]", "7", SETTING_OUTSIDE_RANGE, 7},
      {"flow_control[15]", "3", SETTING_OK, 3},
      {"flow_control[15]", "4", SETTING_OUTSIDE_RANGE, 4},
      {"new_account_time_level", "5", SETTING_OK, 5},
      {"new_account_time_level", "6", SETTING_OUTSIDE_RANGE, 6},
      {"time_limit[2]", "1440", SETTING_OK, 1440},
      {"time_limit[2]", "1441", SETTING_OUTSIDE_RANGE, 1441},
      {"daily_limit[5]", "-1", SETTING_OUTSIDE_RANGE, 0xFFFF},
      {"daily_limit[5]", "-32768", SETTING_OUTSIDE_RANGE, 0x8000},
      {"daily_limit[5]", "-32769", SETTING_DOES_NOT_FIT, 0},
      {"daily_limit[5]", "32767", SETTING_OUTSIDE_RANGE, 0x7FFF},
      {"daily_limit[5]", "32768", SETTING_DOES_NOT_FIT, 0},
      {"daily_limit[5]", "-", SETTING_NOT_A_VALUE, 0},
      {"line_address[0]", "3F8", SETTING_OK, 0x3F8},
      {"line_address[0]", "2e8", SETTING_OK, 0x2E8},
      {"line_address[0]", "0", SETTING_OK, 0},
      {"line_address[0]", "FfFf", SETTING_OK, 0xFFFF},
      {"line_address[0]", "10000", SETTING_DOES_NOT_FIT, 0},
      {"line_address[0]", "0x3f8", SETTING_NOT_A_VALUE, 0},
      {"line_address[0]", "3g8", SETTING_NOT_A_VALUE, 0},
      {"line_address[0]", "", SETTING_NOT_A_VALUE, 0},
      {"required_bulletins", "101", SETTING_OK, 5},
      {"required_bulletins", "", SETTING_OK, 0},
      {"required_bulletins", repeat('1', 32), SETTING_OK, 0xFFFFFFFF},
      {"required_bulletins", repeat('0', 33), SETTING_DOES_NOT_FIT, 0},
      {"required_bulletins", "102", SETTING_NOT_A_VALUE, 0},
      {"new_general_flags", "101000000001", SETTING_OK, 0x805},
      {"new_general_flags", "0000000000001", SETTING_OUTSIDE_RANGE, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " = \"" << c.text << '"');
    const Setting* s = find_setting(c.name);
    ASSERT_NE(s, nullptr);
    auto config = std::make_unique<ConfigData>();
    // A non-zero fill makes stray writes visible, including writes of zero.
    std::memset(config.get(), 0xA5, sizeof(ConfigData));
    // Taken after the fill and before parsing, as the picture of what must stay unchanged.
    auto before = std::make_unique<ConfigData>(*config);
    uint8_t* bytes = setting_bytes(*s, config.get());
    EXPECT_EQ(setting_parse(*s, c.text.c_str(), bytes), c.status);
    if (c.status < 0) {
      // Compares the whole object, not just the slot, so a refused value may not leave a mark
      // anywhere.
      EXPECT_EQ(std::memcmp(config.get(), before.get(), sizeof(ConfigData)), 0) << "stored anyway";
      continue;
    }
    // The cases hold only 4-byte flag masks and 2-byte numbers, so the size alone picks the right
    // load. A text setting added to this table would be misread here.
    const uint32_t stored = s->field->size == 4 ? load_u32(bytes) : load_u16(bytes);
    EXPECT_EQ(stored, c.number);
    // The range check made on stored bytes must agree with the verdict parsing gave on the text.
    EXPECT_EQ(setting_in_range(*s, bytes), c.status == SETTING_OK);
    // Nothing beside the setting's own bytes changed.
    std::memcpy(setting_bytes(*s, before.get()), bytes, s->field->size);
    // The line above copied the new value into the old picture, so any difference left lies
    // outside the setting.
    EXPECT_EQ(std::memcmp(config.get(), before.get(), sizeof(ConfigData)), 0);
  }
}

// A text goes in with its terminator; the bytes after it stay as they were.
TEST(Catalogue, ParseTextKeepsToItsSlot) {
  struct Case {
    const char* name;
    size_t length;
    // Here too a positive status means the text was stored, even when it is longer than the field
    // allows.
    int status;
  };
  // Two limits are at work. The slot must hold the text and its terminator, so 30 bytes take 29
  // characters. The field may allow fewer: work_path has a 40-byte slot but a limit of 26, so 27
  // to 39 characters are stored and reported as outside the range, and 40 are refused.
  const Case cases[] = {
      {"mail_attach_path", 29, SETTING_OK},      {"mail_attach_path", 30, SETTING_DOES_NOT_FIT},
      {"work_path", 26, SETTING_OK},             {"work_path", 27, SETTING_OUTSIDE_RANGE},
      {"work_path", 39, SETTING_OUTSIDE_RANGE},  {"work_path", 40, SETTING_DOES_NOT_FIT},
      {"folder_subject[64]", 29, SETTING_OK},    {"folder_subject[64]", 30, SETTING_DOES_NOT_FIT},
      {"upload_protocol[8]", 19, SETTING_OK},    {"upload_protocol[8]", 20, SETTING_DOES_NOT_FIT},
      {"menu[2].key[4]", 5, SETTING_OK},         {"menu[2].key[4]", 6, SETTING_DOES_NOT_FIT},
      {"library[32].name", 28, SETTING_OK},      {"library[32].name", 29, SETTING_OUTSIDE_RANGE},
      {"download_path[30]", 0, SETTING_OK},      {"download_path[30]", 26, SETTING_OK},
      {"download_path[30]", 27, SETTING_OUTSIDE_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << c.length << " characters");
    const Setting* s = find_setting(c.name);
    ASSERT_NE(s, nullptr);
    auto config = std::make_unique<ConfigData>();
    std::memset(config.get(), 0xEE, sizeof(ConfigData));
    auto expected = std::make_unique<ConfigData>(*config);
    const std::string text = repeat('t', c.length);
    EXPECT_EQ(setting_parse(*s, text.c_str(), setting_bytes(*s, config.get())), c.status);
    // The extra byte copies the terminator. Bytes after it keep the 0xEE fill in the expected
    // object, so clearing the rest of the slot would fail the comparison.
    if (c.status > 0) std::memcpy(setting_bytes(*s, expected.get()), text.c_str(), c.length + 1);
    EXPECT_EQ(std::memcmp(config.get(), expected.get(), sizeof(ConfigData)), 0);
  }
}

TEST(Catalogue, FormatWritesEachType) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  // Numbers lie low byte first: 0x60, 0x09 is 0x0960, or 2400, and 0xA0, 0x05 is 0x05A0, or 1440.
  // Addresses come out as lower-case hexadecimal without leading zeros. Flags start at bit 0, so a
  // last byte of 0x80 gives 31 zeros and then a 1.
  const Case cases[] = {
      {"minimum_age", {18, 0}, "18"},
      {"baud_rate[0]", {0x60, 0x09}, "2400"},
      {"baud_rate[0]", {0xFF, 0xFF}, "65535"},
      {"time_limit[0]", {0xFF, 0xFF}, "-1"},
      {"time_limit[0]", {0xA0, 0x05}, "1440"},
      {"line_address[0]", {0xF8, 0x03}, "3f8"},
      {"line_address[0]", {0, 0}, "0"},
      {"required_bulletins", {5, 0, 0, 0}, "101" + repeat('0', 29)},
      {"required_bulletins", {0, 0, 0, 0x80}, repeat('0', 31) + "1"},
      {"new_general_flags", {0x05, 0x08, 0, 0}, "101000000001"},
      // A flag past the twelve the label counts is shown, not hidden.
      {"new_general_flags", {0x01, 0x00, 0x10, 0}, "1" + repeat('0', 19) + "1"},
      {"new_general_flags", {0, 0, 0, 0x80}, repeat('0', 31) + "1"},
      {"mail_attach_path", {'c', ':', '\\', 0, 'x'}, "c:\\"},
      {"mail_attach_path", {0, 'x'}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Setting* s = find_setting(c.name);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> slot = c.bytes;
    // Fills the rest of the slot with a visible character, so formatting that runs past a text's
    // terminator changes the result. Numbers and masks already have their full size and gain
    // nothing.
    slot.resize(s->field->size, 'x');
    char text[SETTING_TEXT_BYTES];
    setting_format(*s, slot.data(), text, sizeof text);
    EXPECT_EQ(std::string(text), c.text);
  }

  // A slot that its text fills without a terminator gives the whole slot;
  // a short buffer gets what fits, terminated.
  const Setting* name = find_setting("library[1].name");
  ASSERT_NE(name, nullptr);
  // Exactly as long as the name's 30-byte slot, which leaves no room in it for a terminator.
  const std::string full = repeat('n', 30);
  char text[SETTING_TEXT_BYTES];
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(full.data());
  setting_format(*name, bytes, text, sizeof text);
  EXPECT_EQ(std::string(text), full);
  // Room for four characters and the terminator, hence the four letters expected below.
  char short_text[5];
  setting_format(*name, bytes, short_text, sizeof short_text);
  EXPECT_EQ(std::string(short_text), "nnnn");
}

// Whatever a setting holds, its text form reads back to the same bytes, and
// the status says whether the label allows it.
TEST(Catalogue, FormatThenParseGivesTheSameBytes) {
  auto config = std::make_unique<ConfigData>();
  uint8_t* raw = reinterpret_cast<uint8_t*>(config.get());
  // Since 131 is odd, any 256 bytes in a row take each byte value once. The pattern starts 7, 138,
  // 13, so numbers, masks and texts all meet unusual contents.
  for (size_t k = 0; k < sizeof(ConfigData); ++k) raw[k] = static_cast<uint8_t>(k * 131 + 7);
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    // Without a terminator in the last byte, a text could fill its slot; formatting would return
    // all of it and parsing would refuse it as one character too long.
    if (s.field->type == SETTING_TEXT) setting_bytes(s, config.get())[s.field->size - 1] = 0;
  }
  // Copied after the terminators are set, so both objects start equal. Text is formatted from
  // config and parsed into copy, so a value that does not survive the trip makes them differ.
  auto copy = std::make_unique<ConfigData>(*config);
  int outside = 0;
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    SCOPED_TRACE(s.name);
    char text[SETTING_TEXT_BYTES];
    setting_format(s, setting_bytes(s, config.get()), text, sizeof text);
    const int status = setting_parse(s, text, setting_bytes(s, copy.get()));
    // Each text must be stored, whether in range or not. A refusal would leave the copy's old
    // bytes in place, and the final comparison would pass without having tested that setting.
    ASSERT_GT(status, 0) << '"' << text << '"';
    EXPECT_EQ(status == SETTING_OK, setting_in_range(s, setting_bytes(s, config.get())));
    if (status == SETTING_OUTSIDE_RANGE) ++outside;
  }
  EXPECT_EQ(std::memcmp(config.get(), copy.get(), sizeof(ConfigData)), 0);
  EXPECT_GT(outside, 0);  // the pattern holds values the labels do not allow
}

TEST(Catalogue, DescribeSaysWhatIsAccepted) {
  // For texts the number is the field's own limit, not always the slot less one: mail_attach_path
  // gives 29 from 30 bytes, but a category gives 18 from 20. Where the values have meanings, the
  // label follows in brackets.
  const std::pair<const char*, const char*> cases[] = {
      {"time_limit[0]", "0 to 1440"},
      {"minimum_age", "0 to 65535"},
      {"allow_new_callers", "0 or 1 (0=no 1=yes)"},
      {"flow_control[3]", "0 to 3 (0=none  1=XON/XOFF  2=RTS/CTS  3=BOTH)"},
      {"line_address[3]", "hexadecimal 0 to ffff"},
      {"mail_attach_path", "at most 29 characters"},
      {"library[2].category[8]", "at most 18 characters"},
      {"required_bulletins", "32 flags of 1 or 0"},
      {"new_general_flags",
       "12 flags of 1 or 0 (1=User Bios,2=TLCF,3=Send Email,4=Doors,5=Subop,6=SYSOP,7=Network,"
       "8-12=Menus)"},
  };
  for (const auto& [name, words] : cases) {
    const Setting* s = find_setting(name);
    ASSERT_NE(s, nullptr) << name;
    // Leaves room to spare, as the longest phrase expected above is under 100 characters; a
    // cut-off phrase would fail the comparison.
    char text[160];
    setting_describe(*s, text, sizeof text);
    EXPECT_STREQ(text, words) << name;
  }
}

TEST(Catalogue, EveryFieldHasHelp) {
  for (const SettingField& f : SETTING_FIELDS) {
    SCOPED_TRACE(f.name);
    // Must come first, because strlen on a null pointer is undefined.
    ASSERT_NE(f.help, nullptr);
    EXPECT_GE(std::strlen(f.help), 20u);
    EXPECT_LE(std::strlen(f.help), 2 * 80u);  // two lines of the screen
  }
}

// ---------------------------------------------------------------------------
// The catalogue against the screens: every input field of every screen
// edits a setting that starts exactly at its bytes, with the type, slot and
// limit the catalogue gives.

const ScreenId ALL_SCREENS[] = {
    SCREEN_GENERAL,   SCREEN_NEW_CALLERS,    SCREEN_QUESTIONS, SCREEN_LOGON_DOORS,
    SCREEN_PROTOCOLS, SCREEN_TIMED_EVENTS,   SCREEN_LIBRARY,   SCREEN_MODEM,
    SCREEN_MENU_PAGE, SCREEN_DOWNLOAD_PATHS, SCREEN_FOLDERS_1, SCREEN_FOLDERS_2,
    SCREEN_FOLDERS_3, SCREEN_FOLDERS_4,
};

// Whether `p` points into `area`, and where.
bool inside(const uint8_t* p, const void* area, size_t size, size_t* at) {
  const uint8_t* start = static_cast<const uint8_t*>(area);
  // The end is exclusive: a pointer just past the area belongs to whatever follows it. On false,
  // *at is left untouched, so callers read it only after true.
  if (p < start || p >= start + size) return false;
  *at = static_cast<size_t>(p - start);
  return true;
}

// The file offset of what a screen field edits: the block and the download
// paths directly, the working buffers as library 1, the main menu, and the
// line's address.
bool file_offset_of(const uint8_t* data, const ConfigData& c, size_t* offset, bool* address) {
  size_t at = 0;
  *address = false;
  // The system block opens the file, so a position inside it is already the file offset. The other
  // areas add the place where their record starts.
  if (inside(data, c.system, sizeof c.system, &at)) {
    *offset = at;
  } else if (inside(data, c.library_work, sizeof c.library_work, &at)) {
    *offset = LIBRARIES_AT + at;
  } else if (inside(data, c.menu_keys, sizeof c.menu_keys, &at)) {
    *offset = MENUS_AT + at;  // 30 keys of 6 bytes, as in the record
  } else if (inside(data, c.menu_commands, sizeof c.menu_commands, &at)) {
    *offset = MENUS_AT + 180 + at;
  } else if (inside(data, c.download_paths, sizeof c.download_paths, &at)) {
    *offset = PATHS_AT + at;
  } else if (inside(data, c.address_texts, sizeof c.address_texts, &at)) {
    // An address text has another length than the two bytes it stands for, so only its start can
    // be mapped. The text at index 2 becomes 740 + 2 * 2 = 744, the offset of line_address[2]; a
    // pointer into the middle of a text is rejected.
    if (at % sizeof c.address_texts[0] != 0) return false;
    *offset = 740 + 2 * (at / sizeof c.address_texts[0]);
    *address = true;
  } else {
    // Data outside the areas above has no place in the file, and the calling test fails on it.
    return false;
  }
  return true;
}

TEST(Catalogue, EveryScreenFieldIsASettingOfTheSameShape) {
  auto config = std::make_unique<ConfigData>();
  std::set<std::pair<int, int>> seen;  // field id, repeat
  for (ScreenId screen : ALL_SCREENS) {
    SCOPED_TRACE(testing::Message() << "screen " << screen);
    // One entry more than the maximum leaves room for the FT_END entry that stops the loop below.
    FormField table[FORM_MAX_FIELDS + 1];
    // The fields point into config, so it has to outlive the table.
    build_screen(screen, config.get(), table);
    for (const FormField* f = table; f->type != FT_END; ++f) {
      // Entries of length 0 take no input and have no setting to compare with.
      if (f->length == 0) continue;
      SCOPED_TRACE(testing::Message() << "field at row " << f->row << ", col " << f->col);
      size_t offset = 0;
      bool address = false;
      ASSERT_TRUE(file_offset_of(f->data, *config, &offset, &address));
      const Setting* s = find_setting_at(offset);
      ASSERT_NE(s, nullptr);
      SCOPED_TRACE(s->name);
      // find_setting_at accepts any byte of a setting, so a field that starts too late would still
      // find one; only this comparison catches it.
      EXPECT_EQ(s->file_offset, offset) << "the field starts inside the setting";
      // The field names that setting: its help and its range are the ones shown.
      EXPECT_EQ(f->setting, s);
      // A set, so a setting shown on two screens counts once. Repeats are counted from 0 here,
      // although some names count from 1.
      seen.insert({s->field->id, s->repeat});
      const SettingField& field = *s->field;
      // Addresses are edited through a separate text buffer, so the slot and length checks below
      // do not apply to them.
      if (address) {
        EXPECT_EQ(field.type, SETTING_HEX16);
        EXPECT_EQ(f->type, FT_TEXT);
        continue;
      }
      switch (field.type) {
        case SETTING_TEXT:
          EXPECT_EQ(f->type, FT_TEXT);
          // The slot sizes must match, or the form could write past the setting or stop short of
          // its end. The longest entry is then the smaller of the field's length and the slot less
          // its terminator.
          EXPECT_EQ(static_cast<size_t>(f->slot_size), field.size);
          // The limit the catalogue states is what the screen lets in.
          EXPECT_EQ(std::min<int>(f->length, f->slot_size - 1), field.high);
          break;
        // The form has one number type for both, so signed and unsigned settings are checked
        // alike.
        case SETTING_U16:
        case SETTING_S16:
          EXPECT_EQ(f->type, FT_UINT16);
          EXPECT_EQ(field.size, 2u);
          break;
        case SETTING_FLAGS32:
          EXPECT_EQ(f->type, FT_BITS);
          EXPECT_EQ(field.size, 4u);
          // For flags the limit is a count, so new_general_flags must show 12 positions although
          // its mask has 32 bits.
          EXPECT_EQ(f->length, field.high);
          break;
        case SETTING_HEX16:
          // Reached only when a field points straight at the two address bytes in the system
          // block, since address texts have already left the switch.
          ADD_FAILURE() << "an address edited other than as its text";
          break;
      }
    }
  }
  // Every field is on a screen, in every repeat, but the two that no screen
  // shows and the questions past the ninth.
  for (const SettingField& field : SETTING_FIELDS) {
    SCOPED_TRACE(field.name);
    // Normally all repeats of a field must have been seen; the two lines below hold the
    // exceptions.
    int expected = field.count;
    if (field.id == FIELD_UNEDITED_32 || field.id == FIELD_LINE_IRQ) expected = 0;
    if (field.id == FIELD_ASK_QUESTION) expected = 9;
    int shown = 0;
    for (int r = 0; r < field.count; ++r) {
      if (seen.count({field.id, r}) != 0) {
        ++shown;
        // Together with the count below, this demands exactly the first repeats: for the questions
        // 0 to 8, not just some nine of them.
        EXPECT_LT(r, expected) << "repeat " << r;
      }
    }
    EXPECT_EQ(shown, expected);
  }
}

}  // namespace
