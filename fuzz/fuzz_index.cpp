// An index file of arbitrary bytes: open it, walk it both ways, search it,
// run the structure check, then insert and delete entries and check again.
// Nothing may crash, hang or touch memory outside its buffers; and an index
// that the check calls sound must still be sound, with the right number of
// entries, after the changes.
//
// The header's check word is set right before the file is opened, so that
// changed header fields reach the tree code instead of stopping at the
// check word (a wrong check word is the unit tests' matter).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "store/index/index.h"

namespace {

// Keys of several lengths, so that small nodes split and merge; some equal
// under the default comparison (letter case folded).
std::string change_key(int i) {
  std::string key = "m" + std::to_string(i % 17);
  if (i % 5 == 0) key += std::string(static_cast<size_t>(i % 23), 'x');
  if (i % 3 == 0) key[0] = 'M';
  return key;
}

int16_t insert(IndexHandle* handle, const std::string& key, int32_t position) {
  return index_insert(handle, reinterpret_cast<const uint8_t*>(key.c_str()),
                      static_cast<uint16_t>(key.size() + 1), position, 1);
}

int16_t remove(IndexHandle* handle, const std::string& key, int32_t position) {
  return index_delete(handle, reinterpret_cast<const uint8_t*>(key.c_str()),
                      static_cast<uint16_t>(key.size() + 1), position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  std::vector<uint8_t> file(data, data + size);
  if (file.size() >= 26) {
    uint16_t check = 0;
    for (int i = 0; i < 12; ++i) check ^= load_u16(&file[2 * i]);
    store_u16(&file[24], check);
  }
  if (!fuzz_write_file("fuzz.idx", file.data(), file.size())) return 0;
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
    static IndexCheckReport before, after;
    bool sound = index_check(handle, &before) == 1;

    // Changes: inserts, then deletes of some of them and of the first entry
    // the file held. Positions above any in the file keep the new entries
    // apart from the old ones.
    // Only where every key fits a node several times over is a refused
    // change a fault; in smaller nodes refusing is a fair answer.
    bool roomy = size >= 2 && load_u16(file.data()) >= 128;
    long expected = static_cast<long>(before.entries);
    const int inserts = 40;
    bool inserted[inserts] = {};
    for (int i = 0; i < inserts; ++i) {
      inserted[i] = insert(handle, change_key(i), 0x40000000 + i) == IX_OK;
      if (inserted[i]) ++expected;
      else if (sound && roomy && index_error != IXE_DUPLICATE_ENTRY) std::abort();
    }
    for (int i = 0; i < inserts; i += 2) {
      if (!inserted[i]) continue;
      if (remove(handle, change_key(i), 0x40000000 + i) == IX_OK) --expected;
      else if (sound) std::abort();  // the entry was just put there
    }
    int32_t first_position = 0;
    if (index_first(handle, &first_position) == IX_OK) {
      uint8_t first_key[512];
      int16_t got = index_current_key(handle, first_key, static_cast<int16_t>(sizeof first_key - 1));
      if (got == IX_OK) {
        first_key[sizeof first_key - 1] = 0;
        // The stored key of the record manager ends in its zero byte.
        size_t length = strnlen(reinterpret_cast<char*>(first_key), sizeof first_key - 1) + 1;
        if (index_delete(handle, first_key, static_cast<uint16_t>(length), first_position) ==
            IX_OK)
          --expected;
      }
    }
    int16_t checked = index_check(handle, &after);
    if (sound && (checked != 1 || static_cast<long>(after.entries) != expected)) std::abort();
    index_close(handle);
  }
  index_terminate();
  return 0;
}
