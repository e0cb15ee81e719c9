// How the parts of the platform layer reach one another: the emulated
// screen, the console and the terminal presenter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/keys.h"

// --- Emulated screen (video.cpp) -------------------------------------------

// True from the first bios_set_mode until screen_session_end.
bool full_screen_active();
// The video memory of the mode in use: B000h in mode 7, else B800h.
uint8_t* active_video_memory();
// Writes as the BIOS teletype does at the cursor: CR, LF (the C library's
// "\n", so it also returns to column 0), BS and Tab move the cursor, BEL is
// silent, every other byte takes a cell and keeps the cell's attribute; the
// line wraps after column 79 and the screen scrolls up at the bottom.
void video_teletype(const char* bytes, size_t length);
// As video_teletype, but every byte, control codes too, is a character.
void video_put_glyphs(const char* bytes, size_t length);
// The active screen as UTF-8 text: one line per row with trailing blanks
// trimmed, trailing empty rows dropped. Writes at most `capacity` bytes and
// returns the count; allocates nothing, so a signal handler may call it.
// Every glyph takes at most 3 bytes of UTF-8.
constexpr size_t SCREEN_TEXT_CAPACITY = 25 * (80 * 3 + 1);
size_t final_screen_text(char* out, size_t capacity);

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

// --- Console (console.cpp) -------------------------------------------------

bool console_scripting();

// --- Terminal presenter (terminal.cpp) -------------------------------------

// Takes over the terminal with ncurses. False when it cannot (unknown
// terminal type); the program then runs as without a terminal.
bool presenter_start();
bool presenter_running();
// Shows the active video memory and the cursor.
void presenter_draw();
// Waits for the next key: 1 with a key in *key, 0 when none came within
// `timeout_ms` (negative: wait as long as it takes), -1 when the terminal
// has gone and no key will ever come.
int presenter_read_key(DecodedKey* key, int timeout_ms);
// Gives the terminal back (endwin).
void presenter_stop();
// Whether the terminal on standard output can show colours, from its
// terminal description (or the running presenter). True when unknown.
bool terminal_has_colours();

// The DOS key for an ncurses key code (KEY_F(1), KEY_UP, KEY_BACKSPACE...);
// nothing for the codes the PC keyboard has no key for.
DecodedKey key_from_curses(int key_code);
