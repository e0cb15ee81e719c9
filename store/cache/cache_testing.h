// Test-only hooks of the block cache: make its allocations fail, and look at
// its buffers without going through the file. Nothing outside tests calls
// these, and the cache's own header never brings them in.
#pragma once

#include <cstdint>

struct BlockPool;  // store/cache/cache.h

// After `allowed` more successful allocations, every further allocation of
// the cache fails until cache_testing_allocations_normal. Pools, buffers and
// attachments all count.
void cache_testing_fail_allocations_after(int allowed);
void cache_testing_allocations_normal();

// What one buffer holds, as listed from the most recently used buffer (the
// head) to the least recently used one (the tail).
struct CacheBufferView {
  int pin_count;
  int file_handle;  // -1 when empty
  int32_t block;    // -1 when empty
  int transfer_size;
  int dirty;
  const uint8_t* data;
};
// Fills up to `max` views in recency order and returns the number of
// buffers in the pool; -1 for an unknown pool.
int cache_testing_buffers(const BlockPool* pool, CacheBufferView* views, int max);
// With `on`, blocks and pinned data pointers are found by walking the
// recency list from the head instead of through the lookup tables: the
// reference that the tables must agree with.
void cache_testing_linear_lookup(bool on);
// 1 when the lookup tables hold exactly the pool's buffers: each one under
// its data pointer, each one that holds a block under that identity, which
// no other buffer shares. 0 otherwise; -1 for an unknown pool.
int cache_testing_tables_sound(const BlockPool* pool);
// Number of pools and attachments in the registries.
int cache_testing_pool_count();
int cache_testing_attachment_count();
