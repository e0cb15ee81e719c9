// The record store against SQLite doing the same work on the same records:
// a table with the key column (COLLATE NOCASE orders keys as the store's
// default comparison does) and an index on it; inserts in one transaction
// with prepared statements. Every figure is measured in the same run.
//
// Arguments of each benchmark: records, and for the store its pool size.
// SQLite's copy for the reads is laid out two ways: its rows inserted in
// key order (a table scan in key order reads its pages in turn) and in the
// order of the store's data file (as the records arrived, random in key).
// Point reads on the SQLite side run each select as its own statement and
// read transaction, and all of them in one read transaction, as a program
// that opens one would. The builds count the time spent in fsync (SQLite's
// commit, the store's close) as counters of their own, apart from the work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/sync_timer.h"
#include "store/record/record.h"

namespace {

constexpr int RECORD_BYTES = 128;

struct Workload {
  std::vector<std::string> keys;  // in insertion (random) order
  std::vector<uint8_t> payload;
};

// Keys like file names of a download library, mixed case, some repeated so
// that duplicates occur as they do in mail and download databases.
const Workload& workload(size_t n) {
  static std::vector<std::pair<size_t, Workload>> made;
  for (auto& [size, w] : made)
    if (size == n) return w;
  Workload w;
  std::mt19937 random(20261220);
  const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  w.keys.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && random() % 8 == 0) {  // a duplicate of an earlier key
      w.keys.push_back(w.keys[random() % i]);
      continue;
    }
    size_t length = 6 + random() % 14;
    std::string key;
    for (size_t j = 0; j < length; ++j) key += letters[random() % (sizeof letters - 1)];
    w.keys.push_back(key);
  }
  w.payload.resize(RECORD_BYTES);
  for (auto& b : w.payload) b = static_cast<uint8_t>(random());
  made.emplace_back(n, std::move(w));
  return made.back().second;
}

std::string scratch_dir() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/store_bench.XXXXXX";
    dir = mkdtemp(pattern);
  }
  return dir;
}

// The files of one size: the build's own, and those the reads are timed on
// (made once for each size, so that sizes may come in any order).
struct StoreFiles {
  std::string index, data;
};
StoreFiles build_files() { return {scratch_dir() + "/build.idx", scratch_dir() + "/build.dat"}; }
// The two layouts of the records: in key order (as SQLite's copy loaded in
// key order, and as a compacted or imported data file), and in the order
// they arrived (the store's data file after random inserts).
enum Layout { KEY_ORDER = 0, DATA_ORDER = 1 };
StoreFiles read_files(size_t n, Layout layout) {
  const std::string base = scratch_dir() + "/read" + std::to_string(n) + (layout == KEY_ORDER ? "key" : "");
  return {base + ".idx", base + ".dat"};
}

std::string sqlite_path(size_t n, Layout copy) {
  return scratch_dir() + "/read" + std::to_string(n) + (copy == KEY_ORDER ? ".key" : ".data") +
         ".sqlite";
}

std::vector<size_t> arrival_order(size_t n);
std::vector<size_t> key_order(const Workload& w, size_t n);

// Inserts the records in the order given (indexes into the workload), the
// appends collected and written in large pieces, as a program that makes a
// new database does.
void store_build(const Workload& w, const std::vector<size_t>& order, PositionBlock* pb,
                 const StoreFiles& files) {
  int16_t length = 0;
  record_call(RM_CREATE, pb, const_cast<char*>(files.index.c_str()), &length,
              const_cast<char*>(files.data.c_str()), 1);
  if (!record_collect_appends(pb)) std::abort();
  KeyBuffer key{};
  std::vector<uint8_t> record = w.payload;
  for (size_t i : order) {
    std::snprintf(key.key_text, sizeof key.key_text, "%s", w.keys[i].c_str());
    std::memcpy(record.data(), &i, sizeof i);
    length = RECORD_BYTES;
    if (record_call(RM_INSERT, pb, record.data(), &length, &key, 1) != 1) std::abort();
  }
  if (record_flush_appends(pb) != 1) std::abort();
}

// Opened for reading only, as the programs that read open a database.
void store_open(PositionBlock* pb, const StoreFiles& files) {
  if (record_open(pb, files.index.c_str(), files.data.c_str(), 1, RECORD_READ_ONLY) != 1)
    std::abort();
}

void store_close(PositionBlock* pb) {
  int16_t length = 0;
  KeyBuffer key{};
  record_call(RM_CLOSE, pb, nullptr, &length, &key, 0);
}

// ---- SQLite

sqlite3* sqlite_open(const std::string& path, bool fresh) {
  if (fresh) unlink(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  return db;
}

void sqlite_exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Inserts the records in the order given (indexes into the workload).
void sqlite_build(const Workload& w, const std::vector<size_t>& order, const std::string& path) {
  sqlite3* db = sqlite_open(path, true);
  sqlite_exec(db, "CREATE TABLE records(key TEXT COLLATE NOCASE, data BLOB)");
  sqlite_exec(db, "CREATE INDEX records_key ON records(key)");
  sqlite_exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records(key, data) VALUES(?, ?)", -1, &insert, nullptr);
  std::vector<uint8_t> record = w.payload;
  for (size_t i : order) {
    std::memcpy(record.data(), &i, sizeof i);
    sqlite3_bind_text(insert, 1, w.keys[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, record.data(), RECORD_BYTES, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite_exec(db, "COMMIT");
  sqlite3_close(db);
}

// ---- Build

// The time each build spent in fsync, as counters beside the build's own
// time: per build, in milliseconds, elapsed and on the processor.
void count_sync(benchmark::State& state, const SyncTotals& before) {
  const SyncTotals after = sync_timer_totals();
  state.counters["sync_ms"] = benchmark::Counter(static_cast<double>(after.wall_ns - before.wall_ns) / 1e6,
                                                 benchmark::Counter::kAvgIterations);
  state.counters["sync_cpu_ms"] = benchmark::Counter(
      static_cast<double>(after.cpu_ns - before.cpu_ns) / 1e6, benchmark::Counter::kAvgIterations);
}

std::vector<size_t> arrival_order(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

// Key order as the store's index holds it: keys compared as COLLATE NOCASE
// compares them, equal keys in the order they arrived (the store's data
// file order, which is its order for equal keys).
std::vector<size_t> key_order(const Workload& w, size_t n) {
  std::vector<size_t> order = arrival_order(n);
  std::stable_sort(order.begin(), order.end(), [&w](size_t a, size_t b) {
    return sqlite3_stricmp(w.keys[a].c_str(), w.keys[b].c_str()) < 0;
  });
  return order;
}

void BM_StoreBuild(benchmark::State& state) {
  size_t n = state.range(0);
  const Workload& w = workload(n);
  const std::vector<size_t> order = arrival_order(n);
  const SyncTotals before = sync_timer_totals();
  for (auto _ : state) {
    index_init(static_cast<int16_t>(state.range(1)), 0);
    PositionBlock pb{};
    store_build(w, order, &pb, build_files());
    store_close(&pb);
    index_terminate();
  }
  count_sync(state, before);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SqliteBuild(benchmark::State& state) {
  size_t n = state.range(0);
  const Workload& w = workload(n);
  const std::vector<size_t> order = arrival_order(n);
  const SyncTotals before = sync_timer_totals();
  for (auto _ : state) sqlite_build(w, order, scratch_dir() + "/build.sqlite");
  count_sync(state, before);
  state.SetItemsProcessed(state.iterations() * n);
}

// ---- The databases the reads are timed on, made once for each size.

void prepare(size_t n) {
  static std::vector<size_t> prepared;
  if (std::find(prepared.begin(), prepared.end(), n) != prepared.end()) return;
  const Workload& w = workload(n);
  index_init(64, 0);
  PositionBlock pb{};
  store_build(w, arrival_order(n), &pb, read_files(n, DATA_ORDER));
  store_close(&pb);
  PositionBlock keyed{};
  store_build(w, key_order(w, n), &keyed, read_files(n, KEY_ORDER));
  store_close(&keyed);
  index_terminate();
  sqlite_build(w, key_order(w, n), sqlite_path(n, KEY_ORDER));
  sqlite_build(w, arrival_order(n), sqlite_path(n, DATA_ORDER));
  prepared.push_back(n);
}

// ---- Ordered walk

// Arguments: records, pool, and the layout of the store's files.
void BM_StoreWalk(benchmark::State& state) {
  size_t n = state.range(0);
  prepare(n);
  index_init(static_cast<int16_t>(state.range(1)), 0);
  PositionBlock pb{};
  store_open(&pb, read_files(n, static_cast<Layout>(state.range(2))));
  std::vector<uint8_t> record(RECORD_BYTES);
  for (auto _ : state) {
    KeyBuffer key{};
    int16_t length = RECORD_BYTES;
    size_t seen = 0;
    int16_t status = record_call(RM_GET_FIRST, &pb, record.data(), &length, &key, 0);
    while (status == 1) {
      ++seen;
      length = RECORD_BYTES;
      status = record_call(RM_GET_NEXT, &pb, record.data(), &length, &key, 0);
    }
    if (seen != n) state.SkipWithError("walk did not see every record");
    benchmark::DoNotOptimize(record.data());
  }
  store_close(&pb);
  index_terminate();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SqliteWalk(benchmark::State& state) {
  size_t n = state.range(0);
  prepare(n);
  sqlite3* db = sqlite_open(sqlite_path(n, static_cast<Layout>(state.range(1))), false);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT key, data FROM records ORDER BY key", -1, &select, nullptr);
  for (auto _ : state) {
    size_t seen = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
      benchmark::DoNotOptimize(sqlite3_column_blob(select, 1));
      ++seen;
    }
    sqlite3_reset(select);
    if (seen != n) state.SkipWithError("walk did not see every record");
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}

// ---- Point reads

constexpr size_t LOOKUPS = 10000;

std::vector<size_t> lookup_order(size_t n) {
  std::mt19937 random(1991);
  std::vector<size_t> order(LOOKUPS);
  for (auto& i : order) i = random() % n;
  return order;
}

void BM_StorePointRead(benchmark::State& state) {
  size_t n = state.range(0);
  prepare(n);
  const Workload& w = workload(n);
  std::vector<size_t> order = lookup_order(n);
  index_init(static_cast<int16_t>(state.range(1)), 0);
  PositionBlock pb{};
  store_open(&pb, read_files(n, DATA_ORDER));
  std::vector<uint8_t> record(RECORD_BYTES);
  for (auto _ : state) {
    for (size_t i : order) {
      KeyBuffer key{};
      std::snprintf(key.key_text, sizeof key.key_text, "%s", w.keys[i].c_str());
      int16_t length = RECORD_BYTES;
      if (record_call(RM_GET_EQUAL, &pb, record.data(), &length, &key, 0) != 1)
        state.SkipWithError("a stored key was not found");
    }
  }
  store_close(&pb);
  index_terminate();
  state.SetItemsProcessed(state.iterations() * LOOKUPS);
}

// Arguments: records, the copy, and 1 for one read transaction around all
// the reads (0: each select is its own).
void BM_SqlitePointRead(benchmark::State& state) {
  size_t n = state.range(0);
  prepare(n);
  const Workload& w = workload(n);
  std::vector<size_t> order = lookup_order(n);
  sqlite3* db = sqlite_open(sqlite_path(n, static_cast<Layout>(state.range(1))), false);
  const bool one_transaction = state.range(2) != 0;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM records WHERE key = ? LIMIT 1", -1,
                     &select, nullptr);
  for (auto _ : state) {
    if (one_transaction) sqlite_exec(db, "BEGIN");
    for (size_t i : order) {
      sqlite3_bind_text(select, 1, w.keys[i].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("a stored key was not found");
      benchmark::DoNotOptimize(sqlite3_column_blob(select, 0));
      sqlite3_reset(select);
    }
    if (one_transaction) sqlite_exec(db, "COMMIT");
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * LOOKUPS);
}

// Sizes come from the environment so that CI can run a small smoke pass:
// BENCH_SIZES="10000,100000,1000000" (the default).
std::vector<int64_t> sizes() {
  const char* text = std::getenv("BENCH_SIZES");
  std::string list = text ? text : "10000,100000,1000000";
  std::vector<int64_t> out;
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(std::atoll(list.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  return out;
}

void register_all() {
  // The programs' pools, and one of 2 MiB: the size of SQLite's default
  // page cache, so that both sides may keep the same memory.
  const int64_t pools[] = {20, 40, 4096};
  for (int64_t n : sizes()) {
    for (int64_t pool : pools)
      benchmark::RegisterBenchmark("build/store", BM_StoreBuild)->Args({n, pool});
    benchmark::RegisterBenchmark("build/sqlite", BM_SqliteBuild)->Args({n});
    for (int64_t layout : {DATA_ORDER, KEY_ORDER})
      for (int64_t pool : pools)
        benchmark::RegisterBenchmark("walk/store", BM_StoreWalk)->Args({n, pool, layout});
    for (int64_t copy : {KEY_ORDER, DATA_ORDER})
      benchmark::RegisterBenchmark("walk/sqlite", BM_SqliteWalk)->Args({n, copy});
    for (int64_t pool : pools)
      benchmark::RegisterBenchmark("point/store", BM_StorePointRead)->Args({n, pool});
    for (int64_t copy : {KEY_ORDER, DATA_ORDER})
      for (int64_t one_transaction : {1, 0})
        benchmark::RegisterBenchmark("point/sqlite", BM_SqlitePointRead)
            ->Args({n, copy, one_transaction});
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string command = "rm -rf '" + scratch_dir() + "'";
  if (std::system(command.c_str()) != 0) return 1;
  return 0;
}
