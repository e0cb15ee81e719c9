// The table-driven form editor: every bound value becomes an edit text, the
// keys edit the texts, and only a storing key turns the texts back into the
// bound values. Bound values are reached byte-wise (little-endian), so a
// field may point anywhere inside a file record, aligned or not.
#include "config/form_edit.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/help.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

// One input field's working state.
struct EditText {
  char* text = nullptr;  // length + 2 zero-filled bytes
  // The cell beside the field where a value outside its setting's range is
  // marked (-1: none is free), what it held before, and whether the mark
  // is there now.
  int16_t mark_col = -1;
  uint8_t under_mark[2] = {};
  bool marked = false;
  bool left = false;  // the cursor has been on the field and left it
  // The stored value is longer than the field shows (a number's digits, a
  // text that runs on in its slot): until the user changes the text,
  // storing leaves the bound value as it was instead of writing back what
  // was cut off.
  bool clipped = false;
  bool edited = false;
};

bool is_input(const FormField& field) { return field.length > 0; }

// How many characters the field's text may hold.
int capacity(const FormField& field) {
  int limit = field.length;
  if (field.type == FT_TEXT && field.slot_size > 0 && field.slot_size - 1 < limit) {
    limit = field.slot_size - 1;
  }
  return limit > 0 ? limit : 0;
}

int text_length(const EditText& edit) { return static_cast<int>(std::strlen(edit.text)); }

uint64_t load_u64(const uint8_t* p) {
  return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

void store_u64(uint8_t* p, uint64_t v) {
  store_u32(p, static_cast<uint32_t>(v));
  store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

double load_double(const uint8_t* p) {
  uint64_t bits = load_u64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void store_double(uint8_t* p, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  store_u64(p, bits);
}

// Reads a decimal integer as the C library's strtol does for well-formed
// input (leading blanks and tabs, an optional sign, digits up to the first
// other character; no digits gives 0), keeping the low bits of the result
// instead of saturating.
uint64_t parse_integer(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  uint64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  return negative ? 0 - value : value;
}

// Reads a decimal floating-point number as strtod does in the C locale
// (leading blanks and tabs, an optional sign); no number gives 0.
double parse_double(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') {
    ++p;
    if (*p == '-') return 0;
  }
  double value = 0;
  if (std::from_chars(p, p + std::strlen(p), value).ec != std::errc()) value = 0;
  return value;
}

// Fills the edit text from the bound value.
void load_field(const FormField& field, EditText& edit) {
  const int limit = capacity(field);
  std::memset(edit.text, 0, static_cast<size_t>(field.length) + 2);
  edit.clipped = false;
  edit.edited = false;
  if (field.data == nullptr) return;

  char number[400];  // the widest double in fixed notation
  number[0] = '\0';
  switch (field.type) {
    case FT_TEXT: {
      int n = 0;
      while (n < limit && field.data[n] != 0) {
        edit.text[n] = static_cast<char>(field.data[n]);
        ++n;
      }
      // Only a known slot is looked at past the field.
      edit.clipped = n == limit && n < field.slot_size && field.data[n] != 0;
      return;
    }
    case FT_UINT16:
      std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(load_u16(field.data)));
      break;
    case FT_DOUBLE: {
      // Two decimals as "%.2f" gives them, whatever the locale says.
      const auto done = std::to_chars(number, number + sizeof number - 1, load_double(field.data),
                                      std::chars_format::fixed, 2);
      *(done.ec == std::errc() ? done.ptr : number) = '\0';
      break;
    }
    case FT_BITS: {
      const uint32_t mask = load_u32(field.data);
      for (int j = 0; j < limit; ++j) {
        edit.text[j] = (j < 32 && (mask >> j) & 1u) ? '1' : '0';
      }
      return;
    }
    case FT_UINT32:
      std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(load_u32(field.data)));
      break;
    default:
      return;
  }
  // A number wider than the field shows its leading digits.
  const size_t digits = std::strlen(number);
  edit.clipped = digits > static_cast<size_t>(limit);
  std::memcpy(edit.text, number, edit.clipped ? static_cast<size_t>(limit) : digits);
}

// Writes the edit text back into the bound value.
void store_field(const FormField& field, const EditText& edit) {
  if (field.data == nullptr) return;
  if (edit.clipped && !edit.edited) return;
  switch (field.type) {
    case FT_TEXT:
      std::memcpy(field.data, edit.text, std::strlen(edit.text) + 1);
      break;
    case FT_UINT16:
      store_u16(field.data, static_cast<uint16_t>(parse_integer(edit.text)));
      break;
    case FT_DOUBLE:
      store_double(field.data, parse_double(edit.text));
      break;
    case FT_BITS: {
      uint32_t mask = 0;
      const int n = text_length(edit);
      for (int j = 0; j < n && j < field.length && j < 32; ++j) {
        if (edit.text[j] == '1') mask |= 1u << j;
      }
      store_u32(field.data, mask);
      break;
    }
    case FT_UINT32:
      store_u32(field.data, static_cast<uint32_t>(parse_integer(edit.text)));
      break;
    default:
      break;
  }
}

bool accepts(int16_t type, int code) {
  switch (type) {
    case FT_TEXT:
      return code >= 20 && code <= 127;
    case FT_UINT16:
    case FT_BITS:
    case FT_UINT32:
      return code >= '0' && code <= '9';
    case FT_DOUBLE:
      return (code >= '0' && code <= '9') || code == '+' || code == '-' || code == '.';
    default:
      return false;
  }
}

int16_t value_column(const FormField& field) {
  const size_t label = field.label != nullptr ? std::strlen(field.label) : 0;
  return static_cast<int16_t>(field.col + static_cast<int>(label) + 1);
}

void draw(const FormField* table, int count, const EditText* edits) {
  for (int i = 0; i < count; ++i) {
    const FormField& field = table[i];
    if (field.label != nullptr) scr_put_string(field.label, label_attr, field.row, field.col);
    if (!is_input(field)) continue;
    const int16_t col = value_column(field);
    scr_put_string(edits[i].text, value_attr, field.row, col);
    const int shown = text_length(edits[i]);
    if (shown < field.length) {
      scr_fill(field.row, static_cast<int16_t>(col + shown), '_', value_attr,
               static_cast<int16_t>(field.length - shown));
    }
  }
}

// Whether any entry of the table draws on the cell (row, col).
bool cell_taken(const FormField* table, int count, int16_t row, int col) {
  for (int i = 0; i < count; ++i) {
    const FormField& field = table[i];
    if (field.row != row) continue;
    const int label = field.label != nullptr ? static_cast<int>(std::strlen(field.label)) : 0;
    if (col >= field.col && col < field.col + label) return true;
    const int value = value_column(field);
    if (is_input(field) && col >= value && col < value + field.length) return true;
  }
  return false;
}

// The mark's cell: the one after the field, else the one before its label,
// whichever no entry draws on.
int16_t mark_column(const FormField* table, int count, const FormField& field) {
  const int after = value_column(field) + field.length;
  if (after < SCREEN_COLS && !cell_taken(table, count, field.row, after)) {
    return static_cast<int16_t>(after);
  }
  const int before = field.col - 1;
  if (before >= 0 && !cell_taken(table, count, field.row, before)) {
    return static_cast<int16_t>(before);
  }
  return -1;
}

// Whether the value the field would store now is outside what its
// setting's label allows. An address is edited as text and read back only
// at "Save and exit": its text is not a value to judge here.
bool outside_range(const FormField& field, const EditText& edit) {
  if (field.setting == nullptr || field.data == nullptr) return false;
  const SettingField& f = *field.setting->field;
  if (f.type == SETTING_HEX16 || f.size > 64) return false;
  uint8_t value[64];
  std::memcpy(value, field.data, f.size);
  FormField scratch = field;
  scratch.data = value;
  store_field(scratch, edit);
  return !setting_in_range(*field.setting, value);
}

uint8_t* cell(int16_t row, int16_t col) { return screen_base + row * SCREEN_COLS * 2 + col * 2; }

// Marks the fields left with a value outside their range, and takes the
// mark away from the others (the current one among them).
void draw_marks(const FormField* table, int count, EditText* edits, int current) {
  for (int i = 0; i < count; ++i) {
    EditText& edit = edits[i];
    if (!is_input(table[i]) || edit.mark_col < 0) continue;
    const bool mark = edit.left && i != current && outside_range(table[i], edit);
    uint8_t* at = cell(table[i].row, edit.mark_col);
    if (mark && !edit.marked) {
      std::memcpy(edit.under_mark, at, 2);
      scr_put_char(table[i].row, edit.mark_col, MARK_OUTSIDE, highlight_attr);
    } else if (!mark && edit.marked) {
      scr_put_char(table[i].row, edit.mark_col, edit.under_mark[0], edit.under_mark[1]);
    }
    edit.marked = mark;
  }
}

void release(EditText* edits, int count) {
  for (int i = 0; i < count; ++i) {
    std::free(edits[i].text);
    edits[i].text = nullptr;
  }
}

// Keeps the cursor on the text and inside the field.
int clamp_cursor(int cursor, const FormField& field, const EditText& edit) {
  const int end = text_length(edit);
  if (cursor > end) cursor = end;
  const int last = capacity(field) - 1;
  if (cursor > last) cursor = last;
  return cursor < 0 ? 0 : cursor;
}

int next_input(const FormField* table, int count, int from, int step) {
  int i = from;
  do {
    i = (i + step + count) % count;
  } while (!is_input(table[i]) && i != from);
  return i;
}

// The legend's "F1 : Quit" says that F1 leaves without storing; Esc does
// too, and a note beside the legend says so while the form is open (on
// the terminal alone: the DOS screen keeps its bytes).
constexpr int LEGEND_NOTE_SLOT = 1;
constexpr char LEGEND_QUIT_START[] = "F1 : Quit";
constexpr char LEGEND_NOTE[] = "Esc : Quit";
constexpr int LEGEND_NOTE_GAP = 7;  // as between the legend's own items

struct LegendNote {
  LegendNote(const FormField* table, int count) {
    for (int i = 0; i < count; ++i) {
      const FormField& field = table[i];
      if (is_input(field) || field.label == nullptr) continue;
      if (std::strncmp(field.label, LEGEND_QUIT_START, sizeof LEGEND_QUIT_START - 1) != 0) continue;
      // Closer where the gap would push it past the right edge.
      const int end = field.col + static_cast<int>(std::strlen(field.label));
      const int col = std::min(end + LEGEND_NOTE_GAP, SCREEN_COLS - (int{sizeof LEGEND_NOTE} - 1));
      screen_set_note(LEGEND_NOTE_SLOT, field.row, col, LEGEND_NOTE, true);
      return;
    }
  }
  ~LegendNote() { screen_set_note(LEGEND_NOTE_SLOT, 0, 0, "", true); }
  LegendNote(const LegendNote&) = delete;
  LegendNote& operator=(const LegendNote&) = delete;
};

}  // namespace

int16_t form_edit(const FormField* table, int first_entry) {
  int count = 0;
  while (count < FORM_MAX_FIELDS && table[count].type != FT_END) ++count;

  EditText edits[FORM_MAX_FIELDS];
  for (int i = 0; i < count; ++i) {
    if (!is_input(table[i])) continue;
    edits[i].text = static_cast<char*>(std::calloc(static_cast<size_t>(table[i].length) + 2, 1));
    if (edits[i].text == nullptr) {
      // Nothing has been shown or changed yet: leave as F1 does.
      release(edits, count);
      return SCAN_F1;
    }
    load_field(table[i], edits[i]);
    edits[i].mark_col = mark_column(table, count, table[i]);
  }

  scr_init();
  clear_screen();
  const LegendNote legend_note(table, count);

  int current = first_entry >= 0 && first_entry < count ? first_entry : 0;
  int cursor = 0;
  int was_current = -1;
  for (;;) {
    draw(table, count, edits);

    if (count == 0 || !is_input(table[current])) {
      const int start = current;
      if (count > 0) current = next_input(table, count, start, 1);
      if (count == 0 || !is_input(table[current])) {
        release(edits, count);
        return SCAN_F1;
      }
    }
    if (was_current >= 0 && was_current != current) edits[was_current].left = true;
    was_current = current;
    draw_marks(table, count, edits, current);
    const FormField& field = table[current];
    EditText& edit = edits[current];
    help_below(field.setting, outside_range(field, edit));
    scr_set_cursor(field.row, static_cast<int16_t>(value_column(field) + cursor));

    const int key = read_key_code();
    if (key == CONSOLE_END) {
      // No key will ever come: leave without storing rather than spin.
      release(edits, count);
      return SCAN_F1;
    }

    if (key < EXTENDED_KEY_CODE) {
      char* text = edit.text;
      const int end = text_length(edit);
      if (key == PLAIN_ESC) {
        // Where the terminal takes F1 for itself, Esc leaves as F1 does.
        release(edits, count);
        return SCAN_F1;
      }
      if (key == HELP_KEY) {
        if (!help_show_setting(field.setting, outside_range(field, edit))) {
          release(edits, count);
          return SCAN_F1;
        }
      } else if (key == PLAIN_BACKSPACE) {
        if (cursor > 0) {
          --cursor;
          std::memmove(text + cursor, text + cursor + 1, static_cast<size_t>(end - cursor));
          edit.edited = true;
        }
      } else if (key == PLAIN_TAB || key == PLAIN_ENTER) {
        current = (current + 1) % count;
        cursor = 0;
      } else if (accepts(field.type, key)) {
        if (cursor < capacity(field)) {
          text[cursor] = static_cast<char>(key);
          edit.edited = true;
          ++cursor;
        }
        if (cursor >= capacity(field)) {
          current = (current + 1) % count;
          cursor = 0;
        }
      }
      continue;
    }

    const int scan = key - EXTENDED_KEY_CODE;
    switch (scan) {
      case SCAN_ALT_RIGHT_BRACKET:
      case SCAN_F1:
      case SCAN_F8:
      case SCAN_F9:
      case SCAN_F10:
        release(edits, count);
        return static_cast<int16_t>(scan);
      case SCAN_F5:
      case SCAN_F6:
      case SCAN_F7:
      case SCAN_PGUP:
      case SCAN_PGDN:
        for (int i = 0; i < count; ++i) {
          if (is_input(table[i])) store_field(table[i], edits[i]);
        }
        release(edits, count);
        return static_cast<int16_t>(scan);
      case SCAN_F2: {
        const int end = text_length(edit);
        if (cursor < end) {
          std::memset(edit.text + cursor, 0, static_cast<size_t>(end - cursor));
          edit.edited = true;
        }
        break;
      }
      case SCAN_F3:
        load_field(field, edit);
        cursor = clamp_cursor(cursor, field, edit);
        break;
      case SCAN_F4:
        for (int i = 0; i < count; ++i) {
          if (is_input(table[i])) load_field(table[i], edits[i]);
        }
        cursor = clamp_cursor(cursor, field, edit);
        break;
      case SCAN_HOME:
        cursor = 0;
        break;
      case SCAN_UP:
        current = next_input(table, count, current, -1);
        cursor = clamp_cursor(cursor, table[current], edits[current]);
        break;
      case SCAN_DOWN:
        current = next_input(table, count, current, 1);
        cursor = clamp_cursor(cursor, table[current], edits[current]);
        break;
      case SCAN_LEFT:
        if (cursor > 0) --cursor;
        break;
      case SCAN_RIGHT:
        if (cursor + 1 <= text_length(edit) && cursor + 1 <= capacity(field) - 1) ++cursor;
        break;
      case SCAN_END:
        cursor = clamp_cursor(text_length(edit), field, edit);
        break;
      case SCAN_INS: {
        // The character on the field's last position drops off.
        const int limit = capacity(field);
        int end = text_length(edit);
        if (end >= limit) {
          end = limit - 1;
          edit.text[end] = '\0';
        }
        std::memmove(edit.text + cursor + 1, edit.text + cursor,
                     static_cast<size_t>(end - cursor) + 1);
        edit.text[cursor] = ' ';
        edit.edited = true;
        break;
      }
      case SCAN_DEL: {
        const int end = text_length(edit);
        if (cursor < end) {
          std::memmove(edit.text + cursor, edit.text + cursor + 1,
                       static_cast<size_t>(end - cursor));
          edit.edited = true;
        }
        break;
      }
      default:
        break;
    }
  }
}
