#include "store/record/data_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "store/record/journal.h"
#include "store/record/record_testing.h"

namespace {

constexpr int16_t RM_OK = 1;
constexpr int16_t RM_FAILED = -1;
constexpr int16_t RM_END_SEEK_FAILED = -3;

// The largest record: a length word holds at most 32767.
constexpr uint32_t MAX_RECORD_BYTES = 32767;
constexpr uint32_t LENGTH_WORD_BYTES = 2;

// One write for the length word and the data, reused for every record.
uint8_t write_staging[LENGTH_WORD_BYTES + MAX_RECORD_BYTES];

bool read_exactly(int handle, void* buffer, uint32_t count) {
  return dos_read(handle, buffer, count) == static_cast<int32_t>(count);
}

bool write_exactly(int handle, const void* buffer, uint32_t count) {
  return dos_write(handle, buffer, count) == static_cast<int32_t>(count);
}

// --- The read cache ----------------------------------------------------------
//
// 32 chunks of 64 KiB (2 MiB, the size of SQLite's default page cache),
// each at a 64 KiB boundary of its file, in the slot its chunk number picks:
// a file of up to 2 MiB is held whole. A chunk is good only while the
// generation it was read in lasts; every write, open and close in this
// process starts a new one.
constexpr uint32_t CHUNK_BYTES = 64 * 1024;
constexpr uint32_t CHUNK_COUNT = 32;
constexpr int64_t CACHE_BYTES = int64_t{CHUNK_BYTES} * CHUNK_COUNT;

struct Chunk {
  int handle = -1;
  uint64_t generation = 0;
  int64_t start = 0;    // file offset of the chunk's first byte
  uint32_t length = 0;  // bytes read: less than CHUNK_BYTES at the end of the file
};

struct ReadCache {
  uint8_t* bytes = nullptr;  // CHUNK_COUNT chunks, allocated at the first use
  bool unavailable = false;  // the allocation failed: reads go direct
  Chunk chunks[CHUNK_COUNT];
  uint64_t generation = 1;
  // Where the last record read through the cache's handles ended.
  int last_handle = -1;
  int64_t last_end = -1;
};
ReadCache cache;
bool direct_reads_only = false;

void new_generation() { ++cache.generation; }

bool cache_ready() {
  if (cache.bytes != nullptr) return true;
  if (cache.unavailable) return false;
  cache.bytes = new (std::nothrow) uint8_t[CACHE_BYTES];
  cache.unavailable = cache.bytes == nullptr;
  return cache.bytes != nullptr;
}

// The chunk holding `offset`, read in when `fill` allows; null when it is
// not held and may not be read, or cannot be read.
const Chunk* chunk_at(int handle, int64_t offset, bool fill, const uint8_t** bytes) {
  const int64_t number = offset / CHUNK_BYTES;
  const uint32_t slot = static_cast<uint32_t>(number % CHUNK_COUNT);
  Chunk& chunk = cache.chunks[slot];
  *bytes = cache.bytes + int64_t{slot} * CHUNK_BYTES;
  const int64_t start = number * CHUNK_BYTES;
  if (chunk.handle == handle && chunk.generation == cache.generation && chunk.start == start)
    return &chunk;
  if (!fill || start > INT32_MAX) return nullptr;
  chunk.handle = -1;  // until the read has filled it
  if (dos_seek(handle, static_cast<int32_t>(start), DOS_SEEK_SET) < 0) return nullptr;
  const int32_t got = dos_read(handle, cache.bytes + int64_t{slot} * CHUNK_BYTES, CHUNK_BYTES);
  if (got < 0) return nullptr;
  chunk = Chunk{handle, cache.generation, start, static_cast<uint32_t>(got)};
  return &chunk;
}

// Copies `count` bytes at `offset` from cached chunks (reading them in when
// `fill` allows). False when any of them is not there: not held, not read,
// or beyond the end of the file when its chunk was read (the file may have
// grown since, so that is for a direct read to tell).
bool cached_copy(int handle, int64_t offset, uint32_t count, void* out, bool fill) {
  auto* to = static_cast<uint8_t*>(out);
  while (count > 0) {
    const uint8_t* bytes = nullptr;
    const Chunk* chunk = chunk_at(handle, offset, fill, &bytes);
    if (chunk == nullptr) return false;
    const uint32_t at = static_cast<uint32_t>(offset - chunk->start);
    if (at >= chunk->length) return false;
    const uint32_t part = count < chunk->length - at ? count : chunk->length - at;
    std::memcpy(to, bytes + at, part);
    to += part;
    offset += part;
    count -= part;
  }
  return true;
}

// Whether a read through `block` may use the cache, and may read chunks in
// for it: the whole file fits, or the read starts where the last one ended.
bool cache_usable(const PositionBlock* block, bool* fill) {
  if (!block->read_only || direct_reads_only || !cache_ready()) return false;
  *fill = (block->data_end >= 0 && block->data_end <= CACHE_BYTES);
  return true;
}

// --- Records fetched ahead of a walk ---------------------------------------
//
// A walk in key order over a data file in another order (as the records
// arrived) reads each record where the chunks above do not serve it. When
// such a read misses, the positions of the entries that follow it in the
// index are taken from the leaves ahead of the cursor, and those records are
// read in the file's own order into one buffer, to be handed out as the walk
// reaches them. The walk itself still steps and checks every entry: only
// the bytes of a record whose position is the one expected next come from
// here, and only while the generation they were read in lasts.
//
// A batch of 256 records in at most 256 KiB, which the processor's cache
// can keep between the kernel's copy into it and the walk's copy out of
// it, walks no slower than batches of 2,048 in 1 MiB (as fast or a little
// faster: one submission to the kernel still serves 256 reads) and holds
// the programs' peak memory about 1 MB lower.
constexpr uint32_t AHEAD_BYTES = 256 * 1024;
constexpr int16_t AHEAD_ENTRIES = 256;

struct AheadRecord {
  int32_t position;
  uint32_t at;    // where its bytes are in AheadBuffer::bytes
  uint32_t held;  // bytes read from the position: length word and data
};

struct AheadBuffer {
  uint8_t* bytes = nullptr;
  int handle = -1;
  uint64_t generation = 0;
  AheadRecord records[AHEAD_ENTRIES];  // in index order
  int16_t count = 0;
  int16_t next = 0;  // the record the walk reads next
  int32_t positions[AHEAD_ENTRIES];
  int16_t by_file_order[AHEAD_ENTRIES];
  DosReadRequest requests[AHEAD_ENTRIES];  // one a stretch of the file
  int16_t first[AHEAD_ENTRIES];            // each stretch's first record in file order
};
AheadBuffer* ahead = nullptr;

bool ahead_ready() {
  if (ahead != nullptr) return ahead->bytes != nullptr;
  ahead = new (std::nothrow) AheadBuffer;
  if (ahead == nullptr) return false;
  ahead->bytes = new (std::nothrow) uint8_t[AHEAD_BYTES];
  return ahead->bytes != nullptr;
}

// Whether two handles may be open on one file: the same handle, or the
// same device and inode, or either cannot be told.
bool may_share_file(int a, int b) {
  if (a == b) return true;
  FileIdentity one{}, other{};
  if (file_identity_of_handle(a, &one) != 1 || file_identity_of_handle(b, &other) != 1) return true;
  return one.device == other.device && one.inode == other.inode;
}

// A write of [offset, offset + count) through `handle` in this process:
// whatever is held of those bytes of that file, through any handle on it,
// is forgotten, and the rest stays good. A walk that copies into another
// file (a compaction) so keeps its chunks and what it fetched ahead while
// the copy grows.
void forget_written(int handle, int64_t offset, uint32_t count) {
  const int64_t end = offset + count;
  int other = -1;  // a handle found to name another file
  auto shares = [handle, &other](int held) {
    if (held == other) return false;
    if (may_share_file(held, handle)) return true;
    other = held;
    return false;
  };
  for (Chunk& chunk : cache.chunks)
    if (chunk.handle >= 0 && chunk.start < end && chunk.start + CHUNK_BYTES > offset &&
        shares(chunk.handle))
      chunk.handle = -1;
  if (ahead == nullptr || ahead->count == 0 || !shares(ahead->handle)) return;
  for (int16_t i = 0; i < ahead->count; ++i) {
    const AheadRecord& record = ahead->records[i];
    if (record.held > 0 && record.position < end && record.position + int64_t{record.held} > offset) {
      ahead->count = 0;
      return;
    }
  }
}

// --- Collected appends -------------------------------------------------------

constexpr uint32_t APPEND_BYTES = 256 * 1024;
static_assert(APPEND_BYTES >= LENGTH_WORD_BYTES + MAX_RECORD_BYTES);

struct AppendBuffer {
  const PositionBlock* owner = nullptr;  // the block collecting, null for none
  int handle = -1;
  int64_t start = -1;   // file offset of bytes[0]; -1 until the file's end is learnt
  uint32_t used = 0;
  uint8_t* bytes = nullptr;
};
AppendBuffer appends;

bool collecting(const PositionBlock* block) {
  return appends.owner == block && appends.handle == block->data_handle;
}

// Writes out what is held for `block`. True when nothing failed.
bool flush_held(const PositionBlock* block) {
  if (!collecting(block) || appends.used == 0) return true;
  const uint32_t count = appends.used;
  appends.used = 0;
  forget_written(appends.handle, appends.start, count);
  if (dos_seek(appends.handle, static_cast<int32_t>(appends.start), DOS_SEEK_SET) < 0 ||
      !write_exactly(appends.handle, appends.bytes, count)) {
    appends.start = -1;  // where the file ends is not known any more
    return false;
  }
  appends.start += count;
  return true;
}

// Held bytes that [offset, offset + count) would read or overwrite are
// written out first. False when that write failed.
bool flush_if_held(const PositionBlock* block, int64_t offset, uint32_t count) {
  if (!collecting(block) || appends.used == 0) return true;
  if (offset + count <= appends.start) return true;
  return flush_held(block);
}

// --- Held rewrites -----------------------------------------------------------

constexpr size_t REWRITE_BYTES = 4 * 1024 * 1024;

struct HeldRewrite {
  uint32_t count;
  size_t at;  // where its bytes are in RewriteBuffer::bytes
};

struct RewriteBuffer {
  const PositionBlock* owner = nullptr;
  std::vector<uint8_t> bytes;
  std::map<int64_t, HeldRewrite> held;  // by file offset
};
RewriteBuffer rewrites;

bool holds_rewrites(const PositionBlock* block) {
  return block->journal != nullptr && block->journal->explicit_change &&
         (rewrites.owner == nullptr || rewrites.owner == block);
}

void drop_rewrites() {
  rewrites.owner = nullptr;
  rewrites.bytes.clear();
  rewrites.held.clear();
}

// Journals the old bytes of every held rewrite with one sync, then writes
// them all. True when nothing failed; what was held is gone either way.
bool flush_rewrites(const PositionBlock* block) {
  if (rewrites.owner != block || rewrites.held.empty()) return true;
  new_generation();
  RecordJournal* journal = block->journal;
  bool ok = true;
  for (const auto& [offset, held] : rewrites.held)
    if (ok) ok = journal_save(journal, JOURNAL_DATA, offset, held.count) == 1;
  ok = ok && journal_sync(journal) == 1;
  for (const auto& [offset, held] : rewrites.held) {
    if (!ok) break;
    ok = dos_seek(block->data_handle, static_cast<int32_t>(offset), DOS_SEEK_SET) >= 0 &&
         write_exactly(block->data_handle, rewrites.bytes.data() + held.at, held.count);
    if (!ok) journal->refusal = std::string("the data file cannot be written: ") + dos_error_text();
  }
  drop_rewrites();
  return ok;
}

// Held rewrites that [offset, offset + count) would read or overwrite are
// written out first. False when that failed.
bool flush_rewrites_if_held(const PositionBlock* block, int64_t offset, uint32_t count) {
  if (rewrites.owner != block || rewrites.held.empty()) return true;
  auto after = rewrites.held.lower_bound(offset + count);
  if (after == rewrites.held.begin()) return true;
  const auto before = std::prev(after);
  if (before->first + before->second.count <= offset) return true;
  return flush_rewrites(block);
}

// One record's bytes as they go to the file: the length word, then the data.
uint32_t stage(const void* data, uint32_t length, uint8_t* out) {
  store_u16(out, static_cast<uint16_t>(length));
  if (length > 0) std::memcpy(out + LENGTH_WORD_BYTES, data, length);
  return LENGTH_WORD_BYTES + length;
}

int16_t direct_read(const PositionBlock* block, KeyBuffer* key, void* data, int16_t capacity,
                    int16_t* data_length) {
  int16_t status = RM_FAILED;
  int32_t delivered = 0;
  const int handle = block->data_handle;
  uint8_t length_word[LENGTH_WORD_BYTES];
  if (handle >= 0 && dos_seek(handle, key->record_position, DOS_SEEK_SET) >= 0 &&
      read_exactly(handle, length_word, LENGTH_WORD_BYTES)) {
    key->record_length = load_s16(length_word);
    // A record of length 0 reads nothing and so counts as failed; a negative
    // length is damage.
    if (key->record_length > 0) {
      const int32_t wanted = key->record_length < capacity ? key->record_length : capacity;
      if (wanted <= 0) {
        status = RM_OK;  // nothing fits: the stored length still tells the size
      } else if (data != nullptr && read_exactly(handle, data, static_cast<uint32_t>(wanted))) {
        delivered = wanted;
        status = RM_OK;
      }
    }
  }
  *data_length = static_cast<int16_t>(delivered);
  return status;
}

// The same read from the cache; false, with nothing changed, when the cache
// cannot serve it whole.
bool cached_read(const PositionBlock* block, KeyBuffer* key, void* data, int16_t capacity,
                 int16_t* data_length, int16_t* status) {
  bool fill = false;
  if (!cache_usable(block, &fill)) return false;
  const int handle = block->data_handle;
  const int64_t position = key->record_position;
  if (position < 0) return false;
  fill = fill || (cache.last_handle == handle && cache.last_end == position);
  uint8_t length_word[LENGTH_WORD_BYTES];
  if (!cached_copy(handle, position, LENGTH_WORD_BYTES, length_word, fill)) return false;
  const int16_t stored = load_s16(length_word);
  const int32_t wanted = stored < capacity ? stored : capacity;
  if (stored > 0 && wanted > 0 &&
      (data == nullptr ||
       !cached_copy(handle, position + LENGTH_WORD_BYTES, static_cast<uint32_t>(wanted), data,
                    fill)))
    return false;
  key->record_length = stored;
  if (stored <= 0) {
    *data_length = 0;
    *status = RM_FAILED;
  } else {
    *data_length = static_cast<int16_t>(wanted > 0 ? wanted : 0);
    *status = RM_OK;
  }
  return true;
}

// Where the last record read through the block ended: the chunks serve
// a read that starts there (the file's own order).
void finish_read(const PositionBlock* block, const KeyBuffer& key, int16_t status) {
  cache.last_handle = block->data_handle;
  cache.last_end = status == RM_OK
                       ? int64_t{key.record_position} + LENGTH_WORD_BYTES + key.record_length
                       : -1;
}

enum AheadOutcome {
  AHEAD_SERVED,
  AHEAD_SHORT,    // the record expected next, but not fetched whole
  AHEAD_NOT_HELD, // not the record expected next: everything fetched is forgotten
};

// The same read from the records fetched ahead.
AheadOutcome ahead_read(const PositionBlock* block, KeyBuffer* key, void* data, int16_t capacity,
                        int16_t* data_length, int16_t* status) {
  if (ahead == nullptr || ahead->count == 0) return AHEAD_NOT_HELD;
  if (ahead->handle != block->data_handle || ahead->generation != cache.generation ||
      ahead->next >= ahead->count || ahead->records[ahead->next].position != key->record_position) {
    ahead->count = 0;
    return AHEAD_NOT_HELD;
  }
  const AheadRecord& record = ahead->records[ahead->next++];
  if (record.held < LENGTH_WORD_BYTES) return AHEAD_SHORT;
  const uint8_t* bytes = ahead->bytes + record.at;
  const int16_t stored = load_s16(bytes);
  const int32_t wanted = stored < capacity ? stored : capacity;
  if (stored > 0 && wanted > 0) {
    if (data == nullptr || LENGTH_WORD_BYTES + static_cast<uint32_t>(wanted) > record.held)
      return AHEAD_SHORT;
    std::memcpy(data, bytes + LENGTH_WORD_BYTES, static_cast<size_t>(wanted));
  }
  key->record_length = stored;
  if (stored <= 0) {
    *data_length = 0;
    *status = RM_FAILED;
  } else {
    *data_length = static_cast<int16_t>(wanted > 0 ? wanted : 0);
    *status = RM_OK;
  }
  return AHEAD_SERVED;
}

// Records that lie this close to each other in the file are read in one
// transfer, the bytes between them with them.
constexpr int64_t AHEAD_GAP_BYTES = 0;

// After a read that nothing held: fetches the records of the entries that
// follow `key` in the index, as many as the buffer holds at the span this
// read asked for, in the order of their positions in the file, handed to
// the kernel together (dos_read_many). A record that cannot be fetched (or
// lies beyond what fits) is left to a read of its own when the walk
// reaches it.
void fetch_ahead(const PositionBlock* block, const KeyBuffer& key, int16_t capacity) {
  if (!block->read_only || direct_reads_only || block->index == nullptr || !ahead_ready()) return;
  ahead->count = 0;
  if (key.record_length <= 0 || capacity <= 0) return;
  const uint32_t span =
      LENGTH_WORD_BYTES +
      static_cast<uint32_t>(key.record_length < capacity ? key.record_length : capacity);
  const uint32_t fits = AHEAD_BYTES / span;
  const int16_t maximum = static_cast<int16_t>(fits < AHEAD_ENTRIES ? fits : AHEAD_ENTRIES);
  if (maximum < 2) return;
  const int16_t count = index_peek_following(block->index, ahead->positions, maximum);
  if (count < 2) return;
  for (int16_t i = 0; i < count; ++i) {
    ahead->by_file_order[i] = i;
    ahead->records[i] = AheadRecord{ahead->positions[i], 0, 0};
  }
  const int32_t* positions = ahead->positions;
  std::sort(ahead->by_file_order, ahead->by_file_order + count,
            [positions](int16_t a, int16_t b) { return positions[a] < positions[b]; });
  // Stretches of the file, each read whole into the buffer, one after
  // another; stretch s holds the records first[s] to first[s + 1] - 1 in
  // file order.
  int16_t stretches = 0;
  int64_t end = 0;
  uint32_t at = 0;
  // A position below 0 (damage) names no record to fetch; the read of its
  // own when the walk reaches it says what it holds.
  int16_t placed = 0;
  while (placed < count && positions[ahead->by_file_order[placed]] < 0) ++placed;
  for (; placed < count; ++placed) {
    const int64_t position = positions[ahead->by_file_order[placed]];
    if (position + span > INT32_MAX) break;
    DosReadRequest* last = stretches > 0 ? &ahead->requests[stretches - 1] : nullptr;
    const int64_t grown = last == nullptr ? 0 : std::max(end, position + span) - last->offset;
    if (last != nullptr && position - end <= AHEAD_GAP_BYTES &&
        static_cast<int64_t>(at) - last->count + grown <= AHEAD_BYTES) {
      at += static_cast<uint32_t>(grown - last->count);
      last->count = static_cast<uint32_t>(grown);
      end = last->offset + grown;
      continue;
    }
    if (at + span > AHEAD_BYTES) break;
    ahead->first[stretches] = placed;
    ahead->requests[stretches++] =
        DosReadRequest{static_cast<int32_t>(position), span, ahead->bytes + at, 0};
    at += span;
    end = position + span;
  }
  dos_read_many(block->data_handle, ahead->requests, static_cast<uint32_t>(stretches));
  for (int16_t s = 0; s < stretches; ++s) {
    const DosReadRequest& request = ahead->requests[s];
    const int16_t last = s + 1 < stretches ? ahead->first[s + 1] : placed;
    const uint32_t base = static_cast<uint32_t>(static_cast<uint8_t*>(request.buffer) - ahead->bytes);
    for (int16_t j = ahead->first[s]; j < last; ++j) {
      AheadRecord& record = ahead->records[ahead->by_file_order[j]];
      const int64_t offset = record.position - request.offset;
      record.at = base + static_cast<uint32_t>(offset);
      const int64_t left = static_cast<int64_t>(request.done) - offset;
      record.held = left <= 0 ? 0 : static_cast<uint32_t>(left < span ? left : span);
    }
  }
  ahead->handle = block->data_handle;
  ahead->generation = cache.generation;
  ahead->count = count;
  ahead->next = 0;
}

}  // namespace

int16_t data_read_record(const PositionBlock* block, KeyBuffer* key, void* data,
                         int16_t capacity, int16_t* data_length) {
  const uint32_t reach = LENGTH_WORD_BYTES + static_cast<uint32_t>(capacity > 0 ? capacity : 0);
  if (!flush_if_held(block, key->record_position, reach) ||
      !flush_rewrites_if_held(block, key->record_position, reach)) {
    *data_length = 0;
    return RM_FAILED;
  }
  int16_t status = RM_FAILED;
  if (!cached_read(block, key, data, capacity, data_length, &status))
    status = direct_read(block, key, data, capacity, data_length);
  finish_read(block, *key, status);
  return status;
}

int16_t data_read_walked_record(const PositionBlock* block, KeyBuffer* key, void* data,
                                int16_t capacity, int16_t* data_length) {
  const uint32_t reach = LENGTH_WORD_BYTES + static_cast<uint32_t>(capacity > 0 ? capacity : 0);
  if (!flush_if_held(block, key->record_position, reach) ||
      !flush_rewrites_if_held(block, key->record_position, reach)) {
    *data_length = 0;
    return RM_FAILED;
  }
  int16_t status = RM_FAILED;
  const AheadOutcome outcome = ahead_read(block, key, data, capacity, data_length, &status);
  if (outcome != AHEAD_SERVED && !cached_read(block, key, data, capacity, data_length, &status)) {
    status = direct_read(block, key, data, capacity, data_length);
    // A record that outgrew what was fetched for it leaves the rest of
    // the batch to serve the walk.
    if (status == RM_OK && outcome == AHEAD_NOT_HELD) fetch_ahead(block, *key, capacity);
  }
  finish_read(block, *key, status);
  return status;
}

bool data_read_length(const PositionBlock* block, int32_t position, int16_t* length) {
  if (!flush_if_held(block, position, LENGTH_WORD_BYTES) ||
      !flush_rewrites_if_held(block, position, LENGTH_WORD_BYTES))
    return false;
  uint8_t length_word[LENGTH_WORD_BYTES];
  if (dos_seek(block->data_handle, position, DOS_SEEK_SET) < 0 ||
      !read_exactly(block->data_handle, length_word, LENGTH_WORD_BYTES))
    return false;
  *length = load_s16(length_word);
  return true;
}

int16_t data_append_record(PositionBlock* block, KeyBuffer* key, const void* data) {
  const int handle = block->data_handle;
  const uint32_t length = static_cast<uint32_t>(key->record_length);
  const uint32_t bytes = LENGTH_WORD_BYTES + length;
  // Collected bytes change the file only when they are written out.
  if (collecting(block)) {
    if (appends.used + bytes > APPEND_BYTES && !flush_held(block)) return RM_APPEND_FAILED;
    if (appends.start < 0) {
      const int32_t end = dos_seek(handle, 0, DOS_SEEK_END);
      if (end < 0) return RM_END_SEEK_FAILED;
      appends.start = end;
    }
    const int64_t end = appends.start + appends.used;
    if (end + bytes > INT32_MAX) return RM_APPEND_FAILED;  // beyond what a position can name
    key->record_position = static_cast<int32_t>(end);
    appends.used += stage(data, length, appends.bytes + appends.used);
    // This process's own growth of the file is no change by another one.
    if (block->data_end == end) block->data_end = static_cast<int32_t>(end + bytes);
    return RM_OK;
  }
  new_generation();
  const int32_t end = dos_seek(handle, 0, DOS_SEEK_END);
  if (end < 0) return RM_END_SEEK_FAILED;
  key->record_position = end;
  if (!write_exactly(handle, write_staging, stage(data, length, write_staging)))
    return RM_APPEND_FAILED;
  // This process's own growth of the file is no change by another one; a
  // length that already differed stays different, so that is still seen.
  if (block->data_end == end) block->data_end = static_cast<int32_t>(end + bytes);
  return RM_OK;
}

int16_t data_rewrite_record(const PositionBlock* block, int32_t position, int16_t length,
                            const void* data) {
  const uint32_t count = static_cast<uint32_t>(length);
  if (!flush_if_held(block, position, LENGTH_WORD_BYTES + count)) return RM_FAILED;
  if (!flush_rewrites_if_held(block, position, LENGTH_WORD_BYTES + count)) return RM_FAILED;
  new_generation();
  if (holds_rewrites(block) && position >= 0) {
    if (rewrites.bytes.size() + LENGTH_WORD_BYTES + count > REWRITE_BYTES &&
        !flush_rewrites(block))
      return RM_FAILED;
    if (rewrites.bytes.capacity() < REWRITE_BYTES) rewrites.bytes.reserve(REWRITE_BYTES);
    rewrites.owner = block;
    const size_t at = rewrites.bytes.size();
    rewrites.bytes.resize(at + LENGTH_WORD_BYTES + count);
    stage(data, count, rewrites.bytes.data() + at);
    rewrites.held[position] = HeldRewrite{LENGTH_WORD_BYTES + count, at};
    return RM_OK;
  }
  const int handle = block->data_handle;
  if (dos_seek(handle, position, DOS_SEEK_SET) < 0) return RM_FAILED;
  if (!write_exactly(handle, write_staging, stage(data, count, write_staging))) return RM_FAILED;
  return RM_OK;
}

int16_t data_flush_rewrites(const PositionBlock* block) {
  return flush_rewrites(block) ? RM_OK : RM_FAILED;
}

void data_drop_rewrites(const PositionBlock* block) {
  if (rewrites.owner == block) drop_rewrites();
}

int16_t data_flush_appends(const PositionBlock* block) {
  return flush_held(block) ? RM_OK : RM_APPEND_FAILED;
}

bool data_collect_appends(PositionBlock* block) {
  if (block->data_handle < 0 || block->read_only) return false;
  if (collecting(block)) return true;
  if (appends.owner != nullptr) return false;
  if (appends.bytes == nullptr) {
    appends.bytes = new (std::nothrow) uint8_t[APPEND_BYTES];
    if (appends.bytes == nullptr) return false;
  }
  appends.owner = block;
  appends.handle = block->data_handle;
  appends.start = -1;
  appends.used = 0;
  return true;
}

void data_release_buffers() {
  delete[] cache.bytes;
  cache.bytes = nullptr;
  cache.unavailable = false;
  for (Chunk& chunk : cache.chunks) chunk = Chunk{};
  if (ahead != nullptr) {
    delete[] ahead->bytes;
    delete ahead;
    ahead = nullptr;
  }
  if (appends.owner == nullptr) {
    delete[] appends.bytes;
    appends.bytes = nullptr;
  }
}

void data_file_opened(const PositionBlock* block) {
  (void)block;
  new_generation();
  cache.last_handle = -1;
  cache.last_end = -1;
}

int16_t data_file_closing(const PositionBlock* block) {
  new_generation();
  // The record manager writes a change out before it closes; what is
  // still held here belongs to no change any more.
  if (rewrites.owner == block) drop_rewrites();
  cache.last_handle = -1;
  cache.last_end = -1;
  if (!collecting(block)) {
    // A block that no longer names its handle (closed without this step)
    // must not keep the buffer from the next.
    if (appends.owner == block) appends.owner = nullptr;
    return RM_OK;
  }
  const bool written = flush_held(block);
  appends.owner = nullptr;
  appends.handle = -1;
  return written ? RM_OK : RM_APPEND_FAILED;
}

void data_testing_direct_reads(bool on) { direct_reads_only = on; }
