// How a text attribute byte looks on a terminal.
#pragma once

#include <cstdint>

// The terminal (ANSI) number of a BIOS colour 0-15. The BIOS counts blue as
// bit 0 and red as bit 2, ANSI the other way round; intensity (bit 3) stays.
int ansi_colour(int bios_colour);

struct CellStyle {
  int foreground;  // ANSI colour, or -1 for the terminal's plain text
  int background;  // ANSI colour 0-7, or -1
  bool bold;
  bool underline;
  bool reverse;
  bool hidden;     // drawn as a blank
};

// The look of `attr`. In mode 7 it follows the monochrome adapter: normal,
// bright, reverse (70h), underline (foreground 1) and hidden (00h, 08h,
// 80h, 88h). Otherwise `colours` is what the terminal offers: 16 or more
// gives the bright foregrounds as colours 8-15, 8 gives them as bold, and
// fewer shows a coloured background as reverse. The blink bit is ignored.
CellStyle cell_style(uint8_t attr, bool mono_mode, int colours);
