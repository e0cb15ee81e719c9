// quorin export: every record of a board database, in index order, with
// every field of its layout, as JSON Lines, CSV or a SQLite database, in
// the form record_form.h describes. The database is only read (opened
// read-only, under the suite's shared locks); the output is written under a
// temporary name and renamed when complete, so a failed export leaves no
// output and never one that looks whole.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "tools/quorin/database.h"
#include "tools/quorin/export.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/record_form.h"
#include "tools/quorin/subcommands.h"

const char EXPORT_USAGE[] =
    "usage: quorin export NAME [--format json|csv|sqlite] [--output FILE]\n"
    "       quorin export --index FILE --data FILE --layout NAME [--format ...] [--output FILE]\n"
    "Writes every record of a board database in index order, with every field of\n"
    "its layout. NAME is dload, email or account (NAME.idx and NAME.dat in the\n"
    "board directory); the database is only read.\n"
    "  --format json    JSON Lines: one object a record (the default)\n"
    "  --format csv     CSV (RFC 4180): a header row, CR LF line ends\n"
    "  --format sqlite  a SQLite database, one table named after the layout\n"
    "  --output FILE    write FILE instead of standard output (needed for sqlite);\n"
    "                   it is made under a temporary name and renamed when\n"
    "                   complete, and it may never be a board file\n"
    "Texts are UTF-8, dates YYYY-MM-DD (none for day 0), times HH:MM, the host's\n"
    "own bytes hexadecimal. Every record has its position in the data file and\n"
    "its stored length; \"raw\" holds, only where a record needs it, what else\n"
    "makes quorin import give back the same bytes.\n";

namespace {

const char PROGRAM[] = "quorin export";

unsigned long records_exported = 0;

void count_record() {
  ++records_exported;
  if (!progress_due()) return;
  char line[96];
  std::snprintf(line, sizeof line, "%s: %lu records", PROGRAM, records_exported);
  progress_show(line);
}

void say_cannot_write(const char* target) { say("cannot write %s: %s", target, dos_error_text()); }

enum ExportFormat { FORMAT_JSON, FORMAT_CSV, FORMAT_SQLITE };

struct ExportOptions {
  DatabaseChoice database;
  ExportFormat format = FORMAT_JSON;
  const char* output = nullptr;
};

// --- Output --------------------------------------------------------------------

constexpr size_t OUTPUT_CHUNK = 1 << 16;

// The file (or standard output) the text formats go to, written in chunks.
struct Output {
  SafeWrite write;
  std::string pending;
  bool failed = false;
};

bool output_flush(Output* out) {
  size_t done = 0;
  while (!out->failed && done < out->pending.size()) {
    const uint32_t count = static_cast<uint32_t>(out->pending.size() - done);
    const int32_t put = dos_write(safe_write_handle(&out->write), out->pending.data() + done, count);
    if (put <= 0) out->failed = true;
    if (put > 0) done += static_cast<size_t>(put);
  }
  out->pending.clear();
  return !out->failed;
}

bool output_put(Output* out, std::string_view bytes) {
  out->pending.append(bytes);
  return out->pending.size() < OUTPUT_CHUNK || output_flush(out);
}

// --- CSV ------------------------------------------------------------------------

// Control codes as the PC's pictures of them, for a listing on a terminal:
// stored text must never reach a terminal as a control sequence.
void as_pictures(std::string* text) {
  std::string shown;
  for (char c : *text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char glyph[4];
      shown.append(glyph, utf8_encode(cp437_glyphs[byte], glyph));
    } else {
      shown.push_back(c);
    }
  }
  *text = std::move(shown);
}

void csv_cell(std::string* line, std::string_view cell) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    line->append(cell);
    return;
  }
  line->push_back('"');
  for (char c : cell) {
    if (c == '"') line->push_back('"');
    line->push_back(c);
  }
  line->push_back('"');
}

}  // namespace

void export_csv_header(const RecordLayout& layout, std::string* line) {
  line->assign(FORM_POSITION);
  line->append(",");
  line->append(FORM_RECORD_LENGTH);
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    line->push_back(',');
    line->append(layout.fields[i].name);
  }
  line->push_back(',');
  line->append(FORM_RAW);
  line->append("\r\n");
}

void export_csv_row(const RecordForm& form, bool pictures, std::string* line,
                    std::string* scratch) {
  line->assign(std::to_string(form.position));
  line->push_back(',');
  line->append(std::to_string(form.record_length));
  for (const FormValue& value : form.values) {
    line->push_back(',');
    if (value.kind == FORM_INTEGER) {
      line->append(std::to_string(value.integer));
    } else if (value.kind == FORM_TEXT) {
      if (pictures) {
        *scratch = value.text;
        as_pictures(scratch);
        csv_cell(line, *scratch);
      } else {
        csv_cell(line, value.text);
      }
    }
  }
  line->push_back(',');
  record_form_extras_text(form.extras, scratch);
  line->append(*scratch);  // names, '=', digits and blanks: never quoted
  line->append("\r\n");
}

// --- JSON Lines -------------------------------------------------------------------

void export_json_line(const RecordLayout& layout, const RecordForm& form, std::string* line) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object[FORM_POSITION] = form.position;
  object[FORM_RECORD_LENGTH] = form.record_length;
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const FormValue& value = form.values[i];
    nlohmann::ordered_json& member = object[layout.fields[i].name];
    if (value.kind == FORM_INTEGER) member = value.integer;
    if (value.kind == FORM_TEXT) member = value.text;
  }
  if (!form.extras.empty()) {
    nlohmann::ordered_json& raw = object[FORM_RAW];
    raw = nlohmann::ordered_json::object();
    for (const FormExtra& extra : form.extras) {
      if (extra.number) {
        raw[extra.name] = std::strtoll(extra.value.c_str(), nullptr, 10);
      } else {
        raw[extra.name] = extra.value;
      }
    }
  }
  // Every text is UTF-8 made from code page 437, so nothing is replaced.
  const std::string text =
      object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The library escapes the control codes below 20h; DEL is one as well.
  line->clear();
  for (char c : text) {
    if (c == 0x7F) {
      line->append("\\u007f");
    } else {
      line->push_back(c);
    }
  }
  line->push_back('\n');
}

namespace {

// --- SQLite -----------------------------------------------------------------------

struct SqliteOutput {
  SafeWrite write;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  std::string extras;
};

std::string quoted_name(const char* name) { return std::string("\"") + name + "\""; }

const char* sql_type(RecordFieldType type) {
  switch (type) {
    case RF_TEXT:
    case RF_DAY_NUMBER:
    case RF_PACKED_TIME: return "TEXT";
    case RF_BYTES: return "BLOB";
    default: return "INTEGER";
  }
}

bool sqlite_failed(SqliteOutput* out, const char* path) {
  say("cannot write the SQLite database %s: %s", path,
      out->db != nullptr ? sqlite3_errmsg(out->db) : "out of memory");
  return false;
}

bool sqlite_exec(SqliteOutput* out, const std::string& sql, const char* path) {
  return sqlite3_exec(out->db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ||
         sqlite_failed(out, path);
}

// Opens the new database in the temporary file and starts its one
// transaction with the table. The journal stays in memory and nothing is
// synced on the way: the file is a temporary one until it is complete,
// and is brought to the disk once, before its rename.
bool sqlite_begin(SqliteOutput* out, const RecordLayout& layout, const char* path) {
  if (sqlite3_open_v2(out->write.temporary, &out->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return sqlite_failed(out, path);
  std::string table = "CREATE TABLE " + quoted_name(layout.name) + " (" +
                      quoted_name(FORM_POSITION) + " INTEGER NOT NULL, " +
                      quoted_name(FORM_RECORD_LENGTH) + " INTEGER NOT NULL";
  std::string insert = "INSERT INTO " + quoted_name(layout.name) + " VALUES (?, ?";
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& field = layout.fields[i];
    table += ", " + quoted_name(field.name) + " " + sql_type(field.type);
    if (i == layout.key_field) table += " COLLATE NOCASE";
    insert += ", ?";
  }
  table += ", " + quoted_name(FORM_RAW) + " TEXT)";
  insert += ", ?)";
  if (!sqlite_exec(out, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; BEGIN", path) ||
      !sqlite_exec(out, table, path))
    return false;
  if (sqlite3_prepare_v2(out->db, insert.c_str(), -1, &out->insert, nullptr) != SQLITE_OK)
    return sqlite_failed(out, path);
  return true;
}

bool sqlite_row(SqliteOutput* out, const RecordLayout& layout, const RecordForm& form,
                const uint8_t* bytes, size_t length, const char* path) {
  sqlite3_stmt* insert = out->insert;
  int column = 1;
  sqlite3_bind_int64(insert, column++, form.position);
  sqlite3_bind_int64(insert, column++, form.record_length);
  for (uint16_t i = 0; i < layout.field_count; ++i, ++column) {
    const RecordField& field = layout.fields[i];
    const FormValue& value = form.values[i];
    if (field.type == RF_BYTES) {
      std::vector<uint8_t> stored(field.size);
      field_bytes(bytes, length, field, stored.data());
      sqlite3_bind_blob(insert, column, stored.data(), field.size, SQLITE_TRANSIENT);
    } else if (value.kind == FORM_INTEGER) {
      sqlite3_bind_int64(insert, column, value.integer);
    } else if (value.kind == FORM_TEXT) {
      sqlite3_bind_text(insert, column, value.text.data(), static_cast<int>(value.text.size()),
                        SQLITE_STATIC);
    } else {
      sqlite3_bind_null(insert, column);
    }
  }
  record_form_extras_text(form.extras, &out->extras);
  if (out->extras.empty()) {
    sqlite3_bind_null(insert, column);
  } else {
    sqlite3_bind_text(insert, column, out->extras.data(), static_cast<int>(out->extras.size()),
                      SQLITE_STATIC);
  }
  const bool stepped = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return stepped || sqlite_failed(out, path);
}

// The index is made after the rows, which is quicker than keeping it up
// row by row.
bool sqlite_end(SqliteOutput* out, const RecordLayout& layout, const char* path) {
  const char* key = layout.fields[layout.key_field].name;
  const std::string index = "CREATE INDEX " +
                            quoted_name((std::string(layout.name) + "_" + key).c_str()) + " ON " +
                            quoted_name(layout.name) + " (" + quoted_name(key) + ")";
  sqlite3_finalize(out->insert);
  out->insert = nullptr;
  if (!sqlite_exec(out, index, path) || !sqlite_exec(out, "COMMIT", path)) return false;
  const bool closed = sqlite3_close(out->db) == SQLITE_OK;
  if (!closed) return sqlite_failed(out, path);
  out->db = nullptr;
  return true;
}

void sqlite_close(SqliteOutput* out) {
  sqlite3_finalize(out->insert);
  out->insert = nullptr;
  sqlite3_close(out->db);
  out->db = nullptr;
}

// --- The command ---------------------------------------------------------------


int parse(int argc, char** argv, ExportOptions* options) {
  for (int at = 1; at < argc; ++at) {
    const int taken = database_option(argc, argv, &at, &options->database);
    if (taken < 0) return QUORIN_USAGE;
    if (taken > 0) continue;
    const char* arg = argv[at];
    const bool valued = std::strcmp(arg, "--format") == 0 || std::strcmp(arg, "--output") == 0;
    if (valued && at + 1 >= argc) return refuse("%s needs a value", arg);
    if (std::strcmp(arg, "--format") == 0) {
      const char* name = argv[++at];
      if (std::strcmp(name, "json") == 0) {
        options->format = FORMAT_JSON;
      } else if (std::strcmp(name, "csv") == 0) {
        options->format = FORMAT_CSV;
      } else if (std::strcmp(name, "sqlite") == 0) {
        options->format = FORMAT_SQLITE;
      } else {
        return refuse("--format takes json, csv or sqlite, not '%s'", name);
      }
    } else if (std::strcmp(arg, "--output") == 0) {
      options->output = argv[++at];
    } else {
      return refuse("'%s' is not an option of export (quorin export --help)", arg);
    }
  }
  if (!database_chosen(options->database)) return QUORIN_USAGE;
  if (options->format == FORMAT_SQLITE && options->output == nullptr)
    return refuse("%s", "a SQLite database is a file: name it with --output FILE");
  return QUORIN_DONE;
}

// An output may be neither a board file nor one of the files read.
int refuse_output(const ExportOptions& options, const char* target) {
  char which[32] = "";
  if (board_file_clash(target, which, sizeof which)) {
    return refuse("%s is the board's %s; an export never writes a board file", target, which);
  }
  for (const std::string* read : {&options.database.index_path, &options.database.data_path}) {
    if (dos_same_file(target, read->c_str())) {
      return refuse("%s is %s, which the export reads", target, read->c_str());
    }
  }
  return QUORIN_DONE;
}

bool export_text(const ExportOptions& options, const char* target) {
  const RecordLayout& layout = *options.database.layout;
  Output out;
  if (safe_write_begin(&out.write, target, false) != 1) {
    say_cannot_write(target);
    return false;
  }
  const bool pictures = options.output == nullptr && options.format == FORMAT_CSV &&
                        console_output_is_terminal();
  RecordForm form;
  std::string line, scratch;
  if (options.format == FORMAT_CSV) {
    export_csv_header(layout, &line);
    output_put(&out, line);
  }
  const bool read = database_read(
      options.database, PROGRAM, [&](const KeyBuffer& key, const uint8_t* bytes, size_t length) {
        record_form_of(layout, key.record_position, key.key_text, bytes, length, &form);
        if (options.format == FORMAT_CSV) {
          export_csv_row(form, pictures, &line, &scratch);
        } else {
          export_json_line(layout, form, &line);
        }
        count_record();
        if (output_put(&out, line)) return true;
        say_cannot_write(target);
        return false;
      });
  if (!read) {
    safe_write_abort(&out.write);
    return false;
  }
  if (!output_flush(&out) || safe_write_commit(&out.write, nullptr) != 1) {
    say_cannot_write(target);
    safe_write_abort(&out.write);
    return false;
  }
  return true;
}

bool export_sqlite(const ExportOptions& options, const char* target) {
  const RecordLayout& layout = *options.database.layout;
  SqliteOutput out;
  if (safe_write_begin(&out.write, target, false) != 1) {
    say_cannot_write(target);
    return false;
  }
  if (out.write.direct) {
    say("%s is not a regular file; a SQLite database needs one", target);
    safe_write_abort(&out.write);
    return false;
  }
  RecordForm form;
  bool written = sqlite_begin(&out, layout, target) &&
                 database_read(options.database, PROGRAM,
                               [&](const KeyBuffer& key, const uint8_t* bytes, size_t length) {
                                 record_form_of(layout, key.record_position, key.key_text, bytes,
                                                length, &form);
                                 count_record();
                                 return sqlite_row(&out, layout, form, bytes, length, target);
                               }) &&
                 sqlite_end(&out, layout, target);
  if (!written) {
    sqlite_close(&out);
    safe_write_abort(&out.write);
    return false;
  }
  if (safe_write_commit(&out.write, nullptr) != 1) {
    say_cannot_write(target);
    safe_write_abort(&out.write);
    return false;
  }
  return true;
}

}  // namespace

int quorin_export(int argc, char** argv) {
  report_begin(PROGRAM);
  ExportOptions options;
  const int parsed = parse(argc, argv, &options);
  if (parsed != QUORIN_DONE) return parsed;
  // Standard output is written in place: the shell opened it.
  const char* target = options.output != nullptr ? options.output : "/dev/stdout";
  const int refused = refuse_output(options, target);
  if (refused != QUORIN_DONE) return refused;

  records_exported = 0;
  const bool exported = options.format == FORMAT_SQLITE ? export_sqlite(options, target)
                                                        : export_text(options, target);
  progress_end();
  return exported ? QUORIN_DONE : QUORIN_FAILED;
}
