/*
 * Builds databases for tests, changes them and reads them back. make_grown_database fills a pair
 * of files and then deletes and replaces entries; walk_database reads a pair through its index,
 * while chain_records needs the data file alone, and positions_of reduces either result to a set
 * for comparing. Work through record_call keeps one order: start the index library, open the
 * block, close it, stop the library. ScratchBoard gives each test a directory of its own for these
 * files.
 */
#include "tools/quorin/testing/database_fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/index/index.h"
#include "store/record/record.h"

// An empty file gives "" as well, so the result alone does not show that a read failed.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }


namespace {

// The largest int16_t, the type in which record_call is given the buffer's room and hands back a
// record's length.
constexpr int16_t BUFFER_BYTES = 32767;

void close_block(PositionBlock* block) {
  int16_t length = 0;
  KeyBuffer key{};
  record_call(RM_CLOSE, block, nullptr, &length, &key, 0);
}

}  // namespace

std::vector<StoredRecord> walk_database(const std::string& index_path,
                                        const std::string& data_path, bool* ok) {
  std::vector<StoredRecord> records;
  *ok = false;
  if (index_init(20, 0) != IX_OK) return records;
  PositionBlock block{};
  if (record_open(&block, index_path.c_str(), data_path.c_str(), 1, RECORD_READ_ONLY) == 1) {
    std::vector<uint8_t> data(BUFFER_BYTES);
    KeyBuffer key{};
    // Room going in, record size coming out: it must be set back before each call, or the next
    // read would be offered only the last record's size.
    int16_t length = BUFFER_BYTES;
    int16_t status = record_call(RM_GET_FIRST, &block, data.data(), &length, &key, 0);
    while (status == 1 && records.size() < 10'000'000) {
      records.push_back({key.record_position, key.key_text,
                         std::string(reinterpret_cast<const char*>(data.data()), length)});
      length = BUFFER_BYTES;
      status = record_call(RM_GET_NEXT, &block, data.data(), &length, &key, 0);
    }
    *ok = status == IX_AFTER_LAST && !block.lost_place;
  }
  // Runs after a failed open too, so both paths leave through the same close and stop.
  close_block(&block);
  index_terminate();
  return records;
}

std::vector<StoredRecord> chain_records(const std::string& data_path, bool* clean) {
  const std::string bytes = read_file(data_path);
  std::vector<StoredRecord> records;
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const int16_t length = load_s16(reinterpret_cast<const uint8_t*>(bytes.data() + at));
    // A negative length or one that runs past the end stops the walk with `at` short of the file's
    // size, which makes *clean false. In a file of 10 bytes, lengths of 3 at offsets 0 and 5 end
    // exactly at 10; an eleventh byte would be left over.
    if (length < 0 || at + 2 + length > bytes.size()) break;
    records.push_back({static_cast<int32_t>(at), "", bytes.substr(at + 2, length)});
    at += 2 + length;
  }
  *clean = at == bytes.size();
  return records;
}

std::set<int32_t> positions_of(const std::vector<StoredRecord>& records) {
  std::set<int32_t> positions;
  for (const StoredRecord& r : records) positions.insert(r.position);
  return positions;
}

bool make_grown_database(SampleKind kind, const std::string& name, uint32_t records,
                         uint32_t seed, int delete_every, int replace_every) {
  const std::string index_path = name + ".idx", data_path = name + ".dat";
  if (index_init(64, 0) != IX_OK) return false;
  bool ok = sample_make(kind, index_path.c_str(), data_path.c_str(), records, seed) == 1;
  PositionBlock block{};
  ok = ok && record_open(&block, index_path.c_str(), data_path.c_str(), 1, RECORD_READ_WRITE) == 1;
  // The entries first, then the changes, so that each change names an
  // entry of the sample as it was made.
  std::vector<KeyBuffer> entries;
  std::vector<uint8_t> data(BUFFER_BYTES), following(BUFFER_BYTES);
  KeyBuffer key{};
  int16_t length = BUFFER_BYTES;
  // A failed step above gives s the value 0, so the walk makes no call on a block that was not
  // opened.
  for (int16_t s = ok ? record_call(RM_GET_FIRST, &block, data.data(), &length, &key, 0) : 0;
       s == 1; s = record_call(RM_GET_NEXT, &block, data.data(), &length, &key, 0)) {
    entries.push_back(key);
    length = BUFFER_BYTES;
  }
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    // Counting starts at 0 and deletion wins. With delete_every 3 and replace_every 4, entries 0,
    // 3, 6 and 9 are deleted and 1 and 5 replaced, though 9 % 4 is 1 too. A replace_every of 1
    // replaces nothing, since i % 1 is 0.
    const bool remove = delete_every > 0 && i % delete_every == 0;
    const bool replace = !remove && replace_every > 0 && i % replace_every == 1;
    if (!remove && !replace) continue;
    key = entries[i];
    length = BUFFER_BYTES;
    ok = record_call(RM_GET_ENTRY, &block, data.data(), &length, &key, 0) == 1;
    const int16_t stored = length;
    KeyBuffer doomed = entries[i];
    int16_t ignored = BUFFER_BYTES;
    // The delete gets its own buffer, so `data` still holds the record to store again.
    // IX_AFTER_LAST is accepted because no entry follows the last one.
    const int16_t removed = record_call(RM_DELETE, &block, following.data(), &ignored, &doomed, 0);
    ok = ok && (removed == 1 || removed == IX_AFTER_LAST);
    if (ok && replace) {
      // XOR with a value other than 0 is sure to change the byte, and the length stays the same.
      data[stored - 1] ^= 0x5A;
      // Only the text is copied: the old position belongs to the deleted copy.
      KeyBuffer again{};
      std::memcpy(again.key_text, entries[i].key_text, KEY_TEXT_BYTES);
      length = stored;
      ok = record_call(RM_INSERT, &block, data.data(), &length, &again, 0) == 1;
    }
  }
  if (ok && index_flush(block.index) != IX_OK) ok = false;
  close_block(&block);
  // index_terminate stands first so that it runs even when ok is already false.
  return index_terminate() == IX_OK && ok;
}

// Returns -1 when the index library does not start, apart from the checker's own verdicts.
int check_pair(const std::string& index_path, const std::string& data_path,
               DbCheckSummary* summary, std::string* output) {
  if (index_init(64, 0) != IX_OK) return -1;
  console_script_begin();
  DbCheckSummary mine;
  const int outcome = dbcheck_pair("check", index_path.c_str(), data_path.c_str(),
                                   summary != nullptr ? summary : &mine);
  if (output != nullptr) *output = console_script_output();
  console_script_end();
  index_terminate();
  return outcome;
}

bool block_is_leaf(const std::string& index_bytes, uint32_t block, uint32_t node_size) {
  const size_t at = static_cast<size_t>(block) * node_size;
  // The whole block must lie in the file: block 3 of 512 bytes starts at 1536 and needs 2048
  // bytes. A cut-off block counts as no leaf.
  if (at + node_size > index_bytes.size()) return false;
  return load_u32(reinterpret_cast<const uint8_t*>(index_bytes.data() + at)) == 0xFFFFFFFFu;
}

void ScratchBoard::SetUp() {
  scratch_ = std::make_unique<ScratchDirectory>("quorin_board", ScratchOptions{.in_memory = true});
  ASSERT_TRUE(scratch_->ok());
}

void ScratchBoard::TearDown() {
  // Disarmed first, so that a fault a test left armed cannot hit the directory's removal or the
  // next test.
  file_fault_disarm();
  scratch_.reset();
}
