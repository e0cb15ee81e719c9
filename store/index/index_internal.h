// Inside the index library: the shared records, the on-disk layout of header
// and node blocks, and the node primitives on which search, insertion and
// deletion are built. Not for use outside store/index.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "store/cache/cache.h"
#include "store/index/error_sites.h"
#include "store/index/index.h"
#include "store/index/index_format.h"

// ---------------------------------------------------------------------------
// Shared records.

struct IndexHeader {
  uint16_t node_size;
  uint32_t root;
  uint32_t last_block;
  uint32_t first_leaf;
  uint32_t last_leaf;
  uint32_t free_head;
  uint16_t height;
  uint16_t check_word;
  bool operator==(const IndexHeader&) const = default;
};

struct IndexFile {
  IndexHeader header;     // the authority for the tree's shape while open
  // The header as this process last read it from block 0 or wrote it there,
  // as fields and as the bytes of block 0. The header is dirty exactly when
  // `header` differs from `synced`: only then does a flush write block 0,
  // so that a process that changed nothing never puts back an old header
  // over one that another process wrote meanwhile.
  IndexHeader synced;
  uint8_t synced_bytes[HEADER_BYTES_USED];  // the used part of block 0
  IndexFile* link;        // file registry, newest first
  int16_t open_count;
  CachedFile* attachment;
  bool read_only;         // attached for reading only
  char* name;             // the path as the opener gave it
};

struct IndexCursor {
  int16_t state;   // IX_OK on an entry, IX_BEFORE_FIRST or IX_AFTER_LAST
  uint32_t leaf;   // 0xFFFFFFFF when not on an entry
  int16_t slot;    // -1 when not on an entry
};

struct IndexHandle {
  IndexHandle* link;  // handle registry, newest first
  IndexFile* file;
  KeyCompareFn compare;
  IndexCursor cursor;
  bool read_only;     // insertion and deletion through it are refused
};

// Library state (process-wide).
struct IndexLibrary {
  BlockPool* pool;
  int16_t block_size;
  int16_t buffer_count;
  IndexHandle* handles;
  IndexFile* files;
};
extern IndexLibrary index_library;

// The entry being inserted, as every insertion step receives it.
struct NewEntry {
  const uint8_t* key;
  uint16_t key_length;
  int32_t record_position;
  int16_t duplicates;
  uint32_t child;  // only for an entry going into a branch node
};

// ---------------------------------------------------------------------------
// Block layout (index_format.h): the fields of a pinned node.

inline uint32_t node_child0(const uint8_t* n) { return load_u32(n + NODE_CHILD0); }
inline uint32_t node_prev(const uint8_t* n) { return load_u32(n + NODE_PREV); }
inline uint32_t node_next(const uint8_t* n) { return load_u32(n + NODE_NEXT); }
inline int16_t node_count(const uint8_t* n) { return load_s16(n + NODE_COUNT); }
inline uint16_t node_key_start(const uint8_t* n) { return load_u16(n + NODE_KEY_START); }
inline bool node_is_leaf(const uint8_t* n) { return node_child0(n) == LEAF_MARK; }
inline int node_entry_bytes(const uint8_t* n) {
  return node_is_leaf(n) ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
}
inline uint8_t* node_entry(uint8_t* n, int slot) {
  return n + NODE_HEADER_BYTES + slot * node_entry_bytes(n);
}
inline const uint8_t* node_entry(const uint8_t* n, int slot) {
  return n + NODE_HEADER_BYTES + slot * node_entry_bytes(n);
}
inline uint16_t entry_key_offset(const uint8_t* n, int slot) {
  return load_u16(node_entry(n, slot) + ENTRY_KEY_OFFSET);
}
inline uint16_t entry_key_length(const uint8_t* n, int slot) {
  return load_u16(node_entry(n, slot) + ENTRY_KEY_LENGTH);
}
inline int32_t entry_record(const uint8_t* n, int slot) {
  return load_s32(node_entry(n, slot) + ENTRY_RECORD);
}
inline uint32_t entry_child(const uint8_t* n, int slot) {  // branch nodes only
  return load_u32(node_entry(n, slot) + ENTRY_CHILD);
}
inline const uint8_t* entry_key(const uint8_t* n, int slot) {
  return n + entry_key_offset(n, slot);
}
// The child at slot -1 (child0) or at an entry.
inline uint32_t branch_child_at(const uint8_t* n, int slot) {
  return slot < 0 ? node_child0(n) : entry_child(n, slot);
}

// ---------------------------------------------------------------------------
// Pinning nodes. A node is checked every time it is pinned for use: count,
// key start, every key offset and length within the block and the key area,
// and child and link block numbers within 1..last block. A node that fails
// the check is released and reported as error 20 (damaged) at `site`.

// cache_get of a node block, checked. Null on failure with index_error 6
// (or 20) and index_error_site = site. Block 0 or beyond the last block is
// damage (20). child0 may be 0 (a free block, or a branch without a child:
// the caller decides); every other link is 0 or within 1..last block, and
// every branch entry's child within 1..last block.
uint8_t* node_pin(IndexHandle* handle, uint32_t block, int16_t site);
// 1 when the node's layout is sound for this file, else 0.
int node_layout_sound(const IndexFile* file, const uint8_t* node);

// The lighter check for readers that touch only the fixed fields and single
// entries (stepping, reading under the cursor, field reads): child0, prev,
// next, count and key start as node_pin checks them, but no entry. Such a
// reader checks each entry it uses with entry_key_sound (and a child it
// follows with block_in_file). O(1) per pin.
uint8_t* node_pin_header(IndexHandle* handle, uint32_t block, int16_t site);
int node_header_sound(const IndexFile* file, const uint8_t* node);
// The key of entry `slot` lies inside the node's key area.
// REQUIRES: node_header_sound and 0 <= slot < count.
inline bool entry_key_sound(const IndexFile* file, const uint8_t* node, int slot);
// A block number that may name a node of this file: 1..last block.
inline bool block_in_file(const IndexFile* file, uint32_t block);

// A walk down the tree that takes more levels than this met a loop: every
// descent (search, insertion, deletion, node_leftmost_leaf) gives up there
// with error 20.
constexpr int MAX_TREE_DEPTH = 64;
// cache_release / cache_put (dirty, deferred) with the error words set on
// failure (9 or 8 at site).
int16_t node_unpin(IndexHandle* handle, uint8_t* node, int16_t site);
int16_t node_put(IndexHandle* handle, uint8_t* node, int16_t site);
inline void node_set_error(int16_t error, int16_t site) {
  index_error = error;
  index_error_site = site;
}

// ---------------------------------------------------------------------------
// Node primitives. -1 means failure with the error words set.

int16_t entry_compare(IndexHandle* handle, const uint8_t* key_a, uint16_t length_a,
                      int32_t record_a, const uint8_t* key_b, uint16_t length_b,
                      int32_t record_b);
// 0: slot holds an equal entry; -1: slot holds the first greater entry;
// 1: the triple is above every entry and slot = count.
// REQUIRES: the node passed node_pin's check.
int16_t node_search(IndexHandle* handle, const uint8_t* key, uint16_t length,
                    int32_t record_position, const uint8_t* node, int16_t* slot);
// node_search for a node that passed only node_pin_header's check: each
// entry it looks at is checked first; -2 (nothing else set) when one is bad.
int16_t node_search_checked(IndexHandle* handle, const uint8_t* key, uint16_t length,
                            int32_t record_position, const uint8_t* node, int16_t* slot);
// The child to descend into and the slot whose child it is (-1 for child0).
// Returns the child block, or 0 on failure.
uint32_t node_child_for(IndexHandle* handle, const uint8_t* key, uint16_t length,
                        int32_t record_position, uint32_t branch, int16_t* slot);
// The leaf reached by following child0 links; 0 on failure.
uint32_t node_leftmost_leaf(IndexHandle* handle, uint32_t block);
// Field reads of a block (pinned with node_pin_header, read, released):
// false on failure, with the error words naming `site` and the out-parameter
// left as it was.
bool node_get_child0(IndexHandle* handle, uint32_t block, uint32_t* child0,
                     int16_t site = SITE_GET_CHILD0);
bool node_get_next(IndexHandle* handle, uint32_t block, uint32_t* next,
                   int16_t site = SITE_GET_NEXT);
bool node_get_count(IndexHandle* handle, uint32_t block, int16_t* count,
                    int16_t site = SITE_GET_COUNT);
int16_t node_set_next(IndexHandle* handle, uint32_t block, uint32_t value);
int16_t node_set_prev(IndexHandle* handle, uint32_t block, uint32_t value);
void node_init_leaf(IndexHandle* handle, uint8_t* node, uint32_t prev, uint32_t next);
void node_init_branch(IndexHandle* handle, uint8_t* node, uint32_t child0, uint32_t prev,
                      uint32_t next);
int node_used_bytes(IndexHandle* handle, const uint8_t* node);
// Bytes taken by entries s..t (s raised to 0; 0 when t < s).
int node_range_bytes(const uint8_t* node, int s, int t);
// 1 when entries s..t plus the new entry at slot would fit in one node.
int node_range_fits(IndexHandle* handle, const NewEntry* entry, const uint8_t* node,
                    int slot, int s, int t);
int key_matches_entry(IndexHandle* handle, const uint8_t* key, uint16_t length,
                      const uint8_t* node, int slot);
int entries_match(IndexHandle* handle, const uint8_t* node_a, int slot_a,
                  const uint8_t* node_b, int slot_b);
// The leftmost leaf under `child`, pinned (header checked), whose entry 0 is
// the smallest entry of that subtree. Null on failure: error 6 or 20 at
// `site`, or the walk's own words (SITE_SUBTREE_MIN).
uint8_t* node_pin_subtree_min(IndexHandle* handle, uint32_t child, int16_t site);
// entry_compare of the entry against entry 0 of the leftmost leaf under
// child0; -1 when the node's count is -1. Failure: returns -2 with the
// error words set (SITE_SUBTREE_MIN).
int16_t compare_with_subtree_min(IndexHandle* handle, const NewEntry* entry,
                                 const uint8_t* branch);
// REQUIRES: the entry fits; its key bytes do not lie inside `node`.
// 1, or -1 (slot -1 reads the leftmost leaf, SITE_INSERT_NODE; a node whose
// layout leaves no room after all, or a slot outside -1..count, is damage:
// 20).
int16_t node_insert_entry(IndexHandle* handle, const NewEntry* entry, uint8_t* node, int slot);
void node_remove_entry(IndexHandle* handle, uint8_t* node, int slot);
// A pinned zero-filled (new) or recycled block; null on failure (SITE_ALLOC).
uint8_t* node_alloc(IndexHandle* handle, uint32_t* block);
// Unlinks the node from its level and puts it on the free chain. 1 or -1.
// The caller puts the node back dirty afterwards.
int16_t node_free(IndexHandle* handle, uint32_t block, uint8_t* node);

// Header transfer (block 0).
int16_t header_read(IndexHandle* handle);    // SITE_HEADER_READ
int16_t header_write(IndexHandle* handle);   // SITE_HEADER_WRITE
int16_t header_create(IndexHandle* handle);  // SITE_HEADER_CREATE

// Handle checks shared by every public operation: 1, or -1 with error 15 or
// 14 at SITE_HANDLE_CHECK. The operation is the one index_last_op names
// (every public operation sets it before the check): an insertion or a
// deletion through a read-only handle is refused with error 22 at
// SITE_HANDLE_CHECK, before anything is read or changed.
int16_t index_check_handle(IndexHandle* handle);

static_assert(sizeof(IndexFile::synced_bytes) == HEADER_BYTES_USED);

// ---------------------------------------------------------------------------
// Inline checks declared above.

inline bool block_in_file(const IndexFile* file, uint32_t block) {
  return block != 0 && block <= file->header.last_block;
}
inline bool entry_key_sound(const IndexFile* file, const uint8_t* node, int slot) {
  const uint8_t* entry = node_entry(node, slot);
  uint32_t offset = load_u16(entry + ENTRY_KEY_OFFSET);
  uint32_t length = load_u16(entry + ENTRY_KEY_LENGTH);
  return offset >= node_key_start(node) && offset + length <= file->header.node_size;
}
