// Structure check of an open index. It trusts nothing it reads: every block
// number is range-checked before use, every node's layout before any of its
// keys is compared, blocks are marked as they are met so that a loop is a
// fault and not a hang, and each block is copied out and released at once,
// so the check holds at most one buffer of the pool. Memory is one byte per
// block plus one node copy per level.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "store/index/index_internal.h"

namespace {

// Each block starts UNSEEN and changes mark at most once. Since the free chain is walked before
// the tree, the mark found on a block that is met again tells which kind of fault it is.
enum BlockMark : uint8_t { UNSEEN = 0, IN_TREE = 1, ON_FREE_CHAIN = 2 };

// A separator that bounds a subtree, and where it stands.
struct Bound {
  bool present = false;
  // Points into one of the checker's node copies, not into memory of its own. It holds until the
  // node at that depth is replaced, and by then the bounds for the subtrees below are set anew.
  const uint8_t* key = nullptr;
  uint16_t length = 0;
  int32_t record = 0;
  uint32_t block = 0;
  int slot = 0;
};

// The state of one check and its steps, which run() puts in order. A step returns 1 to go on, 0
// for a fault and -1 for a block that could not be read. Callers hand anything but 1 straight up,
// so the report keeps the first fault met.
struct Checker {
  IndexHandle* handle;
  IndexCheckReport* report;
  IndexEntryVisitor each_entry = nullptr;
  void* context = nullptr;
  // The header held by the open file, by reference. Range checks use these fields, while
  // check_header also reads block 0 and judges its stored bytes.
  const IndexHeader& header;
  int node_size;
  // Indexed by block number, so it needs last_block + 1 entries. Entry 0 stands for the header
  // block and stays UNSEEN.
  std::vector<uint8_t> marks;
  // One node copy per depth, and per depth the node met last on that level
  // with its next link.
  std::vector<std::vector<uint8_t>> copies;
  // 0 while no node of the level has been met, which is also the prev link that the leftmost node
  // must carry.
  std::vector<uint32_t> last_on_level;
  std::vector<uint32_t> next_of_last;
  // The next child to visit at each depth: -1 for child0, otherwise the entry whose child it is.
  std::vector<int> child_index;
  // The range for the subtree at each depth: low is inclusive, high exclusive. A bound that is not
  // present leaves that side open, as on the outer edges of the tree.
  std::vector<Bound> low, high;
  std::vector<uint32_t> blocks;
  // The last entry of the previous leaf on the chain.
  std::vector<uint8_t> previous_key;
  uint16_t previous_length = 0;
  int32_t previous_record = 0;
  // 0 means that no leaf has been met yet. Block 0 is the header, so no leaf can have that number.
  uint32_t previous_leaf = 0;

  // Follows h->file at once, so the handle must have passed index_check_handle before a Checker is
  // made.
  Checker(IndexHandle* h, IndexCheckReport* r)
      : handle(h), report(r), header(h->file->header), node_size(h->file->header.node_size) {}

  // Returns 0 so that a step can write "return fault(...)". The format attribute counts the hidden
  // this as argument 1, hence 2 and 3. A text longer than the report's field is cut off by
  // vsnprintf.
  int fault(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(report->fault, sizeof report->fault, format, args);
    va_end(args);
    report->sound = false;
    return 0;
  }

  // Copies a block out of the cache. 1, or -1 (the report says why).
  int read_block(uint32_t block, uint8_t* into) {
    CachedFile* attachment = handle->file->attachment;
    uint8_t* data = cache_get(attachment, static_cast<int32_t>(block));
    if (data == nullptr) {
      // A full pool is recognised by its cache error. Otherwise the file service's own text is
      // given, with a fixed phrase when that text is empty.
      const char* reason = cache_error == CACHE_NO_BUFFER ? "every buffer of the pool is in use"
                           : dos_error_text()[0] != '\0' ? dos_error_text()
                                                         : "the file could not be read";
      fault("block %u cannot be read: %s (cache error %d)", block, reason, cache_error);
      // Not fault()'s 0: an unreadable block says nothing about the structure, so callers can tell
      // it from an index found unsound.
      return -1;
    }
    // The destination must have room for node_size bytes. Because the release follows at once, no
    // fault return further on can leave the buffer pinned.
    std::memcpy(into, data, static_cast<size_t>(node_size));
    cache_release(attachment, data);
    return 1;
  }

  // Callers use the sign alone: negative when entry a stands before entry b. Where two
  // neighbouring entries are compared, 0 counts as out of order too.
  int compare(const uint8_t* key_a, uint16_t length_a, int32_t record_a, const uint8_t* key_b,
              uint16_t length_b, int32_t record_b) {
    return entry_compare(handle, key_a, length_a, record_a, key_b, length_b, record_b);
  }
  // Follows the key offsets stored in both nodes, so it may be used on a node after check_layout
  // has found every offset inside the key area.
  int compare_entries(const uint8_t* a, int slot_a, const uint8_t* b, int slot_b) {
    return compare(entry_key(a, slot_a), entry_key_length(a, slot_a), entry_record(a, slot_a),
                   entry_key(b, slot_b), entry_key_length(b, slot_b), entry_record(b, slot_b));
  }

  // Judges block 0 as stored and then the header fields in memory. The later steps size vectors
  // and index by these fields, so nothing else may run before this returns 1.
  int check_header() {
    std::vector<uint8_t> block0(static_cast<size_t>(node_size));
    if (read_block(0, block0.data()) != 1) return -1;
    const uint16_t stored = load_u16(block0.data() + HDR_CHECK_WORD);
    const uint16_t computed = header_check_word(block0.data());
    if (stored != computed)
      return fault("header: check word %04Xh does not match its fields (%04Xh)", stored, computed);
    if (load_u16(block0.data() + HDR_NODE_SIZE) != header.node_size)
      return fault("header: node size %u differs from the open file's %u",
                   load_u16(block0.data() + HDR_NODE_SIZE), header.node_size);
    // Stands before the division by node_size further down.
    if (node_size < MIN_NODE_SIZE) return fault("header: node size %d is below %d", node_size, MIN_NODE_SIZE);
    const int file_handle = cache_file_handle(handle->file->attachment);
    // Seeking to the end yields the file length. Without a file handle, or when the seek fails,
    // the length is negative and the next test is skipped. With 512-byte nodes, 10240 bytes make
    // 20 blocks, so 19 is the highest last block accepted.
    const int32_t length = file_handle < 0 ? -1 : dos_seek(file_handle, 0, DOS_SEEK_END);
    if (length >= 0 && header.last_block >= static_cast<uint32_t>(length / node_size))
      return fault("header: last block %u lies beyond the end of the file (%d blocks)",
                   header.last_block, length / node_size);
    const uint32_t last = header.last_block;
    // These tests set an upper limit alone, since 0 is a legal value meaning "none" for the root,
    // the leaves and the free head.
    if (header.root > last) return fault("header: root %u is beyond the last block %u", header.root, last);
    if (header.first_leaf > last || header.last_leaf > last)
      return fault("header: first leaf %u or last leaf %u is beyond the last block %u",
                   header.first_leaf, header.last_leaf, last);
    if (header.free_head > last)
      return fault("header: free head %u is beyond the last block %u", header.free_head, last);
    if (header.root == 0 && (header.first_leaf != 0 || header.last_leaf != 0 || header.height != 0))
      return fault("header: the index is empty (root 0) but first leaf %u, last leaf %u, height %u",
                   header.first_leaf, header.last_leaf, header.height);
    // The height sizes the per-depth vectors. A root with height 0 would make check_tree index
    // empty ones.
    if (header.root != 0 && header.height == 0)
      return fault("header: root %u with height 0", header.root);
    return 1;
  }

  // Follows the free blocks from the header's free head through their prev links until 0. Each
  // round marks a block not marked before, so there can be no more rounds than blocks. It needs
  // marks to be sized already.
  int check_free_chain() {
    std::vector<uint8_t> node(static_cast<size_t>(node_size));
    uint32_t previous = 0;
    for (uint32_t block = header.free_head; block != 0;) {
      // Must come before the mark is looked up, because the number comes from the file and may lie
      // past the end of marks.
      if (block > header.last_block)
        return fault("free chain: block %u (after %u) is beyond the last block %u", block, previous,
                     header.last_block);
      if (marks[block] == ON_FREE_CHAIN)
        return fault("free chain: loops back to block %u (after %u)", block, previous);
      marks[block] = ON_FREE_CHAIN;
      ++report->free_blocks;
      if (read_block(block, node.data()) != 1) return -1;
      // A child0 of 0 is what marks a block as free: a leaf carries LEAF_MARK there and a branch
      // node a real block number.
      if (node_child0(node.data()) != 0)
        return fault("block %u is on the free chain but is not marked free (child0 %u)", block,
                     node_child0(node.data()));
      previous = block;
      block = node_prev(node.data());
    }
    return 1;
  }

  // The layout of one node: count, key start, the key area in entry order up
  // to the node size, shared key bytes only between equal neighbours, and
  // child blocks within the file.
  int check_layout(uint32_t block, const uint8_t* node, bool leaf) {
    const int count = node_count(node);
    const int entry_bytes = leaf ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
    // A branch node without entries is accepted, as it still has child0. A leaf needs at least one
    // entry, because check_leaf reads its first and its last.
    if (leaf ? count < 1 : count < 0)
      return fault("block %u: %s with count %d", block, leaf ? "leaf" : "branch node", count);
    const int entries_end = NODE_HEADER_BYTES + count * entry_bytes;
    const int key_start = node_key_start(node);
    if (entries_end > node_size)
      return fault("block %u: %d entries do not fit in a node of %d bytes", block, count, node_size);
    // A key start equal to the node size is allowed and means an empty key area.
    if (key_start < entries_end || key_start > node_size)
      return fault("block %u: key start %d lies outside %d..%d", block, key_start, entries_end,
                   node_size);
    // With 512-byte nodes and key start 500, an 8-byte key at 500 moves this to 508. A second
    // entry at 500 shares those bytes and leaves it at 508. A 4-byte key at 508 then brings it to
    // 512, the node size, as the test after the loop demands.
    int expected = key_start;  // where the next key of its own must begin
    for (int j = 0; j < count; ++j) {
      const int offset = entry_key_offset(node, j);
      const int length = entry_key_length(node, j);
      // Everything below reads key bytes through this offset, so it is checked first.
      if (offset < key_start || offset + length > node_size)
        return fault("block %u: entry %d's key (offset %d, length %d) lies outside the key area", block,
                     j, offset, length);
      // An empty key does not move the expected position, so the key after it starts at the same
      // offset without sharing anything. The length test and the comparison with expected keep
      // that case out.
      const bool shared = j > 0 && offset == entry_key_offset(node, j - 1) &&
                          entry_key_length(node, j - 1) > 0 && offset != expected;
      if (shared) {
        if (length != entry_key_length(node, j - 1) || !entries_match(handle, node, j - 1, node, j))
          return fault("block %u: entries %d and %d share key bytes but their keys differ", block,
                       j - 1, j);
      } else {
        if (offset != expected)
          return fault("block %u: entry %d's key starts at %d, not at %d where the key area in "
                       "entry order puts it",
                       block, j, offset, expected);
        expected = offset + length;
      }
      if (!leaf) {
        const uint32_t child = entry_child(node, j);
        if (child == 0 || child > header.last_block)
          return fault("block %u: entry %d's child %u is not a block of this file", block, j, child);
      }
    }
    // The keys must fill the area exactly, so unused bytes at its end are a fault as well.
    if (expected != node_size)
      return fault("block %u: the key area ends at %d, not at the node size %d", block, expected,
                   node_size);
    // Equal neighbours fail too: a key may repeat, but not together with the same record.
    for (int j = 1; j < count; ++j)
      if (compare_entries(node, j - 1, node, j) >= 0)
        return fault("block %u: entries %d and %d out of order", block, j - 1, j);
    return 1;
  }

  // Copies the pointer to the key and not its bytes. Block and slot serve the fault texts.
  Bound bound_at(uint32_t block, const uint8_t* node, int slot) {
    Bound b;
    b.present = true;
    b.key = entry_key(node, slot);
    b.length = entry_key_length(node, slot);
    b.record = entry_record(node, slot);
    b.block = block;
    b.slot = slot;
    return b;
  }

  // check_layout has already put the entries in order, so comparing the first with the lower bound
  // and the last with the upper one covers all between them.
  int check_leaf(uint32_t block, const uint8_t* node, int depth) {
    const int count = node_count(node);
    const Bound& lo = low[depth];
    const Bound& hi = high[depth];
    // A first entry equal to the separator passes here, while a last entry equal to the next
    // separator fails below. So an entry that equals a separator belongs to the right of it.
    if (lo.present && compare(entry_key(node, 0), entry_key_length(node, 0), entry_record(node, 0),
                              lo.key, lo.length, lo.record) < 0)
      return fault("block %u: entry 0 lies below its separator (block %u, entry %d)", block,
                   lo.block, lo.slot);
    if (hi.present && compare(entry_key(node, count - 1), entry_key_length(node, count - 1),
                              entry_record(node, count - 1), hi.key, hi.length, hi.record) >= 0)
      return fault("block %u: entry %d is not below the next separator (block %u, entry %d)",
                   block, count - 1, hi.block, hi.slot);
    if (previous_leaf == 0) {
      if (block != header.first_leaf)
        return fault("header: first leaf is %u, but the leftmost leaf is block %u",
                     header.first_leaf, block);
    } else if (compare(previous_key.data(), previous_length, previous_record, entry_key(node, 0),
                       entry_key_length(node, 0), entry_record(node, 0)) >= 0) {
      return fault("block %u: entry 0 is not above the last entry of the previous leaf %u", block,
                   previous_leaf);
    }
    const int last_length = entry_key_length(node, count - 1);
    // The bytes are copied because the next leaf overwrites this node copy. The buffer is
    // node_size long, and a key that passed check_layout cannot be longer.
    std::memcpy(previous_key.data(), entry_key(node, count - 1), static_cast<size_t>(last_length));
    previous_length = static_cast<uint16_t>(last_length);
    previous_record = entry_record(node, count - 1);
    previous_leaf = block;
    report->entries += static_cast<uint32_t>(count);
    // Runs once this leaf has passed, but a later leaf may still fail, so a visitor can have
    // received entries of an index that is then reported unsound. The key pointer leads into the
    // node copy, so a visitor that keeps the key must copy it.
    if (each_entry != nullptr)
      for (int j = 0; j < count; ++j)
        each_entry(context, entry_key(node, j), entry_key_length(node, j), entry_record(node, j));
    return 1;
  }

  // Reads and checks the node at `depth`, whose bounds are already set.
  int enter(uint32_t block, int depth, uint32_t parent) {
    if (block == 0 || block > header.last_block)
      return fault("block %u: child %u is not a block of this file", parent, block);
    if (marks[block] == IN_TREE) return fault("block %u is reached twice in the tree", block);
    if (marks[block] == ON_FREE_CHAIN)
      return fault("block %u is in the tree and on the free chain", block);
    // Marked before its children are visited, so a child link leading back to an ancestor is
    // caught on arrival.
    marks[block] = IN_TREE;
    ++report->tree_blocks;
    std::vector<uint8_t>& copy = copies[depth];
    // Allocated when a depth is first reached and not resized again, so bounds pointing into
    // shallower copies stay valid during the descent.
    if (copy.empty()) copy.resize(static_cast<size_t>(node_size));
    uint8_t* node = copy.data();
    if (read_block(block, node) != 1) return -1;
    blocks[depth] = block;
    child_index[depth] = -1;

    const uint32_t child0 = node_child0(node);
    const bool leaf = child0 == LEAF_MARK;
    const int leaf_depth = header.height - 1;
    // With height 4 the leaves belong at depth 3. A leaf at any other depth is a fault.
    if (leaf && depth != leaf_depth)
      return fault("block %u: leaf at depth %d, but the height %u puts leaves at depth %d", block,
                   depth, header.height, leaf_depth);
    // Also keeps the descent inside the per-depth vectors, which have one element per level and
    // none below the leaves.
    if (!leaf && depth >= leaf_depth)
      return fault("block %u: branch node at depth %d, where the height %u puts leaves", block,
                   depth, header.height);
    if (!leaf && (child0 == 0 || child0 > header.last_block))
      return fault("block %u: child0 %u is not a block of this file", block, child0);
    const int r = check_layout(block, node, leaf);
    if (r != 1) return r;

    // Sibling links: the level's chain must visit the nodes in tree order.
    if (node_prev(node) != last_on_level[depth])
      return fault("block %u: prev link %u, but the node before it on level %d is %u", block,
                   node_prev(node), depth, last_on_level[depth]);
    // The earlier node's next link was saved because its copy has just been overwritten by this
    // node. The fault names that earlier block, as the wrong link is stored there.
    if (last_on_level[depth] != 0 && next_of_last[depth] != block)
      return fault("block %u: next link %u, but the node after it on level %d is %u",
                   last_on_level[depth], next_of_last[depth], depth, block);
    last_on_level[depth] = block;
    next_of_last[depth] = node_next(node);
    return leaf ? check_leaf(block, node, depth) : 1;
  }

  // Walks the tree depth first, left to right, with child_index in place of recursion. That order
  // lets the sibling links and the order across leaves be checked one node at a time.
  int check_tree() {
    if (header.root == 0) return 1;
    const size_t levels = header.height;
    copies.resize(levels);
    last_on_level.assign(levels, 0);
    next_of_last.assign(levels, 0);
    child_index.assign(levels, -1);
    low.assign(levels, Bound{});
    high.assign(levels, Bound{});
    blocks.assign(levels, 0);
    previous_key.resize(static_cast<size_t>(node_size));

    int r = enter(header.root, 0, 0);
    if (r != 1) return r;
    // When the root is itself a leaf, enter() has checked the whole tree and the loop is skipped.
    int depth = node_is_leaf(copies[0].data()) ? -1 : 0;
    while (depth >= 0) {
      const uint8_t* node = copies[static_cast<size_t>(depth)].data();
      const int count = node_count(node);
      const int i = child_index[depth];
      if (i >= count) {
        --depth;
        continue;
      }
      // Advanced before the descent, so that on coming back to this depth the walk goes on with
      // the next child.
      ++child_index[depth];
      const int below = depth + 1;
      // In a node with two entries, child0 lies between the inherited low and entry 0, entry 0's
      // child between entries 0 and 1, and entry 1's child between entry 1 and the inherited high.
      low[below] = i < 0 ? low[depth] : bound_at(blocks[depth], node, i);
      high[below] = i + 1 < count ? bound_at(blocks[depth], node, i + 1) : high[depth];
      r = enter(branch_child_at(node, i), below, blocks[depth]);
      if (r != 1) return r;
      child_index[below] = -1;
      // After a leaf the depth stays, and the next round takes the parent's next child.
      if (!node_is_leaf(copies[below].data())) depth = below;
    }
    // Which node is last on a level is known when the walk has ended, so its next link, which must
    // be 0, is tested here.
    for (size_t level = 0; level < levels; ++level) {
      if (next_of_last[level] != 0)
        return fault("block %u: last node on level %zu, but its next link is %u",
                     last_on_level[level], level, next_of_last[level]);
    }
    if (previous_leaf != header.last_leaf)
      return fault("header: last leaf is %u, but the rightmost leaf is block %u", header.last_leaf,
                   previous_leaf);
    return 1;
  }

  int check_accounting() {
    // Starts at 1 because block 0 is the header and belongs to neither structure.
    for (uint32_t block = 1; block <= header.last_block; ++block)
      if (marks[block] == UNSEEN)
        return fault("block %u is neither in the tree nor on the free chain", block);
    return 1;
  }

  // The order matters: the header check bounds last_block before marks is sized from it, the free
  // chain is marked before the tree so that enter() can see an overlap, and the accounting needs
  // both walks complete.
  int run() {
    int r = check_header();
    if (r != 1) return r;
    marks.assign(static_cast<size_t>(header.last_block) + 1, UNSEEN);
    if ((r = check_free_chain()) != 1) return r;
    if ((r = check_tree()) != 1) return r;
    return check_accounting();
  }
};

}  // namespace

int16_t index_check(IndexHandle* handle, IndexCheckReport* report) {
  return index_check_visiting(handle, report, nullptr, nullptr);
}

// Returns 1 for a sound index, 0 for a fault and -1 when the handle is not open or a block cannot
// be read. The visitor may be null, but the report may not.
int16_t index_check_visiting(IndexHandle* handle, IndexCheckReport* report,
                             IndexEntryVisitor each_entry, void* context) {
  // Clears padding and the unused tail of the fault text too, so reports can be compared byte for
  // byte, and leaves sound false until every step has passed.
  std::memset(report, 0, sizeof *report);
  if (index_check_handle(handle) != 1) {
    std::snprintf(report->fault, sizeof report->fault, "not an open index handle");
    return -1;
  }
  Checker checker(handle, report);
  checker.each_entry = each_entry;
  checker.context = context;
  // Taken before the check runs, so both stand in the report even when a fault ends it early.
  report->height = checker.header.height;
  report->last_block = checker.header.last_block;
  const int r = checker.run();
  if (r == 1) report->sound = true;
  return static_cast<int16_t>(r);
}
