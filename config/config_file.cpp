// tarnex.dat: loading with defaults, validation and the derived texts, and
// the safe rewrite at "Save and exit".
#include "config/config_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {


// Repeat `index` (from 0) of a field within a record.
uint8_t* repeat_at(uint8_t* record, FieldId field, int index) {
  const SettingField& f = setting_field(field);
  return record + f.offset + static_cast<size_t>(f.stride) * static_cast<size_t>(index);
}

void set_text(uint8_t* record, FieldId field, int index, const char* text) {
  slot_copy(repeat_at(record, field, index), field_size(field), text);
}
void set_text(uint8_t* record, FieldId field, const char* text) {
  set_text(record, field, 0, text);
}
void set_u16(uint8_t* record, FieldId field, int index, uint16_t value) {
  store_u16(repeat_at(record, field, index), value);
}
void set_u16(uint8_t* record, FieldId field, uint16_t value) { set_u16(record, field, 0, value); }

// Copies a slot's text (which may fill the slot without a terminator) into
// another slot, truncating to what the target holds.
void copy_slot_text(uint8_t* target, size_t target_size, const uint8_t* source,
                    size_t source_size) {
  char text[64];
  size_t length = slot_length(source, source_size);
  if (length >= sizeof text) length = sizeof text - 1;
  std::memcpy(text, source, length);
  text[length] = '\0';
  slot_copy(target, target_size, text);
}

void apply_defaults(ConfigData* config) {
  static const uint16_t line_irq[4] = {4, 3, 4, 3};
  static const uint16_t line_address[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static const int16_t time_limit[ACCESS_LEVEL_COUNT] = {30, 30, 60, 60, 90, 0};
  static const char* const subjects[10] = {
      "Public Messages",  "Programmers Corner", "Hardware Reviewws", "Software Reviews",
      "Classified/Want Ads", "Current Events", "BBS / Club News",   "Entertainment",
      "Home and Business", "Misc. Ramblings"};
  static const char* const menu_entries[16][2] = {
      {"t", "@tlcf"},      {"e", "@email"},   {"m", "@messages"},    {"d", "@files"},
      {"s", "@status"},    {"u", "@userlist"}, {"c", "@chat"},       {"a", "@accountedit"},
      {"x", "@logoff"},    {"w", "@who"},     {"f", "@feedback"},    {"i", "@questionaire"},
      {"l", "@logons"},    {"h", "@help"},    {"z", "@sysop"},       {"b", "bulletin"}};

  uint8_t* system = config->system;
  set_text(system, FIELD_SYSOP_ID, "sysop");
  set_u16(system, FIELD_UNEDITED_32, 8);
  for (int line = 0; line < MODEM_LINE_COUNT; ++line) {
    set_text(system, FIELD_MODEM_INIT, line, "ATE0 M0 S0=1 S2=1 V0 X4 &C1 &D2");
    set_u16(system, FIELD_BAUD_RATE, line, 2400);
    set_u16(system, FIELD_FLOW_CONTROL, line, 1);
    if (line < 4) {
      set_u16(system, FIELD_LINE_IRQ, line, line_irq[line]);
      set_u16(system, FIELD_LINE_ADDRESS, line, line_address[line]);
    }
  }
  set_u16(system, FIELD_NEW_ACCOUNT_TIME_LEVEL, 3);
  for (int level = 0; level < ACCESS_LEVEL_COUNT; ++level) {
    set_u16(system, FIELD_TIME_LIMIT, level, static_cast<uint16_t>(time_limit[level]));
  }
  set_text(system, FIELD_MAIL_ATTACH_PATH, "c:\\mailatt\\");
  set_u16(system, FIELD_LOG_ACTIVE, 1);
  set_u16(system, FIELD_MINIMUM_AGE, 18);
  for (int folder = 0; folder < 10; ++folder) {
    set_text(system, FIELD_FOLDER_SUBJECT, folder, subjects[folder]);
  }
  for (int question = 0; question < ASK_QUESTION_COUNT; ++question) {
    set_u16(system, FIELD_ASK_QUESTION, question, 1);
  }
  for (int entry = 0; entry < 16; ++entry) {
    set_text(config->menus[0], FIELD_MENU_KEY, entry, menu_entries[entry][0]);
    set_text(config->menus[0], FIELD_MENU_COMMAND, entry, menu_entries[entry][1]);
  }
  // The librarians get the sysop ID in the validation that follows.
}

void set_message(char* reason, size_t reason_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void set_message(char* reason, size_t reason_size, const char* format, ...) {
  if (reason == nullptr || reason_size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, reason_size, format, args);
  va_end(args);
}

enum ReadOutcome { READ_FULL, READ_END, READ_ERROR };

// Reads one record, taking the bytes as they come: a short read is followed
// by another until the record is full or the file gives nothing more.
ReadOutcome read_piece(int handle, uint8_t* piece, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    const int32_t got = dos_read(handle, piece + done, size - done);
    if (got < 0) return READ_ERROR;
    if (got == 0) return READ_END;
    done += static_cast<uint32_t>(got);
  }
  return READ_FULL;
}

// False when a read failed: the end of a short file is not a failure.
bool read_file(int handle, ConfigData* config) {
  ReadOutcome outcome = read_piece(handle, config->system, SYSTEM_PARAMS_BYTES);
  for (auto& library : config->libraries) {
    if (outcome == READ_FULL) outcome = read_piece(handle, library, FILE_LIBRARY_BYTES);
  }
  for (auto& menu : config->menus) {
    if (outcome == READ_FULL) outcome = read_piece(handle, menu, MENU_DEF_BYTES);
  }
  for (auto& path : config->download_paths) {
    if (outcome == READ_FULL) outcome = read_piece(handle, path, DOWNLOAD_PATH_BYTES);
  }
  return outcome != READ_ERROR;
}

// Reads tarnex.dat, by the name `name` it has, under a shared lock: 1 when
// read or missing (the records then get the defaults), 0 with the reason
// when it cannot be read.
int read_config_file(ConfigData* config, const char* name, char* reason, size_t reason_size,
                     bool* missing) {
  *missing = false;
  FileLock lock;
  char holder[64];
  const int locked = file_lock_take(name, LOCK_SHARED, &lock, holder, sizeof holder);
  if (locked == 0) {
    set_message(reason, reason_size, "%s is in use by %s", name, holder);
    return 0;
  }
  if (locked < 0) {
    set_message(reason, reason_size, "%s cannot be read: %s", name, dos_error_text());
    return 0;
  }
  int result = 1;
  const int handle = dos_open(name, DOS_READ);
  if (handle >= 0) {
    if (file_identity_of_handle(handle, &config->loaded_file) != 1 || !read_file(handle, config)) {
      set_message(reason, reason_size, "%s cannot be read: %s", name, dos_error_text());
      result = 0;
    }
    dos_close(handle);
  } else {
    // Only a file that is not there at all stands for the defaults.
    const std::string why = dos_error_text();
    FileIdentity there;
    if (file_identity(name, &there) == 0) {
      *missing = true;
    } else {
      set_message(reason, reason_size, "%s cannot be read: %s", name, why.c_str());
      result = 0;
    }
  }
  file_lock_release(&lock);
  return result;
}

// A limit outside the range the catalogue gives it becomes 0.
void clamp_minutes(uint8_t* system, FieldId field, int level) {
  const SettingField& f = setting_field(field);
  uint8_t* limit = repeat_at(system, field, level);
  const int16_t minutes = load_s16(limit);
  if (minutes > f.high || minutes < f.low) store_u16(limit, 0);
}

// The texts the screens edit in place of the records' own bytes.
void derive_texts(ConfigData* config) {
  for (int k = 0; k < LIBRARY_COUNT; ++k) build_library_label(config, k);
  for (int line = 0; line < MODEM_LINE_COUNT; ++line) {
    std::snprintf(config->address_texts[line], sizeof config->address_texts[line], "%x",
                  static_cast<unsigned>(load_u16(repeat_at(config->system, FIELD_LINE_ADDRESS, line))));
  }
}

void validate_and_derive(ConfigData* config) {
  uint8_t* system = config->system;
  for (int level = 0; level < ACCESS_LEVEL_COUNT; ++level) {
    clamp_minutes(system, FIELD_DAILY_LIMIT, level);
    clamp_minutes(system, FIELD_TIME_LIMIT, level);
  }
  for (int k = 0; k < LIBRARY_COUNT; ++k) {
    uint8_t* librarian = repeat_at(config->libraries[k], FIELD_LIBRARY_LIBRARIAN, 0);
    const size_t size = field_size(FIELD_LIBRARY_LIBRARIAN);
    if (slot_length(librarian, size) == 0) {
      copy_slot_text(librarian, size, repeat_at(system, FIELD_SYSOP_ID, 0),
                     field_size(FIELD_SYSOP_ID));
    }
  }
  for (int question = 0; question < ASK_QUESTION_COUNT; ++question) {
    uint8_t* flag = repeat_at(system, FIELD_ASK_QUESTION, question);
    if (load_u16(flag) != 0) store_u16(flag, 1);
  }
  derive_texts(config);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space, then hexadecimal digits of either case up to the
// first other character. A text without digits leaves the address as it is.
void parse_address(const char* text, size_t size, uint8_t* address) {
  size_t i = 0;
  while (i < size && text[i] != '\0' && is_white_space(text[i])) ++i;
  uint32_t value = 0;
  bool any_digit = false;
  for (; i < size && text[i] != '\0' && hex_digit_value(text[i]) >= 0; ++i) {
    value = (value << 4) | static_cast<uint32_t>(hex_digit_value(text[i]));
    any_digit = true;
  }
  if (any_digit) store_u16(address, static_cast<uint16_t>(value));
}

void set_reason(char* reason, size_t reason_size, const char* what) {
  if (reason == nullptr || reason_size == 0) return;
  const char* why = dos_error_text();
  if (why != nullptr && why[0] != '\0') {
    std::snprintf(reason, reason_size, "%s: %s", what, why);
  } else {
    std::snprintf(reason, reason_size, "%s", what);
  }
}

// What "Save and exit" changes before it writes, on a SystemParams block:
// each line's address read from its text, the backslash appended to the
// mail attachment path.
void apply_save_changes(const ConfigData* config, uint8_t* system) {
  for (int line = 0; line < MODEM_LINE_COUNT; ++line) {
    parse_address(config->address_texts[line], sizeof config->address_texts[line],
                  system + SP_LINE_ADDRESS + 2 * line);
  }
  append_backslash(system + SP_MAIL_ATTACH_PATH, field_size(FIELD_MAIL_ATTACH_PATH));
}

// 22292 as "22,292".
void with_thousands(int64_t value, char* text, size_t size) {
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  size_t out = 0;
  for (int i = 0; i < length && out + 1 < size; ++i) {
    if (i > 0 && digits[i - 1] != '-' && (length - i) % 3 == 0 && out + 2 < size) text[out++] = ',';
    text[out++] = digits[i];
  }
  text[out] = '\0';
}

void serialise(const ConfigData* config, uint8_t* file) {
  uint8_t* out = file;
  std::memcpy(out, config->system, SYSTEM_PARAMS_BYTES);
  out += SYSTEM_PARAMS_BYTES;
  for (const auto& library : config->libraries) {
    std::memcpy(out, library, FILE_LIBRARY_BYTES);
    out += FILE_LIBRARY_BYTES;
  }
  for (const auto& menu : config->menus) {
    std::memcpy(out, menu, MENU_DEF_BYTES);
    out += MENU_DEF_BYTES;
  }
  for (const auto& path : config->download_paths) {
    std::memcpy(out, path, DOWNLOAD_PATH_BYTES);
    out += DOWNLOAD_PATH_BYTES;
  }
}

// The records from a whole file's bytes, the reverse of serialise.
void deserialise(const uint8_t* file, ConfigData* config) {
  const uint8_t* in = file;
  std::memcpy(config->system, in, SYSTEM_PARAMS_BYTES);
  in += SYSTEM_PARAMS_BYTES;
  for (auto& library : config->libraries) {
    std::memcpy(library, in, FILE_LIBRARY_BYTES);
    in += FILE_LIBRARY_BYTES;
  }
  for (auto& menu : config->menus) {
    std::memcpy(menu, in, MENU_DEF_BYTES);
    in += MENU_DEF_BYTES;
  }
  for (auto& path : config->download_paths) {
    std::memcpy(path, in, DOWNLOAD_PATH_BYTES);
    in += DOWNLOAD_PATH_BYTES;
  }
}

// Reads tarnex.dat as it is now into `image`, zero past the end of a short
// file, through the save's own lock (another descriptor of the file, once
// closed, would drop the mark that names this program to a rival). A file
// that is gone gives the image the records were loaded from, so that
// nothing of it counts as changed. False when it cannot be read.
bool read_disk_image(const ConfigData* config, const FileLock& lock, uint8_t* image) {
  if (!file_lock_held(&lock)) {
    std::memcpy(image, config->loaded_image, CONFIG_FILE_BYTES);
    return true;
  }
  std::memset(image, 0, CONFIG_FILE_BYTES);
  return file_lock_read(&lock, 0, image, CONFIG_FILE_BYTES) >= 0;
}

}  // namespace

void build_library_label(ConfigData* config, int k) {
  char* label = config->library_labels[k];
  const uint8_t* name = repeat_at(config->libraries[k], FIELD_LIBRARY_NAME, 0);
  const size_t length = slot_length(name, field_size(FIELD_LIBRARY_NAME));
  label[0] = static_cast<char>('A' + k % 16);
  std::memcpy(label + 1, name, length);
  label[1 + length] = '\0';
}

int load_config(ConfigData* config, char* reason, size_t reason_size) {
  std::memset(config, 0, sizeof *config);
  if (reason != nullptr && reason_size > 0) reason[0] = '\0';
  bool missing = false;
  // The board may have the file in any case (TARNEX.DAT from a DOS disk); a
  // board with it in two cases cannot be edited: which one the host reads
  // cannot be known.
  char name[BOARD_NAME_BYTES];
  int result = 0;
  if (board_name_find(CONFIG_FILE_NAME, name, sizeof name) < 0)
    set_message(reason, reason_size, "%s", dos_error_text());
  else
    result = read_config_file(config, name, reason, reason_size, &missing);
  if (result != 1) {
    // What could not be read is kept from being replaced by a save.
    std::memset(config, 0, sizeof *config);
    config->load_failed = true;
  }
  std::snprintf(config->file_name, sizeof config->file_name, "%s",
                name[0] != '\0' ? name : CONFIG_FILE_NAME);
  const bool found = result == 1 && !missing;
  if (found) {
    serialise(config, config->loaded_image);
    config->loaded_size = config->loaded_file.size;
  } else {
    apply_defaults(config);
    config->loaded_size = -1;
  }
  validate_and_derive(config);
  config_image(config, config->start_image);
  if (!found) std::memcpy(config->loaded_image, config->start_image, CONFIG_FILE_BYTES);
  return result;
}

void config_image(const ConfigData* config, uint8_t* file) {
  serialise(config, file);
  apply_save_changes(config, file + record_file_offset(RECORD_SYSTEM));
}

int config_changes(const ConfigData* config) {
  static uint8_t now[CONFIG_FILE_BYTES];
  config_image(config, now);
  return settings_differing(config->start_image, now);
}

void describe_loaded_file(const ConfigData* config, char* text, size_t size) {
  char full[16];
  with_thousands(static_cast<int64_t>(CONFIG_FILE_BYTES), full, sizeof full);
  char found[24];
  with_thousands(config->loaded_size, found, sizeof found);
  const int64_t expected = static_cast<int64_t>(CONFIG_FILE_BYTES);
  if (config->loaded_size < 0) {
    std::snprintf(text, size, "%s is new: the defaults", config->file_name);
  } else if (config->loaded_size < expected) {
    std::snprintf(text, size, "%s was short: %s of %s bytes, the rest zero", config->file_name,
                  found, full);
  } else if (config->loaded_size > expected) {
    std::snprintf(text, size, "%s was longer: %s bytes, of which a save keeps the first %s",
                  config->file_name, found, full);
  } else {
    std::snprintf(text, size, "%s read whole: %s bytes", config->file_name, full);
  }
}

void append_backslash(uint8_t* path, size_t size) {
  const size_t length = slot_length(path, size);
  if (length == 0 || path[length - 1] == '\\') return;
  // A path that already fills its slot has no room for the backslash and
  // its terminator; it stays as it is rather than run into the next field.
  if (length + 2 > size) return;
  path[length] = '\\';
  path[length + 1] = '\0';
}

int save_config(ConfigData* config, char* reason, size_t reason_size, bool replace_changed,
                const char* backup_suffix) {
  apply_save_changes(config, config->system);
  return write_config(config, reason, reason_size, replace_changed, backup_suffix);
}

int write_config(ConfigData* config, char* reason, size_t reason_size, bool replace_changed,
                 const char* backup_suffix) {
  if (reason != nullptr && reason_size > 0) reason[0] = '\0';
  if (config->load_failed) {
    set_message(reason, reason_size, "it could not be read when tarnex started");
    return 0;
  }

  static uint8_t file[CONFIG_FILE_BYTES];
  serialise(config, file);
  // Found again: the name it has now is the one replaced (or, for a new
  // file, the one in the case of the board's other files).
  char name[BOARD_NAME_BYTES];
  if (board_name_find(CONFIG_FILE_NAME, name, sizeof name) < 0) {
    set_message(reason, reason_size, "%s", dos_error_text());
    return 0;
  }
  char suffix[16] = "";
  if (backup_suffix != nullptr) board_name_suffix(name, backup_suffix, suffix, sizeof suffix);

  // Held until the new file is in place: no other program of the suite
  // reads or writes tarnex.dat meanwhile.
  FileLock lock;
  char holder[64];
  const int locked = file_lock_take(name, LOCK_EXCLUSIVE, &lock, holder, sizeof holder);
  if (locked == 0) {
    set_message(reason, reason_size, "in use by %s", holder);
    return 0;
  }
  if (locked < 0) {
    set_reason(reason, reason_size, "lock failed");
    return 0;
  }
  const int result = [&] {
    FileIdentity now;
    if (file_identity(name, &now) < 0) {
      set_reason(reason, reason_size, "check failed");
      return 0;
    }
    // The file this save replaces, against which its changes are counted.
    const uint8_t* replaced = config->loaded_image;
    static uint8_t on_disk[CONFIG_FILE_BYTES];
    if (!replace_changed && !file_identity_same(now, config->loaded_file)) {
      if (!read_disk_image(config, lock, on_disk)) {
        set_reason(reason, reason_size, "cannot read what another program wrote");
        return 0;
      }
      config->conflict_count =
          settings_merge(config->loaded_image, on_disk, config->start_image, file, file,
                         config->conflicts, settings_in_file());
      if (config->conflict_count > 0) {
        std::memcpy(config->disk_image, on_disk, CONFIG_FILE_BYTES);
        config->disk_file = now;
        set_message(reason, reason_size, "changed by another program since it was loaded");
        return SAVE_CHANGED_ON_DISK;
      }
      replaced = on_disk;
    } else if (replace_changed && !file_identity_same(now, config->loaded_file)) {
      if (read_disk_image(config, lock, on_disk)) replaced = on_disk;
    }
    static SafeWrite write;
    if (safe_write_begin(&write, name, false) != 1) {
      set_reason(reason, reason_size, "create failed");
      return 0;
    }
    if (dos_write_all(safe_write_handle(&write), file, CONFIG_FILE_BYTES) != 1) {
      set_reason(reason, reason_size, "write failed");
      safe_write_abort(&write);
      return 0;
    }
    const bool replacing = write.existed;
    if (safe_write_commit(&write, backup_suffix != nullptr ? suffix : nullptr) != 1) {
      char step[32];
      std::snprintf(step, sizeof step, "%s failed", write.step);
      set_reason(reason, reason_size, step);
      return 0;
    }
    config->saved = true;
    config->saved_changes = settings_differing(replaced, file);
    config->saved_replaced = replacing;
    std::snprintf(config->file_name, sizeof config->file_name, "%s", name);
    // What is there now is this program's own: the next save replaces it
    // without asking, and counts its changes from it. The records take
    // what the other program changed meanwhile.
    file_identity(name, &config->loaded_file);
    std::memcpy(config->loaded_image, file, CONFIG_FILE_BYTES);
    std::memcpy(config->start_image, file, CONFIG_FILE_BYTES);
    if (replaced == on_disk) {
      deserialise(file, config);
      derive_texts(config);
    }
    config->loaded_size = static_cast<int64_t>(CONFIG_FILE_BYTES);
    return 1;
  }();
  file_lock_release(&lock);
  return result;
}

void config_settle_conflicts(ConfigData* config, const bool* keep_here) {
  static uint8_t edited[CONFIG_FILE_BYTES];
  static uint8_t merged[CONFIG_FILE_BYTES];
  serialise(config, edited);
  settings_merge(config->loaded_image, config->disk_image, config->start_image, edited, merged,
                 nullptr, 0);
  for (int i = 0; i < config->conflict_count; ++i) {
    if (keep_here[i]) continue;
    const Setting& s = *config->conflicts[i];
    std::memcpy(merged + s.file_offset, config->disk_image + s.file_offset, s.field->size);
  }
  // What differs from that file now is what the sysop changed: the
  // settings taken from it are no edit any more, the others stay edits.
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    const uint8_t* disk = config->disk_image + s.file_offset;
    if (std::memcmp(merged + s.file_offset, disk, s.field->size) == 0) {
      std::memcpy(config->start_image + s.file_offset, disk, s.field->size);
    }
  }
  deserialise(merged, config);
  derive_texts(config);
  config->loaded_file = config->disk_file;
  config->loaded_size = config->disk_file.exists ? config->disk_file.size : -1;
  std::memcpy(config->loaded_image, config->disk_image, CONFIG_FILE_BYTES);
  config->conflict_count = 0;
}

uint8_t* setting_bytes(const Setting& setting, ConfigData* config) {
  switch (setting.field->record) {
    case RECORD_SYSTEM: return config->system + setting.offset;
    case RECORD_LIBRARY: return config->libraries[setting.record_index] + setting.offset;
    case RECORD_MENU: return config->menus[setting.record_index] + setting.offset;
    case RECORD_DOWNLOAD_PATH: return config->download_paths[setting.record_index] + setting.offset;
  }
  return nullptr;
}

const uint8_t* setting_bytes(const Setting& setting, const ConfigData* config) {
  return setting_bytes(setting, const_cast<ConfigData*>(config));
}
