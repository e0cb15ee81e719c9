// End-to-end runs of maildump over small databases written through the
// record manager, in a fresh directory per test.
#include "tools/maildump/maildump.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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

struct Mail {
  std::string recipient;
  std::string sender;
  std::string subject;
  uint16_t date;
  uint16_t time;
  uint16_t new_flag;
  std::string body;
};

std::vector<uint8_t> mail_bytes(const Mail& m) {
  std::vector<uint8_t> r(EM_RECORD_BYTES, 0);
  std::memcpy(&r[0], m.recipient.data(), std::min<size_t>(m.recipient.size(), 31));
  std::memcpy(&r[32], m.sender.data(), std::min<size_t>(m.sender.size(), 31));
  std::memcpy(&r[64], m.subject.data(), std::min<size_t>(m.subject.size(), 53));
  store_u16(&r[118], m.date);
  store_u16(&r[120], m.time);
  store_u16(&r[122], m.new_flag);
  std::memcpy(&r[124], m.body.data(), std::min<size_t>(m.body.size(), 4095));
  return r;
}

using StoredRecord = FixtureRecord;

// Creates the database through the record manager, records in the order given.
void write_database(const std::vector<StoredRecord>& records) {
  ASSERT_TRUE(fixture_write_database("email", records));
}

void write_mail(const std::vector<Mail>& mails) {
  std::vector<StoredRecord> records;
  for (const Mail& m : mails) records.push_back({m.recipient, mail_bytes(m)});
  write_database(records);
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string BANNER =
    "\n\n\nEmail Dump Utility\n\n"
    "Which user's mail to read [ENTER for all mail] ? ";

std::string head(const char* state, const char* to, const char* from, const char* subject,
                 const char* time) {
  char text[512];
  std::snprintf(text, sizeof text, "\n\n%s To: %s\nFrom: %s\nSubject: %s\nTime: %s\n", state, to,
                from, subject, time);
  return text;
}

// Days from 1 January 1900 (day 1), 1900 counted as a leap year; packed
// times as hour * 128 + minute.
constexpr uint16_t MAY_7_1991 = 33365;
constexpr uint16_t JAN_1_2000 = 36526;
constexpr uint16_t AT_14_03 = 14 * 128 + 3;
constexpr uint16_t AT_09_30 = 9 * 128 + 30;

class MaildumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/maildump_test.XXXXXX";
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
  // Runs with `answer` typed (none queued: input has ended).
  int run(const char* answer) {
    if (answer != nullptr) console_script_line(answer);
    testing::internal::CaptureStderr();
    int status = maildump_run();
    errors_ = testing::internal::GetCapturedStderr();
    output_ = console_script_output();
    return status;
  }
  std::filesystem::path dir_, old_dir_;
  std::string output_, errors_;
};

const Mail TO_BOB_1{"Bob", "Alice", "Lunch", MAY_7_1991, AT_14_03, 0, "Hi\r\rBye"};
const Mail TO_BOB_2{"Bob", "Carl", "Y2K", JAN_1_2000, AT_09_30, 5, "Trailing\r"};
const Mail TO_ALICE{"alice", "Bob", "Re: Lunch", MAY_7_1991, 0, 1, ""};

TEST_F(MaildumpTest, EnterListsAllMailInIndexOrder) {
  write_mail({TO_BOB_1, TO_ALICE, TO_BOB_2});
  EXPECT_EQ(run(""), 0) << errors_;
  EXPECT_EQ(errors_, "");
  EXPECT_EQ(output_, BANNER +
                         head("New Mail", "alice", "Bob", "Re: Lunch", "05/07/91 00:00") +
                         head("Old Mail", "Bob", "Alice", "Lunch", "05/07/91 14:03") +
                         "Hi\n\nBye\n" +
                         head("New Mail", "Bob", "Carl", "Y2K", "01/01/100 09:30") +
                         "Trailing\n");
}

TEST_F(MaildumpTest, EndOfInputAtTheQuestionListsAllMail) {
  write_mail({TO_ALICE});
  EXPECT_EQ(run(nullptr), 0);
  EXPECT_EQ(output_, BANNER + head("New Mail", "alice", "Bob", "Re: Lunch", "05/07/91 00:00"));
}

TEST_F(MaildumpTest, NameInAnotherCaseFindsThatUsersMail) {
  write_mail({TO_BOB_1, TO_ALICE, TO_BOB_2});
  EXPECT_EQ(run("bOB"), 0);
  EXPECT_EQ(output_, BANNER + head("Old Mail", "Bob", "Alice", "Lunch", "05/07/91 14:03") +
                         "Hi\n\nBye\n" +
                         head("New Mail", "Bob", "Carl", "Y2K", "01/01/100 09:30") +
                         "Trailing\n");
}

TEST_F(MaildumpTest, OneUserStopsAtTheFirstMessageToSomeoneElse) {
  // Three entries under the key Bob; the middle record is addressed to
  // someone else, so the third is never reached.
  Mail other{"Robert", "X", "middle", 1, 0, 0, ""};
  Mail later{"Bob", "X", "beyond", 1, 0, 0, ""};
  write_database({{"Bob", mail_bytes(TO_BOB_1)}, {"Bob", mail_bytes(other)},
                  {"Bob", mail_bytes(later)}});
  EXPECT_EQ(run("BOB"), 0);
  EXPECT_EQ(output_, BANNER + head("Old Mail", "Bob", "Alice", "Lunch", "05/07/91 14:03") +
                         "Hi\n\nBye\n");
}

TEST_F(MaildumpTest, NoMailTexts) {
  write_mail({TO_ALICE});
  EXPECT_EQ(run("Zed"), 0);
  EXPECT_EQ(output_, BANNER + "\nNo mail for that user.");

  std::filesystem::remove("email.idx");
  std::filesystem::remove("email.dat");
  write_mail({});
  console_script_output_clear();
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(output_, BANNER + "\nNo email found.");
}

TEST_F(MaildumpTest, LongNameIsCutTo31Characters) {
  const std::string name31(31, 'n');
  Mail m{name31, "S", "T", 1, 0, 0, "body"};
  write_mail({m});
  EXPECT_EQ(run((name31 + "EXTRA_TYPED").c_str()), 0);
  EXPECT_EQ(output_, BANNER + head("Old Mail", name31.c_str(), "S", "T", "01/01/00 00:00") +
                         "body\n");
}

TEST_F(MaildumpTest, DayOutsideTheCalendarShowsZeroDate) {
  Mail m{"A", "S", "T", 0, AT_14_03, 0, ""};
  write_mail({m});
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(output_, BANNER + head("Old Mail", "A", "S", "T", "00/00/00 14:03"));
}

TEST_F(MaildumpTest, ShortRecordGivesCutFields) {
  // 40 bytes: the recipient, and a sender cut by the record's end; the
  // longer record before it must not show through.
  Mail full{"A", std::string(31, 'Q'), std::string(50, 'W'), 1, 0, 0, "long body"};
  std::vector<uint8_t> cut(40, 0);
  std::memcpy(&cut[0], "B", 1);
  std::memcpy(&cut[32], "Sender12", 8);  // no terminator within the record
  write_database({{"A", mail_bytes(full)}, {"B", cut}});
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(output_, BANNER +
                         head("Old Mail", "A", std::string(31, 'Q').c_str(),
                              std::string(50, 'W').c_str(), "01/01/00 00:00") +
                         "long body\n" + head("Old Mail", "B", "Sender12", "", "00/00/00 00:00"));
}

TEST_F(MaildumpTest, MissingDatabaseIsReported) {
  EXPECT_NE(run(""), 0);
  EXPECT_NE(errors_.find("email.idx"), std::string::npos) << errors_;
  EXPECT_EQ(output_.find("No email found"), std::string::npos);
}

TEST_F(MaildumpTest, MissingDataFileIsReported) {
  write_mail({TO_ALICE});
  std::filesystem::remove("email.dat");
  EXPECT_NE(run(""), 0);
  EXPECT_NE(errors_.find("email.dat"), std::string::npos) << errors_;
  EXPECT_EQ(output_.find("No email found"), std::string::npos);
}

TEST_F(MaildumpTest, EntriesOutOfOrderStopTheWalkWithAMessage) {
  Mail m{"x", "S", "T", 1, 0, 0, ""};
  write_database({{"KEY_A", mail_bytes(m)}, {"KEY_M", mail_bytes(m)}, {"KEY_Z", mail_bytes(m)}});
  std::string bytes = read_file("email.idx");
  size_t at = bytes.find("KEY_Z");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 5, "KEY_B");
  std::ofstream("email.idx", std::ios::binary) << bytes;
  EXPECT_NE(run(""), 0);
  EXPECT_NE(errors_.find("email.idx"), std::string::npos) << errors_;
}

// Runs `body` with standard input at its end and standard output on a
// pseudo-terminal (raw, so line ends pass unchanged); returns what the
// terminal received.
std::string on_terminal(const std::function<void()>& body) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  fflush(stdout);
  int saved_out = dup(1), saved_in = dup(0);
  int nothing = open("/dev/null", O_RDONLY);
  dup2(slave, 1);
  dup2(nothing, 0);
  body();
  fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_in, 0);
  close(saved_out);
  close(saved_in);
  close(nothing);
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string received;
  char chunk[4096];
  for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) received.append(chunk, n);
  close(slave);
  close(master);
  return received;
}

TEST_F(MaildumpTest, StoredControlBytesShowAsGlyphsOnATerminal) {
  Mail m{"A\x7f", "Mal\x1b]0;x\x07", "S\x9b", 1, 0, 0, "one\x1b[2Jtwo\r\x7f"};
  write_mail({m});
  console_script_end();  // the real standard input and output
  int status = -1;
  std::string shown = on_terminal([&] { status = maildump_run(); });
  ASSERT_EQ(status, 0);
  // ESC U+2190, BEL U+2022, 9Bh U+00A2, 7Fh U+2302; line ends as written.
  EXPECT_NE(shown.find("\n\nOld Mail To: A\xE2\x8C\x82"
                       "\nFrom: Mal\xE2\x86\x90]0;x\xE2\x80\xA2\nSubject: S\xC2\xA2\nTime: "),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\none\xE2\x86\x90[2Jtwo\n\xE2\x8C\x82\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

TEST_F(MaildumpTest, StoredControlBytesGoOutAsStoredToAPipe) {
  Mail m{"A", "Mal\x1b]0;x\x07", "S", 1, 0, 0, "one\x1b[2Jtwo"};
  write_mail({m});
  EXPECT_EQ(run(""), 0);
  EXPECT_NE(output_.find("\nFrom: Mal\x1b]0;x\x07\n"), std::string::npos);
  EXPECT_NE(output_.find("\none\x1b[2Jtwo\n"), std::string::npos);
}

}  // namespace

namespace {

// Body lines are written whole, however long, one output line per stored
// line; a body that fills its slot without a terminator ends at the slot.
TEST_F(MaildumpTest, BodyLinesAreWrittenWhole) {
  const std::string long_line(4095, 'L');
  struct Case {
    const char* name;
    std::string body;
    std::string lines;
  } cases[] = {
      {"empty lines between", "Hi\r\r\rBye", "Hi\n\n\nBye\n"},
      {"leading carriage return", "\rtext", "\ntext\n"},
      {"only carriage returns", "\r\r", "\n\n"},
      {"longest line, unwrapped", long_line, long_line + "\n"},
      {"line after a long one", std::string(200, 'w') + "\rend", std::string(200, 'w') + "\nend\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("email.idx");
    std::filesystem::remove("email.dat");
    console_script_output_clear();
    write_mail({{"A", "S", "T", 1, 0, 0, c.body}});
    ASSERT_EQ(run(""), 0);
    EXPECT_EQ(output_, BANNER + head("Old Mail", "A", "S", "T", "01/01/00 00:00") + c.lines);
  }

  // All 4096 bytes of the slot used, no terminator: the whole slot is the
  // last line and nothing after the record shows.
  std::vector<uint8_t> full = mail_bytes({"A", "S", "T", 1, 0, 0, ""});
  std::memset(&full[124], 'F', 4096);
  std::filesystem::remove("email.idx");
  std::filesystem::remove("email.dat");
  console_script_output_clear();
  write_database({{"A", full}});
  ASSERT_EQ(run(""), 0);
  EXPECT_EQ(output_, BANNER + head("Old Mail", "A", "S", "T", "01/01/00 00:00") +
                         std::string(4096, 'F') + "\n");
}

// Bodies of every length from a line to the whole slot, with a carriage
// return every 70 characters, each shown whole after the messages before
// it; the record after a long body shows as itself.
TEST_F(MaildumpTest, BodiesOfEveryLengthAreShownWhole) {
  std::vector<size_t> lengths = {1, 69, 70, 71, 800, 1023, 1024, 1025, 2500, 3000, 4094, 4095};
  for (size_t n = 1850; n <= 2100; ++n) lengths.push_back(n);
  std::vector<StoredRecord> records;
  std::string expected = BANNER;
  int number = 0;
  for (size_t n : lengths) {
    std::string body;
    std::string lines;
    for (size_t i = 0; i < n; ++i) {
      const bool line_end = i % 70 == 69;
      body += line_end ? '\r' : static_cast<char>('a' + (i + n) % 26);
      lines += line_end ? '\n' : body.back();
    }
    if (body.back() != '\r') lines += '\n';
    char name[16];
    std::snprintf(name, sizeof name, "R%04d", number++);
    records.push_back({name, mail_bytes({name, "S", "T", 1, 0, 0, body})});
    expected += head("Old Mail", name, "S", "T", "01/01/00 00:00") + lines;
  }
  write_database(records);
  ASSERT_EQ(run(""), 0);
  EXPECT_EQ(output_.size(), expected.size());
  EXPECT_TRUE(output_ == expected);
  // One user's mail is read the same way.
  console_script_output_clear();
  ASSERT_EQ(run("r0162"), 0);
  const size_t first = expected.find(head("Old Mail", "R0162", "S", "T", "01/01/00 00:00"));
  const size_t next = expected.find(head("Old Mail", "R0163", "S", "T", "01/01/00 00:00"));
  EXPECT_TRUE(output_ == BANNER + expected.substr(first, next - first));
}

}  // namespace

namespace {

// The message to recipient i in the databases below: a name of 26
// characters (so that a leaf holds about a dozen entries and a walk touches
// more blocks than the 20 buffers hold) and a body that makes the listing
// many times larger than a pipe.
std::string recipient(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "MAIL-RECIPIENT-NUMBER-%04d", i);
  return text;
}
Mail numbered_mail(int i) {
  return {recipient(i), "Sender", "Subject", MAY_7_1991, AT_09_30, 0, std::string(150, 'b')};
}
std::vector<StoredRecord> numbered_mails(int count) {
  std::vector<StoredRecord> records;
  for (int i = 0; i < count; ++i) records.push_back({recipient(i), mail_bytes(numbered_mail(i))});
  return records;
}

size_t shown_messages(const std::string& output) {
  size_t messages = 0;
  for (size_t at = output.find(" To: "); at != std::string::npos; at = output.find(" To: ", at + 1))
    ++messages;
  return messages;
}

// All mail: the answer is the end of standard input.
int all_mail_in_child() {
  console_script_end();  // the child's real standard input and output
  int nothing = open("/dev/null", O_RDONLY);
  dup2(nothing, 0);
  return maildump_run();
}

// Shown while another program adds 500 messages, the mail database must be
// left exactly as that program left it, and the listing said to be perhaps
// incomplete; without the other program every message is shown and nothing
// is said. The listing is held up after about 250 of its 600 messages, when
// its 20 buffers no longer hold the header block.
TEST_F(MaildumpTest, ShownWhileAnotherProgramAddsMailTheFilesStayAsThatProgramLeftThem) {
  write_database(numbered_mails(600));
  std::vector<StoredRecord> more;
  for (int i = 0; i < 500; ++i)
    more.push_back({recipient((i * 7) % 600) + "-NEW", mail_bytes(numbered_mail(i))});
  for (bool other_program : {false, true}) {
    SCOPED_TRACE(other_program ? "another program adds mail" : "nobody else writes");
    FixtureBesideWriter beside = fixture_run_beside_writer(
        "email", all_mail_in_child, other_program ? more : std::vector<StoredRecord>{}, 65536);
    ASSERT_TRUE(beside.added);
    ASSERT_TRUE(beside.run.stalled) << "the listing ended before its output filled the pipe";
    EXPECT_EQ(beside.index_after, beside.index_left);
    EXPECT_EQ(beside.data_after, beside.data_left);
    if (other_program) {
      EXPECT_NE(beside.run.exit_status, 0);
      EXPECT_NE(beside.run.err.find("changed while they were read"), std::string::npos)
          << beside.run.err;
    } else {
      EXPECT_EQ(beside.run.exit_status, 0) << beside.run.err;
      EXPECT_EQ(beside.run.err, "");
      EXPECT_EQ(shown_messages(beside.run.out), 600u);
    }
  }
}

// A board nobody may write, files and directory, is shown as any other.
TEST_F(MaildumpTest, BoardThatMayNotBeWrittenIsShown) {
  write_mail({TO_BOB_1, TO_ALICE});
  const std::vector<uint8_t> index_before = fixture_read_file("email.idx");
  ASSERT_EQ(chmod("email.idx", 0444), 0);
  ASSERT_EQ(chmod("email.dat", 0444), 0);
  ASSERT_EQ(chmod(".", 0555), 0);
  FixtureChildOptions options;
  options.unprivileged = true;
  FixtureChildRun run = fixture_run_child(all_mail_in_child, options);
  ASSERT_EQ(chmod(".", 0700), 0);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(shown_messages(run.out), 2u);
  EXPECT_EQ(fixture_read_file("email.idx"), index_before);
}

// The separator damage of the downloads dump, in the mail index: 300
// messages laid out from the file format in 30 leaves of ten, six leaves
// under each of five branch nodes; the separator in front of leaf 16
// (recipient 160) is changed to read 169, so that the walk finds messages 0
// to 160 again and steps on to 161, but cannot find 161 again: 162 messages
// are shown, and the damage is said to be damage, not the end of the mail.
TEST_F(MaildumpTest, SeparatorThatSendsTheSearchToTheWrongLeafIsDamageAfter162Messages) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> records;
  for (const StoredRecord& r : numbered_mails(300)) records.push_back({r.key, r.bytes});
  FixtureImage image = fixture_lay_out_database("email", records, 10, 6);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.blocks.size(), 3u);
  const size_t key = fixture_key_offset(image.bytes, 512, image.blocks[1][2], 3, false);
  ASSERT_EQ(std::string(image.bytes.begin() + key, image.bytes.begin() + key + 26), recipient(160));
  image.bytes[key + 25] = '9';
  ASSERT_TRUE(fixture_write_file("email.idx", image.bytes));

  EXPECT_NE(run(""), 0);
  EXPECT_EQ(shown_messages(output_), 162u);
  EXPECT_NE(output_.find(recipient(161)), std::string::npos);
  EXPECT_EQ(output_.find(recipient(162)), std::string::npos);
  EXPECT_NE(errors_.find("email.idx: the index is damaged after 162 records"), std::string::npos)
      << errors_;
}

// Another of the suite's programs changing the mail (an exclusive lock)
// keeps maildump out before it asks anything.
TEST_F(MaildumpTest, MailLockedForChangingIsNotShown) {
  write_mail({TO_BOB_1});
  FixtureLockHolder writer = fixture_hold_lock("email.dat", LOCK_EXCLUSIVE);
  ASSERT_TRUE(writer.held);
  EXPECT_NE(run(""), 0);
  fixture_release_lock(&writer);
  EXPECT_EQ(output_, "");
  EXPECT_NE(errors_.find("maildump: email.dat: in use by "), std::string::npos) << errors_;
  EXPECT_EQ(run(""), 0) << errors_;
}

}  // namespace
