// Test helpers: board databases for quorin report made from the file
// format, with the offsets of the host's layouts written out here rather
// than taken from the code under test, and with known counts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/record/testing/record_fixture.h"

// Day numbers by the host's rule, worked out on their own: day 1 is
// 1 January 1900 and every year divisible by 4, 1900 too, has a 29 February.
uint16_t fixture_day(int year, int month, int day);

struct FixtureUpload {
  int library, category;
  std::string name;  // code page 437, as every text here
  int32_t size;
  std::string uploader;
  uint16_t day;
  int16_t downloads;
};
FixtureRecord fixture_download(const FixtureUpload& upload);
FixtureRecord fixture_message(const std::string& to, uint16_t day, uint16_t new_flag);
struct FixtureCaller {
  std::string name;
  uint8_t computer_type;
  uint16_t last_logon;
  uint16_t created;
  int32_t total_logons;
  int32_t total_minutes;
};
FixtureRecord fixture_account(const FixtureCaller& caller);

// Downloads with known figures: libraries 0, 2 and 40 with files and
// library 1 without; uploads in January and March 1991 and none in
// February; two files of day 0, with no upload date; three files of 50
// downloads, two of them of one name but for its case; one file with a
// download count below zero; one uploader under two spellings.
std::vector<FixtureRecord> report_known_downloads();
// Mail: two messages in January 1991 (one new, one read), one new in April,
// one of day 0.
std::vector<FixtureRecord> report_known_mail();
// Accounts: last logons in December 1990 and February 1991 (two), one
// never; computer types 0, 1, 3 (with upper bits set) and 12 ("Other").
// Ann 40 logons and 95 minutes, created 3 November 1990; Bob none and a
// time below zero, created 1 February 1991; Cat 40 logons and 600 minutes,
// created 20 November 1990; Dan 7 logons and 1500 minutes, no creation date.
std::vector<FixtureRecord> report_known_accounts();

// Writes a tarnex.dat of 22292 bytes, all zero but the sysop's account ID
// (offset 0, 32 bytes) and the names of the libraries given (library k of
// tarnex's screens, from 1, at 5504 + 294 * (k - 1), 30 bytes).
bool report_write_tarnex(const std::string& sysop_id,
                         const std::vector<std::pair<int, std::string>>& library_names);

// A file whose name and uploader hold what could break a page or a
// terminal: HTML's special characters, control codes, code page letters.
// File name "<i>&\"'x", uploader "M\x81ller <b> \x01\x1b[2J\x7f\xcd",
// 9 downloads, uploaded 15 January 1991.
FixtureRecord report_hostile_download();

// Writes dload, email and account into the current directory: the known
// records, with the hostile file among the downloads when `hostile`.
bool report_write_known_board(bool hostile);
