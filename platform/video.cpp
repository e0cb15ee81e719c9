// The emulated video adapter: two text buffers, the mode, the cursor, the
// BIOS scroll service, the teletype writer and the few I/O ports the
// programs touch. A leaf: it calls nothing else of the layer, and the
// presenter only ever reads this state.
#include <string.h>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/session.h"

namespace {

constexpr uint8_t BLANK = 0x20;
constexpr uint8_t NORMAL_ATTR = 0x07;

uint8_t mono_memory[VIDEO_BYTES];
uint8_t colour_memory[VIDEO_BYTES];
int current_mode = 0;
int cursor_row = 0;
int cursor_col = 0;
uint8_t port_61h = 0;

void blank_cells(uint8_t* memory, int row, int left, int right, uint8_t attr) {
  for (int col = left; col <= right; ++col) {
    memory[row * 160 + col * 2] = BLANK;
    memory[row * 160 + col * 2 + 1] = attr;
  }
}

void write_cells(const char* bytes, size_t length, bool interpret_controls) {
  uint8_t* memory = active_video_memory();
  // A cursor parked off the screen (row 25 hides it) writes on the last row.
  if (cursor_row < 0) cursor_row = 0;
  if (cursor_row >= SCREEN_ROWS) cursor_row = SCREEN_ROWS - 1;
  if (cursor_col < 0) cursor_col = 0;
  if (cursor_col >= SCREEN_COLS) cursor_col = SCREEN_COLS - 1;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (interpret_controls && byte == '\n') {
      cursor_col = 0;
      ++cursor_row;
    } else if (interpret_controls && byte == '\r') {
      cursor_col = 0;
    } else if (interpret_controls && byte == 8) {
      if (cursor_col > 0) --cursor_col;
    } else if (interpret_controls && byte == 7) {
      // the bell stays silent
    } else if (interpret_controls && byte == '\t') {
      cursor_col = (cursor_col / 8 + 1) * 8;
      if (cursor_col >= SCREEN_COLS) {
        cursor_col = 0;
        ++cursor_row;
      }
    } else {
      memory[cursor_row * 160 + cursor_col * 2] = byte;
      if (++cursor_col >= SCREEN_COLS) {
        cursor_col = 0;
        ++cursor_row;
      }
    }
    if (cursor_row >= SCREEN_ROWS) {
      bios_scroll_up(1, 0, 0, SCREEN_ROWS - 1, SCREEN_COLS - 1, NORMAL_ATTR);
      cursor_row = SCREEN_ROWS - 1;
    }
  }
}

}  // namespace

void bios_select_page(int) {
  // Only page 0 exists; the programs select it and never another.
}

bool video_set_mode(int mode) {
  if (mode != 3 && mode != 7) return false;
  current_mode = mode;
  uint8_t* memory = active_video_memory();
  for (int row = 0; row < SCREEN_ROWS; ++row) blank_cells(memory, row, 0, SCREEN_COLS - 1, NORMAL_ATTR);
  cursor_row = 0;
  cursor_col = 0;
  return true;
}

void bios_set_cursor(int row, int col) {
  cursor_row = row;
  cursor_col = col;
}

void bios_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t attr) {
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  if (bottom > SCREEN_ROWS - 1) bottom = SCREEN_ROWS - 1;
  if (right > SCREEN_COLS - 1) right = SCREEN_COLS - 1;
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;
  uint8_t* memory = active_video_memory();
  size_t span = static_cast<size_t>(right - left + 1) * 2;
  for (int row = top; row + lines <= bottom; ++row) {
    memmove(memory + row * 160 + left * 2, memory + (row + lines) * 160 + left * 2, span);
  }
  for (int row = bottom - lines + 1; row <= bottom; ++row) blank_cells(memory, row, left, right, attr);
}

uint8_t* video_memory(uint16_t segment) {
  if (segment == SEGMENT_MONO) return mono_memory;
  if (segment == SEGMENT_COLOUR) return colour_memory;
  return nullptr;
}

int video_mode() { return current_mode; }

void video_cursor(int* row, int* col) {
  *row = cursor_row;
  *col = cursor_col;
}

uint8_t port_in(uint16_t port) {
  if (port == 0x3DA) return 0x09;  // always in retrace: writers never wait
  if (port == 0x61) return port_61h;
  return 0xFF;
}

void port_out(uint16_t port, uint8_t value) {
  if (port == 0x61) port_61h = value;  // kept so a read gives it back; no sound
}

uint8_t* active_video_memory() { return current_mode == 7 ? mono_memory : colour_memory; }

void video_teletype(const char* bytes, size_t length) { write_cells(bytes, length, true); }

void video_put_glyphs(const char* bytes, size_t length) { write_cells(bytes, length, false); }

size_t final_screen_text(char* out, size_t capacity, const Cp437Locale& form) {
  const uint8_t* memory = active_video_memory();
  size_t used = 0;
  size_t kept = 0;  // end of the last row that had something on it
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    int last = SCREEN_COLS - 1;
    while (last >= 0 && (memory[row * 160 + last * 2] == BLANK || memory[row * 160 + last * 2] == 0)) {
      --last;
    }
    for (int col = 0; col <= last; ++col) {
      const uint8_t character = memory[row * 160 + col * 2];
      const size_t size = form.text_length[character];
      if (used + size > capacity) return kept;
      memcpy(out + used, form.text[character], size);
      used += size;
    }
    if (used + 1 > capacity) return kept;
    out[used++] = '\n';
    if (last >= 0) kept = used;
  }
  return kept;
}
