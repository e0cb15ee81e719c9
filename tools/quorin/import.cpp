// quorin import: a board database built from the JSON Lines or CSV form
// that quorin export writes, stored through the record manager as the host
// stores records. The file is read twice: first every record is checked
// against the layout, so that a file with any refusal writes nothing at
// all; then the records are stored in a new index and data file under
// temporary names, which are brought to the disk and renamed into place
// only when both are complete.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/pair_replace.h"
#include "store/record/record.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/backup.h"
#include "store/record/recovery.h"
#include "tools/quorin/database.h"
#include "tools/quorin/json_fault.h"
#include "tools/quorin/json_object_line.h"
#include "tools/quorin/import.h"
#include "tools/quorin/progress.h"
#include "records/record_form.h"
#include "tools/quorin/rewrite.h"
#include "tools/quorin/subcommands.h"

const char IMPORT_USAGE[] =
    "usage: quorin import NAME --from FILE [--format json|csv] [--replace]\n"
    "       quorin import --index FILE --data FILE --layout NAME --from FILE [...]\n"
    "Builds a board database from the JSON Lines or CSV form that quorin export\n"
    "writes (told from the file, or by --format), storing the records as the\n"
    "host does, in index order by their key field. NAME is dload, email or\n"
    "account (NAME.idx and NAME.dat in the board directory).\n"
    "Every record is checked against the layout first; on any refusal (each is\n"
    "named by its line and field) nothing is written. The new pair is made\n"
    "under temporary names and renamed into place when complete.\n"
    "  --replace  replace an existing database, keeping the old pair as\n"
    "             NAME.idx.bak and NAME.dat.bak; without it one is never touched\n"
    "With clock.years_behind = N in the board's quorin.toml every date given is\n"
    "stored N years earlier, as the host's clock has it.\n";

namespace {

const char PROGRAM[] = "quorin import";
// The longest JSON line or CSV record taken: many times the longest a
// record of any layout needs, and a bound on what is held in memory.
constexpr size_t LONGEST_LINE = 1 << 20;
constexpr unsigned long REFUSALS_SHOWN = 10;
constexpr int16_t IMPORT_BUFFERS = 64;
// Record positions are signed 32-bit offsets.
constexpr int64_t DATA_FILE_MOST = 0x7FFFFFFF;
constexpr size_t LENGTH_WORD_BYTES = 2;

// Why a field that no line or column gives is refused. An export made
// without the passwords would clear every account's password if it were
// taken, so it is named for what it is.
const char* missing_reason(const RecordField& field, bool column) {
  if (std::strcmp(field.name, "password") == 0)
    return column ? "has no column (the header row): an export made with --without-passwords "
                    "would clear every password and cannot be imported"
                  : "is missing: an export made with --without-passwords would clear every "
                    "password and cannot be imported";
  return column ? "has no column (the header row)" : "is missing";
}

enum InputFormat { INPUT_TOLD_BY_FILE, INPUT_JSON, INPUT_CSV };

struct ImportOptions {
  BoardDatabase database;
  const char* from = nullptr;
  InputFormat format = INPUT_TOLD_BY_FILE;
  bool replace = false;
};

// --- The input file -----------------------------------------------------------

struct Input {
  const char* path = "";
  int handle = -1;
  std::vector<char> buffer = std::vector<char>(1 << 16);
  size_t at = 0;
  size_t end = 0;
  uint64_t consumed = 0;
  int64_t size = 0;
  bool failed = false;
  bool in_memory = false;  // the buffer holds it all: no handle to read on
};

constexpr int INPUT_END = -1;
constexpr int INPUT_FAILED = -2;

// The next byte, INPUT_END, or INPUT_FAILED when a read failed.
int input_byte(Input* in) {
  if (in->at == in->end) {
    if (in->in_memory) return INPUT_END;
    if (in->failed) return INPUT_FAILED;
    const int32_t got =
        dos_read(in->handle, in->buffer.data(), static_cast<uint32_t>(in->buffer.size()));
    if (got < 0) {
      in->failed = true;
      return INPUT_FAILED;
    }
    if (got == 0) return INPUT_END;
    in->at = 0;
    in->end = static_cast<size_t>(got);
  }
  ++in->consumed;
  return static_cast<uint8_t>(in->buffer[in->at++]);
}

// Past a UTF-8 byte order mark at the start of the buffer (which some
// editors and spreadsheets put before a CSV file).
void skip_byte_order_mark(Input* in) {
  if (in->end >= 3 && std::memcmp(in->buffer.data(), "\xEF\xBB\xBF", 3) == 0) {
    in->at = 3;
    in->consumed = 3;
  }
}

// Back to the start, past a byte order mark.
bool input_rewind(Input* in) {
  in->consumed = 0;
  if (in->in_memory) {
    in->at = 0;
    skip_byte_order_mark(in);
    return true;
  }
  in->at = in->end = 0;
  if (dos_seek(in->handle, 0, DOS_SEEK_SET) != 0) return false;
  const int32_t got =
      dos_read(in->handle, in->buffer.data(), static_cast<uint32_t>(in->buffer.size()));
  if (got < 0) return false;
  in->end = static_cast<size_t>(got);
  skip_byte_order_mark(in);
  return true;
}

// A JSON Lines file starts with a JSON object (or, wrongly, an array); a
// CSV header row with neither.
InputFormat told_by_file(const Input& in) {
  for (size_t i = in.at; i < in.end; ++i) {
    const char c = in.buffer[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '{' || c == '[' ? INPUT_JSON : INPUT_CSV;
  }
  return INPUT_JSON;  // nothing but blanks: no records either way
}

// One line without its end (LF, or CR LF): 1, 0 at the end of the file, or
// INPUT_FAILED. A line longer than LONGEST_LINE is read to its end and kept
// cut, with *too_long set.
int input_line(Input* in, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  bool read_any = false;
  for (;;) {
    if (in->at == in->end) {
      if (in->in_memory) break;
      if (in->failed) return INPUT_FAILED;
      const int32_t got =
          dos_read(in->handle, in->buffer.data(), static_cast<uint32_t>(in->buffer.size()));
      if (got < 0) {
        in->failed = true;
        return INPUT_FAILED;
      }
      if (got == 0) break;
      in->at = 0;
      in->end = static_cast<size_t>(got);
    }
    // The rest of the line as far as the buffer holds it, in one piece.
    const char* from = in->buffer.data() + in->at;
    const size_t held = in->end - in->at;
    const auto* line_end = static_cast<const char*>(std::memchr(from, '\n', held));
    const size_t part = line_end != nullptr ? static_cast<size_t>(line_end - from) : held;
    const size_t room = LONGEST_LINE - std::min<size_t>(line->size(), LONGEST_LINE);
    line->append(from, std::min(part, room));
    if (part > room) *too_long = true;
    read_any = true;
    const size_t taken = part + (line_end != nullptr ? 1 : 0);
    in->at += taken;
    in->consumed += taken;
    if (line_end != nullptr) break;
  }
  if (!read_any) return 0;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return 1;
}

// --- CSV ------------------------------------------------------------------------

constexpr int CSV_MALFORMED = -3;

// Takes the run of bytes the buffer holds from here up to the first byte
// that means more than itself (a quote; in a field without quotes also a
// comma or a line end), onto `cell`: false, with nothing taken, when the
// record would grow past LONGEST_LINE with it. Counts the line ends in
// the run into *lines.
bool take_run(Input* in, bool quoted, std::string* cell, size_t* held, uint64_t* lines) {
  const char* from = in->buffer.data() + in->at;
  const char* end = in->buffer.data() + in->end;
  const char* at = from;
  if (quoted) {
    at = static_cast<const char*>(std::memchr(from, '"', static_cast<size_t>(end - from)));
    if (at == nullptr) at = end;
    for (const char* p = from; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(at - p)))) != nullptr; ++p)
      ++*lines;
  } else {
    while (at < end && *at != ',' && *at != '\n' && *at != '"') ++at;
  }
  const size_t run = static_cast<size_t>(at - from);
  if (*held + run > LONGEST_LINE) return false;
  cell->append(from, run);
  *held += run;
  in->at += run;
  in->consumed += run;
  return true;
}

// One CSV record (RFC 4180: fields in double quotes may hold commas, quotes
// doubled and line ends; records end with CR LF, or LF alone): 1, 0 at the
// end of the file, INPUT_FAILED, or CSV_MALFORMED with the reason. *lines
// counts the line ends read.
int csv_record(Input* in, std::vector<std::string>* cells, uint64_t* lines, std::string* reason) {
  cells->clear();
  int c = input_byte(in);
  if (c == INPUT_END) return 0;
  size_t held = 0;
  cells->emplace_back();
  for (;;) {
    if (c == INPUT_FAILED) return INPUT_FAILED;
    std::string& cell = cells->back();
    if (c == '"' && cell.empty()) {
      // A quoted field: up to the quote that is not doubled.
      for (;;) {
        if (!take_run(in, true, &cell, &held, lines)) {
          *reason = "longer than 1 MiB";
          return CSV_MALFORMED;
        }
        c = input_byte(in);
        if (c < 0) {
          if (c == INPUT_FAILED) return INPUT_FAILED;
          *reason = "a quoted field is not closed before the end of the file";
          return CSV_MALFORMED;
        }
        if (c == '\n') ++*lines;
        if (c == '"') {
          c = input_byte(in);
          if (c != '"') break;
        }
        cell.push_back(static_cast<char>(c));
        if (++held > LONGEST_LINE) {
          *reason = "longer than 1 MiB";
          return CSV_MALFORMED;
        }
      }
      if (c == '\r') c = input_byte(in);
      if (c >= 0 && c != ',' && c != '\n') {
        *reason = "text after the closing quote of a field";
        return CSV_MALFORMED;
      }
    } else {
      while (c >= 0 && c != ',' && c != '\n') {
        if (c == '"') {
          *reason = "a quote inside a field that does not start with one";
          return CSV_MALFORMED;
        }
        cell.push_back(static_cast<char>(c));
        if (++held > LONGEST_LINE || !take_run(in, false, &cell, &held, lines)) {
          *reason = "longer than 1 MiB";
          return CSV_MALFORMED;
        }
        c = input_byte(in);
      }
      if (c != ',' && !cell.empty() && cell.back() == '\r') cell.pop_back();  // CR LF
    }
    if (c == INPUT_FAILED) return INPUT_FAILED;
    if (c != ',') {
      if (c == '\n') ++*lines;
      return 1;
    }
    cells->emplace_back();
    c = input_byte(in);
  }
}

// --- Records from either form ------------------------------------------------

// What a CSV column holds besides a field.
constexpr int COLUMN_POSITION = -1;
constexpr int COLUMN_RECORD_LENGTH = -2;
constexpr int COLUMN_RAW = -3;

struct Reader {
  const RecordLayout* layout = nullptr;
  int years_behind = 0;  // the board's clock: dates are stored this many years earlier
  InputFormat format = INPUT_JSON;
  Input input;
  uint64_t next_line = 1;
  bool stopped = false;  // a CSV file that cannot be read on
  std::vector<int> columns;  // CSV: the field (or COLUMN_...) of each column
  bool header_read = false;
  std::vector<std::string> cells;
  std::string line;
  std::vector<bool> given;
  bool record_length_given = false;  // the record's form names its length
  JsonObjectLine object;             // a JSON line of the export's form, read fast
};

enum ReadResult { READ_RECORD, READ_REFUSED, READ_END, READ_FAILED };

ReadResult refused(FormRefusal* refusal, const char* field, std::string reason) {
  refusal->field = field;
  refusal->reason = std::move(reason);
  return READ_REFUSED;
}

bool rewind_reader(Reader* reader) {
  reader->next_line = 1;
  reader->stopped = false;
  reader->header_read = false;
  reader->columns.clear();
  return input_rewind(&reader->input);
}

// The parser's reason from the column on: "column 5: ...".
std::string json_error(const std::string& line) {
  std::string message = json_parse_fault(line);
  const size_t column = message.find("column ");
  if (column != std::string::npos) message.erase(0, column);
  return "not JSON: " + (message.empty() ? std::string("malformed") : message);
}

// The JSON value of a field as a form value; false for one of no kind a
// field takes (true or false, an array, an object, a fraction).
bool json_value(const nlohmann::json& given, FormValue* value) {
  value->text.clear();
  if (given.is_null()) {
    value->kind = FORM_NULL;
  } else if (given.is_number_unsigned()) {
    const uint64_t number = given.get<uint64_t>();
    value->kind = FORM_INTEGER;
    value->integer = number > INT64_MAX ? INT64_MAX : static_cast<int64_t>(number);
  } else if (given.is_number_integer()) {
    value->kind = FORM_INTEGER;
    value->integer = given.get<int64_t>();
  } else if (given.is_string()) {
    value->kind = FORM_TEXT;
    value->text = given.get_ref<const std::string&>();
  } else {
    return false;
  }
  return true;
}

ReadResult json_form(Reader* reader, const nlohmann::json& object, RecordForm* form,
                     FormRefusal* refusal) {
  const RecordLayout& layout = *reader->layout;
  if (!object.is_object()) return refused(refusal, "", "not a JSON object");
  form->values.resize(layout.field_count);
  form->extras.clear();
  form->record_length = -1;
  reader->record_length_given = false;
  reader->given.assign(layout.field_count, false);
  for (auto member = object.begin(); member != object.end(); ++member) {
    const std::string& name = member.key();
    const nlohmann::json& value = member.value();
    if (name == FORM_POSITION) continue;  // the new data file has positions of its own
    if (name == FORM_RECORD_LENGTH) {
      FormValue length;
      if (!json_value(value, &length) || length.kind != FORM_INTEGER)
        return refused(refusal, FORM_RECORD_LENGTH, "must be a whole number");
      form->record_length = length.integer;
      reader->record_length_given = true;
      continue;
    }
    if (name == FORM_RAW) {
      if (!value.is_object())
        return refused(refusal, FORM_RAW, "must be an object of name and value");
      for (auto extra = value.begin(); extra != value.end(); ++extra) {
        FormValue given;
        if (!json_value(extra.value(), &given) || given.kind == FORM_NULL)
          return refused(refusal, FORM_RAW,
                         extra.key() + ": must be hexadecimal digits or a day number");
        FormExtra entry;
        entry.name = extra.key();
        entry.number = given.kind == FORM_INTEGER;
        entry.value = entry.number ? std::to_string(given.integer) : given.text;
        form->extras.push_back(std::move(entry));
      }
      continue;
    }
    const RecordField* field = layout_field(layout, name.c_str());
    if (field == nullptr || name.size() != std::strlen(field->name))
      return refused(refusal, name.c_str(), "is no field of this layout");
    const size_t index = static_cast<size_t>(field - layout.fields);
    if (!json_value(value, &form->values[index]))
      return refused(refusal, field->name,
                     value.is_number_float() ? "must be a whole number"
                                             : "must be a number, a text or null");
    reader->given[index] = true;
  }
  for (uint16_t i = 0; i < layout.field_count; ++i)
    if (!reader->given[i])
      return refused(refusal, layout.fields[i].name, missing_reason(layout.fields[i], false));
  return READ_RECORD;
}

// The same as json_form, from a line of the export's form.
ReadResult object_line_form(Reader* reader, const JsonObjectLine& object, RecordForm* form,
                            FormRefusal* refusal) {
  const RecordLayout& layout = *reader->layout;
  form->values.resize(layout.field_count);
  form->extras.clear();
  form->record_length = -1;
  reader->record_length_given = false;
  reader->given.assign(layout.field_count, false);
  for (size_t m = 0; m < object.count; ++m) {
    const JsonMember& member = object.members[object.order[m]];
    const std::string& name = member.name;
    if (name == FORM_POSITION) continue;  // the new data file has positions of its own
    if (name == FORM_RECORD_LENGTH) {
      if (member.kind != JSON_MEMBER_INTEGER)
        return refused(refusal, FORM_RECORD_LENGTH, "must be a whole number");
      form->record_length = member.integer;
      reader->record_length_given = true;
      continue;
    }
    if (name == FORM_RAW) {
      if (member.kind != JSON_MEMBER_OBJECT)
        return refused(refusal, FORM_RAW, "must be an object of name and value");
      for (const JsonMember& extra : member.members) {
        if (extra.kind != JSON_MEMBER_INTEGER && extra.kind != JSON_MEMBER_TEXT)
          return refused(refusal, FORM_RAW,
                         extra.name + ": must be hexadecimal digits or a day number");
        FormExtra entry;
        entry.name = extra.name;
        entry.number = extra.kind == JSON_MEMBER_INTEGER;
        entry.value = entry.number ? std::to_string(extra.integer) : extra.text;
        form->extras.push_back(std::move(entry));
      }
      continue;
    }
    const RecordField* field = layout_field(layout, name.c_str());
    if (field == nullptr || name.size() != std::strlen(field->name))
      return refused(refusal, name.c_str(), "is no field of this layout");
    const size_t index = static_cast<size_t>(field - layout.fields);
    FormValue* value = &form->values[index];
    value->text.clear();
    switch (member.kind) {
      case JSON_MEMBER_NULL:
        value->kind = FORM_NULL;
        break;
      case JSON_MEMBER_INTEGER:
        value->kind = FORM_INTEGER;
        value->integer = member.integer;
        break;
      case JSON_MEMBER_TEXT:
        value->kind = FORM_TEXT;
        value->text = member.text;
        break;
      case JSON_MEMBER_OBJECT:
        return refused(refusal, field->name, "must be a number, a text or null");
    }
    reader->given[index] = true;
  }
  for (uint16_t i = 0; i < layout.field_count; ++i)
    if (!reader->given[i])
      return refused(refusal, layout.fields[i].name, missing_reason(layout.fields[i], false));
  return READ_RECORD;
}

ReadResult next_json(Reader* reader, RecordForm* form, FormRefusal* refusal, uint64_t* line) {
  for (;;) {
    bool too_long = false;
    const int got = input_line(&reader->input, &reader->line, &too_long);
    if (got == 0) return READ_END;
    if (got < 0) return READ_FAILED;
    *line = reader->next_line++;
    if (too_long) return refused(refusal, "", "longer than 1 MiB");
    if (reader->line.find_first_not_of(" \t") == std::string::npos) continue;  // a blank line
    if (json_object_line_read(reader->line, &reader->object))
      return object_line_form(reader, reader->object, form, refusal);
    // Objects are checked for a name given twice, which a parse would take
    // silently, the last one winning. A line may hold a great many names:
    // each is looked up, not compared with every earlier one.
    std::vector<std::set<std::string>> names;
    std::string twice;
    auto watch = [&names, &twice](int, nlohmann::json::parse_event_t event,
                                  nlohmann::json& parsed) {
      using Event = nlohmann::json::parse_event_t;
      if (event == Event::object_start) names.emplace_back();
      if (event == Event::object_end && !names.empty()) names.pop_back();
      if (event == Event::key && !names.empty() && parsed.is_string()) {
        const std::string& name = parsed.get_ref<const std::string&>();
        if (!names.back().insert(name).second && twice.empty()) twice = name;
      }
      return true;
    };
    const nlohmann::json object = nlohmann::json::parse(reader->line, watch, false);
    if (object.is_discarded()) return refused(refusal, "", json_error(reader->line));
    if (!twice.empty()) return refused(refusal, twice.c_str(), "is given twice");
    return json_form(reader, object, form, refusal);
  }
}

ReadResult csv_header(Reader* reader, FormRefusal* refusal) {
  const RecordLayout& layout = *reader->layout;
  reader->header_read = true;
  reader->columns.clear();
  reader->given.assign(layout.field_count, false);
  bool extras_seen[3] = {};
  for (const std::string& name : reader->cells) {
    int column;
    if (name == FORM_POSITION) {
      column = COLUMN_POSITION;
    } else if (name == FORM_RECORD_LENGTH) {
      column = COLUMN_RECORD_LENGTH;
    } else if (name == FORM_RAW) {
      column = COLUMN_RAW;
    } else {
      const RecordField* field = layout_field(layout, name.c_str());
      if (field == nullptr || name.size() != std::strlen(field->name))
        return refused(refusal, name.c_str(), "is no field of this layout (the header row)");
      column = static_cast<int>(field - layout.fields);
    }
    const bool twice = column >= 0 ? reader->given[static_cast<size_t>(column)]
                                   : extras_seen[-column - 1];
    if (twice) return refused(refusal, name.c_str(), "has two columns (the header row)");
    if (column >= 0) {
      reader->given[static_cast<size_t>(column)] = true;
    } else {
      extras_seen[-column - 1] = true;
    }
    reader->columns.push_back(column);
  }
  for (uint16_t i = 0; i < layout.field_count; ++i)
    if (!reader->given[i])
      return refused(refusal, layout.fields[i].name, missing_reason(layout.fields[i], true));
  return READ_RECORD;
}

ReadResult csv_form(Reader* reader, RecordForm* form, FormRefusal* refusal) {
  const RecordLayout& layout = *reader->layout;
  if (reader->cells.size() != reader->columns.size()) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "has %zu fields where the header row names %zu",
                  reader->cells.size(), reader->columns.size());
    return refused(refusal, "", reason);
  }
  form->values.resize(layout.field_count);
  form->extras.clear();
  form->record_length = -1;
  reader->record_length_given = false;
  for (size_t c = 0; c < reader->columns.size(); ++c) {
    const int column = reader->columns[c];
    const std::string& cell = reader->cells[c];
    if (column >= 0) {
      if (!record_form_value_from_text(layout.fields[column], cell, &form->values[column],
                                       refusal))
        return READ_REFUSED;
    } else if (column == COLUMN_RECORD_LENGTH && !cell.empty()) {
      if (!record_form_whole_number(cell, &form->record_length))
        return refused(refusal, FORM_RECORD_LENGTH, "must be a whole number");
      reader->record_length_given = true;
    } else if (column == COLUMN_RAW) {
      std::string reason;
      if (!record_form_extras_parse(cell, &form->extras, &reason))
        return refused(refusal, FORM_RAW, reason);
    }
  }
  return READ_RECORD;
}

ReadResult next_csv(Reader* reader, RecordForm* form, FormRefusal* refusal, uint64_t* line) {
  for (;;) {
    if (reader->stopped) return READ_END;
    uint64_t lines = 0;
    std::string reason;
    const int got = csv_record(&reader->input, &reader->cells, &lines, &reason);
    *line = reader->next_line;
    reader->next_line += lines;
    if (got == 0) return READ_END;
    if (got == INPUT_FAILED) return READ_FAILED;
    if (got == CSV_MALFORMED) {
      // Where the next record starts is not known: nothing more is read.
      reader->stopped = true;
      return refused(refusal, "", "not CSV: " + reason);
    }
    if (reader->cells.size() == 1 && reader->cells[0].empty()) continue;  // a blank line
    if (!reader->header_read) {
      const ReadResult header = csv_header(reader, refusal);
      if (header == READ_REFUSED) {
        reader->stopped = true;
        return header;
      }
      continue;
    }
    return csv_form(reader, form, refusal);
  }
}

// The next record's form, with the line it starts on.
ReadResult reader_next(Reader* reader, RecordForm* form, FormRefusal* refusal, uint64_t* line) {
  return reader->format == INPUT_CSV ? next_csv(reader, form, refusal, line)
                                     : next_json(reader, form, refusal, line);
}

// The next record built from its form, a sound record of the layout as
// the checker holds it to (records.h): READ_REFUSED also for a form that
// does not build or gives a record of another length. A key from raw
// index_key that is not the record's key but for letter case (a key field
// edited, the old key left in raw) gives way to the record's key, and
// *key_from_field says so.
ReadResult reader_build_next(Reader* reader, RecordForm* form, BuiltRecord* record,
                             FormRefusal* refusal, uint64_t* line, bool* key_from_field) {
  *key_from_field = false;
  const RecordLayout& layout = *reader->layout;
  const ReadResult read = reader_next(reader, form, refusal, line);
  if (read != READ_RECORD) return read;
  if (reader->record_length_given && form->record_length != layout.record_bytes) {
    char reason[120];
    std::snprintf(reason, sizeof reason, "must be %u: every %s record is %u bytes long",
                  static_cast<unsigned>(layout.record_bytes), layout.name,
                  static_cast<unsigned>(layout.record_bytes));
    return refused(refusal, FORM_RECORD_LENGTH, reason);
  }
  if (!record_form_build(layout, *form, reader->years_behind, record, refusal)) return READ_REFUSED;
  const size_t key_length = strnlen(record->key_text, KEY_TEXT_BYTES);
  if (record_soundness(layout, record->bytes, record->length, record->key_text, key_length) ==
      RECORD_KEY_DIFFERS) {
    record_key(layout, record->bytes, record->length, record->key_text);
    *key_from_field = true;
  }
  if (record_soundness(layout, record->bytes, record->length, record->key_text,
                       strnlen(record->key_text, KEY_TEXT_BYTES)) != RECORD_SOUND)
    return refused(refusal, "", "does not make a sound record");
  return READ_RECORD;
}

void show_progress(const Reader& reader, const char* doing) {
  if (!progress_due()) return;
  const int64_t size = reader.input.size > 0 ? reader.input.size : 1;
  char text[160];
  std::snprintf(text, sizeof text, "%s: %s %s: %d%%", PROGRAM, doing, reader.input.path,
                static_cast<int>(reader.input.consumed * 100 / static_cast<uint64_t>(size)));
  progress_show(text);
}

// --- First reading: every record checked --------------------------------------

struct Tally {
  unsigned long records = 0;
  int64_t data_bytes = 0;
  unsigned long refused = 0;
  unsigned long keys_from_field = 0;  // lines whose raw index_key gave way to the key field
  uint64_t first_key_from_field = 0;  // the first of them
};

void note_refusal(const Reader& reader, uint64_t line, const FormRefusal& refusal, Tally* tally) {
  if (++tally->refused > REFUSALS_SHOWN) return;
  if (refusal.field.empty()) {
    say("%s: line %llu: %s", reader.input.path, static_cast<unsigned long long>(line),
        refusal.reason.c_str());
  } else {
    say("%s: line %llu, field %s: %s", reader.input.path, static_cast<unsigned long long>(line),
        refusal.field.c_str(), refusal.reason.c_str());
  }
}

// False when the file could not be read; refusals are counted in `tally`.
bool check_all(Reader* reader, BuiltRecord* record, Tally* tally) {
  RecordForm form;
  FormRefusal refusal;
  bool full = false;
  for (;;) {
    uint64_t line = 0;
    bool key_from_field = false;
    const ReadResult read =
        reader_build_next(reader, &form, record, &refusal, &line, &key_from_field);
    if (read == READ_END) return true;
    if (read == READ_FAILED) {
      say("cannot read %s: %s", reader->input.path, dos_error_text());
      return false;
    }
    show_progress(*reader, "checking");
    if (read == READ_REFUSED) {
      note_refusal(*reader, line, refusal, tally);
      continue;
    }
    ++tally->records;
    if (key_from_field && tally->keys_from_field++ == 0) tally->first_key_from_field = line;
    tally->data_bytes += static_cast<int64_t>(LENGTH_WORD_BYTES + record->length);
    if (tally->data_bytes > DATA_FILE_MOST && !full) {
      full = true;
      note_refusal(*reader, line,
                   {"", "the records up to here are more than a data file holds (2 GiB)"}, tally);
    }
  }
}

// --- Second reading: the new pair ----------------------------------------------

struct NewPair {
  PairReplacement files;
  PositionBlock block{};
  bool library = false;  // the index library is started
};

// RM_CLOSE's status: RM_APPEND_FAILED when collected appends were lost.
int16_t close_store(NewPair* pair) {
  int16_t length = 0;
  KeyBuffer key{};
  const int16_t closed = record_call(RM_CLOSE, &pair->block, nullptr, &length, &key, 0);
  if (pair->library) index_terminate();
  pair->library = false;
  return closed;
}

void abandon(NewPair* pair) {
  close_store(pair);
  pair_replacement_abort(&pair->files);
}

// Stores every record of the file, which the first reading found sound,
// in the new pair under its temporary names.
bool store_all(Reader* reader, const BoardDatabase& database, bool replace, const Tally& tally,
               BuiltRecord* record, NewPair* pair) {
  if (index_init(IMPORT_BUFFERS, 0) != IX_OK) {
    say("cannot start the index library: out of memory (index error %d)", index_error);
    return false;
  }
  pair->library = true;
  std::string failure;
  if (pair_replacement_begin(&pair->files, database.index_path.c_str(),
                             database.data_path.c_str(), true, replace, &failure) != 1) {
    say("cannot write %s", failure.c_str());
    return false;
  }
  int16_t length = 0;
  int16_t status = record_call(RM_CREATE, &pair->block, pair->files.index.temporary, &length,
                               pair->files.data.temporary, 1);
  // The new pair is this process's alone: its data file is written in large
  // pieces (without the buffer, record by record).
  if (status == 1) record_collect_appends(&pair->block);
  RecordForm form;
  FormRefusal refusal;
  unsigned long stored = 0;
  while (status == 1) {
    uint64_t line = 0;
    bool key_from_field = false;
    const ReadResult read =
        reader_build_next(reader, &form, record, &refusal, &line, &key_from_field);
    if (read == READ_END) break;
    if (read == READ_FAILED) {
      say("cannot read %s: %s", reader->input.path, dos_error_text());
      return false;
    }
    if (read != READ_RECORD) {
      say("%s changed while it was read (line %llu); nothing was written", reader->input.path,
          static_cast<unsigned long long>(line));
      return false;
    }
    show_progress(*reader, "storing");
    KeyBuffer key{};
    std::memcpy(key.key_text, record->key_text, KEY_TEXT_BYTES);
    length = static_cast<int16_t>(record->length);
    status = record_call(RM_INSERT, &pair->block, record->bytes, &length, &key, 0);
    if (status == 1) ++stored;
  }
  // What is still collected is written here, and a failed write shows only
  // here or at the close: the inserts that held it were answered 1.
  if (status == 1) status = record_flush_appends(&pair->block);
  // The close does not report the index's writes, so they are made first.
  if (status == 1 && index_flush(pair->block.index) != IX_OK) status = -1;
  if (status == 1 && stored != tally.records) {
    say("%s changed while it was read; nothing was written", reader->input.path);
    return false;
  }
  if (status == 1) status = close_store(pair);
  if (status != 1) {
    say("cannot write the new %s and %s: %s (record manager status %d, index error %d)",
        database.index_path.c_str(), database.data_path.c_str(), dos_error_text(), status,
        index_error);
    return false;
  }
  return true;
}

// Puts the new pair in place as one change (pair_replace.h), the old pair
// kept as .bak with --replace, once the pair the import replaces is still
// the one it found.
bool install(NewPair* pair, const BoardDatabase& database, const PairFingerprint* found) {
  std::string failure;
  if (pair_replacement_prepare(&pair->files, &failure) != 1) {
    say("cannot write the new %s and %s: %s", database.index_path.c_str(),
        database.data_path.c_str(), failure.c_str());
    return false;
  }
  PairFingerprint now;
  if (found != nullptr &&
      (pair_fingerprint_take(database.index_path.c_str(), database.data_path.c_str(), false,
                             &now) != 1 ||
       !pair_fingerprints_equal(*found, now))) {
    say("another program changed %s and %s while the import ran (is the host running?); "
        "nothing was changed: import when the board is down",
        database.index_path.c_str(), database.data_path.c_str());
    return false;
  }
  const int committed = pair_replacement_commit(&pair->files, &failure);
  if (committed == 1) return true;
  say("cannot put the new %s and %s in place: %s%s", database.index_path.c_str(),
      database.data_path.c_str(), failure.c_str(),
      committed == -1 ? "; nothing was changed" : "");
  return false;
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// The options of the command line, and the database it names.
int parse(const CommandLine& line, ImportOptions* options) {
  options->from = command_value(line, "--from");
  if (const char* name = command_value(line, "--format")) {
    if (std::strcmp(name, "json") == 0) {
      options->format = INPUT_JSON;
    } else if (std::strcmp(name, "csv") == 0) {
      options->format = INPUT_CSV;
    } else {
      return refuse("--format takes json or csv, not '%s'", name);
    }
  }
  options->replace = command_flag(line, "--replace");
  const DatabaseNaming naming = board_database_naming(line);
  const int chosen = board_database_choose(naming, true, &options->database);
  if (chosen != QUORIN_DONE) return chosen;
  if (options->from == nullptr) return refuse("name the file to import with --from FILE");
  return QUORIN_DONE;
}

// Whether the pair being replaced may take the place of its kept backup:
// not when the backup holds records under keys the pair's data file does
// not have, which replacing it would lose.
bool backup_may_go(const BoardDatabase& database) {
  BoardDatabase files;
  files.label = database.layout->name;
  files.index_path = database.index_path;
  files.data_path = database.data_path;
  files.layout = database.layout;
  BackupHoldings backup;
  if (!exists(database.data_path)) return true;  // no data file to compare it with, none to keep
  if (backup_holdings(files, *database.layout, &backup) != 1) {
    say("cannot read the kept backup %s: %s; nothing was written", backup.index_path.c_str(),
        dos_error_text());
    return false;
  }
  if (backup.missing == 0) return true;
  say("the kept backup %s with %s holds %u records under keys that no record of %s carries (the "
      "first \"%s\"), and --replace would keep the current pair in that backup's place. Move "
      "the backup elsewhere first; nothing was written",
      backup.index_path.c_str(), backup.data_path.c_str(), backup.missing,
      database.data_path.c_str(), backup.first_key.c_str());
  return false;
}

int import_file(const ImportOptions& options, Reader* reader) {
  const BoardDatabase& database = options.database;
  if (!options.replace && (exists(database.index_path) || exists(database.data_path))) {
    say("%s and %s exist: --replace replaces them, keeping the old pair as %s and %s",
        database.index_path.c_str(), database.data_path.c_str(),
        backup_name(database.index_path).c_str(), backup_name(database.data_path).c_str());
    return QUORIN_FAILED;
  }
  const bool replacing = exists(database.index_path) || exists(database.data_path);
  if (replacing && !backup_may_go(database)) return QUORIN_FAILED;
  // The pair as the import found it, under the lock: it is replaced only
  // if nothing changed it meanwhile.
  PairFingerprint found;
  if (pair_fingerprint_take(database.index_path.c_str(), database.data_path.c_str(),
                                         false, &found) != 1) {
    say("cannot read %s and %s: %s; nothing was changed", database.index_path.c_str(),
        database.data_path.c_str(), dos_error_text());
    return QUORIN_FAILED;
  }
  auto record = std::make_unique<BuiltRecord>();
  Tally tally;
  if (!check_all(reader, record.get(), &tally)) return QUORIN_FAILED;
  if (tally.refused > 0) {
    say("%lu %s refused%s; nothing was written", tally.refused,
        tally.refused == 1 ? "record" : "records",
        tally.refused > REFUSALS_SHOWN ? " (the first ones named above)" : "");
    return QUORIN_FAILED;
  }
  if (!rewind_reader(reader)) {
    say("cannot read %s: %s", reader->input.path, dos_error_text());
    return QUORIN_FAILED;
  }
  NewPair pair;
  if (!store_all(reader, database, options.replace, tally, record.get(), &pair)) {
    abandon(&pair);
    return QUORIN_FAILED;
  }
  const bool installed = install(&pair, database, &found);
  abandon(&pair);
  if (!installed) return QUORIN_FAILED;
  progress_end();
  console_printf("%s: %lu records in %s and %s%s%s%s%s\n", database.layout->name, tally.records,
                 database.index_path.c_str(), database.data_path.c_str(),
                 replacing ? " (the old pair kept as " : "",
                 replacing ? (backup_name(database.index_path) + " and ").c_str() : "",
                 replacing ? backup_name(database.data_path).c_str() : "", replacing ? ")" : "");
  if (reader->years_behind > 0)
    console_printf("dates stored %d years earlier than given, as the host's clock has them "
                   "(clock.years_behind = %d in %s)\n",
                   reader->years_behind, reader->years_behind, BOARD_SETTINGS_FILE);
  nlohmann::ordered_json summary = {
      {"status", QUORIN_DONE},
      {"database", database.layout->name},
      {"index", database.index_path},
      {"data", database.data_path},
      {"records", tally.records},
      {"backup_index", nullptr},
      {"backup_data", nullptr},
      {"years_behind", reader->years_behind},
      {"keys_from_field", tally.keys_from_field}};
  if (replacing) {
    summary["backup_index"] = backup_name(database.index_path);
    summary["backup_data"] = backup_name(database.data_path);
  }
  quorin_summary_give(summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (tally.keys_from_field > 0)
    console_printf("%s: %lu %s key field disagreed with raw index_key beyond letter case (the "
                   "first on line %llu): the key field was taken as the key\n",
                   database.layout->name, tally.keys_from_field,
                   tally.keys_from_field == 1 ? "line's" : "lines'",
                   static_cast<unsigned long long>(tally.first_key_from_field));
  return QUORIN_DONE;
}

}  // namespace

void import_read_text(const RecordLayout& layout, ImportTextFormat format, std::string_view text,
                      int years_behind, const ImportVisit& visit) {
  Reader reader;
  reader.layout = &layout;
  reader.years_behind = years_behind;
  reader.format = format == IMPORT_CSV ? INPUT_CSV : INPUT_JSON;
  reader.input.in_memory = true;
  reader.input.buffer.assign(text.begin(), text.end());
  reader.input.end = text.size();
  reader.input.size = static_cast<int64_t>(text.size());
  skip_byte_order_mark(&reader.input);
  auto record = std::make_unique<BuiltRecord>();
  RecordForm form;
  FormRefusal refusal;
  for (;;) {
    uint64_t line = 0;
    bool key_from_field = false;
    const ReadResult read =
        reader_build_next(&reader, &form, record.get(), &refusal, &line, &key_from_field);
    if (read != READ_RECORD && read != READ_REFUSED) return;
    const bool built = read == READ_RECORD;
    if (!visit(line, built ? record.get() : nullptr, built ? nullptr : &refusal)) return;
  }
}

int quorin_import(const CommandLine& line) {
  report_begin(PROGRAM);
  ImportOptions options;
  const int parsed = parse(line, &options);
  if (parsed != QUORIN_DONE) return parsed;

  BoardSettings settings;
  if (!board_settings_load(&settings)) return QUORIN_FAILED;
  Reader reader;
  reader.layout = options.database.layout;
  reader.years_behind = settings.years_behind;
  reader.input.path = options.from;
  if (std::strcmp(options.from, "-") == 0) {
    // Read whole first: the records are read twice, checked and then stored.
    std::string bytes;
    reader.input.path = STANDARD_INPUT_NAME;
    if (!quorin_read_standard_input(&bytes)) {
      say("cannot read %s: %s", STANDARD_INPUT_NAME, std::strerror(errno));
      return QUORIN_FAILED;
    }
    reader.input.in_memory = true;
    reader.input.buffer.assign(bytes.begin(), bytes.end());
    reader.input.end = bytes.size();
    reader.input.size = static_cast<int64_t>(bytes.size());
  } else {
    reader.input.handle = dos_open(options.from, DOS_READ);
    if (reader.input.handle < 0) {
      say("cannot read %s: %s", options.from, dos_error_text());
      return QUORIN_FAILED;
    }
    reader.input.size = dos_seek(reader.input.handle, 0, DOS_SEEK_END);
  }
  int status = QUORIN_FAILED;
  if (reader.input.size < 0 || !rewind_reader(&reader)) {
    say("cannot read %s: %s", reader.input.path, dos_error_text());
  } else {
    reader.format = options.format != INPUT_TOLD_BY_FILE ? options.format
                                                         : told_by_file(reader.input);
    // The suite's other programs keep out of the pair until it is replaced.
    BoardLock lock;
    if (board_lock_to_write(options.database, &lock)) status = import_file(options, &reader);
  }
  progress_end();
  if (reader.input.handle >= 0) dos_close(reader.input.handle);
  return status;
}
