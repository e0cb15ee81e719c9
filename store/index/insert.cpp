// Key insertion: one pass down to the leaf and back up. A node without room
// first pushes entries into its neighbours under the same parent, and only
// then splits. Nothing is carried up from a split or a shift: every level
// whose child changed re-adds the separators that are missing by walking the
// sibling chain to the right of that child.
#include <cstring>

#include "store/index/index_internal.h"
#include "store/index/write_internal.h"

namespace {

// The longest key any file can hold: block sizes are 16-bit signed.
constexpr int MAX_KEY_BYTES = 32767;

inline bool reports_change(int16_t r) { return r == 2 || r == 4 || r == 5; }

// An existing entry as the steps that move it receive it.
NewEntry entry_at(const uint8_t* node, int slot) {
  NewEntry e;
  e.key = entry_key(node, slot);
  e.key_length = entry_key_length(node, slot);
  e.record_position = entry_record(node, slot);
  e.duplicates = 1;
  e.child = node_is_leaf(node) ? 0 : entry_child(node, slot);
  return e;
}

// 1 when the entry fits at the slot, 0 when not, -1 on failure.
int16_t entry_fits(IndexHandle* handle, const NewEntry* entry, const uint8_t* node, int slot) {
  const int16_t r = entry_needs_split(handle, entry, node, slot);
  return r == -1 ? -1 : (r == 0 ? 1 : 0);
}

// The insertion slot of insert_into_node steps 2 and 3: the node search, and
// in a branch node at slot 0 the comparison with the smallest entry under
// child0 (slot -1 when the entry lies below it). -1 on failure.
int16_t find_insertion_slot(IndexHandle* handle, const NewEntry* entry, const uint8_t* node,
                            int16_t* slot) {
  if (node_search(handle, entry->key, entry->key_length, entry->record_position, node, slot) ==
      0) {
    node_set_error(IXE_DUPLICATE_ENTRY, SITE_INSERT_NODE);
    return -1;
  }
  if (!node_is_leaf(node) && *slot == 0) {
    const int16_t r = compare_with_subtree_min(handle, entry, node);
    if (r == -2) return -1;
    if (r == 0) {
      node_set_error(IXE_DUPLICATE_ENTRY, SITE_INSERT_NODE);
      return -1;
    }
    if (r == -1) *slot = -1;
  }
  return 1;
}

int16_t shift_into_right_sibling(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                                 uint8_t* node, int slot, uint32_t parent_block,
                                 int16_t parent_slot) {
  if (parent_block == 0) return 1;
  int16_t parent_count;
  if (!node_get_count(handle, parent_block, &parent_count, SITE_SHIFT_RIGHT)) return -1;
  if (parent_slot >= parent_count - 1) return 1;
  const uint32_t right_block = node_next(node);
  if (right_block == block || right_block == parent_block) {
    // A damaged link: the "neighbour" is a node this step already holds.
    node_set_error(IXE_DAMAGED, SITE_SHIFT_RIGHT);
    return -1;
  }
  uint8_t* right = node_pin(handle, right_block, SITE_SHIFT_RIGHT);
  if (right == nullptr) return -1;
  const bool leaf = node_is_leaf(node);
  const int front = leaf ? 0 : -1;
  int16_t result = 1;
  const int lowest = slot < 0 ? 0 : slot;

  for (int i = node_count(node) - 1; i >= lowest; --i) {
    const NewEntry moved = entry_at(node, i);
    const int16_t fits = entry_fits(handle, &moved, right, front);
    if (fits == -1) goto failed;
    if (fits == 0) break;
    if (leaf) {
      if (insert_at_slot(handle, &moved, right_block, right, 0) != 1) goto failed;
      remove_at_slot(handle, block, node, i);
    } else {
      if (node_insert_entry(handle, &moved, right, -1) != 1) goto failed;
      node_remove_entry(handle, node, i);
    }
    result = 4;
    const int16_t now_fits = entry_fits(handle, entry, node, slot);
    if (now_fits == -1) goto failed;
    if (now_fits == 1) {
      if (insert_at_slot(handle, entry, block, node, slot) != 1) goto failed;
      result = 5;
      break;
    }
  }
  if (result != 5 && slot == node_count(node)) {
    const int16_t fits = entry_fits(handle, entry, right, front);
    if (fits == -1) goto failed;
    if (fits == 1) {
      if (insert_at_slot(handle, entry, right_block, right, front) != 1) goto failed;
      result = 5;
    }
  }
  if (result == 4 || result == 5) {
    // The neighbour's separator goes; the walk above puts it back keyed by
    // the neighbour's new first entry.
    uint8_t* parent = node_pin(handle, parent_block, SITE_SHIFT_RIGHT);
    if (parent == nullptr) {
      result = -1;
    } else {
      node_remove_entry(handle, parent, parent_slot + 1);
      if (node_put(handle, parent, SITE_SHIFT_RIGHT) != 1) result = -1;
    }
  }
  if (node_put(handle, right, SITE_SHIFT_RIGHT) != 1 && result != -1) return -1;
  return result;

failed:
  put_after_failure(handle, right);
  return -1;
}

int16_t shift_into_left_sibling(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                                uint8_t* node, int slot, uint32_t parent_block,
                                int16_t parent_slot) {
  if (parent_block == 0 || parent_slot < 0) return 1;
  const uint32_t left_block = node_prev(node);
  if (left_block == block || left_block == parent_block) {
    node_set_error(IXE_DAMAGED, SITE_SHIFT_LEFT);
    return -1;
  }
  uint8_t* left = node_pin(handle, left_block, SITE_SHIFT_LEFT);
  if (left == nullptr) return -1;
  const bool leaf = node_is_leaf(node);
  int16_t result = 1;

  if (leaf) {
    while (slot > 0) {
      const NewEntry moved = entry_at(node, 0);
      const int end = node_count(left);
      const int16_t fits = entry_fits(handle, &moved, left, end);
      if (fits == -1) goto failed;
      if (fits == 0) break;
      if (insert_at_slot(handle, &moved, left_block, left, end) != 1) goto failed;
      remove_at_slot(handle, block, node, 0);
      --slot;
      result = 4;
      const int16_t now_fits = entry_fits(handle, entry, node, slot);
      if (now_fits == -1) goto failed;
      if (now_fits == 1) {
        if (insert_at_slot(handle, entry, block, node, slot) != 1) goto failed;
        result = 5;
        break;
      }
    }
  } else {
    while (slot > -1) {
      // child0 leaves with an entry keyed by the smallest entry under it.
      uint8_t* supplier = node_pin_subtree_min(handle, node_child0(node), SITE_SHIFT_LEFT);
      if (supplier == nullptr) goto failed;
      NewEntry moved = entry_at(supplier, 0);
      moved.child = node_child0(node);
      const int end = node_count(left);
      const int16_t fits = entry_fits(handle, &moved, left, end);
      if (fits == -1 || (fits == 1 && node_insert_entry(handle, &moved, left, end) != 1)) {
        unpin_after_failure(handle, supplier);
        goto failed;
      }
      if (node_unpin(handle, supplier, SITE_SHIFT_LEFT) != 1) goto failed;
      if (fits == 0) break;
      node_remove_entry(handle, node, -1);
      --slot;
      result = 4;
      const int16_t now_fits = entry_fits(handle, entry, node, slot);
      if (now_fits == -1) goto failed;
      if (now_fits == 1) {
        if (node_insert_entry(handle, entry, node, slot) != 1) goto failed;
        result = 5;
        break;
      }
    }
  }
  if (result != 5 && slot == (leaf ? 0 : -1)) {
    const int end = node_count(left);
    const int16_t fits = entry_fits(handle, entry, left, end);
    if (fits == -1) goto failed;
    if (fits == 1) {
      if (insert_at_slot(handle, entry, left_block, left, end) != 1) goto failed;
      result = 5;
    }
  }
  if (result == 4 || result == 5) {
    // The node's own separator goes; the walk above re-adds it from the
    // node's new first entry.
    uint8_t* parent = node_pin(handle, parent_block, SITE_SHIFT_LEFT);
    if (parent == nullptr) {
      result = -1;
    } else {
      node_remove_entry(handle, parent, parent_slot);
      if (node_put(handle, parent, SITE_SHIFT_LEFT) != 1) result = -1;
    }
  }
  if (node_put(handle, left, SITE_SHIFT_LEFT) != 1 && result != -1) return -1;
  return result;

failed:
  put_after_failure(handle, left);
  return -1;
}

int16_t handle_overflow(IndexHandle* handle, const NewEntry* entry, uint32_t block, uint8_t* node,
                        int slot, uint32_t parent_block, int16_t parent_slot) {
  const int16_t r1 =
      shift_into_right_sibling(handle, entry, block, node, slot, parent_block, parent_slot);
  if (r1 == -1) return -1;
  if (r1 == 5) return 5;
  const int16_t r2 =
      shift_into_left_sibling(handle, entry, block, node, slot, parent_block, parent_slot);
  if (r2 == -1) return -1;
  if (r2 == 5) return 5;
  int16_t found;
  if (find_insertion_slot(handle, entry, node, &found) != 1) return -1;
  const int16_t needs = entry_needs_split(handle, entry, node, found);
  if (needs == -1) return -1;
  if (needs == 1) return split_node(handle, entry, block, node, found, parent_block, parent_slot);
  if (insert_at_slot(handle, entry, block, node, found) != 1) return -1;
  return (r1 == 4 || r2 == 4) ? 4 : 1;
}

// The branch node at `block` has a child at `slot` that reported a change;
// the children that lost (or never had) a separator lie in the sibling
// chain right of the child at slot - 1.
int16_t repair_separators(IndexHandle* handle, uint32_t block, int slot, uint32_t parent_block,
                          int16_t parent_slot) {
  // A sound chain reaches the stop child within the blocks the file had
  // when the walk began; the bound is taken once because every split on the
  // way adds a block, and a bound that grew with them would let a looping
  // chain split for ever.
  const uint32_t step_limit = handle->file->header.last_block;
  uint8_t* node = node_pin(handle, block, SITE_REPAIR);
  if (node == nullptr) return -1;
  int16_t result = 1;
  const int count = node_count(node);
  int i = slot - 1;
  if (i < -1) i = -1;
  if (i > count - 1) i = count - 1;
  uint32_t c;
  uint32_t stop;
  if (!node_get_next(handle, branch_child_at(node, i), &c, SITE_REPAIR)) goto failed;
  ++i;
  if (i < count && entry_child(node, i) == c) {
    if (!node_get_next(handle, c, &c, SITE_REPAIR)) goto failed;
    ++i;
  }
  if (i < count) {
    stop = entry_child(node, i);
  } else if (node_next(node) == 0) {
    stop = 0;
  } else if (!node_get_child0(handle, node_next(node), &stop, SITE_REPAIR)) {
    goto failed;
  }

  for (uint32_t steps = 0; c != stop; ++steps) {
    if (c == 0 || steps > step_limit) {
      // The chain ended or looped before reaching the next child that has
      // its separator.
      node_set_error(IXE_DAMAGED, SITE_REPAIR);
      goto failed;
    }
    int16_t s;
    const int16_t r = add_separator(handle, block, node, c, parent_block, parent_slot, &s);
    if (r == -1) goto failed;
    if (reports_change(r)) {
      result = r;
      if (s >= node_count(node)) {
        // The separator went to the node's right neighbour: so do the
        // separators after it.
        const uint32_t next = node_next(node);
        if (node_unpin(handle, node, SITE_REPAIR) != 1) return -1;
        node = node_pin(handle, next, SITE_REPAIR);
        if (node == nullptr) return -1;
        block = next;
      }
    }
    if (!node_get_next(handle, c, &c)) goto failed;
  }
  if (node_unpin(handle, node, SITE_REPAIR) != 1) return -1;
  return result;

failed:
  unpin_after_failure(handle, node);
  return -1;
}

int16_t insert_descend(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                       uint32_t parent_block, int16_t parent_slot, int depth) {
  int16_t slot;
  const uint32_t child = node_child_for(handle, entry->key, entry->key_length,
                                        entry->record_position, block, &slot);
  if (child == 0) return -1;
  uint32_t child0;
  if (!node_get_child0(handle, child, &child0)) return -1;
  int16_t r;
  if (child0 == LEAF_MARK) {
    r = insert_into_node(handle, entry, child, block, slot);
  } else if (child0 == 0 || depth + 1 >= MAX_TREE_DEPTH) {
    node_set_error(IXE_DAMAGED, SITE_INSERT_NODE);
    return -1;
  } else {
    r = insert_descend(handle, entry, child, block, slot, depth + 1);
  }
  if (r == -1) return -1;
  if (reports_change(r)) return repair_separators(handle, block, slot, parent_block, parent_slot);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared with split and delete.

void unpin_after_failure(IndexHandle* handle, uint8_t* node) {
  const int16_t error = index_error, site = index_error_site;
  cache_release(handle->file->attachment, node);
  node_set_error(error, site);
}

void put_after_failure(IndexHandle* handle, uint8_t* node) {
  const int16_t error = index_error, site = index_error_site;
  cache_put(handle->file->attachment, node, 0);
  node_set_error(error, site);
}

// ---------------------------------------------------------------------------
// Insertion steps.

int16_t entry_needs_split(IndexHandle* handle, const NewEntry* entry, const uint8_t* node,
                          int slot) {
  const int count = node_count(node);
  const bool leaf = node_is_leaf(node);
  if ((leaf && count == 0) || (!leaf && count == -1)) return 0;
  if (!leaf && slot == -1) {
    // What really goes in is an entry for the current child0 at slot 0.
    uint8_t* supplier = node_pin_subtree_min(handle, node_child0(node), SITE_INSERT_NODE);
    if (supplier == nullptr) return -1;
    NewEntry actual = entry_at(supplier, 0);
    actual.child = node_child0(node);
    const int fits = node_range_fits(handle, &actual, node, 0, 0, count - 1);
    if (node_unpin(handle, supplier, SITE_INSERT_NODE) != 1) return -1;
    return fits ? 0 : 1;
  }
  return node_range_fits(handle, entry, node, slot, 0, count - 1) ? 0 : 1;
}

int16_t insert_at_slot(IndexHandle* handle, const NewEntry* entry, uint32_t block, uint8_t* node,
                       int slot) {
  if (node_insert_entry(handle, entry, node, slot) != 1) return -1;
  if (node_is_leaf(node)) {
    adjust_cursors_on(handle->file, block, [slot](IndexCursor& cursor) {
      if (cursor.slot >= slot) ++cursor.slot;
    });
  }
  return 1;
}

void remove_at_slot(IndexHandle* handle, uint32_t block, uint8_t* node, int slot) {
  node_remove_entry(handle, node, slot);
  if (!node_is_leaf(node)) return;
  const int count = node_count(node);
  const uint32_t next = node_next(node);
  adjust_cursors_on(handle->file, block, [slot, count, next](IndexCursor& cursor) {
    if (cursor.slot > slot) {
      --cursor.slot;
    } else if (cursor.slot == slot && slot == count) {
      // The leaf's last entry went: the follower is the next leaf's first.
      cursor_to_leaf_start(&cursor, next);
    }
  });
}

int16_t insert_into_node(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                         uint32_t parent_block, int16_t parent_slot) {
  uint8_t* node = node_pin(handle, block, SITE_INSERT_NODE);
  if (node == nullptr) return -1;
  int16_t slot;
  if (find_insertion_slot(handle, entry, node, &slot) != 1) {
    unpin_after_failure(handle, node);
    return -1;
  }
  if (node_is_leaf(node) && entry->duplicates == 0) {
    const int count = node_count(node);
    if ((slot < count && key_matches_entry(handle, entry->key, entry->key_length, node, slot)) ||
        (slot > 0 && key_matches_entry(handle, entry->key, entry->key_length, node, slot - 1))) {
      node_unpin(handle, node, SITE_INSERT_NODE);
      node_set_error(IXE_DUPLICATE_KEY, SITE_INSERT_NODE);
      return -1;
    }
  }
  const int16_t needs = entry_needs_split(handle, entry, node, slot);
  if (needs == -1) {
    unpin_after_failure(handle, node);
    return -1;
  }
  const int16_t r =
      needs == 0 ? insert_at_slot(handle, entry, block, node, slot)
                 : handle_overflow(handle, entry, block, node, slot, parent_block, parent_slot);
  if (r == -1) {
    put_after_failure(handle, node);
    return -1;
  }
  if (node_put(handle, node, SITE_INSERT_NODE) != 1) return -1;
  return r;
}

int16_t add_separator(IndexHandle* handle, uint32_t branch_block, const uint8_t* branch,
                      uint32_t child, uint32_t parent_block, int16_t parent_slot,
                      int16_t* slot_out) {
  uint8_t* leaf = node_pin_subtree_min(handle, child, SITE_REPAIR);
  if (leaf == nullptr) return -1;
  NewEntry separator = entry_at(leaf, 0);
  separator.child = child;
  // The slot is looked up after the leaf is released, so the key is kept.
  uint8_t key_copy[MAX_KEY_BYTES];
  std::memcpy(key_copy, separator.key, separator.key_length);
  const int16_t r = insert_into_node(handle, &separator, branch_block, parent_block, parent_slot);
  if (r == -1) {
    unpin_after_failure(handle, leaf);
    return -1;
  }
  if (node_unpin(handle, leaf, SITE_REPAIR) != 1) return -1;
  node_search(handle, key_copy, separator.key_length, separator.record_position, branch, slot_out);
  return r;
}

int16_t grow_root(IndexHandle* handle) {
  IndexHeader& header = handle->file->header;
  for (;;) {
    if (header.height >= MAX_TREE_DEPTH) {
      // Only a damaged level chain keeps splitting the new root.
      node_set_error(IXE_DAMAGED, SITE_GROW_ROOT);
      return -1;
    }
    const uint32_t old_root = header.root;
    uint32_t root_block;
    uint8_t* root = node_alloc(handle, &root_block);
    if (root == nullptr) {
      index_error_site = SITE_GROW_ROOT;
      return -1;
    }
    node_init_branch(handle, root, old_root, 0, 0);
    store_u16(root + NODE_COUNT, 0);
    if (node_put(handle, root, SITE_GROW_ROOT) != 1) return -1;
    header.root = root_block;
    ++header.height;

    uint32_t c;
    if (!node_get_next(handle, old_root, &c, SITE_GROW_ROOT)) return -1;
    uint32_t p = root_block;
    uint8_t* buffer = node_pin(handle, p, SITE_GROW_ROOT);
    if (buffer == nullptr) return -1;
    const uint32_t step_limit = header.last_block;  // taken once, as above
    for (uint32_t steps = 0; c != 0; ++steps) {
      if (steps > step_limit) {
        node_set_error(IXE_DAMAGED, SITE_GROW_ROOT);
        unpin_after_failure(handle, buffer);
        return -1;
      }
      int16_t unused;
      const int16_t r = add_separator(handle, p, buffer, c, 0, 0, &unused);
      if (r == -1) {
        index_error_site = SITE_GROW_ROOT;
        unpin_after_failure(handle, buffer);
        return -1;
      }
      if (r == 2) {
        // The new root split as well: the separators that follow go to the
        // new node on its right.
        const uint32_t next = node_next(buffer);
        if (node_unpin(handle, buffer, SITE_GROW_ROOT) != 1) return -1;
        p = next;
        buffer = node_pin(handle, p, SITE_GROW_ROOT);
        if (buffer == nullptr) return -1;
      }
      if (!node_get_next(handle, c, &c, SITE_GROW_ROOT)) {
        unpin_after_failure(handle, buffer);
        return -1;
      }
    }
    if (node_unpin(handle, buffer, SITE_GROW_ROOT) != 1) return -1;
    if (p == header.root) return 1;
  }
}

// ---------------------------------------------------------------------------

int16_t index_insert(IndexHandle* handle, const uint8_t* key, uint16_t length,
                     int32_t record_position, int16_t duplicates) {
  index_last_op = OP_INSERT;
  if (index_check_handle(handle) != 1) return -1;
  IndexHeader& header = handle->file->header;
  if (length > index_library.block_size - 28 || length > header.node_size - 28) return -1;
  const NewEntry entry{key, length, record_position, duplicates, 0};

  if (header.root == 0) {
    uint32_t block;
    uint8_t* leaf = node_alloc(handle, &block);
    if (leaf == nullptr) {
      index_error_site = SITE_FIRST_LEAF;
      return -1;
    }
    node_init_leaf(handle, leaf, 0, 0);
    if (node_put(handle, leaf, SITE_FIRST_LEAF) != 1) return -1;
    header.root = block;
    header.first_leaf = block;
    header.last_leaf = block;
    header.height = 1;
    return insert_into_node(handle, &entry, block, 0, 0) == 1 ? 1 : -1;
  }

  uint32_t child0;
  if (!node_get_child0(handle, header.root, &child0)) return -1;
  int16_t r;
  if (child0 == LEAF_MARK) {
    r = insert_into_node(handle, &entry, header.root, 0, 0);
  } else if (child0 == 0) {
    node_set_error(IXE_DAMAGED, SITE_INSERT_NODE);
    return -1;
  } else {
    r = insert_descend(handle, &entry, header.root, 0, 0, 0);
  }
  if (r == -1) return -1;
  if (reports_change(r) && grow_root(handle) != 1) return -1;
  return 1;
}
