// The console on standard input and output when no terminal shows the
// screen (a file, a pipe, or a terminal before and after the full screen):
// keys decoded from the bytes of standard input, escape sequences included,
// lines read from the stream as DOS read them, and output written as it is.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <string>

#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/session.h"

namespace {

// How long the rest of an escape sequence may take to arrive on a plain
// input stream before the Esc counts as a key of its own.
constexpr int ESCAPE_WAIT_MS = 25;

// Standard input bytes not yet used.
std::string input_bytes;
size_t input_used = 0;
bool input_at_eof = false;
KeyReadAhead read_ahead;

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
KeyFetch fetch_key(DecodedKey* key, int timeout_ms) {
  // What was written so far is seen before the program waits for a key.
  stream_flush();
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

KeyFetch next_key(DecodedKey* key, int timeout_ms) {
  return read_ahead_next(&read_ahead, fetch_key, key, timeout_ms);
}

KeyFetch key_ready(int timeout_ms) { return read_ahead_ready(&read_ahead, fetch_key, timeout_ms); }

// Line input straight from the standard input stream, as DOS read it from
// a file or pipe (or from a terminal in its own line mode).
int read_line(char* buffer, size_t size) {
  if (read_ahead.held) {  // a key read ahead belongs to this line
    read_ahead.held = false;
    if (read_ahead.key.kind == DECODED_PLAIN) {
      char byte = static_cast<char>(read_ahead.key.code == PLAIN_ENTER ? '\n' : read_ahead.key.code);
      input_bytes.insert(input_used, 1, byte);
    }
  }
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
  return got_any ? static_cast<int>(length) : -1;
}

// Whether standard output is a terminal, asked once per filling of the
// stdout buffer instead of once per write: while the buffer holds bytes
// written since the last answer, standard output cannot have been moved
// (moving it without a flush would send those bytes astray).
bool output_is_terminal_cached() {
  static bool known = false;
  static bool terminal = false;
  if (!known || __fpending(stdout) == 0) {
    terminal = isatty(STDOUT_FILENO) == 1;
    known = true;
  }
  return terminal;
}

int no_extra_rows() { return 0; }

// Why standard output could not take what was written: the error of the
// first write or flush that failed, 0 while none has. Once one has failed
// nothing more is written, so that what went out is a whole beginning of
// the output and never one with a hole in it.
int output_error = 0;
bool output_closed = false;

void put_out(const char* bytes, size_t length) {
  if (output_error != 0 || output_closed || length == 0) return;
  errno = 0;
  if (fwrite(bytes, 1, length, stdout) != length || ferror(stdout)) stream_output_failed(errno);
}

}  // namespace

int stream_output_error() { return output_error; }

void stream_output_failed(int error_number) {
  if (output_error != 0) return;
  // A C stream that failed without an error number had nowhere to write.
  output_error = error_number != 0 ? error_number : EIO;
  // What the stream still holds would otherwise go out at exit, after the
  // bytes that were lost.
  if (!output_closed) __fpurge(stdout);
}

bool stream_flush() {
  if (output_error != 0 || output_closed) return output_error == 0;
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) stream_output_failed(errno);
  return output_error == 0;
}

int stream_close() {
  if (output_closed) return output_error;
  if (output_error == 0) {
    const bool pending = __fpending(stdout) > 0;
    errno = 0;
    const bool failed = fflush(stdout) != 0 || ferror(stdout);
    // Standard output closed before the program began is no failure when
    // nothing was ever written to it.
    if (failed && !(errno == EBADF && !pending)) stream_output_failed(errno);
  }
  output_closed = true;
  errno = 0;
  if (fclose(stdout) != 0 && output_error == 0 && errno != EBADF) output_error = errno != 0 ? errno : EIO;
  return output_error;
}

void stream_write(const char* bytes, size_t length, bool from_file) {
  if (!from_file || !output_is_terminal_cached()) {
    put_out(bytes, length);
    return;
  }
  // Stored text never reaches a terminal as a control sequence: each byte
  // is shown as its glyph.
  std::string text;
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    char glyph[4];
    text.append(glyph, utf8_encode(cp437_glyphs[static_cast<uint8_t>(bytes[i])], glyph));
  }
  put_out(text.data(), text.size());
}

const ConsoleDevice stream_console = {next_key, key_ready, read_line, stream_write, no_extra_rows};
