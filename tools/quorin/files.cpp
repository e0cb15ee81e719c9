// quorin files: the download records of dload.dat from the shell, over
// file_library.h. What is parsed here is the command line alone; every
// check of a name, value or list line is the library's own.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/quorin/action_words.h"
#include "tools/quorin/board.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/export.h"
#include "tools/quorin/file_library.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/subcommands.h"

// Turns the words of one quorin files command into a call on the file library, and the library's
// outcome into output and an exit status. Control enters at quorin_files, which holds the words to
// a table of actions, finds the dload database, loads the board settings and fills a FilesBoard.
// files_action then reads the options the actions share and picks the call. The table's operand
// counts have to be checked first, since the code after it indexes operands without looking at
// their number.
const char FILES_USAGE[] =
    "usage: quorin files list [PATTERN] [--library N] [--json]\n"
    "       quorin files show NAME [--library N]\n"
    "       quorin files add PATH... --library N [--category N] [--uploader NAME]\n"
    "                        [--description TEXT] [--replace] [--dry-run]\n"
    "       quorin files set NAME FIELD=VALUE... [--library N] [--dry-run]\n"
    "       quorin files move NAME... --library N [--dry-run]\n"
    "       quorin files remove NAME... [--library N] [--dry-run]\n"
    "       quorin files import FILES.BBS --library N [--category N] [--uploader NAME]\n"
    "                        [--skip-bad] [--replace] [--dry-run]\n"
    "       quorin files export --format files-bbs [--library N] [--output FILE]\n"
    "Keeps the download records of dload.idx and dload.dat. Names are DOS\n"
    "names (8.3), matched without letter case; a PATTERN takes * and ?.\n"
    "  list     a line a record: library, category, name, size, upload date,\n"
    "           downloads, uploader; --json gives the objects quorin export writes\n"
    "  show     every field of the record\n"
    "  add      a record for each file: its DOS name and size, uploaded today by\n"
    "           --uploader or the sysop, its description --description, else\n"
    "           the FILE_ID.DIZ in the archive, else its DESCRIPT.ION or\n"
    "           FILES.BBS line; a name already in the library needs --replace,\n"
    "           which keeps its downloads and last download date\n"
    "  set      changes the fields named, as quorin export names them\n"
    "  move     moves each record to library N\n"
    "  remove   removes each record (of library N, where the name is in several)\n"
    "  import   a record for each entry of the list; nothing is written unless\n"
    "           every line was read, or --skip-bad, which names each one skipped\n"
    "  export   the records in the FILES.BBS form (code page 437, CR LF)\n"
    "  --dry-run  says what would change and writes nothing\n"
    "Every change is one change, all or nothing across a crash, under the\n"
    "database's exclusive lock. Dates are on the board's clock.\n"
    "Exit status: 0 done, 1 failed (nothing written), 2 a refused command line,\n"
    "name, value or list (nothing written).\n";

namespace {

// One action's command line: options is the space-separated list it may carry, least and most
// bound its operand count, and a most of -1 sets no upper bound.
struct Rule {
  const char* name;
  const char* options;
  int least, most;
  const char* operands;
};

// files_action relies on these bounds: show, set and import read operands[0] untested, and the
// least of 2 for set means a NAME and at least one assignment. Each name must also have its branch
// there, because an action that matches none falls through to the import call at the end.
const Rule RULES[] = {
    {"list", "--library --json", 0, 1, "at most one PATTERN"},
    {"show", "--library", 1, 1, "one NAME"},
    {"add", "--library --category --uploader --description --replace --dry-run", 1, -1,
     "PATH..."},
    {"set", "--library --dry-run", 2, -1, "NAME and FIELD=VALUE..."},
    {"move", "--library --dry-run", 1, -1, "NAME..."},
    {"remove", "--library --dry-run", 1, -1, "NAME..."},
    {"import", "--library --category --uploader --skip-bad --replace --dry-run", 1, 1,
     "one FILES.BBS"},
    {"export", "--format --library --output", 0, 0, "no operand"},
};
// Kept in step with RULES by hand; a name found here alone ends at the null rule test in
// quorin_files.
const char ACTIONS[] = "list, show, add, set, move, remove, import, export";

// What the library said, where it belongs. A name, value or list refused
// is the command line's fault, as quorin config set takes a refused value.
int finish(const FilesOutcome& outcome) {
  // Changes and messages are printed whatever the status, so a refused or failed call still
  // explains itself. Each goes through "%s" because a % in the text would otherwise be read as a
  // format.
  for (const std::string& line : outcome.changes) console_printf("%s\n", line.c_str());
  for (const std::string& line : outcome.messages) say("%s", line.c_str());
  switch (outcome.status) {
    case FILES_DONE: return QUORIN_DONE;
    case FILES_REFUSED: return QUORIN_USAGE;
    // Leaves the switch for the return below it, which also answers any status without a case as a
    // failure.
    case FILES_FAILED: break;
  }
  return QUORIN_FAILED;
}

// --library N, or -1 when not given; false after refusing it.
bool library_of(const ActionWords& words, int* library) {
  *library = -1;
  // An absent option is a success with -1 left in place; an action that must have a library tests
  // for that itself.
  if (!words.has("--library")) return true;
  long number = 0;
  // The range starts at 0, so a number given can't be mistaken for the -1 of an absent option.
  if (!action_number(words.value("--library"), "--library", 0, 255, &number)) return false;
  *library = static_cast<int>(number);
  return true;
}

// Prints inside the callback, record by record, before the outcome is known; finish then adds the
// messages and the exit status.
int list(const FilesBoard& board, const ActionWords& words, int library) {
  FilesFilter filter;
  filter.library = library;
  if (!words.operands.empty()) filter.pattern = words.operands[0];
  // Both buffers live outside the callback so that their storage is reused from record to record.
  std::vector<FormExtra> extras;
  std::vector<char> line;
  const FilesOutcome outcome = files_list(board, filter, [&](const FilesEntry& entry) {
    if (!words.has("--json")) {
      console_printf("%s\n", files_list_line(entry, board.years_behind).c_str());
      return;
    }
    // A stored length above DL_RECORD_BYTES is cut to it, so the export doesn't read past that
    // many bytes of the image.
    const size_t length = entry.record.stored_length < DL_RECORD_BYTES
                              ? entry.record.stored_length
                              : DL_RECORD_BYTES;
    const StoredRecord stored{&DOWNLOAD_LAYOUT, entry.position, entry.key.c_str(),
                              entry.record.image, length, board.years_behind};
    // export_line writes through a bare pointer, so the room is made first, and data() is taken
    // only after the resize, which may move the buffer.
    line.resize(export_line_room(DOWNLOAD_LAYOUT, length));
    const char* end = export_line(stored, LINE_JSON, &extras, line.data());
    console_write(line.data(), static_cast<size_t>(end - line.data()));
  });
  return finish(outcome);
}

int show(const FilesBoard& board, const ActionWords& words, int library) {
  std::vector<FilesEntry> entries;
  const FilesOutcome outcome = files_show(board, words.operands[0], library, &entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The blank line goes between records: three entries give two, before the second and the
    // third.
    if (i > 0) console_printf("\n");
    const std::string text = files_show_text(entries[i], board.years_behind);
    console_write(text.data(), text.size());
  }
  return finish(outcome);
}

// Two failures are tracked apart: outcome is the library's, written is the output's. The callback
// returns nothing and so can't stop the export; once written is false it just ignores the
// remaining pieces.
int export_list(const FilesBoard& board, const ActionWords& words, int library) {
  if (!words.has("--format") || words.value("--format") != "files-bbs")
    return refuse("export needs --format files-bbs");
  const char* target = words.has("--output") ? words.value("--output").c_str() : "/dev/stdout";
  char which[32] = "";
  // Tested before safe_write_begin, so a clashing target is refused before any output is started.
  if (words.has("--output") && board_file_clash(target, which, sizeof which))
    return refuse("%s is the board's %s; an export never writes a board file", target, which);
  // A list cut short must not look whole: it is put in place when complete.
  SafeWrite write;
  // A failed start isn't reported here: the export runs with nothing written, and the test after
  // it reports the failure.
  bool written = safe_write_begin(&write, target, false) == 1;
  const FilesOutcome outcome = files_bbs_export(board, library, [&](std::string_view piece) {
    size_t done = 0;
    while (written && done < piece.size()) {
      // A write may take only part of a piece: if 4 of 10 bytes go out, the next call offers the 6
      // from offset 4. A result of zero or less ends the loop.
      const int32_t put = dos_write(safe_write_handle(&write), piece.data() + done,
                                    static_cast<uint32_t>(piece.size() - done));
      written = put > 0;
      if (written) done += static_cast<size_t>(put);
    }
  });
  if (outcome.status != FILES_DONE) {
    if (written) safe_write_abort(&write);
    return finish(outcome);
  }
  // The commit isn't tried after a failed write.
  if (!written || safe_write_commit(&write, nullptr) != 1) {
    // The error text is read before the abort, whose own file calls could change it.
    say("cannot write %s: %s", target, dos_error_text());
    safe_write_abort(&write);
    return QUORIN_FAILED;
  }
  return finish(outcome);
}

int files_action(const FilesBoard& board, const ActionWords& words) {
  int library = -1;
  if (!library_of(words, &library)) return QUORIN_USAGE;
  const std::string& action = words.action;
  FilesChangeOptions change;
  // Read for every action alike; RULES says which of them may carry these flags.
  change.dry_run = words.has("--dry-run");
  change.replace = words.has("--replace");
  if (action == "list") return list(board, words, library);
  if (action == "show") return show(board, words, library);
  if (action == "export") return export_list(board, words, library);
  if (action == "set") {
    std::vector<FilesAssignment> assignments;
    // Starts at 1 because operand 0 is the record's NAME.
    for (size_t i = 1; i < words.operands.size(); ++i) {
      const std::string& word = words.operands[i];
      // Splits at the first equals sign: A=B=C sets A to B=C, A= gives an empty value, and =B is
      // refused for want of a field.
      const size_t equals = word.find('=');
      if (equals == std::string::npos || equals == 0)
        return refuse("'%s' is not FIELD=VALUE", word.c_str());
      assignments.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    }
    return finish(files_set(board, words.operands[0], library, assignments, change));
  }
  if (action == "move") {
    if (library < 0) return refuse("move needs --library N, the library moved to");
    // Here --library is the destination, and the -1 stands where a library to move from would go.
    return finish(files_move(board, words.operands, -1, library, change));
  }
  if (action == "remove") return finish(files_remove(board, words.operands, library, change));
  // add and import: a library, a category, an uploader and today.
  if (library < 0) return refuse("%s needs --library N", action.c_str());
  // Stays 0 when the option is absent; category_given below tells that from a 0 that was typed.
  long category = 0;
  if (words.has("--category") &&
      !action_number(words.value("--category"), "--category", 0, 255, &category))
    return QUORIN_USAGE;
  uint16_t today = 0;
  // Exits as failed and not as a usage error, since the clock setting is at fault and not the
  // command line.
  if (!files_today(board.years_behind, &today)) {
    say("today is not a day the board's calendar has (see clock.years_behind in quorin.toml)");
    return QUORIN_FAILED;
  }
  const std::string uploader = words.has("--uploader") ? words.value("--uploader") : "";
  if (action == "add") {
    FilesAddOptions add;
    add.library = library;
    add.category = static_cast<int>(category);
    add.category_given = words.has("--category");
    add.uploader = uploader;
    // Lets the library tell an empty description from none at all.
    add.description_given = words.has("--description");
    if (add.description_given) add.description = words.value("--description");
    add.today = today;
    return finish(files_add(board, words.operands, add, change));
  }
  FilesImportOptions import;
  import.library = library;
  import.category = static_cast<int>(category);
  import.category_given = words.has("--category");
  import.uploader = uploader;
  import.skip_bad = words.has("--skip-bad");
  import.today = today;
  return finish(files_import_bbs(board, words.operands[0], import, change));
}

}  // namespace

// Checks the whole shape of the command line before looking for the database, so a malformed
// command is answered without the board.
int quorin_files(const CommandLine& line) {
  ActionWords words;
  if (action_words_read(line, ACTIONS, &words) != QUORIN_DONE) return QUORIN_USAGE;
  const Rule* rule = nullptr;
  for (const Rule& candidate : RULES)
    if (words.action == candidate.name) rule = &candidate;
  if (rule == nullptr) return refuse("'%s' is not one of %s", words.action.c_str(), ACTIONS);
  if (action_words_check(words, rule->options, rule->least, rule->most, rule->operands) !=
      QUORIN_DONE)
    return QUORIN_USAGE;
  DatabaseNaming naming;
  naming.name = "dload";
  BoardDatabase database;
  // The status is handed on as it came, keeping a refusal apart from a failure.
  const int chosen = board_database_choose(naming, false, &database);
  if (chosen != QUORIN_DONE) return chosen;
  BoardSettings settings;
  if (!board_settings_load(&settings)) return QUORIN_FAILED;
  FilesBoard board;
  board.index_path = database.index_path;
  board.data_path = database.data_path;
  // Declared outside the if so that the buffer lasts through files_action. Not finding tarnex.dat
  // is no error: config_path then keeps its default.
  char config[BOARD_NAME_BYTES];
  if (board_name_find("tarnex.dat", config, sizeof config) >= 0) board.config_path = config;
  board.years_behind = settings.years_behind;
  board.program = report_program();
  return files_action(board, words);
}
