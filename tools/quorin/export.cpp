// quorin export: every record of a board database, in index order, with
// every field of its layout, as JSON Lines, CSV or a SQLite database, in
// the form record_form.h describes. The database is only read (opened
// read-only, under the suite's shared locks); the output is written under a
// temporary name and renamed when complete, so a failed export leaves no
// output and never one that looks whole.
#include <sqlite3.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/database.h"
#include "tools/quorin/export.h"
#include "tools/quorin/progress.h"
#include "records/record_form.h"
#include "tools/quorin/subcommands.h"

const char EXPORT_USAGE[] =
    "usage: quorin export NAME [--format json|csv|sqlite] [--output FILE]\n"
    "                          [--without-passwords]\n"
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
    "  --without-passwords  leave the accounts' password field out (such an\n"
    "                   export cannot be imported: it would clear them)\n"
    "Texts are UTF-8, dates YYYY-MM-DD (none for day 0), times HH:MM, the host's\n"
    "own bytes hexadecimal. Every record has its position in the data file and\n"
    "its stored length; \"raw\" holds, only where a record needs it, what else\n"
    "makes quorin import give back the same bytes.\n"
    "With clock.years_behind = N in the board's quorin.toml every date is the\n"
    "stored one plus N years, and standard error says so once.\n";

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
  BoardDatabase database;
  ExportFormat format = FORMAT_JSON;
  const char* output = nullptr;
  bool without_passwords = false;
  int years_behind = 0;  // the board's clock
  const RecordField* left_out = nullptr;  // the password, with --without-passwords
};

char* put(const char* text, size_t length, char* out) {
  std::memcpy(out, text, length);
  return out + length;
}

char* put(const char* text, char* out) { return put(text, std::strlen(text), out); }

char* put_number(int32_t value, char* out) { return std::to_chars(out, out + 16, value).ptr; }

// --- Output --------------------------------------------------------------------

constexpr size_t OUTPUT_CHUNK = 1 << 16;

// The file (or standard output) the text formats go to, written in chunks:
// each line is made in place at the end of what is pending.
struct Output {
  SafeWrite write;
  std::vector<char> buffer;  // grown to hold a chunk and the longest line after it
  size_t pending = 0;        // bytes of buffer not yet written
  bool failed = false;
};

bool output_flush(Output* out) {
  if (!out->failed &&
      dos_write_all(safe_write_handle(&out->write), out->buffer.data(), out->pending) != 1)
    out->failed = true;
  out->pending = 0;
  return !out->failed;
}

// Room for `bytes` more after what is pending.
char* output_room(Output* out, size_t bytes) {
  if (out->buffer.size() < out->pending + bytes) out->buffer.resize(out->pending + bytes);
  return out->buffer.data() + out->pending;
}

// Takes the bytes made at output_room up to `end`.
bool output_made(Output* out, const char* end) {
  out->pending = static_cast<size_t>(end - out->buffer.data());
  return out->pending < OUTPUT_CHUNK || output_flush(out);
}

bool output_put(Output* out, std::string_view bytes) {
  return output_made(out, put(bytes.data(), bytes.size(), output_room(out, bytes.size())));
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

void export_csv_header(const RecordLayout& layout, std::string* line,
                       const RecordField* left_out) {
  line->assign(FORM_POSITION);
  line->append(",");
  line->append(FORM_RECORD_LENGTH);
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    if (&layout.fields[i] == left_out) continue;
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

// --- Lines from the stored bytes -------------------------------------------------

namespace {

// What a text cell writes for one code page 437 byte: its UTF-8 form,
// escaped as the format wants it. `text` is written whole and `length` of
// it kept, which saves a branch a byte.
struct ByteForm {
  char text[8];
  uint8_t length;
  bool quotes;  // CSV: the cell must be quoted
};
struct TextTable {
  ByteForm bytes[256];
  // The two bytes from 20h to 7Eh that are not written as themselves (or
  // make a CSV cell quoted), each in every byte of a word.
  uint64_t special[2];
};

constexpr uint64_t EVERY_BYTE = 0x0101010101010101u;
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;

// The high bit of each byte of `word` that is 0; above the lowest such
// byte a byte may be marked falsely, the lowest mark is always true.
uint64_t zero_bytes(uint64_t word) { return (word - EVERY_BYTE) & ~word & HIGH_BITS; }

// The bytes of `word` that are not written as themselves (below 20h, 7Fh
// on, and the table's two special ones), marked as zero_bytes marks: the
// lowest mark is the first such byte.
uint64_t unplain_bytes(const TextTable& table, uint64_t word) {
  const uint64_t control = (word - 0x20 * EVERY_BYTE) & ~word & HIGH_BITS;
  return control | (word & HIGH_BITS) | zero_bytes(word ^ (0x7F * EVERY_BYTE)) |
         zero_bytes(word ^ table.special[0]) | zero_bytes(word ^ table.special[1]);
}

// How many bytes of the word come before the lowest mark, in the order
// they were in memory.
size_t bytes_before_mark(uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(marks)) / 8;
  }
}

void set_form(ByteForm* form, const char* text, size_t length) {
  std::memcpy(form->text, text, length);
  form->length = static_cast<uint8_t>(length);
}

TextTable make_table(LineFormat format) {
  TextTable table{};
  for (int byte = 0; byte < 256; ++byte) {
    ByteForm& form = table.bytes[byte];
    const bool control = byte < 0x20 || byte == 0x7F;
    const uint32_t code_point =
        byte >= 0x80 || (control && format == LINE_CSV_PICTURES) ? cp437_glyphs[byte] : byte;
    char utf8[4];
    set_form(&form, utf8, utf8_encode(code_point, utf8));
    if (format == LINE_JSON) {
      // What the JSON library writes, and DEL escaped as well.
      const char* escape = byte == '"'    ? "\\\""
                           : byte == '\\' ? "\\\\"
                           : byte == '\b' ? "\\b"
                           : byte == '\f' ? "\\f"
                           : byte == '\n' ? "\\n"
                           : byte == '\r' ? "\\r"
                           : byte == '\t' ? "\\t"
                                          : nullptr;
      char numeric[8];
      if (escape == nullptr && control) {
        std::snprintf(numeric, sizeof numeric, "\\u%04x", static_cast<unsigned>(byte));
        escape = numeric;
      }
      if (escape != nullptr) set_form(&form, escape, std::strlen(escape));
    } else if (code_point == '"') {
      set_form(&form, "\"\"", 2);
      form.quotes = true;
    } else {
      form.quotes = code_point == ',' || code_point == '\r' || code_point == '\n';
    }
  }
  const uint8_t special[2] = {'"', static_cast<uint8_t>(format == LINE_JSON ? '\\' : ',')};
  for (int i = 0; i < 2; ++i) table.special[i] = special[i] * EVERY_BYTE;
  return table;
}

const TextTable& table_for(LineFormat format) {
  static const TextTable CSV = make_table(LINE_CSV);
  static const TextTable PICTURES = make_table(LINE_CSV_PICTURES);
  static const TextTable JSON = make_table(LINE_JSON);
  return format == LINE_JSON ? JSON : format == LINE_CSV ? CSV : PICTURES;
}

// The slot's text, from `text` up to its terminator or `end`, converted and
// escaped in one pass; *quotes tells whether a byte of it wants quoting.
char* put_text(const TextTable& table, const uint8_t* text, const uint8_t* end, char* out,
               bool* quotes) {
  bool any = false;
  for (;;) {
    // Plain ASCII, the most of most texts, a word at a time up to the first
    // byte that is not.
    uint64_t word;
    while (end - text >= 8) {
      std::memcpy(&word, text, 8);
      std::memcpy(out, &word, 8);
      const uint64_t marks = unplain_bytes(table, word);
      if (marks == 0) {
        out += 8;
        text += 8;
        continue;
      }
      const size_t plain = bytes_before_mark(marks);
      out += plain;
      text += plain;
      break;
    }
    if (text >= end || *text == 0) break;
    const ByteForm& form = table.bytes[*text++];
    std::memcpy(out, form.text, sizeof form.text);
    out += form.length;
    any |= form.quotes;
  }
  *quotes = any;
  return out;
}

// A text cell: quoted only when it must be. The text is written one place
// on, where an opening quote would push it.
char* put_csv_text(const TextTable& table, const uint8_t* text, const uint8_t* end, char* out) {
  bool quotes;
  char* after = put_text(table, text, end, out + 1, &quotes);
  if (quotes) {
    *out = '"';
    *after++ = '"';
    return after;
  }
  std::memmove(out, out + 1, static_cast<size_t>(after - out - 1));
  return after - 1;
}

// A value as record_form_of makes it, written as `format` writes it.
char* put_value(const StoredRecord& record, const RecordField& field, const TextTable& table,
                bool json, char* out) {
  const size_t length = record.length;
  const size_t end = field.offset + field.size < length ? field.offset + field.size : length;
  const uint8_t* at = record.bytes + field.offset;
  switch (field.type) {
    case RF_TEXT: {
      const uint8_t* stop = end > field.offset ? record.bytes + end : at;
      if (!json) return put_csv_text(table, at, stop, out);
      bool quotes;
      *out++ = '"';
      out = put_text(table, at, stop, out, &quotes);
      *out++ = '"';
      return out;
    }
    case RF_BYTES: {
      const size_t stored = end > field.offset ? end - field.offset : 0;
      if (json) *out++ = '"';
      out = record_form_hex(at, stored, out);
      std::memset(out, '0', 2 * (field.size - stored));
      out += 2 * (field.size - stored);
      if (json) *out++ = '"';
      return out;
    }
    case RF_DAY_NUMBER: {
      const int32_t day = field_integer(record.bytes, length, field);
      if (day < 1 || day > CALENDAR_LAST_DAY) return json ? put("null", 4, out) : out;
      if (json) *out++ = '"';
      record_form_date(static_cast<uint16_t>(day), record.years_behind, out);
      out += FORM_DATE_BYTES;
      if (json) *out++ = '"';
      return out;
    }
    case RF_PACKED_TIME: {
      if (json) *out++ = '"';
      out += record_form_time(static_cast<uint16_t>(field_integer(record.bytes, length, field)),
                              out);
      if (json) *out++ = '"';
      return out;
    }
    default: return put_number(field_integer(record.bytes, length, field), out);
  }
}

char* put_json_key(const char* name, char* out) {
  *out++ = '"';
  out = put(name, out);
  *out++ = '"';
  *out++ = ':';
  return out;
}

char* put_json_line(const StoredRecord& record, const std::vector<FormExtra>& extras,
                    char* out) {
  const RecordLayout& layout = *record.layout;
  const TextTable& table = table_for(LINE_JSON);
  *out++ = '{';
  out = put_number(record.position, put_json_key(FORM_POSITION, out));
  *out++ = ',';
  out = put_number(static_cast<int32_t>(record.length), put_json_key(FORM_RECORD_LENGTH, out));
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& field = layout.fields[i];
    if (&field == record.left_out) continue;
    *out++ = ',';
    out = put_value(record, field, table, true, put_json_key(field.name, out));
  }
  if (!extras.empty()) {
    out = put_json_key(FORM_RAW, put(",", 1, out));
    *out++ = '{';
    for (const FormExtra& extra : extras) {
      if (&extra != &extras.front()) *out++ = ',';
      out = put_json_key(extra.name.c_str(), out);
      if (extra.number) {
        out = put(extra.value.data(), extra.value.size(), out);
      } else {
        *out++ = '"';
        out = put(extra.value.data(), extra.value.size(), out);
        *out++ = '"';
      }
    }
    *out++ = '}';
  }
  *out++ = '}';
  *out++ = '\n';
  return out;
}

char* put_csv_line(const StoredRecord& record, const TextTable& table,
                   const std::vector<FormExtra>& extras, char* out) {
  const RecordLayout& layout = *record.layout;
  out = put_number(record.position, out);
  *out++ = ',';
  out = put_number(static_cast<int32_t>(record.length), out);
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    if (&layout.fields[i] == record.left_out) continue;
    *out++ = ',';
    out = put_value(record, layout.fields[i], table, false, out);
  }
  *out++ = ',';
  // Names, '=', digits and blanks: never quoted.
  for (const FormExtra& extra : extras) {
    if (&extra != &extras.front()) *out++ = ' ';
    out = put(extra.name.data(), extra.name.size(), out);
    *out++ = '=';
    out = put(extra.value.data(), extra.value.size(), out);
  }
  return put("\r\n", 2, out);
}

}  // namespace

size_t export_line_room(const RecordLayout& layout, size_t length) {
  // A stored byte takes at most 6 bytes in a text and 2 in hexadecimal (a
  // text's own and the bytes after its terminator share its slot); a field
  // or an extra at most 128 bytes beside its value; the index key 2 a byte.
  return 8 * (length + layout.record_bytes) + 128 * (layout.field_count + 4u) +
         4 * KEY_TEXT_BYTES + sizeof(ByteForm::text);
}

char* export_line(const StoredRecord& record, LineFormat format, std::vector<FormExtra>* extras,
                  char* out) {
  record_form_extras_of(*record.layout, record.key_text, record.bytes, record.length, extras);
  if (record.left_out != nullptr)
    std::erase_if(*extras,
                  [&](const FormExtra& extra) { return extra.name == record.left_out->name; });
  if (format == LINE_JSON) return put_json_line(record, *extras, out);
  return put_csv_line(record, table_for(format), *extras, out);
}

namespace {

// --- SQLite -----------------------------------------------------------------------

struct SqliteOutput {
  SafeWrite write;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  std::string extras;
  std::vector<uint8_t> blob;  // a bytes field's value, kept from row to row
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
bool sqlite_begin(SqliteOutput* out, const RecordLayout& layout, const RecordField* left_out,
                  const char* path) {
  if (sqlite3_open_v2(out->write.temporary, &out->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return sqlite_failed(out, path);
  std::string table = "CREATE TABLE " + quoted_name(layout.name) + " (" +
                      quoted_name(FORM_POSITION) + " INTEGER NOT NULL, " +
                      quoted_name(FORM_RECORD_LENGTH) + " INTEGER NOT NULL";
  std::string insert = "INSERT INTO " + quoted_name(layout.name) + " VALUES (?, ?";
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& field = layout.fields[i];
    if (&field == left_out) continue;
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

bool sqlite_row(SqliteOutput* out, const RecordLayout& layout, const RecordField* left_out,
                RecordForm& form, const uint8_t* bytes, size_t length, const char* path) {
  if (left_out != nullptr)
    std::erase_if(form.extras,
                  [&](const FormExtra& extra) { return extra.name == left_out->name; });
  sqlite3_stmt* insert = out->insert;
  int column = 1;
  sqlite3_bind_int64(insert, column++, form.position);
  sqlite3_bind_int64(insert, column++, form.record_length);
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& field = layout.fields[i];
    if (&field == left_out) continue;
    const FormValue& value = form.values[i];
    if (field.type == RF_BYTES) {
      out->blob.resize(field.size);
      field_bytes(bytes, length, field, out->blob.data());
      sqlite3_bind_blob(insert, column, out->blob.data(), field.size, SQLITE_TRANSIENT);
    } else if (value.kind == FORM_INTEGER) {
      sqlite3_bind_int64(insert, column, value.integer);
    } else if (value.kind == FORM_TEXT) {
      sqlite3_bind_text(insert, column, value.text.data(), static_cast<int>(value.text.size()),
                        SQLITE_STATIC);
    } else {
      sqlite3_bind_null(insert, column);
    }
    ++column;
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


// The options of the command line, and the database it names.
int parse(const CommandLine& line, ExportOptions* options) {
  options->without_passwords = command_flag(line, "--without-passwords");
  if (const char* name = command_value(line, "--format")) {
    if (std::strcmp(name, "json") == 0) {
      options->format = FORMAT_JSON;
    } else if (std::strcmp(name, "csv") == 0) {
      options->format = FORMAT_CSV;
    } else if (std::strcmp(name, "sqlite") == 0) {
      options->format = FORMAT_SQLITE;
    } else {
      return refuse("--format takes json, csv or sqlite, not '%s'", name);
    }
  }
  options->output = command_value(line, "--output");
  const DatabaseNaming naming = board_database_naming(line);
  const int chosen = board_database_choose(naming, true, &options->database);
  if (chosen != QUORIN_DONE) return chosen;
  if (options->without_passwords) {
    options->left_out = layout_field(*options->database.layout, "password");
    if (options->left_out == nullptr)
      return refuse("--without-passwords is for the accounts: the %s layout has no password",
                    options->database.layout->name);
  }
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
  const LineFormat format = options.format == FORMAT_JSON ? LINE_JSON
                            : pictures                    ? LINE_CSV_PICTURES
                                                          : LINE_CSV;
  out.buffer.resize(OUTPUT_CHUNK + export_line_room(layout, FORM_RECORD_BYTES_MAX));
  std::vector<FormExtra> extras;
  if (options.format == FORMAT_CSV) {
    std::string header;
    export_csv_header(layout, &header, options.left_out);
    output_put(&out, header);
  }
  const bool read = database_read(
      options.database, PROGRAM, [&](const KeyBuffer& key, const uint8_t* bytes, size_t length) {
        const StoredRecord record{&layout, key.record_position,  key.key_text,    bytes,
                                  length,  options.years_behind, options.left_out};
        char* end = export_line(record, format, &extras,
                                output_room(&out, export_line_room(layout, length)));
        count_record();
        if (output_made(&out, end)) return true;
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
  bool written = sqlite_begin(&out, layout, options.left_out, target) &&
                 database_read(options.database, PROGRAM,
                               [&](const KeyBuffer& key, const uint8_t* bytes, size_t length) {
                                 record_form_of(layout, key.record_position, key.key_text, bytes,
                                                length, options.years_behind, &form);
                                 count_record();
                                 return sqlite_row(&out, layout, options.left_out, form, bytes,
                                                   length, target);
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

int quorin_export(const CommandLine& line) {
  report_begin(PROGRAM);
  ExportOptions options;
  const int parsed = parse(line, &options);
  if (parsed != QUORIN_DONE) return parsed;
  // Standard output is written in place: the shell opened it.
  const char* target = options.output != nullptr ? options.output : "/dev/stdout";
  const int refused = refuse_output(options, target);
  if (refused != QUORIN_DONE) return refused;
  BoardSettings settings;
  if (!board_settings_load(&settings)) return QUORIN_FAILED;
  options.years_behind = settings.years_behind;
  // None of the three formats has a place for a note that every reader
  // would pass over (a CSV header names columns, a JSON line is a record,
  // a SQLite file is tables): it goes to standard error, once, before the
  // records.
  if (options.years_behind > 0) say("%s", clock_shift_note(options.years_behind).c_str());

  records_exported = 0;
  const bool exported = options.format == FORMAT_SQLITE ? export_sqlite(options, target)
                                                        : export_text(options, target);
  progress_end();
  return exported ? QUORIN_DONE : QUORIN_FAILED;
}
