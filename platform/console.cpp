// DOS console services: keys in two reads for extended keys, line input
// with echo, and standard output, which goes onto the emulated screen while
// a full screen is active. Keys, lines and the output off the screen go
// through the console device that the session has in use.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/session.h"

namespace {

// How long a "key available?" check waits before saying no, so that a
// program polling for a key does not spin the processor.
constexpr int AVAILABLE_WAIT_MS = 10;

bool input_ended = false;
// Set once a message could not be written to standard error, where nothing
// more can be said about it.
bool error_stream_failed = false;
int second_read = -1;  // scan code of an extended key, for the next read

const ConsoleDevice& device() { return session_console(); }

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

void console_reset() {
  input_ended = false;
  second_read = -1;
}

bool console_key_available() {
  if (second_read >= 0 || input_ended) return true;
  // A check that must say "no" waits a moment first: callers loop on it.
  const KeyFetch result = device().key_ready(AVAILABLE_WAIT_MS);
  if (result == FETCH_END) input_ended = true;
  return result != FETCH_NONE;
}

int console_read_key() {
  if (second_read >= 0) {
    int scan = second_read;
    second_read = -1;
    return scan;
  }
  DecodedKey key;
  if (device().next_key(&key, -1) != FETCH_KEY) {
    input_ended = true;
    return CONSOLE_END;
  }
  if (key.kind == DECODED_EXTENDED) {
    second_read = key.code;
    return PLAIN_EXTENDED;
  }
  return key.code;
}

bool console_input_ended() { return input_ended; }

int console_read_line(char* buffer, size_t size) {
  console_flush();
  second_read = -1;
  const int length = device().read_line(buffer, size);
  if (length == LINE_BY_KEYS) return edit_line(buffer, size);
  if (length < 0) {
    input_ended = true;
    buffer[0] = '\0';
    return -1;
  }
  echo(buffer, static_cast<size_t>(length));
  echo("\r\n", 2);
  return length;
}

void console_write(const char* bytes, size_t length) {
  if (full_screen_active()) {
    video_teletype(bytes, length);
    return;
  }
  device().write(bytes, length, false);
}

int console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result;
  console_vprintf(format, args, &result);
  va_end(args);
  return result;
}

void console_flush() { stream_flush(); }

bool console_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void console_write_cp437(const char* bytes, size_t length) {
  if (full_screen_active()) {
    video_put_glyphs(bytes, length);
    return;
  }
  device().write(bytes, length, true);
}

int console_error_printf(const char* format, ...) {
  stream_flush();
  va_list args;
  va_start(args, format);
  int result = vfprintf(stderr, format, args);
  va_end(args);
  if (fflush(stderr) != 0) result = -1;
  if (result < 0) error_stream_failed = true;
  return result < 0 ? -1 : result;
}

bool console_output_failed() {
  return stream_output_error() != 0 || error_stream_failed || ferror(stderr) != 0;
}

int console_finish(const char* name, int status, int lost_status) {
  screen_session_end();
  const int error = stream_close();
  // A reader that stopped reading (a pipe into head) left on purpose.
  if (error != 0 && error != EPIPE)
    console_error_printf("%s: standard output: cannot be written: %s\n", name, strerror(error));
  if (fflush(stderr) != 0 || ferror(stderr) != 0) error_stream_failed = true;
  if (status == 0 && (error != 0 || error_stream_failed)) return lost_status;
  return status;
}
