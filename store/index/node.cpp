// Node format and primitives: key comparison, the in-node search, checked
// pinning, entry insertion and removal with shared key bytes, the block
// allocator with its free chain, and the header block.
#include <bit>
#include <cstring>

#include "store/index/index_internal.h"

namespace {

// A-Z folded to a-z, every other byte unchanged.
struct FoldTable {
  // Indexed directly by a key byte. 'A' (65) maps to 97, while '[' (91), just past 'Z', stays 91.
  // Bytes from 128 up map to themselves and so sort by raw value.
  uint8_t map[256];
  constexpr FoldTable() : map() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
};
constexpr FoldTable FOLD;

// The copy through memcpy is needed because keys start at arbitrary offsets in a node, where a
// direct 64-bit read could be misaligned. The caller must make sure that eight bytes are readable
// at `p`.
inline uint64_t load_word(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Orders two keys by their folded bytes, then by length, and returns -1, 0 or 1. A key that is a
// prefix of the other sorts first: "abc" against "ABCD" gives -1, and "abc" against "ABC" gives 0.
inline int16_t fold_compare(const uint8_t* a, uint16_t length_a, const uint8_t* b,
                            uint16_t length_b) {
  if (length_a == 0) return length_b == 0 ? 0 : -1;
  if (length_b == 0) return 1;
  const uint32_t common = length_a < length_b ? length_a : length_b;
  // Equal bytes are passed over eight at a time, the last few with a word
  // that overlaps the one before; at the first byte that differs the two are
  // compared folded, and when they differ only in case the search goes on
  // after them. The words are read little-endian, so the lowest differing
  // byte of their exclusive or is the first differing byte.
  static_assert(std::endian::native == std::endian::little);
  uint32_t i = 0;
  while (i < common) {
    uint64_t differ;
    // A full word is read only while it lies wholly within both keys, so the comparison does not
    // read past the end of the shorter one.
    if (i + 8 <= common) {
      differ = load_word(a + i) ^ load_word(b + i);
      if (differ == 0) {
        i += 8;
        continue;
      }
    } else if (common >= 8) {
      // With common = 11 and i = 8, start is 3 and the words cover bytes 3 to 10. Shifting right
      // by 40 bits drops bytes 3 to 7, which are already done, and leaves byte 8 lowest. Here i
      // lies 1 to 7 past start, so the shift stays below 64. The zeros shifted in at the top read
      // as equal bytes.
      const uint32_t start = common - 8;
      differ = (load_word(a + start) ^ load_word(b + start)) >> (8 * (i - start));
      if (differ == 0) break;
    } else {
      for (; i < common && a[i] == b[i]; ++i) {
      }
      if (i == common) break;
      // The loop has already left i on the differing byte. A lowest bit of 1 makes the step below
      // add nothing to it.
      differ = 1;
    }
    // The bit count has no defined result for zero, so the branches above let only a non-zero word
    // through. If "abC" and "abc" differ by 0x20 in byte 2, the lowest set bit is 21, and 21 / 8
    // gives 2.
    i += static_cast<uint32_t>(__builtin_ctzll(differ)) / 8;
    const uint8_t x = FOLD.map[a[i]], y = FOLD.map[b[i]];
    if (x != y) return x < y ? -1 : 1;
    ++i;
  }
  // The common part is equal once folded, so the lengths alone decide.
  if (length_a == length_b) return 0;
  return length_a < length_b ? -1 : 1;
}

// The built-in order is called directly, which lets the compiler inline it in the search loop.
// Other orders go through the pointer, and callers look only at the sign of the result.
inline int16_t compare_keys(KeyCompareFn compare, const uint8_t* a, uint16_t length_a,
                            const uint8_t* b, uint16_t length_b) {
  if (compare == default_key_compare) return fold_compare(a, length_a, b, length_b);
  return compare(a, length_a, b, length_b);
}

// Compares instead of subtracting, since the difference of two 32-bit positions can overflow.
inline int16_t compare_records(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The binary search of node_search. With `checked` every entry looked at is
// checked against the key area first (-2 when it lies outside).
template <bool checked>
int16_t search_in_node(IndexHandle* handle, const uint8_t* key, uint16_t length,
                       int32_t record_position, const uint8_t* node, int16_t* slot) {
  *slot = 0;
  // An empty leaf, a branch with child0 alone (count 0) and a branch with no child (count -1) all
  // end here with slot 0, the place where a first entry would go.
  const int count = node_count(node);
  if (count <= 0) return 1;
  const KeyCompareFn compare = handle->compare;
  const int entry_bytes = node_entry_bytes(node);
  const uint8_t* entries = node + NODE_HEADER_BYTES;
  const uint32_t key_start = node_key_start(node);
  const uint32_t node_size = handle->file->header.node_size;
  int low = 0, high = count - 1;
  // Entries before `low` are below the searched key and record, and entries after `high` are above
  // them. This holds only because the node is kept sorted by key and then by record position.
  while (low <= high) {
    const int middle = (low + high) / 2;
    const uint8_t* entry = entries + middle * entry_bytes;
    const uint16_t offset = load_u16(entry + ENTRY_KEY_OFFSET);
    const uint16_t entry_length = load_u16(entry + ENTRY_KEY_LENGTH);
    // The sum is formed in 32 bits, as two 16-bit values could wrap round and pass the test. Only
    // the entries the search visits are checked, which is far cheaper than checking the whole
    // node.
    if (checked && (offset < key_start || uint32_t{offset} + entry_length > node_size)) return -2;
    int16_t r = compare_keys(compare, key, length, node + offset, entry_length);
    // Equal keys are told apart by record position, so duplicates of a key have a fixed order and
    // one of them can be found exactly.
    if (r == 0) r = compare_records(record_position, load_s32(entry + ENTRY_RECORD));
    if (r < 0) {
      high = middle - 1;
    } else if (r > 0) {
      low = middle + 1;
    } else {
      *slot = static_cast<int16_t>(middle);
      return 0;
    }
  }
  // Without a match the loop ends with `low` on the first entry above the
  // triple (count when there is none); comparing that entry once more, as a
  // plain search would, can only give -1 again.
  *slot = static_cast<int16_t>(low);
  // The result is 0 for a match, -1 when `slot` holds the first larger entry, and 1 when `slot`
  // equals the count. In the last two cases `slot` is where the entry would be inserted.
  return low < count ? -1 : 1;
}

// Zero is accepted because it ends a chain. It can never mean a real neighbour, as block 0 holds
// the header.
inline bool link_sound(const IndexFile* file, uint32_t link) {
  return link == 0 || link <= file->header.last_block;
}

// One fixed field of a block: pinned, read and released, the error words
// naming `site` on failure, when `value` is left as it was.
template <typename Field>
bool read_field(IndexHandle* handle, uint32_t block, int16_t site, Field (*field)(const uint8_t*),
                Field* value) {
  uint8_t* node = node_pin_header(handle, block, site);
  if (node == nullptr) return false;
  // The field is copied out while the node is pinned, because the pointer must not be used after
  // the release.
  const Field read = field(node);
  if (node_unpin(handle, node, site) != 1) return false;
  *value = read;
  return true;
}

// The largest block number whose bytes a 32-bit file offset can still reach.
inline uint32_t max_block_for(uint16_t node_size) {
  // With 1024-byte nodes the limit is 2097151 - 1 = 2097150, and that block ends at 2147482624,
  // still within a signed 32-bit offset. A node size of 0 gives 0 instead of a division by zero.
  return node_size == 0 ? 0 : static_cast<uint32_t>(0x7FFFFFFF / node_size) - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparison.

int16_t default_key_compare(const uint8_t* key_a, uint16_t length_a, const uint8_t* key_b,
                            uint16_t length_b) {
  // Besides doing the comparison, the address of this function is what compare_keys tests for to
  // take its direct path.
  return fold_compare(key_a, length_a, key_b, length_b);
}

// This is the order in which entries are sorted within a node, and node_search must agree with it.
int16_t entry_compare(IndexHandle* handle, const uint8_t* key_a, uint16_t length_a,
                      int32_t record_a, const uint8_t* key_b, uint16_t length_b,
                      int32_t record_b) {
  int16_t r = compare_keys(handle->compare, key_a, length_a, key_b, length_b);
  return r != 0 ? r : compare_records(record_a, record_b);
}

// Matches under the index's own order, not byte for byte: with the default order "Smith" matches
// "SMITH". Record positions are ignored.
int key_matches_entry(IndexHandle* handle, const uint8_t* key, uint16_t length,
                      const uint8_t* node, int slot) {
  return compare_keys(handle->compare, key, length, entry_key(node, slot),
                      entry_key_length(node, slot)) == 0;
}

int entries_match(IndexHandle* handle, const uint8_t* node_a, int slot_a, const uint8_t* node_b,
                  int slot_b) {
  return compare_keys(handle->compare, entry_key(node_a, slot_a), entry_key_length(node_a, slot_a),
                      entry_key(node_b, slot_b), entry_key_length(node_b, slot_b)) == 0;
}

// ---------------------------------------------------------------------------
// Search.

int16_t node_search(IndexHandle* handle, const uint8_t* key, uint16_t length,
                    int32_t record_position, const uint8_t* node, int16_t* slot) {
  // Offsets and lengths are used unchecked, so the node must have come from node_pin, which has
  // checked every entry.
  return search_in_node<false>(handle, key, length, record_position, node, slot);
}

int16_t node_search_checked(IndexHandle* handle, const uint8_t* key, uint16_t length,
                            int32_t record_position, const uint8_t* node, int16_t* slot) {
  // For nodes that were pinned with node_pin_header, whose entries have not been looked at. A
  // result of -2 means damage, and `slot` is then of no use.
  return search_in_node<true>(handle, key, length, record_position, node, slot);
}

// ---------------------------------------------------------------------------
// Checked pinning.

int node_header_sound(const IndexFile* file, const uint8_t* node) {
  // Takes the same time for any node, as no entry is read. It makes sure that the entry table, the
  // key area and the sibling links are usable before anything relies on them.
  const uint32_t node_size = file->header.node_size;
  const uint32_t child0 = node_child0(node);
  const int count = node_count(node);
  const uint32_t key_start = node_key_start(node);
  int entry_bytes;
  if (child0 == LEAF_MARK) {
    if (count < 0) return 0;
    entry_bytes = LEAF_ENTRY_BYTES;
  } else {
    // A count of -1 is legal only in a branch, where it says that not even child0 is set. Since 0
    // passes link_sound, whoever follows child0 must still test it for 0.
    if (count < -1 || !link_sound(file, child0)) return 0;
    entry_bytes = BRANCH_ENTRY_BYTES;
  }
  const uint32_t entries_end =
      NODE_HEADER_BYTES + static_cast<uint32_t>(count < 0 ? 0 : count) * entry_bytes;
  // Entries grow up from the header and keys grow down from the end of the node, so the two areas
  // may touch but not overlap. A key start equal to the node size means that no key bytes are
  // stored.
  if (key_start > node_size || key_start < entries_end) return 0;
  return link_sound(file, node_prev(node)) && link_sound(file, node_next(node));
}

int node_layout_sound(const IndexFile* file, const uint8_t* node) {
  // The header has to pass first, because the loops below trust the count to stay within the node.
  if (!node_header_sound(file, node)) return 0;
  const int count = node_count(node);
  const uint32_t key_start = node_key_start(node);
  const uint32_t node_size = file->header.node_size;
  const uint8_t* entry = node + NODE_HEADER_BYTES;
  if (node_is_leaf(node)) {
    for (int i = 0; i < count; ++i, entry += LEAF_ENTRY_BYTES) {
      const uint32_t offset = load_u16(entry + ENTRY_KEY_OFFSET);
      if (offset < key_start || offset + load_u16(entry + ENTRY_KEY_LENGTH) > node_size) return 0;
    }
  } else {
    const uint32_t last_block = file->header.last_block;
    for (int i = 0; i < count; ++i, entry += BRANCH_ENTRY_BYTES) {
      const uint32_t offset = load_u16(entry + ENTRY_KEY_OFFSET);
      if (offset < key_start || offset + load_u16(entry + ENTRY_KEY_LENGTH) > node_size) return 0;
      const uint32_t child = load_u32(entry + ENTRY_CHILD);
      // An entry must lead to a real block, so 0 is refused here, unlike for child0 and the
      // sibling links.
      if (child == 0 || child > last_block) return 0;
    }
  }
  return 1;
}

namespace {

// Shared body of node_pin and node_pin_header, with the check chosen at compile time. A returned
// node stays pinned until the caller releases or puts it; on failure no pin is left behind.
template <int (*sound)(const IndexFile*, const uint8_t*)>
uint8_t* pin_checked(IndexHandle* handle, uint32_t block, int16_t site) {
  IndexFile* file = handle->file;
  // The number is tested before the cache is asked, so a damaged link never turns into a read at a
  // bad offset.
  if (!block_in_file(file, block)) {
    node_set_error(IXE_DAMAGED, site);
    return nullptr;
  }
  uint8_t* node = cache_get(file->attachment, static_cast<int32_t>(block));
  if (node == nullptr) {
    node_set_error(IXE_GET, site);
    return nullptr;
  }
  if (!sound(file, node)) {
    cache_release(file->attachment, node);
    node_set_error(IXE_DAMAGED, site);
    return nullptr;
  }
  return node;
}

}  // namespace

// Costs a pass over all entries, after which the unchecked search and the entry accessors can be
// used on the node.
uint8_t* node_pin(IndexHandle* handle, uint32_t block, int16_t site) {
  return pin_checked<node_layout_sound>(handle, block, site);
}

// Cheap enough for walks down the tree and for single fields. Before an entry is used, its key
// must be checked, by node_search_checked or entry_key_sound.
uint8_t* node_pin_header(IndexHandle* handle, uint32_t block, int16_t site) {
  return pin_checked<node_header_sound>(handle, block, site);
}

// Ends a pin on a node that was not changed; a changed one goes through node_put. The pointer must
// not be used after either call, whatever the result.
int16_t node_unpin(IndexHandle* handle, uint8_t* node, int16_t site) {
  if (cache_release(handle->file->attachment, node) != 1) {
    node_set_error(IXE_RELEASE, site);
    return -1;
  }
  return 1;
}

int16_t node_put(IndexHandle* handle, uint8_t* node, int16_t site) {
  if (cache_put(handle->file->attachment, node, 0) != 1) {
    node_set_error(IXE_PUT, site);
    return -1;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Walking and field reads.

uint32_t node_child_for(IndexHandle* handle, const uint8_t* key, uint16_t length,
                        int32_t record_position, uint32_t branch, int16_t* slot) {
  // A return of 0 means failure, as block 0 is never a child. `slot` is written only on success.
  uint8_t* node = node_pin_header(handle, branch, SITE_CHILD_FOR);
  if (node == nullptr) return 0;
  int16_t found = 0;
  // A leaf has no children to choose from, so it takes the same path as a damaged entry.
  int16_t r = node_is_leaf(node)
                  ? -2
                  : node_search_checked(handle, key, length, record_position, node, &found);
  uint32_t child = 0;
  if (r != -2) {
    // Without a match the search stops on the first larger entry, and the wanted child belongs to
    // the one before. With keys 10, 20 and 30, searching for 25 gives 2 and so entry 1, while 5
    // gives 0 and so -1, which stands for child0. An exact match keeps its own entry.
    if (r != 0) --found;
    child = branch_child_at(node, found);
  }
  // The header-only pin did not look at the children in the entries, so the chosen one is tested
  // here before it is handed out.
  if (!block_in_file(handle->file, child)) {
    cache_release(handle->file->attachment, node);
    node_set_error(IXE_DAMAGED, SITE_CHILD_FOR);
    return 0;
  }
  if (node_unpin(handle, node, SITE_CHILD_FOR) != 1) return 0;
  *slot = found;
  return child;
}

uint32_t node_leftmost_leaf(IndexHandle* handle, uint32_t block) {
  // The depth limit turns a loop in the child0 links into a damage error instead of an endless
  // walk. One node is pinned at a time.
  for (int depth = 0; depth < MAX_TREE_DEPTH; ++depth) {
    uint32_t child0;
    if (!read_field(handle, block, SITE_SUBTREE_MIN, node_child0, &child0)) return 0;
    if (child0 == LEAF_MARK) return block;
    if (child0 == 0) break;  // a branch node without a child
    block = child0;
  }
  node_set_error(IXE_DAMAGED, SITE_SUBTREE_MIN);
  return 0;
}

bool node_get_child0(IndexHandle* handle, uint32_t block, uint32_t* child0, int16_t site) {
  return read_field(handle, block, site, node_child0, child0);
}

bool node_get_next(IndexHandle* handle, uint32_t block, uint32_t* next, int16_t site) {
  return read_field(handle, block, site, node_next, next);
}

// The count can itself be -1 for a branch without a child, so failure shows only in the returned
// bool.
bool node_get_count(IndexHandle* handle, uint32_t block, int16_t* count, int16_t site) {
  return read_field(handle, block, site, node_count, count);
}

namespace {

// The value is stored unchecked. It must be 0 or a block up to last_block, or the next pin of this
// node will refuse it as damaged.
int16_t set_link(IndexHandle* handle, uint32_t block, int offset, uint32_t value, int16_t site) {
  uint8_t* node = node_pin_header(handle, block, site);
  if (node == nullptr) return -1;
  store_u32(node + offset, value);
  return node_put(handle, node, site);
}

}  // namespace

int16_t node_set_next(IndexHandle* handle, uint32_t block, uint32_t value) {
  return set_link(handle, block, NODE_NEXT, value, SITE_SET_NEXT);
}

int16_t node_set_prev(IndexHandle* handle, uint32_t block, uint32_t value) {
  return set_link(handle, block, NODE_PREV, value, SITE_SET_PREV);
}

// ---------------------------------------------------------------------------
// Node layout.

void node_init_leaf(IndexHandle* handle, uint8_t* node, uint32_t prev, uint32_t next) {
  store_u32(node + NODE_CHILD0, LEAF_MARK);
  store_u32(node + NODE_PREV, prev);
  store_u32(node + NODE_NEXT, next);
  store_u16(node + NODE_COUNT, 0);
  // The key area starts out empty at the very end of the node. Old bytes between header and key
  // start are not cleared, as nothing refers to them.
  store_u16(node + NODE_KEY_START, handle->file->header.node_size);
}

void node_init_branch(IndexHandle* handle, uint8_t* node, uint32_t child0, uint32_t prev,
                      uint32_t next) {
  store_u32(node + NODE_CHILD0, child0);
  store_u32(node + NODE_PREV, prev);
  store_u32(node + NODE_NEXT, next);
  // The count leaves out child0: -1 means no child at all, 0 means child0 alone. The first
  // insertion at slot -1 sets child0 and raises the count to 0.
  store_u16(node + NODE_COUNT, static_cast<uint16_t>(-1));
  store_u16(node + NODE_KEY_START, handle->file->header.node_size);
}

// Key bytes shared by several entries count once, since the key area is measured as a whole.
int node_used_bytes(IndexHandle* handle, const uint8_t* node) {
  const int count = node_count(node);
  return NODE_HEADER_BYTES + (count < 0 ? 0 : count) * node_entry_bytes(node) +
         (handle->file->header.node_size - node_key_start(node));
}

// Relies on key bytes lying in slot order, so that a range of entries owns one unbroken stretch.
// With keys at 1000, 1005 and 1005 and lengths 5, 7 and 7, slots 0 to 2 take 1005 + 7 - 1000 = 12
// key bytes, the shared key counted once. Bounds outside the node are clipped, and an empty range
// gives 0.
int node_range_bytes(const uint8_t* node, int s, int t) {
  if (s < 0) s = 0;
  const int last = node_count(node) - 1;
  if (t > last) t = last;
  if (t < s) return 0;
  return (t - s + 1) * node_entry_bytes(node) + entry_key_offset(node, t) +
         entry_key_length(node, t) - entry_key_offset(node, s);
}

// Tells whether a node holding just entries s to t could also take the new entry at `slot`, which
// allows a split to be judged before any bytes move.
int node_range_fits(IndexHandle* handle, const NewEntry* entry, const uint8_t* node, int slot,
                    int s, int t) {
  int needed = node_entry_bytes(node) + entry->key_length;
  // An equal neighbour saves the key bytes only if it is within the range itself; one outside
  // would end up in another node. Slot t + 1 is allowed, as the entry may go behind the last one.
  if (s <= t && s <= slot && slot <= t + 1) {
    const bool shares_before =
        slot - 1 >= s && key_matches_entry(handle, entry->key, entry->key_length, node, slot - 1);
    const bool shares_after =
        !shares_before && slot <= t &&
        key_matches_entry(handle, entry->key, entry->key_length, node, slot);
    if (shares_before || shares_after) needed = node_entry_bytes(node);
  }
  const int room = handle->file->header.node_size - node_range_bytes(node, s, t) - NODE_HEADER_BYTES;
  return room >= needed ? 1 : 0;
}

// On success the caller owns the pin on the leaf and must release it. Errors from the walk down
// carry SITE_SUBTREE_MIN, the later ones carry `site`.
uint8_t* node_pin_subtree_min(IndexHandle* handle, uint32_t child, int16_t site) {
  const uint32_t leaf_block = node_leftmost_leaf(handle, child);
  if (leaf_block == 0) return nullptr;
  uint8_t* leaf = node_pin_header(handle, leaf_block, site);
  if (leaf == nullptr) return nullptr;
  // The pin checked only the node header, so entry 0 must be shown to exist and to have its key
  // within the key area before callers read it.
  if (!node_is_leaf(leaf) || node_count(leaf) < 1 || !entry_key_sound(handle->file, leaf, 0)) {
    cache_release(handle->file->attachment, leaf);
    node_set_error(IXE_DAMAGED, site);
    return nullptr;
  }
  return leaf;
}

// A branch stores no key for child0, so the smallest entry below it stands in for one. A result of
// -2 means failure, and a branch without a child gives -1, so that the entry goes in front.
int16_t compare_with_subtree_min(IndexHandle* handle, const NewEntry* entry,
                                 const uint8_t* branch) {
  if (node_count(branch) == -1) return -1;
  uint8_t* leaf = node_pin_subtree_min(handle, node_child0(branch), SITE_SUBTREE_MIN);
  if (leaf == nullptr) return -2;
  const int16_t r = entry_compare(handle, entry->key, entry->key_length, entry->record_position,
                                  entry_key(leaf, 0), entry_key_length(leaf, 0),
                                  entry_record(leaf, 0));
  if (node_unpin(handle, leaf, SITE_SUBTREE_MIN) != 1) return -2;
  return r;
}

// Damage and lack of room are found before the node is changed, so those failures leave it as it
// was. The node is altered in memory only; the caller still has to put it.
int16_t node_insert_entry(IndexHandle* handle, const NewEntry* entry, uint8_t* node, int slot) {
  IndexFile* file = handle->file;
  const int node_size = file->header.node_size;
  const bool leaf = node_is_leaf(node);
  const int entry_bytes = leaf ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
  int count = node_count(node);

  NewEntry actual = *entry;
  uint8_t* supplier = nullptr;  // the leaf whose entry 0 keys the old child0
  // Slot -1 makes the new child the child0. The old child0 then moves to entry 0 and needs a key,
  // which is taken from the smallest entry below it; the key of `entry` itself is not stored.
  if (!leaf && slot == -1) {
    if (count == -1) {
      store_u32(node + NODE_CHILD0, entry->child);
      store_u16(node + NODE_COUNT, 0);
      return 1;
    }
    supplier = node_pin_subtree_min(handle, node_child0(node), SITE_INSERT_NODE);
    if (supplier == nullptr) {
      index_error_site = SITE_INSERT_NODE;  // a failed walk down is reported here too
      return -1;
    }
    // This points into the supplier leaf, not at a copy, so that leaf has to stay pinned until the
    // key bytes have been copied.
    actual.key = entry_key(supplier, 0);
    actual.key_length = entry_key_length(supplier, 0);
    actual.record_position = entry_record(supplier, 0);
    actual.child = node_child0(node);
    slot = 0;
  }

  // Where the key goes: onto an equal neighbour's bytes, or just in front of
  // the key of the entry now at `slot`.
  const int key_start = node_key_start(node);
  bool own_bytes = true;
  int key_offset = 0;
  int key_end = node_size;  // where the new key's own bytes end
  bool sound = count >= 0 && slot >= 0 && slot <= count;
  if (sound) {
    // A shared key keeps the neighbour's bytes. Under the default order "SMITH" added next to
    // "Smith" therefore reads back as "Smith".
    if (slot < count && key_matches_entry(handle, actual.key, actual.key_length, node, slot)) {
      own_bytes = false;
      key_offset = entry_key_offset(node, slot);
    } else if (slot > 0 &&
               key_matches_entry(handle, actual.key, actual.key_length, node, slot - 1)) {
      own_bytes = false;
      key_offset = entry_key_offset(node, slot - 1);
    } else {
      // Putting the key right before that of the following entry keeps key bytes in slot order,
      // which node_range_bytes depends on. For an entry added at the end, the key goes at the very
      // end of the node.
      if (slot < count) key_end = entry_key_offset(node, slot);
      key_offset = key_end - actual.key_length;
    }
    const int new_key_start = own_bytes ? key_start - actual.key_length : key_start;
    // The test counts one more entry, so the grown table and the lowered key area cannot meet.
    // Signed arithmetic lets a key longer than the space come out low or negative and fail.
    sound = key_end >= key_start && key_end <= node_size &&
            new_key_start >= NODE_HEADER_BYTES + (count + 1) * entry_bytes;
  }
  if (!sound) {
    if (supplier != nullptr) cache_release(file->attachment, supplier);
    node_set_error(IXE_DAMAGED, SITE_INSERT_NODE);
    return -1;
  }
  // Written only after the checks have passed. The old child0 is already held in `actual`.
  if (supplier != nullptr) store_u32(node + NODE_CHILD0, entry->child);

  uint8_t* at = node + NODE_HEADER_BYTES + slot * entry_bytes;
  std::memmove(at + entry_bytes, at, static_cast<size_t>(count - slot) * entry_bytes);
  store_u16(at + ENTRY_KEY_OFFSET, static_cast<uint16_t>(key_offset));
  store_u16(at + ENTRY_KEY_LENGTH, actual.key_length);
  store_u32(at + ENTRY_RECORD, static_cast<uint32_t>(actual.record_position));
  if (!leaf) store_u32(at + ENTRY_CHILD, actual.child);
  ++count;
  store_u16(node + NODE_COUNT, static_cast<uint16_t>(count));

  // An empty key has no bytes to place, so its offset alone is stored and the key area stays as it
  // is.
  if (own_bytes && actual.key_length > 0) {
    const int length = actual.key_length;
    // With key_start 1000, the next key at 1010 and a length of 6, bytes 1000 to 1009 move to 994,
    // the new key fills 1004 to 1009 and key_start becomes 994. Since the move comes first, the
    // source key must not lie in this node's key area.
    std::memmove(node + key_start - length, node + key_start,
                 static_cast<size_t>(key_end - key_start));
    std::memcpy(node + key_end - length, actual.key, static_cast<size_t>(length));
    store_u16(node + NODE_KEY_START, static_cast<uint16_t>(key_start - length));
    uint8_t* e = node + NODE_HEADER_BYTES;
    // Only keys in front of the new one moved down, and they belong to the slots before it. Later
    // entries keep their offsets.
    for (int i = 0; i < slot; ++i, e += entry_bytes)
      store_u16(e + ENTRY_KEY_OFFSET, static_cast<uint16_t>(load_u16(e + ENTRY_KEY_OFFSET) - length));
  }

  // A failure here is reported although the entry is already in the node.
  if (supplier != nullptr && node_unpin(handle, supplier, SITE_INSERT_NODE) != 1) return -1;
  return 1;
}

// Reverses node_insert_entry in memory; the caller still has to put the node. A slot outside the
// node changes nothing.
void node_remove_entry(IndexHandle* handle, uint8_t* node, int slot) {
  const int node_size = handle->file->header.node_size;
  const bool leaf = node_is_leaf(node);
  const int entry_bytes = leaf ? LEAF_ENTRY_BYTES : BRANCH_ENTRY_BYTES;
  const int count = node_count(node);
  if (!leaf && slot == -1) {
    // Taking child0 from a branch with no entries leaves it with no child, shown by -1. One that
    // is already at -1 is left alone.
    if (count <= 0) {
      if (count == 0) store_u16(node + NODE_COUNT, static_cast<uint16_t>(-1));
      return;
    }
    // The child of entry 0 moves up to child0, which has no key, and entry 0 is then removed
    // together with its key.
    store_u32(node + NODE_CHILD0, entry_child(node, 0));
    slot = 0;
  }
  if (slot < 0 || slot >= count) return;

  // Offset and length are read now because closing the gap below overwrites the entry.
  const int key_offset = entry_key_offset(node, slot);
  const int length = entry_key_length(node, slot);
  // Bytes are shared when a neighbour starts at the same offset with a key
  // of its own (an empty key may sit at a neighbour's offset without
  // sharing anything).
  const bool shared =
      length == 0 ||
      (slot > 0 && entry_key_offset(node, slot - 1) == key_offset &&
       entry_key_length(node, slot - 1) > 0) ||
      (slot + 1 < count && entry_key_offset(node, slot + 1) == key_offset &&
       entry_key_length(node, slot + 1) > 0);

  uint8_t* at = node + NODE_HEADER_BYTES + slot * entry_bytes;
  std::memmove(at, at + entry_bytes, static_cast<size_t>(count - 1 - slot) * entry_bytes);
  std::memset(node + NODE_HEADER_BYTES + (count - 1) * entry_bytes, 0,
              static_cast<size_t>(entry_bytes));
  store_u16(node + NODE_COUNT, static_cast<uint16_t>(count - 1));

  const int key_start = node_key_start(node);
  // Shared bytes must stay for the neighbour that still uses them. A key outside the key area is
  // left alone too, so that the moves below stay within the node.
  if (shared || key_offset < key_start || key_offset + length > node_size) return;
  // With key_start 994 and a 6-byte key at 1004, bytes 994 to 1003 move up to 1000, bytes 994 to
  // 999 are cleared and key_start becomes 1000.
  std::memmove(node + key_start + length, node + key_start,
               static_cast<size_t>(key_offset - key_start));
  std::memset(node + key_start, 0, static_cast<size_t>(length));
  store_u16(node + NODE_KEY_START, static_cast<uint16_t>(key_start + length));
  uint8_t* e = node + NODE_HEADER_BYTES;
  // The keys of the slots before the removed one moved up, so their offsets follow. Later entries
  // lie behind the gap and keep theirs.
  for (int i = 0; i < slot; ++i, e += entry_bytes)
    store_u16(e + ENTRY_KEY_OFFSET, static_cast<uint16_t>(load_u16(e + ENTRY_KEY_OFFSET) + length));
}

// ---------------------------------------------------------------------------
// Allocation.

uint8_t* node_alloc(IndexHandle* handle, uint32_t* block) {
  index_error_site = SITE_ALLOC;
  IndexFile* file = handle->file;
  IndexHeader& header = file->header;
  if (header.free_head != 0) {
    const uint32_t recycled = header.free_head;
    if (!block_in_file(file, recycled)) {
      node_set_error(IXE_DAMAGED, SITE_ALLOC);
      return nullptr;
    }
    uint8_t* node = cache_get(file->attachment, static_cast<int32_t>(recycled));
    if (node == nullptr) {
      node_set_error(IXE_GET, SITE_ALLOC);
      return nullptr;
    }
    // A block on the free chain has child0 0; anything else means the chain
    // leads into the tree, and handing the block out would make it a node
    // twice.
    const uint32_t next_free = node_prev(node);
    if (node_child0(node) != 0 || next_free == recycled || !link_sound(file, next_free)) {
      cache_release(file->attachment, node);
      node_set_error(IXE_DAMAGED, SITE_ALLOC);
      return nullptr;
    }
    header.free_head = next_free;
    *block = recycled;
    return node;
  }
  const uint32_t fresh = header.last_block + 1;
  if (fresh > max_block_for(header.node_size)) {
    node_set_error(IXE_NEW, SITE_ALLOC);
    return nullptr;
  }
  uint8_t* node = cache_new(file->attachment, static_cast<int32_t>(fresh));
  if (node == nullptr) {
    node_set_error(IXE_NEW, SITE_ALLOC);
    return nullptr;
  }
  header.last_block = fresh;
  // The block is put at once because header_read expects the file to be long enough for
  // last_block. The put also ends the pin, so the block is fetched again for the caller.
  if (cache_put(file->attachment, node, 1) != 1) {
    node_set_error(IXE_PUT, SITE_ALLOC);
    return nullptr;
  }
  node = cache_get(file->attachment, static_cast<int32_t>(fresh));
  if (node == nullptr) {
    node_set_error(IXE_GET, SITE_ALLOC);
    return nullptr;
  }
  *block = fresh;
  return node;
}

// The caller keeps its pin on `node` and must put it afterwards, as the new chain link is only in
// memory. The siblings are written by this function, but the parent's entry for the block is not
// touched.
int16_t node_free(IndexHandle* handle, uint32_t block, uint8_t* node) {
  IndexHeader& header = handle->file->header;
  const uint32_t prev = node_prev(node);
  const uint32_t next = node_next(node);
  if (node_is_leaf(node)) {
    // Only leaves have their chain ends kept in the header. If 3, 7 and 9 are the leaves, freeing
    // 9 sets last_leaf to 7; freeing a sole leaf sets both ends to 0.
    if (prev == 0) header.first_leaf = next;
    if (next == 0) header.last_leaf = prev;
  }
  if (prev != 0 && node_set_next(handle, prev, next) != 1) return -1;
  if (next != 0 && node_set_prev(handle, next, prev) != 1) return -1;
  // Both sibling links were read above, because prev is now reused for the free chain. A child0 of
  // 0 is the mark node_alloc looks for before it recycles a block.
  store_u32(node + NODE_PREV, header.free_head);
  store_u32(node + NODE_CHILD0, 0);
  header.free_head = block;
  return 1;
}

// ---------------------------------------------------------------------------
// Header block.

uint16_t header_check_word(const uint8_t* block0) {
  // Exclusive or of the 16-bit words in front of the check word, which is itself left out, so the
  // sum can be taken with an old value in place. Words 0x0400 and 0x0003 give 0x0403.
  uint16_t word = 0;
  for (int offset = 0; offset < HDR_CHECK_WORD; offset += 2) word ^= load_u16(block0 + offset);
  return word;
}

namespace {

void store_header(uint8_t* block0, const IndexHeader& header) {
  store_u16(block0 + HDR_NODE_SIZE, header.node_size);
  store_u32(block0 + HDR_ROOT, header.root);
  store_u32(block0 + HDR_LAST_BLOCK, header.last_block);
  store_u32(block0 + HDR_FIRST_LEAF, header.first_leaf);
  store_u32(block0 + HDR_LAST_LEAF, header.last_leaf);
  store_u32(block0 + HDR_FREE_HEAD, header.free_head);
  store_u16(block0 + HDR_HEIGHT, header.height);
  // Has to come last, since it is computed from the bytes just stored.
  store_u16(block0 + HDR_CHECK_WORD, header_check_word(block0));
}

// The header describes a file this library can walk safely: a node size it
// can lay nodes out in, and every block number within the file.
bool header_sound(const IndexHeader& header, int16_t pool_block_size) {
  if (header.node_size < MIN_NODE_SIZE || header.node_size > static_cast<uint16_t>(pool_block_size))
    return false;
  // The file offset of every block up to last_block then fits in 32 bits, and last_block + 1
  // cannot wrap round in node_alloc.
  if (header.last_block > max_block_for(header.node_size)) return false;
  const uint32_t last = header.last_block;
  // Zero passes for all four and means none, as in the header of a new, empty index.
  return header.root <= last && header.first_leaf <= last && header.last_leaf <= last &&
         header.free_head <= last;
}

}  // namespace

// Fields are gathered in a local header and copied to the file only after all checks pass, so a
// failed read leaves the previous one in place.
int16_t header_read(IndexHandle* handle) {
  IndexFile* file = handle->file;
  const int16_t pool_block_size = index_library.block_size;
  const int16_t file_block_size = cache_file_block_size(file->attachment);
  if (file_block_size < MIN_NODE_SIZE || file_block_size > pool_block_size) {
    node_set_error(IXE_CHECK_WORD, SITE_HEADER_READ);
    return -1;
  }
  uint8_t* block0 = cache_get(file->attachment, 0);
  if (block0 == nullptr) {
    node_set_error(IXE_GET, SITE_HEADER_READ);
    return -1;
  }
  IndexHeader header;
  header.node_size = load_u16(block0 + HDR_NODE_SIZE);
  header.root = load_u32(block0 + HDR_ROOT);
  header.last_block = load_u32(block0 + HDR_LAST_BLOCK);
  header.first_leaf = load_u32(block0 + HDR_FIRST_LEAF);
  header.last_leaf = load_u32(block0 + HDR_LAST_LEAF);
  header.free_head = load_u32(block0 + HDR_FREE_HEAD);
  header.height = load_u16(block0 + HDR_HEIGHT);
  header.check_word = load_u16(block0 + HDR_CHECK_WORD);
  const bool matches = header.check_word == header_check_word(block0);
  if (!matches || !header_sound(header, pool_block_size)) {
    cache_release(file->attachment, block0);
    node_set_error(IXE_CHECK_WORD, SITE_HEADER_READ);
    return -1;
  }
  if (cache_release(file->attachment, block0) != 1) {
    node_set_error(IXE_RELEASE, SITE_HEADER_READ);
    return -1;
  }
  // Every block up to the last one is written when it is allocated, so a
  // sound file reaches past its last block. A header that claims more blocks
  // than the file holds is damaged, and its claim must not bound any walk.
  const int32_t file_length = dos_seek(cache_file_handle(file->attachment), 0, DOS_SEEK_END);
  if (file_length < 0) {
    node_set_error(IXE_GET, SITE_HEADER_READ);
    return -1;
  }
  // Widened to 64 bits before the multiplication. With last_block 9 and 1024-byte nodes the file
  // must hold at least 10 * 1024 = 10240 bytes, the header block included.
  if ((static_cast<uint64_t>(header.last_block) + 1) * header.node_size >
      static_cast<uint64_t>(file_length)) {
    node_set_error(IXE_CHECK_WORD, SITE_HEADER_READ);
    return -1;
  }
  file->header = header;
  return 1;
}

int16_t header_write(IndexHandle* handle) {
  IndexFile* file = handle->file;
  uint8_t* block0 = cache_get(file->attachment, 0);
  if (block0 == nullptr) {
    node_set_error(IXE_GET, SITE_HEADER_WRITE);
    return -1;
  }
  uint8_t before[HEADER_BYTES_USED];
  std::memcpy(before, block0, sizeof before);
  store_header(block0, file->header);
  // The check word in memory is brought into step with the block whether or not the block is then
  // written.
  file->header.check_word = load_u16(block0 + HDR_CHECK_WORD);
  // A header that did not change is not written again, so that closing an
  // index that was only read leaves its file exactly as it was.
  if (std::memcmp(before, block0, sizeof before) == 0) {
    if (cache_release(file->attachment, block0) != 1) {
      node_set_error(IXE_RELEASE, SITE_HEADER_WRITE);
      return -1;
    }
    return 1;
  }
  if (cache_put(file->attachment, block0, 1) != 1) {
    node_set_error(IXE_PUT, SITE_HEADER_WRITE);
    return -1;
  }
  return 1;
}

// The node size must already be set in the file's header, as it is the one value carried over. The
// rest start at 0: no root, no leaves, no free chain, and block 0 as the last block.
int16_t header_create(IndexHandle* handle) {
  IndexFile* file = handle->file;
  IndexHeader header{};
  header.node_size = file->header.node_size;
  uint8_t* block0 = cache_new(file->attachment, 0);
  if (block0 == nullptr) {
    node_set_error(IXE_NEW, SITE_HEADER_CREATE);
    return -1;
  }
  store_header(block0, header);
  header.check_word = load_u16(block0 + HDR_CHECK_WORD);
  file->header = header;
  if (cache_put(file->attachment, block0, 1) != 1) {
    node_set_error(IXE_PUT, SITE_HEADER_CREATE);
    return -1;
  }
  return 1;
}
