// Attribute bytes to terminal colours and renditions.
#include "platform/colours.h"

int ansi_colour(int bios_colour) {
  int blue = bios_colour & 1;
  int red = (bios_colour >> 2) & 1;
  // 0x0A keeps green and intensity in place: 9 (bright blue) becomes 8 | 4 = 12.
  return (bios_colour & 0x0A) | (blue << 2) | red;
}

CellStyle cell_style(uint8_t attr, bool mono_mode, int colours) {
  CellStyle style{-1, -1, false, false, false, false};
  int foreground = attr & 0x07;
  int background = (attr >> 4) & 0x07;
  bool bright = (attr & 0x08) != 0;
  if (mono_mode) {
    if (foreground == 0 && background == 0) {
      style.hidden = true;
    } else if (foreground == 0 && background == 7) {
      // Intensity is dropped here, so 78h looks the same as 70h.
      style.reverse = true;
    } else {
      style.underline = foreground == 1 && background == 0;
      style.bold = bright;
    }
    return style;
  }
  if (colours >= 16) {
    style.foreground = ansi_colour(attr & 0x0F);
    style.background = ansi_colour(background);
  } else if (colours >= 8) {
    // Bold carries the intensity, so only three bits are mapped: 0Ch gives colour 1 and bold.
    style.foreground = ansi_colour(foreground);
    style.background = ansi_colour(background);
    style.bold = bright;
  } else {
    style.reverse = background != 0;
    style.bold = bright;
    // Text in its own background colour, such as 44h, would become readable here without this; 4Ch
    // differs by intensity and stays visible.
    style.hidden = foreground == background && !bright;
  }
  return style;
}
