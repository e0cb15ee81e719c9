// The catalogue of tarnex.dat: every field of the file by a stable name, with
// the record and offset it lies at, how it is stored, the values its screen
// label allows, and a few words of help for the sysop. The file layout is
// written here and nowhere else: the record sizes, offsets and slot sizes
// that the setup screens, the load rules and the save use all come from
// this table.
//
// A setting's name is the layout's own, with an index where a field or a
// record repeats, numbered as the screens number them: modem lines and
// access levels from 0, the main menu as menu[0] and sub-menu n as menu[n],
// everything else from 1. For example "sysop_id", "time_limit[0]",
// "modem_init[15]", "folder_subject[12]", "timed_event[1].minute",
// "library[5].category[2]", "menu[0].command[16]", "download_path[30]".
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// The layout.

// The kinds of record, in file order.
enum SettingRecord : uint8_t {
  RECORD_SYSTEM,         // the SystemParams block
  RECORD_LIBRARY,        // the FileLibrary records, library 1 first
  RECORD_MENU,           // the MenuDef records: main menu, sub-menus 1 to 5
  RECORD_DOWNLOAD_PATH,  // the DownloadPathEntry records, path 1 first
};
constexpr int RECORD_KIND_COUNT = 4;

struct SettingRecordKind {
  const char* name;  // what its settings' names start with; nullptr for the block
  int count;         // records of this kind in the file
  int first_number;  // the number the screens give the first
};

inline constexpr SettingRecordKind SETTING_RECORDS[RECORD_KIND_COUNT] = {
    {nullptr, 1, 0},
    {"library", 32, 1},
    {"menu", 6, 0},
    {"download_path", 30, 1},
};

// How a value lies in its bytes (all little-endian), and its text form.
enum SettingType : uint8_t {
  SETTING_TEXT,     // code page 437 text ending in a zero byte inside its slot
  SETTING_U16,      // unsigned 16 bits, in decimal
  SETTING_S16,      // the same 16 bits read as signed, in decimal
  SETTING_HEX16,    // unsigned 16 bits, in lower-case hexadecimal
  SETTING_FLAGS32,  // 32-bit mask: one "1" or "0" per flag, flag 1 (bit 0) first
};

enum FieldId : int {
  FIELD_SYSOP_ID,
  FIELD_UNEDITED_32,
  FIELD_VISITORS_ONLINE,
  FIELD_MODEM_INIT,
  FIELD_FIXED_BAUD,
  FIELD_LINE_IRQ,
  FIELD_LINE_ADDRESS,
  FIELD_BAUD_RATE,
  FIELD_ALLOW_NEW_CALLERS,
  FIELD_NEW_ACCOUNT_TIME_LEVEL,
  FIELD_TIME_LIMIT,
  FIELD_DAILY_LIMIT,
  FIELD_MAIL_ATTACH_PATH,
  FIELD_SYSOP_PASSWORD,
  FIELD_FLOW_CONTROL,
  FIELD_ACCOUNT_PREFIX,
  FIELD_SYSOP_CHAT_AVAILABLE,
  FIELD_LOG_ACTIVE,
  FIELD_MINIMUM_AGE,
  FIELD_REQUIRED_BULLETINS,
  FIELD_NEW_GENERAL_FLAGS,
  FIELD_NEW_DOWNLOAD_FLAGS,
  FIELD_NEW_UPLOAD_FLAGS,
  FIELD_NEW_POST_FLAGS_LOW,
  FIELD_NEW_POST_FLAGS_HIGH,
  FIELD_NEW_READ_FLAGS_LOW,
  FIELD_NEW_READ_FLAGS_HIGH,
  FIELD_EVENT_HOUR,
  FIELD_EVENT_MINUTE,
  FIELD_EVENT_DAY,
  FIELD_FOLDER_SUBJECT,
  FIELD_FOLDER_MODERATOR,
  FIELD_UPLOAD_PROTOCOL,
  FIELD_DOWNLOAD_PROTOCOL,
  FIELD_ANONYMOUS_ALLOWED,
  FIELD_SEND_ALLOWED_ALL,
  FIELD_WORK_PATH,
  FIELD_LOGON_DOOR,
  FIELD_ASK_QUESTION,
  FIELD_LIBRARY_NAME,
  FIELD_LIBRARY_UPLOAD_PATH,
  FIELD_LIBRARY_DOWNLOAD_PATH,
  FIELD_LIBRARY_PASSWORD,
  FIELD_LIBRARY_LIBRARIAN,
  FIELD_LIBRARY_CATEGORY,
  FIELD_MENU_KEY,
  FIELD_MENU_COMMAND,
  FIELD_DOWNLOAD_PATH,
  FIELD_COUNT,
};

// One field of a record, repeated `count` times `stride` bytes apart.
struct SettingField {
  FieldId id;          // its place in the table
  const char* name;    // the layout's name; empty for a record's only field
  const char* member;  // the part of a repeated group ("hour"), or nullptr
  SettingRecord record;
  uint16_t offset;  // of the first, within its record
  uint16_t size;    // bytes of one
  uint16_t count;
  uint16_t stride;
  int16_t first_number;  // the number the screens give the first
  SettingType type;
  // What the label allows. Numbers: `low` to `high`. Text: at most `high`
  // characters, what the screen gives (the slot may hold more). Flags:
  // `high` flags.
  int32_t low;
  int32_t high;
  const char* choices;  // the label's own words for the values, or nullptr
  const char* help;
};

// clang-format off
inline constexpr SettingField SETTING_FIELDS[FIELD_COUNT] = {
    {FIELD_SYSOP_ID, "sysop_id", nullptr,
     RECORD_SYSTEM, 0, 32, 1, 32, 0, SETTING_TEXT, 0, 30, nullptr,
     "Account ID of the sysop. A file library with no librarian gets this ID "
     "when tarnex loads the file. Default: sysop."},
    {FIELD_UNEDITED_32, "unedited_32", nullptr,
     RECORD_SYSTEM, 32, 2, 1, 2, 0, SETTING_U16, 0, 65535, nullptr,
     "A value of the host's that no screen shows; tarnex keeps it as it is. "
     "Default: 8."},
    {FIELD_VISITORS_ONLINE, "visitors_online", nullptr,
     RECORD_SYSTEM, 34, 2, 1, 2, 0, SETTING_U16, 0, 65535, nullptr,
     "How many visitors may be on line at the same time. Default: 0."},
    {FIELD_MODEM_INIT, "modem_init", nullptr,
     RECORD_SYSTEM, 36, 40, 16, 40, 0, SETTING_TEXT, 0, 39, nullptr,
     "Command string that sets up the modem on this line. "
     "Default: ATE0 M0 S0=1 S2=1 V0 X4 &C1 &D2."},
    {FIELD_FIXED_BAUD, "fixed_baud", nullptr,
     RECORD_SYSTEM, 676, 2, 16, 2, 0, SETTING_U16, 0, 1, "0=no,1=yes",
     "1 runs this line at a fixed baud rate, the one given for it; 0 does "
     "not. Default: 0."},
    {FIELD_LINE_IRQ, "line_irq", nullptr,
     RECORD_SYSTEM, 708, 2, 16, 2, 0, SETTING_U16, 0, 65535, nullptr,
     "Interrupt request line of this modem line. No screen shows it; tarnex "
     "keeps it as it is. Default: 4, 3, 4, 3 for lines 0 to 3, 0 for the rest."},
    {FIELD_LINE_ADDRESS, "line_address", nullptr,
     RECORD_SYSTEM, 740, 2, 16, 2, 0, SETTING_HEX16, 0, 0xFFFF, nullptr,
     "I/O base address of this line's port, in hexadecimal; 0 marks an unused "
     "line. Default: 3f8, 2f8, 3e8, 2e8 for lines 0 to 3, 0 for the rest."},
    {FIELD_BAUD_RATE, "baud_rate", nullptr,
     RECORD_SYSTEM, 772, 2, 16, 2, 0, SETTING_U16, 0, 65535, nullptr,
     "Baud rate of this line. Default: 2400."},
    {FIELD_ALLOW_NEW_CALLERS, "allow_new_callers", nullptr,
     RECORD_SYSTEM, 804, 2, 1, 2, 0, SETTING_U16, 0, 1, "0=no 1=yes",
     "Whether callers without an account may log on. Default: 0 (no)."},
    {FIELD_NEW_ACCOUNT_TIME_LEVEL, "new_account_time_level", nullptr,
     RECORD_SYSTEM, 806, 2, 1, 2, 0, SETTING_U16, 0, 5, nullptr,
     "Access level, 0 to 5, whose time limits a new account gets. Default: 3."},
    {FIELD_TIME_LIMIT, "time_limit", nullptr,
     RECORD_SYSTEM, 808, 2, 6, 2, 0, SETTING_S16, 0, 1440, nullptr,
     "Time limit, in minutes, of callers at this access level; 0 to 1440, and "
     "anything else reads as 0. Default: 30, 30, 60, 60, 90, 0 for levels 0 to 5."},
    {FIELD_DAILY_LIMIT, "daily_limit", nullptr,
     RECORD_SYSTEM, 820, 2, 6, 2, 0, SETTING_S16, 0, 1440, nullptr,
     "Minutes a day that callers at this access level may be on line; 0 to "
     "1440, and anything else reads as 0. Default: 0."},
    {FIELD_MAIL_ATTACH_PATH, "mail_attach_path", nullptr,
     RECORD_SYSTEM, 832, 30, 1, 30, 0, SETTING_TEXT, 0, 29, nullptr,
     "Directory that holds files attached to e-mail. Save and exit adds the "
     "closing backslash where it fits. Default: c:\\mailatt\\."},
    {FIELD_SYSOP_PASSWORD, "sysop_password", nullptr,
     RECORD_SYSTEM, 862, 12, 1, 12, 0, SETTING_TEXT, 0, 10, nullptr,
     "Password for the sysop functions, up to 10 characters. Default: empty."},
    {FIELD_FLOW_CONTROL, "flow_control", nullptr,
     RECORD_SYSTEM, 874, 2, 16, 2, 0, SETTING_U16, 0, 3,
     "0=none  1=XON/XOFF  2=RTS/CTS  3=BOTH",
     "Flow control on this line. Default: 1 (XON/XOFF)."},
    {FIELD_ACCOUNT_PREFIX, "account_prefix", nullptr,
     RECORD_SYSTEM, 906, 4, 1, 4, 0, SETTING_TEXT, 0, 3, nullptr,
     "Up to 3 characters that start every account number. Default: empty."},
    {FIELD_SYSOP_CHAT_AVAILABLE, "sysop_chat_available", nullptr,
     RECORD_SYSTEM, 910, 2, 1, 2, 0, SETTING_U16, 0, 1,
     "1=Avail. 0=Not Avail",
     "Whether the sysop is available for chat when the host starts. Default: 0."},
    {FIELD_LOG_ACTIVE, "log_active", nullptr,
     RECORD_SYSTEM, 912, 2, 1, 2, 0, SETTING_U16, 0, 1,
     "0=No Log, 1=Log Active",
     "Whether the host writes its system log file. Default: 1."},
    {FIELD_MINIMUM_AGE, "minimum_age", nullptr,
     RECORD_SYSTEM, 914, 2, 1, 2, 0, SETTING_U16, 0, 65535, nullptr,
     "Youngest age, in years, allowed to use the system. Default: 18."},
    {FIELD_REQUIRED_BULLETINS, "required_bulletins", nullptr,
     RECORD_SYSTEM, 916, 4, 1, 4, 0, SETTING_FLAGS32, 0, 32, nullptr,
     "Bulletins every caller must read: a 1 in place n marks bulletin n. "
     "Default: none."},
    {FIELD_NEW_GENERAL_FLAGS, "new_general_flags", nullptr,
     RECORD_SYSTEM, 920, 4, 1, 4, 0, SETTING_FLAGS32, 0, 12,
     "1=User Bios,2=TLCF,3=Send Email,4=Doors,5=Subop,6=SYSOP,7=Network,8-12=Menus",
     "General access of new and restricted accounts, flags 1 to 12; storing "
     "the screen clears flags 13 to 32. Default: none."},
    {FIELD_NEW_DOWNLOAD_FLAGS, "new_download_flags", nullptr,
     RECORD_SYSTEM, 924, 4, 1, 4, 0, SETTING_FLAGS32, 0, 32, nullptr,
     "File libraries 1 to 32 that new accounts may download from. Default: none."},
    {FIELD_NEW_UPLOAD_FLAGS, "new_upload_flags", nullptr,
     RECORD_SYSTEM, 928, 4, 1, 4, 0, SETTING_FLAGS32, 0, 32, nullptr,
     "File libraries 1 to 32 that new accounts may upload to. Default: none."},
    {FIELD_NEW_POST_FLAGS_LOW, "new_post_flags_low", nullptr,
     RECORD_SYSTEM, 932, 4, 1, 4, 0, SETTING_FLAGS32, 0, 32, nullptr,
     "Message folders 1 to 32 that new accounts may post in. Default: none."},
    {FIELD_NEW_POST_FLAGS_HIGH, "new_post_flags_high", nullptr,
     RECORD_SYSTEM, 936, 4, 1, 4, 0, SETTING_FLAGS32, 0, 32, nullptr,
     "Message folders 33 to 64 that new accounts may post in; place 1 is "
     "folder 33. Default: none."},
    {FIELD_NEW_READ_FLAGS_LOW, "new_read_flags_low", nullptr,
     RECORD_SYSTEM, 940, 4, 1, 4, 0, SETTING_FLAGS32, 0, 32, nullptr,
     "Message folders 1 to 32 that new accounts may read. Default: none."},
    {FIELD_NEW_READ_FLAGS_HIGH, "new_read_flags_high", nullptr,
     RECORD_SYSTEM, 944, 4, 1, 4, 0, SETTING_FLAGS32, 0, 32, nullptr,
     "Message folders 33 to 64 that new accounts may read; place 1 is folder "
     "33. Default: none."},
    {FIELD_EVENT_HOUR, "timed_event", "hour",
     RECORD_SYSTEM, 948, 2, 4, 6, 1, SETTING_U16, 0, 65535, nullptr,
     "Hour of this timed event (the screen's rows ERRORLEVEL 1 to 4). "
     "Default: 0."},
    {FIELD_EVENT_MINUTE, "timed_event", "minute",
     RECORD_SYSTEM, 950, 2, 4, 6, 1, SETTING_U16, 0, 65535, nullptr,
     "Minute of this timed event; on the screen it comes before the hour. "
     "Default: 0."},
    {FIELD_EVENT_DAY, "timed_event", "day",
     RECORD_SYSTEM, 952, 2, 4, 6, 1, SETTING_U16, 0, 65535, nullptr,
     "Day of this timed event. Default: 0."},
    {FIELD_FOLDER_SUBJECT, "folder_subject", nullptr,
     RECORD_SYSTEM, 972, 30, 64, 30, 1, SETTING_TEXT, 0, 29, nullptr,
     "Subject of this message folder, up to 29 characters. Default: empty, "
     "except folders 1 to 10 (Public Messages, Programmers Corner, ...)."},
    {FIELD_FOLDER_MODERATOR, "folder_moderator", nullptr,
     RECORD_SYSTEM, 2892, 32, 64, 32, 1, SETTING_TEXT, 0, 30, nullptr,
     "Account ID of this message folder's moderator. Default: empty."},
    {FIELD_UPLOAD_PROTOCOL, "upload_protocol", nullptr,
     RECORD_SYSTEM, 4940, 20, 8, 20, 1, SETTING_TEXT, 0, 19, nullptr,
     "External upload protocol: a QUORIN DOORS program, up to 19 characters. "
     "Default: empty."},
    {FIELD_DOWNLOAD_PROTOCOL, "download_protocol", nullptr,
     RECORD_SYSTEM, 5100, 20, 8, 20, 1, SETTING_TEXT, 0, 19, nullptr,
     "External download protocol: a QUORIN DOORS program, up to 19 "
     "characters. Default: empty."},
    {FIELD_ANONYMOUS_ALLOWED, "anonymous_allowed", nullptr,
     RECORD_SYSTEM, 5260, 2, 1, 2, 0, SETTING_U16, 0, 1, "0=no, 1=yes",
     "Whether messages may be left anonymously in the message base. "
     "Default: 0."},
    {FIELD_SEND_ALLOWED_ALL, "send_allowed_all", nullptr,
     RECORD_SYSTEM, 5262, 2, 1, 2, 0, SETTING_U16, 0, 1,
     "All=1  Sysop Only=0",
     "Who may use the .SEND command: 1 every caller, 0 the sysop alone. "
     "Default: 0."},
    {FIELD_WORK_PATH, "work_path", nullptr,
     RECORD_SYSTEM, 5264, 40, 1, 40, 0, SETTING_TEXT, 0, 26, nullptr,
     "Directory for the host's temporary and work files, up to 26 characters. "
     "Default: empty."},
    {FIELD_LOGON_DOOR, "logon_door", nullptr,
     RECORD_SYSTEM, 5304, 40, 4, 40, 1, SETTING_TEXT, 0, 38, nullptr,
     "Door program run during logon; the four run in order. Default: empty."},
    {FIELD_ASK_QUESTION, "ask_question", nullptr,
     RECORD_SYSTEM, 5464, 2, 20, 2, 1, SETTING_U16, 0, 1,
     "1 to get information during account setup. 0 to skip",
     "Whether this question is asked when a new or visitor account is set up; "
     "any value but 0 reads as 1. The screen shows questions 1 to 9. Default: 1."},

    {FIELD_LIBRARY_NAME, "name", nullptr,
     RECORD_LIBRARY, 0, 30, 1, 30, 0, SETTING_TEXT, 0, 28, nullptr,
     "Name of this file library, shown after its letter in the file-library "
     "menu. Default: empty."},
    {FIELD_LIBRARY_UPLOAD_PATH, "upload_path", nullptr,
     RECORD_LIBRARY, 30, 30, 1, 30, 0, SETTING_TEXT, 0, 28, nullptr,
     "Directory that files uploaded to this library go to. Default: empty."},
    {FIELD_LIBRARY_DOWNLOAD_PATH, "download_path", nullptr,
     RECORD_LIBRARY, 60, 30, 1, 30, 0, SETTING_TEXT, 0, 28, nullptr,
     "Directory that this library's files are downloaded from. Default: empty."},
    {FIELD_LIBRARY_PASSWORD, "password", nullptr,
     RECORD_LIBRARY, 90, 12, 1, 12, 0, SETTING_TEXT, 0, 10, nullptr,
     "Password of this library, up to 10 characters. Default: empty."},
    {FIELD_LIBRARY_LIBRARIAN, "librarian", nullptr,
     RECORD_LIBRARY, 102, 32, 1, 32, 0, SETTING_TEXT, 0, 30, nullptr,
     "Account ID of this library's librarian; when empty, tarnex puts in the "
     "sysop's ID on loading. Default: the sysop's ID."},
    {FIELD_LIBRARY_CATEGORY, "category", nullptr,
     RECORD_LIBRARY, 134, 20, 8, 20, 1, SETTING_TEXT, 0, 18, nullptr,
     "Name of this category of the library's files, up to 18 characters. "
     "Default: empty."},

    {FIELD_MENU_KEY, "key", nullptr,
     RECORD_MENU, 0, 6, 30, 6, 1, SETTING_TEXT, 0, 5, nullptr,
     "Key a caller types to choose this menu entry, up to 5 characters. The "
     "main menu starts with 16 entries, the sub-menus empty."},
    {FIELD_MENU_COMMAND, "command", nullptr,
     RECORD_MENU, 180, 30, 30, 30, 1, SETTING_TEXT, 0, 28, nullptr,
     "What this menu entry runs: a pre-defined function such as @email or "
     "@files, or else an external program."},

    {FIELD_DOWNLOAD_PATH, "", nullptr,
     RECORD_DOWNLOAD_PATH, 0, 30, 1, 30, 0, SETTING_TEXT, 0, 26, nullptr,
     "A further directory that callers may download from, up to 26 "
     "characters. Default: empty."},
};
// clang-format on

constexpr const SettingField& setting_field(FieldId id) { return SETTING_FIELDS[id]; }
constexpr size_t field_size(FieldId id) { return SETTING_FIELDS[id].size; }
constexpr int field_count(FieldId id) { return SETTING_FIELDS[id].count; }
// Offset within its record of the field's repeat `number`, counted as the
// screens count it; the first when no number is given.
constexpr size_t field_offset(FieldId id, int number) {
  const SettingField& f = SETTING_FIELDS[id];
  return f.offset + static_cast<size_t>(f.stride) * static_cast<size_t>(number - f.first_number);
}
constexpr size_t field_offset(FieldId id) { return SETTING_FIELDS[id].offset; }

// A record's size: up to the end of its last field.
constexpr size_t record_bytes(SettingRecord kind) {
  size_t end = 0;
  for (const SettingField& f : SETTING_FIELDS) {
    if (f.record != kind) continue;
    const size_t last = f.offset + static_cast<size_t>(f.stride) * (f.count - 1u) + f.size;
    if (last > end) end = last;
  }
  return end;
}
constexpr int record_count(SettingRecord kind) { return SETTING_RECORDS[kind].count; }
// Where the first record of a kind lies in the file.
constexpr size_t record_file_offset(SettingRecord kind) {
  size_t at = 0;
  for (int k = 0; k < kind; ++k) {
    const auto before = static_cast<SettingRecord>(k);
    at += record_bytes(before) * static_cast<size_t>(record_count(before));
  }
  return at;
}
constexpr size_t config_file_bytes() {
  const SettingRecord last = RECORD_DOWNLOAD_PATH;
  return record_file_offset(last) + record_bytes(last) * static_cast<size_t>(record_count(last));
}

// How many settings the file holds: every repeat of every field of every
// record.
constexpr int settings_in_file() {
  int count = 0;
  for (const SettingField& f : SETTING_FIELDS) count += f.count * record_count(f.record);
  return count;
}

// ---------------------------------------------------------------------------
// The settings: every repeat of every field, one by one.

constexpr size_t SETTING_NAME_BYTES = 32;
// Room for the text form of any setting's value, with its terminator.
constexpr size_t SETTING_TEXT_BYTES = 48;

struct Setting {
  char name[SETTING_NAME_BYTES];
  const SettingField* field;
  int record_index;    // which record of its kind, from 0
  int repeat;          // which of its field's repeats, from 0
  size_t offset;       // within its record
  size_t file_offset;  // within tarnex.dat
};

// How many settings there are; they cover every byte of the file once.
int setting_count();
// The settings in file order; nullptr outside 0 .. setting_count() - 1.
const Setting* setting_at(int index);
// The setting of that exact name, or nullptr.
const Setting* find_setting(const char* name);
// The setting whose bytes hold that byte of the file, or nullptr past its end.
const Setting* find_setting_at(size_t file_offset);

// The value in `bytes` as text: a text as its code page bytes (all of the
// slot when it holds no terminator, which setting_parse then refuses as
// too long), numbers in decimal or hexadecimal,
// flags as "1" and "0" for each flag the label counts and further up to the
// highest one set, so that no set bit goes unseen. Always terminated; cut
// short only when `size` is below SETTING_TEXT_BYTES.
void setting_format(const Setting& setting, const uint8_t* bytes, char* text, size_t size);

enum SettingStatus {
  SETTING_OK = 1,
  SETTING_OUTSIDE_RANGE = 2,    // stored, though outside what the label allows
  SETTING_NOT_A_VALUE = -1,     // not a value of the setting's type; nothing stored
  SETTING_DOES_NOT_FIT = -2,    // longer than its slot or beyond its bits; nothing stored
};
// Reads a value in the form setting_format writes (decimal digits with a
// minus sign only for signed settings; hexadecimal digits of either case;
// flags "1" and "0", fewer than 32 leaving the rest clear) and stores it in
// `bytes`. A text is stored with its terminator and the bytes after it left
// as they were. Returns a SettingStatus.
int setting_parse(const Setting& setting, const char* text, uint8_t* bytes);
// Whether the value in `bytes` is one the label allows.
bool setting_in_range(const Setting& setting, const uint8_t* bytes);
// What a setting accepts, in a few words for a message: "0 to 1440",
// "0 or 1 (0=no 1=yes)", "at most 29 characters".
void setting_describe(const Setting& setting, char* text, size_t size);

// How many settings hold different bytes in two images of tarnex.dat.
// REQUIRES: both hold config_file_bytes() bytes.
int settings_differing(const uint8_t* before, const uint8_t* after);

// A save of tarnex.dat after another program wrote it meanwhile, setting
// by setting from three images of the file: `loaded` as it was when read,
// `on_disk` as it is now, `edited` as this program would write it, and
// `unedited` as it would have written it right after reading (what the
// loading itself mends is no edit). A setting edited here and not changed
// on the disk gets the edited value in `merged`; one changed on the disk
// and not edited here keeps the disk's; one changed on both sides to the
// same bytes is that value. One changed on both sides to different bytes
// gets the edited value and is listed in `conflicts` (file order, up to
// `capacity` of them). Returns how many such settings there are.
// REQUIRES: every image holds config_file_bytes() bytes; `merged` may be
// `edited`.
int settings_merge(const uint8_t* loaded, const uint8_t* on_disk, const uint8_t* unedited,
                   const uint8_t* edited, uint8_t* merged, const Setting** conflicts,
                   int capacity);
