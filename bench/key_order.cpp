// Writes a copy of a database whose data file holds the records in index
// order, as a compacted or freshly imported database does, so that the
// programs can be timed on both layouts of the same records; with a seed,
// in an order shuffled by it instead, as a board whose records came in no
// order of their keys holds them.
//
//   bench_key_order NAME DIR [SEED]   (reads NAME.idx / NAME.dat, writes DIR/NAME.idx / DIR/NAME.dat)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "store/record/record.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench_key_order NAME DIR [SEED]\n");
    return 2;
  }
  const std::string name = argv[1];
  const std::string from_index = name + ".idx", from_data = name + ".dat";
  const std::string to_index = std::string(argv[2]) + "/" + name + ".idx";
  const std::string to_data = std::string(argv[2]) + "/" + name + ".dat";
  if (index_init(40, 0) != IX_OK) return 1;
  PositionBlock from{}, to{};
  if (record_open(&from, from_index.c_str(), from_data.c_str(), 1, RECORD_READ_ONLY) != 1) {
    std::fprintf(stderr, "bench_key_order: cannot open %s / %s\n", from_index.c_str(),
                 from_data.c_str());
    return 1;
  }
  int16_t length = 0;
  if (record_call(RM_CREATE, &to, const_cast<char*>(to_index.c_str()), &length,
                  const_cast<char*>(to_data.c_str()), 1) != 1 ||
      !record_collect_appends(&to)) {
    std::fprintf(stderr, "bench_key_order: cannot create %s / %s\n", to_index.c_str(),
                 to_data.c_str());
    return 1;
  }
  std::vector<uint8_t> record(32767);
  KeyBuffer key{};
  length = static_cast<int16_t>(record.size());
  std::vector<KeyBuffer> entries;
  int16_t status = record_call(RM_GET_FIRST, &from, nullptr, &length, &key, 0);
  while (status == 1) {
    entries.push_back(key);
    length = 0;
    status = record_call(RM_GET_NEXT, &from, nullptr, &length, &key, 0);
  }
  if (status != IX_AFTER_LAST) {
    std::fprintf(stderr, "bench_key_order: the walk stopped with status %d\n", status);
    return 1;
  }
  if (argc == 4) {
    // Shuffled, but records of equal keys keep their order among
    // themselves (the index orders them by position), so that every
    // program lists the records as on the other layouts.
    std::vector<size_t> slot(entries.size());
    for (size_t i = 0; i < slot.size(); ++i) slot[i] = i;
    std::mt19937_64 shuffle(std::strtoull(argv[3], nullptr, 10));
    std::shuffle(slot.begin(), slot.end(), shuffle);
    auto same_key = [&](size_t a, size_t b) {
      const char* ka = entries[a].key_text;
      const char* kb = entries[b].key_text;
      return default_key_compare(reinterpret_cast<const uint8_t*>(ka),
                                 static_cast<uint16_t>(std::strlen(ka) + 1),
                                 reinterpret_cast<const uint8_t*>(kb),
                                 static_cast<uint16_t>(std::strlen(kb) + 1)) == 0;
    };
    for (size_t from = 0; from < entries.size();) {
      size_t to = from + 1;
      while (to < entries.size() && same_key(from, to)) ++to;
      std::sort(slot.begin() + static_cast<long>(from), slot.begin() + static_cast<long>(to));
      from = to;
    }
    std::vector<KeyBuffer> shuffled(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) shuffled[slot[i]] = entries[i];
    entries.swap(shuffled);
  }
  long copied = 0;
  for (KeyBuffer entry : entries) {
    length = static_cast<int16_t>(record.size());
    if (record_call(RM_GET_DIRECT, &from, record.data(), &length, &entry, 0) != 1 ||
        record_call(RM_INSERT, &to, record.data(), &length, &entry, 1) != 1) {
      std::fprintf(stderr, "bench_key_order: cannot copy record %ld\n", copied + 1);
      return 1;
    }
    ++copied;
  }
  if (record_flush_appends(&to) != 1 || index_flush(to.index) != 1) {
    std::fprintf(stderr, "bench_key_order: cannot write %s / %s\n", to_index.c_str(),
                 to_data.c_str());
    return 1;
  }
  const bool closed = record_call(RM_CLOSE, &to, nullptr, &length, &key, 0) == 1;
  record_call(RM_CLOSE, &from, nullptr, &length, &key, 0);
  index_terminate();
  return closed ? 0 : 1;
}
