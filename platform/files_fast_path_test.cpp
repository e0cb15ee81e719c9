// The file services keep regular files' pointers in the process, serve the
// read after a small read from the bytes fetched with it, and buffer text
// files. Each script below runs twice, once that way and once with every
// service doing its own seek and transfer, and must give the same results,
// the same error texts and the same file contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"

namespace {

class FastPathTest : public testing::Test {
 protected:
  void SetUp() override {
    file_fault_disarm();
    ASSERT_TRUE(scratch_.ok());
  }
  void TearDown() override {
    file_fault_disarm();
    file_testing_plain_transfers(false);
  }
  std::string path(const char* name) const { return scratch_.file(name); }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Runs `script` on a fresh file "f" holding `initial`, with the plain or
  // the fast path; returns the log of results followed by the file's bytes.
  std::string run(bool plain, const std::string& initial,
                  const std::function<void(std::vector<std::string>&)>& script) {
    file_testing_plain_transfers(plain);
    {
      std::ofstream out(path("f"), std::ios::binary);
      out << initial;
    }
    std::vector<std::string> log;
    script(log);
    file_fault_disarm();
    file_testing_plain_transfers(false);
    std::string all;
    for (const auto& line : log) all += line + "\n";
    return all + "--\n" + contents(path("f"));
  }
  void expect_same(const std::string& initial,
                   const std::function<void(std::vector<std::string>&)>& script) {
    const std::string plain = run(true, initial, script);
    const std::string fast = run(false, initial, script);
    EXPECT_EQ(fast, plain);
  }
  ScratchDirectory scratch_{"platform_fast", {.enter = false}};
};

std::string note(const char* what, long result, const void* bytes = nullptr, long count = 0) {
  std::string line = std::string(what) + " " + std::to_string(result);
  if (result < 0) line += std::string(" (") + dos_error_text() + ")";
  if (bytes != nullptr && count > 0) line += " [" + std::string(static_cast<const char*>(bytes), count) + "]";
  return line;
}

const std::string kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

TEST_F(FastPathTest, SeeksReadsAndWritesAsWithTheKernelPointer) {
  expect_same(kDigits, [&](std::vector<std::string>& log) {
    const int h = dos_open(path("f").c_str(), DOS_READ_WRITE);
    char buffer[64];
    int32_t got;
    log.push_back(note("seek set 5", dos_seek(h, 5, DOS_SEEK_SET)));
    got = dos_read(h, buffer, 4);
    log.push_back(note("read 4", got, buffer, got));
    log.push_back(note("seek cur -2", dos_seek(h, -2, DOS_SEEK_CUR)));
    got = dos_read(h, buffer, 3);
    log.push_back(note("read 3", got, buffer, got));
    log.push_back(note("seek cur -100", dos_seek(h, -100, DOS_SEEK_CUR)));  // refused, stays
    got = dos_read(h, buffer, 2);
    log.push_back(note("read 2", got, buffer, got));
    log.push_back(note("seek set -1", dos_seek(h, -1, DOS_SEEK_SET)));
    log.push_back(note("seek end -3", dos_seek(h, -3, DOS_SEEK_END)));
    got = dos_read(h, buffer, 10);  // only 3 left
    log.push_back(note("read 10", got, buffer, got));
    got = dos_read(h, buffer, 10);  // at the end
    log.push_back(note("read at end", got, buffer, got));
    log.push_back(note("seek end 4", dos_seek(h, 4, DOS_SEEK_END)));  // beyond the end
    log.push_back(note("write", dos_write(h, "XY", 2)));               // a hole of zeros
    log.push_back(note("seek cur 0", dos_seek(h, 0, DOS_SEEK_CUR)));
    log.push_back(note("seek set 1", dos_seek(h, 1, DOS_SEEK_SET)));
    log.push_back(note("write", dos_write(h, "pq", 2)));
    got = dos_read(h, buffer, 2);  // after the write, from its end
    log.push_back(note("read 2", got, buffer, got));
    log.push_back(note("seek set 2147483647", dos_seek(h, 2147483647, DOS_SEEK_SET)));
    log.push_back(note("seek cur 1", dos_seek(h, 1, DOS_SEEK_CUR)));  // beyond what DOS names
    log.push_back(note("seek cur 0", dos_seek(h, 0, DOS_SEEK_CUR)));
    log.push_back(note("close", dos_close(h)));
  });
}

TEST_F(FastPathTest, ReadAfterASmallReadComesFromTheSameBytes) {
  // Length-prefixed records as the record manager reads them: 2 bytes, then
  // what they announce; also records longer than what was fetched with the
  // length word, one cut by the end of the file, and a write in between.
  std::string initial;
  for (int n : {5, 3, 700, 9000, 4}) {
    initial += static_cast<char>(n & 0xFF);
    initial += static_cast<char>(n >> 8);
    for (int i = 0; i < n; ++i) initial += static_cast<char>('a' + (i + n) % 26);
  }
  initial.resize(initial.size() - 2);  // the last record is cut short
  expect_same(initial, [&](std::vector<std::string>& log) {
    const int h = dos_open(path("f").c_str(), DOS_READ_WRITE);
    std::vector<char> buffer(10000);
    int32_t at = 0;
    for (int round = 0; round < 2; ++round) {
      at = 0;
      for (int record = 0; record < 5; ++record) {
        uint8_t word[2] = {0, 0};
        log.push_back(note("seek", dos_seek(h, at, DOS_SEEK_SET)));
        log.push_back(note("length", dos_read(h, word, 2)));
        const int n = load_u16(word);
        const int32_t got = dos_read(h, buffer.data(), static_cast<uint32_t>(n));
        log.push_back(note("data", got, buffer.data(), got));
        at += 2 + n;
        if (round == 0 && record == 1) {
          // A rewrite of the next record's bytes must be seen by its read.
          log.push_back(note("seek", dos_seek(h, at + 2, DOS_SEEK_SET)));
          log.push_back(note("write", dos_write(h, "ZZZ", 3)));
        }
      }
    }
    // Two small reads in a row, then a read of 0 bytes, then a large one.
    log.push_back(note("seek", dos_seek(h, 0, DOS_SEEK_SET)));
    char small[4];
    log.push_back(note("small", dos_read(h, small, 1), small, 1));
    log.push_back(note("small", dos_read(h, small, 3), small, 3));
    log.push_back(note("none", dos_read(h, small, 0)));
    const int32_t got = dos_read(h, buffer.data(), 600);
    log.push_back(note("large", got, buffer.data(), got));
    log.push_back(note("close", dos_close(h)));
  });
}

TEST_F(FastPathTest, BytesWrittenByAnotherDescriptorAreSeenByTheNextCall) {
  expect_same(kDigits, [&](std::vector<std::string>& log) {
    const int h = dos_open(path("f").c_str(), DOS_READ_WRITE);
    char buffer[16];
    log.push_back(note("seek", dos_seek(h, 0, DOS_SEEK_SET)));
    log.push_back(note("small", dos_read(h, buffer, 2), buffer, 2));
    // As a test fixture (or another program) changes the file meanwhile.
    const int other = open(path("f").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(other, "##", 2, 4), 2);
    close(other);
    log.push_back(note("seek", dos_seek(h, 2, DOS_SEEK_SET)));
    const int32_t got = dos_read(h, buffer, 6);
    log.push_back(note("read", got, buffer, got));
    log.push_back(note("close", dos_close(h)));
  });
}

TEST_F(FastPathTest, FaultsHitTheSameOperationsWithTheSameOutcome) {
  // Every counted operation of a record read and a rewrite, failed or
  // shortened in turn.
  for (FileFaultKind kind : {FAULT_FAIL, FAULT_SHORT}) {
    for (uint64_t nth = 1; nth <= 8; ++nth) {
      SCOPED_TRACE("fault " + std::to_string(kind) + " at " + std::to_string(nth));
      std::string initial = std::string("\x06\x00", 2) + "abcdef" + std::string("\x03\x00", 2) + "xyz";
      expect_same(initial, [&](std::vector<std::string>& log) {
        const int h = dos_open(path("f").c_str(), DOS_READ_WRITE);
        char buffer[16];
        file_fault_arm(nth, kind);
        log.push_back(note("seek", dos_seek(h, 0, DOS_SEEK_SET)));
        int32_t got = dos_read(h, buffer, 2);
        log.push_back(note("length", got, buffer, got));
        got = dos_read(h, buffer, 6);
        log.push_back(note("data", got, buffer, got));
        got = dos_read(h, buffer, 2);
        log.push_back(note("next length", got, buffer, got));
        got = dos_read(h, buffer, 3);
        log.push_back(note("next data", got, buffer, got));
        log.push_back(note("seek", dos_seek(h, 2, DOS_SEEK_SET)));
        log.push_back(note("write", dos_write(h, "QRSTUV", 6)));
        log.push_back(note("commit", dos_commit(h)));
        file_fault_disarm();
        log.push_back(note("fired", file_fault_fired()));
        log.push_back(note("close", dos_close(h)));
      });
    }
  }
}

TEST_F(FastPathTest, TextFilesKeepTheOrderOfEveryWrite) {
  const std::string text_path = path("t");
  auto script = [&](std::vector<std::string>& log) {
    const int h = text_file_create(text_path.c_str());
    log.push_back(note("printf", text_file_printf(h, "%s,%d\n", "one", 1)));
    std::string long_line(20000, 'z');
    long_line[9000] = '\n';
    log.push_back(note("write long", text_file_write(h, long_line.data(), long_line.size())));
    log.push_back(note("raw write", dos_write(h, "RAW", 3)));  // after what was buffered
    // Bytes already in the file's form, in pieces that fill the buffer
    // and one longer than it: a lone "\n" among them stays one byte.
    for (size_t size : {20000, 20000, 20000, 20000, 70000}) {
      std::string translated(size, static_cast<char>('a' + size % 26));
      translated.replace(100, 3, "\r\n\n");
      log.push_back(note("write translated",
                         text_file_write_translated(h, translated.data(), translated.size())));
    }
    log.push_back(note("printf", text_file_printf(h, "\n%s\n\n", "two")));
    log.push_back(note("seek end", dos_seek(h, 0, DOS_SEEK_END)));
    log.push_back(note("write", text_file_write(h, "tail\n", 5)));
    log.push_back(note("close", dos_close(h)));
    log.push_back(contents(text_path));
  };
  expect_same("", script);
}

TEST_F(FastPathTest, ATextFileNotClosedReachesTheDiskAtExit) {
  const std::string text_path = path("exit.txt");
  ASSERT_EXIT(
      {
        const int h = text_file_create(text_path.c_str());
        text_file_write(h, "left open\n", 10);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(contents(text_path), "left open\r\n");
}

TEST_F(FastPathTest, ATextWriteThatFillsTheBufferReportsItsFailure) {
  // Both ways into a text file's buffer: translating "\n", and as it is.
  using Write = int (*)(int, const char*, size_t);
  const struct {
    Write write;
    std::string after;
  } ways[] = {{text_file_write, "after\n"}, {text_file_write_translated, "after\r\n"}};
  for (const auto& way : ways) {
    const int h = text_file_create(path("big.txt").c_str());
    ASSERT_GE(h, 0);
    // Two of these overfill the 64 KiB buffer.
    std::string block(40000, 'b');
    EXPECT_EQ(way.write(h, block.data(), block.size()), 1);  // buffered
    file_fault_arm(1, FAULT_FAIL);
    EXPECT_EQ(way.write(h, block.data(), block.size()), -1);  // flushes: fails
    file_fault_disarm();
    EXPECT_EQ(way.write(h, way.after.data(), way.after.size()), 1);
    EXPECT_EQ(dos_close(h), 0);
    // What the failed flush held is dropped; what came after it is written.
    const std::string written = contents(path("big.txt"));
    EXPECT_EQ(written.substr(written.size() - 7), "after\r\n");
    EXPECT_LT(written.size(), 2 * block.size());
  }
}

}  // namespace
