/*
 * Builds upload, message and account records byte by byte at fixed offsets and writes them out as
 * small databases whose counts are known beforehand. Each record starts zero-filled, takes its
 * fields and is paired with its key. The known lists call these builders, and
 * report_write_known_board passes the lists on to be written; tarnex.dat is made apart from them.
 * Files go to the current directory, so a test must already be in its scratch directory.
 */
#include "tools/quorin/testing/report_fixture.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// Copies the text without a terminator: the zeros the record was filled with end it, so it must be
// shorter than its slot. Nothing is checked here.
void put_text(std::vector<uint8_t>* record, size_t at, const std::string& text) {
  std::memcpy(record->data() + at, text.data(), text.size());
}

}  // namespace

// 5 January 1991 is 33243: 91 years of 365 days, 23 leap days, then 5. The 16 bits hold days up to
// 4 June 2079.
uint16_t fixture_day(int year, int month, int day) {
  static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = 0;
  for (int y = 1900; y < year; ++y) days += y % 4 == 0 ? 366 : 365;
  for (int m = 1; m < month; ++m) days += lengths[m - 1] + (m == 2 && year % 4 == 0 ? 1 : 0);
  return static_cast<uint16_t>(days + day);
}

FixtureRecord fixture_download(const FixtureUpload& upload) {
  std::vector<uint8_t> bytes(866, 0);
  bytes[0] = static_cast<uint8_t>(upload.library);
  bytes[1] = static_cast<uint8_t>(upload.category);
  put_text(&bytes, 2, upload.name);
  store_u32(bytes.data() + 16, static_cast<uint32_t>(upload.size));
  put_text(&bytes, 20, upload.uploader);
  store_u16(bytes.data() + 52, upload.day);
  // A count below zero keeps its bits: -5 is stored as 65531 and must be read back as signed.
  store_u16(bytes.data() + 56, static_cast<uint16_t>(upload.downloads));
  put_text(&bytes, 66, "A file.\r");
  return {upload.name, bytes};
}

// The recipient is the key, so two messages to one name make duplicate keys.
FixtureRecord fixture_message(const std::string& to, uint16_t day, uint16_t new_flag) {
  std::vector<uint8_t> bytes(4220, 0);
  put_text(&bytes, 0, to);
  put_text(&bytes, 32, "Sysop");
  put_text(&bytes, 64, "Hello");
  store_u16(bytes.data() + 118, day);
  store_u16(bytes.data() + 120, 14 * 128 + 3);
  store_u16(bytes.data() + 122, new_flag);
  put_text(&bytes, 124, "Hi\r");
  return {to, bytes};
}

FixtureRecord fixture_account(const FixtureCaller& caller) {
  std::vector<uint8_t> bytes(620, 0);
  put_text(&bytes, 0, caller.name);
  bytes[174] = caller.computer_type;
  store_u16(bytes.data() + 176, caller.last_logon);
  store_u16(bytes.data() + 180, caller.created);
  // Both words of each pair get the same figure, so a reader finds it in either.
  store_u32(bytes.data() + 190, static_cast<uint32_t>(caller.total_logons));
  store_u32(bytes.data() + 194, static_cast<uint32_t>(caller.total_logons));
  store_u32(bytes.data() + 198, static_cast<uint32_t>(caller.total_minutes));
  store_u32(bytes.data() + 202, static_cast<uint32_t>(caller.total_minutes));
  return {caller.name, bytes};
}

// The download counts add up to 222 with the -5 included.
std::vector<FixtureRecord> report_known_downloads() {
  return {
      fixture_download({0, 1, "ALPHA.ZIP", 1000, "Ann Lee", fixture_day(1991, 1, 5), 50}),
      fixture_download({0, 1, "beta.zip", 2000, "ann lee", fixture_day(1991, 1, 20), 50}),
      fixture_download({2, 0, "GAMMA.ARC", 500, "Bob", fixture_day(1991, 3, 2), 7}),
      fixture_download({40, 3, "DELTA.EXE", 300, "Carl", 0, -5}),
      fixture_download({2, 3, "EPSILON.TXT", 10, "Bob", 0, 70}),  // no upload date
      fixture_download({2, 0, "alpha.zip", 100, "Dee", fixture_day(1991, 1, 6), 50}),
  };
}

// A flag of 5 marks a new message just as 1 does, so a reader must test for nonzero.
std::vector<FixtureRecord> report_known_mail() {
  return {
      fixture_message("ann", fixture_day(1991, 1, 3), 0),
      fixture_message("ann", fixture_day(1991, 1, 9), 5),
      fixture_message("bob", fixture_day(1991, 4, 1), 1),
      fixture_message("bob", 0, 0),
  };
}

// The type is in the low four bits: 0xF3 gives 3 and 0x0C gives 12.
std::vector<FixtureRecord> report_known_accounts() {
  return {
      fixture_account({"Ann", 0x00, fixture_day(1991, 2, 10), fixture_day(1990, 11, 3), 40, 95}),
      fixture_account({"Bob", 0x0C, 0, fixture_day(1991, 2, 1), 0, -20}),
      fixture_account({"Cat", 0xF3, fixture_day(1991, 2, 28), fixture_day(1990, 11, 20), 40, 600}),
      fixture_account({"Dan", 0x01, fixture_day(1990, 12, 31), 0, 7, 1500}),
  };
}

FixtureRecord report_hostile_download() {
  return fixture_download(
      {0, 0, "<i>&\"'x", 10, "M\x81ller <b> \x01\x1b[2J\x7f\xcd", fixture_day(1991, 1, 15), 9});
}

bool report_write_known_board(bool hostile) {
  std::vector<FixtureRecord> downloads = report_known_downloads();
  // This file adds one to library 0 (2 becomes 3) and to the uploads of January 1991 (3 becomes
  // 4).
  if (hostile) downloads.push_back(report_hostile_download());
  return fixture_write_database("dload", downloads) &&
         fixture_write_database("email", report_known_mail()) &&
         fixture_write_database("account", report_known_accounts());
}

bool report_write_tarnex(const std::string& sysop_id,
                         const std::vector<std::pair<int, std::string>>& library_names) {
  std::vector<uint8_t> bytes(22292, 0);
  put_text(&bytes, 0, sysop_id.substr(0, 31));
  // Libraries must be 1 to 58: the slot of 58 starts at 22262 and ends with the file's last byte.
  // Cutting names to 29 keeps a closing zero.
  for (const auto& [library, name] : library_names)
    put_text(&bytes, 5504 + 294 * static_cast<size_t>(library - 1), name.substr(0, 29));
  FILE* file = std::fopen("tarnex.dat", "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed after a short write too; its own failure also
  // counts, since buffered bytes may be written only then.
  return std::fclose(file) == 0 && written;
}
