// Writes to a database as the host does beside the suite: through the
// record manager, taking no locks, a change every millisecond or so until
// it has made COUNT of them. MODE is "rewrite" (the first record rewritten
// in place, its length kept), "insert" (a copy of the first record added:
// appended to the data file and entered in the index) or "append" (a copy
// appended to the data file alone).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/index/index.h"
#include "store/record/record.h"
#include "store/record/record_testing.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: host_writer INDEX DATA rewrite|insert|append COUNT\n");
    return 2;
  }
  const char* mode = argv[3];
  const long count = std::atol(argv[4]);
  if (index_init(20, 0) != IX_OK) return 1;
  PositionBlock block{};
  if (record_open(&block, argv[1], argv[2], 1, RECORD_READ_WRITE) != 1) {
    std::fprintf(stderr, "host_writer: cannot open %s and %s\n", argv[1], argv[2]);
    return 1;
  }
  // The host keeps no journal: its writes land in the files as they come.
  record_testing_write_as_host(&block);
  static uint8_t record[32767];
  for (long i = 0; i < count; ++i) {
    KeyBuffer key{};
    int16_t length = sizeof record;
    if (record_call(RM_GET_FIRST, &block, record, &length, &key, 0) != 1) return 1;
    int16_t status = 1;
    if (std::strcmp(mode, "rewrite") == 0) {
      // A byte after the key field's text, so the key stays the record's.
      record[length - 1] = static_cast<uint8_t>(i);
      status = record_call(RM_UPDATE, &block, record, &length, &key, 0);
    } else if (std::strcmp(mode, "insert") == 0) {
      status = record_call(RM_INSERT, &block, record, &length, &key, 0);
    } else {
      status = record_call(RM_APPEND_DATA, &block, record, &length, &key, 0);
    }
    if (status != 1) {
      std::fprintf(stderr, "host_writer: %s failed (status %d)\n", mode, status);
      return 1;
    }
    // Each change on the disk at once, as the host's own writes reach it.
    index_flush(block.index);
    usleep(1000);
  }
  int16_t length = 0;
  KeyBuffer key{};
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  index_terminate();
  return 0;
}
