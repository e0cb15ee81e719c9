// The record manager: one call, by operation code, over a data file of
// length-prefixed records and its index. The caller's key buffer is the
// cursor: every step to a neighbouring record first finds exactly that index
// entry (key text and record position) again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/index/index.h"

// Caller-owned state of one open data file and index pair.
struct PositionBlock {
  IndexHandle* index;    // null when opening or creating the index failed
  int16_t data_handle;   // -1 when the data file is not open
  int16_t duplicates;    // the key number given at open or create
};

constexpr int KEY_TEXT_BYTES = 32;  // NUL-terminated, at most 31 characters

struct KeyBuffer {
  int32_t record_position;  // offset of the record's length word
  int16_t record_length;
  char key_text[KEY_TEXT_BYTES];
};

enum RecordOp : uint16_t {
  RM_OPEN = 0,
  RM_CLOSE = 1,
  RM_INSERT = 2,
  RM_UPDATE = 3,
  RM_DELETE = 4,
  RM_GET_EQUAL = 5,
  RM_GET_NEXT = 6,
  RM_GET_PREVIOUS = 7,
  RM_GET_GREATER = 8,
  RM_GET_GREATER_OR_EQUAL = 9,
  RM_GET_LESS = 10,
  RM_GET_LESS_OR_EQUAL = 11,
  RM_GET_FIRST = 12,
  RM_GET_LAST = 13,
  RM_GET_ENTRY = 15,
  RM_GET_DIRECT = 16,
  RM_APPEND_DATA = 17,
  RM_CREATE = 21,
};

// Status -4: writing an appended record failed (the others as the index).
constexpr int16_t RM_APPEND_FAILED = -4;

// For RM_OPEN and RM_CREATE, `data` carries the index path and `key` the data
// path (both NUL-terminated), and key_number becomes the duplicates flag.
// For the other codes `data` is the record buffer and *data_length its size
// on input to a read (a read never stores more) or the record's length on
// input to RM_INSERT, RM_UPDATE and RM_APPEND_DATA; `key` is a KeyBuffer.
//
// Reads: a read never stores more than the buffer's size. A stored record
// longer than the buffer delivers its first *data_length bytes with status
// 1; key.record_length then holds the stored length and *data_length the
// bytes delivered (so a caller can tell the record was cut). A stored length
// of 0 or below (empty or damaged record), or a record cut short by the end
// of the file, is a failed read: -1 with *data_length 0.
// Refused with -1 before anything is touched: a key text with no terminator
// in its 32 bytes (for the codes that use the key text), a negative record
// length to write, a null key buffer or data length.
// RM_GET_GREATER returns -1 when the index fails while identical keys are
// skipped, with the key buffer as the caller passed it.
// RM_CLOSE forgets the index handle and the data file handle (null and -1),
// so closing the same position block again closes nothing else.
// RM_UPDATE in place leaves the new length in key.record_length.
// RM_DELETE sets *data_length 0 when no record follows the removed one.
int16_t record_call(uint16_t op, PositionBlock* block, void* data, int16_t* data_length,
                    void* key, int16_t key_number);

// A walk's guard against a damaged index: the last entry a walk read, so
// that each further entry can be proved to follow it in index order (key
// text as the index compares it, then record position). An index whose
// entries lead back or round in a circle fails the proof, so no walk can run
// on for ever.
struct RecordWalk {
  bool started;
  char key_text[KEY_TEXT_BYTES + 1];
  int32_t record_position;
};
// True when the key buffer's entry follows the walk's last one (always for
// the first); it then becomes the last one. False leaves the walk as it was.
bool record_walk_advance(RecordWalk* walk, const KeyBuffer& key);

// What a program that reads a database does first: starts the index library
// with `buffer_count` buffers and opens the pair (key number 1, duplicates
// allowed). On failure it tells the operator on standard error in one line,
// "<program>: <file>: <reason>" (the index refused with the library's
// error, or which file could not be opened and why), leaves nothing open,
// stops the library and returns false.
bool record_open_database(PositionBlock* block, int16_t buffer_count, const char* index_path,
                          const char* data_path, const char* program);
