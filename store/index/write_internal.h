// Inside the index library: the steps that insertion, node split and
// deletion share, beyond those in index_internal.h.
#pragma once

#include <cstdint>

#include "store/index/index_internal.h"

// Release or put back a node on a failure path, keeping the error words of
// the failure that is being reported.
void unpin_after_failure(IndexHandle* handle, uint8_t* node);
void put_after_failure(IndexHandle* handle, uint8_t* node);

// Calls adjust(cursor) for every cursor of this file that stands on an entry
// of `leaf`, after entries of that leaf moved or went.
template <typename Adjust>
void adjust_cursors_on(const IndexFile* file, uint32_t leaf, Adjust adjust) {
  for (IndexHandle* h = index_library.handles; h != nullptr; h = h->link) {
    IndexCursor& cursor = h->cursor;
    if (h->file == file && cursor.state == IX_OK && cursor.leaf == leaf) adjust(cursor);
  }
}

// The cursor moves to the first entry of the leaf `next`, or after the last
// entry when there is no next leaf (0).
inline void cursor_to_leaf_start(IndexCursor* cursor, uint32_t next) {
  if (next != 0) {
    cursor->leaf = next;
    cursor->slot = 0;
  } else {
    cursor->state = IX_AFTER_LAST;
    cursor->leaf = LEAF_MARK;
    cursor->slot = -1;
  }
}

// 0 when the entry fits at the slot, 1 when the node must make room, -1 on
// failure. A branch slot of -1 tests the entry that really goes in there: one
// for the current child0 at slot 0.
int16_t entry_needs_split(IndexHandle* handle, const NewEntry* entry, const uint8_t* node,
                          int slot);
// Inserts the separator for `child` (a copy of the smallest entry under it)
// into the branch node; slot_out is where it lies in `branch` afterwards
// (count or more when it went to the node's right neighbour).
int16_t add_separator(IndexHandle* handle, uint32_t branch_block, const uint8_t* branch,
                      uint32_t child, uint32_t parent_block, int16_t parent_slot,
                      int16_t* slot_out);
// Puts a new root above the current one and gives it the separators of the
// old root's right neighbours.
int16_t grow_root(IndexHandle* handle);

// Merge threshold of deletion: three quarters of the usable node size.
inline int merge_threshold(int node_size) { return (3 * node_size - 48) / 4; }
