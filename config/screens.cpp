// The setup screens of tarnex as data: one table of rows per screen, in the
// order Tab visits the fields, each row binding a labelled input field to its
// bytes in the configuration records (or to a working buffer). Screens whose
// rows follow a rule (folder pages, modem lines, menu entries, download
// paths) are built by loops.
#include <cstdio>

#include "config/tarnex.h"

namespace {

constexpr char BANNER[] = "QUORIN BBS Configuration Program";
constexpr char LEGEND_QUIT[] = "F1 : Quit            F2 : Del to EOL";
constexpr char LEGEND_SAVE[] = "F3 : Restore Field   F4 : Restore All      F5 : Save";
constexpr char RULER[] = "ACCESS CONTROL 1=YES/0=NO       1   5    10   15   20   25   30";

// Which record a row's offset is taken in.
enum Record : uint8_t { NO_RECORD, SYSTEM, LIBRARY_WORK };

struct ScreenRow {
  int16_t row;
  int16_t col;
  const char* label;
  int16_t length;  // 0: static text
  int16_t type;
  Record record;
  size_t offset;
  int16_t slot;  // text slot size in bytes
};

constexpr ScreenRow fixed(int16_t row, int16_t col, const char* text) {
  return {row, col, text, 0, FT_TEXT, NO_RECORD, 0, 0};
}
constexpr ScreenRow sys_text(int16_t row, int16_t col, const char* label, int16_t length,
                             size_t offset, size_t slot) {
  return {row, col, label, length, FT_TEXT, SYSTEM, offset, static_cast<int16_t>(slot)};
}
constexpr ScreenRow sys_u16(int16_t row, int16_t col, const char* label, int16_t length,
                            size_t offset) {
  return {row, col, label, length, FT_UINT16, SYSTEM, offset, 0};
}
constexpr ScreenRow sys_bits(int16_t row, int16_t col, const char* label, int16_t length,
                             size_t offset) {
  return {row, col, label, length, FT_BITS, SYSTEM, offset, 0};
}
constexpr ScreenRow lib_text(int16_t row, int16_t col, const char* label, int16_t length,
                             size_t offset, size_t slot) {
  return {row, col, label, length, FT_TEXT, LIBRARY_WORK, offset, static_cast<int16_t>(slot)};
}

// Offsets of entry `n` (counted from 1) of an array of slots or words.
constexpr size_t nth(size_t base, size_t size, int n) { return base + size * (n - 1); }
constexpr size_t level(size_t base, int level) { return base + 2 * level; }
constexpr size_t question(int n) { return nth(SP_ASK_QUESTION, 2, n); }
// A timed event holds hour, minute and day, in that order.
constexpr size_t event_hour(int n) { return nth(SP_TIMED_EVENT, 6, n) + 0; }
constexpr size_t event_minute(int n) { return nth(SP_TIMED_EVENT, 6, n) + 2; }
constexpr size_t event_day(int n) { return nth(SP_TIMED_EVENT, 6, n) + 4; }

constexpr ScreenRow GENERAL[] = {
    fixed(0, 10, "TARNEX - General System Parameters Setup"),
    sys_text(2, 0, "SYSOP Account ID ", 30, SP_SYSOP_ID, 32),
    sys_text(2, 50, "Account Number Prefix ", 3, SP_ACCOUNT_PREFIX, 4),
    sys_text(3, 0, "Password for sysop functions", 10, SP_SYSOP_PASSWORD, 12),
    sys_u16(5, 0, "Allow new callers ? (0=no 1=yes)", 2, SP_ALLOW_NEW_CALLERS),
    sys_u16(6, 0, "# visitors allowed online ? ", 2, SP_VISITORS_ONLINE),
    sys_u16(8, 0, "Minimum age for system access", 3, SP_MINIMUM_AGE),
    sys_u16(9, 0, "Access time level for new accts", 3, SP_NEW_ACCOUNT_TIME_LEVEL),
    sys_u16(10, 0, "Time limits for level 0:", 3, level(SP_TIME_LIMIT, 0)),
    sys_u16(10, 30, "1:", 4, level(SP_TIME_LIMIT, 1)),
    sys_u16(10, 40, "2:", 4, level(SP_TIME_LIMIT, 2)),
    sys_u16(10, 50, "3:", 4, level(SP_TIME_LIMIT, 3)),
    sys_u16(10, 60, "4:", 4, level(SP_TIME_LIMIT, 4)),
    sys_u16(10, 70, "5:", 4, level(SP_TIME_LIMIT, 5)),
    sys_u16(11, 0, "Daily Online Limits   0:", 3, level(SP_DAILY_LIMIT, 0)),
    sys_u16(11, 30, "1:", 4, level(SP_DAILY_LIMIT, 1)),
    sys_u16(11, 40, "2:", 4, level(SP_DAILY_LIMIT, 2)),
    sys_u16(11, 50, "3:", 4, level(SP_DAILY_LIMIT, 3)),
    sys_u16(11, 60, "4:", 4, level(SP_DAILY_LIMIT, 4)),
    sys_u16(11, 70, "5:", 4, level(SP_DAILY_LIMIT, 5)),
    fixed(15, 0, RULER),
    sys_bits(16, 0, "Which Bulletins MUST be Read ? ", 32, SP_REQUIRED_BULLETINS),
    sys_u16(17, 0, "System Log File Active (0=No Log, 1=Log Active)", 2, SP_LOG_ACTIVE),
    sys_u16(18, 0, "Sysop available for CHAT at startup ? (1=Avail. 0=Not Avail) ", 2,
            SP_SYSOP_CHAT_AVAILABLE),
    sys_u16(19, 0, "Are ANONYMOUS messages allowed in Message Base (0=no, 1=yes) ", 2,
            SP_ANONYMOUS_ALLOWED),
    sys_text(20, 0, "Path to Quorin temp/work files   ", 26, SP_WORK_PATH, 40),
    // Holds one character less than its slot allows, so that the backslash
    // added at save time always fits.
    sys_text(21, 0, "Path to Files Attached to Email  ", 29, SP_MAIL_ATTACH_PATH, 29),
    sys_u16(22, 0, ".SEND command allowed for: All=1  Sysop Only=0 ? ", 2, SP_SEND_ALLOWED_ALL),
    fixed(23, 5, LEGEND_QUIT),
    fixed(24, 5, LEGEND_SAVE),
};

constexpr ScreenRow NEW_CALLERS[] = {
    fixed(1, 10, "Access Control for New Callers / Visitors / Expired accounts"),
    fixed(4, 0, "ACCESS PERMISSIONS FOR NEW/RESTRICTED ACCOUNTS"),
    fixed(5, 0, RULER),
    fixed(6, 0, "   MESSAGE/FOLDER AREAS         :   :    :    :    :    :    : "),
    sys_bits(8, 1, "Message Base Read Flags  1-32 ", 32, SP_NEW_READ_FLAGS_LOW),
    sys_bits(9, 1, "Message Base Read Flags 33-64 ", 32, SP_NEW_READ_FLAGS_HIGH),
    sys_bits(11, 1, "Message Base Post Flags  1-32 ", 32, SP_NEW_POST_FLAGS_LOW),
    sys_bits(12, 1, "Message Base Post Flags 33-64 ", 32, SP_NEW_POST_FLAGS_HIGH),
    sys_bits(14, 1, "File Library Download Flags   ", 32, SP_NEW_DOWNLOAD_FLAGS),
    sys_bits(15, 1, "File Library Upload Flags     ", 32, SP_NEW_UPLOAD_FLAGS),
    fixed(18, 0, "1=User Bios,2=TLCF,3=Send Email,4=Doors,5=Subop,6=SYSOP,7=Network,8-12=Menus"),
    sys_bits(20, 1, "General Access Level Flags    ", 12, SP_NEW_GENERAL_FLAGS),
    fixed(23, 5, LEGEND_QUIT),
    fixed(24, 5, LEGEND_SAVE),
};

constexpr ScreenRow QUESTIONS[] = {
    fixed(1, 10, "Which Questions to ask when setting up new/visitor accounts"),
    sys_u16(4, 20, "Ask for user Handle (alias) ", 2, question(1)),
    sys_u16(5, 20, "Ask for user Real Name      ", 2, question(2)),
    sys_u16(6, 20, "Ask for user Address        ", 2, question(3)),
    sys_u16(7, 20, "Ask for user City, St.      ", 2, question(4)),
    sys_u16(8, 20, "Ask for user Zip Code       ", 2, question(5)),
    sys_u16(9, 20, "Ask for user Home Phone     ", 2, question(6)),
    sys_u16(10, 20, "Ask for user Work Phone     ", 2, question(7)),
    sys_u16(11, 20, "Ask for user Sex            ", 2, question(8)),
    sys_u16(12, 20, "Ask for user Birthday       ", 2, question(9)),
    fixed(20, 10, "Enter 1 to get information during account setup. 0 to skip"),
    fixed(22, 10, LEGEND_QUIT),
    fixed(23, 10, LEGEND_SAVE),
};

constexpr ScreenRow LOGON_DOORS[] = {
    fixed(0, 20, BANNER),
    fixed(3, 24, "Doors to Run During Logon"),
    fixed(4, 16, "Doors will be run sequentiall, in order presented"),
    sys_text(6, 12, " 1. ", 38, nth(SP_LOGON_DOOR, LOGON_DOOR_BYTES, 1), LOGON_DOOR_BYTES),
    sys_text(7, 12, " 2. ", 38, nth(SP_LOGON_DOOR, LOGON_DOOR_BYTES, 2), LOGON_DOOR_BYTES),
    sys_text(8, 12, " 3. ", 38, nth(SP_LOGON_DOOR, LOGON_DOOR_BYTES, 3), LOGON_DOOR_BYTES),
    sys_text(9, 12, " 4. ", 38, nth(SP_LOGON_DOOR, LOGON_DOOR_BYTES, 4), LOGON_DOOR_BYTES),
    fixed(22, 5, LEGEND_QUIT),
    fixed(23, 5, LEGEND_SAVE),
};

// A protocol slot holds 19 characters although its field is 20 wide.
constexpr ScreenRow upload(int16_t row, const char* label, int n) {
  return sys_text(row, 10, label, 20, nth(SP_UPLOAD_PROTOCOL, PROTOCOL_BYTES, n), PROTOCOL_BYTES);
}
constexpr ScreenRow download(int16_t row, const char* label, int n) {
  return sys_text(row, 40, label, 20, nth(SP_DOWNLOAD_PROTOCOL, PROTOCOL_BYTES, n),
                  PROTOCOL_BYTES);
}

constexpr ScreenRow PROTOCOLS[] = {
    fixed(0, 20, BANNER),
    fixed(1, 20, "External File Transfer Protocols"),
    fixed(3, 14, "Upload Protocols                Download Protocols"),
    upload(5, " 1. ", 1),
    upload(6, " 2. ", 2),
    upload(7, " 3. ", 3),
    upload(8, " 4. ", 4),
    upload(9, " 5. ", 5),
    upload(10, " 6. ", 6),
    upload(11, " 7. ", 7),
    upload(12, " 8. ", 8),
    download(5, " 1. ", 1),
    download(6, " 2. ", 2),
    download(7, " 3. ", 3),
    download(8, " 4. ", 4),
    download(9, " 5. ", 5),
    download(10, " 6. ", 6),
    download(11, " 7. ", 7),
    download(12, " 8. ", 8),
    fixed(18, 7, "These external file transfer programs must be QUORIN DOORS"),
    fixed(19, 7, "programs.  External protocols for other software won't work."),
    fixed(22, 5, LEGEND_QUIT),
    fixed(23, 5, LEGEND_SAVE),
};

// Columns under "Minute", "Hour" and "Day": the minute comes first on the
// screen although the event stores the hour first.
constexpr ScreenRow TIMED_EVENTS[] = {
    fixed(0, 20, BANNER),
    fixed(3, 24, "Time-dependent Processing"),
    fixed(5, 22, "Minute    Hour      Day"),
    sys_u16(8, 5, "ERRORLEVEL 1     ", 2, event_minute(1)),
    sys_u16(8, 32, " ", 2, event_hour(1)),
    sys_u16(8, 40, " ", 2, event_day(1)),
    sys_u16(10, 5, "ERRORLEVEL 2     ", 2, event_minute(2)),
    sys_u16(10, 32, " ", 2, event_hour(2)),
    sys_u16(10, 40, " ", 2, event_day(2)),
    sys_u16(12, 5, "ERRORLEVEL 3     ", 2, event_minute(3)),
    sys_u16(12, 32, " ", 2, event_hour(3)),
    sys_u16(12, 40, " ", 2, event_day(3)),
    sys_u16(14, 5, "ERRORLEVEL 4     ", 2, event_minute(4)),
    sys_u16(14, 32, " ", 2, event_hour(4)),
    sys_u16(14, 40, " ", 2, event_day(4)),
    fixed(22, 5, LEGEND_QUIT),
    fixed(23, 5, LEGEND_SAVE),
};

constexpr ScreenRow category(int16_t row, const char* label, int n) {
  return lib_text(row, 4, label, 18, nth(FL_CATEGORY, CATEGORY_BYTES, n), CATEGORY_BYTES);
}

// "Download Path" comes above "Upload" although the record holds the upload
// path first.
constexpr ScreenRow LIBRARY[] = {
    fixed(0, 20, BANNER),
    lib_text(4, 4, "File Library Name : ", 28, FL_NAME, 30),
    lib_text(6, 4, "Download Path     : ", 28, FL_DOWNLOAD_PATH, 30),
    lib_text(7, 4, "Upload            : ", 28, FL_UPLOAD_PATH, 30),
    lib_text(8, 4, "Password          : ", 10, FL_PASSWORD, 12),
    lib_text(9, 4, "Librarian         : ", 30, FL_LIBRARIAN, 32),
    category(11, "Category #1  Name : ", 1),
    category(12, "Category #2  Name : ", 2),
    category(13, "Category #3  Name : ", 3),
    category(14, "Category #4  Name : ", 4),
    category(15, "Category #5  Name : ", 5),
    category(16, "Category #6  Name : ", 6),
    category(17, "Category #7  Name : ", 7),
    category(18, "Category #8  Name : ", 8),
    fixed(21, 5, "Use PgUp/PgDn to move to previous/next file library."),
    fixed(23, 5, LEGEND_QUIT),
    fixed(24, 5, LEGEND_SAVE),
};

constexpr ScreenRow MENU_FOOTER[] = {
    fixed(18, 1, "Pre-defined (internal) Functions : "),
    fixed(19, 3, "@email  @messages  @files  @status   @userlist  @tlcf  @chat"),
    fixed(20, 3, "@accountedit       @logoff @help     @feedback  @who "),
    fixed(21, 3, "@logons @status    @questionaire     @sysop     @mainmenu @menu1-5"),
    fixed(22, 3, "All other entries are assumed to be external programs."),
    fixed(23, 5, "F1 : Quit            F2 : Del to EOL       PgUp/PgDn"),
    fixed(24, 5, LEGEND_SAVE),
};

struct FolderPage {
  const char* heading;
  const char* legend;
};
constexpr FolderPage FOLDER_PAGES[4] = {
    {"Message Base Subjects 1-16", "F1 : Quit            F2 : Del to EOL       PgDn- Next Page"},
    {"Message Base Subjects 17-32", "F1 : Quit            F2 : Del to EOL       PgUp/PgDn"},
    {"Message Base Subjects 33-48", "F1 : Quit            F2 : Del to EOL       PgUp/PgDn"},
    {"Message Base Subjects 49-64", "F1 : Quit            F2 : Del to EOL       PgUp - Prev Page"},
};

// Labels made by rule; built once, kept for the life of the program.
struct RuleLabels {
  char folder[FOLDER_COUNT][5];               // " 1. " .. "64. "
  char modem_line[MODEM_LINE_COUNT][6];       // "0.   " .. "15.  "
  char menu_entry[MENU_ENTRY_COUNT][3];       // " 1" .. "30"
  char download_path[DOWNLOAD_PATH_COUNT][4]; // " 1." .. "30."
};

RuleLabels make_rule_labels() {
  RuleLabels labels{};
  for (int n = 1; n <= FOLDER_COUNT; ++n) std::snprintf(labels.folder[n - 1], 5, "%2d. ", n);
  for (int n = 0; n < MODEM_LINE_COUNT; ++n) {
    char number[4];
    std::snprintf(number, sizeof number, "%d.", n);
    std::snprintf(labels.modem_line[n], 6, "%-5s", number);
  }
  for (int i = 1; i <= MENU_ENTRY_COUNT; ++i) std::snprintf(labels.menu_entry[i - 1], 3, "%2d", i);
  for (int i = 1; i <= DOWNLOAD_PATH_COUNT; ++i) {
    std::snprintf(labels.download_path[i - 1], 4, "%2d.", i);
  }
  return labels;
}

const RuleLabels& rule_labels() {
  static const RuleLabels labels = make_rule_labels();
  return labels;
}

// Appends entries to a table and ends it.
struct TableWriter {
  FormField* table;
  int count = 0;

  void add(int16_t row, int16_t col, const char* label, int16_t length, int16_t type,
           uint8_t* data, int16_t slot = 0) {
    if (count >= FORM_MAX_FIELDS) return;
    FormField& field = table[count++];
    field.col = col;
    field.row = row;
    field.label = label;
    field.data = length != 0 ? data : nullptr;
    field.length = length;
    field.type = type;
    field.slot_size = slot;
  }
  void text(int16_t row, int16_t col, const char* label) {
    add(row, col, label, 0, FT_TEXT, nullptr);
  }
  void rows(const ScreenRow* rows, size_t n, ConfigData* config) {
    for (size_t i = 0; i < n; ++i) {
      const ScreenRow& r = rows[i];
      uint8_t* base = r.record == SYSTEM         ? config->system
                      : r.record == LIBRARY_WORK ? config->library_work
                                                 : nullptr;
      add(r.row, r.col, r.label, r.length, r.type, base != nullptr ? base + r.offset : nullptr,
          r.slot);
    }
  }
  template <size_t N>
  void rows(const ScreenRow (&rows_of)[N], ConfigData* config) {
    rows(rows_of, N, config);
  }
  void end() {
    FormField& field = table[count];
    field = FormField{};
    field.type = FT_END;
  }
};

void build_folder_page(int page, ConfigData* config, TableWriter& out) {
  const RuleLabels& labels = rule_labels();
  out.text(0, 20, BANNER);
  out.text(2, 24, FOLDER_PAGES[page].heading);
  out.text(3, 7, "Message Base Subject               Moderator");
  for (int n = 16 * page + 1; n <= 16 * (page + 1); ++n) {
    const int16_t row = static_cast<int16_t>(5 + (n - 1) % 16);
    // A subject slot holds 29 characters although its field is 30 wide.
    out.add(row, 2, labels.folder[n - 1], 30, FT_TEXT,
            config->system + nth(SP_FOLDER_SUBJECT, FOLDER_SUBJECT_BYTES, n),
            FOLDER_SUBJECT_BYTES);
    out.add(row, 40, " ", 30, FT_TEXT,
            config->system + nth(SP_FOLDER_MODERATOR, FOLDER_MODERATOR_BYTES, n),
            FOLDER_MODERATOR_BYTES);
  }
  out.text(22, 5, FOLDER_PAGES[page].legend);
  out.text(23, 5, LEGEND_SAVE);
}

void build_modem(ConfigData* config, TableWriter& out) {
  const RuleLabels& labels = rule_labels();
  out.text(0, 25, "Modem Configuration");
  out.text(1, 3, "Line  Addr FlowCtl  Baud   Init String                           Fixed Baud");
  out.text(2, 3, "           Ctrl                                                (0=no,1=yes)");
  for (int n = 0; n < MODEM_LINE_COUNT; ++n) {
    const int16_t row = static_cast<int16_t>(3 + n);
    out.add(row, 3, labels.modem_line[n], 4, FT_TEXT,
            reinterpret_cast<uint8_t*>(config->address_texts[n]), sizeof config->address_texts[n]);
    out.add(row, 13, " ", 1, FT_UINT16, config->system + SP_FLOW_CONTROL + 2 * n);
    out.add(row, 21, " ", 5, FT_UINT16, config->system + SP_BAUD_RATE + 2 * n);
    out.add(row, 28, " ", 39, FT_TEXT, config->system + SP_MODEM_INIT + MODEM_INIT_BYTES * n,
            MODEM_INIT_BYTES);
    out.add(row, 70, " ", 1, FT_UINT16, config->system + SP_FIXED_BAUD + 2 * n);
  }
  out.text(20, 10, "Flow Control : 0=none  1=XON/XOFF  2=RTS/CTS  3=BOTH");
  out.text(21, 10, "Enter 000 address for unused hayes hardware");
  out.text(23, 5, LEGEND_QUIT);
  out.text(24, 5, LEGEND_SAVE);
}

void build_menu_page(ConfigData* config, TableWriter& out) {
  const RuleLabels& labels = rule_labels();
  out.text(0, 25, "Menu Setup Screen : ");
  out.text(0, 47, config->menu_page_title);
  for (int i = 1; i <= MENU_ENTRY_COUNT; ++i) {
    const bool left_half = i <= 15;
    const int16_t row = static_cast<int16_t>(2 + (i - 1) % 15);
    out.add(row, left_half ? 0 : 40, labels.menu_entry[i - 1], 5, FT_TEXT,
            config->menu_keys[i - 1], MENU_KEY_BYTES);
    out.add(row, left_half ? 8 : 48, " ", 28, FT_TEXT, config->menu_commands[i - 1],
            MENU_COMMAND_BYTES);
  }
  out.rows(MENU_FOOTER, config);
}

void build_download_paths(ConfigData* config, TableWriter& out) {
  const RuleLabels& labels = rule_labels();
  out.text(0, 20, BANNER);
  out.text(2, 24, "Supplemental Download Paths");
  for (int i = 1; i <= DOWNLOAD_PATH_COUNT; ++i) {
    const bool left_half = i <= 15;
    out.add(static_cast<int16_t>(4 + (i - 1) % 15), left_half ? 5 : 40,
            labels.download_path[i - 1], 26, FT_TEXT, config->download_paths[i - 1],
            DOWNLOAD_PATH_BYTES);
  }
  out.text(22, 5, LEGEND_QUIT);
  out.text(23, 5, LEGEND_SAVE);
}

}  // namespace

void build_screen(ScreenId screen, ConfigData* config, FormField* table) {
  TableWriter out{table};
  switch (screen) {
    case SCREEN_GENERAL: out.rows(GENERAL, config); break;
    case SCREEN_NEW_CALLERS: out.rows(NEW_CALLERS, config); break;
    case SCREEN_QUESTIONS: out.rows(QUESTIONS, config); break;
    case SCREEN_LOGON_DOORS: out.rows(LOGON_DOORS, config); break;
    case SCREEN_PROTOCOLS: out.rows(PROTOCOLS, config); break;
    case SCREEN_TIMED_EVENTS: out.rows(TIMED_EVENTS, config); break;
    case SCREEN_LIBRARY: out.rows(LIBRARY, config); break;
    case SCREEN_MODEM: build_modem(config, out); break;
    case SCREEN_MENU_PAGE: build_menu_page(config, out); break;
    case SCREEN_DOWNLOAD_PATHS: build_download_paths(config, out); break;
    case SCREEN_FOLDERS_1: build_folder_page(0, config, out); break;
    case SCREEN_FOLDERS_2: build_folder_page(1, config, out); break;
    case SCREEN_FOLDERS_3: build_folder_page(2, config, out); break;
    case SCREEN_FOLDERS_4: build_folder_page(3, config, out); break;
  }
  out.end();
}
