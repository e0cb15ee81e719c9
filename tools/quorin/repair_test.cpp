#include "tools/quorin/repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/index/index.h"
#include "tools/quorin/quorin.h"
#include "store/record/testing/record_fixture.h"
#include "tools/quorin/testing/database_fixture.h"

namespace {

constexpr uint32_t NODE = 512;  // the record manager's index block size

struct Board {
  SampleKind kind;
  const char* name;
  uint32_t records;
};
const Board BOARDS[] = {
    {SAMPLE_DLOAD, "dload", 400},
    {SAMPLE_EMAIL, "email", 300},  // many messages per recipient: long runs of equal keys
    {SAMPLE_ACCOUNT, "account", 300},
};

BoardDatabase files_of(const char* name) {
  BoardDatabase files;
  files.label = name;
  files.index_path = std::string(name) + ".idx";
  files.data_path = std::string(name) + ".dat";
  files.layout = layout_named(name);
  return files;
}

int repair(const char* name, RepairResult* result, RepairOptions options = {}) {
  console_script_begin();
  const int status = repair_database(files_of(name), options, result);
  console_script_end();
  return status;
}

// Index order of two records, as the index orders entries.
bool in_order(const StoredRecord& a, const StoredRecord& b) {
  const int16_t keys = default_key_compare(
      reinterpret_cast<const uint8_t*>(a.key.c_str()), static_cast<uint16_t>(a.key.size() + 1),
      reinterpret_cast<const uint8_t*>(b.key.c_str()), static_cast<uint16_t>(b.key.size() + 1));
  return keys != 0 ? keys < 0 : a.position < b.position;
}

// The damages a crash or a disk does to an index, seeded.
enum DamageKind { BYTE_FLIPS, BIT_FLIPS, ZEROED_BLOCK, SWAPPED_BLOCKS, TRUNCATED, HEADER };
const char* const DAMAGE_NAMES[] = {"byte flips", "bit flips", "zeroed block",
                                    "swapped blocks", "truncated", "header"};

struct Damage {
  std::string bytes;
  std::set<uint32_t> blocks;  // the blocks it changed or took away
};

Damage damage(const std::string& index, DamageKind kind, std::mt19937& rng) {
  Damage d{index, {}};
  const uint32_t blocks = static_cast<uint32_t>(index.size() / NODE);
  auto block = [&] { return 1 + static_cast<uint32_t>(rng() % (blocks - 1)); };
  auto offset = [&] { return static_cast<uint32_t>(rng() % NODE); };
  switch (kind) {
    case BYTE_FLIPS:
    case BIT_FLIPS:
      for (uint32_t n = 1 + rng() % 3; n > 0; --n) {
        const uint32_t b = block();
        const uint8_t change = kind == BIT_FLIPS ? static_cast<uint8_t>(1u << (rng() % 8))
                                                 : static_cast<uint8_t>(1 + rng() % 255);
        d.bytes[b * NODE + offset()] ^= static_cast<char>(change);
        d.blocks.insert(b);
      }
      break;
    case ZEROED_BLOCK: {
      const uint32_t b = block();
      std::fill_n(d.bytes.begin() + b * NODE, NODE, '\0');
      d.blocks.insert(b);
      break;
    }
    case SWAPPED_BLOCKS: {
      const uint32_t a = block(), b = block();
      for (uint32_t i = 0; i < NODE; ++i) std::swap(d.bytes[a * NODE + i], d.bytes[b * NODE + i]);
      d.blocks.insert(a);
      d.blocks.insert(b);
      break;
    }
    case TRUNCATED: {
      const uint32_t cut = NODE + static_cast<uint32_t>(rng() % (index.size() - NODE));
      d.bytes.resize(cut);
      for (uint32_t b = cut / NODE; b < blocks; ++b) d.blocks.insert(b);
      break;
    }
    case HEADER:
      if (rng() % 2) std::fill_n(d.bytes.begin(), NODE, '\0');
      else d.bytes[offset() % 26] ^= static_cast<char>(1 + rng() % 255);
      d.blocks.insert(0);
      break;
  }
  return d;
}

class RepairTest : public ScratchBoard {};

// The promise of a repair, over seeded damage of every kind to grown
// sample databases (records deleted and replaced, their old bytes left in
// the data file): the checker calls the result sound; every record the
// index reached before the damage is reached again; a record it did not
// reach comes back only where the damage took the index's entries, as a
// record the report names as added again; where no leaf was touched,
// nothing comes back; the data file is not changed and the damaged index is
// kept as the backup.
TEST_F(RepairTest, SeededDamageSweep) {
  int repaired = 0;
  for (const Board& board : BOARDS) {
    SCOPED_TRACE(board.name);
    ASSERT_TRUE(make_grown_database(board.kind, board.name, board.records, 7, 5, 7));
    const BoardDatabase files = files_of(board.name);
    bool ok = false, clean = false;
    const std::vector<StoredRecord> live = walk_database(files.index_path, files.data_path, &ok);
    ASSERT_TRUE(ok);
    const std::vector<StoredRecord> chain = chain_records(files.data_path, &clean);
    ASSERT_TRUE(clean);
    std::map<int32_t, std::string> live_bytes, dead_bytes;
    for (const StoredRecord& r : live) live_bytes[r.position] = r.bytes;
    for (const StoredRecord& r : chain)
      if (!live_bytes.count(r.position)) dead_bytes[r.position] = r.bytes;
    ASSERT_GT(dead_bytes.size(), board.records / 8) << "the sample must have grown";
    const std::string pristine = read_file(files.index_path);
    const std::string data = read_file(files.data_path);

    std::mt19937 rng(1234);
    for (int kind = BYTE_FLIPS; kind <= HEADER; ++kind) {
      for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(std::string(DAMAGE_NAMES[kind]) + " round " + std::to_string(round));
        const Damage d = damage(pristine, static_cast<DamageKind>(kind), rng);
        ASSERT_TRUE(write_file(files.index_path, d.bytes));
        std::remove((files.index_path + ".bak").c_str());
        // The records the salvage finds lost, read before the repair
        // replaces the index.
        std::set<int32_t> readded;
        SalvageReport before;
        ASSERT_EQ(salvage_database(files.index_path.c_str(), files.data_path.c_str(),
                                   *files.layout, SalvageSpill{}, &before),
                  1);
        ASSERT_EQ(spill_sort_rewind(&before.unreached), 1);
        for (UnreachedRecord u; spill_sort_next(&before.unreached, &u) == 1;)
          if (u.kind == UNREACHED_LOST) readded.insert(u.span.position);
        salvage_report_close(&before);
        RepairResult result;
        ASSERT_EQ(repair(board.name, &result), QUORIN_DONE);
        EXPECT_EQ(read_file(files.data_path), data);
        if (result.was_sound) {
          // A change the checker cannot see (free bytes of a node) is left alone.
          EXPECT_EQ(read_file(files.index_path), d.bytes);
          EXPECT_FALSE(file_exists(files.index_path + ".bak"));
          continue;
        }
        ++repaired;
        if (result.salvage.intact_leaves == 0) {
          // Nothing tells deleted records from lost ones: every record of
          // the data file comes back.
          EXPECT_EQ(result.entries, chain.size());
        }
        EXPECT_EQ(read_file(files.index_path + ".bak"), d.bytes);
        EXPECT_EQ(check_pair(files.index_path, files.data_path), 0);
        const std::vector<StoredRecord> after =
            walk_database(files.index_path, files.data_path, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end(), in_order));
        std::set<int32_t> reached = positions_of(after);
        for (const StoredRecord& r : live)
          EXPECT_TRUE(reached.count(r.position)) << "record at " << r.position << " is lost";
        bool leaf_touched = false;
        for (uint32_t b : d.blocks) leaf_touched |= block_is_leaf(pristine, b);
        for (const StoredRecord& r : after) {
          if (live_bytes.count(r.position)) {
            EXPECT_EQ(r.bytes, live_bytes[r.position]);
            continue;
          }
          EXPECT_TRUE(dead_bytes.count(r.position)) << "no record begins at " << r.position;
          EXPECT_TRUE(readded.count(r.position)) << "not reported as added again: " << r.position;
          EXPECT_TRUE(leaf_touched) << "a deleted record came back: " << r.position;
        }
        EXPECT_EQ(after.size(), result.entries);
        if (HasFailure()) return;
      }
    }
  }
  // Most damage must have needed a repair, or the sweep proves little.
  EXPECT_GT(repaired, 60);
}

// The entries of the leaf at `block` of an index file, from the file
// format: count at offset 12, then 8-byte entries with the record position
// at their offset 4.
std::set<int32_t> leaf_positions(const std::string& index, uint32_t block) {
  const uint8_t* node = reinterpret_cast<const uint8_t*>(index.data()) + block * NODE;
  std::set<int32_t> positions;
  for (int i = 0; i < load_s16(node + 12); ++i) positions.insert(load_s32(node + 16 + 8 * i + 4));
  return positions;
}

// A leaf wiped out takes its entries with it. Its records come back, and
// of the deleted records only those whose place in the index order lies
// where the lost leaf was (after the entry before it, before the one after
// it): the intact leaves around show that the others had no entry.
TEST_F(RepairTest, ALostLeafBringsBackOnlyWhatLayInItsRange) {
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 600, 3, 4, 0));
  bool ok = false, clean = false;
  const std::vector<StoredRecord> live = walk_database("dload.idx", "dload.dat", &ok);
  ASSERT_TRUE(ok);
  std::string index = read_file("dload.idx");
  // A leaf with leaves on both sides: one whose entries are neither the
  // first nor the last in index order.
  uint32_t victim = 0;
  std::set<int32_t> lost;
  for (uint32_t b = 1; b < index.size() / NODE && victim == 0; ++b) {
    if (!block_is_leaf(index, b)) continue;
    lost = leaf_positions(index, b);
    if (!lost.count(live.front().position) && !lost.count(live.back().position)) victim = b;
  }
  ASSERT_NE(victim, 0u);
  size_t first = live.size(), last = 0;
  for (size_t i = 0; i < live.size(); ++i)
    if (lost.count(live[i].position)) first = std::min(first, i), last = std::max(last, i);
  ASSERT_EQ(last - first + 1, lost.size()) << "a leaf's entries are a run of the index order";

  // The deleted records, each with its key, and where each lies.
  std::vector<StoredRecord> dead;
  const std::set<int32_t> live_positions = positions_of(live);
  for (StoredRecord r : chain_records("dload.dat", &clean)) {
    if (live_positions.count(r.position)) continue;
    r.key = r.bytes.substr(2, r.bytes.find('\0', 2) - 2);  // the file name at offset 2
    dead.push_back(r);
  }
  auto inside = [&](const StoredRecord& r) {
    return in_order(live[first - 1], r) && in_order(r, live[last + 1]);
  };
  const size_t dead_inside = std::count_if(dead.begin(), dead.end(), inside);
  ASSERT_GT(dead.size(), dead_inside) << "some deleted records must lie elsewhere";

  std::fill_n(index.begin() + victim * NODE, NODE, '\0');
  ASSERT_TRUE(write_file("dload.idx", index));
  RepairResult result;
  ASSERT_EQ(repair("dload", &result), QUORIN_DONE);
  const std::vector<StoredRecord> after = walk_database("dload.idx", "dload.dat", &ok);
  ASSERT_TRUE(ok);
  const std::set<int32_t> reached = positions_of(after);
  for (int32_t position : live_positions) EXPECT_TRUE(reached.count(position)) << position;
  for (const StoredRecord& r : dead)
    EXPECT_EQ(reached.count(r.position) == 1, inside(r)) << r.key << " at " << r.position;
  EXPECT_EQ(after.size(), live.size() + dead_inside);
  EXPECT_EQ(result.salvage.kept_count, live.size() - lost.size());
  EXPECT_EQ(result.readded, lost.size() + dead_inside);
}

TEST_F(RepairTest, SurvivingOnlyAddsNothingAndNamesWhatIsLost) {
  ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, "account", 300, 5, 0, 0));
  bool ok = false;
  const std::vector<StoredRecord> live = walk_database("account.idx", "account.dat", &ok);
  std::string index = read_file("account.idx");
  uint32_t victim = 1;
  while (!block_is_leaf(index, victim)) ++victim;
  const std::set<int32_t> lost = leaf_positions(index, victim);
  std::fill_n(index.begin() + victim * NODE, NODE, '\0');
  ASSERT_TRUE(write_file("account.idx", index));

  const QuorinRun run = run_quorin({"repair", "account", "--surviving-only"});
  ASSERT_EQ(run.status, QUORIN_DONE);
  const std::string& output = run.out;
  const std::vector<StoredRecord> after = walk_database("account.idx", "account.dat", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(after.size(), live.size() - lost.size());
  for (const StoredRecord& r : after) EXPECT_FALSE(lost.count(r.position));
  for (int32_t position : lost)
    EXPECT_NE(output.find("at " + std::to_string(position) + " \""), std::string::npos) << position;
  EXPECT_NE(output.find("no entry reaches it now"), std::string::npos);
  EXPECT_EQ(check_pair("account.idx", "account.dat"), 0);
}

// Damage that spares every leaf loses nothing and brings nothing back:
// the header wiped out (its block size then guessed), or a branch node.
TEST_F(RepairTest, DamageBesideTheLeavesKeepsExactlyTheEntries) {
  ASSERT_TRUE(make_grown_database(SAMPLE_EMAIL, "email", 400, 11, 3, 4));
  bool ok = false;
  const std::vector<StoredRecord> live = walk_database("email.idx", "email.dat", &ok);
  ASSERT_TRUE(ok);
  const std::string pristine = read_file("email.idx");
  uint32_t branch = 1;
  while (block_is_leaf(pristine, branch) || load_u32(reinterpret_cast<const uint8_t*>(
                                                 pristine.data() + branch * NODE)) == 0)
    ++branch;
  for (uint32_t block : {0u, branch}) {
    SCOPED_TRACE("block " + std::to_string(block));
    std::string index = pristine;
    std::fill_n(index.begin() + block * NODE, NODE, '\0');
    ASSERT_TRUE(write_file("email.idx", index));
    RepairResult result;
    ASSERT_EQ(repair("email", &result), QUORIN_DONE);
    EXPECT_EQ(result.salvage.header_sound, block != 0);
    EXPECT_EQ(result.readded, 0u);
    const std::vector<StoredRecord> after = walk_database("email.idx", "email.dat", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(after.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
      EXPECT_EQ(after[i].position, live[i].position);
      EXPECT_EQ(after[i].key, live[i].key);
    }
  }
}

// A leaf written over another (blocks mixed up by a disk): its entries are
// in the file twice, the other leaf's not at all. One entry per record is
// kept, the lost leaf's records come back, and the checker is satisfied.
TEST_F(RepairTest, ALeafTwiceKeepsOneEntryPerRecord) {
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 400, 2, 0, 0));
  bool ok = false;
  const std::vector<StoredRecord> live = walk_database("dload.idx", "dload.dat", &ok);
  std::string index = read_file("dload.idx");
  std::vector<uint32_t> leaves;
  for (uint32_t b = 1; b < index.size() / NODE; ++b)
    if (block_is_leaf(index, b)) leaves.push_back(b);
  ASSERT_GE(leaves.size(), 3u);
  const uint32_t copied = leaves[0], over = leaves[2];
  const size_t twice = leaf_positions(index, copied).size();
  index.replace(over * NODE, NODE, index.substr(copied * NODE, NODE));
  ASSERT_TRUE(write_file("dload.idx", index));
  RepairResult result;
  ASSERT_EQ(repair("dload", &result), QUORIN_DONE);
  EXPECT_EQ(result.salvage.duplicates, twice);
  const std::vector<StoredRecord> after = walk_database("dload.idx", "dload.dat", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(positions_of(after), positions_of(live));
  EXPECT_EQ(check_pair("dload.idx", "dload.dat"), 0);
}

// A record rewritten shorter in place leaves the rest of its old room
// behind, where the data file's chain of records breaks. The stretch from
// the surviving record before it to the one after is named, and an entry
// the damage took there cannot be found again.
TEST_F(RepairTest, StretchThatIsNoChainOfRecordsIsNamed) {
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 200, 9, 0, 0));
  bool ok = false;
  const std::vector<StoredRecord> live = walk_database("dload.idx", "dload.dat", &ok);
  std::string index = read_file("dload.idx");
  uint32_t victim = 1;
  while (!block_is_leaf(index, victim)) ++victim;
  const std::set<int32_t> lost = leaf_positions(index, victim);
  std::set<int32_t> kept = positions_of(live);
  for (int32_t p : lost) kept.erase(p);
  // A lost record with kept ones before and after it in the data file.
  int32_t shrunk = -1;
  for (int32_t p : lost)
    if (shrunk < 0 && p > *kept.begin() && p < *kept.rbegin()) shrunk = p;
  ASSERT_GE(shrunk, 0);
  // The host's in-place update of a shorter record: a new length word, the
  // rest of the slot left as it was.
  std::string data = read_file("dload.dat");
  data[shrunk] = 100;
  data[shrunk + 1] = 0;
  ASSERT_TRUE(write_file("dload.dat", data));
  std::fill_n(index.begin() + victim * NODE, NODE, '\0');
  ASSERT_TRUE(write_file("dload.idx", index));

  const QuorinRun run = run_quorin({"repair", "dload"});
  ASSERT_EQ(run.status, QUORIN_DONE);
  const std::string& output = run.out;
  // The stretch runs from the end of the kept record before the shrunk one
  // to the start of the kept record after it.
  const int32_t from = *std::prev(kept.lower_bound(shrunk)) + 2 + 866;
  const int32_t to = *kept.upper_bound(shrunk) - 1;
  EXPECT_NE(output.find("bytes " + std::to_string(from) + " to " + std::to_string(to) +
                        " of dload.dat do not read as a chain of records"),
            std::string::npos)
      << output;
  const std::vector<StoredRecord> after = walk_database("dload.idx", "dload.dat", &ok);
  EXPECT_FALSE(positions_of(after).count(shrunk));
  EXPECT_EQ(check_pair("dload.idx", "dload.dat"), 0);
}

// An index cut down to its header holds no leaf: nothing is left to tell
// the deleted records of the data file from the lost ones, so every one
// comes back, deleted ones too, and the repair says how many and why. Only
// --surviving-only leaves them out; --add-lost asks for what is done anyway.
TEST_F(RepairTest, NoIntactLeafAddsEveryRecordAgainAndSaysWhy) {
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 150, 5, 3, 0));
  bool clean = false, ok = false;
  const std::vector<StoredRecord> chain = chain_records("dload.dat", &clean);
  ASSERT_TRUE(clean);
  const std::string pristine = read_file("dload.idx");
  const std::string header = pristine.substr(0, NODE);
  // The header's last block (offset 6): the blocks the file should have.
  const uint32_t claimed = load_u32(reinterpret_cast<const uint8_t*>(header.data()) + 6) + 1;
  ASSERT_GT(claimed, 1u);
  ASSERT_TRUE(write_file("dload.idx", header));
  const QuorinRun run = run_quorin({"repair", "dload"});
  ASSERT_EQ(run.status, QUORIN_DONE) << run.err;
  EXPECT_NE(run.out.find("dload: all " + std::to_string(chain.size()) +
                         " records of dload are added again: the index is cut short (its header "
                         "names " + std::to_string(claimed) + " blocks, the file holds 1)"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(positions_of(walk_database("dload.idx", "dload.dat", &ok)), positions_of(chain));
  EXPECT_TRUE(ok);
  EXPECT_EQ(check_pair("dload.idx", "dload.dat"), 0);
  EXPECT_EQ(read_file("dload.idx.bak"), header);

  std::remove("dload.idx.bak");
  ASSERT_TRUE(write_file("dload.idx", header));
  ASSERT_EQ(run_quorin({"repair", "dload", "--add-lost"}).status, QUORIN_DONE);
  EXPECT_EQ(positions_of(walk_database("dload.idx", "dload.dat", &ok)), positions_of(chain));
  std::remove("dload.idx.bak");
  ASSERT_TRUE(write_file("dload.idx", header));
  ASSERT_EQ(run_quorin({"repair", "dload", "--surviving-only"}).status, QUORIN_DONE);
  EXPECT_TRUE(walk_database("dload.idx", "dload.dat", &ok).empty());
  EXPECT_EQ(run_quorin({"repair", "dload", "--add-lost", "--surviving-only"}).status,
            QUORIN_USAGE);
}

// A sound index with no entry beside a data file of records (what an
// earlier repair that added nothing back left) is no database to leave
// alone: every record comes back, as with an index cut short.
TEST_F(RepairTest, ASoundIndexThatReachesNothingIsRepairedToo) {
  ASSERT_TRUE(fixture_write_database("empty", {}));
  ASSERT_TRUE(make_grown_database(SAMPLE_EMAIL, "email", 120, 3, 4, 0));
  bool clean = false, ok = false;
  const std::vector<StoredRecord> chain = chain_records("email.dat", &clean);
  ASSERT_TRUE(clean);
  const std::string empty = read_file("empty.idx");
  ASSERT_TRUE(write_file("email.idx", empty));
  ASSERT_EQ(check_pair("email.idx", "email.dat"), 0);
  const QuorinRun run = run_quorin({"repair", "email"});
  ASSERT_EQ(run.status, QUORIN_DONE) << run.err;
  EXPECT_NE(run.out.find("email: its index reaches none of the"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("email: all " + std::to_string(chain.size()) +
                         " records of email are added again"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(positions_of(walk_database("email.idx", "email.dat", &ok)), positions_of(chain));
  EXPECT_EQ(check_pair("email.idx", "email.dat"), 0);
  EXPECT_EQ(read_file("email.idx.bak"), empty);
}

// The chain that once wiped a board: an index damaged so that nothing is
// left to show which records were live, repaired, then compacted, then
// compacted again. Every record the index reached before the damage is
// reached at the end, byte for byte, and nothing is ever lost to a backup
// written over.
TEST_F(RepairTest, RepairThenCompactKeepsEveryRecord) {
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } damages[] = {
      {"cut short before its first leaf",
       [](std::string& index) {
         uint32_t first_leaf = 1;
         while (!block_is_leaf(index, first_leaf)) ++first_leaf;
         index.resize(first_leaf * NODE);
       }},
      {"its root lost",
       [](std::string& index) {
         const uint32_t root = load_u32(reinterpret_cast<const uint8_t*>(index.data()) + 2);
         std::fill_n(index.begin() + root * NODE, NODE, '\0');
       }},
      {"no leaf linked to another",
       [](std::string& index) {
         for (uint32_t b = 1; b < index.size() / NODE; ++b)
           if (block_is_leaf(index, b)) std::fill_n(index.begin() + b * NODE + 4, 8, '\0');
       }},
      {"every leaf's first key spoilt",
       [](std::string& index) {
         for (uint32_t b = 1; b < index.size() / NODE; ++b) {
           if (!block_is_leaf(index, b)) continue;
           const uint8_t* node = reinterpret_cast<const uint8_t*>(index.data()) + b * NODE;
           index[b * NODE + load_u16(node + 16)] ^= 0x55;
         }
       }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    for (const char* name : {"dload.idx", "dload.dat", "dload.idx.bak", "dload.dat.bak"})
      std::remove(name);
    ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 600, 13, 5, 7));
    bool ok = false;
    const std::vector<StoredRecord> live = walk_database("dload.idx", "dload.dat", &ok);
    ASSERT_TRUE(ok);
    std::map<std::string, int> live_bytes;  // a record's bytes, and how many records hold them
    for (const StoredRecord& r : live) ++live_bytes[r.bytes];
    std::string index = read_file("dload.idx");
    d.damage(index);
    ASSERT_TRUE(write_file("dload.idx", index));
    ASSERT_NE(check_pair("dload.idx", "dload.dat"), 0);

    const QuorinRun repaired = run_quorin({"repair", "dload"});
    ASSERT_EQ(repaired.status, QUORIN_DONE) << repaired.err;
    ASSERT_EQ(check_pair("dload.idx", "dload.dat"), 0);
    const std::set<int32_t> reached = positions_of(walk_database("dload.idx", "dload.dat", &ok));
    for (const StoredRecord& r : live) EXPECT_TRUE(reached.count(r.position)) << r.position;

    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("compact " + std::to_string(round));
      const QuorinRun compacted = run_quorin({"compact", "dload"});
      ASSERT_EQ(compacted.status, QUORIN_DONE) << compacted.err;
      std::map<std::string, int> after;
      for (const StoredRecord& r : walk_database("dload.idx", "dload.dat", &ok)) ++after[r.bytes];
      for (const auto& [bytes, count] : live_bytes)
        EXPECT_GE(after[bytes], count) << "a live record is lost";
    }
    EXPECT_EQ(read_file("dload.idx.bak").size() > 0, true);
    if (HasFailure()) return;
  }
}

// Keys as the formats make them, whatever bytes they hold: a record's key
// is its key field's bytes up to the first 0 or the end of the slot, at
// most 31 of them. Records whose key holds a control byte, is empty or
// fills its slot (all 32 bytes of a user name, filed under the first 31)
// are kept when their entries survive and put back when they were lost.
TEST_F(RepairTest, RecordsAreKeptAndPutBackWhateverBytesTheirKeysHold) {
  const struct {
    const RecordLayout* layout;
    std::vector<std::string> fields;
  } boards[] = {
      {&DOWNLOAD_LAYOUT, {std::string("\x07" "BELL.ZIP"), "", "FOURTEENCHARSX", "\x1B[2J.TXT"}},
      {&ACCOUNT_LAYOUT, {std::string(32, 'U'), std::string("\x01" "Ctrl"), "", "\x7F" "Del"}},
  };
  for (const auto& board : boards) {
    const RecordLayout& layout = *board.layout;
    SCOPED_TRACE(layout.name);
    const RecordField& key_field = layout.fields[layout.key_field];
    auto key_of = [&](const std::string& record) {
      std::string key;
      for (size_t i = 0; i < key_field.size && record[key_field.offset + i] != '\0'; ++i)
        key.push_back(record[key_field.offset + i]);
      return key.substr(0, 31);
    };
    std::vector<FixtureRecord> records;
    std::map<std::string, std::string> expected;  // record bytes -> its key
    auto add = [&](const std::string& field) {
      std::string bytes(layout.record_bytes, '\0');
      bytes.replace(key_field.offset, field.size(), field);
      bytes[layout.record_bytes - 1] = static_cast<char>(records.size());  // each its own
      records.push_back({key_of(bytes), std::vector<uint8_t>(bytes.begin(), bytes.end())});
      expected[bytes] = key_of(bytes);
    };
    for (int i = 0; i < 120; ++i) add("NAME" + std::to_string(1000 + i));
    for (const std::string& field : board.fields) add(field);
    const std::string index_path = std::string(layout.name) + ".idx";
    const std::string data_path = std::string(layout.name) + ".dat";
    ASSERT_TRUE(fixture_write_database(layout.name, records));
    ASSERT_EQ(check_pair(index_path, data_path), 0);
    const std::string pristine = read_file(index_path);

    for (const bool leaves_too : {false, true}) {
      SCOPED_TRACE(leaves_too ? "the index cut to its header" : "the header wiped out");
      std::remove((index_path + ".bak").c_str());
      std::string index = pristine;
      if (leaves_too)
        index.resize(NODE);
      else
        std::fill_n(index.begin(), NODE, '\0');
      ASSERT_TRUE(write_file(index_path, index));
      RepairResult result;
      ASSERT_EQ(repair(layout.name, &result), QUORIN_DONE);
      EXPECT_EQ(result.salvage.kept_count, leaves_too ? 0u : records.size());
      EXPECT_EQ(result.readded, leaves_too ? records.size() : 0u);
      bool ok = false;
      std::map<std::string, std::string> got;
      for (const StoredRecord& r : walk_database(index_path, data_path, &ok)) got[r.bytes] = r.key;
      EXPECT_TRUE(ok);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(check_pair(index_path, data_path), 0);
    }
  }
}

// Another database's records under the index (a wrong layout named, or
// the wrong data file) match none of its entries: no damage does that, and
// an empty index must not take the old one's place.
TEST_F(RepairTest, IndexWhoseEntriesMatchNothingIsNotReplaced) {
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 200, 4, 0, 0));
  std::string index = read_file("dload.idx");
  uint32_t victim = 1;
  while (!block_is_leaf(index, victim)) ++victim;
  std::fill_n(index.begin() + victim * NODE, NODE, '\0');
  ASSERT_TRUE(write_file("dload.idx", index));
  const std::string data = read_file("dload.dat");
  const QuorinRun run = run_quorin(
      {"repair", "--index", "dload.idx", "--data", "dload.dat", "--layout", "account"});
  EXPECT_EQ(run.status, QUORIN_FAILED);
  EXPECT_NE(run.err.find("are its records account records?"), std::string::npos) << run.err;
  EXPECT_EQ(read_file("dload.idx"), index);
  EXPECT_EQ(read_file("dload.dat"), data);
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"dload.dat", "dload.idx"}));
}

// The damaged index takes the place of the backup, which must not go when
// it holds records under keys the data file does not have (the pair a
// compaction kept of a larger board): the repair is refused, naming how
// many, with nothing written; with the backup moved elsewhere it goes ahead.
TEST_F(RepairTest, ABackupWithRecordsTheDataFileLacksIsNotWrittenOver) {
  ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, "account", 200, 6, 0, 0));
  bool ok = false;
  const std::vector<StoredRecord> larger = walk_database("account.idx", "account.dat", &ok);
  ASSERT_EQ(std::rename("account.idx", "account.idx.bak"), 0);
  ASSERT_EQ(std::rename("account.dat", "account.dat.bak"), 0);
  ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, "account", 40, 6, 0, 0));
  // The backup's records under a user name (offset 0, 32 bytes) that no
  // record of the smaller data file has, in any letter case.
  auto folded = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  bool clean = false;
  std::set<std::string> names;
  for (const StoredRecord& r : chain_records("account.dat", &clean))
    names.insert(folded(r.bytes.substr(0, std::min<size_t>(r.bytes.find('\0'), 31))));
  size_t lacking = 0;
  for (const StoredRecord& r : larger) lacking += names.count(folded(r.key)) == 0;
  ASSERT_GT(lacking, 0u);
  std::string index = read_file("account.idx");
  index.resize(NODE);
  ASSERT_TRUE(write_file("account.idx", index));
  const std::vector<std::string> before = directory_names();
  const std::string backup_index = read_file("account.idx.bak");

  const QuorinRun refused = run_quorin({"repair", "account"});
  EXPECT_EQ(refused.status, QUORIN_FAILED);
  EXPECT_NE(refused.err.find("quorin repair: account: the kept backup account.idx.bak with "
                             "account.dat.bak holds " + std::to_string(lacking) +
                             " records under keys that no record of account.dat carries"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("; nothing was changed"), std::string::npos) << refused.err;
  EXPECT_EQ(directory_names(), before);
  EXPECT_TRUE(read_file("account.idx") == index);
  EXPECT_TRUE(read_file("account.idx.bak") == backup_index);

  ASSERT_EQ(std::rename("account.idx.bak", "saved.idx"), 0);
  ASSERT_EQ(std::rename("account.dat.bak", "saved.dat"), 0);
  EXPECT_EQ(run_quorin({"repair", "account"}).status, QUORIN_DONE);
  EXPECT_EQ(check_pair("account.idx", "account.dat"), 0);
}

TEST_F(RepairTest, SoundDatabaseIsLeftAlone) {
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 100, 1, 3, 0));
  const std::string index = read_file("dload.idx"), data = read_file("dload.dat");
  const QuorinRun run = run_quorin({"repair", "dload"});
  ASSERT_EQ(run.status, QUORIN_DONE);
  const std::string& output = run.out;
  EXPECT_NE(output.find("nothing to repair"), std::string::npos);
  EXPECT_EQ(read_file("dload.idx"), index);
  EXPECT_EQ(read_file("dload.dat"), data);
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"dload.dat", "dload.idx"}));
}

// A pair of other names, with the layout given: the same repair.
TEST_F(RepairTest, PairOfAnyNamesWithItsLayout) {
  ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, "users", 200, 4, 0, 0));
  bool ok = false;
  const std::vector<StoredRecord> live = walk_database("users.idx", "users.dat", &ok);
  std::string index = read_file("users.idx");
  uint32_t victim = 1;
  while (!block_is_leaf(index, victim)) ++victim;
  std::fill_n(index.begin() + victim * NODE, NODE, '\0');
  ASSERT_TRUE(write_file("users.idx", index));
  ASSERT_EQ(run_quorin({"repair", "--index", "users.idx", "--data", "users.dat", "--layout",
                        "account"})
                .status,
            QUORIN_DONE);
  EXPECT_TRUE(file_exists("users.idx.bak"));
  EXPECT_EQ(positions_of(walk_database("users.idx", "users.dat", &ok)), positions_of(live));
}

}  // namespace

// A disk that fills at any point of the repair, the sorts' runs on disk
// among them: the repair is refused with the old index as it was, no
// temporary file is left, and where the sort's files were what filled it,
// the refusal says so.
TEST_F(RepairTest, ADiskTooFullForTheSortChangesNothing) {
  struct SortMemory {
    size_t before;
    ~SortMemory() { repair_set_sort_memory(before); }
  } sort_memory{repair_set_sort_memory(256)};
  ASSERT_TRUE(make_grown_database(SAMPLE_DLOAD, "dload", 150, 6, 4, 5));
  std::string index = read_file("dload.idx");
  uint32_t leaf = 2;
  while (!block_is_leaf(index, leaf)) ++leaf;
  std::fill_n(index.begin() + leaf * NODE, NODE, '\0');
  const std::string data = read_file("dload.dat");
  auto put = [&] {
    for (const std::string& name : directory_names())
      if (name != "dload.dat") std::remove(name.c_str());
    ASSERT_TRUE(write_file("dload.idx", index));
  };
  put();
  file_fault_disarm();
  ASSERT_EQ(run_quorin({"repair", "dload"}).status, QUORIN_DONE);
  const uint64_t operations = file_ops_counted();
  const std::string repaired = read_file("dload.idx");
  int sort_refusals = 0;
  for (uint64_t n = 1; n <= operations; n += 3) {
    SCOPED_TRACE("the disk full from operation " + std::to_string(n) + " of " +
                 std::to_string(operations));
    put();
    file_fault_arm(n, FAULT_SHORT, true);
    const QuorinRun run = run_quorin({"repair", "dload"});
    file_fault_disarm();
    for (const std::string& name : directory_names())
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
    EXPECT_EQ(read_file("dload.dat"), data);
    if (run.status == QUORIN_DONE) {
      EXPECT_EQ(read_file("dload.idx"), repaired);
    } else {
      EXPECT_EQ(run.status, QUORIN_FAILED);
      EXPECT_EQ(read_file("dload.idx"), index);
      // The seam cuts the first write short and fails what follows, so
      // the reason given is the last failure's.
      if (run.err.find("the entries cannot be sorted in temporary files beside dload.idx: ") !=
              std::string::npos &&
          run.err.find("; nothing was changed") != std::string::npos)
        ++sort_refusals;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(sort_refusals, 0) << "no run filled the disk with the sort's runs";
}
