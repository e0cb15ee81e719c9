// The faster paths leave the same bytes and give the same results: one
// workload through the record manager (inserts in scattered order with
// duplicates, updates in place and moving, deletes, walks both ways, keyed
// reads) run with pools of 4, 20 and 256 buffers, each with the cache's
// lookup tables and the file layer's positioned transfers, and once as the
// reference with the plain walk of the recency list and a seek before every
// transfer. Every status, key buffer and record read must agree, and the
// index and data files must be identical byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/cache/cache_testing.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

struct Outcome {
  std::string trace;
  std::string index_bytes;
  std::string data_bytes;
};

void note(std::string& trace, const char* op, int16_t status, const KeyBuffer& key,
          const uint8_t* record, int16_t length) {
  char line[128];
  std::snprintf(line, sizeof line, "%s %d %d %d %.32s ", op, status, key.record_position,
                key.record_length, key.key_text);
  trace += line;
  if (length > 0) trace.append(reinterpret_cast<const char*>(record), static_cast<size_t>(length));
  trace += '\n';
}

Outcome run(const std::string& dir, int16_t buffers, bool reference) {
  file_testing_plain_transfers(reference);
  cache_testing_linear_lookup(reference);
  const std::string index_name = dir + "/same.idx", data_name = dir + "/same.dat";
  std::vector<char> index_path(index_name.begin(), index_name.end());
  std::vector<char> data_path(data_name.begin(), data_name.end());
  index_path.push_back('\0');
  data_path.push_back('\0');
  Outcome out;
  EXPECT_EQ(index_init(buffers, 0), IX_OK);
  PositionBlock block{};
  KeyBuffer key{};
  uint8_t record[200];
  int16_t length = 0;
  EXPECT_EQ(record_call(RM_CREATE, &block, index_path.data(), &length, data_path.data(), 1), 1);

  std::mt19937 random(4242);
  const int inserts = 2500;
  for (int i = 0; i < inserts; ++i) {
    // Mixed case, varied lengths, every ninth key a duplicate of an earlier one.
    const int name = i % 9 == 8 ? static_cast<int>(random() % static_cast<unsigned>(i)) : i;
    std::snprintf(key.key_text, sizeof key.key_text, "%c%0*d", (name % 2) ? 'K' : 'k',
                  4 + name % 7, (name * 7919) % 100003);
    length = static_cast<int16_t>(10 + random() % 150);
    for (int b = 0; b < length; ++b) record[b] = static_cast<uint8_t>('A' + (i + b) % 26);
    note(out.trace, "insert", record_call(RM_INSERT, &block, record, &length, &key, 1), key,
         record, 0);
  }
  // Walk forward: every fourth record updated shorter (in place), every
  // sixth longer (moved), every eleventh deleted.
  length = sizeof record;
  int16_t status = record_call(RM_GET_FIRST, &block, record, &length, &key, 0);
  for (int step = 0; status == 1; ++step) {
    note(out.trace, "next", status, key, record, length);
    if (step % 11 == 10) {
      length = sizeof record;
      status = record_call(RM_DELETE, &block, record, &length, &key, 0);
      note(out.trace, "delete", status, key, record, status == 1 ? length : 0);
      continue;
    }
    if (step % 4 == 3 || step % 6 == 5) {
      length = step % 4 == 3 ? static_cast<int16_t>(key.record_length / 2 + 1)
                             : static_cast<int16_t>(key.record_length + 30);
      if (length > static_cast<int16_t>(sizeof record)) length = sizeof record;
      note(out.trace, "update", record_call(RM_UPDATE, &block, record, &length, &key, 0), key,
           record, 0);
    }
    length = sizeof record;
    status = record_call(RM_GET_NEXT, &block, record, &length, &key, 0);
  }
  note(out.trace, "end", status, key, record, 0);
  // Walk back, then keyed reads.
  length = sizeof record;
  status = record_call(RM_GET_LAST, &block, record, &length, &key, 0);
  while (status == 1) {
    note(out.trace, "prev", status, key, record, length);
    length = sizeof record;
    status = record_call(RM_GET_PREVIOUS, &block, record, &length, &key, 0);
  }
  note(out.trace, "begin", status, key, record, 0);
  for (int i = 0; i < 400; ++i) {
    const int name = static_cast<int>(random() % inserts);
    std::snprintf(key.key_text, sizeof key.key_text, "%c%0*d", (name % 2) ? 'k' : 'K',
                  4 + name % 7, (name * 7919) % 100003);
    length = sizeof record;
    const uint16_t op = i % 3 == 0 ? RM_GET_EQUAL : i % 3 == 1 ? RM_GET_GREATER : RM_GET_LESS;
    status = record_call(op, &block, record, &length, &key, 0);
    note(out.trace, "keyed", status, key, record, status == 1 ? length : 0);
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  EXPECT_EQ(index_terminate(), IX_OK);
  out.index_bytes = read_all(index_name);
  out.data_bytes = read_all(data_name);
  unlink(index_name.c_str());
  unlink(data_name.c_str());
  file_testing_plain_transfers(false);
  cache_testing_linear_lookup(false);
  return out;
}

TEST(SameBytes, EveryPoolAndPathLeavesTheSameFilesAndResults) {
  std::string pattern = testing::TempDir() + "record_same_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const Outcome reference = run(pattern, 20, true);
  ASSERT_GT(reference.index_bytes.size(), 512u * 20);  // a tree larger than the pool
  ASSERT_NE(reference.trace.find("update 1"), std::string::npos);
  ASSERT_NE(reference.trace.find("delete 1"), std::string::npos);
  for (int16_t buffers : {4, 20, 256}) {
    for (bool plain : {true, false}) {
      if (buffers == 20 && plain) continue;  // the reference itself
      SCOPED_TRACE("pool " + std::to_string(buffers) + (plain ? " plain" : " fast"));
      const Outcome outcome = run(pattern, buffers, plain);
      EXPECT_TRUE(outcome.trace == reference.trace);
      EXPECT_TRUE(outcome.index_bytes == reference.index_bytes);
      EXPECT_TRUE(outcome.data_bytes == reference.data_bytes);
    }
  }
  rmdir(pattern.c_str());
}

}  // namespace
