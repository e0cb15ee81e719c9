#include "tools/quorin/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scoped_environment.h"
#include "store/record/testing/record_fixture.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/report_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Reading the outputs.

std::string section_of(const std::string& html, const std::string& id) {
  // The quote after the id makes the match exact, so an id that is merely the start of another
  // cannot pick the wrong section. A chart section wins over a list section of the same id, and an
  // unknown id gives an empty string.
  const size_t at = html.find("<section class=\"chart\" id=\"" + id + "\"");
  const size_t list = html.find("<section class=\"list\" id=\"" + id + "\"");
  const size_t start = at != std::string::npos ? at : list;
  if (start == std::string::npos) return "";
  // The closing tag itself is left out. The first one after the start ends the section, so this
  // relies on sections not being nested.
  return html.substr(start, html.find("</section>", start) - start);
}

// The cells of a section's table body, tags left out.
std::vector<std::vector<std::string>> table_rows(const std::string& section) {
  // A section without a table body gives no rows, which lets tests check for a missing table with
  // empty(). Header cells inside the body count as cells too, so the column numbers used by the
  // tests include them.
  std::vector<std::vector<std::string>> rows;
  const size_t body = section.find("<tbody>");
  const size_t end = section.find("</tbody>");
  if (body == std::string::npos || end == std::string::npos) return rows;
  size_t at = body;
  // The search may run on into text after the body, so each row found is also checked against the
  // body's end.
  while ((at = section.find("<tr>", at)) != std::string::npos && at < end) {
    const size_t row_end = section.find("</tr>", at);
    std::vector<std::string> cells;
    size_t cell = at;
    while ((cell = section.find("<t", cell + 1)) != std::string::npos && cell < row_end) {
      // The third character tells td and th from other tags that begin with the same two, such as
      // an SVG text element.
      if (section[cell + 2] != 'd' && section[cell + 2] != 'h') continue;
      // A cell runs from the end of its opening tag to the next closing tag that starts with t.
      // Character references are not decoded, so escaped text is compared exactly as the page
      // holds it.
      const size_t open = section.find('>', cell) + 1;
      cells.push_back(section.substr(open, section.find("</t", open) - open));
    }
    rows.push_back(cells);
    // Going on from the row's end keeps each row from being found twice. If the closing tag is
    // missing this is npos, and the next search ends the loop.
    at = row_end;
  }
  return rows;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  // The search resumes one character after each match, so overlapping matches would count
  // separately. The strings counted in these tests cannot overlap themselves.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

using Rows = std::vector<std::vector<std::string>>;

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests that
// care whether a file is there ask exists() instead.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself and does not follow a symbolic link, so a link whose target is
  // gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// A board directory of its own for each test.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory is saved before anything changes, because TearDown has to leave the board
    // directory before deleting it.
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    std::strcpy(board_, "/tmp/report_test_XXXXXX");
    // mkdtemp replaces the six X characters in place, which is why the template is copied into a
    // writable member first.
    ASSERT_NE(mkdtemp(board_), nullptr);
    // The tests and the command name their files relatively, as in dload.dat, so the working
    // directory decides which board is meant.
    ASSERT_EQ(chdir(board_), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(home_), 0);
    std::filesystem::remove_all(board_);
  }

  // A failed ASSERT in a helper returns only from the helper. The test itself goes on and fails
  // again at its first expectation about the board.
  void make_known_board() { ASSERT_TRUE(report_write_known_board(false)); }

  // Runs the start and read steps in the order they need: the options go in first, since they
  // decide which records are counted. The check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value.
  std::unique_ptr<ReportFigures> read(ReportOptions options = {}) {
    auto figures = std::make_unique<ReportFigures>();
    report_figures_start(figures.get(), options);
    ReportProgress progress;
    EXPECT_TRUE(report_read_board(figures.get(), &progress));
    return figures;
  }

  // The words are taken by value because argv needs pointers to writable characters. They live in
  // this parameter until the command returns.
  int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    static char name[] = "quorin";
    argv.push_back(name);
    for (std::string& word : words) argv.push_back(word.data());
    // The closing null pointer follows the convention for main and is not counted, hence the size
    // less one below.
    argv.push_back(nullptr);
    // This has to come before the command, so that console_script_output() afterwards gives what
    // this run printed.
    console_script_begin();
    return quorin_main(static_cast<int>(argv.size() - 1), argv.data());
  }

  char home_[PATH_MAX];
  char board_[64];
};

// ---------------------------------------------------------------------------
// The figures.

TEST_F(ReportTest, DownloadFiguresOfKnownRecords) {
  make_known_board();
  auto figures = read();
  EXPECT_EQ(figures->files, 6u);
  EXPECT_EQ(figures->file_bytes, 1000u + 2000 + 500 + 300 + 10 + 100);
  EXPECT_EQ(figures->file_downloads, 50u + 50 + 7 + 0 + 70 + 50);  // -5 counts as 0
  EXPECT_EQ(figures->negative_downloads, 1u);
  EXPECT_EQ(figures->files_no_date, 2u);
  EXPECT_EQ(figures->first_upload, fixture_day(1991, 1, 5));
  EXPECT_EQ(figures->last_upload, fixture_day(1991, 3, 2));
  const std::string html = report_html(*figures);

  // Every month from the first upload to the last, February without any;
  // the two files with no date are in no month.
  EXPECT_EQ(table_rows(section_of(html, "uploads-per-month")),
            (Rows{{"1991-01", "3"}, {"1991-02", "0"}, {"1991-03", "1"}}));

  // Libraries 0 to 31 always, up to 40 here; library 1 has no files. No
  // tarnex.dat: each goes by its number. Sizes of 1024 bytes to the KB,
  // one decimal: 3000 bytes are 2.93 KB.
  const Rows libraries = table_rows(section_of(html, "downloads-by-library"));
  ASSERT_EQ(libraries.size(), 41u);
  EXPECT_EQ(libraries[0], (std::vector<std::string>{"Library 0", "100", "2", "2.9 KB"}));
  EXPECT_EQ(libraries[1], (std::vector<std::string>{"Library 1", "0", "0", "0 bytes"}));
  EXPECT_EQ(libraries[2], (std::vector<std::string>{"Library 2", "127", "3", "610 bytes"}));
  EXPECT_EQ(libraries[31], (std::vector<std::string>{"Library 31", "0", "0", "0 bytes"}));
  EXPECT_EQ(libraries[40], (std::vector<std::string>{"Library 40", "0", "1", "300 bytes"}));
  // The busiest by downloads, libraries without files left out.
  EXPECT_EQ(table_rows(section_of(html, "busiest-libraries")),
            (Rows{{"1", "Library 2", "127", "3", "610 bytes"},
                  {"2", "Library 0", "100", "2", "2.9 KB"},
                  {"3", "Library 40", "0", "1", "300 bytes"}}));
  EXPECT_EQ(table_rows(section_of(html, "downloads-by-category")),
            (Rows{{"0", "57", "2", "600 bytes"},
                  {"1", "100", "2", "2.9 KB"},
                  {"2", "0", "0", "0 bytes"},
                  {"3", "70", "2", "310 bytes"}}));

  // Equal counts by name: A to Z in either case alike, then the bytes.
  EXPECT_EQ(table_rows(section_of(html, "most-downloaded")),
            (Rows{{"1", "EPSILON.TXT", "70", "2", "3", "10 bytes", "no date", "Bob"},
                  {"2", "ALPHA.ZIP", "50", "0", "1", "1000 bytes", "1991-01-05", "Ann Lee"},
                  {"3", "alpha.zip", "50", "2", "0", "100 bytes", "1991-01-06", "Dee"},
                  {"4", "beta.zip", "50", "0", "1", "2.0 KB", "1991-01-20", "ann lee"},
                  {"5", "GAMMA.ARC", "7", "2", "0", "500 bytes", "1991-03-02", "Bob"},
                  {"6", "DELTA.EXE", "0", "40", "3", "300 bytes", "no date", "Carl"}}));
  // The size's exact bytes as its tip.
  EXPECT_NE(section_of(html, "most-downloaded").find("<td class=\"n\" title=\"2000 bytes\">2.0 KB</td>"),
            std::string::npos);
  // One uploader under two spellings, shown as first met in index order;
  // equal counts by name.
  EXPECT_EQ(table_rows(section_of(html, "top-uploaders")),
            (Rows{{"1", "Ann Lee", "2", "100", "2.9 KB"},
                  {"2", "Bob", "2", "77", "510 bytes"},
                  {"3", "Carl", "1", "0", "300 bytes"},
                  {"4", "Dee", "1", "50", "100 bytes"}}));
  // Newest among the dated files only.
  const Rows newest = table_rows(section_of(html, "newest-files"));
  ASSERT_EQ(newest.size(), 4u);
  EXPECT_EQ(newest[0][1], "GAMMA.ARC");
  EXPECT_EQ(newest[1][1], "beta.zip");
  EXPECT_EQ(newest[2][1], "alpha.zip");
  EXPECT_EQ(newest[3][1], "ALPHA.ZIP");
  const Rows largest = table_rows(section_of(html, "largest-files"));
  ASSERT_EQ(largest.size(), 6u);
  EXPECT_EQ(largest[0][1], "beta.zip");
  EXPECT_EQ(largest[5][1], "EPSILON.TXT");
}

TEST_F(ReportTest, MailAndAccountFiguresOfKnownRecords) {
  make_known_board();
  auto figures = read();
  EXPECT_EQ(figures->messages, 4u);
  EXPECT_EQ(figures->messages_new, 2u);  // flags 5 and 1
  EXPECT_EQ(figures->messages_no_date, 1u);
  EXPECT_EQ(figures->accounts, 4u);
  EXPECT_EQ(figures->accounts_no_date, 1u);
  const std::string html = report_html(*figures);
  // Three of the four messages are in these rows and the undated one is in none. Months without
  // mail between the first and the last still get a row of zeros.
  EXPECT_EQ(table_rows(section_of(html, "mail-per-month")), (Rows{{"1991-01", "1", "1"},
                                                                  {"1991-02", "0", "0"},
                                                                  {"1991-03", "0", "0"},
                                                                  {"1991-04", "1", "0"}}));
  EXPECT_EQ(table_rows(section_of(html, "accounts-by-last-logon")),
            (Rows{{"1990-12", "1"}, {"1991-01", "0"}, {"1991-02", "2"}}));
  // This table does not depend on dates, so all four accounts are in it, whereas the table by last
  // logon holds only the three dated ones. Computers that nobody has are listed with 0.
  EXPECT_EQ(table_rows(section_of(html, "accounts-by-computer")),
            (Rows{{"IBM PC and Compatibles", "1"},
                  {"Commodore 64/128", "1"},
                  {"Commodore Amiga", "0"},
                  {"Atari 520/1040 ST", "1"},
                  {"Atari 8-bit Computers", "0"},
                  {"Apple Macintosh", "0"},
                  {"Apple II", "0"},
                  {"CP/M Computers", "0"},
                  {"Other", "1"}}));
}

TEST_F(ReportTest, EveryChartHasABarPerSeriesForEachRowOfItsTable) {
  make_known_board();
  const std::string html = report_html(*read());
  int charts = 0;
  for (size_t at = html.find("<section class=\"chart\" id=\""); at != std::string::npos;
       at = html.find("<section class=\"chart\" id=\"", at + 1)) {
    ++charts;
    const size_t id = at + std::strlen("<section class=\"chart\" id=\"");
    const std::string section = section_of(html, html.substr(id, html.find('"', id) - id));
    const size_t rows = table_rows(section).size();
    const size_t series = count_of(section, "<th scope=\"col\" class=\"n\">") -
                          (section.find(">#</th>") != std::string::npos ? 1 : 0);
    ASSERT_GT(series, 0u);
    for (size_t s = 0; s < series; ++s)
      EXPECT_EQ(count_of(section, "class=\"bar s" + std::to_string(s) + "\""), rows) << section;
  }
  EXPECT_EQ(charts, 12);
}

TEST_F(ReportTest, SinceTakesOnlyRecordsFromThatDayOn) {
  make_known_board();
  ReportOptions options;
  // This day falls between alpha.zip of 6 January and beta.zip of 20 January, so it splits the
  // dated files two and two.
  options.since = fixture_day(1991, 1, 10);
  auto figures = read(options);
  // With a start day set, undated records are no longer part of the total, as they cannot be
  // placed on either side of it. The three counts are then disjoint and add up to the board: 2 + 2
  // + 2 = 6 files, 1 + 2 + 1 = 4 messages, 2 + 1 + 1 = 4 accounts.
  EXPECT_EQ(figures->files, 2u);  // beta.zip and GAMMA.ARC
  EXPECT_EQ(figures->files_older, 2u);
  EXPECT_EQ(figures->files_no_date, 2u);
  EXPECT_EQ(figures->messages, 1u);
  EXPECT_EQ(figures->messages_older, 2u);
  EXPECT_EQ(figures->messages_no_date, 1u);
  EXPECT_EQ(figures->accounts, 2u);
  EXPECT_EQ(figures->accounts_older, 1u);
  EXPECT_EQ(figures->accounts_no_date, 1u);
  const std::string html = report_html(*figures);
  EXPECT_EQ(table_rows(section_of(html, "uploads-per-month")),
            (Rows{{"1991-01", "1"}, {"1991-02", "0"}, {"1991-03", "1"}}));
  const Rows most = table_rows(section_of(html, "most-downloaded"));
  ASSERT_EQ(most.size(), 2u);
  EXPECT_EQ(most[0][1], "beta.zip");
}

TEST_F(ReportTest, TopListsKeepOnlyN) {
  make_known_board();
  ReportOptions options;
  options.top = 2;
  auto figures = read(options);
  // The heap itself is bounded, not just the table drawn from it.
  EXPECT_EQ(figures->most_downloaded.heap.size(), 2u);
  const std::string html = report_html(*figures);
  const Rows most = table_rows(section_of(html, "most-downloaded"));
  ASSERT_EQ(most.size(), 2u);
  EXPECT_EQ(most[0][1], "EPSILON.TXT");
  // Three files tie at 50 downloads for the second place. ALPHA.ZIP takes it by the name order, so
  // the tie rule has to hold when entries are dropped as well as when they are sorted.
  EXPECT_EQ(most[1][1], "ALPHA.ZIP");
  EXPECT_EQ(table_rows(section_of(html, "top-uploaders")).size(), 2u);
}

// Names that differ only in the case of A to Z are one uploader, any other
// difference (letters beyond Z among them) two; each keeps the spelling it
// was first met with. Counted apart, by a map of names folded here.
TEST(ReportUploaders, EachNameIsTalliedOnceWithoutRegardToCase) {
  auto figures = std::make_unique<ReportFigures>();
  report_figures_start(figures.get(), ReportOptions{});
  std::map<std::string, std::pair<std::string, uint64_t>> expected;  // folded: first, files
  std::mt19937 random(31);
  const char letters[] = "aAbBzZ \x81\x9A[`{";
  DownloadRecord record{};
  record.upload_date = fixture_day(1991, 5, 7);
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) name += letters[random() % (sizeof letters - 1)];
    std::snprintf(record.uploader, sizeof record.uploader, "%s", name.c_str());
    report_tally_download(figures.get(), record);
    std::string key = name;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto found = expected.emplace(key, std::make_pair(name, 0)).first;
    ++found->second.second;
  }
  ASSERT_EQ(figures->uploaders.count, expected.size());
  std::map<std::string, std::pair<std::string, uint64_t>> tallied;
  for (const ReportUploader& uploader : report_top_uploaders(*figures, static_cast<int>(expected.size()))) {
    std::string key = uploader.name;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    tallied[key] = {uploader.name, uploader.tally.files};
  }
  EXPECT_EQ(tallied, expected);
}

// Past the cap, uploads by further names are counted but not tallied by
// name, so that the map cannot grow without end.
TEST(ReportUploaders, TallyStopsGrowingAtTheCap) {
  auto figures = std::make_unique<ReportFigures>();
  report_figures_start(figures.get(), ReportOptions{});
  const size_t names = REPORT_UPLOADER_CAP + 100;
  DownloadRecord record{};
  record.upload_date = fixture_day(1991, 5, 7);
  for (size_t i = 0; i < names; ++i) {
    std::snprintf(record.uploader, sizeof record.uploader, "Caller %zu", i);
    report_tally_download(figures.get(), record);
  }
  // Names already met are still tallied: "CALLER 5" is "Caller 5".
  std::strcpy(record.uploader, "CALLER 5");
  report_tally_download(figures.get(), record);
  EXPECT_EQ(figures->uploaders.count, REPORT_UPLOADER_CAP);
  EXPECT_EQ(figures->uploads_unranked, 100u);
  EXPECT_EQ(figures->files, names + 1);
  const std::vector<ReportUploader> top = report_top_uploaders(*figures, 1);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_STREQ(top[0].name, "Caller 5");
  EXPECT_EQ(top[0].tally.files, 2u);
  EXPECT_NE(report_html(*figures).find("100 uploads by names past the first 65536"),
            std::string::npos);
}

// The bounded heap against a full sort of every file offered, with many
// equal values; the expected order is written out here on its own.
TEST(ReportTop, BoundedHeapKeepsWhatAFullSortPutsFirst) {
  // A fixed seed gives the same 4000 files on each run, so a failure can be repeated.
  std::mt19937 random(1991);
  // Some names differ only in case, to reach the comparison by bytes. The underscore lies between
  // Z and a in ASCII, so _X sorts before the letters when folding to lower case but after them
  // when folding to upper case, which pins down the direction of folding.
  const char* names[] = {"A.ZIP", "a.zip", "B.ZIP", "b.arc", "C.EXE", "c", "Z.ZIP", "_X"};
  std::vector<ReportFile> all;
  for (uint32_t i = 0; i < 4000; ++i) {
    ReportFile file{};
    std::strcpy(file.file_name, names[random() % 8]);
    // The small ranges force ties: 4000 files share 12 download counts, 9 sizes and 15 dates, so
    // nearly all places are settled by name and order.
    file.downloads = static_cast<int32_t>(random() % 12);
    file.size = static_cast<int32_t>(random() % 9);
    file.upload_date = static_cast<uint16_t>(1 + random() % 15);
    // The order is unique, which makes the comparison total. Without it std::sort could leave
    // equal files in any sequence and the expected result would not be fixed.
    file.order = i;
    all.push_back(file);
  }
  auto folded = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  for (ReportRanking ranking : {RANK_MOST_DOWNLOADED, RANK_NEWEST, RANK_LARGEST}) {
    auto value = [ranking](const ReportFile& f) -> int64_t {
      return ranking == RANK_MOST_DOWNLOADED ? f.downloads
             : ranking == RANK_NEWEST        ? f.upload_date
                                             : f.size;
    };
    std::vector<ReportFile> sorted = all;
    std::sort(sorted.begin(), sorted.end(), [&](const ReportFile& a, const ReportFile& b) {
      // Larger values come first, then the folded name, then the bytes of the name, then the lower
      // order. A.ZIP and a.zip are equal when folded, so the bytes put A.ZIP first.
      if (value(a) != value(b)) return value(a) > value(b);
      if (folded(a.file_name) != folded(b.file_name))
        return folded(a.file_name) < folded(b.file_name);
      if (std::string(a.file_name) != b.file_name) return std::string(a.file_name) < b.file_name;
      return a.order < b.order;
    });
    for (int limit : {1, 7, 100}) {
      ReportTopFiles top;
      top.ranking = ranking;
      top.limit = limit;
      // Files are offered in their original order, not sorted, so the heap has to replace entries
      // it took earlier when better ones arrive.
      for (const ReportFile& file : all) report_top_offer(&top, file);
      EXPECT_EQ(top.heap.size(), static_cast<size_t>(limit));
      // The heap's own layout is not in rank order; this call gives the ranked list, best first.
      // Places are compared by order because the names and values repeat.
      const std::vector<ReportFile> ranked = report_top_ranked(top);
      for (int i = 0; i < limit; ++i)
        EXPECT_EQ(ranked[i].order, sorted[i].order)
            << "ranking " << ranking << " limit " << limit << " place " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Stored texts on the page and in the bulletin.

// The page as well-formed UTF-8 with no control code but the line feed.
void expect_clean_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    ASSERT_TRUE(lead >= 0x20 || lead == '\n') << "control code " << int(lead) << " at " << i;
    ASSERT_NE(lead, 0x7F) << "at " << i;
    // The lead byte gives the length of the sequence: E2h, for example, starts three bytes.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // 80h to BFh can only continue a sequence, and C0h or C1h could only start an overlong form,
    // so none of these may lead.
    ASSERT_TRUE(lead < 0x80 || lead >= 0xC2) << "bad UTF-8 lead at " << i;
    // This must hold before the loop below reads the continuation bytes, or a sequence cut off at
    // the end would be read past the text.
    ASSERT_LE(i + length, text.size());
    for (size_t k = 1; k < length; ++k)
      ASSERT_EQ(static_cast<unsigned char>(text[i + k]) & 0xC0, 0x80) << "at " << i;
    i += length;
  }
}

TEST_F(ReportTest, StoredTextsThatCouldBreakThePageAreEscaped) {
  ASSERT_TRUE(fixture_write_database("dload", {report_hostile_download()}));
  auto figures = read();
  const std::string html = report_html(*figures);
  expect_clean_utf8(html);
  // The characters of HTML as references, the code page's letters and
  // lines as their Unicode characters, control codes as the PC's pictures:
  // 01h the smiley, 1Bh the left arrow, 7Fh the house.
  const std::string name = "&lt;i&gt;&amp;&quot;&#39;x";
  // The stored byte 81h is the code page's u with umlaut and CDh its double line. The bracket and
  // 2J after the arrow are what remains of a clear-screen sequence once its escape byte has become
  // a picture.
  const std::string uploader = "M\u00fcller &lt;b&gt; \u263a\u2190[2J\u2302\u2550";
  EXPECT_EQ(table_rows(section_of(html, "most-downloaded"))[0][1], name);
  EXPECT_EQ(table_rows(section_of(html, "most-downloaded"))[0][7], uploader);
  EXPECT_EQ(table_rows(section_of(html, "top-uploaders"))[0][1], uploader);
  EXPECT_NE(section_of(html, "most-downloaded").find(">" + name + "</text>"), std::string::npos)
      << "the chart's label";
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);  // and nothing of our own either

  // The bulletin keeps the code page's bytes and never sends a control.
  const std::string bulletin = report_bulletin(*figures, false);
  // Each control code becomes one question mark: two for 01h and 1Bh, one for 7Fh. The angle
  // brackets stay, since they mean nothing on a terminal, and the bytes 81h and CDh go through
  // unchanged.
  EXPECT_NE(bulletin.find("M\x81ller <b> ??[2J?\xcd"), std::string::npos);
  EXPECT_NE(bulletin.find("<i>&\"'x"), std::string::npos);
  // Colours are off here, so an escape byte could only have come from the stored text.
  EXPECT_EQ(bulletin.find('\x1b'), std::string::npos);
  EXPECT_EQ(bulletin.find('\x01'), std::string::npos);
  EXPECT_EQ(bulletin.find('\x7f'), std::string::npos);
}

// The bulletin's lines: CR LF only, pages of at most 23 lines begun by a
// form feed, at most 79 columns once the colour sequences are left out.
struct BulletinLine {
  int page;
  std::string text;  // without the form feed and the colours
  std::string raw;   // as written, without CR LF
};

// Splits the bulletin at CR LF and checks the rules for control bytes on the way, so a caller gets
// visible text whose length can be measured. A form feed at the start of a line moves to the next
// page; anywhere else it fails the check for control codes below.
std::vector<BulletinLine> bulletin_lines(const std::string& bulletin, bool ansi) {
  std::vector<BulletinLine> lines;
  EXPECT_GE(bulletin.size(), 2u);
  EXPECT_EQ(bulletin.substr(bulletin.size() - 2), "\r\n");
  int page = 1;
  size_t at = 0;
  while (at < bulletin.size()) {
    const size_t end = bulletin.find("\r\n", at);
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) break;
    std::string raw = bulletin.substr(at, end - at);
    EXPECT_EQ(raw.find('\r'), std::string::npos) << "a CR without LF: " << raw;
    EXPECT_EQ(raw.find('\n'), std::string::npos) << "an LF without CR: " << raw;
    if (!raw.empty() && raw[0] == '\f') ++page;
    std::string text;
    for (size_t i = (!raw.empty() && raw[0] == '\f') ? 1 : 0; i < raw.size(); ++i) {
      const unsigned char byte = static_cast<unsigned char>(raw[i]);
      if (byte == 0x1B) {
        EXPECT_TRUE(ansi) << "an escape without --ansi: " << raw;
        EXPECT_EQ(raw[i + 1], '[');
        size_t k = i + 2;
        while (k < raw.size() &&
               (std::isdigit(static_cast<unsigned char>(raw[k])) || raw[k] == ';'))
          ++k;
        EXPECT_LT(k, raw.size());
        EXPECT_EQ(raw[k], 'm') << "only colour sequences: " << raw;
        // Leaves i on the closing m, and the loop's own step then passes it, so nothing of the
        // sequence reaches the visible text.
        i = k;
        continue;
      }
      EXPECT_GE(byte, 0x20) << "a control code in: " << raw;
      text += raw[i];
    }
    if (ansi && !text.empty()) {
      // A coloured line has to end with the reset, so that no colour runs on into the next line.
      // Lines with no visible text are exempt.
      EXPECT_EQ(raw.substr(raw.size() - 4), "\x1b[0m") << raw;
    }
    lines.push_back({page, text, raw});
    at = end + 2;
  }
  return lines;
}

TEST_F(ReportTest, BulletinFitsTheHostsScreenInItsCodePage) {
  // Every field at its widest: a 13-character name, a 31-character
  // uploader, the largest counts, dates with three-digit years.
  std::vector<FixtureRecord> files;
  // More files than the largest allowed list of 100, so each list has to be cut and has to run
  // over several pages.
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILENAME%03d.Z", i);
    char uploader[40];
    std::snprintf(uploader, sizeof uploader, "M\x81ller-Wider-Uploader-Name-%05d", i);
    files.push_back(fixture_download(
        {255, 255, name, INT32_MAX, uploader, fixture_day(2018, 12, 31 - i % 28), 32767}));
  }
  ASSERT_TRUE(fixture_write_database("dload", files));
  ASSERT_TRUE(fixture_write_database("email", report_known_mail()));
  ASSERT_TRUE(fixture_write_database("account", report_known_accounts()));
  ReportOptions options;
  options.top = 100;
  auto figures = read(options);
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "with colours" : "plain");
    const std::string bulletin = report_bulletin(*figures, ansi);
    const std::vector<BulletinLine> lines = bulletin_lines(bulletin, ansi);
    std::vector<int> per_page;
    int widest = 0;
    for (const BulletinLine& line : lines) {
      // A line carries at most one form feed that counts, so the page number rises by one at a
      // time and a single push is enough.
      if (static_cast<int>(per_page.size()) < line.page) per_page.push_back(0);
      ++per_page[static_cast<size_t>(line.page - 1)];
      // Bytes equal columns here because the code page uses one byte for each character. In UTF-8
      // the same names would measure too long.
      widest = std::max(widest, static_cast<int>(line.text.size()));
      EXPECT_LE(line.text.size(), 79u) << line.raw;
    }
    EXPECT_EQ(widest, 79);  // the rule under the title
    // Three lists of 100 rows at no more than 23 lines a page need at least 14 pages, so the
    // paging is really put to use.
    EXPECT_GT(per_page.size(), 10u);
    for (size_t p = 0; p < per_page.size(); ++p) EXPECT_LE(per_page[p], 23) << "page " << p + 1;
    // The form feed begins a line, and only a page's first.
    EXPECT_EQ(count_of(bulletin, "\f"), per_page.size() - 1);
    // Equal counts mean that each form feed stands directly after a line end. The first page has
    // none, hence one fewer than the pages.
    EXPECT_EQ(count_of(bulletin, "\r\n\f"), per_page.size() - 1);
    // All 100 of each list, the uploader's name in full in the code page's
    // bytes (not UTF-8), the list heads again on every page they go on.
    int hundredth = 0;
    for (const BulletinLine& line : lines)
      if (line.text.rfind("100 ", 0) == 0) ++hundredth;
    // The rank is three characters wide, so place 100 begins at the left edge and the prefix finds
    // one such row in each of the three lists.
    EXPECT_EQ(hundredth, 3);
    EXPECT_NE(bulletin.find("M\x81ller-Wider-Uploader-Name-00000"), std::string::npos);
    EXPECT_EQ(bulletin.find("\xc3\xbc"), std::string::npos);
    EXPECT_NE(bulletin.find(std::string(79, '\xcd')), std::string::npos);
    for (const BulletinLine& line : lines)
      if (line.text.find(" (continued)") != std::string::npos) {
        // The line's distance from the start of the vector is its index, and one more is the line
        // below it, where the column heads have to be repeated.
        const auto next = &line - lines.data() + 1;
        EXPECT_EQ(line.raw[0], '\f') << "a continued list starts its page";
        EXPECT_EQ(lines[static_cast<size_t>(next)].text.substr(0, 4), "  # ");
      }
    EXPECT_NE(bulletin.find("Most downloaded files (continued)"), std::string::npos);
    // The year is shown as years since 1900, so 2018 comes out as 118.
    EXPECT_NE(bulletin.find("12/31/118"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Arguments.

TEST(ReportArguments, DatesAndCountsAsGiven) {
  struct Case {
    std::vector<std::string> words;
    bool accepted;
    uint16_t since;
    int top;
  };
  const Case cases[] = {
      {{}, true, 0, 10},
      {{"--top", "1"}, true, 0, 1},
      {{"--top=100", "--ansi"}, true, 0, 100},
      {{"--top", "0"}, false, 0, 0},
      {{"--top", "101"}, false, 0, 0},
      {{"--top", "12x"}, false, 0, 0},
      {{"--top"}, false, 0, 0},
      {{"--since", "5/7/91"}, true, fixture_day(1991, 5, 7), 10},
      {{"--since", "05/07/1991"}, true, fixture_day(1991, 5, 7), 10},
      {{"--since=1991-05-07"}, true, fixture_day(1991, 5, 7), 10},
      {{"--since", "1/1/100"}, true, fixture_day(2000, 1, 1), 10},
      {{"--since", "2/29/1900"}, true, 60, 10},  // the host counts 1900 as a leap year
      {{"--since", "12/31/2018"}, true, 43465, 10},
      {{"--since", "1/1/2019"}, true, 43466, 10},  // past the host's calendar, by its rule
      {{"--since", "1/1/119"}, true, 43466, 10},
      {{"--since", "01/15/126"}, true, 46037, 10},
      {{"--since", "2079-06-04"}, true, 65535, 10},
      {{"--since", "6/5/2079"}, false, 0, 0},
      {{"--since", "1/1/2080"}, false, 0, 0},
      {{"--since", "12/31/1899"}, false, 0, 0},
      {{"--since", "3800-01-01"}, false, 0, 0},  // not 1900 again, nor 1918
      {{"--since", "1/1/3818"}, false, 0, 0},
      {{"--since", "2/29/1991"}, false, 0, 0},
      {{"--since", "2/30/1992"}, false, 0, 0},
      {{"--since", "13/1/91"}, false, 0, 0},
      {{"--since", "0/1/91"}, false, 0, 0},
      {{"--since", "91-05-07"}, false, 0, 0},
      {{"--since", "5/7"}, false, 0, 0},
      {{"--since", " 5/7/91"}, false, 0, 0},
      {{"--since", "5/7/91x"}, false, 0, 0},
      {{"--output="}, false, 0, 0},
      {{"--output", "out", "--frobnicate"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    ReportOptions options;
    testing::internal::CaptureStderr();
    // Read by quorin's table first, as the program reads it.
    CommandLine line;
    bool help = false;
    const bool accepted =
        quorin_read_command_line(*quorin_find_command("report"), c.words, &line, &help) ==
            QUORIN_DONE &&
        report_parse_arguments(line, &options);
    const std::string said = testing::internal::GetCapturedStderr();
    std::string shown;
    for (const std::string& word : c.words) shown += word + " ";
    EXPECT_EQ(accepted, c.accepted) << shown;
    EXPECT_EQ(said.empty(), c.accepted) << shown << said;
    if (!accepted || !c.accepted) continue;
    EXPECT_EQ(options.since, c.since) << shown;
    EXPECT_EQ(options.top, c.top) << shown;
  }
}

// On a board whose clock runs 28 years behind, --since takes a real date and
// keeps the stored day 28 years before it; a date whose stored day would
// fall outside the calendar is refused with the reason. Stored days are
// counted by hand (fixture_day) from the date 28 years earlier.
TEST(ReportArguments, SinceIsARealDateOnTheBoardsClock) {
  const struct {
    const char* value;
    bool accepted;
    uint16_t since;
    const char* said;  // part of the refusal
  } cases[] = {
      {"1/15/2026", true, fixture_day(1998, 1, 15), ""},
      {"2026-01-15", true, fixture_day(1998, 1, 15), ""},
      {"1/1/126", true, fixture_day(1998, 1, 1), ""},
      {"2/29/2028", true, fixture_day(2000, 2, 29), ""},
      {"1928-01-01", true, 1, ""},
      {"6/4/2107", true, 65535, ""},
      {"12/31/1927",
       false,
       0,
       "--since 12/31/1927 is before 1928-01-01: taken back the 28 years the board's clock is "
       "behind, it would fall before 1900-01-01, the host's first day"},
      {"6/5/2107", false, 0, "--since 6/5/2107 is after 2107-06-04: taken back the 28 years"},
      {"2/29/2026", false, 0,
       "--since takes a day from 1/1/1928 to 6/4/2107 (the board's clock is 28 years behind), "
       "not '2/29/2026'"},
  };
  for (const auto& c : cases) {
    CommandLine line;
    line.values["--since"] = c.value;
    ReportOptions options;
    options.years_behind = 28;
    testing::internal::CaptureStderr();
    const bool accepted = report_parse_arguments(line, &options);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted) << c.value << ": " << said;
    if (c.accepted) {
      EXPECT_EQ(options.since, c.since) << c.value;
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
  }
}

// ---------------------------------------------------------------------------
// The command.

TEST_F(ReportTest, WritesThePageTheBulletinAndASummary) {
  make_known_board();
  const std::string before[2] = {read_file("dload.idx"), read_file("dload.dat")};
  ASSERT_EQ(mkdir("out", 0777), 0);
  ASSERT_EQ(run({"report", "--output", "out", "--ansi"}), QUORIN_DONE);
  const std::string summary = console_script_output();
  // 3910 bytes are 3.82 KB; 2000 bytes 1.95 KB.
  EXPECT_NE(summary.find("files: 6, 3.8 KB, 227 downloads, uploaded 1991-01-05 to "
                         "1991-03-02, 2 with no date\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("largest: beta.zip, 2.0 KB, Library 0\n"), std::string::npos);
  EXPECT_NE(summary.find("most downloaded: EPSILON.TXT, 70 downloads, Library 2\n"),
            std::string::npos);
  EXPECT_NE(summary.find("busiest library: Library 2, 127 downloads of 3 files\n"),
            std::string::npos);
  // 40 + 0 + 40 + 7 logons; 95 + 600 + 1500 minutes (Bob's below zero as 0)
  // are 36 hours 35 minutes; Ann before Cat at 40 each by name.
  EXPECT_NE(summary.find("callers: 87 logons, 36:35 hours on line; most logons: Ann (40); "
                         "most time on line: Dan (25:00)\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("messages: 4, 2 new, 2 read, sent 1991-01-03 to 1991-04-01, 1 with "
                         "no date\n"),
            std::string::npos);
  EXPECT_NE(summary.find("accounts: 4, last on 1990-12-31 to 1991-02-28, 1 never or with no "
                         "date\n"),
            std::string::npos);
  const std::string page = read_file("out/report.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(read_file("out/bulletin.txt").find("\x1b[1;36mMost downloaded files\x1b[0m\r\n"),
            std::string::npos);
  EXPECT_FALSE(exists("report.html"));  // only where --output said
  // Read-only: the databases are as they were.
  EXPECT_EQ(read_file("dload.idx"), before[0]);
  EXPECT_EQ(read_file("dload.dat"), before[1]);
}

// A board whose clock runs 28 years behind: the host stored 1991, the sysop
// lives in 2019. Every date shown is the stored one plus 28 years, --since
// takes such a date, and each output says once that the dates are shifted.
TEST_F(ReportTest, AClockSetBackShowsRealDatesAndSaysSoOnce) {
  make_known_board();
  std::ofstream("quorin.toml") << "[clock]\nyears_behind = 28\n";
  ASSERT_EQ(run({"report", "--since", "2019-01-10"}), QUORIN_DONE);
  const std::string summary = console_script_output();
  const std::string note =
      "dates are the stored ones plus 28 years (clock.years_behind = 28 in quorin.toml)";
  EXPECT_EQ(summary.rfind(note + "\n", 0), 0u) << summary;
  EXPECT_EQ(count_of(summary, "plus 28 years"), 1u);
  // Stored 1991-01-20 and 1991-03-02, the two uploads from 1991-01-10 on.
  EXPECT_NE(summary.find("files: 2, 2.4 KB, 57 downloads, uploaded 2019-01-20 to 2019-03-02\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("left out as before 2019-01-10: 2 files, 2 messages, 1 accounts"),
            std::string::npos)
      << summary;
  const std::string page = read_file("report.html");
  EXPECT_EQ(count_of(page, "plus 28 years"), 1u);
  EXPECT_EQ(table_rows(section_of(page, "uploads-per-month")),
            (Rows{{"2019-01", "1"}, {"2019-02", "0"}, {"2019-03", "1"}}));
  EXPECT_NE(page.find("Files uploaded, mail sent and accounts last on from 2019-01-10 on."),
            std::string::npos);
  const std::string bulletin = read_file("bulletin.txt");
  EXPECT_EQ(count_of(bulletin, "Dates are real ones; the board's clock runs 28 years behind."), 1u)
      << bulletin;
  EXPECT_NE(bulletin.find("Uploaded from 01/20/119 to 03/02/119"), std::string::npos) << bulletin;
}

// Without quorin.toml, and with one that sets no shift, nothing says so.
TEST_F(ReportTest, ABoardWithoutAShiftSaysNothingOfOne) {
  make_known_board();
  for (const char* settings : {"", "[clock]\nyears_behind = 0\n"}) {
    SCOPED_TRACE(settings);
    if (settings[0] != '\0') std::ofstream("quorin.toml") << settings;
    ASSERT_EQ(run({"report"}), QUORIN_DONE);
    const std::string summary = console_script_output();
    EXPECT_EQ(summary.rfind("files: ", 0), 0u) << summary;
    EXPECT_EQ(read_file("report.html").find("clock.years_behind"), std::string::npos);
    EXPECT_EQ(read_file("bulletin.txt").find("Dates are real ones"), std::string::npos);
    EXPECT_NE(read_file("bulletin.txt").find("Uploaded from 01/05/91 to 03/02/91"),
              std::string::npos);
  }
}

// A setting file that is refused stops the report before anything is
// written: dates shifted by a wrong number of years would be worse.
TEST_F(ReportTest, ARefusedSettingFileWritesNothing) {
  make_known_board();
  std::ofstream("quorin.toml") << "[clock]\nyears_behind = 30\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"report"}), QUORIN_FAILED);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("quorin report: quorin.toml:2: clock.years_behind must be a multiple of 4"),
            std::string::npos)
      << said;
  EXPECT_FALSE(exists("report.html"));
  EXPECT_FALSE(exists("bulletin.txt"));
}

TEST_F(ReportTest, ABoardWithoutMailOrAccountsStillHasAReport) {
  // Only the downloads database is written. The other two may be missing without making the run
  // fail.
  ASSERT_TRUE(fixture_write_database("dload", report_known_downloads()));
  ASSERT_EQ(run({"report"}), QUORIN_DONE);
  const std::string summary = console_script_output();
  EXPECT_NE(summary.find("messages: no e-mail database\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("accounts: no account database\n"), std::string::npos);
  const std::string page = read_file("report.html");
  EXPECT_NE(section_of(page, "mail-per-month").find("The board has no e-mail database."),
            std::string::npos);
  // With an account database this table lists every computer even at 0, so having no rows at all
  // tells no database apart from an empty count.
  EXPECT_TRUE(table_rows(section_of(page, "accounts-by-computer")).empty());
  EXPECT_TRUE(exists("bulletin.txt"));
}

TEST_F(ReportTest, RefusesWhatCannotBeDone) {
  // No database at all.
  EXPECT_EQ(run({"report"}), QUORIN_FAILED);
  EXPECT_FALSE(exists("report.html"));
  make_known_board();
  // An output folder whose parent is not there, or not a folder.
  EXPECT_EQ(run({"report", "--output", "missing/deeper"}), QUORIN_FAILED);
  EXPECT_FALSE(exists("missing"));
  EXPECT_EQ(run({"report", "--output", "dload.dat"}), QUORIN_FAILED);
  EXPECT_EQ(run({"report", "--top", "0"}), QUORIN_USAGE);
  EXPECT_FALSE(exists("report.html"));
  EXPECT_FALSE(exists("bulletin.txt"));
}

// An output name that leads to a board file must not replace it: the page
// would be written over the downloads database.
TEST_F(ReportTest, NeverWritesOverABoardFile) {
  make_known_board();
  const std::string data = read_file("dload.dat");
  // The output name now leads to the database through a symbolic link, so comparing names alone
  // would not show the clash.
  ASSERT_EQ(symlink("dload.dat", "report.html"), 0);
  EXPECT_EQ(run({"report"}), QUORIN_FAILED);
  EXPECT_EQ(read_file("dload.dat"), data);
  EXPECT_FALSE(exists("bulletin.txt"));  // neither file is written
  // This removes the link only; its target stays, and the second case starts from an intact board.
  ASSERT_EQ(unlink("report.html"), 0);
  // A hard link is a second name for the same file with no target to read, so it can be recognised
  // only by the file's identity. The clash is now on the bulletin, and the page must still not be
  // written, so both names have to be checked before either output is opened.
  ASSERT_EQ(link("account.dat", "bulletin.txt"), 0);
  const std::string accounts = read_file("account.dat");
  EXPECT_EQ(run({"report"}), QUORIN_FAILED);
  EXPECT_EQ(read_file("account.dat"), accounts);
  EXPECT_FALSE(exists("report.html"));
}

// Readers share the lock; a writer that holds it keeps the report out, and
// the outputs of an earlier run stay as they were.
TEST_F(ReportTest, ReadsUnderTheSharedLock) {
  make_known_board();
  {
    // The inner block closes the stream, which puts the text on disk before the report runs.
    std::ofstream old("report.html");
    old << "earlier";
  }
  FileLock writer;
  char holder[64];
  // The test and the command share one process, so the lock has to conflict between two holders
  // within it. A result of 1 means the lock was taken.
  ASSERT_EQ(file_lock_take("email.dat", LOCK_EXCLUSIVE, &writer, holder, sizeof holder), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"report"}), QUORIN_FAILED);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("quorin report: email.dat is being written by"), std::string::npos) << said;
  EXPECT_EQ(read_file("report.html"), "earlier");
  EXPECT_FALSE(exists("bulletin.txt"));
  // Released before the second half, or the shared lock below could not be had.
  file_lock_release(&writer);

  FileLock reader;
  // A shared lock held elsewhere must not stop the report, which now replaces the earlier page.
  ASSERT_EQ(file_lock_take("email.idx", LOCK_SHARED, &reader, holder, sizeof holder), 1);
  EXPECT_EQ(run({"report"}), QUORIN_DONE);
  EXPECT_NE(read_file("report.html"), "earlier");
  file_lock_release(&reader);
}

TEST_F(ReportTest, ProgressLineOnlyWhenAsked) {
  make_known_board();
  for (bool on : {false, true}) {
    auto figures = std::make_unique<ReportFigures>();
    report_figures_start(figures.get(), ReportOptions{});
    ReportProgress progress;
    progress.on = on;
    // Without a delay the line appears from the first record on; a board this small could
    // otherwise be read before any line was due.
    progress.delay_ms = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(report_read_board(figures.get(), &progress));
    const std::string said = testing::internal::GetCapturedStderr();
    if (!on) {
      EXPECT_EQ(said, "");
      continue;
    }
    // The carriage return goes back to the start of the line and the escape sequence erases what
    // is left of it, so a shorter text leaves no remains of a longer one.
    EXPECT_NE(said.find("\rquorin report: reading dload.dat: 1 record\x1b[K"), std::string::npos)
        << said;
    EXPECT_EQ(said.substr(said.size() - 4), "\r\x1b[K");  // and the line cleared at the end
  }
}


// ---------------------------------------------------------------------------
// Sizes, times, callers, the board's own words.

TEST(ReportTexts, SizesAndTimesAsAPersonReadsThem) {
  // KB of 1024 bytes, one decimal rounded half up: 1075 bytes are 1.0498 KB,
  // 1076 are 1.0508; 1048525 bytes are 1023.95 KB, shown as 1.0 MB.
  const struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1075, "1.0 KB"},
      {1076, "1.1 KB"},
      {1536, "1.5 KB"},
      {1048524, "1023.9 KB"},
      {1048525, "1.0 MB"},
      {1048576, "1.0 MB"},
      {1482026169, "1.4 GB"},
      {10737418240ull, "10.0 GB"},
      {1099511627776ull, "1.0 TB"},
      {1125899906842624ull, "1024.0 TB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(report_size_text(c.bytes), c.text) << c.bytes;
  const struct {
    uint64_t minutes;
    const char* text;
  } times[] = {{0, "0:00"}, {5, "0:05"}, {60, "1:00"}, {1650, "27:30"}, {6000, "100:00"}};
  for (const auto& c : times) EXPECT_EQ(report_duration_text(c.minutes), c.text) << c.minutes;
}

TEST_F(ReportTest, CallerFiguresOfKnownAccounts) {
  make_known_board();
  auto figures = read();
  EXPECT_EQ(figures->logons, 87u);              // 40 + 0 + 40 + 7
  EXPECT_EQ(figures->minutes_on_line, 2195u);   // 95 + 600 + 1500, Bob's -20 as 0
  EXPECT_EQ(figures->accounts_no_creation, 1u);  // Dan
  EXPECT_EQ(figures->first_created, fixture_day(1990, 11, 3));
  EXPECT_EQ(figures->last_created, fixture_day(1991, 2, 1));
  const std::string html = report_html(*figures);
  EXPECT_EQ(table_rows(section_of(html, "new-accounts-per-month")),
            (Rows{{"1990-11", "2"}, {"1990-12", "0"}, {"1991-01", "0"}, {"1991-02", "1"}}));
  // Bob never logged on and has no time: on neither list. Ann and Cat have
  // 40 logons each and go by name.
  EXPECT_EQ(table_rows(section_of(html, "top-callers-by-logons")),
            (Rows{{"1", "Ann", "40", "1:35", "1991-02-10"},
                  {"2", "Cat", "40", "10:00", "1991-02-28"},
                  {"3", "Dan", "7", "25:00", "1990-12-31"}}));
  EXPECT_EQ(table_rows(section_of(html, "top-callers-by-time")),
            (Rows{{"1", "Dan", "1500", "25:00", "7", "1990-12-31"},
                  {"2", "Cat", "600", "10:00", "40", "1991-02-28"},
                  {"3", "Ann", "95", "1:35", "40", "1991-02-10"}}));

  const std::string bulletin = report_bulletin(*figures, false);
  EXPECT_NE(bulletin.find("Accounts: 4   Logons: 87\r\n"), std::string::npos) << bulletin;
  EXPECT_EQ(bulletin.find("Callers:"), std::string::npos);
  EXPECT_NE(bulletin.find("  1 Ann                                    40       1:35  02/10/91\r\n"),
            std::string::npos)
      << bulletin;
  EXPECT_NE(bulletin.find("  1 Dan                                     7      25:00  12/31/90\r\n"),
            std::string::npos)
      << bulletin;
  EXPECT_NE(bulletin.find("  1 Library 2                          3       127  610 bytes\r\n"),
            std::string::npos)
      << bulletin;
}

// The summary object of --json: the last line of what was written.
nlohmann::json given_summary() {
  std::string out = console_script_output();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return nlohmann::json::parse(out.substr(out.rfind('\n') + 1));
}


// tarnex.dat names the sysop and libraries 1 and 3 of its screens, which
// are libraries 0 and 2 of the database; 1767225600 seconds after 1970 is
// 2026-01-01 00:00 UTC.
TEST_F(ReportTest, TheSysopTheLibrariesAndTheTimeMade) {
  make_known_board();
  ASSERT_TRUE(report_write_tarnex("Sam Sysop", {{1, "Games & Fun"}, {3, "Utilities"}}));
  ScopedEnvironment stamp("SOURCE_DATE_EPOCH", "1767225600");
  ASSERT_EQ(run({"report", "--json"}), QUORIN_DONE);
  const nlohmann::json summary = given_summary();
  EXPECT_EQ(summary["made"], "2026-01-01 00:00");
  EXPECT_EQ(summary["sysop"], "Sam Sysop");
  EXPECT_EQ(summary["files"]["busiest_library"],
            nlohmann::json::parse(R"({"number": 2, "name": "Utilities", "downloads": 127,
                                      "files": 3, "bytes": 610})"));
  EXPECT_EQ(summary["files"]["bytes"], 3910);  // the documented fields as they were
  EXPECT_EQ(summary["accounts"]["count"], 4);
  EXPECT_EQ(summary["accounts"]["logons"], 87);
  EXPECT_EQ(summary["accounts"]["minutes_on_line"], 2195);
  EXPECT_EQ(summary["accounts"]["no_creation_date"], 1);
  EXPECT_EQ(summary["accounts"]["first_created"], "1990-11-03");
  EXPECT_EQ(summary["accounts"]["last_created"], "1991-02-01");

  const std::string page = read_file("report.html");
  EXPECT_NE(page.find("Sysop <span id=\"sysop\">Sam Sysop</span> &middot; Made <time "
                      "id=\"made\">2026-01-01 00:00</time>"),
            std::string::npos);
  const Rows libraries = table_rows(section_of(page, "downloads-by-library"));
  ASSERT_EQ(libraries.size(), 41u);
  EXPECT_EQ(libraries[0][0], "Games &amp; Fun");
  EXPECT_EQ(libraries[1][0], "Library 1");
  EXPECT_EQ(libraries[2][0], "Utilities");
  EXPECT_EQ(libraries[40][0], "Library 40");  // past tarnex's 32
  EXPECT_EQ(table_rows(section_of(page, "busiest-libraries"))[0][1], "Utilities");
  const std::string bulletin = read_file("bulletin.txt");
  EXPECT_NE(bulletin.find("Sysop: Sam Sysop   Made 01/01/126 00:00\r\n"), std::string::npos)
      << bulletin;
  EXPECT_NE(bulletin.find("  1 Utilities  "), std::string::npos);
  EXPECT_NE(bulletin.find("  2 Games & Fun  "), std::string::npos);

  // On a clock 28 years behind the stamp is still the real time.
  std::ofstream("quorin.toml") << "[clock]\nyears_behind = 28\n";
  ASSERT_EQ(run({"report"}), QUORIN_DONE);
  EXPECT_NE(std::string(console_script_output()).find("report made 2026-01-01 00:00, sysop Sam Sysop\n"),
            std::string::npos);
  EXPECT_NE(read_file("bulletin.txt").find("Made 01/01/126 00:00"), std::string::npos);
}

// Without tarnex.dat, or with an empty ID in it, no sysop is named: tarnex's
// default ID would be one the sysop never gave.
TEST_F(ReportTest, NoSysopWhereTheBoardNamesNone) {
  make_known_board();
  ScopedEnvironment stamp("SOURCE_DATE_EPOCH", "1767225600");
  for (bool with_tarnex : {false, true}) {
    SCOPED_TRACE(with_tarnex ? "an empty ID" : "no tarnex.dat");
    if (with_tarnex) {
      ASSERT_TRUE(report_write_tarnex("", {}));
    }
    ASSERT_EQ(run({"report", "--json"}), QUORIN_DONE);
    const nlohmann::json summary = given_summary();
    EXPECT_TRUE(summary["sysop"].is_null());
    const std::string page = read_file("report.html");
    EXPECT_EQ(page.find("Sysop"), std::string::npos);
    EXPECT_EQ(page.find(">sysop<"), std::string::npos);
    EXPECT_EQ(read_file("bulletin.txt").find("Sysop"), std::string::npos);
    EXPECT_EQ(table_rows(section_of(page, "downloads-by-library"))[0][0], "Library 0");
  }
}

// The page holds no script and no address of anything outside it, and its
// style follows the reader's light or dark setting and prints on paper.
TEST_F(ReportTest, ThePageStandsAlone) {
  make_known_board();
  const std::string html = report_html(*read());
  for (const char* outside : {"<script", "http:", "https:", "url(", "@import", " src=", " href=",
                              "<link", "<img", "<iframe"})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  EXPECT_NE(html.find("@media (prefers-color-scheme:dark){"), std::string::npos);
  EXPECT_NE(html.find("@media print{"), std::string::npos);
  EXPECT_NE(html.find("color-scheme:light dark"), std::string::npos);
}

// A board whose every list is 10 or 12 long: 12 files in 12 libraries by
// 12 uploaders, 12 callers. A list of 10 takes 13 lines (title, heads,
// rule, rows) and a blank before it, so no two fit one page of 23: each
// but the first must start a page of its own rather than run over a break.
TEST_F(ReportTest, NoListIsCutByAPageBreak) {
  std::vector<FixtureRecord> files, callers;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    files.push_back(fixture_download({i, 0, "FILE" + n + ".ZIP", 1000 * (i + 1), "Up " + n,
                                      fixture_day(1991, 1, 1 + i), static_cast<int16_t>(i + 1)}));
    callers.push_back(fixture_account(
        {"Caller " + n, 0, fixture_day(1991, 2, 1 + i), fixture_day(1990, 1, 1), i + 1, 10 * i + 5}));
  }
  ASSERT_TRUE(fixture_write_database("dload", files));
  ASSERT_TRUE(fixture_write_database("email", report_known_mail()));
  ASSERT_TRUE(fixture_write_database("account", callers));
  ASSERT_TRUE(report_write_tarnex("Sam Sysop", {}));
  for (int top : {10, 30}) {
    SCOPED_TRACE("top " + std::to_string(top));
    ReportOptions options;
    options.top = top;
    options.made_day = fixture_day(2018, 12, 31);
    auto figures = read(options);
    std::string problem;
    ASSERT_TRUE(report_read_board_settings(&figures->board, &problem)) << problem;
    const std::string bulletin = report_bulletin(*figures, false);
    const std::vector<BulletinLine> lines = bulletin_lines(bulletin, false);
    const std::vector<std::string> titles = {
        "Most downloaded files", "Newest files", "Busiest uploaders", "Busiest libraries",
        "Top callers by logons", "Top callers by time on line"};
    int seen = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (std::find(titles.begin(), titles.end(), lines[i].text) == titles.end()) continue;
      ++seen;
      // Its rows: after the heads, up to a blank line, a page's start or
      // the end.
      size_t end = i + 3;
      while (end + 1 < lines.size() && !lines[end + 1].text.empty() &&
             lines[end + 1].raw[0] != '\f')
        ++end;
      EXPECT_EQ(end - (i + 2), 12u > static_cast<size_t>(top) ? size_t(top) : 12u)
          << lines[i].text;
      for (size_t k = i; k <= end; ++k)
        EXPECT_EQ(lines[k].page, lines[i].page) << lines[i].text << " is cut at: " << lines[k].text;
      // The head takes 6 lines: the first list fits under it (6 + 14 or
      // 6 + 16 lines with its blank), and each further one is too long to
      // share a page.
      if (seen == 1)
        EXPECT_EQ(lines[i].page, 1);
      else
        EXPECT_EQ(lines[i].raw[0], '\f') << lines[i].text << " does not start a page";
    }
    EXPECT_EQ(seen, 6);
    EXPECT_EQ(bulletin.find("(continued)"), std::string::npos);
  }
}

// A list that does fit the rest of the page stays on it, to its last line.
TEST_F(ReportTest, AListThatFitsStaysOnItsPage) {
  make_known_board();
  const std::string bulletin = report_bulletin(*read(), false);
  const std::vector<BulletinLine> lines = bulletin_lines(bulletin, false);
  // The head of 5 lines, then a blank, the title, the heads, the rule and
  // the 6 most downloaded files: 15 lines. The 4 newest files need 8 more
  // (a blank, the title, heads, rule, 4 rows), and 8 are left: the page is
  // full, and the busiest uploaders start the next.
  ASSERT_GE(lines.size(), 24u);
  EXPECT_EQ(lines[5].text, "");
  EXPECT_EQ(lines[6].text, "Most downloaded files");
  EXPECT_EQ(lines[14].text.substr(0, 15), "  6 DELTA.EXE  ");
  EXPECT_EQ(lines[15].text, "");
  EXPECT_EQ(lines[16].text, "Newest files");
  EXPECT_EQ(lines[22].text.substr(0, 15), "  4 ALPHA.ZIP  ");
  EXPECT_EQ(lines[22].page, 1);
  EXPECT_EQ(lines[23].text, "Busiest uploaders");
  EXPECT_EQ(lines[23].page, 2);
  EXPECT_EQ(lines[23].raw[0], '\f');
}

TEST_F(ReportTest, MakesTheOutputDirectoryWhenItsParentIsThere) {
  // No database: the directory is not made for a report that failed.
  EXPECT_EQ(run({"report", "--output", "fresh"}), QUORIN_FAILED);
  EXPECT_FALSE(exists("fresh"));
  make_known_board();
  ASSERT_EQ(run({"report", "--output", "fresh"}), QUORIN_DONE);
  EXPECT_TRUE(exists("fresh/report.html"));
  EXPECT_TRUE(exists("fresh/bulletin.txt"));
  ASSERT_EQ(mkdir("web", 0777), 0);
  ASSERT_EQ(run({"report", "--output", "web/board/"}), QUORIN_DONE);
  EXPECT_TRUE(exists("web/board/report.html"));
  const std::string absolute = std::string(board_) + "/abs";
  ASSERT_EQ(run({"report", "--output", absolute}), QUORIN_DONE);
  EXPECT_TRUE(exists("abs/bulletin.txt"));

  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"report", "--output", "nowhere/board"}), QUORIN_FAILED);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("quorin report: nowhere/board: no such directory, and its parent nowhere "
                      "is not a directory either, so it cannot be made; nothing was written"),
            std::string::npos)
      << said;
  EXPECT_FALSE(exists("nowhere"));
  // A parent that is a file is no directory either.
  EXPECT_EQ(run({"report", "--output", "dload.dat/board"}), QUORIN_FAILED);
}


// A tarnex.dat that cannot be read costs the names, not the report: it
// goes on without them and says why.
TEST_F(ReportTest, AnUnreadableTarnexIsSaidAndTheReportGoesOn) {
  make_known_board();
  for (const char* how : {"a directory", "two names"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove_all("tarnex.dat");
    std::filesystem::remove_all("TARNEX.DAT");
    if (how[0] == 'a') {
      ASSERT_EQ(mkdir("tarnex.dat", 0777), 0);
    } else {
      ASSERT_TRUE(report_write_tarnex("Sam Sysop", {{1, "Games"}}));
      ASSERT_EQ(link("tarnex.dat", "TARNEX.DAT"), 0);
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(run({"report"}), QUORIN_DONE);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("; the report names no sysop and no library\n"), std::string::npos)
        << said;
    EXPECT_EQ(said.rfind("quorin report: ", 0), 0u) << said;
    EXPECT_EQ(read_file("report.html").find("Sam Sysop"), std::string::npos);
    EXPECT_EQ(read_file("report.html").find("Games"), std::string::npos);
  }
}

}  // namespace
