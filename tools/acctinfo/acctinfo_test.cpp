// End-to-end runs of acctinfo over small account databases written through
// the record manager, in a fresh directory per test, with scripted answers
// and the emulated screen read back.
#include "tools/acctinfo/acctinfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/records.h"
#include "platform/platform_testing.h"
#include "platform/testing/screen_reader.h"
#include "store/index/index.h"
#include "store/index/testing/index_fixture.h"
#include "store/record/journal.h"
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
  std::vector<uint8_t> r(AC_RECORD_BYTES, 0);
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
      fixture_read_database("account", AC_RECORD_BYTES, &opened);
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
    a.last_date = 0;  // day 0 shows 00/00/00
    a.created = 43466;  // 1 January 2019, past the host's last day
    accounts.push_back(a);
    expected += a.name + "\t" + c.name + "\t00/00/00 14:03\t01/01/119\r\n";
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
    ASSERT_EQ(after[i].size(), AC_RECORD_BYTES);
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
  // The accounts were still walked and shown.
  EXPECT_EQ(trimmed(row(24)), "        Extracting Information for Account  Alice Admin");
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
  testing::internal::CaptureStderr();
  EXPECT_NE(run({"no/such/dir/out.txt", "s", "1", "0", "y"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "acctinfo: no/such/dir/out.txt: cannot be created: No such file or directory\n");
  EXPECT_EQ(row(10, 0, 32), "Cannot open text file for output");
  // The program ended there: nothing was reset.
  EXPECT_EQ(load_s32(&read_accounts()[0][190]), 3);
}

// An export named after a board file (under any name: a symbolic or a hard
// link) would replace it: the database itself, the other two databases or
// the host's configuration.
TEST_F(AcctinfoTest, ExportNamingABoardFileIsRefused) {
  write_accounts({ALICE});
  const char* const others[] = {"dload.idx", "dload.dat", "email.idx", "email.dat", "tarnex.dat"};
  for (const char* other : others) std::ofstream(other, std::ios::binary) << other << " bytes";
  ASSERT_EQ(symlink("account.dat", "accounts-link"), 0);
  ASSERT_EQ(symlink("tarnex.dat", "config-link"), 0);
  ASSERT_EQ(link("email.dat", "mail-copy"), 0);
  auto board = [&] {
    std::string bytes = read_file("account.dat") + read_file("account.idx");
    for (const char* other : others) bytes += read_file(other);
    return bytes;
  };
  const std::string before = board();
  for (const char* name : {"account.dat", "./account.idx", "accounts-link", "email.dat",
                           "dload.idx", "tarnex.dat", "config-link", "mail-copy"}) {
    SCOPED_TRACE(name);
    screen_session_end();
    EXPECT_NE(run({name, "s", "1", "0", "n"}), 0);
    EXPECT_EQ(row(10, 0, 32), "Cannot open text file for output");
    EXPECT_EQ(board(), before);
  }
}

TEST_F(AcctinfoTest, AFailedRewriteResetsNoAccount) {
  // Fail one file operation after another until a run meets a failed
  // rewrite; the reset is one change, so that run must say so, end
  // non-zero and leave every account's counters as they were.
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
    if (row(23).find("not reset: the database could not be written") == std::string::npos)
      continue;
    met = true;
    SCOPED_TRACE(nth);
    EXPECT_NE(status, 0);
    int still_set = 0;
    for (const auto& record : read_accounts()) still_set += load_s32(&record[190]) != 0;
    EXPECT_EQ(still_set, 3);
    EXPECT_FALSE(std::filesystem::exists("account.jnl"));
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
// record changes, and a run that says it succeeded has reset them all. The
// export file either keeps what it held or holds the whole export, and no
// account is reset unless the whole export is in place.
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

  // The whole export, from the records in index order.
  std::string whole_export;
  for (const auto& record : original)
    whole_export += std::string(reinterpret_cast<const char*>(record.data())) + "," +
                    std::to_string(load_s32(&record[190])) + "\r\n";
  const std::string last_month = "last month\r\n";

  auto fresh_run = [&](uint64_t nth) {
    std::filesystem::remove("account.idx");
    std::filesystem::remove("account.dat");
    write_accounts(accounts);
    std::ofstream("out.txt", std::ios::binary) << last_month;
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
    const std::string exported = read_file("out.txt");
    EXPECT_TRUE(exported == last_month || exported == whole_export) << exported;
    if (reset > 0) {
      EXPECT_EQ(exported, whole_export);
    }
    if (status == 0) {
      EXPECT_EQ(reset, now.size());
      EXPECT_EQ(exported, whole_export);
    }
    // Nothing left beside it: the database, the export.
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(".")) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 3u);
    if (HasFailure()) return;
  }
}

}  // namespace

namespace {

// The reset killed at every file operation of a run (a real kill, in a
// child process), then the same questions answered again: the accounts are
// either all as they were or all reset, never half; and when the reset had
// not finished, the export made again equals the one made before.
TEST_F(AcctinfoTest, AResetKilledAnywhereIsAllOrNothing) {
  std::vector<Account> accounts;
  for (int i = 0; i < 25; ++i) {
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
  std::vector<std::vector<uint8_t>> zeroed = original;
  for (auto& record : zeroed) {
    store_u32(&record[190], 0);
    store_u32(&record[198], 0);
  }
  std::string whole_export;
  for (const auto& record : original)
    whole_export += std::string(reinterpret_cast<const char*>(record.data())) + "," +
                    std::to_string(load_s32(&record[190])) + "\r\n";
  const char* const answers[] = {"out.txt", "c", "1", "12", "0", "y"};
  auto ask = [&] {
    screen_session_end();
    for (const char* a : answers) console_script_line(a);
  };
  const char* const files[] = {"account.idx", "account.dat", "account.jnl", "out.txt"};
  auto keep = [&] {
    std::vector<std::pair<bool, std::string>> kept;
    for (const char* f : files) kept.emplace_back(std::filesystem::exists(f), read_file(f));
    return kept;
  };
  auto put_back = [&](const std::vector<std::pair<bool, std::string>>& kept) {
    // Written over in place: the journal knows its pair's files as files,
    // not by name.
    for (size_t i = 0; i < kept.size(); ++i) {
      if (kept[i].first)
        std::ofstream(files[i], std::ios::binary | std::ios::trunc) << kept[i].second;
      else
        std::filesystem::remove(files[i]);
    }
  };

  int kills = 0, rolled_back = 0;
  bool killed = true;
  for (uint64_t nth = 1; killed; ++nth) {
    SCOPED_TRACE("killed at file operation " + std::to_string(nth));
    std::filesystem::remove("account.idx");
    std::filesystem::remove("account.dat");
    write_accounts(accounts);
    std::ofstream("out.txt", std::ios::binary) << "last month\r\n";
    ask();
    const FixtureChildRun child = fixture_run_child(
        [nth] {
          file_fault_arm(nth, FAULT_KILL);
          return acctinfo_run();
        },
        {});
    console_script_end();
    console_script_begin();
    killed = child.exit_status == -1;
    kills += killed;
    const auto crashed = keep();
    rolled_back += crashed[2].first;

    // The counters as the next suite program finds them.
    std::string said;
    ASSERT_GE(journal_recover("account.idx", "account.dat", &said), 0) << said;
    const std::vector<std::vector<uint8_t>> found = read_accounts();
    const bool as_before = found == original;
    ASSERT_TRUE(as_before || found == zeroed) << "half the accounts reset";
    if (!killed) {
      EXPECT_TRUE(found == zeroed);
    }
    const std::string first_export = read_file("out.txt");
    if (!as_before) {
      EXPECT_EQ(first_export, whole_export);
    }

    // The same questions again, from the files as the kill left them.
    put_back(crashed);
    ask();
    EXPECT_EQ(acctinfo_run(), 0);
    if (as_before) {
      EXPECT_EQ(read_file("out.txt"), whole_export);
    }
    EXPECT_TRUE(read_accounts() == zeroed);
    EXPECT_FALSE(std::filesystem::exists("account.jnl"));
    if (HasFailure()) return;
  }
  EXPECT_GT(kills, 30);
  EXPECT_GT(rolled_back, 0) << "no kill fell inside the reset's change";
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

namespace {

// "same", or where two files' bytes first differ (a dump of whole files
// reads badly).
std::string difference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return "same";
  return "first difference at offset " + std::to_string(at);
}

// `count` copies of ALICE named prefix 0, prefix 1, ...
std::vector<Account> numbered(const std::string& prefix, int count) {
  std::vector<Account> accounts(count, ALICE);
  for (int i = 0; i < count; ++i) accounts[i].name = prefix + std::to_string(i);
  return accounts;
}

// The reset with an export that cannot be written: /dev/full takes the
// file's creation and fails every write, as a full disk does. A few lines
// stay in the text file's buffer until it is flushed; many fail while the
// walk is still going. Either way no month may be zeroed, since none of the
// figures reached the export.
TEST_F(AcctinfoTest, ExportThatCannotBeWrittenResetsNothing) {
  for (int accounts : {2, 300}) {
    SCOPED_TRACE(accounts);
    std::filesystem::remove("account.idx");
    std::filesystem::remove("account.dat");
    write_accounts(numbered("Caller ", accounts));
    const std::string data_before = read_file("account.dat");
    screen_session_end();
    EXPECT_NE(run({"/dev/full", "c", "1", "2", "3", "12", "14", "0", "y"}), 0);
    EXPECT_EQ(difference(read_file("account.dat"), data_before), "same");
    // The second message scrolled the first up a row.
    EXPECT_EQ(trimmed(row(22)), "Error writing text file /dev/full: No space left on device");
    EXPECT_EQ(trimmed(row(23)), "LOGONS and ACCESS TIME not reset: the export is not complete");
  }
}

// account.dat laid out from the file format: each record its 2-byte length
// word and its bytes, one after another. Returns each record's position.
std::vector<int32_t> write_data_file(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> positions;
  for (const auto& r : records) {
    positions.push_back(static_cast<int32_t>(bytes.size()));
    bytes.push_back(static_cast<uint8_t>(r.size()));
    bytes.push_back(static_cast<uint8_t>(r.size() >> 8));
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  EXPECT_TRUE(fixture_write_file("account.dat", bytes));
  return positions;
}

// account.idx laid out from the file format over `entries` (key text,
// record position): leaves of `per_leaf` entries under one root.
std::vector<uint8_t> index_image(const std::vector<std::pair<std::string, int32_t>>& entries,
                                 int per_leaf) {
  std::vector<FixtureEntry> fixture;
  for (const auto& [text, position] : entries)
    fixture.push_back({fixture_text_key(text.c_str()), position});
  FixtureImage image = fixture_build(fixture_tree_from_entries(512, fixture, per_leaf, 64));
  EXPECT_EQ(image.error, "");
  return image.bytes;
}

// The data file with the two monthly counters of the records at `positions`
// zeroed, computed from the layout (counters at 190 and 198 of the data,
// which follows the 2-byte length word).
std::string with_counters_zeroed(std::string data, const std::vector<int32_t>& positions) {
  for (int32_t p : positions) {
    data.replace(static_cast<size_t>(p) + 2 + 190, 4, std::string(4, '\0'));
    data.replace(static_cast<size_t>(p) + 2 + 198, 4, std::string(4, '\0'));
  }
  return data;
}

// An index entry that does not lead to its own account's record is never
// written through: its record's stored length must be an account record's
// and its user name must be the entry's key as the index compares keys
// (A-Z case-blind), or the record stays as it is, the account is counted as
// not reset and named.
TEST_F(AcctinfoTest, ResetRewritesOnlyTheRecordItsEntryNames) {
  Account bob = ALICE;
  bob.name = "Bob";
  // Record 0 is Alice at 0, record 1 Bob at 622. An entry at 464 points
  // into Alice's record, at her access level (data offset 462): that word
  // is read as the stored length, and what follows it as the account.
  struct Case {
    const char* what;
    int16_t alice_access;
    std::vector<std::pair<std::string, int32_t>> entries;
    const char* not_reset;          // the entry named as not reset; null: none
    std::vector<int32_t> reset_at;  // records whose counters are zeroed
  } cases[] = {
      {"inside a record, a length of 255", 255,
       {{"Alice Admin", 0}, {"Bob", 622}, {"Carol", 464}}, "Carol", {0, 622}},
      {"inside a record, a length of 620", 620,
       {{"Alice Admin", 0}, {"Bob", 622}, {"Carol", 464}}, "Carol", {0, 622}},
      {"at another account's record", 12, {{"Aaron", 622}, {"Alice Admin", 0}}, "Aaron", {0}},
      {"case differs only", 12, {{"ALICE ADMIN", 0}, {"bob", 622}}, nullptr, {0, 622}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Account alice = ALICE;
    alice.access = c.alice_access;
    std::vector<int32_t> at = write_data_file({account_bytes(alice), account_bytes(bob)});
    ASSERT_EQ(at, (std::vector<int32_t>{0, 622}));
    ASSERT_TRUE(fixture_write_file("account.idx", index_image(c.entries, 4)));
    const std::string data_before = read_file("account.dat");
    screen_session_end();
    testing::internal::CaptureStderr();
    int status = run({"", "y"});
    const std::string errors = testing::internal::GetCapturedStderr();
    if (c.not_reset == nullptr) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(row(23).find("Accounts that could not be reset: 1"), std::string::npos) << row(23);
      EXPECT_NE(errors.find(std::string("\"") + c.not_reset + "\""), std::string::npos) << errors;
    }
    // The accounts' own counters zeroed through their own entries, and not
    // one other byte changed.
    EXPECT_EQ(difference(read_file("account.dat"), with_counters_zeroed(data_before, c.reset_at)),
              "same");
  }
}

// A walk that loses its place is damage, not the end. 30 accounts ACCT00 to
// ACCT29 in leaves of four under one root, whose separators are the first
// key of every leaf but the first (ACCT04, ACCT08, ACCT12, ...). One byte
// changes ACCT12 into ACCT1/ ('/' comes before the digits), still in order
// between ACCT08 and ACCT16: searches for ACCT10 and ACCT11 now go to the
// leaf that begins with ACCT12. The walk steps from ACCT09 to ACCT10 inside
// their leaf, then cannot find ACCT10 again: 11 accounts read, 19 never
// reached. The reset cannot find ACCT10 either, so it resets ten and
// reports the other twenty as not reset.
TEST_F(AcctinfoTest, WalkThatLosesItsPlaceIsDamage) {
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::pair<std::string, int32_t>> entries;
  for (int i = 0; i < 30; ++i) {
    Account a = ALICE;
    a.name = (i < 10 ? "ACCT0" : "ACCT") + std::to_string(i);
    records.push_back(account_bytes(a));
    entries.push_back({a.name, i * 622});
  }
  std::vector<uint8_t> index = index_image(entries, 4);
  const size_t root = fixture_block_offset(512, 1);
  const std::string separator = fixture_text_key("ACCT12");
  auto found = std::search(index.begin() + root, index.begin() + root + 512, separator.begin(),
                           separator.end());
  ASSERT_NE(found, index.begin() + root + 512);
  found[5] = '/';

  std::vector<int32_t> reached;
  for (int i = 0; i < 10; ++i) reached.push_back(i * 622);
  struct Case {
    const char* what;
    std::initializer_list<std::string> answers;
    bool exports;
    std::vector<int32_t> reset_at;
  } cases[] = {
      {"export", {"out.txt", "s", "1", "0", "n"}, true, {}},
      {"reset", {"", "y"}, false, reached},
      // The export is not whole, so nothing may be reset.
      {"export and reset", {"out.txt", "s", "1", "0", "y"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_data_file(records);
    ASSERT_TRUE(fixture_write_file("account.idx", index));
    std::ofstream("out.txt", std::ios::binary) << "last month\r\n";
    const std::string data_before = read_file("account.dat");
    screen_session_end();
    testing::internal::CaptureStderr();
    for (const std::string& a : c.answers) console_script_line(a.c_str());
    int status = acctinfo_run();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(errors.find("damaged after 11 records"), std::string::npos) << errors;
    EXPECT_NE(errors.find("19 accounts never reached"), std::string::npos) << errors;
    if (!c.exports) {
      EXPECT_NE(errors.find("\"ACCT10\" not reset: its index entry cannot be found again"),
                std::string::npos)
          << errors;
    }
    if (c.exports) {
      // An export of some accounts would pass for all of them: the file
      // named keeps what it held.
      EXPECT_EQ(read_file("out.txt"), "last month\r\n");
    } else {
      EXPECT_NE(row(23).find("Accounts that could not be reset: 20"), std::string::npos) << row(23);
    }
    EXPECT_EQ(difference(read_file("account.dat"), with_counters_zeroed(data_before, c.reset_at)),
              "same");
  }
}

// A process that holds one of the database files' locks until told to go.
struct LockHolder {
  pid_t pid = -1;
  int release = -1;
  bool taken = false;
};

LockHolder hold_lock(const char* path, FileLockKind kind) {
  LockHolder holder;
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return holder;
  holder.pid = fork();
  if (holder.pid == 0) {
    close(ready[0]);
    close(release[1]);
    FileLock lock;
    char name[64];
    char answer = file_lock_take(path, kind, &lock, name, sizeof name) == 1 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    if (read(release[0], &answer, 1) < 0) _exit(1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char answer = 'n';
  holder.taken = holder.pid > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  holder.release = release[1];
  return holder;
}

void let_go(LockHolder* holder) {
  if (holder->release >= 0) close(holder->release);  // the holder's read ends
  if (holder->pid > 0) waitpid(holder->pid, nullptr, 0);
}

// Another program of the suite holding the database: the reset needs it
// alone and an export needs it unchanged while it reads, so either stops
// before writing anything and names the holder. Readers share it.
TEST_F(AcctinfoTest, DatabaseHeldByAnotherProgramIsLeftAlone) {
  struct Case {
    const char* what;
    const char* file;
    FileLockKind held;
    std::initializer_list<std::string> answers;
    bool runs;
  } cases[] = {
      {"a reader keeps the reset out", "account.dat", LOCK_SHARED, {"", "y"}, false},
      {"a reader keeps an export with the reset out", "account.idx", LOCK_SHARED,
       {"out.txt", "s", "1", "0", "y"}, false},
      {"a writer keeps an export out", "account.idx", LOCK_EXCLUSIVE,
       {"out.txt", "s", "1", "0", "n"}, false},
      {"two readers", "account.dat", LOCK_SHARED, {"out.txt", "s", "1", "0", "n"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("out.txt");
    write_accounts({ALICE});
    const std::string data_before = read_file("account.dat");
    LockHolder holder = hold_lock(c.file, c.held);
    ASSERT_TRUE(holder.taken);
    screen_session_end();
    int status = run(c.answers);
    let_go(&holder);
    if (c.runs) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(read_file("out.txt"), "Alice Admin\r\n");
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(row(10).find(std::string(c.file) + " is in use by"), std::string::npos) << row(10);
      EXPECT_NE(row(10).find("(pid " + std::to_string(holder.pid) + ")"), std::string::npos)
          << row(10);
      EXPECT_FALSE(std::filesystem::exists("out.txt"));
    }
    EXPECT_EQ(difference(read_file("account.dat"), data_before), "same");
  }
}

// acctinfo in a child process with these answers (fixture_run_child).
std::function<int()> acctinfo_answering(std::vector<std::string> answers) {
  return [answers] {
    for (const std::string& a : answers) console_script_line(a.c_str());
    return acctinfo_run();
  };
}

// A board nobody may write, files and directory: the export (into a
// folder that may be written) reads it as any other, as neither file is
// opened for writing; the reset, which would have to write, is refused
// before anything is read.
TEST_F(AcctinfoTest, BoardThatMayNotBeWrittenIsExportedButNotReset) {
  write_accounts({ALICE});
  const std::string data_before = read_file("account.dat");
  ASSERT_EQ(mkdir("exports", 0777), 0);
  ASSERT_EQ(chmod("exports", 0777), 0);
  ASSERT_EQ(chmod("account.idx", 0444), 0);
  ASSERT_EQ(chmod("account.dat", 0444), 0);
  ASSERT_EQ(chmod(".", 0555), 0);
  FixtureChildOptions options;
  options.unprivileged = true;  // as root, the child runs as a plain user
  FixtureChildRun exported = fixture_run_child(
      acctinfo_answering({"exports/out.txt", "c", "1", "12", "0", "n"}), options);
  FixtureChildRun reset = fixture_run_child(acctinfo_answering({"", "y"}), options);
  ASSERT_EQ(chmod(".", 0700), 0);
  EXPECT_EQ(exported.exit_status, 0) << exported.err;
  EXPECT_EQ(read_file("exports/out.txt"), "Alice Admin,3\r\n");
  EXPECT_NE(reset.exit_status, 0);
  EXPECT_EQ(read_file("account.dat"), data_before);
}

// Another program (the host, which takes no locks) adds accounts while the
// export is held up by a full pipe: half way through the walk (an export
// larger than the text file's 64 KiB buffer), or, with a smaller one, once
// the walk is over and the export is going out. The export ends non-zero
// and says the database changed while it was read, writes nothing to the
// database, and with the reset chosen resets nothing, as the export may
// lack accounts (a reset after the walk would zero the newcomers' figures,
// which no export holds).
TEST_F(AcctinfoTest, DatabaseChangedWhileReadIsReported) {
  std::vector<FixtureRecord> more;
  for (const Account& a : numbered("Newcomer ", 500)) more.push_back({a.name, account_bytes(a)});
  const struct Case {
    int accounts;
    const char* reset;
  } cases[] = {{2000, "n"}, {2000, "y"}, {600, "y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.accounts) + " accounts, reset " + c.reset);
    std::filesystem::remove("account.idx");
    std::filesystem::remove("account.dat");
    write_accounts(numbered("Caller ", c.accounts));
    FixtureBesideWriter beside = fixture_run_beside_writer(
        "account", acctinfo_answering({"/dev/stdout", "c", "1", "2", "3", "0", c.reset}), more,
        4096);
    ASSERT_TRUE(beside.added);
    ASSERT_TRUE(beside.run.stalled) << "the export ended before its output filled the pipe";
    EXPECT_NE(beside.run.exit_status, 0);
    EXPECT_NE(beside.run.err.find("changed while they were read"), std::string::npos)
        << beside.run.err;
    EXPECT_EQ(difference(beside.index_after, beside.index_left), "same");
    EXPECT_EQ(difference(beside.data_after, beside.data_left), "same");
  }
}

}  // namespace
