/*
 * Helpers for tests of quorin: they make records, run the tool within the test, and compare what
 * it stored or exported with what was expected. The corner_ functions build raw records byte by
 * byte from the layout offsets, and sound_corner_records narrows them to those whose size and key
 * agree with the layout. read_entries walks a store back into memory, and differences_from_records
 * hands such entries, as JSON, to a Python script that reads an export on its own. BoardTest owns
 * the scratch directory and keeps the output of the latest run.
 */
#include "tools/quorin/testing/board_fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/run_quorin.h"

namespace {

// read_export.py lies beside this file.
std::string reader_script() {
  // The path runs up to and including the last slash. With no slash, rfind gives npos, adding 1
  // wraps to 0, and the bare file name is left.
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/') + 1) + "read_export.py";
}

// Two digits a byte, high half first, so 9Ah becomes "9A". Going through uint8_t keeps bytes from
// 80h up from turning into negative indexes.
std::string hex(const void* data, size_t length) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = static_cast<const uint8_t*>(data)[i];
    out.push_back(DIGITS[byte >> 4]);
    out.push_back(DIGITS[byte & 15]);
  }
  return out;
}

// The words that go into the JSON for read_export.py. A type added to the enum needs its case
// here, or it is sent as "?".
const char* type_name(RecordFieldType type) {
  switch (type) {
    case RF_TEXT: return "text";
    case RF_BYTES: return "bytes";
    case RF_U8: return "u8";
    case RF_S16: return "s16";
    case RF_U16: return "u16";
    case RF_S32: return "s32";
    case RF_DAY_NUMBER: return "day";
    case RF_PACKED_TIME: return "time";
  }
  return "?";
}

}  // namespace

// Walks the store from first entry to last. ok becomes true only when the walk ends with
// IX_AFTER_LAST; on any other status the entries read so far are still returned, with ok false.
std::vector<StoredEntry> read_entries(const std::string& index_path, const std::string& data_path,
                                      bool* ok) {
  std::vector<StoredEntry> entries;
  *ok = false;
  if (index_init(20, 0) != IX_OK) return entries;
  PositionBlock block{};
  KeyBuffer key{};
  int16_t length = 0;
  std::vector<uint8_t> record(32767);
  int16_t status = record_call(RM_OPEN, &block, const_cast<char*>(index_path.c_str()), &length,
                               const_cast<char*>(data_path.c_str()), 1);
  if (status == 1) {
    // length is the room in the buffer going in and the record's size coming out, so it is set
    // back before each read. Otherwise a short record would limit the one after it.
    length = 32767;
    status = record_call(RM_GET_FIRST, &block, record.data(), &length, &key, 0);
    while (status == 1) {
      // strnlen, since a key that fills its slot has no terminator.
      entries.push_back({std::string(key.key_text, strnlen(key.key_text, KEY_TEXT_BYTES)),
                         key.record_position,
                         std::vector<uint8_t>(record.begin(), record.begin() + length)});
      length = 32767;
      status = record_call(RM_GET_NEXT, &block, record.data(), &length, &key, 0);
    }
    *ok = status == IX_AFTER_LAST;
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  index_terminate();
  return entries;
}

// Drops the positions and keeps order and duplicates, so entries read from a store can be compared
// with, or used as, fixture records.
std::vector<FixtureRecord> as_fixture_records(const std::vector<StoredEntry>& entries) {
  std::vector<FixtureRecord> records;
  for (const StoredEntry& entry : entries) records.push_back({entry.key, entry.bytes});
  return records;
}


// A file that cannot be opened gives the same empty string as an empty one.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Returns what the script printed, or a message of its own if the script could not be run or
// failed without a word. The layout goes along with the records, so the script needs no copy of
// the offsets.
std::string differences_from_records(const char* format, const std::string& export_path,
                                     const RecordLayout& layout,
                                     const std::vector<StoredEntry>& entries, int years_behind) {
  nlohmann::json given;
  // This reference stays good while name, record_bytes and key_field are added, because a JSON
  // object keeps its members in a map whose nodes do not move.
  nlohmann::json& fields = given["layout"]["fields"];
  given["layout"]["name"] = layout.name;
  given["layout"]["record_bytes"] = layout.record_bytes;
  given["layout"]["key_field"] = layout.key_field;
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& f = layout.fields[i];
    fields.push_back({{"name", f.name}, {"type", type_name(f.type)}, {"offset", f.offset},
                      {"size", f.size}});
  }
  nlohmann::json& records = given["records"];
  // Set to an array first, so that a store with no entries is sent as [] and not as null.
  records = nlohmann::json::array();
  for (const StoredEntry& entry : entries)
    records.push_back({{"position", entry.position},
                       {"key", hex(entry.key.data(), entry.key.size())},
                       {"bytes", hex(entry.bytes.data(), entry.bytes.size())}});
  const std::string records_path = export_path + ".records.json";
  if (!write_text(records_path, given.dump())) return "cannot write " + records_path;
  // 2>&1 brings the script's error output into the pipe too, so a Python traceback ends up in the
  // returned text.
  const std::string command = "python3 '" + reader_script() + "' " + format + " '" + export_path +
                              "' '" + records_path + "' " + std::to_string(years_behind) +
                              " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run python3";
  std::string said;
  char chunk[4096];
  // Read to the end before pclose, which waits for the script; a script blocked on a full pipe
  // would never exit.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) said.append(chunk, n);
  const int status = pclose(pipe);
  unlink(records_path.c_str());
  if (status != 0 && said.empty()) return "read_export.py failed (is python3 installed?)";
  return status == 0 ? said : (said.empty() ? "differences" : said);
}

void BoardTest::SetUp() {
  scratch_ = std::make_unique<ScratchDirectory>("quorin_test", ScratchOptions{.in_memory = true});
  ASSERT_TRUE(scratch_->ok());
}

void BoardTest::TearDown() {
  // Runs after a failed test as well, so no armed fault or console script reaches the next test.
  // Both end before the scratch directory goes.
  file_fault_disarm();
  console_script_end();
  scratch_.reset();
}

// A console script serves one run: it is ended here, and a test that needs another sets it up
// again. output_ and errors_ are replaced each time.
int BoardTest::quorin(const std::vector<std::string>& words) {
  const QuorinRun run = run_quorin(words);
  console_script_end();
  output_ = run.out;
  errors_ = run.err;
  return run.status;
}

namespace {

// A record of zero bytes to be written over in place. Calls may be chained and later ones
// overwrite earlier ones. Nothing checks the offsets, so each write must fit in the length given.
struct Builder {
  std::vector<uint8_t> bytes;
  explicit Builder(size_t length) : bytes(length, 0) {}
  // Adds no terminator; the zeros already there serve as one. Zeros within the text are copied
  // only if the caller passes a string with its length.
  Builder& text(size_t at, std::string_view text) {
    std::memcpy(bytes.data() + at, text.data(), text.size());
    return *this;
  }
  // Low byte first, whatever the machine: 0709h is stored as 09 07.
  Builder& u16(size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    return *this;
  }
  Builder& u32(size_t at, uint32_t value) {
    u16(at, static_cast<uint16_t>(value));
    return u16(at + 2, static_cast<uint16_t>(value >> 16));
  }
  Builder& fill(size_t at, size_t count, uint8_t value) {
    std::memset(bytes.data() + at, value, count);
    return *this;
  }
  std::vector<uint8_t> cut(size_t length) const {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + length);
  }
};

// Every byte from 01h to FFh, then what CSV quotes and JSON escapes.
std::string every_byte() {
  // Zero is left out because it would end the text. The result is 255 bytes and a tail of 34, 289
  // in all.
  std::string text;
  for (int b = 1; b < 256; ++b) text.push_back(static_cast<char>(b));
  return text + "a \"quoted\", comma\r\nCR LF\\ back\x1b[2J";
}

std::vector<FixtureRecord> corner_downloads() {
  std::vector<FixtureRecord> out;
  auto add = [&out](const std::string& key, const std::vector<uint8_t>& bytes) {
    out.push_back({key, bytes});
  };
  Builder all(DL_RECORD_BYTES);
  all.text(DL_FILE_NAME_AT, "ALL,\"B\".TXT").text(DL_DESCRIPTION_AT, every_byte());
  all.text(DL_UPLOADER_AT, "\x80\x9A\xE1\xFF\xB0\xDB glyphs");
  add("ALL,\"B\".TXT", all.bytes);
  // The calendar's ends and its leap day of 1900, and the host's last day
  // and the first after it.
  const uint16_t days[][2] = {{0, 1}, {59, 60}, {61, 43465}, {43466, 65535}};
  // Two dates to a record, so DAY0.ZIP was uploaded on day 0 and last downloaded on day 1.
  for (int i = 0; i < 4; ++i) {
    Builder dated(DL_RECORD_BYTES);
    const std::string name = "DAY" + std::to_string(i) + ".ZIP";
    dated.text(DL_FILE_NAME_AT, name).u16(DL_UPLOAD_DATE_AT, days[i][0]);
    dated.u16(DL_LAST_DOWNLOAD_DATE_AT, days[i][1]);
    add(name, dated.bytes);
  }
  // A file name filling its slot; bytes after the terminators.
  Builder full(DL_RECORD_BYTES);
  // The explicit length 10 carries the zeros within the literal; without it the string would stop
  // at "Bob".
  full.text(DL_FILE_NAME_AT, "FOURTEENCHARSX").text(DL_UPLOADER_AT, std::string("Bob\0old\0\0x", 10));
  // The fill starts one byte in, so the description is empty text followed by 799 spaces.
  full.text(DL_EXTRA_AT, std::string("A\0\x01", 3)).fill(DL_DESCRIPTION_AT + 1, 799, 0x20);
  add("FOURTEENCHARSX", full.bytes);
  // Shorter than the layout: cut in a text, in an integer, after a text.
  Builder cut(DL_RECORD_BYTES);
  // The size lies in the record as 78 56 34 12, four different bytes, so a cut inside it leaves a
  // recognisable part.
  cut.u16(0, 0x0709).text(DL_FILE_NAME_AT, "SHORT.ZIP").u32(DL_FILE_SIZE_AT, 0x12345678);
  cut.text(DL_UPLOADER_AT, "Al");
  add("", cut.cut(1));
  add("SHORT", cut.cut(7));
  add("SHORT.ZIP", cut.cut(18));
  add("SHORT.ZIP", cut.cut(23));
  // Longer than the layout: bytes after it, and only zero bytes after it.
  Builder longer(DL_RECORD_BYTES + 40);
  longer.text(DL_FILE_NAME_AT, "LONG.ZIP").text(DL_RECORD_BYTES + 3, "tail").u16(DL_RECORD_BYTES + 30, 1);
  add("LONG.ZIP", longer.bytes);
  Builder zeros(DL_RECORD_BYTES + 4);
  zeros.text(DL_FILE_NAME_AT, "ZEROS.ZIP");
  add("ZEROS.ZIP", zeros.bytes);
  // Keys that are not the field's text, equal keys but for letter case.
  Builder other(DL_RECORD_BYTES);
  other.text(DL_FILE_NAME_AT, "NAME.ZIP");
  add("OTHER KEY", other.bytes);
  add("", other.bytes);
  Builder same(DL_RECORD_BYTES);
  same.text(DL_FILE_NAME_AT, "dup.zip");
  add("dup.zip", same.bytes);
  // Overwrites a name of equal length, so nothing of the old one remains. The same holds for
  // MIN.ZIP and MAX.ZIP below.
  same.text(DL_FILE_NAME_AT, "DUP.ZIP");
  add("DUP.ZIP", same.bytes);
  // Integers at the ends of their ranges.
  Builder ends(DL_RECORD_BYTES);
  // Read as signed, the size is -2147483648 and the downloads -32768. The library byte 255 stays
  // for MAX.ZIP too.
  ends.fill(DL_LIBRARY_AT, 1, 255).text(DL_FILE_NAME_AT, "MIN.ZIP").u32(DL_FILE_SIZE_AT, 0x80000000u);
  ends.u16(DL_DOWNLOADS_AT, 0x8000);
  add("MIN.ZIP", ends.bytes);
  ends.text(DL_FILE_NAME_AT, "MAX.ZIP").u32(DL_FILE_SIZE_AT, 0x7FFFFFFF).u16(DL_DOWNLOADS_AT, 0x7FFF);
  add("MAX.ZIP", ends.bytes);
  return out;
}

std::vector<FixtureRecord> corner_mail() {
  std::vector<FixtureRecord> out;
  Builder full(EM_RECORD_BYTES);
  // 32 letters against a key of 31: the key is the recipient cut to 31 characters, as
  // sound_corner_records also cuts it.
  full.text(EM_RECIPIENT_AT, std::string(32, 'R')).text(EM_SENDER_AT, "Sysop, \"the\" boss");
  full.text(EM_SUBJECT_AT, "tab\there\rCR\x7F").fill(EM_BODY_AT, EM_BODY_SIZE, 0xDB);
  full.u16(EM_DATE_SENT_AT, 60).u16(EM_TIME_SENT_AT, 65535).u16(EM_NEW_MAIL_AT, 65535);
  out.push_back({std::string(31, 'R'), full.bytes});
  Builder quiet(EM_RECORD_BYTES);
  // The time is hours times 128 plus minutes: 23 * 128 + 59 is 3003, the last minute of a day.
  quiet.text(EM_RECIPIENT_AT, "Amy").text(EM_BODY_AT, every_byte()).u16(EM_TIME_SENT_AT, 23 * 128 + 59);
  // The body text ends at 289, so these words lie beyond its terminator.
  quiet.text(EM_BODY_AT + 400, "after the body");
  out.push_back({"Amy", quiet.bytes});
  // Same key but for letter case, and only three bytes of body, with no terminator.
  out.push_back({"amy", quiet.cut(EM_BODY_AT + 3)});
  return out;
}

std::vector<FixtureRecord> corner_accounts() {
  std::vector<FixtureRecord> out;
  Builder host(AC_RECORD_BYTES);
  // The background is FFh, not zero, so the name brings its own terminator and the password has
  // none after its twelve characters.
  host.fill(0, AC_RECORD_BYTES, 0xFF).text(AC_USER_NAME_AT, std::string("\xFFName\0", 6));
  host.text(AC_PASSWORD_AT, "TWELVECHARSX");
  out.push_back({"\xFFName", host.bytes});
  Builder plain(AC_RECORD_BYTES);
  // 300 hours and 99 minutes: it fits in 16 bits but is no time of day.
  plain.text(AC_USER_NAME_AT, "Zed").u16(AC_BIRTHDAY_AT, 43466).u16(AC_LAST_LOGON_TIME_AT, 128 * 300 + 99);
  plain.text(AC_WORK_PHONE_AT, std::string("555\0\0\0old number", 17));
  out.push_back({"Zed", plain.bytes});
  out.push_back({"Zed", plain.cut(100)});
  return out;
}

}  // namespace

// Layouts are told apart by address, so a copy of one does not match; whatever is neither
// downloads nor mail gets the accounts.
std::vector<FixtureRecord> corner_records(const RecordLayout& layout) {
  if (&layout == &DOWNLOAD_LAYOUT) return corner_downloads();
  if (&layout == &EMAIL_LAYOUT) return corner_mail();
  return corner_accounts();
}

// Keeps the records that have exactly the layout's size and whose key is the text of the key
// field, cut to 31 characters and compared without regard to case. "OTHER KEY" over NAME.ZIP is
// dropped, as are the cut and the lengthened records; dup.zip and DUP.ZIP both stay.
std::vector<FixtureRecord> sound_corner_records(const RecordLayout& layout) {
  const RecordField& key_field = layout.fields[layout.key_field];
  // Folds A to Z only, so bytes from 80h up must match exactly.
  auto folded = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  std::vector<FixtureRecord> sound;
  for (const FixtureRecord& r : corner_records(layout)) {
    if (r.bytes.size() != layout.record_bytes) continue;
    std::string key;
    // The size bounds the loop because a field that fills its slot has no zero to stop at.
    for (size_t i = 0; i < key_field.size && r.bytes[key_field.offset + i] != 0; ++i)
      key.push_back(static_cast<char>(r.bytes[key_field.offset + i]));
    if (folded(key.substr(0, 31)) == folded(r.key)) sound.push_back(r);
  }
  return sound;
}
