// Inside the index library: what insertion, node split and deletion share
// beyond the node primitives of index_internal.h: the results a step reports
// to the level above it, the guard of a pinned node, and the adjustment of
// cursors after entries moved.
#pragma once

#include <cstdint>

#include "store/index/index_internal.h"

// What a step of insertion or deletion reports to the step on the level
// above. Only the first two end the walk up; the others leave the level
// above something to mend.
enum WriteResult : int16_t {
  WRITE_FAILED = -1,         // the error words say why
  WRITE_DONE = 1,            // nothing for the level above to do
  WRITE_SPLIT = 2,           // the node split: its new right neighbour has no separator yet
  WRITE_FREED = 3,           // deletion: nodes of the reporting level were freed, their entries
                             // above must go; at the top, the root went or has no entry left
  WRITE_SHIFTED = 4,         // insertion: entries moved into a neighbour, and the separator that
                             // stood for the neighbour or the node was taken out of the parent
  WRITE_SHIFTED_PLACED = 5,  // as WRITE_SHIFTED, and the new entry went in during the moves
};

// The level above lacks separators for some of its children and walks its
// sibling chain to add them.
inline bool separators_missing(WriteResult r) {
  return r == WRITE_SPLIT || r == WRITE_SHIFTED || r == WRITE_SHIFTED_PLACED;
}

// Inserts the entry into the node at `block` (a leaf, or a branch node taking
// a separator), which hangs at parent_slot of parent_block (0 for the root).
WriteResult insert_into_node(IndexHandle* handle, const NewEntry* entry, uint32_t block,
                             uint32_t parent_block, int16_t parent_slot);
// Removes the entry and moves the leaf's cursors with their entries; a cursor
// on the removed entry moves to its follower.
void remove_at_slot(IndexHandle* handle, uint32_t block, uint8_t* node, int slot);
// Splits the node, whose slot is where the entry goes, and inserts the entry:
// WRITE_SPLIT or WRITE_FAILED.
WriteResult split_node(IndexHandle* handle, const NewEntry* entry, uint32_t block, uint8_t* node,
                       int slot, uint32_t parent_block, int16_t parent_slot);

// An existing entry as the steps that move or copy it receive it.
inline NewEntry entry_at(const uint8_t* node, int slot) {
  NewEntry e;
  e.key = entry_key(node, slot);
  e.key_length = entry_key_length(node, slot);
  e.record_position = entry_record(node, slot);
  e.duplicates = 1;
  e.child = node_is_leaf(node) ? 0 : entry_child(node, slot);
  return e;
}

// Release or put back a node on a failure path, keeping the error words of
// the failure that is being reported.
void unpin_after_failure(IndexHandle* handle, uint8_t* node);
void put_after_failure(IndexHandle* handle, uint8_t* node);

// ---------------------------------------------------------------------------
// A node pinned by one step of a change. The step gives it back itself with
// unpin or put where it succeeds; on every other way out the guard gives it
// back, keeping the error words of the failure being reported: released, or
// put back (deferred, dirty) once the step may have changed it.

enum FailureGiveBack { FAILURE_RELEASES, FAILURE_PUTS };

class PinnedNode {
 public:
  // `node` may be null (a pin that failed): the guard then holds nothing.
  PinnedNode(IndexHandle* handle, uint8_t* node, FailureGiveBack on_failure)
      : handle_(handle), node_(node), on_failure_(on_failure) {}
  ~PinnedNode() {
    if (node_ == nullptr) return;
    if (on_failure_ == FAILURE_PUTS) {
      put_after_failure(handle_, node_);
    } else {
      unpin_after_failure(handle_, node_);
    }
  }
  PinnedNode(const PinnedNode&) = delete;
  PinnedNode& operator=(const PinnedNode&) = delete;

  bool pinned() const { return node_ != nullptr; }
  uint8_t* get() const { return node_; }
  // From now on a failure puts the node back instead of releasing it.
  void put_on_failure() { on_failure_ = FAILURE_PUTS; }
  // Gives the node back with node_unpin or node_put; the guard holds nothing
  // afterwards, whatever the outcome.
  int16_t unpin(int16_t site) { return node_unpin(handle_, let_go(), site); }
  int16_t put(int16_t site) { return node_put(handle_, let_go(), site); }
  // Holds a node pinned after the previous one was given back; false (and
  // nothing held) when that pin failed.
  bool take(uint8_t* node) {
    node_ = node;
    return node_ != nullptr;
  }

 private:
  uint8_t* let_go() {
    uint8_t* node = node_;
    node_ = nullptr;
    return node;
  }

  IndexHandle* handle_;
  uint8_t* node_;
  FailureGiveBack on_failure_;
};

// ---------------------------------------------------------------------------
// Cursors.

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

// Merge threshold of deletion: three quarters of the usable node size.
inline int merge_threshold(int node_size) { return (3 * node_size - 48) / 4; }
