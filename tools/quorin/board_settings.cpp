/*
 * Turns the optional settings file into a BoardSettings, or into one line telling the sysop why it
 * was not accepted. Loading calls reading, which brings the whole file into memory and hands it to
 * parsing; parsing walks the top-level table, then the clock table, then the value. A missing file
 * counts as success with default settings, while an unknown key or a bad value refuses the whole
 * file. Each failing step fills the shared problem string and passes its outcome up, so the first
 * problem found ends the work.
 */
#include "tools/quorin/board_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

// Header-only and without exceptions, as the rest of the suite reports
// failures: the parse gives a result that holds either the table or the
// error. (Debian's shared build of the library throws instead.)
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "calendar/calendar.h"
#include "platform/platform.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/nearest_name.h"

namespace {

// A settings file is a few lines; anything much larger is not one.
constexpr int32_t SETTINGS_BYTES_MAX = 64 * 1024;

// Every key the file may hold, tables included, for the nearest one to an
// unknown key.
const char* const KNOWN_KEYS[] = {"clock", "clock.years_behind"};

// Starts from the first known key and moves only to a strictly closer one, so a tie goes to the
// earlier entry. There is no distance limit: even a wildly different key gets a suggestion.
const char* nearest_known_key(std::string_view key) {
  const char* nearest = KNOWN_KEYS[0];
  size_t best = edit_distance(key, nearest);
  for (const char* known : KNOWN_KEYS) {
    const size_t distance = edit_distance(key, known);
    if (distance < best) best = distance, nearest = known;
  }
  return nearest;
}

std::string at_line(const char* path, const toml::source_region& where) {
  return std::string(path) + ":" + std::to_string(where.begin.line) + ": ";
}

BoardSettingsOutcome refused(std::string* problem, std::string line) {
  *problem = std::move(line);
  return SETTINGS_REFUSED;
}

// The name is passed beside the key because the key holds just its last part, while the message
// and the nearest-name search need the dotted form, such as clock.years_behind.
BoardSettingsOutcome unknown_key(std::string* problem, const char* path, const toml::key& key,
                                 const std::string& name) {
  return refused(problem, at_line(path, key.source()) + "unknown key " + name +
                              ": did you mean " + nearest_known_key(name) + "?");
}

// A value as the sysop wrote it, for a message: a number as it is, any
// other kind by its kind.
std::string value_words(const toml::node& node) {
  if (const toml::value<int64_t>* number = node.as_integer()) return std::to_string(number->get());
  switch (node.type()) {
    case toml::node_type::string: return "a text";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "a list";
    default: return "a date or time";
  }
}

BoardSettingsOutcome take_years_behind(const toml::node& node, const char* path,
                                       BoardSettings* settings, std::string* problem) {
  const toml::value<int64_t>* number = node.as_integer();
  // The order matters: the null test guards the reads, and the range is checked on the 64-bit
  // value before it is narrowed. With a 32-bit int, 4294967300 would otherwise narrow to 4 and
  // could pass as a valid shift. A value written 4.0 is no integer in TOML and is refused too.
  if (number == nullptr || number->get() < 0 || number->get() > CLOCK_YEARS_BEHIND_MAX ||
      !clock_shift_valid(static_cast<int>(number->get()))) {
    char rule[96];
    std::snprintf(rule, sizeof rule, "a multiple of 4 from 0 to %d (whole leap cycles)",
                  CLOCK_YEARS_BEHIND_MAX);
    return refused(problem, at_line(path, node.source()) + "clock.years_behind must be " + rule +
                                ", not " + value_words(node));
  }
  settings->years_behind = static_cast<int>(number->get());
  return SETTINGS_TAKEN;
}

BoardSettingsOutcome take_clock(const toml::key& key, const toml::node& node, const char* path,
                                BoardSettings* settings, std::string* problem) {
  const toml::table* clock = node.as_table();
  if (clock == nullptr)
    return refused(problem, at_line(path, key.source()) +
                                "clock must be a table ([clock] and its settings below it), not " +
                                value_words(node));
  // An empty [clock] table skips this loop and is accepted, leaving the default shift.
  for (const auto& [name, value] : *clock) {
    const std::string full = "clock." + std::string(name.str());
    if (name.str() != "years_behind") return unknown_key(problem, path, name, full);
    if (take_years_behind(value, path, settings, problem) != SETTINGS_TAKEN)
      return SETTINGS_REFUSED;
  }
  return SETTINGS_TAKEN;
}

}  // namespace

BoardSettingsOutcome board_settings_parse(std::string_view text, const char* path,
                                          BoardSettings* settings, std::string* problem) {
  toml::parse_result parsed = toml::parse(text, std::string_view(path));
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return refused(problem, std::string(path) + ":" +
                                std::to_string(error.source().begin.line) + ":" +
                                std::to_string(error.source().begin.column) + ": not TOML: " +
                                std::string(error.description()));
  }
  // Values collect in a local copy that is assigned only after every key has passed, so a refusal
  // leaves the caller's settings as they were.
  BoardSettings read;
  read.present = true;
  for (const auto& [key, node] : parsed.table()) {
    if (key.str() != "clock") return unknown_key(problem, path, key, std::string(key.str()));
    if (take_clock(key, node, path, &read, problem) != SETTINGS_TAKEN) return SETTINGS_REFUSED;
  }
  *settings = read;
  return SETTINGS_TAKEN;
}

BoardSettingsOutcome board_settings_read(const char* path, BoardSettings* settings,
                                         std::string* problem) {
  *settings = BoardSettings{};
  struct stat st;
  // Only a file that does not exist means defaults. Any other stat failure goes on to the open,
  // whose error is then reported.
  if (stat(path, &st) != 0 && errno == ENOENT) return SETTINGS_TAKEN;
  const int handle = dos_open(path, DOS_READ);
  if (handle < 0) {
    *problem = std::string("cannot read ") + path + ": " + dos_error_text();
    return SETTINGS_UNREADABLE;
  }
  std::string text;
  const int32_t size = dos_seek(handle, 0, DOS_SEEK_END);
  // The size is checked before the buffer is resized, which bounds the memory used, and the seek
  // back to the start is needed because measuring moved the position to the end.
  bool read = size >= 0 && size <= SETTINGS_BYTES_MAX && dos_seek(handle, 0, DOS_SEEK_SET) == 0;
  if (read) {
    text.resize(static_cast<size_t>(size));
    size_t done = 0;
    // A read may return fewer bytes than asked, so the loop continues from where the last one
    // stopped. A zero or negative result before the full size is reached counts as failure.
    while (read && done < text.size()) {
      const int32_t got =
          dos_read(handle, text.data() + done, static_cast<uint32_t>(text.size() - done));
      if (got <= 0) read = false;
      if (got > 0) done += static_cast<size_t>(got);
    }
  }
  // Taken before the close, which could replace the error text.
  const std::string reason = size > SETTINGS_BYTES_MAX ? "larger than a settings file can be"
                                                       : dos_error_text();
  dos_close(handle);
  if (!read) {
    *problem = std::string("cannot read ") + path + ": " + reason;
    return SETTINGS_UNREADABLE;
  }
  settings->present = true;
  return board_settings_parse(text, path, settings, problem);
}

// Callers should load before changing anything and stop on false, since the printed line says
// nothing was done.
bool board_settings_load(BoardSettings* settings) {
  std::string problem;
  if (board_settings_read(BOARD_SETTINGS_FILE, settings, &problem) == SETTINGS_TAKEN) return true;
  say("%s; nothing was done", problem.c_str());
  return false;
}

// --- Words about the clock ------------------------------------------------------

std::string clock_shift_note(int years_behind) {
  char note[160];
  std::snprintf(note, sizeof note,
                "dates are the stored ones plus %d years (clock.years_behind = %d in %s)",
                years_behind, years_behind, BOARD_SETTINGS_FILE);
  return note;
}
