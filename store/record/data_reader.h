// A data file of length-prefixed records read as bytes: reads at any
// offset through one window, and the records that lie back to back in a
// stretch of the file. Nothing here writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads a file front to back a window at a time, so that reads at rising
// offsets (the records an index names, sorted by position) cost one
// transfer per window instead of one per record.
struct DataReader {
  int handle = -1;
  int64_t size = 0;                   // the file's length when opened
  int64_t window_at = 0;              // offset of window[0]
  std::vector<uint8_t> window;        // bytes held, from window_at
};

// Opens `path` for reading and learns its length. 1, or -1 with the reason
// in dos_error_text and nothing open.
int data_reader_open(DataReader* reader, const char* path);
void data_reader_close(DataReader* reader);
// Copies `count` bytes at `offset` into `out`. 1 when all were read; 0 when
// the file ends before them (nothing is then promised of `out`); -1 when a
// read failed (dos_error_text says why). A read that the file system cuts
// short is taken up again, never taken for the end of the file.
int data_reader_read(DataReader* reader, int64_t offset, void* out, uint32_t count);

// The bytes a record takes in its file: its length word and its data.
struct RecordSpan {
  int32_t position;
  int16_t length;  // the stored length
};
inline int64_t span_end(const RecordSpan& span) {
  return static_cast<int64_t>(span.position) + 2 + (span.length > 0 ? span.length : 0);
}

// The records lying back to back in bytes `from` to `to` (exclusive) of a
// data file, read from their length words. `clean` is true when they cover
// the stretch exactly; otherwise the chain ran into a length that is
// negative or reaches past `to`, at `broken_at`, and `records` holds the
// ones before it.
struct RecordChain {
  std::vector<RecordSpan> records;
  bool clean = true;
  int64_t broken_at = 0;
};
// 1, or -1 when a read failed.
int data_read_chain(DataReader* reader, int64_t from, int64_t to, RecordChain* chain);
