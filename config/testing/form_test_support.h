// Helpers for driving forms in tests: scripted keys, and reads of the
// emulated colour screen.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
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
};

inline void queue_keys(const std::vector<int>& keys) {
  for (int key : keys) {
    if (key >= EXTENDED_KEY) {
      console_script_extended(key - EXTENDED_KEY);
    } else {
      console_script_key(key);
    }
  }
}

inline void queue_text(const std::string& text) {
  for (unsigned char c : text) console_script_key(c);
}

inline uint8_t screen_char(int row, int col) {
  return video_memory(SEGMENT_COLOUR)[row * 160 + col * 2];
}
inline uint8_t screen_attr(int row, int col) {
  return video_memory(SEGMENT_COLOUR)[row * 160 + col * 2 + 1];
}

// `length` characters from (row, col).
inline std::string screen_text(int row, int col, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(screen_char(row, col + i));
  return text;
}

// The cursor as (row, col).
inline std::pair<int, int> screen_cursor() {
  int row = 0;
  int col = 0;
  video_cursor(&row, &col);
  return {row, col};
}
