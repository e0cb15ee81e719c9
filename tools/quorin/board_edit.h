// The record-level edits of a board's accounts and mail: listings and single
// records in the export's form, and the changes a sysop makes in a normal
// week (an account's fields set, accounts added, deleted and renamed,
// messages deleted and purged).
//
// Every change is made through the record manager under the pair's
// exclusive lock, as ONE journaled change (record_change_begin): a change to
// many records is all or nothing, across a crash too. A change finds the
// records it names through the index (an account by its name's key, a
// message by its position and its recipient's key) and reads no other, so
// it takes the memory of a few records on a database of any size.
// Everything a change will write is built and checked first, with the
// checks and the words of quorin import (record_form_build), and a text
// typed leaves its slot room for the terminator (record_form_typed_value);
// on a refusal nothing is written. A dry run opens the pair for reading
// only, says what would change and writes nothing.
//
// Passwords appear in no output unless `show_passwords` is given: the
// field, and any bytes after its terminator, are left out.
//
// Nothing here ends the process. The functions start and stop the index
// library themselves; what cannot be opened is said on standard error by
// record_open_database, in its words, after `program`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

// Where an edit's standard output goes as it is made: a listing passes
// through a record at a time and is never held whole, so a listing of any
// size takes the memory of one record.
using EditSink = std::function<void(std::string_view text)>;

// The database an edit works on: its files and the board's clock
// (board_settings.h), which dates shown and given go through.
struct EditPair {
  std::string index_path;
  std::string data_path;
  int years_behind = 0;
  const char* program = "quorin";  // names the messages of the record manager
  // Takes the output as it is made; when empty, the output is gathered in
  // EditResult::output instead.
  EditSink output;
};

enum EditStatus {
  EDIT_DONE = 0,     // done (or, in a dry run, what would be done was said)
  EDIT_REFUSED = 1,  // nothing written: a value, name or ID given is refused
  EDIT_FAILED = 2,   // the pair could not be opened, read or written; the
                     // change, if begun, is rolled back
};

// What an edit says: `output` for standard output (listings, records, what
// a change did or would do) when the pair has no sink, `message` one line
// for standard error on a refusal or failure, "" otherwise. A listing that
// meets damage half way has given the records before it, and fails.
struct EditResult {
  EditStatus status = EDIT_DONE;
  std::string output;
  std::string message;
  // For a change: how many records it changed, added or removed (or would).
  long records_changed = 0;
};

// More records than this are reported by counts, not one by one.
constexpr long EDIT_RECORDS_LISTED_MAX = 20;

// --- Accounts ----------------------------------------------------------------------

struct AccountShowOptions {
  bool json = false;            // JSON Lines objects as quorin export writes them
  bool show_passwords = false;
};

// Whether a user name matches a pattern: letter case folded as the index
// folds it (A to Z), `*` any run of characters, `?` any one.
bool account_name_matches(const char* pattern, const char* name);

// Every account whose user name matches `pattern` ("" or null for all), in
// index order: a line each ("NAME  level N  last logon DATE  logons N"),
// or its export object.
EditResult account_list(const EditPair& pair, const char* pattern,
                        const AccountShowOptions& options);
// One account by name (letter case folded): each field of the layout as
// "name: value" in the export's form, or its export object.
EditResult account_show(const EditPair& pair, const char* name,
                        const AccountShowOptions& options);

// FIELD=VALUE, in the export's form of the field (quorin export names the
// fields): a whole number, a text, "YYYY-MM-DD" (empty for no date) on the
// board's clock, "HH:MM", hexadecimal bytes; computer_type also by its name
// (the type in bits 0 to 3, the other bits kept).
struct FieldAssignment {
  std::string field;
  std::string value;
};
// Splits "FIELD=VALUE" at its first '='; false for a text without one.
bool field_assignment_parse(const std::string& text, FieldAssignment* assignment);

// Sets the fields of one account, rewritten in place. Every byte no
// assignment names is kept; a text is written with its terminator and the
// bytes after it left as they were. user_name is changed by rename.
EditResult account_set(const EditPair& pair, const char* name,
                       const std::vector<FieldAssignment>& assignments, bool dry_run);

// What tarnex.dat gives a new account.
struct NewAccountDefaults {
  int access_level = 3;        // new_account_time_level's two bytes, as the
                               // account's signed 16-bit field reads them
  std::string account_prefix;  // account_prefix, code page 437
};
// Reads them from tarnex.dat in the current directory (tarnex's defaults
// without one); false, with `message`, when it cannot be read.
bool new_account_defaults_load(NewAccountDefaults* defaults, std::string* message);
// Today's stored day on the board's clock; false, with `message`, when the
// host's calendar has no such day.
bool board_today(int years_behind, uint16_t* day, std::string* message);

// Adds an account: every byte zero but the user name, access_level and
// account_number from `defaults`, creation_date `today`, then the
// assignments. Refused when an account of that name (letter case folded)
// exists.
EditResult account_add(const EditPair& pair, const char* name,
                       const std::vector<FieldAssignment>& assignments,
                       const NewAccountDefaults& defaults, uint16_t today, bool dry_run);
// Deletes accounts by name (their index entries; the records' bytes stay
// behind as dead space until quorin compact). All or none: a name not
// found refuses the whole change.
EditResult account_delete(const EditPair& pair, const std::vector<std::string>& names,
                          bool dry_run);
// Renames an account: its record stored again under the new name, every
// other byte kept, and its index entry moved to the new key. Refused when
// the new name is another account's.
EditResult account_rename(const EditPair& pair, const char* old_name, const char* new_name,
                          bool dry_run);

// --- Mail --------------------------------------------------------------------------

// A message's ID is its record position in the data file, as quorin export
// gives it.
struct MailFilter {
  std::string to;    // the recipient's name, letter case folded ("" for any)
  std::string from;  // the sender's name, likewise
  bool new_only = false;
  bool read_only = false;
};
// Messages in index order (by recipient): a line each
// ("ID  DATE TIME  new|read  FROM -> TO  SUBJECT"), or their export objects.
EditResult mail_list(const EditPair& pair, const MailFilter& filter, bool json);
EditResult mail_show(const EditPair& pair, int64_t id, bool json);
// Deletes messages by ID, all or none.
EditResult mail_delete(const EditPair& pair, const std::vector<int64_t>& ids, bool dry_run);

struct PurgeFilter {
  int older_than_days = -1;  // sent more than this many days before today; -1 for any age
  bool read_only = false;    // only messages already read
  std::string to;            // only messages to this name ("" for anyone's)
};
// Deletes every message the filter takes (at least one condition is
// needed); says how many, and how many bytes quorin compact would then
// reclaim: the data file's bytes that no remaining record covers. A message
// without a date is never older than anything.
EditResult mail_purge(const EditPair& pair, const PurgeFilter& filter, uint16_t today,
                      bool dry_run, int64_t* reclaimable_bytes = nullptr);
