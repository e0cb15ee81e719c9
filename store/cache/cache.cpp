#include "store/cache/cache.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "store/cache/cache_testing.h"

int16_t cache_error = 0;

// A buffer is its header immediately followed by the pool's block size of
// data bytes, allocated as one piece.
struct BlockBuffer {
  BlockBuffer* newer;  // towards the head (most recently used); null at the head
  BlockBuffer* older;  // towards the tail; null at the tail
  int16_t pin_count;
  int16_t file_handle;   // -1 when empty
  int32_t block_number;  // -1 when empty
  int16_t transfer_size;  // the owning file's block size
  int16_t dirty;
  uint8_t* data;
  // Beside the recency list, which alone decides victims and write-back
  // order: chains of the pool's two lookup tables. A buffer is in the
  // identity table exactly while it holds a block, and in the data table
  // from its allocation to its release.
  BlockBuffer* same_identity_bucket;
  BlockBuffer* same_data_bucket;
};

// Lookup tables of a pool: a fixed number of chained buckets, so that
// finding a block or a pinned data pointer costs the same however many
// buffers the pool has, and the tables never allocate. Twice as many as the
// buffers of a 2 MiB pool of 512-byte blocks, so that a chain is mostly one
// buffer long.
constexpr size_t LOOKUP_BUCKETS = 8192;

struct BlockPool {
  BlockPool* link;  // pool registry
  BlockBuffer* tail;
  BlockBuffer* head;
  int16_t block_size;
  BlockBuffer* by_identity[LOOKUP_BUCKETS];  // (file handle, block) -> buffer
  BlockBuffer* by_data[LOOKUP_BUCKETS];      // data pointer -> buffer
};

struct CachedFile {
  CachedFile* link;  // attachment registry
  int16_t file_handle;
  BlockPool* pool;  // null once the pool was destroyed under it
  int16_t block_size;
  bool read_only;
};

namespace {

BlockPool* pool_registry = nullptr;
CachedFile* attachment_registry = nullptr;

// Allocations still allowed before they fail; negative: no limit.
int allocations_left = -1;

// Tests compare the lookup tables with the plain walk of the recency list.
bool linear_lookup = false;

void* cache_allocate(size_t bytes) {
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  return std::malloc(bytes);
}

bool pool_known(const BlockPool* pool) {
  for (const BlockPool* p = pool_registry; p != nullptr; p = p->link) {
    if (p == pool) return true;
  }
  return false;
}

bool file_known(const CachedFile* file) {
  for (const CachedFile* f = attachment_registry; f != nullptr; f = f->link) {
    if (f == file) return true;
  }
  return false;
}

// The attachment first, then its pool; sets cache_error when refused.
bool check_file(const CachedFile* file) {
  if (!file_known(file)) {
    cache_error = CACHE_UNKNOWN_FILE;
    return false;
  }
  if (!pool_known(file->pool)) {
    cache_error = CACHE_UNKNOWN_POOL;
    return false;
  }
  return true;
}

void unlink_buffer(BlockPool* pool, BlockBuffer* buffer) {
  if (buffer->newer != nullptr) {
    buffer->newer->older = buffer->older;
  } else {
    pool->head = buffer->older;
  }
  if (buffer->older != nullptr) {
    buffer->older->newer = buffer->newer;
  } else {
    pool->tail = buffer->newer;
  }
  buffer->newer = buffer->older = nullptr;
}

void link_at_head(BlockPool* pool, BlockBuffer* buffer) {
  buffer->newer = nullptr;
  buffer->older = pool->head;
  if (pool->head != nullptr) {
    pool->head->newer = buffer;
  } else {
    pool->tail = buffer;
  }
  pool->head = buffer;
}

void link_at_tail(BlockPool* pool, BlockBuffer* buffer) {
  buffer->older = nullptr;
  buffer->newer = pool->tail;
  if (pool->tail != nullptr) {
    pool->tail->older = buffer;
  } else {
    pool->head = buffer;
  }
  pool->tail = buffer;
}

void move_to_head(BlockPool* pool, BlockBuffer* buffer) {
  if (pool->head == buffer) return;
  unlink_buffer(pool, buffer);
  link_at_head(pool, buffer);
}

size_t identity_bucket(int16_t handle, int32_t block) {
  const uint32_t mixed = static_cast<uint32_t>(block) * 2654435761u ^
                         static_cast<uint32_t>(static_cast<uint16_t>(handle)) * 40503u;
  return (mixed ^ (mixed >> 15)) & (LOOKUP_BUCKETS - 1);
}

size_t data_bucket(const uint8_t* data) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(data);
  return static_cast<size_t>((address >> 4) ^ (address >> 14)) & (LOOKUP_BUCKETS - 1);
}

void forget_identity(BlockPool* pool, BlockBuffer* buffer) {
  if (buffer->file_handle == -1 && buffer->block_number == -1) return;
  BlockBuffer** link = &pool->by_identity[identity_bucket(buffer->file_handle, buffer->block_number)];
  while (*link != nullptr && *link != buffer) link = &(*link)->same_identity_bucket;
  if (*link == buffer) *link = buffer->same_identity_bucket;
  buffer->same_identity_bucket = nullptr;
}

// Gives an empty buffer the identity (file handle, block).
void take_identity(BlockPool* pool, BlockBuffer* buffer, int16_t handle, int32_t block) {
  buffer->file_handle = handle;
  buffer->block_number = block;
  BlockBuffer** bucket = &pool->by_identity[identity_bucket(handle, block)];
  buffer->same_identity_bucket = *bucket;
  *bucket = buffer;
}

void make_empty(BlockPool* pool, BlockBuffer* buffer) {
  forget_identity(pool, buffer);
  buffer->dirty = 0;
  buffer->file_handle = -1;
  buffer->block_number = -1;
}

void forget_data(BlockPool* pool, BlockBuffer* buffer) {
  BlockBuffer** link = &pool->by_data[data_bucket(buffer->data)];
  while (*link != nullptr && *link != buffer) link = &(*link)->same_data_bucket;
  if (*link == buffer) *link = buffer->same_data_bucket;
  buffer->same_data_bucket = nullptr;
}

// Unlinks a buffer from the list and both tables and frees it.
void free_buffer(BlockPool* pool, BlockBuffer* buffer) {
  unlink_buffer(pool, buffer);
  forget_identity(pool, buffer);
  forget_data(pool, buffer);
  std::free(buffer);
}

// Block `block` lies at block * size; the seek must land exactly there and
// the transfer must move exactly `size` bytes. An offset that does not fit
// the 32-bit file pointer is a failure too.
bool transfer_block(int handle, int32_t block, int16_t size, uint8_t* data, bool write) {
  const int64_t offset = static_cast<int64_t>(block) * size;
  if (offset < 0 || offset > INT32_MAX || size < 1) return false;
  if (dos_seek(handle, static_cast<int32_t>(offset), DOS_SEEK_SET) != offset) return false;
  const int32_t moved = write ? dos_write(handle, data, static_cast<uint32_t>(size))
                              : dos_read(handle, data, static_cast<uint32_t>(size));
  return moved == size;
}

bool write_back(BlockBuffer* buffer) {
  return transfer_block(buffer->file_handle, buffer->block_number, buffer->transfer_size,
                        buffer->data, true);
}

// From the tail towards the head: the first unpinned buffer that is clean,
// or that could be written back, is emptied and returned in its place. A
// dirty buffer whose write-back fails keeps its identity and stays dirty.
BlockBuffer* take_victim(BlockPool* pool) {
  for (BlockBuffer* buffer = pool->tail; buffer != nullptr; buffer = buffer->newer) {
    if (buffer->pin_count != 0) continue;
    if (buffer->dirty != 0 && !write_back(buffer)) {
      cache_error = CACHE_FILE_FAILED;
      continue;
    }
    make_empty(pool, buffer);
    return buffer;
  }
  cache_error = CACHE_NO_BUFFER;
  return nullptr;
}

// No two buffers ever carry the same identity (cache_new reuses the buffer
// of a cached block), so the one in the table is the one a walk of the
// recency list from the head would find.
BlockBuffer* find_cached(BlockPool* pool, int16_t handle, int32_t block) {
  // The block used last is asked for again more often than any other (a
  // step along a leaf pins the leaf the search before it ended on).
  BlockBuffer* head = pool->head;
  if (head != nullptr && head->block_number == block && head->file_handle == handle) return head;
  if (linear_lookup) {
    for (BlockBuffer* buffer = pool->head; buffer != nullptr; buffer = buffer->older) {
      if (buffer->file_handle == handle && buffer->block_number == block) return buffer;
    }
    return nullptr;
  }
  for (BlockBuffer* buffer = pool->by_identity[identity_bucket(handle, block)]; buffer != nullptr;
       buffer = buffer->same_identity_bucket) {
    if (buffer->file_handle == handle && buffer->block_number == block) return buffer;
  }
  return nullptr;
}

// The buffer whose data area `data` is, when it holds a pinned block of the
// file. The pointer is only compared, never stepped back from, so a foreign
// pointer is refused instead of used.
BlockBuffer* find_pinned(BlockPool* pool, int16_t handle, const uint8_t* data) {
  // Mostly the buffer pinned last, which stands at the head.
  if (BlockBuffer* head = pool->head; head != nullptr && head->data == data) {
    if (head->file_handle != handle || head->pin_count <= 0) return nullptr;
    return head;
  }
  for (BlockBuffer* buffer = linear_lookup ? pool->head : pool->by_data[data_bucket(data)];
       buffer != nullptr; buffer = linear_lookup ? buffer->older : buffer->same_data_bucket) {
    if (buffer->data == data) {
      if (buffer->file_handle != handle || buffer->pin_count <= 0) return nullptr;
      return buffer;
    }
  }
  return nullptr;
}

int add_buffers(BlockPool* pool, int n) {
  int added = 0;
  const size_t data_bytes = static_cast<size_t>(pool->block_size);
  while (added < n) {
    void* piece = cache_allocate(sizeof(BlockBuffer) + data_bytes);
    if (piece == nullptr) {
      cache_error = CACHE_NO_MEMORY;
      break;
    }
    BlockBuffer* buffer = static_cast<BlockBuffer*>(piece);
    buffer->pin_count = 0;
    buffer->transfer_size = 0;
    buffer->dirty = 0;
    buffer->file_handle = -1;
    buffer->block_number = -1;
    buffer->same_identity_bucket = nullptr;
    buffer->data = reinterpret_cast<uint8_t*>(buffer + 1);
    std::memset(buffer->data, 0, data_bytes);
    BlockBuffer** bucket = &pool->by_data[data_bucket(buffer->data)];
    buffer->same_data_bucket = *bucket;
    *bucket = buffer;
    link_at_tail(pool, buffer);
    ++added;
  }
  return added;
}

void unregister_pool(BlockPool* pool) {
  for (BlockPool** p = &pool_registry; *p != nullptr; p = &(*p)->link) {
    if (*p == pool) {
      *p = pool->link;
      return;
    }
  }
}

void unregister_file(CachedFile* file) {
  for (CachedFile** f = &attachment_registry; *f != nullptr; f = &(*f)->link) {
    if (*f == file) {
      *f = file->link;
      return;
    }
  }
}

}  // namespace

BlockPool* cache_pool_create(int16_t block_size, int16_t count) {
  if (block_size < 1 || count < 0) {
    cache_error = CACHE_NO_MEMORY;
    return nullptr;
  }
  BlockPool* pool = static_cast<BlockPool*>(cache_allocate(sizeof(BlockPool)));
  if (pool == nullptr) {
    cache_error = CACHE_NO_MEMORY;
    return nullptr;
  }
  pool->tail = pool->head = nullptr;
  pool->block_size = block_size;
  for (size_t i = 0; i < LOOKUP_BUCKETS; ++i) pool->by_identity[i] = pool->by_data[i] = nullptr;
  pool->link = pool_registry;
  pool_registry = pool;
  if (add_buffers(pool, count) < count) {
    while (pool->head != nullptr) free_buffer(pool, pool->head);
    unregister_pool(pool);
    std::free(pool);
    cache_error = CACHE_NO_MEMORY;
    return nullptr;
  }
  cache_error = CACHE_OK;
  return pool;
}

int16_t cache_pool_destroy(BlockPool* pool) {
  if (!pool_known(pool)) {
    cache_error = CACHE_UNKNOWN_POOL;
    return -1;
  }
  cache_error = CACHE_OK;
  int16_t result = 1;
  BlockBuffer* buffer = pool->head;
  while (buffer != nullptr) {
    BlockBuffer* older = buffer->older;
    if (buffer->dirty != 0 && !write_back(buffer)) {
      cache_error = CACHE_FILE_FAILED;
      result = -1;
    }
    std::free(buffer);
    buffer = older;
  }
  unregister_pool(pool);
  // Attachments left on this pool must not reach a later pool that happens
  // to get the same address.
  for (CachedFile* file = attachment_registry; file != nullptr; file = file->link) {
    if (file->pool == pool) file->pool = nullptr;
  }
  std::free(pool);
  return result;
}

int16_t cache_add_buffers(BlockPool* pool, int16_t n) {
  if (!pool_known(pool)) {
    cache_error = CACHE_UNKNOWN_POOL;
    return 0;
  }
  cache_error = CACHE_OK;
  if (n <= 0) return 0;
  return static_cast<int16_t>(add_buffers(pool, n));
}

int16_t cache_remove_buffers(BlockPool* pool, int16_t n) {
  if (!pool_known(pool)) {
    cache_error = CACHE_UNKNOWN_POOL;
    return 0;
  }
  cache_error = CACHE_OK;
  int16_t removed = 0;
  while (removed < n) {
    BlockBuffer* victim = take_victim(pool);
    if (victim == nullptr) break;
    free_buffer(pool, victim);
    ++removed;
  }
  return removed;
}

int16_t cache_pool_block_size(const BlockPool* pool) {
  if (!pool_known(pool)) {
    cache_error = CACHE_UNKNOWN_POOL;
    return -1;
  }
  return pool->block_size;
}

namespace {

CachedFile* attach(const char* path, BlockPool* pool, DosAccess access) {
  if (!pool_known(pool)) {
    cache_error = CACHE_UNKNOWN_POOL;
    return nullptr;
  }
  CachedFile* file = static_cast<CachedFile*>(cache_allocate(sizeof(CachedFile)));
  if (file == nullptr) {
    cache_error = CACHE_NO_MEMORY;
    return nullptr;
  }
  const int handle = path != nullptr ? dos_open(path, access) : -1;
  if (handle < 0 || handle > INT16_MAX) {
    if (handle >= 0) dos_close(handle);
    std::free(file);
    cache_error = CACHE_FILE_FAILED;
    return nullptr;
  }
  // A freshly opened file is at offset 0, where its block size is kept.
  uint8_t size_bytes[2];
  if (dos_read(handle, size_bytes, 2) != 2) {
    dos_close(handle);
    std::free(file);
    cache_error = CACHE_FILE_FAILED;
    return nullptr;
  }
  const int16_t block_size = load_s16(size_bytes);
  // A size of 0 or below would make every block the same bytes, or a
  // transfer larger than any buffer: the pool cannot hold such a file.
  if (block_size < 1 || block_size > pool->block_size) {
    dos_close(handle);
    std::free(file);
    cache_error = CACHE_BLOCK_TOO_LARGE;
    return nullptr;
  }
  file->file_handle = static_cast<int16_t>(handle);
  file->pool = pool;
  file->block_size = block_size;
  file->read_only = access == DOS_READ;
  file->link = attachment_registry;
  attachment_registry = file;
  cache_error = CACHE_OK;
  return file;
}

}  // namespace

CachedFile* cache_attach(const char* path, BlockPool* pool) {
  return attach(path, pool, DOS_READ_WRITE);
}

CachedFile* cache_attach_read_only(const char* path, BlockPool* pool) {
  return attach(path, pool, DOS_READ);
}

bool cache_file_read_only(const CachedFile* file) {
  return file_known(file) && file->read_only;
}

int16_t cache_detach(CachedFile* file) {
  if (!file_known(file)) {
    cache_error = CACHE_UNKNOWN_FILE;
    return -1;
  }
  BlockPool* pool = file->pool;
  if (pool != nullptr && !pool_known(pool)) {
    cache_error = CACHE_UNKNOWN_POOL;
    return -1;
  }
  int16_t result = 1;
  if (pool == nullptr) {
    // The pool was destroyed under the attachment: nothing is cached any
    // more, but the file is still closed and the record given back.
    cache_error = CACHE_UNKNOWN_POOL;
    result = -1;
  } else {
    const bool flushed = cache_flush(file) == 1;
    if (!flushed) result = -1;
    // No buffer may keep this handle's identity once the file is closed: the
    // handle number is reused by the next open, and a stale block would then
    // be found, or written back, as that file's. Data that could not be
    // flushed is lost with the file, as the result says.
    for (BlockBuffer* buffer = pool->head; buffer != nullptr; buffer = buffer->older) {
      if (buffer->file_handle != file->file_handle) continue;
      if (buffer->pin_count != 0) {
        // Its holder may still read the bytes: the content stays and the
        // buffer stays pinned, only the identity goes.
        if (flushed) cache_error = CACHE_PINNED_ON_DETACH;
        result = -1;
      }
      make_empty(pool, buffer);
    }
  }
  dos_close(file->file_handle);
  unregister_file(file);
  std::free(file);
  return result;
}

uint8_t* cache_get(CachedFile* file, int32_t block) {
  if (!check_file(file)) return nullptr;
  cache_error = CACHE_OK;
  BlockPool* pool = file->pool;
  BlockBuffer* buffer = find_cached(pool, file->file_handle, block);
  if (buffer != nullptr) {
    if (buffer->pin_count == INT16_MAX) {
      cache_error = CACHE_NO_BUFFER;
      return nullptr;
    }
  } else {
    buffer = take_victim(pool);
    if (buffer == nullptr) return nullptr;
    if (!transfer_block(file->file_handle, block, file->block_size, buffer->data, false)) {
      cache_error = CACHE_FILE_FAILED;
      return nullptr;
    }
    take_identity(pool, buffer, file->file_handle, block);
    buffer->transfer_size = file->block_size;
    buffer->dirty = 0;
  }
  ++buffer->pin_count;
  move_to_head(pool, buffer);
  return buffer->data;
}

uint8_t* cache_new(CachedFile* file, int32_t block) {
  if (!check_file(file)) return nullptr;
  if (file->read_only) {
    cache_error = CACHE_READ_ONLY;
    return nullptr;
  }
  cache_error = CACHE_OK;
  BlockPool* pool = file->pool;
  // A block that is cached already is made anew in its own buffer, so that
  // no two buffers ever carry the same identity; a holder's pinned bytes are
  // never wiped under it.
  BlockBuffer* buffer = find_cached(pool, file->file_handle, block);
  if (buffer != nullptr) {
    if (buffer->pin_count != 0) {
      cache_error = CACHE_BLOCK_PINNED;
      return nullptr;
    }
  } else {
    buffer = take_victim(pool);
    if (buffer == nullptr) return nullptr;
    take_identity(pool, buffer, file->file_handle, block);
  }
  std::memset(buffer->data, 0, static_cast<size_t>(pool->block_size));
  buffer->transfer_size = file->block_size;
  buffer->dirty = 0;
  buffer->pin_count = 1;
  move_to_head(pool, buffer);
  return buffer->data;
}

int16_t cache_put(CachedFile* file, uint8_t* data, int16_t write_now) {
  if (!check_file(file)) return -1;
  BlockPool* pool = file->pool;
  BlockBuffer* buffer = find_pinned(pool, file->file_handle, data);
  if (buffer == nullptr) {
    cache_error = CACHE_NOT_PINNED;
    return -1;
  }
  --buffer->pin_count;
  if (file->read_only) {
    // The caller changed bytes that may never reach the file: once nobody
    // holds them they must not be found as the block's either.
    if (buffer->pin_count == 0) make_empty(pool, buffer);
    cache_error = CACHE_READ_ONLY;
    return -1;
  }
  if (write_now == 0) {
    buffer->dirty = 1;
  } else if (write_back(buffer)) {
    buffer->dirty = 0;
  } else {
    // The bytes differ from the file now: dirty, so that a later flush or
    // write-back still tries to bring them there.
    buffer->dirty = 1;
    cache_error = CACHE_FILE_FAILED;
    return -1;
  }
  move_to_head(pool, buffer);
  cache_error = CACHE_OK;
  return 1;
}

int16_t cache_release(CachedFile* file, uint8_t* data) {
  if (!check_file(file)) return -1;
  BlockPool* pool = file->pool;
  BlockBuffer* buffer = find_pinned(pool, file->file_handle, data);
  if (buffer == nullptr) {
    cache_error = CACHE_NOT_PINNED;
    return -1;
  }
  --buffer->pin_count;
  move_to_head(pool, buffer);
  cache_error = CACHE_OK;
  return 1;
}

int16_t cache_flush(CachedFile* file) {
  if (!check_file(file)) return -1;
  cache_error = CACHE_OK;
  int16_t result = 1;
  for (BlockBuffer* buffer = file->pool->head; buffer != nullptr; buffer = buffer->older) {
    if (buffer->file_handle != file->file_handle || buffer->dirty == 0) continue;
    if (write_back(buffer)) {
      buffer->dirty = 0;
    } else {
      cache_error = CACHE_FILE_FAILED;
      result = -1;
    }
  }
  return result;
}

void cache_commit(CachedFile* file) {
  if (!check_file(file) || file->read_only) return;
  dos_commit(file->file_handle);
}

int16_t cache_file_block_size(const CachedFile* file) {
  if (!file_known(file)) {
    cache_error = CACHE_UNKNOWN_FILE;
    return -1;
  }
  return file->block_size;
}

int cache_file_handle(const CachedFile* file) {
  if (!file_known(file)) {
    cache_error = CACHE_UNKNOWN_FILE;
    return -1;
  }
  return file->file_handle;
}

// ---------------------------------------------------------------------------
// Test hooks.

void cache_testing_fail_allocations_after(int allowed) { allocations_left = allowed < 0 ? 0 : allowed; }

void cache_testing_allocations_normal() { allocations_left = -1; }

int cache_testing_buffers(const BlockPool* pool, CacheBufferView* views, int max) {
  if (!pool_known(pool)) return -1;
  int count = 0;
  for (const BlockBuffer* buffer = pool->head; buffer != nullptr; buffer = buffer->older) {
    if (count < max) {
      views[count] = CacheBufferView{buffer->pin_count, buffer->file_handle, buffer->block_number,
                                     buffer->transfer_size, buffer->dirty, buffer->data};
    }
    ++count;
  }
  return count;
}

void cache_testing_linear_lookup(bool on) { linear_lookup = on; }

int cache_testing_tables_sound(const BlockPool* pool) {
  if (!pool_known(pool)) return -1;
  size_t buffers = 0, with_identity = 0;
  for (const BlockBuffer* buffer = pool->head; buffer != nullptr; buffer = buffer->older) {
    ++buffers;
    // Each buffer is found through its data pointer, and one that holds a
    // block through its identity, and no other buffer carries that identity.
    const BlockBuffer* found = pool->by_data[data_bucket(buffer->data)];
    while (found != nullptr && found != buffer) found = found->same_data_bucket;
    if (found != buffer) return 0;
    if (buffer->file_handle == -1 && buffer->block_number == -1) continue;
    ++with_identity;
    found = nullptr;
    int same = 0;
    const BlockBuffer* in_bucket =
        pool->by_identity[identity_bucket(buffer->file_handle, buffer->block_number)];
    for (; in_bucket != nullptr; in_bucket = in_bucket->same_identity_bucket) {
      if (in_bucket->file_handle == buffer->file_handle &&
          in_bucket->block_number == buffer->block_number)
        ++same;
      if (in_bucket == buffer) found = buffer;
    }
    if (found != buffer || same != 1) return 0;
  }
  // Nothing else is in the tables: no freed or emptied buffer left behind.
  size_t in_data = 0, in_identity = 0;
  for (size_t i = 0; i < LOOKUP_BUCKETS; ++i) {
    for (const BlockBuffer* b = pool->by_data[i]; b != nullptr; b = b->same_data_bucket) ++in_data;
    for (const BlockBuffer* b = pool->by_identity[i]; b != nullptr; b = b->same_identity_bucket)
      ++in_identity;
  }
  return in_data == buffers && in_identity == with_identity ? 1 : 0;
}

int cache_testing_pool_count() {
  int count = 0;
  for (const BlockPool* p = pool_registry; p != nullptr; p = p->link) ++count;
  return count;
}

int cache_testing_attachment_count() {
  int count = 0;
  for (const CachedFile* f = attachment_registry; f != nullptr; f = f->link) ++count;
  return count;
}
