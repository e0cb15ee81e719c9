// The places an index failure is reported from: the values of
// index_error_site, in number order. A caller reads them after a failure and
// a bug report quotes them, so a place keeps its number for good and a new
// place takes a free one. Free now: 36, 37, 40, 43, 44, and 51 on.
#pragma once

enum IndexErrorSite {
  SITE_NONE = 0,
  SITE_CREATE = 1,          // index_create: not started, file not made, node size not written
  SITE_ATTACH = 2,          // index_open before index_init; attaching a file to the cache
  SITE_TERMINATE = 3,       // index_terminate before index_init
  SITE_POOL = 4,            // index_init, index_add_buffers, index_remove_buffers
  SITE_POOL_DESTROY = 5,    // index_terminate: giving the cache's pool back
  SITE_FILE_RECORD = 6,     // making the record of an open file
  SITE_HEADER_READ = 7,
  SITE_HEADER_WRITE = 8,
  SITE_HEADER_CREATE = 9,   // also index_create with a node size above the cache's block size
  SITE_HANDLE_CHECK = 10,   // a handle or its file is not registered
  SITE_HANDLE_MAKE = 11,
  SITE_HANDLE_FREE = 12,    // freeing an unregistered handle (every path checks the handle first)
  SITE_CURSOR_RECORD = 13,  // reading the record position under the cursor
  SITE_LAST = 14,           // positioning on the last entry
  SITE_CURSOR_KEY = 15,     // copying out the key under the cursor
  SITE_STEP_FORWARD = 16,
  SITE_STEP_BACK = 17,
  SITE_DETACH = 18,         // index_close: detaching the file from the cache
  SITE_FIND_COMPARE = 19,   // comparing the search key with the entry a search landed on
  SITE_SEARCH_DESCENT = 20,
  SITE_INSERT_NODE = 21,    // insertion: the descent, and the insertion into one node
  SITE_FIRST_LEAF = 22,     // insertion: the first leaf of an empty index
  SITE_ALLOC = 23,          // taking a block for a node (set when node_alloc starts)
  SITE_GET_CHILD0 = 24,
  SITE_DELETE_EMPTY = 25,   // deletion: the index is empty
  SITE_DELETE_ROOT = 26,    // deletion: the root is damaged
  SITE_DELETE_LEAF = 27,    // deletion: the descent, and the removal from the leaf
  SITE_SHIFT_RIGHT = 28,    // insertion: moving entries into the right neighbour
  SITE_SHIFT_LEFT = 29,     // insertion: moving entries into the left neighbour
  SITE_CHILD_FOR = 30,      // choosing the child to descend into
  SITE_SUBTREE_MIN = 31,    // the leftmost leaf under a child, and its first entry
  SITE_SET_NEXT = 32,
  SITE_SET_PREV = 33,
  SITE_SPLIT_MOVE = 34,     // insertion: moving a split node's upper entries into the new node
  SITE_MERGE_APPEND = 35,   // deletion: moving a node's entries into its left neighbour
  SITE_GROW_ROOT = 38,      // insertion: putting a new root on top
  SITE_GET_NEXT = 39,
  SITE_GET_COUNT = 41,
  SITE_REPAIR = 42,         // insertion: adding the separators a branch node is missing
  SITE_MERGE_SIZE = 45,     // deletion: reckoning whether two neighbours fit in one node
  SITE_REBALANCE = 46,      // deletion: pairing a shrunken child with its neighbours
  SITE_MERGE = 47,          // deletion: merging a node into its left neighbour
  SITE_SHRINK_ROOT = 48,    // deletion: taking the top level away
  SITE_FLUSH = 49,          // index_flush: writing the file's changed blocks
  SITE_CHANGED_ON_DISK = 50,  // reading block 0 from the disk to see whether it changed
};
