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
  fflush(stdout);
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

}  // namespace

void stream_write(const char* bytes, size_t length, bool from_file) {
  if (!from_file || !output_is_terminal_cached()) {
    fwrite(bytes, 1, length, stdout);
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
  fwrite(text.data(), 1, text.size(), stdout);
}

const ConsoleDevice stream_console = {next_key, key_ready, read_line, stream_write, no_extra_rows};
