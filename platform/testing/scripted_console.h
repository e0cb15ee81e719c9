// A scripted console for tests: keys and lines queued for the program, and
// a colour adapter whatever terminal the test runs in.
#pragma once

#include <string>
#include <vector>

#include "platform/platform_testing.h"

// A key in a script: plain codes as they are, extended keys as ext(scan).
constexpr int EXTENDED_KEY = 0x1000;
constexpr int ext(int scan) { return EXTENDED_KEY + scan; }

// Starts a script with a colour adapter (initial video mode bits 10b); ends
// it again on destruction.
struct ScriptedConsole {
  ScriptedConsole() {
    console_script_begin();
    bda_set_equipment_word(0x0020);
  }
  ~ScriptedConsole() { console_script_end(); }
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;
};

// Queues keys written as above: an extended key as 0 and its scan code.
inline void queue_keys(const std::vector<int>& keys) {
  for (int key : keys) {
    if (key >= EXTENDED_KEY) {
      console_script_extended(key - EXTENDED_KEY);
    } else {
      console_script_key(key);
    }
  }
}

// Queues every byte of `text` as a key.
inline void queue_text(const std::string& text) {
  for (unsigned char c : text) console_script_key(c);
}
