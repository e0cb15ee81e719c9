// The terminal presenter: shows the emulated text screen with ncursesw and
// turns the terminal's keys into DOS key codes.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/colours.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/session.h"

#include <term.h>  // last: it defines a macro for every terminal capability

namespace {

constexpr int ESCAPE_DELAY_MS = 25;
constexpr size_t PENDING_CAPACITY = 32;

SCREEN* terminal_screen = nullptr;
bool running = false;
bool terminal_lost = false;  // the terminal went away: no key will come
KeyReadAhead read_ahead;
int colour_count = 0;  // 0 (none), 8 or 16, as the colour pairs were set up
int shown_cursor = -1;
// What the terminal shows now, so that a program polling for a key does not
// make the whole screen be compared again and again.
uint8_t drawn_memory[VIDEO_BYTES];
int drawn_mode = -1;
int drawn_row = -1;
int drawn_col = -1;
bool drawn_valid = false;
char signal_text[SCREEN_TEXT_CAPACITY];
// The program's lines for the rows below the screen, and whether they
// changed since they were drawn.
std::string extra_text;
bool extra_text_changed = false;
// The program's notes beside the screen, and whether they changed since
// they were drawn.
struct Note {
  int row = 0;
  int col = 0;
  std::string text;
  bool with_rows_below = false;
};
Note notes[SCREEN_NOTE_SLOTS];
bool notes_changed = false;
// A terminal one row short says so from the first draw until a key comes.
bool short_notice_due = false;
constexpr char SHORT_NOTICE[] =
    "The terminal is one row short of 25: a blank row of the screen is left out.";
// How code page 437 is shown in the locale the presenter runs in; built at
// the first start (the locale is set then).
Cp437Locale locale_form;
bool locale_form_built = false;

// Bytes read after an Esc that did not belong to its sequence; they are the
// next keys.
uint8_t pending[PENDING_CAPACITY];
size_t pending_count = 0;
// A key code met while gathering an escape sequence, delivered after it.
int held_key_code = 0;

struct sigaction previous_actions[STOP_SIGNAL_COUNT];

// One row short is not too small: a row is left out (see row_left_out).
bool terminal_too_small() { return LINES < SCREEN_ROWS - 1 || COLS < SCREEN_COLS; }
bool terminal_one_row_short() { return LINES == SCREEN_ROWS - 1; }

// A cell that shows nothing: a blank character on a black background.
bool cell_blank(const uint8_t* memory, int row, int col) {
  const uint8_t character = memory[row * 160 + col * 2];
  const uint8_t attribute = memory[row * 160 + col * 2 + 1];
  return (character == 0x20 || character == 0x00 || character == 0xFF) && (attribute & 0x70) == 0;
}

bool row_blank(const uint8_t* memory, int row) {
  for (int col = 0; col < SCREEN_COLS; ++col) {
    if (!cell_blank(memory, row, col)) return false;
  }
  return true;
}

bool note_shown(const Note& note, const uint8_t* memory) {
  if (note.text.empty() || note.row < 0 || note.row >= SCREEN_ROWS || note.col < 0) return false;
  if (!note.with_rows_below && LINES > SCREEN_ROWS) return false;
  for (size_t i = 0; i < note.text.size() && note.col + static_cast<int>(i) < SCREEN_COLS; ++i) {
    if (!cell_blank(memory, note.row, note.col + static_cast<int>(i))) return false;
  }
  return true;
}

bool row_has_note(const uint8_t* memory, int row) {
  for (const Note& note : notes) {
    if (note.row == row && note_shown(note, memory)) return true;
  }
  return false;
}

// The row of the screen that a terminal one row short leaves out: the
// lowest blank row that is not the cursor's (one without a note first);
// without one, the row at the far end from the cursor, so that the 24
// rows shown are those around it.
int row_left_out(const uint8_t* memory, int cursor_row) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int row = SCREEN_ROWS - 1; row >= 0; --row) {
      if (row == cursor_row || !row_blank(memory, row)) continue;
      if (pass == 0 && row_has_note(memory, row)) continue;
      return row;
    }
  }
  return cursor_row == SCREEN_ROWS - 1 ? 0 : SCREEN_ROWS - 1;
}

// NO_COLOR set to anything but "" asks every program for no colours.
bool colours_refused() {
  const char* value = getenv("NO_COLOR");
  return value != nullptr && value[0] != '\0';
}

// ncurses names the terminal's line-drawing characters by their VT100
// letters.
chtype line_drawing(uint8_t character) { return NCURSES_ACS(cp437_line_drawing_letter(character)); }

int pair_for(const CellStyle& style) {
  if (style.foreground < 0 || colour_count == 0) return 0;
  if (colour_count >= 16) return 1 + style.background * 16 + style.foreground;
  // Eight colours: pair 0 stands for white on black, the commonest cell.
  return style.background * 8 + (style.foreground ^ 7);
}

void set_up_colours() {
  colour_count = 0;
  if (colours_refused() || !has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 1 + 8 * 16) {
    colour_count = 16;
    for (int background = 0; background < 8; ++background) {
      for (int foreground = 0; foreground < 16; ++foreground) {
        init_pair(static_cast<short>(1 + background * 16 + foreground), static_cast<short>(foreground),
                  static_cast<short>(background));
      }
    }
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    colour_count = 8;
    for (int background = 0; background < 8; ++background) {
      for (int foreground = 0; foreground < 8; ++foreground) {
        int pair = background * 8 + (foreground ^ 7);
        if (pair != 0) init_pair(static_cast<short>(pair), static_cast<short>(foreground), static_cast<short>(background));
      }
    }
  }
}

// Ctrl-C (and a kill or hang-up) ends the program at once; the terminal is
// given back first and the last screen printed, as at a normal exit.
void on_ending_signal(int signal_number) {
  safe_write_remove_temporaries();
  if (running) endwin();
  size_t length = final_screen_text(signal_text, sizeof signal_text, terminal_text_form());
  size_t done = 0;
  while (done < length) {
    ssize_t written = write(STDOUT_FILENO, signal_text + done, length - done);
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  _exit(128 + signal_number);
}

void catch_ending_signals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < STOP_SIGNAL_COUNT; ++i)
    sigaction(ending_signals[i], &action, &previous_actions[i]);
}

void release_ending_signals() {
  for (int i = 0; i < STOP_SIGNAL_COUNT; ++i) sigaction(ending_signals[i], &previous_actions[i], nullptr);
}

bool terminal_gone() {
  struct pollfd watch = {STDIN_FILENO, POLLIN, 0};
  return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// One cell: a code page 437 character in a rendition and colour pair. In a
// locale that is not UTF-8 the terminal's own line drawing stands in for
// the box glyphs, and a readable character for the others it cannot show.
void put_cell(int row, int col, uint8_t character, attr_t rendition, int pair) {
  if (!locale_form.utf8 && cp437_is_line_drawing(character)) {
    // The bottom right cell reports an error here too, and is drawn.
    mvwaddch(stdscr, row, col, line_drawing(character) | rendition | COLOR_PAIR(pair));
    return;
  }
  wchar_t text[2] = {static_cast<wchar_t>(locale_form.shown[character]), 0};
  cchar_t cell;
  setcchar(&cell, text, rendition, static_cast<short>(pair), nullptr);
  // The bottom right cell reports an error (the cursor cannot move on)
  // but is drawn all the same.
  mvwadd_wch(stdscr, row, col, &cell);
}

// The rows below the screen: the program's lines, the rest blank.
void draw_extra_rows() {
  size_t at = 0;
  for (int row = SCREEN_ROWS; row < LINES; ++row) {
    wmove(stdscr, row, 0);
    wclrtoeol(stdscr);
    int col = 0;
    while (at < extra_text.size() && extra_text[at] != '\n') {
      if (col < COLS) put_cell(row, col++, static_cast<uint8_t>(extra_text[at]), A_NORMAL, 0);
      ++at;
    }
    if (at < extra_text.size()) ++at;  // the line's end
  }
  extra_text_changed = false;
}

void show_cursor(int visibility) {
  if (visibility == shown_cursor) return;
  shown_cursor = visibility;
  curs_set(visibility);
}

bool take_pending(DecodedKey* key) {
  while (pending_count > 0) {
    DecodedKey decoded = decode_key(pending, pending_count, false);
    memmove(pending, pending + decoded.consumed, pending_count - decoded.consumed);
    pending_count -= decoded.consumed;
    if (decoded.kind != DECODED_NOTHING) {
      *key = decoded;
      return true;
    }
  }
  return false;
}

// An Esc came that ncurses did not match with a key of the terminal
// description: gather what follows at once and decode it ourselves.
DecodedKey finish_escape() {
  uint8_t bytes[PENDING_CAPACITY];
  size_t count = 0;
  bytes[count++] = PLAIN_ESC;
  DecodedKey decoded = decode_key(bytes, count, true);
  wtimeout(stdscr, 0);
  while (decoded.consumed == 0 && count < PENDING_CAPACITY) {
    wint_t next;
    int result = wget_wch(stdscr, &next);
    if (result == OK && next < 0x80) {
      bytes[count++] = static_cast<uint8_t>(next);
      decoded = decode_key(bytes, count, true);
      continue;
    }
    if (result != ERR) held_key_code = result == KEY_CODE_YES ? static_cast<int>(next) : -static_cast<int>(next);
    decoded = decode_key(bytes, count, false);
  }
  if (decoded.consumed == 0) decoded = decode_key(bytes, count, false);
  size_t rest = count - decoded.consumed;
  if (rest > PENDING_CAPACITY - pending_count) rest = PENDING_CAPACITY - pending_count;
  memcpy(pending + pending_count, bytes + decoded.consumed, rest);
  pending_count += rest;
  return decoded;
}

// A wide character typed: its code page 437 byte, if it has one.
DecodedKey key_from_character(wint_t character) {
  if (character < 0x80) {
    uint8_t byte = static_cast<uint8_t>(character);
    return decode_key(&byte, 1, false);
  }
  int byte = cp437_from_unicode(character);
  if (byte < 0) return {1, DECODED_NOTHING, 0};
  return {1, DECODED_PLAIN, byte};
}

}  // namespace

DecodedKey key_from_curses(int key_code) {
  if (key_code >= KEY_F(1) && key_code <= KEY_F(10)) return {1, DECODED_EXTENDED, SCAN_F1 + (key_code - KEY_F(1))};
  switch (key_code) {
    case KEY_HOME: case KEY_A1: return {1, DECODED_EXTENDED, SCAN_HOME};
    case KEY_UP: return {1, DECODED_EXTENDED, SCAN_UP};
    case KEY_PPAGE: case KEY_A3: return {1, DECODED_EXTENDED, SCAN_PGUP};
    case KEY_LEFT: return {1, DECODED_EXTENDED, SCAN_LEFT};
    case KEY_RIGHT: return {1, DECODED_EXTENDED, SCAN_RIGHT};
    case KEY_END: case KEY_C1: return {1, DECODED_EXTENDED, SCAN_END};
    case KEY_DOWN: return {1, DECODED_EXTENDED, SCAN_DOWN};
    case KEY_NPAGE: case KEY_C3: return {1, DECODED_EXTENDED, SCAN_PGDN};
    case KEY_IC: return {1, DECODED_EXTENDED, SCAN_INS};
    case KEY_DC: return {1, DECODED_EXTENDED, SCAN_DEL};
    case KEY_BTAB: return {1, DECODED_EXTENDED, SCAN_BACK_TAB};
    case KEY_BACKSPACE: return {1, DECODED_PLAIN, PLAIN_BACKSPACE};
    case KEY_ENTER: return {1, DECODED_PLAIN, PLAIN_ENTER};
    default: return {1, DECODED_NOTHING, 0};
  }
}

bool presenter_start() {
  if (running) return true;
  if (!terminal_can_show_screen(nullptr, 0)) return false;
  setlocale(LC_ALL, "");
  // The terminal is written in the user's own encoding.
  cp437_locale_build(&locale_form);
  locale_form_built = true;
  terminal_screen = newterm(nullptr, stdout, stdin);
  if (terminal_screen == nullptr) return false;
  set_term(terminal_screen);
  cbreak();  // not raw: Ctrl-C still raises SIGINT
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  set_escdelay(ESCAPE_DELAY_MS);
  set_up_colours();
  shown_cursor = -1;
  drawn_valid = false;
  pending_count = 0;
  held_key_code = 0;
  read_ahead.held = false;
  terminal_lost = false;
  short_notice_due = true;
  running = true;
  catch_ending_signals();
  return true;
}

void presenter_draw() {
  if (!running) return;
  bool mono_mode = video_mode() == 7;
  const uint8_t* memory = active_video_memory();
  int row, col;
  video_cursor(&row, &col);
  if (drawn_valid && !extra_text_changed && !notes_changed && drawn_mode == video_mode() && drawn_row == row &&
      drawn_col == col && memcmp(drawn_memory, memory, VIDEO_BYTES) == 0) {
    return;
  }
  if (terminal_too_small()) {
    drawn_valid = false;
    werase(stdscr);
    mvwaddstr(stdscr, 0, 0, "Please make the terminal at least 80 x 25.");
    show_cursor(0);
    wrefresh(stdscr);
    return;
  }
  // On a terminal one row short, the screen's rows below the one left out
  // move up a row.
  const int left_out = terminal_one_row_short() ? row_left_out(memory, row) : -1;
  auto shown_row = [left_out](int screen_row) {
    return left_out >= 0 && screen_row > left_out ? screen_row - 1 : screen_row;
  };
  for (int cell_row = 0; cell_row < SCREEN_ROWS; ++cell_row) {
    if (cell_row == left_out) continue;
    for (int cell_col = 0; cell_col < SCREEN_COLS; ++cell_col) {
      uint8_t character = memory[cell_row * 160 + cell_col * 2];
      CellStyle style = cell_style(memory[cell_row * 160 + cell_col * 2 + 1], mono_mode, colour_count);
      attr_t rendition = A_NORMAL;
      if (style.bold) rendition |= A_BOLD;
      if (style.underline) rendition |= A_UNDERLINE;
      if (style.reverse) rendition |= A_REVERSE;
      put_cell(shown_row(cell_row), cell_col, style.hidden ? 0x20 : character, rendition,
               pair_for(style));
    }
  }
  for (const Note& note : notes) {
    if (note.row == left_out || !note_shown(note, memory)) continue;
    for (size_t i = 0; i < note.text.size() && note.col + static_cast<int>(i) < SCREEN_COLS; ++i) {
      put_cell(shown_row(note.row), note.col + static_cast<int>(i),
               static_cast<uint8_t>(note.text[i]), A_NORMAL, 0);
    }
  }
  notes_changed = false;
  if (left_out >= 0 && short_notice_due) {
    // On a blank row that shows, else over the last row until a key comes.
    int notice_row = SCREEN_ROWS - 1;
    for (int r = SCREEN_ROWS - 1; r >= 0; --r) {
      if (r != left_out && r != row && row_blank(memory, r) && !row_has_note(memory, r)) {
        notice_row = r;
        break;
      }
    }
    wmove(stdscr, shown_row(notice_row), 0);
    wclrtoeol(stdscr);
    for (int i = 0; SHORT_NOTICE[i] != '\0' && i < COLS; ++i) {
      put_cell(shown_row(notice_row), i, static_cast<uint8_t>(SHORT_NOTICE[i]), A_BOLD, 0);
    }
  }
  draw_extra_rows();
  if (row >= 0 && row < SCREEN_ROWS && col >= 0 && col < SCREEN_COLS) {
    wmove(stdscr, shown_row(row), col);
    show_cursor(1);
  } else {
    show_cursor(0);
  }
  wrefresh(stdscr);
  memcpy(drawn_memory, memory, VIDEO_BYTES);
  drawn_mode = video_mode();
  drawn_row = row;
  drawn_col = col;
  drawn_valid = true;
}

namespace {

// The next key as the terminal sends it, whatever the terminal's size.
int next_key(DecodedKey* key, int timeout_ms) {
  int failures = 0;
  for (;;) {
    if (take_pending(key)) return 1;
    if (held_key_code != 0) {
      int code = held_key_code;
      held_key_code = 0;
      DecodedKey decoded = code > 0 ? key_from_curses(code) : key_from_character(static_cast<wint_t>(-code));
      if (decoded.kind != DECODED_NOTHING) {
        *key = decoded;
        return 1;
      }
      continue;
    }
    wtimeout(stdscr, timeout_ms);
    wint_t character;
    int result = wget_wch(stdscr, &character);
    if (result == ERR) {
      if (terminal_gone()) return -1;
      if (timeout_ms >= 0) return 0;
      // Interrupted waits end in ERR too; only an endless run of them means
      // the terminal is lost.
      if (++failures > 1000) return -1;
      continue;
    }
    failures = 0;
    DecodedKey decoded;
    if (result == KEY_CODE_YES) {
      if (character == KEY_RESIZE) {
        clearok(curscr, TRUE);
        drawn_valid = false;
        presenter_draw();
        if (timeout_ms >= 0) return 0;
        continue;
      }
      decoded = key_from_curses(static_cast<int>(character));
    } else if (character == PLAIN_ESC) {
      decoded = finish_escape();
    } else {
      decoded = key_from_character(character);
    }
    if (decoded.kind != DECODED_NOTHING) {
      *key = decoded;
      return 1;
    }
  }
}

// Waits for the next key the sysop can see the effect of, after showing the
// screen.
KeyFetch fetch_key(DecodedKey* key, int timeout_ms) {
  if (!running || terminal_lost) return FETCH_END;
  presenter_draw();
  for (;;) {
    const int result = next_key(key, timeout_ms);
    if (result < 0) {
      terminal_lost = true;
      return FETCH_END;
    }
    if (result == 0) return FETCH_NONE;
    if (!terminal_too_small()) {
      if (short_notice_due && terminal_one_row_short()) {
        short_notice_due = false;
        drawn_valid = false;  // the notice goes at the next draw
      }
      return FETCH_KEY;
    }
    // The sysop cannot see what a key would do while the screen is replaced
    // by the request to enlarge the terminal: every key is dropped (Ctrl-C
    // is a signal, not a key, and still ends the program).
    if (timeout_ms >= 0) return FETCH_NONE;
  }
}

KeyFetch terminal_next_key(DecodedKey* key, int timeout_ms) {
  return read_ahead_next(&read_ahead, fetch_key, key, timeout_ms);
}

KeyFetch terminal_key_ready(int timeout_ms) { return read_ahead_ready(&read_ahead, fetch_key, timeout_ms); }

// Lines are typed key by key, echoed on the screen by the console.
int terminal_read_line(char*, size_t) { return LINE_BY_KEYS; }

int terminal_extra_rows() {
  if (!running || LINES <= SCREEN_ROWS || COLS < SCREEN_COLS) return 0;
  return LINES - SCREEN_ROWS;
}

}  // namespace

const ConsoleDevice terminal_console = {terminal_next_key, terminal_key_ready, terminal_read_line,
                                        stream_write, terminal_extra_rows};

void presenter_stop() {
  if (!running) return;
  running = false;
  show_cursor(1);
  endwin();
  release_ending_signals();
  delscreen(terminal_screen);
  terminal_screen = nullptr;
}

bool terminal_has_colours() {
  if (colours_refused()) return false;
  if (running) return colour_count > 0 || has_colors();
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return true;
  int colours = tigetnum(const_cast<char*>("colors"));
  del_curterm(cur_term);
  return colours >= 8;
}

const Cp437Locale& terminal_text_form() { return locale_form_built ? locale_form : cp437_utf8(); }

bool terminal_can_show_screen(char* why, size_t why_size) {
  const char* type = getenv("TERM");
  bool can = false;
  if (type == nullptr || type[0] == '\0') {
    if (why_size > 0) snprintf(why, why_size, "TERM is not set, so the screen cannot be shown");
  } else {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
      if (why_size > 0) {
        snprintf(why, why_size, "the terminal type \"%s\" is not known here, so the screen cannot be shown", type);
      }
    } else {
      const char* move = tigetstr(const_cast<char*>("cup"));
      can = move != nullptr && move != reinterpret_cast<const char*>(-1);
      if (!can && why_size > 0) {
        snprintf(why, why_size, "the terminal type \"%s\" cannot move the cursor, which the screen needs", type);
      }
      del_curterm(cur_term);
    }
  }
  return can;
}

void screen_set_extra_text(const char* text) {
  if (text == nullptr) text = "";
  if (extra_text == text) return;
  extra_text = text;
  extra_text_changed = true;
}

const char* screen_extra_text() { return extra_text.c_str(); }

void screen_set_note(int slot, int row, int col, const char* text, bool with_rows_below) {
  if (slot < 0 || slot >= SCREEN_NOTE_SLOTS) return;
  if (text == nullptr) text = "";
  Note& note = notes[slot];
  if (note.text == text && note.row == row && note.col == col &&
      note.with_rows_below == with_rows_below) {
    return;
  }
  note.row = row;
  note.col = col;
  note.text = text;
  note.with_rows_below = with_rows_below;
  notes_changed = true;
}

const char* screen_note(int slot, int* row, int* col) {
  if (slot < 0 || slot >= SCREEN_NOTE_SLOTS) return "";
  if (row != nullptr) *row = notes[slot].row;
  if (col != nullptr) *col = notes[slot].col;
  return notes[slot].text.c_str();
}
