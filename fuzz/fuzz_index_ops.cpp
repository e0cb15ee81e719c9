// Insertions, deletions, searches and reopenings on a fresh index, run
// against a model (an ordered set of the same entries). After the run the
// index must hold exactly the model's entries, in order, and pass the
// structure check; a search must land where the model says.
//
// Input: the first byte picks the node size; then each operation takes two
// bytes, the kind and an argument.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "store/index/index.h"

namespace {

const int16_t NODE_SIZES[] = {64, 100, 160, 256, 512};

// Keys as the record manager stores them: text plus its zero byte. The
// model keeps them folded (A-Z to a-z) as the default comparison sees them;
// the texts here hold no other letters that fold.
std::string key_text(uint8_t argument, size_t longest) {
  static const char LETTERS[] = "abcdeABCDE";
  std::string key(1 + argument % longest, 'a');
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = LETTERS[(argument / 7 + i * 3) % 10];
  return key;
}

std::string folded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Folded key with its zero byte compares as the default comparison does:
// bytes unsigned, then the shorter first.
struct Entry {
  std::string key;  // folded
  int32_t position;
  bool operator<(const Entry& other) const {
    std::string a = key + '\0', b = other.key + '\0';
    int order = a.compare(b);
    if (order != 0) return order < 0;
    return position < other.position;
  }
};

bool same_key(const uint8_t* stored, const std::string& key) {
  return folded(std::string(reinterpret_cast<const char*>(stored))) == key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  if (size < 1) return 0;
  int16_t node_size = NODE_SIZES[data[0] % 5];
  // A branch node of the smallest size still takes two entries of the
  // longest key.
  size_t longest = node_size >= 160 ? 30 : (node_size >= 100 ? 20 : 10);
  if (index_init(8, 0) != IX_OK) return 0;
  IndexHandle* handle = index_create("ops.idx", nullptr, node_size);
  if (handle == nullptr) std::abort();

  std::set<Entry> model;
  int32_t next_position = 1;
  for (size_t at = 1; at + 1 < size && handle != nullptr; at += 2) {
    uint8_t kind = data[at] % 8;
    uint8_t argument = data[at + 1];
    std::string text = key_text(argument, longest);
    const uint8_t* key = reinterpret_cast<const uint8_t*>(text.c_str());
    uint16_t length = static_cast<uint16_t>(text.size() + 1);
    switch (kind) {
      case 0:
      case 1:
      case 2: {  // insert a new entry
        int32_t position = next_position++ * 16;
        if (index_insert(handle, key, length, position, 1) != IX_OK) std::abort();
        model.insert({folded(text), position});
        break;
      }
      case 3:
      case 4: {  // delete an existing entry, chosen by the argument
        if (model.empty()) break;
        auto it = model.begin();
        std::advance(it, argument % model.size());
        std::string stored = it->key;
        if (index_delete(handle, reinterpret_cast<const uint8_t*>(stored.c_str()),
                         static_cast<uint16_t>(stored.size() + 1), it->position) != IX_OK)
          std::abort();
        model.erase(it);
        break;
      }
      case 5: {  // delete an entry that is not there: refused, nothing changes
        if (index_delete(handle, key, length, 8) != IX_ERROR) std::abort();
        break;
      }
      case 6: {  // search: lands on the first entry at or after the key
        int32_t position = 0;
        int16_t status = index_find(handle, key, length, &position);
        auto it = model.lower_bound({folded(text), INT32_MIN});
        if (it == model.end()) {
          if (status != IX_AFTER_LAST) std::abort();
        } else {
          int16_t want = it->key == folded(text) ? IX_FOUND : IX_NOT_FOUND;
          if (status != want || position != it->position) std::abort();
        }
        break;
      }
      case 7: {  // close and open again
        if (index_close(handle) != IX_OK) std::abort();
        handle = index_open("ops.idx", nullptr);
        if (handle == nullptr) std::abort();
        break;
      }
    }
  }

  // The whole index against the model, forwards.
  int32_t position = 0;
  int16_t status = index_first(handle, &position);
  for (const Entry& entry : model) {
    if (status != IX_OK || position != entry.position) std::abort();
    uint8_t stored[64] = {};
    if (index_current_key(handle, stored, sizeof stored - 1) != IX_OK) std::abort();
    if (!same_key(stored, entry.key)) std::abort();
    status = index_next(handle, &position);
  }
  if (status != IX_AFTER_LAST) std::abort();
  // And backwards.
  status = index_last(handle, &position);
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    if (status != IX_OK || position != it->position) std::abort();
    status = index_prev(handle, &position);
  }
  static IndexCheckReport report;
  if (index_check(handle, &report) != 1 || report.entries != model.size()) std::abort();
  if (index_close(handle) != IX_OK) std::abort();
  if (index_terminate() != IX_OK) std::abort();
  return 0;
}
