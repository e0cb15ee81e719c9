// Fixed text slots of file records.
#include "platform/platform.h"

size_t slot_length(const uint8_t* slot, size_t size) {
  size_t length = 0;
  while (length < size && slot[length] != 0) ++length;
  return length;
}

void slot_copy(uint8_t* slot, size_t size, const char* text) {
  size_t length = 0;
  while (length + 1 < size && text[length] != '\0') {
    slot[length] = static_cast<uint8_t>(text[length]);
    ++length;
  }
  slot[length] = 0;
}
