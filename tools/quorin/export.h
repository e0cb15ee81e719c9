// The lines quorin export writes for a record's form (record_form.h), each
// with its line end, into `line`.
#pragma once

#include <string>

#include "records/records.h"
#include "tools/quorin/record_form.h"

// CSV (RFC 4180, CR LF): the header row, then a row per record. With
// `pictures` control codes in texts become the PC's pictures of them, for a
// terminal; such a row no longer gives back its bytes. `scratch` is room the
// row is made in.
void export_csv_header(const RecordLayout& layout, std::string* line);
void export_csv_row(const RecordForm& form, bool pictures, std::string* line,
                    std::string* scratch);
// JSON Lines: one object.
void export_json_line(const RecordLayout& layout, const RecordForm& form, std::string* line);
