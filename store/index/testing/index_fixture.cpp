// Lays out index files straight from the format: header fields at offsets
// 0..25 with the check word, nodes with a 16-byte header, their entry arrays
// and their key areas packed at the block's end. Deliberately independent of
// the library's own code, so a fault there cannot hide in the fixture.
#include "store/index/testing/index_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <stdlib.h>

namespace {

// Fills the first four bytes of a leaf, where a branch holds the block number of its first child.
// Block numbers count up from 1, so a small test tree never gives a branch this value.
constexpr uint32_t LEAF_CHILD0 = 0xFFFFFFFFu;

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Compares folded bytes as unsigned values, so 0x80 sorts after 'z'. When the common part is equal
// the shorter key comes first: "ab" < "ABC". Zero means same length and same folded bytes, which
// is what lets lay_node share one copy.
int fold_compare(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const uint8_t x = fold(static_cast<uint8_t>(a[i])), y = fold(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Writes one node at `base`; returns an empty string or why it does not fit.
std::string lay_node(std::vector<uint8_t>& bytes, size_t base, uint16_t node_size, bool leaf,
                     uint32_t child0, uint32_t prev, uint32_t next,
                     const std::vector<FixtureEntry>& entries,
                     const std::vector<uint32_t>& children, bool share) {
  // An entry is key offset (2), key length (2) and record (4); a branch entry adds the child's
  // block (4).
  const size_t entry_bytes = leaf ? 8 : 12;
  // Own key bytes per entry (0 when sharing the previous entry's copy).
  std::vector<bool> shares(entries.size(), false);
  size_t key_bytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Looks only at the entry just before, so equal keys must stand together to share. Spelling
    // may differ: "AB" after "ab" points at the bytes "ab" and its own are not stored.
    shares[i] = share && i > 0 && fold_compare(entries[i].key, entries[i - 1].key) == 0;
    if (!shares[i]) key_bytes += entries[i].key.size();
  }
  // Must come before the subtraction below, which would wrap for oversized keys and send the
  // writes outside the node. An exact fit is allowed. Two leaf entries with 3-byte keys need 16 +
  // 16 + 6 = 38 bytes.
  if (16 + entries.size() * entry_bytes + key_bytes > node_size)
    return "node at offset " + std::to_string(base) + " overflows";
  const size_t key_start = node_size - key_bytes;
  fixture_put_u32(bytes, base + 0, child0);
  fixture_put_u32(bytes, base + 4, prev);
  fixture_put_u32(bytes, base + 8, next);
  fixture_put_u16(bytes, base + 12, static_cast<uint16_t>(entries.size()));
  fixture_put_u16(bytes, base + 14, static_cast<uint16_t>(key_start));
  // `running` is the next unused key byte, `offset` the copy placed last; a sharing entry leaves
  // both alone. Keys "a", "a", "bc" in a 512-byte node start at 509 and get the offsets 509, 509
  // and 510.
  size_t running = key_start, offset = key_start;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!shares[i]) {
      offset = running;
      std::copy(entries[i].key.begin(), entries[i].key.end(), bytes.begin() + base + offset);
      running += entries[i].key.size();
    }
    const size_t e = base + 16 + i * entry_bytes;
    fixture_put_u16(bytes, e + 0, static_cast<uint16_t>(offset));
    fixture_put_u16(bytes, e + 2, static_cast<uint16_t>(entries[i].key.size()));
    fixture_put_u32(bytes, e + 4, static_cast<uint32_t>(entries[i].record));
    if (!leaf) fixture_put_u32(bytes, e + 8, children[i]);
  }
  return "";
}

}  // namespace

// Block 0 is the header, padded to a full node size, so block 3 of a file with 512-byte nodes
// starts at 1536.
size_t fixture_block_offset(uint16_t node_size, uint32_t block) {
  return static_cast<size_t>(node_size) * block;
}

size_t fixture_entry_offset(uint16_t node_size, uint32_t block, int slot, bool leaf) {
  return fixture_block_offset(node_size, block) + 16 + static_cast<size_t>(slot) * (leaf ? 8 : 12);
}

// The stored offset counts from the node's start, hence the added block offset. Slots that share
// key bytes give the same result, so patching one key changes the others too.
size_t fixture_key_offset(const std::vector<uint8_t>& bytes, uint16_t node_size, uint32_t block,
                          int slot, bool leaf) {
  return fixture_block_offset(node_size, block) +
         fixture_get_u16(bytes, fixture_entry_offset(node_size, block, slot, leaf));
}

// Low byte first: 0x1234 becomes 34 12. at() throws std::out_of_range past the end, so a patch
// cannot grow the image or write outside it.
void fixture_put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void fixture_put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  fixture_put_u16(bytes, offset, static_cast<uint16_t>(value));
  fixture_put_u16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t fixture_get_u16(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

uint32_t fixture_get_u32(const std::vector<uint8_t>& bytes, size_t offset) {
  return fixture_get_u16(bytes, offset) |
         (static_cast<uint32_t>(fixture_get_u16(bytes, offset + 2)) << 16);
}

// XORs the twelve 16-bit words at offsets 0 to 22 and stores the result at 24; the old check word
// does not enter the sum.
void fixture_seal_header(std::vector<uint8_t>& bytes) {
  uint16_t word = 0;
  for (size_t offset = 0; offset < 24; offset += 2) word ^= fixture_get_u16(bytes, offset);
  fixture_put_u16(bytes, 24, word);
}

FixtureImage fixture_build(const FixtureTree& tree) {
  FixtureImage image;
  const uint16_t node_size = tree.node_size;
  // The header fields and the check word take bytes 0 to 25 of block 0, which is only node_size
  // long.
  if (node_size < 26) {
    image.error = "node size below 26";
    return image;
  }
  // Block numbers, root first.
  uint32_t next_block = 1;
  // All blocks are numbered before any node is written, because a node names its children and its
  // right neighbour. Levels of one and two nodes plus two free blocks give root 1, leaves 2 and 3,
  // free blocks 4 and 5, and an image of six blocks.
  for (const auto& level : tree.levels) {
    image.blocks.emplace_back();
    for (size_t i = 0; i < level.size(); ++i) image.blocks.back().push_back(next_block++);
  }
  for (int i = 0; i < tree.free_blocks; ++i) image.free_chain.push_back(next_block++);
  const uint32_t last_block = next_block - 1;
  image.bytes.assign(fixture_block_offset(node_size, last_block + 1), 0);

  for (size_t l = 0; l < tree.levels.size(); ++l) {
    const auto& level = tree.levels[l];
    const bool leaf = l + 1 == tree.levels.size();
    size_t next_child = 0;  // the next unassigned node of the level below
    for (size_t i = 0; i < level.size(); ++i) {
      const FixtureNode& node = level[i];
      uint32_t child0 = LEAF_CHILD0;
      std::vector<uint32_t> children;
      if (!leaf) {
        const auto& below = image.blocks[l + 1];
        // A branch takes one child more than it has entries. The cursor runs on across the whole
        // level, so with two children already taken a node of two entries needs at least five
        // nodes below.
        if (next_child + node.entries.size() + 1 > below.size()) {
          image.error = "level " + std::to_string(l) + " names more children than level " +
                        std::to_string(l + 1) + " holds";
          return image;
        }
        child0 = below[next_child++];
        for (size_t e = 0; e < node.entries.size(); ++e) children.push_back(below[next_child++]);
      }
      // Zero ends the chain in both directions; it cannot be mistaken for a neighbour, since block
      // 0 is the header.
      const uint32_t prev = i == 0 ? 0 : image.blocks[l][i - 1];
      const uint32_t next = i + 1 == level.size() ? 0 : image.blocks[l][i + 1];
      const std::string why =
          lay_node(image.bytes, fixture_block_offset(node_size, image.blocks[l][i]), node_size, leaf,
                   child0, prev, next, node.entries, children, tree.share_equal_keys);
      if (!why.empty()) {
        image.error = why;
        return image;
      }
    }
    // Leftover nodes would be linked to their neighbours yet unreachable from the root.
    if (!leaf && next_child != image.blocks[l + 1].size()) {
      image.error = "level " + std::to_string(l + 1) + " has nodes no parent names";
      return image;
    }
  }
  // A free block keeps the link to the next one at offset 4, where a node has prev, and 0 ends the
  // chain. Its key start equals the node size, meaning no key bytes; its count stays 0 from the
  // initial fill.
  for (size_t i = 0; i < image.free_chain.size(); ++i) {
    const size_t base = fixture_block_offset(node_size, image.free_chain[i]);
    fixture_put_u32(image.bytes, base + 4,
                    i + 1 < image.free_chain.size() ? image.free_chain[i + 1] : 0);
    fixture_put_u16(image.bytes, base + 14, node_size);
  }

  fixture_put_u16(image.bytes, 0, node_size);
  // Without levels the root, first leaf and last leaf fields stay 0. In a one-level tree all three
  // name block 1.
  if (!tree.levels.empty()) {
    fixture_put_u32(image.bytes, 2, image.blocks.front().front());
    fixture_put_u32(image.bytes, 10, image.blocks.back().front());
    fixture_put_u32(image.bytes, 14, image.blocks.back().back());
  }
  fixture_put_u32(image.bytes, 6, last_block);
  fixture_put_u32(image.bytes, 18, image.free_chain.empty() ? 0 : image.free_chain.front());
  fixture_put_u16(image.bytes, 22, static_cast<uint16_t>(tree.levels.size()));
  // Comes last because the check word covers every header field written above.
  fixture_seal_header(image.bytes);
  return image;
}

// Adds the zero as a char, so it counts in size(): "ab" gives a 3-byte key.
std::string fixture_text_key(const char* text) { return std::string(text) + '\0'; }

void fixture_sort(std::vector<FixtureEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const FixtureEntry& a, const FixtureEntry& b) {
    const int r = fold_compare(a.key, b.key);
    return r != 0 ? r < 0 : a.record < b.record;
  });
}

FixtureTree fixture_tree_from_entries(uint16_t node_size, std::vector<FixtureEntry> entries,
                                      int per_leaf, int fanout) {
  fixture_sort(entries);
  FixtureTree tree;
  tree.node_size = node_size;
  if (entries.empty()) return tree;
  // Each level as nodes plus the smallest entry under each node.
  std::vector<FixtureNode> level;
  // Runs parallel to `level`: smallest[i] is the lowest entry anywhere under level[i].
  std::vector<FixtureEntry> smallest;
  for (size_t i = 0; i < entries.size(); i += per_leaf) {
    FixtureNode leaf;
    leaf.entries.assign(entries.begin() + i,
                        entries.begin() + std::min(entries.size(), i + per_leaf));
    smallest.push_back(leaf.entries.front());
    level.push_back(leaf);
  }
  std::vector<std::vector<FixtureNode>> bottom_up{level};
  // Each round divides the node count by fanout, rounding up: five leaves with fanout 2 give 3, 2,
  // then 1 node. A fanout of 1 would never shrink the level, and the loop would not end.
  while (level.size() > 1) {
    std::vector<FixtureNode> upper;
    std::vector<FixtureEntry> upper_smallest;
    for (size_t i = 0; i < level.size(); i += fanout) {
      FixtureNode branch;
      const size_t end = std::min(level.size(), i + fanout);
      // Starts at the second child, as the first becomes child0 and has no separator here. Its
      // smallest entry goes up instead and may separate at a higher level. A group of one child
      // gives a branch without entries.
      for (size_t c = i + 1; c < end; ++c) branch.entries.push_back(smallest[c]);
      upper_smallest.push_back(smallest[i]);
      upper.push_back(branch);
    }
    level = upper;
    smallest = upper_smallest;
    bottom_up.push_back(level);
  }
  // Levels were built leaf first, but FixtureTree wants the root first. Order within a level
  // stays, so fixture_build hands each branch the very children its separators came from.
  tree.levels.assign(bottom_up.rbegin(), bottom_up.rend());
  return tree;
}

FixtureImage fixture_lay_out_database(
    const std::string& name,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& records, int per_leaf,
    int fanout) {
  std::vector<uint8_t> data;
  std::vector<FixtureEntry> entries;
  for (const auto& [key_text, bytes] : records) {
    // The position is taken before the length is appended, so it points at the length bytes. After
    // a first record of 3 bytes at 0, the second is at 5.
    entries.push_back({fixture_text_key(key_text.c_str()), static_cast<int32_t>(data.size())});
    data.push_back(static_cast<uint8_t>(bytes.size()));
    data.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  FixtureImage image = fixture_build(fixture_tree_from_entries(512, entries, per_leaf, fanout));
  // Short-circuiting means nothing is written for a failed layout, and the index is not tried when
  // the data file fails.
  if (image.error.empty() && (!fixture_write_file(name + ".dat", data) ||
                              !fixture_write_file(name + ".idx", image.bytes)))
    image.error = "the files of " + name + " cannot be written";
  return image;
}

bool fixture_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// An empty file gives the same empty vector as one that cannot be opened.
std::vector<uint8_t> fixture_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fixture_temp_path(const std::string& name) {
  static std::string directory;
  // The directory is made on the first call and kept, so a name maps to the same path throughout
  // the process. If mkdtemp fails the bare name is returned, relative to the working directory,
  // and the next call tries again.
  if (directory.empty()) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") +
                          "/index_fixture_XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) return name;
    directory = buffer.data();
  }
  return directory + "/" + name;
}
