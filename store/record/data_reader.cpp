/*
 * Serves byte ranges of a file from one window of up to 64 KB, refilled from the requested offset
 * when a range is not wholly inside it. The chain walk fetches its two-byte length words through
 * the same window. Opening comes first, since the length it stores bounds later reads.
 */
#include "store/record/data_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint32_t WINDOW_BYTES = 64 * 1024;

}  // namespace

int data_reader_open(DataReader* reader, const char* path) {
  *reader = DataReader{};
  reader->handle = dos_open(path, DOS_READ);
  if (reader->handle < 0) return -1;
  const int32_t size = dos_seek(reader->handle, 0, DOS_SEEK_END);
  if (size < 0) {
    data_reader_close(reader);
    return -1;
  }
  reader->size = size;
  return 1;
}

void data_reader_close(DataReader* reader) {
  if (reader->handle >= 0) dos_close(reader->handle);
  reader->handle = -1;
  reader->window.clear();
}

int data_reader_read(DataReader* reader, int64_t offset, void* out, uint32_t count) {
  if (offset < 0 || offset + count > reader->size) return 0;
  if (count == 0) return 1;
  const int64_t held_end = reader->window_at + static_cast<int64_t>(reader->window.size());
  if (offset < reader->window_at || offset + count > held_end) {
    if (count > WINDOW_BYTES) {
      reader->window.clear();
      return dos_read_all_at(reader->handle, offset, out, count) == 1 ? 1 : -1;
    }
    // Near the end the window shrinks to what is left; the range check above keeps `take` at least
    // `count`.
    const uint32_t take =
        static_cast<uint32_t>(std::min<int64_t>(WINDOW_BYTES, reader->size - offset));
    reader->window.resize(take);
    const int got = dos_read_all_at(reader->handle, offset, reader->window.data(), take);
    if (got != 1) {
      // The resize and read may have spoiled the old bytes while window_at still names their
      // offset, so none may be served.
      reader->window.clear();
      // The length was known at open: a file that ends sooner now was cut
      // meanwhile, which is no state to go on from.
      return -1;
    }
    reader->window_at = offset;
  }
  std::memcpy(out, reader->window.data() + (offset - reader->window_at), count);
  return 1;
}

int data_read_chain(DataReader* reader, int64_t from, int64_t to, RecordChain* chain) {
  chain->records.clear();
  chain->clean = true;
  chain->broken_at = 0;
  int64_t at = from;
  while (at < to) {
    uint8_t word[2];
    const int got = at + 2 <= to ? data_reader_read(reader, at, word, 2) : 0;
    if (got < 0) return -1;
    // A lone last byte or a word past the file's end counts as length -1 and breaks the chain
    // here.
    const int16_t length = got == 1 ? load_s16(word) : -1;
    const RecordSpan span{static_cast<int32_t>(at), length};
    if (length < 0 || span_end(span) > to) {
      chain->clean = false;
      chain->broken_at = at;
      return 1;
    }
    chain->records.push_back(span);
    // Length 24 at 100 leads to 126; length 0 still advances 2, so the loop ends.
    at = span_end(span);
  }
  return 1;
}
