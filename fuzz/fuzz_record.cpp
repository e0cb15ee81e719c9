// record_call reads, then writes, over an index file and a data file of
// arbitrary bytes.
// The first two input bytes say where the index ends and the data begins.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "records/records.h"
#include "store/record/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  if (size < 2) return 0;
  size_t split = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) % (size - 1);
  data += 2;
  size -= 2;
  if (!fuzz_write_file("fuzz.idx", data, split)) return 0;
  if (!fuzz_write_file("fuzz.dat", data + split, size - split)) return 0;
  if (index_init(20, 0) != IX_OK) return 0;

  PositionBlock block{};
  int16_t length = 0;
  char index_path[] = "fuzz.idx";
  char data_path[] = "fuzz.dat";
  if (record_call(RM_OPEN, &block, index_path, &length, data_path, 1) == 1) {
    static uint8_t record[EM_RECORD_BYTES];  // the largest record of the host
    KeyBuffer key{};
    long limit = static_cast<long>(split / 8) + 2;
    length = sizeof record;
    int16_t status = record_call(RM_GET_FIRST, &block, record, &length, &key, 0);
    for (long steps = 0; status == 1 && steps < limit; ++steps) {
      length = sizeof record;
      status = record_call(RM_GET_NEXT, &block, record, &length, &key, 0);
    }
    const uint16_t probes[] = {RM_GET_LAST, RM_GET_PREVIOUS, RM_GET_EQUAL, RM_GET_GREATER,
                               RM_GET_GREATER_OR_EQUAL, RM_GET_LESS, RM_GET_LESS_OR_EQUAL,
                               RM_GET_ENTRY, RM_GET_DIRECT};
    for (uint16_t op : probes) {
      length = sizeof record;
      record_call(op, &block, record, &length, &key, 0);
    }
    // Writes over the same files, as acctinfo's reset and the host do: an
    // insert, an update in place and one that moves the record, a delete.
    KeyBuffer fresh{};
    std::memcpy(fresh.key_text, "fuzz key", 9);
    std::memset(record, 'r', 64);
    length = 64;
    record_call(RM_INSERT, &block, record, &length, &fresh, 0);
    length = sizeof record;
    if (record_call(RM_GET_FIRST, &block, record, &length, &key, 0) == 1) {
      int16_t shorter = length > 1 ? static_cast<int16_t>(length / 2) : length;
      record_call(RM_UPDATE, &block, record, &shorter, &key, 0);
      int16_t longer = 200;
      record_call(RM_UPDATE, &block, record, &longer, &key, 0);
      length = sizeof record;
      record_call(RM_DELETE, &block, record, &length, &key, 0);
    }
  }
  KeyBuffer close_key{};
  record_call(RM_CLOSE, &block, nullptr, &length, &close_key, 0);
  index_terminate();
  return 0;
}
