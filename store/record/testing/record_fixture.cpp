#include "store/record/testing/record_fixture.h"

#include <cstring>

#include "platform/platform.h"
#include "store/record/record.h"

bool fixture_write_database(const std::string& name, const std::vector<FixtureRecord>& records) {
  if (index_init(20, 0) != IX_OK) return false;
  std::string index_path = name + ".idx", data_path = name + ".dat";
  PositionBlock block{};
  KeyBuffer key{};
  int16_t length = 0;
  bool ok = record_call(RM_CREATE, &block, index_path.data(), &length, data_path.data(), 1) == 1;
  for (size_t i = 0; ok && i < records.size(); ++i) {
    std::memset(&key, 0, sizeof key);
    slot_copy(reinterpret_cast<uint8_t*>(key.key_text), KEY_TEXT_BYTES, records[i].key.c_str());
    std::vector<uint8_t> data = records[i].bytes;
    length = static_cast<int16_t>(data.size());
    ok = record_call(RM_INSERT, &block, data.data(), &length, &key, 0) == 1;
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  return index_terminate() == IX_OK && ok;
}

std::vector<std::vector<uint8_t>> fixture_read_database(const std::string& name,
                                                        int16_t buffer_bytes, bool* ok) {
  std::vector<std::vector<uint8_t>> out;
  bool opened = index_init(20, 0) == IX_OK;
  std::string index_path = name + ".idx", data_path = name + ".dat";
  PositionBlock block{};
  KeyBuffer key{};
  int16_t length = 0;
  opened = opened &&
           record_call(RM_OPEN, &block, index_path.data(), &length, data_path.data(), 1) == 1;
  std::vector<uint8_t> data(buffer_bytes);
  length = buffer_bytes;
  for (int16_t s = opened ? record_call(RM_GET_FIRST, &block, data.data(), &length, &key, 0) : 0;
       s == 1; s = record_call(RM_GET_NEXT, &block, data.data(), &length, &key, 0)) {
    out.emplace_back(data.begin(), data.begin() + length);
    length = buffer_bytes;
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  index_terminate();
  if (ok) *ok = opened;
  return out;
}
