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

// Appends all of the node at `right_block` (a branch node's child0 too) to
// its left neighbour and leaves it empty. 1 or -1.
int16_t append_to_left(IndexHandle* handle, uint32_t right_block, uint32_t left_block) {
  PinnedNode right_pin(handle, node_pin(handle, right_block, SITE_MERGE_APPEND), FAILURE_RELEASES);
  if (!right_pin.pinned()) return -1;
  PinnedNode left_pin(handle, node_pin(handle, left_block, SITE_MERGE_APPEND), FAILURE_PUTS);
  if (!left_pin.pinned()) return -1;
  right_pin.put_on_failure();
  uint8_t* const right = right_pin.get();
  uint8_t* const left = left_pin.get();
  const int node_size = handle->file->header.node_size;
  const bool leaf = node_is_leaf(right);
  const int entry_bytes = leaf ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
  const int former_count = node_count(left);

  if (!leaf) {
    // The right node's child0 arrives as an entry keyed by the smallest
    // entry under it.
    PinnedNode supplier(handle,
                        node_pin_subtree_min(handle, node_child0(right), SITE_MERGE_APPEND),
                        FAILURE_RELEASES);
    if (!supplier.pinned()) return -1;
    NewEntry first = entry_at(supplier.get(), 0);
    first.child = node_child0(right);
    if (node_insert_entry(handle, &first, left, node_count(left)) != 1) return -1;
    if (supplier.unpin(SITE_MERGE_APPEND) != 1) return -1;
  }
  const int left_count = node_count(left);
  const int right_count = node_count(right);
  if (right_count > 0) {
    if (NODE_HEADER_BYTES + (left_count + right_count) * entry_bytes > node_key_start(left)) {
      // The pair never passed the size test: refuse rather than overrun.
      node_set_error(IXE_DAMAGED, SITE_MERGE_APPEND);
      return -1;
    }
    std::memcpy(node_entry(left, left_count), node_entry(right, 0),
                static_cast<size_t>(right_count) * entry_bytes);
    const int right_from = entry_key_offset(right, 0);
    const int right_end =
        entry_key_offset(right, right_count - 1) + entry_key_length(right, right_count - 1);
    // The right node's first key joins the left node's last when they are
    // equal: its bytes are not copied.
    const bool joins = left_count > 0 && entries_match(handle, left, left_count - 1, right, 0);
    const int skipped = joins ? entry_key_length(right, 0) : 0;
    const int total = right_end - right_from - skipped;
    const int key_start = node_key_start(left);
    if (key_start - total < NODE_HEADER_BYTES + (left_count + right_count) * entry_bytes) {
      node_set_error(IXE_DAMAGED, SITE_MERGE_APPEND);
      return -1;
    }
    if (total > 0) {
      std::memmove(left + key_start - total, left + key_start,
                   static_cast<size_t>(node_size - key_start));
      for (int j = 0; j < left_count; ++j) {
        uint8_t* offset = node_entry(left, j) + ENTRY_KEY_OFFSET;
        store_u16(offset, static_cast<uint16_t>(load_u16(offset) - total));
      }
      std::memcpy(left + node_size - total, right + right_from + skipped,
                  static_cast<size_t>(total));
    }
    store_u16(left + NODE_KEY_START, static_cast<uint16_t>(key_start - total));
    int running = node_size - total;
    int previous = 0;
    for (int j = 0; j < right_count; ++j) {
      int offset;
      if (j == 0 && joins) {
        offset = entry_key_offset(left, left_count - 1);
      } else if (j > 0 && entry_key_offset(right, j) == entry_key_offset(right, j - 1)) {
        offset = previous;
      } else {
        offset = running;
        running += entry_key_length(right, j);
      }
      store_u16(node_entry(left, left_count + j) + ENTRY_KEY_OFFSET,
                static_cast<uint16_t>(offset));
      previous = offset;
    }
    store_u16(left + NODE_COUNT, static_cast<uint16_t>(left_count + right_count));
  }
  // The right node is left empty.
  const int right_key_start = node_key_start(right);
  if (right_count > 0)
    std::memset(node_entry(right, 0), 0, static_cast<size_t>(right_count) * entry_bytes);
  if (right_key_start < node_size)
    std::memset(right + right_key_start, 0, static_cast<size_t>(node_size - right_key_start));
  store_u16(right + NODE_COUNT, 0);
  store_u16(right + NODE_KEY_START, static_cast<uint16_t>(node_size));

  if (leaf) {
    adjust_cursors_on(handle->file, right_block, [left_block, former_count](IndexCursor& cursor) {
      cursor.leaf = left_block;
      cursor.slot = static_cast<int16_t>(cursor.slot + former_count);
    });
  }
  if (left_pin.put(SITE_MERGE_APPEND) != 1) return -1;
  return right_pin.put(SITE_MERGE_APPEND);
}

// Moves the node into its left neighbour and frees it. 1 or -1.
int16_t merge_into_left(IndexHandle* handle, uint32_t block) {
  PinnedNode node(handle, node_pin(handle, block, SITE_MERGE), FAILURE_PUTS);
  if (!node.pinned()) return -1;
  if (append_to_left(handle, block, node_prev(node.get())) != 1 ||
      node_free(handle, block, node.get()) != 1)
    return -1;
  return node.put(SITE_MERGE);
}

// A node and its right neighbour: WRITE_FREED when they fit in one node below
// the merge threshold and the right one went into the left, else WRITE_DONE.
WriteResult try_merge(IndexHandle* handle, uint32_t left_block, uint32_t right_block) {
  uint32_t left_child0;
  int16_t left_count, right_count;
  if (!node_get_child0(handle, left_block, &left_child0) ||
      !node_get_count(handle, left_block, &left_count) ||
      !node_get_count(handle, right_block, &right_count))
    return WRITE_FAILED;
  const bool leaf = left_child0 == LEAF_MARK;
  if (!leaf && left_count == 0 && right_count == 0)
    return merge_into_left(handle, right_block) == 1 ? WRITE_FREED : WRITE_FAILED;

  PinnedNode left_pin(handle, node_pin(handle, left_block, SITE_MERGE_SIZE), FAILURE_RELEASES);
  if (!left_pin.pinned()) return WRITE_FAILED;
  PinnedNode right_pin(handle, node_pin(handle, right_block, SITE_MERGE_SIZE), FAILURE_RELEASES);
  if (!right_pin.pinned()) return WRITE_FAILED;
  const uint8_t* const left = left_pin.get();
  const uint8_t* const right = right_pin.get();
  left_count = node_count(left);
  right_count = node_count(right);
  // How the merged node differs from the two nodes' entries side by side.
  int adjustment = 0;
  if (leaf) {
    if (left_count > 0 && right_count > 0 && entries_match(handle, left, left_count - 1, right, 0))
      adjustment = -entry_key_length(right, 0);
  } else {
    // The right node's child0 comes along as an entry keyed by the smallest
    // entry under it.
    PinnedNode supplier(handle,
                        node_pin_subtree_min(handle, node_child0(right), SITE_MERGE_SIZE),
                        FAILURE_RELEASES);
    if (!supplier.pinned()) return WRITE_FAILED;
    const uint8_t* key = entry_key(supplier.get(), 0);
    const uint16_t length = entry_key_length(supplier.get(), 0);
    const bool same_as_left_last =
        left_count > 0 && key_matches_entry(handle, key, length, left, left_count - 1);
    const bool same_as_right_first =
        right_count > 0 && key_matches_entry(handle, key, length, right, 0);
    if (same_as_left_last && same_as_right_first) {
      adjustment = BRANCH_ENTRY_BYTES - length;
    } else if (!same_as_left_last && !same_as_right_first) {
      adjustment = BRANCH_ENTRY_BYTES + length;
    } else {
      adjustment = BRANCH_ENTRY_BYTES;
    }
    if (supplier.unpin(SITE_MERGE_SIZE) != 1) return WRITE_FAILED;
  }
  const int merged = entry_bytes_of(left) + entry_bytes_of(right) + adjustment + NODE_HEADER_BYTES;
  if (right_pin.unpin(SITE_MERGE_SIZE) != 1) return WRITE_FAILED;
  if (left_pin.unpin(SITE_MERGE_SIZE) != 1) return WRITE_FAILED;
  if (merged < merge_threshold(handle->file->header.node_size))
    return merge_into_left(handle, right_block) == 1 ? WRITE_FREED : WRITE_FAILED;
  return WRITE_DONE;
}

// After the child at `slot` of the parent shrank: it goes into its left
// neighbour if they fit together, and then its right neighbour is tried.
// A child with child0 0 is already on the free chain and pairs with nothing.
WriteResult rebalance_children(IndexHandle* handle, uint32_t parent_block, int slot) {
  if (parent_block == 0) return WRITE_DONE;
  PinnedNode pinned(handle, node_pin(handle, parent_block, SITE_REBALANCE), FAILURE_RELEASES);
  if (!pinned.pinned()) return WRITE_FAILED;
  const uint8_t* const parent = pinned.get();
  const int count = node_count(parent);
  if (slot >= count) {
    // The child is no longer in this parent: nothing to pair it with here.
    return pinned.unpin(SITE_REBALANCE) == 1 ? WRITE_DONE : WRITE_FAILED;
  }
  WriteResult with_left = WRITE_DONE, with_right = WRITE_DONE;
  uint32_t base;
  if (slot >= 0) {
    const uint32_t left = branch_child_at(parent, slot - 1);
    const uint32_t current = entry_child(parent, slot);
    uint32_t current_child0;
    if (!node_get_child0(handle, current, &current_child0, SITE_REBALANCE)) return WRITE_FAILED;
    if (current_child0 != 0) {
      with_left = try_merge(handle, left, current);
      if (with_left == WRITE_FAILED) return WRITE_FAILED;
      if (with_left == WRITE_DONE)
        return pinned.unpin(SITE_REBALANCE) == 1 ? WRITE_DONE : WRITE_FAILED;
    }
    base = left;
  } else {
    base = node_child0(parent);
  }
  if (slot < count - 1) {
    const uint32_t right = entry_child(parent, slot + 1);
    uint32_t base_child0;
    if (!node_get_child0(handle, base, &base_child0, SITE_REBALANCE)) return WRITE_FAILED;
    if (base_child0 != 0) {
      with_right = try_merge(handle, base, right);
      if (with_right == WRITE_FAILED) return WRITE_FAILED;
    }
  }
  if (pinned.unpin(SITE_REBALANCE) != 1) return WRITE_FAILED;
  return (with_left == WRITE_FREED || with_right == WRITE_FREED) ? WRITE_FREED : WRITE_DONE;
}

// In the branch node whose child at `slot` reported WRITE_FREED: drops the
// entries of the children that were freed, then frees or rebalances the node
// itself.
WriteResult drop_dead_children(IndexHandle* handle, uint32_t block, int slot,
                               uint32_t parent_block, int16_t parent_slot) {
  PinnedNode pinned(handle, node_pin(handle, block, SITE_REBALANCE), FAILURE_PUTS);
  if (!pinned.pinned()) return WRITE_FAILED;
  uint8_t* const node = pinned.get();
  int count = node_count(node);
  // The freed children start at the reporting child or its left neighbour.
  // Freeing unlinked them from their level, so the live child before them
  // now links to the first live child after them: entries go up to that one.
  int i = slot - 1;
  if (i < -1) i = -1;
  if (i > count - 1) i = count - 1;
  uint32_t stop = 0;
  WriteResult result = WRITE_DONE;
  for (int step = 0; step < 2 && i <= count - 1; ++step) {
    uint32_t child0;
    if (!node_get_child0(handle, branch_child_at(node, i), &child0, SITE_REBALANCE))
      return WRITE_FAILED;
    if (child0 == 0) break;
    ++i;
  }
  if (i == -1) {
    if (count != 0) {
      stop = entry_child(node, 0);
    } else if (node_next(node) != 0 &&
               !node_get_child0(handle, node_next(node), &stop, SITE_REBALANCE)) {
      return WRITE_FAILED;
    }
  } else if (!node_get_next(handle, branch_child_at(node, i - 1), &stop, SITE_REBALANCE)) {
    return WRITE_FAILED;
  }
  while (count > i && branch_child_at(node, i) != stop) {
    node_remove_entry(handle, node, i);
    count = node_count(node);
  }

  if (parent_block == 0) {
    // The root is left with child0 alone, or (when it had only child0 and
    // that child went) with no child at all: either way the top level goes.
    if (count <= 0) result = WRITE_FREED;
  } else if (count == -1) {
    if (node_free(handle, block, node) != 1) return WRITE_FAILED;
    result = WRITE_FREED;
  }
  if (pinned.put(SITE_REBALANCE) != 1) return WRITE_FAILED;
  if (parent_block != 0 && result == WRITE_DONE)
    return rebalance_children(handle, parent_block, parent_slot);
  return result;
}

WriteResult delete_from_leaf(IndexHandle* handle, const SearchTriple& triple, uint32_t block,
                             uint32_t parent_block, int16_t parent_slot) {
  PinnedNode pinned(handle, node_pin(handle, block, SITE_DELETE_LEAF), FAILURE_RELEASES);
  if (!pinned.pinned()) return WRITE_FAILED;
  uint8_t* const leaf = pinned.get();
  int16_t slot;
  if (!node_is_leaf(leaf) ||
      node_search(handle, triple.key, triple.length, triple.record_position, leaf, &slot) != 0) {
    node_set_error(IXE_NO_SUCH_ENTRY, SITE_DELETE_LEAF);
    return WRITE_FAILED;
  }
  WriteResult result;
  if (node_count(leaf) > 1) {
    remove_at_slot(handle, block, leaf, slot);
    result = WRITE_DONE;
  } else {
    // The leaf's only entry: the leaf goes, and its cursors move on.
    const uint32_t next = node_next(leaf);
    adjust_cursors_on(handle->file, block,
                      [next](IndexCursor& cursor) { cursor_to_leaf_start(&cursor, next); });
    if (node_free(handle, block, leaf) != 1) return WRITE_FAILED;
    result = WRITE_FREED;
  }
  pinned.put_on_failure();
  if (result == WRITE_DONE &&
      node_used_bytes(handle, leaf) < merge_threshold(handle->file->header.node_size)) {
    const WriteResult rebalanced = rebalance_children(handle, parent_block, parent_slot);
    if (rebalanced == WRITE_FAILED) return WRITE_FAILED;
    if (rebalanced == WRITE_FREED) result = WRITE_FREED;
  }
  if (pinned.put(SITE_DELETE_LEAF) != 1) return WRITE_FAILED;
  return result;
}

WriteResult delete_descend(IndexHandle* handle, const SearchTriple& triple, uint32_t block,
                           uint32_t parent_block, int16_t parent_slot, int depth) {
  int16_t slot;
  const uint32_t child =
      node_child_for(handle, triple.key, triple.length, triple.record_position, block, &slot);
  if (child == 0) return WRITE_FAILED;
  uint32_t child0;
  if (!node_get_child0(handle, child, &child0)) return WRITE_FAILED;
  WriteResult r;
  if (child0 == LEAF_MARK) {
    r = delete_from_leaf(handle, triple, child, block, slot);
  } else if (child0 == 0 || depth + 1 >= MAX_TREE_DEPTH) {
    node_set_error(IXE_DAMAGED, SITE_DELETE_LEAF);
    return WRITE_FAILED;
  } else {
    r = delete_descend(handle, triple, child, block, slot, depth + 1);
  }
  if (r == WRITE_FAILED) return WRITE_FAILED;
  if (r == WRITE_FREED) return drop_dead_children(handle, block, slot, parent_block, parent_slot);
  return r;
}

// The root was freed (an emptied leaf) or has only child0 left: one level
// goes. A root that has no child left at all (its only child was a branch
// node holding only child0, and that went too) means the index is empty;
// taking its stale child0 as the new root would name a freed block. 1 or -1.
int16_t shrink_root(IndexHandle* handle) {
  IndexHeader& header = handle->file->header;
  const uint32_t old_root = header.root;
  PinnedNode pinned(handle, node_pin_header(handle, old_root, SITE_SHRINK_ROOT), FAILURE_PUTS);
  if (!pinned.pinned()) return -1;
  uint8_t* const root = pinned.get();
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
  if (result == -1) return -1;
  return pinned.put(SITE_SHRINK_ROOT);
}

}  // namespace

int16_t index_delete(IndexHandle* handle, const uint8_t* key, uint16_t length,
                     int32_t record_position) {
  index_last_op = OP_DELETE;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  const IndexHeader& header = handle->file->header;
  if (header.root == 0) {
    node_set_error(IXE_EMPTY, SITE_DELETE_EMPTY);
    return IX_ERROR;
  }
  const SearchTriple triple{key, length, record_position};
  uint32_t child0;
  if (!node_get_child0(handle, header.root, &child0)) return IX_ERROR;
  WriteResult r;
  if (child0 == LEAF_MARK) {
    r = delete_from_leaf(handle, triple, header.root, 0, 0);
  } else if (child0 == 0) {
    node_set_error(IXE_DAMAGED, SITE_DELETE_ROOT);
    return IX_ERROR;
  } else {
    r = delete_descend(handle, triple, header.root, 0, 0, 0);
  }
  if (r == WRITE_FAILED) return IX_ERROR;
  if (r == WRITE_FREED && shrink_root(handle) != 1) return IX_ERROR;
  return IX_OK;
}
