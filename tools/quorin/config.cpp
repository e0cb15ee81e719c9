// quorin config: the settings of tarnex.dat from scripts, by the names of
// the catalogue. The file is read and written as its bytes: a command
// changes the settings it is given and nothing else, so that what tarnex
// would correct on loading (time limits, empty librarians) is left to it.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/catalogue.h"
#include "config/config_file.h"
#include "config/setting_text.h"
#include "platform/platform.h"
#include "tools/quorin/nearest_name.h"
#include "tools/quorin/config_document.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/json_fault.h"
#include "tools/quorin/subcommands.h"

const char CONFIG_USAGE[] =
    "usage: quorin config list [--json] [PATTERN]\n"
    "       quorin config get [--json] NAME...\n"
    "       quorin config set [--create] NAME=VALUE...\n"
    "       quorin config export FILE.json\n"
    "       quorin config import [--merge] [--create] FILE.json\n"
    "       quorin config diff [--json] OTHER\n"
    "Reads and changes tarnex.dat in the board directory, setting by setting,\n"
    "by the names `quorin config list` shows.\n"
    "  list     every setting as NAME=VALUE, one a line; a PATTERN keeps the\n"
    "           names it matches: * stands for any text, ? for one character,\n"
    "           and a pattern with neither matches every name that holds it\n"
    "  get      the values of the settings named, one a line\n"
    "  set      checks each value against its setting (its kind, its room and\n"
    "           the range its screen states) and saves them all, or none\n"
    "  export   writes every setting, and the leftover bytes after the end of\n"
    "           each text, to FILE.json; importing it gives the same bytes\n"
    "  import   replaces tarnex.dat with the settings of FILE.json, all or none\n"
    "  --merge  import sets only the settings FILE.json names (and their\n"
    "           leftover bytes, where it gives them) and keeps the rest\n"
    "  diff     the settings whose values differ between tarnex.dat and OTHER,\n"
    "           one a line: NAME, tarnex.dat's value, OTHER's value, separated\n"
    "           by tabs. OTHER is another tarnex.dat or a document of export\n"
    "           (told by its contents); one naming only some settings is\n"
    "           compared on those, as import --merge would set them\n"
    "  --json   values as JSON: list an object, get one value a line, diff an\n"
    "           object of [tarnex.dat's value, OTHER's value]\n"
    "Values: texts in UTF-8, of characters the PC character set (code page 437)\n"
    "has; numbers in decimal; line addresses in hexadecimal; flags as 1 and 0,\n"
    "flag 1 first. set and import save as tarnex does (lock, new file beside\n"
    "the old, rename) and keep the old file as tarnex.dat.bak. Without\n"
    "tarnex.dat, list, get, export and diff show the defaults tarnex starts\n"
    "from, and set and import create it from them where the directory holds\n"
    "another board file (a database's .idx or .dat); in a directory with no\n"
    "board file at all they write nothing unless:\n"
    "  --create start a new tarnex.dat here\n"
    "Exit status: 0 done, 1 failed (nothing saved), 2 refused command line.\n";

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What an export says it is, so that import knows the file for one.
constexpr char EXPORT_FORMAT[] = "quorin config export 1";
constexpr size_t IMPORT_LIMIT = 16u << 20;  // far beyond any export
constexpr int NOTES_SHOWN = 10;
constexpr int NESTING_MOST = 32;

// ---------------------------------------------------------------------------
// Leftover bytes, as hexadecimal.

std::string hex_of(const uint8_t* bytes, size_t length) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text.push_back(DIGITS[bytes[i] >> 4]);
    text.push_back(DIGITS[bytes[i] & 15]);
  }
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool bytes_of_hex(std::string_view text, std::vector<uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Values.

const uint8_t* value_bytes(const Setting& s, const ConfigData& config) {
  return setting_bytes(s, &config);
}

// The value as the plain commands show it.
std::string value_text(const Setting& s, const ConfigData& config) {
  return setting_value_text(s, value_bytes(s, config));
}

// The value as JSON: numbers of the decimal kinds as numbers, the rest as
// the strings the plain commands show.
OrderedJson value_json(const Setting& s, const ConfigData& config) {
  const uint8_t* bytes = value_bytes(s, config);
  switch (s.field->type) {
    case SETTING_U16: return load_u16(bytes);
    case SETTING_S16: return load_s16(bytes);
    default: return value_text(s, config);
  }
}

bool same_value(const Setting& s, const ConfigData& a, const ConfigData& b) {
  const uint8_t* x = value_bytes(s, a);
  const uint8_t* y = value_bytes(s, b);
  const size_t size = s.field->size;
  if (s.field->type != SETTING_TEXT) return std::memcmp(x, y, size) == 0;
  const size_t length = slot_length(x, size);
  return length == slot_length(y, size) && std::memcmp(x, y, length) == 0;
}

// The text form of a JSON value for setting_value_store; false when the
// JSON kind is not the setting's.
bool json_value_text(const Setting& s, const Json& value, std::string* text) {
  const SettingType type = s.field->type;
  if (type == SETTING_U16 || type == SETTING_S16) {
    if (value.is_number_unsigned()) {
      *text = std::to_string(value.get<uint64_t>());
      return true;
    }
    if (value.is_number_integer()) {
      *text = std::to_string(value.get<int64_t>());
      return true;
    }
    return false;
  }
  if (!value.is_string()) return false;
  *text = value.get_ref<const std::string&>();
  return true;
}

const char* json_kind(const Setting& s) {
  const SettingType type = s.field->type;
  return type == SETTING_U16 || type == SETTING_S16 ? "a whole number" : "a string";
}

// ---------------------------------------------------------------------------
// Names.


// A name with the numbers of its indices left out: "library[].category[]".
std::string name_shape(std::string_view name) {
  std::string shape;
  bool in_index = false;
  for (const char c : name) {
    if (c == '[') in_index = true;
    if (c == ']') in_index = false;
    if (!in_index || c < '0' || c > '9') shape.push_back(c);
  }
  return shape;
}

// What to offer for an unknown name: the range of a repeated setting when
// only an index is wrong ("modem_init[0] to modem_init[15]"), the members
// of a group or a record the name stops short of, or else the names fewest
// edits away, if any is near at all.
std::string suggestion(const std::string& name) {
  constexpr size_t SHOWN = 4;
  std::vector<std::string> same_shape;
  std::vector<std::string> members;
  const std::string shape = name_shape(name);
  for (int i = 0; i < setting_count(); ++i) {
    const std::string candidate = setting_at(i)->name;
    if (name_shape(candidate) == shape) same_shape.push_back(candidate);
    if (candidate.size() > name.size() && candidate.compare(0, name.size(), name) == 0 &&
        (candidate[name.size()] == '.' || candidate[name.size()] == '[')) {
      members.push_back(candidate);
    }
  }
  if (same_shape.size() > 1) return "one of " + same_shape.front() + " to " + same_shape.back();
  std::vector<std::string> near = members;
  if (members.size() > SHOWN) {
    near.assign(members.begin(), members.begin() + SHOWN - 1);
    near.push_back("... " + members.back());
  }
  if (near.empty()) {
    size_t best = std::max<size_t>(3, name.size() / 3) + 1;
    for (int i = 0; i < setting_count(); ++i) {
      const std::string candidate = setting_at(i)->name;
      // No fewer edits than the lengths differ: a name far longer than any
      // setting's (a file's key may be megabytes) costs no table.
      const size_t apart = std::max(name.size(), candidate.size()) -
                           std::min(name.size(), candidate.size());
      if (apart > best) continue;
      const size_t distance = edit_distance(name, candidate);
      if (distance < best) {
        best = distance;
        near.clear();
      }
      if (distance == best && near.size() < SHOWN) near.push_back(candidate);
    }
  }
  std::string text;
  for (size_t i = 0; i < near.size(); ++i) {
    if (i > 0) text += i + 1 == near.size() ? " or " : ", ";
    text += near[i];
  }
  return text;
}

std::string unknown_name_message(const std::string& name) {
  const std::string near = suggestion(name);
  if (near.empty()) return "no setting is named '" + name + "' (quorin config list shows them all)";
  return "no setting is named '" + name + "'; did you mean " + near + "?";
}

// ---------------------------------------------------------------------------
// The files.

// The name tarnex.dat has in the board directory, in whatever case the
// board has it (TARNEX.DAT from a DOS disk), or the one it is created under.
std::string config_file = CONFIG_FILE_NAME;

struct LoadedConfig {
  std::unique_ptr<ConfigData> config = std::make_unique<ConfigData>();
  bool missing = false;   // no such file: the records hold tarnex's defaults
  size_t length = 0;      // bytes the file gave, up to CONFIG_FILE_BYTES
  size_t beyond_end = 0;  // bytes past the last record, which nothing reads
};

void report(const std::string& message) { say("%s", message.c_str()); }

bool read_config(const char* path, bool defaults_if_missing, LoadedConfig* loaded);

// tarnex's defaults, as it starts from them without a file. Its loading
// takes a file that appeared meanwhile, and corrects it: then that file is
// read once more, as it is.
bool read_defaults(const char* path, LoadedConfig* loaded) {
  char reason[160];
  if (load_config(loaded->config.get(), reason, sizeof reason) != 1) {
    report(reason);
    return false;
  }
  if (!loaded->config->loaded_file.exists) {
    loaded->missing = true;
    return true;
  }
  *loaded = LoadedConfig();
  return read_config(path, false, loaded);
}

// Reads the bytes of a configuration file into the records, under a shared
// lock so that no save of the suite is half done meanwhile, and notes what
// file they came from, so that a save can tell when another program wrote
// it since. A missing file gives the defaults when `defaults_if_missing`.
// Returns false with the reason reported.
bool read_config(const char* path, bool defaults_if_missing, LoadedConfig* loaded) {
  FileLock lock;
  char holder[64] = "";
  const int locked = file_lock_take(path, LOCK_SHARED, &lock, holder, sizeof holder);
  if (locked == 0) {
    report(std::string(path) + " is being written by " + holder + "; try again when it is done");
    return false;
  }
  if (locked < 0) {
    report("cannot read " + std::string(path) + ": " + dos_error_text());
    return false;
  }
  std::vector<uint8_t> file(CONFIG_FILE_BYTES, 0);
  bool ok = true;
  const int handle = dos_open(path, DOS_READ);
  if (handle < 0) {
    const std::string why = dos_error_text();
    FileIdentity there;
    if (defaults_if_missing && file_identity(path, &there) == 0) {
      file_lock_release(&lock);
      return read_defaults(path, loaded);
    }
    report("cannot read " + std::string(path) + ": " + why);
    ok = false;
  } else if (file_identity_of_handle(handle, &loaded->config->loaded_file) != 1) {
    report("cannot read " + std::string(path) + ": " + dos_error_text());
    ok = false;
    dos_close(handle);
  } else {
    // The records are read as tarnex reads them; what lies past them is
    // only counted, from the file's size.
    while (loaded->length < file.size()) {
      const int32_t got = dos_read(handle, file.data() + loaded->length,
                                   static_cast<uint32_t>(file.size() - loaded->length));
      if (got < 0) {
        report("cannot read " + std::string(path) + ": " + dos_error_text());
        ok = false;
        break;
      }
      if (got == 0) break;
      loaded->length += static_cast<size_t>(got);
    }
    const int64_t size = loaded->config->loaded_file.size;
    if (loaded->length == file.size() && size > static_cast<int64_t>(loaded->length)) {
      loaded->beyond_end = static_cast<size_t>(size) - loaded->length;
    }
    dos_close(handle);
  }
  file_lock_release(&lock);
  if (!ok) return false;
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    std::memcpy(setting_bytes(s, loaded->config.get()), file.data() + s.file_offset, s.field->size);
  }
  return true;
}

// Notes on stderr what the listing stands for when it is not simply the
// file's 22292 bytes.
void note_file_shape(const char* path, const LoadedConfig& loaded) {
  if (loaded.missing) {
    report("there is no " + std::string(path) + " here; these are the defaults tarnex starts from");
    return;
  }
  if (loaded.length < CONFIG_FILE_BYTES) {
    report(std::string(path) + " is short (" + std::to_string(loaded.length) + " bytes, " +
           std::to_string(CONFIG_FILE_BYTES) +
           " expected); what it lacks reads as zero bytes, as in tarnex");
  }
  if (loaded.beyond_end > 0) {
    report(std::string(path) + " has " + std::to_string(loaded.beyond_end) +
           " bytes past its last record, which no setting holds");
  }
}

// Writes `text` to a new file through the safe path.
bool write_text_file(const char* path, const std::string& text) {
  char which[64];
  if (board_file_clash(path, which, sizeof which)) {
    report(std::string(path) + " is the board's " + which + "; choose another file");
    return false;
  }
  SafeWrite write;
  if (safe_write_begin(&write, path, false) != 1) {
    report("cannot write " + std::string(path) + ": " + dos_error_text());
    return false;
  }
  if (dos_write_all(safe_write_handle(&write), text.data(), text.size()) != 1) {
    report("cannot write " + std::string(path) + ": " + dos_error_text());
    safe_write_abort(&write);
    return false;
  }
  if (safe_write_commit(&write, nullptr) != 1) {
    report("cannot write " + std::string(path) + ": " + dos_error_text());
    return false;
  }
  return true;
}

bool read_text_file(const char* path, std::string* text) {
  if (std::strcmp(path, "-") == 0) {
    if (!quorin_read_standard_input(text)) {
      report(std::string("cannot read ") + STANDARD_INPUT_NAME + ": " + std::strerror(errno));
      return false;
    }
    if (text->size() <= IMPORT_LIMIT) return true;
    report(std::string(STANDARD_INPUT_NAME) + " is far larger than any export; it is not one");
    return false;
  }
  const int handle = dos_open(path, DOS_READ);
  if (handle < 0) {
    report("cannot read " + std::string(path) + ": " + dos_error_text());
    return false;
  }
  text->clear();
  bool ok = true;
  for (;;) {
    char buffer[65536];
    const int32_t got = dos_read(handle, buffer, sizeof buffer);
    if (got < 0) {
      report("cannot read " + std::string(path) + ": " + dos_error_text());
      ok = false;
      break;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
    if (text->size() > IMPORT_LIMIT) {
      report(std::string(path) + " is far larger than any export; it is not one");
      ok = false;
      break;
    }
  }
  dos_close(handle);
  return ok;
}

int count_changed(const ConfigData& before, const ConfigData& after) {
  int changed = 0;
  for (int i = 0; i < setting_count(); ++i) {
    if (!same_value(*setting_at(i), before, after)) ++changed;
  }
  return changed;
}

bool same_bytes(const ConfigData& a, const ConfigData& b) {
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    if (std::memcmp(value_bytes(s, a), value_bytes(s, b), s.field->size) != 0) return false;
  }
  return true;
}

// The records into an image of the file, and back.
void image_of(const ConfigData& config, uint8_t* image) {
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    std::memcpy(image + s.file_offset, value_bytes(s, config), s.field->size);
  }
}
void records_of(const uint8_t* image, ConfigData* config) {
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    std::memcpy(setting_bytes(s, config), image + s.file_offset, s.field->size);
  }
}

// Saves the records as they are through tarnex's own safe save, keeping
// the old file as tarnex.dat.bak. When another program (tarnex, say) wrote
// tarnex.dat since it was read, what only that program changed is kept;
// a setting that it and this command both changed to different values
// stops the save, named with both values.
bool save(ConfigData* config) {
  char reason[160];
  const int saved = write_config(config, reason, sizeof reason, false, CONFIG_BACKUP_SUFFIX);
  if (saved == SAVE_CHANGED_ON_DISK) {
    auto theirs = std::make_unique<ConfigData>();
    records_of(config->disk_image, theirs.get());
    const int shown = std::min(config->conflict_count, settings_in_file());
    for (int i = 0; i < shown; ++i) {
      const Setting& s = *config->conflicts[i];
      report(std::string(s.name) + " was set to " + value_text(s, *theirs) +
             " by another program meanwhile; this command sets " + value_text(s, *config));
    }
    report(std::string("nothing was saved; run the command again to set ") +
           (config->conflict_count == 1 ? "it" : "them") + " over the other program's values");
    return false;
  }
  if (saved != 1) {
    report("cannot save " + config_file + ": " + reason);
    return false;
  }
  return true;
}

// Puts the new records in place of the board's tarnex.dat, unless they are
// the bytes it holds already. Says what was saved.
int replace_board_config(const LoadedConfig& before, ConfigData* after) {
  if (!before.missing && before.length == CONFIG_FILE_BYTES && before.beyond_end == 0 &&
      same_bytes(*before.config, *after)) {
    report(config_file + " holds these values already; it was left as it was");
    return QUORIN_DONE;
  }
  // What this command changes is counted from what it read; what another
  // program wrote since is found by the save.
  image_of(*before.config, after->loaded_image);
  std::memcpy(after->start_image, after->loaded_image, CONFIG_FILE_BYTES);
  after->loaded_file = before.config->loaded_file;
  if (!save(after)) return QUORIN_FAILED;
  // The backup is named as write_config names it: TARNEX.DAT.BAK.
  char suffix[sizeof CONFIG_BACKUP_SUFFIX];
  board_name_suffix(config_file.c_str(), CONFIG_BACKUP_SUFFIX, suffix, sizeof suffix);
  const std::string backup = config_file + suffix;
  char summary[2 * BOARD_NAME_BYTES + 96];
  if (!after->saved_replaced) {
    std::snprintf(summary, sizeof summary, "created %s", config_file.c_str());
  } else {
    const int changed = after->saved_changes;
    std::snprintf(summary, sizeof summary, "saved %s: %d setting%s changed; the old file is %s",
                  config_file.c_str(), changed, changed == 1 ? "" : "s", backup.c_str());
  }
  report(summary);
  if (before.beyond_end > 0) {
    report("the " + std::to_string(before.beyond_end) +
           " bytes past the last record, which nothing reads, are in " + backup + " alone now");
  }
  return QUORIN_DONE;
}

// True when the board directory holds any board file. A save where it
// holds none would start a board in what is most likely the wrong
// directory (a mistyped -C), so it is made only when asked for; a name
// that cannot be looked at counts as a file there.
bool board_file_here() {
  // In any letter case, as the board has its files.
  for (const char* name : BOARD_FILE_NAMES) {
    char real[BOARD_NAME_BYTES];
    if (board_name_find(name, real, sizeof real) != 0) return true;
  }
  return false;
}

// Refuses to start a tarnex.dat where no board is: false, with what to do
// told, unless `create`.
bool may_save_here(bool create) {
  if (create || board_file_here()) return true;
  char directory[4096];
  const std::string where = getcwd(directory, sizeof directory) != nullptr ? directory : "this directory";
  report(where + " holds no board file (" + CONFIG_FILE_NAME +
         ", or a database's .idx or .dat); nothing was written: name the board's directory with "
         "-C DIR, or give --create to start a new " + CONFIG_FILE_NAME + " here");
  return false;
}

// ---------------------------------------------------------------------------
// The commands.

struct Arguments {
  bool json = false;
  bool create = false;  // a tarnex.dat may be started where no board file is
  bool merge = false;   // import sets only the settings a document names
  std::vector<std::string> words;
};

// The options an action takes.
enum ActionOption : unsigned { TAKES_JSON = 1, TAKES_CREATE = 2, TAKES_MERGE = 4 };

// The options of `takes` and the words after the action; false, with the
// reason reported, for an option the action does not take.
bool parse_arguments(const CommandLine& line, unsigned takes, Arguments* args) {
  const struct {
    const char* name;
    unsigned option;
    bool* given;
  } options[] = {{"--json", TAKES_JSON, &args->json},
                 {"--create", TAKES_CREATE, &args->create},
                 {"--merge", TAKES_MERGE, &args->merge}};
  for (const auto& option : options) {
    if (!command_flag(line, option.name)) continue;
    if ((takes & option.option) == 0) {
      report(std::string(option.name) + " is not an option of quorin config " + line.operands[0]);
      return false;
    }
    *option.given = true;
  }
  args->words.assign(line.operands.begin() + 1, line.operands.end());
  return true;
}

void print_json(const OrderedJson& value) {
  const std::string text = value.dump(2, ' ', false) + "\n";
  console_write(text.data(), text.size());
}

int config_list(const Arguments& args) {
  if (args.words.size() > 1) {
    report("list takes at most one pattern");
    return QUORIN_USAGE;
  }
  std::string pattern = "*";
  if (!args.words.empty()) {
    pattern = args.words[0];
    if (pattern.find_first_of("*?") == std::string::npos) pattern = "*" + pattern + "*";
  }
  LoadedConfig loaded;
  if (!read_config(config_file.c_str(), true, &loaded)) return QUORIN_FAILED;
  note_file_shape(config_file.c_str(), loaded);
  OrderedJson object = OrderedJson::object();
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    if (!name_matches_pattern(pattern, s.name)) continue;
    if (args.json) {
      object[s.name] = value_json(s, *loaded.config);
    } else {
      const std::string line = std::string(s.name) + "=" + value_text(s, *loaded.config) + "\n";
      console_write(line.data(), line.size());
    }
  }
  if (args.json) print_json(object);
  return QUORIN_DONE;
}

// The settings named, or none with every unknown name reported.
bool find_named(const std::vector<std::string>& names, std::vector<const Setting*>* found) {
  bool ok = true;
  for (const std::string& name : names) {
    const Setting* s = find_setting(name.c_str());
    if (s == nullptr) {
      report(unknown_name_message(name));
      ok = false;
    }
    found->push_back(s);
  }
  return ok;
}

int config_get(const Arguments& args) {
  if (args.words.empty()) {
    report("get needs the names of the settings to show");
    return QUORIN_USAGE;
  }
  std::vector<const Setting*> settings;
  if (!find_named(args.words, &settings)) return QUORIN_USAGE;
  LoadedConfig loaded;
  if (!read_config(config_file.c_str(), true, &loaded)) return QUORIN_FAILED;
  note_file_shape(config_file.c_str(), loaded);
  for (const Setting* s : settings) {
    const std::string line = (args.json ? value_json(*s, *loaded.config).dump(-1, ' ', false)
                                        : value_text(*s, *loaded.config)) + "\n";
    console_write(line.data(), line.size());
  }
  return QUORIN_DONE;
}

struct Assignment {
  const Setting* setting;
  std::string value;
};

int config_set(const Arguments& args) {
  if (args.words.empty()) {
    report("set needs NAME=VALUE for each setting to change");
    return QUORIN_USAGE;
  }
  // Every value is checked before the file is touched, and every refusal
  // is told, so that one run shows all there is to mend.
  std::vector<Assignment> assignments;
  std::set<const Setting*> named;
  bool ok = true;
  for (const std::string& word : args.words) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) {
      report("'" + word + "' is not NAME=VALUE");
      ok = false;
      continue;
    }
    const std::string name = word.substr(0, equals);
    const Setting* s = find_setting(name.c_str());
    if (s == nullptr) {
      report(unknown_name_message(name));
      ok = false;
      continue;
    }
    if (!named.insert(s).second) {
      report(std::string(s->name) + " is given more than once");
      ok = false;
      continue;
    }
    Assignment assignment{s, word.substr(equals + 1)};
    uint8_t scratch[SETTING_TEXT_BYTES] = {};
    std::string why;
    if (setting_value_store(*s, assignment.value, scratch, &why) != SETTING_OK) {
      report(word + " refused: " + s->name + " " + why);
      ok = false;
      continue;
    }
    assignments.push_back(assignment);
  }
  if (!ok) return QUORIN_USAGE;
  if (!may_save_here(args.create)) return QUORIN_FAILED;

  LoadedConfig loaded;
  if (!read_config(config_file.c_str(), true, &loaded)) return QUORIN_FAILED;
  auto after = std::make_unique<ConfigData>(*loaded.config);
  for (const Assignment& assignment : assignments) {
    uint8_t* bytes = setting_bytes(*assignment.setting, after.get());
    std::string why;
    setting_value_store(*assignment.setting, assignment.value, bytes, &why);
    if (assignment.setting->field->id == FIELD_MAIL_ATTACH_PATH) {
      // The host joins file names straight onto this path; tarnex's save
      // ends it with a backslash, and so does a change made here.
      append_backslash(bytes, assignment.setting->field->size);
      const std::string stored = value_text(*assignment.setting, *after);
      if (stored != assignment.value) {
        report("mail_attach_path is stored as " + stored +
               ", with the closing backslash the host expects");
      }
    }
  }
  return replace_board_config(loaded, after.get());
}

// The leftover bytes of a text's slot past its terminator, as the export
// keeps them: from the first non-zero one to the last.
OrderedJson slack_json(const Setting& s, const ConfigData& config) {
  const uint8_t* bytes = value_bytes(s, config);
  const size_t size = s.field->size;
  const size_t length = slot_length(bytes, size);
  size_t first = length + 1;
  while (first < size && bytes[first] == 0) ++first;
  if (first >= size) return nullptr;
  size_t end = size;
  while (bytes[end - 1] == 0) --end;
  return OrderedJson{{"offset", first}, {"bytes", hex_of(bytes + first, end - first)}};
}

// Parses JSON without exceptions: false with the parser's own words.
// A key given twice within one object is refused too, since which of the
// two counts would be a guess; and so is nesting far deeper than an
// export's, which is never built: copying or showing a value recurses once
// a level, and a file can nest deep enough to overflow the stack.
bool parse_json(const std::string& text, Json* document, std::string* why) {
  std::vector<std::set<std::string>> keys;
  std::string twice;
  bool too_deep = false;
  const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event,
                                               Json& parsed) {
    const bool starts = event == Json::parse_event_t::object_start ||
                        event == Json::parse_event_t::array_start;
    if (starts && depth >= NESTING_MOST) {
      too_deep = true;
      return false;  // left out, with all that it holds
    }
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty() && parsed.is_string() &&
        !keys.back().insert(parsed.get<std::string>()).second && twice.empty()) {
      twice = parsed.get<std::string>();
    }
    return true;
  };
  *document = Json::parse(text, callback, false);
  if (document->is_discarded()) {
    const std::string fault = json_parse_fault(text);
    *why = fault.empty() ? "it is not JSON" : fault;
    return false;
  }
  if (too_deep) {
    *why = "arrays and objects nest more than " + std::to_string(NESTING_MOST) +
           " deep; an export nests three";
    return false;
  }
  if (!twice.empty()) {
    *why = "'" + twice + "' is given twice in one object";
    return false;
  }
  return true;
}

// Fills `config` from an export: a whole one gives every setting; one that
// is not whole sets each setting it names as the whole one would (its slot
// cleared, then its leftovers and its value) and leaves the others. Every
// problem is told; false if any.
bool config_from_export(const char* path, const Json& document, bool whole, ConfigData* config,
                        const ConfigMessage& say) {
  int problems = 0;
  const auto refuse = [&](const std::string& what) {
    if (++problems <= NOTES_SHOWN) say(std::string(path) + ": " + what);
  };
  // Put in words only when it is shown: the suggestion for an unknown name
  // is a pass over the whole catalogue, and a file may hold any number.
  const auto unknown = [&](const std::string& name) {
    return problems < NOTES_SHOWN ? unknown_name_message(name) : std::string();
  };
  if (!document.is_object()) {
    refuse("not an export of quorin config (no settings object)");
    return false;
  }
  for (const auto& [key, value] : document.items()) {
    if (key == "format") {
      if (!value.is_string() || value.get<std::string>() != EXPORT_FORMAT) {
        refuse(std::string("format is not \"") + EXPORT_FORMAT + "\"");
      }
    } else if (key != "settings" && key != "slack") {
      refuse("'" + key + "' is not part of an export");
    }
  }
  const Json& settings = document.contains("settings") ? document["settings"] : Json();
  const Json& slack = document.contains("slack") ? document["slack"] : Json::object();
  if (!settings.is_object()) refuse("it holds no settings object");
  if (!slack.is_object()) refuse("slack is not an object");
  if (problems > 0) return false;

  if (!whole) {
    for (const auto& [name, value] : settings.items()) {
      const Setting* s = find_setting(name.c_str());
      if (s != nullptr) std::memset(setting_bytes(*s, config), 0, s->field->size);
    }
  }
  // The leftover bytes first: a value then overwrites any that it covers.
  for (const auto& [name, rest] : slack.items()) {
    const Setting* s = find_setting(name.c_str());
    if (s == nullptr || s->field->type != SETTING_TEXT) {
      refuse("slack of " + (s == nullptr ? unknown(name) : name + ", not a text"));
      continue;
    }
    // Leftovers alone would land in a slot whose text is kept: where they
    // belong is a guess.
    if (!whole && !settings.contains(name)) {
      refuse("slack of " + name + ", which the settings do not name");
      continue;
    }
    std::vector<uint8_t> bytes;
    const bool well_formed = rest.is_object() && rest.size() == 2 && rest.contains("offset") &&
                             rest["offset"].is_number_unsigned() && rest.contains("bytes") &&
                             rest["bytes"].is_string() &&
                             bytes_of_hex(rest["bytes"].get_ref<const std::string&>(), &bytes);
    const uint64_t offset = well_formed ? rest["offset"].get<uint64_t>() : 0;
    if (!well_formed || offset > s->field->size || bytes.size() > s->field->size - offset) {
      refuse("slack of " + name + " is not {\"offset\": N, \"bytes\": HEX} within its slot");
      continue;
    }
    std::copy(bytes.begin(), bytes.end(), setting_bytes(*s, config) + offset);
  }

  std::vector<std::string> outside;
  std::set<const Setting*> given;
  for (const auto& [name, value] : settings.items()) {
    const Setting* s = find_setting(name.c_str());
    if (s == nullptr) {
      refuse(unknown(name));
      continue;
    }
    given.insert(s);
    std::string text;
    if (!json_value_text(*s, value, &text)) {
      refuse(name + " takes " + json_kind(*s) + " (" + setting_accepts(*s) + "), not " +
             value.dump(-1, ' ', false, Json::error_handler_t::replace));
      continue;
    }
    std::string why;
    const int status = setting_value_store(*s, text, setting_bytes(*s, config), &why);
    // The value as the file gives it, so that no character of it can upset
    // the terminal the message goes to.
    const std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (status < 0) {
      refuse(name + "=" + shown + " refused: " + name + " " + why);
    } else if (status == SETTING_OUTSIDE_RANGE) {
      outside.push_back(name + "=" + shown + " (" + name + " " + why + ")");
    }
  }
  const int missing = setting_count() - static_cast<int>(given.size());
  if (whole && missing > 0) {
    std::string first;
    for (int i = 0; i < setting_count() && first.empty(); ++i) {
      if (given.count(setting_at(i)) == 0) first = setting_at(i)->name;
    }
    refuse("it lacks " + std::to_string(missing) + " of the settings, " + first +
           (missing > 1 ? " first" : "") + " (import --merge sets only those a document names)");
  }
  if (problems > NOTES_SHOWN) {
    say(std::string(path) + ": and " + std::to_string(problems - NOTES_SHOWN) + " more problems");
  }
  if (problems > 0) return false;
  // The host takes such values, and a file that held them comes back as it
  // was; the sysop is told all the same.
  for (size_t i = 0; i < outside.size() && i < NOTES_SHOWN; ++i) {
    say("note: " + outside[i] + " is outside its screen's range; imported as it is");
  }
  if (outside.size() > NOTES_SHOWN) {
    say("note: and " + std::to_string(outside.size() - NOTES_SHOWN) +
        " more values outside their range");
  }
  return true;
}

}  // namespace

std::string config_document_of(const ConfigData& config, const ConfigMessage& say) {
  OrderedJson settings = OrderedJson::object();
  OrderedJson slack = OrderedJson::object();
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    settings[s.name] = value_json(s, config);
    if (s.field->type != SETTING_TEXT) continue;
    const uint8_t* bytes = value_bytes(s, config);
    if (slot_length(bytes, s.field->size) == s.field->size) {
      say(std::string(s.name) +
          " fills its slot with no end; import will refuse it until it is shortened");
    }
    OrderedJson rest = slack_json(s, config);
    if (!rest.is_null()) slack[s.name] = rest;
  }
  OrderedJson document = {{"format", EXPORT_FORMAT}, {"settings", settings}, {"slack", slack}};
  return document.dump(2, ' ', false) + "\n";
}

bool config_from_document(const std::string& text, const char* source, ConfigData* config,
                          const ConfigMessage& say) {
  Json document;
  std::string why;
  if (!parse_json(text, &document, &why)) {
    say(std::string(source) + " is not JSON that import reads: " + why);
    return false;
  }
  std::memset(config->system, 0, sizeof config->system);
  std::memset(config->libraries, 0, sizeof config->libraries);
  std::memset(config->menus, 0, sizeof config->menus);
  std::memset(config->download_paths, 0, sizeof config->download_paths);
  return config_from_export(source, document, true, config, say);
}

bool config_merge_document(const std::string& text, const char* source, ConfigData* config,
                           const ConfigMessage& say) {
  Json document;
  std::string why;
  if (!parse_json(text, &document, &why)) {
    say(std::string(source) + " is not JSON that import reads: " + why);
    return false;
  }
  return config_from_export(source, document, false, config, say);
}

namespace {

int config_export(const Arguments& args) {
  if (args.words.size() != 1) {
    report("export needs the one file to write");
    return QUORIN_USAGE;
  }
  // Standard output is written in place: the shell opened it.
  const char* path = args.words[0] == "-" ? "/dev/stdout" : args.words[0].c_str();
  LoadedConfig loaded;
  if (!read_config(config_file.c_str(), true, &loaded)) return QUORIN_FAILED;
  note_file_shape(config_file.c_str(), loaded);
  const std::string document = config_document_of(*loaded.config, report);
  return write_text_file(path, document) ? QUORIN_DONE : QUORIN_FAILED;
}

int config_import(const Arguments& args) {
  if (args.words.size() != 1) {
    report("import needs the one file to read");
    return QUORIN_USAGE;
  }
  const char* path = args.words[0].c_str();
  std::string text;
  if (!read_text_file(path, &text)) return QUORIN_FAILED;
  if (!may_save_here(args.create)) return QUORIN_FAILED;
  auto imported = std::make_unique<ConfigData>();
  if (!args.merge && !config_from_document(text, path, imported.get(), report)) {
    report("nothing was imported");
    return QUORIN_FAILED;
  }
  LoadedConfig loaded;
  if (!read_config(config_file.c_str(), true, &loaded)) return QUORIN_FAILED;
  if (args.merge) {
    *imported = *loaded.config;
    if (!config_merge_document(text, path, imported.get(), report)) {
      report("nothing was imported");
      return QUORIN_FAILED;
    }
  }
  return replace_board_config(loaded, imported.get());
}

int config_diff(const Arguments& args) {
  if (args.words.size() != 1) {
    report("diff needs the one file to compare with");
    return QUORIN_USAGE;
  }
  const char* other_path = args.words[0].c_str();
  LoadedConfig here;
  LoadedConfig other;
  if (!read_config(config_file.c_str(), true, &here)) return QUORIN_FAILED;
  std::string text;
  if (!read_text_file(other_path, &text)) return QUORIN_FAILED;
  // Told by the contents, never by the name: an export is JSON text, which
  // never holds the zero bytes every tarnex.dat has, and a tarnex.dat has
  // its one size.
  Json document;
  std::string why;
  if (parse_json(text, &document, &why)) {
    // Compared as an import --merge would leave tarnex.dat: a document
    // naming every setting stands for the whole file.
    *other.config = *here.config;
    if (!config_merge_document(text, other_path, other.config.get(), report)) {
      report("nothing was compared");
      return QUORIN_FAILED;
    }
    note_file_shape(config_file.c_str(), here);
  } else if (text.size() == CONFIG_FILE_BYTES) {
    if (!read_config(other_path, false, &other)) return QUORIN_FAILED;
    note_file_shape(config_file.c_str(), here);
    note_file_shape(other_path, other);
  } else {
    const size_t first = text.find_first_not_of(" \t\r\n");
    const bool looks_like_json = first != std::string::npos && text[first] == '{';
    report(looks_like_json ? std::string(other_path) + " is not JSON that diff reads: " + why
                           : std::string(other_path) + " is neither a " + CONFIG_FILE_NAME + " (" +
                                 std::to_string(CONFIG_FILE_BYTES) + " bytes; it has " +
                                 std::to_string(text.size()) +
                                 ") nor a document of quorin config export");
    report("nothing was compared");
    return QUORIN_FAILED;
  }
  OrderedJson object = OrderedJson::object();
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    if (same_value(s, *here.config, *other.config)) continue;
    if (args.json) {
      object[s.name] = OrderedJson::array({value_json(s, *here.config), value_json(s, *other.config)});
    } else {
      const std::string line = std::string(s.name) + "\t" + value_text(s, *here.config) + "\t" +
                               value_text(s, *other.config) + "\n";
      console_write(line.data(), line.size());
    }
  }
  if (args.json) print_json(object);
  if (count_changed(*here.config, *other.config) == 0 && !same_bytes(*here.config, *other.config)) {
    report("the files differ only in leftover bytes after the end of texts, which no setting shows");
  }
  return QUORIN_DONE;
}

struct Action {
  const char* name;
  unsigned takes;  // ActionOption flags
  int (*run)(const Arguments& args);
};

const Action ACTIONS[] = {
    {"list", TAKES_JSON, config_list},
    {"get", TAKES_JSON, config_get},
    {"set", TAKES_CREATE, config_set},
    {"export", 0, config_export},
    {"import", TAKES_CREATE | TAKES_MERGE, config_import},
    {"diff", TAKES_JSON, config_diff},
};

}  // namespace

int quorin_config(const CommandLine& line) {
  if (line.operands.empty()) {
    report("which? list, get, set, export, import or diff (quorin config --help)");
    return QUORIN_USAGE;
  }
  for (const Action& action : ACTIONS) {
    if (line.operands[0] != action.name) continue;
    Arguments args;
    if (!parse_arguments(line, action.takes, &args)) return QUORIN_USAGE;
    char name[BOARD_NAME_BYTES];
    if (board_name_find(CONFIG_FILE_NAME, name, sizeof name) < 0) {
      report(dos_error_text());
      return QUORIN_FAILED;
    }
    config_file = name;
    return action.run(args);
  }
  report("'" + line.operands[0] + "' is not one of list, get, set, export, import, diff");
  return QUORIN_USAGE;
}
