// The accounts' and the mail's edits: each finds the records it changes by
// the index under the lock it keeps to the end (never holding the whole
// database), plans every write, checks them all, and only then writes them
// as one change.
#include "tools/quorin/board_edit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "calendar/calendar.h"
#include "config/catalogue.h"
#include "config/config_file.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/export.h"
#include "tools/quorin/nearest_name.h"
#include "records/record_form.h"

namespace {

constexpr int16_t EDIT_BUFFERS = 64;
// The largest length the record calls can express, since they take lengths as int16_t. A buffer of
// this size has room for any record they can return.
constexpr int16_t LONGEST_RECORD = 32767;
// Success is 1, not 0, so a status has to be compared with this and not tested for truth. Some
// other statuses, such as IX_AFTER_LAST, are ordinary answers and not faults.
constexpr int16_t RECORD_CALL_OK = 1;

// Used both to leave the field out of what is shown and to keep a newly set value out of the line
// that reports the change.
const char PASSWORD_FIELD[] = "password";

// The string is first made long enough for the worst case, every character taking
// CP437_UTF8_MAX_BYTES, and then cut to the length the conversion returns.
std::string utf8_of(const char* text, size_t length) {
  std::string out(length * CP437_UTF8_MAX_BYTES, '\0');
  out.resize(cp437_to_utf8(text, length, out.data()));
  return out;
}

// One index entry and its record, as read under the pair's lock.
struct Entry {
  // The key text and the record's position in the data file, as the index gave them. An update or
  // a delete hands this back to the record manager to say which entry is meant, so it must stay as
  // it was read.
  KeyBuffer key;
  std::vector<uint8_t> bytes;
};

// The pair, open and locked until it goes out of scope.
class OpenPair {
 public:
  // Keeps a reference to `pair` and not a copy, so the EditPair must outlive this object. A failed
  // open shows only in open(), which has to be asked before block, walk, keyed or at_position is
  // used.
  OpenPair(const EditPair& pair, RecordAccess access) : pair_(pair) {
    open_ = record_open_database(&block_, EDIT_BUFFERS, pair.index_path.c_str(),
                                 pair.data_path.c_str(), pair.program, access);
  }
  ~OpenPair() {
    // After a failed open there is nothing to close. After a good one, every early return of an
    // edit comes through here, so no edit has to close the pair itself.
    if (!open_) return;
    KeyBuffer key{};
    int16_t length = 0;
    record_call(RM_CLOSE, &block_, nullptr, &length, &key, 0);
    index_terminate();
  }
  // A copy would close the same database a second time from its own destructor.
  OpenPair(const OpenPair&) = delete;
  OpenPair& operator=(const OpenPair&) = delete;

  bool open() const { return open_; }
  PositionBlock* block() { return &block_; }
  const EditPair& pair() const { return pair_; }

  // Hands every entry to `visit` in index order, one at a time; false after
  // record_walk_finish said why the walk did not reach the end.
  bool walk(const std::function<void(const Entry&)>& visit) {
    Entry entry;
    // Grown to full size once, so that the assign made for each record reuses this storage.
    entry.bytes.resize(LONGEST_RECORD);
    std::vector<uint8_t> record(LONGEST_RECORD);
    RecordWalk walk{};
    KeyBuffer key{};
    int16_t length = LONGEST_RECORD;
    int16_t status = record_call(RM_GET_FIRST, &block_, record.data(), &length, &key, 0);
    // record_walk_advance is asked before the entry is handed over, so an entry it turns down
    // never reaches `visit`. However the loop ends, record_walk_finish gets the last status and
    // the state of the walk, from which it tells a complete walk from one cut short.
    while (status == RECORD_CALL_OK && record_walk_advance(&walk, key)) {
      entry.key = key;
      entry.bytes.assign(record.begin(), record.begin() + length);
      // The visitor sees an Entry that the next turn overwrites, so whatever it wants to keep it
      // must copy, as account_show does.
      visit(entry);
      // length works both ways: it goes in as the room in the buffer and comes back as the length
      // of the record. Without this reset, a record of 100 bytes would leave the next call room
      // for only 100.
      length = LONGEST_RECORD;
      status = record_call(RM_GET_NEXT, &block_, record.data(), &length, &key, 0);
    }
    return record_walk_finish(&block_, walk, status, pair_.program, pair_.index_path.c_str(),
                              pair_.data_path.c_str());
  }

  // Hands each entry filed under `key` (letter case folded, as the index
  // compares keys) to `visit` in index order, found by the index's search
  // and not by a walk, until `visit` returns false. False, with `message`,
  // when an entry under the key cannot be read.
  bool keyed(const std::string& key, const std::function<bool(const Entry&)>& visit,
             std::string* message) {
    KeyBuffer cursor{};
    // A name longer than a key can be is cut to fit, and the zeroed cursor supplies the
    // terminator. Names that differ only after the cut share a key, which is one reason
    // account_named compares the whole name again.
    const size_t key_length = std::min(key.size(), RECORD_KEY_BYTES - 1);
    std::memcpy(cursor.key_text, key.data(), key_length);
    std::vector<uint8_t> record(LONGEST_RECORD);
    Entry entry;
    RecordWalk walk{};
    int16_t length = LONGEST_RECORD;
    int16_t status =
        record_call(RM_GET_GREATER_OR_EQUAL, &block_, record.data(), &length, &cursor, 0);
    // The search lands on the first entry whose key is not below the one wanted, and equal keys
    // lie side by side, so the first different key ends the run. With entries JIM, JOE, JOE and
    // KIM, a search for JOE visits two entries and stops at KIM. A key that is not there ends at
    // once without a visit, which is still a success.
    while (status == RECORD_CALL_OK) {
      if (!record_keys_equal(cursor.key_text, std::strlen(cursor.key_text), key.data(),
                             key_length))
        return true;
      if (!record_walk_advance(&walk, cursor)) break;
      entry.key = cursor;
      entry.bytes.assign(record.begin(), record.begin() + length);
      if (!visit(entry)) return true;
      length = LONGEST_RECORD;
      status = record_call(RM_GET_NEXT, &block_, record.data(), &length, &cursor, 0);
    }
    // Running off the end of the index is the normal finish when the key wanted is the last one.
    // If the block lost its place, or the walk refused an entry, it is not known that every entry
    // was seen, so that counts as a failure.
    if (status == IX_AFTER_LAST && !block_.lost_place && !walk.refused) return true;
    *message = pair_.data_path + ": the records filed under '" + utf8_of(key.data(), key.size()) +
               "' cannot be read (record manager status " + std::to_string(status) +
               "; quorin check names the fault); nothing was changed";
    return false;
  }

  // The entry of the record at `position` in the data file, found by the
  // key its own bytes give: 1 found, 0 no entry leads there, -1 the index
  // cannot be searched (with `message`).
  int at_position(int64_t position, const RecordLayout& layout, Entry* entry,
                  std::string* message) {
    // An ID may be any 64-bit number, while the cursor holds 32 bits, so the range is checked
    // before the cast: 5000000000 would otherwise turn into position 705032704. A negative
    // data_end sets no upper bound here.
    if (position < 0 || position > INT32_MAX ||
        (block_.data_end >= 0 && position >= block_.data_end))
      return 0;
    std::vector<uint8_t> record(LONGEST_RECORD);
    KeyBuffer cursor{};
    cursor.record_position = static_cast<int32_t>(position);
    int16_t length = LONGEST_RECORD;
    // This first read goes by position alone and serves to get the bytes the key is made from. A
    // position where no record can be read is answered as no entry, not as a failure.
    if (record_call(RM_GET_DIRECT, &block_, record.data(), &length, &cursor, 0) !=
            RECORD_CALL_OK ||
        length < 1)
      return 0;
    record_key(layout, record.data(), static_cast<size_t>(length), cursor.key_text);
    // The cursor was in use by the read above, so the position is set again before the index is
    // asked for this key at this position. The second lookup decides the answer: a record whose
    // bytes are still in the data file but which no entry leads to gives 0.
    cursor.record_position = static_cast<int32_t>(position);
    length = LONGEST_RECORD;
    const int16_t status =
        record_call(RM_GET_ENTRY, &block_, record.data(), &length, &cursor, 0);
    if (status == IX_NOT_FOUND || status == IX_AFTER_LAST || status == IX_BEFORE_FIRST) return 0;
    if (status != RECORD_CALL_OK) {
      *message = pair_.data_path + ": the index cannot be searched (record manager status " +
                 std::to_string(status) + "; quorin check names the fault); nothing was changed";
      return -1;
    }
    entry->key = cursor;
    entry->bytes.assign(record.begin(), record.begin() + length);
    return 1;
  }

 private:
  const EditPair& pair_;
  PositionBlock block_{};
  bool open_ = false;
};

// The message may be empty: after a walk that failed, callers pass none, since record_walk_finish
// has already said why.
EditResult failed(const std::string& message) {
  EditResult result;
  result.status = EDIT_FAILED;
  result.message = message;
  return result;
}

EditResult refused(const std::string& message) {
  EditResult result;
  result.status = EDIT_REFUSED;
  result.message = message;
  return result;
}

// A name from the command line in the code page the records hold.
bool cp437_of(const std::string& utf8, std::string* out) {
  // Each character becomes one byte and takes at least one in UTF-8, so the input's length is room
  // enough. After a failure the string holds nothing of use, and callers refuse without reading
  // it.
  out->assign(utf8.size(), '\0');
  size_t length = 0, error_at = 0;
  if (utf8_to_cp437(utf8.data(), utf8.size(), out->data(), &length, &error_at) !=
      TEXT_CONVERTED)
    return false;
  out->resize(length);
  return true;
}

std::string text_of(const RecordLayout& layout, const std::vector<uint8_t>& bytes,
                    const char* field_name) {
  // The name must be one the layout has, since the pointer is used without a test for null; the
  // same holds for integer_of. Callers pass fixed names, while a name typed by the user goes
  // through assign_fields, which does test it.
  const RecordField& field = *layout_field(layout, field_name);
  char text[FORM_RECORD_BYTES_MAX + 1];
  const size_t length = field_text(bytes.data(), bytes.size(), field, text);
  return std::string(text, length);
}

int32_t integer_of(const RecordLayout& layout, const std::vector<uint8_t>& bytes,
                   const char* field_name) {
  return field_integer(bytes.data(), bytes.size(), *layout_field(layout, field_name));
}

bool same_name(const std::string& a, const std::string& b) {
  // The same comparison that keyed applies to keys, so a name and the key it is filed under fold
  // letter case alike.
  return record_keys_equal(a.data(), a.size(), b.data(), b.size());
}

std::string date_of(uint16_t day, int years_behind) {
  // A stored day of 0 stands for no date and is not handed on to be turned into one.
  if (day < 1) return "no date";
  return clock_iso_date(day, years_behind);
}

// --- Forms ---------------------------------------------------------------------------

// The export's form of a record, and the layout it is written by: without
// the password field (and its extra) unless passwords are shown.
struct ShownForm {
  // Once the password is left out, layout.fields points into this vector. A ShownForm must
  // therefore be used where it was filled: the layout of a copy would still lead into the fields
  // of the first one.
  std::vector<RecordField> fields;
  RecordLayout layout;
  RecordForm form;
};

void shown_form(const RecordLayout& layout, const Entry& entry, int years_behind,
                bool show_passwords, ShownForm* shown) {
  record_form_of(layout, entry.key.record_position, entry.key.key_text, entry.bytes.data(),
                 entry.bytes.size(), years_behind, &shown->form);
  shown->layout = layout;
  // Null either because passwords are to be shown or because the layout has no such field. In both
  // cases the form and the layout's own field table are used as they are.
  const RecordField* password = show_passwords ? nullptr : layout_field(layout, PASSWORD_FIELD);
  if (password == nullptr) return;
  shown->fields.clear();
  std::vector<FormValue> values;
  // Fields and values are matched by index, so both lists are rebuilt in step. If field 2 of 5 is
  // left out, the old field 3 becomes field 2, and its value has to move with it.
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    if (&layout.fields[i] == password) continue;
    shown->fields.push_back(layout.fields[i]);
    values.push_back(shown->form.values[i]);
  }
  shown->form.values = std::move(values);
  // Extras carry the name of their field instead of going by index, so they need a pass of their
  // own.
  std::erase_if(shown->form.extras,
                [](const FormExtra& extra) { return extra.name == PASSWORD_FIELD; });
  shown->layout.fields = shown->fields.data();
  shown->layout.field_count = static_cast<uint16_t>(shown->fields.size());
}

void append_json(const RecordLayout& layout, const Entry& entry, int years_behind,
                 bool show_passwords, std::string* out) {
  ShownForm shown;
  shown_form(layout, entry, years_behind, show_passwords, &shown);
  std::string line;
  export_json_line(shown.layout, shown.form, &line);
  out->append(line);
}

// "name: value" for each field but the host's own bytes.
void append_fields(const RecordLayout& layout, const Entry& entry, int years_behind,
                   bool show_passwords, std::string* out) {
  ShownForm shown;
  shown_form(layout, entry, years_behind, show_passwords, &shown);
  out->append("position: " + std::to_string(entry.key.record_position) + "\n");
  for (uint16_t i = 0; i < shown.layout.field_count; ++i) {
    const RecordField& field = shown.layout.fields[i];
    if (field.type == RF_BYTES) continue;
    const FormValue& value = shown.form.values[i];
    out->append(field.name);
    out->append(":");
    if (value.kind == FORM_INTEGER) out->append(" " + std::to_string(value.integer));
    if (value.kind == FORM_TEXT && !value.text.empty()) out->append(" " + value.text);
    // Fields are told apart by address, so the lookup has to be made in the shown layout: after
    // the password is left out, its fields are copies, and their addresses are not those in the
    // full layout.
    if (&field == layout_field(shown.layout, "computer_type"))
      out->append(std::string(" (") + computer_type_name(static_cast<uint8_t>(value.integer)) +
                  ")");
    out->append("\n");
  }
}

// --- Changes -------------------------------------------------------------------------

enum ActionKind { ACTION_UPDATE, ACTION_INSERT, ACTION_DELETE };

// One planned write. An edit fills its whole list before run_change sees any of it, so a name
// refused as the last of five leaves the other four accounts untouched.
struct Action {
  ActionKind kind;
  KeyBuffer key;               // the entry changed (for an insert, its new key)
  std::vector<uint8_t> bytes;  // the record to write (update, insert)
  std::string said;            // the line a report gives it
};

// Runs the actions as one change; on any failure rolls it back.
bool run_change(PositionBlock* block, std::vector<Action>& actions, std::string* message) {
  if (record_change_begin(block) != 1) {
    *message = std::string("cannot begin the change: ") + record_change_failure(block);
    return false;
  }
  // A delete reads a record back into the buffer it is given, and the action's own bytes are
  // empty, so it gets this one of full size.
  std::vector<uint8_t> scratch(LONGEST_RECORD);
  for (Action& action : actions) {
    // Update and insert pass the record's true length, which must not exceed LONGEST_RECORD; a
    // delete replaces it with the room in the scratch buffer.
    int16_t length = static_cast<int16_t>(action.bytes.size());
    int16_t status = 0;
    bool done = false;
    switch (action.kind) {
      case ACTION_UPDATE:
        status = record_call(RM_UPDATE, block, action.bytes.data(), &length, &action.key, 0);
        done = status == RECORD_CALL_OK;
        break;
      case ACTION_INSERT:
        status = record_call(RM_INSERT, block, action.bytes.data(), &length, &action.key, 0);
        done = status == RECORD_CALL_OK;
        break;
      case ACTION_DELETE:
        // The status is the read of the record after the one removed: the
        // entry was there unless it says the entry was not found.
        length = LONGEST_RECORD;
        status = record_call(RM_DELETE, block, scratch.data(), &length, &action.key, 0);
        done = status == RECORD_CALL_OK || status == IX_AFTER_LAST;
        break;
    }
    if (!done) {
      // Copied before the rollback, so that the message tells of the call that failed and not of
      // anything the rollback does after it.
      const std::string reason = record_change_failure(block);
      record_change_rollback(block);
      *message = "cannot write the change (record manager status " + std::to_string(status) +
                 (reason.empty() ? "" : ": " + reason) + "); nothing was changed";
      return false;
    }
  }
  if (record_change_commit(block) != 1) {
    *message = std::string("cannot commit the change: ") + record_change_failure(block) +
               "; nothing was changed";
    return false;
  }
  return true;
}

// What a change says of itself: the lines of its first records (one more
// than are ever listed, which tells that they are not) and the count of
// each kind, so that a change of any size is said in bounded memory.
struct ChangeReport {
  // Indexed by ActionKind: the order of the enum, these counts and the words in report_change have
  // to agree.
  long counts[3] = {0, 0, 0};
  std::vector<std::string> lines;
};

// Every record is counted, but only the first EDIT_RECORDS_LISTED_MAX + 1 leave a line. Were the
// maximum 20, the record numbered 22 would only be counted, and report_change would print lines
// for up to 20 records and counts from 21 on, so it never prints a list that lacks some of its
// records.
void report_record(ChangeReport* report, ActionKind kind, const std::string& said) {
  ++report->counts[kind];
  if (static_cast<long>(report->lines.size()) <= EDIT_RECORDS_LISTED_MAX)
    report->lines.push_back(said);
}

// Standard output: to the pair's sink as it is made, or into the result.
void put(const EditPair& pair, EditResult* result, std::string_view text) {
  // With a sink the text is gone as soon as it is made, so a long listing need not be held in
  // memory, but what was put out cannot be taken back if a later step fails.
  if (pair.output) {
    pair.output(text);
  } else {
    result->output.append(text);
  }
}

// Says what the change did, or would do: record by record, or by counts.
void report_change(const EditPair& pair, const ChangeReport& report, bool dry_run,
                   EditResult* result) {
  // Set in a dry run as well, where it is the number of records that would change.
  result->records_changed = report.counts[0] + report.counts[1] + report.counts[2];
  const std::string lead = dry_run ? "would " : "";
  if (result->records_changed <= EDIT_RECORDS_LISTED_MAX) {
    for (const std::string& line : report.lines) put(pair, result, lead + line + "\n");
  } else {
    const char* words[3] = {"update", "add", "delete"};
    for (int kind = 0; kind < 3; ++kind)
      if (report.counts[kind] > 0)
        put(pair, result,
            lead + words[kind] + " " + std::to_string(report.counts[kind]) + " records\n");
  }
  if (dry_run) put(pair, result, "dry run: nothing was written\n");
}

// Writes the actions as one change (unless a dry run) and says what they
// did, or would do.
EditResult carry_out(OpenPair& open, std::vector<Action>& actions, const ChangeReport& report,
                     bool dry_run) {
  EditResult result;
  // The report is made only after the change has been committed, so a change that failed prints
  // none of its lines. With no actions there is no change to begin. The dry run of a purge comes
  // here with an empty list and a full report.
  if (!dry_run && !actions.empty()) {
    std::string message;
    if (!run_change(open.block(), actions, &message)) return failed(message);
  }
  report_change(open.pair(), report, dry_run, &result);
  return result;
}

EditResult carry_out(OpenPair& open, std::vector<Action>& actions, bool dry_run) {
  // For edits whose actions carry their own lines. mail_purge gathers its report during the walk
  // and calls the other form directly.
  ChangeReport report;
  for (const Action& action : actions) report_record(&report, action.kind, action.said);
  return carry_out(open, actions, report, dry_run);
}

// --- Account values ------------------------------------------------------------------

// The computer type's value from its name (the whole name or the start of
// exactly one, letter case folded), the bits above the type kept.
bool computer_type_by_name(const std::string& text, uint8_t old_byte, int64_t* value) {
  int found = -1;
  for (int type = 0; type <= 8; ++type) {
    const std::string name = computer_type_name(static_cast<uint8_t>(type));
    // A text longer than the name cannot be the start of it, and skipping it here keeps name[i]
    // below within the name.
    if (text.size() > name.size()) continue;
    bool starts = true;
    for (size_t i = 0; i < text.size() && starts; ++i)
      starts = std::tolower(static_cast<unsigned char>(text[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
    if (!starts) continue;
    // A full match ends the search, so a name that is also the start of a later one is not refused
    // as standing for two.
    if (text.size() == name.size()) {
      found = type;
      break;
    }
    if (found >= 0) return false;  // the start of two names
    found = type;
  }
  // An empty text is the start of every name and so picks none. The type found, 0 to 8, fills the
  // low four bits and the old byte supplies the rest: 0x23 with type 5 becomes 0x25.
  if (found < 0 || text.empty()) return false;
  *value = (old_byte & 0xF0) | found;
  return true;
}

std::string computer_type_names() {
  std::string names;
  for (int type = 0; type <= 8; ++type) {
    if (type > 0) names += ", ";
    names += std::to_string(type) + " " + computer_type_name(static_cast<uint8_t>(type));
  }
  return names;
}

// The record `old` with the assignments made, built and checked as an
// import builds a record; only the bytes of the fields assigned change (a
// text's characters and its terminator).
bool assign_fields(const RecordLayout& layout, const Entry& old,
                   const std::vector<FieldAssignment>& assignments, int years_behind,
                   bool key_allowed, std::vector<uint8_t>* bytes, std::string* message) {
  // The form starts from the whole old record, so the fields not assigned take part in the build
  // with the values they have.
  RecordForm form;
  record_form_of(layout, old.key.record_position, old.key.key_text, old.bytes.data(),
                 old.bytes.size(), years_behind, &form);
  std::vector<const RecordField*> assigned;
  for (const FieldAssignment& assignment : assignments) {
    const RecordField* field = layout_field(layout, assignment.field.c_str());
    if (field == nullptr) {
      *message = assignment.field + ": is no field of the " + layout.name +
                 " layout (quorin export names them)";
      return false;
    }
    // layout_field returns a pointer into layout.fields, so the difference is the field's index,
    // which is also its index in form.values.
    const size_t at = static_cast<size_t>(field - layout.fields);
    // A key changed in place would leave the record filed under the old one. Only account_rename
    // allows it, because it removes the old entry and inserts the record under its new key.
    if (at == layout.key_field && !key_allowed) {
      *message = assignment.field + ": is the record's key; rename changes it";
      return false;
    }
    FormRefusal refusal;
    FormValue value;
    int64_t by_name = 0;
    // A number goes on to the ordinary check below, and only other text is tried as the name of a
    // type. The bits above the type come from the form, so an earlier assignment to this field in
    // the same command is taken into account.
    if (std::strcmp(field->name, "computer_type") == 0 &&
        !record_form_whole_number(assignment.value, &by_name)) {
      if (!computer_type_by_name(assignment.value,
                                 static_cast<uint8_t>(form.values[at].integer), &by_name)) {
        *message = assignment.field + ": takes a number 0 to 255 or a type's name: " +
                   computer_type_names();
        return false;
      }
      value.kind = FORM_INTEGER;
      value.integer = by_name;
    } else if (!record_form_typed_value(*field, assignment.value, &value, &refusal)) {
      *message = refusal.field + ": " + refusal.reason;
      return false;
    }
    // When a field is given twice, the later value wins. The field is then listed twice in
    // `assigned`, which only copies the same bytes again.
    form.values[at] = value;
    // What lies after a text's old terminator stays as it is in the record;
    // the form need not describe it.
    std::erase_if(form.extras, [&](const FormExtra& extra) { return extra.name == field->name; });
    assigned.push_back(field);
  }
  auto built = std::make_unique<BuiltRecord>();
  FormRefusal refusal;
  // The form is built and checked as a whole record, but of the bytes built only those of the
  // assigned fields are used below.
  if (!record_form_build(layout, form, years_behind, built.get(), &refusal)) {
    *message = refusal.field.empty() ? refusal.reason : refusal.field + ": " + refusal.reason;
    return false;
  }
  *bytes = old.bytes;
  // A record stored shorter than the layout is filled up with zeros so that every field has a
  // place to be copied to. A longer one keeps its tail.
  bytes->resize(std::max<size_t>(bytes->size(), layout.record_bytes), 0);
  for (const RecordField* field : assigned) {
    // A text copies its characters and one terminator. NEW written over OLDNAME changes four bytes
    // and leaves AME behind the terminator as it was. The limit of field->size is for a text that
    // fills its field, where there is no room for a terminator.
    size_t count = field->size;
    if (field->type == RF_TEXT)
      count = std::min<size_t>(field->size,
                               field_length(built->bytes, built->length, field->offset,
                                            field->size) + 1);
    std::memcpy(bytes->data() + field->offset, built->bytes + field->offset, count);
  }
  return true;
}

// The first account named `name` (letter case folded) in index order,
// found by the index: 1 found, in *entry; 0 none; -1 when the entries under
// its key cannot be read, with `message`.
int account_named(OpenPair& open, const std::string& name, Entry* entry, std::string* message) {
  // For the visitor, true asks for the next entry under the key and false ends the search. An
  // entry can share the key without having the name, so the name in the record decides.
  int found = 0;
  const bool read = open.keyed(name, [&](const Entry& candidate) {
    if (!same_name(text_of(ACCOUNT_LAYOUT, candidate.bytes, "user_name"), name)) return true;
    *entry = candidate;
    found = 1;
    return false;
  }, message);
  return read ? found : -1;
}

bool same_entry(const Entry& a, const Entry& b) {
  // Several entries may share a key, so the position is compared as well.
  return a.key.record_position == b.key.record_position &&
         std::strcmp(a.key.key_text, b.key.key_text) == 0;
}

// The name given, in code page 437, checked to be one an account can have.
bool account_name_of(const char* given, std::string* name, std::string* message) {
  // A missing operand arrives as null and is refused like an empty name, before anything is
  // opened.
  if (given == nullptr || *given == '\0') {
    *message = "user_name: an account needs a name";
    return false;
  }
  if (!cp437_of(given, name)) {
    *message = std::string("user_name: '") + given +
               "' has a character code page 437 has no byte for";
    return false;
  }
  // A name may fill its field to the last byte here, so that an account stored that way can still
  // be found. New names meet the stricter rule, which leaves room for the terminator, in
  // record_form_typed_value.
  if (name->size() > AC_USER_NAME_SIZE) {
    *message = std::string("user_name: '") + given + "' is longer than its " +
               std::to_string(AC_USER_NAME_SIZE) + " characters";
    return false;
  }
  return true;
}

std::string shown_name(const std::string& cp437) { return utf8_of(cp437.data(), cp437.size()); }

// Whether every entry is an account record sound under its key; a change
// on a database that is not is refused (quorin check says what is wrong).
bool records_sound(const RecordLayout& layout, const std::vector<Entry>& entries,
                   std::string* message) {
  for (const Entry& entry : entries) {
    // The callers pass only the entry they are about to change, so an unsound record elsewhere in
    // the database does not stop them.
    if (record_soundness(layout, entry.bytes.data(), entry.bytes.size(), entry.key.key_text,
                         std::strlen(entry.key.key_text)) != RECORD_SOUND) {
      *message = "the record at " + std::to_string(entry.key.record_position) +
                 " is not sound (quorin check names the fault); nothing was changed";
      return false;
    }
  }
  return true;
}

KeyBuffer key_of(const RecordLayout& layout, const std::vector<uint8_t>& bytes) {
  // The position stays zero: this key is for a record that is yet to be inserted and has no place
  // in the data file.
  KeyBuffer key{};
  record_key(layout, bytes.data(), bytes.size(), key.key_text);
  return key;
}

// Opens the pair for reading only, to walk it.
EditResult open_to_walk(const EditPair& pair, std::unique_ptr<OpenPair>* open) {
  *open = std::make_unique<OpenPair>(pair, RECORD_READ_ONLY);
  // The OpenPair is handed over even when it did not open, so callers go by the status and return;
  // its destructor then has nothing to do.
  if (!(*open)->open()) return failed("");
  return EditResult();
}

// Opens the pair for the change (read-only for a dry run).
EditResult open_for_change(const EditPair& pair, bool dry_run, std::unique_ptr<OpenPair>* open) {
  *open = std::make_unique<OpenPair>(pair, dry_run ? RECORD_READ_ONLY : RECORD_READ_WRITE);
  if (!(*open)->open()) return failed("");
  return EditResult();
}

}  // namespace

// --- Accounts ----------------------------------------------------------------------

bool account_name_matches(const char* pattern, const char* name) {
  return name_matches_pattern(pattern, name);
}

bool field_assignment_parse(const std::string& text, FieldAssignment* assignment) {
  // The split is at the first equals sign, so a value may contain more of them: comment=a=b gives
  // the field comment and the value a=b. A text that begins with the sign names no field and
  // fails, while one that ends with it assigns an empty value.
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  assignment->field = text.substr(0, equals);
  assignment->value = text.substr(equals + 1);
  return true;
}

EditResult account_list(const EditPair& pair, const char* pattern,
                        const AccountShowOptions& options) {
  // Converted first because the match is made against the bytes the records hold. A null pattern
  // and an empty one both leave this empty, which lists every account.
  std::string wanted;
  if (pattern != nullptr && !cp437_of(pattern, &wanted))
    return refused(std::string("'") + pattern + "' has a character code page 437 has no byte for");
  std::unique_ptr<OpenPair> open;
  EditResult result = open_to_walk(pair, &open);
  if (result.status != EDIT_DONE) return result;
  std::string line;
  const bool whole = open->walk([&](const Entry& entry) {
    const std::string name = text_of(ACCOUNT_LAYOUT, entry.bytes, "user_name");
    if (!wanted.empty() && !name_matches_pattern(wanted, name)) return;
    line.clear();
    if (options.json) {
      append_json(ACCOUNT_LAYOUT, entry, pair.years_behind, options.show_passwords, &line);
      put(pair, &result, line);
      return;
    }
    char figures[160];
    std::snprintf(figures, sizeof figures, "  level %d  last logon %s  logons %d",
                  integer_of(ACCOUNT_LAYOUT, entry.bytes, "access_level"),
                  date_of(static_cast<uint16_t>(
                              integer_of(ACCOUNT_LAYOUT, entry.bytes, "last_logon_date")),
                          pair.years_behind)
                      .c_str(),
                  integer_of(ACCOUNT_LAYOUT, entry.bytes, "total_logons"));
    line = shown_name(name) + figures;
    if (options.show_passwords)
      line += "  password " + shown_name(text_of(ACCOUNT_LAYOUT, entry.bytes, PASSWORD_FIELD));
    line += "\n";
    put(pair, &result, line);
  });
  // The lines already put out stay, so the status is what tells that the list is not complete.
  if (!whole) result.status = EDIT_FAILED;
  return result;
}

EditResult account_show(const EditPair& pair, const char* name,
                        const AccountShowOptions& options) {
  std::string wanted, message;
  if (!account_name_of(name, &wanted, &message)) return refused(message);
  std::unique_ptr<OpenPair> open;
  EditResult result = open_to_walk(pair, &open);
  if (result.status != EDIT_DONE) return result;
  std::vector<Entry> found;
  // A walk compares the name in each record, so an account filed under a wrong key is still shown,
  // where the search in account_named would miss it. The walk goes on to the end after a match, so
  // a fault further along the index still fails the command.
  const bool whole = open->walk([&](const Entry& entry) {
    if (found.empty() && same_name(text_of(ACCOUNT_LAYOUT, entry.bytes, "user_name"), wanted))
      found.push_back(entry);
  });
  if (!whole) return failed("");
  if (found.empty()) return refused(std::string("no account is named '") + name + "'");
  std::string text;
  if (options.json) {
    append_json(ACCOUNT_LAYOUT, found[0], pair.years_behind, options.show_passwords, &text);
  } else {
    append_fields(ACCOUNT_LAYOUT, found[0], pair.years_behind, options.show_passwords, &text);
  }
  put(pair, &result, text);
  return result;
}

EditResult account_set(const EditPair& pair, const char* name,
                       const std::vector<FieldAssignment>& assignments, bool dry_run) {
  std::string wanted, message;
  if (!account_name_of(name, &wanted, &message)) return refused(message);
  if (assignments.empty()) return refused("set needs at least one FIELD=VALUE");
  std::unique_ptr<OpenPair> open;
  EditResult result = open_for_change(pair, dry_run, &open);
  if (result.status != EDIT_DONE) return result;
  Entry entry;
  const int found = account_named(*open, wanted, &entry, &message);
  if (found < 0) return failed(message);
  if (found == 0) return refused(std::string("no account is named '") + name + "'");
  // The new record is built on the bytes of the old one, so these are checked before assign_fields
  // uses them.
  if (!records_sound(ACCOUNT_LAYOUT, {entry}, &message)) return refused(message);
  // The entry's key goes back just as it was read. That is right only because assign_fields is
  // told not to allow the key field, so the record stays filed where it was.
  Action action{ACTION_UPDATE, entry.key, {}, ""};
  if (!assign_fields(ACCOUNT_LAYOUT, entry, assignments, pair.years_behind, false,
                     &action.bytes, &message))
    return refused(message);
  // Gives, for example, "update account JOE: access_level=5, password changed": each assignment
  // adds a space and its text, and all but the last add a comma.
  action.said = "update account " + shown_name(wanted) + ":";
  for (const FieldAssignment& assignment : assignments) {
    if (assignment.field == PASSWORD_FIELD) {
      action.said += " password changed";
    } else {
      action.said += " " + assignment.field + "=" + assignment.value;
    }
    if (&assignment != &assignments.back()) action.said += ",";
  }
  std::vector<Action> actions;
  actions.push_back(std::move(action));
  return carry_out(*open, actions, dry_run);
}

bool new_account_defaults_load(NewAccountDefaults* defaults, std::string* message) {
  auto config = std::make_unique<ConfigData>();
  char reason[200] = "";
  if (load_config(config.get(), reason, sizeof reason) != 1) {
    *message = reason;
    return false;
  }
  const Setting* level = find_setting("new_account_time_level");
  const Setting* prefix = find_setting("account_prefix");
  if (level == nullptr || prefix == nullptr) {
    *message = "tarnex.dat's settings for new accounts are not in the catalogue";
    return false;
  }
  // The low byte comes first: the bytes 0x40 0x9C make 40000, which is stored as -25536.
  const uint8_t* level_bytes = setting_bytes(*level, config.get());
  // The setting is unsigned and the account's field signed, both of 16
  // bits: the host copies the two bytes, so a level above 32767 is stored
  // as the negative number of the same bits, never refused.
  defaults->access_level = static_cast<int16_t>(level_bytes[0] | (level_bytes[1] << 8));
  const uint8_t* prefix_bytes = setting_bytes(*prefix, config.get());
  // The prefix may fill its field without a terminator, so its end is looked for only within the
  // field's size.
  const size_t size = prefix->field->size;
  defaults->account_prefix.assign(reinterpret_cast<const char*>(prefix_bytes),
                                  strnlen(reinterpret_cast<const char*>(prefix_bytes), size));
  return true;
}

bool board_today(int years_behind, uint16_t* day, std::string* message) {
  int year = 0, month = 0, date = 0;
  dos_get_date(&year, &month, &date);
  // `day` may be used only when this gives STORED_DAY. For any other outcome the message names the
  // date and why it cannot be stored.
  const StoredDayOutcome outcome = calendar_stored_day(year, month, date, years_behind, day);
  if (outcome == STORED_DAY) return true;
  char today[16];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", year, month, date);
  *message = std::string("today, ") + today + ", " + clock_date_refusal(outcome, years_behind);
  return false;
}

EditResult account_add(const EditPair& pair, const char* name,
                       const std::vector<FieldAssignment>& assignments,
                       const NewAccountDefaults& defaults, uint16_t today, bool dry_run) {
  std::string wanted, message;
  if (!account_name_of(name, &wanted, &message)) return refused(message);
  // A new name, as any text typed, leaves room for its terminator.
  FormValue typed;
  FormRefusal refusal;
  // Only the refusal matters here; the typed value itself is not used. Coming before the open, it
  // turns down a name that is too long without taking a lock.
  if (!record_form_typed_value(*layout_field(ACCOUNT_LAYOUT, "user_name"), name, &typed,
                               &refusal))
    return refused(refusal.field + ": " + refusal.reason);
  std::unique_ptr<OpenPair> open;
  EditResult result = open_for_change(pair, dry_run, &open);
  if (result.status != EDIT_DONE) return result;
  Entry other;
  const int found = account_named(*open, wanted, &other, &message);
  if (found < 0) return failed(message);
  if (found > 0) return refused(std::string("an account named '") + name + "' exists");

  // The new record: zero, then what a new account is given, then what the
  // command line gives; all checked as any other assignment is.
  Entry blank{};
  // The record has its full size from the start, so the name and the creation date can be written
  // straight into their places. account_name_of has already limited the name to the size of its
  // field.
  blank.bytes.assign(AC_RECORD_BYTES, 0);
  std::memcpy(blank.bytes.data() + AC_USER_NAME_AT, wanted.data(), wanted.size());
  // assign_fields makes its form from the key as well as the bytes, so the blank record needs the
  // key its name gives.
  blank.key = key_of(ACCOUNT_LAYOUT, blank.bytes);
  std::vector<FieldAssignment> given = {
      {"access_level", std::to_string(defaults.access_level)},
      {"account_number", shown_name(defaults.account_prefix)},
  };
  std::vector<uint8_t> bytes;
  // The defaults and the command line go through separate passes so that each is blamed for its
  // own values: a bad default is a failure of tarnex.dat, a bad FIELD=VALUE a refusal. The blank
  // record holds no dates yet, so this pass gives 0 for years_behind.
  if (!assign_fields(ACCOUNT_LAYOUT, blank, given, 0, false, &bytes, &message))
    return failed("tarnex.dat's " + message);
  // `today` is already a stored day and needs no conversion. It is set before the second pass, so
  // a creation_date given on the command line replaces it.
  field_set_integer(bytes.data(), *layout_field(ACCOUNT_LAYOUT, "creation_date"), today);
  // The second pass starts from these bytes, and without it they are the record as inserted.
  blank.bytes = bytes;
  if (!assignments.empty() &&
      !assign_fields(ACCOUNT_LAYOUT, blank, assignments, pair.years_behind, false, &bytes,
                     &message))
    return refused(message);
  Action action{ACTION_INSERT, key_of(ACCOUNT_LAYOUT, bytes), bytes,
                "add account " + shown_name(wanted)};
  std::vector<Action> actions;
  actions.push_back(std::move(action));
  return carry_out(*open, actions, dry_run);
}

EditResult account_delete(const EditPair& pair, const std::vector<std::string>& names,
                          bool dry_run) {
  if (names.empty()) return refused("delete needs at least one NAME");
  std::vector<std::string> wanted(names.size());
  std::string message;
  // All the names are checked before the pair is opened, so a bad one ends the command without a
  // lock being taken.
  for (size_t i = 0; i < names.size(); ++i)
    if (!account_name_of(names[i].c_str(), &wanted[i], &message)) return refused(message);
  std::unique_ptr<OpenPair> open;
  EditResult result = open_for_change(pair, dry_run, &open);
  if (result.status != EDIT_DONE) return result;
  std::vector<Action> actions;
  std::vector<Entry> taken;
  for (size_t i = 0; i < names.size(); ++i) {
    Entry entry;
    const int found = account_named(*open, wanted[i], &entry, &message);
    if (found < 0) return failed(message);
    if (found == 0) return refused("no account is named '" + names[i] + "'");
    // Names are compared by the entry they lead to: joe and JOE find the same account and make one
    // delete. A second delete of an entry already gone would fail and roll back the whole change.
    if (std::any_of(taken.begin(), taken.end(),
                    [&](const Entry& earlier) { return same_entry(earlier, entry); }))
      continue;
    taken.push_back(entry);
    actions.push_back({ACTION_DELETE, entry.key, {}, "delete account " + shown_name(wanted[i])});
  }
  return carry_out(*open, actions, dry_run);
}

EditResult account_rename(const EditPair& pair, const char* old_name, const char* new_name,
                          bool dry_run) {
  std::string old_wanted, new_wanted, message;
  if (!account_name_of(old_name, &old_wanted, &message) ||
      !account_name_of(new_name, &new_wanted, &message))
    return refused(message);
  std::unique_ptr<OpenPair> open;
  EditResult result = open_for_change(pair, dry_run, &open);
  if (result.status != EDIT_DONE) return result;
  Entry entry, other;
  int found = account_named(*open, old_wanted, &entry, &message);
  if (found < 0) return failed(message);
  if (found == 0) return refused(std::string("no account is named '") + old_name + "'");
  found = account_named(*open, new_wanted, &other, &message);
  if (found < 0) return failed(message);
  // When only the letter case changes, as from joe to JOE, the search for the new name finds the
  // account itself. That is no clash, so only a different entry is refused.
  if (found > 0 && !same_entry(other, entry))
    return refused(std::string("an account named '") + new_name + "' exists");
  if (!records_sound(ACCOUNT_LAYOUT, {entry}, &message)) return refused(message);
  std::vector<uint8_t> bytes;
  if (!assign_fields(ACCOUNT_LAYOUT, entry, {{"user_name", new_name}}, pair.years_behind, true,
                     &bytes, &message))
    return refused(message);
  std::vector<Action> actions;
  // A new name means a new key, so the record cannot simply be updated where it is: its entry is
  // removed and the whole record is inserted under the new key. Both steps belong to one change,
  // so if the insert fails, the rollback undoes the removal too.
  actions.push_back({ACTION_DELETE, entry.key, {},
                     "remove the entry of " + shown_name(old_wanted) + " at " +
                         std::to_string(entry.key.record_position)});
  actions.push_back({ACTION_INSERT, key_of(ACCOUNT_LAYOUT, bytes), bytes,
                     "store the account again as " + shown_name(new_wanted)});
  return carry_out(*open, actions, dry_run);
}

// --- Mail --------------------------------------------------------------------------

namespace {

bool mail_taken(const Entry& entry, const MailFilter& filter, const std::string& to,
                const std::string& from) {
  // All the conditions must hold together, and an empty name sets none. new_only and read_only
  // given together take no message at all.
  if (!to.empty() && !same_name(text_of(EMAIL_LAYOUT, entry.bytes, "recipient"), to))
    return false;
  if (!from.empty() && !same_name(text_of(EMAIL_LAYOUT, entry.bytes, "sender"), from))
    return false;
  const bool unread = integer_of(EMAIL_LAYOUT, entry.bytes, "new_mail") != 0;
  if (filter.new_only && !unread) return false;
  if (filter.read_only && unread) return false;
  return true;
}

std::string mail_line(const Entry& entry, int years_behind) {
  const std::vector<uint8_t>& bytes = entry.bytes;
  char time[FORM_TIME_BYTES_MAX + 1] = "";
  // The time is written into the buffer, and the length returned is where its terminator goes.
  time[record_form_time(static_cast<uint16_t>(integer_of(EMAIL_LAYOUT, bytes, "time_sent")),
                        time)] = '\0';
  const std::string sender = text_of(EMAIL_LAYOUT, bytes, "sender");
  const std::string recipient = text_of(EMAIL_LAYOUT, bytes, "recipient");
  const std::string subject = text_of(EMAIL_LAYOUT, bytes, "subject");
  // The line begins with the record's position, which is the ID that mail_show and mail_delete
  // take. "new " has a space at its end so that both states are four characters wide.
  return std::to_string(entry.key.record_position) + "  " +
         date_of(static_cast<uint16_t>(integer_of(EMAIL_LAYOUT, bytes, "date_sent")),
                 years_behind) +
         " " + time + "  " +
         (integer_of(EMAIL_LAYOUT, bytes, "new_mail") != 0 ? "new " : "read") + "  " +
         shown_name(sender) + " -> " + shown_name(recipient) + "  " + shown_name(subject) + "\n";
}

bool names_of(const MailFilter& filter, std::string* to, std::string* from,
              std::string* message) {
  // A name that was not given converts to an empty one, which mail_taken reads as no condition.
  if (!cp437_of(filter.to, to) || !cp437_of(filter.from, from)) {
    *message = "a name given has a character code page 437 has no byte for";
    return false;
  }
  return true;
}

std::string message_said(const char* verb, const Entry& entry) {
  return std::string(verb) + " message " + std::to_string(entry.key.record_position) + " to " +
         shown_name(text_of(EMAIL_LAYOUT, entry.bytes, "recipient")) + " from " +
         shown_name(text_of(EMAIL_LAYOUT, entry.bytes, "sender"));
}

}  // namespace

EditResult mail_list(const EditPair& pair, const MailFilter& filter, bool json) {
  std::string to, from, message;
  if (!names_of(filter, &to, &from, &message)) return refused(message);
  std::unique_ptr<OpenPair> open;
  EditResult result = open_to_walk(pair, &open);
  if (result.status != EDIT_DONE) return result;
  std::string line;
  const bool whole = open->walk([&](const Entry& entry) {
    if (!mail_taken(entry, filter, to, from)) return;
    if (json) {
      line.clear();
      append_json(EMAIL_LAYOUT, entry, pair.years_behind, false, &line);
    } else {
      line = mail_line(entry, pair.years_behind);
    }
    put(pair, &result, line);
  });
  // As in account_list, messages already listed stay listed, and only the status marks the list as
  // cut short.
  if (!whole) result.status = EDIT_FAILED;
  return result;
}

EditResult mail_show(const EditPair& pair, int64_t id, bool json) {
  std::unique_ptr<OpenPair> open;
  EditResult result = open_to_walk(pair, &open);
  if (result.status != EDIT_DONE) return result;
  std::vector<Entry> found;
  const bool whole = open->walk([&](const Entry& entry) {
    // The comparison is made in 64 bits, so an ID too large for a position matches nothing instead
    // of being cut down to some other message.
    if (found.empty() && entry.key.record_position == id) found.push_back(entry);
  });
  if (!whole) return failed("");
  if (found.empty()) return refused("no message is at " + std::to_string(id));
  const Entry& entry = found[0];
  std::string text;
  if (json) {
    append_json(EMAIL_LAYOUT, entry, pair.years_behind, false, &text);
    put(pair, &result, text);
    return result;
  }
  text = mail_line(entry, pair.years_behind);
  // The body's lines end with carriage returns, as the host stores them.
  std::string body = shown_name(text_of(EMAIL_LAYOUT, entry.bytes, "body"));
  std::replace(body.begin(), body.end(), '\r', '\n');
  // An empty body adds no line of its own; any other ends with exactly the line break it has, or
  // gets one.
  if (!body.empty() && body.back() != '\n') body.push_back('\n');
  text += "\n" + body;
  put(pair, &result, text);
  return result;
}

EditResult mail_delete(const EditPair& pair, const std::vector<int64_t>& ids, bool dry_run) {
  if (ids.empty()) return refused("delete needs at least one ID");
  std::unique_ptr<OpenPair> open;
  EditResult result = open_for_change(pair, dry_run, &open);
  if (result.status != EDIT_DONE) return result;
  std::vector<Action> actions;
  std::vector<int64_t> taken;
  std::string message;
  for (int64_t id : ids) {
    Entry entry;
    // Each ID is looked up through the index without a walk. The positions stay good throughout
    // this loop because nothing is written until every ID has been found.
    const int found = open->at_position(id, EMAIL_LAYOUT, &entry, &message);
    if (found < 0) return failed(message);
    if (found == 0)
      return refused("no message is at " + std::to_string(id) +
                     " (quorin mail list gives the IDs)");
    // A repeated ID would ask for an entry already deleted and so undo the whole change. The IDs
    // 120, 120 and 340 make two deletes.
    if (std::find(taken.begin(), taken.end(), id) != taken.end()) continue;
    taken.push_back(id);
    actions.push_back({ACTION_DELETE, entry.key, {}, message_said("delete", entry)});
  }
  return carry_out(*open, actions, dry_run);
}

EditResult mail_purge(const EditPair& pair, const PurgeFilter& filter, uint16_t today,
                      bool dry_run, int64_t* reclaimable_bytes) {
  // With no condition given, every message would pass the tests below and be deleted. A negative
  // older_than_days means that no age was given.
  if (filter.older_than_days < 0 && !filter.read_only && filter.to.empty())
    return refused("purge needs --older-than DAYS, --read or --to NAME");
  std::string to;
  if (!cp437_of(filter.to, &to))
    return refused("a name given has a character code page 437 has no byte for");
  // The messages are walked, not held: what is kept is the index entry of
  // each message to delete (none in a dry run) and the first lines to say.
  std::unique_ptr<OpenPair> open = std::make_unique<OpenPair>(
      pair, dry_run ? RECORD_READ_ONLY : RECORD_READ_WRITE);
  if (!open->open()) return failed("");
  // Counts the bytes of the messages that stay; what is left of the data file is worked out from
  // it after the change.
  int64_t covered = 0;
  std::vector<Action> actions;
  ChangeReport report;
  const bool whole = open->walk([&](const Entry& entry) {
    // A record counts for two bytes more than its own length, so one of 500 bytes covers 502.
    const int64_t stored = 2 + static_cast<int64_t>(entry.bytes.size());
    bool purged = true;
    if (!to.empty() && !same_name(text_of(EMAIL_LAYOUT, entry.bytes, "recipient"), to))
      purged = false;
    if (filter.read_only && integer_of(EMAIL_LAYOUT, entry.bytes, "new_mail") != 0)
      purged = false;
    if (filter.older_than_days >= 0) {
      const int64_t sent = integer_of(EMAIL_LAYOUT, entry.bytes, "date_sent");
      // With today at 1000 and an age of 30, a message sent on day 969 goes and one sent on day
      // 970 stays. A message without a date has no age to judge by and stays too.
      if (sent < 1 || sent >= static_cast<int64_t>(today) - filter.older_than_days)
        purged = false;
    }
    if (!purged) {
      covered += stored;
      return;
    }
    // The same test report_record makes before it keeps a line, so no text is put together only to
    // be dropped.
    const bool said = static_cast<long>(report.lines.size()) <= EDIT_RECORDS_LISTED_MAX;
    report_record(&report, ACTION_DELETE, said ? message_said("delete", entry) : std::string());
    // The line is left empty because the report already has it; carry_out is given that report and
    // does not build one from the actions.
    if (!dry_run) actions.push_back({ACTION_DELETE, entry.key, {}, ""});
  });
  // A walk that was cut short ends the purge before any write. Deleting only after the walk also
  // means that the index does not change while it is being read.
  if (!whole) return failed("");
  // Taken before the change, so that a dry run and a real purge start from the same figure.
  const int64_t data_bytes = open->block()->data_end;
  EditResult result = carry_out(*open, actions, report, dry_run);
  if (result.status != EDIT_DONE) return result;
  // Everything that no remaining message covers, which is the messages purged now and any space no
  // entry led to before. With data_end at 10000 and two messages of 998 bytes staying, 2000 bytes
  // are covered and 8000 are reported.
  const int64_t reclaim = data_bytes - covered;
  // A caller that has no use for the figure may pass null. After a failure or a refusal the value
  // is not set.
  if (reclaimable_bytes != nullptr) *reclaimable_bytes = reclaim;
  put(pair, &result,
      std::string(dry_run ? "would remove " : "removed ") +
          std::to_string(report.counts[ACTION_DELETE]) + " messages; quorin compact " +
          (dry_run ? "would then reclaim " : "would reclaim ") + std::to_string(reclaim) +
          " bytes\n");
  return result;
}
