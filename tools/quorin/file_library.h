// The sysop's file libraries kept from the command line: the download
// records of dload.dat listed, shown, added from the files themselves,
// changed field by field, moved between libraries and removed, and a
// FILES.BBS list read in or written out. What a subcommand parses from its
// command line goes in; statuses and the lines to tell the operator come
// out. Nothing here parses arguments or writes to the terminal.
//
// Every change is one journaled change of the record manager (RM_INSERT,
// RM_UPDATE, RM_DELETE between record_change_begin and
// record_change_commit) under the suite's exclusive lock on the pair: after
// a crash at any point the next suite program finds the pair as it was
// before the change or as it is after it. The whole change is planned and
// checked from the records as they are before a byte is written, the
// records it names found through the index and only those held; a refusal
// writes nothing, and so does a dry run, which says what would change. The
// pair is read whole before the change (a change is made only to a pair
// that reads whole) and after it, a record at a time, and held to a sum of
// every entry: the one before, less what was replaced or removed, plus what
// was written. Texts typed (an uploader, set's texts) leave their slot room
// for the terminator, as the host reads them.
//
// File names are kept as DOS keeps them: an 8.3 name (up to eight
// characters, a dot and up to three more) in upper case, the letters a to z
// raised; the index finds a name in any letter case. A name may be in
// several libraries (the index takes equal keys), but only once in each.
//
// Descriptions are kept in the host's form: lines of at most 79 characters,
// each ended by a carriage return, 799 characters at most in all (the
// field's 800 bytes less its terminator). Text taken in (a description
// given, a FILE_ID.DIZ, a DESCRIPT.ION or FILES.BBS line) is split at its
// line ends, blank lines dropped, and each line word-wrapped at 79
// characters as dloaddump shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/records.h"

// The board's downloads database and what the subcommand knows of the
// board. The paths are the real names of the files (board_name_find).
struct FilesBoard {
  std::string index_path = "dload.idx";
  std::string data_path = "dload.dat";
  std::string config_path = "tarnex.dat";  // for the sysop's account ID
  int years_behind = 0;                    // clock.years_behind (board_settings.h)
  const char* program = "quorin files";   // first word of the record store's messages
};

enum FilesStatus {
  FILES_DONE = 1,      // done (or, in a dry run, would be done as said)
  FILES_REFUSED = -1,  // refused as given: nothing was written
  FILES_FAILED = -2,   // the database could not be read or changed: nothing was changed
};
// The record store says on standard error, after FilesBoard::program, why
// a pair could not be opened, locked or read whole; everything else is in
// the outcome's messages.

struct FilesOutcome {
  FilesStatus status = FILES_DONE;
  // Lines for standard error, without the program's name: each refusal with
  // the name, field or line it concerns and what is accepted; notes.
  std::vector<std::string> messages;
  // What was changed (or would be, in a dry run), one line a record, or
  // counts alone when more than FILES_CHANGES_LISTED records change.
  std::vector<std::string> changes;
  int added = 0, changed = 0, removed = 0;
};
constexpr int FILES_CHANGES_LISTED = 20;

// ---------------------------------------------------------------------------
// Names and descriptions.

// The DOS form of `name` (the last name of a path): upper case; true when
// it is an 8.3 name of characters DOS takes in a file name. False, with the
// reason, otherwise. REQUIRES: out holds DL_FILE_NAME_SIZE bytes.
bool files_dos_name(std::string_view name, char out[DL_FILE_NAME_SIZE], std::string* reason);

// Whether `name` matches `pattern`, blind to the case of A-Z: `*` any run
// of characters, `?` any one character.
bool files_name_matches(std::string_view pattern, std::string_view name);

// `text` (code page 437) in the host's description form. Lines end at CR
// LF, LF or CR; trailing blanks and control codes other than tab are
// dropped, a tab becomes a blank. True when it fits the field; false when
// it does not, and *out then holds the whole lines that fit.
bool files_description_form(std::string_view text, std::string* out);

// ---------------------------------------------------------------------------
// Reading.

// The records of the downloads database in index order, as stored.
struct FilesEntry {
  std::string key;       // the index entry's key text
  int32_t position = 0;  // the record's position in the data file
  DownloadRecord record{};
};
// library -1 for all; an empty pattern for every name.
struct FilesFilter {
  int library = -1;
  std::string pattern;
};
// Hands each record the filter takes to `each` as it is read, in index
// order: the records are walked, never held, so a list of any length takes
// the memory of one record. On damage met half way the records before it
// have been handed on and the outcome is FILES_FAILED.
using FilesVisit = std::function<void(const FilesEntry& entry)>;
FilesOutcome files_list(const FilesBoard& board, const FilesFilter& filter,
                        const FilesVisit& each);

// One line a record as `quorin files list` shows it (UTF-8): library,
// category, name, size, upload date (the real date on the board's clock),
// downloads, uploader.
std::string files_list_line(const FilesEntry& entry, int years_behind);
// Every field of the record by its layout name, one "name: value" line
// each, the values as quorin export gives them; the description's lines
// indented beneath it.
std::string files_show_text(const FilesEntry& entry, int years_behind);
// The records named `name` (in any case), of `library` only unless -1.
FilesOutcome files_show(const FilesBoard& board, const std::string& name, int library,
                        std::vector<FilesEntry>* entries);

// ---------------------------------------------------------------------------
// Changes.

struct FilesChangeOptions {
  bool dry_run = false;
  bool replace = false;  // add and import: a name already in the library is replaced
};

struct FilesAddOptions {
  int library = -1;              // required: 0 to 255
  int category = 0;              // 0 to 255
  bool category_given = false;   // else a record replaced keeps its own
  std::string uploader;          // UTF-8; "" for the sysop's account ID in tarnex.dat
  std::string description;       // UTF-8; "" to find one (see files_add)
  bool description_given = false;
  uint16_t today = 0;            // the stored day number of today (files_today)
};

// Today as the board stores it: the real date through the clock setting.
// False when the board's calendar has no such day.
bool files_today(int years_behind, uint16_t* day_number);

// Adds a record for each file: its name in DOS form, its size from the
// disk, uploaded today by the uploader given or the sysop, library and
// category as given, never downloaded, its description the one given, else
// the FILE_ID.DIZ inside the archive (ZIP, LHA/LZH and whatever else
// libarchive reads), else the file's line of a DESCRIPT.ION or FILES.BBS
// beside it, else empty. Every other byte is 0. With `replace`, a record of
// the same name in the library is rewritten in place: its size, uploader,
// upload date and description are the new upload's, its category too where
// one is given; every other byte stays (downloads, last download date, the
// bytes no field covers). Otherwise such a name is refused.
FilesOutcome files_add(const FilesBoard& board, const std::vector<std::string>& paths,
                       const FilesAddOptions& add, const FilesChangeOptions& options);

// FIELD=VALUE, as `quorin export` names the download layout's fields and
// as `quorin import` takes a CSV cell (dates on the board's clock). A
// description is brought into the host's form, a backslash and n in it
// (typed on a command line) taken for a line end. A new file_name must be
// a DOS name and is stored in its DOS form; the record's index entry then
// moves to the new name.
using FilesAssignment = std::pair<std::string, std::string>;
FilesOutcome files_set(const FilesBoard& board, const std::string& name, int library,
                       const std::vector<FilesAssignment>& assignments,
                       const FilesChangeOptions& options);

// Moves each named record to library `to` (0 to 255); `from` -1 when each
// name is in one library only.
FilesOutcome files_move(const FilesBoard& board, const std::vector<std::string>& names, int from,
                        int to, const FilesChangeOptions& options);

// Removes each named record (of `library`, or -1 when each is in one only).
FilesOutcome files_remove(const FilesBoard& board, const std::vector<std::string>& names,
                          int library, const FilesChangeOptions& options);

// ---------------------------------------------------------------------------
// FILES.BBS.

// One entry of a list: its name as written, size and date columns where
// given, its description lines joined by line feeds (code page 437).
struct FilesBbsEntry {
  uint64_t line = 0;
  std::string name;
  int64_t size = -1;        // -1 when the list gives none
  int year = 0, month = 0, day = 0;  // 0 when the list gives no date
  std::string description;
};
struct FilesBbsBadLine {
  uint64_t line;
  std::string reason;
};
// Reads a list: each entry a line starting with a file name, then an
// optional size (digits, commas allowed) and an optional date (MM-DD-YY,
// MM/DD/YY, MM-DD-YYYY, YYYY-MM-DD), then the description; lines that
// start with a blank or whose first character after blanks is `|` or `+`
// continue the entry above. Blank lines are skipped; any other line is bad.
void files_bbs_parse(std::string_view text, std::vector<FilesBbsEntry>* entries,
                     std::vector<FilesBbsBadLine>* bad);

struct FilesImportOptions {
  int library = -1;  // required
  int category = 0;
  bool category_given = false;  // else a record replaced keeps its own
  std::string uploader;  // "" for the sysop's account ID
  bool skip_bad = false;
  uint16_t today = 0;    // the upload date of an entry whose file is not there and has no date
};
// Adds a record for each entry of the list at `list_path`: size and date
// from the file beside the list where it is there, else from the list's
// columns (the date through the clock setting), else size 0 and today.
// Nothing is written unless every line was read, or skip_bad, which names
// each line skipped.
FilesOutcome files_import_bbs(const FilesBoard& board, const std::string& list_path,
                              const FilesImportOptions& import, const FilesChangeOptions& options);

// The records of `library` (-1: all) in the FILES.BBS form, code page 437
// with CR LF line ends: "NAME.EXT     SIZE  MM-DD-YY  first line", each
// further description line indented to the description's column with "| ".
// Dates on the board's clock. The text is handed to `write` in pieces as
// the records are read, never held whole; when the outcome is not
// FILES_DONE the pieces handed on are not the whole list.
using FilesTextSink = std::function<void(std::string_view piece)>;
FilesOutcome files_bbs_export(const FilesBoard& board, int library, const FilesTextSink& write);
