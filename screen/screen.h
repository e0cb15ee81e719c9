// The text screen of an 80x25 PC display: adapter detection and colour
// attributes, direct writes into text video memory, cursor, window blanking,
// boxes in four frame styles, and the pop-up menu chooser. Coordinates are
// row 0-24 and column 0-79; a cell is a code page 437 character and an
// attribute. No operation clips: callers keep to the screen.
#pragma once

#include <cstdint>

// Screen state set by scr_init.
extern int16_t is_colour;         // 1 colour adapter, 0 monochrome
extern uint8_t* screen_base;      // start of text video memory (B800h or B000h)
extern int16_t screen_mode;       // 3 colour text, 7 monochrome text
extern int16_t label_attr;        // 07h: labels, static text, menu boxes
extern int16_t value_attr;        // 0Eh: input field texts and their "_" fill
extern int16_t highlight_attr;    // 70h: the menu bar and " Explanation "

// Box characters of the four styles, in the order top-left, top-right,
// bottom-left, bottom-right, left edge, right edge, top edge, bottom edge.
extern const uint8_t frame_styles[4][8];

// A menu: entry 0 the title, then items whose first character is the hot
// key. Ends at the first empty text, the twentieth entry, or a text longer
// than 60 characters.
using MenuItemList = const char* const*;
// One element per item: the two lines of its explanation.
struct MenuExplanationLines {
  const char* first;
  const char* second;
};
using MenuExplanation = const MenuExplanationLines*;

void scr_init();
void scr_set_cursor(int16_t row, int16_t col);
void scr_clear();
// Writes 2000 blanks with attribute 07h from row 0, column 0.
void clear_screen();
void scr_clear_window(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr);
void scr_put_char(int16_t row, int16_t col, uint8_t character, int16_t attr);
void scr_fill(int16_t row, int16_t col, uint8_t character, int16_t attr, int16_t count);
void scr_put_string(const char* text, int16_t attr, int16_t row, int16_t col);
void scr_frame(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t style,
               int16_t attr);
// Runs a pop-up menu at top row `top` (left < 0 centres it). Returns the
// chosen item's hot key in lower case, or 27 for Esc or when no key will
// come any more. A plain key of `also_ends` (a list ended by 0) that is no
// hot key ends the menu too and is returned as it came.
int16_t menu_choose(int16_t top, int16_t left, MenuItemList items, MenuExplanation explanation,
                    const int* also_ends = nullptr);

// Keyboard reads as the layer's callers use them (DOS functions 0Bh, 08h).
bool kbd_key_available();
int kbd_read_key();  // CONSOLE_END (-1) when no key will come any more
// One key as a form or a pop-up takes it: a plain key as its code, an
// extended key (the two reads 0, scan code) as EXTENDED_KEY_CODE + its scan
// code; CONSOLE_END when no key will come any more.
constexpr int EXTENDED_KEY_CODE = 0x100;
int read_key_code();
