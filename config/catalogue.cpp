// The settings of tarnex.dat, expanded from the field table once, and the
// text form of their values.
#include "config/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// The table checks itself: every entry sits at its id's place, and the
// fields of each record cover it byte for byte, each byte once.
constexpr bool ids_in_order() {
  for (int i = 0; i < FIELD_COUNT; ++i) {
    // setting_field, field_size and field_offset use a FieldId directly as the table index, so an
    // entry out of place would give them another field's layout.
    if (SETTING_FIELDS[i].id != i) return false;
  }
  return true;
}
static_assert(ids_in_order(), "SETTING_FIELDS is in FieldId order");

// Serves as the bound of the tally array below, which must be a compile-time constant large enough
// for each kind of record. The system block is the largest: its last field starts at 5464 and
// holds 20 values of 2 bytes, ending at 5504.
constexpr size_t LARGEST_RECORD =
    std::max({record_bytes(RECORD_SYSTEM), record_bytes(RECORD_LIBRARY), record_bytes(RECORD_MENU),
              record_bytes(RECORD_DOWNLOAD_PATH)});
constexpr bool record_covered_once(SettingRecord kind) {
  const size_t size = record_bytes(kind);
  if (size > LARGEST_RECORD) return false;
  int uses[LARGEST_RECORD] = {};
  for (const SettingField& f : SETTING_FIELDS) {
    if (f.record != kind) continue;
    if (f.count > 1 && f.stride < f.size) return false;
    for (int n = 0; n < f.count; ++n) {
      // Repeats of different fields may interleave. The hour lies at 948, 954, 960 and 966, and
      // the minute and day fill the four bytes left after each, so only a count per byte can show
      // that the group tiles.
      for (size_t b = 0; b < f.size; ++b) ++uses[f.offset + static_cast<size_t>(f.stride) * n + b];
    }
  }
  for (size_t b = 0; b < size; ++b) {
    // A count of 0 is a gap, which no setting would compare or merge; 2 or more is an overlap,
    // where merging one setting would overwrite part of another.
    if (uses[b] != 1) return false;
  }
  return true;
}
static_assert(record_covered_once(RECORD_SYSTEM), "the SystemParams fields tile the block");
static_assert(record_covered_once(RECORD_LIBRARY), "the FileLibrary fields tile the record");
static_assert(record_covered_once(RECORD_MENU), "the MenuDef fields tile the record");
static_assert(record_covered_once(RECORD_DOWNLOAD_PATH), "the path fields tile the record");

constexpr int SETTING_COUNT = settings_in_file();

struct Catalogue {
  Setting settings[SETTING_COUNT];     // in file order
  const Setting* by_name[SETTING_COUNT];  // sorted by name
};

void append(char* name, size_t size, const char* text) {
  const size_t used = std::strlen(name);
  // Writes only into the room left after the present text and keeps the terminator, so a name that
  // is too long is cut. The name must already be terminated, which is why make_name empties it
  // first.
  std::snprintf(name + used, size - used, "%s", text);
}

void append_index(char* name, size_t size, int number) {
  char index[16];
  std::snprintf(index, sizeof index, "[%d]", number);
  append(name, size, index);
}

// "library[5]" "." "category" "[2]", or "timed_event" "[1]" "." "hour".
void make_name(const SettingField& f, int record_index, int repeat, char* name, size_t size) {
  const SettingRecordKind& kind = SETTING_RECORDS[f.record];
  name[0] = '\0';
  if (kind.name != nullptr) {
    append(name, size, kind.name);
    // Indexes count from 0 inside the catalogue and from first_number in names: library record 4
    // becomes "library[5]", while menu record 0 stays "menu[0]".
    append_index(name, size, record_index + kind.first_number);
    // The download path record has a single field with an empty name, so its settings end at the
    // index, as in "download_path[30]", with no dot.
    if (f.name[0] != '\0') append(name, size, ".");
  }
  append(name, size, f.name);
  if (f.count > 1) append_index(name, size, repeat + f.first_number);
  if (f.member != nullptr) {
    append(name, size, ".");
    append(name, size, f.member);
  }
}

Catalogue build_catalogue() {
  Catalogue c{};
  int n = 0;
  for (const SettingField& f : SETTING_FIELDS) {
    const size_t first = record_file_offset(f.record);
    const size_t size = record_bytes(f.record);
    for (int record = 0; record < record_count(f.record); ++record) {
      for (int repeat = 0; repeat < f.count; ++repeat) {
        Setting& s = c.settings[n++];
        make_name(f, record, repeat, s.name, sizeof s.name);
        s.field = &f;
        s.record_index = record;
        s.repeat = repeat;
        s.offset = f.offset + static_cast<size_t>(f.stride) * repeat;
        // For library[5].category[2], record is 4 and repeat is 1. The offset is 134 + 20 = 154,
        // the libraries start at 5504 and each takes 294 bytes, so the file offset is 5504 + 4 *
        // 294 + 154 = 6834.
        s.file_offset = first + size * record + s.offset;
      }
    }
  }
  // The loops above go field by field, so the names of all 32 libraries come before the first
  // upload path. Sorting by offset gives the file order that setting_at and the search in
  // find_setting_at depend on.
  std::sort(c.settings, c.settings + SETTING_COUNT,
            [](const Setting& a, const Setting& b) { return a.file_offset < b.file_offset; });
  // Pointers are taken only after the first sort, because that sort moves the Setting values
  // between places.
  for (int i = 0; i < SETTING_COUNT; ++i) c.by_name[i] = &c.settings[i];
  // The order must be the one find_setting searches with. It compares bytes, so "menu[0].key[10]"
  // comes before "menu[0].key[2]".
  std::sort(c.by_name, c.by_name + SETTING_COUNT,
            [](const Setting* a, const Setting* b) { return std::strcmp(a->name, b->name) < 0; });
  return c;
}

const Catalogue& catalogue() {
  static const Catalogue c = build_catalogue();
  return c;
}

uint16_t max_value(SettingType type) { return type == SETTING_S16 ? 0x7FFF : 0xFFFF; }

// Reads digits of base 10 or 16 up to the end of the text. Returns false
// when there are none or another character comes; `value` saturates just
// past `limit` so that a long text cannot overflow it.
bool read_digits(const char* p, int base, uint32_t limit, uint32_t* value) {
  if (*p == '\0') return false;
  uint32_t v = 0;
  for (; *p != '\0'; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (base == 16 && *p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else if (base == 16 && *p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else {
      return false;
    }
    v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    // With a limit of 65535, v is at most 65536 before the next digit, and 65536 * 16 + 15 fits
    // easily in 32 bits. The loop still runs to the end, so a bad character after many digits is
    // refused.
    if (v > limit) v = limit + 1;
  }
  *value = v;
  return true;
}

int parse_number(const Setting& setting, const char* text, uint8_t* bytes) {
  const SettingType type = setting.field->type;
  // Only a signed setting may skip a minus sign. For the other types it reaches read_digits and is
  // refused as a character that is no digit, and "-" alone fails for lack of digits.
  const bool negative = type == SETTING_S16 && text[0] == '-';
  uint32_t value = 0;
  if (!read_digits(text + (negative ? 1 : 0), type == SETTING_HEX16 ? 16 : 10, 0xFFFF, &value)) {
    return SETTING_NOT_A_VALUE;
  }
  // Two's complement reaches one further below zero than above it: -32768 fits, 32768 does not.
  const uint32_t limit = negative ? 0x8000u : max_value(type);
  if (value > limit) return SETTING_DOES_NOT_FIT;
  // "-5" is stored as 0x10000 - 5 = 0xFFFB, and "-0" wraps to 0 in the cast.
  store_u16(bytes, static_cast<uint16_t>(negative ? 0x10000u - value : value));
  return SETTING_OK;
}

int parse_flags(const char* text, uint8_t* bytes) {
  const size_t length = std::strlen(text);
  // Characters are checked before length, so a long text with a stray letter is not a value rather
  // than one that does not fit. An empty text passes and clears the whole mask.
  if (std::strspn(text, "01") != length) return SETTING_NOT_A_VALUE;
  if (length > 32) return SETTING_DOES_NOT_FIT;
  uint32_t mask = 0;
  for (size_t j = 0; j < length; ++j) {
    // The first character is bit 0, so "101" gives a mask of 5.
    if (text[j] == '1') mask |= 1u << j;
  }
  store_u32(bytes, mask);
  return SETTING_OK;
}

int parse_text(const Setting& setting, const char* text, uint8_t* bytes) {
  const size_t length = std::strlen(text);
  // Only the slot, terminator included, counts here; the label's limit is left to setting_parse. A
  // sysop_id of 31 characters fits its 32-byte slot and is stored, though the label allows 30.
  if (length + 1 > setting.field->size) return SETTING_DOES_NOT_FIT;
  std::memcpy(bytes, text, length + 1);
  return SETTING_OK;
}

}  // namespace

int setting_count() { return SETTING_COUNT; }

const Setting* setting_at(int index) {
  if (index < 0 || index >= SETTING_COUNT) return nullptr;
  return &catalogue().settings[index];
}

const Setting* find_setting(const char* name) {
  if (name == nullptr) return nullptr;
  const Catalogue& c = catalogue();
  const Setting* const* end = c.by_name + SETTING_COUNT;
  const Setting* const* at =
      std::lower_bound(c.by_name, end, name, [](const Setting* s, const char* key) {
        return std::strcmp(s->name, key) < 0;
      });
  // The search stops at the first name not less than the key, which may be a different name or the
  // end, so equality is tested separately.
  return at != end && std::strcmp((*at)->name, name) == 0 ? *at : nullptr;
}

const Setting* find_setting_at(size_t file_offset) {
  const Catalogue& c = catalogue();
  const Setting* end = c.settings + SETTING_COUNT;
  // The first setting that starts after the byte; the one before holds it.
  const Setting* after = std::upper_bound(
      c.settings, end, file_offset, [](size_t at, const Setting& s) { return at < s.file_offset; });
  if (after == c.settings) return nullptr;
  const Setting* s = after - 1;
  // Settings leave no gaps, so this test fails only past the last one. Byte 33, for example, falls
  // to the setting at 32, which is 2 bytes long.
  return file_offset < s->file_offset + s->field->size ? s : nullptr;
}

void setting_format(const Setting& setting, const uint8_t* bytes, char* text, size_t size) {
  // Without this, size - 1 below would wrap round to a huge length.
  if (size == 0) return;
  const SettingField& f = *setting.field;
  switch (f.type) {
    case SETTING_TEXT: {
      const size_t length = std::min(slot_length(bytes, f.size), size - 1);
      std::memcpy(text, bytes, length);
      text[length] = '\0';
      return;
    }
    case SETTING_U16:
      std::snprintf(text, size, "%u", static_cast<unsigned>(load_u16(bytes)));
      return;
    case SETTING_S16:
      std::snprintf(text, size, "%d", static_cast<int>(load_s16(bytes)));
      return;
    case SETTING_HEX16:
      std::snprintf(text, size, "%x", static_cast<unsigned>(load_u16(bytes)));
      return;
    case SETTING_FLAGS32: {
      const uint32_t mask = load_u32(bytes);
      size_t width = static_cast<size_t>(f.high);
      for (size_t j = width; j < 32; ++j) {
        // Ends at the highest set bit at or above the label's count. With 12 flags on the label
        // and bit 19 set, width becomes 20.
        if ((mask >> j) & 1u) width = j + 1;
      }
      width = std::min(width, size - 1);
      for (size_t j = 0; j < width; ++j) text[j] = (mask >> j) & 1u ? '1' : '0';
      text[width] = '\0';
      return;
    }
  }
  text[0] = '\0';
}

int setting_parse(const Setting& setting, const char* text, uint8_t* bytes) {
  int status = SETTING_NOT_A_VALUE;
  switch (setting.field->type) {
    case SETTING_TEXT: status = parse_text(setting, text, bytes); break;
    case SETTING_U16:
    case SETTING_S16:
    case SETTING_HEX16: status = parse_number(setting, text, bytes); break;
    case SETTING_FLAGS32: status = parse_flags(text, bytes); break;
  }
  // The check reads the bytes just stored, and they stay stored when it fails: "1441" for a time
  // limit is written and reported as outside the range. A caller that wants to refuse such a value
  // must restore the old bytes itself.
  if (status == SETTING_OK && !setting_in_range(setting, bytes)) status = SETTING_OUTSIDE_RANGE;
  return status;
}

bool setting_in_range(const Setting& setting, const uint8_t* bytes) {
  const SettingField& f = *setting.field;
  switch (f.type) {
    case SETTING_TEXT: return slot_length(bytes, f.size) <= static_cast<size_t>(f.high);
    case SETTING_U16:
    case SETTING_HEX16: return load_u16(bytes) >= f.low && load_u16(bytes) <= f.high;
    case SETTING_S16: return load_s16(bytes) >= f.low && load_s16(bytes) <= f.high;
    // Shifting a 32-bit value by 32 is undefined, so a full set of 32 flags is accepted before the
    // shift. With 12 flags, any bit from 12 up leaves a nonzero result.
    case SETTING_FLAGS32: return f.high >= 32 || (load_u32(bytes) >> f.high) == 0;
  }
  return false;
}

void setting_describe(const Setting& setting, char* text, size_t size) {
  const SettingField& f = *setting.field;
  char what[48];
  switch (f.type) {
    case SETTING_TEXT:
      std::snprintf(what, sizeof what, "at most %d characters", static_cast<int>(f.high));
      break;
    case SETTING_FLAGS32:
      std::snprintf(what, sizeof what, "%d flags of 1 or 0", static_cast<int>(f.high));
      break;
    case SETTING_HEX16:
      std::snprintf(what, sizeof what, "hexadecimal %x to %x", static_cast<unsigned>(f.low),
                    static_cast<unsigned>(f.high));
      break;
    case SETTING_U16:
    case SETTING_S16:
      if (f.low == 0 && f.high == 1) {
        std::snprintf(what, sizeof what, "0 or 1");
      } else {
        std::snprintf(what, sizeof what, "%d to %d", static_cast<int>(f.low),
                      static_cast<int>(f.high));
      }
      break;
  }
  if (f.choices != nullptr) {
    // The label's words can be longer than SETTING_TEXT_BYTES, as those of new_general_flags are,
    // so a buffer of that size would cut the description.
    std::snprintf(text, size, "%s (%s)", what, f.choices);
  } else {
    std::snprintf(text, size, "%s", what);
  }
}

int settings_differing(const uint8_t* before, const uint8_t* after) {
  int differing = 0;
  for (const Setting& s : catalogue().settings) {
    // The whole slot is compared, so two equal texts with different bytes after their terminators
    // count as differing.
    if (std::memcmp(before + s.file_offset, after + s.file_offset, s.field->size) != 0) ++differing;
  }
  return differing;
}

int settings_merge(const uint8_t* loaded, const uint8_t* on_disk, const uint8_t* unedited,
                   const uint8_t* edited, uint8_t* merged, const Setting** conflicts,
                   int capacity) {
  int conflict_count = 0;
  for (const Setting& s : catalogue().settings) {
    const size_t at = s.file_offset;
    const size_t size = s.field->size;
    const bool disk_changed = std::memcmp(loaded + at, on_disk + at, size) != 0;
    // Measured against `unedited`, so a librarian filled in on loading is no edit: it gives way to
    // a change on the disk, but is written out when the disk has none.
    const bool edited_here = std::memcmp(unedited + at, edited + at, size) != 0;
    // All three comparisons come before any write, because `merged` may be the same buffer as
    // `edited`.
    const bool disagree = std::memcmp(on_disk + at, edited + at, size) != 0;
    if (disk_changed && !edited_here) {
      std::memmove(merged + at, on_disk + at, size);
      continue;
    }
    if (merged != edited) std::memmove(merged + at, edited + at, size);
    // If 30 was loaded, the disk now holds 60 and the edit says 45, then 45 is kept and reported
    // as a conflict; an edit to 60 would agree with the disk and not be reported.
    if (disk_changed && edited_here && disagree) {
      if (conflict_count < capacity) conflicts[conflict_count] = &s;
      // Counts on past the capacity, so the result can exceed the number of entries filled in
      // `conflicts`.
      ++conflict_count;
    }
  }
  return conflict_count;
}
