#include "tools/quorin/sample_maker.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "tools/quorin/quorin.h"

namespace {

struct Walked {
  std::string key;
  int32_t position;
  std::vector<uint8_t> record;
};

class SampleDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sampledb_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(index_init(64, 0), 1);
  }
  void TearDown() override {
    index_terminate();
    std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) { return dir_ + "/" + name; }

  int16_t make(SampleKind kind, uint32_t records, uint32_t seed, const char* stem = "s") {
    std::string index = path(stem) + ".idx";
    std::string data = path(stem) + ".dat";
    return sample_make(kind, index.c_str(), data.c_str(), records, seed);
  }

  // Walks the whole database through the record manager, checking key order
  // on the way.
  std::vector<Walked> walk(const char* stem, uint16_t record_bytes) {
    std::vector<Walked> out;
    std::string index = path(stem) + ".idx";
    std::string data = path(stem) + ".dat";
    PositionBlock block{};
    int16_t length = 0;
    EXPECT_EQ(record_call(RM_OPEN, &block, index.data(), &length, data.data(), 1), 1);
    std::vector<uint8_t> buffer(record_bytes);
    KeyBuffer key{};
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
        int16_t order = default_key_compare(
            reinterpret_cast<const uint8_t*>(previous.c_str()),
            static_cast<uint16_t>(previous.size() + 1),
            reinterpret_cast<const uint8_t*>(current.c_str()),
            static_cast<uint16_t>(current.size() + 1));
        EXPECT_TRUE(order < 0 || (order == 0 && out.back().position < key.record_position))
            << previous << " before " << current;
      }
      out.push_back(Walked{key.key_text, key.record_position,
                           std::vector<uint8_t>(buffer.begin(), buffer.end())});
      length = static_cast<int16_t>(record_bytes);
      status = record_call(RM_GET_NEXT, &block, buffer.data(), &length, &key, 0);
    }
    EXPECT_EQ(status, IX_AFTER_LAST);
    record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
    return out;
  }

  std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

std::string text_at(const std::vector<uint8_t>& record, size_t offset, size_t size) {
  return std::string(reinterpret_cast<const char*>(record.data() + offset),
                     slot_length(record.data() + offset, size));
}

std::string fold(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Lines of a CR-separated text.
std::vector<std::string> lines_of(const std::string& text) {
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

struct TextTraits {
  bool carriage_return = false;
  bool long_line_with_spaces = false;
  bool unbroken_85 = false;
  bool blank_line = false;
  bool empty = false;
};

void note_text(const std::string& text, TextTraits* traits) {
  if (text.empty()) traits->empty = true;
  if (text.find('\r') != std::string::npos) traits->carriage_return = true;
  if (text.find("\r\r") != std::string::npos) traits->blank_line = true;
  for (const std::string& line : lines_of(text)) {
    if (line.size() > 79 && line.find(' ') != std::string::npos) traits->long_line_with_spaces = true;
    if (line.size() == 85 && line.find(' ') == std::string::npos) traits->unbroken_85 = true;
  }
}

void expect_day_in_range(uint16_t day, const char* what) {
  EXPECT_LE(day, CALENDAR_HOST_LAST_DAY) << what;
}

TEST_F(SampleDbTest, DownloadsReadBackInKeyOrderWithRealisticContent) {
  const uint32_t records = 3000;
  ASSERT_EQ(make(SAMPLE_DLOAD, records, 7), 1);
  EXPECT_EQ(std::filesystem::file_size(path("s.dat")), records * (866u + 2u));
  std::vector<Walked> all = walk("s", 866);
  ASSERT_EQ(all.size(), records);
  TextTraits traits;
  bool never_downloaded = false, lower_case_name = false;
  for (const Walked& w : all) {
    EXPECT_EQ(text_at(w.record, 2, 14), w.key);  // keyed by the file name
    EXPECT_LE(w.key.size(), 12u);
    EXPECT_LT(w.record[0], 32);
    uint16_t uploaded = load_u16(w.record.data() + 52);
    uint16_t last = load_u16(w.record.data() + 54);
    expect_day_in_range(uploaded, "upload");
    expect_day_in_range(last, "last download");
    never_downloaded = never_downloaded || last == 0;
    lower_case_name = lower_case_name || (w.key.find_first_of("abcdefghijklmnopqrstuvwxyz") !=
                                          std::string::npos);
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
    std::string folded = fold(recipient);
    EXPECT_EQ(fold(w.key), folded);
    ++per_recipient[folded];
    expect_day_in_range(load_u16(w.record.data() + 118), "sent");
    uint16_t time = load_u16(w.record.data() + 120);
    EXPECT_LT(time / 128, 24);
    EXPECT_LT(time % 128, 60);
    flag_five = flag_five || load_u16(w.record.data() + 122) == 5;
    std::string body = text_at(w.record, 124, 4096);
    EXPECT_LT(body.size(), 4096u);
    long_body = long_body || body.size() > 3500;
    note_text(body, &traits);
    capitals_variant = capitals_variant || (recipient != folded && recipient.find_first_of(
                                                 "abcdefghijklmnopqrstuvwxyz") == std::string::npos);
  }
  int most = 0;
  for (const auto& [name, count] : per_recipient) most = std::max(most, count);
  EXPECT_GE(most, 3);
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
      EXPECT_NE(w.key, all[i - 1].key);  // one account per user name
    }
    type_seen[w.record[174] & 0x0F] = true;
    uint32_t total = load_u32(w.record.data() + 194);
    if (total == 0) {
      never_logged_on = true;
      EXPECT_EQ(load_u32(w.record.data() + 190), 0u);
    }
    for (size_t at : {176u, 180u, 182u, 184u}) expect_day_in_range(load_u16(w.record.data() + at), "date");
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
  EXPECT_EQ(file_bytes(path("a.dat")), file_bytes(path("b.dat")));
  EXPECT_EQ(file_bytes(path("a.idx")), file_bytes(path("b.idx")));
  EXPECT_NE(file_bytes(path("a.dat")), file_bytes(path("c.dat")));
}

TEST_F(SampleDbTest, NoRecordsMakesEmptyDatabases) {
  for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
    SampleKind kind = static_cast<SampleKind>(k);
    ASSERT_EQ(make(kind, 0, 1), 1) << sample_kind_name(kind);
    EXPECT_TRUE(walk("s", sample_record_bytes(kind)).empty());
  }
}

TEST_F(SampleDbTest, RefusesMoreRecordsThanADataFileAddresses) {
  // Record positions are signed 32-bit offsets: 2^31 - 1 bytes at most.
  EXPECT_EQ(sample_max_records(SAMPLE_EMAIL), 2147483647u / 4222u);
  EXPECT_EQ(make(SAMPLE_EMAIL, sample_max_records(SAMPLE_EMAIL) + 1, 1), -1);
}

TEST(SampleDbArguments, UnknownOrIncompleteArgumentsAreRefused) {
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
    argv.push_back(nullptr);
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

void put_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the subcommand in the current directory: its status and what it
// printed.
int run_sample(std::vector<std::string> words, std::string* out = nullptr) {
  words.insert(words.begin(), {"quorin", "sample"});
  std::vector<char*> argv;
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
  ASSERT_EQ(directory_names(), made);
  std::map<std::string, std::string> expected;
  for (const std::string& name : made) expected[name] = bytes_of(name);

  ScratchDirectory board("sample_board");
  ASSERT_TRUE(board.ok());
  put_bytes("dload.idx", "the old dload index");
  put_bytes("dload.dat", "the old dload data");
  put_bytes("email.dat", "an email data file without its index");
  std::vector<std::string> replacing = words;
  replacing.push_back("--replace");
  std::string out;
  ASSERT_EQ(run_sample(replacing, &out), 0);
  EXPECT_EQ(directory_names(),
            (std::vector<std::string>{"account.dat", "account.idx", "dload.dat", "dload.dat.bak",
                                      "dload.idx", "dload.idx.bak", "email.dat", "email.dat.bak",
                                      "email.idx"}));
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
  ASSERT_EQ(run_sample({"--records", "5", "--only", "email"}), 0);
  EXPECT_EQ(directory_names(),
            (std::vector<std::string>{"dload.dat", "dload.idx", "email.dat", "email.idx"}));
  EXPECT_EQ(bytes_of("dload.idx"), "a board's index");
  EXPECT_EQ(bytes_of("dload.dat"), "a board's data");
  EXPECT_EQ(run_sample({"--records", "5", "--only", "dload"}), 1);
  EXPECT_EQ(bytes_of("dload.idx"), "a board's index");
}

}  // namespace
