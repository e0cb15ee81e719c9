// tarnex: the full-screen editor of the host's configuration file tarnex.dat.
// The file is a flat run of fixed records (22292 bytes, little-endian, no
// header); the program holds them in memory as their exact file bytes and
// edits them through tables of form fields whose bound values point into
// those bytes. The file is touched only at start-up and at "Save and exit".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// ---------------------------------------------------------------------------
// File layout.

constexpr size_t SYSTEM_PARAMS_BYTES = 5504;
constexpr size_t FILE_LIBRARY_BYTES = 294;
constexpr size_t MENU_DEF_BYTES = 1080;
constexpr size_t DOWNLOAD_PATH_BYTES = 30;
constexpr int LIBRARY_COUNT = 32;
constexpr int MENU_COUNT = 6;
constexpr int DOWNLOAD_PATH_COUNT = 30;
constexpr int MODEM_LINE_COUNT = 16;
constexpr int FOLDER_COUNT = 64;
constexpr size_t CONFIG_FILE_BYTES = SYSTEM_PARAMS_BYTES + LIBRARY_COUNT * FILE_LIBRARY_BYTES +
                                     MENU_COUNT * MENU_DEF_BYTES +
                                     DOWNLOAD_PATH_COUNT * DOWNLOAD_PATH_BYTES;
static_assert(CONFIG_FILE_BYTES == 22292, "tarnex.dat is 22292 bytes");

constexpr char CONFIG_FILE_NAME[] = "tarnex.dat";

// SystemParams: offsets within the block (= file offsets).
enum SystemParamsOffset : size_t {
  SP_SYSOP_ID = 0,               // char[32]
  SP_UNEDITED_32 = 32,           // u16, carried through
  SP_VISITORS_ONLINE = 34,       // u16
  SP_MODEM_INIT = 36,            // 16 x char[40]
  SP_FIXED_BAUD = 676,           // 16 x u16
  SP_LINE_IRQ = 708,             // 16 x u16, carried through
  SP_LINE_ADDRESS = 740,         // 16 x u16
  SP_BAUD_RATE = 772,            // 16 x u16
  SP_ALLOW_NEW_CALLERS = 804,    // u16
  SP_NEW_ACCOUNT_TIME_LEVEL = 806,
  SP_TIME_LIMIT = 808,           // 6 x s16
  SP_DAILY_LIMIT = 820,          // 6 x s16
  SP_MAIL_ATTACH_PATH = 832,     // char[30]
  SP_SYSOP_PASSWORD = 862,       // char[12]
  SP_FLOW_CONTROL = 874,         // 16 x u16
  SP_ACCOUNT_PREFIX = 906,       // char[4]
  SP_SYSOP_CHAT_AVAILABLE = 910,
  SP_LOG_ACTIVE = 912,
  SP_MINIMUM_AGE = 914,
  SP_REQUIRED_BULLETINS = 916,   // bits32
  SP_NEW_GENERAL_FLAGS = 920,
  SP_NEW_DOWNLOAD_FLAGS = 924,
  SP_NEW_UPLOAD_FLAGS = 928,
  SP_NEW_POST_FLAGS_LOW = 932,
  SP_NEW_POST_FLAGS_HIGH = 936,
  SP_NEW_READ_FLAGS_LOW = 940,
  SP_NEW_READ_FLAGS_HIGH = 944,
  SP_TIMED_EVENT = 948,          // 4 x (hour, minute, day) u16
  SP_FOLDER_SUBJECT = 972,       // 64 x char[30]
  SP_FOLDER_MODERATOR = 2892,    // 64 x char[32]
  SP_UPLOAD_PROTOCOL = 4940,     // 8 x char[20]
  SP_DOWNLOAD_PROTOCOL = 5100,   // 8 x char[20]
  SP_ANONYMOUS_ALLOWED = 5260,
  SP_SEND_ALLOWED_ALL = 5262,
  SP_WORK_PATH = 5264,           // char[40]
  SP_LOGON_DOOR = 5304,          // 4 x char[40]
  SP_ASK_QUESTION = 5464,        // 20 x u16
};
constexpr size_t MODEM_INIT_BYTES = 40;
constexpr size_t FOLDER_SUBJECT_BYTES = 30;
constexpr size_t FOLDER_MODERATOR_BYTES = 32;
constexpr size_t PROTOCOL_BYTES = 20;
constexpr size_t LOGON_DOOR_BYTES = 40;
constexpr int ASK_QUESTION_COUNT = 20;
constexpr int ACCESS_LEVEL_COUNT = 6;

// FileLibrary: offsets within the record.
enum FileLibraryOffset : size_t {
  FL_NAME = 0,            // char[30]
  FL_UPLOAD_PATH = 30,    // char[30]
  FL_DOWNLOAD_PATH = 60,  // char[30]
  FL_PASSWORD = 90,       // char[12]
  FL_LIBRARIAN = 102,     // char[32]
  FL_CATEGORY = 134,      // 8 x char[20]
};
constexpr size_t CATEGORY_BYTES = 20;

// MenuDef: offsets within the record.
enum MenuDefOffset : size_t {
  MD_KEY = 0,        // 30 x char[6]
  MD_COMMAND = 180,  // 30 x char[30]
};
constexpr int MENU_ENTRY_COUNT = 30;
constexpr size_t MENU_KEY_BYTES = 6;
constexpr size_t MENU_COMMAND_BYTES = 30;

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
};

// Fills the records from tarnex.dat in the current directory (a short file
// leaves the rest zero), or with the defaults when there is no such file,
// then validates and builds the derived texts. The file is read under a
// shared lock. Returns 1; or 0 when tarnex.dat is there but cannot be read
// (not a regular file, no permission, a read error) or another program
// holds it for writing, with a one-line reason: the records then hold the
// defaults and save_config will not replace the file.
int load_config(ConfigData* config, char* reason = nullptr, size_t reason_size = 0);
// Rebuilds library_labels entry k from library k's name.
void build_library_label(ConfigData* config, int k);
// Applies the save-time changes (addresses parsed, backslash appended) and
// writes the complete file safely, holding the exclusive lock: under a
// unique temporary name beside tarnex.dat (beside the file a symbolic link
// leads to), flushed, then renamed into place. Returns 1; SAVE_CHANGED_ON_DISK
// when another program wrote tarnex.dat since it was loaded and
// `replace_changed` is false; or 0 when the file could not be written. The
// old file is untouched unless 1 is returned; `reason` gets one line.
constexpr int SAVE_CHANGED_ON_DISK = 2;
int save_config(ConfigData* config, char* reason, size_t reason_size, bool replace_changed = false);

// ---------------------------------------------------------------------------
// Form editor.

enum FieldType : int16_t {
  FT_TEXT = 0,
  FT_UINT16 = 1,
  FT_DOUBLE = 2,
  FT_BITS = 5,
  FT_UINT32 = 6,
  FT_END = 9,
};

struct FormField {
  int16_t col;
  int16_t row;
  const char* label;
  uint8_t* data;   // bound value, read and written byte-wise little-endian
  int16_t length;  // 0: static text
  int16_t type;
  // FT_TEXT only: size in bytes of the bound text's slot. When not 0 the
  // field takes at most slot_size - 1 characters (while still drawn
  // `length` cells wide), so a stored text never runs into the next field.
  int16_t slot_size = 0;
};
constexpr int FORM_MAX_FIELDS = 100;

// Runs one form; stores every input field only when it ends with F5, F6, F7,
// PgUp or PgDn. Returns the second code of the ending key (27, 59, 63, 64,
// 65, 66, 67, 68, 73 or 81), or 59 when the table has no input field or no
// key will come any more.
int16_t form_edit(const FormField* table);

// ---------------------------------------------------------------------------
// The screens, and the program.

// Writes 2000 blanks with attribute 07h from row 0, column 0.
void clear_screen();
// Appends a backslash to a non-empty path that does not end with one,
// within a slot of `size` bytes.
void append_backslash(uint8_t* path, size_t size);

enum ScreenId {
  SCREEN_GENERAL, SCREEN_NEW_CALLERS, SCREEN_QUESTIONS, SCREEN_LOGON_DOORS,
  SCREEN_PROTOCOLS, SCREEN_TIMED_EVENTS, SCREEN_LIBRARY, SCREEN_MODEM,
  SCREEN_MENU_PAGE, SCREEN_DOWNLOAD_PATHS, SCREEN_FOLDERS_1, SCREEN_FOLDERS_2,
  SCREEN_FOLDERS_3, SCREEN_FOLDERS_4,
};
// Builds the table of a setup screen bound to `config` into `table`, which
// has room for FORM_MAX_FIELDS + 1 entries. Label texts it builds live in
// static storage.
void build_screen(ScreenId screen, ConfigData* config, FormField* table);

// The main loop: start-up, menus, edits, and the two ways out. Returns the
// program's exit status: 1 without drawing anything when tarnex.dat is
// there but cannot be read (the reason goes to standard error), 1 after a
// failed save (see tarnex_main_loop), else 0.
int tarnex_run();
