// The damage sweep: small sample databases damaged on purpose, a seeded
// damage per case (files cut short, bytes and bits changed, index blocks
// zeroed or swapped, entries sent to other record positions, record lengths
// changed). Whenever the checker calls a damaged database sound, the program
// that reads it must read every one of its records, end with status 0 and
// leave both files as they were; the sweep stops at the first case where one
// does not, naming its seed and its damage, so that the case can be run again
// alone.
//
// DAMAGE_SWEEP_CASES=n runs n cases per database (a longer search).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/index/index.h"
#include "store/index/testing/index_fixture.h"
#include "tools/acctinfo/acctinfo.h"
#include "tools/quorin/database_check.h"
#include "tools/dloaddump/dloaddump.h"
#include "tools/maildump/maildump.h"
#include "tools/quorin/sample_maker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records per database: enough for three levels in the download and
// account indexes (so that branch nodes above branch nodes get damaged too),
// fewer of the large e-mail records.
uint32_t records_of(SampleKind kind) { return kind == SAMPLE_EMAIL ? 150 : 800; }
constexpr uint32_t SAMPLE_SEED = 11;
constexpr int DEFAULT_CASES = 300;  // per database
constexpr uint16_t BLOCK = 512;    // the block size of the board's index files
constexpr uint32_t LEAF_MARK = 0xFFFFFFFFu;
constexpr size_t NODE_COUNT = 12;   // offset of a node's entry count
constexpr size_t ENTRY_RECORD = 4;  // offset of an entry's record position
constexpr size_t LEAF_ENTRY_BYTES = 8;
constexpr size_t NODE_HEADER_BYTES = 16;
// Account record: total logons, which decides whether an account is
// exported.
constexpr size_t TOTAL_LOGONS_AT = 194;

// The whole file in one read (a byte-wise stream copy costs more than the
// programs' runs in the sanitized build).
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string text_of(const std::string& path) {
  Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// One database as the sample maker made it.
struct Database {
  SampleKind kind;
  std::string name;
  uint16_t record_bytes;
  Bytes index, data;
};

class Damager {
 public:
  Damager(const Database& db, uint32_t seed) : db_(db), random_(seed) {}

  // One to three damages, mostly one; returns them in words.
  std::string damage(Bytes& index, Bytes& data) {
    std::string words;
    const int count = 1 + (pick(4) == 0 ? 1 : 0) + (pick(10) == 0 ? 1 : 0);
    for (int i = 0; i < count; ++i) {
      if (!words.empty()) words += "; ";
      words += damage_once(index, data);
    }
    return words;
  }

 private:
  uint32_t pick(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random_() % n); }

  size_t blocks(const Bytes& index) const { return index.size() / BLOCK; }
  size_t record_count(const Bytes& data) const { return data.size() / (2u + db_.record_bytes); }
  size_t record_at(size_t i) const { return i * (2u + db_.record_bytes); }

  // A byte of a node, mostly where counts, links, offsets, lengths and
  // record positions lie.
  size_t index_byte(const Bytes& index) {
    const size_t block = 1 + pick(static_cast<uint32_t>(blocks(index) - 1));
    const size_t within =
        pick(3) != 0 ? pick(NODE_HEADER_BYTES + 12 * LEAF_ENTRY_BYTES) : pick(BLOCK);
    return block * BLOCK + within;
  }
  // A byte of the data file, mostly in a record's length word or the key
  // fields at its start.
  size_t data_byte(const Bytes& data) {
    if (pick(2) == 0) return pick(static_cast<uint32_t>(data.size()));
    return record_at(pick(static_cast<uint32_t>(record_count(data)))) + pick(36);
  }

  // A byte set to any value, or one of its bits flipped.
  std::string change_byte(Bytes& bytes, const char* file, size_t at, bool one_bit) {
    char words[80];
    if (one_bit) {
      const int bit = static_cast<int>(pick(8));
      bytes[at] ^= static_cast<uint8_t>(1u << bit);
      std::snprintf(words, sizeof words, "%s byte %zu: bit %d flipped", file, at, bit);
    } else {
      const uint8_t value = static_cast<uint8_t>(pick(256));
      std::snprintf(words, sizeof words, "%s byte %zu: %u to %u", file, at, bytes[at], value);
      bytes[at] = value;
    }
    return words;
  }

  // The leaf entries of the index: offsets of their record positions.
  std::vector<size_t> leaf_positions(const Bytes& index) const {
    std::vector<size_t> out;
    for (uint32_t block = 1; block < blocks(index); ++block) {
      const size_t start = fixture_block_offset(BLOCK, block);
      if (fixture_get_u32(index, start) != LEAF_MARK) continue;
      const int count = static_cast<int16_t>(fixture_get_u16(index, start + NODE_COUNT));
      if (count < 1 || NODE_HEADER_BYTES + count * LEAF_ENTRY_BYTES > BLOCK) continue;
      for (int slot = 0; slot < count; ++slot)
        out.push_back(fixture_entry_offset(BLOCK, block, slot, true) + ENTRY_RECORD);
    }
    return out;
  }

  std::string damage_once(Bytes& index, Bytes& data) {
    char words[160];
    uint32_t what = pick(12);
    // An index already cut to less than two blocks has no node left to
    // damage: the data file then takes the damage.
    const bool data_damage = what == 1 || what == 5 || what == 6 || what == 10;
    if (index.size() < 2u * BLOCK && !data_damage) what = 5;
    switch (what) {
      case 0: {
        const size_t length = pick(static_cast<uint32_t>(index.size()));
        index.resize(length);
        std::snprintf(words, sizeof words, "index cut to %zu bytes", length);
        break;
      }
      case 1: {
        const size_t length = data.size() - 1 - pick(static_cast<uint32_t>(data.size() / 4));
        data.resize(length);
        std::snprintf(words, sizeof words, "data cut to %zu bytes", length);
        break;
      }
      case 2:
      case 3: return change_byte(index, "index", index_byte(index), false);
      case 4: return change_byte(index, "index", index_byte(index), true);
      case 5: return change_byte(data, "data", data_byte(data), false);
      case 6: return change_byte(data, "data", data_byte(data), true);
      case 7: {
        if (pick(3) == 0) {
          // A lost sector of the data file.
          const size_t at = pick(static_cast<uint32_t>(data.size() / BLOCK)) * BLOCK;
          std::fill_n(data.begin() + static_cast<long>(at),
                      std::min<size_t>(BLOCK, data.size() - at), 0);
          std::snprintf(words, sizeof words, "data bytes %zu to %zu zeroed", at, at + BLOCK - 1);
          break;
        }
        const size_t block = pick(static_cast<uint32_t>(blocks(index)));
        std::fill_n(index.begin() + static_cast<long>(block * BLOCK), BLOCK, 0);
        std::snprintf(words, sizeof words, "index block %zu zeroed", block);
        break;
      }
      case 8: {
        const size_t a = 1 + pick(static_cast<uint32_t>(blocks(index) - 1));
        const size_t b = 1 + pick(static_cast<uint32_t>(blocks(index) - 1));
        std::swap_ranges(index.begin() + static_cast<long>(a * BLOCK),
                         index.begin() + static_cast<long>((a + 1) * BLOCK),
                         index.begin() + static_cast<long>(b * BLOCK));
        std::snprintf(words, sizeof words, "index blocks %zu and %zu swapped", a, b);
        break;
      }
      case 9: {
        // A record position sent elsewhere: to another record, inside one,
        // a few bytes off, or beyond the data file.
        const std::vector<size_t> entries = leaf_positions(index);
        if (entries.empty()) return "no leaf to change";
        const size_t at = entries[pick(static_cast<uint32_t>(entries.size()))];
        const uint32_t old_position = fixture_get_u32(index, at);
        const uint32_t other =
            static_cast<uint32_t>(record_at(pick(static_cast<uint32_t>(record_count(data)))));
        uint32_t position = 0;
        switch (pick(4)) {
          case 0: position = other; break;
          case 1: position = other + 2 + pick(db_.record_bytes); break;
          case 2: position = old_position + 1 + pick(4) - 2 * (pick(2)); break;
          default: position = static_cast<uint32_t>(data.size()) - pick(4); break;
        }
        fixture_put_u32(index, at, position);
        std::snprintf(words, sizeof words, "entry at index byte %zu: record position %u to %u", at,
                      old_position, position);
        break;
      }
      case 10: {
        // A record's length word: emptied, negative, a little off, or much
        // larger.
        const size_t i = pick(static_cast<uint32_t>(record_count(data)));
        const size_t at = record_at(i);
        const uint16_t old_length = fixture_get_u16(data, at);
        uint16_t length = 0;
        switch (pick(4)) {
          case 0: length = 0; break;
          case 1: length = static_cast<uint16_t>(0x8000u + pick(0x8000u)); break;
          case 2: length = static_cast<uint16_t>(old_length + pick(5) - 2); break;
          default: length = static_cast<uint16_t>(pick(0x8000u)); break;
        }
        fixture_put_u16(data, at, length);
        std::snprintf(words, sizeof words, "record at %zu: length %u to %u", at, old_length,
                      length);
        break;
      }
      default: {
        // A header field, with the check word made to match again, so the
        // file still opens and only the checker can tell.
        const size_t at = 2 + pick(22);
        const uint8_t value = static_cast<uint8_t>(
            pick(4) == 0 ? pick(256) : pick(static_cast<uint32_t>(blocks(index) + 2)));
        std::snprintf(words, sizeof words, "index header byte %zu: %u to %u, check word resealed",
                      at, index[at], value);
        index[at] = value;
        fixture_seal_header(index);
        break;
      }
    }
    return words;
  }

  const Database& db_;
  std::mt19937 random_;
};

class DamageSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/damage_sweep.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    console_script_begin();
    bda_set_equipment_word(0x0020);  // 80x25 colour, for acctinfo's screen
  }
  void TearDown() override {
    screen_session_end();
    console_script_end();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  static Database make(SampleKind kind) {
    Database db{kind, sample_kind_name(kind), sample_record_bytes(kind), {}, {}};
    const std::string index = db.name + ".idx", data = db.name + ".dat";
    EXPECT_EQ(index_init(SAMPLE_INDEX_BUFFERS, 0), IX_OK);
    EXPECT_EQ(sample_make(kind, index.c_str(), data.c_str(), records_of(kind), SAMPLE_SEED), 1);
    EXPECT_EQ(index_terminate(), IX_OK);
    db.index = read_file(index);
    db.data = read_file(data);
    return db;
  }

  static DbCheckOutcome check(const Database& db, DbCheckSummary* summary) {
    const std::string index = db.name + ".idx", data = db.name + ".dat";
    console_script_output_clear();
    EXPECT_EQ(index_init(64, 0), IX_OK);
    const DbCheckOutcome outcome =
        dbcheck_pair(db.name.c_str(), index.c_str(), data.c_str(), summary);
    EXPECT_EQ(index_terminate(), IX_OK);
    return outcome;
  }

  // Accounts the export must list: those whose record, in the data file as
  // it now is, has logged on at least once.
  static size_t accounts_logged_on(const Bytes& data) {
    size_t count = 0;
    EXPECT_EQ(index_init(20, 0), IX_OK);
    IndexHandle* handle = index_open("account.idx", nullptr);
    EXPECT_NE(handle, nullptr);
    int32_t position = 0;
    for (int16_t s = index_first(handle, &position); s == IX_OK;
         s = index_next(handle, &position)) {
      const size_t at = static_cast<size_t>(position) + 2 + TOTAL_LOGONS_AT;
      if (at + 4 <= data.size() && load_s32(&data[at]) != 0) ++count;
    }
    index_close(handle);
    EXPECT_EQ(index_terminate(), IX_OK);
    return count;
  }

  // Runs the program that reads `db`; the records it read (as its output
  // shows them) and how many it should have, given that the checker saw
  // `entries`.
  struct Run {
    int status;
    size_t read, expected;
  };
  static Run run_program(const Database& db, const Bytes& data, uint32_t entries) {
    console_script_output_clear();
    Run run{};
    switch (db.kind) {
      case SAMPLE_DLOAD:
        run.status = dloaddump_run();
        run.read = count_of(text_of("dload.dmp"), "\r\n====================\r\n");
        run.expected = entries;
        break;
      case SAMPLE_EMAIL: {
        console_script_line("");  // all mail
        run.status = maildump_run();
        const std::string shown = console_script_output();
        run.read = count_of(shown, "\n\nOld Mail To: ") + count_of(shown, "\n\nNew Mail To: ");
        run.expected = entries;
        break;
      }
      case SAMPLE_ACCOUNT:
        for (const char* answer : {"export.txt", "t", "1", "0", "n"}) console_script_line(answer);
        run.status = acctinfo_run();
        screen_session_end();
        run.read = count_of(text_of("export.txt"), "\r\n");
        run.expected = accounts_logged_on(data);
        break;
    }
    return run;
  }

  std::filesystem::path dir_, old_dir_;
};

TEST_F(DamageSweep, WhatTheCheckerCallsSoundEveryProgramReadsWhole) {
  int cases = DEFAULT_CASES;
  if (const char* text = std::getenv("DAMAGE_SWEEP_CASES")) cases = std::max(1, std::atoi(text));
  int sound = 0, damaged = 0;
  for (SampleKind kind : {SAMPLE_DLOAD, SAMPLE_EMAIL, SAMPLE_ACCOUNT}) {
    const Database db = make(kind);
    ASSERT_FALSE(db.index.empty());
    ASSERT_EQ(db.data.size(), records_of(kind) * (2u + db.record_bytes));
    {
      SCOPED_TRACE(db.name + " as made");
      DbCheckSummary summary;
      ASSERT_EQ(check(db, &summary), DBCHECK_SOUND) << console_script_output();
      const Run run = run_program(db, db.data, summary.entries);
      ASSERT_EQ(run.status, 0);
      ASSERT_EQ(run.read, run.expected);
      ASSERT_EQ(summary.entries, records_of(kind));
      if (kind != SAMPLE_EMAIL) {
        ASSERT_EQ(summary.height, 3);
      }
    }
    for (int seed = 1; seed <= cases; ++seed) {
      Bytes index = db.index, data = db.data;
      const std::string damage = Damager(db, static_cast<uint32_t>(seed)).damage(index, data);
      ASSERT_TRUE(fixture_write_file(db.name + ".idx", index));
      ASSERT_TRUE(fixture_write_file(db.name + ".dat", data));
      DbCheckSummary summary;
      const DbCheckOutcome outcome = check(db, &summary);
      const std::string report = console_script_output();
      if (outcome != DBCHECK_SOUND) {
        ++damaged;
        continue;
      }
      ++sound;
      const Run run = run_program(db, data, summary.entries);
      // A program that only reads leaves both files as they were.
      const bool unchanged =
          read_file(db.name + ".idx") == index && read_file(db.name + ".dat") == data;
      if (run.status != 0 || run.read != run.expected || !unchanged) {
        FAIL() << db.name << " seed " << seed << " (sample seed " << SAMPLE_SEED << ", "
               << records_of(kind) << " records): " << damage << "\nthe checker said:\n"
               << report << "the program read " << run.read << " of " << run.expected
               << " records, ended with status " << run.status << " and "
               << (unchanged ? "left the files as they were" : "changed the files");
      }
    }
  }
  std::printf(
      "damage sweep: seeds 1 to %d on each database (sample seed %u): %d called "
      "sound and read whole, %d damaged or unreadable\n",
      cases, SAMPLE_SEED, sound, damaged);
  // Both kinds of outcome must occur, or the sweep proves nothing.
  EXPECT_GT(sound, cases / 4);
  EXPECT_GT(damaged, cases / 4);
}

}  // namespace
