/*
 * Exercises the sample database makers and the `quorin sample` subcommand by making real files in
 * scratch directories and reading them back. The fixture tests start the index library, make a
 * pair of files, and walk it through the record manager, which yields raw record bytes in key
 * order; the life-shaped tests also decode those bytes and compare accounts, files and mail with
 * one another. The subcommand tests go through quorin_main in the current directory and judge the
 * exit status, the file listing, the printed lines and the bytes. A direct call of a maker needs
 * the index library started first, and a walk needs a finished pair.
 */
#include "tools/quorin/sample_maker.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"
#include "store/index/index.h"
#include "records/records.h"
#include "store/record/record.h"
#include "tools/quorin/database_check.h"
#include "tools/quorin/quorin.h"

namespace {

// One step of a walk. The key is the spelling the index returned, which for mail can differ in
// letter case from the name inside the record, so both are kept for comparison.
struct Walked {
  std::string key;
  int32_t position;
  std::vector<uint8_t> record;
};

// Gives each test its own temporary directory and a started index library, so the files of one
// test are never seen by another.
class SampleDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sampledb_test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array; dir_
    // then takes a copy because the array ends with this function.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(index_init(64, 0), 1);
  }
  void TearDown() override {
    // The library is shut down before the directory goes, so it is finished with the index files
    // by the time they are deleted.
    index_terminate();
    std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) { return dir_ + "/" + name; }

  // Repeated calls with the default stem truncate and refill the same pair. A test that compares
  // databases passes different stems to keep them side by side.
  int16_t make(SampleKind kind, uint32_t records, uint32_t seed, const char* stem = "s") {
    std::string index = path(stem) + ".idx";
    std::string data = path(stem) + ".dat";
    return sample_make(kind, index.c_str(), data.c_str(), records, seed);
  }

  // Walks the whole database through the record manager, checking key order
  // on the way.
  std::vector<Walked> walk(const char* stem, uint16_t record_bytes) {
    // The checks in here are EXPECT rather than ASSERT because ASSERT needs a function returning
    // void. A failure is therefore reported while the walk carries on and still returns what it
    // read.
    std::vector<Walked> out;
    std::string index = path(stem) + ".idx";
    std::string data = path(stem) + ".dat";
    PositionBlock block{};
    int16_t length = 0;
    // RM_OPEN takes the index path in the place of the record buffer and the data path in the
    // place of the key. Both parameters want writable memory, hence the local strings and data().
    EXPECT_EQ(record_call(RM_OPEN, &block, index.data(), &length, data.data(), 1), 1);
    std::vector<uint8_t> buffer(record_bytes);
    KeyBuffer key{};
    // The length goes in as the buffer's size and is checked afterwards as the size of the record
    // read, so it is set again before each read.
    length = static_cast<int16_t>(record_bytes);
    int16_t status = record_call(RM_GET_FIRST, &block, buffer.data(), &length, &key, 0);
    while (status == 1) {
      EXPECT_EQ(length, record_bytes) << "record " << out.size();
      EXPECT_EQ(key.record_length, record_bytes) << "record " << out.size();
      if (!out.empty()) {
        // Keys in the index's order (text with its terminator), equal keys
        // by position.
        const std::string& previous = out.back().key;
        std::string current = key.key_text;
        // The + 1 counts the terminator, so a key of 8 characters is compared as 9 bytes, the way
        // the index orders its text keys.
        int16_t order = default_key_compare(
            reinterpret_cast<const uint8_t*>(previous.c_str()),
            static_cast<uint16_t>(previous.size() + 1),
            reinterpret_cast<const uint8_t*>(current.c_str()),
            static_cast<uint16_t>(current.size() + 1));
        // Duplicates are allowed, so order 0 is accepted, but only with a rising position: an
        // equal key at 8444 may follow one at 4222, not the other way round.
        EXPECT_TRUE(order < 0 || (order == 0 && out.back().position < key.record_position))
            << previous << " before " << current;
      }
      out.push_back(Walked{key.key_text, key.record_position,
                           std::vector<uint8_t>(buffer.begin(), buffer.end())});
      length = static_cast<int16_t>(record_bytes);
      status = record_call(RM_GET_NEXT, &block, buffer.data(), &length, &key, 0);
    }
    // The loop stops on any status but 1. This check tells a walk that reached the end from one
    // cut short by a failed read, and on an empty database it is the status of RM_GET_FIRST
    // itself.
    EXPECT_EQ(status, IX_AFTER_LAST);
    record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
    return out;
  }

  // Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string,
  // so callers assert that the maker succeeded before they compare two results.
  std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

// Reads a text slot straight from the stored bytes, so the tests built on it check the layout on
// disk without relying on the record decoders.
std::string text_at(const std::vector<uint8_t>& record, size_t offset, size_t size) {
  return std::string(reinterpret_cast<const char*>(record.data() + offset),
                     slot_length(record.data() + offset, size));
}

// Folds only A to Z, for example 'A' (65) to 'a' (97). Accented letters and other bytes above 127
// stay as they are, so names differing in those remain different.
std::string fold(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Lines of a CR-separated text.
std::vector<std::string> lines_of(const std::string& text) {
  // Starts with one line, so an empty text gives one empty line and "a\r" gives "a" followed by an
  // empty line.
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\r') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// Flags gathered over all the texts of a database. They are only ever switched on, so after the
// loop each one says whether at least one record showed that trait.
struct TextTraits {
  bool carriage_return = false;
  bool long_line_with_spaces = false;
  bool unbroken_85 = false;
  bool blank_line = false;
  bool empty = false;
};

// Adds one text's traits to the flags. Calling it once per record and asserting at the end lets a
// rare trait sit in any record rather than in a particular one.
void note_text(const std::string& text, TextTraits* traits) {
  if (text.empty()) traits->empty = true;
  if (text.find('\r') != std::string::npos) traits->carriage_return = true;
  if (text.find("\r\r") != std::string::npos) traits->blank_line = true;
  for (const std::string& line : lines_of(text)) {
    // 79 characters is the widest line taken to fit the screen. A wider line with a space in it
    // could still be wrapped between words, while the next check looks for one that offers no such
    // place.
    if (line.size() > 79 && line.find(' ') != std::string::npos) traits->long_line_with_spaces = true;
    if (line.size() == 85 && line.find(' ') == std::string::npos) traits->unbroken_85 = true;
  }
}

void expect_day_in_range(uint16_t day, const char* what) {
  // Only the upper end needs checking: the day is unsigned, and 0 is a legal value that stands for
  // no date.
  EXPECT_LE(day, CALENDAR_HOST_LAST_DAY) << what;
}

TEST_F(SampleDbTest, DownloadsReadBackInKeyOrderWithRealisticContent) {
  const uint32_t records = 3000;
  ASSERT_EQ(make(SAMPLE_DLOAD, records, 7), 1);
  // Each record takes two bytes in the data file beyond its full size and nothing else is stored
  // there, so 3000 records come to 3000 * 868 = 2604000 bytes.
  EXPECT_EQ(std::filesystem::file_size(path("s.dat")), records * (866u + 2u));
  std::vector<Walked> all = walk("s", 866);
  ASSERT_EQ(all.size(), records);
  TextTraits traits;
  bool never_downloaded = false, lower_case_name = false;
  for (const Walked& w : all) {
    EXPECT_EQ(text_at(w.record, 2, 14), w.key);  // keyed by the file name
    // The slot holds 14 bytes, but a name of eight characters, a dot and three more needs no more
    // than 12.
    EXPECT_LE(w.key.size(), 12u);
    EXPECT_LT(w.record[0], 32);
    uint16_t uploaded = load_u16(w.record.data() + 52);
    uint16_t last = load_u16(w.record.data() + 54);
    expect_day_in_range(uploaded, "upload");
    expect_day_in_range(last, "last download");
    // A last download day of 0 marks a file nobody has fetched; the sample has to hold at least
    // one.
    never_downloaded = never_downloaded || last == 0;
    lower_case_name = lower_case_name || (w.key.find_first_of("abcdefghijklmnopqrstuvwxyz") !=
                                          std::string::npos);
    // A length below 800 leaves room for the terminator, so the description never fills its slot
    // to the last byte.
    EXPECT_LT(slot_length(w.record.data() + 66, 800), 800u);
    note_text(text_at(w.record, 66, 800), &traits);
  }
  EXPECT_TRUE(traits.carriage_return && traits.long_line_with_spaces && traits.unbroken_85 &&
              traits.blank_line && traits.empty);
  EXPECT_TRUE(never_downloaded);
  EXPECT_TRUE(lower_case_name);
}

TEST_F(SampleDbTest, MailHasSeveralMessagesPerRecipient) {
  const uint32_t records = 2000;
  ASSERT_EQ(make(SAMPLE_EMAIL, records, 11), 1);
  std::vector<Walked> all = walk("s", 4220);
  ASSERT_EQ(all.size(), records);
  std::map<std::string, int> per_recipient;  // folded to lower case
  TextTraits traits;
  bool long_body = false, flag_five = false, capitals_variant = false;
  for (const Walked& w : all) {
    // Keys equal but for letter case share one stored spelling in the index,
    // so the key read back may differ in case from the record's own name.
    std::string recipient = text_at(w.record, 0, 32);
    // Counting under the folded name puts the spellings of one recipient together, as the index
    // does with their keys.
    std::string folded = fold(recipient);
    EXPECT_EQ(fold(w.key), folded);
    ++per_recipient[folded];
    expect_day_in_range(load_u16(w.record.data() + 118), "sent");
    // The time packs the hour above seven bits of minutes: 13:45 is 13 * 128 + 45 = 1709, and 1709
    // / 128 gives back 13 with 45 left over. Seven bits could hold up to 127, hence the separate
    // limit on the minutes.
    uint16_t time = load_u16(w.record.data() + 120);
    EXPECT_LT(time / 128, 24);
    EXPECT_LT(time % 128, 60);
    flag_five = flag_five || load_u16(w.record.data() + 122) == 5;
    std::string body = text_at(w.record, 124, 4096);
    EXPECT_LT(body.size(), 4096u);
    long_body = long_body || body.size() > 3500;
    note_text(body, &traits);
    // True for a name written wholly in capitals. Differing from its folded form proves it has a
    // capital, and the search proves it has no small letter, so "JOHN" counts and "John" does not.
    capitals_variant = capitals_variant || (recipient != folded && recipient.find_first_of(
                                                 "abcdefghijklmnopqrstuvwxyz") == std::string::npos);
  }
  int most = 0;
  for (const auto& [name, count] : per_recipient) most = std::max(most, count);
  EXPECT_GE(most, 3);
  // Fewer than 1000 recipients for 2000 messages means more than two messages each on average; the
  // line before asks that someone has at least three.
  EXPECT_LT(per_recipient.size(), records / 2);
  EXPECT_TRUE(traits.carriage_return && traits.long_line_with_spaces && traits.blank_line &&
              traits.empty);
  EXPECT_TRUE(long_body);
  EXPECT_TRUE(flag_five);
  EXPECT_TRUE(capitals_variant);
}

TEST_F(SampleDbTest, AccountsAreUniqueAndCoverTheOddValues) {
  const uint32_t records = 2500;
  ASSERT_EQ(make(SAMPLE_ACCOUNT, records, 3), 1);
  std::vector<Walked> all = walk("s", 620);
  ASSERT_EQ(all.size(), records);
  bool never_logged_on = false, expiry_never = false;
  bool type_seen[16] = {};
  for (size_t i = 0; i < all.size(); ++i) {
    const Walked& w = all[i];
    EXPECT_EQ(text_at(w.record, 0, 32), w.key);
    if (i > 0) {
      // Comparing neighbours is enough, since the walk has already checked that the keys come in
      // order and equal keys would stand next to each other.
      EXPECT_NE(w.key, all[i - 1].key);  // one account per user name
    }
    // The computer type is the low four bits of this byte, so it ranges over 0 to 15 and indexes
    // the array without a further check. The loop below then wants each of the 16 seen.
    type_seen[w.record[174] & 0x0F] = true;
    uint32_t total = load_u32(w.record.data() + 194);
    if (total == 0) {
      never_logged_on = true;
      // An account whose total is zero cannot have a count in the neighbouring field either.
      EXPECT_EQ(load_u32(w.record.data() + 190), 0u);
    }
    for (size_t at : {176u, 180u, 182u, 184u}) expect_day_in_range(load_u16(w.record.data() + at), "date");
    // An expiry day of 0 means the account does not expire.
    expiry_never = expiry_never || load_u16(w.record.data() + 182) == 0;
  }
  for (int type = 0; type < 16; ++type) EXPECT_TRUE(type_seen[type]) << "computer type " << type;
  EXPECT_TRUE(never_logged_on);
  EXPECT_TRUE(expiry_never);
}

TEST_F(SampleDbTest, SameSeedSameBytesOtherSeedOtherBytes) {
  ASSERT_EQ(make(SAMPLE_DLOAD, 500, 42, "a"), 1);
  ASSERT_EQ(make(SAMPLE_DLOAD, 500, 42, "b"), 1);
  ASSERT_EQ(make(SAMPLE_DLOAD, 500, 43, "c"), 1);
  // The index is compared as well as the data, so the order of inserts and the layout of the index
  // blocks have to repeat too, not just the record contents.
  EXPECT_EQ(file_bytes(path("a.dat")), file_bytes(path("b.dat")));
  EXPECT_EQ(file_bytes(path("a.idx")), file_bytes(path("b.idx")));
  EXPECT_NE(file_bytes(path("a.dat")), file_bytes(path("c.dat")));
}

TEST_F(SampleDbTest, NoRecordsMakesEmptyDatabases) {
  for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
    SampleKind kind = static_cast<SampleKind>(k);
    // Zero records must still leave a pair that opens, as walk then checks. Each kind truncates
    // the pair the previous one left under the same stem.
    ASSERT_EQ(make(kind, 0, 1), 1) << sample_kind_name(kind);
    EXPECT_TRUE(walk("s", sample_record_bytes(kind)).empty());
  }
}

// A board of one account is its sysop alone: the one file and the one
// message are theirs. None or one, each database is whole.
TEST_F(SampleDbTest, ABoardsLifeOfNoneOrOneRecord) {
  const uint16_t today = day_number_of_date(1996, 1, 2);
  for (uint32_t records : {0u, 1u}) {
    for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
      const SampleKind kind = static_cast<SampleKind>(k);
      ASSERT_EQ(sample_make_life(kind, path("s.idx").c_str(), path("s.dat").c_str(), records, 5,
                                 today),
                1)
          << sample_kind_name(kind) << " " << records;
      const std::vector<Walked> all = walk("s", sample_record_bytes(kind));
      ASSERT_EQ(all.size(), records) << sample_kind_name(kind);
      if (records == 0) continue;
      AccountRecord sysop{};
      // The account database has to be made with the same count, seed and day as the database
      // under test, since those decide whose names appear in it. It goes under its own stem so the
      // pair just walked is not overwritten.
      ASSERT_EQ(sample_make_life(SAMPLE_ACCOUNT, path("a.idx").c_str(), path("a.dat").c_str(), 1, 5,
                                 today),
                1);
      account_decode(walk("a", 620)[0].record.data(), 620, &sysop);
      EXPECT_EQ(sysop.access_level, 255);
      EXPECT_EQ(sysop.last_logon_date, today);
      if (kind == SAMPLE_DLOAD) {
        EXPECT_EQ(text_at(all[0].record, 20, 32), sysop.user_name);
      }
      if (kind == SAMPLE_EMAIL) {
        EXPECT_EQ(text_at(all[0].record, 0, 32), sysop.user_name);
        EXPECT_EQ(text_at(all[0].record, 32, 32), sysop.user_name);
      }
    }
  }
  EXPECT_EQ(sample_make_life(SAMPLE_DLOAD, path("s.idx").c_str(), path("s.dat").c_str(), 5, 5, 0),
            -1);
}

TEST_F(SampleDbTest, RefusesMoreRecordsThanADataFileAddresses) {
  // Record positions are signed 32-bit offsets: 2^31 - 1 bytes at most.
  EXPECT_EQ(sample_max_records(SAMPLE_EMAIL), 2147483647u / 4222u);
  // Each message takes 4222 bytes in the file, so 508641 of them end at byte 2147482302, and one
  // more would end at 2147486524, past the signed 32-bit limit of 2147483647.
  EXPECT_EQ(make(SAMPLE_EMAIL, sample_max_records(SAMPLE_EMAIL) + 1, 1), -1);
}

TEST(SampleDbArguments, UnknownOrIncompleteArgumentsAreRefused) {
  // The first word of each row is only a placeholder, which the loop skips and replaces with
  // "quorin sample". The row asking for 600000 messages is well formed but exceeds the 508641 an
  // email data file can address, and is refused as a bad argument, with status 2 rather than 1.
  struct Case {
    std::vector<const char*> args;
    int status;
  } cases[] = {
      {{"sampledb", "--frobnicate"}, 2},
      {{"sampledb", "--records"}, 2},
      {{"sampledb", "--records", "12x"}, 2},
      {{"sampledb", "--records", "-5"}, 2},
      {{"sampledb", "--seed", ""}, 2},
      {{"sampledb", "--only", "mail"}, 2},
      {{"sampledb", "--only", "email", "--records", "600000"}, 2},
      {{"sampledb", "--help"}, 0},
      {{"sampledb", "--version"}, 2},  // the version is quorin's: quorin --version
  };
  for (const Case& c : cases) {
    // Through quorin's frame, which reads the command line by its table.
    std::vector<char*> argv = {const_cast<char*>("quorin"), const_cast<char*>("sample")};
    for (size_t a = 1; a < c.args.size(); ++a) argv.push_back(const_cast<char*>(c.args[a]));
    // argv ends with a null pointer as a program's own does, and the count passed on leaves it
    // out.
    argv.push_back(nullptr);
    // Captured so that the usage text and complaints stay out of the test output; what was printed
    // is dropped and only the status counts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(quorin_main(static_cast<int>(argv.size() - 1), argv.data()), c.status)
        << c.args.back();
    testing::internal::GetCapturedStderr();
  }
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line runs.
void put_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the subcommand in the current directory: its status and what it
// printed.
int run_sample(std::vector<std::string> words, std::string* out = nullptr) {
  words.insert(words.begin(), {"quorin", "sample"});
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so they are taken only after the insert above,
  // which moves the strings, and words is left alone from here on. Taking words by value lets the
  // callers reuse their list.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  console_script_begin();
  testing::internal::CaptureStderr();
  const int status = quorin_main(static_cast<int>(words.size()), argv.data());
  testing::internal::GetCapturedStderr();
  if (out != nullptr) *out = console_script_output();
  return status;
}

// --replace makes the databases over the ones there, each old file kept as
// NAME.bak; a database with no old files is made as in an empty directory,
// and leaves no backup. The new files are those an empty directory gets.
TEST(SampleDbReplace, TheOldPairIsKeptAsBak) {
  const std::vector<std::string> words = {"--records", "20", "--seed", "3"};
  ScratchDirectory fresh("sample_fresh");
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(run_sample(words), 0);
  const std::vector<std::string> made = {"account.dat", "account.idx", "dload.dat",
                                         "dload.idx",   "email.dat",   "email.idx"};
  // The listing has to match exactly, so a temporary name left behind by the run would fail here
  // as well.
  ASSERT_EQ(directory_names(), made);
  std::map<std::string, std::string> expected;
  for (const std::string& name : made) expected[name] = bytes_of(name);

  // From here relative names refer to this second directory. The bytes wanted were read into
  // memory above, because the first directory's files can no longer be reached by their plain
  // names.
  ScratchDirectory board("sample_board");
  ASSERT_TRUE(board.ok());
  put_bytes("dload.idx", "the old dload index");
  put_bytes("dload.dat", "the old dload data");
  // Half a pair: the run has to back up the one file that exists without expecting, or inventing,
  // a backup for the index.
  put_bytes("email.dat", "an email data file without its index");
  std::vector<std::string> replacing = words;
  replacing.push_back("--replace");
  std::string out;
  ASSERT_EQ(run_sample(replacing, &out), 0);
  EXPECT_EQ(directory_names(),
            (std::vector<std::string>{"account.dat", "account.idx", "dload.dat", "dload.dat.bak",
                                      "dload.idx", "dload.idx.bak", "email.dat", "email.dat.bak",
                                      "email.idx"}));
  // Comparing inside EXPECT_TRUE keeps the binary contents of whole databases out of a failure
  // message, which then shows just the file's name.
  for (const auto& [name, bytes] : expected) EXPECT_TRUE(bytes_of(name) == bytes) << name;
  EXPECT_EQ(bytes_of("dload.idx.bak"), "the old dload index");
  EXPECT_EQ(bytes_of("dload.dat.bak"), "the old dload data");
  EXPECT_EQ(bytes_of("email.dat.bak"), "an email data file without its index");
  EXPECT_NE(out.find("dload: 20 records in dload.idx and dload.dat (the old dload.idx kept as "
                     "dload.idx.bak and dload.dat kept as dload.dat.bak)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("email: 20 records in email.idx and email.dat (the old email.dat kept as "
                     "email.dat.bak)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("account: 20 records in account.idx and account.dat\n"), std::string::npos)
      << out;
}

// Only the files a run would write count: --only makes its database beside
// the others' files, which it leaves alone.
TEST(SampleDbReplace, OnlyTheDatabaseMadeIsLookedFor) {
  ScratchDirectory board("sample_only");
  ASSERT_TRUE(board.ok());
  put_bytes("dload.idx", "a board's index");
  put_bytes("dload.dat", "a board's data");
  // Succeeds without --replace although dload's files exist, since they are not among the files
  // this run writes.
  ASSERT_EQ(run_sample({"--records", "5", "--only", "email"}), 0);
  EXPECT_EQ(directory_names(),
            (std::vector<std::string>{"dload.dat", "dload.idx", "email.dat", "email.idx"}));
  EXPECT_EQ(bytes_of("dload.idx"), "a board's index");
  EXPECT_EQ(bytes_of("dload.dat"), "a board's data");
  // The same command aimed at dload meets its existing pair and refuses with 1, leaving the index
  // as it was.
  EXPECT_EQ(run_sample({"--records", "5", "--only", "dload"}), 1);
  EXPECT_EQ(bytes_of("dload.idx"), "a board's index");
}

// --- Samples shaped like a board's life ---------------------------------------

// The three databases of one life-shaped board, decoded.
struct LifeBoard {
  // Each list is in the key order of its database, not in order of date.
  std::vector<AccountRecord> accounts;
  std::vector<DownloadRecord> files;
  std::vector<EmailRecord> mail;
};

class SampleLifeTest : public SampleDbTest {
 protected:
  // One count and one seed serve all three databases. The uploaders, senders and recipients can be
  // looked up among the accounts only when these agree.
  static constexpr uint32_t RECORDS = 2000;
  static constexpr uint32_t SEED = 1991;

  // Makes and reads back the three databases of a board whose story ends
  // on `today`.
  LifeBoard make_board(uint16_t today) {
    LifeBoard board;
    for (SampleKind kind : {SAMPLE_DLOAD, SAMPLE_EMAIL, SAMPLE_ACCOUNT}) {
      const char* stem = sample_kind_name(kind);
      const std::string index = path(stem) + ".idx", data = path(stem) + ".dat";
      EXPECT_EQ(sample_make_life(kind, index.c_str(), data.c_str(), RECORDS, SEED, today), 1);
      // Indexed by the value of the kind, so the order here must follow the SampleKind enum.
      const RecordLayout* layouts[] = {&DOWNLOAD_LAYOUT, &EMAIL_LAYOUT, &ACCOUNT_LAYOUT};
      DbCheckSummary summary{};
      console_script_begin();
      // The pair goes through the database checker before it is walked. The checker's printed
      // findings are captured and shown only if it does not call the pair sound.
      const DbCheckOutcome checked =
          dbcheck_pair_as(stem, index.c_str(), data.c_str(), layouts[kind], &summary);
      EXPECT_EQ(checked, DBCHECK_SOUND) << console_script_output();
      for (const Walked& w : walk(stem, sample_record_bytes(kind))) {
        switch (kind) {
          case SAMPLE_DLOAD:
            board.files.emplace_back();
            download_decode(w.record.data(), w.record.size(), &board.files.back());
            break;
          case SAMPLE_EMAIL:
            board.mail.emplace_back();
            email_decode(w.record.data(), w.record.size(), &board.mail.back());
            break;
          case SAMPLE_ACCOUNT:
            board.accounts.emplace_back();
            account_decode(w.record.data(), w.record.size(), &board.accounts.back());
            break;
        }
      }
    }
    EXPECT_EQ(board.accounts.size(), RECORDS);
    EXPECT_EQ(board.files.size(), RECORDS);
    EXPECT_EQ(board.mail.size(), RECORDS);
    return board;
  }
};

// Months counted from 1900 of a stored day.
int month_of(uint16_t day) {
  DateStamp stamp{};
  stamp.day_number = day;
  date_from_day_number(&stamp);
  // June 1998 gives 98 * 12 + 6 - 1 = 1181. Consecutive months differ by one even across a new
  // year, so months can be subtracted and looped over.
  return (stamp.year - 1900) * 12 + stamp.month - 1;
}

// The share of the whole that the largest tenth of the values hold.
double top_tenth_share(std::vector<uint64_t> values) {
  // Sorting through reverse iterators puts the largest first. With the ten values 91 and nine
  // times 1, the top tenth is the single 91 and the share is 91 / 100 = 0.91; fewer than ten
  // values have no top tenth and give 0.
  std::sort(values.rbegin(), values.rend());
  uint64_t all = 0, top = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    all += values[i];
    if (i < values.size() / 10) top += values[i];
  }
  return all == 0 ? 0 : static_cast<double>(top) / all;
}

// Checks that the days' counts per month, from the first month with any to
// today's, rise to a peak and fall again: the busiest quarter-year lies
// neither in the first nor in the last sixth of the months, and the first
// and the last quarter-years each saw less than half its activity.
void expect_rise_and_fade(const std::vector<uint16_t>& days, uint16_t today, const char* what) {
  std::map<int, int> per_month;
  int first = month_of(today);
  for (uint16_t day : days) {
    // Day 0 means no date and would drag the first month back to the start of the calendar, so it
    // ends the check at once. A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_NE(day, 0) << what;
    per_month[month_of(day)]++;
    first = std::min(first, month_of(day));
  }
  const int last = month_of(today);
  const int months = last - first + 1;
  // This also guarantees that the list below has windows in it; with fewer than three months it
  // would be empty and have no peak to read.
  ASSERT_GE(months, 36) << what << ": a few years of activity";
  std::vector<int> quarter;  // the three months from each month on
  // The windows overlap, one starting at each month, so a peak straddling two calendar quarters is
  // still found. A month with no activity is read as 0. Thirty-six months give 34 windows, and the
  // peak must then be at index 6 to 28.
  for (int m = first; m + 2 <= last; ++m)
    quarter.push_back(per_month[m] + per_month[m + 1] + per_month[m + 2]);
  const size_t peak = std::max_element(quarter.begin(), quarter.end()) - quarter.begin();
  EXPECT_GT(peak, quarter.size() / 6) << what;
  EXPECT_LT(peak, quarter.size() - quarter.size() / 6) << what;
  EXPECT_LT(quarter.front() * 2, quarter[peak]) << what;
  EXPECT_LT(quarter.back() * 2, quarter[peak]) << what;
}

TEST_F(SampleLifeTest, ABoardsYearsRiseAndFadeAndItsRecordsAgree) {
  const uint16_t today = day_number_of_date(1998, 6, 15);
  const LifeBoard board = make_board(today);

  // Accounts: one per user name (letter case aside), their counters and
  // dates consistent with each other and with today.
  std::map<std::string, const AccountRecord*> by_name;
  std::vector<uint64_t> logons;
  std::vector<uint16_t> created;
  for (const AccountRecord& a : board.accounts) {
    EXPECT_TRUE(by_name.emplace(a.user_name, &a).second) << a.user_name;
    created.push_back(a.creation_date);
    logons.push_back(static_cast<uint64_t>(a.total_logons));
    EXPECT_LE(a.creation_date, today) << a.user_name;
    EXPECT_LE(a.last_logon_date, today) << a.user_name;
    EXPECT_LE(a.expiry_date, today) << a.user_name;
    EXPECT_LE(a.birthday, today) << a.user_name;
    EXPECT_LT(a.last_logon_time / 128, 24) << a.user_name;
    EXPECT_LT(a.last_logon_time % 128, 60) << a.user_name;
    EXPECT_GE(a.logons_this_month, 0);
    EXPECT_LE(a.logons_this_month, a.total_logons) << a.user_name;
    EXPECT_GE(a.time_this_month, 0);
    EXPECT_LE(a.time_this_month, a.total_time) << a.user_name;
    EXPECT_GE(a.downloads, 0);
    if (a.total_logons == 0) {
      EXPECT_EQ(a.last_logon_date, 0) << a.user_name;
      EXPECT_EQ(a.total_time, 0) << a.user_name;
      EXPECT_EQ(a.downloads, 0) << a.user_name;
    } else {
      EXPECT_GE(a.last_logon_date, a.creation_date) << a.user_name;
      EXPECT_GE(a.total_time, a.total_logons) << a.user_name;  // a minute a call at least
      // No more calls than four a day since the account was opened.
      EXPECT_LE(a.total_logons, 4 * (a.last_logon_date - a.creation_date + 1)) << a.user_name;
    }
    if (a.logons_this_month > 0) {
      // A count for the current month is only possible if the last call fell in that month.
      EXPECT_EQ(month_of(a.last_logon_date), month_of(today)) << a.user_name;
    }
  }
  std::set<std::string> folded_names;
  for (const AccountRecord& a : board.accounts) folded_names.insert(fold(a.user_name));
  // Two accounts named "Ann Lee" and "ANN LEE" would both enter by_name but become one here,
  // making the set smaller than the list.
  EXPECT_EQ(folded_names.size(), board.accounts.size());
  EXPECT_GT(top_tenth_share(logons), 0.5);
  EXPECT_GT(std::count(logons.begin(), logons.end(), 0u), 0);
  // A long tail: most callers called a handful of times.
  std::vector<uint64_t> sorted = logons;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LT(sorted[sorted.size() / 2], 20u);
  // The max with 1 keeps the test meaningful when the median is 0: the busiest caller must still
  // have more than 100 calls. A median of 19 asks for more than 1900.
  EXPECT_GT(sorted.back(), 100 * std::max<uint64_t>(sorted[sorted.size() / 2], 1));
  expect_rise_and_fade(created, today, "new accounts");

  // Files: unique names, uploaded by accounts on line that day, downloads
  // skewed, libraries of different sizes.
  std::set<std::string> file_names;
  std::vector<uint16_t> uploads;
  std::vector<uint64_t> downloads;
  std::map<int, int> per_library;
  for (const DownloadRecord& f : board.files) {
    EXPECT_TRUE(file_names.insert(fold(f.file_name)).second) << f.file_name;
    const auto uploader = by_name.find(f.uploader);
    ASSERT_NE(uploader, by_name.end()) << f.file_name << " by " << f.uploader;
    EXPECT_GE(f.upload_date, uploader->second->creation_date) << f.file_name;
    // An account that never called has a last logon day of 0, so together with the nonzero upload
    // days checked below this also rules it out as an uploader.
    EXPECT_LE(f.upload_date, uploader->second->last_logon_date) << f.file_name;
    EXPECT_LE(f.upload_date, today);
    if (f.downloads == 0) {
      EXPECT_EQ(f.last_download_date, 0) << f.file_name;
    } else {
      EXPECT_GE(f.last_download_date, f.upload_date) << f.file_name;
      EXPECT_LE(f.last_download_date, today) << f.file_name;
    }
    EXPECT_GE(f.downloads, 0);
    uploads.push_back(f.upload_date);
    downloads.push_back(static_cast<uint64_t>(f.downloads));
    ++per_library[f.library];
  }
  EXPECT_GT(top_tenth_share(downloads), 0.5);
  EXPECT_GT(std::count(downloads.begin(), downloads.end(), 0u), 0) << "forgotten files";
  ASSERT_GE(per_library.size(), 8u);
  // The smallest starts at the number of records, which no library can exceed, so the first count
  // replaces or equals it.
  int largest = 0, smallest = RECORDS;
  for (const auto& [library, count] : per_library) {
    largest = std::max(largest, count);
    smallest = std::min(smallest, count);
  }
  EXPECT_GT(largest, 4 * smallest);
  expect_rise_and_fade(uploads, today, "uploads");

  // Mail: between accounts on line on the day it was sent; replies follow
  // their message within days; unread mostly among the newest.
  std::vector<uint16_t> sent;
  std::map<std::pair<std::string, std::string>, std::vector<uint16_t>> between;
  // Collected in a pass of its own because the mail comes in order of recipient: a reply may well
  // be met before the message it answers.
  for (const EmailRecord& e : board.mail) between[{e.sender, e.recipient}].push_back(e.date_sent);
  int recent = 0, recent_unread = 0, old = 0, old_unread = 0, replies = 0;
  for (const EmailRecord& e : board.mail) {
    const auto sender = by_name.find(e.sender);
    const auto recipient = by_name.find(e.recipient);
    ASSERT_NE(sender, by_name.end()) << e.sender;
    ASSERT_NE(recipient, by_name.end()) << e.recipient;
    EXPECT_GE(e.date_sent, sender->second->creation_date);
    EXPECT_LE(e.date_sent, sender->second->last_logon_date);
    // The recipient only has to have an account by that day. Unlike the sender, they are not held
    // to their last logon, so mail may arrive after they stopped calling.
    EXPECT_GE(e.date_sent, recipient->second->creation_date);
    EXPECT_LE(e.date_sent, today);
    EXPECT_LT(e.time_sent / 128, 24) << e.sender << " to " << e.recipient;
    EXPECT_LT(e.time_sent % 128, 60);
    if (std::string(e.subject).rfind("Re: ", 0) == 0) {
      ++replies;
      // The pair is looked up turned round, since the message answered went from this recipient to
      // this sender. One sent on day 100 accounts for replies on days 100 to 103; neither subject
      // nor time of day is compared.
      const auto earlier = between.find({e.recipient, e.sender});
      ASSERT_NE(earlier, between.end()) << "a reply to " << e.recipient << " with no message from them";
      EXPECT_TRUE(std::any_of(earlier->second.begin(), earlier->second.end(), [&](uint16_t day) {
        return day <= e.date_sent && e.date_sent - day <= 3;
      })) << e.sender << " to " << e.recipient;
    }
    // Mail aged 31 to 180 days falls in neither group, which keeps the two shares clearly apart.
    const int age = today - e.date_sent;
    if (age <= 30) {
      ++recent;
      recent_unread += e.new_mail != 0;
    } else if (age > 180) {
      ++old;
      old_unread += e.new_mail != 0;
    }
    sent.push_back(e.date_sent);
  }
  EXPECT_GT(replies, static_cast<int>(RECORDS / 4));
  ASSERT_GT(recent, 0);
  ASSERT_GT(old, 0);
  // Compares the unread shares without division: recent_unread / recent must be over four times
  // old_unread / old. With 40 of 100 recent and 50 of 1000 old unread, 40 * 1000 = 40000 exceeds 4
  // * 50 * 100 = 20000.
  EXPECT_GT(recent_unread * old, 4 * old_unread * recent) << "unread share by age";
  EXPECT_GT(recent_unread, 0);
  expect_rise_and_fade(sent, today, "mail");
}

// Texts stay in their slots, in printable code page 437 with carriage
// returns between lines that fit a screen line, as a caller's editor
// wraps them.
TEST_F(SampleLifeTest, TextsArePrintableAndWithinTheirFields) {
  const LifeBoard board = make_board(day_number_of_date(2018, 12, 31));
  auto printable = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      // Bytes above 127 are letters and line-drawing signs in code page 437 but negative where
      // char is signed, so without the cast they would fail the lower limit. A line feed is
      // refused; only the carriage return may break lines.
      const unsigned char u = static_cast<unsigned char>(c);
      return u == '\r' || (u >= 0x20 && u != 0x7F);
    });
  };
  auto lines_fit = [](const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    return std::all_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.size() <= 79; });
  };
  for (const DownloadRecord& f : board.files) {
    EXPECT_TRUE(printable(f.description)) << f.file_name;
    EXPECT_TRUE(lines_fit(f.description)) << f.file_name;
    EXPECT_LT(std::strlen(f.description), 800u);
    EXPECT_LE(std::strlen(f.file_name), 12u);
    EXPECT_NE(std::strchr(f.file_name, '.'), nullptr) << f.file_name;
  }
  for (const EmailRecord& e : board.mail) {
    EXPECT_TRUE(printable(e.body) && printable(e.subject) && printable(e.sender));
    EXPECT_TRUE(lines_fit(e.body)) << e.sender << " to " << e.recipient;
    // No message of a board's life is blank, whereas the even maker is expected to produce some
    // empty bodies.
    EXPECT_GT(std::strlen(e.body), 0u);
  }
  for (const AccountRecord& a : board.accounts) {
    EXPECT_TRUE(printable(a.user_name) && printable(a.real_name) && printable(a.city) &&
                printable(a.comment))
        << a.user_name;
    EXPECT_EQ(fold(a.user_name), fold(a.real_name));
  }
}

TEST_F(SampleLifeTest, SameSeedAndDaySameBytes) {
  const uint16_t today = day_number_of_date(1997, 3, 1);
  for (SampleKind kind : {SAMPLE_DLOAD, SAMPLE_EMAIL, SAMPLE_ACCOUNT}) {
    for (const char* stem : {"a", "b"})
      ASSERT_EQ(sample_make_life(kind, (path(stem) + ".idx").c_str(), (path(stem) + ".dat").c_str(),
                                 300, 9, today),
                1);
    // Differs from the other two only in its seed, 10 instead of 9, so any difference in the data
    // comes from that.
    ASSERT_EQ(sample_make_life(kind, path("c.idx").c_str(), path("c.dat").c_str(), 300, 10, today),
              1);
    EXPECT_EQ(file_bytes(path("a.dat")), file_bytes(path("b.dat"))) << sample_kind_name(kind);
    EXPECT_EQ(file_bytes(path("a.idx")), file_bytes(path("b.idx"))) << sample_kind_name(kind);
    EXPECT_NE(file_bytes(path("a.dat")), file_bytes(path("c.dat"))) << sample_kind_name(kind);
  }
}

// The earliest and the latest nonzero day of the dates of one database.
std::pair<uint16_t, uint16_t> date_span(SampleKind kind, const std::string& data_path) {
  // Reads the data file directly and not through the record manager, so it also works while the
  // index library is not started, as in the second half of the test below.
  const std::string bytes = bytes_of(data_path);
  // Each record is preceded by two bytes of its own in the file, so a download is 868 bytes from
  // the next and its fields count from two bytes in.
  const size_t size = sample_record_bytes(kind) + 2u;
  // The pair starts the wrong way round so that the first nonzero day becomes both earliest and
  // latest.
  std::pair<uint16_t, uint16_t> span{0xFFFF, 0};
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    const uint8_t* record = reinterpret_cast<const uint8_t*>(bytes.data()) + at + 2;
    std::vector<uint16_t> days;
    if (kind == SAMPLE_DLOAD) days = {load_u16(record + 52), load_u16(record + 54)};
    if (kind == SAMPLE_EMAIL) days = {load_u16(record + 118)};
    if (kind == SAMPLE_ACCOUNT) days = {load_u16(record + 176), load_u16(record + 180)};
    for (uint16_t day : days) {
      if (day == 0) continue;
      span.first = std::min(span.first, day);
      span.second = std::max(span.second, day);
    }
  }
  return span;
}

// --uniform makes what the even maker makes, byte for byte, with its
// spread of dates across the host's calendar; without it the dates keep to
// a few years ending no later than today.
TEST(SampleDbSpread, UniformIsTheEvenMakerAndTheDefaultABoardsFewYears) {
  for (const char* seed : {"4", "77"}) {
    ScratchDirectory board("sample_uniform");
    ASSERT_TRUE(board.ok());
    ASSERT_EQ(run_sample({"--records", "400", "--seed", seed, "--uniform"}), 0);
    // Started only for the direct calls of sample_make and ended before the next subcommand, which
    // runs without any help from the test in starting the library.
    ASSERT_EQ(index_init(64, 0), 1);
    for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
      const SampleKind kind = static_cast<SampleKind>(k);
      const std::string name = sample_kind_name(kind);
      ASSERT_EQ(sample_make(kind, "even.idx", "even.dat", 400, std::stoul(seed)), 1);
      EXPECT_TRUE(bytes_of(name + ".idx") == bytes_of("even.idx")) << name << " seed " << seed;
      EXPECT_TRUE(bytes_of(name + ".dat") == bytes_of("even.dat")) << name << " seed " << seed;
      const auto [earliest, latest] = date_span(kind, name + ".dat");
      // 50 * 365 is 18250 days, far beyond the span of under 2928 days (8 * 366) allowed to a
      // board's life below.
      EXPECT_GT(latest - earliest, 50 * 365) << name << ": dates across the calendar";
    }
    index_terminate();

    // The uniform files are still in place, so this run needs --replace, and the backups it leaves
    // are what the new data is compared with.
    ASSERT_EQ(run_sample({"--records", "400", "--seed", seed, "--replace"}), 0);
    int year = 0, month = 0, day = 0;
    // The date is read after the run, so if midnight passes in between, today is the later day and
    // the limit on the latest date still holds.
    dos_get_date(&year, &month, &day);
    const uint16_t today = std::min(day_number_of_date(year, month, day), CALENDAR_HOST_LAST_DAY);
    for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
      const SampleKind kind = static_cast<SampleKind>(k);
      const std::string name = sample_kind_name(kind);
      EXPECT_FALSE(bytes_of(name + ".dat") == bytes_of(name + ".dat.bak")) << name;
      const auto [earliest, latest] = date_span(kind, name + ".dat");
      EXPECT_LE(latest, today) << name;
      EXPECT_LT(latest - earliest, 8 * 366) << name << ": a few years";
    }
  }
}

// The day a board's life ends is read from the board's clock setting: a
// setting that cannot be trusted makes nothing, as a date shifted by the
// wrong years would be worse than none; the even spread reads no clock.
TEST(SampleDbSpread, ARefusedClockSettingMakesNothingButTheEvenSpread) {
  ScratchDirectory board("sample_clock");
  ASSERT_TRUE(board.ok());
  put_bytes("quorin.toml", "[clock]\nyears_behind = 5\n");  // not a whole leap cycle
  EXPECT_EQ(run_sample({"--records", "10"}), 1);
  // The listing shows that the refusal came before any file was made, or that none was left
  // behind.
  EXPECT_EQ(directory_names(), std::vector<std::string>{"quorin.toml"});
  EXPECT_EQ(run_sample({"--records", "10", "--uniform"}), 0);
  // Six database files and the settings file.
  EXPECT_EQ(directory_names().size(), 7u);
}

}  // namespace
