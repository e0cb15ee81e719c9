// Fixed text slots of file records.
#include <cstring>

#include "platform/platform.h"

size_t slot_length(const uint8_t* slot, size_t size) {
  if (size == 0) return 0;
  const void* terminator = std::memchr(slot, 0, size);
  // A slot filled to its last byte has no terminator and counts whole.
  return terminator == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(terminator) - slot);
}

void slot_copy(uint8_t* slot, size_t size, const char* text) {
  size_t length = 0;
  while (length + 1 < size && text[length] != '\0') {
    slot[length] = static_cast<uint8_t>(text[length]);
    ++length;
  }
  // Bytes after the terminator keep their old values; a 4-byte slot takes "ABCDE" as "ABC".
  slot[length] = 0;
}
