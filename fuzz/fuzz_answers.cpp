// The answers of maildump and acctinfo as arbitrary typed lines, over one
// small fixed pair of databases (built once per process through the record
// manager and put back before every run, so that a reset or an export over a
// database file never carries into the next input).
//
// The first input byte chooses the program (bit 0: maildump or acctinfo) and,
// for acctinfo, the adapter (bit 1: colour or monochrome); the rest is split
// on newlines into answer lines.
//
// acctinfo's first answer names its export file. So that nothing is ever
// written outside the scratch directory and no stray files pile up there, a
// non-empty name is mapped by its first character to one of a few fixed
// names: '*' the account data file itself, '+' the account index, '.' the
// directory (cannot be created), '/' a file in a folder that does not exist,
// anything else "export.txt". The rest of the name is not used.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "tools/acctinfo/acctinfo.h"
#include "tools/maildump/maildump.h"

#include <unistd.h>

namespace {

const char* const DATABASE_FILES[4] = {"email.idx", "email.dat", "account.idx", "account.dat"};
const char EXPORT_NAME[] = "export.txt";

struct Stored {
  std::string key;
  std::vector<uint8_t> bytes;
};

void put_text(std::vector<uint8_t>& record, size_t at, size_t room, const char* text) {
  size_t length = std::strlen(text);
  if (length > room - 1) length = room - 1;
  if (at + length > record.size()) return;
  std::memcpy(&record[at], text, length);
}

std::vector<uint8_t> mail(const char* to, const char* from, const char* subject, uint16_t date,
                          uint16_t time, uint16_t new_flag, const std::string& body) {
  std::vector<uint8_t> r(EMAIL_RECORD_BYTES, 0);
  put_text(r, 0, 32, to);
  put_text(r, 32, 32, from);
  put_text(r, 64, 54, subject);
  store_u16(&r[118], date);
  store_u16(&r[120], time);
  store_u16(&r[122], new_flag);
  std::memcpy(&r[124], body.data(), body.size() < 4096 ? body.size() : 4096);
  return r;
}

std::vector<uint8_t> account(const char* name, uint8_t computer, uint16_t last_date,
                             uint16_t created, int32_t logons_total, int32_t time_month) {
  std::vector<uint8_t> r(ACCOUNT_RECORD_BYTES, 0);
  for (size_t i = 206; i < 462; ++i) r[i] = static_cast<uint8_t>(i * 7);
  put_text(r, 0, 32, name);
  put_text(r, 32, 32, "Real Name");
  put_text(r, 64, 32, "1 Main St");
  put_text(r, 96, 22, "Springfield");
  put_text(r, 118, 16, "IL");
  put_text(r, 134, 12, "62701");
  put_text(r, 146, 16, "217-555-0100");
  put_text(r, 162, 12, "secret");
  r[174] = computer;
  store_u16(&r[176], last_date);
  store_u16(&r[178], 14 * 128 + 3);
  store_u16(&r[180], created);
  store_u16(&r[182], 36526);
  store_u16(&r[184], 22082);
  store_u16(&r[188], 17);
  store_u32(&r[190], 3);
  store_u32(&r[194], static_cast<uint32_t>(logons_total));
  store_u32(&r[198], static_cast<uint32_t>(time_month));
  store_u32(&r[202], 600);
  store_u16(&r[462], 99);
  store_u32(&r[466], 12);
  put_text(r, 508, 10, "A-1001");
  put_text(r, 518, 46, "Good caller");
  put_text(r, 564, 56, "217-555-0199");
  return r;
}

bool write_database(const char* index_path, const char* data_path,
                    const std::vector<Stored>& records) {
  if (index_init(20, 0) != IX_OK) return false;
  PositionBlock block{};
  KeyBuffer key{};
  char idx[32], dat[32];
  std::strcpy(idx, index_path);
  std::strcpy(dat, data_path);
  int16_t length = 0;
  bool ok = record_call(RM_CREATE, &block, idx, &length, dat, 1) == 1;
  for (const Stored& s : records) {
    if (!ok) break;
    std::memset(&key, 0, sizeof key);
    slot_copy(reinterpret_cast<uint8_t*>(key.key_text), KEY_TEXT_BYTES, s.key.c_str());
    std::vector<uint8_t> data = s.bytes;
    length = static_cast<int16_t>(data.size());
    ok = record_call(RM_INSERT, &block, data.data(), &length, &key, 0) == 1;
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  return index_terminate() == IX_OK && ok;
}

// Mail: duplicate recipients in two letter cases, an empty body, a body that
// fills its slot without a terminator, a record cut short after the name,
// dates outside the calendar, and enough records to need more than one leaf.
std::vector<Stored> mail_records() {
  std::vector<Stored> out;
  out.push_back({"Bob", mail("Bob", "Alice", "Lunch", 33365, 14 * 128 + 3, 0, "Hi\r\rBye")});
  out.push_back({"bob", mail("bob", "Carl", "Y2K", 36526, 9 * 128 + 30, 5, "Trailing\r")});
  out.push_back({"alice", mail("alice", "Bob", "Re: Lunch", 0, 0, 1, "")});
  std::string long_body;
  while (long_body.size() < 4096) long_body += "line of text\r";
  long_body.resize(4096);
  out.push_back({"Zed", mail("Zed", "Nobody", "Full", 65535, 65535, 2, long_body)});
  std::vector<uint8_t> cut = mail("Short", "", "", 0, 0, 0, "");
  cut.resize(40);
  out.push_back({"Short", cut});
  std::string long_name(31, 'N');
  out.push_back({long_name, mail(long_name.c_str(), long_name.c_str(), "x", 43465, 23 * 128 + 59,
                                 1, "body")});
  for (int i = 0; i < 40; ++i) {
    std::string name = "user" + std::to_string(i % 13);
    out.push_back({name, mail(name.c_str(), "Sysop", "Notice", static_cast<uint16_t>(30000 + i),
                              static_cast<uint16_t>(i), static_cast<uint16_t>(i & 1),
                              "Message " + std::to_string(i))});
  }
  return out;
}

// Accounts: one never logged on, a computer type beyond the named ones, text
// fields without terminators, a record shorter than the layout, a duplicate
// name, and day numbers 0 and beyond the calendar.
std::vector<Stored> account_records() {
  std::vector<Stored> out;
  out.push_back({"Alice Admin", account("Alice Admin", 0x0C, 33365, 31406, 10, 45)});
  out.push_back({"Zed Newcomer", account("Zed Newcomer", 0, 33365, 33365, 0, 8)});
  out.push_back({"alice admin", account("alice admin", 5, 0, 65535, 1, 0)});
  std::vector<uint8_t> unterminated = account("", 3, 43465, 1, 7, 7);
  std::memset(unterminated.data(), 'A', 174);
  std::memset(&unterminated[508], 'B', 112);
  out.push_back({"AAAA", unterminated});
  std::vector<uint8_t> cut = account("Cut Short", 1, 40000, 40000, 5, 5);
  cut.resize(100);
  out.push_back({"Cut Short", cut});
  for (int i = 0; i < 30; ++i) {
    std::string name = "caller" + std::to_string(i);
    out.push_back({name, account(name.c_str(), static_cast<uint8_t>(i), static_cast<uint16_t>(35000 + i),
                                 static_cast<uint16_t>(34000 + i), i, i * 3)});
  }
  return out;
}

std::string saved[4];

bool prepare_databases() {
  if (!write_database("email.idx", "email.dat", mail_records())) return false;
  if (!write_database("account.idx", "account.dat", account_records())) return false;
  for (int i = 0; i < 4; ++i)
    if (!fuzz_read_file(DATABASE_FILES[i], &saved[i])) return false;
  return true;
}

void restore_databases() {
  for (int i = 0; i < 4; ++i)
    fuzz_write_file(DATABASE_FILES[i], reinterpret_cast<const uint8_t*>(saved[i].data()),
                    saved[i].size());
}

std::string export_name(const std::string& answer) {
  if (answer.empty()) return answer;
  switch (answer[0]) {
    case '*': return "account.dat";
    case '+': return "account.idx";
    case '.': return ".";
    case '/': return "missing/export.txt";
    default: return EXPORT_NAME;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  static bool ready = prepare_databases();
  if (!ready || size < 1) return 0;
  restore_databases();

  bool acctinfo = (data[0] & 1) != 0;
  bool monochrome = (data[0] & 2) != 0;
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  if (!line.empty()) lines.push_back(line);
  if (acctinfo && !lines.empty()) lines[0] = export_name(lines[0]);

  console_script_begin();
  console_script_output_clear();
  bda_set_equipment_word(monochrome ? 0x0030 : 0x0020);
  for (const std::string& answer : lines) console_script_line(answer.c_str());
  if (acctinfo)
    acctinfo_run();
  else
    maildump_run();
  screen_session_end();
  console_script_output_clear();
  console_script_end();
  index_terminate();  // in case a run left the library started
  unlink(EXPORT_NAME);
  return 0;
}
