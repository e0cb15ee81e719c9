#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "records/records.h"
#include "store/index/index.h"
#include "store/index/testing/index_fixture.h"
#include "store/record/testing/record_fixture.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/board_fixture.h"
#include "tools/quorin/sample_maker.h"

namespace {

struct Database {
  const RecordLayout* layout;
  SampleKind kind;
};
const Database DATABASES[] = {
    {&DOWNLOAD_LAYOUT, SAMPLE_DLOAD}, {&EMAIL_LAYOUT, SAMPLE_EMAIL}, {&ACCOUNT_LAYOUT, SAMPLE_ACCOUNT}};

bool make_sample(const Database& database, const std::string& name, uint32_t records) {
  if (index_init(SAMPLE_INDEX_BUFFERS, 0) != IX_OK) return false;
  const int16_t status = sample_make(database.kind, (name + ".idx").c_str(),
                                     (name + ".dat").c_str(), records, 7);
  return index_terminate() == IX_OK && status == 1;
}

class ExportTest : public BoardTest {
 protected:
  // Exports `name` (of `database`'s layout) in `format` and holds the file
  // to the records read back from the database.
  void export_and_read_back(const Database& database, const std::string& name,
                            const char* format) {
    SCOPED_TRACE(name + " as " + format);
    const std::string out = name + "." + format;
    ASSERT_EQ(quorin({"export", "--index", name + ".idx", "--data", name + ".dat", "--layout",
                      database.layout->name, "--format", format, "--output", out}),
              QUORIN_DONE)
        << errors_;
    EXPECT_EQ(errors_, "");
    bool whole = false;
    const std::vector<StoredEntry> entries = read_entries(name + ".idx", name + ".dat", &whole);
    ASSERT_TRUE(whole);
    EXPECT_EQ(differences_from_records(format, out, *database.layout, entries), "");
  }
};

// Each format read back by Python's csv and json modules and by the sqlite3
// command gives every field of every record in index order as the bytes
// hold it: sample databases, and records made for every corner of the form.
TEST_F(ExportTest, EveryFormatReadBackByAnotherReaderHoldsWhatTheRecordsHold) {
  for (const Database& database : DATABASES) {
    const std::string sample = std::string("sample_") + database.layout->name;
    const std::string corners = std::string("corners_") + database.layout->name;
    ASSERT_TRUE(make_sample(database, sample, 300));
    ASSERT_TRUE(fixture_write_database(corners, corner_records(*database.layout)));
    for (const std::string& name : {sample, corners})
      for (const char* format : {"csv", "json", "sqlite"})
        export_and_read_back(database, name, format);
  }
}

TEST_F(ExportTest, EmptyDatabaseGivesHeaderOnlyNoLinesAndAnEmptyTable) {
  ASSERT_TRUE(fixture_write_database("dload", {}));
  for (const char* format : {"csv", "json", "sqlite"}) export_and_read_back(DATABASES[0], "dload", format);
  EXPECT_EQ(file_text("dload.json"), "");
}

int export_in_child(std::vector<std::string> words) {
  console_script_end();  // the child's real standard output
  std::vector<char*> argv;
  static char name[] = "quorin";
  argv.push_back(name);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return quorin_main(static_cast<int>(argv.size() - 1), argv.data());
}

// Without --output the text formats go to standard output, the same bytes.
TEST_F(ExportTest, StandardOutputGetsTheSameBytesAsAFile) {
  ASSERT_TRUE(fixture_write_database("email", corner_records(EMAIL_LAYOUT)));
  for (const char* format : {"json", "csv"}) {
    ASSERT_EQ(quorin({"export", "email", "--format", format, "--output", "file"}), QUORIN_DONE)
        << errors_;
    FixtureChildRun run = fixture_run_child(
        [format] { return export_in_child({"export", "email", "--format", format}); }, {});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, file_text("file")) << format;
  }
}

// An output is never a board file, by any name, nor a file the export
// reads; a SQLite database is never written to standard output. Each is
// refused before anything is opened, and the file stays as it was.
TEST_F(ExportTest, BoardFilesAndTheFilesReadAreRefusedAsOutput) {
  ASSERT_TRUE(fixture_write_database("dload", corner_records(DOWNLOAD_LAYOUT)));
  ASSERT_TRUE(fixture_write_database("account", corner_records(ACCOUNT_LAYOUT)));
  ASSERT_TRUE(fixture_write_database("other", corner_records(DOWNLOAD_LAYOUT)));
  ASSERT_EQ(link("account.dat", "second_name"), 0);
  const std::vector<uint8_t> account = fixture_read_file("account.dat");
  const std::vector<uint8_t> other = fixture_read_file("other.dat");
  const std::vector<std::vector<std::string>> refused = {
      {"export", "dload", "--output", "dload.idx"},
      {"export", "dload", "--output", "second_name"},
      {"export", "--index", "other.idx", "--data", "other.dat", "--layout", "dload", "--output",
       "other.dat"},
      {"export", "dload", "--format", "sqlite"},
  };
  for (const std::vector<std::string>& words : refused) {
    SCOPED_TRACE(words.back());
    EXPECT_EQ(quorin(words), QUORIN_USAGE);
    EXPECT_NE(errors_, "");
  }
  EXPECT_NE(errors_.find("--output FILE"), std::string::npos) << errors_;
  EXPECT_EQ(fixture_read_file("account.dat"), account);
  EXPECT_EQ(fixture_read_file("other.dat"), other);
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"account.dat", "account.idx", "dload.dat",
                                                         "dload.idx", "other.dat", "other.idx",
                                                         "second_name"}));
}

// Records whose file names sort as their numbers do.
std::vector<FixtureRecord> numbered_downloads(int count, const char* suffix = "") {
  std::vector<FixtureRecord> records;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> bytes(DL_RECORD_BYTES, 0);
    char name[32];
    std::snprintf(name, sizeof name, "F%05d%s", i, suffix);
    std::memcpy(bytes.data() + DL_FILE_NAME_AT, name, std::strlen(name));
    std::memset(bytes.data() + DL_DESCRIPTION_AT, 'd', 600);
    records.push_back({name, bytes});
  }
  return records;
}

// A walk that meets damage, or a data file that ends inside a record, is a
// failure: the output file is not made, and one already there stays as it
// was.
TEST_F(ExportTest, DamageFoundOnTheWayLeavesTheOutputAsItWas) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> records;
  for (const FixtureRecord& record : numbered_downloads(60)) records.push_back({record.key, record.bytes});
  FixtureImage image = fixture_lay_out_database("dload", records, 10, 6);
  ASSERT_EQ(image.error, "");
  ASSERT_TRUE(write_text("out.json", "kept"));
  ASSERT_EQ(quorin({"export", "dload", "--output", "out.json"}), QUORIN_DONE) << errors_;
  ASSERT_TRUE(write_text("out.json", "kept"));

  // The second leaf's first two entries swapped: out of order.
  const size_t first = fixture_entry_offset(512, image.blocks[1][1], 0, true);
  std::vector<uint8_t> swapped = image.bytes;
  for (size_t i = 0; i < 8; ++i) std::swap(swapped[first + i], swapped[first + 8 + i]);
  ASSERT_TRUE(fixture_write_file("dload.idx", swapped));
  EXPECT_EQ(quorin({"export", "dload", "--output", "out.json"}), QUORIN_FAILED);
  EXPECT_NE(errors_.find("quorin export: dload.idx: the index is damaged after"), std::string::npos)
      << errors_;
  EXPECT_EQ(file_text("out.json"), "kept");

  ASSERT_TRUE(fixture_write_file("dload.idx", image.bytes));
  std::vector<uint8_t> data = fixture_read_file("dload.dat");
  data.resize(data.size() - 100);
  ASSERT_TRUE(fixture_write_file("dload.dat", data));
  for (const char* format : {"json", "csv", "sqlite"}) {
    EXPECT_EQ(quorin({"export", "dload", "--format", format, "--output", "out.json"}),
              QUORIN_FAILED);
    EXPECT_NE(errors_.find("cannot read record"), std::string::npos) << errors_;
    EXPECT_EQ(file_text("out.json"), "kept");
  }
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"dload.dat", "dload.idx", "out.json"}));
}

// An export held up on its output while another program adds records
// fails and says the database changed while it was read; without the other
// program it exports everything. Either way the database is left as the
// other program left it.
TEST_F(ExportTest, DatabaseChangedWhileReadIsAFailure) {
  ASSERT_TRUE(fixture_write_database("dload", numbered_downloads(600)));
  for (bool other_program : {false, true}) {
    SCOPED_TRACE(other_program ? "another program inserts" : "nobody else writes");
    std::vector<uint8_t> index_left, data_left;
    FixtureChildOptions options;
    options.stall_output = true;
    options.pipe_bytes = 65536;
    options.meanwhile = [&] {
      if (other_program) {
        ASSERT_TRUE(fixture_add_records("dload", numbered_downloads(300, "-NEW")));
      }
      index_left = fixture_read_file("dload.idx");
      data_left = fixture_read_file("dload.dat");
    };
    FixtureChildRun run =
        fixture_run_child([] { return export_in_child({"export", "dload"}); }, options);
    ASSERT_TRUE(run.stalled) << "the export ended before its output filled the pipe";
    EXPECT_EQ(fixture_read_file("dload.idx"), index_left);
    EXPECT_EQ(fixture_read_file("dload.dat"), data_left);
    if (other_program) {
      EXPECT_EQ(run.exit_status, QUORIN_FAILED);
      EXPECT_NE(run.err.find("changed while they were read"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 600);
    }
  }
}

// A program of the suite that writes the database holds it alone: the
// export does not read it meanwhile, and says who holds it.
TEST_F(ExportTest, DatabaseLockedByAWriterIsNotRead) {
  ASSERT_TRUE(fixture_write_database("dload", numbered_downloads(3)));
  for (const char* file : {"dload.idx", "dload.dat"}) {
    FileLock lock;
    char holder[64];
    ASSERT_EQ(file_lock_take(file, LOCK_EXCLUSIVE, &lock, holder, sizeof holder), 1);
    EXPECT_EQ(quorin({"export", "dload", "--output", "out.json"}), QUORIN_FAILED);
    EXPECT_NE(errors_.find(std::string("quorin export: ") + file + ": in use by"),
              std::string::npos)
        << errors_;
    file_lock_release(&lock);
  }
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"dload.dat", "dload.idx"}));
  // Another reader does not keep it out.
  FileLock reader;
  char holder[64];
  ASSERT_EQ(file_lock_take("dload.idx", LOCK_SHARED, &reader, holder, sizeof holder), 1);
  EXPECT_EQ(quorin({"export", "dload", "--output", "out.json"}), QUORIN_DONE) << errors_;
  file_lock_release(&reader);
}

// A database nobody may write is exported: it is only ever opened for
// reading.
TEST_F(ExportTest, DatabaseThatMayNotBeWrittenIsExported) {
  ASSERT_TRUE(fixture_write_database("email", corner_records(EMAIL_LAYOUT)));
  ASSERT_EQ(quorin({"export", "email", "--output", "before.json"}), QUORIN_DONE) << errors_;
  ASSERT_EQ(chmod("email.idx", 0444), 0);
  ASSERT_EQ(chmod("email.dat", 0444), 0);
  ASSERT_EQ(chmod(".", 0777), 0);
  FixtureChildOptions options;
  options.unprivileged = true;
  FixtureChildRun run = fixture_run_child(
      [] { return export_in_child({"export", "email", "--output", "after.json"}); }, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(file_text("after.json"), file_text("before.json"));
}

// CSV listed on a terminal shows stored control codes as the PC's pictures
// of them: a description holding an escape sequence never reaches the
// terminal as one.
TEST_F(ExportTest, CsvOnATerminalShowsControlCodesAsPictures) {
  std::vector<uint8_t> bytes(DL_RECORD_BYTES, 0);
  const std::string description = "clear\x1b[2Jscreen\r";
  std::memcpy(bytes.data() + DL_FILE_NAME_AT, "A.ZIP", 5);
  std::memcpy(bytes.data() + DL_DESCRIPTION_AT, description.data(), description.size());
  ASSERT_TRUE(fixture_write_database("dload", {{"A.ZIP", bytes}}));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  FixtureChildRun run = fixture_run_child(
      [slave] {
        dup2(slave, 1);
        return export_in_child({"export", "dload", "--format", "csv"});
      },
      {});
  close(slave);
  std::string shown;
  char chunk[4096];
  for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) shown.append(chunk, n);
  close(master);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  // 1Bh is the left arrow, 0Dh the eighth note.
  EXPECT_NE(shown.find("clear\u2190[2Jscreen\u266A"), std::string::npos) << shown;
  EXPECT_NE(shown.find(",A.ZIP,"), std::string::npos) << shown;
}

// Without passwords an export is the whole one less the password field and
// the bytes after its terminator, and import refuses it rather than clear
// every account's password.
TEST_F(ExportTest, WithoutPasswordsLeavesThemOutAndImportRefusesSuchAnExport) {
  ASSERT_TRUE(make_sample(DATABASES[2], "account", 40));
  ASSERT_EQ(quorin({"export", "account", "--output", "whole.json"}), QUORIN_DONE) << errors_;
  ASSERT_EQ(quorin({"export", "account", "--without-passwords", "--output", "bare.json"}),
            QUORIN_DONE)
      << errors_;
  const std::string whole = file_text("whole.json"), bare = file_text("bare.json");
  EXPECT_EQ(bare.find("password"), std::string::npos);
  size_t at_whole = 0, at_bare = 0, lines = 0;
  while (at_whole < whole.size() && at_bare < bare.size()) {
    const size_t end_whole = whole.find('\n', at_whole), end_bare = bare.find('\n', at_bare);
    nlohmann::ordered_json expected =
        nlohmann::ordered_json::parse(whole.substr(at_whole, end_whole - at_whole));
    expected.erase("password");
    if (expected.contains("raw")) {
      expected["raw"].erase("password");
      if (expected["raw"].empty()) expected.erase("raw");
    }
    EXPECT_EQ(nlohmann::ordered_json::parse(bare.substr(at_bare, end_bare - at_bare)), expected);
    at_whole = end_whole + 1;
    at_bare = end_bare + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 40u);
  EXPECT_EQ(at_whole, whole.size());
  EXPECT_EQ(at_bare, bare.size());

  ASSERT_EQ(quorin({"export", "account", "--format", "csv", "--output", "whole.csv"}),
            QUORIN_DONE);
  ASSERT_EQ(quorin({"export", "account", "--format", "csv", "--without-passwords", "--output",
                    "bare.csv"}),
            QUORIN_DONE);
  std::string header = file_text("whole.csv");
  header = header.substr(0, header.find('\n') + 1);
  const size_t password = header.find(",password,");
  ASSERT_NE(password, std::string::npos);
  header.erase(password, std::string(",password").size());
  EXPECT_EQ(file_text("bare.csv").substr(0, header.size()), header);

  EXPECT_EQ(quorin({"export", "email", "--without-passwords", "--output", "mail.json"}),
            QUORIN_USAGE);

  const std::string index = file_text("account.idx"), data = file_text("account.dat");
  for (const char* from : {"bare.json", "bare.csv"}) {
    SCOPED_TRACE(from);
    EXPECT_EQ(quorin({"import", "account", "--from", from, "--replace"}), QUORIN_FAILED);
    EXPECT_NE(errors_.find("field password: "), std::string::npos) << errors_;
    EXPECT_NE(errors_.find("an export made with --without-passwords would clear every password"),
              std::string::npos)
        << errors_;
    EXPECT_EQ(file_text("account.idx"), index);
    EXPECT_EQ(file_text("account.dat"), data);
  }
}

}  // namespace
