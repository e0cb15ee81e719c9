/*
 * Drives the block cache with real files in a temporary directory and checks it from three sides:
 * results and cache_error, snapshots of the pool's buffers, and file contents read back outside
 * the cache. Pools, files and attachments made through the fixture's helpers are recorded, so
 * TearDown can release them and check that none is left. Failure paths are forced by arming a
 * fault on the nth file operation or by limiting allocations. Arming or disarming a fault restarts
 * the operation count, so it comes right before the stretch being counted. The last test compares
 * a random workload with a model in memory.
 */
#include "store/cache/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/cache/cache_testing.h"

namespace {

// Default block size for pools and fixture files. A file may use smaller blocks than its pool, and
// some tests do so on purpose.
constexpr int16_t BLOCK = 64;

// Byte i of block n in a fixture file; block 0 starts with the block size.
uint8_t pattern(int32_t block, int i) { return static_cast<uint8_t>(block * 37 + i * 3 + 1); }

// Counts directory entries, so ".", ".." and the descriptor opendir itself holds are included. The
// number means something only when compared with another call's result. -1 means the directory
// could not be opened.
int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// Owns the temporary directory and the lists of what a test has created. Anything a test makes
// without the helpers must be pushed on the matching list or released by the test itself, or the
// counts in TearDown fail.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed here, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/cache_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_fault_disarm();
  }

  // Faults and the allocation limit go first, so that the write-backs during cleanup can succeed.
  // Attachments are detached while their pools still exist, because a detach after the pool's
  // destruction reports an error. Files are unlinked before rmdir, which removes only an empty
  // directory.
  void TearDown() override {
    file_fault_disarm();
    cache_testing_allocations_normal();
    for (CachedFile* file : files_) cache_detach(file);  // refused if already detached
    for (BlockPool* pool : pools_) cache_pool_destroy(pool);
    for (const std::string& path : paths_) unlink(path.c_str());
    rmdir(dir_.c_str());
    // Checked after every test, so a leaked pool or attachment shows up in the test that caused
    // it, and the next one starts from zero.
    EXPECT_EQ(cache_testing_pool_count(), 0);
    EXPECT_EQ(cache_testing_attachment_count(), 0);
  }

  // A file of `blocks` blocks of `block_size` bytes, plus `extra` bytes.
  std::string make_file(const char* name, int16_t header, int block_size, int blocks,
                        int extra = 0) {
    std::string path = dir_ + "/" + name;
    // The vector starts zeroed, so the `extra` bytes after the last whole block stay 0.
    std::vector<uint8_t> bytes(static_cast<size_t>(block_size * blocks + extra));
    for (int b = 0; b < blocks; ++b) {
      // With 64-byte blocks, byte 5 of block 2 goes to offset 133 and holds 2 * 37 + 5 * 3 + 1 =
      // 90. Neighbouring blocks differ at the same index, so a block served from the wrong place
      // is noticed.
      for (int i = 0; i < block_size; ++i) bytes[static_cast<size_t>(b * block_size + i)] = pattern(b, i);
    }
    // The size word overwrites the first two pattern bytes of block 0. It is a separate argument
    // from block_size, so a test can store a word that disagrees with the layout. Files under two
    // bytes get no size word.
    if (bytes.size() >= 2) store_u16(bytes.data(), static_cast<uint16_t>(header));
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    paths_.push_back(path);
    return path;
  }

  // Reads through a descriptor of its own and not through the cache, so it shows what has reached
  // the file, not what is still waiting in a buffer.
  std::vector<uint8_t> file_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    int fd = ::open(path.c_str(), O_RDONLY);
    uint8_t chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    ::close(fd);
    return bytes;
  }

  // An offset past the end gives 0, the same as a stored zero byte. Tests that care about the
  // length check the size of file_bytes instead.
  uint8_t file_byte(const std::string& path, long offset) {
    std::vector<uint8_t> bytes = file_bytes(path);
    return offset < static_cast<long>(bytes.size()) ? bytes[static_cast<size_t>(offset)] : 0;
  }

  // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that returns one.
  BlockPool* pool(int16_t count, int16_t block_size = BLOCK) {
    BlockPool* p = cache_pool_create(block_size, count);
    EXPECT_NE(p, nullptr);
    pools_.push_back(p);
    return p;
  }

  // Attaches for reading and writing and records the result for TearDown. Detaching it earlier in
  // a test is allowed, since the second detach is refused.
  CachedFile* attach(const std::string& path, BlockPool* p) {
    CachedFile* file = cache_attach(path.c_str(), p);
    EXPECT_NE(file, nullptr) << path << " error " << cache_error;
    files_.push_back(file);
    return file;
  }

  // Gets and releases each block in turn, so the last one ends at the head.
  void touch(CachedFile* file, std::initializer_list<int32_t> blocks) {
    for (int32_t b : blocks) {
      uint8_t* data = cache_get(file, b);
      // A failed ASSERT leaves only this helper. The calling test is marked as failed but goes on
      // with its next statement.
      ASSERT_NE(data, nullptr) << b;
      ASSERT_EQ(cache_release(file, data), 1);
    }
  }

  // A snapshot of up to 64 buffers, most recently used first. Pin counts, identities and dirty
  // flags are copies from the moment of the call, while `data` points at the buffer's live bytes.
  // A negative count from the cache becomes an empty list.
  std::vector<CacheBufferView> views(const BlockPool* p) {
    std::vector<CacheBufferView> out(64);
    int n = cache_testing_buffers(p, out.data(), 64);
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
  }

  // Block numbers from head to tail, with -1 for an empty buffer. The file is not shown, so the
  // order is clear only while a single file uses the pool.
  std::vector<int32_t> blocks_by_recency(const BlockPool* p) {
    std::vector<int32_t> blocks;
    for (const CacheBufferView& v : views(p)) blocks.push_back(v.block);
    return blocks;
  }

  // Matches handle and block together, since two files can have the same block number cached. Null
  // means the block is not in the pool. The result points into a static vector that the next call
  // replaces, so read it before calling view_of again. It does not follow later changes to the
  // buffer.
  const CacheBufferView* view_of(const BlockPool* p, int handle, int32_t block) {
    static std::vector<CacheBufferView> last;
    last = views(p);
    for (const CacheBufferView& v : last) {
      if (v.file_handle == handle && v.block == block) return &v;
    }
    return nullptr;
  }

  std::string dir_;
  std::vector<std::string> paths_;
  std::vector<BlockPool*> pools_;
  std::vector<CachedFile*> files_;
};

// Compares position by position, so a changed recency order counts as a difference too. `data` is
// compared as a pointer: the same buffers must be in the same places, but their bytes are not
// looked at.
bool same_views(const std::vector<CacheBufferView>& a, const std::vector<CacheBufferView>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].pin_count != b[i].pin_count || a[i].file_handle != b[i].file_handle ||
        a[i].block != b[i].block || a[i].dirty != b[i].dirty || a[i].data != b[i].data ||
        a[i].transfer_size != b[i].transfer_size)
      return false;
  }
  return true;
}

TEST_F(CacheTest, NewPoolHasEmptyZeroedBuffers) {
  BlockPool* p = pool(3);
  EXPECT_EQ(cache_pool_block_size(p), BLOCK);
  std::vector<CacheBufferView> v = views(p);
  ASSERT_EQ(v.size(), 3u);
  for (const CacheBufferView& b : v) {
    EXPECT_EQ(b.pin_count, 0);
    // Handle -1 with block -1 is how an empty buffer appears in the snapshots; later tests rely on
    // this.
    EXPECT_EQ(b.file_handle, -1);
    EXPECT_EQ(b.block, -1);
    EXPECT_EQ(b.dirty, 0);
    for (int i = 0; i < BLOCK; ++i) ASSERT_EQ(b.data[i], 0);
  }
  EXPECT_EQ(cache_testing_pool_count(), 1);
}

TEST_F(CacheTest, AttachReadsTheBlockSize) {
  BlockPool* p = pool(2);
  // The file's 48 is smaller than the pool's 64, so the check below can tell the size read from
  // the file from the pool's own.
  CachedFile* file = attach(make_file("a.idx", 48, 48, 3), p);
  EXPECT_EQ(cache_error, CACHE_OK);
  EXPECT_EQ(cache_file_block_size(file), 48);
  EXPECT_GE(cache_file_handle(file), 0);
}

TEST_F(CacheTest, HitReturnsTheSameBytesWithoutReadingAndPinsNest) {
  BlockPool* p = pool(4);
  CachedFile* file = attach(make_file("a.idx", BLOCK, BLOCK, 4), p);
  const int handle = cache_file_handle(file);

  // Clears the operations counted during attach, so that the count below belongs to the get alone.
  file_fault_disarm();
  uint8_t* first = cache_get(file, 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(file_ops_counted(), 2u);  // one seek, one read
  for (int i = 0; i < BLOCK; ++i) ASSERT_EQ(first[i], pattern(2, i)) << i;

  file_fault_disarm();
  uint8_t* second = cache_get(file, 2);
  // A hit gives the same address, so both holders work on the same bytes. Each get adds a pin, and
  // each needs its own release.
  EXPECT_EQ(second, first);
  EXPECT_EQ(file_ops_counted(), 0u);
  EXPECT_EQ(view_of(p, handle, 2)->pin_count, 2);

  EXPECT_EQ(cache_release(file, first), 1);
  EXPECT_EQ(view_of(p, handle, 2)->pin_count, 1);
  EXPECT_EQ(cache_release(file, second), 1);
  EXPECT_EQ(view_of(p, handle, 2)->pin_count, 0);
  // A third release has no pin to give back.
  EXPECT_EQ(cache_release(file, first), -1);
  EXPECT_EQ(cache_error, CACHE_NOT_PINNED);
  EXPECT_EQ(view_of(p, handle, 2)->pin_count, 0);
}

TEST_F(CacheTest, BlockZeroHoldsTheSizeWordAndSmallerFileBlocksUseTheirOwnOffsets) {
  BlockPool* p = pool(4, 128);
  // Five blocks of 40 bytes make 200 bytes. Block 3 must therefore start at 3 * 40 = 120; using
  // the pool's 128 would give 384, past the end of the file.
  const std::string path = make_file("small.idx", 40, 40, 5);
  CachedFile* file = attach(path, p);
  uint8_t* zero = cache_get(file, 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(load_u16(zero), 40);
  uint8_t* three = cache_get(file, 3);
  ASSERT_NE(three, nullptr);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(three[i], pattern(3, i)) << i;
  EXPECT_EQ(view_of(p, cache_file_handle(file), 3)->transfer_size, 40);
  three[0] = 0xEE;
  ASSERT_EQ(cache_put(file, three, 1), 1);
  ASSERT_EQ(cache_release(file, zero), 1);
  std::vector<uint8_t> bytes = file_bytes(path);
  // Writing a whole 128-byte buffer at offset 120 would have grown the file to 248 bytes.
  ASSERT_EQ(bytes.size(), 200u);  // exactly one block's bytes written, nothing beyond
  EXPECT_EQ(bytes[120], 0xEE);
  EXPECT_EQ(bytes[119], pattern(2, 39));
  EXPECT_EQ(bytes[121], pattern(3, 1));
}

TEST_F(CacheTest, LeastRecentlyUsedUnpinnedBufferIsTheVictim) {
  BlockPool* p = pool(3);
  CachedFile* file = attach(make_file("a.idx", BLOCK, BLOCK, 8), p);
  // Fills all three buffers, so the next miss has to replace one.
  touch(file, {0, 1, 2});
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{2, 1, 0}));
  touch(file, {0});  // a hit moves it to the head
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{0, 2, 1}));
  touch(file, {3});  // replaces block 1, the least recently used
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{3, 0, 2}));

  // A pinned tail is passed over.
  uint8_t* two = cache_get(file, 2);
  ASSERT_NE(two, nullptr);
  // Both are hits and need no victim. They move ahead of block 2, which stays at the tail with its
  // pin.
  touch(file, {0, 3});
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{3, 0, 2}));
  EXPECT_EQ(cache_release(file, two), 1);  // release moves it to the head
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{2, 3, 0}));
  // Block 0 is now the unpinned tail and gives up its buffer.
  touch(file, {4});
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{4, 2, 3}));
}

TEST_F(CacheTest, AllPinnedPoolRefusesAndChangesNothing) {
  BlockPool* p = pool(2);
  CachedFile* file = attach(make_file("a.idx", BLOCK, BLOCK, 4), p);
  uint8_t* a = cache_get(file, 0);
  uint8_t* b = cache_get(file, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Putting without writing leaves block 1 dirty, and the next get pins it again. The refusals
  // below thus also show that a dirty buffer is not written while it is pinned.
  ASSERT_EQ(cache_put(file, b, 0), 1);
  b = cache_get(file, 1);  // pinned again, and dirty
  // Taken with both buffers pinned, to prove that the refused calls leave pins, order, identities
  // and dirty flags as they were.
  const std::vector<CacheBufferView> before = views(p);
  file_fault_disarm();
  EXPECT_EQ(cache_get(file, 2), nullptr);
  EXPECT_EQ(cache_error, CACHE_NO_BUFFER);
  EXPECT_EQ(cache_new(file, 4), nullptr);
  EXPECT_EQ(cache_error, CACHE_NO_BUFFER);
  EXPECT_EQ(file_ops_counted(), 0u);
  EXPECT_TRUE(same_views(before, views(p)));

  // Nested pins: one release of a doubly pinned block still leaves it held.
  uint8_t* again = cache_get(file, 0);
  ASSERT_EQ(again, a);
  ASSERT_EQ(cache_release(file, a), 1);
  EXPECT_EQ(cache_get(file, 2), nullptr);
  EXPECT_EQ(cache_error, CACHE_NO_BUFFER);
  ASSERT_EQ(cache_release(file, again), 1);
  uint8_t* two = cache_get(file, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two, a);  // the buffer block 0 had
  EXPECT_EQ(two[5], pattern(2, 5));
  cache_release(file, two);
  cache_release(file, b);
}

TEST_F(CacheTest, DirtyVictimIsWrittenBackBeforeReuse) {
  BlockPool* p = pool(2);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 4);
  CachedFile* file = attach(path, p);
  uint8_t* one = cache_get(file, 1);
  one[7] = 0xAB;
  ASSERT_EQ(cache_put(file, one, 0), 1);
  EXPECT_EQ(file_byte(path, BLOCK + 7), pattern(1, 7));  // deferred
  // Fills the second buffer and leaves block 2 ahead of block 1, so the dirty block is the next
  // victim.
  touch(file, {2});
  file_fault_disarm();
  uint8_t* three = cache_get(file, 3);  // victim: block 1, dirty
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(file_ops_counted(), 4u);  // write-back seek and write, then seek and read
  EXPECT_EQ(file_byte(path, BLOCK + 7), 0xAB);
  EXPECT_EQ(three[7], pattern(3, 7));
  // Block 3 is read into the very buffer that held block 1, so a write-back after the read would
  // have stored block 3's bytes in block 1's place.
  EXPECT_EQ(three, one);
  cache_release(file, three);
}

TEST_F(CacheTest, FailedWriteBackPassesToTheNextBuffer) {
  // One way for a write-back to fail. A write-back is two operations, a seek and then a write, so
  // `nth` chooses which of them is hit.
  struct Case {
    const char* name;
    uint64_t nth;  // counted from the write-back's seek
    FileFaultKind kind;
  };
  const Case cases[] = {
      {"seek fails", 1, FAULT_FAIL},
      {"write fails", 2, FAULT_FAIL},
      {"write is short", 2, FAULT_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockPool* p = pool(3);
    // The case name doubles as the file name, which gives each round its own file next to its own
    // pool.
    const std::string path = make_file(c.name, BLOCK, BLOCK, 6);
    CachedFile* file = attach(path, p);
    const int handle = cache_file_handle(file);
    uint8_t* zero = cache_get(file, 0);
    // A short write of a 64-byte block puts the first 32 bytes. Byte 40 lies beyond them, so it
    // still shows the old value in the file after each kind of failure.
    zero[40] = 0x11;  // past the half that a short write still puts
    ASSERT_EQ(cache_put(file, zero, 0), 1);
    touch(file, {1, 2});  // recency: 2, 1, 0 (dirty tail)

    // The fault strikes once. The operations after it, including the read of block 4, succeed, so
    // the get can be served from the next buffer.
    file_fault_arm(c.nth, c.kind);
    uint8_t* four = cache_get(file, 4);
    ASSERT_NE(four, nullptr);
    EXPECT_TRUE(file_fault_fired());
    EXPECT_EQ(cache_error, CACHE_FILE_FAILED);  // the failed write-back is reported
    EXPECT_EQ(four[3], pattern(4, 3));
    // `kept` points into view_of's static storage, so its fields are checked before view_of is
    // called again.
    const CacheBufferView* kept = view_of(p, handle, 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->dirty, 1);
    EXPECT_EQ(kept->data[40], 0x11);
    EXPECT_EQ(view_of(p, handle, 1), nullptr);  // the next buffer was used
    EXPECT_EQ(file_byte(path, 40), pattern(0, 40));
    file_fault_disarm();

    EXPECT_EQ(cache_release(file, four), 1);
    // The failed write-back left the block dirty, which is what lets this flush still bring the
    // change to the file.
    EXPECT_EQ(cache_flush(file), 1);
    EXPECT_EQ(file_byte(path, 40), 0x11);
    EXPECT_EQ(view_of(p, handle, 0)->dirty, 0);
  }
}

TEST_F(CacheTest, EveryVictimFailingToWriteBackGivesNoBuffer) {
  BlockPool* p = pool(2);
  CachedFile* file = attach(make_file("a.idx", BLOCK, BLOCK, 4), p);
  for (int32_t b : {0, 1}) {
    uint8_t* data = cache_get(file, b);
    ASSERT_EQ(cache_put(file, data, 0), 1);
  }
  // The third argument keeps the fault active after its first strike, so the write-back of both
  // buffers fails. With no buffer left to try, the error is CACHE_NO_BUFFER and not the file error
  // that the previous test sees.
  file_fault_arm(1, FAULT_FAIL, true);
  EXPECT_EQ(cache_get(file, 2), nullptr);
  EXPECT_EQ(cache_error, CACHE_NO_BUFFER);
  file_fault_disarm();
  // Both changes are still held after the refusal, so nothing was dropped to make room.
  for (const CacheBufferView& v : views(p)) EXPECT_EQ(v.dirty, 1);
}

TEST_F(CacheTest, ReadsThatCannotGetTheWholeBlockFail) {
  BlockPool* p = pool(3);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 4, 10);  // block 4 is partial
  CachedFile* file = attach(path, p);
  touch(file, {0});
  const std::vector<CacheBufferView> before = views(p);
  // The file has 4 * 64 + 10 = 266 bytes. Block 4 starts at 256 with only 10 bytes, and block 5
  // starts at 320, past the end. INT32_MAX * 64 does not fit in 32 bits, and -1 is also the number
  // that empty buffers show.
  for (int32_t block : {4, 5, 1000, -1, INT32_MAX}) {
    EXPECT_EQ(cache_get(file, block), nullptr) << block;
    EXPECT_EQ(cache_error, CACHE_FILE_FAILED) << block;
    EXPECT_EQ(view_of(p, cache_file_handle(file), block), nullptr) << block;
  }
  struct Fault {
    uint64_t nth;
    FileFaultKind kind;
  };
  // Operation 1 of a miss is the seek and operation 2 the read. The read is tried both failing
  // outright and coming back short.
  for (Fault f : {Fault{1, FAULT_FAIL}, Fault{2, FAULT_FAIL}, Fault{2, FAULT_SHORT}}) {
    file_fault_arm(f.nth, f.kind);
    EXPECT_EQ(cache_get(file, 2), nullptr);
    EXPECT_EQ(cache_error, CACHE_FILE_FAILED);
    EXPECT_TRUE(file_fault_fired());
    file_fault_disarm();
    // Had the buffer kept block 2's identity after a failed read, the next get would be a hit on
    // bytes that never came from the file.
    EXPECT_EQ(view_of(p, cache_file_handle(file), 2), nullptr);  // no partial identity
  }
  // Block 0 stayed cached throughout, and nothing is pinned.
  EXPECT_NE(view_of(p, cache_file_handle(file), 0), nullptr);
  for (const CacheBufferView& v : views(p)) EXPECT_EQ(v.pin_count, 0);
  // With the fault gone the same block loads normally, so the failures left nothing behind that
  // blocks it.
  uint8_t* two = cache_get(file, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two[1], pattern(2, 1));
  cache_release(file, two);
}

TEST_F(CacheTest, WriteThroughAndDeferredWrites) {
  BlockPool* p = pool(4);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 4);
  CachedFile* file = attach(path, p);
  const int handle = cache_file_handle(file);

  uint8_t* one = cache_get(file, 1);
  one[0] = 0x55;
  file_fault_disarm();
  ASSERT_EQ(cache_put(file, one, 1), 1);
  // The put itself does the seek and the write, so the change is in the file when it returns.
  EXPECT_EQ(file_ops_counted(), 2u);
  EXPECT_EQ(file_byte(path, BLOCK), 0x55);
  EXPECT_EQ(view_of(p, handle, 1)->dirty, 0);
  EXPECT_EQ(view_of(p, handle, 1)->pin_count, 0);

  uint8_t* two = cache_get(file, 2);
  two[0] = 0x66;
  file_fault_disarm();
  ASSERT_EQ(cache_put(file, two, 0), 1);
  // A deferred put does no file operation; the dirty flag alone records that a write is due.
  EXPECT_EQ(file_ops_counted(), 0u);
  EXPECT_EQ(file_byte(path, 2 * BLOCK), pattern(2, 0));
  EXPECT_EQ(view_of(p, handle, 2)->dirty, 1);
  EXPECT_EQ(cache_flush(file), 1);
  EXPECT_EQ(file_byte(path, 2 * BLOCK), 0x66);
  EXPECT_EQ(view_of(p, handle, 2)->dirty, 0);
  file_fault_disarm();
  // The flush before it left block 2 clean. Flushing again must find no dirty buffer and do no
  // file operation.
  EXPECT_EQ(cache_flush(file), 1);  // nothing left to write
  EXPECT_EQ(file_ops_counted(), 0u);
}

// Nothing reaches a file attached read-only: its descriptor cannot write,
// changes are refused, and a refused change is never served as the block.
TEST_F(CacheTest, ReadOnlyAttachmentReadsAndRefusesEveryChange) {
  BlockPool* p = pool(4);
  const std::string path = make_file("ro.idx", BLOCK, BLOCK, 4);
  const std::vector<uint8_t> before = file_bytes(path);
  // Called directly because the attach helper opens for writing as well. The result is therefore
  // pushed on files_ by hand.
  CachedFile* file = cache_attach_read_only(path.c_str(), p);
  ASSERT_NE(file, nullptr);
  files_.push_back(file);
  EXPECT_TRUE(cache_file_read_only(file));
  EXPECT_EQ(fcntl(cache_file_handle(file), F_GETFL) & O_ACCMODE, O_RDONLY);

  uint8_t* one = cache_get(file, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one[5], pattern(1, 5));
  // Changes the buffer in place, which the cache cannot prevent. What it can do is refuse the put
  // and drop the changed bytes.
  one[5] ^= 0xFF;
  EXPECT_EQ(cache_put(file, one, 1), -1);
  EXPECT_EQ(cache_error, CACHE_READ_ONLY);
  EXPECT_EQ(cache_new(file, 4), nullptr);
  EXPECT_EQ(cache_error, CACHE_READ_ONLY);
  uint8_t* two = cache_get(file, 2);
  two[0] ^= 0xFF;
  EXPECT_EQ(cache_put(file, two, 0), -1);  // deferred: refused the same
  // Both blocks are unpinned, and read again from the file when asked for.
  EXPECT_EQ(view_of(p, cache_file_handle(file), 1), nullptr);
  EXPECT_EQ(view_of(p, cache_file_handle(file), 2), nullptr);
  one = cache_get(file, 1);
  EXPECT_EQ(one[5], pattern(1, 5));
  EXPECT_EQ(cache_release(file, one), 1);

  file_fault_disarm();
  EXPECT_EQ(cache_flush(file), 1);
  cache_commit(file);
  EXPECT_EQ(cache_detach(file), 1);
  // Covers the flush, the commit and the detach together: none of them did a counted operation on
  // the read-only file.
  EXPECT_EQ(file_ops_counted(), 0u);
  EXPECT_EQ(file_bytes(path), before);
  // Attaching the same path through the helper reports false, so the flag belongs to the
  // attachment and not to the path.
  EXPECT_FALSE(cache_file_read_only(attach(path, p)));
}

TEST_F(CacheTest, FailedWriteThroughKeepsTheChangeDirtyAndInPlace) {
  BlockPool* p = pool(3);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 4);
  CachedFile* file = attach(path, p);
  const int handle = cache_file_handle(file);
  uint8_t* one = cache_get(file, 1);
  touch(file, {2});
  // Block 1 is pinned but sits behind block 2. This is the starting order that the failed put must
  // leave alone.
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{2, 1, -1}));
  one[4] = 0x77;
  // Operation 1 is the seek and 2 the write, which is cut short. The put has to treat a partial
  // write as a failure.
  file_fault_arm(2, FAULT_SHORT);
  EXPECT_EQ(cache_put(file, one, 1), -1);
  EXPECT_EQ(cache_error, CACHE_FILE_FAILED);
  file_fault_disarm();
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{2, 1, -1}));  // not moved
  EXPECT_EQ(view_of(p, handle, 1)->pin_count, 0);
  // The pin is gone although the put failed, so the caller must not release the block again. The
  // dirty flag keeps the change for the flush below.
  EXPECT_EQ(view_of(p, handle, 1)->dirty, 1);
  EXPECT_EQ(cache_flush(file), 1);
  EXPECT_EQ(file_byte(path, BLOCK + 4), 0x77);
}

TEST_F(CacheTest, FlushGoesOnPastAFailedWrite) {
  BlockPool* p = pool(4);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 4);
  CachedFile* file = attach(path, p);
  for (int32_t b : {1, 2, 3}) {
    uint8_t* data = cache_get(file, b);
    // Gives each block its own mark, 0xA1 to 0xA3, so the file shows exactly which of the writes
    // arrived.
    data[0] = static_cast<uint8_t>(0xA0 + b);
    ASSERT_EQ(cache_put(file, data, 0), 1);
  }
  // Recency 3, 2, 1: the flush walks from the head, so block 3 is first.
  file_fault_arm(2, FAULT_FAIL);
  // Only block 3's write was hit. Blocks 2 and 1 are written after it, yet the result is still -1,
  // so a failure in the middle is not hidden by later successes.
  EXPECT_EQ(cache_flush(file), -1);
  EXPECT_EQ(cache_error, CACHE_FILE_FAILED);
  file_fault_disarm();
  std::vector<uint8_t> bytes = file_bytes(path);
  EXPECT_EQ(bytes[3 * BLOCK], pattern(3, 0));
  EXPECT_EQ(bytes[2 * BLOCK], 0xA2);
  EXPECT_EQ(bytes[1 * BLOCK], 0xA1);
  EXPECT_EQ(view_of(p, cache_file_handle(file), 3)->dirty, 1);
  // Block 3 is the only one still dirty, and this second flush completes it.
  EXPECT_EQ(cache_flush(file), 1);
  EXPECT_EQ(file_byte(path, 3 * BLOCK), 0xA3);
}

TEST_F(CacheTest, NewBlockIsZeroedUnreadAndGrowsTheFileWhenPut) {
  BlockPool* p = pool(3);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 2);
  CachedFile* file = attach(path, p);
  touch(file, {0, 1});
  uint8_t* one = cache_get(file, 1);
  one[0] = 0x42;
  ASSERT_EQ(cache_put(file, one, 0), 1);  // dirty, but about to be made anew
  touch(file, {0});
  file_fault_disarm();
  // The third buffer is still empty and is taken for block 2. No victim needs writing back and
  // nothing is read, which is why the count stays 0.
  uint8_t* fresh = cache_new(file, 2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(file_ops_counted(), 0u);
  for (int i = 0; i < BLOCK; ++i) ASSERT_EQ(fresh[i], 0);
  // A new block that is released without a put would not be written, since it is not dirty yet.
  EXPECT_EQ(view_of(p, cache_file_handle(file), 2)->dirty, 0);
  EXPECT_EQ(view_of(p, cache_file_handle(file), 2)->pin_count, 1);
  EXPECT_EQ(blocks_by_recency(p).front(), 2);
  fresh[1] = 9;
  ASSERT_EQ(cache_put(file, fresh, 1), 1);
  std::vector<uint8_t> bytes = file_bytes(path);
  // Block 2 starts at the old end of the file, 128, and writing it brings the length to 192.
  ASSERT_EQ(bytes.size(), 3u * BLOCK);
  EXPECT_EQ(bytes[2 * BLOCK + 1], 9);

  // A cached block made anew reuses its own buffer: never two buffers with
  // one identity; a pinned one is not wiped under its holder.
  uint8_t* again = cache_new(file, 1);
  // Block 1 was cached, dirty and unpinned. It is zeroed in its own buffer, and the 0x42 waiting
  // there is discarded.
  ASSERT_EQ(again, one);
  for (int i = 0; i < BLOCK; ++i) ASSERT_EQ(again[i], 0);
  int holders = 0;
  for (const CacheBufferView& v : views(p)) holders += (v.block == 1);
  EXPECT_EQ(holders, 1);
  // A mark that would be wiped if the refused cache_new below touched the pinned buffer.
  again[0] = 1;
  EXPECT_EQ(cache_new(file, 1), nullptr);
  EXPECT_EQ(cache_error, CACHE_BLOCK_PINNED);
  EXPECT_EQ(again[0], 1);
  cache_release(file, again);
}

TEST_F(CacheTest, DetachWithAPinnedBlock) {
  BlockPool* p = pool(4);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 4);
  const std::string other_path = make_file("b.idx", BLOCK, BLOCK, 4);
  CachedFile* file = attach(path, p);
  CachedFile* other = attach(other_path, p);
  const int handle = cache_file_handle(file);
  touch(file, {0});
  uint8_t* pinned = cache_get(file, 1);
  uint8_t* two = cache_get(file, 2);
  two[0] = 0x99;
  ASSERT_EQ(cache_put(file, two, 0), 1);
  // Gives the second file a cached block in the same pool, to show that detaching one file leaves
  // the other's blocks alone.
  touch(other, {3});

  // Block 1 is still pinned, so the result is -1. The flush, the close and the freeing of the
  // attachment happen all the same.
  EXPECT_EQ(cache_detach(file), -1);
  EXPECT_EQ(cache_error, CACHE_PINNED_ON_DETACH);
  EXPECT_EQ(file_byte(path, 2 * BLOCK), 0x99);  // flushed first
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_SET), -1);  // closed
  EXPECT_EQ(cache_testing_attachment_count(), 1);
  for (const CacheBufferView& v : views(p)) {
    EXPECT_NE(v.file_handle, handle);
    // Finds the pinned buffer by address, because it no longer carries the file's handle. Its pin
    // and bytes remain, so the pointer stays readable.
    if (v.data == pinned) {
      EXPECT_EQ(v.pin_count, 1);
      EXPECT_EQ(v.data[0], pattern(1, 0));  // its bytes stay for the holder
    }
  }
  EXPECT_NE(view_of(p, cache_file_handle(other), 3), nullptr);  // other files untouched
  // The attachment is gone: refused from now on.
  EXPECT_EQ(cache_get(file, 0), nullptr);
  EXPECT_EQ(cache_error, CACHE_UNKNOWN_FILE);
  EXPECT_EQ(cache_detach(other), 1);
}

TEST_F(CacheTest, DetachAfterAFailedFlushStillClosesAndForgets) {
  BlockPool* p = pool(3);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 4);
  CachedFile* file = attach(path, p);
  const int handle = cache_file_handle(file);
  uint8_t* one = cache_get(file, 1);
  one[0] = 0x31;
  ASSERT_EQ(cache_put(file, one, 0), 1);
  // Hits the seek of the flush that detach does first, so block 1's change never reaches the file.
  file_fault_arm(1, FAULT_FAIL);
  EXPECT_EQ(cache_detach(file), -1);
  EXPECT_EQ(cache_error, CACHE_FILE_FAILED);
  file_fault_disarm();
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_SET), -1);
  for (const CacheBufferView& v : views(p)) {
    // Both must be cleared. A buffer that kept the old handle could be found by a file opened
    // later under the same number, and a dirty one could be written into that file.
    EXPECT_EQ(v.file_handle, -1);
    EXPECT_EQ(v.dirty, 0);
  }
  // A file opened next may get the same handle; it must not see the old block.
  const std::string next_path = make_file("b.idx", BLOCK, BLOCK, 4);
  CachedFile* next = attach(next_path, p);
  uint8_t* data = cache_get(next, 1);
  ASSERT_NE(data, nullptr);
  // Block 1 of the new file starts with 37 + 1 = 38. The abandoned change would show 0x31, which
  // is 49.
  EXPECT_EQ(data[0], pattern(1, 0));
  cache_release(next, data);
  // The flush must find nothing to write; a leftover dirty buffer under a reused handle would now
  // overwrite the new file's block.
  EXPECT_EQ(cache_flush(next), 1);
  EXPECT_EQ(file_byte(next_path, BLOCK), pattern(1, 0));
}

TEST_F(CacheTest, PoolCreationOutOfMemoryLeavesNothing) {
  // Allocation 1 is the pool, 2 to 6 its five buffers.
  for (int allowed = 0; allowed <= 5; ++allowed) {
    // `allowed` allocations succeed and the next one fails. 0 refuses the pool itself and 5
    // refuses the last buffer, so the loop covers each point at which creation can stop.
    cache_testing_fail_allocations_after(allowed);
    EXPECT_EQ(cache_pool_create(BLOCK, 5), nullptr) << allowed;
    EXPECT_EQ(cache_error, CACHE_NO_MEMORY);
    EXPECT_EQ(cache_testing_pool_count(), 0);
  }
  cache_testing_fail_allocations_after(6);
  BlockPool* p = cache_pool_create(BLOCK, 5);
  ASSERT_NE(p, nullptr);
  pools_.push_back(p);
  EXPECT_EQ(views(p).size(), 5u);

  cache_testing_fail_allocations_after(2);
  // Unlike creation, adding keeps what it got: two of four buffers are added, the count says so,
  // and the pool goes from 5 to 7.
  EXPECT_EQ(cache_add_buffers(p, 4), 2);
  EXPECT_EQ(cache_error, CACHE_NO_MEMORY);
  EXPECT_EQ(views(p).size(), 7u);
  cache_testing_allocations_normal();
}

TEST_F(CacheTest, AddedBuffersAreUsedFirst) {
  BlockPool* p = pool(2);
  CachedFile* file = attach(make_file("a.idx", BLOCK, BLOCK, 6), p);
  touch(file, {0, 1});
  EXPECT_EQ(cache_add_buffers(p, 2), 2);
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{1, 0, -1, -1}));
  // The miss takes an empty buffer from the tail, so blocks 0 and 1 stay cached.
  touch(file, {2});
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{2, 1, 0, -1}));
  EXPECT_EQ(cache_add_buffers(p, 0), 0);
  EXPECT_EQ(cache_add_buffers(p, -3), 0);
}

TEST_F(CacheTest, RemoveBuffersSkipsPinnedOnesAndWritesDirtyOnes) {
  BlockPool* p = pool(5);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 6);
  CachedFile* file = attach(path, p);
  uint8_t* zero = cache_get(file, 0);
  uint8_t* one = cache_get(file, 1);
  uint8_t* two = cache_get(file, 2);
  two[0] = 0xD2;
  ASSERT_EQ(cache_put(file, two, 0), 1);
  // Blocks 0 and 1 are pinned. Block 2's buffer and the two empty ones can go, which makes three
  // of the five asked for and leaves CACHE_NO_BUFFER as the reason for the shortfall.
  EXPECT_EQ(cache_remove_buffers(p, 5), 3);
  EXPECT_EQ(cache_error, CACHE_NO_BUFFER);
  EXPECT_EQ(file_byte(path, 2 * BLOCK), 0xD2);
  std::vector<CacheBufferView> left = views(p);
  ASSERT_EQ(left.size(), 2u);
  for (const CacheBufferView& v : left) EXPECT_EQ(v.pin_count, 1);
  EXPECT_EQ(cache_release(file, zero), 1);
  EXPECT_EQ(cache_release(file, one), 1);
  // Releasing 0 and then 1 left block 0 at the tail, so its buffer is the one removed.
  EXPECT_EQ(cache_remove_buffers(p, 1), 1);
  EXPECT_EQ(cache_error, CACHE_OK);
  EXPECT_EQ(blocks_by_recency(p), (std::vector<int32_t>{1}));

  // A dirty buffer that cannot be written is kept, not removed.
  uint8_t* data = cache_get(file, 1);
  ASSERT_EQ(cache_put(file, data, 0), 1);
  // Fails every write-back attempt, so the pool's single buffer cannot be cleaned and has to stay.
  file_fault_arm(1, FAULT_FAIL, true);
  EXPECT_EQ(cache_remove_buffers(p, 1), 0);
  file_fault_disarm();
  EXPECT_EQ(views(p).size(), 1u);
  EXPECT_EQ(views(p)[0].dirty, 1);
}

TEST_F(CacheTest, AttachRefusals) {
  BlockPool* p = pool(2);
  // Taken once, before the loop. An attach that fails after opening its file must bring the count
  // back to this number.
  const int before = open_descriptors();
  struct Case {
    const char* name;
    std::string path;
    int16_t expected_error;
  };
  // The fixture files are made while this table is built. make_file closes its own descriptor, so
  // they do not disturb the count taken above.
  const Case cases[] = {
      {"block size larger than the pool's", make_file("big.idx", BLOCK + 1, BLOCK + 1, 2),
       CACHE_BLOCK_TOO_LARGE},
      {"block size zero", make_file("zero.idx", 0, BLOCK, 2), CACHE_BLOCK_TOO_LARGE},
      {"block size negative", make_file("neg.idx", -64, BLOCK, 2), CACHE_BLOCK_TOO_LARGE},
      {"missing file", dir_ + "/missing.idx", CACHE_FILE_FAILED},
      {"one-byte file", make_file("short.idx", 0, 0, 0, 1), CACHE_FILE_FAILED},
      {"empty file", make_file("empty.idx", 0, 0, 0), CACHE_FILE_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cache_attach(c.path.c_str(), p), nullptr) << c.name;
    EXPECT_EQ(cache_error, c.expected_error) << c.name;
    EXPECT_EQ(open_descriptors(), before) << c.name;  // a failed attach closes its file
  }
  const std::string good = make_file("good.idx", BLOCK, BLOCK, 2);
  // Operation 1 of an attach is the open and 2 the read of the size word, so here the file is
  // already open when the attach fails.
  file_fault_arm(2, FAULT_FAIL);  // the read of the size word
  EXPECT_EQ(cache_attach(good.c_str(), p), nullptr);
  EXPECT_EQ(cache_error, CACHE_FILE_FAILED);
  file_fault_arm(1, FAULT_FAIL);  // the open
  EXPECT_EQ(cache_attach(good.c_str(), p), nullptr);
  EXPECT_EQ(cache_error, CACHE_FILE_FAILED);
  file_fault_disarm();
  // No allocation may succeed, so the attachment itself cannot be created.
  cache_testing_fail_allocations_after(0);
  EXPECT_EQ(cache_attach(good.c_str(), p), nullptr);
  EXPECT_EQ(cache_error, CACHE_NO_MEMORY);
  cache_testing_allocations_normal();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(cache_testing_attachment_count(), 0);
  // The pool's own size is allowed.
  EXPECT_NE(attach(good, p), nullptr);
}

TEST_F(CacheTest, UnknownPoolsAttachmentsAndBlocksAreRefused) {
  BlockPool* p = pool(2);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 3);
  CachedFile* file = attach(path, p);
  // Addresses that were never handed out; the cache only compares them.
  alignas(16) unsigned char bogus[256] = {};
  BlockPool* fake_pool = reinterpret_cast<BlockPool*>(bogus);
  CachedFile* fake_file = reinterpret_cast<CachedFile*>(bogus);

  EXPECT_EQ(cache_pool_destroy(fake_pool), -1);
  EXPECT_EQ(cache_error, CACHE_UNKNOWN_POOL);
  // The functions that return a count report 0 for an unknown pool, not -1. The caller has to read
  // cache_error to tell this from having nothing to do.
  EXPECT_EQ(cache_add_buffers(fake_pool, 1), 0);
  EXPECT_EQ(cache_error, CACHE_UNKNOWN_POOL);
  EXPECT_EQ(cache_remove_buffers(fake_pool, 1), 0);
  EXPECT_EQ(cache_error, CACHE_UNKNOWN_POOL);
  EXPECT_EQ(cache_pool_block_size(fake_pool), -1);
  EXPECT_EQ(cache_attach(path.c_str(), fake_pool), nullptr);
  EXPECT_EQ(cache_error, CACHE_UNKNOWN_POOL);
  EXPECT_EQ(cache_attach(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(cache_error, CACHE_UNKNOWN_POOL);

  // Null and an unregistered address must be refused alike by each function that takes an
  // attachment.
  for (CachedFile* unknown : {fake_file, static_cast<CachedFile*>(nullptr)}) {
    EXPECT_EQ(cache_get(unknown, 0), nullptr);
    EXPECT_EQ(cache_error, CACHE_UNKNOWN_FILE);
    EXPECT_EQ(cache_new(unknown, 0), nullptr);
    EXPECT_EQ(cache_error, CACHE_UNKNOWN_FILE);
    EXPECT_EQ(cache_put(unknown, bogus, 0), -1);
    EXPECT_EQ(cache_error, CACHE_UNKNOWN_FILE);
    EXPECT_EQ(cache_release(unknown, bogus), -1);
    EXPECT_EQ(cache_error, CACHE_UNKNOWN_FILE);
    EXPECT_EQ(cache_flush(unknown), -1);
    EXPECT_EQ(cache_error, CACHE_UNKNOWN_FILE);
    EXPECT_EQ(cache_detach(unknown), -1);
    EXPECT_EQ(cache_error, CACHE_UNKNOWN_FILE);
    // Has no result to check; the call just has to return without using the pointer.
    cache_commit(unknown);
    EXPECT_EQ(cache_file_block_size(unknown), -1);
    EXPECT_EQ(cache_file_handle(unknown), -1);
  }

  // Pointers that are no pinned block of this file.
  const std::string other_path = make_file("b.idx", BLOCK, BLOCK, 3);
  CachedFile* other = attach(other_path, p);
  uint8_t* data = cache_get(file, 1);
  ASSERT_NE(data, nullptr);
  // `data + 1` lies inside a block that is pinned, but a put or release has to name the start of
  // the block.
  for (uint8_t* wrong : {bogus, data + 1, static_cast<uint8_t*>(nullptr)}) {
    EXPECT_EQ(cache_put(file, wrong, 1), -1);
    EXPECT_EQ(cache_error, CACHE_NOT_PINNED);
    EXPECT_EQ(cache_release(file, wrong), -1);
    EXPECT_EQ(cache_error, CACHE_NOT_PINNED);
  }
  EXPECT_EQ(cache_release(other, data), -1);  // another file's block
  EXPECT_EQ(cache_error, CACHE_NOT_PINNED);
  // None of the refused calls took the pin away, so the proper release that follows still
  // succeeds.
  EXPECT_EQ(view_of(p, cache_file_handle(file), 1)->pin_count, 1);
  EXPECT_EQ(cache_release(file, data), 1);
}

TEST_F(CacheTest, DestroyWritesDirtyBlocksAndOrphansAttachments) {
  // The pool and the attachment are made without the helpers because the test destroys and
  // detaches them itself.
  BlockPool* p = cache_pool_create(BLOCK, 4);
  ASSERT_NE(p, nullptr);
  const std::string path = make_file("a.idx", BLOCK, BLOCK, 4);
  CachedFile* file = cache_attach(path.c_str(), p);
  ASSERT_NE(file, nullptr);
  const int handle = cache_file_handle(file);
  for (int32_t b : {1, 2, 3}) {
    uint8_t* data = cache_get(file, b);
    data[0] = static_cast<uint8_t>(0xC0 + b);
    ASSERT_EQ(cache_put(file, data, 0), 1);
  }
  // This pin is held on purpose across the destroy, which frees pinned buffers too. The pointer
  // must not be used after that.
  uint8_t* still_pinned = cache_get(file, 0);
  ASSERT_NE(still_pinned, nullptr);
  file_fault_arm(2, FAULT_FAIL);  // the first write-back's write
  EXPECT_EQ(cache_pool_destroy(p), -1);
  EXPECT_EQ(cache_error, CACHE_FILE_FAILED);
  file_fault_disarm();
  EXPECT_EQ(cache_testing_pool_count(), 0);
  std::vector<uint8_t> bytes = file_bytes(path);
  int written = 0;
  for (int32_t b : {1, 2, 3}) written += bytes[static_cast<size_t>(b * BLOCK)] == 0xC0 + b;
  // Counts the marks without naming the block that failed, so the test does not depend on the
  // order in which destroy writes. One write failed and the other two must still have been made.
  EXPECT_EQ(written, 2);

  // The attachment outlived its pool: refused, but detach still closes it.
  EXPECT_EQ(cache_get(file, 1), nullptr);
  EXPECT_EQ(cache_error, CACHE_UNKNOWN_POOL);
  // Reports the missing pool with -1, yet the two checks at the end show the handle closed and the
  // attachment gone.
  EXPECT_EQ(cache_detach(file), -1);
  EXPECT_EQ(cache_error, CACHE_UNKNOWN_POOL);
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_SET), -1);
  EXPECT_EQ(cache_testing_attachment_count(), 0);
}

TEST_F(CacheTest, CommitReachesThePlatform) {
  BlockPool* p = pool(2);
  CachedFile* file = attach(make_file("a.idx", BLOCK, BLOCK, 2), p);
  file_fault_disarm();
  cache_commit(file);
  // One counted operation shows that the commit is passed on to the platform layer even with no
  // dirty block.
  EXPECT_EQ(file_ops_counted(), 1u);
  file_fault_arm(1, FAULT_FAIL);
  cache_commit(file);  // a failure is ignored
  // cache_commit returns nothing, so the fired fault is the proof that the call got as far as the
  // failing operation.
  EXPECT_TRUE(file_fault_fired());
  file_fault_disarm();
}

TEST_F(CacheTest, BadPoolShapesAreRefused) {
  EXPECT_EQ(cache_pool_create(0, 4), nullptr);
  EXPECT_EQ(cache_error, CACHE_NO_MEMORY);
  EXPECT_EQ(cache_pool_create(-512, 4), nullptr);
  EXPECT_EQ(cache_pool_create(BLOCK, -1), nullptr);
  EXPECT_EQ(cache_testing_pool_count(), 0);
  // A count of 0 is allowed, unlike a negative one. Attaching needs no buffer and succeeds, but a
  // get has none to use and fails as if all were pinned.
  BlockPool* empty = pool(0);
  EXPECT_TRUE(views(empty).empty());
  CachedFile* file = attach(make_file("a.idx", BLOCK, BLOCK, 2), empty);
  EXPECT_EQ(cache_get(file, 0), nullptr);
  EXPECT_EQ(cache_error, CACHE_NO_BUFFER);
}

// Random gets, changes, puts and releases over two files and a small pool,
// against a model of what each file should hold once flushed.
TEST_F(CacheTest, RandomWorkloadMatchesAModel) {
  // A fixed seed makes every run take the same steps, so a failure can be repeated. The trace
  // prints it along with the step.
  const uint32_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  BlockPool* p = pool(5);
  const int blocks = 12;
  // The second file's 32-byte blocks share the pool's 64-byte buffers with the first file's, so
  // buffers change between the two sizes as they are reused.
  std::string paths[2] = {make_file("a.idx", BLOCK, BLOCK, blocks),
                          make_file("b.idx", 32, 32, blocks)};
  CachedFile* files[2] = {attach(paths[0], p), attach(paths[1], p)};
  std::vector<uint8_t> model[2] = {file_bytes(paths[0]), file_bytes(paths[1])};
  // One pin the test still owes back. The same block can appear several times, once for each
  // nested get.
  struct Held {
    int file;
    int32_t block;
    uint8_t* data;
  };
  std::vector<Held> held;
  for (int step = 0; step < 4000; ++step) {
    // 0 to 4 gets a block, 5 and 6 put it deferred, 7 puts it with an immediate write, and 8 and 9
    // release it unchanged. With nothing held, each value leads to a get.
    const int action = static_cast<int>(random() % 10);
    if (action < 5 || held.empty()) {
      const int f = static_cast<int>(random() % 2);
      // Gives 1 to 11. Block 0 is left out so that random changes cannot hit the size word.
      const int32_t b = static_cast<int32_t>(1 + random() % (blocks - 1));
      uint8_t* data = cache_get(files[f], b);
      // Every buffer pinned: only a block already held can be had.
      std::vector<uint8_t*> pinned_buffers;
      bool held_already = false;
      for (const Held& h : held) {
        // Counts distinct buffers, since nested pins of one block share a buffer and use up just
        // one of the five.
        if (std::find(pinned_buffers.begin(), pinned_buffers.end(), h.data) == pinned_buffers.end())
          pinned_buffers.push_back(h.data);
        held_already |= (h.file == f && h.block == b);
      }
      // Checks both directions: a get must succeed while a buffer is unpinned or the block is
      // already held, and must fail otherwise.
      ASSERT_EQ(data != nullptr, pinned_buffers.size() < 5 || held_already) << "step " << step;
      if (data == nullptr) continue;
      const int size = cache_file_block_size(files[f]);
      for (int i = 0; i < size; ++i) {
        // Compares the whole block on each successful get, so a change lost during replacement is
        // caught at that step and not only at the end.
        ASSERT_EQ(data[i], model[f][static_cast<size_t>(b * size + i)]) << "step " << step;
      }
      held.push_back({f, b, data});
    } else {
      const size_t which = random() % held.size();
      // Copied before the erase, which removes the entry from the vector.
      const Held h = held[which];
      held.erase(held.begin() + static_cast<long>(which));
      if (action < 8) {
        const int size = cache_file_block_size(files[h.file]);
        const int i = static_cast<int>(random() % size);
        const uint8_t value = static_cast<uint8_t>(random());
        h.data[i] = value;
        // The model takes the change at once, whether the cache writes it now or later. Other
        // holders of the same block see it as well, because they share the buffer.
        model[h.file][static_cast<size_t>(h.block * size + i)] = value;
        ASSERT_EQ(cache_put(files[h.file], h.data, action == 7 ? 1 : 0), 1) << "step " << step;
      } else {
        ASSERT_EQ(cache_release(files[h.file], h.data), 1) << "step " << step;
      }
    }
  }
  // Gives back the remaining pins before the flushes, so that the detaches in TearDown find no
  // pinned block.
  for (const Held& h : held) ASSERT_EQ(cache_release(files[h.file], h.data), 1);
  for (CachedFile* file : files) EXPECT_EQ(cache_flush(file), 1);
  // Once flushed, the files must equal the models byte for byte, including their length and the
  // blocks that were never changed.
  EXPECT_EQ(file_bytes(paths[0]), model[0]);
  EXPECT_EQ(file_bytes(paths[1]), model[1]);
}

}  // namespace
