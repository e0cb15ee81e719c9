// quorin report: reads the board's databases under the readers' lock and
// writes the page, the bulletin and the summary.
#include "tools/quorin/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "config/catalogue.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/progress.h"
#include "store/record/recovery.h"
#include "tools/quorin/board.h"
#include "tools/quorin/subcommands.h"

// Gathers figures from up to three record databases into one ReportFigures, then renders the page,
// the bulletin, the console text and a JSON summary from that object. quorin_report drives the
// run: the clock setting comes first because the arguments depend on it, then the output directory
// is checked, the databases are walked, and the files are written last. Each database goes through
// find_database, read_database and tally, which share one Decoded buffer. write_outputs prepares
// both files before it commits either. A step that fails returns false, and quorin_report turns
// that into an exit status.
const char REPORT_USAGE[] =
    "usage: quorin report [--output DIR] [--top N] [--since DATE] [--ansi]\n"
    "Reads the dload, email and account databases (read-only) and writes\n"
    "report.html, a page of charts for the sysop, and bulletin.txt, the top\n"
    "lists as a bulletin for the host's callers (code page 437, CR LF lines,\n"
    "23 lines a page, pages begun by a form feed); prints a summary.\n"
    "  --output DIR  where both files go (default: the board directory); made\n"
    "                when missing, if its parent directory is there\n"
    "  --top N       entries in each top list, 1 to 100 (default 10)\n"
    "  --since DATE  only files uploaded, mail sent and accounts last on from\n"
    "                DATE: month/day/year (5/7/91, 05/07/1991) or 1991-05-07\n"
    "  --ansi        the bulletin with ANSI colours\n"
    "The sysop's account ID and the libraries' names come from tarnex.dat.\n"
    "With clock.years_behind = N in the board's quorin.toml every date shown is\n"
    "the stored one plus N years, --since takes such a date, and the summary,\n"
    "the page and the bulletin say so.\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

namespace {

const char PROGRAM[] = "quorin report";
const char PAGE_NAME[] = "report.html";
const char BULLETIN_NAME[] = "bulletin.txt";
constexpr int16_t INDEX_BUFFERS = 20;

// Returns false whatever happens, so that a parser can write "return refuse(...)". The format must
// hold exactly one %s, filled by what. The finished line goes on as an argument and not as a
// format, so a percent sign typed by the user is printed as it is. Text past 511 characters is
// cut.
bool refuse(const char* format, const char* what) {
  char line[512];
  std::snprintf(line, sizeof line, format, what);
  ::refuse("%s", line);
  return false;
}

// Any failure of stat counts as absent, a refused permission as well as a missing name. A
// directory of that name counts as there.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

enum Database { DB_DOWNLOADS, DB_MAIL, DB_ACCOUNTS };

// Ties a database to its layout and to the flag it sets. The flag is a pointer to a member, so
// read_database can set the right one without a switch of its own.
struct ReportedDatabase {
  Database which;
  const RecordLayout* layout;
  bool ReportFigures::*present;
};
const ReportedDatabase DATABASES[] = {
    {DB_DOWNLOADS, &DOWNLOAD_LAYOUT, &ReportFigures::downloads_present},
    {DB_MAIL, &EMAIL_LAYOUT, &ReportFigures::mail_present},
    {DB_ACCOUNTS, &ACCOUNT_LAYOUT, &ReportFigures::accounts_present},
};

// Decoded records are kept here rather than on the stack: the e-mail
// record alone holds two copies of a 4 KB body.
struct Decoded {
  DownloadRecord download;
  EmailRecord email;
  AccountRecord account;
  // Raw record as read, shared by all three databases. read_database offers each layout's full
  // record_bytes as room here, so this must be as large as the largest of them.
  uint8_t bytes[EM_RECORD_BYTES];
};

// One field of a record, decoded as the record's decode does it.
template <typename Member>
void take(const uint8_t* bytes, size_t stored, const RecordField* field, Member* member) {
  // The member's type picks the decoder: a character array is filled as text, and anything else
  // takes the field's integer, cast to the member's own width. A new field therefore needs no case
  // here.
  if constexpr (std::is_array_v<Member>) {
    field_text(bytes, stored, *field, *member);
  } else {
    *member = static_cast<Member>(field_integer(bytes, stored, *field));
  }
}

// Only the fields the figures read are decoded (report_figures.cpp's
// report_tally_*: a field they come to read is added here too): a mail
// record's body alone is 4 KB, and an account has two dozen fields.
void tally(Database which, const uint8_t* bytes, int16_t length, Decoded* decoded,
           ReportFigures* figures) {
  switch (which) {
    case DB_DOWNLOADS: {
      // The names are looked up once, on the first record, and the pointers kept for the rest. The
      // takes below go by position, so an entry added or moved here must be matched there.
      static const RecordField* const fields[] = {
          layout_field(DOWNLOAD_LAYOUT, "file_name"),   layout_field(DOWNLOAD_LAYOUT, "uploader"),
          layout_field(DOWNLOAD_LAYOUT, "library"),     layout_field(DOWNLOAD_LAYOUT, "category"),
          layout_field(DOWNLOAD_LAYOUT, "file_size"),   layout_field(DOWNLOAD_LAYOUT, "downloads"),
          layout_field(DOWNLOAD_LAYOUT, "upload_date")};
      // The bytes really read, cut to the layout's size. A record shorter than its layout gives
      // the smaller figure, which tells the field decoders where the data ends.
      const size_t stored = std::min<size_t>(static_cast<size_t>(length), DOWNLOAD_LAYOUT.record_bytes);
      // The same record object is filled again for each row. Members without a take below are not
      // refreshed from the row, so the tally must not depend on them.
      DownloadRecord& record = decoded->download;
      take(bytes, stored, fields[0], &record.file_name);
      take(bytes, stored, fields[1], &record.uploader);
      take(bytes, stored, fields[2], &record.library);
      take(bytes, stored, fields[3], &record.category);
      take(bytes, stored, fields[4], &record.file_size);
      take(bytes, stored, fields[5], &record.downloads);
      take(bytes, stored, fields[6], &record.upload_date);
      report_tally_download(figures, record);
      break;
    }
    case DB_MAIL: {
      static const RecordField* const fields[] = {layout_field(EMAIL_LAYOUT, "date_sent"),
                                                  layout_field(EMAIL_LAYOUT, "new_mail")};
      const size_t stored = std::min<size_t>(static_cast<size_t>(length), EMAIL_LAYOUT.record_bytes);
      EmailRecord& record = decoded->email;
      take(bytes, stored, fields[0], &record.date_sent);
      take(bytes, stored, fields[1], &record.new_mail);
      report_tally_email(figures, record);
      break;
    }
    case DB_ACCOUNTS: {
      static const RecordField* const fields[] = {
          layout_field(ACCOUNT_LAYOUT, "last_logon_date"), layout_field(ACCOUNT_LAYOUT, "computer_type"),
          layout_field(ACCOUNT_LAYOUT, "user_name"),       layout_field(ACCOUNT_LAYOUT, "total_logons"),
          layout_field(ACCOUNT_LAYOUT, "total_time"),      layout_field(ACCOUNT_LAYOUT, "creation_date")};
      const size_t stored = std::min<size_t>(static_cast<size_t>(length), ACCOUNT_LAYOUT.record_bytes);
      AccountRecord& record = decoded->account;
      take(bytes, stored, fields[0], &record.last_logon_date);
      take(bytes, stored, fields[1], &record.computer_type);
      take(bytes, stored, fields[2], &record.user_name);
      take(bytes, stored, fields[3], &record.total_logons);
      take(bytes, stored, fields[4], &record.total_time);
      take(bytes, stored, fields[5], &record.creation_date);
      report_tally_account(figures, record);
      break;
    }
  }
}

// The names a database's index and data file have in the board directory,
// in any letter case (DLOAD.IDX on a board from a DOS disk). False after
// saying so when one is there under two names that differ only in case.
bool find_database(const ReportedDatabase& database, std::string paths[2]) {
  // The layout's name is also the stem of both file names. Slot 0 of paths is the index and slot 1
  // the data file, an order that read_database relies on.
  const std::string name = database.layout->name;
  const std::string dos_names[2] = {name + ".idx", name + ".dat"};
  for (int i = 0; i < 2; ++i) {
    char real[BOARD_NAME_BYTES];
    // Only a negative result is a failure. When no such file is there the name in real is still
    // taken, and report_read_board finds out with exists whether it leads anywhere.
    if (board_name_find(dos_names[i].c_str(), real, sizeof real) < 0) {
      say("%s; nothing was written", dos_error_text());
      return false;
    }
    paths[i] = real;
  }
  return true;
}

// Walks one database in key order and tallies each record. False means that the figures may be
// incomplete, after which the caller must not write a report from them.
bool read_database(const ReportedDatabase& database, const std::string paths[2],
                   ReportFigures* figures, Decoded* decoded, ReportProgress* progress) {
  // No program of the suite rewrites the pair while it is read (the host
  // takes no locks: record_walk_finish tells when it wrote meanwhile).
  BoardDatabase files;
  files.label = database.layout->name;
  files.index_path = paths[0];
  files.data_path = paths[1];
  files.layout = database.layout;
  // A local of the whole function, so it is still in scope when the database is closed and the
  // index library shut down below.
  BoardLock lock;
  if (!board_lock_to_read(files, &lock)) return false;
  PositionBlock block{};
  if (!record_open_database(&block, INDEX_BUFFERS, paths[0].c_str(), paths[1].c_str(), PROGRAM,
                            RECORD_READ_ONLY))
    return false;
  KeyBuffer key{};
  RecordWalk walk{};
  // Goes in as the room in the buffer and comes back as the length of the record read, which is
  // what tally is given.
  int16_t length = static_cast<int16_t>(database.layout->record_bytes);
  int16_t status = record_call(RM_GET_FIRST, &block, decoded->bytes, &length, &key, 0);
  uint64_t records = 0;
  // Status 1 means a record was read. record_walk_advance can also end the walk, and then the
  // record just read is not tallied. The walk and the last status both go to record_walk_finish,
  // which decides whether this was a proper end.
  while (status == 1 && record_walk_advance(&walk, key)) {
    tally(database.which, decoded->bytes, length, decoded, figures);
    report_progress_step(progress, paths[1].c_str(), ++records);
    // The last call left the previous record's length here. Without this reset a short record
    // would shrink the room offered to the next one.
    length = static_cast<int16_t>(database.layout->record_bytes);
    status = record_call(RM_GET_NEXT, &block, decoded->bytes, &length, &key, 0);
  }
  // Ended before the steps below, which can print messages of their own.
  report_progress_end(progress);
  // The verdict is kept rather than returned at once, because the database has still to be closed
  // and the index library ended, even after a broken walk. Otherwise both would stay open when the
  // next database is read.
  bool whole =
      record_walk_finish(&block, walk, status, PROGRAM, paths[0].c_str(), paths[1].c_str());
  record_call(RM_CLOSE, &block, decoded->bytes, &length, &key, 0);
  if (index_terminate() != IX_OK) {
    say("closing the index library failed (index error %d)", index_error);
    whole = false;
  }
  // Set once the database has been opened and walked, even if it held no records. That lets the
  // summaries tell an empty database, shown with a count of 0, from a missing one.
  figures->*database.present = true;
  return whole;
}

struct Output {
  std::string path;
  std::string bytes;
  // State of the pending write. It lives here because it is begun in one loop of write_outputs,
  // committed in a second and aborted in a third.
  SafeWrite write;
};

// Both files are complete and on the disk before either replaces an older
// one, so a failure while writing leaves both as they were.
bool write_outputs(Output* outputs, int count) {
  // All the paths are checked before any write begins, so a clash on the second output is found
  // before the first has been touched.
  for (int i = 0; i < count; ++i) {
    char which[32] = "";
    if (board_file_clash(outputs[i].path.c_str(), which, sizeof which)) {
      say("%s is the board's %s; nothing was written", outputs[i].path.c_str(), which);
      return false;
    }
  }
  bool ok = true;
  int begun = 0;
  // begun also counts the output that failed, since the increment runs before ok is tested again.
  // If the first of two fails, begun is 1 and the last loop aborts that one; if the second fails,
  // it is 2 and both are aborted.
  for (; begun < count && ok; ++begun) {
    Output& out = outputs[begun];
    if (safe_write_begin(&out.write, out.path.c_str(), false) != 1) {
      say("%s: cannot create: %s", out.path.c_str(),
                           dos_error_text());
      ok = false;
    } else if (dos_write_all(safe_write_handle(&out.write), out.bytes.data(), out.bytes.size()) != 1) {
      say("%s: cannot write: %s", out.path.c_str(),
                           dos_error_text());
      ok = false;
    }
  }
  // Reached with ok still true only when each output was begun and written in full, so a full disk
  // shows up above, before any older file is replaced.
  for (int i = 0; i < count && ok; ++i) {
    Output& out = outputs[i];
    if (safe_write_commit(&out.write, nullptr) != 1) {
      say("%s: cannot write (%s): %s", out.path.c_str(),
                           out.write.step, dos_error_text());
      ok = false;
    }
  }
  // Runs after success too, so safe_write_abort is also called on writes already committed, and on
  // one whose begin failed.
  for (int i = 0; i < begun; ++i) safe_write_abort(&outputs[i].write);
  return ok;
}

}  // namespace

// Only looks, and creates nothing. True with make false means the directory is there; true with
// make true means the caller has to create it; false means problem says why neither will do.
bool report_output_dir_usable(const std::string& dir, bool* make, std::string* problem) {
  *make = false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    // stat follows symbolic links, so a link to a directory is accepted. Whether files can be
    // created inside is not tested here and comes out when they are written.
    if (S_ISDIR(st.st_mode)) return true;
    *problem = dir + ": not a directory";
    return false;
  }
  // Only a missing path can be cured by making it. Any other error, such as a parent that may not
  // be searched, is reported as it stands.
  if (errno != ENOENT) {
    *problem = dir + ": " + std::strerror(errno);
    return false;
  }
  // Only the last directory is made: a parent that is not there is more
  // often a mistyped path than one to build.
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // Trailing slashes are gone by now, so the last slash ends the parent: "out/july/" gives "out",
  // "july" gives ".", and "/july" gives "/". The root needs its own case because the part before
  // its slash is empty.
  const size_t slash = parent.rfind('/');
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *problem = dir + ": no such directory, and its parent " + parent +
               " is not a directory either, so it cannot be made";
    return false;
  }
  *make = true;
  return true;
}

// options->years_behind must be set before the call, as --since is read against it. An absent
// --output, --top or --since leaves the value already in options, while ansi is set either way.
bool report_parse_arguments(const CommandLine& line, ReportOptions* options) {
  if (const char* value = command_value(line, "--output")) {
    if (*value == '\0') return refuse("%s needs a directory", "--output");
    options->output_dir = value;
  }
  if (const char* value = command_value(line, "--top")) {
    char* end = nullptr;
    // strtol reports an overflow through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    const long top = std::strtol(value, &end, 10);
    // end == value catches text with no digits and *end catches a tail, as in "10x". The 100 is
    // typed out in this message and in the usage text, so a change to REPORT_TOP_MAX has to reach
    // both.
    if (errno != 0 || end == value || *end != '\0' || top < 1 || top > REPORT_TOP_MAX)
      return refuse("--top takes a number from 1 to 100, not '%s'", value);
    options->top = static_cast<int>(top);
  }
  if (const char* value = command_value(line, "--since")) {
    const int behind = options->years_behind;
    // Three outcomes: a stored day, text that is no date, or a date the board's clock cannot
    // store. The last two are refused in different words below.
    const int taken = report_parse_date(value, behind, &options->since);
    if (taken == STORED_NOT_A_DATE) {
      // The range starts at day 1 because a stored 0 stands for no date. Both ends are moved by
      // the clock's shift, so the message names dates the user can type.
      const CalendarDate first = calendar_real_date(1, behind);
      const CalendarDate last = calendar_real_date(CALENDAR_LAST_DAY, behind);
      char span[160];
      std::snprintf(span, sizeof span, "--since takes a day from %d/%d/%d to %d/%d/%d",
                    first.month, first.day, first.year, last.month, last.day, last.year);
      std::string words = span;
      if (behind > 0)
        words += " (the board's clock is " + std::to_string(behind) + " years behind)";
      // The joined text becomes refuse's format, so what is built above must bring no percent sign
      // besides the %s added here.
      return refuse((words + ", not '%s'").c_str(), value);
    }
    if (taken != STORED_DAY)
      return refuse(("--since %s " + clock_date_refusal(taken, behind)).c_str(), value);
  }
  options->ansi = command_flag(line, "--ansi");
  return true;
}

// A day that cannot be stored becomes 0, the value for no date, while the minute is filled in
// regardless. Minutes count from midnight: 14:05 gives 14 * 60 + 5 = 845.
ReportStamp report_stamp_now(int years_behind) {
  const OutputStamp now = output_stamp_now();
  ReportStamp stamp;
  if (calendar_stored_day(now.year, now.month, now.day, years_behind, &stamp.day) != STORED_DAY)
    stamp.day = 0;
  stamp.minute = now.hour * 60 + now.minute;
  return stamp;
}

// The board is emptied first, so on failure the caller holds blank names and can go on. False is
// for a file that could not be looked up or loaded; one that is simply absent gives true with
// everything blank.
bool report_read_board_settings(ReportBoard* board, std::string* problem) {
  *board = ReportBoard{};
  char real[BOARD_NAME_BYTES];
  // Used as a test of presence: load_config below is given no path, so the name found in real goes
  // no further.
  const int found = board_name_find("tarnex.dat", real, sizeof real);
  if (found < 0) {
    *problem = dos_error_text();
    return false;
  }
  if (found == 0) return true;
  // Freed when the function returns. text_of copies what it finds into strings, so nothing in
  // board points into it.
  auto config = std::make_unique<ConfigData>();
  char reason[200] = "";
  if (load_config(config.get(), reason, sizeof reason) != 1) {
    *problem = reason;
    return false;
  }
  auto text_of = [&config](const char* name) {
    const Setting* setting = find_setting(name);
    // An unknown setting name reads as blank, the same as an unset one.
    if (setting == nullptr) return std::string();
    const char* slot = reinterpret_cast<const char*>(setting_bytes(*setting, config.get()));
    // The length is bounded by the field's size, because text that fills its slot has no room for
    // a terminating zero.
    std::string text(slot, strnlen(slot, setting->field->size));
    // A slot of blanks names nothing.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  board->sysop_id = text_of("sysop_id");
  // tarnex numbers its libraries from 1 on its screens and in the
  // settings' names; the databases count them from 0.
  for (int library = 0; library < REPORT_HOST_LIBRARIES; ++library)
    board->library_names[library] =
        text_of(("library[" + std::to_string(library + 1) + "].name").c_str());
  return true;
}

// True needs at least one database found and each one found read whole. A failure does not stop
// the loop, so one run reports the trouble with all three.
bool report_read_board(ReportFigures* figures, ReportProgress* progress) {
  // One buffer for the whole program, so two calls must not run at the same time.
  static Decoded decoded;
  bool any = false;
  bool whole = true;
  for (const ReportedDatabase& database : DATABASES) {
    std::string paths[2];
    if (!find_database(database, paths)) {
      // find_database has already said what is wrong. Marking a database as found keeps the "no
      // database here" message from following it.
      any = true;
      whole = false;
      continue;
    }
    // Skipped only when both halves are missing. A lone index or data file goes on to be opened,
    // so half a database is not passed over as none.
    if (!exists(paths[0]) && !exists(paths[1])) continue;
    any = true;
    if (!read_database(database, paths, figures, &decoded, progress)) whole = false;
  }
  if (!any)
    say("no database here (dload, email or account); -C names the board directory");
  return any && whole;
}

// Gives the figures as one JSON object with fixed keys. Whatever is unknown or missing is null,
// not 0 or an empty string, so a reader can tell "none counted" from "not there".
void report_give_summary(const ReportFigures& figures, const std::string& page,
                         const std::string& bulletin) {
  using Json = nlohmann::ordered_json;
  const int behind = figures.options.years_behind;
  auto date = [behind](uint16_t day) {
    return day == 0 ? Json() : Json(report_iso_date(day, behind));
  };
  auto text = [](const std::string& cp437) {
    return cp437.empty() ? Json() : Json(report_utf8(cp437.c_str()));
  };
  const std::string made = report_made_text(figures);
  Json object = {{"status", QUORIN_DONE}, {"page", page}, {"bulletin", bulletin},
                 {"years_behind", behind}, {"made", made.empty() ? Json() : Json(made)},
                 {"sysop", text(figures.board.sysop_id)}};
  // Asks for one library at most. With none to name the list is empty, element 0 must not be
  // touched, and busiest_library stays null.
  const std::vector<int> busiest = report_busiest_libraries(figures, 1);
  Json busiest_library;
  if (!busiest.empty()) {
    const ReportTally& tally = figures.by_library[busiest[0]];
    busiest_library = {{"number", busiest[0]},
                       {"name", report_utf8(report_library_name(figures, busiest[0]).c_str())},
                       {"downloads", tally.downloads},
                       {"files", tally.files},
                       {"bytes", tally.bytes}};
  }
  // The whole member is null when the database was not there; an empty database still gives an
  // object with its counts at 0.
  object["files"] = !figures.downloads_present
                        ? Json()
                        : Json{{"count", figures.files},
                               {"bytes", figures.file_bytes},
                               {"downloads", figures.file_downloads},
                               {"no_date", figures.files_no_date},
                               {"first_upload", date(figures.first_upload)},
                               {"last_upload", date(figures.last_upload)},
                               {"busiest_library", busiest_library}};
  object["messages"] = !figures.mail_present
                           ? Json()
                           : Json{{"count", figures.messages},
                                  {"new", figures.messages_new},
                                  {"no_date", figures.messages_no_date},
                                  {"first_sent", date(figures.first_sent)},
                                  {"last_sent", date(figures.last_sent)}};
  object["accounts"] = !figures.accounts_present
                           ? Json()
                           : Json{{"count", figures.accounts},
                                  {"no_date", figures.accounts_no_date},
                                  {"first_logon", date(figures.first_logon)},
                                  {"last_logon", date(figures.last_logon)},
                                  {"logons", figures.logons},
                                  {"minutes_on_line", figures.minutes_on_line},
                                  {"no_creation_date", figures.accounts_no_creation},
                                  {"first_created", date(figures.first_created)},
                                  {"last_created", date(figures.last_created)}};
  // Dumped on a single line with UTF-8 left unescaped. The output paths come straight from the
  // command line and may not be valid UTF-8; the replace handler substitutes the bad bytes, where
  // the default one would throw.
  quorin_summary_give(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string report_summary(const ReportFigures& figures) {
  auto n = [](uint64_t value) { return std::to_string(value); };
  const int behind = figures.options.years_behind;
  // A first day of 0 means no dated record was counted, so the last day is not looked at.
  auto span = [behind](uint16_t first, uint16_t last) {
    return first == 0 ? std::string("no dates")
                      : report_iso_date(first, behind) + " to " + report_iso_date(last, behind);
  };
  // Decides where the undated counts go: on each database's own line without --since, and in the
  // closing "left out" line with it.
  const bool since = figures.options.since != 0;
  std::string out;
  if (behind > 0) out += clock_shift_note(behind) + "\n";
  if (figures.downloads_present) {
    out += "files: " + n(figures.files) + ", " + report_size_text(figures.file_bytes) + ", " +
           n(figures.file_downloads) + " downloads, uploaded " +
           span(figures.first_upload, figures.last_upload);
    if (!since) out += ", " + n(figures.files_no_date) + " with no date";
    out += "\n";
    // The ranked lists come best first, so element 0 is the one to name. They are empty when
    // nothing was counted, hence the tests before each use.
    const std::vector<ReportFile> largest = report_top_ranked(figures.largest);
    const std::vector<ReportFile> most = report_top_ranked(figures.most_downloaded);
    auto library = [&figures](int number) {
      return report_utf8(report_library_name(figures, number).c_str());
    };
    if (!largest.empty())
      out += "largest: " + report_utf8(largest[0].file_name) + ", " +
             report_size_text(static_cast<uint64_t>(largest[0].size)) + ", " +
             library(largest[0].library) + "\n";
    if (!most.empty())
      out += "most downloaded: " + report_utf8(most[0].file_name) + ", " + n(most[0].downloads) +
             " downloads, " + library(most[0].library) + "\n";
    const std::vector<int> busiest = report_busiest_libraries(figures, 1);
    if (!busiest.empty())
      out += "busiest library: " + library(busiest[0]) + ", " +
             n(figures.by_library[busiest[0]].downloads) + " downloads of " +
             n(figures.by_library[busiest[0]].files) + " files\n";
  } else {
    out += "files: no downloads database\n";
  }
  if (figures.mail_present) {
    // Read mail is not counted by itself but is the total less the new, which relies on each new
    // message being in the total as well.
    out += "messages: " + n(figures.messages) + ", " + n(figures.messages_new) + " new, " +
           n(figures.messages - figures.messages_new) + " read, sent " +
           span(figures.first_sent, figures.last_sent);
    if (!since) out += ", " + n(figures.messages_no_date) + " with no date";
    out += "\n";
  } else {
    out += "messages: no e-mail database\n";
  }
  if (figures.accounts_present) {
    out += "accounts: " + n(figures.accounts) + ", last on " +
           span(figures.first_logon, figures.last_logon);
    if (!since) out += ", " + n(figures.accounts_no_date) + " never or with no date";
    out += "\n";
    out += "callers: " + n(figures.logons) + " logons, " +
           report_duration_text(figures.minutes_on_line) + " hours on line";
    const std::vector<ReportCaller> logons = report_callers_ranked(figures.by_logons);
    const std::vector<ReportCaller> time = report_callers_ranked(figures.by_time);
    if (!logons.empty())
      out += "; most logons: " + report_utf8(logons[0].name) + " (" + n(logons[0].logons) + ")";
    if (!time.empty())
      out += "; most time on line: " + report_utf8(time[0].name) + " (" +
             report_duration_text(time[0].minutes) + ")";
    out += "\n";
  } else {
    out += "accounts: no account database\n";
  }
  const std::string made = report_made_text(figures);
  // Either half may be missing: both give "report made ..., sysop ...", the sysop alone gives
  // "report sysop ..." without the comma, and with neither the line is dropped.
  if (!made.empty() || !figures.board.sysop_id.empty()) {
    out += "report";
    if (!made.empty()) out += " made " + made;
    if (!figures.board.sysop_id.empty())
      out += std::string(made.empty() ? "" : ",") + " sysop " +
             report_utf8(figures.board.sysop_id.c_str());
    out += "\n";
  }
  if (since)
    out += "left out as before " + report_iso_date(figures.options.since, behind) + ": " +
           n(figures.files_older) + " files, " + n(figures.messages_older) + " messages, " +
           n(figures.accounts_older) + " accounts; with no date: " + n(figures.files_no_date) +
           " files, " + n(figures.messages_no_date) + " messages, " + n(figures.accounts_no_date) +
           " accounts\n";
  return out;
}

// Bad arguments give QUORIN_USAGE; every other failure gives QUORIN_FAILED.
int quorin_report(const CommandLine& line) {
  report_begin(PROGRAM);
  ReportOptions options;
  // The clock first: --since is a real date on it.
  BoardSettings settings;
  if (!board_settings_load(&settings)) return QUORIN_FAILED;
  options.years_behind = settings.years_behind;
  if (!report_parse_arguments(line, &options)) return QUORIN_USAGE;
  bool make_output_dir = false;
  std::string problem;
  // Checked before the databases are read, so a mistyped path is refused at once and not after a
  // long walk. The directory itself is made much later, when the reading has succeeded.
  if (!report_output_dir_usable(options.output_dir, &make_output_dir, &problem)) {
    say("%s; nothing was written", problem.c_str());
    return QUORIN_FAILED;
  }
  // Taken once and put into options before report_figures_start receives them, so the page, the
  // bulletin and the summary all carry the same time.
  const ReportStamp made = report_stamp_now(options.years_behind);
  options.made_day = made.day;
  options.made_minute = made.minute;
  auto figures = std::make_unique<ReportFigures>();
  report_figures_start(figures.get(), options);
  // The report is worth having without the sysop's ID and the libraries'
  // names; it goes on without them, and says why they are missing.
  if (!report_read_board_settings(&figures->board, &problem))
    say("%s; the report names no sysop and no library", problem.c_str());
  ReportProgress progress;
  // Progress is shown only when standard error is a terminal, which keeps it out of logs and
  // pipes.
  progress.on = isatty(STDERR_FILENO) == 1;
  // Everything is read before anything is written: a board that cannot be
  // read leaves the page and the bulletin of an earlier run as they were.
  if (!report_read_board(figures.get(), &progress)) return QUORIN_FAILED;
  // EEXIST is let through: the directory may have appeared since the check, and if something else
  // took the name, creating the files in it fails with its own message.
  if (make_output_dir && mkdir(options.output_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    say("%s: cannot make the directory: %s; nothing was written", options.output_dir.c_str(),
        std::strerror(errno));
    return QUORIN_FAILED;
  }

  // "." becomes an empty prefix, so the file is plain "report.html"; "out" and "out/" both give
  // "out/report.html".
  std::string prefix = options.output_dir == "." ? "" : options.output_dir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  Output outputs[2];
  outputs[0].path = prefix + PAGE_NAME;
  outputs[0].bytes = report_html(*figures);
  outputs[1].path = prefix + BULLETIN_NAME;
  outputs[1].bytes = report_bulletin(*figures, options.ansi);
  // By now both texts are complete in memory, so a disk error is the only trouble left. rmdir
  // removes nothing but an empty directory, so it cannot take files with it.
  if (!write_outputs(outputs, 2)) {
    // A directory made for this run and left empty goes again.
    if (make_output_dir) rmdir(options.output_dir.c_str());
    return QUORIN_FAILED;
  }

  // The summaries come after the files are in place, so neither the console nor the JSON object
  // names a file that failed to be written.
  const std::string summary = report_summary(*figures);
  console_write(summary.data(), summary.size());
  report_give_summary(*figures, outputs[0].path, outputs[1].path);
  console_printf("wrote %s and %s\n", outputs[0].path.c_str(), outputs[1].path.c_str());
  console_flush();
  return QUORIN_DONE;
}
