// The setup screens of tarnex as data: one table of rows per screen, in the
// order Tab visits the fields, each row binding a labelled input field to its
// bytes in the configuration records (or to a working buffer). Screens whose
// rows follow a rule (folder pages, modem lines, menu entries, download
// paths) are built by loops.
#include "config/screens.h"

#include <cstdio>
#include <vector>

namespace {

constexpr char BANNER[] = "QUORIN BBS Configuration Program";
// The legend is split in two so that the menu and folder pages can replace this half with their
// own PgUp/PgDn text and still share LEGEND_SAVE.
constexpr char LEGEND_QUIT[] = "F1 : Quit            F2 : Del to EOL";
constexpr char LEGEND_SAVE[] = "F3 : Restore Field   F4 : Restore All      F5 : Save";
// The digits stand over the flag cells, so the spacing matters. The 1 is at index 32, and a
// 30-character label at column 1 puts its value at 1 + 30 + 1 = 32. The 5 at index 36 is then over
// the fifth cell, and the 10 at 41 over the tenth.
constexpr char RULER[] = "ACCESS CONTROL 1=YES/0=NO       1   5    10   15   20   25   30";

// A row's input field edits one setting of the catalogue, which gives its
// bytes' offset, type and slot size; the screen gives where it is drawn and
// how wide.
struct ScreenRow {
  int16_t row;
  int16_t col;
  // The value of an input starts one cell after the end of its label, so lengthening a label or
  // dropping its trailing blanks moves the field.
  const char* label;
  int16_t length;  // 0: static text
  FieldId field;   // FIELD_COUNT for static text
  int number;      // which of the field's repeats, as the screens number them
};

// The zero length is what TableWriter::rows tests. It goes on to the next row before looking at
// the field, so FIELD_COUNT is never looked up in the catalogue.
constexpr ScreenRow fixed(int16_t row, int16_t col, const char* text) {
  return {row, col, text, 0, FIELD_COUNT, 0};
}
// For a field with repeats the number is given explicitly and must be counted as the catalogue
// counts that field: time limits run from 0 to 5, logon doors from 1 to 4.
constexpr ScreenRow input(int16_t row, int16_t col, const char* label, int16_t length,
                          FieldId field, int number) {
  return {row, col, label, length, field, number};
}
constexpr ScreenRow input(int16_t row, int16_t col, const char* label, int16_t length,
                          FieldId field) {
  // A field without repeats still has a number, and taking it from the catalogue spares the tables
  // from knowing whether it is 0 or 1. The tables are constexpr, so setting_field has to stay
  // usable in constant expressions.
  return input(row, col, label, length, field, setting_field(field).first_number);
}

// How the form editor edits a setting's bytes.
constexpr int16_t form_type(SettingType type) {
  switch (type) {
    case SETTING_U16:
    case SETTING_S16: return FT_UINT16;
    case SETTING_FLAGS32: return FT_BITS;
    case SETTING_TEXT:
    case SETTING_HEX16: break;  // an address is edited as its text
  }
  // There is no default case, so a setting type added without a case of its own would be edited as
  // text, with the field's size as its slot.
  return FT_TEXT;
}

// Row order here is Tab order, and it also decides the entry number that find_setting_place
// reports. The time and daily limits count levels from 0, in step with the digits in their labels.
constexpr ScreenRow GENERAL[] = {
    fixed(0, 10, "TARNEX - General System Parameters Setup"),
    input(2, 0, "SYSOP Account ID ", 30, FIELD_SYSOP_ID),
    input(2, 50, "Account Number Prefix ", 3, FIELD_ACCOUNT_PREFIX),
    input(3, 0, "Password for sysop functions", 10, FIELD_SYSOP_PASSWORD),
    input(5, 0, "Allow new callers ? (0=no 1=yes)", 2, FIELD_ALLOW_NEW_CALLERS),
    input(6, 0, "# visitors allowed online ? ", 2, FIELD_VISITORS_ONLINE),
    input(8, 0, "Minimum age for system access", 3, FIELD_MINIMUM_AGE),
    input(9, 0, "Access time level for new accts", 3, FIELD_NEW_ACCOUNT_TIME_LEVEL),
    input(10, 0, "Time limits for level 0:", 3, FIELD_TIME_LIMIT, 0),
    input(10, 30, "1:", 4, FIELD_TIME_LIMIT, 1),
    input(10, 40, "2:", 4, FIELD_TIME_LIMIT, 2),
    input(10, 50, "3:", 4, FIELD_TIME_LIMIT, 3),
    input(10, 60, "4:", 4, FIELD_TIME_LIMIT, 4),
    input(10, 70, "5:", 4, FIELD_TIME_LIMIT, 5),
    input(11, 0, "Daily Online Limits   0:", 3, FIELD_DAILY_LIMIT, 0),
    input(11, 30, "1:", 4, FIELD_DAILY_LIMIT, 1),
    input(11, 40, "2:", 4, FIELD_DAILY_LIMIT, 2),
    input(11, 50, "3:", 4, FIELD_DAILY_LIMIT, 3),
    input(11, 60, "4:", 4, FIELD_DAILY_LIMIT, 4),
    input(11, 70, "5:", 4, FIELD_DAILY_LIMIT, 5),
    fixed(15, 0, RULER),
    input(16, 0, "Which Bulletins MUST be Read ? ", 32, FIELD_REQUIRED_BULLETINS),
    input(17, 0, "System Log File Active (0=No Log, 1=Log Active)", 2, FIELD_LOG_ACTIVE),
    input(18, 0, "Sysop available for CHAT at startup ? (1=Avail. 0=Not Avail) ", 2,
          FIELD_SYSOP_CHAT_AVAILABLE),
    input(19, 0, "Are ANONYMOUS messages allowed in Message Base (0=no, 1=yes) ", 2,
          FIELD_ANONYMOUS_ALLOWED),
    input(20, 0, "Path to Quorin temp/work files   ", 26, FIELD_WORK_PATH),
    // All 29 characters of the slot: "Save and exit" adds its backslash only
    // where it fits, so a full path is written back as it was.
    input(21, 0, "Path to Files Attached to Email  ", 29, FIELD_MAIL_ATTACH_PATH),
    input(22, 0, ".SEND command allowed for: All=1  Sysop Only=0 ? ", 2, FIELD_SEND_ALLOWED_ALL),
    fixed(23, 5, LEGEND_QUIT),
    fixed(24, 5, LEGEND_SAVE),
};

// A flags field edits one 32-bit word, so the 64 message bases need a low and a high row. Cell n
// stands for bit n - 1: the sixth cell of the general flags, SYSOP in the legend above it, is bit
// 5 or 0x20. That field is 12 wide because the legend names 12 flags.
constexpr ScreenRow NEW_CALLERS[] = {
    fixed(1, 10, "Access Control for New Callers / Visitors / Expired accounts"),
    fixed(4, 0, "ACCESS PERMISSIONS FOR NEW/RESTRICTED ACCOUNTS"),
    fixed(5, 0, RULER),
    fixed(6, 0, "   MESSAGE/FOLDER AREAS         :   :    :    :    :    :    : "),
    input(8, 1, "Message Base Read Flags  1-32 ", 32, FIELD_NEW_READ_FLAGS_LOW),
    input(9, 1, "Message Base Read Flags 33-64 ", 32, FIELD_NEW_READ_FLAGS_HIGH),
    input(11, 1, "Message Base Post Flags  1-32 ", 32, FIELD_NEW_POST_FLAGS_LOW),
    input(12, 1, "Message Base Post Flags 33-64 ", 32, FIELD_NEW_POST_FLAGS_HIGH),
    input(14, 1, "File Library Download Flags   ", 32, FIELD_NEW_DOWNLOAD_FLAGS),
    input(15, 1, "File Library Upload Flags     ", 32, FIELD_NEW_UPLOAD_FLAGS),
    fixed(18, 0, "1=User Bios,2=TLCF,3=Send Email,4=Doors,5=Subop,6=SYSOP,7=Network,8-12=Menus"),
    input(20, 1, "General Access Level Flags    ", 12, FIELD_NEW_GENERAL_FLAGS),
    fixed(23, 5, LEGEND_QUIT),
    fixed(24, 5, LEGEND_SAVE),
};

// The number, not the label, selects the bytes. Question n is drawn on row 3 + n, so Birthday is
// number 9 on row 12, and swapping two labels without their numbers would store answers under the
// wrong question.
constexpr ScreenRow QUESTIONS[] = {
    fixed(1, 10, "Which Questions to ask when setting up new/visitor accounts"),
    input(4, 20, "Ask for user Handle (alias) ", 2, FIELD_ASK_QUESTION, 1),
    input(5, 20, "Ask for user Real Name      ", 2, FIELD_ASK_QUESTION, 2),
    input(6, 20, "Ask for user Address        ", 2, FIELD_ASK_QUESTION, 3),
    input(7, 20, "Ask for user City, St.      ", 2, FIELD_ASK_QUESTION, 4),
    input(8, 20, "Ask for user Zip Code       ", 2, FIELD_ASK_QUESTION, 5),
    input(9, 20, "Ask for user Home Phone     ", 2, FIELD_ASK_QUESTION, 6),
    input(10, 20, "Ask for user Work Phone     ", 2, FIELD_ASK_QUESTION, 7),
    input(11, 20, "Ask for user Sex            ", 2, FIELD_ASK_QUESTION, 8),
    input(12, 20, "Ask for user Birthday       ", 2, FIELD_ASK_QUESTION, 9),
    fixed(20, 10, "Enter 1 to get information during account setup. 0 to skip"),
    fixed(22, 10, LEGEND_QUIT),
    fixed(23, 10, LEGEND_SAVE),
};

// The number in the label is plain text and has to agree with the repeat number, because the
// screen promises that doors run in the order shown.
constexpr ScreenRow LOGON_DOORS[] = {
    fixed(0, 20, BANNER),
    fixed(3, 24, "Doors to Run During Logon"),
    fixed(4, 16, "Doors will be run sequentiall, in order presented"),
    input(6, 12, " 1. ", 38, FIELD_LOGON_DOOR, 1),
    input(7, 12, " 2. ", 38, FIELD_LOGON_DOOR, 2),
    input(8, 12, " 3. ", 38, FIELD_LOGON_DOOR, 3),
    input(9, 12, " 4. ", 38, FIELD_LOGON_DOOR, 4),
    fixed(22, 5, LEGEND_QUIT),
    fixed(23, 5, LEGEND_SAVE),
};

// A protocol slot holds 19 characters although its field is 20 wide.
constexpr ScreenRow upload(int16_t row, const char* label, int n) {
  // The four-character label at column 10 puts the value in columns 15 to 34, clear of the
  // download labels at column 40.
  return input(row, 10, label, 20, FIELD_UPLOAD_PROTOCOL, n);
}
constexpr ScreenRow download(int16_t row, const char* label, int n) {
  return input(row, 40, label, 20, FIELD_DOWNLOAD_PROTOCOL, n);
}

// The uploads are listed before the downloads, so Tab runs down the left column and then down the
// right one, instead of across each row. Download 1 is therefore the ninth input.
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
    input(8, 5, "ERRORLEVEL 1     ", 2, FIELD_EVENT_MINUTE, 1),
    input(8, 32, " ", 2, FIELD_EVENT_HOUR, 1),
    input(8, 40, " ", 2, FIELD_EVENT_DAY, 1),
    input(10, 5, "ERRORLEVEL 2     ", 2, FIELD_EVENT_MINUTE, 2),
    input(10, 32, " ", 2, FIELD_EVENT_HOUR, 2),
    input(10, 40, " ", 2, FIELD_EVENT_DAY, 2),
    input(12, 5, "ERRORLEVEL 3     ", 2, FIELD_EVENT_MINUTE, 3),
    input(12, 32, " ", 2, FIELD_EVENT_HOUR, 3),
    input(12, 40, " ", 2, FIELD_EVENT_DAY, 3),
    input(14, 5, "ERRORLEVEL 4     ", 2, FIELD_EVENT_MINUTE, 4),
    input(14, 32, " ", 2, FIELD_EVENT_HOUR, 4),
    input(14, 40, " ", 2, FIELD_EVENT_DAY, 4),
    fixed(22, 5, LEGEND_QUIT),
    fixed(23, 5, LEGEND_SAVE),
};

// Category n belongs on row 10 + n. The digit inside the label is not derived from n, so both have
// to be changed together.
constexpr ScreenRow category(int16_t row, const char* label, int n) {
  return input(row, 4, label, 18, FIELD_LIBRARY_CATEGORY, n);
}

// "Download Path" comes above "Upload" although the record holds the upload
// path first.
constexpr ScreenRow LIBRARY[] = {
    fixed(0, 20, BANNER),
    input(4, 4, "File Library Name : ", 28, FIELD_LIBRARY_NAME),
    input(6, 4, "Download Path     : ", 28, FIELD_LIBRARY_DOWNLOAD_PATH),
    input(7, 4, "Upload            : ", 28, FIELD_LIBRARY_UPLOAD_PATH),
    input(8, 4, "Password          : ", 10, FIELD_LIBRARY_PASSWORD),
    input(9, 4, "Librarian         : ", 30, FIELD_LIBRARY_LIBRARIAN),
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

// These rows hold no inputs and follow the menu entries in the table. Rows 18 to 24 lie below the
// last entry row, which is 16.
constexpr ScreenRow MENU_FOOTER[] = {
    fixed(18, 1, "Pre-defined (internal) Functions : "),
    fixed(19, 3, "@email  @messages  @files  @status   @userlist  @tlcf  @chat"),
    fixed(20, 3, "@accountedit       @logoff @help     @feedback  @who "),
    fixed(21, 3, "@logons @status    @questionaire     @sysop     @mainmenu @menu1-5"),
    fixed(22, 3, "All other entries are assumed to be external programs."),
    fixed(23, 5, "F1 : Quit            F2 : Del to EOL       PgUp/PgDn"),
    fixed(24, 5, LEGEND_SAVE),
};

// What differs from one folder page to the next; everything else is computed from the page number
// in build_folder_page.
struct FolderPage {
  const char* heading;
  const char* legend;
};
// Indexed by page number from 0. The ranges in the headings are typed in and must match the loop
// in build_folder_page, where page 2 covers 16 * 2 + 1 = 33 to 48.
constexpr FolderPage FOLDER_PAGES[4] = {
    {"Message Base Subjects 1-16", "F1 : Quit            F2 : Del to EOL       PgDn- Next Page"},
    {"Message Base Subjects 17-32", "F1 : Quit            F2 : Del to EOL       PgUp/PgDn"},
    {"Message Base Subjects 33-48", "F1 : Quit            F2 : Del to EOL       PgUp/PgDn"},
    {"Message Base Subjects 49-64", "F1 : Quit            F2 : Del to EOL       PgUp - Prev Page"},
};

// Labels made by rule; built once, kept for the life of the program.
struct RuleLabels {
  // The second dimension counts the terminator: four characters and a zero make 5. The same sizes
  // are repeated as literals in the snprintf calls below and have to change with these.
  char folder[FOLDER_COUNT][5];               // " 1. " .. "64. "
  char modem_line[MODEM_LINE_COUNT][6];       // "0.   " .. "15.  "
  char menu_entry[MENU_ENTRY_COUNT][3];       // " 1" .. "30"
  char download_path[DOWNLOAD_PATH_COUNT][4]; // " 1." .. "30."
};

RuleLabels make_rule_labels() {
  RuleLabels labels{};
  // Folder numbers start at 1 while the array starts at 0, hence n - 1. The %2d pads one digit
  // with a blank, so labels have equal length and the values line up in one column.
  for (int n = 1; n <= FOLDER_COUNT; ++n) std::snprintf(labels.folder[n - 1], 5, "%2d. ", n);
  for (int n = 0; n < MODEM_LINE_COUNT; ++n) {
    char number[4];
    std::snprintf(number, sizeof number, "%d.", n);
    // The dot must follow the digits directly, so the number is made first and then padded to five
    // characters. \"0.   \" and \"15.  \" thus both put the address at column 3 + 5 + 1 = 9.
    std::snprintf(labels.modem_line[n], 6, "%-5s", number);
  }
  for (int i = 1; i <= MENU_ENTRY_COUNT; ++i) std::snprintf(labels.menu_entry[i - 1], 3, "%2d", i);
  for (int i = 1; i <= DOWNLOAD_PATH_COUNT; ++i) {
    std::snprintf(labels.download_path[i - 1], 4, "%2d.", i);
  }
  return labels;
}

const RuleLabels& rule_labels() {
  // Built on the first call and not destroyed before the program ends. Form tables and
  // SettingPlace keep pointers into these arrays, so the labels must never become a temporary or a
  // local copy.
  static const RuleLabels labels = make_rule_labels();
  return labels;
}

// The setting of one repeat of a field, in record `record` of its kind.
const Setting* setting_of(FieldId field, int number, int record) {
  const SettingRecord kind = setting_field(field).record;
  // The setting is found by its position in the file: start of the kind's records, plus whole
  // records skipped, plus the field's offset inside one. For the fifth download path, record is 4
  // and four records are skipped. The memory address would not do, because the working buffers
  // hold whichever library or menu is being edited.
  return find_setting_at(record_file_offset(kind) + record_bytes(kind) * static_cast<size_t>(record) +
                         field_offset(field, number));
}

// Appends entries to a table and ends it.
struct TableWriter {
  // Storage of the caller, which must have FORM_MAX_FIELDS + 1 entries; the writer cannot check
  // that.
  FormField* table;
  int record;  // the library or menu the working buffers hold
  // Index of the next free entry, and after the last add the place where end() puts the
  // terminator.
  int count = 0;

  void add(int16_t row, int16_t col, const char* label, int16_t length, int16_t type,
           uint8_t* data, int16_t slot = 0, const Setting* setting = nullptr) {
    // Entries past the limit are dropped without a message. This keeps count at FORM_MAX_FIELDS or
    // less, so one entry is left for the terminator.
    if (count >= FORM_MAX_FIELDS) return;
    FormField& field = table[count++];
    field.col = col;
    field.row = row;
    field.label = label;
    // A zero length forces a null pointer whatever the caller passed, so static text cannot be
    // bound to bytes by mistake.
    field.data = length != 0 ? data : nullptr;
    field.length = length;
    field.type = type;
    field.slot_size = slot;
    // This has to be cleared for static text too: index_places builds screen after screen in the
    // same table and takes a non-null setting as a sign of an input field.
    field.setting = length != 0 ? setting : nullptr;
  }
  void text(int16_t row, int16_t col, const char* label) {
    add(row, col, label, 0, FT_TEXT, nullptr);
  }
  // An input field on the bytes of repeat `number` of `field` at `data`;
  // `record` says which record of its kind they stand for.
  void bind(int16_t row, int16_t col, const char* label, int16_t length, FieldId field, int number,
            int record, uint8_t* data) {
    const SettingField& f = setting_field(field);
    const int16_t type = form_type(f.type);
    // Only text gets a slot size, which limits what can be typed when the field is wider than its
    // slot: a 30-wide subject in a 30-byte slot stops at 29 characters. Numbers and flags pass 0.
    add(row, col, label, length, type, data, type == FT_TEXT ? static_cast<int16_t>(f.size) : 0,
        setting_of(field, number, record));
  }
  void rows(const ScreenRow* rows, size_t n, ConfigData* config) {
    for (size_t i = 0; i < n; ++i) {
      const ScreenRow& r = rows[i];
      // This test must come before the field is looked up, since a static row carries FIELD_COUNT,
      // which is no field of the catalogue.
      if (r.length == 0) {
        text(r.row, r.col, r.label);
        continue;
      }
      // The one-form screens edit the block, or the library working record.
      const bool library = setting_field(r.field).record == RECORD_LIBRARY;
      uint8_t* bytes = library ? config->library_work : config->system;
      // The record number picks only the setting that the field names. The bytes are the same for
      // each library, because library_work holds one at a time. Settings of the system block pass
      // 0, whatever record the caller gave.
      bind(r.row, r.col, r.label, r.length, r.field, r.number, library ? record : 0,
           bytes + field_offset(r.field, r.number));
    }
  }
  // Takes the row count from the array's type, so a table can grow without a count to update. The
  // three-argument call selects the overload above, not this one again.
  template <size_t N>
  void rows(const ScreenRow (&rows_of)[N], ConfigData* config) {
    rows(rows_of, N, config);
  }
  void end() {
    FormField& field = table[count];
    // Cleared first so that nothing of an earlier, longer screen remains in the entry. The
    // terminator is not counted, and readers stop at its type.
    field = FormField{};
    field.type = FT_END;
  }
};

void build_folder_page(int page, ConfigData* config, TableWriter& out) {
  const RuleLabels& labels = rule_labels();
  out.text(0, 20, BANNER);
  out.text(2, 24, FOLDER_PAGES[page].heading);
  out.text(3, 7, "Message Base Subject               Moderator");
  // Page 0 gives folders 1 to 16 and page 3 gives 49 to 64. Rows start again on each page: folder
  // 33 goes to 5 + 32 % 16 = 5, folder 48 to 5 + 47 % 16 = 20.
  for (int n = 16 * page + 1; n <= 16 * (page + 1); ++n) {
    const int16_t row = static_cast<int16_t>(5 + (n - 1) % 16);
    // A subject slot holds 29 characters although its field is 30 wide.
    out.bind(row, 2, labels.folder[n - 1], 30, FIELD_FOLDER_SUBJECT, n, 0,
             config->system + field_offset(FIELD_FOLDER_SUBJECT, n));
    // Added straight after the subject, so Tab goes from a folder's subject to its moderator
    // before the next folder.
    out.bind(row, 40, " ", 30, FIELD_FOLDER_MODERATOR, n, 0,
             config->system + field_offset(FIELD_FOLDER_MODERATOR, n));
  }
  out.text(22, 5, FOLDER_PAGES[page].legend);
  out.text(23, 5, LEGEND_SAVE);
}

// This is the longest table: 16 lines of five inputs and 7 texts make 87 entries. FORM_MAX_FIELDS
// must not fall below that, or the last rows would silently be missing.
void build_modem(ConfigData* config, TableWriter& out) {
  const RuleLabels& labels = rule_labels();
  out.text(0, 25, "Modem Configuration");
  out.text(1, 3, "Line  Addr FlowCtl  Baud   Init String                           Fixed Baud");
  out.text(2, 3, "           Ctrl                                                (0=no,1=yes)");
  for (int n = 0; n < MODEM_LINE_COUNT; ++n) {
    const int16_t row = static_cast<int16_t>(3 + n);
    // The address is edited as its text, which "Save and exit" reads back.
    out.add(row, 3, labels.modem_line[n], 4, FT_TEXT,
            reinterpret_cast<uint8_t*>(config->address_texts[n]), sizeof config->address_texts[n],
            setting_of(FIELD_LINE_ADDRESS, n, 0));
    uint8_t* system = config->system;
    out.bind(row, 13, " ", 1, FIELD_FLOW_CONTROL, n, 0, system + field_offset(FIELD_FLOW_CONTROL, n));
    out.bind(row, 21, " ", 5, FIELD_BAUD_RATE, n, 0, system + field_offset(FIELD_BAUD_RATE, n));
    out.bind(row, 28, " ", 39, FIELD_MODEM_INIT, n, 0, system + field_offset(FIELD_MODEM_INIT, n));
    out.bind(row, 70, " ", 1, FIELD_FIXED_BAUD, n, 0, system + field_offset(FIELD_FIXED_BAUD, n));
  }
  out.text(20, 10, "Flow Control : 0=none  1=XON/XOFF  2=RTS/CTS  3=BOTH");
  out.text(21, 10, "Enter 000 address for unused hayes hardware");
  out.text(23, 5, LEGEND_QUIT);
  out.text(24, 5, LEGEND_SAVE);
}

void build_menu_page(ConfigData* config, TableWriter& out) {
  const RuleLabels& labels = rule_labels();
  out.text(0, 25, "Menu Setup Screen : ");
  // The table keeps a pointer to this text, so config must outlive the table and the title must be
  // a terminated string when the form is drawn.
  out.text(0, 47, config->menu_page_title);
  for (int i = 1; i <= MENU_ENTRY_COUNT; ++i) {
    // Entries 1 to 15 fill the left half and 16 to 30 the right. Entry 18 goes to row 2 + 17 % 15
    // = 4 at column 40.
    const bool left_half = i <= 15;
    const int16_t row = static_cast<int16_t>(2 + (i - 1) % 15);
    // The page buffers hold entry i's key and command.
    out.bind(row, left_half ? 0 : 40, labels.menu_entry[i - 1], 5, FIELD_MENU_KEY, i, out.record,
             config->menu_keys[i - 1]);
    out.bind(row, left_half ? 8 : 48, " ", 28, FIELD_MENU_COMMAND, i, out.record,
             config->menu_commands[i - 1]);
  }
  out.rows(MENU_FOOTER, config);
}

void build_download_paths(ConfigData* config, TableWriter& out) {
  const RuleLabels& labels = rule_labels();
  out.text(0, 20, BANNER);
  out.text(2, 24, "Supplemental Download Paths");
  for (int i = 1; i <= DOWNLOAD_PATH_COUNT; ++i) {
    const bool left_half = i <= 15;
    // Here each path is a record of its own, so i - 1 is passed as the record and the repeat
    // number stays the same. Menu entries are the opposite: repeats inside one record.
    out.bind(static_cast<int16_t>(4 + (i - 1) % 15), left_half ? 5 : 40,
             labels.download_path[i - 1], 26, FIELD_DOWNLOAD_PATH,
             setting_field(FIELD_DOWNLOAD_PATH).first_number, i - 1,
             config->download_paths[i - 1] + field_offset(FIELD_DOWNLOAD_PATH));
  }
  out.text(22, 5, LEGEND_QUIT);
  out.text(23, 5, LEGEND_SAVE);
}

}  // namespace

void build_screen(ScreenId screen, ConfigData* config, FormField* table, int record) {
  TableWriter out{table, record};
  // A value without a case adds no rows, and the caller gets a table with just the terminator.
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

namespace {

// Where each setting is edited, in the catalogue's order.
struct Places {
  std::vector<SettingPlace> by_setting;  // setting_count() entries
  // A separate flag is needed because a zeroed SettingPlace looks like a real one: the general
  // screen, record 0, entry 0.
  std::vector<bool> shown;
};

// Inverts the tables: it builds each screen for each of its records and notes for every input
// which setting it names. Places therefore cannot disagree with what build_screen produces.
Places index_places() {
  Places places;
  places.by_setting.resize(static_cast<size_t>(setting_count()));
  places.shown.assign(static_cast<size_t>(setting_count()), false);
  // The tables only point into this: it is never read or written.
  static ConfigData scratch;
  static FormField table[FORM_MAX_FIELDS + 1];
  // Settings are numbered by their distance from this one, which relies on the catalogue being one
  // contiguous array.
  const Setting* first = setting_at(0);
  auto index = [&](ScreenId screen, int record) {
    build_screen(screen, &scratch, table, record);
    for (int entry = 0; table[entry].type != FT_END; ++entry) {
      const Setting* s = table[entry].setting;
      if (s == nullptr) continue;
      const size_t at = static_cast<size_t>(s - first);
      // If a setting is shown more than once, the first place found is kept, in the order of the
      // screens and then of Tab.
      if (places.shown[at]) continue;
      places.shown[at] = true;
      // The label pointer outlives the reused table, since labels of inputs are string literals or
      // lie in rule_labels().
      places.by_setting[at] = {screen, record, entry, table[entry].label};
    }
  };
  // Relies on the ScreenId values being consecutive with these two at the ends. A screen added
  // after SCREEN_FOLDERS_4 would not be indexed until this bound is moved.
  for (int screen = SCREEN_GENERAL; screen <= SCREEN_FOLDERS_4; ++screen) {
    const auto id = static_cast<ScreenId>(screen);
    const int records = id == SCREEN_LIBRARY ? LIBRARY_COUNT : id == SCREEN_MENU_PAGE ? MENU_COUNT : 1;
    for (int record = 0; record < records; ++record) index(id, record);
  }
  return places;
}

}  // namespace

bool find_setting_place(const Setting& setting, SettingPlace* place) {
  // The index is built on the first call and then reused, so that one call bears the cost of
  // building all the screens.
  static const Places places = index_places();
  const size_t at = static_cast<size_t>(&setting - setting_at(0));
  // The range check must come first, as it keeps the lookups after it to indexes the catalogue
  // has. On a false return *place is left as it was.
  if (at >= places.shown.size() || setting_at(static_cast<int>(at)) != &setting) return false;
  if (!places.shown[at]) return false;
  *place = places.by_setting[at];
  return true;
}
