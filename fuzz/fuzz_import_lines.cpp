// quorin import's reading of JSON Lines and CSV over arbitrary text, in
// memory. The first input byte chooses the layout (its value modulo 3:
// download, e-mail, account), the form (the value divided by 3, modulo 2:
// JSON Lines, CSV) and the board's clock (divided by 6, modulo 2: right, or
// 28 years behind); the rest is the file. Every record taken is exported
// again in the same form (a CSV file with its header row) and read back: it
// must come back as the one record, with the same stored bytes and key, and
// the line made from its stored bytes must be the line of its form.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_form.h"
#include "records/records.h"
#include "store/record/record.h"
#include "tools/quorin/export.h"
#include "tools/quorin/import.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

const RecordLayout* const LAYOUTS[] = {&DOWNLOAD_LAYOUT, &EMAIL_LAYOUT, &ACCOUNT_LAYOUT};
// A file of many records is mostly the same work many times over.
constexpr int RECORDS_CHECKED = 8;

// The record exported in `format` and read back: the one record, the same.
void check_round_trip(const RecordLayout& layout, ImportTextFormat format, int years_behind,
                      const BuiltRecord& record) {
  static RecordForm form;
  static std::string text, line, scratch;
  record_form_of(layout, 0, record.key_text, record.bytes, record.length, years_behind, &form);
  text.clear();
  if (format == IMPORT_CSV) {
    export_csv_header(layout, &line);
    text += line;
    export_csv_row(form, false, &line, &scratch);
  } else {
    export_json_line(layout, form, &line);
  }
  text += line;
  // The export itself makes the line straight from the stored bytes.
  static std::vector<FormExtra> extras;
  static std::vector<char> made(export_line_room(layout, FORM_RECORD_BYTES_MAX));
  const StoredRecord stored{&layout, 0, record.key_text, record.bytes, record.length, years_behind};
  const char* end = export_line(stored, format == IMPORT_CSV ? LINE_CSV : LINE_JSON, &extras,
                                made.data());
  check(std::string_view(made.data(), static_cast<size_t>(end - made.data())) == line);
  int records = 0;
  import_read_text(layout, format, text, years_behind,
                   [&](uint64_t at, const BuiltRecord* back, const FormRefusal* refusal) {
                     ++records;
                     check(refusal == nullptr && back != nullptr);
                     check(at == (format == IMPORT_CSV ? 2u : 1u));
                     check(back->length == record.length);
                     check(std::memcmp(back->bytes, record.bytes, record.length) == 0);
                     check(std::strcmp(back->key_text, record.key_text) == 0);
                     return true;
                   });
  check(records == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const RecordLayout& layout = *LAYOUTS[data[0] % 3];
  const ImportTextFormat format = (data[0] / 3) % 2 == 0 ? IMPORT_JSON_LINES : IMPORT_CSV;
  const int years_behind = (data[0] / 6) % 2 == 0 ? 0 : 28;  // the board's clock
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Copied: the reading goes on into the same room for its next record.
  static auto kept = std::make_unique<BuiltRecord>();
  int taken = 0;
  uint64_t last_line = 0;
  import_read_text(layout, format, text, years_behind,
                   [&](uint64_t line, const BuiltRecord* record, const FormRefusal* refusal) {
                     // Exactly one of the two, and records in line order.
                     check((record == nullptr) != (refusal == nullptr));
                     check(line > last_line);
                     last_line = line;
                     if (record == nullptr) return true;
                     check(record->length >= 1 && record->length <= FORM_RECORD_BYTES_MAX);
                     check(strnlen(record->key_text, KEY_TEXT_BYTES) < KEY_TEXT_BYTES);
                     std::memcpy(kept.get(), record, sizeof *record);
                     check_round_trip(layout, format, years_behind, *kept);
                     return ++taken < RECORDS_CHECKED;
                   });
  return 0;
}
