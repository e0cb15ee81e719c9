#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "store/record/record.h"

namespace {

size_t key_text_length(const char* text) { return strnlen(text, KEY_TEXT_BYTES); }

}  // namespace

bool record_walk_advance(RecordWalk* walk, const KeyBuffer& key) {
  size_t length = key_text_length(key.key_text);
  if (walk->started) {
    // Lengths count the terminator, as every key the record manager stores.
    int16_t order = default_key_compare(
        reinterpret_cast<const uint8_t*>(walk->key_text),
        static_cast<uint16_t>(std::strlen(walk->key_text) + 1),
        reinterpret_cast<const uint8_t*>(key.key_text), static_cast<uint16_t>(length + 1));
    bool after = order < 0 || (order == 0 && key.record_position > walk->record_position);
    if (!after) return false;
  }
  walk->started = true;
  std::memcpy(walk->key_text, key.key_text, length);
  walk->key_text[length] = '\0';
  walk->record_position = key.record_position;
  return true;
}

namespace {

void open_failure_text(const PositionBlock& block, const char* index_path,
                       const char* data_path, char* out, size_t size) {
  const char* reason = dos_error_text();
  if (block.index == nullptr) {
    if (index_error == IXE_CHECK_WORD || index_error == IXE_NODE_SIZE ||
        index_error == IXE_DAMAGED) {
      std::snprintf(out, size, "%s: not a usable index file (index error %d)", index_path,
                    index_error);
    } else if (reason[0] != '\0') {
      std::snprintf(out, size, "%s: cannot open: %s", index_path, reason);
    } else {
      std::snprintf(out, size, "%s: cannot open (index error %d)", index_path, index_error);
    }
  } else {
    std::snprintf(out, size, "%s: cannot open: %s", data_path,
                  reason[0] != '\0' ? reason : "unknown reason");
  }
}

}  // namespace

bool record_open_database(PositionBlock* block, int16_t buffer_count, const char* index_path,
                          const char* data_path, const char* program) {
  if (index_init(buffer_count, 0) != IX_OK) {
    console_error_printf("%s: cannot start the index library (index error %d)\n", program,
                         index_error);
    return false;
  }
  // record_call takes its paths as writable buffers.
  char index_text[256], data_text[256];
  std::snprintf(index_text, sizeof index_text, "%s", index_path);
  std::snprintf(data_text, sizeof data_text, "%s", data_path);
  int16_t length = 0;
  *block = PositionBlock{};
  if (record_call(RM_OPEN, block, index_text, &length, data_text, 1) == 1) return true;
  char reason[160];
  open_failure_text(*block, index_path, data_path, reason, sizeof reason);
  console_error_printf("%s: %s\n", program, reason);
  KeyBuffer key{};
  record_call(RM_CLOSE, block, nullptr, &length, &key, 0);
  index_terminate();
  return false;
}
