// The pool's lookup tables against the plain walk of the recency list: one
// random workload of pins, puts, releases, new blocks, flushes, growing and
// shrinking, detaching and re-attaching, with file operations failing at
// random, is run once with each lookup. Every result, cache_error, the whole
// recency list with each buffer's bytes, and the files must agree; and after
// every operation the tables must hold exactly the pool's buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "store/cache/cache.h"
#include "store/cache/cache_testing.h"

namespace {

constexpr int16_t BLOCK_SIZE = 32;
constexpr int FILES = 2;
constexpr int BLOCKS_PER_FILE = 40;

std::string read_all(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  char chunk[4096];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
  if (fd >= 0) ::close(fd);
  return bytes;
}

struct Held {
  int file;
  uint8_t* data;
};

// The position of a data pointer in the recency list (-1: none), so that
// runs with different allocations can be compared.
int position_of(const BlockPool* pool, const uint8_t* data) {
  std::vector<CacheBufferView> views(512);
  const int n = cache_testing_buffers(pool, views.data(), 512);
  for (int i = 0; i < n && i < 512; ++i)
    if (views[i].data == data) return i;
  return -1;
}

std::string describe(const BlockPool* pool) {
  std::vector<CacheBufferView> views(512);
  const int n = cache_testing_buffers(pool, views.data(), 512);
  std::string text;
  for (int i = 0; i < n && i < 512; ++i) {
    const CacheBufferView& v = views[i];
    text += std::to_string(v.pin_count) + "/" + std::to_string(v.file_handle) + "/" +
            std::to_string(v.block) + "/" + std::to_string(v.dirty) + ":";
    for (int b = 0; b < BLOCK_SIZE; ++b) text += static_cast<char>('a' + v.data[b] % 26);
    text += " ";
  }
  return text;
}

// Runs the workload in `dir`; returns the trace (and the files at the end).
std::string run(const std::string& dir, uint32_t seed, bool linear, int steps, bool* tables_sound) {
  cache_testing_linear_lookup(linear);
  std::vector<std::string> paths;
  for (int f = 0; f < FILES; ++f) {
    paths.push_back(dir + "/f" + std::to_string(f) + (linear ? "a" : "b"));
    std::string bytes(static_cast<size_t>(BLOCK_SIZE * BLOCKS_PER_FILE), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + f);
    bytes[0] = static_cast<char>(BLOCK_SIZE);
    bytes[1] = 0;
    const int fd = ::open(paths.back().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::mt19937 random(seed);
  BlockPool* pool = cache_pool_create(BLOCK_SIZE, 6);
  std::vector<CachedFile*> files;
  for (const std::string& path : paths) files.push_back(cache_attach(path.c_str(), pool));
  std::vector<Held> held;
  std::string trace;
  for (int step = 0; step < steps; ++step) {
    if (random() % 9 == 0) file_fault_arm(1 + random() % 3, random() % 4 == 0 ? FAULT_SHORT : FAULT_FAIL);
    const int f = static_cast<int>(random() % FILES);
    const int32_t block = static_cast<int32_t>(random() % (BLOCKS_PER_FILE + 2));  // some beyond the end
    const int op = static_cast<int>(random() % 100);
    std::string line;
    if (op < 35 || held.empty()) {
      uint8_t* data = cache_get(files[f], block);
      if (data != nullptr) held.push_back({f, data});
      line = "get " + std::to_string(position_of(pool, data));
    } else if (op < 42) {
      uint8_t* data = cache_new(files[f], BLOCKS_PER_FILE + block);
      if (data != nullptr) held.push_back({f, data});
      line = "new " + std::to_string(position_of(pool, data));
    } else if (op < 80) {
      const size_t which = random() % held.size();
      const Held h = held[which];
      held.erase(held.begin() + static_cast<long>(which));
      if (op < 60) {
        h.data[random() % BLOCK_SIZE] = static_cast<uint8_t>(random());
        line = "put " + std::to_string(cache_put(files[h.file], h.data, random() % 3 == 0));
      } else {
        line = "release " + std::to_string(cache_release(files[h.file], h.data));
      }
    } else if (op < 85) {
      line = "flush " + std::to_string(cache_flush(files[f]));
    } else if (op < 90) {
      line = "add " + std::to_string(cache_add_buffers(pool, static_cast<int16_t>(random() % 3)));
    } else if (op < 95) {
      line = "remove " + std::to_string(cache_remove_buffers(pool, static_cast<int16_t>(random() % 3)));
    } else {
      // Detach (what it still holds pinned is dropped by the holders) and
      // attach again: the handle number is reused by the new attachment.
      const bool release_first = random() % 2 == 0;
      std::vector<Held> kept;
      for (const Held& h : held) {
        if (h.file != f) {
          kept.push_back(h);
        } else if (release_first) {
          cache_release(files[f], h.data);
        }
      }
      held = kept;
      line = "detach " + std::to_string(cache_detach(files[f]));
      files[f] = cache_attach(paths[f].c_str(), pool);
      line += files[f] != nullptr ? " attach" : " attach failed";
      if (files[f] == nullptr) {
        file_fault_disarm();
        files[f] = cache_attach(paths[f].c_str(), pool);
      }
    }
    file_fault_disarm();
    trace += line + " e" + std::to_string(cache_error) + " | " + describe(pool) + "\n";
    if (cache_testing_tables_sound(pool) != 1) *tables_sound = false;
  }
  for (const Held& h : held) cache_release(files[h.file], h.data);
  for (CachedFile* file : files) trace += "detach " + std::to_string(cache_detach(file)) + "\n";
  trace += "destroy " + std::to_string(cache_pool_destroy(pool)) + "\n";
  for (const std::string& path : paths) {
    trace += read_all(path) + "\n";
    ::unlink(path.c_str());
  }
  cache_testing_linear_lookup(false);
  return trace;
}

TEST(CacheLookup, TablesAgreeWithTheRecencyListWalk) {
  char pattern[] = "/tmp/cache_lookup_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  for (uint32_t seed : {1u, 2u, 3u, 20261221u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    bool linear_sound = true, tables_sound = true;
    const std::string walked = run(dir, seed, true, 1500, &linear_sound);
    const std::string looked_up = run(dir, seed, false, 1500, &tables_sound);
    EXPECT_TRUE(tables_sound);
    EXPECT_TRUE(looked_up == walked) << "first difference at byte "
                                     << std::mismatch(walked.begin(), walked.end(),
                                                      looked_up.begin(), looked_up.end())
                                                .first -
                                            walked.begin();
  }
  ::rmdir(dir.c_str());
  EXPECT_EQ(cache_testing_pool_count(), 0);
  EXPECT_EQ(cache_testing_attachment_count(), 0);
}

}  // namespace
