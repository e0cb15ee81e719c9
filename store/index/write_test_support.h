// Test support for the write side of the index: a library session per test,
// direct looks at nodes, and the whole index read back through the cursor.
// Header-only; included by the *_test.cpp files of this folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "store/cache/cache_testing.h"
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

// Buffers of the library's pool that are pinned. Between operations there
// are none, whatever the last one met.
inline int pinned_buffers() {
  std::vector<CacheBufferView> views(256);
  const int n = cache_testing_buffers(index_library.pool, views.data(), 256);
  int pinned = 0;
  for (int i = 0; i < n && i < 256; ++i) pinned += views[static_cast<size_t>(i)].pin_count > 0;
  return pinned;
}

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

// A node block laid out from explicit numbers: the header fields, each
// entry's key offset, key and record (and child in a branch node), the key
// bytes at their offsets, and zero everywhere else.
struct LaidEntry {
  int offset;
  std::string key;
  int32_t record;
  uint32_t child = 0;
};
struct LaidNode {
  uint32_t child0;
  uint32_t prev;
  uint32_t next;
  int count;
  int key_start;
  std::vector<LaidEntry> entries;
};
// child0 of a leaf, as the file format gives it.
constexpr uint32_t LEAF_CHILD0 = 0xFFFFFFFFu;

inline std::vector<uint8_t> lay_out(int node_size, const LaidNode& n) {
  std::vector<uint8_t> b(static_cast<size_t>(node_size), 0);
  store_u32(b.data() + NODE_CHILD0, n.child0);
  store_u32(b.data() + NODE_PREV, n.prev);
  store_u32(b.data() + NODE_NEXT, n.next);
  store_u16(b.data() + NODE_COUNT, static_cast<uint16_t>(n.count));
  store_u16(b.data() + NODE_KEY_START, static_cast<uint16_t>(n.key_start));
  const int size = n.child0 == LEAF_CHILD0 ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
  for (size_t j = 0; j < n.entries.size(); ++j) {
    const LaidEntry& e = n.entries[j];
    uint8_t* at = b.data() + NODE_HEADER_BYTES + j * static_cast<size_t>(size);
    store_u16(at + ENTRY_KEY_OFFSET, static_cast<uint16_t>(e.offset));
    store_u16(at + ENTRY_KEY_LENGTH, static_cast<uint16_t>(e.key.size()));
    store_u32(at + ENTRY_RECORD, static_cast<uint32_t>(e.record));
    if (size == BRANCH_ENTRY_BYTES) store_u32(at + ENTRY_CHILD, e.child);
    for (size_t k = 0; k < e.key.size(); ++k)
      b[static_cast<size_t>(e.offset) + k] = static_cast<uint8_t>(e.key[k]);
  }
  return b;
}

// The whole block as it stands in the cache equals `expected`; a mismatch
// names the first differing byte.
inline ::testing::AssertionResult block_is(IndexHandle* h, uint32_t block,
                                           const std::vector<uint8_t>& expected) {
  const Node n = read_node(h, block);
  for (size_t i = 0; i < expected.size() && i < n.bytes.size(); ++i) {
    if (n.bytes[i] != expected[i])
      return ::testing::AssertionFailure()
             << "block " << block << " byte " << i << " is " << int{n.bytes[i]} << ", expected "
             << int{expected[i]};
  }
  if (n.bytes.size() != expected.size())
    return ::testing::AssertionFailure() << "block " << block << " has the wrong size";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult block_is(IndexHandle* h, uint32_t block, const LaidNode& n) {
  return block_is(h, block, lay_out(h->file->header.node_size, n));
}

// The 26 header bytes of block 0 in the file after a flush, with the check
// word given by the caller.
inline ::testing::AssertionResult header_bytes_are(IndexHandle* h, const std::string& path,
                                                   uint32_t root, uint32_t last_block,
                                                   uint32_t first_leaf, uint32_t last_leaf,
                                                   uint32_t free_head, uint16_t height,
                                                   uint16_t check_word) {
  if (index_flush(h) != 1) return ::testing::AssertionFailure() << "index_flush failed";
  const std::vector<uint8_t> file = fixture_read_file(path);
  if (file.size() < HEADER_BYTES_USED) return ::testing::AssertionFailure() << "file too short";
  std::vector<uint8_t> expected(HEADER_BYTES_USED, 0);
  store_u16(expected.data() + HDR_NODE_SIZE, h->file->header.node_size);
  store_u32(expected.data() + HDR_ROOT, root);
  store_u32(expected.data() + HDR_LAST_BLOCK, last_block);
  store_u32(expected.data() + HDR_FIRST_LEAF, first_leaf);
  store_u32(expected.data() + HDR_LAST_LEAF, last_leaf);
  store_u32(expected.data() + HDR_FREE_HEAD, free_head);
  store_u16(expected.data() + HDR_HEIGHT, height);
  store_u16(expected.data() + HDR_CHECK_WORD, check_word);
  for (size_t i = 0; i < expected.size(); ++i)
    if (file[i] != expected[i])
      return ::testing::AssertionFailure() << "header byte " << i << " is " << int{file[i]}
                                           << ", expected " << int{expected[i]};
  return ::testing::AssertionSuccess();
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
