// How the parts of the platform layer reach one another. Each module calls
// only the ones listed before it here (the test seams of platform_testing.h
// sit on top and may call any):
//   video       the emulated adapter's memory, mode and cursor (a leaf, as
//               are the tables of cp437, colours and the key decoder);
//   files, safe writes, board file names;
//   the console devices: the script, standard input and output, and the
//               terminal presenter;
//   session     the owner of the full screen: whether one is active, the
//               exit hook, the adapter, and which console device is in use;
//   console     the DOS console services, over the device the session gives;
//   program     the command line, and the check that the terminal can show
//               the screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/keys.h"

// --- Emulated screen (video.cpp) -------------------------------------------

// Sets mode 3 or 7 and clears that mode's memory to blanks with attribute
// 07h, the cursor to the top left corner. False (nothing done) for any
// other mode.
bool video_set_mode(int mode);
// The video memory of the mode in use: B000h in mode 7, else B800h.
uint8_t* active_video_memory();
// Writes as the BIOS teletype does at the cursor: CR, LF (the C library's
// "\n", so it also returns to column 0), BS and Tab move the cursor, BEL is
// silent, every other byte takes a cell and keeps the cell's attribute; the
// line wraps after column 79 and the screen scrolls up at the bottom.
void video_teletype(const char* bytes, size_t length);
// As video_teletype, but every byte, control codes too, is a character.
void video_put_glyphs(const char* bytes, size_t length);
// The active screen as text in the form of `form` (cp437.h): one line per
// row with trailing blanks trimmed, trailing empty rows dropped. Writes at
// most `capacity` bytes and returns the count; allocates nothing, so a
// signal handler may call it. Every character takes at most 4 bytes.
constexpr size_t SCREEN_TEXT_CAPACITY = 25 * (80 * 4 + 1);
struct Cp437Locale;
size_t final_screen_text(char* out, size_t capacity, const Cp437Locale& form);

// --- Files (files.cpp) ------------------------------------------------------

struct stat;
// The dos_error_text of the next failure; both return -1.
int file_failure(int error_number);
int file_failure_text(const char* text);
// One counted operation of the fault seam: true when it is to fail (the
// reason is then set), false to go on.
bool file_fault_strikes();
// True when an existing file is an output written in place rather than
// replaced: a character device, or whatever this process's standard output
// or error is.
bool file_written_in_place(const struct stat& status);
// Creates `path` exclusively (it must not exist), private to its owner, as
// a tracked handle; with `text`, a text file. Not counted: the caller
// counts. Returns a handle, or -1 (errno and dos_error_text say why).
int file_create_private(const char* path, bool text);
// Closes a handle, dropping what its text buffer still holds.
void file_close_discarding(int handle);

// --- Safe writes (safe_write.cpp) --------------------------------------------

// Removes every temporary file of an unfinished safe write. Async-signal-
// safe: a handler of an ending signal calls it before the process ends.
void safe_write_remove_temporaries();

// --- Console devices -------------------------------------------------------

// What a console device answers when asked for a key.
enum KeyFetch {
  FETCH_END = -1,  // no key will ever come
  FETCH_NONE = 0,  // none came in the time given
  FETCH_KEY = 1,
};
// What read_line answers when the line is to be typed key by key, with the
// console's own line editing.
constexpr int LINE_BY_KEYS = -2;

// Where keys and lines come from, and where standard output goes while no
// full screen shows it. Three devices exist: the test script, the bytes of
// standard input with standard output, and the terminal presenter.
struct ConsoleDevice {
  // The next key: FETCH_KEY with it in *key, FETCH_NONE when none came
  // within `timeout_ms` (negative: wait as long as it takes), FETCH_END when
  // none ever will.
  KeyFetch (*next_key)(DecodedKey* key, int timeout_ms);
  // Whether next_key would give a key at once, waiting up to `timeout_ms`
  // for one; a key read to find out is kept for next_key.
  KeyFetch (*key_ready)(int timeout_ms);
  // One line (newline dropped, at most size - 1 bytes kept, terminator
  // written): its length; -1 at the end of input with nothing read; or
  // LINE_BY_KEYS. REQUIRES: size >= 1.
  int (*read_line)(char* buffer, size_t size);
  // Standard output while no full screen is active; with `from_file` the
  // bytes came from a data file (console_write_cp437).
  void (*write)(const char* bytes, size_t length, bool from_file);
  // How many rows the device shows below the 80x25 screen.
  int (*extra_rows)();
};

// A key read ahead to answer key_ready, handed out by the next next_key.
struct KeyReadAhead {
  bool held = false;
  DecodedKey key{};
};
inline KeyFetch read_ahead_ready(KeyReadAhead* ahead, KeyFetch (*fetch)(DecodedKey*, int),
                                 int timeout_ms) {
  if (ahead->held) return FETCH_KEY;
  const KeyFetch result = fetch(&ahead->key, timeout_ms);
  ahead->held = result == FETCH_KEY;
  return result;
}
inline KeyFetch read_ahead_next(KeyReadAhead* ahead, KeyFetch (*fetch)(DecodedKey*, int),
                                DecodedKey* key, int timeout_ms) {
  if (!ahead->held) return fetch(key, timeout_ms);
  ahead->held = false;
  *key = ahead->key;
  return FETCH_KEY;
}

// The script (console_script.cpp): the test seam's queue of keys and lines;
// output is captured.
extern const ConsoleDevice script_console;
// Standard input and output (console_stream.cpp), when no terminal shows
// the screen: keys decoded from the bytes, lines read from the stream.
extern const ConsoleDevice stream_console;
// Standard output as the stream device writes it, which the terminal
// device also uses once the full screen is over. Every write to standard
// output goes through here or stream_flush, which keep the first failure:
// from then on nothing more is written.
void stream_write(const char* bytes, size_t length, bool from_file);
// Hands what standard output holds to the system. False once any write to
// standard output has failed (this one or an earlier one).
bool stream_flush();
// The error number of the first write to standard output that failed; 0
// while none has.
int stream_output_error();
// Notes a failure of standard output; the first one noted is kept, and
// what the stream still holds is dropped.
void stream_output_failed(int error_number);
// Flushes and closes standard output, once: the close is where some file
// systems first report a failed write. Returns stream_output_error() then.
// Nothing is written to standard output after it.
int stream_close();
// The terminal presenter (terminal.cpp), while it shows the full screen.
extern const ConsoleDevice terminal_console;

// --- Terminal presenter (terminal.cpp) -------------------------------------

// Takes over the terminal with ncurses. False when it cannot (unknown
// terminal type); the program then runs as without a terminal.
bool presenter_start();
// Shows the active video memory, the cursor and the rows below the screen.
void presenter_draw();
// Gives the terminal back (endwin).
void presenter_stop();
// Whether the terminal on standard output can show colours, from its
// terminal description (or the running presenter). True when unknown;
// false when NO_COLOR is set (and not empty), as the user then asks.
bool terminal_has_colours();
// How the last screen is written when the full screen ends: in the form of
// the locale the presenter ran in, or UTF-8 when it never ran.
const Cp437Locale& terminal_text_form();
// Whether the terminal on standard output can show the full screen; when
// not, `why` (of `why_size` bytes, which may be 0) gets the reason in words:
// the terminal type is not set or not known, or it cannot move the cursor.
bool terminal_can_show_screen(char* why, size_t why_size);

// The DOS key for an ncurses key code (KEY_F(1), KEY_UP, KEY_BACKSPACE...);
// nothing for the codes the PC keyboard has no key for.
DecodedKey key_from_curses(int key_code);

// --- Session (session.cpp) ---------------------------------------------------

// True from the first bios_set_mode until screen_session_end.
bool full_screen_active();
// The console device in use: the script while one runs, the presenter
// while it shows the full screen, else standard input and output.
const ConsoleDevice& session_console();
// From now on keys come from `script` and nothing is drawn; a full screen
// that is active ends quietly first.
void session_script_begin(const ConsoleDevice& script);
// Back to the real console.
void session_script_end();

// --- Console (console.cpp) ----------------------------------------------------

// Forgets that input ended and any half-read extended key.
void console_reset();
