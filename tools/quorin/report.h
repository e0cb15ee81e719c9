// quorin report: the board at a glance. Reads the three databases once,
// read-only, and keeps only bounded figures of them: counts per month of
// the calendar, per library, category and computer type, the best N files
// of three rankings in bounded heaps, and the uploads of each uploader. From
// those figures it makes a self-contained page of charts (report.html), a
// bulletin the host can show its callers (bulletin.txt) and a summary.
//
// Dates come from day numbers through the calendar; day number 0 is "no
// date": such a record counts in every figure that needs no date and is
// left out of the charts per month. The figures count stored days and
// months; the outputs show them as real dates on the board's clock
// (board_settings.h), and say once when that is set back.
//
// What the databases cannot say comes from tarnex.dat when the board has
// one: the sysop's account ID and the names of the host's 32 libraries.
// The host keeps no name of the board itself, so the report shows none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "calendar/calendar.h"
#include "records/records.h"
#include "tools/quorin/command_line.h"

// Months of the calendar as stored, January 1900 (month 0) to 2079 (its
// last, June, is where day numbers end).
constexpr int REPORT_MONTHS = CALENDAR_YEARS * 12;
constexpr int REPORT_TOP_DEFAULT = 10;
constexpr int REPORT_TOP_MAX = 100;
// The host's file libraries, numbered from 0: the page always shows these,
// so that a library without files shows as one. Higher numbers found in the
// database are shown as well.
constexpr int REPORT_HOST_LIBRARIES = 32;
// Distinct uploaders tallied. The tally is a map by name, so its memory
// grows with the distinct names; past this many, uploads by further names
// are only counted (ReportFigures::uploads_unranked).
constexpr size_t REPORT_UPLOADER_CAP = 65536;
constexpr int REPORT_COMPUTER_TYPES = 9;  // "IBM PC and Compatibles" to "Other"

struct ReportOptions {
  std::string output_dir = ".";  // relative to the board directory
  int top = REPORT_TOP_DEFAULT;  // 1 to REPORT_TOP_MAX
  uint16_t since = 0;            // stored day number; 0 takes every record
  bool ansi = false;             // colours in the bulletin
  int years_behind = 0;          // the board's clock (board_settings.h)
  // When the report was made: the stored day of the real date on the
  // board's clock (0 when the calendar has no such day: no date is shown)
  // and the minute of that day.
  uint16_t made_day = 0;
  int made_minute = 0;
};

// The moment a report is stamped with, from report_stamp_now: the stored
// day on a clock `years_behind` years behind (0 when the calendar has no
// such day) and the minute of the day.
struct ReportStamp {
  uint16_t day = 0;
  int minute = 0;
};
// The platform's output stamp (output_stamp_now) on the board's clock.
ReportStamp report_stamp_now(int years_behind);

// What tarnex.dat says of the board. Every text is code page 437 as stored;
// "" where the board says nothing (no tarnex.dat, an empty slot).
struct ReportBoard {
  std::string sysop_id;
  std::string library_names[REPORT_HOST_LIBRARIES];
};
// Reads `board` from tarnex.dat in the current directory (any letter case).
// No such file leaves it empty and is no fault: tarnex's defaults would be
// names the sysop never gave. Returns false with `problem` (one line) when
// the file is there but cannot be read; `board` is then left empty.
bool report_read_board_settings(ReportBoard* board, std::string* problem);

// Takes the subcommand's options from its command line into `options`,
// whose years_behind is the board's clock already. Returns true with
// `options` set, or false after a one-line message on standard error.
// DATE is month/day/year as the host writes it (5/7/91, 05/07/1991,
// 1/1/100) or year-month-day (1991-05-07), a real date whose stored day
// (years_behind years earlier) is one of the calendar.
bool report_parse_arguments(const CommandLine& line, ReportOptions* options);

// Whether --output `dir` can take the outputs: an existing directory, or
// one not there whose parent directory is (*make is then set: make it once
// the board was read). False with `problem`, one line naming `dir` and why.
bool report_output_dir_usable(const std::string& dir, bool* make, std::string* problem);

// The stored day of a real date text as --since takes it, on a clock
// `years_behind` years behind: a StoredDayOutcome, *day set for STORED_DAY
// (STORED_NOT_A_DATE too for a text of neither form).
int report_parse_date(const char* text, int years_behind, uint16_t* day);

// ---------------------------------------------------------------------------
// Figures.

// Sizes as a person reads them: below 1 KB as bytes ("1 byte", "1023
// bytes"), else in KB, MB, GB or TB of 1024 of the unit below, with one
// decimal rounded half up ("1.0 KB" for 1024 to 1075 bytes, "1.4 GB" for
// 1482026169 bytes); a value that rounds to 1024.0 of a unit is shown as
// 1.0 of the next.
std::string report_size_text(uint64_t bytes);
// Time on line, which the host counts in minutes, as hours and minutes:
// "0:05", "27:30".
std::string report_duration_text(uint64_t minutes);

// A file of a top list. Texts are code page 437 as stored.
struct ReportFile {
  char file_name[DL_FILE_NAME_SIZE + 1];
  char uploader[DL_UPLOADER_SIZE + 1];
  uint8_t library;
  uint8_t category;
  int32_t size;          // a negative stored size counts as 0
  int32_t downloads;     // a negative stored count counts as 0
  uint16_t upload_date;  // 0 when the stored day is not in the calendar
  uint32_t order;        // the record's place in the walk, the last tie-break
};

enum ReportRanking {
  RANK_MOST_DOWNLOADED,  // downloads, most first
  RANK_NEWEST,           // upload date, latest first; undated files never enter
  RANK_LARGEST,          // size, largest first
};

// The best `limit` files offered under a ranking: a heap whose first entry
// is the one that ranks last, so that memory stays at `limit` entries
// whatever the number offered. Equal values rank by file name (letters A to
// Z in either case alike, then the stored bytes), then by walk order.
struct ReportTopFiles {
  ReportRanking ranking = RANK_MOST_DOWNLOADED;
  int limit = REPORT_TOP_DEFAULT;
  std::vector<ReportFile> heap;
};
void report_top_offer(ReportTopFiles* top, const ReportFile& file);
// The files kept, best first.
std::vector<ReportFile> report_top_ranked(const ReportTopFiles& top);
// True when `a` ranks before `b`.
bool report_ranks_before(ReportRanking ranking, const ReportFile& a, const ReportFile& b);
// Order of two stored texts: letters A to Z compare as a to z, then the bytes
// decide; <0, 0 or >0.
int report_name_order(const char* a, const char* b);

// A caller of a top list: an account, its name as stored (code page 437).
struct ReportCaller {
  char name[AC_USER_NAME_SIZE + 1];
  uint64_t logons;        // total logons; a negative stored count counts as 0
  uint64_t minutes;       // total time on line, likewise
  uint16_t last_logon;    // 0 when the stored day is not in the calendar
  uint32_t order;         // the account's place in the walk, the last tie-break
};
enum ReportCallerRanking {
  RANK_LOGONS,  // total logons, most first
  RANK_TIME,    // total time on line, most first
};
// The best `limit` accounts under a ranking, kept as ReportTopFiles keeps
// files; equal values rank by name (A to Z in either case alike, then the
// stored bytes), then by walk order. An account with nothing to rank by
// (0 logons, or 0 minutes) never enters.
struct ReportTopCallers {
  ReportCallerRanking ranking = RANK_LOGONS;
  int limit = REPORT_TOP_DEFAULT;
  std::vector<ReportCaller> heap;
};
void report_caller_offer(ReportTopCallers* top, const ReportCaller& caller);
std::vector<ReportCaller> report_callers_ranked(const ReportTopCallers& top);
bool report_caller_ranks_before(ReportCallerRanking ranking, const ReportCaller& a,
                                const ReportCaller& b);

struct ReportTally {
  uint64_t files = 0;
  uint64_t downloads = 0;
  uint64_t bytes = 0;
};

struct ReportUploader {
  char name[DL_UPLOADER_SIZE + 1];  // as first met in the walk
  ReportTally tally;
};

// The uploaders met, told apart by name without regard to the case of A to
// Z, kept in pieces of a fixed size: the memory grows with the names met
// and no tally is copied when it grows.
struct ReportUploaders {
  std::vector<std::unique_ptr<ReportUploader[]>> pieces;
  std::vector<uint32_t> slots;  // 1 + an uploader's number; 0 for an empty slot
  size_t count = 0;
};
// The uploader of `name`, added (its tally empty) while fewer than
// REPORT_UPLOADER_CAP are kept; null for a new name past that.
ReportUploader* report_uploader_of(ReportUploaders* uploaders, const char* name);
// The uploader numbered `number`, 0 to count - 1, in the order first met.
const ReportUploader& report_uploader_at(const ReportUploaders& uploaders, size_t number);

struct ReportFigures {
  ReportOptions options;
  ReportBoard board;

  // Downloads database. `present` is false when the board has neither of
  // its files. `files` and the rest count the records taken: all of them,
  // or with --since those uploaded on or after that day.
  bool downloads_present = false;
  uint64_t files = 0;
  uint64_t file_bytes = 0;
  uint64_t file_downloads = 0;
  uint64_t files_no_date = 0;                  // taken without --since, left out with it
  uint64_t files_older = 0;                    // left out: uploaded before --since
  uint64_t negative_downloads = 0;             // files whose stored count was below 0
  uint16_t first_upload = 0, last_upload = 0;  // 0: no dated file
  uint64_t uploads_per_month[REPORT_MONTHS] = {};
  ReportTally by_library[256];
  ReportTally by_category[256];
  int highest_library = -1, highest_category = -1;
  ReportTopFiles most_downloaded, newest, largest;
  ReportUploaders uploaders;
  uint64_t uploads_unranked = 0;  // uploads by names past REPORT_UPLOADER_CAP

  // E-mail database; messages sent on or after --since.
  bool mail_present = false;
  uint64_t messages = 0;
  uint64_t messages_new = 0;
  uint64_t messages_no_date = 0;
  uint64_t messages_older = 0;
  uint16_t first_sent = 0, last_sent = 0;
  uint64_t new_per_month[REPORT_MONTHS] = {};
  uint64_t read_per_month[REPORT_MONTHS] = {};

  // Account database; accounts whose last logon is on or after --since.
  bool accounts_present = false;
  uint64_t accounts = 0;
  uint64_t accounts_no_date = 0;  // never logged on, or a day not in the calendar
  uint64_t accounts_older = 0;
  uint16_t first_logon = 0, last_logon = 0;
  uint64_t logons_per_month[REPORT_MONTHS] = {};
  uint64_t by_computer_type[REPORT_COMPUTER_TYPES] = {};
  uint64_t logons = 0;           // total logons of the accounts taken
  uint64_t minutes_on_line = 0;  // their total time on line
  uint64_t accounts_no_creation = 0;  // no creation date, or a day not in the calendar
  uint16_t first_created = 0, last_created = 0;
  uint64_t created_per_month[REPORT_MONTHS] = {};
  ReportTopCallers by_logons, by_time;
};

// Sets up fresh figures for a run with `options`. ReportFigures is large
// (some tens of kilobytes): keep it off the stack.
// REQUIRES: `figures` is newly constructed.
void report_figures_start(ReportFigures* figures, const ReportOptions& options);
// Adds one record of each database.
void report_tally_download(ReportFigures* figures, const DownloadRecord& record);
void report_tally_email(ReportFigures* figures, const EmailRecord& record);
void report_tally_account(ReportFigures* figures, const AccountRecord& record);

// The uploaders with most files, at most `limit`, equal counts by name.
std::vector<ReportUploader> report_top_uploaders(const ReportFigures& figures, int limit);

// The busiest libraries: those with files, by downloads, most first; equal
// counts by number. At most `limit` library numbers.
std::vector<int> report_busiest_libraries(const ReportFigures& figures, int limit);
// A library as the sysop knows it: its name in tarnex.dat (libraries 0 to
// 31 are tarnex's 32, the first of its screens being library 0 here), else
// "Library N". Code page 437.
std::string report_library_name(const ReportFigures& figures, int library);

// The stored month (0 to REPORT_MONTHS - 1) of a day of the calendar, or -1.
int report_month_of(uint16_t day_number);
// "1991-05" for a stored month; "1991-05-07" for a stored day, "" for day
// 0; each as the real date on a clock `years_behind` years behind.
std::string report_month_text(int month, int years_behind);
std::string report_iso_date(uint16_t day_number, int years_behind);
// When the report was made, "YYYY-MM-DD HH:MM" as the real date on the
// board's clock; "" when it has no stored day.
std::string report_made_text(const ReportFigures& figures);
// The first and last months of `series` that are not 0; false when all are.
bool report_month_span(const uint64_t* series, int* first, int* last);

// ---------------------------------------------------------------------------
// Reading the board.

// Shown on standard error while the board is read, when `on`: one line,
// rewritten in place, from `delay_ms` after the start and at most every
// tenth of a second.
struct ReportProgress {
  bool on = false;
  int delay_ms = 700;
  int64_t started_ms = -1;
  int64_t shown_ms = -1;
  bool shown = false;  // a line is on the terminal and must be cleared
};
// Counts one more record of `what`; shows the line when it is due.
void report_progress_step(ReportProgress* progress, const char* what, uint64_t records);
// Clears the line if one was shown.
void report_progress_end(ReportProgress* progress);

// Reads every database of the board in the current directory into
// `figures`: each pair under the readers' shared lock (file_lock_take),
// opened read-only and walked in index order. A database whose two files
// are both missing is absent; at least one must be present. Returns true
// when every present database was read whole; otherwise says why on
// standard error, one line each, "quorin report: ...".
bool report_read_board(ReportFigures* figures, ReportProgress* progress);

// ---------------------------------------------------------------------------
// Outputs.

// report.html: one page, UTF-8, no script and nothing fetched. Each chart
// is a <section class="chart"> with its title in <h2>, the same title in
// the <svg>'s <title> and the table's <caption>, and per table row one
// <rect class="bar sK"> for each series K (0, 1, ...) in data-series.
std::string report_html(const ReportFigures& figures);

// bulletin.txt: code page 437, lines ending CR LF, at most
// REPORT_BULLETIN_COLUMNS columns and REPORT_BULLETIN_PAGE_LINES lines a
// page; a page after the first starts with a form feed (0Ch) before its
// first line, as the host's callers' terminals clear the screen at one.
// With `ansi` the texts have colours as ANSI SGR sequences (ESC [ ... m),
// each line ending with ESC [0m; the sequences take no columns.
constexpr int REPORT_BULLETIN_COLUMNS = 79;
constexpr int REPORT_BULLETIN_PAGE_LINES = 23;
std::string report_bulletin(const ReportFigures& figures, bool ansi);

// The summary on standard output, as UTF-8 lines.
std::string report_summary(const ReportFigures& figures);
// The same figures as the summary object of --json (quorin_summary_give),
// with the paths of the page and the bulletin written.
void report_give_summary(const ReportFigures& figures, const std::string& page,
                         const std::string& bulletin);

// A stored code page 437 text as UTF-8, control codes (01h-1Fh, 7Fh) as the
// PC's pictures of them, so that no stored byte reaches a terminal or a page
// as a control.
std::string report_utf8(const char* cp437);
