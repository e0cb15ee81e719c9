// End-to-end runs of acctinfo over small account databases written through
// the record manager, in a fresh directory per test, with scripted answers
// and the emulated screen read back.
#include "tools/acctinfo/acctinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/screen_reader.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "store/record/testing/record_fixture.h"

namespace {

struct Account {
  std::string name, real_name, street, city, state, zip, phone, password;
  uint8_t computer;
  uint16_t last_date, last_time, created, expires, birthday;
  int16_t downloads;
  int32_t logons_month, logons_total, time_month, time_total;
  int16_t access;
  int32_t tlcf;
  std::string account_number, comment, work_phone;
};

void put_text(std::vector<uint8_t>& r, size_t at, size_t room, const std::string& text) {
  std::memcpy(&r[at], text.data(), std::min(text.size(), room - 1));
}

std::vector<uint8_t> account_bytes(const Account& a) {
  std::vector<uint8_t> r(ACCOUNT_RECORD_BYTES, 0);
  // Bytes the program does not interpret, to prove a rewrite keeps them.
  for (size_t i = 206; i < 462; ++i) r[i] = static_cast<uint8_t>(i * 7);
  put_text(r, 0, 32, a.name);
  put_text(r, 32, 32, a.real_name);
  put_text(r, 64, 32, a.street);
  put_text(r, 96, 22, a.city);
  put_text(r, 118, 16, a.state);
  put_text(r, 134, 12, a.zip);
  put_text(r, 146, 16, a.phone);
  put_text(r, 162, 12, a.password);
  r[174] = a.computer;
  store_u16(&r[176], a.last_date);
  store_u16(&r[178], a.last_time);
  store_u16(&r[180], a.created);
  store_u16(&r[182], a.expires);
  store_u16(&r[184], a.birthday);
  store_u16(&r[188], static_cast<uint16_t>(a.downloads));
  store_u32(&r[190], static_cast<uint32_t>(a.logons_month));
  store_u32(&r[194], static_cast<uint32_t>(a.logons_total));
  store_u32(&r[198], static_cast<uint32_t>(a.time_month));
  store_u32(&r[202], static_cast<uint32_t>(a.time_total));
  store_u16(&r[462], static_cast<uint16_t>(a.access));
  store_u32(&r[466], static_cast<uint32_t>(a.tlcf));
  put_text(r, 508, 10, a.account_number);
  put_text(r, 518, 46, a.comment);
  put_text(r, 564, 56, a.work_phone);
  return r;
}

void write_accounts(const std::vector<Account>& accounts) {
  std::vector<FixtureRecord> records;
  for (const Account& a : accounts) records.push_back({a.name, account_bytes(a)});
  ASSERT_TRUE(fixture_write_database("account", records));
}

// Every stored record, in index order.
std::vector<std::vector<uint8_t>> read_accounts() {
  bool opened = false;
  std::vector<std::vector<uint8_t>> out =
      fixture_read_database("account", ACCOUNT_RECORD_BYTES, &opened);
  EXPECT_TRUE(opened);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Days from 1 January 1900 (day 1), 1900 counted as a leap year; packed
// times as hour * 128 + minute.
constexpr uint16_t MAY_7_1991 = 33365;
constexpr uint16_t DEC_25_1985 = 31406;
constexpr uint16_t JAN_1_2000 = 36526;
constexpr uint16_t JUN_15_1960 = 22082;
constexpr uint16_t AT_14_03 = 14 * 128 + 3;

const Account ALICE{"Alice Admin", "Alice A. Smith", "1 Main St", "Springfield", "IL", "62701",
                    "217-555-0100", "secret", 0x0C, MAY_7_1991, AT_14_03, DEC_25_1985,
                    JAN_1_2000, JUN_15_1960, 17, 3, 10, 45, 600, 99, 12, "A-1001",
                    "Good caller", "217-555-0199"};
const Account NEVER{"Zed Newcomer", "Zed", "2 Side St", "Shelbyville", "IL", "62565", "555",
                    "pw", 0, MAY_7_1991, 0, MAY_7_1991, MAY_7_1991, MAY_7_1991, 0, 7, 0, 8, 0,
                    10, 0, "Z-1", "", ""};

class AcctinfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/acctinfo_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    console_script_begin();
    console_script_output_clear();
    bda_set_equipment_word(0x0020);  // 80x25 colour
  }
  void TearDown() override {
    screen_session_end();
    console_script_end();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }
  int run(std::initializer_list<std::string> answers) {
    for (const std::string& a : answers) console_script_line(a.c_str());
    int status = acctinfo_run();
    output_ = console_script_output();
    pending_ = console_script_pending();
    return status;
  }
  // The characters of a screen row, or `count` of them from `col`.
  static std::string row(int r, int col = 0, int count = -1) {
    return screen_text(r, col, count < 0 ? SCREEN_COLS - col : count);
  }
  static std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  std::filesystem::path dir_, old_dir_;
  std::string output_;
  size_t pending_ = 0;
};

TEST_F(AcctinfoTest, ExportsEveryFieldAndShowsTheFieldScreen) {
  write_accounts({ALICE, NEVER});
  EXPECT_EQ(run({"out.txt", "p", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
                 "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "0",
                 "n"}),
            0);
  EXPECT_EQ(pending_, 0u);
  // The account that never logged on is not exported.
  EXPECT_EQ(read_file("out.txt"),
            "Alice Admin|Alice A. Smith|1 Main St|Springfield, IL, 62701|Springfield|IL|62701|"
            "217-555-0100|secret|05/07/91 14:03|12/25/85|3|10|45|600|99|12|217-555-0199|"
            "01/01/100|Other|17|06/15/60|A-1001|Good caller\r\n");

  EXPECT_EQ(row(2, 30, 17), "Choose next field");
  const char* menu[8] = {
      " 1. Name                2. Real Name           3. Street Address",
      " 4. City-State-Zip      5. City                6. State",
      " 7. Zip Code            8. Phone Number        9. Password",
      "10. Last Logon Date    11. Date Acct Created  12. Logons this month",
      "13. Total Logons       14. Time on this month 15. Total time on",
      "16. Access Level       17. Time in tlcf       18. Work Phone",
      "19. Acct Expire Date   20. Computer Type      21. Downloads",
      "22. Birthday           23. Account Number     24. Comment",
  };
  for (int i = 0; i < 8; ++i) EXPECT_EQ(trimmed(row(4 + i)), std::string("    ") + menu[i]);
  EXPECT_EQ(trimmed(row(14)), "Fields chosen so far :");
  // Labels go to the first line shorter than 60 characters.
  EXPECT_EQ(trimmed(row(15)),
            "    name, real name, address, [C,S,Z], city, state, zip_code, phone,");
  EXPECT_EQ(trimmed(row(16)),
            "    password, last_log, created, #logons, totlogon, logtime, tot_time,");
  EXPECT_EQ(trimmed(row(17)),
            "    privlevl, tlcftime, work phone,exp_date, comptype, dloads, birthday,");
  EXPECT_EQ(trimmed(row(18)), "    acct num, comment,");
  EXPECT_EQ(screen_attr(15, 4), 0x0E);
  EXPECT_EQ(screen_attr(14, 0), 0x07);
  EXPECT_EQ(row(20, 10, 42), "Next field, or zero (0) after last field ?");
  EXPECT_EQ(row(22, 10, 43), "Set LOGONS and ACCESS TIME to zero ? (y/n) ");
  // The last account shown, padded to 32 characters.
  EXPECT_EQ(row(24, 8), "Extracting Information for Account  " + std::string("Zed Newcomer") +
                            std::string(20, ' ') + "    ");
  int r, c;
  video_cursor(&r, &c);
  EXPECT_EQ(r, 24);
  EXPECT_EQ(c, 0);
}

TEST_F(AcctinfoTest, FieldAnswers) {
  write_accounts({ALICE});
  // A bad separator answer asks again; 25 and 99 are ignored, a field may be
  // chosen twice, and a non-numeric answer ends the choosing. The combined
  // field keeps ", " whatever the separator.
  EXPECT_EQ(run({"out.csv", "x", "", "c", "4", "1", "25", "99", "1", "abc", "n"}), 0);
  EXPECT_EQ(pending_, 0u);
  EXPECT_EQ(read_file("out.csv"), "Springfield, IL, 62701,Alice Admin,Alice Admin\r\n");
  EXPECT_EQ(trimmed(row(15)), "    [C,S,Z], name, name,");
}

TEST_F(AcctinfoTest, ComputerTypesAndDatesOutsideTheCalendar) {
  struct Case {
    uint8_t byte;
    const char* name;
  } cases[] = {{0x00, "IBM PC and Compatibles"}, {0x35, "Apple Macintosh"}, {0x07, "CP/M Computers"},
               {0x08, "Other"}, {0x09, "Other"}, {0x0C, "Other"}, {0xFF, "Other"}};
  std::vector<Account> accounts;
  std::string expected;
  char name = 'A';
  for (const Case& c : cases) {
    Account a = ALICE;
    a.name = std::string("User ") + name++;
    a.computer = c.byte;
    a.last_date = 0;  // day 0 and days past the calendar show 00/00/00
    a.created = 43466;
    accounts.push_back(a);
    expected += a.name + "\t" + c.name + "\t00/00/00 14:03\t00/00/00\r\n";
  }
  write_accounts(accounts);
  EXPECT_EQ(run({"types.txt", "t", "1", "20", "10", "11", "0", "n"}), 0);
  EXPECT_EQ(read_file("types.txt"), expected);
}

TEST_F(AcctinfoTest, ResetWritesCountersBackAfterTheExportLine) {
  write_accounts({ALICE, NEVER});
  std::vector<std::vector<uint8_t>> before = read_accounts();
  EXPECT_EQ(run({"counts.txt", "s", "12", "14", "13", "0", "Y"}), 0);
  // The export shows the counts from before the reset.
  EXPECT_EQ(read_file("counts.txt"), "3 45 10\r\n");
  std::vector<std::vector<uint8_t>> after = read_accounts();
  ASSERT_EQ(after.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(after[i].size(), ACCOUNT_RECORD_BYTES);
    EXPECT_EQ(load_s32(&after[i][190]), 0);
    EXPECT_EQ(load_s32(&after[i][198]), 0);
    // Everything else as it was, the account that was not exported too.
    std::vector<uint8_t> expected = before[i];
    store_u32(&expected[190], 0);
    store_u32(&expected[198], 0);
    EXPECT_EQ(after[i], expected);
  }
}

TEST_F(AcctinfoTest, EmptyFileNameSkipsTheQuestionsButStillResets) {
  write_accounts({ALICE});
  EXPECT_EQ(run({"", "y"}), 0);
  EXPECT_EQ(pending_, 0u);
  EXPECT_EQ(row(1, 20, 38), "QUORIN BBS Account Information Utility");
  EXPECT_EQ(screen_attr(1, 20), 0x0E);
  EXPECT_EQ(row(3, 10, 19), "Output file name ? ");
  EXPECT_EQ(trimmed(row(5)), "");
  EXPECT_EQ(load_s32(&read_accounts()[0][190]), 0);
  // Only the database is in the directory.
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(".")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(AcctinfoTest, NoFieldChosenWritesNoFile) {
  write_accounts({ALICE});
  EXPECT_EQ(run({"out.txt", "s", "0", "n"}), 0);
  EXPECT_FALSE(std::filesystem::exists("out.txt"));
  EXPECT_EQ(load_s32(&read_accounts()[0][190]), 3);
}

TEST_F(AcctinfoTest, SecondExportReplacesTheFirst) {
  write_accounts({ALICE});
  EXPECT_EQ(run({"out.txt", "c", "1", "2", "0", "n"}), 0);
  EXPECT_EQ(read_file("out.txt"), "Alice Admin,Alice A. Smith\r\n");
  screen_session_end();
  EXPECT_EQ(run({"out.txt", "c", "7", "0", "n"}), 0);
  EXPECT_EQ(read_file("out.txt"), "62701\r\n");
}

TEST_F(AcctinfoTest, ChoicesBeyondTheListAreIgnoredAndLabelsStayOnScreen) {
  write_accounts({ALICE});
  console_script_line("many.txt");
  console_script_line("s");
  for (int i = 0; i < 45; ++i) console_script_line("2");
  console_script_line("0");
  console_script_line("n");
  EXPECT_EQ(run({}), 0);
  std::string expected;
  for (int i = 0; i < CHOSEN_FIELDS_MAX; ++i) expected += (i ? " " : "") + ALICE.real_name;
  EXPECT_EQ(read_file("many.txt"), expected + "\r\n");
  // Six labels of 11 characters fill each of the first three lines; the
  // fourth takes the rest up to the screen's edge and no further.
  std::string label_run;
  for (int i = 0; i < 22; ++i) label_run += "real name, ";
  EXPECT_EQ(row(18), "    " + label_run.substr(0, 76));
  EXPECT_EQ(trimmed(row(19)), "");
}

TEST_F(AcctinfoTest, OverLongFileNameIsCut) {
  write_accounts({ALICE});
  const std::string name(100, 'f');
  EXPECT_EQ(run({name, "s", "1", "0", "n"}), 0);
  EXPECT_EQ(read_file(name.substr(0, ANSWER_CHARS)), "Alice Admin\r\n");
}

TEST_F(AcctinfoTest, EndOfInputAtTheFieldAndResetQuestions) {
  write_accounts({ALICE});
  // Input ends after the first field: choosing ends, and the reset is "no".
  EXPECT_EQ(run({"out.txt", "p", "1"}), 0);
  EXPECT_EQ(read_file("out.txt"), "Alice Admin\r\n");
  EXPECT_EQ(load_s32(&read_accounts()[0][190]), 3);
}

TEST_F(AcctinfoTest, EndOfInputAtTheFileNameMeansNoExportAndNoReset) {
  write_accounts({ALICE});
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(trimmed(row(5)), "");
  EXPECT_EQ(load_s32(&read_accounts()[0][190]), 3);
}

TEST_F(AcctinfoTest, EndOfInputAtTheSeparatorQuestionEndsWithoutWriting) {
  write_accounts({ALICE});
  EXPECT_NE(run({"out.txt", "q"}), 0);
  EXPECT_FALSE(std::filesystem::exists("out.txt"));
  EXPECT_NE(trimmed(row(10)), "");
  EXPECT_EQ(load_s32(&read_accounts()[0][190]), 3);
}

TEST_F(AcctinfoTest, MissingDatabaseIsAnError) {
  EXPECT_NE(run({}), 0);
  EXPECT_EQ(output_, "Error opening account database. Status = -1\n");
}

TEST_F(AcctinfoTest, ExportFileThatCannotBeCreatedIsAnError) {
  write_accounts({ALICE});
  EXPECT_NE(run({"no/such/dir/out.txt", "s", "1", "0", "y"}), 0);
  EXPECT_EQ(row(10, 0, 32), "Cannot open text file for output");
  // The program ended there: nothing was reset.
  EXPECT_EQ(load_s32(&read_accounts()[0][190]), 3);
}

// An export named after the database (under any name) would empty it.
TEST_F(AcctinfoTest, ExportNamingTheDatabaseIsRefused) {
  write_accounts({ALICE});
  ASSERT_EQ(symlink("account.dat", "accounts-link"), 0);
  for (const char* name : {"account.dat", "./account.idx", "accounts-link"}) {
    SCOPED_TRACE(name);
    const std::string data_before = read_file("account.dat");
    const std::string index_before = read_file("account.idx");
    screen_session_end();
    EXPECT_NE(run({name, "s", "1", "0", "n"}), 0);
    EXPECT_EQ(row(10, 0, 32), "Cannot open text file for output");
    EXPECT_EQ(read_file("account.dat"), data_before);
    EXPECT_EQ(read_file("account.idx"), index_before);
  }
}

TEST_F(AcctinfoTest, AccountsThatCouldNotBeResetAreCounted) {
  // Fail one file operation after another until a run meets a failed
  // rewrite; that run must say so and end non-zero, and the other accounts
  // must still be reset.
  Account bob = ALICE, carol = ALICE;
  bob.name = "Bob";
  carol.name = "Carol";
  bool met = false;
  for (uint64_t nth = 1; nth < 400 && !met; ++nth) {
    std::filesystem::remove("account.idx");
    std::filesystem::remove("account.dat");
    write_accounts({ALICE, bob, carol});
    screen_session_end();
    console_script_line("");
    console_script_line("y");
    file_fault_arm(nth, FAULT_FAIL);
    int status = acctinfo_run();
    bool fired = file_fault_fired();
    file_fault_disarm();
    if (!fired) break;  // the run no longer reaches the fault
    if (row(23).find("Accounts that could not be reset: 1") == std::string::npos) continue;
    met = true;
    SCOPED_TRACE(nth);
    EXPECT_NE(status, 0);
    int still_set = 0;
    for (const auto& record : read_accounts()) still_set += load_s32(&record[190]) != 0;
    EXPECT_EQ(still_set, 1);
  }
  EXPECT_TRUE(met);
}

TEST_F(AcctinfoTest, EntriesOutOfOrderStopTheWalk) {
  Account a = ALICE, m = ALICE, z = ALICE;
  a.name = "KEY_A";
  m.name = "KEY_M";
  z.name = "KEY_Z";
  write_accounts({a, m, z});
  std::string bytes = read_file("account.idx");
  size_t at = bytes.find("KEY_Z");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 5, "KEY_B");
  std::ofstream("account.idx", std::ios::binary) << bytes;
  EXPECT_NE(run({"out.txt", "s", "1", "0", "n"}), 0);
  EXPECT_NE(trimmed(row(23)), "");
  EXPECT_EQ(read_file("out.txt").find("KEY_Z"), std::string::npos);
}

}  // namespace

namespace {

// The reset with the n-th file operation failing, for every n the run
// performs: whatever happens, every account either keeps its record as it
// was or has exactly its two monthly counters zeroed, nothing else in any
// record changes, and a run that says it succeeded has reset them all.
TEST_F(AcctinfoTest, ResetLosesNothingWhicheverFileOperationFails) {
  std::vector<Account> accounts;
  for (int i = 0; i < 30; ++i) {
    Account a = ALICE;
    a.name = "Caller " + std::to_string(i);
    a.logons_month = i + 1;
    a.time_month = 100 + i;
    accounts.push_back(a);
  }
  std::vector<std::vector<uint8_t>> original;
  for (const Account& a : accounts) original.push_back(account_bytes(a));
  std::sort(original.begin(), original.end(), [](const auto& x, const auto& y) {
    return std::strcmp(reinterpret_cast<const char*>(x.data()),
                       reinterpret_cast<const char*>(y.data())) < 0;
  });

  auto fresh_run = [&](uint64_t nth) {
    std::filesystem::remove("account.idx");
    std::filesystem::remove("account.dat");
    write_accounts(accounts);
    screen_session_end();
    console_script_line("out.txt");
    console_script_line("c");
    console_script_line("1");
    console_script_line("12");
    console_script_line("0");
    console_script_line("y");
    if (nth) file_fault_arm(nth, FAULT_FAIL);
    int status = acctinfo_run();
    bool fired = nth && file_fault_fired();
    file_fault_disarm();
    return std::make_pair(status, fired);
  };

  file_fault_disarm();
  ASSERT_EQ(fresh_run(0).first, 0);
  // The operations of the run itself, counted from the start of acctinfo_run.
  uint64_t before = 0;
  {
    std::filesystem::remove("account.idx");
    std::filesystem::remove("account.dat");
    write_accounts(accounts);
    screen_session_end();
    for (const char* a : {"out.txt", "c", "1", "12", "0", "y"}) console_script_line(a);
    before = file_ops_counted();
    ASSERT_EQ(acctinfo_run(), 0);
  }
  const uint64_t operations = file_ops_counted() - before;
  ASSERT_GT(operations, 30u);

  for (uint64_t nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE("failing operation " + std::to_string(nth));
    auto [status, fired] = fresh_run(nth);
    ASSERT_TRUE(fired);
    std::vector<std::vector<uint8_t>> now = read_accounts();
    ASSERT_EQ(now.size(), original.size());
    size_t reset = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      std::vector<uint8_t> expected_reset = original[i];
      store_u32(&expected_reset[190], 0);
      store_u32(&expected_reset[198], 0);
      bool untouched = now[i] == original[i];
      bool was_reset = now[i] == expected_reset;
      ASSERT_TRUE(untouched || was_reset) << "account " << i << " was damaged";
      reset += was_reset;
    }
    if (status == 0) {
      EXPECT_EQ(reset, now.size());
    }
    if (HasFailure()) return;
  }
}

}  // namespace

namespace {

// Inserts raw records (key, bytes) as they are.
void write_raw_accounts(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& records) {
  ASSERT_EQ(index_init(40, 0), 1);
  PositionBlock block{};
  KeyBuffer key{};
  char index_path[] = "account.idx";
  char data_path[] = "account.dat";
  int16_t length = 0;
  ASSERT_EQ(record_call(RM_CREATE, &block, index_path, &length, data_path, 1), 1);
  for (const auto& [name, bytes] : records) {
    std::memset(&key, 0, sizeof key);
    slot_copy(reinterpret_cast<uint8_t*>(key.key_text), KEY_TEXT_BYTES, name.c_str());
    std::vector<uint8_t> data = bytes;
    length = static_cast<int16_t>(data.size());
    ASSERT_EQ(record_call(RM_INSERT, &block, data.data(), &length, &key, 0), 1);
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  ASSERT_EQ(index_terminate(), 1);
}

// A stored record longer than the program's buffer cannot be written back
// whole: the reset must leave it as it was (not cut it to the buffer's size)
// and count it as not reset, while the other accounts are reset.
TEST_F(AcctinfoTest, RecordLongerThanTheBufferIsNotCutByTheReset) {
  std::vector<uint8_t> longer = account_bytes(ALICE);
  for (int i = 0; i < 80; ++i) longer.push_back(static_cast<uint8_t>(0xA0 + i));
  Account bob = ALICE;
  bob.name = "Bob";
  write_raw_accounts({{ALICE.name, longer}, {bob.name, account_bytes(bob)}});
  const std::string data_before = read_file("account.dat");

  EXPECT_NE(run({"out.txt", "s", "1", "12", "0", "y"}), 0);
  // Both accounts exported with the counts from before.
  EXPECT_EQ(read_file("out.txt"), "Alice Admin 3\r\nBob 3\r\n");
  EXPECT_NE(row(23).find("Accounts that could not be reset: 1"), std::string::npos) << row(23);
  const std::string data_after = read_file("account.dat");
  // The long record (first in the file) is untouched, length word included.
  const size_t long_slot = 2 + longer.size();
  EXPECT_EQ(data_after.substr(0, long_slot), data_before.substr(0, long_slot));
  std::vector<std::vector<uint8_t>> now = read_accounts();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(load_s32(&now[1][190]), 0);  // Bob reset
}

// A name that fills its 32-byte slot with no terminator is exported as its
// 32 characters, not run on into the real name after it.
TEST_F(AcctinfoTest, FullNameSlotStopsAtItsEnd) {
  std::vector<uint8_t> bytes = account_bytes(ALICE);
  const std::string name32(32, 'N');
  std::memcpy(&bytes[0], name32.data(), 32);
  write_raw_accounts({{"N", bytes}});
  EXPECT_EQ(run({"out.txt", "p", "1", "2", "0", "n"}), 0);
  EXPECT_EQ(read_file("out.txt"), name32 + "|Alice A. Smith\r\n");
  EXPECT_EQ(row(24, 44, 32), name32);
}

// Each answer is echoed where the cursor was put: file name at column 30 of
// row 3, separator at column 65 of row 5, field number at column 55 of row
// 20, reset at column 56 of row 22. The blanks after each question wipe an
// earlier, longer answer before the next one is typed.
TEST_F(AcctinfoTest, AnswersAreTypedWhereTheQuestionsPutTheCursor) {
  write_accounts({ALICE});
  // Input ends at the separator question, so its screen stays to be read;
  // each wrong answer was wiped when the question was asked again.
  EXPECT_NE(run({"name.txt", "xxxx", "q"}), 0);
  EXPECT_EQ(trimmed(row(3)), "          Output file name ?  name.txt");
  EXPECT_EQ(trimmed(row(5)), "          Separate fields with (T)ab (S)pace (C)omma or (P)ipe?");

  screen_session_end();
  EXPECT_EQ(run({"out.txt", "c", "123456789", "1", "0", "n"}), 0);
  EXPECT_EQ(trimmed(row(20)), "          Next field, or zero (0) after last field ?   0");
  EXPECT_EQ(trimmed(row(22)), "          Set LOGONS and ACCESS TIME to zero ? (y/n)    n");
  EXPECT_EQ(read_file("out.txt"), "Alice Admin\r\n");
}

}  // namespace

namespace {

// Every date field keeps a year from 2000 on whole: the date part is the
// text up to its blank (01/01/100), never its first eight characters
// (01/01/10, a year of the 1910s).
TEST_F(AcctinfoTest, DatesFrom2000OnKeepTheirYear) {
  Account a = ALICE;
  a.last_date = JAN_1_2000;
  a.created = JAN_1_2000;
  a.expires = 43465;  // 31 December 2018
  a.birthday = 36585;  // 29 February 2000
  write_accounts({a});
  EXPECT_EQ(run({"dates.txt", "c", "10", "11", "19", "22", "0", "n"}), 0);
  EXPECT_EQ(read_file("dates.txt"), "01/01/100 14:03,01/01/100,12/31/118,02/29/100\r\n");
}

}  // namespace
