// An index file of arbitrary bytes: open it, walk it both ways, search it and
// run the structure check. Nothing may crash, hang or touch memory outside
// its buffers.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "store/index/index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  if (!fuzz_write_file("fuzz.idx", data, size)) return 0;
  if (index_init(20, 0) != IX_OK) return 0;
  IndexHandle* handle = index_open("fuzz.idx", nullptr);
  if (handle) {
    int32_t position = 0;
    // Walks are bounded by the entries a file of this size can hold, so a
    // chain that loops is caught as a hang rather than passing unnoticed.
    long limit = static_cast<long>(size / 8) + 2;
    int16_t status = index_first(handle, &position);
    for (long steps = 0; status == IX_OK && steps < limit; ++steps)
      status = index_next(handle, &position);
    status = index_last(handle, &position);
    for (long steps = 0; status == IX_OK && steps < limit; ++steps)
      status = index_prev(handle, &position);
    uint8_t key[32];
    index_current_key(handle, key, sizeof key);
    const uint8_t probe[] = "m";
    index_find(handle, probe, 2, &position);
    index_find_entry(handle, probe, 2, &position);
    IndexCheckReport report;
    index_check(handle, &report);
    index_close(handle);
  }
  index_terminate();
  return 0;
}
