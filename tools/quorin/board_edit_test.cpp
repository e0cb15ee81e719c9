// The accounts' and the mail's edits on a small board: each change read
// back byte for byte (the expected bytes made here from the layout's
// offsets), held sound by the checker and read by the DOS programs; every
// refusal leaves the files as they were; a change killed half way is
// rolled back whole; passwords are shown only when asked for.
#include "tools/quorin/board_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/catalogue.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "screen/screen.h"
#include "store/index/index.h"
#include "store/record/testing/record_fixture.h"
#include "tools/acctinfo/acctinfo.h"
#include "tools/maildump/maildump.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/database_fixture.h"

namespace {

// Days from 1 January 1900 (day 1), 1900 counted as a leap year.
constexpr uint16_t DEC_25_1985 = 31406;
// A stored day counts from 1 January 1900 as day 1, so 7 May 1991 is 91 years of 365 days (33215),
// plus 23 leap days for 1900 to 1988, plus 127 for its place in the year: 33365. The extra day of
// 1900 is part of the count, and leaving it out would put these dates one day off.
constexpr uint16_t MAY_7_1991 = 33365;
constexpr uint16_t JUN_15_1960 = 22082;
constexpr uint16_t JAN_1_2000 = 36526;

// Writes text.size() + 1 bytes and leaves the rest of the slot as it was, which is what lets an
// expected record keep the tail of an older, longer text. The slot's size is not known here, so
// the caller must pass a text that fits with its terminator.
void put_text(std::vector<uint8_t>& r, size_t at, const std::string& text) {
  std::memcpy(r.data() + at, text.data(), text.size());
  r[at + text.size()] = 0;
}
// Low byte first: 33365 is 8255h and is stored as 55 82. A negative value must be cast to uint16_t
// by the caller, so that -7 becomes FFF9h and is stored as F9 FF.
void put16(std::vector<uint8_t>& r, size_t at, uint16_t v) {
  r[at] = v & 0xFF;
  r[at + 1] = v >> 8;
}
// Low byte first again: i = 0 takes bits 0 to 7, i = 3 takes bits 24 to 31, so 10 is stored as 0A
// 00 00 00.
void put32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = (v >> (8 * i)) & 0xFF;
}

// An account that has logged on, its host bytes and the bytes after its
// password's terminator not zero, so that keeping them shows.
std::vector<uint8_t> account(const std::string& name, const std::string& password,
                             int16_t level) {
  std::vector<uint8_t> r(AC_RECORD_BYTES, 0);
  // The marks go in before the fields, so a field written below wins wherever it covers one of
  // these offsets. Those that survive are bytes an edit has to carry over unchanged.
  for (size_t at : {175u, 186u, 206u, 300u, 461u, 464u, 470u, 507u}) r[at] = 0xA5;
  put_text(r, AC_USER_NAME_AT, name);
  put_text(r, AC_REAL_NAME_AT, name + " Realname");
  put_text(r, AC_CITY_AT, "Springfield");
  put_text(r, AC_PASSWORD_AT, password);
  // The tail needs the password, its terminator, "zq" and a second terminator, size + 4 bytes in
  // all, and the condition holds just when that fits the slot. For "secret" the tail starts at
  // byte 7 of the slot; a password too long for it goes without.
  if (password.size() + 3 < AC_PASSWORD_SIZE) put_text(r, AC_PASSWORD_AT + password.size() + 1, "zq");
  // Bits 0 to 3 hold type 0 and the bits above hold 3, so a type set by name can be seen to keep
  // the upper half (30h becomes 32h for type 2), while a type set by number replaces the whole
  // byte.
  r[AC_COMPUTER_TYPE_AT] = 0x30;  // IBM PC, bits above the type set
  put16(r, AC_LAST_LOGON_DATE_AT, MAY_7_1991);
  put16(r, AC_CREATION_DATE_AT, DEC_25_1985);
  put32(r, AC_TOTAL_LOGONS_AT, 10);
  put16(r, AC_ACCESS_LEVEL_AT, static_cast<uint16_t>(level));
  put_text(r, AC_ACCOUNT_NUMBER_AT, "A-1");
  return r;
}

// Builds a message with a fixed time and the given date. `unread` goes straight into the new-mail
// field: 1 is listed as "new", 0 as "read".
std::vector<uint8_t> mail(const std::string& to, const std::string& from,
                          const std::string& subject, uint16_t date, uint16_t unread,
                          const std::string& body) {
  std::vector<uint8_t> r(EM_RECORD_BYTES, 0);
  put_text(r, EM_RECIPIENT_AT, to);
  put_text(r, EM_SENDER_AT, from);
  put_text(r, EM_SUBJECT_AT, subject);
  put16(r, EM_DATE_SENT_AT, date);
  // A time is stored as hours times 128 plus minutes, so 09:30 is 1182. The listings below expect
  // "09:30" for each message.
  put16(r, EM_TIME_SENT_AT, 9 * 128 + 30);
  put16(r, EM_NEW_MAIL_AT, unread);
  put_text(r, EM_BODY_AT, body);
  return r;
}

// The key is the text at the very start of the record, read up to its first zero byte: the user
// name for an account, the recipient for a message. A record whose first slot is full and has no
// terminator cannot go through here; its key must be given by hand.
FixtureRecord keyed(const std::vector<uint8_t>& bytes) {
  return {std::string(reinterpret_cast<const char*>(bytes.data())), bytes};
}

// Both files of a pair, held whole. Comparing two of these shows a single changed byte in either
// file, so equality before and after an edit means nothing was written.
struct Files {
  std::string index, data;
  bool operator==(const Files& other) const { return index == other.index && data == other.data; }
};

// Gives each test a fresh database of three accounts and three messages. A test usually makes one
// edit, reads the records back through records() and record_of(), compares them with bytes built
// from alice_, bob_ or carl_, and then has expect_sound() check the pair's structure.
class BoardEditTest : public ScratchBoard {
 protected:
  void SetUp() override {
    // The base sets up the board first, as the databases are written onto it. The ASSERTs that
    // follow stop a test before its body if either pair cannot be made.
    ScratchBoard::SetUp();
    alice_ = account("Alice", "secret", 20);
    bob_ = account("Bob", "hunter2", 10);
    carl_ = account("Carl", "pw", 10);
    ASSERT_TRUE(fixture_write_database("account", {keyed(alice_), keyed(bob_), keyed(carl_)}));
    // The messages are written in another order than the index gives them: alice's comes last here
    // but first in a walk. One of the three is read, two are of 1985, and the recipient "alice"
    // differs in case from the account, so each filter picks a different set.
    ASSERT_TRUE(fixture_write_database(
        "email", {keyed(mail("Bob", "Alice", "Old read", DEC_25_1985, 0, "One\rTwo")),
                  keyed(mail("Bob", "Carl", "New", JAN_1_2000, 1, "Hi")),
                  keyed(mail("alice", "Bob", "Old new", DEC_25_1985, 1, "Yo"))}));
  }
  // The empty last member means no sink, so an edit gathers its text in EditResult::output, where
  // the tests look for it. The clock runs 0 years behind unless a test changes it.
  EditPair accounts() const { return {"account.idx", "account.dat", 0, "quorin user", {}}; }
  EditPair emails() const { return {"email.idx", "email.dat", 0, "quorin mail", {}}; }
  Files files(const char* name) {
    return {read_file(std::string(name) + ".idx"), read_file(std::string(name) + ".dat")};
  }
  // Reads the pair anew on each call, in index order, so it shows what is on disk after an edit. A
  // failed walk fails the test but still returns the records it gathered.
  std::vector<StoredRecord> records(const char* name) {
    bool ok = false;
    std::vector<StoredRecord> all =
        walk_database(std::string(name) + ".idx", std::string(name) + ".dat", &ok);
    EXPECT_TRUE(ok);
    return all;
  }
  // Returns the first record whose key is exactly this text, letter case included, or nullptr. The
  // pointer leads into `all`, so that vector must outlive it; where a call passes records()
  // directly, the result is copied by bytes_of() within the same expression.
  const StoredRecord* record_of(const std::vector<StoredRecord>& all, const std::string& key) {
    for (const StoredRecord& r : all)
      if (r.key == key) return &r;
    return nullptr;
  }
  // Dead bytes are those of the data file that no record covers. A removed record leaves 2 + its
  // record size, the 2 being the bytes stored ahead of it. The default of -1 checks soundness
  // without a figure, for tests where the count is not the point.
  void expect_sound(const char* name, int64_t dead_bytes = -1) {
    DbCheckSummary summary{};
    std::string said;
    EXPECT_EQ(check_pair(std::string(name) + ".idx", std::string(name) + ".dat", &summary, &said),
              0)
        << said;
    if (dead_bytes >= 0) {
      EXPECT_EQ(summary.dead_bytes, dead_bytes) << said;
    }
  }
  // acctinfo's export of the name, password, access level, total logons,
  // computer type, birthday and account number of every account that has
  // logged on.
  std::string acctinfo_export() {
    // The answers are queued before the program runs and are taken in order, so the list must
    // follow its prompts exactly. The first names the file that is read back at the end, and the
    // columns come out in the order described above.
    console_script_begin();
    console_script_output_clear();
    bda_set_equipment_word(0x0020);
    for (const char* answer : {"out.txt", "p", "1", "9", "16", "13", "20", "22", "23", "0", "n"})
      console_script_line(answer);
    EXPECT_EQ(acctinfo_run(), 0);
    screen_session_end();
    console_script_end();
    return read_file("out.txt");
  }
  // Runs the mail program with one empty line as its input and returns what it put on the console.
  // The text is copied before the script is ended.
  std::string maildump_listing() {
    console_script_begin();
    console_script_output_clear();
    console_script_line("");
    EXPECT_EQ(maildump_run(), 0);
    std::string listing = console_script_output();
    console_script_end();
    return listing;
  }
  std::vector<uint8_t> alice_, bob_, carl_;
};

// Gives the stored bytes the type of the expected ones, so that a byte above 7Fh compares as the
// same unsigned value on both sides.
std::vector<uint8_t> bytes_of(const StoredRecord& r) {
  return std::vector<uint8_t>(r.bytes.begin(), r.bytes.end());
}

// One call sets a field of each kind: signed number, text, date, computer type by name, time and
// raw bytes. The account is named in capitals, yet its key stays "Alice", because the name is only
// used to find it.
TEST_F(BoardEditTest, SetRewritesOnlyTheFieldsNamedInPlace) {
  const std::vector<StoredRecord> before = records("account");
  const EditResult result =
      account_set(accounts(), "ALICE",
                  {{"access_level", "-7"}, {"real_name", "Al"}, {"birthday", "1960-06-15"},
                   {"computer_type", "commodore amiga"}, {"last_logon_time", "14:03"},
                   {"host_bytes_464", "0102"}},
                  false);
  ASSERT_EQ(result.status, EDIT_DONE) << result.message;
  EXPECT_EQ(result.records_changed, 1);

  std::vector<uint8_t> expected = alice_;
  // The cast gives the two's complement form: -7 is FFF9h, stored as F9 FF.
  put16(expected, AC_ACCESS_LEVEL_AT, static_cast<uint16_t>(-7));
  put_text(expected, AC_REAL_NAME_AT, "Al");  // "Alice Realname" after it stays
  put16(expected, AC_BIRTHDAY_AT, JUN_15_1960);
  expected[AC_COMPUTER_TYPE_AT] = 0x32;
  // 14:03 is 14 * 128 + 3 = 1795.
  put16(expected, AC_LAST_LOGON_TIME_AT, 14 * 128 + 3);
  // The hexadecimal text "0102" is written in the order it is typed, the first pair of digits at
  // offset 464, over the A5h that account() put there.
  expected[464] = 0x01;
  expected[465] = 0x02;
  const std::vector<StoredRecord> after = records("account");
  ASSERT_EQ(after.size(), 3u);
  const StoredRecord* alice = record_of(after, "Alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(bytes_of(*alice), expected);
  EXPECT_EQ(alice->position, record_of(before, "Alice")->position) << "rewritten in place";
  // Three records, each with its 2 leading bytes, are still the whole file. Together with the
  // unchanged position this shows that nothing was appended, which is also why no dead bytes are
  // expected next.
  EXPECT_EQ(read_file("account.dat").size(), 3u * (2 + AC_RECORD_BYTES));
  expect_sound("account", 0);
  EXPECT_EQ(acctinfo_export(),
            "Alice|secret|-7|10|Commodore Amiga|06/15/60|A-1\r\n"
            "Bob|hunter2|10|10|IBM PC and Compatibles|00/00/00|A-1\r\n"
            "Carl|pw|10|10|IBM PC and Compatibles|00/00/00|A-1\r\n");
}

// With the clock 28 years behind, the date given is moved back before it is stored: 15 June 1988
// becomes 15 June 1960.
TEST_F(BoardEditTest, DatesAreTakenThroughTheBoardsClockAndTypesByNumber) {
  EditPair pair = accounts();
  pair.years_behind = 28;
  ASSERT_EQ(account_set(pair, "bob", {{"birthday", "1988-06-15"}, {"computer_type", "5"}}, false)
                .status,
            EDIT_DONE);
  std::vector<uint8_t> expected = bob_;
  put16(expected, AC_BIRTHDAY_AT, JUN_15_1960);
  expected[AC_COMPUTER_TYPE_AT] = 5;  // a number is the whole byte, as exported
  EXPECT_EQ(bytes_of(*record_of(records("account"), "Bob")), expected);
}

// The output has to tell the sysop that the password changed without repeating it, so both are
// checked: the words are there and the new value is not.
TEST_F(BoardEditTest, PasswordChangeIsSaidWithoutThePassword) {
  const EditResult result = account_set(accounts(), "Carl", {{"password", "n3wpass"}}, false);
  ASSERT_EQ(result.status, EDIT_DONE) << result.message;
  EXPECT_NE(result.output.find("password changed"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("n3wpass"), std::string::npos) << result.output;
  std::vector<uint8_t> expected = carl_;
  // "n3wpass" and its terminator over "pw\0zq\0": the rest of the slot stays.
  std::memcpy(expected.data() + AC_PASSWORD_AT, "n3wpass", 8);
  EXPECT_EQ(bytes_of(*record_of(records("account"), "Carl")), expected);
}

// Passwords could show in four ways: the text itself, the bytes after its terminator in
// hexadecimal, the JSON key, and the "name: value" label. leaks() looks for all four, because
// hiding the value alone would still let the old tail through.
TEST_F(BoardEditTest, PasswordsAppearOnlyWhenAsked) {
  // "secret" and the bytes after its terminator ("zq", 7A71 in an extra).
  const auto leaks = [](const std::string& text) {
    return text.find("secret") != std::string::npos || text.find("7A71") != std::string::npos ||
           text.find("\"password\"") != std::string::npos ||
           text.find("password:") != std::string::npos;
  };
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    const EditResult list = account_list(accounts(), "*", {json, false});
    const EditResult show = account_show(accounts(), "Alice", {json, false});
    ASSERT_EQ(list.status, EDIT_DONE);
    ASSERT_EQ(show.status, EDIT_DONE);
    EXPECT_FALSE(leaks(list.output)) << list.output;
    EXPECT_FALSE(leaks(show.output)) << show.output;
    EXPECT_NE(show.output.find("Alice Realname"), std::string::npos) << show.output;
    // The same calls with show_passwords given must contain the password. Without this, the checks
    // above would also pass if the field were missing for some other reason.
    EXPECT_NE(account_list(accounts(), "*", {json, true}).output.find("secret"),
              std::string::npos);
    EXPECT_NE(account_show(accounts(), "Alice", {json, true}).output.find("secret"),
              std::string::npos);
  }
}

// Compares whole outputs with the files quorin export writes, so order, spacing and line ends must
// agree as well as the values. The export carries passwords, so show_passwords must be true here.
TEST_F(BoardEditTest, JsonFormsAreTheExportsLines) {
  const QuorinRun exported = run_quorin({"export", "account", "--output", "account.json"});
  ASSERT_EQ(exported.status, QUORIN_DONE) << exported.err;
  const std::string account_lines = read_file("account.json");
  std::string shown;
  // Single records joined in index order must give the same text as the export, which shows that
  // each object ends its own line and that nothing stands around or between them.
  for (const StoredRecord& r : records("account"))
    shown += account_show(accounts(), r.key.c_str(), {true, true}).output;
  EXPECT_EQ(shown, account_lines);
  EXPECT_EQ(account_list(accounts(), nullptr, {true, true}).output, account_lines);

  const QuorinRun mail_exported = run_quorin({"export", "email", "--output", "email.json"});
  ASSERT_EQ(mail_exported.status, QUORIN_DONE) << mail_exported.err;
  const std::string mail_lines = read_file("email.json");
  EXPECT_EQ(mail_list(emails(), {}, true).output, mail_lines);
  shown.clear();
  for (const StoredRecord& r : records("email")) shown += mail_show(emails(), r.position, true).output;
  EXPECT_EQ(shown, mail_lines);
}

// A pattern has to cover the whole name: "Bo" finds nothing although Bob starts with it, while
// "?O?" finds Bob by its length of three. An empty pattern lists everyone, like "*".
TEST_F(BoardEditTest, ListTakesAPatternInAnyCase) {
  const struct {
    const char* pattern;
    const char* names;
  } cases[] = {
      {"*", "Alice Bob Carl "}, {"", "Alice Bob Carl "}, {"a*", "Alice "}, {"?O?", "Bob "},
      {"*L*", "Alice Carl "},   {"c?rl", "Carl "},       {"Bo", ""},       {"*e", "Alice "},
  };
  for (const auto& c : cases) {
    const EditResult result = account_list(accounts(), c.pattern, {});
    std::string names;
    // Takes the text before the first space of each line as the name, which works because the
    // fixture's names have no spaces. It steps from one '\n' to the next, so each line must end in
    // one.
    for (size_t at = 0; at < result.output.size();) {
      const size_t end = result.output.find('\n', at);
      names += result.output.substr(at, result.output.find(' ', at) - at) + " ";
      at = end + 1;
    }
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  EXPECT_EQ(account_list(accounts(), "Bob", {}).output,
            "Bob  level 10  last logon 1991-05-07  logons 10\n");
}

// Follows the defaults from tarnex.dat through to the stored record: loaded first, then passed to
// account_add, whose own assignments come on top. The record is expected to be zero wherever
// nothing was given.
TEST_F(BoardEditTest, AddFillsWhatANewAccountIsGiven) {
  // tarnex.dat with level 2 and prefix "QX" for new accounts, the rest zero.
  std::string config(config_file_bytes(), '\0');
  const Setting* level = find_setting("new_account_time_level");
  const Setting* prefix = find_setting("account_prefix");
  ASSERT_NE(level, nullptr);
  ASSERT_NE(prefix, nullptr);
  // Only the low byte is set, as the file was filled with zeros and the high byte is already 0.
  // The prefix is copied with 3 bytes so that its terminator goes in too.
  config[level->file_offset] = 2;
  std::memcpy(config.data() + prefix->file_offset, "QX", 3);
  ASSERT_TRUE(write_file("tarnex.dat", config));
  NewAccountDefaults defaults;
  std::string message;
  ASSERT_TRUE(new_account_defaults_load(&defaults, &message)) << message;
  EXPECT_EQ(defaults.access_level, 2);
  EXPECT_EQ(defaults.account_prefix, "QX");

  // Taken before the edit: an appended record's position is the old size of the file. Positions
  // therefore count from the 2 bytes ahead of a record, not from its first field.
  const int64_t end = static_cast<int64_t>(read_file("account.dat").size());
  const EditResult result = account_add(accounts(), "Dora", {{"total_logons", "1"}, {"city", "Ames"}},
                                        defaults, MAY_7_1991, false);
  ASSERT_EQ(result.status, EDIT_DONE) << result.message;
  std::vector<uint8_t> expected(AC_RECORD_BYTES, 0);
  put_text(expected, AC_USER_NAME_AT, "Dora");
  put16(expected, AC_ACCESS_LEVEL_AT, 2);
  put_text(expected, AC_ACCOUNT_NUMBER_AT, "QX");
  put16(expected, AC_CREATION_DATE_AT, MAY_7_1991);
  put32(expected, AC_TOTAL_LOGONS_AT, 1);
  put_text(expected, AC_CITY_AT, "Ames");
  const std::vector<StoredRecord> after = records("account");
  const StoredRecord* dora = record_of(after, "Dora");
  ASSERT_NE(dora, nullptr);
  EXPECT_EQ(bytes_of(*dora), expected);
  EXPECT_EQ(dora->position, end) << "appended";
  expect_sound("account", 0);
  // The fields left at zero read as an empty password, type 0 and no birthday in acctinfo, so a
  // DOS program accepts an account that was never filled in further.
  EXPECT_NE(acctinfo_export().find("Dora||2|1|IBM PC and Compatibles|00/00/00|QX\r\n"),
            std::string::npos);
}

// The access level is the account's signed 16-bit field: set takes its
// whole range and nothing past it, stored little-endian in two's complement.
TEST_F(BoardEditTest, AccessLevelTakesTheFieldsWholeRange) {
  const struct {
    const char* value;
    bool taken;
    uint8_t low, high;  // the field's bytes when taken
  } cases[] = {
      {"-32768", true, 0x00, 0x80}, {"32767", true, 0xFF, 0x7F}, {"0", true, 0x00, 0x00},
      {"-1", true, 0xFF, 0xFF},     {"-32769", false, 0, 0},     {"32768", false, 0, 0},
  };
  // The cases run on the same account one after another. Since access_level is the only field
  // touched, each expected record can start from bob_ and replace just those two bytes, whatever
  // the case before it stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Files before = files("account");
    const EditResult result = account_set(accounts(), "Bob", {{"access_level", c.value}}, false);
    if (!c.taken) {
      EXPECT_EQ(result.status, EDIT_REFUSED);
      // The refusal must name the range itself. 32768 and -32769 lie one past each end, so a check
      // against an unsigned or wider field would let one of them through.
      EXPECT_NE(result.message.find("-32768 to 32767"), std::string::npos) << result.message;
      EXPECT_TRUE(files("account") == before);
      continue;
    }
    ASSERT_EQ(result.status, EDIT_DONE) << result.message;
    std::vector<uint8_t> expected = bob_;
    expected[AC_ACCESS_LEVEL_AT] = c.low;
    expected[AC_ACCESS_LEVEL_AT + 1] = c.high;
    const std::vector<StoredRecord> after = records("account");
    const StoredRecord* bob = record_of(after, "Bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bytes_of(*bob), expected);
  }
}

// tarnex.dat keeps the level for new accounts as an unsigned 16-bit number;
// a new account takes its two bytes as they are, as the host copies them,
// whatever the number (above 32767 the account's signed field reads it as
// negative).
TEST_F(BoardEditTest, AddTakesTheNewAccountLevelsBytesAsTheyAre) {
  const Setting* level = find_setting("new_account_time_level");
  ASSERT_NE(level, nullptr);
  // 40000 is 9C40h, stored as 40 9C, and the signed field reads it as -25536; 65535 reads as -1;
  // 32767 is the largest that stays positive. Checking these as a signed range would refuse the
  // first two.
  for (const uint16_t setting : {uint16_t{40000}, uint16_t{65535}, uint16_t{32767}}) {
    SCOPED_TRACE(setting);
    std::string config(config_file_bytes(), '\0');
    config[level->file_offset] = static_cast<char>(setting & 0xFF);
    config[level->file_offset + 1] = static_cast<char>(setting >> 8);
    ASSERT_TRUE(write_file("tarnex.dat", config));
    NewAccountDefaults defaults;
    std::string message;
    ASSERT_TRUE(new_account_defaults_load(&defaults, &message)) << message;
    // The accounts stay in the database from one round to the next, so each needs its own name or
    // the next add would be refused as a duplicate.
    const std::string name = "New" + std::to_string(setting);
    const EditResult result = account_add(accounts(), name.c_str(), {}, defaults, MAY_7_1991, false);
    ASSERT_EQ(result.status, EDIT_DONE) << result.message;
    const std::vector<StoredRecord> after = records("account");
    const StoredRecord* added = record_of(after, name);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(static_cast<uint8_t>(added->bytes[AC_ACCESS_LEVEL_AT]), setting & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(added->bytes[AC_ACCESS_LEVEL_AT + 1]), setting >> 8);
    expect_sound("account");
  }
}

// A new name means a new key, so this change is not made in place: the record is appended and the
// old copy is left behind. Alice is given as "alice" to show that the old name is found in any
// letter case.
TEST_F(BoardEditTest, RenameMovesTheEntryAndKeepsEveryOtherByte) {
  const int64_t end = static_cast<int64_t>(read_file("account.dat").size());
  const EditResult result = account_rename(accounts(), "alice", "Al", false);
  ASSERT_EQ(result.status, EDIT_DONE) << result.message;
  const std::vector<StoredRecord> after = records("account");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(record_of(after, "Alice"), nullptr);
  const StoredRecord* al = record_of(after, "Al");
  ASSERT_NE(al, nullptr);
  std::vector<uint8_t> expected = alice_;
  expected[AC_USER_NAME_AT + 2] = 0;  // "Al", then "ce" of the old name left after the terminator
  EXPECT_EQ(bytes_of(*al), expected);
  EXPECT_EQ(al->position, end);
  expect_sound("account", 2 + AC_RECORD_BYTES);  // the old copy, until compacted
  // rfind with a start of 0 matches only at the beginning, so "Al" must be the first account
  // acctinfo exports, where its new key puts it.
  EXPECT_EQ(acctinfo_export().rfind("Al|secret|20|10|", 0), 0u);
}

// The two names differ in case from their keys or not, and both are found. Alice's bytes are
// compared as well, to show that removing her neighbours' index entries did not touch her record.
TEST_F(BoardEditTest, DeleteRemovesEveryNameGivenAsOneChange) {
  const EditResult result = account_delete(accounts(), {"bob", "Carl"}, false);
  ASSERT_EQ(result.status, EDIT_DONE) << result.message;
  EXPECT_EQ(result.records_changed, 2);
  const std::vector<StoredRecord> after = records("account");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].key, "Alice");
  EXPECT_EQ(bytes_of(after[0]), alice_);
  expect_sound("account", 2 * (2 + AC_RECORD_BYTES));
  EXPECT_EQ(acctinfo_export(), "Alice|secret|20|10|IBM PC and Compatibles|00/00/00|A-1\r\n");
}

// Each case gives one bad thing to one edit. Where several values or names are given, a good one
// comes first ("city" before "access_level", "Bob" before "Zoe"), so an edit that wrote as it went
// would leave a trace in the files.
TEST_F(BoardEditTest, RefusalsWriteNothing) {
  const Files accounts_before = files("account"), mail_before = files("email");
  const struct {
    const char* what;
    // The edits are held as functions and run inside the loop, so that each runs under its own
    // trace and after both pairs have been copied.
    std::function<EditResult()> edit;
    const char* words;  // in the message
  } cases[] = {
      {"no such field", [&] { return account_set(accounts(), "Bob", {{"colour", "1"}}, false); },
       "colour: is no field"},
      {"out of range",
       [&] { return account_set(accounts(), "Bob", {{"city", "X"}, {"access_level", "40000"}}, false); },
       "access_level"},
      {"not a number", [&] { return account_set(accounts(), "Bob", {{"total_logons", "ten"}}, false); },
       "total_logons: must be a whole number"},
      {"too long for its slot",
       [&] { return account_set(accounts(), "Bob", {{"state", std::string(17, 'x')}}, false); },
       "state"},
      {"not in code page 437",
       [&] { return account_set(accounts(), "Bob", {{"city", "\xE2\x82\xAC"}}, false); }, "city"},
      {"no such date", [&] { return account_set(accounts(), "Bob", {{"birthday", "1991-02-30"}}, false); },
       "birthday"},
      {"before the calendar",
       [&] { return account_set(accounts(), "Bob", {{"expiry_date", "1899-12-31"}}, false); },
       "expiry_date"},
      {"the key", [&] { return account_set(accounts(), "Bob", {{"user_name", "B"}}, false); },
       "rename"},
      {"unknown computer type",
       [&] { return account_set(accounts(), "Bob", {{"computer_type", "Commodore"}}, false); },
       "computer_type"},
      {"no such account", [&] { return account_set(accounts(), "Zoe", {{"city", "X"}}, false); },
       "no account is named 'Zoe'"},
      {"name taken", [&] { return account_add(accounts(), "BOB", {}, {}, MAY_7_1991, false); },
       "exists"},
      {"name too long",
       [&] { return account_add(accounts(), std::string(33, 'n').c_str(), {}, {}, MAY_7_1991, false); },
       "user_name"},
      {"add with a bad field",
       [&] { return account_add(accounts(), "Dora", {{"downloads", "99999"}}, {}, MAY_7_1991, false); },
       "downloads"},
      {"rename onto another", [&] { return account_rename(accounts(), "Bob", "carl", false); },
       "exists"},
      {"one name unknown", [&] { return account_delete(accounts(), {"Bob", "Zoe"}, false); },
       "Zoe"},
      {"one message unknown",
       [&] { return mail_delete(emails(), {records("email")[0].position, 3}, false); },
       "no message is at 3"},
      {"purge without a condition", [&] { return mail_purge(emails(), {}, JAN_1_2000, false); },
       "purge needs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EditResult result = c.edit();
    EXPECT_EQ(result.status, EDIT_REFUSED);
    EXPECT_NE(result.message.find(c.words), std::string::npos) << result.message;
    // A refusal speaks through `message` alone. Text in `output` would claim a change that was not
    // made.
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(files("account") == accounts_before);
    EXPECT_TRUE(files("email") == mail_before);
  }
}

// Every text the host reads to its terminator: a value typed for a slot of
// n bytes takes n - 1 characters, written with the terminator in the
// slot's last byte; n characters would leave it none and are refused,
// naming the field and what it takes, with nothing written.
TEST_F(BoardEditTest, TypedTextsLeaveTheirSlotsRoomForTheTerminator) {
  const struct {
    const char* field;
    size_t at, size;  // the slot, from the account layout's offsets
  } slots[] = {
      {"real_name", AC_REAL_NAME_AT, AC_REAL_NAME_SIZE},
      {"street_address", AC_STREET_ADDRESS_AT, AC_STREET_ADDRESS_SIZE},
      {"city", AC_CITY_AT, AC_CITY_SIZE},
      {"state", AC_STATE_AT, AC_STATE_SIZE},
      {"zip_code", AC_ZIP_CODE_AT, AC_ZIP_CODE_SIZE},
      {"phone_number", AC_PHONE_NUMBER_AT, AC_PHONE_NUMBER_SIZE},
      {"password", AC_PASSWORD_AT, AC_PASSWORD_SIZE},
      {"account_number", AC_ACCOUNT_NUMBER_AT, AC_ACCOUNT_NUMBER_SIZE},
      {"comment", AC_COMMENT_AT, AC_COMMENT_SIZE},
      {"work_phone", AC_WORK_PHONE_AT, AC_WORK_PHONE_SIZE},
  };
  // Builds up over the loop: each slot's new text stays in the record while the next is tried, so
  // a text that ran past its slot would spoil a neighbour and show in the comparison.
  std::vector<uint8_t> expected = carl_;
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.field);
    // A character of two UTF-8 bytes counts as the one byte it is stored as.
    const std::string taken = "\xC3\xA9" + std::string(slot.size - 2, 'k');  // é: 82h
    EditResult result = account_set(accounts(), "Carl", {{slot.field, taken}}, false);
    ASSERT_EQ(result.status, EDIT_DONE) << result.message;
    // The text typed is size - 1 characters but size bytes of UTF-8. In a slot of 16 it is 15
    // stored bytes: 82h, 14 times 'k', and the terminator in byte 15. A limit counted on the typed
    // bytes would refuse it.
    expected[slot.at] = 0x82;
    std::memset(expected.data() + slot.at + 1, 'k', slot.size - 2);
    expected[slot.at + slot.size - 1] = 0;
    EXPECT_EQ(bytes_of(*record_of(records("account"), "Carl")), expected);

    const Files before = files("account");
    // Exactly the slot's size, one character too many: the smallest text that leaves no byte for
    // the terminator.
    result = account_set(accounts(), "Carl", {{slot.field, std::string(slot.size, 'r')}}, false);
    EXPECT_EQ(result.status, EDIT_REFUSED);
    const std::string words = std::string(slot.field) + ": takes at most " +
                              std::to_string(slot.size - 1) + " characters";
    EXPECT_NE(result.message.find(words), std::string::npos) << result.message;
    EXPECT_TRUE(files("account") == before);
  }
  expect_sound("account", 0);

  // A new account's name and a new name: 31 characters, not the slot's 32.
  const Files before = files("account");
  // Names are the key, so add and rename check them on their own paths, not through account_set.
  // The 31-character names must be taken and the 32-character one refused by both.
  const std::string longest(AC_USER_NAME_SIZE - 1, 'n'), other(AC_USER_NAME_SIZE - 1, 'm');
  const std::string filling(AC_USER_NAME_SIZE, 'f');
  const std::string words = "user_name: takes at most 31 characters";
  EditResult result = account_add(accounts(), filling.c_str(), {}, {}, MAY_7_1991, false);
  EXPECT_EQ(result.status, EDIT_REFUSED);
  EXPECT_NE(result.message.find(words), std::string::npos) << result.message;
  result = account_rename(accounts(), "Bob", filling.c_str(), false);
  EXPECT_EQ(result.status, EDIT_REFUSED);
  EXPECT_NE(result.message.find(words), std::string::npos) << result.message;
  EXPECT_TRUE(files("account") == before);
  ASSERT_EQ(account_add(accounts(), longest.c_str(), {}, {}, MAY_7_1991, false).status, EDIT_DONE);
  ASSERT_EQ(account_rename(accounts(), "Bob", other.c_str(), false).status, EDIT_DONE);
  const std::vector<StoredRecord> after = records("account");
  for (const std::string& name : {longest, other}) {
    const StoredRecord* renamed = record_of(after, name);
    ASSERT_NE(renamed, nullptr) << name;
    EXPECT_EQ(renamed->bytes[AC_USER_NAME_AT + AC_USER_NAME_SIZE - 1], 0) << name;
  }
  // No count of dead bytes is given, because the rename left Bob's old copy behind.
  expect_sound("account");
}

// Checks the exact text of a dry run, including its closing line, and that both files stay the
// same. The same change made for real would differ only in being written.
TEST_F(BoardEditTest, DryRunSaysWhatWouldChangeAndWritesNothing) {
  const Files before = files("account");
  const EditResult result = account_delete(accounts(), {"Bob", "Carl"}, true);
  ASSERT_EQ(result.status, EDIT_DONE) << result.message;
  EXPECT_EQ(result.output,
            "would delete account Bob\nwould delete account Carl\ndry run: nothing was written\n");
  EXPECT_TRUE(files("account") == before);

  // More than 20 records are counted, not listed.
  std::vector<FixtureRecord> many;
  // 25 names are over EDIT_RECORDS_LISTED_MAX, so the output has one line with the count in place
  // of 25 lines. The password case after it shows that a dry run keeps the value back too.
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) {
    names.push_back("user" + std::to_string(100 + i));
    many.push_back(keyed(account(names.back(), "x", 1)));
  }
  ASSERT_TRUE(fixture_write_database("account", many));
  const Files many_before = files("account");
  const EditResult counted = account_delete(accounts(), names, true);
  EXPECT_EQ(counted.output, "would delete 25 records\ndry run: nothing was written\n");
  EXPECT_TRUE(files("account") == many_before);
  EXPECT_EQ(account_set(accounts(), "user100", {{"password", "p"}}, true).output,
            "would update account user100: password changed\ndry run: nothing was written\n");
  EXPECT_TRUE(files("account") == many_before);
}

// Runs the same delete again and again, stopped one file operation later each time, and requires
// that whoever opens the pair next finds either all three accounts or none. This covers each point
// at which a crash could fall between two writes.
TEST_F(BoardEditTest, KilledHalfWayTheChangeIsRolledBackWhole) {
  const Files before = files("account");
  file_fault_disarm();
  ASSERT_EQ(account_delete(accounts(), {"Alice", "Bob", "Carl"}, false).status, EDIT_DONE);
  // The number of file operations of one full run sets the range of the loop below. The run before
  // it has no fault armed, so it goes through to the end.
  const uint64_t operations = file_ops_counted();
  const Files after = files("account");
  int old_seen = 0;
  for (uint64_t n = 1; n <= operations; ++n) {
    SCOPED_TRACE("stopped before operation " + std::to_string(n));
    ASSERT_TRUE(write_file("account.idx", before.index));
    ASSERT_TRUE(write_file("account.dat", before.data));
    // The stop ends the process, so the edit runs in a child and the test goes on in the parent.
    // Both files are put back first, as each round needs the same starting point.
    const FixtureChildRun stopped = fixture_run_child(
        [&] {
          file_fault_arm(n, FAULT_STOP);
          return static_cast<int>(account_delete(accounts(), {"Alice", "Bob", "Carl"}, false).status);
        },
        {});
    ASSERT_EQ(stopped.exit_status, FAULT_STOP_STATUS);
    // The next program to open the pair recovers it: the old pair or the new.
    testing::internal::CaptureStderr();
    // This listing is the first opening after the stop, and it is what triggers the recovery. It
    // must come before the files are read into `now`, or they would be compared in their
    // unrecovered state.
    const EditResult list = account_list(accounts(), "*", {});
    const std::string recovered = testing::internal::GetCapturedStderr();
    ASSERT_EQ(list.status, EDIT_DONE);
    const Files now = files("account");
    // An empty listing means the delete took effect, and then no record may be left. Any other
    // listing must go with files equal to the old ones byte for byte, so a pair with one or two
    // accounts gone fails.
    if (list.output.empty()) {
      EXPECT_EQ(records("account").size(), 0u);
    } else {
      ++old_seen;
      EXPECT_TRUE(now == before) << list.output << recovered;
    }
    expect_sound("account");
    // After recovery only the two files of the pair may carry its name. A journal left behind
    // would be found again by the next program to open it.
    for (const std::string& name : directory_names())
      EXPECT_TRUE(name.rfind("account", 0) != 0 || name == "account.idx" || name == "account.dat")
          << name << " left behind";
  }
  // At least one stop must have left the old pair, and the full run must have changed the files.
  // If neither were checked, a delete that did nothing could pass the loop.
  EXPECT_GT(old_seen, 0);
  EXPECT_FALSE(after == before);
}

TEST_F(BoardEditTest, MailListShowAndDelete) {
  const std::vector<StoredRecord> all = records("email");
  ASSERT_EQ(all.size(), 3u);  // alice's, then Bob's two, in index order
  // The filter's members are to, from, new_only and read_only, in that order. Each filter that
  // follows leaves the others empty or false, so one condition is tested at a time.
  const EditResult to_bob = mail_list(emails(), {"BOB", "", false, false}, false);
  // Used for three filters that should all give just this message. "new" is padded to the width of
  // "read", which keeps the columns after it in line.
  const std::string line_new = std::to_string(all[2].position) +
                               "  2000-01-01 09:30  new   Carl -> Bob  New\n";
  EXPECT_EQ(to_bob.output, std::to_string(all[1].position) +
                               "  1985-12-25 09:30  read  Alice -> Bob  Old read\n" + line_new);
  EXPECT_EQ(mail_list(emails(), {"", "carl", false, false}, false).output, line_new);
  EXPECT_EQ(mail_list(emails(), {"bob", "", true, false}, false).output, line_new);
  EXPECT_EQ(mail_list(emails(), {"", "", false, true}, false).output.find("Old new"),
            std::string::npos);
  // The body is stored as "One\rTwo": the carriage return comes out as a line feed, an empty line
  // parts the heading from the body, and a line feed is added at the end.
  EXPECT_EQ(mail_show(emails(), all[1].position, false).output,
            std::to_string(all[1].position) +
                "  1985-12-25 09:30  read  Alice -> Bob  Old read\n\nOne\nTwo\n");

  // The IDs are given in the reverse of index order, which must make no difference. The message
  // left keeps its position, so IDs listed before a delete stay valid for the rest.
  ASSERT_EQ(mail_delete(emails(), {all[1].position, all[0].position}, false).status, EDIT_DONE);
  const std::vector<StoredRecord> left = records("email");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].position, all[2].position);
  expect_sound("email", 2 * (2 + EM_RECORD_BYTES));
  EXPECT_NE(maildump_listing().find("From: Carl\nSubject: New"), std::string::npos);
  EXPECT_EQ(maildump_listing().find("Old"), std::string::npos);
}

// Names the host took whole, 32 characters, are filed under their first
// 31: the account changed is the one of the whole name, whichever of the
// entries under that key it is.
TEST_F(BoardEditTest, AccountsSharingAKeyAreToldApartByTheirWholeNames) {
  const std::string key(AC_USER_NAME_SIZE - 1, 'Q');
  // These are built with an empty name, then all 32 bytes of the name slot are overwritten, which
  // leaves no terminator in it. The two names differ in their last character alone, beyond what
  // the 31-character key holds.
  std::vector<uint8_t> first = account("", "one", 5), second = account("", "two", 6);
  std::memcpy(first.data() + AC_USER_NAME_AT, (key + "a").data(), AC_USER_NAME_SIZE);
  std::memcpy(second.data() + AC_USER_NAME_AT, (key + "b").data(), AC_USER_NAME_SIZE);
  // The shared key is given by hand, because keyed() would read on past the full slot into the
  // next field.
  ASSERT_TRUE(fixture_write_database(
      "account", {keyed(alice_), {key, first}, {key, second}, keyed(bob_)}));

  // The capital B must match the stored "b", so the whole name is compared with letter case
  // folded, not just the key. Picking the first entry under the key would change the wrong
  // account.
  EditResult result = account_set(accounts(), (key + "B").c_str(), {{"access_level", "9"}}, false);
  ASSERT_EQ(result.status, EDIT_DONE) << result.message;
  std::vector<uint8_t> expected = second;
  put16(expected, AC_ACCESS_LEVEL_AT, 9);
  std::vector<StoredRecord> after = records("account");  // Alice, Bob, then the two
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(bytes_of(after[2]), first);
  EXPECT_EQ(bytes_of(after[3]), expected);

  result = account_delete(accounts(), {key + "b"}, false);
  ASSERT_EQ(result.status, EDIT_DONE) << result.message;
  after = records("account");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(bytes_of(after[2]), first);
  // An entry under the same key still exists, but its whole name ends in "a". The edit must refuse
  // and not fall back on it.
  EXPECT_EQ(account_set(accounts(), (key + "b").c_str(), {{"city", "X"}}, false).status,
            EDIT_REFUSED);
  EXPECT_EQ(account_show(accounts(), (key + "a").c_str(), {}).status, EDIT_DONE);
}

// A message's ID is where its record starts: any other place in the data
// file, or past its end, is no message, and nothing is written.
TEST_F(BoardEditTest, MailIdsAreRecordStartsOnly) {
  const std::vector<StoredRecord> all = records("email");
  const Files before = files("email");
  const int64_t end = static_cast<int64_t>(before.data.size());
  const int64_t second = all[1].position;
  // The places lie one byte to either side of a start, just past the 2 leading bytes, at the end
  // of the file, a record's length beyond it, below zero, and far past any file here. Each must be
  // refused with its own number in the message.
  const std::vector<int64_t> elsewhere = {second + 1, second + 2, second - 1, end,
                                          end + 2 + EM_RECORD_BYTES, -1, int64_t{1} << 40};
  for (const int64_t id : elsewhere) {
    SCOPED_TRACE(id);
    const EditResult result = mail_delete(emails(), {id}, false);
    EXPECT_EQ(result.status, EDIT_REFUSED);
    EXPECT_NE(result.message.find("no message is at " + std::to_string(id)), std::string::npos)
        << result.message;
    EXPECT_TRUE(files("email") == before);
  }
  // The same ID twice counts as one message: the delete succeeds and removes one record, not two,
  // and does not fail on finding the second already gone.
  ASSERT_EQ(mail_delete(emails(), {all[2].position, all[2].position}, false).status, EDIT_DONE);
  const std::vector<StoredRecord> left = records("email");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].position, all[0].position);
  EXPECT_EQ(left[1].position, all[1].position);
}

TEST_F(BoardEditTest, PurgeSaysWhatItRemovedAndWhatCompactWouldReclaim) {
  const struct {
    PurgeFilter filter;
    size_t left;
  } cases[] = {
      {{-1, true, ""}, 2},       // the read message
      {{3000, false, ""}, 1},    // the two of 1985, read or not
      {{3000, false, "BOB"}, 2}, // the 1985 one to Bob
      {{0, false, ""}, 0},       // all sent before today
  };
  // Each case needs the full set of three messages, so the files are put back from this copy at
  // the start of each round.
  const Files before = files("email");
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file("email.idx", before.index));
    ASSERT_TRUE(write_file("email.dat", before.data));
    int64_t dry_reclaim = -1, reclaim = -1;
    // Today is 2 January 2000, day 36527. The messages of 1985 are 5121 days old and the newest is
    // 1 day old, so a limit of 3000 takes two and a limit of 0 takes all three; on 1 January the
    // newest would be 0 days old and stay.
    const EditResult dry = mail_purge(emails(), c.filter, JAN_1_2000 + 1, true, &dry_reclaim);
    EXPECT_TRUE(files("email") == before);
    const EditResult done = mail_purge(emails(), c.filter, JAN_1_2000 + 1, false, &reclaim);
    ASSERT_EQ(done.status, EDIT_DONE) << done.message;
    const size_t removed = 3 - c.left;
    // Nothing was dead before, so the figure is just the removed messages with their 2 leading
    // bytes each. The dry run must report the same number as the real purge, though it leaves the
    // files as they are.
    const int64_t dead = static_cast<int64_t>(removed) * (2 + EM_RECORD_BYTES);
    EXPECT_EQ(reclaim, dead);
    EXPECT_EQ(dry_reclaim, dead);
    EXPECT_NE(done.output.find("removed " + std::to_string(removed) +
                               " messages; quorin compact would reclaim " +
                               std::to_string(dead) + " bytes"),
              std::string::npos)
        << done.output;
    EXPECT_EQ(records("email").size(), c.left);
    expect_sound("email", dead);
  }
}

// Given a sink, a listing hands it each record's text as the walk reaches
// it and gathers nothing: the listing of a database of any size is never
// held whole. What reaches the sink is, byte for byte, what is gathered
// without one.
TEST_F(BoardEditTest, ListingsReachTheSinkARecordAtATime) {
  std::vector<std::string> pieces;
  // Takes the pair by value and sets the sink on that copy, so the caller's pair still gathers its
  // output. Each piece is copied into a string, as a view need not stay valid after the call.
  const auto streamed = [&pieces](EditPair pair) {
    pair.output = [&pieces](std::string_view text) { pieces.emplace_back(text); };
    return pair;
  };
  const struct {
    const char* what;
    bool of_accounts;
    std::function<EditResult(const EditPair&)> edit;
    long lines;  // one a record listed; -1 where the count is not a listing's
  } cases[] = {
      {"user list", true, [](const EditPair& p) { return account_list(p, nullptr, {}); }, 3},
      {"user list b*", true, [](const EditPair& p) { return account_list(p, "b*", {}); }, 1},
      {"user list --json", true,
       [](const EditPair& p) { return account_list(p, nullptr, {true, false}); }, 3},
      {"mail list", false, [](const EditPair& p) { return mail_list(p, {}, false); }, 3},
      {"mail list --to bob", false,
       [](const EditPair& p) { return mail_list(p, {"bob", "", false, false}, false); }, 2},
      {"mail list --json", false, [](const EditPair& p) { return mail_list(p, {}, true); }, 3},
      {"mail purge --read --dry-run", false,
       [](const EditPair& p) { return mail_purge(p, {-1, true, ""}, JAN_1_2000, true); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EditPair pair = c.of_accounts ? accounts() : emails();
    // The same edit runs twice on unchanged files, first without a sink and then with one. That is
    // why the purge among the cases is a dry run: a real one would leave the second run nothing to
    // remove.
    const EditResult gathered = c.edit(pair);
    ASSERT_EQ(gathered.status, EDIT_DONE) << gathered.message;
    pieces.clear();
    const EditResult sent = c.edit(streamed(pair));
    ASSERT_EQ(sent.status, EDIT_DONE) << sent.message;
    EXPECT_EQ(sent.output, "");
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, gathered.output);
    if (c.lines < 0) continue;
    // One piece for each record listed, and below, one line feed in each piece. Joined text alone
    // would also be equal if the listing were built whole and sent at once; the number of pieces
    // rules that out.
    ASSERT_EQ(static_cast<long>(pieces.size()), c.lines);
    for (const std::string& piece : pieces)
      EXPECT_EQ(std::count(piece.begin(), piece.end(), '\n'), 1) << piece;
  }
}

}  // namespace
