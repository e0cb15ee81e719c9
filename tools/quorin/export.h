// The lines quorin export writes for a record's form (record_form.h), each
// with its line end, into `line`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/records.h"
#include "records/record_form.h"

// CSV (RFC 4180, CR LF): the header row, then a row per record. With
// `pictures` control codes in texts become the PC's pictures of them, for a
// terminal; such a row no longer gives back its bytes. `scratch` is room the
// row is made in.
// `left_out` is a field the export leaves out (the password, for an export
// without passwords), or null.
void export_csv_header(const RecordLayout& layout, std::string* line,
                       const RecordField* left_out = nullptr);
void export_csv_row(const RecordForm& form, bool pictures, std::string* line,
                    std::string* scratch);
// JSON Lines: one object.
void export_json_line(const RecordLayout& layout, const RecordForm& form, std::string* line);

// The same lines made straight from a stored record, without its form:
// byte for byte what record_form_of and the two writers above give, at the
// cost of one pass over each text. For the export of a whole database.
struct StoredRecord {
  const RecordLayout* layout;
  int32_t position;      // the index entry's
  const char* key_text;  // the index entry's
  const uint8_t* bytes;  // all the stored bytes
  size_t length;         // 1 to FORM_RECORD_BYTES_MAX
  int years_behind;      // the board's clock (record_form_of)
  // A field left out of the line, with its extra (the bytes after a
  // text's terminator), or null for every field.
  const RecordField* left_out = nullptr;
};
enum LineFormat { LINE_CSV, LINE_CSV_PICTURES, LINE_JSON };
// The most a line of such a record can take, with room to spare that the
// writer uses.
size_t export_line_room(const RecordLayout& layout, size_t length);
// Writes the line (CSV row or JSON object, with its line end) at `out` and
// returns its end. `extras` is room kept from record to record.
// REQUIRES: out holds export_line_room(*record.layout, record.length) bytes.
char* export_line(const StoredRecord& record, LineFormat format, std::vector<FormExtra>* extras,
                  char* out);
