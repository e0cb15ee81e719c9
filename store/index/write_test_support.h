// Test support for the write side of the index: a library session per test,
// direct looks at nodes, and the whole index read back through the cursor.
// Header-only; included by the *_test.cpp files of this folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "store/index/index.h"
#include "store/index/index_internal.h"
#include "store/index/testing/index_fixture.h"

namespace write_test {

// index_init on construction, index_terminate on destruction.
struct Library {
  explicit Library(int16_t buffers = 20, int16_t block_size = 512) {
    ok = index_init(buffers, block_size) == 1;
  }
  ~Library() { index_terminate(); }
  bool ok;
};

inline const uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

inline int16_t insert(IndexHandle* h, const std::string& key, int32_t record,
                      int16_t duplicates = 1) {
  return index_insert(h, bytes_of(key), static_cast<uint16_t>(key.size()), record, duplicates);
}

inline int16_t erase(IndexHandle* h, const std::string& key, int32_t record) {
  return index_delete(h, bytes_of(key), static_cast<uint16_t>(key.size()), record);
}

inline IndexHeader& header_of(IndexHandle* h) { return h->file->header; }

// A copy of a node block as it stands in the cache.
struct Node {
  std::vector<uint8_t> bytes;
  const uint8_t* data() const { return bytes.data(); }
  bool leaf() const { return node_is_leaf(data()); }
  int count() const { return node_count(data()); }
  uint32_t child0() const { return node_child0(data()); }
  uint32_t prev() const { return node_prev(data()); }
  uint32_t next() const { return node_next(data()); }
  int key_start() const { return node_key_start(data()); }
  std::string key(int slot) const {
    return std::string(reinterpret_cast<const char*>(entry_key(data(), slot)),
                       entry_key_length(data(), slot));
  }
  int32_t record(int slot) const { return entry_record(data(), slot); }
  uint32_t child(int slot) const { return entry_child(data(), slot); }
  int key_offset(int slot) const { return entry_key_offset(data(), slot); }
  int used_bytes(int node_size) const {
    const int c = count() < 0 ? 0 : count();
    return NODE_HEADER_BYTES + c * node_entry_bytes(data()) + (node_size - key_start());
  }
};

inline Node read_node(IndexHandle* h, uint32_t block) {
  Node n;
  const int size = h->file->header.node_size;
  uint8_t* data = cache_get(h->file->attachment, static_cast<int32_t>(block));
  if (data == nullptr) {
    ADD_FAILURE() << "block " << block << " could not be read";
    n.bytes.assign(static_cast<size_t>(size), 0);
    return n;
  }
  n.bytes.assign(data, data + size);
  cache_release(h->file->attachment, data);
  return n;
}

using Entry = std::pair<std::string, int32_t>;

// Entries of one leaf, in slot order.
inline std::vector<Entry> leaf_entries(const Node& n) {
  std::vector<Entry> out;
  for (int i = 0; i < n.count(); ++i) out.emplace_back(n.key(i), n.record(i));
  return out;
}

// The key under the cursor (keys in these tests hold no zero byte).
inline std::string current_key(IndexHandle* h) {
  std::vector<uint8_t> buffer(32768, 0);
  if (index_current_key(h, buffer.data(), 32767) != 1) return "<none>";
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// The whole index read forward and backward through the cursor.
inline std::vector<Entry> walk_forward(IndexHandle* h) {
  std::vector<Entry> out;
  int32_t record = 0;
  for (int16_t r = index_first(h, &record); r == 1; r = index_next(h, &record))
    out.emplace_back(current_key(h), record);
  return out;
}

inline std::vector<Entry> walk_backward(IndexHandle* h) {
  std::vector<Entry> out;
  int32_t record = 0;
  for (int16_t r = index_last(h, &record); r == 1; r = index_prev(h, &record))
    out.emplace_back(current_key(h), record);
  return std::vector<Entry>(out.rbegin(), out.rend());
}

// index_check, with the fault as the failure message.
inline ::testing::AssertionResult sound(IndexHandle* h) {
  IndexCheckReport report;
  const int16_t r = index_check(h, &report);
  if (r == 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "index_check " << r << ": " << report.fault;
}

// A fresh path for one test.
inline std::string temp_index(const std::string& name) {
  const std::string path = fixture_temp_path(name);
  std::remove(path.c_str());
  return path;
}

// A key of `length` bytes: `stem` then filler letters.
inline std::string padded(const std::string& stem, size_t length, char fill = 'x') {
  std::string s = stem;
  s.resize(length, fill);
  return s;
}

}  // namespace write_test
