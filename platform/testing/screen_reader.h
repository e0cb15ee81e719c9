// Reads of the emulated screen for tests: cells, texts and the cursor, from
// the colour adapter's memory unless a segment is given.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/platform.h"

inline uint8_t screen_char(int row, int col, uint16_t segment = SEGMENT_COLOUR) {
  return video_memory(segment)[row * 160 + col * 2];
}
inline uint8_t screen_attr(int row, int col, uint16_t segment = SEGMENT_COLOUR) {
  return video_memory(segment)[row * 160 + col * 2 + 1];
}

// `length` characters from (row, col).
inline std::string screen_text(int row, int col, int length, uint16_t segment = SEGMENT_COLOUR) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(screen_char(row, col + i, segment));
  return text;
}

// A whole row with its trailing blanks cut.
inline std::string screen_row(int row, uint16_t segment = SEGMENT_COLOUR) {
  std::string text = screen_text(row, 0, SCREEN_COLS, segment);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The cursor as (row, col).
inline std::pair<int, int> screen_cursor() {
  int row = 0;
  int col = 0;
  video_cursor(&row, &col);
  return {row, col};
}
