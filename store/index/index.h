// The B+tree index library: index files of fixed-size blocks (block 0 a
// check-worded header, every other block a node or a free block), each entry
// a (key, record position) pair ordered by key and then by position, so one
// key may occur many times. Files are read and written only through the one
// block-cache pool that index_init makes.
//
// Every public operation sets index_last_op and, on failure, index_error and
// index_error_site; the codes are listed below. Handles and files are checked
// against registries: a stale or foreign pointer is refused (errors 15, 14).
// An index file is outside input: a damaged block gives a clean failure
// (error 20, or 12 for a bad header), never a crash or an endless walk.
#pragma once

#include <cstdint>

enum IndexStatus {
  IX_OK = 1,
  IX_FOUND = 2,
  IX_NOT_FOUND = 3,
  IX_ERROR = -1,
  IX_BEFORE_FIRST = -2,
  IX_AFTER_LAST = -3,
};

// Returns exactly -1, 0 or 1.
using KeyCompareFn = int16_t (*)(const uint8_t* key_a, uint16_t length_a,
                                 const uint8_t* key_b, uint16_t length_b);
// Letters A-Z folded to a-z, bytes compared unsigned, a shorter key first,
// an empty key before every other.
int16_t default_key_compare(const uint8_t* key_a, uint16_t length_a,
                            const uint8_t* key_b, uint16_t length_b);

struct IndexHandle;  // an open index with its own cursor
struct IndexFile;    // the state shared by every handle on one file name

// Diagnostic words: which public operation ran last, what failed, and where.
extern int16_t index_last_op;
extern int16_t index_error;
extern int16_t index_error_site;

enum IndexOpCode {
  OP_INIT = 1, OP_TERMINATE = 2, OP_CLOSE = 3, OP_CREATE = 4, OP_FLUSH = 5,
  OP_OPEN = 6, OP_FIRST = 7, OP_LAST = 8, OP_NEXT = 9, OP_PREV = 10,
  OP_CURRENT = 11, OP_CURRENT_KEY = 12, OP_INSERT = 14, OP_DELETE = 15,
  OP_FIND = 17, OP_FIND_ENTRY = 18, OP_BUFFER_COUNT = 21, OP_BLOCK_SIZE = 22,
  OP_ADD_BUFFERS = 23, OP_REMOVE_BUFFERS = 24, OP_CHANGED_ON_DISK = 25,
};

enum IndexErrorCode {
  IXE_NONE = 0, IXE_CREATE = 1, IXE_ATTACH = 2, IXE_NOT_INITIALISED = 3,
  IXE_ALREADY_INITIALISED = 4, IXE_NO_MEMORY = 5, IXE_GET = 6, IXE_NEW = 7,
  IXE_PUT = 8, IXE_RELEASE = 9, IXE_FLUSH = 10, IXE_DETACH = 11,
  IXE_CHECK_WORD = 12, IXE_NODE_SIZE = 13, IXE_NOT_A_FILE = 14,
  IXE_NOT_A_HANDLE = 15, IXE_BAD_SLOT = 16, IXE_DUPLICATE_KEY = 17,
  IXE_DUPLICATE_ENTRY = 18, IXE_EMPTY = 19, IXE_DAMAGED = 20,
  IXE_NO_SUCH_ENTRY = 21,
  // The file is open read-only: an insertion or deletion through a read-only
  // handle (site 10), or a read-write open while the file is open read-only
  // (site 2).
  IXE_READ_ONLY = 22,
};

// Starts the library and its pool. 0 buffers means 5, fewer than 4 means 4;
// block size 0 or below 26 means 512. 1, or -1 (error 4 or 5, site 4).
int16_t index_init(int16_t buffer_count, int16_t block_size);
// Closes every open handle, destroys the pool. 1, or -1 with the first failure.
int16_t index_terminate();
int16_t index_block_size();
int16_t index_buffer_count();
int16_t index_add_buffers(int16_t n);
int16_t index_remove_buffers(int16_t n);

// Creates (truncating) or opens an index file. A null compare means
// default_key_compare. Node size 0 means 512; below 38 means 38. Null on
// failure, leaving no handle or unused file behind.
IndexHandle* index_create(const char* path, KeyCompareFn compare, int16_t node_size);
IndexHandle* index_open(const char* path, KeyCompareFn compare);
// As index_open, for a reader: the file is opened for reading only (so a
// file the process may not write can be read), and index_insert and
// index_delete through the handle are refused with error 22. When another
// handle already has the file open for reading and writing, this one shares
// it and still cannot change it; while the file is open read-only, an
// index_open of it fails with error 22, site 2.
IndexHandle* index_open_read_only(const char* path, KeyCompareFn compare);
// Writes the file's dirty blocks, and block 0 only when this process
// changed the header since it last read or wrote it: flushing or closing an
// index that was only read writes nothing, whatever another process did to
// the file meanwhile. Nothing at all is written to a file open read-only.
// A failed flush keeps the handle open.
int16_t index_flush(IndexHandle* handle);
int16_t index_close(IndexHandle* handle);
// The DOS handle that the file's blocks are read and written through, so
// that a caller can watch its writes (dos_guard_writes) and learn its
// length; -1 for a refused handle. Nothing may be read or written through
// it but by the library.
int index_file_handle(IndexHandle* handle);

// Whether block 0 on disk still holds the header this process last read
// (at open) or wrote there: 1 when it differs, so that another process has
// changed the index since; 0 when it is the same; -1 when it cannot be read
// (error 6, site 50) or the handle is refused. Reads the file itself, not
// the cache. Cheap (one read of 26 bytes) but not exhaustive: a change that
// leaves the header as it was (an entry added to or removed from a leaf
// with room) is not seen.
int16_t index_changed_on_disk(IndexHandle* handle);

// Cursor positioning and reading. Results: IX_OK, IX_FOUND, IX_NOT_FOUND,
// IX_BEFORE_FIRST, IX_AFTER_LAST or IX_ERROR.
int16_t index_find(IndexHandle* handle, const uint8_t* key, uint16_t length,
                   int32_t* record_position);
int16_t index_find_entry(IndexHandle* handle, const uint8_t* key, uint16_t length,
                         int32_t* record_position);
int16_t index_first(IndexHandle* handle, int32_t* record_position);
int16_t index_last(IndexHandle* handle, int32_t* record_position);
int16_t index_next(IndexHandle* handle, int32_t* record_position);
int16_t index_prev(IndexHandle* handle, int32_t* record_position);
int16_t index_current(IndexHandle* handle, int32_t* record_position);
// Copies min(key length, maximum) bytes of the key under the cursor, and a
// zero byte after them when the key is shorter than maximum.
int16_t index_current_key(IndexHandle* handle, uint8_t* buffer, int16_t maximum);

// The record positions of up to `maximum` entries that follow the one under
// the cursor along the leaf chain, in index order, for a reader that fetches
// records ahead of its walk. Only a hint: the cursor, index_last_op and the
// error words stay as they were, and a leaf that fails its check, is not a
// leaf, or leads back to itself ends the list early. Returns the number of
// positions stored: 0 when the cursor stands on no entry or the handle is
// refused.
int16_t index_peek_following(IndexHandle* handle, int32_t* positions, int16_t maximum);

// Adds an entry (1 or -1). With duplicates 0 a key equal to a neighbour in
// the same leaf is refused (error 17). Keys longer than block size - 28 are
// refused with -1, leaving the error words as they were.
int16_t index_insert(IndexHandle* handle, const uint8_t* key, uint16_t length,
                     int32_t record_position, int16_t duplicates);
// Removes the entry with exactly this key and record position (1 or -1).
int16_t index_delete(IndexHandle* handle, const uint8_t* key, uint16_t length,
                     int32_t record_position);

// Structure check of an open index: header check word, every node's layout,
// entry order within nodes and along the leaf chain, sibling links, depth,
// separators, the free chain, and every block accounted for. Reads only.
struct IndexCheckReport {
  bool sound;            // no fault found
  char fault[256];       // the first fault, in words a person can act on
  uint32_t entries;      // entries on the leaf level
  uint16_t height;
  uint32_t last_block;
  uint32_t tree_blocks;  // nodes reachable from the root
  uint32_t free_blocks;  // blocks on the free chain
};
// 1 when the index is sound, 0 when a fault was found, -1 when it could not
// be read at all (the report says why).
int16_t index_check(IndexHandle* handle, IndexCheckReport* report);
// The same check, handing every leaf entry in key order to `each_entry` as
// the check passes it, so that a reader of all entries need not read the
// leaves again. A leaf's entries are handed on once its layout, its order
// and its bounds were found sound; a fault found later withdraws nothing,
// so a caller acts on what it was handed only when the check returns 1.
typedef void (*IndexEntryVisitor)(void* context, const uint8_t* key, uint16_t length,
                                  int32_t record_position);
int16_t index_check_visiting(IndexHandle* handle, IndexCheckReport* report,
                             IndexEntryVisitor each_entry, void* context);
