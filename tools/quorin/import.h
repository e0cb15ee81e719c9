// quorin import's reading of a JSON Lines or CSV file, over a text in
// memory: each record as the import's check of the file makes it, built
// into its stored bytes or refused, and nothing written anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "records/records.h"
#include "records/record_form.h"

enum ImportTextFormat { IMPORT_JSON_LINES, IMPORT_CSV };

// Gets each record in file order with the line it starts on: the record
// built (and `refusal` null), or the refusal (and `record` null). Returns
// false to stop the reading.
using ImportVisit =
    std::function<bool(uint64_t line, const BuiltRecord* record, const FormRefusal* refusal)>;

// Reads `text` as the whole of a file of that format for a database of
// `layout` (a CSV file starts with its header row; a byte order mark before
// either form is skipped), its dates real ones on a clock `years_behind`
// years behind (record_form_build). A CSV file that cannot be read on past
// a fault ends with the refusal that says so.
void import_read_text(const RecordLayout& layout, ImportTextFormat format, std::string_view text,
                      int years_behind, const ImportVisit& visit);
