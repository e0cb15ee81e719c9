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

// The room a node has for one more entry.
enum Room { ROOM_FAILED = -1, ROOM_ENOUGH = 0, ROOM_SHORT = 1 };

// Whether the entry fits at the slot. A branch slot of -1 tests the entry
// that really goes in there: one for the current child0 at slot 0.
Room room_for_entry(IndexHandle* handle, const NewEntry* entry, const uint8_t* node, int slot) {
  const int count = node_count(node);
  const bool leaf = node_is_leaf(node);
  if ((leaf && count == 0) || (!leaf && count == -1)) return ROOM_ENOUGH;
  if (!leaf && slot == -1) {
    uint8_t* supplier = node_pin_subtree_min(handle, node_child0(node), SITE_INSERT_NODE);
    if (supplier == nullptr) return ROOM_FAILED;
    NewEntry actual = entry_at(supplier, 0);
    actual.child = node_child0(node);
    const int fits = node_range_fits(handle, &actual, node, 0, 0, count - 1);
    if (node_unpin(handle, supplier, SITE_INSERT_NODE) != 1) return ROOM_FAILED;
    return fits ? ROOM_ENOUGH : ROOM_SHORT;
  }
  return node_range_fits(handle, entry, node, slot, 0, count - 1) ? ROOM_ENOUGH : ROOM_SHORT;
}

// Where the entry goes in the node: the first entry above it, or in a branch
// node -1 when it lies below even the smallest entry under child0 (it then
// becomes child0). False on failure; an equal entry is IXE_DUPLICATE_ENTRY.
bool find_insertion_slot(IndexHandle* handle, const NewEntry* entry, const uint8_t* node,
                         int16_t* slot) {
  if (node_search(handle, entry->key, entry->key_length, entry->record_position, node, slot) ==
      0) {
    node_set_error(IXE_DUPLICATE_ENTRY, SITE_INSERT_NODE);
    return false;
  }
  if (!node_is_leaf(node) && *slot == 0) {
    const int16_t r = compare_with_subtree_min(handle, entry, node);
    if (r == -2) return false;
    if (r == 0) {
      node_set_error(IXE_DUPLICATE_ENTRY, SITE_INSERT_NODE);
      return false;
    }
    if (r == -1) *slot = -1;
  }
  return true;
}

// Inserts the entry, which fits, and moves the leaf's cursors with their
// entries. WRITE_DONE or WRITE_FAILED.
WriteResult insert_at_slot(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                           uint8_t* node, int slot) {
  if (node_insert_entry(handle, entry, node, slot) != 1) return WRITE_FAILED;
  if (node_is_leaf(node)) {
    adjust_cursors_on(handle->file, block, [slot](IndexCursor& cursor) {
      if (cursor.slot >= slot) ++cursor.slot;
    });
  }
  return WRITE_DONE;
}

// Inserts the entry when it fits at the slot: ROOM_ENOUGH when it went in,
// ROOM_SHORT when it does not fit, ROOM_FAILED on failure.
Room insert_if_room(IndexHandle* handle, const NewEntry* entry, uint32_t block, uint8_t* node,
                    int slot) {
  const Room room = room_for_entry(handle, entry, node, slot);
  if (room == ROOM_ENOUGH && insert_at_slot(handle, entry, block, node, slot) != WRITE_DONE)
    return ROOM_FAILED;
  return room;
}

// Makes room in the node by moving its last entries into its right neighbour
// under the same parent, and puts the new entry in as soon as it fits: here,
// or at the front of the neighbour. WRITE_DONE when nothing moved and the
// entry is still to go in, WRITE_SHIFTED when entries moved but the entry is
// still to go in, WRITE_SHIFTED_PLACED when it went in. Whenever the
// neighbour changed, its separator is taken out of the parent; the walk above
// puts it back keyed by the neighbour's new first entry.
WriteResult shift_into_right_sibling(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                                     uint8_t* node, int slot, uint32_t parent_block,
                                     int16_t parent_slot) {
  if (parent_block == 0) return WRITE_DONE;
  int16_t parent_count;
  if (!node_get_count(handle, parent_block, &parent_count, SITE_SHIFT_RIGHT)) return WRITE_FAILED;
  if (parent_slot >= parent_count - 1) return WRITE_DONE;  // the neighbour has another parent
  const uint32_t right_block = node_next(node);
  if (right_block == block || right_block == parent_block) {
    // A damaged link: the "neighbour" is a node this step already holds.
    node_set_error(IXE_DAMAGED, SITE_SHIFT_RIGHT);
    return WRITE_FAILED;
  }
  PinnedNode pinned(handle, node_pin(handle, right_block, SITE_SHIFT_RIGHT), FAILURE_PUTS);
  if (!pinned.pinned()) return WRITE_FAILED;
  uint8_t* const right = pinned.get();
  const bool leaf = node_is_leaf(node);
  const int front = leaf ? 0 : -1;
  WriteResult result = WRITE_DONE;
  const int lowest = slot < 0 ? 0 : slot;

  for (int i = node_count(node) - 1; i >= lowest; --i) {
    const NewEntry moved = entry_at(node, i);
    const Room moved_in = insert_if_room(handle, &moved, right_block, right, front);
    if (moved_in == ROOM_FAILED) return WRITE_FAILED;
    if (moved_in == ROOM_SHORT) break;
    remove_at_slot(handle, block, node, i);
    result = WRITE_SHIFTED;
    const Room placed = insert_if_room(handle, entry, block, node, slot);
    if (placed == ROOM_FAILED) return WRITE_FAILED;
    if (placed == ROOM_ENOUGH) {
      result = WRITE_SHIFTED_PLACED;
      break;
    }
  }
  if (result != WRITE_SHIFTED_PLACED && slot == node_count(node)) {
    // The entry comes after every entry left here: it may go to the front of
    // the neighbour instead.
    const Room placed = insert_if_room(handle, entry, right_block, right, front);
    if (placed == ROOM_FAILED) return WRITE_FAILED;
    if (placed == ROOM_ENOUGH) result = WRITE_SHIFTED_PLACED;
  }
  if (result != WRITE_DONE) {
    uint8_t* parent = node_pin(handle, parent_block, SITE_SHIFT_RIGHT);
    if (parent == nullptr) {
      result = WRITE_FAILED;
    } else {
      node_remove_entry(handle, parent, parent_slot + 1);
      if (node_put(handle, parent, SITE_SHIFT_RIGHT) != 1) result = WRITE_FAILED;
    }
  }
  if (pinned.put(SITE_SHIFT_RIGHT) != 1) return WRITE_FAILED;
  return result;
}

// The mirror of shift_into_right_sibling: the node's first entries (in a
// branch node child0 first, as an entry keyed by the smallest entry under it)
// move to the end of its left neighbour under the same parent. Whenever the
// node changed, its own separator is taken out of the parent; the walk above
// re-adds it from the node's new first entry.
WriteResult shift_into_left_sibling(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                                    uint8_t* node, int slot, uint32_t parent_block,
                                    int16_t parent_slot) {
  if (parent_block == 0 || parent_slot < 0) return WRITE_DONE;
  const uint32_t left_block = node_prev(node);
  if (left_block == block || left_block == parent_block) {
    node_set_error(IXE_DAMAGED, SITE_SHIFT_LEFT);
    return WRITE_FAILED;
  }
  PinnedNode pinned(handle, node_pin(handle, left_block, SITE_SHIFT_LEFT), FAILURE_PUTS);
  if (!pinned.pinned()) return WRITE_FAILED;
  uint8_t* const left = pinned.get();
  const bool leaf = node_is_leaf(node);
  WriteResult result = WRITE_DONE;

  if (leaf) {
    while (slot > 0) {
      const NewEntry moved = entry_at(node, 0);
      const Room moved_in = insert_if_room(handle, &moved, left_block, left, node_count(left));
      if (moved_in == ROOM_FAILED) return WRITE_FAILED;
      if (moved_in == ROOM_SHORT) break;
      remove_at_slot(handle, block, node, 0);
      --slot;
      result = WRITE_SHIFTED;
      const Room placed = insert_if_room(handle, entry, block, node, slot);
      if (placed == ROOM_FAILED) return WRITE_FAILED;
      if (placed == ROOM_ENOUGH) {
        result = WRITE_SHIFTED_PLACED;
        break;
      }
    }
  } else {
    while (slot > -1) {
      PinnedNode supplier(handle, node_pin_subtree_min(handle, node_child0(node), SITE_SHIFT_LEFT),
                          FAILURE_RELEASES);
      if (!supplier.pinned()) return WRITE_FAILED;
      NewEntry moved = entry_at(supplier.get(), 0);
      moved.child = node_child0(node);
      const Room moved_in = insert_if_room(handle, &moved, left_block, left, node_count(left));
      if (moved_in == ROOM_FAILED) return WRITE_FAILED;
      if (supplier.unpin(SITE_SHIFT_LEFT) != 1) return WRITE_FAILED;
      if (moved_in == ROOM_SHORT) break;
      node_remove_entry(handle, node, -1);
      --slot;
      result = WRITE_SHIFTED;
      const Room placed = insert_if_room(handle, entry, block, node, slot);
      if (placed == ROOM_FAILED) return WRITE_FAILED;
      if (placed == ROOM_ENOUGH) {
        result = WRITE_SHIFTED_PLACED;
        break;
      }
    }
  }
  if (result != WRITE_SHIFTED_PLACED && slot == (leaf ? 0 : -1)) {
    // The entry comes before every entry left here: it may go to the end of
    // the neighbour instead.
    const Room placed = insert_if_room(handle, entry, left_block, left, node_count(left));
    if (placed == ROOM_FAILED) return WRITE_FAILED;
    if (placed == ROOM_ENOUGH) result = WRITE_SHIFTED_PLACED;
  }
  if (result != WRITE_DONE) {
    uint8_t* parent = node_pin(handle, parent_block, SITE_SHIFT_LEFT);
    if (parent == nullptr) {
      result = WRITE_FAILED;
    } else {
      node_remove_entry(handle, parent, parent_slot);
      if (node_put(handle, parent, SITE_SHIFT_LEFT) != 1) result = WRITE_FAILED;
    }
  }
  if (pinned.put(SITE_SHIFT_LEFT) != 1) return WRITE_FAILED;
  return result;
}

// The entry does not fit at the slot: the neighbours take entries first, and
// the node splits only when they leave it still too full.
WriteResult handle_overflow(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                            uint8_t* node, int slot, uint32_t parent_block,
                            int16_t parent_slot) {
  const WriteResult right =
      shift_into_right_sibling(handle, entry, block, node, slot, parent_block, parent_slot);
  if (right == WRITE_FAILED || right == WRITE_SHIFTED_PLACED) return right;
  const WriteResult left =
      shift_into_left_sibling(handle, entry, block, node, slot, parent_block, parent_slot);
  if (left == WRITE_FAILED || left == WRITE_SHIFTED_PLACED) return left;
  int16_t found;
  if (!find_insertion_slot(handle, entry, node, &found)) return WRITE_FAILED;
  const Room room = room_for_entry(handle, entry, node, found);
  if (room == ROOM_FAILED) return WRITE_FAILED;
  if (room == ROOM_SHORT)
    return split_node(handle, entry, block, node, found, parent_block, parent_slot);
  if (insert_at_slot(handle, entry, block, node, found) != WRITE_DONE) return WRITE_FAILED;
  return (right == WRITE_SHIFTED || left == WRITE_SHIFTED) ? WRITE_SHIFTED : WRITE_DONE;
}

// Inserts the separator for `child` (a copy of the smallest entry under it)
// into the branch node; slot_out is where it lies in `branch` afterwards
// (count or more when it went to the node's right neighbour).
WriteResult add_separator(IndexHandle* handle, uint32_t branch_block, const uint8_t* branch,
                          uint32_t child, uint32_t parent_block, int16_t parent_slot,
                          int16_t* slot_out) {
  PinnedNode leaf(handle, node_pin_subtree_min(handle, child, SITE_REPAIR), FAILURE_RELEASES);
  if (!leaf.pinned()) return WRITE_FAILED;
  NewEntry separator = entry_at(leaf.get(), 0);
  separator.child = child;
  // The slot is looked up after the leaf is released, so the key is kept.
  uint8_t key_copy[MAX_KEY_BYTES];
  std::memcpy(key_copy, separator.key, separator.key_length);
  const WriteResult r =
      insert_into_node(handle, &separator, branch_block, parent_block, parent_slot);
  if (r == WRITE_FAILED) return WRITE_FAILED;
  if (leaf.unpin(SITE_REPAIR) != 1) return WRITE_FAILED;
  node_search(handle, key_copy, separator.key_length, separator.record_position, branch, slot_out);
  return r;
}

// The branch node at `block` has a child at `slot` that reported missing
// separators; the children that lost (or never had) a separator lie in the
// sibling chain right of the child at slot - 1.
WriteResult repair_separators(IndexHandle* handle, uint32_t block, int slot,
                              uint32_t parent_block, int16_t parent_slot) {
  // A sound chain reaches the stop child within the blocks the file had
  // when the walk began; the bound is taken once because every split on the
  // way adds a block, and a bound that grew with them would let a looping
  // chain split for ever.
  const uint32_t step_limit = handle->file->header.last_block;
  PinnedNode pinned(handle, node_pin(handle, block, SITE_REPAIR), FAILURE_RELEASES);
  if (!pinned.pinned()) return WRITE_FAILED;
  uint8_t* node = pinned.get();
  WriteResult result = WRITE_DONE;
  const int count = node_count(node);
  // The walk starts at the child after the reporting child's left neighbour,
  // or after the reporting child itself when that one still has its
  // separator here.
  int i = slot - 1;
  if (i < -1) i = -1;
  if (i > count - 1) i = count - 1;
  uint32_t c;
  if (!node_get_next(handle, branch_child_at(node, i), &c, SITE_REPAIR)) return WRITE_FAILED;
  ++i;
  if (i < count && entry_child(node, i) == c) {
    if (!node_get_next(handle, c, &c, SITE_REPAIR)) return WRITE_FAILED;
    ++i;
  }
  // The walk stops at the next child that has its separator: in this node,
  // or child0 of the node's right neighbour.
  uint32_t stop;
  if (i < count) {
    stop = entry_child(node, i);
  } else if (node_next(node) == 0) {
    stop = 0;
  } else if (!node_get_child0(handle, node_next(node), &stop, SITE_REPAIR)) {
    return WRITE_FAILED;
  }

  for (uint32_t steps = 0; c != stop; ++steps) {
    if (c == 0 || steps > step_limit) {
      // The chain ended or looped before reaching the next child that has
      // its separator.
      node_set_error(IXE_DAMAGED, SITE_REPAIR);
      return WRITE_FAILED;
    }
    int16_t s;
    const WriteResult r = add_separator(handle, block, node, c, parent_block, parent_slot, &s);
    if (r == WRITE_FAILED) return WRITE_FAILED;
    if (separators_missing(r)) {
      result = r;
      if (s >= node_count(node)) {
        // The separator went to the node's right neighbour: so do the
        // separators after it.
        const uint32_t next = node_next(node);
        if (pinned.unpin(SITE_REPAIR) != 1) return WRITE_FAILED;
        if (!pinned.take(node_pin(handle, next, SITE_REPAIR))) return WRITE_FAILED;
        node = pinned.get();
        block = next;
      }
    }
    if (!node_get_next(handle, c, &c)) return WRITE_FAILED;
  }
  if (pinned.unpin(SITE_REPAIR) != 1) return WRITE_FAILED;
  return result;
}

WriteResult insert_descend(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                           uint32_t parent_block, int16_t parent_slot, int depth) {
  int16_t slot;
  const uint32_t child = node_child_for(handle, entry->key, entry->key_length,
                                        entry->record_position, block, &slot);
  if (child == 0) return WRITE_FAILED;
  uint32_t child0;
  if (!node_get_child0(handle, child, &child0)) return WRITE_FAILED;
  WriteResult r;
  if (child0 == LEAF_MARK) {
    r = insert_into_node(handle, entry, child, block, slot);
  } else if (child0 == 0 || depth + 1 >= MAX_TREE_DEPTH) {
    node_set_error(IXE_DAMAGED, SITE_INSERT_NODE);
    return WRITE_FAILED;
  } else {
    r = insert_descend(handle, entry, child, block, slot, depth + 1);
  }
  if (r == WRITE_FAILED) return WRITE_FAILED;
  if (separators_missing(r)) return repair_separators(handle, block, slot, parent_block, parent_slot);
  return r;
}

// Puts a new root above the current one and gives it the separators of the
// old root's right neighbours; when the new root splits too, the same again
// on top. WRITE_DONE or WRITE_FAILED.
WriteResult grow_root(IndexHandle* handle) {
  IndexHeader& header = handle->file->header;
  for (;;) {
    if (header.height >= MAX_TREE_DEPTH) {
      // Only a damaged level chain keeps splitting the new root.
      node_set_error(IXE_DAMAGED, SITE_GROW_ROOT);
      return WRITE_FAILED;
    }
    const uint32_t old_root = header.root;
    uint32_t root_block;
    uint8_t* root = node_alloc(handle, &root_block);
    if (root == nullptr) {
      index_error_site = SITE_GROW_ROOT;
      return WRITE_FAILED;
    }
    node_init_branch(handle, root, old_root, 0, 0);
    store_u16(root + NODE_COUNT, 0);
    if (node_put(handle, root, SITE_GROW_ROOT) != 1) return WRITE_FAILED;
    header.root = root_block;
    ++header.height;

    uint32_t c;
    if (!node_get_next(handle, old_root, &c, SITE_GROW_ROOT)) return WRITE_FAILED;
    uint32_t p = root_block;
    PinnedNode pinned(handle, node_pin(handle, p, SITE_GROW_ROOT), FAILURE_RELEASES);
    if (!pinned.pinned()) return WRITE_FAILED;
    const uint32_t step_limit = header.last_block;  // taken once, as in repair_separators
    for (uint32_t steps = 0; c != 0; ++steps) {
      if (steps > step_limit) {
        node_set_error(IXE_DAMAGED, SITE_GROW_ROOT);
        return WRITE_FAILED;
      }
      int16_t unused;
      const WriteResult r = add_separator(handle, p, pinned.get(), c, 0, 0, &unused);
      if (r == WRITE_FAILED) {
        index_error_site = SITE_GROW_ROOT;
        return WRITE_FAILED;
      }
      if (r == WRITE_SPLIT) {
        // The new root split as well: the separators that follow go to the
        // new node on its right.
        const uint32_t next = node_next(pinned.get());
        if (pinned.unpin(SITE_GROW_ROOT) != 1) return WRITE_FAILED;
        p = next;
        if (!pinned.take(node_pin(handle, p, SITE_GROW_ROOT))) return WRITE_FAILED;
      }
      if (!node_get_next(handle, c, &c, SITE_GROW_ROOT)) return WRITE_FAILED;
    }
    if (pinned.unpin(SITE_GROW_ROOT) != 1) return WRITE_FAILED;
    if (p == header.root) return WRITE_DONE;
  }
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

// ---------------------------------------------------------------------------
// Insertion into one node.

WriteResult insert_into_node(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                             uint32_t parent_block, int16_t parent_slot) {
  PinnedNode pinned(handle, node_pin(handle, block, SITE_INSERT_NODE), FAILURE_RELEASES);
  if (!pinned.pinned()) return WRITE_FAILED;
  uint8_t* const node = pinned.get();
  int16_t slot;
  if (!find_insertion_slot(handle, entry, node, &slot)) return WRITE_FAILED;
  if (node_is_leaf(node) && entry->duplicates == 0) {
    // Only the neighbours in this leaf are compared: an equal key that
    // stands only in the next leaf does not stop the insertion.
    const int count = node_count(node);
    if ((slot < count && key_matches_entry(handle, entry->key, entry->key_length, node, slot)) ||
        (slot > 0 && key_matches_entry(handle, entry->key, entry->key_length, node, slot - 1))) {
      node_set_error(IXE_DUPLICATE_KEY, SITE_INSERT_NODE);
      return WRITE_FAILED;
    }
  }
  const Room room = room_for_entry(handle, entry, node, slot);
  if (room == ROOM_FAILED) return WRITE_FAILED;
  pinned.put_on_failure();
  const WriteResult r =
      room == ROOM_ENOUGH
          ? insert_at_slot(handle, entry, block, node, slot)
          : handle_overflow(handle, entry, block, node, slot, parent_block, parent_slot);
  if (r == WRITE_FAILED) return WRITE_FAILED;
  if (pinned.put(SITE_INSERT_NODE) != 1) return WRITE_FAILED;
  return r;
}

// ---------------------------------------------------------------------------

int16_t index_insert(IndexHandle* handle, const uint8_t* key, uint16_t length,
                     int32_t record_position, int16_t duplicates) {
  index_last_op = OP_INSERT;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  IndexHeader& header = handle->file->header;
  if (length > index_library.block_size - 28 || length > header.node_size - 28) return IX_ERROR;
  const NewEntry entry{key, length, record_position, duplicates, 0};

  if (header.root == 0) {
    uint32_t block;
    uint8_t* leaf = node_alloc(handle, &block);
    if (leaf == nullptr) {
      index_error_site = SITE_FIRST_LEAF;
      return IX_ERROR;
    }
    node_init_leaf(handle, leaf, 0, 0);
    if (node_put(handle, leaf, SITE_FIRST_LEAF) != 1) return IX_ERROR;
    header.root = block;
    header.first_leaf = block;
    header.last_leaf = block;
    header.height = 1;
    return insert_into_node(handle, &entry, block, 0, 0) == WRITE_DONE ? IX_OK : IX_ERROR;
  }

  uint32_t child0;
  if (!node_get_child0(handle, header.root, &child0)) return IX_ERROR;
  WriteResult r;
  if (child0 == LEAF_MARK) {
    r = insert_into_node(handle, &entry, header.root, 0, 0);
  } else if (child0 == 0) {
    node_set_error(IXE_DAMAGED, SITE_INSERT_NODE);
    return IX_ERROR;
  } else {
    r = insert_descend(handle, &entry, header.root, 0, 0, 0);
  }
  if (r == WRITE_FAILED) return IX_ERROR;
  if (separators_missing(r) && grow_root(handle) != WRITE_DONE) return IX_ERROR;
  return IX_OK;
}
