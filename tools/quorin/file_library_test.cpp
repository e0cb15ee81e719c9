/*
 * Exercises the file library against a small download database laid out byte by byte here, so what
 * the functions store is compared with bytes they had no part in making. The pure functions for
 * names, patterns, descriptions and list parsing run through tables of cases; the rest use
 * FilesTest, whose SetUp writes three known records first. Changes are mostly judged by
 * expect_board_holds, which reads the pair back, runs the checker and compares a dump; refusals
 * and dry runs by comparing pair_bytes from before and after. Expected records must be listed in
 * index order, since the comparison is of whole sequences. File paths are relative to the working
 * directory.
 */
#include "tools/quorin/file_library.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "records/records.h"
#include "calendar/calendar.h"
#include "store/record/journal.h"
#include "tools/dloaddump/dloaddump.h"
#include "tools/quorin/testing/database_fixture.h"

namespace {

// --- Fixtures made from the layout: offsets of the download record ----------

constexpr uint16_t TODAY = 33000;  // a stored day number

// Lays one record out by fixed offsets instead of through DownloadRecord, so a mistake in the
// struct's layout cannot hide itself in the expected bytes. The caller must keep each text shorter
// than its slot: 14 bytes for the name, 32 for the uploader and 800 for the description. A longer
// text would run into the next field, or past the end of the vector.
std::vector<uint8_t> download_bytes(uint8_t library, uint8_t category, const char* name,
                                    int32_t size, const char* uploader, uint16_t uploaded,
                                    uint16_t last, int16_t downloads, const char* description) {
  // The fixed fields take 66 bytes and the description 800, which makes 866. The zero fill
  // matters: the copies below leave out the terminators, and tests compare the unused bytes of
  // each slot too.
  std::vector<uint8_t> bytes(866, 0);
  bytes[0] = library;
  bytes[1] = category;
  std::memcpy(&bytes[2], name, std::strlen(name));
  store_u32(&bytes[16], static_cast<uint32_t>(size));
  std::memcpy(&bytes[20], uploader, std::strlen(uploader));
  store_u16(&bytes[52], uploaded);
  store_u16(&bytes[54], last);
  // The count is signed but stored as its 16-bit pattern, so -7 goes in as 65529. The eight bytes
  // from 58 to 65 are left zero here; tests that need them filled write them afterwards.
  store_u16(&bytes[56], static_cast<uint16_t>(downloads));
  std::memcpy(&bytes[66], description, std::strlen(description));
  return bytes;
}

// The index key is taken from the record's own name field, read up to its first zero byte, so key
// and record cannot disagree in a fixture.
FixtureRecord as_fixture(const std::vector<uint8_t>& bytes) {
  return FixtureRecord{reinterpret_cast<const char*>(&bytes[2]), bytes};
}

// tarnex.dat with the sysop's account ID in its first field (offset 0, 32 bytes).
void write_config(const char* sysop) {
  // The copy brings no terminator; the zero fill supplies it, which needs an ID shorter than its
  // 32-byte field.
  std::string config(22292, '\0');
  std::memcpy(config.data(), sysop, std::strlen(sysop));
  ASSERT_TRUE(write_file("tarnex.dat", config));
}

// A ZIP archive made with libarchive's writer.
void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  // The assertions in here leave only this helper when they fail. The calling test goes on, and
  // the failure then shows up again in what it finds of the archive.
  archive* writer = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, contents] : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    // The size is set before the header is written, because libarchive takes the header first and
    // then accepts the member's data against the size it declared.
    archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(writer, contents.data(), contents.size()),
              static_cast<la_ssize_t>(contents.size()));
    archive_entry_free(entry);
  }
  // Closing writes the ZIP central directory at the end of the file; freeing the writer then
  // releases its memory. The explicit close is what lets a write error at this stage be seen and
  // asserted on.
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
}

// CRC-16 as LHA checks its members (polynomial 8005h, reflected: A001h).
uint16_t crc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // The low bit is looked at before the shift: when it is set, the shifted value is XORed with
    // the polynomial. For a remainder of 1 the step gives 0 XOR A001h, which is A001h; for 2 it
    // gives 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// An LHA archive of stored members (-lh0-, level 0 headers), built from
// the format: header size, header checksum, method, packed and original
// sizes, DOS time, attribute, level, name, CRC-16; then the data; a 0 byte
// ends the archive. libarchive has no LHA writer.
std::string lha_archive(const std::vector<std::pair<std::string, std::string>>& members) {
  // Each member's header is built whole before anything is appended, because its length and
  // checksum stand in front of it. Names and contents must be short enough for the one-byte length
  // fields and the 32-bit sizes.
  std::string archive;
  for (const auto& [name, contents] : members) {
    std::string header = "-lh0-";
    uint8_t word[4];
    store_u32(word, static_cast<uint32_t>(contents.size()));
    // A stored member is not compressed, so the same four bytes serve as packed and original size.
    header.append(reinterpret_cast<char*>(word), 4);  // packed
    header.append(reinterpret_cast<char*>(word), 4);  // original
    // A DOS time keeps the year from 1980 in the top seven bits, then four bits of month and five
    // of day: 14, 1 and 1 give 1 January 1994. The low 16 bits, the time of day, stay zero.
    store_u32(word, (14u << 25) | (1u << 21) | (1u << 16));  // 1994-01-01 00:00
    header.append(reinterpret_cast<char*>(word), 4);
    header += '\x20';  // archive attribute
    header += '\0';    // level 0
    header += static_cast<char>(name.size());
    header += name;
    // The checksum covers the member's contents and not its header. Only the first two bytes of
    // word are overwritten, and only those two are appended.
    store_u16(word, crc16(contents));
    header.append(reinterpret_cast<char*>(word), 2);
    // The header checksum is the plain sum of the header's bytes modulo 256, leaving out the
    // length byte and the checksum itself.
    uint8_t sum = 0;
    for (unsigned char c : header) sum = static_cast<uint8_t>(sum + c);
    // The length counts what follows the two leading bytes. For README it is 5 for the method, 12
    // for the sizes and time, 3 for attribute, level and name length, 6 for the name and 2 for the
    // CRC: 28.
    archive += static_cast<char>(header.size());
    archive += static_cast<char>(sum);
    archive += header;
    archive += contents;
  }
  archive += '\0';
  return archive;
}

// Runs the dump tool inside the test process, with the console scripted around the call, and
// returns the file it leaves. A status other than 0 is recorded as a failure, but the file is
// still read, so the comparison that follows shows how far the dump came.
std::string dload_dump() {
  console_script_begin();
  const int status = dloaddump_run();
  console_script_end();
  EXPECT_EQ(status, 0);
  return read_file("dload.dmp");
}

// Goes through the same date text the board's code uses, so expected dates follow its form without
// being spelled out in each test.
std::string date_of(uint16_t day) {
  char text[DATE_TEXT_BYTES];
  date_text(day, text);
  return text;
}

// Holds both files as raw bytes. Equality is therefore stricter than equal records: a rewritten
// header, a moved record or a changed free byte counts as a difference as well.
struct PairBytes {
  std::string index, data;
  bool operator==(const PairBytes&) const = default;
};
PairBytes pair_bytes() { return {read_file("dload.idx"), read_file("dload.dat")}; }

// Gives each test a fresh pair of three records. OLDGAME.ZIP is in both library 2 and library 9,
// so a call that names it without a library is ambiguous, while UTIL.ARJ is in library 2 alone and
// can be named with -1. Tests build their expectations from copies of old_, other_ and util_.
class FilesTest : public ScratchBoard {
 protected:
  void SetUp() override {
    ScratchBoard::SetUp();
    write_config("Sysop Sam");
    old_ = download_bytes(2, 1, "OLDGAME.ZIP", 5000, "Ann Lee", 30000, 30100, 4,
                          "An old game\rTwo lines\r");
    other_ = download_bytes(9, 0, "OLDGAME.ZIP", 700, "Bo", 30001, 0, 0, "");
    // The last download day is 0 here although the count is 1, and other_ has neither, so the dump
    // and the list also have to cope with a day that was never set.
    util_ = download_bytes(2, 0, "UTIL.ARJ", 123, "Cy", 30002, 0, 1, "Tool\r");
    ASSERT_TRUE(fixture_write_database("dload", {as_fixture(old_), as_fixture(other_),
                                                 as_fixture(util_)}));
  }
  // The records of the pair as stored, in index order, and its check.
  std::vector<std::vector<uint8_t>> records() {
    // Reads through the fixture's reader and not through files_list, so a fault in the library's
    // reading cannot cover one in its writing. A failed read or check is recorded without
    // stopping, and the caller still gets what was found.
    bool ok = false;
    auto found = fixture_read_database("dload", 4096, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(check_pair("dload.idx", "dload.dat"), 0) << "the checker finds the pair unsound";
    return found;
  }
  // A category is given by default, so a replaced record takes category 3 unless the test clears
  // category_given. The uploader stays empty, which makes files_add take Sysop Sam from
  // tarnex.dat.
  FilesAddOptions add_options(int library) {
    FilesAddOptions add;
    add.library = library;
    add.category = 3;
    add.category_given = true;
    add.today = TODAY;
    return add;
  }
  FilesBoard board_;
  std::vector<uint8_t> old_, other_, util_;
};

// --- Names, patterns, descriptions -------------------------------------------

TEST(FilesNames, DosNamesAreUpperCase83) {
  // The refusals sit just past the limits: toolong12 has nine characters before the dot and zipx
  // four after it, while A1_B-C~D fills all eight. In the last case only a to z are raised, and
  // the byte 84h, a lower-case letter in code page 437, stays as it is.
  struct Case {
    const char* given;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"game.zip", "GAME.ZIP"},     {"README", "README"},         {"A1_B-C~D.L$H", "A1_B-C~D.L$H"},
      {"toolong12.zip", nullptr},   {"game.zipx", nullptr},       {"two.dots.x", nullptr},
      {".zip", nullptr},            {"game.", nullptr},           {"sp ace.zip", nullptr},
      {"star*.zip", nullptr},       {"", nullptr},                {"\x84gypt.txt", "\x84GYPT.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    char out[DL_FILE_NAME_SIZE];
    std::string reason;
    const bool taken = files_dos_name(c.given, out, &reason);
    EXPECT_EQ(taken, c.stored != nullptr) << reason;
    if (taken && c.stored) {
      EXPECT_STREQ(out, c.stored);
    }
    if (!taken) {
      EXPECT_FALSE(reason.empty());
    }
  }
}

TEST(FilesNames, PatternsAreCaseBlindWithStarAndQuestionMark) {
  // A pattern has to cover the whole name: GAME does not match GAME.ZIP, and three question marks
  // do not reach the dot after four letters. A star may stand for nothing, so it matches the empty
  // name, while a question mark needs one character.
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*", "GAME.ZIP", true},        {"*.zip", "GAME.ZIP", true},   {"g?me.*", "GAME.ZIP", true},
      {"*.ARJ", "GAME.ZIP", false},   {"GAME", "GAME.ZIP", false},   {"*a*e*", "GAME.ZIP", true},
      {"????.ZIP", "GAME.ZIP", true}, {"???.ZIP", "GAME.ZIP", false}, {"G*P", "GAME.ZIP", true},
      {"", "", true},                 {"*", "", true},               {"?", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(files_name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(FilesDescriptions, TakeTheHostsFormOfLinesEndedByCarriageReturns) {
  // These lie on either side of the 79-character limit. The 79 letters stay one line; the 85,
  // having no blank to break at, are cut into 79 and 6; and the 75 letters plus a blank and "more"
  // would make 80, so the line breaks at that blank, which is dropped.
  const std::string a79(79, 'a'), b85(85, 'b'), words = std::string(75, 'w') + " more words";
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"One line", "One line\r"},
      {"Two\r\nlines\n", "Two\rlines\r"},
      {"Blank\n\n\n  \nlines dropped", "Blank\rlines dropped\r"},
      {"Trailing blanks   \ttab\there", "Trailing blanks    tab here\r"},
      {a79, a79 + "\r"},
      {b85, std::string(79, 'b') + "\r" + "bbbbbb\r"},
      {words, std::string(75, 'w') + "\rmore words\r"},
      {"ctl\x07" "codes\x1b", "ctlcodes\r"},
      {"", ""},
  };
  // The tab case counts blanks: three typed blanks and the tab turned into one leave four in the
  // stored line, so runs of blanks inside a line are not squeezed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string out;
    EXPECT_TRUE(files_description_form(c.given, &out));
    EXPECT_EQ(out, c.stored);
  }
  // Ten lines of 79 and their carriage returns are 800: one too many.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += std::string(79, static_cast<char>('0' + i)) + "\n";
  std::string out;
  EXPECT_FALSE(files_description_form(ten, &out));
  // Nine lines at 79 characters and a carriage return make 720 bytes, within the 799 allowed. The
  // tenth is left out whole and not cut to fill the 79 bytes remaining.
  EXPECT_EQ(out.size(), 9u * 80u);
  EXPECT_EQ(out.substr(0, 80), std::string(79, '0') + "\r");
}

// --- FILES.BBS ------------------------------------------------------------------

TEST(FilesBbs, ReadsTheCommonForms) {
  // The awkward cases are the columns left out. A date may follow the name directly, a size may
  // stand without a date, and 3D is description because it is not a number throughout. Two-digit
  // years fall on both sides of 2000: 94 is 1994 and 12 is 2012. A date of 00-00-00 reads as no
  // date, while a size of 0 stays 0 and is not taken for the missing size, -1.
  struct Case {
    const char* line;
    const char* name;
    int64_t size;
    int year, month, day;
    const char* description;
  } cases[] = {
      {"GAME.ZIP  A game", "GAME.ZIP", -1, 0, 0, 0, "A game"},
      {"game.zip 12345 A game", "game.zip", 12345, 0, 0, 0, "A game"},
      {"GAME.ZIP  1,234,567  01-15-94  A game", "GAME.ZIP", 1234567, 1994, 1, 15, "A game"},
      {"GAME.ZIP 12 02/29/96 Leap", "GAME.ZIP", 12, 1996, 2, 29, "Leap"},
      {"GAME.ZIP 07-04-2003 Dated", "GAME.ZIP", -1, 2003, 7, 4, "Dated"},
      {"GAME.ZIP 1999-12-31 ISO", "GAME.ZIP", -1, 1999, 12, 31, "ISO"},
      {"GAME.ZIP 0 00-00-00 Undated", "GAME.ZIP", 0, 0, 0, 0, "Undated"},
      {"GAME.ZIP 05-06-12", "GAME.ZIP", -1, 2012, 5, 6, ""},
      {"GAME.ZIP", "GAME.ZIP", -1, 0, 0, 0, ""},
      {"GAME.ZIP\t3D shooter", "GAME.ZIP", -1, 0, 0, 0, "3D shooter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<FilesBbsEntry> entries;
    std::vector<FilesBbsBadLine> bad;
    files_bbs_parse(c.line, &entries, &bad);
    ASSERT_TRUE(bad.empty()) << bad[0].reason;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, c.name);
    EXPECT_EQ(entries[0].size, c.size);
    EXPECT_EQ(entries[0].year, c.year);
    EXPECT_EQ(entries[0].month, c.month);
    EXPECT_EQ(entries[0].day, c.day);
    EXPECT_EQ(entries[0].description, c.description);
  }
}

TEST(FilesBbs, JoinsContinuationsAndNamesBadLines) {
  const std::string list =
      "FIRST.ZIP  100  First line\r\n"
      "                | second line\r\n"
      "+third line\r\n"
      "      fourth line\r\n"
      "\r\n"
      "---- Games ----\r\n"
      "SECOND.ARJ Another\n"
      "BAD.ZIP 13-01-94 Month thirteen\n"
      "  | lost: its entry was bad\n"
      "THIRD.LZH Last\n"
      "\x1A" "GARBAGE after the end mark\n";
  std::vector<FilesBbsEntry> entries;
  std::vector<FilesBbsBadLine> bad;
  files_bbs_parse(list, &entries, &bad);
  // BAD.ZIP yields no entry, and the continuation beneath it is reported as bad too. Were it
  // joined to the last good entry instead, SECOND.ARJ would gain a line that belongs to another
  // file.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].line, 1u);
  EXPECT_EQ(entries[0].description, "First line\nsecond line\nthird line\nfourth line");
  EXPECT_EQ(entries[1].name, "SECOND.ARJ");
  EXPECT_EQ(entries[1].line, 7u);
  EXPECT_EQ(entries[2].name, "THIRD.LZH");
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_EQ(bad[0].line, 6u);
  EXPECT_EQ(bad[1].line, 8u);
  EXPECT_EQ(bad[2].line, 9u);
}

// --- Adding -------------------------------------------------------------------------

// dloaddump's dump file for these records, from its format: each record's
// line, its description lines and the separator, lines ended by CR LF.
std::string expected_dump(const std::vector<std::vector<uint8_t>>& records) {
  // For old_ this gives a line starting 02,01,OLDGAME.ZIP,5000, then the upload date, 4, the last
  // download date and Ann Lee, followed by the two description lines and the separator.
  std::string dump;
  for (const auto& r : records) {
    char line[256];
    std::snprintf(line, sizeof line, "%02d,%02d,%s,%d,%s,%d,%s,%s", r[0], r[1],
                  reinterpret_cast<const char*>(&r[2]), static_cast<int32_t>(load_u32(&r[16])),
                  date_of(load_u16(&r[52])).c_str(), load_s16(&r[56]),
                  date_of(load_u16(&r[54])).c_str(), reinterpret_cast<const char*>(&r[20]));
    dump += line;
    // The extra text is shown only when its first byte is set, and ends at its first zero byte, so
    // a record passed here with extra text needs a zero among those eight bytes.
    if (r[58] != 0) dump += "," + std::string(reinterpret_cast<const char*>(&r[58]));
    dump += "\r\n";
    std::string description(reinterpret_cast<const char*>(&r[66]));
    size_t at = 0;
    while (at < description.size()) {
      size_t end = description.find('\r', at);
      if (end == std::string::npos) end = description.size();
      // Two carriage returns in a row leave nothing between them and add no line. A last line
      // without a carriage return is still written, because its end was set to the end of the
      // text.
      if (end > at) dump += description.substr(at, end - at) + "\r\n";
      at = end + 1;
    }
    dump += "====================\r\n";
  }
  return dump;
}

// The pair is sound, and dloaddump lists exactly `expected` in index order.
void expect_board_holds(const std::vector<std::vector<uint8_t>>& expected) {
  // Checks in turn the stored bytes, the soundness of index and data together, the dump made by a
  // separate tool, and that no journal is left behind. The assertion on the read leaves only this
  // helper, so the calling test goes on after a failure.
  bool ok = false;
  const auto found = fixture_read_database("dload", 4096, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(check_pair("dload.idx", "dload.dat"), 0) << "the checker finds the pair unsound";
  EXPECT_TRUE(found == expected) << "the records stored are not the ones expected";
  EXPECT_EQ(dload_dump(), expected_dump(expected));
  EXPECT_FALSE(file_exists("dload.jnl"));
}

// A visit that keeps every entry handed to it.
FilesVisit collect(std::vector<FilesEntry>* entries) {
  // Each entry is copied, because the walk passes a reference to a record it does not keep.
  // Entries are added to whatever the vector already holds, so a test that lists twice clears it
  // in between. The vector must outlive the returned visit, which holds only its address.
  return [entries](const FilesEntry& entry) { entries->push_back(entry); };
}

std::string first_message(const FilesOutcome& outcome) {
  return outcome.messages.empty() ? std::string() : outcome.messages[0];
}

TEST_F(FilesTest, AddTakesTheDescriptionFromTheArchiveOrBesideTheFile) {
  const std::string diz = "Super Game v1.0\r\nThe best game\r\n";
  // The FILE_ID.DIZ is the second member and has a lower-case name, so it is found only by going
  // past the first member and without regard to case.
  write_zip("super.zip", {{"GAME.EXE", std::string(300, 'x')}, {"file_id.diz", diz}});
  ASSERT_TRUE(write_file("arc.lzh", lha_archive({{"README", "read me"},
                                                  {"FILE_ID.DIZ", "An LHA archive\n"}})));
  ASSERT_TRUE(write_file("plain.txt", "no archive at all"));
  ASSERT_TRUE(write_file("listed.txt", "another file"));
  // The two lists here cover one file each and share the directory, so plain.txt can get its text
  // only from DESCRIPT.ION and listed.txt only from files.bbs. The quoted line names a file that
  // is not added and must not disturb the others.
  ASSERT_TRUE(write_file("DESCRIPT.ION", "plain.txt From DESCRIPT.ION\r\n"
                                         "\"other one.txt\" quoted\r\n"));
  ASSERT_TRUE(write_file("files.bbs", "LISTED.TXT  12  From FILES.BBS\n  | and more\n"));
  const auto size_of = [](const char* path) {
    return static_cast<int32_t>(read_file(path).size());
  };
  const FilesOutcome outcome =
      files_add(board_, {"super.zip", "arc.lzh", "plain.txt", "listed.txt"}, add_options(7), {});
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  EXPECT_EQ(outcome.added, 4);
  ASSERT_EQ(outcome.changes.size(), 4u);
  // Changes are reported in the order the paths were given, so SUPER.ZIP comes first here although
  // it is sixth of the seven records in the index order checked below.
  EXPECT_EQ(outcome.changes[0], "added SUPER.ZIP in library 7, " +
                                    std::to_string(size_of("super.zip")) + " bytes");

  const auto fresh = [&](const char* name, const char* path, const char* description) {
    return download_bytes(7, 3, name, size_of(path), "Sysop Sam", TODAY, 0, 0, description);
  };
  expect_board_holds({fresh("ARC.LZH", "arc.lzh", "An LHA archive\r"),
                      fresh("LISTED.TXT", "listed.txt", "From FILES.BBS\rand more\r"), old_,
                      other_, fresh("PLAIN.TXT", "plain.txt", "From DESCRIPT.ION\r"),
                      fresh("SUPER.ZIP", "super.zip", "Super Game v1.0\rThe best game\r"),
                      util_});
}

TEST_F(FilesTest, AddTakesTheUploaderAndDescriptionGivenAndReplacesKeepingHistory) {
  ASSERT_TRUE(write_file("oldgame.zip", std::string(4321, 'z')));
  FilesAddOptions add = add_options(2);
  add.uploader = "Zoë";
  add.description = "New version\nbetter";
  add.description_given = true;
  FilesChangeOptions change;
  // The same call is made twice, first without replace and then with it. The refusal shows that
  // the name is matched in its DOS form, since the file on disk is oldgame.zip and the record is
  // OLDGAME.ZIP.
  const FilesOutcome refused = files_add(board_, {"oldgame.zip"}, add, change);
  EXPECT_EQ(refused.status, FILES_REFUSED);
  EXPECT_NE(first_message(refused).find("already in library 2"), std::string::npos)
      << first_message(refused);

  change.replace = true;
  const FilesOutcome outcome = files_add(board_, {"oldgame.zip"}, add, change);
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  EXPECT_EQ(outcome.changed, 1);
  // Downloads and the last download stay; "ë" is code page 437's 89h.
  auto replaced = download_bytes(2, 3, "OLDGAME.ZIP", 4321, "Zo\x89", TODAY, 30100, 4,
                                 "New version\rbetter\r");
  expect_board_holds({replaced, other_, util_});
}

// A new upload over a record the host has kept for years changes what the
// upload says of the file and nothing else: the host's own bytes (the
// extra field) and a category nobody named stay as they were.
TEST_F(FilesTest, AReplacedUploadKeepsEveryByteTheUploadDoesNotGive) {
  std::vector<uint8_t> host = download_bytes(4, 7, "KEEPME.ZIP", 900, "Old uploader", 30000,
                                             30200, 12, "Old text\rmuch longer than the new\r");
  // The zero in the third byte matters: copying this field as text would stop there and lose the
  // five bytes that follow, so the field must be carried over as raw bytes.
  const uint8_t extra[8] = {0xDE, 0xAD, 0, 0xBE, 0xEF, 1, 2, 3};
  std::memcpy(&host[58], extra, sizeof extra);
  ASSERT_TRUE(fixture_write_database("dload", {as_fixture(old_), as_fixture(host)}));
  ASSERT_TRUE(write_file("keepme.zip", std::string(1234, 'k')));

  struct Case {
    const char* what;
    bool category_given;
    uint8_t category_after;
  };
  for (const Case& c : {Case{"no category given", false, 7}, Case{"category 3 given", true, 3}}) {
    SCOPED_TRACE(c.what);
    // The pair is written anew for each case, since the case before has already replaced the
    // record and its old category would no longer be 7.
    ASSERT_TRUE(fixture_write_database("dload", {as_fixture(old_), as_fixture(host)}));
    FilesAddOptions add = add_options(4);
    add.category_given = c.category_given;
    add.uploader = "New";
    add.description = "New";
    add.description_given = true;
    FilesChangeOptions change;
    change.replace = true;
    const FilesOutcome outcome = files_add(board_, {"keepme.zip"}, add, change);
    ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);

    // The old bytes with the new size, uploader, day and description, the
    // two texts' slots zero past their terminators.
    std::vector<uint8_t> expected = host;
    expected[1] = c.category_after;
    store_u32(&expected[16], 1234);
    std::fill(expected.begin() + 20, expected.begin() + 52, 0);
    std::memcpy(&expected[20], "New", 3);
    store_u16(&expected[52], TODAY);
    // The old description is longer than the new one. Without clearing the slot, its tail would
    // remain after the new terminator, unseen by a reader of text but different in the bytes.
    std::fill(expected.begin() + 66, expected.end(), 0);
    std::memcpy(&expected[66], "New\r", 4);
    const std::vector<std::vector<uint8_t>> stored = records();
    // Either position is accepted for each record, so the test rests on the contents of the two
    // records and not on where the index puts them.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0] == expected || stored[1] == expected)
        << "the replaced record is not the old one with the upload's fields";
    EXPECT_TRUE(stored[0] == old_ || stored[1] == old_) << "the other record changed";
  }
}

TEST_F(FilesTest, RefusalsLeaveThePairByteForByte) {
  ASSERT_TRUE(write_file("ok.zip", "ok"));
  ASSERT_TRUE(write_file("way too long.zip", "x"));
  const PairBytes before = pair_bytes();
  FilesAddOptions too_long = add_options(1);
  too_long.description = std::string(900, 'd');
  too_long.description_given = true;
  FilesAddOptions bad_uploader = add_options(1);
  bad_uploader.uploader = "\xE2\x82\xAC uro";  // the euro sign: no such byte
  // The calls run in this order on the same pair, and one comparison at the end covers them all.
  // Several put a good name before the bad one, as with ok.zip and missing.zip, so working through
  // names one at a time would leave a trace. Duplicates are caught within a request as well:
  // ok.zip twice, util.arj beside UTIL.ARJ, or downloads assigned twice.
  const FilesOutcome outcomes[] = {
      files_add(board_, {"ok.zip", "missing.zip"}, add_options(1), {}),
      files_add(board_, {"ok.zip", "way too long.zip"}, add_options(1), {}),
      files_add(board_, {"ok.zip", "ok.zip"}, add_options(1), {}),
      files_add(board_, {"ok.zip"}, add_options(256), {}),
      files_add(board_, {"ok.zip"}, too_long, {}),
      files_add(board_, {"ok.zip"}, bad_uploader, {}),
      files_set(board_, "OLDGAME.ZIP", -1, {{"downloads", "3"}}, {}),  // two libraries
      files_set(board_, "oldgame.zip", 2, {{"library", "300"}}, {}),
      files_set(board_, "oldgame.zip", 2, {{"sizes", "3"}}, {}),
      files_set(board_, "oldgame.zip", 2, {{"upload_date", "1994-02-30"}}, {}),
      files_set(board_, "oldgame.zip", 2, {{"file_name", "bad name.zip"}}, {}),
      files_set(board_, "oldgame.zip", 2, {{"library", "9"}}, {}),  // 9 has one
      files_set(board_, "util.arj", -1, {{"downloads", "1"}, {"downloads", "2"}}, {}),
      files_move(board_, {"util.arj", "nosuch.zip"}, -1, 5, {}),
      files_move(board_, {"oldgame.zip"}, 2, 9, {}),
      files_move(board_, {"util.arj"}, -1, 2, {}),
      files_remove(board_, {"util.arj", "nosuch.zip"}, -1, {}),
      files_remove(board_, {"util.arj", "UTIL.ARJ"}, -1, {}),
  };
  for (size_t i = 0; i < std::size(outcomes); ++i) {
    SCOPED_TRACE("refusal " + std::to_string(i));
    EXPECT_EQ(outcomes[i].status, FILES_REFUSED);
    EXPECT_FALSE(outcomes[i].messages.empty());
    // A refused call must also report no changes, even for the names in the request that would
    // have been fine by themselves.
    EXPECT_TRUE(outcomes[i].changes.empty());
  }
  EXPECT_TRUE(pair_bytes() == before) << "a refusal wrote to the pair";
  EXPECT_FALSE(file_exists("dload.jnl"));
}

// The uploader, typed for its slot of 32 bytes, takes 31 characters and
// its terminator in the slot's last byte, however it is given (set, add,
// import); 32 would leave the host no end to read to, and are refused
// naming the field, with nothing written.
TEST_F(FilesTest, TypedUploadersLeaveTheirSlotRoomForTheTerminator) {
  // The first text has 31 characters and the second 32, one on each side of the limit.
  const std::string taken(DL_UPLOADER_SIZE - 1, 'u'), filling(DL_UPLOADER_SIZE, 'f');
  ASSERT_TRUE(write_file("ok.zip", "ok"));
  ASSERT_TRUE(write_file("FILES.BBS", "OK.ZIP  listed\r\n"));
  const PairBytes before = pair_bytes();
  FilesAddOptions add = add_options(1);
  add.uploader = filling;
  FilesImportOptions import;
  import.library = 1;
  import.uploader = filling;
  const FilesOutcome refused[] = {
      files_set(board_, "util.arj", -1, {{"uploader", filling}}, {}),
      files_add(board_, {"ok.zip"}, add, {}),
      files_import_bbs(board_, "FILES.BBS", import, {}),
  };
  for (const FilesOutcome& outcome : refused) {
    EXPECT_EQ(outcome.status, FILES_REFUSED);
    ASSERT_FALSE(outcome.messages.empty());
    // The last message is examined and not the first, so notes that come before the refusal do not
    // upset the test.
    EXPECT_NE(outcome.messages.back().find("uploader: "), std::string::npos)
        << outcome.messages.back();
    EXPECT_NE(outcome.messages.back().find("31 characters"), std::string::npos)
        << outcome.messages.back();
  }
  EXPECT_TRUE(pair_bytes() == before) << "a refusal wrote to the pair";

  const FilesOutcome outcome = files_set(board_, "util.arj", -1, {{"uploader", taken}}, {});
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  auto changed = util_;
  std::memset(&changed[20], 'u', 31);
  // The slot runs from 20 to 51, so 31 letters end at 50 and this byte is the terminator. Setting
  // it spells out the expectation; it was zero in util_ already.
  changed[51] = 0;
  expect_board_holds({old_, other_, changed});
}

TEST_F(FilesTest, NoUploaderAndNoSysopIsRefused) {
  ASSERT_TRUE(write_file("ok.zip", "ok"));
  const PairBytes before = pair_bytes();
  write_config("");
  FilesOutcome outcome = files_add(board_, {"ok.zip"}, add_options(1), {});
  EXPECT_EQ(outcome.status, FILES_REFUSED);
  EXPECT_NE(first_message(outcome).find("sysop account ID"), std::string::npos)
      << first_message(outcome);
  // The second half takes the configuration file away altogether: with no uploader given there is
  // then nowhere to find one, and that too must be a refusal with the pair unchanged.
  ASSERT_EQ(std::remove("tarnex.dat"), 0);
  outcome = files_add(board_, {"ok.zip"}, add_options(1), {});
  EXPECT_EQ(outcome.status, FILES_REFUSED);
  EXPECT_TRUE(pair_bytes() == before);
}

TEST_F(FilesTest, SetMoveAndRemoveChangeOnlyTheirFields) {
  // Library 2 picks one of the two OLDGAME.ZIP records, and other_ must come through untouched.
  // The description holds a backslash and an n as two characters, the way a command line delivers
  // them, and they become a line end.
  FilesOutcome outcome = files_set(
      board_, "oldgame.zip", 2,
      {{"downloads", "-7"}, {"uploader", "Dee"}, {"upload_date", "1991-05-07"},
       {"description", "Line one\\nLine two"}, {"extra", "X1"}},
      {});
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  auto changed = old_;
  store_u16(&changed[56], static_cast<uint16_t>(-7));
  std::memset(&changed[20], 0, 32);
  std::memcpy(&changed[20], "Dee", 3);
  // 1991-05-07 in the host's calendar, where 1900 has a 29 February too:
  // 91 years of 365 days, 23 leap days (1900 to 1988), Jan to Apr of 1991
  // (120 days), the 7th; day 1 is 1 January 1900.
  store_u16(&changed[52], static_cast<uint16_t>(91 * 365 + 23 + 120 + 7));
  std::memset(&changed[66], 0, 800);
  std::memcpy(&changed[66], "Line one\rLine two\r", 18);
  std::memcpy(&changed[58], "X1", 2);
  expect_board_holds({changed, other_, util_});

  outcome = files_move(board_, {"util.arj"}, -1, 12, {});
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  // A move alters only the library byte and the key is still UTIL.ARJ, so the record keeps its
  // place in the index order.
  EXPECT_EQ(outcome.changes.at(0), "changed UTIL.ARJ from library 2 to library 12");
  auto moved = util_;
  moved[0] = 12;
  expect_board_holds({changed, other_, moved});

  // A new name is a new index entry.
  outcome = files_set(board_, "util.arj", -1, {{"file_name", "tools.arj"}}, {});
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  auto renamed = moved;
  // All 14 bytes of the name slot are cleared first, so the expected record has zeros after the
  // new name and nothing left of the old one.
  std::memset(&renamed[2], 0, 14);
  std::memcpy(&renamed[2], "TOOLS.ARJ", 9);
  expect_board_holds({changed, other_, renamed});

  // OldGame.Zip is in library 9 and by itself could be removed, but the request is refused as a
  // whole. The next call depends on that: had the record gone already, it would be refused too.
  outcome = files_remove(board_, {"OldGame.Zip", "tools.arj"}, 9, {});
  EXPECT_EQ(outcome.status, FILES_REFUSED);  // TOOLS.ARJ is not in 9
  outcome = files_remove(board_, {"OldGame.Zip"}, 9, {});
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  EXPECT_EQ(outcome.removed, 1);
  expect_board_holds({changed, renamed});
}

TEST_F(FilesTest, AnEmptiedDatabaseTakesNewRecords) {
  ASSERT_EQ(files_remove(board_, {"util.arj", "oldgame.zip"}, 2, {}).status, FILES_DONE);
  // After the first call only the copy in library 9 remains, so -1, which would have been
  // ambiguous before, now names a single record.
  ASSERT_EQ(files_remove(board_, {"oldgame.zip"}, -1, {}).status, FILES_DONE);
  expect_board_holds({});
  std::vector<FilesEntry> entries;
  ASSERT_EQ(files_list(board_, {}, collect(&entries)).status, FILES_DONE);
  EXPECT_TRUE(entries.empty());
  ASSERT_TRUE(write_file("again.txt", "abc"));
  // Library 0 is a real library and not a sign for none given; that is what -1 means.
  FilesAddOptions add = add_options(0);
  add.uploader = "Eve";
  ASSERT_EQ(files_add(board_, {"again.txt"}, add, {}).status, FILES_DONE);
  expect_board_holds({download_bytes(0, 3, "AGAIN.TXT", 3, "Eve", TODAY, 0, 0, "")});
}

TEST_F(FilesTest, DryRunsSayWhatWouldChangeAndWriteNothing) {
  std::vector<std::string> paths;
  // The 25 files are 0 to 24 bytes long, so an empty file is among them. Their number is chosen
  // against FILES_CHANGES_LISTED: 25 is over 20 and gives a count alone, while the two files of
  // the first call give a line each.
  for (int i = 0; i < 25; ++i) {
    paths.push_back("f" + std::to_string(i) + ".txt");
    ASSERT_TRUE(write_file(paths.back(), std::string(static_cast<size_t>(i), 'q')));
  }
  const PairBytes before = pair_bytes();
  FilesChangeOptions dry;
  dry.dry_run = true;
  FilesOutcome outcome = files_add(board_, {paths[0], paths[1]}, add_options(4), dry);
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  EXPECT_EQ(outcome.changes, (std::vector<std::string>{"would add F0.TXT in library 4, 0 bytes",
                                                       "would add F1.TXT in library 4, 1 bytes"}));
  outcome = files_add(board_, paths, add_options(4), dry);
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  EXPECT_EQ(outcome.changes, std::vector<std::string>{"would add 25 records"});
  outcome = files_remove(board_, {"util.arj"}, -1, dry);
  EXPECT_EQ(outcome.changes, std::vector<std::string>{"would remove UTIL.ARJ in library 2, 123 bytes"});
  EXPECT_TRUE(pair_bytes() == before);

  outcome = files_add(board_, paths, add_options(4), {});
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  EXPECT_EQ(outcome.changes, std::vector<std::string>{"added 25 records"});
  // The three records of the fixture and the 25 added make 28. Only this last call was not a dry
  // run.
  EXPECT_EQ(records().size(), 28u);
}

TEST_F(FilesTest, ListAndShowReadTheRecords) {
  std::vector<FilesEntry> entries;
  FilesFilter filter;
  // The pattern is in lower case and the stored names are not; it takes OLDGAME.ZIP from both
  // libraries and leaves UTIL.ARJ out.
  filter.pattern = "*.zip";
  ASSERT_EQ(files_list(board_, filter, collect(&entries)).status, FILES_DONE);
  ASSERT_EQ(entries.size(), 2u);
  filter.library = 2;
  filter.pattern = "";
  entries.clear();
  ASSERT_EQ(files_list(board_, filter, collect(&entries)).status, FILES_DONE);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].record.file_name, "OLDGAME.ZIP");
  EXPECT_STREQ(entries[1].record.file_name, "UTIL.ARJ");

  ASSERT_EQ(files_show(board_, "oldgame.zip", -1, &entries).status, FILES_DONE);
  // The vector still held two entries from the list above, so a count of two shows that files_show
  // replaces the contents and does not add to them. The copy in library 2 comes first, which the
  // text checked below relies on.
  ASSERT_EQ(entries.size(), 2u);
  const std::string text = files_show_text(entries[0], 0);
  EXPECT_NE(text.find("library: 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("uploader: Ann Lee\n"), std::string::npos) << text;
  EXPECT_NE(text.find("description:\n  An old game\n  Two lines\n"), std::string::npos) << text;
  EXPECT_EQ(files_show(board_, "none.zip", -1, &entries).status, FILES_REFUSED);
}

// --- FILES.BBS in and out -------------------------------------------------------------

TEST_F(FilesTest, ImportTakesSizesFromTheDiskAndRefusesUnreadLines) {
  ASSERT_EQ(mkdir("up", 0755), 0);
  ASSERT_TRUE(write_file("up/HERE.ZIP", std::string(777, 'h')));
  // Each entry gets its size and date from a different source: here.zip from the disk, although
  // the list says 10 bytes, gone.zip from the list's columns, and nodate.arj from neither, which
  // leaves size 0 and today. The fifth line is bad and decides whether the import goes ahead.
  const std::string list =
      "here.zip   10  01-02-93  On disk: its size from there\r\n"
      "gone.zip   55  03-04-94  Not there: the list's size and date\r\n"
      "                        | second line\r\n"
      "nodate.arj Neither a size nor a date\r\n"
      "=== not an entry ===\r\n";
  ASSERT_TRUE(write_file("up/FILES.BBS", list));
  const PairBytes before = pair_bytes();
  FilesImportOptions import;
  import.library = 5;
  import.today = TODAY;
  FilesOutcome outcome = files_import_bbs(board_, "up/FILES.BBS", import, {});
  EXPECT_EQ(outcome.status, FILES_REFUSED);
  ASSERT_FALSE(outcome.messages.empty());
  // The position 0 demands that the message starts with the list's path and the line number, the
  // form in which an operator can find the line.
  EXPECT_EQ(outcome.messages[0].rfind("up/FILES.BBS:5: ", 0), 0u) << outcome.messages[0];
  EXPECT_TRUE(pair_bytes() == before);

  import.skip_bad = true;
  outcome = files_import_bbs(board_, "up/FILES.BBS", import, {});
  ASSERT_EQ(outcome.status, FILES_DONE) << first_message(outcome);
  EXPECT_EQ(outcome.added, 3);
  ASSERT_FALSE(outcome.messages.empty());
  EXPECT_NE(outcome.messages[0].find(":5: "), std::string::npos);
  EXPECT_NE(outcome.messages[0].find("skipped"), std::string::npos);

  // The date expected for HERE.ZIP is its modification time on the disk in local time, read back
  // here because it depends on when the test runs. The 01-02-93 of the list must not be used.
  struct stat st{};
  ASSERT_EQ(stat("up/HERE.ZIP", &st), 0);
  tm local{};
  localtime_r(&st.st_mtime, &local);
  uint16_t modified = 0;
  ASSERT_EQ(calendar_stored_day(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, &modified),
            STORED_DAY);
  // 1994-03-04: 94 years, 24 leap days (1900 to 1992), Jan and Feb (59), the 4th.
  const uint16_t listed = static_cast<uint16_t>(94 * 365 + 24 + 59 + 4);
  expect_board_holds(
      {download_bytes(5, 0, "GONE.ZIP", 55, "Sysop Sam", listed, 0, 0,
                      "Not there: the list's size and date\rsecond line\r"),
       download_bytes(5, 0, "HERE.ZIP", 777, "Sysop Sam", modified, 0, 0,
                      "On disk: its size from there\r"),
       download_bytes(5, 0, "NODATE.ARJ", 0, "Sysop Sam", TODAY, 0, 0, "Neither a size nor a date\r"),
       old_, other_, util_});

  // The same list again: every name is in library 5 now.
  outcome = files_import_bbs(board_, "up/FILES.BBS", import, {});
  EXPECT_EQ(outcome.status, FILES_REFUSED);
}

TEST_F(FilesTest, ExportWritesTheListForm) {
  std::string text;
  // Library 2 leaves out the other OLDGAME.ZIP, so the list has two entries and three lines in
  // all.
  ASSERT_EQ(files_bbs_export(board_, 2, [&](std::string_view piece) { text += piece; }).status,
            FILES_DONE);
  const std::string old_date = date_of(30000), util_date = date_of(30002);
  // MM-DD-YY of the stored days, as the DOS date text gives them with dashes.
  auto dashed = [](std::string d) {
    for (char& c : d) if (c == '/') c = '-';
    return d;
  };
  const std::string expected =
      "OLDGAME.ZIP        5000  " + dashed(old_date) + "  An old game\r\n" +
      // The description's column: a name of 12, a blank, the size in 10, two
      // blanks, the date's 8, two blanks: 35; the bar and its blank two before.
      std::string(33, ' ') + "| Two lines\r\n" +
      "UTIL.ARJ            123  " + dashed(util_date) + "  Tool\r\n";
  EXPECT_EQ(text, expected);

  // And read back, it is the same files.
  std::vector<FilesBbsEntry> entries;
  std::vector<FilesBbsBadLine> bad;
  // The round trip ties the two directions together: the bar written before the second line must
  // be recognised as a continuation and removed again, and the padded columns must still read as
  // size and date.
  files_bbs_parse(text, &entries, &bad);
  EXPECT_TRUE(bad.empty());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].description, "An old game\nTwo lines");
  EXPECT_EQ(entries[1].size, 123);
}

// A kill at every file operation of a multi-record import: after recovery
// the pair is the old one or holds every record of the list.
// A long list goes out in pieces as it is read, each of a bounded size,
// which together are the list.
TEST_F(FilesTest, ExportHandsTheListOnInBoundedPieces) {
  // Each line is 43 bytes: 12 + 1 + 10 + 2 + 8 + 2 for the columns, 6 for the text and 2 for the
  // line end. 3000 of them make 129000 bytes, more than one piece may hold, so the list cannot
  // pass in a single call.
  std::vector<FixtureRecord> records;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    char name[16], line[80];
    // Four digits with leading zeros make the index order the same as the counting order, so the
    // expected text can be built in the same loop.
    std::snprintf(name, sizeof name, "F%04d.ZIP", i);
    records.push_back(as_fixture(download_bytes(4, 0, name, i, "Up", 0, 0, 0, "Listed\r")));
    // Name in 12 columns, a blank, the size in 10, two blanks, no date, two
    // blanks, the description's line.
    std::snprintf(line, sizeof line, "%-12s %10d  00-00-00  Listed\r\n", name, i);
    expected += line;
  }
  ASSERT_TRUE(fixture_write_database("dload", records));
  std::vector<std::string> pieces;
  ASSERT_EQ(files_bbs_export(board_, 4, [&](std::string_view piece) {
              // The piece is only a view of bytes owned by the exporter, so it is copied before
              // the sink returns.
              pieces.emplace_back(piece);
            }).status,
            FILES_DONE);
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const std::string& piece : pieces) {
    // The bound is 65536 + 1024 = 66560 bytes: a piece may run over 64 KiB by what one more record
    // adds, but no further.
    EXPECT_LE(piece.size(), 64u * 1024 + 1024) << "a piece of more than 64 KiB and a record";
    joined += piece;
  }
  EXPECT_EQ(joined, expected);
}

// Runs the same import again and again, killing it one file operation later each time, until a run
// ends without being killed. After each run recovery is applied, and the pair must hold either the
// original records or all 30 new ones besides.
TEST_F(FilesTest, KilledImportLeavesTheOldPairOrTheNewOne) {
  std::string list;
  for (int i = 0; i < 30; ++i) list += "KILL" + std::to_string(i) + ".ZIP  " + std::to_string(i) + "  entry\r\n";
  ASSERT_TRUE(write_file("FILES.BBS", list));
  const auto original = records();
  const PairBytes start = pair_bytes();
  FilesImportOptions import;
  import.library = 6;
  import.today = TODAY;
  int kills = 0, rolled_back = 0;
  bool killed = true;
  // The loop ends by itself at the first run that outlives its fault, since by then every
  // operation of the import has had its turn. The bound of 5000 only keeps a child that is killed
  // every time from looping for ever.
  for (uint64_t nth = 1; killed && nth < 5000; ++nth) {
    SCOPED_TRACE("killed at file operation " + std::to_string(nth));
    // Both files are put back before each run, because the run before may have left the import
    // done, and its names would then be refused as already in library 6.
    ASSERT_TRUE(write_file("dload.idx", start.index));
    ASSERT_TRUE(write_file("dload.dat", start.data));
    const FixtureChildRun child = fixture_run_child(
        [&] {
          // The fault is armed inside the child's function, so the count starts with the import
          // and the parent's own restoring and recovery are not hit by it.
          file_fault_arm(nth, FAULT_KILL);
          return files_import_bbs(board_, "FILES.BBS", import, {}).status == FILES_DONE ? 0 : 1;
        },
        {});
    killed = child.exit_status == -1;
    kills += killed;
    // The journal is looked for before recovery runs. One left behind shows that the kill fell
    // while the change was under way, not before it began or after it was finished.
    rolled_back += file_exists("dload.jnl");
    std::string said;
    ASSERT_GE(journal_recover("dload.idx", "dload.dat", &said), 0) << said;
    const auto found = records();
    if (!killed) {
      // The run that was not killed must succeed and leave 33 records, which shows that the kills
      // before it interrupted an import that works.
      EXPECT_EQ(child.exit_status, 0) << child.err;
      EXPECT_EQ(found.size(), original.size() + 30);
    } else {
      // A killed run may still have all 30 records when the kill came after the commit, so both
      // ends are accepted and only a count in between, or altered old records, fails.
      ASSERT_TRUE(found == original || found.size() == original.size() + 30)
          << "a part of the import survived: " << found.size() << " records";
    }
    // One broken kill point is enough; going on would repeat much the same failure for the
    // operations after it.
    if (HasFailure()) return;
  }
  // These guard the test itself. Without them it would pass if the fault never fired, or fired
  // only outside the journaled change, and so proved nothing about recovery.
  EXPECT_GT(kills, 10);
  EXPECT_GT(rolled_back, 0) << "no kill fell inside the change";
}

}  // namespace
