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
#include "platform/platform_testing.h"
#include "records/records.h"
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

// A text member of a record struct, cut to what its slot holds with a
// terminator.
template <size_t N>
void put_text(char (&member)[N], const char* text) {
  size_t length = std::strlen(text);
  if (length > N - 2) length = N - 2;
  std::memcpy(member, text, length);
  member[length] = '\0';
}

std::vector<uint8_t> mail(const char* to, const char* from, const char* subject, uint16_t date,
                          uint16_t time, uint16_t new_flag, const std::string& body) {
  static EmailRecord r;
  r = EmailRecord{};
  put_text(r.recipient, to);
  put_text(r.sender, from);
  put_text(r.subject, subject);
  r.date_sent = date;
  r.time_sent = time;
  r.new_mail = new_flag;
  // A body of the whole slot is stored without a terminator.
  const size_t length = body.size() < EM_BODY_SIZE ? body.size() : EM_BODY_SIZE;
  std::memcpy(r.body, body.data(), length);
  r.body[length] = '\0';
  std::vector<uint8_t> bytes(EM_RECORD_BYTES);
  email_encode(r, bytes.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> account(const char* name, uint8_t computer, uint16_t last_date,
                             uint16_t created, int32_t logons_total, int32_t time_month) {
  static AccountRecord r;
  r = AccountRecord{};
  // Part of the host's own bytes, which must come back as they were.
  for (size_t i = 206; i < AC_ACCESS_LEVEL_AT; ++i) r.image[i] = static_cast<uint8_t>(i * 7);
  put_text(r.user_name, name);
  put_text(r.real_name, "Real Name");
  put_text(r.street_address, "1 Main St");
  put_text(r.city, "Springfield");
  put_text(r.state, "IL");
  put_text(r.zip_code, "62701");
  put_text(r.phone_number, "217-555-0100");
  put_text(r.password, "secret");
  r.computer_type = computer;
  r.last_logon_date = last_date;
  r.last_logon_time = 14 * 128 + 3;
  r.creation_date = created;
  r.expiry_date = 36526;
  r.birthday = 22082;
  r.downloads = 17;
  r.logons_this_month = 3;
  r.total_logons = logons_total;
  r.time_this_month = time_month;
  r.total_time = 600;
  r.access_level = 99;
  r.tlcf = 12;
  put_text(r.account_number, "A-1001");
  put_text(r.comment, "Good caller");
  put_text(r.work_phone, "217-555-0199");
  std::vector<uint8_t> bytes(AC_RECORD_BYTES);
  account_encode(r, bytes.data(), bytes.size());
  return bytes;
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
// day 0 and days past the host's calendar, and enough records to need more
// than one leaf.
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
// name, and day numbers 0 and past the host's calendar.
std::vector<Stored> account_records() {
  std::vector<Stored> out;
  out.push_back({"Alice Admin", account("Alice Admin", 0x0C, 33365, 31406, 10, 45)});
  out.push_back({"Zed Newcomer", account("Zed Newcomer", 0, 33365, 33365, 0, 8)});
  out.push_back({"alice admin", account("alice admin", 5, 0, 65535, 1, 0)});
  std::vector<uint8_t> unterminated = account("", 3, 43465, 1, 7, 7);
  std::memset(unterminated.data(), 'A', AC_COMPUTER_TYPE_AT);
  std::memset(&unterminated[AC_ACCOUNT_NUMBER_AT], 'B', AC_RECORD_BYTES - AC_ACCOUNT_NUMBER_AT);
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
