// Copies a downloads or mail database into SQLite with the fields that
// dloaddump and maildump print, so that the sqlite3 command can be timed
// writing the same listing from the same records.
//
//   bench_export_sqlite dload OUT.sqlite   (reads dload.idx / dload.dat)
//   bench_export_sqlite email OUT.sqlite   (reads email.idx / email.dat)
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_export_sqlite dload|email OUT.sqlite\n");
    return 2;
  }
  bool dload = std::strcmp(argv[1], "dload") == 0;
  std::string index = std::string(argv[1]) + ".idx";
  std::string data = std::string(argv[1]) + ".dat";
  const int record_bytes = dload ? DL_RECORD_BYTES : EM_RECORD_BYTES;

  std::remove(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) return 1;
  if (dload) {
    exec(db, "CREATE TABLE dload(lib INT, cat INT, name TEXT COLLATE NOCASE, size INT,"
             " uploaded TEXT, dls INT, last_dl TEXT, uploader TEXT, extra TEXT, description TEXT)");
    exec(db, "CREATE INDEX dload_name ON dload(name)");
  } else {
    exec(db, "CREATE TABLE email(recipient TEXT COLLATE NOCASE, state TEXT, sender TEXT,"
             " subject TEXT, sent TEXT, body TEXT)");
    exec(db, "CREATE INDEX email_recipient ON email(recipient)");
  }
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     dload ? "INSERT INTO dload VALUES(?,?,?,?,?,?,?,?,?,?)"
                           : "INSERT INTO email VALUES(?,?,?,?,?,?)",
                     -1, &insert, nullptr);

  index_init(20, 0);
  PositionBlock pb{};
  int16_t length = 0;
  if (record_call(RM_OPEN, &pb, const_cast<char*>(index.c_str()), &length,
                  const_cast<char*>(data.c_str()), 1) != 1) {
    std::fprintf(stderr, "bench_export_sqlite: cannot open %s / %s\n", index.c_str(), data.c_str());
    return 1;
  }
  std::vector<uint8_t> record(record_bytes);
  KeyBuffer key{};
  length = record_bytes;
  int16_t status = record_call(RM_GET_FIRST, &pb, record.data(), &length, &key, 0);
  static DownloadRecord download;
  static EmailRecord email;
  while (status == 1) {
    std::vector<std::string> texts;
    if (dload) {
      download_decode(record.data(), static_cast<size_t>(length), &download);
      sqlite3_bind_int(insert, 1, download.library);
      sqlite3_bind_int(insert, 2, download.category);
      texts = {download.file_name, date_only(download.upload_date),
               date_only(download.last_download_date), download.uploader, download.extra,
               download.description};
      sqlite3_bind_text(insert, 3, texts[0].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, download.file_size);
      sqlite3_bind_text(insert, 5, texts[1].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 6, download.downloads);
      sqlite3_bind_text(insert, 7, texts[2].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 8, texts[3].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 9, texts[4].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 10, texts[5].c_str(), -1, SQLITE_TRANSIENT);
    } else {
      email_decode(record.data(), static_cast<size_t>(length), &email);
      texts = {email.recipient, email.new_mail != 0 ? "New Mail" : "Old Mail", email.sender,
               email.subject, date_and_time(email.date_sent, email.time_sent), email.body};
      for (int i = 0; i < 6; ++i)
        sqlite3_bind_text(insert, i + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
    length = record_bytes;
    status = record_call(RM_GET_NEXT, &pb, record.data(), &length, &key, 0);
  }
  record_call(RM_CLOSE, &pb, nullptr, &length, &key, 0);
  index_terminate();
  if (status != IX_AFTER_LAST) {
    std::fprintf(stderr, "bench_export_sqlite: the walk stopped with status %d\n", status);
    return 1;
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
  return 0;
}
