// The scripted console of tests: one queue of keys and lines that answers
// at once and never waits, and standard output captured instead of written.
#include <string.h>

#include <deque>
#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/session.h"

namespace {

struct ScriptItem {
  bool is_line;
  int key;
  std::string line;
  size_t taken;  // bytes of the line already read as keys
};

std::deque<ScriptItem> script;
std::string script_output;
int pretended_extra_rows = 0;

// The next item as a key: a key as it was queued (an extended key was
// queued as 0 and the scan code), a line byte by byte and then Enter.
KeyFetch next_key(DecodedKey* key, int) {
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

// A read never waits: it gives the next item or the end at once.
KeyFetch key_ready(int) { return FETCH_KEY; }

// A queued line whole (what its keys did not take yet); keys in front are
// typed into the line.
int read_line(char* buffer, size_t size) {
  if (script.empty()) return -1;
  ScriptItem& item = script.front();
  if (!item.is_line) return LINE_BY_KEYS;
  std::string text = item.line.substr(item.taken);
  script.pop_front();
  size_t length = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

void capture(const char* bytes, size_t length, bool) { script_output.append(bytes, length); }

int extra_rows() { return pretended_extra_rows; }

void clear_script() {
  script.clear();
  console_reset();
}

}  // namespace

const ConsoleDevice script_console = {next_key, key_ready, read_line, capture, extra_rows};

void console_script_begin() {
  // A test starts from a clean console and no full screen (ended quietly:
  // nothing is printed while scripting).
  session_script_begin(script_console);
  clear_script();
  script_output.clear();
  pretended_extra_rows = 0;
  screen_set_extra_text("");
  for (int slot = 0; slot < SCREEN_NOTE_SLOTS; ++slot) screen_set_note(slot, 0, 0, "", false);
}

void console_script_keys(const int* codes, size_t count) {
  for (size_t i = 0; i < count; ++i) script.push_back({false, codes[i], {}, 0});
}

void console_script_key(int code) { script.push_back({false, code, {}, 0}); }

void console_script_extended(int scan_code) {
  console_script_key(PLAIN_EXTENDED);
  console_script_key(scan_code);
}

void console_script_text(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) console_script_key(static_cast<uint8_t>(*p));
}

void console_script_line(const char* line) { script.push_back({true, 0, line, 0}); }

size_t console_script_pending() { return script.size(); }

void console_script_end() {
  session_script_end();
  clear_script();
}

const char* console_script_output() { return script_output.c_str(); }

void console_script_output_clear() { script_output.clear(); }

void console_script_extra_rows(int rows) { pretended_extra_rows = rows < 0 ? 0 : rows; }
