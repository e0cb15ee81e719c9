// Copies a downloads, mail or accounts database into SQLite with the fields
// that dloaddump, maildump and acctinfo write, so that the sqlite3 command
// can be timed writing the same listing from the same records.
//
//   bench_export_sqlite dload|email|account OUT.sqlite [key|data]
//
// reads NAME.idx / NAME.dat of the current directory. `key` (the default)
// inserts the rows in index order, so that SQLite's table is laid out in key
// order; `data` inserts them in the order of the records in the data file,
// as the suite's own file is laid out. Either way each row keeps its place
// in index order (seq) and its record position (pos), and beside the texts
// the programs print (dates as text, flags as words) the raw numbers they
// are made from, for a rendering of the programs' output that does not use
// the suite's own date and text code.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "records/records.h"
#include "store/record/record.h"

namespace {

std::string date_only(uint16_t day) {
  char text[DATE_TEXT_BYTES];
  date_text(day, text);
  return text;
}

std::string date_and_time(uint16_t day, uint16_t time) {
  char text[STAMP_TEXT_BYTES];
  stamp_text(day, time, text);
  return text;
}

// As quorin export writes dates on a board whose clock is right
// (YYYY-MM-DD, nothing for day 0) and times (HH:MM of the stored value's
// hour and minute).
std::string iso_date(uint16_t day) {
  DateStamp stamp{};
  stamp.day_number = day;
  if (day == 0 || date_from_day_number(&stamp) < 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", stamp.year, stamp.month, stamp.day);
  return text;
}
std::string hour_minute(uint16_t time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", time / 128, time % 128);
  return text;
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench_export_sqlite: sqlite: %s\n", error);
    std::exit(1);
  }
}

struct Table {
  const char* name;
  const char* create;  // the columns after seq and pos
  const char* key_column;
  int columns;         // placeholders after seq and pos
};

const Table DLOAD_TABLE = {
    "dload",
    "lib INT, cat INT, name TEXT COLLATE NOCASE, size INT, uploaded TEXT, dls INT,"
    " last_dl TEXT, uploader TEXT, extra TEXT, description TEXT, uploaded_day INT,"
    " last_dl_day INT, length INT, uploaded_iso TEXT, last_dl_iso TEXT",
    "name", 15};
const Table EMAIL_TABLE = {
    "email",
    "recipient TEXT COLLATE NOCASE, state TEXT, sender TEXT, subject TEXT, sent TEXT,"
    " body TEXT, sent_day INT, sent_time INT, new_mail INT, length INT, sent_iso TEXT,"
    " sent_hm TEXT",
    "recipient", 12};
const Table ACCOUNT_TABLE = {
    "account",
    "user_name TEXT COLLATE NOCASE, real_name TEXT, street_address TEXT, city TEXT,"
    " state TEXT, zip_code TEXT, phone_number TEXT, password TEXT, last_logon TEXT,"
    " created TEXT, logons_this_month INT, total_logons INT, time_this_month INT,"
    " total_time INT, access_level INT, tlcf INT, work_phone TEXT, expires TEXT,"
    " computer_type TEXT, downloads INT, birthday TEXT, account_number TEXT, comment TEXT,"
    " last_logon_day INT, last_logon_time INT, created_day INT, expiry_day INT,"
    " birthday_day INT, computer_type_byte INT",
    "user_name", 29};

// Binds a text as the bytes stored (code page 437, not converted).
void bind_text(sqlite3_stmt* insert, int column, const char* text) {
  sqlite3_bind_text(insert, column, text, -1, SQLITE_TRANSIENT);
}

void bind_download(sqlite3_stmt* insert, const uint8_t* bytes, size_t length) {
  static DownloadRecord r;
  download_decode(bytes, length, &r);
  sqlite3_bind_int(insert, 3, r.library);
  sqlite3_bind_int(insert, 4, r.category);
  bind_text(insert, 5, r.file_name);
  sqlite3_bind_int(insert, 6, r.file_size);
  bind_text(insert, 7, date_only(r.upload_date).c_str());
  sqlite3_bind_int(insert, 8, r.downloads);
  bind_text(insert, 9, date_only(r.last_download_date).c_str());
  bind_text(insert, 10, r.uploader);
  bind_text(insert, 11, r.extra);
  bind_text(insert, 12, r.description);
  sqlite3_bind_int(insert, 13, r.upload_date);
  sqlite3_bind_int(insert, 14, r.last_download_date);
  sqlite3_bind_int(insert, 15, r.stored_length);
  bind_text(insert, 16, iso_date(r.upload_date).c_str());
  bind_text(insert, 17, iso_date(r.last_download_date).c_str());
}

void bind_email(sqlite3_stmt* insert, const uint8_t* bytes, size_t length) {
  static EmailRecord r;
  email_decode(bytes, length, &r);
  bind_text(insert, 3, r.recipient);
  bind_text(insert, 4, r.new_mail != 0 ? "New Mail" : "Old Mail");
  bind_text(insert, 5, r.sender);
  bind_text(insert, 6, r.subject);
  bind_text(insert, 7, date_and_time(r.date_sent, r.time_sent).c_str());
  bind_text(insert, 8, r.body);
  sqlite3_bind_int(insert, 9, r.date_sent);
  sqlite3_bind_int(insert, 10, r.time_sent);
  sqlite3_bind_int(insert, 11, r.new_mail);
  sqlite3_bind_int(insert, 12, r.stored_length);
  bind_text(insert, 13, iso_date(r.date_sent).c_str());
  bind_text(insert, 14, hour_minute(r.time_sent).c_str());
}

void bind_account(sqlite3_stmt* insert, const uint8_t* bytes, size_t length) {
  static AccountRecord r;
  account_decode(bytes, length, &r);
  int column = 3;
  for (const char* text : {r.user_name, r.real_name, r.street_address, r.city, r.state, r.zip_code,
                           r.phone_number, r.password})
    bind_text(insert, column++, text);
  bind_text(insert, column++, date_and_time(r.last_logon_date, r.last_logon_time).c_str());
  bind_text(insert, column++, date_only(r.creation_date).c_str());
  for (int32_t number : {r.logons_this_month, r.total_logons, r.time_this_month, r.total_time,
                         static_cast<int32_t>(r.access_level), r.tlcf})
    sqlite3_bind_int(insert, column++, number);
  bind_text(insert, column++, r.work_phone);
  bind_text(insert, column++, date_only(r.expiry_date).c_str());
  bind_text(insert, column++, computer_type_name(r.computer_type));
  sqlite3_bind_int(insert, column++, r.downloads);
  bind_text(insert, column++, date_only(r.birthday).c_str());
  bind_text(insert, column++, r.account_number);
  bind_text(insert, column++, r.comment);
  for (int number : {r.last_logon_date, r.last_logon_time, r.creation_date, r.expiry_date,
                     r.birthday, static_cast<uint16_t>(r.computer_type)})
    sqlite3_bind_int(insert, column++, number);
}

struct Entry {
  int64_t seq;
  int32_t position;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench_export_sqlite dload|email|account OUT.sqlite [key|data]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const RecordLayout* layout = layout_named(kind.c_str());
  const Table* table = kind == "dload"   ? &DLOAD_TABLE
                       : kind == "email" ? &EMAIL_TABLE
                       : kind == "account" ? &ACCOUNT_TABLE
                                           : nullptr;
  if (layout == nullptr || table == nullptr) {
    std::fprintf(stderr, "bench_export_sqlite: no database called %s\n", argv[1]);
    return 2;
  }
  const std::string order = argc == 4 ? argv[3] : "key";
  if (order != "key" && order != "data") {
    std::fprintf(stderr, "bench_export_sqlite: the order is key or data, not %s\n", order.c_str());
    return 2;
  }
  auto bind = kind == "dload" ? bind_download : kind == "email" ? bind_email : bind_account;
  const std::string index = kind + ".idx";
  const std::string data = kind + ".dat";
  const int record_bytes = layout->record_bytes;

  std::remove(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) return 1;
  std::string sql = std::string("CREATE TABLE ") + table->name + "(seq INT, pos INT, " +
                    table->create + ")";
  exec(db, sql.c_str());
  sql = std::string("CREATE INDEX ") + table->name + "_key ON " + table->name + "(" +
        table->key_column + ")";
  exec(db, sql.c_str());
  exec(db, "BEGIN");
  sql = std::string("INSERT INTO ") + table->name + " VALUES(?,?";
  for (int i = 0; i < table->columns; ++i) sql += ",?";
  sql += ")";
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) return 1;

  index_init(20, 0);
  PositionBlock pb{};
  if (record_open(&pb, index.c_str(), data.c_str(), 1, RECORD_READ_ONLY) != 1) {
    std::fprintf(stderr, "bench_export_sqlite: cannot open %s / %s\n", index.c_str(), data.c_str());
    return 1;
  }
  std::vector<uint8_t> record(record_bytes);
  KeyBuffer key{};
  int16_t length = static_cast<int16_t>(record_bytes);
  auto insert_row = [&](int64_t seq, int32_t position) {
    sqlite3_bind_int64(insert, 1, seq);
    sqlite3_bind_int(insert, 2, position);
    bind(insert, record.data(), static_cast<size_t>(length));
    if (sqlite3_step(insert) != SQLITE_DONE) {
      std::fprintf(stderr, "bench_export_sqlite: insert: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    sqlite3_reset(insert);
  };

  // In index order, inserting each row (key order) or noting where it is
  // (data order).
  std::vector<Entry> entries;
  int64_t seq = 0;
  std::fill(record.begin(), record.end(), 0);
  int16_t status = record_call(RM_GET_FIRST, &pb, record.data(), &length, &key, 0);
  while (status == 1) {
    if (order == "key")
      insert_row(seq, key.record_position);
    else
      entries.push_back({seq, key.record_position});
    ++seq;
    std::fill(record.begin(), record.end(), 0);
    length = static_cast<int16_t>(record_bytes);
    status = record_call(RM_GET_NEXT, &pb, record.data(), &length, &key, 0);
  }
  if (status != IX_AFTER_LAST) {
    std::fprintf(stderr, "bench_export_sqlite: the walk stopped with status %d\n", status);
    return 1;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.position < b.position; });
  for (const Entry& entry : entries) {
    key.record_position = entry.position;
    std::fill(record.begin(), record.end(), 0);
    length = static_cast<int16_t>(record_bytes);
    if (record_call(RM_GET_DIRECT, &pb, record.data(), &length, &key, 0) != 1) {
      std::fprintf(stderr, "bench_export_sqlite: the record at %d cannot be read\n",
                   entry.position);
      return 1;
    }
    insert_row(entry.seq, entry.position);
  }
  record_call(RM_CLOSE, &pb, nullptr, &length, &key, 0);
  index_terminate();
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
  return 0;
}
