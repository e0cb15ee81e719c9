// DOS console services: the key queue, line input with echo, and standard
// output, which goes onto the emulated screen while a full screen is active.
// Keys come from one of three sources: the test script, the terminal
// presenter, or the bytes of standard input when there is no terminal.
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/session.h"

namespace {

// How long the rest of an escape sequence may take to arrive on a plain
// input stream before the Esc counts as a key of its own.
constexpr int ESCAPE_WAIT_MS = 25;
// How long a "key available?" check waits before saying no, so that a
// program polling for a key does not spin the processor.
constexpr int AVAILABLE_WAIT_MS = 10;

struct ScriptItem {
  bool is_line;
  int key;
  std::string line;
  size_t taken;  // bytes of the line already read as keys
};

bool scripting = false;
std::deque<ScriptItem> script;
std::string script_output;

bool input_ended = false;
int second_read = -1;  // scan code of an extended key, for the next read

// A key read ahead by console_key_available.
bool have_lookahead = false;
DecodedKey lookahead;

// Standard input bytes not yet used.
std::string input_bytes;
size_t input_used = 0;
bool input_at_eof = false;

enum Fetch { FETCH_KEY = 1, FETCH_NONE = 0, FETCH_END = -1 };

bool readable_within(int timeout_ms) {
  struct pollfd watch = {STDIN_FILENO, POLLIN, 0};
  int result;
  do {
    result = poll(&watch, 1, timeout_ms);
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

// Reads what standard input has (waiting when `wait`). False at its end.
bool read_more_input(bool wait) {
  if (input_at_eof) return false;
  if (!wait && !readable_within(0)) return true;
  if (input_used > 0 && input_used == input_bytes.size()) {
    input_bytes.clear();
    input_used = 0;
  }
  char chunk[4096];
  ssize_t got;
  do {
    got = read(STDIN_FILENO, chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    input_at_eof = true;
    return false;
  }
  input_bytes.append(chunk, static_cast<size_t>(got));
  return true;
}

size_t input_available() { return input_bytes.size() - input_used; }

const uint8_t* input_start() { return reinterpret_cast<const uint8_t*>(input_bytes.data()) + input_used; }

// The next key from standard input bytes.
Fetch fetch_stdin_key(DecodedKey* key, int timeout_ms) {
  for (;;) {
    if (input_available() > 0) {
      DecodedKey decoded = decode_key(input_start(), input_available(), !input_at_eof);
      if (decoded.consumed == 0) {
        // Inside an escape sequence: wait briefly for the rest.
        if (readable_within(ESCAPE_WAIT_MS) && read_more_input(true)) continue;
        decoded = decode_key(input_start(), input_available(), false);
      }
      input_used += decoded.consumed;
      if (decoded.kind == DECODED_NOTHING) continue;
      *key = decoded;
      return FETCH_KEY;
    }
    if (input_at_eof) return FETCH_END;
    if (timeout_ms >= 0 && !readable_within(timeout_ms)) return FETCH_NONE;
    read_more_input(true);
  }
}

// The next key of the script, as a plain code (extended keys were queued
// as 0 and the scan code).
Fetch fetch_script_key(DecodedKey* key) {
  while (!script.empty()) {
    ScriptItem& item = script.front();
    if (!item.is_line) {
      *key = {1, DECODED_PLAIN, item.key};
      script.pop_front();
      return FETCH_KEY;
    }
    if (item.taken < item.line.size()) {
      *key = {1, DECODED_PLAIN, static_cast<uint8_t>(item.line[item.taken++])};
      return FETCH_KEY;
    }
    script.pop_front();
    *key = {1, DECODED_PLAIN, PLAIN_ENTER};
    return FETCH_KEY;
  }
  return FETCH_END;
}

Fetch fetch_key(DecodedKey* key, int timeout_ms) {
  if (have_lookahead) {
    have_lookahead = false;
    *key = lookahead;
    return FETCH_KEY;
  }
  if (scripting) return fetch_script_key(key);
  if (presenter_running()) {
    presenter_draw();
    int result = presenter_read_key(key, timeout_ms);
    return result > 0 ? FETCH_KEY : result == 0 ? FETCH_NONE : FETCH_END;
  }
  console_flush();
  return fetch_stdin_key(key, timeout_ms);
}

void echo(const char* bytes, size_t length) {
  if (full_screen_active()) video_teletype(bytes, length);
}

// Line input key by key, with Backspace, echoed on the screen as it is
// typed. Used with the presenter and for scripted keys.
int edit_line(char* buffer, size_t size) {
  size_t length = 0;
  bool got_any = false;
  for (;;) {
    int code = console_read_key();
    if (code == CONSOLE_END) {
      if (!got_any) {
        buffer[0] = '\0';
        return -1;
      }
      break;
    }
    got_any = true;
    if (code == PLAIN_EXTENDED) {  // extended keys have no place in a line
      console_read_key();
      continue;
    }
    if (code == PLAIN_ENTER) {
      echo("\r\n", 2);
      break;
    }
    if (code == PLAIN_BACKSPACE) {
      if (length > 0) {
        --length;
        echo("\b \b", 3);
      }
      continue;
    }
    if (code < 32) continue;  // other control keys are not part of a line
    if (length + 1 < size) {  // a full line takes no more characters
      buffer[length++] = static_cast<char>(code);
      char shown = static_cast<char>(code);
      if (full_screen_active()) video_put_glyphs(&shown, 1);
    }
  }
  buffer[length] = '\0';
  return static_cast<int>(length);
}

// Line input straight from the standard input stream, as DOS read it from
// a file or pipe (or from a terminal in its own line mode).
int read_stream_line(char* buffer, size_t size) {
  size_t length = 0;
  bool got_any = false;
  for (;;) {
    if (input_available() == 0 && !read_more_input(true)) break;
    char byte = input_bytes[input_used++];
    got_any = true;
    if (byte == '\n') break;
    if (length + 1 < size) buffer[length++] = byte;
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;  // a line from DOS ends in CR LF
  buffer[length] = '\0';
  if (!got_any) {
    input_ended = true;
    return -1;
  }
  echo(buffer, length);
  echo("\r\n", 2);
  return static_cast<int>(length);
}

void write_stdout(const char* bytes, size_t length) {
  if (scripting) {
    script_output.append(bytes, length);
    return;
  }
  fwrite(bytes, 1, length, stdout);
}

void console_vprintf(const char* format, va_list args, int* result) {
  va_list again;
  va_copy(again, args);
  char small[512];
  int length = vsnprintf(small, sizeof small, format, args);
  if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
    console_write(small, static_cast<size_t>(length));
  } else if (length >= 0) {
    std::string large(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(large.data(), large.size(), format, again);
    console_write(large.data(), static_cast<size_t>(length));
  }
  va_end(again);
  *result = length;
}

}  // namespace

bool console_scripting() { return scripting; }

bool console_key_available() {
  if (second_read >= 0 || have_lookahead || input_ended || scripting) return true;
  // A check that must say "no" waits a moment first: callers loop on it.
  DecodedKey key;
  Fetch result = fetch_key(&key, AVAILABLE_WAIT_MS);
  if (result == FETCH_NONE) return false;
  if (result == FETCH_END) {
    input_ended = true;
    return true;
  }
  have_lookahead = true;
  lookahead = key;
  return true;
}

int console_read_key() {
  if (second_read >= 0) {
    int scan = second_read;
    second_read = -1;
    return scan;
  }
  if (input_ended && !have_lookahead && !(scripting && !script.empty())) return CONSOLE_END;
  DecodedKey key;
  if (fetch_key(&key, -1) != FETCH_KEY) {
    input_ended = true;
    return CONSOLE_END;
  }
  if (key.kind == DECODED_EXTENDED) {
    second_read = key.code;
    return 0;
  }
  return key.code;
}

bool console_input_ended() { return input_ended; }

int console_read_line(char* buffer, size_t size) {
  console_flush();
  second_read = -1;
  if (scripting) {
    if (script.empty()) {
      input_ended = true;
      buffer[0] = '\0';
      return -1;
    }
    ScriptItem& item = script.front();
    if (item.is_line) {
      std::string text = item.line.substr(item.taken);
      script.pop_front();
      size_t length = text.size() < size - 1 ? text.size() : size - 1;
      memcpy(buffer, text.data(), length);
      buffer[length] = '\0';
      echo(buffer, length);
      echo("\r\n", 2);
      return static_cast<int>(length);
    }
    return edit_line(buffer, size);
  }
  if (presenter_running()) return edit_line(buffer, size);
  if (have_lookahead) {  // a key read ahead belongs to this line
    have_lookahead = false;
    if (lookahead.kind == DECODED_PLAIN) {
      char byte = static_cast<char>(lookahead.code == PLAIN_ENTER ? '\n' : lookahead.code);
      input_bytes.insert(input_used, 1, byte);
    }
  }
  return read_stream_line(buffer, size);
}

void console_write(const char* bytes, size_t length) {
  if (full_screen_active()) {
    video_teletype(bytes, length);
    return;
  }
  write_stdout(bytes, length);
}

int console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result;
  console_vprintf(format, args, &result);
  va_end(args);
  return result;
}

void console_flush() { fflush(stdout); }

namespace {

// Whether standard output is a terminal, asked once per filling of the
// stdout buffer instead of once per write: while the buffer holds bytes
// written since the last answer, standard output cannot have been moved
// (moving it without a flush would send those bytes astray).
bool output_is_terminal_cached() {
  static bool known = false;
  static bool terminal = false;
  if (!known || __fpending(stdout) == 0) {
    terminal = console_output_is_terminal();
    known = true;
  }
  return terminal;
}

}  // namespace

bool console_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void console_write_cp437(const char* bytes, size_t length) {
  if (full_screen_active()) {
    video_put_glyphs(bytes, length);
    return;
  }
  if (scripting || !output_is_terminal_cached()) {
    write_stdout(bytes, length);
    return;
  }
  std::string text;
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    char glyph[4];
    text.append(glyph, utf8_encode(cp437_glyphs[static_cast<uint8_t>(bytes[i])], glyph));
  }
  fwrite(text.data(), 1, text.size(), stdout);
}

int console_error_printf(const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  int result = vfprintf(stderr, format, args);
  va_end(args);
  fflush(stderr);
  return result < 0 ? -1 : result;
}

void console_script_begin() {
  // A test starts from a clean console and no full screen (ended quietly:
  // nothing is printed while scripting).
  scripting = true;
  screen_session_end();
  console_script_extra_rows(0);
  screen_set_extra_text("");
  script.clear();
  script_output.clear();
  input_ended = false;
  second_read = -1;
  have_lookahead = false;
}

void console_script_keys(const int* codes, size_t count) {
  for (size_t i = 0; i < count; ++i) script.push_back({false, codes[i], {}, 0});
}

void console_script_key(int code) { script.push_back({false, code, {}, 0}); }

void console_script_extended(int scan_code) {
  console_script_key(0);
  console_script_key(scan_code);
}

void console_script_text(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) console_script_key(static_cast<uint8_t>(*p));
}

void console_script_line(const char* line) { script.push_back({true, 0, line, 0}); }

size_t console_script_pending() { return script.size(); }

void console_script_end() {
  screen_session_end();
  scripting = false;
  script.clear();
  input_ended = false;
  second_read = -1;
  have_lookahead = false;
}

const char* console_script_output() { return script_output.c_str(); }

void console_script_output_clear() { script_output.clear(); }
