// A pool of fixed-size block buffers shared by every index file of the
// process. A caller pins a block (cache_get, cache_new), works on its bytes in
// place and unpins it unchanged (cache_release) or changed (cache_put, written
// back later or at once). Replacement is least recently used over the
// unpinned buffers; a dirty victim is written back before reuse.
//
// Results are 1 for success and -1 for failure unless said otherwise;
// pointer results are null on failure. The reason is left in cache_error.
// Pools and attachments are checked against registries: an unknown pointer
// is refused, never used.
#pragma once

#include <cstdint>

struct BlockPool;    // opaque: one per pool
struct CachedFile;   // opaque: one per attachment of a file to a pool

// Diagnostic word of the cache.
enum CacheErrorCode {
  CACHE_OK = 0,
  CACHE_UNKNOWN_POOL = 1,
  CACHE_NO_MEMORY = 2,
  CACHE_NO_BUFFER = 3,    // every buffer pinned (or no victim could be cleaned)
  CACHE_FILE_FAILED = 4,  // open, seek, read or write failed
  CACHE_PINNED_ON_DETACH = 6,
  CACHE_BLOCK_TOO_LARGE = 7,  // also a block size of 0 or below
  CACHE_UNKNOWN_FILE = 8,
  CACHE_NOT_PINNED = 9,    // put/release of a pointer that is no pinned block of the file
  CACHE_BLOCK_PINNED = 10, // cache_new of a block that is cached and pinned
  CACHE_READ_ONLY = 11,    // a change to a file attached read-only
};
extern int16_t cache_error;

// All or nothing: `count` buffers of `block_size` bytes, or null (error 2,
// also for a block size below 1 or a negative count).
BlockPool* cache_pool_create(int16_t block_size, int16_t count);
// Writes every dirty buffer back, frees everything (pinned buffers too).
// -1 with error 4 when a write-back failed (everything is still freed).
// Attachments still on the pool are refused from then on (error 1);
// cache_detach still closes and frees them.
int16_t cache_pool_destroy(BlockPool* pool);
// Adds up to n empty buffers at the tail; returns how many were added.
int16_t cache_add_buffers(BlockPool* pool, int16_t n);
// Removes up to n unpinned buffers (dirty ones written first; one whose
// write-back fails is kept); returns how many, fewer when none is left.
int16_t cache_remove_buffers(BlockPool* pool, int16_t n);
int16_t cache_pool_block_size(const BlockPool* pool);

// Opens `path` for reading and writing and reads its block size from its
// first two bytes; that size must not exceed the pool's. Null on failure
// (error 2, 4 or 7); a failed attach closes the file it opened.
CachedFile* cache_attach(const char* path, BlockPool* pool);
// As cache_attach, with the file opened for reading only, so that nothing
// can reach it through this attachment: cache_new and cache_put are refused
// (error 11) and cache_commit does nothing. A refused cache_put still
// unpins the block, and once no pin is left the changed bytes are dropped,
// so that no later cache_get serves them as the file's.
CachedFile* cache_attach_read_only(const char* path, BlockPool* pool);
bool cache_file_read_only(const CachedFile* file);
// Flushes, empties the file's buffers and closes the file; -1 when the flush
// failed (error 4) or a block was still pinned (error 6). No buffer keeps
// the file's identity afterwards: a pinned one keeps its bytes and its pin
// (its holder may still read them) but is never found or reused again, and
// data that could not be flushed is dropped. The attachment is freed in
// every case; it must not be used again.
int16_t cache_detach(CachedFile* file);

// Pinned pointer to block `block`'s bytes, reading it on a miss (the seek
// must reach block * block size and the read give the whole block, else
// error 4). Null with error 3 when every buffer is pinned. Pins nest. A
// dirty victim that cannot be written back is passed over (error 4 is left
// even when another buffer served).
uint8_t* cache_get(CachedFile* file, int32_t block);
// Pinned, zero-filled buffer for a block not yet in the file; nothing read;
// clean until put. A block already cached and unpinned is made anew in its
// own buffer; one that is pinned gives null with error 10.
uint8_t* cache_new(CachedFile* file, int32_t block);
// Unpins a changed block: marks it dirty, or with write_now writes it at
// once and leaves it clean. A failed write gives -1 with error 4; the block
// is then unpinned and dirty. REQUIRES: data came from cache_get/cache_new
// of this file and is pinned (else -1, error 9).
int16_t cache_put(CachedFile* file, uint8_t* data, int16_t write_now);
// Unpins an unchanged block. Same REQUIRES as cache_put.
int16_t cache_release(CachedFile* file, uint8_t* data);
// Writes every dirty block of the file; goes on past a failed write.
int16_t cache_flush(CachedFile* file);
// Brings the file's length and data to the disk; failures are ignored.
void cache_commit(CachedFile* file);

// The file's own block size, and the DOS handle (for tests and checkers).
int16_t cache_file_block_size(const CachedFile* file);
int cache_file_handle(const CachedFile* file);
