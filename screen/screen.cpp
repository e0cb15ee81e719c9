// Adapter detection, direct writes into text video memory, the cursor,
// window blanking through the BIOS, and boxes.
#include "screen/screen.h"

#include "platform/platform.h"

int16_t is_colour = 1;
uint8_t* screen_base = nullptr;
int16_t screen_mode = 3;
int16_t label_attr = 0x07;
int16_t value_attr = 0x0E;
int16_t highlight_attr = 0x70;

const uint8_t frame_styles[4][8] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xB3, 0xC4, 0xC4},
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC},
    {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xB3, 0xC4, 0xC4},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xBA, 0xCD, 0xCD},
};

namespace {

constexpr uint16_t EQUIPMENT_VIDEO_BITS = 0x30;  // bits 4-5: initial video mode
constexpr uint16_t CGA_STATUS_PORT = 0x3DA;
constexpr uint8_t STATUS_DISPLAY_ENABLE = 0x01;
constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;
// The emulated status port always reports retrace; the bound only keeps a
// port that never changes from hanging the program.
constexpr int RETRACE_POLL_LIMIT = 1 << 16;

bool equipment_is_monochrome(uint16_t word) {
  return (word & EQUIPMENT_VIDEO_BITS) == EQUIPMENT_VIDEO_BITS;
}

// Colour adapters show snow when video memory is written while the display
// reads it, so a write waits for the retrace.
void wait_for_retrace() {
  if (port_in(CGA_STATUS_PORT) & STATUS_VERTICAL_RETRACE) return;
  for (int i = 0; i < RETRACE_POLL_LIMIT && (port_in(CGA_STATUS_PORT) & STATUS_DISPLAY_ENABLE); ++i) {
  }
  for (int i = 0; i < RETRACE_POLL_LIMIT && !(port_in(CGA_STATUS_PORT) & STATUS_DISPLAY_ENABLE); ++i) {
  }
}

// The direct writers look the adapter up again on every call, so they work
// without scr_init having run.
struct VideoTarget {
  uint8_t* memory;
  bool wait;
};

VideoTarget current_target() {
  if (equipment_is_monochrome(bda_equipment_word())) return {video_memory(SEGMENT_MONO), false};
  return {video_memory(SEGMENT_COLOUR), true};
}

// Writes one cell at a byte offset. A cell beyond the 4000 bytes is dropped:
// on the PC it would land in another page, here it would be outside memory.
void write_cell(const VideoTarget& target, long offset, uint8_t character, int16_t attr) {
  if (target.memory == nullptr || offset < 0 || offset + 1 >= VIDEO_BYTES) return;
  if (target.wait) wait_for_retrace();
  target.memory[offset] = character;
  target.memory[offset + 1] = static_cast<uint8_t>(attr);
}

long cell_offset(int16_t row, int16_t col) { return static_cast<long>(row) * 160 + col * 2; }

}  // namespace

void scr_init() {
  bios_select_page(0);
  if (equipment_is_monochrome(bios_equipment_word())) {
    is_colour = 0;
    screen_base = video_memory(SEGMENT_MONO);
    screen_mode = 7;
  } else {
    is_colour = 1;
    screen_base = video_memory(SEGMENT_COLOUR);
    screen_mode = 3;
  }
  label_attr = 0x07;
  value_attr = 0x0E;
  highlight_attr = 0x70;
  bios_set_mode(screen_mode);
}

void scr_set_cursor(int16_t row, int16_t col) { bios_set_cursor(row, col); }

void scr_clear() {
  bios_scroll_up(SCREEN_ROWS, 0, 0, SCREEN_ROWS - 1, SCREEN_COLS - 1, static_cast<uint8_t>(label_attr));
}

void scr_clear_window(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr) {
  bios_scroll_up(0, top, left, bottom, right, static_cast<uint8_t>(attr));
}

void scr_put_char(int16_t row, int16_t col, uint8_t character, int16_t attr) {
  write_cell(current_target(), cell_offset(row, col), character, attr);
}

void scr_fill(int16_t row, int16_t col, uint8_t character, int16_t attr, int16_t count) {
  const VideoTarget target = current_target();
  const long start = cell_offset(row, col);
  for (long i = 0; i < count; ++i) write_cell(target, start + 2 * i, character, attr);
}

void clear_screen() { scr_fill(0, 0, ' ', 0x07, SCREEN_ROWS * SCREEN_COLS); }

void scr_put_string(const char* text, int16_t attr, int16_t row, int16_t col) {
  if (text == nullptr || text[0] == '\0') return;
  const VideoTarget target = current_target();
  long offset = cell_offset(row, col);
  for (const char* p = text; *p != '\0'; ++p, offset += 2) {
    write_cell(target, offset, static_cast<uint8_t>(*p), attr);
  }
}

void scr_frame(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t style,
               int16_t attr) {
  if (style < 0 || style > 3) return;  // no such style: nothing to draw with
  const uint8_t* box = frame_styles[style];
  scr_put_char(top, left, box[0], attr);
  scr_put_char(top, right, box[1], attr);
  scr_put_char(bottom, left, box[2], attr);
  scr_put_char(bottom, right, box[3], attr);
  for (int col = left + 1; col <= right - 1; ++col) {
    scr_put_char(top, static_cast<int16_t>(col), box[6], attr);
    scr_put_char(bottom, static_cast<int16_t>(col), box[7], attr);
  }
  for (int row = top + 1; row <= bottom - 1; ++row) {
    scr_put_char(static_cast<int16_t>(row), left, box[4], attr);
    scr_put_char(static_cast<int16_t>(row), right, box[5], attr);
  }
  if (style == 2) {
    // A double rule under the first row and a single one under the second.
    const int16_t first = static_cast<int16_t>(top + 1);
    const int16_t second = static_cast<int16_t>(top + 2);
    scr_put_char(first, left, 0xC6, attr);
    scr_put_char(first, right, 0xB5, attr);
    scr_put_char(second, left, 0xC3, attr);
    scr_put_char(second, right, 0xB4, attr);
    for (int col = left + 1; col <= right - 1; ++col) {
      scr_put_char(first, static_cast<int16_t>(col), 0xCD, attr);
      scr_put_char(second, static_cast<int16_t>(col), 0xC4, attr);
    }
  }
}

bool kbd_key_available() { return console_key_available(); }

int kbd_read_key() { return console_read_key(); }

int read_key_code() {
  const int key = kbd_read_key();
  if (key != PLAIN_EXTENDED) return key;
  const int scan = kbd_read_key();
  return scan == CONSOLE_END ? CONSOLE_END : EXTENDED_KEY_CODE + scan;
}
