// The rollback journal: a change stopped at any counted file operation is
// put back by journal_recover to the pair it began on, byte for byte (or
// is the finished change's pair, when its commit was through); a torn
// journal tail is ignored; a change of many calls is one change, and one
// rolled back in the process leaves the pair and the block as before.
#include "store/record/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "store/record/testing/record_fixture.h"

namespace {

const char INDEX[] = "t.idx";
const char DATA[] = "t.dat";
const char JOURNAL[] = "t.jnl";
constexpr int16_t RM_FAILED_STATUS = -1;

std::string file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put_file(const char* path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const char* path) { return std::filesystem::exists(path); }

struct Pair {
  std::string index, data;
  bool operator==(const Pair&) const = default;
};

Pair pair_now() { return {file_bytes(INDEX), file_bytes(DATA)}; }
void put_pair(const Pair& pair) {
  put_file(INDEX, pair.index);
  put_file(DATA, pair.data);
}

std::string record_text(int number, size_t length) {
  std::string text = "record " + std::to_string(number) + " ";
  while (text.size() < length) text += static_cast<char>('a' + (number + text.size()) % 26);
  return text.substr(0, length);
}

std::vector<FixtureRecord> records(int count) {
  std::vector<FixtureRecord> out;
  for (int i = 0; i < count; ++i) {
    const std::string text = record_text(i, 40);
    char key[32];
    std::snprintf(key, sizeof key, "Key%03d", (i * 37) % count);
    out.push_back({key, std::vector<uint8_t>(text.begin(), text.end())});
  }
  return out;
}

KeyBuffer key_named(const std::string& text) {
  KeyBuffer key{};
  std::strncpy(key.key_text, text.c_str(), KEY_TEXT_BYTES - 1);
  return key;
}

int16_t open_pair(PositionBlock* block) {
  int16_t length = 0;
  return record_call(RM_OPEN, block, const_cast<char*>(INDEX), &length, const_cast<char*>(DATA),
                     1);
}

void close_pair(PositionBlock* block) {
  int16_t length = 0;
  KeyBuffer key{};
  record_call(RM_CLOSE, block, nullptr, &length, &key, 0);
}

int16_t insert(PositionBlock* block, const std::string& name, const std::string& text) {
  KeyBuffer key = key_named(name);
  std::string copy = text;
  int16_t length = static_cast<int16_t>(copy.size());
  return record_call(RM_INSERT, block, copy.data(), &length, &key, 0);
}

// Finds `name` and writes `text` as its record.
int16_t update(PositionBlock* block, const std::string& name, const std::string& text) {
  KeyBuffer key = key_named(name);
  char buffer[256];
  int16_t length = sizeof buffer;
  const int16_t found = record_call(RM_GET_EQUAL, block, buffer, &length, &key, 0);
  if (found != IX_FOUND && found != 1) return found;
  std::string copy = text;
  length = static_cast<int16_t>(copy.size());
  return record_call(RM_UPDATE, block, copy.data(), &length, &key, 0);
}

int16_t remove(PositionBlock* block, const std::string& name) {
  KeyBuffer key = key_named(name);
  char buffer[256];
  int16_t length = sizeof buffer;
  const int16_t found = record_call(RM_GET_EQUAL, block, buffer, &length, &key, 0);
  if (found != IX_FOUND && found != 1) return found;
  length = sizeof buffer;
  // The status is the following record's read; -1 also when the change
  // could not be committed.
  return record_call(RM_DELETE, block, buffer, &length, &key, 0) == RM_FAILED_STATUS ? -1 : 1;
}

// Every record in index order, as "key=text".
std::vector<std::string> walk(PositionBlock* block) {
  std::vector<std::string> out;
  KeyBuffer key{};
  char buffer[256];
  int16_t length = sizeof buffer;
  int16_t status = record_call(RM_GET_FIRST, block, buffer, &length, &key, 0);
  while (status == 1) {
    out.push_back(std::string(key.key_text) + "=" + std::string(buffer, length));
    length = sizeof buffer;
    status = record_call(RM_GET_NEXT, block, buffer, &length, &key, 0);
  }
  return out;
}

bool index_sound() {
  if (index_init(20, 0) != IX_OK) return false;
  IndexHandle* handle = index_open(INDEX, nullptr);
  IndexCheckReport report{};
  const bool sound = handle != nullptr && index_check(handle, &report) == 1;
  if (handle != nullptr) index_close(handle);
  index_terminate();
  return sound;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  void TearDown() override {
    file_fault_disarm();
    index_terminate();
  }
  ScratchDirectory scratch_{"journal", {.in_memory = true}};
};

TEST(JournalName, TakesTheIndexsNameAndTheLetterCaseOfItsExtension) {
  const struct {
    const char* index;
    const char* journal;
  } cases[] = {
      {"dload.idx", "dload.jnl"},       {"DLOAD.IDX", "DLOAD.JNL"},
      {"board/Email.Idx", "board/Email.Jnl"}, {"a.b/account", "a.b/account.jnl"},
      {"account.", "account.jnl"},      {"/srv/bbs/x.i", "/srv/bbs/x.jnl"},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_path_for(c.index), c.journal) << c.index;
}

// One change through the record manager, on a pair open for writing.
struct ChangeCase {
  const char* name;
  std::function<int16_t(PositionBlock*)> change;  // 1 when it reports done
};

const std::vector<ChangeCase>& change_cases() {
  static const std::vector<ChangeCase> cases = {
      {"insert", [](PositionBlock* b) { return insert(b, "Key020a", record_text(500, 40)); }},
      {"update in place",
       [](PositionBlock* b) { return update(b, "Key017", record_text(501, 40)); }},
      {"update shorter, in place",
       [](PositionBlock* b) { return update(b, "Key003", record_text(502, 12)); }},
      {"update longer, moved",
       [](PositionBlock* b) { return update(b, "Key011", record_text(503, 90)); }},
      {"delete", [](PositionBlock* b) { return remove(b, "Key029"); }},
      {"append data",
       [](PositionBlock* b) {
         KeyBuffer key{};
         std::string text = record_text(504, 30);
         int16_t length = static_cast<int16_t>(text.size());
         return record_call(RM_APPEND_DATA, b, text.data(), &length, &key, 0);
       }},
      {"many calls in one change",
       [](PositionBlock* b) {
         if (record_change_begin(b) != 1) return int16_t{-1};
         bool ok = true;
         for (int i = 0; i < 12; ++i) ok = ok && insert(b, "New" + std::to_string(i),
                                                        record_text(600 + i, 40)) == 1;
         for (int i = 0; i < 30; i += 3)
           ok = ok && update(b, records(60)[i].key, record_text(700 + i, i % 2 ? 40 : 70)) == 1;
         for (int i = 1; i < 30; i += 5) ok = ok && remove(b, records(60)[i].key) == 1;
         return static_cast<int16_t>(record_change_commit(b) == 1 && ok ? 1 : -1);
       }},
  };
  return cases;
}

// A change stopped at every counted operation (nothing after it reaches the
// files, as when the process is killed there), then recovered.
TEST_F(JournalTest, AChangeStoppedAnywhereIsRolledBackOrWhole) {
  ASSERT_TRUE(fixture_write_database("t", records(60)));
  const Pair before = pair_now();
  for (const ChangeCase& c : change_cases()) {
    SCOPED_TRACE(c.name);
    put_pair(before);
    ASSERT_EQ(index_init(20, 0), IX_OK);
    PositionBlock block{};
    ASSERT_EQ(open_pair(&block), 1);
    const uint64_t start = file_ops_counted();
    ASSERT_EQ(c.change(&block), 1);
    close_pair(&block);
    const uint64_t operations = file_ops_counted() - start;
    index_terminate();
    EXPECT_FALSE(exists(JOURNAL)) << "a finished change leaves no journal";
    const Pair after = pair_now();
    ASSERT_NE(after, before);

    bool rolled_back = false;
    for (uint64_t nth = 1; nth <= operations; ++nth) {
      SCOPED_TRACE("stopped at operation " + std::to_string(nth));
      put_pair(before);
      ASSERT_EQ(index_init(20, 0), IX_OK);
      PositionBlock stopped{};
      ASSERT_EQ(open_pair(&stopped), 1);
      file_fault_arm(nth, FAULT_FAIL, true);
      const int16_t status = c.change(&stopped);
      close_pair(&stopped);
      index_terminate();
      file_fault_disarm();
      std::string said;
      const int recovered = journal_recover(INDEX, DATA, &said);
      ASSERT_GE(recovered, 0) << said;
      EXPECT_FALSE(exists(JOURNAL));
      const Pair now = pair_now();
      if (recovered == 1) {
        rolled_back = true;
        EXPECT_EQ(now, before) << said;
        EXPECT_TRUE(said.find("rolled back") != std::string::npos ||
                    said.find("had written nothing") != std::string::npos)
            << said;
      } else {
        EXPECT_TRUE(now == before || now == after);
      }
      if (status == 1) {
        EXPECT_EQ(now, after) << "a change said done must stay done";
      }
      if (HasFailure()) return;
    }
    EXPECT_TRUE(rolled_back) << "some stop must have left a journal to roll back";
    EXPECT_TRUE(index_sound());
  }
}

// The same with the process really killed at each operation of an insert
// and of a moving update.
TEST_F(JournalTest, AChangeKilledAnywhereIsRolledBackOrWhole) {
  ASSERT_TRUE(fixture_write_database("t", records(60)));
  const Pair before = pair_now();
  for (size_t which : {size_t{0}, size_t{3}}) {
    const ChangeCase& c = change_cases()[which];
    SCOPED_TRACE(c.name);
    put_pair(before);
    auto run = [&c](uint64_t kill_at) {
      return [&c, kill_at] {
        if (index_init(20, 0) != IX_OK) return 2;
        PositionBlock block{};
        if (open_pair(&block) != 1) return 2;
        if (kill_at > 0) file_fault_arm(kill_at, FAULT_KILL);
        const int16_t status = c.change(&block);
        close_pair(&block);
        index_terminate();
        return status == 1 ? 0 : 1;
      };
    };
    ASSERT_EQ(fixture_run_child(run(0), {}).exit_status, 0);
    const Pair after = pair_now();
    bool killed = true;
    int kills = 0;
    for (uint64_t nth = 1; killed; ++nth) {
      SCOPED_TRACE("killed at operation " + std::to_string(nth));
      put_pair(before);
      const FixtureChildRun child = fixture_run_child(run(nth), {});
      killed = child.exit_status == -1;
      std::string said;
      const int recovered = journal_recover(INDEX, DATA, &said);
      ASSERT_GE(recovered, 0) << said;
      const Pair now = pair_now();
      if (recovered == 1) {
        EXPECT_EQ(now, before);
      }
      EXPECT_TRUE(now == before || now == after);
      if (!killed) {
        EXPECT_EQ(child.exit_status, 0);
        EXPECT_EQ(now, after);
      }
      kills += killed;
      if (HasFailure()) return;
    }
    EXPECT_GT(kills, 20);
  }
}

// Images are written and synced before what they guard is overwritten, so
// an image torn at the journal's tail guards bytes still as they were: a
// stop after a rewrite's image reached the journal, but before the rewrite
// itself, is rolled back to the old pair whatever part of that image
// survived.
TEST_F(JournalTest, ATornTailIsIgnored) {
  ASSERT_TRUE(fixture_write_database("t", records(60)));
  const Pair before = pair_now();
  const std::string first = records(60)[5].key, second = records(60)[9].key;
  // Where the second record lies in the data file, and its bytes.
  std::string second_bytes;
  int32_t second_at = -1;
  {
    ASSERT_EQ(index_init(20, 0), IX_OK);
    PositionBlock block{};
    ASSERT_EQ(open_pair(&block), 1);
    KeyBuffer key = key_named(second);
    char buffer[256];
    int16_t length = sizeof buffer;
    ASSERT_EQ(record_call(RM_GET_EQUAL, &block, buffer, &length, &key, 0), 1);
    second_at = key.record_position;
    close_pair(&block);
    index_terminate();
    second_bytes = before.data.substr(second_at, 2 + length);
  }
  // The change: the first record rewritten and read back (which writes it
  // out, its image synced first), then the second, written at the commit.
  auto change = [&](PositionBlock* block) {
    if (record_change_begin(block) != 1 || update(block, first, record_text(800, 40)) != 1 ||
        update(block, first, record_text(801, 40)) != 1 ||
        update(block, second, record_text(802, 40)) != 1)
      return -1;
    return static_cast<int>(record_change_commit(block));
  };
  // The journal as the first rewrite left it.
  int64_t first_synced = 0;
  {
    put_pair(before);
    ASSERT_EQ(index_init(20, 0), IX_OK);
    PositionBlock block{};
    ASSERT_EQ(open_pair(&block), 1);
    ASSERT_EQ(record_change_begin(&block), 1);
    ASSERT_EQ(update(&block, first, record_text(800, 40)), 1);
    ASSERT_EQ(update(&block, first, record_text(801, 40)), 1);
    first_synced = static_cast<int64_t>(std::filesystem::file_size(JOURNAL));
    file_fault_arm(1, FAULT_FAIL, true);
    close_pair(&block);
    index_terminate();
    file_fault_disarm();
    std::filesystem::remove(JOURNAL);
  }
  int tails_tried = 0;
  for (uint64_t nth = 1; nth < 400; ++nth) {
    put_pair(before);
    ASSERT_EQ(index_init(20, 0), IX_OK);
    PositionBlock block{};
    ASSERT_EQ(open_pair(&block), 1);
    file_fault_arm(nth, FAULT_FAIL, true);
    const int status = change(&block);
    close_pair(&block);
    index_terminate();
    file_fault_disarm();
    if (status == 1) break;
    if (!exists(JOURNAL)) continue;
    const std::string journal = file_bytes(JOURNAL);
    const Pair crashed = pair_now();
    // Only a stop between the second image's write and the second rewrite.
    if (static_cast<int64_t>(journal.size()) <= first_synced ||
        crashed.data.substr(second_at, second_bytes.size()) != second_bytes)
      continue;
    for (size_t cut = static_cast<size_t>(first_synced); cut <= journal.size(); ++cut) {
      for (bool flipped : {false, true}) {
        if (flipped && cut == static_cast<size_t>(first_synced)) continue;
        SCOPED_TRACE("stop " + std::to_string(nth) + ", journal cut to " + std::to_string(cut) +
                     (flipped ? ", its last byte changed" : ""));
        put_pair(crashed);
        std::string tail = journal.substr(0, cut);
        if (flipped) tail.back() = static_cast<char>(tail.back() ^ 0x5A);
        put_file(JOURNAL, tail);
        std::string said;
        ASSERT_EQ(journal_recover(INDEX, DATA, &said), 1) << said;
        EXPECT_EQ(pair_now(), before);
        EXPECT_FALSE(exists(JOURNAL));
        ++tails_tried;
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(tails_tried, 0) << "no stop fell between the second image and its rewrite";
}

TEST_F(JournalTest, AJournalTornBeforeItsHeaderWasWholeOnlyGoes) {
  ASSERT_TRUE(fixture_write_database("t", records(10)));
  const Pair before = pair_now();
  for (const std::string& torn : {std::string(), std::string("QRNJRN"), std::string(60, '\0')}) {
    put_file(JOURNAL, torn);
    std::string said;
    EXPECT_EQ(journal_recover(INDEX, DATA, &said), 1);
    EXPECT_NE(said.find("written nothing"), std::string::npos) << said;
    EXPECT_EQ(pair_now(), before);
    EXPECT_FALSE(exists(JOURNAL));
  }
  std::string said;
  EXPECT_EQ(journal_recover(INDEX, DATA, &said), 0);
}

// A journal beside files it was not written for (the pair replaced since)
// must not be played into them.
TEST_F(JournalTest, AJournalOfOtherFilesIsRefused) {
  ASSERT_TRUE(fixture_write_database("t", records(20)));
  ASSERT_EQ(index_init(20, 0), IX_OK);
  PositionBlock block{};
  ASSERT_EQ(open_pair(&block), 1);
  ASSERT_EQ(record_change_begin(&block), 1);
  ASSERT_EQ(update(&block, records(20)[4].key, record_text(900, 40)), 1);
  ASSERT_EQ(update(&block, records(20)[4].key, record_text(901, 40)), 1);
  file_fault_arm(1, FAULT_FAIL, true);
  close_pair(&block);
  index_terminate();
  file_fault_disarm();
  ASSERT_TRUE(exists(JOURNAL));
  // Copies in their place: other files by the same names.
  const Pair crashed = pair_now();
  std::filesystem::remove(INDEX);
  std::filesystem::remove(DATA);
  put_pair(crashed);
  std::string said;
  EXPECT_EQ(journal_recover(INDEX, DATA, &said), -1);
  EXPECT_NE(said.find("not the file the journal was written for"), std::string::npos) << said;
  EXPECT_EQ(pair_now(), crashed);
  EXPECT_TRUE(exists(JOURNAL));
}

// Changes committed or rolled back at random against a model of what the
// database must hold after each.
TEST_F(JournalTest, ChangesCommittedOrRolledBackMatchAModel) {
  std::vector<FixtureRecord> start = records(40);
  ASSERT_TRUE(fixture_write_database("t", start));
  std::map<std::string, std::string> model;
  for (const FixtureRecord& r : start) model[r.key] = std::string(r.bytes.begin(), r.bytes.end());
  const unsigned seed = 19;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  ASSERT_EQ(index_init(20, 0), IX_OK);
  PositionBlock block{};
  ASSERT_EQ(open_pair(&block), 1);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::map<std::string, std::string> changed = model;
    ASSERT_EQ(record_change_begin(&block), 1);
    const int calls = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < calls; ++i) {
      const std::string name = "Key" + std::to_string(random() % 60);
      const std::string text = record_text(static_cast<int>(random() % 1000),
                                           10 + random() % 80);
      if (changed.count(name) == 0) {
        ASSERT_EQ(insert(&block, name, text), 1);
        changed[name] = text;
      } else if (random() % 3 == 0) {
        ASSERT_EQ(remove(&block, name), 1);
        changed.erase(name);
      } else {
        ASSERT_EQ(update(&block, name, text), 1);
        changed[name] = text;
      }
    }
    if (random() % 2 == 0) {
      ASSERT_EQ(record_change_commit(&block), 1) << record_change_failure(&block);
      model = changed;
    } else {
      ASSERT_EQ(record_change_rollback(&block), 1) << record_change_failure(&block);
    }
    EXPECT_FALSE(exists(JOURNAL));
    std::vector<std::string> expected;
    for (const auto& [name, text] : model) expected.push_back(name + "=" + text);
    ASSERT_EQ(walk(&block), expected);
  }
  close_pair(&block);
  index_terminate();
  EXPECT_TRUE(index_sound());
}

// A rollback in the process puts the files back byte for byte.
TEST_F(JournalTest, ARolledBackChangeLeavesThePairAsItWas) {
  ASSERT_TRUE(fixture_write_database("t", records(60)));
  const Pair before = pair_now();
  ASSERT_EQ(index_init(20, 0), IX_OK);
  PositionBlock block{};
  ASSERT_EQ(open_pair(&block), 1);
  ASSERT_EQ(record_change_begin(&block), 1);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(insert(&block, "Zed" + std::to_string(i), "x"), 1);
  ASSERT_EQ(update(&block, "Key010", record_text(1, 90)), 1);
  ASSERT_EQ(remove(&block, "Key020"), 1);
  ASSERT_EQ(record_change_rollback(&block), 1) << record_change_failure(&block);
  EXPECT_EQ(pair_now(), before);
  close_pair(&block);
  index_terminate();
  EXPECT_EQ(pair_now(), before);
}

// A journal left by a stopped change, as the next program finds it.
Pair stop_a_change_half_way() {
  put_file(JOURNAL, "");
  std::filesystem::remove(JOURNAL);
  EXPECT_EQ(index_init(20, 0), IX_OK);
  PositionBlock block{};
  EXPECT_EQ(open_pair(&block), 1);
  EXPECT_EQ(record_change_begin(&block), 1);
  for (int i = 0; i < 20; i += 2) EXPECT_EQ(update(&block, records(20)[i].key, "changed"), 1);
  // Reading one back writes the ones before it out; then the stop.
  EXPECT_EQ(update(&block, records(20)[18].key, "changed again"), 1);
  file_fault_arm(1, FAULT_FAIL, true);
  close_pair(&block);
  index_terminate();
  file_fault_disarm();
  EXPECT_TRUE(exists(JOURNAL));
  return pair_now();
}

// A program that opens the pair rolls an unfinished change back first, a
// reader too (it must not read a half-changed pair), and says so; one that
// cannot take the pair alone to do it reads nothing and says what to run.
TEST_F(JournalTest, TheNextProgramToOpenThePairRollsItBackFirst) {
  ASSERT_TRUE(fixture_write_database("t", records(20)));
  const Pair before = pair_now();
  for (RecordAccess access : {RECORD_READ_ONLY, RECORD_READ_WRITE}) {
    SCOPED_TRACE(access == RECORD_READ_ONLY ? "reader" : "writer");
    ASSERT_NE(stop_a_change_half_way(), before);
    PositionBlock block{};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(record_open_database(&block, 20, INDEX, DATA, "prog", access));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("prog: t.idx and t.dat: an unfinished change was rolled back (", 0), 0u)
        << said;
    EXPECT_FALSE(exists(JOURNAL));
    close_pair(&block);
    index_terminate();
    EXPECT_EQ(pair_now(), before);
  }

  const Pair stopped = stop_a_change_half_way();
  FixtureLockHolder other = fixture_hold_lock(INDEX, LOCK_SHARED);
  ASSERT_TRUE(other.held);
  PositionBlock block{};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(record_open_database(&block, 20, INDEX, DATA, "prog", RECORD_READ_ONLY));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("prog: t.idx: in use by "), std::string::npos) << said;
  EXPECT_NE(said.find("nothing was read or changed: run prog again"), std::string::npos) << said;
  fixture_release_lock(&other);
  EXPECT_EQ(pair_now(), stopped);
  EXPECT_TRUE(exists(JOURNAL));
}

// Pairs this process builds under names of its own are put in place whole
// by their maker: their writes make no journal.
TEST_F(JournalTest, APairBeingBuiltIsNotJournaled) {
  ASSERT_EQ(index_init(20, 0), IX_OK);
  PositionBlock block{};
  int16_t length = 0;
  ASSERT_EQ(record_call(RM_CREATE, &block, const_cast<char*>(INDEX), &length,
                        const_cast<char*>(DATA), 1),
            1);
  EXPECT_EQ(block.journal, nullptr);
  ASSERT_EQ(insert(&block, "One", "first"), 1);
  close_pair(&block);
  ASSERT_EQ(open_pair(&block), 1);
  EXPECT_NE(block.journal, nullptr);
  ASSERT_TRUE(record_collect_appends(&block));
  EXPECT_EQ(block.journal, nullptr);
  close_pair(&block);
  index_terminate();
}

}  // namespace
