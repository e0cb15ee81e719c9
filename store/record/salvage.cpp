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
};

struct Leaf {
  uint32_t block;
  uint32_t prev;
  uint32_t next;
  bool exact;  // layout as the index library keeps it: packed keys, entries in order
  std::vector<LeafEntry> entries;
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

// The entry is a key the record manager can carry (a text and its end
// mark) and its record, of the layout's length, is sound under it.
bool entry_matches(const LeafEntry& entry, const char* record_key, size_t record_key_length) {
  if (entry.too_long || entry.length == 0 ||
      std::memchr(entry.key, 0, entry.length) != entry.key + entry.length - 1)
    return false;
  return record_keys_equal(record_key, record_key_length,
                           reinterpret_cast<const char*>(entry.key), entry.length - 1u);
}

// Marks each entry of `leaf` whose record position holds a record sound
// under it, reading the records' heads together. 1 or -1.
int match_leaf(DataReader* data, const RecordLayout& layout, Leaf* leaf) {
  const RecordField& key_field = layout.fields[layout.key_field];
  const uint32_t head = 2u + key_field.offset + key_field.size;
  std::vector<DosReadRequest> requests;
  std::vector<size_t> which;
  std::vector<uint8_t> bytes(leaf->entries.size() * head);
  for (size_t i = 0; i < leaf->entries.size(); ++i) {
    LeafEntry& e = leaf->entries[i];
    e.matched = false;
    const int64_t end = static_cast<int64_t>(e.position) + 2 + layout.record_bytes;
    if (e.position < 0 || end > data->size) continue;
    requests.push_back({e.position, head, bytes.data() + i * head, 0});
    which.push_back(i);
  }
  dos_read_many(data->handle, requests.data(), static_cast<uint32_t>(requests.size()));
  for (size_t r = 0; r < requests.size(); ++r) {
    DosReadRequest& request = requests[r];
    uint8_t* at = static_cast<uint8_t*>(request.buffer);
    if (request.done < 0) return -1;
    if (static_cast<uint32_t>(request.done) < head) {
      // The length was known at open: a file that ends sooner now was cut
      // meanwhile, which is no state to go on from.
      if (dos_read_all_at(data->handle, request.offset + request.done, at + request.done,
                     head - static_cast<uint32_t>(request.done)) != 1)
        return -1;
    }
    if (load_s16(at) != static_cast<int16_t>(layout.record_bytes)) continue;
    char key[RECORD_KEY_BYTES];
    const size_t key_length = record_key(layout, at + 2, head - 2, key);
    LeafEntry& e = leaf->entries[which[r]];
    e.matched = entry_matches(e, key, key_length);
  }
  return 1;
}

// An entry's key and position kept for the proof.
struct Bound {
  uint8_t key[KEY_TEXT_BYTES];
  uint16_t length;
  int32_t position;
};

Bound bound_of(const LeafEntry& entry) {
  Bound bound{};
  std::memcpy(bound.key, entry.key, entry.length);
  bound.length = entry.length;
  bound.position = entry.position;
  return bound;
}

// A leaf that is intact unless one of its entries turns out to reach a
// record another entry reaches: exact, every entry matched.
struct LeafSummary {
  uint32_t ordinal;  // among the blocks that read as leaves, in block order
  uint32_t block;
  uint32_t prev;
  uint32_t next;
  Bound first;
  Bound last;
};

// A matched entry, in the order the claims on records are settled in: by
// record position, then as the blocks and their slots come.
struct Claim {
  int32_t position;
  uint32_t leaf;   // ordinal among the leaves
  uint32_t entry;  // among its entries
  uint16_t length;
  uint8_t key[KEY_TEXT_BYTES];
};

int compare_claims(const void* a, const void* b) {
  const Claim& x = *static_cast<const Claim*>(a);
  const Claim& y = *static_cast<const Claim*>(b);
  if (x.position != y.position) return x.position < y.position ? -1 : 1;
  if (x.leaf != y.leaf) return x.leaf < y.leaf ? -1 : 1;
  return x.entry < y.entry ? -1 : x.entry > y.entry ? 1 : 0;
}

// Every block read as a leaf, in one block size.
struct Reading {
  uint16_t node_size = 0;
  uint32_t blocks = 0;
  uint32_t leaves = 0;
  uint32_t matched = 0;
  uint32_t entries_read = 0;
};

// Reads every block in `node_size`; with `claims`, each matched entry goes
// there and the candidates for intact leaves to `candidates`. 1, -1 on a failed
// read, -2 when the claims cannot be spilled.
int read_leaves(DataReader* index, DataReader* data, const RecordLayout& layout,
                uint16_t node_size, SpillSort* claims, SpillSort* candidates, Reading* reading) {
  *reading = Reading{};
  reading->node_size = node_size;
  reading->blocks = static_cast<uint32_t>(index->size / node_size);
  std::vector<uint8_t> node(node_size);
  Leaf leaf;
  // Block 0 is read too: it holds a node when blocks were swapped, and no
  // header reads as a leaf (its node size would have to be FFFFh).
  for (uint32_t block = 0; block < reading->blocks; ++block) {
    const int got = data_reader_read(index, static_cast<int64_t>(block) * node_size, node.data(),
                                     node_size);
    if (got != 1) return -1;
    if (!read_leaf(node.data(), node_size, block, &leaf)) continue;
    const uint32_t ordinal = reading->leaves++;
    if (match_leaf(data, layout, &leaf) != 1) return -1;
    reading->entries_read += static_cast<uint32_t>(leaf.entries.size());
    bool all_matched = true;
    for (size_t e = 0; e < leaf.entries.size(); ++e) {
      const LeafEntry& entry = leaf.entries[e];
      if (!entry.matched) {
        all_matched = false;
        continue;
      }
      ++reading->matched;
      if (claims == nullptr) continue;
      Claim claim{};
      claim.position = entry.position;
      claim.leaf = ordinal;
      claim.entry = static_cast<uint32_t>(e);
      claim.length = entry.length;
      std::memcpy(claim.key, entry.key, entry.length);
      if (spill_sort_add(claims, &claim) != 1) return -2;
    }
    if (claims != nullptr && leaf.exact && all_matched) {
      const LeafSummary candidate{ordinal, leaf.block, leaf.prev, leaf.next,
                                  bound_of(leaf.entries.front()), bound_of(leaf.entries.back())};
      if (spill_sort_add(candidates, &candidate) != 1) return -2;
    }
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

OrderPoint point_of(const Bound& bound) { return {bound.key, bound.length, bound.position}; }

// What the intact leaves prove of the key order: inside an intact leaf no
// entry is missing; between two intact leaves that link to each other, and
// before an intact first leaf or after an intact last one, there is none.
// Everywhere else entries may have been lost with the damage. What is
// proven is kept as the stretches of the key order it makes up, which are
// as many as the places the damage split the leaves' chain, not as many
// as the leaves.
struct ProvenStretch {
  bool from_start;  // reaches back before every entry
  bool to_end;      // reaches on past every entry
  Bound low;        // its first entry, unless from_start
  Bound high;       // its last entry, unless to_end
};

struct Proof {
  std::vector<ProvenStretch> stretches;  // in key order, apart from each other

  bool proves_absent(const OrderPoint& point) const {
    // The last stretch that begins at or below the point.
    size_t low = 0, high = stretches.size();
    while (low < high) {
      const size_t middle = (low + high) / 2;
      const ProvenStretch& s = stretches[middle];
      if (s.from_start || compare_points(point_of(s.low), point) <= 0)
        low = middle + 1;
      else
        high = middle;
    }
    if (low == 0) return false;
    const ProvenStretch& s = stretches[low - 1];
    return s.to_end || compare_points(point, point_of(s.high)) <= 0;
  }
};

int compare_leaf_summaries(const void* a, const void* b) {
  const LeafSummary& x = *static_cast<const LeafSummary*>(a);
  const LeafSummary& y = *static_cast<const LeafSummary*>(b);
  const int by_first = compare_points(point_of(x.first), point_of(y.first));
  if (by_first != 0) return by_first;
  return x.ordinal < y.ordinal ? -1 : x.ordinal > y.ordinal ? 1 : 0;
}

// The proof from the candidates, read in order of their first entries; the
// spoilt ones are not intact. 1, or -2 when the candidates cannot be read
// back.
int make_proof(SpillSort* candidates, const std::vector<bool>& spoilt, const Header& header,
               uint32_t* intact_leaves, Proof* proof) {
  proof->stretches.clear();
  *intact_leaves = 0;
  if (spill_sort_rewind(candidates) != 1) return -2;
  bool have_kept = false;
  LeafSummary kept_last{};  // the last leaf taken
  ProvenStretch stretch{};  // the one being grown, once a leaf is taken
  auto take = [&](const LeafSummary& leaf) {
    if (!have_kept) {
      stretch.from_start = leaf.prev == 0 && (!header.sound || header.first_leaf == leaf.block);
      stretch.low = leaf.first;
    } else if (kept_last.next != leaf.block || leaf.prev != kept_last.block) {
      stretch.high = kept_last.last;
      proof->stretches.push_back(stretch);
      stretch = ProvenStretch{};
      stretch.low = leaf.first;
    }
    have_kept = true;
    kept_last = leaf;
  };
  // Two intact leaves whose key ranges overlap cannot both be what the tree
  // held; neither proves anything. So a leaf is taken once the one after it
  // is known.
  bool have_current = false;
  LeafSummary current{}, leaf;
  bool current_overlaps_before = false;
  auto decide = [&](const LeafSummary* next) {
    const bool overlaps_next =
        next != nullptr && compare_points(point_of(current.last), point_of(next->first)) >= 0;
    if (!current_overlaps_before && !overlaps_next) take(current);
    current_overlaps_before = overlaps_next;
  };
  for (;;) {
    const int got = spill_sort_next(candidates, &leaf);
    if (got < 0) return -2;
    if (got == 0) break;
    if (spoilt[leaf.ordinal]) continue;
    ++*intact_leaves;
    if (have_current) decide(&leaf);
    current = leaf;
    have_current = true;
  }
  if (have_current) decide(nullptr);
  if (have_kept) {
    // The header, when it can be trusted, must agree that the chain ends
    // there: a link damaged to 0 proves nothing then.
    stretch.to_end = kept_last.next == 0 && (!header.sound || header.last_leaf == kept_last.block);
    stretch.high = kept_last.last;
    proof->stretches.push_back(stretch);
  }
  return 1;
}

// Settles the claims on records, in their order: a second entry for a
// record that one reaches already is damage (the first, in block order, is
// kept), and so is a record that begins inside the one kept before it.
// Calls `keep` with each kept claim, and `spoil` with the leaves of both
// sides of each one dropped. 1, or -2 when the claims cannot be read back.
template <typename Keep, typename Spoil>
int settle_claims(SpillSort* claims, const RecordLayout& layout, Keep keep, Spoil spoil) {
  if (spill_sort_rewind(claims) != 1) return -2;
  int64_t kept_end = -1;
  uint32_t kept_leaf = 0;
  Claim claim;
  for (;;) {
    const int got = spill_sort_next(claims, &claim);
    if (got < 0) return -2;
    if (got == 0) return 1;
    if (claim.position < kept_end) {
      spoil(claim.leaf, kept_leaf);
      continue;
    }
    if (keep(claim) != 1) return -2;
    kept_leaf = claim.leaf;
    kept_end = static_cast<int64_t>(claim.position) + 2 + layout.record_bytes;
  }
}

// The records of the stretch from `from` to `to` (exclusive), which starts
// where a record ends, so that its records follow one another from there.
// A stretch that the chain does not cover exactly holds some other bytes
// (a record rewritten shorter in place leaves the rest of its old room),
// and none of its records can be told from them. 1, -1 on a failed read,
// -2 when the records found cannot be spilled.
int search_stretch(DataReader* data, int64_t from, int64_t to, const RecordLayout& layout,
                   const Proof& proof, SalvageReport* out) {
  // The chain is walked twice, so as to hold none of it: first to see that
  // it covers the stretch, then for its records.
  for (int64_t at = from; at < to;) {
    uint8_t word[2];
    const int got = at + 2 <= to ? data_reader_read(data, at, word, 2) : 0;
    if (got < 0) return -1;
    const int16_t length = got == 1 ? load_s16(word) : -1;
    const RecordSpan span{static_cast<int32_t>(at), length};
    if (length < 0 || span_end(span) > to) {
      out->unsearched.push_back({from, to});
      return 1;
    }
    at = span_end(span);
  }
  const RecordField& key_field = layout.fields[layout.key_field];
  std::vector<uint8_t> record(static_cast<size_t>(key_field.offset) + key_field.size);
  for (int64_t at = from; at < to;) {
    uint8_t word[2];
    if (data_reader_read(data, at, word, 2) != 1) return -1;
    UnreachedRecord unreached{};
    unreached.span = {static_cast<int32_t>(at), load_s16(word)};
    unreached.kind = UNREACHED_UNKEYED;
    if (unreached.span.length == static_cast<int16_t>(layout.record_bytes)) {
      if (data_reader_read(data, at + 2, record.data(), static_cast<uint32_t>(record.size())) != 1)
        return -1;
      const size_t key_length = record_key(layout, record.data(), record.size(), unreached.key);
      const OrderPoint point{reinterpret_cast<const uint8_t*>(unreached.key),
                             static_cast<uint16_t>(key_length + 1), unreached.span.position};
      unreached.kind = proof.proves_absent(point) ? UNREACHED_DEAD : UNREACHED_LOST;
    }
    if (spill_sort_add(&out->unreached, &unreached) != 1) return -2;
    ++out->unreached_count;
    at = span_end(unreached.span);
  }
  return 1;
}

}  // namespace

int entry_order(const char* key_a, int32_t position_a, const char* key_b, int32_t position_b) {
  const OrderPoint a{reinterpret_cast<const uint8_t*>(key_a),
                     static_cast<uint16_t>(std::strlen(key_a) + 1), position_a};
  const OrderPoint b{reinterpret_cast<const uint8_t*>(key_b),
                     static_cast<uint16_t>(std::strlen(key_b) + 1), position_b};
  return compare_points(a, b);
}

int salvage_entry_compare(const void* a, const void* b) {
  const SalvagedEntry& x = *static_cast<const SalvagedEntry*>(a);
  const SalvagedEntry& y = *static_cast<const SalvagedEntry*>(b);
  return entry_order(x.key, x.position, y.key, y.position);
}

int salvage_unreached_compare(const void* a, const void* b) {
  const int32_t x = static_cast<const UnreachedRecord*>(a)->span.position;
  const int32_t y = static_cast<const UnreachedRecord*>(b)->span.position;
  return x < y ? -1 : x > y ? 1 : 0;
}

void salvage_report_close(SalvageReport* report) {
  spill_sort_close(&report->kept);
  spill_sort_close(&report->unreached);
}

int salvage_database(const char* index_path, const char* data_path, const RecordLayout& layout,
                     const SalvageSpill& spill, SalvageReport* out) {
  salvage_report_close(out);
  *out = SalvageReport{};
  spill_sort_begin(&out->kept, sizeof(SalvagedEntry), salvage_entry_compare, spill.beside,
                   spill.memory_bytes);
  spill_sort_begin(&out->unreached, sizeof(UnreachedRecord), salvage_unreached_compare,
                   spill.beside, spill.memory_bytes);
  DataReader index, data;
  if (data_reader_open(&data, data_path) != 1) return -1;
  if (data_reader_open(&index, index_path) != 1) {
    data_reader_close(&data);
    return -1;
  }
  out->index_bytes = index.size;
  out->data_bytes = data.size;
  SpillSort claims, candidates;
  auto finish = [&](int result) {
    spill_sort_close(&claims);
    spill_sort_close(&candidates);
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
  uint16_t best_size = sizes.front();
  if (sizes.size() > 1) {
    // Counted first, so that only the winner's claims are sorted.
    uint32_t best_matched = 0;
    Reading reading;
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (read_leaves(&index, &data, layout, sizes[i], nullptr, nullptr, &reading) != 1) return finish(-1);
      if (i == 0 || reading.matched > best_matched) {
        best_size = sizes[i];
        best_matched = reading.matched;
      }
    }
  }
  spill_sort_begin(&claims, sizeof(Claim), compare_claims, spill.beside, spill.memory_bytes);
  spill_sort_begin(&candidates, sizeof(LeafSummary), compare_leaf_summaries, spill.beside,
                   spill.memory_bytes);
  Reading best;
  const int read = read_leaves(&index, &data, layout, best_size, &claims, &candidates, &best);
  if (read != 1) return finish(read);
  out->node_size = best.node_size;
  out->blocks = best.blocks;
  out->leaves = best.leaves;
  out->entries_read = best.entries_read;
  out->entries_unmatched = best.entries_read - best.matched;

  // One entry per record; the leaves that hold a second one are not intact.
  std::vector<bool> leaf_spoilt(best.leaves, false);
  const int settled = settle_claims(
      &claims, layout,
      [out](const Claim& claim) {
        SalvagedEntry kept{};
        std::memcpy(kept.key, claim.key, claim.length);
        kept.position = claim.position;
        ++out->kept_count;
        return spill_sort_add(&out->kept, &kept);
      },
      [&](uint32_t leaf, uint32_t kept_leaf) {
        ++out->duplicates;
        leaf_spoilt[leaf] = leaf_spoilt[kept_leaf] = true;
      });
  if (settled != 1) return finish(settled);
  Proof proof;
  const int proven = make_proof(&candidates, leaf_spoilt, header, &out->intact_leaves, &proof);
  spill_sort_close(&candidates);
  if (proven != 1) return finish(proven);

  // The records between the kept ones, from the data file's chain: each
  // stretch between two kept records (and before the first, after the
  // last) is searched in turn, the kept records' positions coming in order
  // from the claims once more.
  int64_t from = 0;
  int searched = 1;
  const int walked = settle_claims(
      &claims, layout,
      [&](const Claim& claim) {
        if (claim.position > from)
          searched = search_stretch(&data, from, claim.position, layout, proof, out);
        from = static_cast<int64_t>(claim.position) + 2 + layout.record_bytes;
        return searched == 1 ? 1 : -1;
      },
      [](uint32_t, uint32_t) {});
  if (searched != 1) return finish(searched);
  if (walked != 1) return finish(walked);
  if (data.size > from) {
    const int last = search_stretch(&data, from, data.size, layout, proof, out);
    if (last != 1) return finish(last);
  }
  return finish(1);
}
