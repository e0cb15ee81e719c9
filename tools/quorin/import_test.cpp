#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "records/records.h"
#include "store/index/index.h"
#include "store/index/testing/index_fixture.h"
#include "store/record/testing/record_fixture.h"
#include "tools/quorin/import.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/board_fixture.h"
#include "tools/quorin/testing/report_fixture.h"
#include "tools/quorin/sample_maker.h"

namespace {

using Json = nlohmann::ordered_json;

bool make_sample(SampleKind kind, const std::string& name, uint32_t records, uint32_t seed) {
  if (index_init(SAMPLE_INDEX_BUFFERS, 0) != IX_OK) return false;
  const int16_t status =
      sample_make(kind, (name + ".idx").c_str(), (name + ".dat").c_str(), records, seed);
  return index_terminate() == IX_OK && status == 1;
}

std::vector<std::string> by_files(const std::string& name, const RecordLayout& layout) {
  return {"--index", name + ".idx", "--data", name + ".dat", "--layout", layout.name};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<StoredEntry> entries_of(const std::string& name) {
  bool whole = false;
  std::vector<StoredEntry> entries = read_entries(name + ".idx", name + ".dat", &whole);
  EXPECT_TRUE(whole) << name;
  return entries;
}

// Same entries in the same order, each record the same bytes (positions in
// the new data file are its own).
void expect_same_records(const std::vector<StoredEntry>& got, const std::vector<StoredEntry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << "entry " << i;
    EXPECT_EQ(got[i].bytes, want[i].bytes) << "entry " << i << ", key " << want[i].key;
    if (got[i].bytes != want[i].bytes) return;
  }
}

bool has_temporary() {
  for (const std::string& name : directory_names())
    if (name.find(".tmp-") != std::string::npos) return true;
  return false;
}

class ImportTest : public BoardTest {
 protected:
  // `name` exported in `format` and imported again as copy.idx/copy.dat.
  void round_trip(const RecordLayout& layout, const std::string& name, const char* format) {
    SCOPED_TRACE(name + " through " + format);
    const std::string file = name + "." + format;
    ASSERT_EQ(quorin(joined({"export", "--format", format, "--output", file}, by_files(name, layout))),
              QUORIN_DONE)
        << errors_;
    ASSERT_EQ(quorin(joined({"import", "--from", file}, by_files("copy", layout))), QUORIN_DONE)
        << errors_;
    EXPECT_EQ(errors_, "");
    expect_same_records(entries_of("copy"), entries_of(name));
    EXPECT_EQ(quorin({"check", "copy.idx", "copy.dat"}), 0) << output_;
    for (const char* file_name : {"copy.idx", "copy.dat"}) unlink(file_name);
  }
};

// Export then import gives every record back byte for byte, in the same
// index order, through both text forms: sample databases and records made
// for every corner of the form that a sound database holds (texts filling
// their slots, bytes after terminators, keys equal but for letter case).
TEST_F(ImportTest, ExportThenImportGivesTheSameRecordsInTheSameOrder) {
  const struct {
    const RecordLayout* layout;
    SampleKind kind;
  } kinds[] = {{&DOWNLOAD_LAYOUT, SAMPLE_DLOAD}, {&EMAIL_LAYOUT, SAMPLE_EMAIL},
               {&ACCOUNT_LAYOUT, SAMPLE_ACCOUNT}};
  for (const auto& kind : kinds) {
    const std::string sample = std::string("sample_") + kind.layout->name;
    const std::string corners = std::string("corners_") + kind.layout->name;
    ASSERT_TRUE(make_sample(kind.kind, sample, 400, 3));
    ASSERT_TRUE(fixture_write_database(corners, sound_corner_records(*kind.layout)));
    for (const std::string& name : {sample, corners})
      for (const char* format : {"json", "csv"}) round_trip(*kind.layout, name, format);
  }
}

// Days past the host's last (31 December 2018) up to the last a day number
// holds, on a board whose clock is right and on one 28 years behind: every
// format holds the real dates (read back by Python, which counts them on
// its own), standard error says once that they are shifted, and import
// takes them back to the same stored bytes.
TEST_F(ImportTest, DatesPastTheHostsLastAndAClockSetBackMakeTheRoundTrip) {
  const uint16_t days[] = {1, 60, 43465, 43466, 46037, 65535};
  std::vector<FixtureRecord> records;
  for (uint16_t day : days)
    records.push_back(
        fixture_download({1, 2, "D" + std::to_string(day) + ".ZIP", 10, "Sysop", day, 3}));
  ASSERT_TRUE(fixture_write_database("dload", records));
  const std::vector<StoredEntry> stored = entries_of("dload");
  for (int behind : {0, 28}) {
    SCOPED_TRACE(behind);
    unlink("quorin.toml");
    if (behind > 0) {
      ASSERT_TRUE(write_text("quorin.toml", "[clock]\nyears_behind = 28\n"));
    }
    for (const char* format : {"json", "csv", "sqlite"}) {
      SCOPED_TRACE(format);
      const std::string file = std::string("out.") + format;
      ASSERT_EQ(quorin({"export", "dload", "--format", format, "--output", file}), QUORIN_DONE)
          << errors_;
      EXPECT_EQ(errors_, behind == 0 ? ""
                                     : "quorin export: dates are the stored ones plus 28 years "
                                       "(clock.years_behind = 28 in quorin.toml)\n");
      EXPECT_EQ(differences_from_records(format, file, DOWNLOAD_LAYOUT, stored, behind), "");
      if (std::string(format) == "sqlite") continue;
      ASSERT_EQ(quorin(joined({"import", "--from", file}, by_files("copy", DOWNLOAD_LAYOUT))),
                QUORIN_DONE)
          << errors_;
      expect_same_records(entries_of("copy"), stored);
      EXPECT_EQ(output_.find("dates stored 28 years earlier") != std::string::npos, behind > 0)
          << output_;
      for (const char* name : {"copy.idx", "copy.dat"}) unlink(name);
    }
  }
  // By hand: the JSON dates of 1 January 2019 and 4 June 2079 as stored,
  // and 28 years later.
  unlink("quorin.toml");
  ASSERT_EQ(quorin({"export", "dload", "--output", "plain.json"}), QUORIN_DONE);
  ASSERT_TRUE(write_text("quorin.toml", "[clock]\nyears_behind = 28\n"));
  ASSERT_EQ(quorin({"export", "dload", "--output", "shifted.json"}), QUORIN_DONE);
  for (const auto& [file, first, last] :
       {std::tuple{"plain.json", "\"upload_date\":\"2019-01-01\"",
                   "\"upload_date\":\"2079-06-04\""},
        std::tuple{"shifted.json", "\"upload_date\":\"2047-01-01\"",
                   "\"upload_date\":\"2107-06-04\""}}) {
    const std::string text = file_text(file);
    EXPECT_NE(text.find(first), std::string::npos) << file << text;
    EXPECT_NE(text.find(last), std::string::npos) << file << text;
  }
}

// On a clock 28 years behind a date is taken back 28 years: one whose stored
// date would fall outside 1900-01-01 to 2079-06-04 is refused with the
// reason, and nothing is written.
TEST_F(ImportTest, AClockSetBackRefusesADateTheHostCannotStore) {
  ASSERT_TRUE(write_text("quorin.toml", "[clock]\nyears_behind = 28\n"));
  const std::string record = "{\"library\": 1, \"category\": 2, \"file_name\": \"A.ZIP\", "
                             "\"file_size\": 3, \"uploader\": \"U\", \"upload_date\": \"";
  const std::string rest = "\", \"last_download_date\": null, \"downloads\": 4, "
                           "\"extra\": \"\", \"description\": \"d\"}\n";
  const struct {
    const char* date;
    const char* said;
  } cases[] = {
      {"1927-12-31",
       "line 1, field upload_date: is before 1928-01-01: taken back the 28 years the board's "
       "clock is behind, it would fall before 1900-01-01, the host's first day"},
      {"2107-06-05",
       "line 1, field upload_date: is after 2107-06-04: taken back the 28 years the board's "
       "clock is behind, it would fall after 2079-06-04, the last day a stored date can hold"},
      {"2026-02-29",
       "line 1, field upload_date: must be a date from 1928-01-01 to 2107-06-04 as YYYY-MM-DD, "
       "or nothing (the board's clock is 28 years behind)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    ASSERT_TRUE(write_text("in.json", record + c.date + rest));
    EXPECT_EQ(quorin({"import", "dload", "--from", "in.json"}), QUORIN_FAILED);
    EXPECT_NE(errors_.find(std::string("quorin import: in.json: ") + c.said), std::string::npos)
        << errors_;
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"in.json", "quorin.toml"}));
  }
  // 15 January 2026 is stored as 15 January 1998, day 35810 (by hand:
  // 98 years of 365 days and 25 leap days, then 14 more).
  ASSERT_TRUE(write_text("in.json", record + "2026-01-15" + rest));
  ASSERT_EQ(quorin({"import", "dload", "--from", "in.json"}), QUORIN_DONE) << errors_;
  const std::vector<StoredEntry> got = entries_of("dload");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(load_u16(got[0].bytes.data() + DL_UPLOAD_DATE_AT), 98 * 365 + 25 + 15);
}

// An export made before the days past 2018 were dates gave such a day as
// nothing, with its number among the extras: it still imports to that day.
TEST_F(ImportTest, AnOlderExportsDayNumberPastTheHostsCalendarStillImports) {
  ASSERT_TRUE(write_text("old.json",
                         "{\"library\": 1, \"category\": 2, \"file_name\": \"A.ZIP\", "
                         "\"file_size\": 3, \"uploader\": \"U\", \"upload_date\": null, "
                         "\"last_download_date\": null, \"downloads\": 4, \"extra\": \"\", "
                         "\"description\": \"d\", \"raw\": {\"upload_date\": 43466, "
                         "\"last_download_date\": 65535}}\n"));
  ASSERT_EQ(quorin({"import", "dload", "--from", "old.json"}), QUORIN_DONE) << errors_;
  const std::vector<StoredEntry> got = entries_of("dload");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(load_u16(got[0].bytes.data() + DL_UPLOAD_DATE_AT), 43466);
  EXPECT_EQ(load_u16(got[0].bytes.data() + DL_LAST_DOWNLOAD_DATE_AT), 65535);
}

// The form is told from the file; a byte order mark before a CSV file and
// blank lines are passed over; the format may also be named.
TEST_F(ImportTest, FormatIsToldFromTheFile) {
  ASSERT_TRUE(fixture_write_database("src", sound_corner_records(EMAIL_LAYOUT)));
  ASSERT_EQ(quorin(joined({"export", "--format", "csv", "--output", "src.csv"},
                          by_files("src", EMAIL_LAYOUT))),
            QUORIN_DONE);
  ASSERT_EQ(quorin(joined({"export", "--output", "src.json"}, by_files("src", EMAIL_LAYOUT))),
            QUORIN_DONE);
  ASSERT_TRUE(write_text("marked.csv", "\xEF\xBB\xBF" + file_text("src.csv") + "\r\n"));
  ASSERT_TRUE(write_text("spaced.json", "\n" + file_text("src.json") + "\n  \n"));
  const std::vector<std::vector<std::string>> runs = {
      {"--from", "marked.csv"}, {"--from", "spaced.json"}, {"--from", "src.csv", "--format", "csv"}};
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(run[1]);
    ASSERT_EQ(quorin(joined(joined({"import"}, run), by_files("copy", EMAIL_LAYOUT))), QUORIN_DONE)
        << errors_;
    expect_same_records(entries_of("copy"), entries_of("src"));
    for (const char* file_name : {"copy.idx", "copy.dat"}) unlink(file_name);
  }
}

// Read from a text in memory, an export gives the records of its database
// in order, each its stored bytes and key; a refused record comes as its
// refusal, on the line it starts on, and the reading goes on past it.
TEST_F(ImportTest, ATextInMemoryReadsAsTheFileWould) {
  for (const RecordLayout* layout : {&DOWNLOAD_LAYOUT, &EMAIL_LAYOUT, &ACCOUNT_LAYOUT}) {
    SCOPED_TRACE(layout->name);
    ASSERT_TRUE(fixture_write_database("src", sound_corner_records(*layout)));
    const std::vector<StoredEntry> want = entries_of("src");
    for (const ImportTextFormat format : {IMPORT_JSON_LINES, IMPORT_CSV}) {
      const char* name = format == IMPORT_CSV ? "csv" : "json";
      SCOPED_TRACE(name);
      ASSERT_EQ(quorin(joined({"export", "--format", name, "--output", "src.txt"},
                              by_files("src", *layout))),
                QUORIN_DONE);
      std::vector<StoredEntry> got;
      import_read_text(*layout, format, file_text("src.txt"), 0,
                       [&](uint64_t, const BuiltRecord* record, const FormRefusal* refusal) {
                         EXPECT_EQ(refusal, nullptr) << refusal->field << ": " << refusal->reason;
                         if (record == nullptr) return false;
                         got.push_back({record->key_text, 0,
                                        {record->bytes, record->bytes + record->length}});
                         return true;
                       });
      expect_same_records(got, want);
      unlink("src.txt");
    }
    for (const char* file_name : {"src.idx", "src.dat"}) unlink(file_name);
  }

  // Lines 1 and 3 are records, 2 is blank, 4 refused, 5 a record again.
  const std::string line = "{\"library\": 1, \"category\": 2, \"file_name\": \"A.ZIP\", "
                           "\"file_size\": 3, \"uploader\": \"U\", \"upload_date\": null, "
                           "\"last_download_date\": \"1991-05-07\", \"downloads\": 4, "
                           "\"extra\": \"\", \"description\": \"d\"}";
  std::string text = line + "\n\n" + line + "\r\n{\"library\": 1}\n" + line;
  std::vector<uint64_t> records, refused;
  import_read_text(DOWNLOAD_LAYOUT, IMPORT_JSON_LINES, text, 0,
                   [&](uint64_t at, const BuiltRecord* record, const FormRefusal* refusal) {
                     (record != nullptr ? records : refused).push_back(at);
                     if (refusal != nullptr) {
                       EXPECT_EQ(refusal->reason, "is missing");
                     }
                     return true;
                   });
  EXPECT_EQ(records, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(refused, std::vector<uint64_t>{4});
  // The visit stops the reading.
  int visits = 0;
  import_read_text(
      DOWNLOAD_LAYOUT, IMPORT_JSON_LINES, text, 0,
      [&](uint64_t, const BuiltRecord*, const FormRefusal*) { return ++visits < 2; });
  EXPECT_EQ(visits, 2);
}

// A line is taken whole up to 1 MiB (before its line feed) and refused past
// that: the lines read on after it are unchanged.
TEST(ImportLines, ALineOfMoreThanOneMebibyteIsRefusedAndTheNextOnesRead) {
  const std::string line = "{\"library\": 1, \"category\": 2, \"file_name\": \"A.ZIP\", "
                           "\"file_size\": 3, \"uploader\": \"U\", \"upload_date\": null, "
                           "\"last_download_date\": \"1991-05-07\", \"downloads\": 4, "
                           "\"extra\": \"\", \"description\": \"d\"}";
  // The same record padded with blanks inside its braces to n bytes.
  auto padded = [&line](size_t n) { return "{" + std::string(n - line.size(), ' ') + line.substr(1); };
  constexpr size_t MIB = 1 << 20;
  const std::string text = line + "\n" + padded(MIB + 1) + "\n" + padded(MIB - 1) + "\r\n" +
                           padded(MIB) + "\n" + padded(MIB + 1) + "\r\n" + line;
  std::vector<uint64_t> records, refused;
  import_read_text(DOWNLOAD_LAYOUT, IMPORT_JSON_LINES, text, 0,
                   [&](uint64_t at, const BuiltRecord* record, const FormRefusal* refusal) {
                     (record != nullptr ? records : refused).push_back(at);
                     if (refusal != nullptr) {
                       EXPECT_EQ(refusal->reason, "longer than 1 MiB");
                     }
                     return true;
                   });
  EXPECT_EQ(records, (std::vector<uint64_t>{1, 3, 4, 6}));
  EXPECT_EQ(refused, (std::vector<uint64_t>{2, 5}));
}

// An existing database is replaced only with --replace, which keeps the
// old pair as .bak; without it nothing is touched.
TEST_F(ImportTest, ExistingDatabaseIsReplacedOnlyWithReplace) {
  ASSERT_TRUE(make_sample(SAMPLE_DLOAD, "src", 50, 1));
  ASSERT_EQ(quorin(joined({"export", "--output", "src.json"}, by_files("src", DOWNLOAD_LAYOUT))),
            QUORIN_DONE);
  ASSERT_TRUE(fixture_write_database("dload", corner_records(DOWNLOAD_LAYOUT)));
  const std::vector<uint8_t> old_index = fixture_read_file("dload.idx");
  const std::vector<uint8_t> old_data = fixture_read_file("dload.dat");

  EXPECT_EQ(quorin({"import", "dload", "--from", "src.json"}), QUORIN_FAILED);
  EXPECT_NE(errors_.find("--replace"), std::string::npos) << errors_;
  EXPECT_EQ(fixture_read_file("dload.idx"), old_index);
  EXPECT_EQ(fixture_read_file("dload.dat"), old_data);
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"dload.dat", "dload.idx", "src.dat",
                                                         "src.idx", "src.json"}));

  ASSERT_EQ(quorin({"import", "dload", "--from", "src.json", "--replace"}), QUORIN_DONE) << errors_;
  expect_same_records(entries_of("dload"), entries_of("src"));
  EXPECT_EQ(fixture_read_file("dload.idx.bak"), old_index);
  EXPECT_EQ(fixture_read_file("dload.dat.bak"), old_data);
  EXPECT_NE(output_.find("50 records in dload.idx and dload.dat"), std::string::npos) << output_;
  EXPECT_FALSE(has_temporary());
}

// A second --replace would put the pair it replaces in the place of the
// backup the first one kept. When that backup holds records under keys the
// data file does not have (an import of fewer records), it is refused,
// naming how many, and nothing is written; with the backup moved elsewhere
// the import goes ahead.
TEST_F(ImportTest, ReplaceDoesNotWriteOverABackupWithRecordsTheDataFileLacks) {
  ASSERT_TRUE(make_sample(SAMPLE_DLOAD, "dload", 50, 1));
  const std::vector<StoredEntry> original = entries_of("dload");
  ASSERT_EQ(quorin({"export", "dload", "--output", "all.json"}), QUORIN_DONE);
  const std::string all = file_text("all.json");
  std::string few;
  for (size_t at = 0, line = 0; line < 10; ++line) {
    const size_t end = all.find('\n', at) + 1;
    few += all.substr(at, end - at);
    at = end;
  }
  ASSERT_TRUE(write_text("few.json", few));
  ASSERT_EQ(quorin({"import", "dload", "--from", "few.json", "--replace"}), QUORIN_DONE) << errors_;
  // The backup's records under a file name none of the ten has.
  auto folded = [](std::string key) {
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
  };
  std::set<std::string> kept_names;
  for (const StoredEntry& e : entries_of("dload")) kept_names.insert(folded(e.key));
  size_t lacking = 0;
  for (const StoredEntry& e : original) lacking += kept_names.count(folded(e.key)) == 0;
  ASSERT_GT(lacking, 0u);

  const std::vector<std::string> names = directory_names();
  std::vector<std::vector<uint8_t>> before;
  for (const std::string& name : names) before.push_back(fixture_read_file(name));
  EXPECT_EQ(quorin({"import", "dload", "--from", "few.json", "--replace"}), QUORIN_FAILED);
  EXPECT_NE(errors_.find("quorin import: the kept backup dload.idx.bak with dload.dat.bak holds " +
                         std::to_string(lacking) +
                         " records under keys that no record of dload.dat carries"),
            std::string::npos)
      << errors_;
  EXPECT_NE(errors_.find("nothing was written"), std::string::npos) << errors_;
  EXPECT_EQ(directory_names(), names);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(fixture_read_file(names[i]) == before[i]) << names[i];

  ASSERT_EQ(std::rename("dload.idx.bak", "saved.idx"), 0);
  ASSERT_EQ(std::rename("dload.dat.bak", "saved.dat"), 0);
  EXPECT_EQ(quorin({"import", "dload", "--from", "few.json", "--replace"}), QUORIN_DONE) << errors_;
}

// Another program of the suite that holds the database keeps the import
// out: nothing is written.
TEST_F(ImportTest, DatabaseHeldByAnotherProgramIsNotReplaced) {
  ASSERT_TRUE(fixture_write_database("dload", corner_records(DOWNLOAD_LAYOUT)));
  ASSERT_EQ(quorin({"export", "dload", "--output", "in.json"}), QUORIN_DONE);
  const std::vector<std::string> before = directory_names();
  FileLock reader;
  char holder[64];
  ASSERT_EQ(file_lock_take("dload.dat", LOCK_SHARED, &reader, holder, sizeof holder), 1);
  EXPECT_EQ(quorin({"import", "dload", "--from", "in.json", "--replace"}), QUORIN_FAILED);
  file_lock_release(&reader);
  EXPECT_NE(errors_.find("quorin import: dload.dat: in use by"), std::string::npos) << errors_;
  EXPECT_EQ(directory_names(), before);
}

// --- Refusals -------------------------------------------------------------------

struct Refusal {
  const char* what;
  const RecordLayout* layout;
  std::function<void(Json&)> change;  // of the second record's object
  const char* line;                   // or the second line as it is, when not null
  const char* said;                   // in the message
};

void set(Json& object, const char* name, Json value) { object[name] = std::move(value); }

const Refusal JSON_REFUSALS[] = {
    {"a text longer than its slot", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "file_name", "ABCDEFGHIJKLMNO"); }, nullptr,
     "line 2, field file_name: does not fit: 15 characters, and its slot holds 14"},
    {"a character with no code page byte", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "uploader", "Price \u20AC5"); }, nullptr,
     "line 2, field uploader: holds U+20AC (\u20AC), which code page 437 text has no byte for"},
    {"the screen's picture of a control code", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "uploader", "smile \u263A"); }, nullptr,
     "line 2, field uploader: holds U+263A (\u263A), which code page 437 text has no byte for (it is the "
     "screen's picture of a control code"},
    {"a NUL in a text", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "uploader", std::string("a\0b", 3)); }, nullptr,
     "line 2, field uploader: holds a NUL character"},
    {"a number out of range", &DOWNLOAD_LAYOUT, [](Json& o) { set(o, "library", 256); }, nullptr,
     "line 2, field library: is out of range (0 to 255)"},
    {"a number as text", &DOWNLOAD_LAYOUT, [](Json& o) { set(o, "library", "7"); }, nullptr,
     "line 2, field library: must be a whole number"},
    {"a fraction", &DOWNLOAD_LAYOUT, [](Json& o) { set(o, "file_size", 1.5); }, nullptr,
     "line 2, field file_size: must be a whole number"},
    {"a day that does not exist", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "upload_date", "1991-02-30"); }, nullptr,
     "line 2, field upload_date: must be a date from 1900-01-01 to 2079-06-04 as YYYY-MM-DD"},
    {"a day past the last a day number holds", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "upload_date", "2079-06-05"); }, nullptr,
     "line 2, field upload_date: is after 2079-06-04, the last day a stored date can hold"},
    {"a day before the first", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "upload_date", "1899-12-31"); }, nullptr,
     "line 2, field upload_date: is before 1900-01-01, the host's first day"},
    {"a day number for a date", &DOWNLOAD_LAYOUT, [](Json& o) { set(o, "upload_date", 33000); },
     nullptr, "line 2, field upload_date: must be a date"},
    {"null for a text", &DOWNLOAD_LAYOUT, [](Json& o) { set(o, "description", nullptr); }, nullptr,
     "line 2, field description: must be a text"},
    {"true for a text", &DOWNLOAD_LAYOUT, [](Json& o) { set(o, "extra", true); }, nullptr,
     "line 2, field extra: must be a number, a text or null"},
    {"a field the layout does not have", &DOWNLOAD_LAYOUT, [](Json& o) { set(o, "colour", 1); },
     nullptr, "line 2, field colour: is no field of this layout"},
    {"a field missing", &DOWNLOAD_LAYOUT, [](Json& o) { o.erase("downloads"); }, nullptr,
     "line 2, field downloads: is missing"},
    {"raw bytes that are not hexadecimal", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "raw", {{"uploader", "0G"}}); }, nullptr,
     "line 2, field raw: uploader: must be at most 31 bytes in hexadecimal"},
    {"raw bytes for a field not there", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "raw", {{"nosuch", "00"}}); }, nullptr,
     "line 2, field raw: nosuch: the layout has no such field"},
    {"a raw day for a date that is there", &DOWNLOAD_LAYOUT,
     [](Json& o) {
       set(o, "upload_date", "1991-05-07");
       set(o, "raw", {{"upload_date", 50000}});
     },
     nullptr,
     "line 2, field raw: upload_date: only a date that is nothing has a day number here"},
    {"raw bytes after a text filling its slot", &DOWNLOAD_LAYOUT,
     [](Json& o) {
       set(o, "file_name", "FOURTEENCHARSX");
       set(o, "raw", {{"file_name", "41"}});
     },
     nullptr, "line 2, field raw: file_name: the text fills its slot; no bytes follow it"},
    {"a record length of 0", &DOWNLOAD_LAYOUT, [](Json& o) { set(o, "record_length", 0); },
     nullptr, "line 2, field record_length: must be 866: every dload record is 866 bytes long"},
    {"a record length short of the layout", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "record_length", 865); }, nullptr,
     "line 2, field record_length: must be 866: every dload record is 866 bytes long"},
    {"a record length past the layout", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "record_length", 867); }, nullptr,
     "line 2, field record_length: must be 866"},
    {"the longest record length", &EMAIL_LAYOUT, [](Json& o) { set(o, "record_length", 32767); },
     nullptr, "line 2, field record_length: must be 4220: every email record is 4220 bytes long"},
    {"a record length of -1", &ACCOUNT_LAYOUT, [](Json& o) { set(o, "record_length", -1); },
     nullptr, "line 2, field record_length: must be 620: every account record is 620 bytes long"},
    {"a record length that cuts the fields", &DOWNLOAD_LAYOUT,
     [](Json& o) { set(o, "record_length", 40); }, nullptr,
     "line 2, field record_length: must be 866"},
    {"host bytes that are not hexadecimal", &ACCOUNT_LAYOUT,
     [](Json& o) { set(o, "host_bytes_175", "GG"); }, nullptr,
     "line 2, field host_bytes_175: must be 1 bytes in hexadecimal (2 digits)"},
    {"a time that is not one", &ACCOUNT_LAYOUT,
     [](Json& o) { set(o, "last_logon_time", "12-30"); }, nullptr,
     "line 2, field last_logon_time: must be a time as HH:MM"},
    {"a line that is not JSON", &DOWNLOAD_LAYOUT, nullptr, "{\"library\": tru}",
     "line 2: not JSON: column "},
    {"a line that is no object", &DOWNLOAD_LAYOUT, nullptr, "[1, 2]", "line 2: not a JSON object"},
    {"a name given twice", &DOWNLOAD_LAYOUT, nullptr,
     "{\"downloads\": 1, \"file_name\": \"A\", \"downloads\": 2}",
     "line 2, field downloads: is given twice"},
};

class ImportRefusalTest : public ImportTest {
 protected:
  // Three records of `layout` as JSON lines: short, plain ones.
  std::vector<std::string> lines_of(const RecordLayout& layout) {
    std::vector<FixtureRecord> records;
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> bytes(layout.record_bytes, 0);
      const RecordField& key = layout.fields[layout.key_field];
      const std::string name = "F0000" + std::to_string(i);
      std::copy(name.begin(), name.end(), bytes.begin() + key.offset);
      const RecordField& last = layout.fields[layout.field_count - 1];
      std::fill(bytes.begin() + last.offset, bytes.begin() + last.offset + 8, 'd');
      records.push_back({name, bytes});
    }
    EXPECT_TRUE(fixture_write_database("src", records));
    EXPECT_EQ(quorin(joined({"export", "--output", "src.json"}, by_files("src", layout))),
              QUORIN_DONE);
    std::vector<std::string> lines;
    const std::string text = file_text("src.json");
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    for (const char* name : {"src.idx", "src.dat", "src.json"}) unlink(name);
    return lines;
  }
};

// Each refused record is named by its line and field, and nothing at all
// is written: no new database, and an old one left byte for byte (no .bak,
// no temporary file).
TEST_F(ImportRefusalTest, EachRefusalNamesItsLineAndFieldAndNothingIsWritten) {
  for (const Refusal& refusal : JSON_REFUSALS) {
    SCOPED_TRACE(refusal.what);
    const std::vector<std::string> lines = lines_of(*refusal.layout);
    ASSERT_EQ(lines.size(), 3u);
    std::string second = refusal.line != nullptr ? refusal.line : lines[1];
    if (refusal.change) {
      Json object = Json::parse(lines[1]);
      refusal.change(object);
      second = object.dump();
    }
    ASSERT_TRUE(write_text("in.json", lines[0] + "\n" + second + "\n" + lines[2] + "\n"));
    const std::vector<std::string> name = {"import", refusal.layout->name, "--from", "in.json"};
    EXPECT_EQ(quorin(name), QUORIN_FAILED);
    EXPECT_NE(errors_.find(std::string("quorin import: in.json: ") + refusal.said),
              std::string::npos)
        << errors_;
    EXPECT_NE(errors_.find("1 record refused; nothing was written"), std::string::npos) << errors_;
    EXPECT_EQ(directory_names(), std::vector<std::string>{"in.json"});

    // Over an old database, with --replace.
    ASSERT_TRUE(fixture_write_database(refusal.layout->name, corner_records(*refusal.layout)));
    const std::vector<uint8_t> index = fixture_read_file(std::string(refusal.layout->name) + ".idx");
    const std::vector<uint8_t> data = fixture_read_file(std::string(refusal.layout->name) + ".dat");
    EXPECT_EQ(quorin(joined(name, {"--replace"})), QUORIN_FAILED);
    EXPECT_EQ(fixture_read_file(std::string(refusal.layout->name) + ".idx"), index);
    EXPECT_EQ(fixture_read_file(std::string(refusal.layout->name) + ".dat"), data);
    EXPECT_EQ(directory_names().size(), 3u);
    for (const char* end : {".idx", ".dat"}) unlink((std::string(refusal.layout->name) + end).c_str());
    if (HasFailure()) return;
  }
}

// Every refused record is named, not only the first, and the count says
// how many.
TEST_F(ImportRefusalTest, EveryRefusedRecordIsNamed) {
  const std::vector<std::string> lines = lines_of(DOWNLOAD_LAYOUT);
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_TRUE(write_text("in.json", "[]\n" + lines[1] + "\n{}\n"));
  EXPECT_EQ(quorin({"import", "dload", "--from", "in.json"}), QUORIN_FAILED);
  EXPECT_NE(errors_.find("in.json: line 1: not a JSON object"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("in.json: line 3, field "), std::string::npos) << errors_;
  EXPECT_NE(errors_.find(": is missing"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("2 records refused; nothing was written"), std::string::npos) << errors_;
  EXPECT_EQ(directory_names(), std::vector<std::string>{"in.json"});
}

// A sysop renames a record's key field with jq and leaves the old key in
// raw index_key, or empties it: the key field wins, the import says how
// many lines it took so, and the pair is sound. A kept key that differs
// only in letter case stays, as the index files it.
TEST_F(ImportRefusalTest, AnEditedKeyFieldWinsOverAStaleIndexKey) {
  const std::vector<std::string> lines = lines_of(DOWNLOAD_LAYOUT);
  ASSERT_EQ(lines.size(), 3u);
  auto hex = [](const std::string& text) {
    std::string out;
    char digits[3];
    for (unsigned char c : text) {
      std::snprintf(digits, sizeof digits, "%02X", c);
      out += digits;
    }
    return out;
  };
  Json first = Json::parse(lines[0]), second = Json::parse(lines[1]), third = Json::parse(lines[2]);
  set(first, "raw", {{"index_key", hex("f00000")}});  // F00000 in other letter case
  set(second, "file_name", "RENAMED.ZIP");
  set(second, "raw", {{"index_key", hex("F00001")}});
  set(third, "raw", {{"index_key", ""}});
  ASSERT_TRUE(write_text("in.json", first.dump() + "\n" + second.dump() + "\n" + third.dump() + "\n"));
  ASSERT_EQ(quorin({"import", "dload", "--from", "in.json"}), QUORIN_DONE) << errors_;
  EXPECT_NE(output_.find("dload: 2 lines' key field disagreed with raw index_key beyond letter "
                         "case (the first on line 2): the key field was taken as the key"),
            std::string::npos)
      << output_;
  std::vector<std::string> keys;
  for (const StoredEntry& e : entries_of("dload")) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"f00000", "F00002", "RENAMED.ZIP"}));
  EXPECT_EQ(quorin({"check", "dload"}), 0) << output_;
}

// A user name of 32 characters fills its slot and is filed under its
// first 31, as the record manager holds a key: the checker calls the pair
// sound, and a repair keeps the record.
TEST_F(ImportRefusalTest, AUserNameFillingItsSlotIsFiledUnderItsFirst31) {
  const std::vector<std::string> lines = lines_of(ACCOUNT_LAYOUT);
  ASSERT_EQ(lines.size(), 3u);
  Json full = Json::parse(lines[1]);
  set(full, "user_name", std::string(32, 'W'));
  ASSERT_TRUE(write_text("in.json", lines[0] + "\n" + full.dump() + "\n" + lines[2] + "\n"));
  ASSERT_EQ(quorin({"import", "account", "--from", "in.json"}), QUORIN_DONE) << errors_;
  const std::vector<StoredEntry> entries = entries_of("account");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].key, std::string(31, 'W'));
  EXPECT_TRUE(std::equal(entries[2].bytes.begin(), entries[2].bytes.begin() + 32,
                         std::string(32, 'W').begin()));
  EXPECT_EQ(quorin({"check", "account"}), 0) << output_;
  // The header wiped out: the entry survives and the record is kept.
  std::vector<uint8_t> index = fixture_read_file("account.idx");
  std::fill_n(index.begin(), 512, 0);
  ASSERT_TRUE(write_text("account.idx", std::string(index.begin(), index.end())));
  ASSERT_EQ(quorin({"repair", "account"}), QUORIN_DONE) << errors_;
  EXPECT_EQ(entries_of("account").size(), 3u);
  EXPECT_EQ(quorin({"check", "account"}), 0) << output_;
}

// CSV: the header names the columns; a record's line is the physical line
// it starts on, counting the line ends inside quoted fields; a file that is
// not CSV stops where it stops being CSV.
TEST_F(ImportRefusalTest, CsvRefusalsNameThePhysicalLine) {
  std::vector<uint8_t> bytes(DL_RECORD_BYTES, 0);
  const std::string description = "one\r\ntwo\r\nthree";
  std::copy(description.begin(), description.end(), bytes.begin() + DL_DESCRIPTION_AT);
  std::copy_n("A.ZIP", 5, bytes.begin() + DL_FILE_NAME_AT);
  ASSERT_TRUE(fixture_write_database("src", {{"A.ZIP", bytes}}));
  ASSERT_EQ(quorin(joined({"export", "--format", "csv", "--output", "src.csv"},
                          by_files("src", DOWNLOAD_LAYOUT))),
            QUORIN_DONE);
  unlink("src.idx");
  unlink("src.dat");
  const std::string text = file_text("src.csv");
  const size_t header_end = text.find("\r\n") + 2;
  const std::string header = text.substr(0, header_end), row = text.substr(header_end);
  std::string long_name = row;
  long_name.replace(long_name.find("A.ZIP"), 5, "ABCDEFGHIJKLMNOP.ZIP");
  std::string cut = row.substr(0, row.find(",A.ZIP,")) + "\r\n";
  std::string unsized = row;
  unsized.replace(unsized.find(",866,"), 5, ",-1,");
  const struct {
    std::string text;
    const char* said;
  } cases[] = {
      // The first record spans lines 2 to 4.
      {header + row + long_name, "src.csv: line 5, field file_name: does not fit"},
      {header + row + cut, "src.csv: line 5: has 4 fields where the header row names 13"},
      {header + row + unsized, "src.csv: line 5, field record_length: must be 866"},
      {header + row + "1,2,\"open", "src.csv: line 5: not CSV: a quoted field is not closed"},
      {header + row + "1,2\"x\",3\r\n", "src.csv: line 5: not CSV: a quote inside a field"},
      {"position,colour\r\n" + row, "src.csv: line 1, field colour: is no field of this layout"},
      {header.substr(0, header.find(",description")) + ",raw\r\n" + row,
       "line 1, field description: has no column"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.said);
    ASSERT_TRUE(write_text("src.csv", each.text));
    EXPECT_EQ(quorin({"import", "dload", "--from", "src.csv"}), QUORIN_FAILED);
    EXPECT_NE(errors_.find(each.said), std::string::npos) << errors_;
    EXPECT_EQ(directory_names(), std::vector<std::string>{"src.csv"});
  }
}

// --- Fault sweeps -------------------------------------------------------------

class ImportFaultSweep : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    ASSERT_TRUE(make_sample(SAMPLE_DLOAD, "src", 400, 5));
    ASSERT_EQ(quorin(joined({"export", "--output", "new.json"}, by_files("src", DOWNLOAD_LAYOUT))),
              QUORIN_DONE);
    wanted_ = entries_of("src");
    ASSERT_TRUE(fixture_write_database("dload", corner_records(DOWNLOAD_LAYOUT)));
    old_index_ = fixture_read_file("dload.idx");
    old_data_ = fixture_read_file("dload.dat");
  }

  void put_old_pair_back() {
    ASSERT_TRUE(fixture_write_file("dload.idx", old_index_));
    ASSERT_TRUE(fixture_write_file("dload.dat", old_data_));
    unlink("dload.idx.bak");
    unlink("dload.dat.bak");
  }

  // After a run with a fault: the old pair as it was (or, where the fault
  // was absorbed, the whole new one), and no temporary file.
  void expect_old_or_new(int status, bool replacing) {
    EXPECT_FALSE(has_temporary());
    if (status == QUORIN_DONE) {
      expect_same_records(entries_of("dload"), wanted_);
      return;
    }
    EXPECT_EQ(status, QUORIN_FAILED);
    EXPECT_NE(errors_, "");
    if (replacing) {
      EXPECT_EQ(fixture_read_file("dload.idx"), old_index_);
      EXPECT_EQ(fixture_read_file("dload.dat"), old_data_);
    } else {
      const std::vector<std::string> names = directory_names();
      EXPECT_EQ(std::count(names.begin(), names.end(), "dload.idx"), 0);
      EXPECT_EQ(std::count(names.begin(), names.end(), "dload.dat"), 0);
    }
  }

  void sweep(bool replacing, FileFaultKind kind) {
    std::vector<std::string> words = {"import", "dload", "--from", "new.json"};
    if (replacing) words.push_back("--replace");
    auto prepare = [&] {
      if (replacing) {
        put_old_pair_back();
      } else {
        for (const char* name : {"dload.idx", "dload.dat"}) unlink(name);
      }
    };
    prepare();
    file_fault_disarm();
    ASSERT_EQ(quorin(words), QUORIN_DONE) << errors_;
    const uint64_t operations = file_ops_counted();
    ASSERT_GT(operations, 100u);
    // Record by record, each append would be a seek and a write: fewer
    // operations than records mean they went in collected pieces, which the
    // sweep then fails one by one.
    ASSERT_LT(operations, wanted_.size());
    uint64_t stride = 1;
    if (const char* text = std::getenv("FAULT_SWEEP_STRIDE")) stride = std::max(1, std::atoi(text));
    if (kind == FAULT_SHORT) stride = operations / 40 + 1;
    for (uint64_t n = 1; n <= operations; n += stride) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      prepare();
      file_fault_arm(n, kind);
      const int status = quorin(words);
      const bool fired = file_fault_fired();
      file_fault_disarm();
      ASSERT_TRUE(fired) << "the import is fixed: operation " << n << " must be reached";
      expect_old_or_new(status, replacing);
      if (HasFailure()) return;
    }
  }

  std::vector<StoredEntry> wanted_;
  std::vector<uint8_t> old_index_, old_data_;
};

TEST_F(ImportFaultSweep, EveryFailingOperationLeavesTheOldPair) { sweep(true, FAULT_FAIL); }
TEST_F(ImportFaultSweep, EveryFailingOperationLeavesNoNewPair) { sweep(false, FAULT_FAIL); }
TEST_F(ImportFaultSweep, ShortTransfersLeaveTheOldPair) { sweep(true, FAULT_SHORT); }

}  // namespace
