// A small program that exercises the terminal presenter for the end-to-end
// tests: it draws box glyphs, control-code glyphs and colours straight into
// video memory, shows the DOS code of every key, reads a line on "l", and
// puts two lines below the screen on "h" (and clears them on "c").
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

namespace {

uint8_t* screen = nullptr;

void put(int row, int col, const char* text, uint8_t attr) {
  for (size_t i = 0; text[i] != '\0' && col + static_cast<int>(i) < SCREEN_COLS; ++i) {
    screen[row * 160 + (col + static_cast<int>(i)) * 2] = static_cast<uint8_t>(text[i]);
    screen[row * 160 + (col + static_cast<int>(i)) * 2 + 1] = attr;
  }
}

void put_padded(int row, const char* text) {
  char line[SCREEN_COLS + 1];
  snprintf(line, sizeof line, "%-79s", text);
  put(row, 0, line, 0x07);
}

}  // namespace

int main(int argc, char** argv) {
  int early = program_arguments(argc, argv, "presenter_probe",
                                "usage: presenter_probe\nShows keys as DOS codes; q quits.\n");
  if (early >= 0) return early;
  early = program_terminal_check("presenter_probe");
  if (early >= 0) return early;
  bool mono = (bios_equipment_word() & 0x30) == 0x30;
  bios_select_page(0);
  bios_set_mode(mono ? 7 : 3);
  screen = video_memory(mono ? SEGMENT_MONO : SEGMENT_COLOUR);

  put(0, 0, "\xC9\xCD\xCD\xCD\xCD\xBB", 0x07);
  put(1, 0, "\xBA" "box" " \xBA", 0x07);
  put(2, 0, "\xC8\xCD\xCD\xCD\xCD\xBC", 0x07);
  put(3, 0, "glyphs:\x01\x1B\x7F\xDB\xB0", 0x07);
  put(4, 0, "YELLOW", 0x1E);
  put(4, 7, "INVERSE", 0x70);
  put(6, 0, "keys: q quits, l reads a line, h and c show and clear help", 0x07);
  put(23, 0, "bottom row below", 0x07);
  put(24, 60, "last row corner \xDB\xDB\xDB", 0x07);

  int count = 0;
  char history[256] = "";  // every key so far, the newest last
  for (;;) {
    bios_set_cursor(25, 0);
    int code = console_read_key();
    if (code == CONSOLE_END) break;
    char text[80];
    bool extended = code == 0;
    int shown = extended ? console_read_key() : code;
    snprintf(text, sizeof text, "key %d: %s %d", ++count, extended ? "extended" : "plain", shown);
    put_padded(8, text);
    char entry[16];
    snprintf(entry, sizeof entry, "%c%d ", extended ? 'e' : 'p', shown);
    if (strlen(history) + strlen(entry) >= SCREEN_COLS) memmove(history, history + 40, strlen(history + 40) + 1);
    strcat(history, entry);
    put_padded(14, history);
    if (code == 'q') break;
    if (code == 'h') screen_set_extra_text("help line one\nhelp \xC4\xC4 two");
    if (code == 'c') screen_set_extra_text("");
    snprintf(text, sizeof text, "extra rows %d", screen_extra_rows());
    put_padded(16, text);
    if (code == 'l') {
      bios_set_cursor(10, 0);
      console_write("Line? ", 6);
      char line[16];
      int length = console_read_line(line, sizeof line);
      snprintf(text, sizeof text, "line %d [%s]", length, length >= 0 ? line : "");
      put_padded(12, text);
    }
  }
  put_padded(20, "probe finished");
  return 0;
}
