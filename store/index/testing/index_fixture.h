// Test fixtures of index files, laid out byte by byte from the file format
// alone (not by inserting), so that readers can be tested against files
// whose shape is known exactly, and damaged on purpose.
//
// A tree is described level by level, root level first, leaf level last:
//   - a leaf node lists its entries (key bytes, record position) in order;
//   - a branch node lists its separator entries; it has one child more than
//     it has entries (child0, then one per entry), and the children are
//     taken in order from the level below: the first branch node of a level
//     takes the first children, the next one the following ones, and so on.
// Blocks are numbered root first, level by level, left to right (the root is
// block 1); `free_blocks` more blocks follow the tree, chained as the free
// list in order (the first one is the free head). Nodes of one level are
// linked through prev and next. Keys that compare equal under the default
// comparison (A-Z folded, same length) and stand next to each other in a
// node share one copy of their bytes unless share_equal_keys is false.
//
// Example, a two-level tree with two leaves:
//   FixtureTree tree;
//   tree.levels = {{{{{"m", 0}}}},                    // root: one separator
//                  {{{{"a", 10}, {"b", 20}}},         // leaf 1
//                   {{{"m", 0}, {"z", 30}}}}};        // leaf 2
//   FixtureImage image = fixture_build(tree);  // image.error empty when built
//   fixture_write_file("t.idx", image.bytes);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FixtureEntry {
  std::string key;  // raw bytes (may hold zero bytes)
  int32_t record;
};

struct FixtureNode {
  std::vector<FixtureEntry> entries;
};

struct FixtureTree {
  uint16_t node_size = 512;
  std::vector<std::vector<FixtureNode>> levels;  // root level first; empty: an empty index
  int free_blocks = 0;
  bool share_equal_keys = true;
};

struct FixtureImage {
  std::vector<uint8_t> bytes;                  // the whole file
  std::vector<std::vector<uint32_t>> blocks;   // block number of each node, as in levels
  std::vector<uint32_t> free_chain;            // free blocks from the head on
  std::string error;                           // why the tree could not be laid out; empty if built
};

// Lays out header and nodes, computing key areas, links and the check word.
FixtureImage fixture_build(const FixtureTree& tree);

// A record manager's text key: the text and its terminating zero byte.
std::string fixture_text_key(const char* text);

// Orders entries as the index does under the default comparison: key with
// A-Z folded (shorter first when one is a prefix), then record position.
void fixture_sort(std::vector<FixtureEntry>& entries);

// A tree over `entries` (sorted first): leaves of `per_leaf` entries each
// (the last may hold fewer), and branch levels above them of `fanout`
// children per node until one root is left. Each separator is the smallest
// entry under its child, as insertion makes them.
// REQUIRES: per_leaf >= 1, fanout >= 2.
FixtureTree fixture_tree_from_entries(uint16_t node_size, std::vector<FixtureEntry> entries,
                                      int per_leaf, int fanout);

// A whole database laid out from the formats alone: NAME.dat holds the
// records back to back from offset 0, each a 2-byte little-endian length and
// its bytes; NAME.idx a tree over the records' text keys (fixture_text_key
// of each key text, with the record's position) made by
// fixture_tree_from_entries. Returns the index image, also when it could
// not be laid out (image.error then says why; nothing is written), so that
// a test can damage it and write it again.
FixtureImage fixture_lay_out_database(
    const std::string& name,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& records, int per_leaf,
    int fanout);

// Byte offsets and patching, for damaging an image on purpose.
size_t fixture_block_offset(uint16_t node_size, uint32_t block);
// Offset of entry `slot` of the node at `block` (leaf entries are 8 bytes,
// branch entries 12).
size_t fixture_entry_offset(uint16_t node_size, uint32_t block, int slot, bool leaf);
// Offset in the file of the key bytes of that entry (its key offset field
// read from the image).
size_t fixture_key_offset(const std::vector<uint8_t>& bytes, uint16_t node_size, uint32_t block,
                          int slot, bool leaf);
void fixture_put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void fixture_put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint16_t fixture_get_u16(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t fixture_get_u32(const std::vector<uint8_t>& bytes, size_t offset);
// Recomputes the header's check word after the header was patched.
void fixture_seal_header(std::vector<uint8_t>& bytes);

// Whole-file transfer (test code only). Write gives true on success; read
// gives an empty vector when the file cannot be read.
bool fixture_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> fixture_read_file(const std::string& path);

// A path inside a directory made once per test process under the system's
// temporary directory (removed by nobody: the files are small).
std::string fixture_temp_path(const std::string& name);
