// The data file's faster paths: reads through a read-only block served from
// the chunk cache give exactly what one transfer per record gives, a block
// that writes always reads what the file holds, and collected appends leave
// the same files as appends written one by one, with every failed write
// reported by some call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/index/index.h"
#include "store/index/testing/index_fixture.h"
#include "store/record/record.h"
#include "store/record/record_testing.h"

namespace {

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir_ = std::string(base) + "/data_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    index_path_ = dir_ + "/d.idx";
    data_path_ = dir_ + "/d.dat";
    ASSERT_EQ(index_init(20, 0), IX_OK);
  }
  void TearDown() override {
    record_testing_direct_reads(false);
    file_fault_disarm();
    index_terminate();
    std::filesystem::remove_all(dir_);
  }

  int16_t create(PositionBlock* block) {
    int16_t length = 0;
    return record_call(RM_CREATE, block, index_path_.data(), &length, data_path_.data(), 1);
  }
  int16_t close(PositionBlock* block) {
    int16_t length = 0;
    KeyBuffer key{};
    return record_call(RM_CLOSE, block, nullptr, &length, &key, 0);
  }

  std::string dir_, index_path_, data_path_;
};

struct Step {
  int16_t status;
  int16_t length;
  KeyBuffer key;
  std::string data;
};

// One call with a buffer of `capacity` bytes (filled with a marker first),
// noted with everything it gave back.
Step step(PositionBlock* block, uint16_t op, KeyBuffer key, int16_t capacity) {
  std::vector<uint8_t> buffer(static_cast<size_t>(capacity) + 1, 0xA5);
  int16_t length = capacity;
  Step s;
  s.status = record_call(op, block, buffer.data(), &length, &key, 0);
  s.length = length;
  s.key = key;
  if (length > 0) s.data.assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(length));
  return s;
}

std::string describe(const Step& s) {
  char line[160];
  std::snprintf(line, sizeof line, "status %d length %d at %d stored %d key %.32s ", s.status,
                s.length, s.key.record_position, s.key.record_length, s.key.key_text);
  return line + s.data + "\n";
}

// Records of scattered keys and lengths (some empty, one longer than the
// read buffers), followed by a record whose length word promises more than
// the file holds.
void write_records(const std::string& index_path, const std::string& data_path, int count,
                   std::vector<int32_t>* positions) {
  PositionBlock block{};
  int16_t length = 0;
  ASSERT_EQ(record_call(RM_CREATE, &block, const_cast<char*>(index_path.c_str()), &length,
                        const_cast<char*>(data_path.c_str()), 1),
            1);
  std::mt19937 random(77);
  std::vector<uint8_t> record(700);
  for (int i = 0; i < count; ++i) {
    KeyBuffer key{};
    std::snprintf(key.key_text, sizeof key.key_text, "k%06u", static_cast<unsigned>(random() % 100000));
    length = i % 97 == 5 ? 0 : i % 101 == 7 ? 650 : static_cast<int16_t>(1 + random() % 180);
    for (int b = 0; b < length; ++b) record[static_cast<size_t>(b)] = static_cast<uint8_t>(i + b);
    ASSERT_EQ(record_call(RM_INSERT, &block, record.data(), &length, &key, 1), 1);
    positions->push_back(key.record_position);
  }
  KeyBuffer key{};
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  // A record cut short by the end of the file.
  std::ofstream(data_path, std::ios::binary | std::ios::app) << std::string("\x64\x00tenbytes..", 12);
}

// Every kind of read a reader makes, through a read-only block: walks both
// ways, keyed reads, and direct reads in the file's order and out of it, at
// records, inside them, at the cut record and beyond the end.
std::string read_trace(const std::string& index_path, const std::string& data_path,
                       const std::vector<int32_t>& positions) {
  std::string trace;
  PositionBlock block{};
  if (record_open(&block, index_path.c_str(), data_path.c_str(), 1, RECORD_READ_ONLY) != 1)
    return "cannot open";
  for (int16_t capacity : {256, 40, 0}) {
    Step s = step(&block, RM_GET_FIRST, KeyBuffer{}, capacity);
    while (s.status == 1) {
      trace += describe(s);
      s = step(&block, RM_GET_NEXT, s.key, capacity);
    }
    trace += describe(s);
  }
  Step s = step(&block, RM_GET_LAST, KeyBuffer{}, 256);
  while (s.status == 1) {
    trace += describe(s);
    s = step(&block, RM_GET_PREVIOUS, s.key, 256);
  }
  std::vector<int32_t> sorted = positions;
  std::sort(sorted.begin(), sorted.end());
  const int32_t end = static_cast<int32_t>(std::filesystem::file_size(data_path));
  std::vector<int32_t> odd = {1, 3, end - 12, end - 11, end - 2, end - 1, end, end + 500, -4};
  std::vector<int32_t> targets = sorted;
  targets.insert(targets.end(), odd.begin(), odd.end());
  std::mt19937 random(5);
  for (int i = 0; i < 300; ++i) targets.push_back(sorted[random() % sorted.size()]);
  for (int32_t position : targets) {
    KeyBuffer key{};
    key.record_position = position;
    trace += describe(step(&block, RM_GET_DIRECT, key, 256));
  }
  int16_t length = 0;
  KeyBuffer key{};
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  return trace;
}

TEST_F(DataFileTest, CachedReadsGiveWhatOneTransferPerRecordGives) {
  // A data file the cache holds whole, and one more than twice its size,
  // which it serves only while the reads go through the file in order.
  for (int count : {1500, 50000}) {
    SCOPED_TRACE(std::to_string(count) + " records");
    std::vector<int32_t> positions;
    write_records(index_path_, data_path_, count, &positions);
    if (HasFatalFailure()) return;
    if (count == 50000) {
      ASSERT_GT(std::filesystem::file_size(data_path_), 4u << 20);
    }
    record_testing_direct_reads(true);
    const std::string reference = read_trace(index_path_, data_path_, positions);
    record_testing_direct_reads(false);
    const uint64_t before = file_ops_counted();
    const std::string cached = read_trace(index_path_, data_path_, positions);
    const uint64_t cached_operations = file_ops_counted() - before;
    ASSERT_EQ(cached.size(), reference.size());
    EXPECT_TRUE(cached == reference);
    // The cache is used: far fewer file operations than one read per record.
    EXPECT_LT(cached_operations, positions.size()) << "the cache served nothing";
  }
}

// Records of 600 bytes (every 50th of 900) in a data file in shuffled key
// order, larger than the chunk cache: a walk in key order reads it at no
// stride the chunks can serve. Each record's bytes tell its key.
void write_shuffled_records(const std::string& index_path, const std::string& data_path,
                            int count) {
  PositionBlock block{};
  int16_t length = 0;
  ASSERT_EQ(record_call(RM_CREATE, &block, const_cast<char*>(index_path.c_str()), &length,
                        const_cast<char*>(data_path.c_str()), 1),
            1);
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::vector<uint8_t> record(900);
  for (int i : order) {
    KeyBuffer key{};
    std::snprintf(key.key_text, sizeof key.key_text, "k%05d", i);
    length = i % 50 == 7 ? 900 : 600;
    for (int b = 0; b < length; ++b) record[static_cast<size_t>(b)] = static_cast<uint8_t>(i * 3 + b);
    ASSERT_EQ(record_call(RM_INSERT, &block, record.data(), &length, &key, 1), 1);
  }
  KeyBuffer key{};
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
}

// A walk forward through a read-only block, every step noted.
std::string walk_trace(PositionBlock* block, int16_t capacity) {
  std::string trace;
  Step s = step(block, RM_GET_FIRST, KeyBuffer{}, capacity);
  while (s.status == 1) {
    trace += describe(s);
    s = step(block, RM_GET_NEXT, s.key, capacity);
  }
  return trace + describe(s);
}

TEST_F(DataFileTest, AWalkOutOfTheFilesOrderIsReadAheadAndGivesWhatDirectReadsGive) {
  constexpr int COUNT = 6000;
  write_shuffled_records(index_path_, data_path_, COUNT);
  if (HasFatalFailure()) return;
  ASSERT_GT(std::filesystem::file_size(data_path_), 3u << 20);
  // A buffer the records fill, one they overfill (the 900-byte records
  // come after 600-byte ones, longer than what was fetched for them), and
  // one shorter than every record.
  for (int16_t capacity : {1000, 700, 100}) {
    SCOPED_TRACE("buffer of " + std::to_string(capacity));
    PositionBlock block{};
    ASSERT_EQ(record_open(&block, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_ONLY), 1);
    record_testing_direct_reads(true);
    const uint64_t before_direct = file_ops_counted();
    const std::string reference = walk_trace(&block, capacity);
    const uint64_t direct_operations = file_ops_counted() - before_direct;
    record_testing_direct_reads(false);
    const uint64_t before = file_ops_counted();
    const std::string fetched = walk_trace(&block, capacity);
    const uint64_t operations = file_ops_counted() - before;
    EXPECT_EQ(close(&block), 1);
    ASSERT_EQ(fetched.size(), reference.size());
    EXPECT_TRUE(fetched == reference);
    // A record read alone is a seek and a read of its length and its
    // bytes; one fetched ahead is one read, the index's blocks aside.
    EXPECT_GE(direct_operations, 3u * COUNT);
    EXPECT_LT(operations, 2u * COUNT) << "nothing was fetched ahead (" << direct_operations
                                      << " operations without)";
  }
}

TEST_F(DataFileTest, AWalkOverDamagedPositionsReadsAheadWhatDirectReadsGive) {
  constexpr int COUNT = 6000;
  write_shuffled_records(index_path_, data_path_, COUNT);
  if (HasFatalFailure()) return;
  const int32_t end = static_cast<int32_t>(std::filesystem::file_size(data_path_));
  // Entries among the others whose positions hold no record: below 0,
  // inside a record, at the end of the file, past it, at the last bytes.
  IndexHandle* index = index_open(index_path_.c_str(), nullptr);
  ASSERT_NE(index, nullptr);
  const int32_t wild[] = {-4, -1, 7, 601, end - 1, end, end + 4096, INT32_MAX - 1};
  int n = 0;
  for (int32_t position : wild) {
    for (const char* near : {"k00003", "k02500", "k05990"}) {
      const std::string key = std::string(near) + static_cast<char>('a' + n++ % 26);
      ASSERT_EQ(index_insert(index, reinterpret_cast<const uint8_t*>(key.c_str()),
                             static_cast<uint16_t>(key.size() + 1), position, 1),
                IX_OK);
    }
  }
  ASSERT_EQ(index_close(index), IX_OK);
  for (int16_t capacity : {1000, 100}) {
    SCOPED_TRACE("buffer of " + std::to_string(capacity));
    PositionBlock block{};
    ASSERT_EQ(record_open(&block, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_ONLY), 1);
    // On past each failed read, as a checker walks.
    int steps = 0;
    auto walk_on = [&block, &steps, capacity] {
      std::string trace;
      Step s = step(&block, RM_GET_FIRST, KeyBuffer{}, capacity);
      for (steps = 0; (s.status == 1 || s.status == -1) && steps < COUNT + 100; ++steps) {
        trace += describe(s);
        s = step(&block, RM_GET_NEXT, s.key, capacity);
      }
      return trace + describe(s);
    };
    record_testing_direct_reads(true);
    const std::string reference = walk_on();
    record_testing_direct_reads(false);
    const std::string fetched = walk_on();
    EXPECT_EQ(close(&block), 1);
    ASSERT_EQ(fetched.size(), reference.size());
    EXPECT_TRUE(fetched == reference);
    // Every entry was stepped over, the damaged ones among them.
    EXPECT_EQ(steps, COUNT + 24);
  }
}

TEST_F(DataFileTest, AWriteInThisProcessForgetsWhatAWalkFetchedAhead) {
  constexpr int COUNT = 6000;
  write_shuffled_records(index_path_, data_path_, COUNT);
  if (HasFatalFailure()) return;
  // The writer opens first: the index is then shared with the reader.
  PositionBlock reader{}, writer{};
  ASSERT_EQ(record_open(&writer, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_WRITE), 1);
  ASSERT_EQ(record_open(&reader, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_ONLY), 1);
  Step s = step(&reader, RM_GET_FIRST, KeyBuffer{}, 1000);
  for (int i = 0; i < 10 && s.status == 1; ++i) s = step(&reader, RM_GET_NEXT, s.key, 1000);
  ASSERT_EQ(s.status, 1);
  ASSERT_STREQ(s.key.key_text, "k00010");
  // Rewritten in place, ahead of the walk, through the block that writes.
  KeyBuffer target{};
  std::strcpy(target.key_text, "k00020");
  const Step old = step(&writer, RM_GET_EQUAL, target, 1000);
  ASSERT_EQ(old.status, 1);
  std::string changed(600, 'z');
  int16_t length = static_cast<int16_t>(changed.size());
  KeyBuffer key = old.key;
  ASSERT_EQ(record_call(RM_UPDATE, &writer, changed.data(), &length, &key, 0), 1);
  ASSERT_EQ(key.record_position, old.key.record_position);  // in place
  EXPECT_EQ(close(&writer), 1);
  while (s.status == 1 && std::strcmp(s.key.key_text, "k00020") != 0)
    s = step(&reader, RM_GET_NEXT, s.key, 1000);
  ASSERT_EQ(s.status, 1);
  EXPECT_EQ(s.data, changed);
  EXPECT_EQ(close(&reader), 1);
}

// A walk that copies every record into a new pair with collected appends,
// as a compaction does: the copy's writes are to another file, so what the
// walk fetched ahead stays good, and the copy holds the walk's records.
TEST_F(DataFileTest, ACopyIntoAnotherFileKeepsWhatTheWalkFetchedAhead) {
  constexpr int COUNT = 6000;
  write_shuffled_records(index_path_, data_path_, COUNT);
  if (HasFatalFailure()) return;
  PositionBlock source{};
  ASSERT_EQ(record_open(&source, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_ONLY), 1);
  const std::string walked = walk_trace(&source, 1000);
  PositionBlock copy{};
  std::string copy_index = dir_ + "/copy.idx", copy_data = dir_ + "/copy.dat";
  int16_t length = 0;
  ASSERT_EQ(record_call(RM_CREATE, &copy, copy_index.data(), &length, copy_data.data(), 1), 1);
  ASSERT_TRUE(record_collect_appends(&copy));
  std::string copied;
  const uint64_t before = file_ops_counted();
  Step s = step(&source, RM_GET_FIRST, KeyBuffer{}, 1000);
  int records = 0;
  while (s.status == 1) {
    KeyBuffer key{};
    std::memcpy(key.key_text, s.key.key_text, sizeof key.key_text);
    length = s.length;
    ASSERT_EQ(record_call(RM_INSERT, &copy, s.data.data(), &length, &key, 0), 1);
    ++records;
    s = step(&source, RM_GET_NEXT, s.key, 1000);
  }
  const uint64_t operations = file_ops_counted() - before;
  EXPECT_EQ(close(&copy), 1);
  EXPECT_EQ(records, COUNT);
  // One read a record fetched ahead, and the copy's writes of its index
  // blocks and of its data in pieces of many records: a walk that fetched
  // ahead again after every record's copy would make hundreds a record.
  EXPECT_LT(operations, 3u * COUNT);
  // The copy reads back as the walk read the source, but for positions.
  PositionBlock reread{};
  ASSERT_EQ(record_open(&reread, copy_index.c_str(), copy_data.c_str(), 1, RECORD_READ_ONLY), 1);
  std::string again = walk_trace(&reread, 1000);
  EXPECT_EQ(close(&reread), 1);
  EXPECT_EQ(close(&source), 1);
  auto without_positions = [](std::string trace) {
    std::string out;
    size_t at = 0;
    while (at < trace.size()) {
      const size_t line_end = trace.find('\n', at);
      std::string line = trace.substr(at, line_end - at);
      const size_t from = line.find(" at "), to = line.find(" stored ");
      if (from != std::string::npos && to != std::string::npos) line.erase(from, to - from);
      out += line + "\n";
      at = line_end == std::string::npos ? trace.size() : line_end + 1;
    }
    return out;
  };
  EXPECT_TRUE(without_positions(again) == without_positions(walked));
}

// The buffers given back between two walks, and in the middle of one: the
// reads after it give what they gave before, and appends are collected
// again.
TEST_F(DataFileTest, BuffersGivenBackAreTakenAgainByTheNextReads) {
  constexpr int COUNT = 3000;
  write_shuffled_records(index_path_, data_path_, COUNT);
  if (HasFatalFailure()) return;
  PositionBlock block{};
  ASSERT_EQ(record_open(&block, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_ONLY), 1);
  const std::string before = walk_trace(&block, 1000);
  record_release_buffers();
  EXPECT_TRUE(walk_trace(&block, 1000) == before);
  std::string halves;
  Step s = step(&block, RM_GET_FIRST, KeyBuffer{}, 1000);
  for (int i = 0; s.status == 1; ++i) {
    halves += describe(s);
    if (i == COUNT / 2) record_release_buffers();
    s = step(&block, RM_GET_NEXT, s.key, 1000);
  }
  halves += describe(s);
  EXPECT_TRUE(halves == before);
  EXPECT_EQ(close(&block), 1);
  record_release_buffers();
  PositionBlock copy{};
  std::string copy_index = dir_ + "/copy.idx", copy_data = dir_ + "/copy.dat";
  int16_t length = 0;
  ASSERT_EQ(record_call(RM_CREATE, &copy, copy_index.data(), &length, copy_data.data(), 1), 1);
  EXPECT_TRUE(record_collect_appends(&copy));
  EXPECT_EQ(close(&copy), 1);
}

TEST_F(DataFileTest, AReadOnlyBlockSeesWhatABlockOfThisProcessWrote) {
  PositionBlock writer{};
  ASSERT_EQ(create(&writer), 1);
  KeyBuffer key{};
  std::strcpy(key.key_text, "alpha");
  std::string first(100, 'a');
  int16_t length = static_cast<int16_t>(first.size());
  ASSERT_EQ(record_call(RM_INSERT, &writer, first.data(), &length, &key, 1), 1);

  PositionBlock reader{};
  ASSERT_EQ(record_open(&reader, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_ONLY), 1);
  KeyBuffer wanted{};
  std::strcpy(wanted.key_text, "alpha");
  EXPECT_EQ(step(&reader, RM_GET_EQUAL, wanted, 200).data, first);

  // Rewritten in place through the other block, then read again.
  std::string second(100, 'b');
  length = static_cast<int16_t>(second.size());
  ASSERT_EQ(record_call(RM_UPDATE, &writer, second.data(), &length, &key, 0), 1);
  EXPECT_EQ(step(&reader, RM_GET_EQUAL, wanted, 200).data, second);
  EXPECT_EQ(close(&reader), 1);
  EXPECT_EQ(close(&writer), 1);
}

TEST_F(DataFileTest, ABlockThatWritesReadsWhatTheFileHoldsNow) {
  // A record changed by another program between two reads of a block that
  // may write is read as it now is, so that it is never rewritten from
  // bytes the file no longer holds.
  PositionBlock block{};
  ASSERT_EQ(create(&block), 1);
  KeyBuffer key{};
  std::strcpy(key.key_text, "alpha");
  std::string first(100, 'a');
  int16_t length = static_cast<int16_t>(first.size());
  ASSERT_EQ(record_call(RM_INSERT, &block, first.data(), &length, &key, 1), 1);
  EXPECT_EQ(step(&block, RM_GET_DIRECT, key, 200).data, first);
  const int fd = ::open(data_path_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string other(100, 'z');
  ASSERT_EQ(pwrite(fd, other.data(), other.size(), key.record_position + 2), 100);
  ::close(fd);
  EXPECT_EQ(step(&block, RM_GET_DIRECT, key, 200).data, other);
  EXPECT_EQ(close(&block), 1);
}

// A workload of a block that writes: inserts, reads of what was just
// appended, updates in place and moving, deletes, and the change check.
std::string write_workload(PositionBlock* block, bool collect) {
  std::string trace;
  if (collect && !record_collect_appends(block)) return "collecting refused";
  std::mt19937 random(31);
  std::vector<uint8_t> record(300);
  KeyBuffer last{};
  for (int i = 0; i < 6000; ++i) {
    KeyBuffer key{};
    std::snprintf(key.key_text, sizeof key.key_text, "n%05u", static_cast<unsigned>(random() % 3000));
    int16_t length = static_cast<int16_t>(1 + random() % 200);
    for (int b = 0; b < length; ++b) record[static_cast<size_t>(b)] = static_cast<uint8_t>(i * 7 + b);
    const int16_t status = record_call(RM_INSERT, block, record.data(), &length, &key, 1);
    trace += "insert " + std::to_string(status) + " " + std::to_string(key.record_position) + "\n";
    if (status != 1) return trace;
    if (i % 50 == 0) trace += describe(step(block, RM_GET_DIRECT, key, 256));
    if (i % 70 == 3) {
      // In place (shorter) or moved (longer), the record just appended.
      int16_t new_length = i % 140 == 3 ? 1 : 250;
      trace += "update " +
               std::to_string(record_call(RM_UPDATE, block, record.data(), &new_length, &key, 0)) +
               "\n";
      trace += describe(step(block, RM_GET_DIRECT, key, 256));
    }
    if (i % 90 == 11 && last.key_text[0] != '\0')
      trace += describe(step(block, RM_DELETE, last, 256));
    last = key;
    if (i % 1000 == 999)
      trace += record_database_changed(block) ? "another program wrote\n" : "as written\n";
  }
  Step s = step(block, RM_GET_FIRST, KeyBuffer{}, 256);
  while (s.status == 1) {
    trace += describe(s);
    s = step(block, RM_GET_NEXT, s.key, 256);
  }
  trace += describe(s);
  // Appends left for the close to write.
  for (int i = 0; i < 5; ++i) {
    KeyBuffer key{};
    std::snprintf(key.key_text, sizeof key.key_text, "last%d", i);
    int16_t length = 30;
    trace += "insert " + std::to_string(record_call(RM_INSERT, block, record.data(), &length, &key, 1)) + "\n";
  }
  return trace;
}

TEST_F(DataFileTest, CollectedAppendsLeaveTheSameFilesAndResults) {
  std::string traces[2];
  std::vector<uint8_t> index_bytes[2], data_bytes[2];
  uint64_t operations[2];
  for (int collect = 0; collect < 2; ++collect) {
    PositionBlock block{};
    ASSERT_EQ(create(&block), 1);
    const uint64_t before = file_ops_counted();
    traces[collect] = write_workload(&block, collect == 1);
    EXPECT_EQ(close(&block), 1);
    operations[collect] = file_ops_counted() - before;
    ASSERT_EQ(index_terminate(), IX_OK);
    ASSERT_EQ(index_init(20, 0), IX_OK);
    index_bytes[collect] = fixture_read_file(index_path_);
    data_bytes[collect] = fixture_read_file(data_path_);
  }
  EXPECT_EQ(traces[1].find("another program wrote\n"), std::string::npos)
      << "own appends taken for a change";
  // Each append written one by one is a seek to the end and a write.
  EXPECT_LT(operations[1] + 6000, operations[0]) << "nothing was collected";
  EXPECT_TRUE(traces[0] == traces[1]);
  EXPECT_TRUE(index_bytes[0] == index_bytes[1]);
  EXPECT_TRUE(data_bytes[0] == data_bytes[1]);
}

TEST_F(DataFileTest, OnlyOneBlockCollectsAndNeverAReadOnlyOne) {
  PositionBlock block{};
  ASSERT_EQ(create(&block), 1);
  EXPECT_TRUE(record_collect_appends(&block));
  EXPECT_TRUE(record_collect_appends(&block));  // asked again: still the same
  PositionBlock reader{};
  ASSERT_EQ(record_open(&reader, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_ONLY), 1);
  EXPECT_FALSE(record_collect_appends(&reader));
  EXPECT_EQ(close(&reader), 1);
  EXPECT_EQ(close(&block), 1);
  PositionBlock again{};
  ASSERT_EQ(record_open(&again, index_path_.c_str(), data_path_.c_str(), 1, RECORD_READ_WRITE), 1);
  EXPECT_TRUE(record_collect_appends(&again)) << "a closed block still holds the buffer";
  EXPECT_EQ(close(&again), 1);
}

// Inserts with collected appends, then the flush and the close: whichever
// file operation fails, some call says so, or the files are those of an
// undisturbed run. A failure no call reports would lose records silently.
TEST_F(DataFileTest, EveryFailedWriteOfCollectedAppendsIsReported) {
  auto build = [&]() {
    PositionBlock block{};
    bool reported = create(&block) != 1 || !record_collect_appends(&block);
    std::vector<uint8_t> record(1200, 'r');
    for (int i = 0; i < 700 && !reported; ++i) {
      KeyBuffer key{};
      std::snprintf(key.key_text, sizeof key.key_text, "r%05d", (i * 7919) % 700);
      int16_t length = static_cast<int16_t>(900 + i % 200);
      record[0] = static_cast<uint8_t>(i);
      reported = record_call(RM_INSERT, &block, record.data(), &length, &key, 1) != 1;
    }
    if (!reported) reported = record_flush_appends(&block) != 1 || index_flush(block.index) != 1;
    if (close(&block) != 1) reported = true;
    return !reported;
  };
  file_fault_disarm();
  const uint64_t before = file_ops_counted();
  ASSERT_TRUE(build());
  const uint64_t operations = file_ops_counted() - before;
  const std::vector<uint8_t> whole_index = fixture_read_file(index_path_);
  const std::vector<uint8_t> whole_data = fixture_read_file(data_path_);
  ASSERT_GT(whole_data.size(), 256u * 1024 * 2) << "the appends must fill the buffer more than once";

  uint64_t stride = 1;
  if (const char* text = std::getenv("FAULT_SWEEP_STRIDE")) stride = std::max(1, std::atoi(text));
  for (uint64_t n = 1; n <= operations; n += stride) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    ASSERT_EQ(index_terminate(), IX_OK);
    ASSERT_EQ(index_init(20, 0), IX_OK);
    file_fault_arm(n, FAULT_FAIL);
    const bool ok = build();
    const bool fired = file_fault_fired();
    file_fault_disarm();
    ASSERT_TRUE(fired);
    if (ok) {
      ASSERT_TRUE(fixture_read_file(data_path_) == whole_data) << "a failed write went unreported";
      ASSERT_TRUE(fixture_read_file(index_path_) == whole_index);
    }
  }
}

}  // namespace
