// tarnex.dat, the host's configuration file, and its records in memory.
// The file is a flat run of fixed records (22292 bytes, little-endian, no
// header); the program holds them in memory as their exact file bytes, and
// the file is touched only at start-up and at "Save and exit".
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/catalogue.h"
#include "platform/platform.h"

// ---------------------------------------------------------------------------
// File layout: short names for the sizes and offsets of the catalogue's
// table, where each of them is written once.

constexpr size_t SYSTEM_PARAMS_BYTES = record_bytes(RECORD_SYSTEM);
constexpr size_t FILE_LIBRARY_BYTES = record_bytes(RECORD_LIBRARY);
constexpr size_t MENU_DEF_BYTES = record_bytes(RECORD_MENU);
constexpr size_t DOWNLOAD_PATH_BYTES = record_bytes(RECORD_DOWNLOAD_PATH);
constexpr int LIBRARY_COUNT = record_count(RECORD_LIBRARY);
constexpr int MENU_COUNT = record_count(RECORD_MENU);
constexpr int DOWNLOAD_PATH_COUNT = record_count(RECORD_DOWNLOAD_PATH);
constexpr int MODEM_LINE_COUNT = field_count(FIELD_MODEM_INIT);
constexpr int FOLDER_COUNT = field_count(FIELD_FOLDER_SUBJECT);
constexpr size_t CONFIG_FILE_BYTES = config_file_bytes();
static_assert(CONFIG_FILE_BYTES == 22292, "tarnex.dat is 22292 bytes");

constexpr char CONFIG_FILE_NAME[] = "tarnex.dat";

// SystemParams: offsets within the block (= file offsets).
constexpr size_t SP_SYSOP_ID = field_offset(FIELD_SYSOP_ID);
constexpr size_t SP_UNEDITED_32 = field_offset(FIELD_UNEDITED_32);
constexpr size_t SP_VISITORS_ONLINE = field_offset(FIELD_VISITORS_ONLINE);
constexpr size_t SP_MODEM_INIT = field_offset(FIELD_MODEM_INIT);
constexpr size_t SP_FIXED_BAUD = field_offset(FIELD_FIXED_BAUD);
constexpr size_t SP_LINE_IRQ = field_offset(FIELD_LINE_IRQ);
constexpr size_t SP_LINE_ADDRESS = field_offset(FIELD_LINE_ADDRESS);
constexpr size_t SP_BAUD_RATE = field_offset(FIELD_BAUD_RATE);
constexpr size_t SP_ALLOW_NEW_CALLERS = field_offset(FIELD_ALLOW_NEW_CALLERS);
constexpr size_t SP_NEW_ACCOUNT_TIME_LEVEL = field_offset(FIELD_NEW_ACCOUNT_TIME_LEVEL);
constexpr size_t SP_TIME_LIMIT = field_offset(FIELD_TIME_LIMIT);
constexpr size_t SP_DAILY_LIMIT = field_offset(FIELD_DAILY_LIMIT);
constexpr size_t SP_MAIL_ATTACH_PATH = field_offset(FIELD_MAIL_ATTACH_PATH);
constexpr size_t SP_SYSOP_PASSWORD = field_offset(FIELD_SYSOP_PASSWORD);
constexpr size_t SP_FLOW_CONTROL = field_offset(FIELD_FLOW_CONTROL);
constexpr size_t SP_ACCOUNT_PREFIX = field_offset(FIELD_ACCOUNT_PREFIX);
constexpr size_t SP_SYSOP_CHAT_AVAILABLE = field_offset(FIELD_SYSOP_CHAT_AVAILABLE);
constexpr size_t SP_LOG_ACTIVE = field_offset(FIELD_LOG_ACTIVE);
constexpr size_t SP_MINIMUM_AGE = field_offset(FIELD_MINIMUM_AGE);
constexpr size_t SP_REQUIRED_BULLETINS = field_offset(FIELD_REQUIRED_BULLETINS);
constexpr size_t SP_NEW_GENERAL_FLAGS = field_offset(FIELD_NEW_GENERAL_FLAGS);
constexpr size_t SP_NEW_DOWNLOAD_FLAGS = field_offset(FIELD_NEW_DOWNLOAD_FLAGS);
constexpr size_t SP_NEW_UPLOAD_FLAGS = field_offset(FIELD_NEW_UPLOAD_FLAGS);
constexpr size_t SP_NEW_POST_FLAGS_LOW = field_offset(FIELD_NEW_POST_FLAGS_LOW);
constexpr size_t SP_NEW_POST_FLAGS_HIGH = field_offset(FIELD_NEW_POST_FLAGS_HIGH);
constexpr size_t SP_NEW_READ_FLAGS_LOW = field_offset(FIELD_NEW_READ_FLAGS_LOW);
constexpr size_t SP_NEW_READ_FLAGS_HIGH = field_offset(FIELD_NEW_READ_FLAGS_HIGH);
constexpr size_t SP_TIMED_EVENT = field_offset(FIELD_EVENT_HOUR);  // hour, minute, day
constexpr size_t SP_FOLDER_SUBJECT = field_offset(FIELD_FOLDER_SUBJECT);
constexpr size_t SP_FOLDER_MODERATOR = field_offset(FIELD_FOLDER_MODERATOR);
constexpr size_t SP_UPLOAD_PROTOCOL = field_offset(FIELD_UPLOAD_PROTOCOL);
constexpr size_t SP_DOWNLOAD_PROTOCOL = field_offset(FIELD_DOWNLOAD_PROTOCOL);
constexpr size_t SP_ANONYMOUS_ALLOWED = field_offset(FIELD_ANONYMOUS_ALLOWED);
constexpr size_t SP_SEND_ALLOWED_ALL = field_offset(FIELD_SEND_ALLOWED_ALL);
constexpr size_t SP_WORK_PATH = field_offset(FIELD_WORK_PATH);
constexpr size_t SP_LOGON_DOOR = field_offset(FIELD_LOGON_DOOR);
constexpr size_t SP_ASK_QUESTION = field_offset(FIELD_ASK_QUESTION);
constexpr size_t MODEM_INIT_BYTES = field_size(FIELD_MODEM_INIT);
constexpr size_t FOLDER_SUBJECT_BYTES = field_size(FIELD_FOLDER_SUBJECT);
constexpr size_t FOLDER_MODERATOR_BYTES = field_size(FIELD_FOLDER_MODERATOR);
constexpr size_t PROTOCOL_BYTES = field_size(FIELD_UPLOAD_PROTOCOL);
constexpr size_t LOGON_DOOR_BYTES = field_size(FIELD_LOGON_DOOR);
constexpr int ASK_QUESTION_COUNT = field_count(FIELD_ASK_QUESTION);
constexpr int ACCESS_LEVEL_COUNT = field_count(FIELD_TIME_LIMIT);

// FileLibrary: offsets within the record.
constexpr size_t FL_NAME = field_offset(FIELD_LIBRARY_NAME);
constexpr size_t FL_UPLOAD_PATH = field_offset(FIELD_LIBRARY_UPLOAD_PATH);
constexpr size_t FL_DOWNLOAD_PATH = field_offset(FIELD_LIBRARY_DOWNLOAD_PATH);
constexpr size_t FL_PASSWORD = field_offset(FIELD_LIBRARY_PASSWORD);
constexpr size_t FL_LIBRARIAN = field_offset(FIELD_LIBRARY_LIBRARIAN);
constexpr size_t FL_CATEGORY = field_offset(FIELD_LIBRARY_CATEGORY);
constexpr size_t CATEGORY_BYTES = field_size(FIELD_LIBRARY_CATEGORY);

// MenuDef: offsets within the record.
constexpr size_t MD_KEY = field_offset(FIELD_MENU_KEY);
constexpr size_t MD_COMMAND = field_offset(FIELD_MENU_COMMAND);
constexpr int MENU_ENTRY_COUNT = field_count(FIELD_MENU_KEY);
constexpr size_t MENU_KEY_BYTES = field_size(FIELD_MENU_KEY);
constexpr size_t MENU_COMMAND_BYTES = field_size(FIELD_MENU_COMMAND);

// ---------------------------------------------------------------------------
// The configuration in memory, with the working data the screens edit.

struct ConfigData {
  uint8_t system[SYSTEM_PARAMS_BYTES];
  uint8_t libraries[LIBRARY_COUNT][FILE_LIBRARY_BYTES];
  uint8_t menus[MENU_COUNT][MENU_DEF_BYTES];
  uint8_t download_paths[DOWNLOAD_PATH_COUNT][DOWNLOAD_PATH_BYTES];

  // Backups of the paged edits.
  uint8_t system_backup[SYSTEM_PARAMS_BYTES];
  uint8_t libraries_backup[LIBRARY_COUNT][FILE_LIBRARY_BYTES];
  uint8_t menus_backup[MENU_COUNT][MENU_DEF_BYTES];

  // The library working record, and the menu page buffers.
  uint8_t library_work[FILE_LIBRARY_BYTES];
  uint8_t menu_keys[MENU_ENTRY_COUNT][MENU_KEY_BYTES];
  uint8_t menu_commands[MENU_ENTRY_COUNT][MENU_COMMAND_BYTES];
  char menu_page_title[20];

  // Derived texts: the letter A + (k mod 16) followed by library k's name;
  // and each line's I/O address in lower-case hexadecimal.
  char library_labels[LIBRARY_COUNT][1 + FILE_LIBRARY_BYTES];
  char address_texts[MODEM_LINE_COUNT][8];

  // tarnex.dat as it was when loaded (or saved last), so that a save can
  // tell that another program wrote it since; and whether it was there but
  // could not be read, in which case it is never replaced.
  FileIdentity loaded_file;
  bool load_failed;
  // The name tarnex.dat has in the board directory, in whatever case the
  // board has it (TARNEX.DAT), or the one a save creates it under; set by
  // loading and by a save, for what the programs say about it.
  char file_name[BOARD_NAME_BYTES];

  // What tarnex.dat held when loaded (or saved last): its size in bytes,
  // -1 when there was none; its bytes, zero past the end of a short file,
  // or the defaults when there was none. What a save changes in the file
  // is counted against these bytes.
  int64_t loaded_size;
  uint8_t loaded_image[CONFIG_FILE_BYTES];
  // The file a save would have written right after loading: whatever
  // differs from it now is a change the sysop made.
  uint8_t start_image[CONFIG_FILE_BYTES];
  // Set by a save that succeeded: how many settings it changed in the
  // file, and whether it replaced one (which it then kept as the backup).
  bool saved;
  int saved_changes;
  bool saved_replaced;

  // A save that found tarnex.dat written by another program since it was
  // loaded, with settings changed both there and here: that file, and
  // those settings, in file order, for the sysop to choose between
  // (config_settle_conflicts).
  FileIdentity disk_file;
  uint8_t disk_image[CONFIG_FILE_BYTES];
  int conflict_count;
  const Setting* conflicts[settings_in_file()];
};

// Fills the records from tarnex.dat in the current directory, found by its
// name in any letter case (a short file leaves the rest zero), or with the
// defaults when there is no such file, then validates and builds the
// derived texts. The file is read under a shared lock. Returns 1; or 0 when
// tarnex.dat is there but cannot be read (not a regular file, no
// permission, a read error, two files whose names differ only in case) or
// another program holds it for writing, with a one-line reason: the records
// then hold the defaults and save_config will not replace the file.
int load_config(ConfigData* config, char* reason = nullptr, size_t reason_size = 0);
// Rebuilds library_labels entry k from library k's name.
void build_library_label(ConfigData* config, int k);
// Applies the save-time changes (addresses parsed, backslash appended) and
// writes the complete file safely, holding the exclusive lock: under a
// unique temporary name beside tarnex.dat (beside the file a symbolic link
// leads to), flushed, then renamed into place. The file is found again by
// its name in any case and replaced under the name it has; a new one takes
// the case of the board's other files.
//
// When another program wrote tarnex.dat since it was loaded, the save
// goes setting by setting (settings_merge): what only the other program
// changed is kept as it wrote it, what only this one changed is written.
// When a setting was changed on both sides to different values, nothing
// is written: the settings are listed in `conflicts` and the caller asks
// (config_settle_conflicts), then saves again. With `replace_changed` the
// records are written as they are over whatever is there.
//
// Returns 1; SAVE_CHANGED_ON_DISK for such settings; or 0 when the file
// could not be written. The old file is untouched unless 1 is returned;
// `reason` gets one line. With `backup_suffix` the file replaced is kept
// as its name + suffix, the suffix in upper case after a name in upper
// case (TARNEX.DAT.BAK), with its permissions, written by the same safe
// path. A save that succeeds sets `saved`, `saved_changes` (the settings
// in which the new file differs from the one it replaced) and
// `saved_replaced`, and takes what it wrote as the file loaded, and into
// the records.
constexpr int SAVE_CHANGED_ON_DISK = 2;
int save_config(ConfigData* config, char* reason, size_t reason_size, bool replace_changed = false,
                const char* backup_suffix = nullptr);
// The same save without the save-time changes: the records' bytes exactly
// as they are, for a caller that changed only what it means to.
int write_config(ConfigData* config, char* reason, size_t reason_size, bool replace_changed = false,
                 const char* backup_suffix = nullptr);
// After SAVE_CHANGED_ON_DISK: takes the file the save found as the one
// loaded. Every setting only it changed gets its value in the records; of
// the settings changed on both sides, conflicts[i] keeps the value here
// when keep_here[i], else takes the file's. A save then replaces that
// file, setting by setting again if it changed once more.
// REQUIRES: keep_here holds conflict_count answers.
void config_settle_conflicts(ConfigData* config, const bool* keep_here);
// What "Save and exit" keeps the file it replaces as.
constexpr char CONFIG_BACKUP_SUFFIX[] = ".bak";
// The whole file as a save would write it now, the save-time changes made
// (addresses read from their texts, the backslash appended), without
// changing the configuration in memory.
void config_image(const ConfigData* config, uint8_t* file);
// How many settings the sysop changed since loading: those in which the
// file a save would write now differs from the one it would have written
// right after loading.
int config_changes(const ConfigData* config);
// How tarnex.dat was found, in one line: "tarnex.dat is new: the defaults",
// "tarnex.dat was short: 5,504 of 22,292 bytes, the rest zero", ...
void describe_loaded_file(const ConfigData* config, char* text, size_t size);
// Appends a backslash to a non-empty path that does not end with one,
// within a slot of `size` bytes.
void append_backslash(uint8_t* path, size_t size);
// Where a setting's bytes lie in the records in memory.
uint8_t* setting_bytes(const Setting& setting, ConfigData* config);
const uint8_t* setting_bytes(const Setting& setting, const ConfigData* config);
