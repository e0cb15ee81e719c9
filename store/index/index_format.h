// The index file's bytes, as the host writes them and as any program that
// reads an index without the library (salvage, a pair's fingerprint) must
// take them. Block 0 is the header; every other block is a node: a 16-byte
// node header (child0, prev, next, count, key start), then its entries,
// and its key bytes packed at the end of the block in entry order. A
// leaf's child0 is all ones and its entries are 8 bytes (key offset, key
// length, record position); a branch's entries have a child block after
// those. All integers are little-endian (platform.h's load_ and store_
// helpers).
#pragma once

#include <cstdint>

constexpr uint32_t LEAF_MARK = 0xFFFFFFFFu;  // child0 of a leaf
constexpr int NODE_HEADER_BYTES = 16;
constexpr int LEAF_ENTRY_BYTES = 8;
constexpr int BRANCH_ENTRY_BYTES = 12;
constexpr int HEADER_BYTES_USED = 26;  // of block 0; the rest of it is not read
constexpr int16_t MIN_NODE_SIZE = 38;
// The node size of an index made without one named (index_create's 0).
constexpr int16_t DEFAULT_NODE_SIZE = 512;

// Header block offsets.
enum HeaderOffset {
  HDR_NODE_SIZE = 0, HDR_ROOT = 2, HDR_LAST_BLOCK = 6, HDR_FIRST_LEAF = 10,
  HDR_LAST_LEAF = 14, HDR_FREE_HEAD = 18, HDR_HEIGHT = 22, HDR_CHECK_WORD = 24,
};
// Node block offsets.
enum NodeOffset {
  NODE_CHILD0 = 0, NODE_PREV = 4, NODE_NEXT = 8, NODE_COUNT = 12, NODE_KEY_START = 14,
};
// Offsets within an entry.
enum EntryOffset { ENTRY_KEY_OFFSET = 0, ENTRY_KEY_LENGTH = 2, ENTRY_RECORD = 4, ENTRY_CHILD = 8 };

// Exclusive-or of the twelve 16-bit words at offsets 0 to 22: what a sound
// header holds at HDR_CHECK_WORD.
uint16_t header_check_word(const uint8_t* block0);
