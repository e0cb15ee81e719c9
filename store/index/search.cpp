// Key search and cursor traversal: positioning a handle's cursor by key or at
// either end, stepping it along the leaf chain, and reading what it stands on.
// A search pins one block at a time from the root down; a step pins only the
// leaf it leaves (and the leaf it lands on, to deliver the record position).
#include <cstring>

#include "store/index/index_internal.h"

namespace {

void set_state(IndexCursor& cursor, int16_t state) {
  cursor.state = state;
  cursor.leaf = LEAF_MARK;
  cursor.slot = -1;
}

void set_entry(IndexCursor& cursor, uint32_t leaf, int slot) {
  cursor.state = IX_OK;
  cursor.leaf = leaf;
  cursor.slot = static_cast<int16_t>(slot);
}

// Pins a block that must be a leaf (the header fields checked).
uint8_t* pin_leaf(IndexHandle* handle, uint32_t block, int16_t site) {
  uint8_t* leaf = node_pin_header(handle, block, site);
  if (leaf != nullptr && !node_is_leaf(leaf)) {
    cache_release(handle->file->attachment, leaf);
    node_set_error(IXE_DAMAGED, site);
    return nullptr;
  }
  return leaf;
}

// Reads the record position of entry `slot` of a pinned leaf, then releases
// the leaf (checked). 1, or -1 with error 16 (slot outside) or 9 at `site`.
int16_t take_record(IndexHandle* handle, uint8_t* leaf, int slot, int16_t site,
                    int32_t* record_position) {
  if (slot < 0 || slot >= node_count(leaf)) {
    cache_release(handle->file->attachment, leaf);
    node_set_error(IXE_BAD_SLOT, site);
    return -1;
  }
  const int32_t record = entry_record(leaf, slot);
  if (node_unpin(handle, leaf, site) != 1) return -1;
  if (record_position != nullptr) *record_position = record;
  return 1;
}

// The record position under a cursor that stands on an entry.
int16_t deliver_record(IndexHandle* handle, int32_t* record_position) {
  uint8_t* leaf = pin_leaf(handle, handle->cursor.leaf, SITE_CURSOR_RECORD);
  if (leaf == nullptr) return -1;
  return take_record(handle, leaf, handle->cursor.slot, SITE_CURSOR_RECORD, record_position);
}

// What a find reports about the entry the cursor landed on.
struct Landing {
  int16_t result;      // IX_OK, IX_AFTER_LAST or IX_ERROR
  bool key_equal;      // the entry's key compares equal to the search key
  bool record_valid;   // record holds the entry's record position
  int32_t record;
};

// Descends from the root to the first entry at or above (key, record
// position) and puts the cursor there. While the landing leaf is pinned it
// also reads that entry's record position and compares its key, which the
// find operations need next.
Landing search(IndexHandle* handle, const uint8_t* key, uint16_t length, int32_t record_position) {
  Landing landing{IX_ERROR, false, false, 0};
  IndexFile* file = handle->file;
  uint32_t block = file->header.root;
  if (block == 0) {
    set_state(handle->cursor, IX_AFTER_LAST);
    landing.result = IX_AFTER_LAST;
    return landing;
  }
  for (int depth = 0; depth < MAX_TREE_DEPTH; ++depth) {
    uint8_t* node = node_pin_header(handle, block, SITE_SEARCH_DESCENT);
    if (node == nullptr) return landing;
    int16_t slot = 0;
    const int16_t r = node_search_checked(handle, key, length, record_position, node, &slot);
    if (r == -2) {
      cache_release(file->attachment, node);
      node_set_error(IXE_DAMAGED, SITE_SEARCH_DESCENT);
      return landing;
    }
    if (!node_is_leaf(node)) {
      const uint32_t child = branch_child_at(node, r == 0 ? slot : slot - 1);
      cache_release(file->attachment, node);
      if (!block_in_file(file, child)) break;  // a branch without a child, or a wild link
      block = child;
      continue;
    }
    if (r == 1) {
      const uint32_t next = node_next(node);
      cache_release(file->attachment, node);
      if (next == 0) {
        set_state(handle->cursor, IX_AFTER_LAST);
        landing.result = IX_AFTER_LAST;
        return landing;
      }
      set_entry(handle->cursor, next, 0);
      landing.result = IX_OK;
      // The entry lies in the next leaf: pin it for the comparison.
      uint8_t* leaf = pin_leaf(handle, next, SITE_FIND_COMPARE);
      if (leaf == nullptr) return landing;
      if (node_count(leaf) < 1) {
        cache_release(file->attachment, leaf);
        node_set_error(IXE_BAD_SLOT, SITE_FIND_COMPARE);
        return landing;
      }
      if (!entry_key_sound(file, leaf, 0)) {
        cache_release(file->attachment, leaf);
        node_set_error(IXE_DAMAGED, SITE_FIND_COMPARE);
        return landing;
      }
      landing.record = entry_record(leaf, 0);
      landing.record_valid = true;
      landing.key_equal = key_matches_entry(handle, key, length, leaf, 0) != 0;
      cache_release(file->attachment, leaf);
      return landing;
    }
    set_entry(handle->cursor, block, slot);
    landing.result = IX_OK;
    landing.record = entry_record(node, slot);
    landing.record_valid = true;
    landing.key_equal = r == 0 || key_matches_entry(handle, key, length, node, slot) != 0;
    if (cache_release(file->attachment, node) != 1) node_set_error(IXE_RELEASE, SITE_CURSOR_RECORD);
    return landing;
  }
  node_set_error(IXE_DAMAGED, SITE_SEARCH_DESCENT);
  return landing;
}

int16_t position_first(IndexHandle* handle) {
  const IndexHeader& header = handle->file->header;
  if (header.root == 0) {
    set_state(handle->cursor, IX_AFTER_LAST);
    return IX_AFTER_LAST;
  }
  set_entry(handle->cursor, header.first_leaf, 0);
  return IX_OK;
}

// Positions on the last entry; when `record_position` is given, also
// delivers it from the pinned leaf.
int16_t position_last(IndexHandle* handle, int32_t* record_position, bool deliver) {
  const IndexHeader& header = handle->file->header;
  if (header.root == 0) {
    set_state(handle->cursor, IX_BEFORE_FIRST);
    return IX_BEFORE_FIRST;
  }
  uint8_t* leaf = pin_leaf(handle, header.last_leaf, SITE_LAST);
  if (leaf == nullptr) return IX_ERROR;
  const int slot = node_count(leaf) - 1;
  set_entry(handle->cursor, header.last_leaf, slot);
  if (!deliver) {
    cache_release(handle->file->attachment, leaf);
    return IX_OK;
  }
  return take_record(handle, leaf, slot, SITE_CURSOR_RECORD, record_position);
}

}  // namespace

int16_t index_find(IndexHandle* handle, const uint8_t* key, uint16_t length,
                   int32_t* record_position) {
  index_last_op = OP_FIND;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  const Landing landing = search(handle, key, length, 0);
  if (landing.result != IX_OK) return landing.result;
  if (landing.record_valid && record_position != nullptr) *record_position = landing.record;
  return landing.key_equal ? IX_FOUND : IX_NOT_FOUND;
}

int16_t index_find_entry(IndexHandle* handle, const uint8_t* key, uint16_t length,
                         int32_t* record_position) {
  index_last_op = OP_FIND_ENTRY;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  const int32_t wanted = record_position != nullptr ? *record_position : 0;
  const Landing landing = search(handle, key, length, wanted);
  if (landing.result != IX_OK) return landing.result;
  if (!landing.record_valid) return IX_NOT_FOUND;
  if (record_position != nullptr) *record_position = landing.record;
  return landing.key_equal && landing.record == wanted ? IX_FOUND : IX_NOT_FOUND;
}

int16_t index_first(IndexHandle* handle, int32_t* record_position) {
  index_last_op = OP_FIRST;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  const int16_t r = position_first(handle);
  if (r != IX_OK) return r;
  return deliver_record(handle, record_position);
}

int16_t index_last(IndexHandle* handle, int32_t* record_position) {
  index_last_op = OP_LAST;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  return position_last(handle, record_position, true);
}

int16_t index_next(IndexHandle* handle, int32_t* record_position) {
  index_last_op = OP_NEXT;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  IndexCursor& cursor = handle->cursor;
  if (cursor.state == IX_AFTER_LAST) return IX_AFTER_LAST;
  if (cursor.state != IX_OK) {
    const int16_t r = position_first(handle);
    if (r != IX_OK) return r;
    return deliver_record(handle, record_position);
  }
  uint8_t* leaf = pin_leaf(handle, cursor.leaf, SITE_STEP_FORWARD);
  if (leaf == nullptr) return IX_ERROR;
  const int count = node_count(leaf);
  if (cursor.slot + 1 < count) {
    // Still inside this leaf: deliver from the pinned block.
    cursor.slot = static_cast<int16_t>(cursor.slot + 1);
    return take_record(handle, leaf, cursor.slot, SITE_CURSOR_RECORD, record_position);
  }
  const uint32_t next = node_next(leaf);
  const uint32_t here = cursor.leaf;
  cache_release(handle->file->attachment, leaf);
  if (next == here) {  // a leaf that names itself as its successor
    node_set_error(IXE_DAMAGED, SITE_STEP_FORWARD);
    return IX_ERROR;
  }
  if (next == 0) {
    set_state(cursor, IX_AFTER_LAST);
    return IX_AFTER_LAST;
  }
  set_entry(cursor, next, 0);
  return deliver_record(handle, record_position);
}

int16_t index_prev(IndexHandle* handle, int32_t* record_position) {
  index_last_op = OP_PREV;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  IndexCursor& cursor = handle->cursor;
  if (cursor.state == IX_BEFORE_FIRST) return IX_BEFORE_FIRST;
  if (cursor.state != IX_OK) return position_last(handle, record_position, true);
  uint8_t* leaf = pin_leaf(handle, cursor.leaf, SITE_STEP_BACK);
  if (leaf == nullptr) return IX_ERROR;
  if (cursor.slot > 0) {
    cursor.slot = static_cast<int16_t>(cursor.slot - 1);
    return take_record(handle, leaf, cursor.slot, SITE_CURSOR_RECORD, record_position);
  }
  const uint32_t here = cursor.leaf;
  const uint32_t prev = node_prev(leaf);
  cache_release(handle->file->attachment, leaf);
  if (prev == here) {
    node_set_error(IXE_DAMAGED, SITE_STEP_BACK);
    return IX_ERROR;
  }
  if (prev == 0) {
    set_state(cursor, IX_BEFORE_FIRST);
    return IX_BEFORE_FIRST;
  }
  uint8_t* previous = pin_leaf(handle, prev, SITE_STEP_BACK);
  if (previous == nullptr) {
    set_entry(cursor, here, 0);
    return IX_ERROR;
  }
  const int slot = node_count(previous) - 1;
  set_entry(cursor, prev, slot);
  return take_record(handle, previous, slot, SITE_CURSOR_RECORD, record_position);
}

int16_t index_current(IndexHandle* handle, int32_t* record_position) {
  index_last_op = OP_CURRENT;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  if (handle->cursor.state != IX_OK) return handle->cursor.state;
  return deliver_record(handle, record_position);
}

int16_t index_current_key(IndexHandle* handle, uint8_t* buffer, int16_t maximum) {
  index_last_op = OP_CURRENT_KEY;
  if (index_check_handle(handle) != 1) return IX_ERROR;
  const IndexCursor& cursor = handle->cursor;
  if (cursor.state != IX_OK) return cursor.state;
  uint8_t* leaf = pin_leaf(handle, cursor.leaf, SITE_CURSOR_KEY);
  if (leaf == nullptr) return IX_ERROR;
  if (cursor.slot < 0 || cursor.slot >= node_count(leaf)) {
    cache_release(handle->file->attachment, leaf);
    node_set_error(IXE_BAD_SLOT, SITE_CURSOR_KEY);
    return IX_ERROR;
  }
  if (!entry_key_sound(handle->file, leaf, cursor.slot)) {
    cache_release(handle->file->attachment, leaf);
    node_set_error(IXE_DAMAGED, SITE_CURSOR_KEY);
    return IX_ERROR;
  }
  const int length = entry_key_length(leaf, cursor.slot);
  const int limit = maximum > 0 ? maximum : 0;
  if (buffer != nullptr) {
    std::memcpy(buffer, entry_key(leaf, cursor.slot),
                static_cast<size_t>(length < limit ? length : limit));
    if (length < limit) buffer[length] = 0;
  }
  if (node_unpin(handle, leaf, SITE_CURSOR_KEY) != 1) return IX_ERROR;
  return IX_OK;
}

int16_t index_peek_following(IndexHandle* handle, int32_t* positions, int16_t maximum) {
  const int16_t last_op = index_last_op, error = index_error, site = index_error_site;
  int16_t stored = 0;
  if (maximum > 0 && positions != nullptr && index_check_handle(handle) == 1 &&
      handle->cursor.state == IX_OK) {
    uint32_t block = handle->cursor.leaf;
    int slot = handle->cursor.slot + 1;
    // Empty leaves deliver nothing, so the leaves visited are bounded too.
    for (int leaves = 0; stored < maximum && leaves <= maximum; ++leaves) {
      uint8_t* leaf = pin_leaf(handle, block, SITE_STEP_FORWARD);
      if (leaf == nullptr) break;
      const int count = node_count(leaf);
      for (; slot < count && stored < maximum; ++slot) positions[stored++] = entry_record(leaf, slot);
      const uint32_t next = node_next(leaf);
      cache_release(handle->file->attachment, leaf);
      if (next == 0 || next == block) break;
      block = next;
      slot = 0;
    }
  }
  index_last_op = last_op;
  index_error = error;
  index_error_site = site;
  return stored;
}
