// Node split: the node keeps its block and its lower entries, a new right
// neighbour takes the upper ones. The boundary is found by balancing bytes
// (keys vary in length and may share bytes), starting from the slot of the
// new entry and moving only towards the lighter side. Nothing goes into the
// parent here: the split reports WRITE_SPLIT and the parent's separator walk
// adds the new node's separator.
#include <cstdlib>
#include <cstring>

#include "store/index/index_internal.h"
#include "store/index/write_internal.h"

namespace {

// Makes the empty right neighbour of the node and links it into the level.
int16_t add_right_sibling(IndexHandle* handle, uint32_t block, uint8_t* node) {
  IndexHeader& header = handle->file->header;
  uint32_t sibling_block;
  uint8_t* sibling = node_alloc(handle, &sibling_block);
  if (sibling == nullptr) return -1;
  const uint32_t next = node_next(node);
  const bool leaf = node_is_leaf(node);
  if (leaf) {
    node_init_leaf(handle, sibling, block, next);
  } else {
    // child0 is only a stand-in until entries arrive (count stays -1).
    node_init_branch(handle, sibling, node_child0(node), block, next);
  }
  if (node_put(handle, sibling, SITE_ALLOC) != 1) return -1;
  if (next == 0) {
    if (leaf) header.last_leaf = sibling_block;
  } else if (node_set_prev(handle, next, sibling_block) != 1) {
    return -1;
  }
  store_u32(node + NODE_NEXT, sibling_block);
  return 1;
}

// Moves the last k entries of the node into its right neighbour, the empty
// node just made by add_right_sibling.
int16_t move_tail_right(IndexHandle* handle, uint32_t block, int k) {
  if (k == 0) return 1;
  uint8_t* node = node_pin(handle, block, SITE_SPLIT_MOVE);
  if (node == nullptr) return -1;
  const uint32_t sibling_block = node_next(node);
  uint8_t* sibling = node_pin(handle, sibling_block, SITE_SPLIT_MOVE);
  if (sibling == nullptr) {
    unpin_after_failure(handle, node);
    return -1;
  }
  const int node_size = handle->file->header.node_size;
  const bool leaf = node_is_leaf(node);
  const int entry_bytes = leaf ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
  const int count = node_count(node);
  const int kept = count - k;
  // In a branch node the first moved entry gives only its child (as the
  // neighbour's child0); its key is dropped.
  const int first = leaf ? kept : kept + 1;
  const int moved = count - first;

  if (!leaf) store_u32(sibling + NODE_CHILD0, entry_child(node, kept));
  int sibling_key_start = node_size;
  if (moved > 0) {
    std::memcpy(node_entry(sibling, 0), node_entry(node, first),
                static_cast<size_t>(moved) * entry_bytes);
    const int from = entry_key_offset(node, first);
    const int bytes = node_size - from;
    sibling_key_start = node_size - bytes;
    std::memcpy(sibling + sibling_key_start, node + from, static_cast<size_t>(bytes));
    int running = sibling_key_start;
    for (int j = 0; j < moved; ++j) {
      const int source = first + j;
      store_u16(node_entry(sibling, j) + ENTRY_KEY_OFFSET, static_cast<uint16_t>(running));
      const bool shares_with_next =
          j + 1 < moved && entry_key_offset(node, source) == entry_key_offset(node, source + 1);
      if (!shares_with_next) running += entry_key_length(node, source);
    }
  }
  store_u16(sibling + NODE_COUNT, static_cast<uint16_t>(moved));
  store_u16(sibling + NODE_KEY_START, static_cast<uint16_t>(sibling_key_start));

  // The kept entries' key bytes move up to end at the node size again.
  const int key_start = node_key_start(node);
  const int kept_end =
      kept > 0 ? entry_key_offset(node, kept - 1) + entry_key_length(node, kept - 1) : key_start;
  const int distance = node_size - kept_end;
  if (distance > 0) {
    std::memmove(node + key_start + distance, node + key_start,
                 static_cast<size_t>(kept_end - key_start));
    std::memset(node + key_start, 0, static_cast<size_t>(distance));
    for (int j = 0; j < kept; ++j) {
      uint8_t* e = node_entry(node, j) + ENTRY_KEY_OFFSET;
      store_u16(e, static_cast<uint16_t>(load_u16(e) + distance));
    }
  }
  std::memset(node_entry(node, kept), 0, static_cast<size_t>(k) * entry_bytes);
  store_u16(node + NODE_KEY_START, static_cast<uint16_t>(key_start + distance));
  store_u16(node + NODE_COUNT, static_cast<uint16_t>(kept));

  if (leaf) {
    adjust_cursors_on(handle->file, block, [kept, sibling_block](IndexCursor& cursor) {
      if (cursor.slot < kept) return;
      cursor.leaf = sibling_block;
      cursor.slot = static_cast<int16_t>(cursor.slot - kept);
    });
  }

  if (node_put(handle, sibling, SITE_SPLIT_MOVE) != 1) {
    cache_put(handle->file->attachment, node, 1);
    node_set_error(IXE_PUT, SITE_SPLIT_MOVE);
    return -1;
  }
  return node_put(handle, node, SITE_SPLIT_MOVE);
}

// Cost of entry i on the side it joins: the slot alone when it shares its
// key bytes with the neighbour it joins, else slot and key.
inline int joined_cost(const uint8_t* node, int i, int entry_bytes, bool shares) {
  return shares ? entry_bytes : entry_bytes + entry_key_length(node, i);
}

}  // namespace

WriteResult split_node(IndexHandle* handle, const NewEntry* entry, uint32_t block, uint8_t* node,
                       int slot, uint32_t parent_block, int16_t parent_slot) {
  const bool leaf = node_is_leaf(node);
  const int e = leaf ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
  const int cap = handle->file->header.node_size - NODE_HEADER_BYTES;
  const int count = node_count(node);
  if (count < 1) {
    node_set_error(IXE_DAMAGED, SITE_SPLIT_MOVE);
    return WRITE_FAILED;
  }
  // A branch entry that goes in front of child0 really adds an entry for the
  // old child0 at slot 0, and the new child stays on the left: the split is
  // reckoned from slot 0 and always keeps the left part.
  const bool before_child0 = !leaf && slot < 0;
  const int at = before_child0 ? 0 : slot;
  const uint8_t* key = entry->key;
  const uint16_t length = entry->key_length;
  auto matches_new = [&](int i) { return key_matches_entry(handle, key, length, node, i) != 0; };
  auto bytes = [&](int s, int t) { return node_range_bytes(node, s, t); };

  const int left0 = bytes(0, at - 1);
  const int right0 = leaf ? bytes(at, count - 1) : bytes(at + 1, count - 1);
  const int new_cost = (at > 0 && matches_new(at - 1)) ? e : e + length;

  if (before_child0 || (left0 <= right0 && left0 + new_cost < cap)) {
    // Keep-left: the new entry stays, the boundary moves right.
    int i = at;
    int left = left0 + new_cost;
    int right = right0;
    while (left < right && i < count) {
      const bool shares = i == at ? matches_new(i)
                                  : entry_key_offset(node, i) == entry_key_offset(node, i - 1);
      const int h = joined_cost(node, i, e, shares);
      if (left + h >= cap || std::abs(right - left - h) >= std::abs(right - left)) break;
      left += h;
      ++i;
      right = leaf ? bytes(i, count - 1) : bytes(i + 1, count - 1);
    }
    // The new node must receive at least one entry (the estimate of a
    // branch entry in front of child0 may fall short).
    if (i >= count) i = count - 1;
    if (add_right_sibling(handle, block, node) != 1) return WRITE_FAILED;
    if (move_tail_right(handle, block, count - i) != 1) return WRITE_FAILED;
    if (insert_into_node(handle, entry, block, parent_block, parent_slot) == WRITE_FAILED)
      return WRITE_FAILED;
    return WRITE_SPLIT;
  }

  // Move-right: the new entry goes to the new node, the boundary moves left.
  int n = at;
  int left = left0;
  int right = bytes(at, count - 1);
  if (leaf) right += (at < count && matches_new(at)) ? LEAF_ENTRY_BYTES : LEAF_ENTRY_BYTES + length;
  while (left > right && n > 1) {
    int h;
    if (leaf) {
      const bool shares = n == at ? matches_new(n - 1)
                                  : entry_key_offset(node, n - 1) == entry_key_offset(node, n);
      h = joined_cost(node, n - 1, e, shares);
    } else if (n == at) {
      // The new entry stops being the new node's child0 and gets a key.
      h = (at < count && matches_new(at)) ? e : e + length;
    } else if (n == at - 1) {
      h = joined_cost(node, n, e, matches_new(n));
    } else {
      h = joined_cost(node, n, e, entry_key_offset(node, n) == entry_key_offset(node, n + 1));
    }
    if (right + h >= cap || std::abs(left - right - h) >= std::abs(left - right)) break;
    --n;
    right += h;
    left = bytes(0, n - 1);
  }
  if (add_right_sibling(handle, block, node) != 1) return WRITE_FAILED;
  if (move_tail_right(handle, block, count - n) != 1) return WRITE_FAILED;
  if (insert_into_node(handle, entry, node_next(node), parent_block, parent_slot) == WRITE_FAILED)
    return WRITE_FAILED;
  return WRITE_SPLIT;
}
