#include "store/record/salvage.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "store/index/index.h"
#include "store/index/index_format.h"

namespace {

// No index the record manager makes has larger blocks; a damaged header
// that claims more is not believed.
constexpr uint16_t MAX_NODE_SIZE = 16384;
static_assert(RECORD_KEY_BYTES == KEY_TEXT_BYTES, "a record's key is what an index key holds");

struct Header {
  uint16_t node_size = 0;
  uint32_t first_leaf = 0;
  uint32_t last_leaf = 0;
  uint32_t last_block = 0;
  bool sound = false;
};

Header read_header(const uint8_t* bytes) {
  Header header;
  header.node_size = load_u16(bytes + HDR_NODE_SIZE);
  header.first_leaf = load_u32(bytes + HDR_FIRST_LEAF);
  header.last_leaf = load_u32(bytes + HDR_LAST_LEAF);
  header.last_block = load_u32(bytes + HDR_LAST_BLOCK);
  header.sound = header_check_word(bytes) == load_u16(bytes + HDR_CHECK_WORD) &&
                 header.node_size >= MIN_NODE_SIZE &&
                 header.node_size <= MAX_NODE_SIZE;
  return header;
}

int16_t compare_keys(const uint8_t* a, uint16_t length_a, const uint8_t* b, uint16_t length_b) {
  return default_key_compare(a, length_a, b, length_b);
}

// One entry of a block that reads as a leaf, with its key bytes copied out.
// A key longer than a key text can be is kept cut to KEY_TEXT_BYTES and
// marked: no record's key field can match it.
struct LeafEntry {
  uint8_t key[KEY_TEXT_BYTES];
  uint16_t length;  // with the terminator, as stored (at most KEY_TEXT_BYTES)
  bool too_long;
  int32_t position;
  bool matched = false;
  bool kept = false;
};

struct Leaf {
  uint32_t block;
  uint32_t prev;
  uint32_t next;
  bool exact;  // layout as the index library keeps it: packed keys, entries in order
  std::vector<LeafEntry> entries;
  bool intact = false;
};

int compare_entries(const LeafEntry& a, const LeafEntry& b) {
  const int16_t keys = compare_keys(a.key, a.length, b.key, b.length);
  if (keys != 0) return keys;
  return a.position < b.position ? -1 : a.position > b.position ? 1 : 0;
}

// A block as a leaf: false when it does not read as one. Entries whose key
// bytes lie outside the block are left out (they can match nothing), and
// the leaf is then not exact, nor is it with a key too long to match.
bool read_leaf(const uint8_t* node, uint16_t node_size, uint32_t block, Leaf* leaf) {
  if (load_u32(node + NODE_CHILD0) != LEAF_MARK) return false;
  const int count = load_s16(node + NODE_COUNT);
  const int key_start = load_u16(node + NODE_KEY_START);
  if (count < 0 || NODE_HEADER_BYTES + count * LEAF_ENTRY_BYTES > key_start ||
      key_start > node_size)
    return false;
  leaf->block = block;
  leaf->prev = load_u32(node + NODE_PREV);
  leaf->next = load_u32(node + NODE_NEXT);
  leaf->entries.clear();
  leaf->exact = count >= 1;
  int expected = key_start;  // where the next key of its own begins
  int previous_offset = -1, previous_length = 0;
  for (int j = 0; j < count; ++j) {
    const uint8_t* slot = node + NODE_HEADER_BYTES + j * LEAF_ENTRY_BYTES;
    const int offset = load_u16(slot + ENTRY_KEY_OFFSET);
    const int length = load_u16(slot + ENTRY_KEY_LENGTH);
    if (offset < key_start || offset + length > node_size) {
      leaf->exact = false;
      continue;
    }
    LeafEntry entry{};
    entry.too_long = length > KEY_TEXT_BYTES;
    entry.length = static_cast<uint16_t>(entry.too_long ? KEY_TEXT_BYTES : length);
    std::memcpy(entry.key, node + offset, entry.length);
    if (entry.too_long) leaf->exact = false;
    entry.position = load_s32(slot + ENTRY_RECORD);
    const bool shared = offset == previous_offset && previous_length > 0 && offset != expected;
    if (shared) {
      const LeafEntry& before = leaf->entries.back();
      if (length != previous_length ||
          compare_keys(before.key, before.length, entry.key, entry.length) != 0)
        leaf->exact = false;
    } else {
      if (offset != expected) leaf->exact = false;
      expected = offset + length;
    }
    if (!leaf->entries.empty() && compare_entries(leaf->entries.back(), entry) >= 0)
      leaf->exact = false;
    previous_offset = offset;
    previous_length = length;
    leaf->entries.push_back(entry);
  }
  if (expected != node_size) leaf->exact = false;
  return true;
}

// What the data file holds at an entry's record position.
struct RecordAt {
  int32_t position;
  bool of_layout;  // a whole record of the layout's length
  char key[RECORD_KEY_BYTES];  // the record's key
  uint16_t key_length;
};

// Reads the records at `positions` (sorted, distinct). 1 or -1.
int read_records_at(DataReader* data, const RecordLayout& layout,
                    const std::vector<int32_t>& positions, std::vector<RecordAt>* out) {
  const RecordField& key_field = layout.fields[layout.key_field];
  const uint32_t head = 2u + key_field.offset + key_field.size;
  std::vector<uint8_t> bytes(head);
  out->clear();
  out->reserve(positions.size());
  for (int32_t position : positions) {
    RecordAt at{};
    at.position = position;
    const int64_t end = static_cast<int64_t>(position) + 2 + layout.record_bytes;
    if (position >= 0 && end <= data->size) {
      const int got = data_reader_read(data, position, bytes.data(), head);
      if (got < 0) return -1;
      if (got == 1 && load_s16(bytes.data()) == static_cast<int16_t>(layout.record_bytes)) {
        at.of_layout = true;
        at.key_length =
            static_cast<uint16_t>(record_key(layout, bytes.data() + 2, head - 2, at.key));
      }
    }
    out->push_back(at);
  }
  return 1;
}

const RecordAt* record_at(const std::vector<RecordAt>& records, int32_t position) {
  auto found = std::lower_bound(records.begin(), records.end(), position,
                                [](const RecordAt& r, int32_t p) { return r.position < p; });
  return found != records.end() && found->position == position ? &*found : nullptr;
}

// The entry is a key the record manager can carry (a text and its end
// mark) and its record is sound under it.
bool entry_matches(const LeafEntry& entry, const RecordAt& record) {
  if (!record.of_layout || entry.too_long || entry.length == 0 ||
      std::memchr(entry.key, 0, entry.length) != entry.key + entry.length - 1)
    return false;
  return record_keys_equal(record.key, record.key_length,
                           reinterpret_cast<const char*>(entry.key), entry.length - 1u);
}

// Every block read as a leaf, in one block size.
struct Reading {
  uint16_t node_size = 0;
  uint32_t blocks = 0;
  std::vector<Leaf> leaves;
  std::vector<RecordAt> records;  // at the entries' positions, by position
  uint32_t matched = 0;
};

int read_leaves(DataReader* index, DataReader* data, const RecordLayout& layout,
                uint16_t node_size, Reading* reading) {
  reading->node_size = node_size;
  reading->blocks = static_cast<uint32_t>(index->size / node_size);
  reading->leaves.clear();
  std::vector<uint8_t> node(node_size);
  Leaf leaf;
  // Block 0 is read too: it holds a node when blocks were swapped, and no
  // header reads as a leaf (its node size would have to be FFFFh).
  for (uint32_t block = 0; block < reading->blocks; ++block) {
    const int got = data_reader_read(index, static_cast<int64_t>(block) * node_size, node.data(),
                                     node_size);
    if (got != 1) return -1;
    if (read_leaf(node.data(), node_size, block, &leaf)) reading->leaves.push_back(leaf);
  }
  std::vector<int32_t> positions;
  for (const Leaf& l : reading->leaves)
    for (const LeafEntry& e : l.entries) positions.push_back(e.position);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  if (read_records_at(data, layout, positions, &reading->records) != 1) return -1;
  reading->matched = 0;
  for (Leaf& l : reading->leaves)
    for (LeafEntry& e : l.entries) {
      const RecordAt* record = record_at(reading->records, e.position);
      e.matched = record != nullptr && entry_matches(e, *record);
      if (e.matched) ++reading->matched;
    }
  return 1;
}

// An entry of the key order the proof works in: key text and position.
struct OrderPoint {
  const uint8_t* key;
  uint16_t length;
  int32_t position;
};

int compare_points(const OrderPoint& a, const OrderPoint& b) {
  const int16_t keys = compare_keys(a.key, a.length, b.key, b.length);
  if (keys != 0) return keys;
  return a.position < b.position ? -1 : a.position > b.position ? 1 : 0;
}

OrderPoint point_of(const LeafEntry& entry) { return {entry.key, entry.length, entry.position}; }

// What the intact leaves prove of the key order: inside an intact leaf no
// entry is missing; between two intact leaves that link to each other, and
// before an intact first leaf or after an intact last one, there is none.
// Everywhere else entries may have been lost with the damage.
struct Proof {
  std::vector<const Leaf*> leaves;  // intact, by their first entry
  std::vector<bool> gap_after;      // proven empty after leaves[i]
  bool gap_before_first = false;

  bool proves_absent(const OrderPoint& point) const {
    if (leaves.empty()) return false;
    // The last intact leaf whose first entry is at or below the point.
    size_t low = 0, high = leaves.size();
    while (low < high) {
      const size_t middle = (low + high) / 2;
      if (compare_points(point_of(leaves[middle]->entries.front()), point) <= 0)
        low = middle + 1;
      else
        high = middle;
    }
    if (low == 0) return gap_before_first;
    const Leaf* leaf = leaves[low - 1];
    if (compare_points(point, point_of(leaf->entries.back())) <= 0) return true;
    return gap_after[low - 1];
  }
};

Proof make_proof(const std::vector<Leaf>& all, const Header& header) {
  Proof proof;
  for (const Leaf& leaf : all)
    if (leaf.intact) proof.leaves.push_back(&leaf);
  std::sort(proof.leaves.begin(), proof.leaves.end(), [](const Leaf* a, const Leaf* b) {
    return compare_points(point_of(a->entries.front()), point_of(b->entries.front())) < 0;
  });
  // Two intact leaves whose key ranges overlap cannot both be what the tree
  // held; neither proves anything.
  std::vector<bool> drop(proof.leaves.size(), false);
  for (size_t i = 1; i < proof.leaves.size(); ++i)
    if (compare_points(point_of(proof.leaves[i - 1]->entries.back()),
                       point_of(proof.leaves[i]->entries.front())) >= 0)
      drop[i - 1] = drop[i] = true;
  std::vector<const Leaf*> kept;
  for (size_t i = 0; i < proof.leaves.size(); ++i)
    if (!drop[i]) kept.push_back(proof.leaves[i]);
  proof.leaves.swap(kept);
  const size_t n = proof.leaves.size();
  proof.gap_after.assign(n, false);
  for (size_t i = 0; i + 1 < n; ++i)
    proof.gap_after[i] = proof.leaves[i]->next == proof.leaves[i + 1]->block &&
                         proof.leaves[i + 1]->prev == proof.leaves[i]->block;
  if (n > 0) {
    // The header, when it can be trusted, must agree that the chain ends
    // there: a link damaged to 0 proves nothing then.
    const Leaf* first = proof.leaves.front();
    const Leaf* last = proof.leaves.back();
    proof.gap_before_first =
        first->prev == 0 && (!header.sound || header.first_leaf == first->block);
    proof.gap_after[n - 1] = last->next == 0 && (!header.sound || header.last_leaf == last->block);
  }
  return proof;
}

}  // namespace

int entry_order(const char* key_a, int32_t position_a, const char* key_b, int32_t position_b) {
  const OrderPoint a{reinterpret_cast<const uint8_t*>(key_a),
                     static_cast<uint16_t>(std::strlen(key_a) + 1), position_a};
  const OrderPoint b{reinterpret_cast<const uint8_t*>(key_b),
                     static_cast<uint16_t>(std::strlen(key_b) + 1), position_b};
  return compare_points(a, b);
}

int salvage_database(const char* index_path, const char* data_path, const RecordLayout& layout,
                     SalvageReport* out) {
  *out = SalvageReport{};
  DataReader index, data;
  if (data_reader_open(&data, data_path) != 1) return -1;
  if (data_reader_open(&index, index_path) != 1) {
    data_reader_close(&data);
    return -1;
  }
  out->index_bytes = index.size;
  out->data_bytes = data.size;
  auto finish = [&](int result) {
    data_reader_close(&index);
    data_reader_close(&data);
    return result;
  };

  Header header;
  uint8_t block0[HEADER_BYTES_USED] = {};
  if (index.size >= HEADER_BYTES_USED) {
    if (data_reader_read(&index, 0, block0, HEADER_BYTES_USED) != 1) return finish(-1);
    header = read_header(block0);
  }
  out->header_sound = header.sound;
  if (header.sound)
    out->blocks_claimed = static_cast<int64_t>(header.last_block) + 1;
  // A damaged header's block size is a guess: the record manager's own,
  // and the one the header claims if it is one an index could have; the
  // reading that finds more surviving entries wins.
  std::vector<uint16_t> sizes;
  if (header.sound) {
    sizes.push_back(header.node_size);
  } else {
    sizes.push_back(DEFAULT_NODE_SIZE);
    if (header.node_size >= MIN_NODE_SIZE && header.node_size <= MAX_NODE_SIZE &&
        header.node_size != DEFAULT_NODE_SIZE)
      sizes.push_back(header.node_size);
  }
  Reading best, reading;
  for (uint16_t size : sizes) {
    if (read_leaves(&index, &data, layout, size, &reading) != 1) return finish(-1);
    if (best.node_size == 0 || reading.matched > best.matched) std::swap(best, reading);
  }
  out->node_size = best.node_size;
  out->blocks = best.blocks;
  out->leaves = static_cast<uint32_t>(best.leaves.size());

  // One entry per record: a second entry for a record that one reaches
  // already is damage (the first, in block order, is kept), and so is the
  // leaf that holds either.
  struct Claim {
    int32_t position;
    size_t leaf, entry;
  };
  std::vector<Claim> claims;
  for (size_t l = 0; l < best.leaves.size(); ++l) {
    const Leaf& leaf = best.leaves[l];
    out->entries_read += static_cast<uint32_t>(leaf.entries.size());
    for (size_t e = 0; e < leaf.entries.size(); ++e) {
      if (leaf.entries[e].matched)
        claims.push_back({leaf.entries[e].position, l, e});
      else
        ++out->entries_unmatched;
    }
  }
  std::stable_sort(claims.begin(), claims.end(),
                   [](const Claim& a, const Claim& b) { return a.position < b.position; });
  // A record that begins inside the one kept before it cannot be a record
  // as well: its entry is dropped like a second one.
  std::vector<bool> leaf_spoilt(best.leaves.size(), false);
  int64_t kept_end = -1;
  size_t kept_claim = 0;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (claims[i].position < kept_end) {
      ++out->duplicates;
      leaf_spoilt[claims[i].leaf] = leaf_spoilt[claims[kept_claim].leaf] = true;
      continue;
    }
    best.leaves[claims[i].leaf].entries[claims[i].entry].kept = true;
    kept_claim = i;
    kept_end = static_cast<int64_t>(claims[i].position) + 2 + layout.record_bytes;
  }
  for (size_t l = 0; l < best.leaves.size(); ++l) {
    Leaf& leaf = best.leaves[l];
    leaf.intact = leaf.exact && !leaf_spoilt[l] &&
                  std::all_of(leaf.entries.begin(), leaf.entries.end(),
                              [](const LeafEntry& e) { return e.matched; });
    if (leaf.intact) ++out->intact_leaves;
    for (const LeafEntry& e : leaf.entries) {
      if (!e.kept) continue;
      SalvagedEntry kept{};
      std::memcpy(kept.key, e.key, e.length);
      kept.position = e.position;
      out->kept.push_back(kept);
    }
  }
  std::sort(out->kept.begin(), out->kept.end(), [](const SalvagedEntry& a, const SalvagedEntry& b) {
    return entry_order(a.key, a.position, b.key, b.position) < 0;
  });

  // The records between the kept ones, from the data file's chain: each
  // stretch between two kept records (and before the first, after the
  // last) starts where a record ends, so its records follow one another
  // from there; a stretch that the chain does not cover exactly holds some
  // other bytes (a record rewritten shorter in place leaves the rest of its
  // old room), and none of its records can be told from them.
  std::vector<RecordSpan> live;
  live.reserve(out->kept.size());
  for (const SalvagedEntry& e : out->kept)
    live.push_back({e.position, static_cast<int16_t>(layout.record_bytes)});
  std::sort(live.begin(), live.end(),
            [](const RecordSpan& a, const RecordSpan& b) { return a.position < b.position; });
  const Proof proof = make_proof(best.leaves, header);
  const RecordField& key_field = layout.fields[layout.key_field];
  std::vector<uint8_t> record(static_cast<size_t>(key_field.offset) + key_field.size);
  RecordChain chain;
  int64_t from = 0;
  for (size_t i = 0; i <= live.size(); ++i) {
    const int64_t to = i < live.size() ? live[i].position : data.size;
    if (to > from) {
      if (data_read_chain(&data, from, to, &chain) != 1) return finish(-1);
      if (!chain.clean) {
        out->unsearched.push_back({from, to});
      } else {
        for (const RecordSpan& span : chain.records) {
          UnreachedRecord unreached{};
          unreached.span = span;
          unreached.kind = UNREACHED_UNKEYED;
          if (span.length == static_cast<int16_t>(layout.record_bytes)) {
            if (data_reader_read(&data, static_cast<int64_t>(span.position) + 2, record.data(),
                                 static_cast<uint32_t>(record.size())) != 1)
              return finish(-1);
            const size_t key_length = record_key(layout, record.data(), record.size(),
                                                 unreached.key);
            const OrderPoint point{reinterpret_cast<const uint8_t*>(unreached.key),
                                   static_cast<uint16_t>(key_length + 1), span.position};
            unreached.kind = proof.proves_absent(point) ? UNREACHED_DEAD : UNREACHED_LOST;
          }
          out->unreached.push_back(unreached);
        }
      }
    }
    if (i < live.size()) from = span_end(live[i]);
  }
  return finish(1);
}
