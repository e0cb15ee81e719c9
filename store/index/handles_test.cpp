// Library state, creating and opening files, the registries, buffers, and
// what the diagnostic words say after each.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "store/cache/cache_testing.h"
#include "store/index/index_internal.h"
#include "store/index/testing/index_fixture.h"

namespace {

// Counts by walking the library's own linked list, so an entry left linked after a failed open or
// a close shows up here. An empty list gives 0.
int registered_files() {
  int n = 0;
  for (IndexFile* f = index_library.files; f != nullptr; f = f->link) ++n;
  return n;
}

int registered_handles() {
  int n = 0;
  for (IndexHandle* h = index_library.handles; h != nullptr; h = h->link) ++n;
  return n;
}

// Asks the cache how many buffers the pool really holds. The tests set this beside
// index_buffer_count(), so the library's own tally and the pool cannot drift apart unnoticed.
int pool_buffers() { return cache_testing_buffers(index_library.pool, nullptr, 0); }

// Reads the two global words as the latest library call left them, so call it straight after the
// call under test. A mismatch is reported at the lines in here, not at the caller's line, unless a
// SCOPED_TRACE is active.
void expect_words(int16_t error, int16_t site) {
  EXPECT_EQ(index_error, error);
  EXPECT_EQ(index_error_site, site);
}

// Tests that start and stop the library themselves.
class LibraryTest : public ::testing::Test {
 protected:
  // A fault left armed by an earlier test would strike the first file operation of this one.
  void SetUp() override { file_fault_disarm(); }
  // The fault goes first, since an armed one would make the flushes inside index_terminate() fail.
  // A test may have stopped the library already, and a second terminate returns -1, hence the
  // check on the pool. The expectations then act as a leak check for the tests of this class and
  // of those derived from it.
  void TearDown() override {
    file_fault_disarm();
    if (index_library.pool != nullptr) index_terminate();
    EXPECT_EQ(index_library.pool, nullptr);
    EXPECT_EQ(registered_handles(), 0);
    EXPECT_EQ(registered_files(), 0);
    EXPECT_EQ(cache_testing_attachment_count(), 0);
    EXPECT_EQ(cache_testing_pool_count(), 0);
  }
};

TEST_F(LibraryTest, InitSizesThePoolAndRefusesASecondStart) {
  struct Case {
    // The first two numbers are the request, the last two the outcome. A count of 0 gives five
    // buffers, while 2 and -3 are raised to four. Block sizes 0, 20 and 25 fall back to 512, and
    // 26 is the smallest one here that is kept as asked.
    int16_t count, size, buffers, block;
  } cases[] = {{0, 0, 5, 512}, {2, 20, 4, 512}, {-3, 25, 4, 512}, {40, 0, 40, 512},
               {6, 26, 6, 26}, {4, 1024, 4, 1024}};
  for (const Case& c : cases) {
    ASSERT_EQ(index_init(c.count, c.size), 1);
    EXPECT_EQ(index_last_op, OP_INIT);
    EXPECT_EQ(index_buffer_count(), c.buffers);
    EXPECT_EQ(index_last_op, OP_BUFFER_COUNT);
    EXPECT_EQ(index_block_size(), c.block);
    EXPECT_EQ(index_last_op, OP_BLOCK_SIZE);
    EXPECT_EQ(pool_buffers(), c.buffers);
    EXPECT_EQ(cache_pool_block_size(index_library.pool), c.block);
    // The refused call asks for other sizes than most cases use, so a pool replaced by mistake
    // would show in the buffer count that follows.
    EXPECT_EQ(index_init(10, 512), -1);
    expect_words(IXE_ALREADY_INITIALISED, 4);
    EXPECT_EQ(index_buffer_count(), c.buffers);  // the first pool stands
    // The library must be stopped before the next case, or its index_init() would be refused as a
    // second start.
    ASSERT_EQ(index_terminate(), 1);
    EXPECT_EQ(index_buffer_count(), 0);
    EXPECT_EQ(index_block_size(), 0);
  }
}

TEST_F(LibraryTest, OperationsWithoutALibrary) {
  EXPECT_EQ(index_terminate(), -1);
  EXPECT_EQ(index_last_op, OP_TERMINATE);
  expect_words(IXE_NOT_INITIALISED, 3);
  // Create and open fail with different words here: create gives the node-size error at site 9,
  // open the not-initialised error at site 2. Code that tests for a stopped library by the error
  // word has to allow for both.
  EXPECT_EQ(index_create(fixture_temp_path("early.idx").c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(index_last_op, OP_CREATE);
  expect_words(IXE_NODE_SIZE, 9);
  EXPECT_EQ(index_open(fixture_temp_path("early.idx").c_str(), nullptr), nullptr);
  expect_words(IXE_NOT_INITIALISED, 2);
  // Adding and removing return the number of buffers changed, so failure appears as 0 and not as
  // -1. The error words tell it from a request that had nothing to do.
  EXPECT_EQ(index_add_buffers(3), 0);
  expect_words(IXE_NOT_INITIALISED, 4);
  EXPECT_EQ(index_remove_buffers(3), 0);
  EXPECT_EQ(index_last_op, OP_REMOVE_BUFFERS);
  expect_words(IXE_NOT_INITIALISED, 4);
}

TEST_F(LibraryTest, InitThatCannotMakeThePoolLeavesTheLibraryStopped) {
  // Two allocations succeed and the next one fails, so the pool is abandoned half made. TearDown's
  // pool count of zero then shows that the part already built was given back.
  cache_testing_fail_allocations_after(2);
  EXPECT_EQ(index_init(10, 512), -1);
  cache_testing_allocations_normal();
  expect_words(IXE_NO_MEMORY, 4);
  EXPECT_EQ(index_library.pool, nullptr);
  EXPECT_EQ(index_buffer_count(), 0);
}

TEST_F(LibraryTest, BuffersAreAddedAndRemovedDownToFour) {
  ASSERT_EQ(index_init(40, 0), 1);
  // Asking for more than can go is no error: of 40 buffers, 36 are removed and four stay. The next
  // request, made at that floor, removes 0.
  EXPECT_EQ(index_remove_buffers(100), 36);
  EXPECT_EQ(index_last_op, OP_REMOVE_BUFFERS);
  EXPECT_EQ(index_buffer_count(), 4);
  EXPECT_EQ(pool_buffers(), 4);
  EXPECT_EQ(index_remove_buffers(1), 0);
  EXPECT_EQ(index_add_buffers(6), 6);
  EXPECT_EQ(index_last_op, OP_ADD_BUFFERS);
  EXPECT_EQ(index_buffer_count(), 10);
  EXPECT_EQ(pool_buffers(), 10);
  // One allocation succeeds and the second fails, so a request for three adds one. That buffer is
  // kept, 10 + 1 = 11, and the shortfall is told by the return value together with the error word.
  cache_testing_fail_allocations_after(1);
  // Cleared by hand so that the no-memory word checked below must come from this call.
  index_error = 0;
  EXPECT_EQ(index_add_buffers(3), 1);
  cache_testing_allocations_normal();
  expect_words(IXE_NO_MEMORY, 4);
  EXPECT_EQ(index_buffer_count(), 11);

  // Pinned buffers are never removed, and at least four always stay.
  const std::string path = fixture_temp_path("buffers.idx");
  IndexHandle* h = index_create(path.c_str(), nullptr, 64);
  ASSERT_NE(h, nullptr);
  uint32_t b1, b2;
  uint8_t* n1 = node_alloc(h, &b1);
  uint8_t* n2 = node_alloc(h, &b2);
  ASSERT_NE(n1, nullptr);
  ASSERT_NE(n2, nullptr);
  // Both nodes are still held, and they count towards the four that stay: 11 - 7 = 4, not four
  // besides the pinned ones.
  EXPECT_EQ(index_remove_buffers(100), 7);
  EXPECT_EQ(index_buffer_count(), 4);
  // The new blocks are made into empty leaves before they are put back, and both are put back
  // before the handle is closed.
  node_init_leaf(h, n1, 0, 0);
  node_init_leaf(h, n2, 0, 0);
  ASSERT_EQ(node_put(h, n1, 0), 1);
  ASSERT_EQ(node_put(h, n2, 0), 1);
  EXPECT_EQ(index_close(h), 1);
}

// Runs the library with a pool of eight 512-byte buffers for tests that need files. TearDown is
// inherited, so the leak checks apply here as well.
class IndexFileTest : public LibraryTest {
 protected:
  void SetUp() override {
    // An override replaces the base SetUp, so it has to be called by name. It comes first so that
    // no old fault is armed when the library starts. If the ASSERT below fails, googletest skips
    // the test body.
    LibraryTest::SetUp();
    ASSERT_EQ(index_init(8, 512), 1);
  }
  // Uses EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns one. A repeated name overwrites the earlier file, which the table-driven tests use to
  // start afresh for each case.
  std::string write_image(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = fixture_temp_path(name);
    EXPECT_TRUE(fixture_write_file(path, bytes));
    return path;
  }
  // Four entries in blocks 0 to 3, block 0 being the header. The entries are listed out of key
  // order: in the tree delta precedes gamma, so the first record is 1 and the last is 3. Repeated
  // calls must give the same bytes, as one test compares a file with a fresh image.
  std::vector<uint8_t> small_tree() {
    FixtureImage image = fixture_build(fixture_tree_from_entries(
        512, {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"delta", 4}}, 2, 4));
    EXPECT_EQ(image.error, "");
    return image.bytes;
  }
};

TEST_F(IndexFileTest, CreateAppliesNodeSizeLimits) {
  const std::string path = fixture_temp_path("limits.idx");
  // A node must fit in a pool buffer, and 600 is more than the 512 set in SetUp. The refusal comes
  // before a file is registered.
  EXPECT_EQ(index_create(path.c_str(), nullptr, 600), nullptr);
  expect_words(IXE_NODE_SIZE, 9);
  EXPECT_EQ(index_last_op, OP_CREATE);
  EXPECT_EQ(registered_files(), 0);
  // Too small a node size is raised, not refused: 10 becomes 38.
  IndexHandle* h = index_create(path.c_str(), nullptr, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(index_last_op, OP_CREATE);
  EXPECT_EQ(h->file->header.node_size, 38);
  // A null comparison function selects the default one.
  EXPECT_EQ(h->compare, default_key_compare);
  // A new cursor stands before the first entry with no leaf: the block number is all ones and the
  // slot is -1.
  EXPECT_EQ(h->cursor.state, IX_BEFORE_FIRST);
  EXPECT_EQ(h->cursor.leaf, 0xFFFFFFFFu);
  EXPECT_EQ(h->cursor.slot, -1);
  EXPECT_EQ(h->file->open_count, 1);
  EXPECT_EQ(index_close(h), 1);
  // A new file is just its header block, so its length equals the node size. Root 0, checked after
  // reopening, stands for an empty tree, since block 0 is the header and can never be a node.
  EXPECT_EQ(fixture_read_file(path).size(), 38u);
  h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->file->header.node_size, 38);
  EXPECT_EQ(h->file->header.root, 0u);
  EXPECT_EQ(index_close(h), 1);
}

TEST_F(IndexFileTest, CreateFailuresLeaveNothingBehind) {
  // The file cannot be made (no such directory).
  EXPECT_EQ(index_create("/nonexistent-dir/x.idx", nullptr, 0), nullptr);
  expect_words(IXE_CREATE, 1);
  // The node-size write comes up short.
  const std::string path = fixture_temp_path("short.idx");
  file_fault_arm(2, FAULT_SHORT);  // create, then the write
  EXPECT_EQ(index_create(path.c_str(), nullptr, 0), nullptr);
  file_fault_disarm();
  expect_words(IXE_PUT, 1);
  // The header block cannot be written through.
  uint64_t ops_before_header = 0;
  {
    // Count the operations of a successful create to aim at the header write.
    file_fault_disarm();
    IndexHandle* h = index_create(path.c_str(), nullptr, 0);
    ASSERT_NE(h, nullptr);
    // Taken before the close, so that operations made by index_close() do not shift the number
    // away from the header write.
    ops_before_header = file_ops_counted();
    ASSERT_EQ(index_close(h), 1);
  }
  file_fault_arm(ops_before_header, FAULT_FAIL);  // the last one: the header write
  EXPECT_EQ(index_create(path.c_str(), nullptr, 0), nullptr);
  // Guards the aim: if create came to use fewer operations, the fault would not fire and the test
  // would no longer be exercising the header write.
  EXPECT_TRUE(file_fault_fired());
  file_fault_disarm();
  // The same error word as for the node-size write above; only the site, 9 against 1, tells the
  // two apart.
  expect_words(IXE_PUT, 9);
  EXPECT_EQ(registered_handles(), 0);
  EXPECT_EQ(registered_files(), 0);
  EXPECT_EQ(cache_testing_attachment_count(), 0);
}

TEST_F(IndexFileTest, OpenRefusesABadHeaderAndKeepsNoFile) {
  struct Case {
    const char* what;
    // Edits the image in place. The offsets used are node size at 0, root at 2, last block at 6,
    // first leaf at 10, free head at 18 and check word at 24. Cases that call
    // fixture_seal_header() have a matching check word, so it is the field's value that gets them
    // refused, though the error word may still be the check-word one.
    std::function<void(std::vector<uint8_t>&)> damage;
    int16_t error, site;
  } cases[] = {
      {"check word", [](std::vector<uint8_t>& b) { b[24] ^= 1; }, IXE_CHECK_WORD, 7},
      {"root changed without the check word",
       [](std::vector<uint8_t>& b) { fixture_put_u32(b, 2, 2); }, IXE_CHECK_WORD, 7},
      {"node size 1024", [](std::vector<uint8_t>& b) {
         // A sound header whose nodes are larger than the pool's 512-byte buffers, hence an error
         // of its own at site 2.
         fixture_put_u16(b, 0, 1024);
         fixture_seal_header(b);
       }, IXE_NODE_SIZE, 2},
      {"node size 20", [](std::vector<uint8_t>& b) {
         // Twenty bytes cannot hold a header whose check word ends at byte 26.
         fixture_put_u16(b, 0, 20);
         fixture_seal_header(b);
       }, IXE_CHECK_WORD, 7},
      {"root past last block", [](std::vector<uint8_t>& b) {
         fixture_put_u32(b, 2, 9);
         fixture_seal_header(b);
       }, IXE_CHECK_WORD, 7},
      {"first leaf past last block", [](std::vector<uint8_t>& b) {
         // The last block is 3, so 4 is the smallest number out of range and tests the exact edge.
         fixture_put_u32(b, 10, 4);
         fixture_seal_header(b);
       }, IXE_CHECK_WORD, 7},
      {"free head past last block", [](std::vector<uint8_t>& b) {
         fixture_put_u32(b, 18, 100);
         fixture_seal_header(b);
       }, IXE_CHECK_WORD, 7},
      {"last block beyond 32-bit offsets", [](std::vector<uint8_t>& b) {
         // 0x00FFFFFF times 512 is 8,589,934,080, past the 4,294,967,296 that a 32-bit offset can
         // reach.
         fixture_put_u32(b, 6, 0x00FFFFFF);
         fixture_seal_header(b);
       }, IXE_CHECK_WORD, 7},
      {"last block beyond the end of the file", [](std::vector<uint8_t>& b) {
         // Blocks are numbered from 0, so the file's length divided by 512 is the first number
         // that lies beyond its end.
         fixture_put_u32(b, 6, static_cast<uint32_t>(b.size() / 512));
         fixture_seal_header(b);
       }, IXE_CHECK_WORD, 7},
      {"file too short for a header", [](std::vector<uint8_t>& b) { b.resize(100); }, IXE_GET, 7},
      {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, IXE_ATTACH, 2},
  };
  for (const Case& c : cases) {
    // A fresh image for each case, so that damage does not add up.
    std::vector<uint8_t> bytes = small_tree();
    c.damage(bytes);
    const std::string path = write_image(bytes, "badheader.idx");
    EXPECT_EQ(index_open(path.c_str(), nullptr), nullptr) << c.what;
    EXPECT_EQ(index_last_op, OP_OPEN);
    EXPECT_EQ(index_error, c.error) << c.what;
    EXPECT_EQ(index_error_site, c.site) << c.what;
    EXPECT_EQ(registered_files(), 0) << c.what;
    EXPECT_EQ(registered_handles(), 0) << c.what;
    EXPECT_EQ(cache_testing_attachment_count(), 0) << c.what;
  }
  // A missing file gives the same words as an empty one.
  EXPECT_EQ(index_open(fixture_temp_path("missing.idx").c_str(), nullptr), nullptr);
  expect_words(IXE_ATTACH, 2);
}

TEST_F(IndexFileTest, TwoOpensShareOneFileAndTheSecondReadsNothing) {
  const std::string path = write_image(small_tree(), "shared.idx");
  IndexHandle* first = index_open(path.c_str(), nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->file->header.last_block, 3u);
  file_fault_disarm();  // restarts the count of file operations
  IndexHandle* second = index_open(path.c_str(), nullptr);
  ASSERT_NE(second, nullptr);
  // The second open finds the file already registered and takes the header from memory, so it
  // makes no file operation at all.
  EXPECT_EQ(file_ops_counted(), 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->file, second->file);
  EXPECT_EQ(second->file->open_count, 2);
  EXPECT_EQ(registered_files(), 1);
  EXPECT_EQ(registered_handles(), 2);
  EXPECT_EQ(index_library.handles, second);  // newest first
  // The open count falls from 2 to 1, so the file stays attached for the other handle. Only the
  // last close detaches it.
  EXPECT_EQ(index_close(first), 1);
  EXPECT_EQ(cache_testing_attachment_count(), 1);
  EXPECT_EQ(registered_files(), 1);
  int32_t record = 0;
  EXPECT_EQ(index_first(second, &record), IX_OK);  // still usable
  EXPECT_EQ(record, 1);
  EXPECT_EQ(index_close(second), 1);
  EXPECT_EQ(cache_testing_attachment_count(), 0);
  EXPECT_EQ(registered_files(), 0);
}

TEST_F(IndexFileTest, ACreateOverAnOpenFileIsRefused) {
  const std::string path = write_image(small_tree(), "busy.idx");
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  // Create must refuse before it truncates anything: the open handle still finds its last entry,
  // and the bytes at the end equal a fresh image.
  EXPECT_EQ(index_create(path.c_str(), nullptr, 0), nullptr);
  expect_words(IXE_CREATE, 1);
  EXPECT_EQ(registered_handles(), 1);
  int32_t record = 0;
  EXPECT_EQ(index_last(h, &record), IX_OK);
  EXPECT_EQ(record, 3);  // gamma
  EXPECT_EQ(index_close(h), 1);
  EXPECT_EQ(fixture_read_file(path), small_tree());
}

TEST_F(IndexFileTest, AClosedOrForeignHandleIsRefusedEverywhere) {
  const std::string path = write_image(small_tree(), "closed.idx");
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  IndexHandle* keep = index_open(path.c_str(), nullptr);  // keeps the file registered
  ASSERT_EQ(index_close(h), 1);
  IndexHandle foreign{};
  int32_t record = 0;
  uint8_t buffer[32];
  // The length passed with this key is 6: five letters and the terminating zero, which is part of
  // the stored keys.
  const uint8_t key[] = "alpha";
  struct Op {
    const char* name;
    int16_t code;
    std::function<int16_t(IndexHandle*)> call;
  } ops[] = {
      {"flush", OP_FLUSH, [](IndexHandle* x) { return index_flush(x); }},
      {"close", OP_CLOSE, [](IndexHandle* x) { return index_close(x); }},
      {"first", OP_FIRST, [&](IndexHandle* x) { return index_first(x, &record); }},
      {"last", OP_LAST, [&](IndexHandle* x) { return index_last(x, &record); }},
      {"next", OP_NEXT, [&](IndexHandle* x) { return index_next(x, &record); }},
      {"prev", OP_PREV, [&](IndexHandle* x) { return index_prev(x, &record); }},
      {"current", OP_CURRENT, [&](IndexHandle* x) { return index_current(x, &record); }},
      {"current key", OP_CURRENT_KEY, [&](IndexHandle* x) { return index_current_key(x, buffer, 32); }},
      {"find", OP_FIND, [&](IndexHandle* x) { return index_find(x, key, 6, &record); }},
      {"find entry", OP_FIND_ENTRY, [&](IndexHandle* x) { return index_find_entry(x, key, 6, &record); }},
      {"changed on disk", OP_CHANGED_ON_DISK, [](IndexHandle* x) { return index_changed_on_disk(x); }},
  };
  for (const Op& op : ops) {
    // Three kinds of bad handle: one already closed, one the library never opened, and null. All
    // must give -1 and the same words, with the last operation still naming the call that was
    // refused.
    for (IndexHandle* bad : {h, &foreign, static_cast<IndexHandle*>(nullptr)}) {
      index_error = 0;
      EXPECT_EQ(op.call(bad), -1) << op.name;
      EXPECT_EQ(index_last_op, op.code) << op.name;
      expect_words(IXE_NOT_A_HANDLE, 10);
    }
  }
  // A registered handle whose file is not registered.
  IndexFile stray{};
  IndexFile* real = keep->file;
  keep->file = &stray;
  EXPECT_EQ(index_first(keep, &record), -1);
  expect_words(IXE_NOT_A_FILE, 10);
  keep->file = real;
  EXPECT_EQ(index_close(keep), 1);
}

TEST_F(IndexFileTest, FlushWritesTheHeaderCopyAndCloseKeepsAHandleWhoseFlushFails) {
  const std::string path = write_image(small_tree(), "flush.idx");
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  h->file->header.height = 7;  // stands for a change made by the write side
  file_fault_arm(1, FAULT_FAIL, true);
  EXPECT_EQ(index_flush(h), -1);
  expect_words(IXE_PUT, 8);
  // Close flushes first and gives up when that fails, with its own error word and site in place of
  // those index_flush() left. The handle stays registered so that the caller can try again and
  // lose no changes.
  EXPECT_EQ(index_close(h), -1);
  EXPECT_EQ(index_last_op, OP_CLOSE);
  expect_words(IXE_FLUSH, 49);  // the header block is dirty now, and cannot be written
  EXPECT_EQ(registered_handles(), 1);  // still open and usable
  file_fault_disarm();
  EXPECT_EQ(index_flush(h), 1);
  // A successful flush clears both words left by the failures above.
  expect_words(0, 0);
  std::vector<uint8_t> bytes = fixture_read_file(path);
  EXPECT_EQ(fixture_get_u16(bytes, 22), 7);
  // The check word is the exclusive-or of the twelve 16-bit words in bytes 0 to 23. Flush must
  // store it in the header copy as well as on disk, or the two would disagree.
  uint16_t word = 0;
  for (size_t i = 0; i < 24; i += 2) word ^= fixture_get_u16(bytes, i);
  EXPECT_EQ(fixture_get_u16(bytes, 24), word);
  EXPECT_EQ(h->file->header.check_word, word);
  EXPECT_EQ(index_close(h), 1);
  EXPECT_EQ(index_last_op, OP_CLOSE);
}

TEST_F(IndexFileTest, TerminateClosesEverythingAndEndsEvenWhenACloseKeepsFailing) {
  const std::string a = write_image(small_tree(), "term_a.idx");
  const std::string b = write_image(small_tree(), "term_b.idx");
  ASSERT_NE(index_open(a.c_str(), nullptr), nullptr);
  ASSERT_NE(index_open(a.c_str(), nullptr), nullptr);
  IndexHandle* hb = index_open(b.c_str(), nullptr);
  ASSERT_NE(hb, nullptr);
  // Terminate has to flush as well as close: this height must be found at byte 22 of the file
  // afterwards.
  hb->file->header.height = 9;
  ASSERT_EQ(index_terminate(), 1);
  EXPECT_EQ(registered_handles(), 0);
  EXPECT_EQ(fixture_get_u16(fixture_read_file(b), 22), 9);

  ASSERT_EQ(index_init(8, 512), 1);
  IndexHandle* again_a = index_open(a.c_str(), nullptr);
  IndexHandle* again_b = index_open(b.c_str(), nullptr);
  ASSERT_NE(again_a, nullptr);
  ASSERT_NE(again_b, nullptr);
  // Changed header copies, so that closing has something to write.
  again_a->file->header.height = 7;
  again_b->file->header.height = 7;
  file_fault_arm(1, FAULT_FAIL, true);  // every flush fails from now on
  // The failure is reported, yet the library still ends: a handle that cannot be flushed must not
  // keep terminate trying for ever. The changes in these header copies are lost.
  EXPECT_EQ(index_terminate(), -1);
  file_fault_disarm();
  EXPECT_EQ(index_last_op, OP_TERMINATE);
  expect_words(IXE_PUT, 8);  // the first failure
  EXPECT_EQ(index_library.pool, nullptr);
  EXPECT_EQ(index_buffer_count(), 0);
}

// A tree of more blocks than the pool's eight buffers, so that a walk over
// its leaves pushes block 0 out of the cache.
std::vector<uint8_t> wide_tree() {
  // The keys run from key100 to key139, all of one width, so text order is number order and record
  // i belongs to key 100 + i.
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back({fixture_text_key(("key" + std::to_string(100 + i)).c_str()), i});
  FixtureImage image = fixture_build(fixture_tree_from_entries(512, entries, 3, 16));
  EXPECT_EQ(image.error, "");
  return image.bytes;
}

// The number of entries a walk from the first to the last meets.
int walk_all(IndexHandle* h) {
  // Any result but IX_OK ends the walk, an error as much as the end of the tree. A failure on the
  // way therefore shows as a count that is too low.
  int32_t record = 0;
  int steps = 0;
  for (int16_t s = index_first(h, &record); s == IX_OK; s = index_next(h, &record)) ++steps;
  return steps;
}

// Block 0 as another process leaves it: a header of its own (here its
// height field raised, the check word made to match).
std::vector<uint8_t> header_by_another_process(const std::string& path) {
  // Writes through the fixture and not through the library, so the open handle gets no notice of
  // it. The height at byte 22 rises by 5, the header is sealed again, and only the first 512 bytes
  // differ from what was on disk. The block is returned for comparison.
  std::vector<uint8_t> bytes = fixture_read_file(path);
  fixture_put_u16(bytes, 22, static_cast<uint16_t>(fixture_get_u16(bytes, 22) + 5));
  fixture_seal_header(bytes);
  std::vector<uint8_t> block0(bytes.begin(), bytes.begin() + 512);
  std::vector<uint8_t> on_disk = fixture_read_file(path);
  std::copy(block0.begin(), block0.end(), on_disk.begin());
  EXPECT_TRUE(fixture_write_file(path, on_disk));
  return block0;
}

// The header is written at flush exactly when this process changed it,
// whatever is in block 0 by then: a process that only read, or changed only
// nodes, leaves another process's header in place.
TEST_F(IndexFileTest, BlockZeroIsWrittenOnlyWhenThisProcessChangedTheHeader) {
  struct Case {
    const char* what;
    std::function<void(IndexHandle*)> change;
    bool header_written;
  } cases[] = {
      {"only read", [](IndexHandle*) {}, false},
      {"an entry added to a leaf with room",
       [](IndexHandle* h) {
         // Sorts between key100 and key101, and its leaf has room, so no block is added and no
         // header field needs to change.
         const uint8_t key[] = "key100a";
         ASSERT_EQ(index_insert(h, key, sizeof key, 99, 1), 1);
       },
       false},
      {"the header copy changed", [](IndexHandle* h) { h->file->header.height = 9; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_image(wide_tree(), "dirty.idx");
    IndexHandle* h = index_open(path.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(walk_all(h), 40);  // block 0 is no longer cached
    c.change(h);
    // Walks again so that the pool is filled with leaves once more and block 0 is not cached when
    // the other header reaches the disk. The count is not checked, as the insert case now has 41
    // entries.
    walk_all(h);
    const std::vector<uint8_t> theirs = header_by_another_process(path);
    EXPECT_EQ(index_changed_on_disk(h), 1);
    ASSERT_EQ(index_close(h), 1);
    const std::vector<uint8_t> bytes = fixture_read_file(path);
    const std::vector<uint8_t> block0(bytes.begin(), bytes.begin() + 512);
    if (c.header_written) {
      // Our height of 9 replaces the other process's header. In the other cases the whole block
      // must still be theirs, byte for byte.
      EXPECT_EQ(fixture_get_u16(block0, 22), 9);
    } else {
      EXPECT_EQ(block0, theirs);
    }
  }
}

TEST_F(IndexFileTest, ChangedOnDiskComparesBlockZeroWithTheHeaderLastReadOrWritten) {
  const std::string path = write_image(small_tree(), "changed.idx");
  IndexHandle* h = index_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(index_changed_on_disk(h), 0);
  EXPECT_EQ(index_last_op, OP_CHANGED_ON_DISK);
  h->file->header.height = 4;  // changed here, not yet written: the disk is as read
  EXPECT_EQ(index_changed_on_disk(h), 0);
  ASSERT_EQ(index_flush(h), 1);
  EXPECT_EQ(index_changed_on_disk(h), 0);  // what this process wrote is no change
  header_by_another_process(path);
  EXPECT_EQ(index_changed_on_disk(h), 1);
  file_fault_arm(2, FAULT_FAIL);  // the seek gets through, the read does not
  // A third result besides 0 and 1: the disk could not be read, so nothing is known about a
  // change. Callers must not treat any nonzero value as "changed".
  EXPECT_EQ(index_changed_on_disk(h), -1);
  file_fault_disarm();
  expect_words(IXE_GET, 50);
  EXPECT_EQ(index_close(h), 1);
}

TEST_F(IndexFileTest, ReadOnlyHandleReadsAndWritesNothing) {
  const std::string path = write_image(wide_tree(), "ro.idx");
  const std::vector<uint8_t> before = fixture_read_file(path);
  IndexHandle* h = index_open_read_only(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(index_last_op, OP_OPEN);
  // The descriptor itself is read-only, so the system would refuse a write even if the library let
  // one through. F_GETFL returns other flags too, hence the mask.
  EXPECT_EQ(fcntl(cache_file_handle(h->file->attachment), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(walk_all(h), 40);
  const uint8_t key[] = "key100a";
  int32_t record = 0;
  EXPECT_EQ(index_insert(h, key, sizeof key, 99, 1), -1);
  expect_words(IXE_READ_ONLY, 10);
  EXPECT_EQ(index_last_op, OP_INSERT);
  // Seven bytes, the six characters and the terminating zero. The find sets record to 5, which the
  // delete then names, so the delete is refused for the handle alone and not for a missing entry.
  EXPECT_EQ(index_find(h, reinterpret_cast<const uint8_t*>("key105"), 7, &record), IX_FOUND);
  EXPECT_EQ(index_delete(h, reinterpret_cast<const uint8_t*>("key105"), 7, record), -1);
  expect_words(IXE_READ_ONLY, 10);
  EXPECT_EQ(walk_all(h), 40);
  h->file->header.height = 9;  // even a changed header copy reaches no disk
  file_fault_disarm();         // counts the file operations from here on
  // Flush reports success although it skips the write, so callers need not treat read-only handles
  // differently.
  EXPECT_EQ(index_flush(h), 1);
  EXPECT_EQ(index_close(h), 1);
  EXPECT_EQ(file_ops_counted(), 0u);
  EXPECT_EQ(fixture_read_file(path), before);
}

TEST_F(IndexFileTest, ReadOnlyAndReadWriteHandlesOnOneFile) {
  const std::string path = write_image(small_tree(), "mixed.idx");
  const uint8_t key[] = "epsilon";
  // Opened for writing first: a read-only handle shares the file and still
  // cannot change it; the writer can.
  IndexHandle* writer = index_open(path.c_str(), nullptr);
  ASSERT_NE(writer, nullptr);
  IndexHandle* reader = index_open_read_only(path.c_str(), nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->file, writer->file);
  // The refusal belongs to the handle, not to the shared file: the same insert succeeds through
  // the writer.
  EXPECT_EQ(index_insert(reader, key, sizeof key, 5, 1), -1);
  expect_words(IXE_READ_ONLY, 10);
  EXPECT_EQ(index_insert(writer, key, sizeof key, 5, 1), 1);
  int32_t record = 0;
  // Both handles work on one shared file, so the reader sees the new entry before anything is
  // closed.
  EXPECT_EQ(index_find(reader, key, sizeof key, &record), IX_FOUND);
  EXPECT_EQ(index_close(writer), 1);
  EXPECT_EQ(index_close(reader), 1);
  // Opened read-only first: the file cannot take a writer.
  reader = index_open_read_only(path.c_str(), nullptr);
  ASSERT_NE(reader, nullptr);
  // A second open shares the file already attached, and that one was opened without write access.
  // The refusal must leave the reader and its file registered, as the two counts show.
  EXPECT_EQ(index_open(path.c_str(), nullptr), nullptr);
  expect_words(IXE_READ_ONLY, 2);
  EXPECT_EQ(registered_handles(), 1);
  EXPECT_EQ(registered_files(), 1);
  EXPECT_EQ(index_close(reader), 1);
  EXPECT_EQ(registered_files(), 0);
}

}  // namespace
