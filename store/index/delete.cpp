// Key deletion: only the exact (key, record position) pair goes. A leaf that
// loses its only entry is freed at once; one that falls below three quarters
// of the usable node size tries to merge with a neighbour under the same
// parent. Merging always moves the right node of a pair into the left one.
// Separators of remaining children are never rewritten: one may outlive the
// entry it was copied from and still bounds its child's subtree from below.
// The tree shrinks only at the top.
#include <cstring>

#include "store/index/index_internal.h"
#include "store/index/write_internal.h"

namespace {

struct SearchTriple {
  const uint8_t* key;
  uint16_t length;
  int32_t record_position;
};

// Bytes of the entries of a node: 0 without entries.
int entry_bytes_of(const uint8_t* node) {
  const int count = node_count(node);
  return count <= 0 ? 0 : node_range_bytes(node, 0, count - 1);
}

// Appends all of b (a branch node's child0 too) to its left neighbour L and
// leaves b empty.
int16_t append_to_left(IndexHandle* handle, uint32_t b_block, uint32_t l_block) {
  uint8_t* b = node_pin(handle, b_block, SITE_MERGE_APPEND);
  if (b == nullptr) return -1;
  uint8_t* l = node_pin(handle, l_block, SITE_MERGE_APPEND);
  if (l == nullptr) {
    unpin_after_failure(handle, b);
    return -1;
  }
  const int node_size = handle->file->header.node_size;
  const bool leaf = node_is_leaf(b);
  const int entry_bytes = leaf ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
  const int former_count = node_count(l);

  if (!leaf) {
    // b's child0 arrives as an entry keyed by the smallest entry under it.
    uint8_t* supplier = node_pin_subtree_min(handle, node_child0(b), SITE_MERGE_APPEND);
    if (supplier == nullptr) goto failed;
    NewEntry first = {entry_key(supplier, 0), entry_key_length(supplier, 0),
                      entry_record(supplier, 0), 1, node_child0(b)};
    if (node_insert_entry(handle, &first, l, node_count(l)) != 1) {
      unpin_after_failure(handle, supplier);
      goto failed;
    }
    if (node_unpin(handle, supplier, SITE_MERGE_APPEND) != 1) goto failed;
  }
  {
    const int l_count = node_count(l);
    const int b_count = node_count(b);
    if (b_count > 0) {
      if (NODE_HEADER_BYTES + (l_count + b_count) * entry_bytes > node_key_start(l)) {
        // The pair never passed the size test: refuse rather than overrun.
        node_set_error(IXE_DAMAGED, SITE_MERGE_APPEND);
        goto failed;
      }
      std::memcpy(node_entry(l, l_count), node_entry(b, 0),
                  static_cast<size_t>(b_count) * entry_bytes);
      const int b_from = entry_key_offset(b, 0);
      const int b_end = entry_key_offset(b, b_count - 1) + entry_key_length(b, b_count - 1);
      const bool joins = l_count > 0 && entries_match(handle, l, l_count - 1, b, 0);
      const int skipped = joins ? entry_key_length(b, 0) : 0;
      const int total = b_end - b_from - skipped;
      const int key_start = node_key_start(l);
      if (key_start - total < NODE_HEADER_BYTES + (l_count + b_count) * entry_bytes) {
        node_set_error(IXE_DAMAGED, SITE_MERGE_APPEND);
        goto failed;
      }
      if (total > 0) {
        std::memmove(l + key_start - total, l + key_start,
                     static_cast<size_t>(node_size - key_start));
        for (int j = 0; j < l_count; ++j) {
          uint8_t* offset = node_entry(l, j) + ENTRY_KEY_OFFSET;
          store_u16(offset, static_cast<uint16_t>(load_u16(offset) - total));
        }
        std::memcpy(l + node_size - total, b + b_from + skipped, static_cast<size_t>(total));
      }
      store_u16(l + NODE_KEY_START, static_cast<uint16_t>(key_start - total));
      int running = node_size - total;
      int previous = 0;
      for (int j = 0; j < b_count; ++j) {
        int offset;
        if (j == 0 && joins) {
          offset = entry_key_offset(l, l_count - 1);
        } else if (j > 0 && entry_key_offset(b, j) == entry_key_offset(b, j - 1)) {
          offset = previous;
        } else {
          offset = running;
          running += entry_key_length(b, j);
        }
        store_u16(node_entry(l, l_count + j) + ENTRY_KEY_OFFSET, static_cast<uint16_t>(offset));
        previous = offset;
      }
      store_u16(l + NODE_COUNT, static_cast<uint16_t>(l_count + b_count));
    }
    // b is left empty.
    const int b_key_start = node_key_start(b);
    if (b_count > 0) std::memset(node_entry(b, 0), 0, static_cast<size_t>(b_count) * entry_bytes);
    if (b_key_start < node_size)
      std::memset(b + b_key_start, 0, static_cast<size_t>(node_size - b_key_start));
    store_u16(b + NODE_COUNT, 0);
    store_u16(b + NODE_KEY_START, static_cast<uint16_t>(node_size));
  }
  if (leaf) {
    adjust_cursors_on(handle->file, b_block, [l_block, former_count](IndexCursor& cursor) {
      cursor.leaf = l_block;
      cursor.slot = static_cast<int16_t>(cursor.slot + former_count);
    });
  }
  if (node_put(handle, l, SITE_MERGE_APPEND) != 1) {
    put_after_failure(handle, b);
    return -1;
  }
  return node_put(handle, b, SITE_MERGE_APPEND);

failed:
  put_after_failure(handle, l);
  put_after_failure(handle, b);
  return -1;
}

int16_t merge_into_left(IndexHandle* handle, uint32_t b_block) {
  uint8_t* b = node_pin(handle, b_block, SITE_MERGE);
  if (b == nullptr) return -1;
  if (append_to_left(handle, b_block, node_prev(b)) != 1 || node_free(handle, b_block, b) != 1) {
    put_after_failure(handle, b);
    return -1;
  }
  return node_put(handle, b, SITE_MERGE);
}

// a and its right neighbour b: merged (3) when both fit in one node below
// the threshold, else 1.
int16_t try_merge(IndexHandle* handle, uint32_t a_block, uint32_t b_block) {
  uint32_t a_child0;
  int16_t a_count, b_count;
  if (!node_get_child0(handle, a_block, &a_child0) || !node_get_count(handle, a_block, &a_count) ||
      !node_get_count(handle, b_block, &b_count))
    return -1;
  const bool leaf = a_child0 == LEAF_MARK;
  if (!leaf && a_count == 0 && b_count == 0) return merge_into_left(handle, b_block) == 1 ? 3 : -1;

  uint8_t* a = node_pin(handle, a_block, SITE_MERGE_SIZE);
  if (a == nullptr) return -1;
  uint8_t* b = node_pin(handle, b_block, SITE_MERGE_SIZE);
  if (b == nullptr) {
    unpin_after_failure(handle, a);
    return -1;
  }
  a_count = node_count(a);
  b_count = node_count(b);
  int adjustment = 0;
  if (leaf) {
    if (a_count > 0 && b_count > 0 && entries_match(handle, a, a_count - 1, b, 0))
      adjustment = -entry_key_length(b, 0);
  } else {
    // b's child0 comes along as an entry keyed by the smallest entry under it.
    uint8_t* supplier = node_pin_subtree_min(handle, node_child0(b), SITE_MERGE_SIZE);
    if (supplier == nullptr) {
      unpin_after_failure(handle, b);
      unpin_after_failure(handle, a);
      return -1;
    }
    const uint8_t* s_key = entry_key(supplier, 0);
    const uint16_t s_length = entry_key_length(supplier, 0);
    const bool e1 = a_count > 0 && key_matches_entry(handle, s_key, s_length, a, a_count - 1);
    const bool e2 = b_count > 0 && key_matches_entry(handle, s_key, s_length, b, 0);
    if (e1 && e2) {
      adjustment = BRANCH_ENTRY_BYTES - s_length;
    } else if (!e1 && !e2) {
      adjustment = BRANCH_ENTRY_BYTES + s_length;
    } else {
      adjustment = BRANCH_ENTRY_BYTES;
    }
    if (node_unpin(handle, supplier, SITE_MERGE_SIZE) != 1) {
      unpin_after_failure(handle, b);
      unpin_after_failure(handle, a);
      return -1;
    }
  }
  const int merged = entry_bytes_of(a) + entry_bytes_of(b) + adjustment + NODE_HEADER_BYTES;
  if (node_unpin(handle, b, SITE_MERGE_SIZE) != 1) {
    unpin_after_failure(handle, a);
    return -1;
  }
  if (node_unpin(handle, a, SITE_MERGE_SIZE) != 1) return -1;
  if (merged < merge_threshold(handle->file->header.node_size))
    return merge_into_left(handle, b_block) == 1 ? 3 : -1;
  return 1;
}

// After the child at `slot` of the parent shrank: it goes into its left
// neighbour if they fit together, and then its right neighbour is tried.
int16_t rebalance_children(IndexHandle* handle, uint32_t parent_block, int slot) {
  if (parent_block == 0) return 1;
  uint8_t* parent = node_pin(handle, parent_block, SITE_REBALANCE);
  if (parent == nullptr) return -1;
  const int count = node_count(parent);
  int16_t r1 = 1, r2 = 1;
  uint32_t base;
  bool base_alive = true;
  if (slot >= count) {
    // The child is no longer in this parent: nothing to pair it with here.
    return node_unpin(handle, parent, SITE_REBALANCE) == 1 ? 1 : -1;
  }
  if (slot >= 0) {
    const uint32_t left = branch_child_at(parent, slot - 1);
    const uint32_t current = entry_child(parent, slot);
    uint32_t current_child0;
    if (!node_get_child0(handle, current, &current_child0, SITE_REBALANCE)) goto failed;
    if (current_child0 != 0) {
      r1 = try_merge(handle, left, current);
      if (r1 == -1) goto failed;
      if (r1 == 1) return node_unpin(handle, parent, SITE_REBALANCE) == 1 ? 1 : -1;
    }
    base = left;
  } else {
    base = node_child0(parent);
  }
  if (slot < count - 1) {
    const uint32_t right = entry_child(parent, slot + 1);
    uint32_t base_child0;
    if (!node_get_child0(handle, base, &base_child0, SITE_REBALANCE)) goto failed;
    base_alive = base_child0 != 0;
    if (base_alive) {
      r2 = try_merge(handle, base, right);
      if (r2 == -1) goto failed;
    }
  }
  if (node_unpin(handle, parent, SITE_REBALANCE) != 1) return -1;
  return (r1 == 3 || r2 == 3) ? 3 : 1;

failed:
  unpin_after_failure(handle, parent);
  return -1;
}

// In the branch node whose child at `slot` reported 3: drops the entries of
// the children that were freed, then frees or rebalances the node itself.
int16_t drop_dead_children(IndexHandle* handle, uint32_t block, int slot, uint32_t parent_block,
                           int16_t parent_slot) {
  uint8_t* node = node_pin(handle, block, SITE_REBALANCE);
  if (node == nullptr) return -1;
  int count = node_count(node);
  int i = slot - 1;
  if (i < -1) i = -1;
  if (i > count - 1) i = count - 1;
  uint32_t stop = 0;
  int16_t result = 1;
  for (int step = 0; step < 2 && i <= count - 1; ++step) {
    uint32_t child0;
    if (!node_get_child0(handle, branch_child_at(node, i), &child0, SITE_REBALANCE)) goto failed;
    if (child0 == 0) break;
    ++i;
  }
  if (i == -1) {
    if (count != 0) {
      stop = entry_child(node, 0);
    } else if (node_next(node) != 0 && !node_get_child0(handle, node_next(node), &stop, SITE_REBALANCE)) {
      goto failed;
    }
  } else {
    if (!node_get_next(handle, branch_child_at(node, i - 1), &stop, SITE_REBALANCE)) goto failed;
  }
  while (count > i && branch_child_at(node, i) != stop) {
    node_remove_entry(handle, node, i);
    count = node_count(node);
  }

  if (parent_block == 0) {
    // The root is left with child0 alone, or (when it had only child0 and
    // that child went) with no child at all: either way the top level goes.
    if (count <= 0) result = 3;
  } else if (count == -1) {
    if (node_free(handle, block, node) != 1) goto failed;
    result = 3;
  }
  if (node_put(handle, node, SITE_REBALANCE) != 1) return -1;
  if (parent_block != 0 && result == 1) return rebalance_children(handle, parent_block, parent_slot);
  return result;

failed:
  put_after_failure(handle, node);
  return -1;
}

int16_t delete_from_leaf(IndexHandle* handle, const SearchTriple& triple, uint32_t block,
                         uint32_t parent_block, int16_t parent_slot) {
  uint8_t* leaf = node_pin(handle, block, SITE_DELETE_LEAF);
  if (leaf == nullptr) return -1;
  int16_t slot;
  if (!node_is_leaf(leaf) ||
      node_search(handle, triple.key, triple.length, triple.record_position, leaf, &slot) != 0) {
    node_unpin(handle, leaf, SITE_DELETE_LEAF);
    node_set_error(IXE_NO_SUCH_ENTRY, SITE_DELETE_LEAF);
    return -1;
  }
  int16_t result;
  if (node_count(leaf) > 1) {
    remove_at_slot(handle, block, leaf, slot);
    result = 1;
  } else {
    // The leaf's only entry: the leaf goes, and its cursors move on.
    const uint32_t next = node_next(leaf);
    adjust_cursors_on(handle->file, block,
                      [next](IndexCursor& cursor) { cursor_to_leaf_start(&cursor, next); });
    if (node_free(handle, block, leaf) != 1) {
      unpin_after_failure(handle, leaf);
      return -1;
    }
    result = 3;
  }
  if (result == 1 &&
      node_used_bytes(handle, leaf) < merge_threshold(handle->file->header.node_size)) {
    const int16_t rr = rebalance_children(handle, parent_block, parent_slot);
    if (rr == -1) result = -1;
    if (rr == 3) result = 3;
  }
  if (result == -1) {
    put_after_failure(handle, leaf);
    return -1;
  }
  if (node_put(handle, leaf, SITE_DELETE_LEAF) != 1) return -1;
  return result;
}

int16_t delete_descend(IndexHandle* handle, const SearchTriple& triple, uint32_t block,
                       uint32_t parent_block, int16_t parent_slot, int depth) {
  int16_t slot;
  const uint32_t child =
      node_child_for(handle, triple.key, triple.length, triple.record_position, block, &slot);
  if (child == 0) return -1;
  uint32_t child0;
  if (!node_get_child0(handle, child, &child0)) return -1;
  int16_t r;
  if (child0 == LEAF_MARK) {
    r = delete_from_leaf(handle, triple, child, block, slot);
  } else if (child0 == 0 || depth + 1 >= MAX_TREE_DEPTH) {
    node_set_error(IXE_DAMAGED, SITE_DELETE_LEAF);
    return -1;
  } else {
    r = delete_descend(handle, triple, child, block, slot, depth + 1);
  }
  if (r == -1) return -1;
  if (r == 3) return drop_dead_children(handle, block, slot, parent_block, parent_slot);
  return r;
}

// The root was freed (an emptied leaf) or has only child0 left: one level
// goes. A root that has no child left at all (its only child was a branch
// node holding only child0, and that went too) means the index is empty;
// taking its stale child0 as the new root would name a freed block.
int16_t shrink_root(IndexHandle* handle) {
  IndexHeader& header = handle->file->header;
  const uint32_t old_root = header.root;
  uint8_t* root = node_pin_header(handle, old_root, SITE_SHRINK_ROOT);
  if (root == nullptr) return -1;
  const uint32_t child0 = node_child0(root);
  const int count = node_count(root);
  int16_t result = 1;
  if (child0 == 0) {
    header.root = 0;
    --header.height;
  } else if (child0 != LEAF_MARK && count == -1) {
    result = node_free(handle, old_root, root);
    header.root = 0;
    header.height = 0;
  } else if (child0 != LEAF_MARK && count == 0) {
    header.root = child0;
    result = node_free(handle, old_root, root);
    --header.height;
  } else {
    node_set_error(IXE_DAMAGED, SITE_SHRINK_ROOT);
    result = -1;
  }
  if (result == -1) {
    put_after_failure(handle, root);
    return -1;
  }
  return node_put(handle, root, SITE_SHRINK_ROOT);
}

}  // namespace

int16_t index_delete(IndexHandle* handle, const uint8_t* key, uint16_t length,
                     int32_t record_position) {
  index_last_op = OP_DELETE;
  if (index_check_handle(handle) != 1) return -1;
  const IndexHeader& header = handle->file->header;
  if (header.root == 0) {
    node_set_error(IXE_EMPTY, SITE_DELETE_EMPTY);
    return -1;
  }
  const SearchTriple triple{key, length, record_position};
  uint32_t child0;
  if (!node_get_child0(handle, header.root, &child0)) return -1;
  int16_t r;
  if (child0 == LEAF_MARK) {
    r = delete_from_leaf(handle, triple, header.root, 0, 0);
  } else if (child0 == 0) {
    node_set_error(IXE_DAMAGED, SITE_DELETE_ROOT);
    return -1;
  } else {
    r = delete_descend(handle, triple, header.root, 0, 0, 0);
  }
  if (r == -1) return -1;
  if (r == 3 && shrink_root(handle) != 1) return -1;
  return 1;
}
