#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <vector>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/testing/scratch_directory.h"

namespace {

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    file_fault_disarm();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on without
    // its directory.
    ASSERT_TRUE(scratch_.ok());
  }
  // Runs even when an ASSERT has left the test early with a fault still armed.
  void TearDown() override { file_fault_disarm(); }
  std::string path(const char* name) const { return scratch_.file(name); }
  // Uses no dos_ call, so reading back neither moves the fault count nor trips an armed fault. A
  // missing file also gives "", so an empty result does not prove that the file exists.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Replaces what the file held. The stream closes on return, so the bytes are in the file before
  // the next call opens it.
  static void put(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }
  ScratchDirectory scratch_{"platform_files", {.enter = false}};
};

TEST(Bytes, LittleEndianHelpers) {
  uint8_t buffer[4];
  // Stored lowest byte first: 78 56 34 12. Checking both ends rules out the opposite order.
  store_u32(buffer, 0x12345678u);
  EXPECT_EQ(buffer[0], 0x78);
  EXPECT_EQ(buffer[3], 0x12);
  EXPECT_EQ(load_u32(buffer), 0x12345678u);
  // 0xFFFE read as signed is 65534 - 65536 = -2; a load that lost the sign would give 65534.
  store_u16(buffer, 0xFFFE);
  EXPECT_EQ(load_s16(buffer), -2);
  store_u32(buffer, 0xFFFFFFFFu);
  EXPECT_EQ(load_s32(buffer), -1);
}

TEST(Bytes, SlotCopyKeepsToTheSlotAndAlwaysTerminates) {
  uint8_t slot[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  // A slot of 4 holds three characters and the terminator, so "abcdef" is cut to "abc".
  slot_copy(slot, 4, "abcdef");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slot), 3), "abc");
  EXPECT_EQ(slot[3], 0);
  EXPECT_EQ(slot[4], 'x');  // past the slot: untouched
  // The slot now holds a b c 0 x x. Copying "ab" writes only a, b and a 0 at index 2, with no
  // padding up to the slot's size.
  slot_copy(slot, 6, "ab");
  EXPECT_EQ(slot[2], 0);
  EXPECT_EQ(slot[3], 0);    // the old terminator
  EXPECT_EQ(slot[5], 'x');  // after the terminator: left as it was
  // A slot of one byte has room for the terminator alone.
  slot_copy(slot, 1, "abc");
  EXPECT_EQ(slot[0], 0);
}

TEST(Bytes, SlotLengthStopsAtTheEndWithoutATerminator) {
  const uint8_t full[4] = {'a', 'b', 'c', 'd'};
  // With no 0 inside the slot the length is the slot's size, so the result can equal the size and
  // is no index for a terminator.
  EXPECT_EQ(slot_length(full, 4), 4u);
  const uint8_t short_text[4] = {'a', 0, 'c', 'd'};
  EXPECT_EQ(slot_length(short_text, 4), 1u);
  EXPECT_EQ(slot_length(full, 0), 0u);
}

TEST_F(FilesTest, CreateWriteSeekReadRoundTrip) {
  int handle = dos_create(path("data.bin").c_str());
  ASSERT_GE(handle, 0);
  EXPECT_EQ(dos_write(handle, "0123456789", 10), 10);
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_END), 10);
  EXPECT_EQ(dos_seek(handle, 4, DOS_SEEK_SET), 4);
  // Seeks return the new offset from the start: 4 - 2 = 2, which leaves 8 of the 10 bytes to read.
  EXPECT_EQ(dos_seek(handle, -2, DOS_SEEK_CUR), 2);
  char buffer[16] = {};
  EXPECT_EQ(dos_read(handle, buffer, 16), 8);  // short at the end of the file
  EXPECT_EQ(std::string(buffer, 8), "23456789");
  // The end of the file reads as 0, which keeps it apart from the -1 of a failure.
  EXPECT_EQ(dos_read(handle, buffer, 16), 0);
  EXPECT_EQ(dos_commit(handle), 0);
  EXPECT_EQ(dos_close(handle), 0);
  EXPECT_EQ(contents(path("data.bin")), "0123456789");
}

// A read of a whole region: every byte, or 0 where the file ends inside
// it, or -1 where no DOS file reaches.
TEST_F(FilesTest, ReadAllAtTakesTheWholeRegionOrSaysWhy) {
  int handle = dos_create(path("data.bin").c_str());
  ASSERT_GE(handle, 0);
  ASSERT_EQ(dos_write(handle, "0123456789", 10), 10);
  char buffer[16] = {};
  EXPECT_EQ(dos_read_all_at(handle, 3, buffer, 5), 1);
  EXPECT_EQ(std::string(buffer, 5), "34567");
  EXPECT_EQ(dos_read_all_at(handle, 0, buffer, 10), 1);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(dos_read_all_at(handle, 8, buffer, 3), 0);  // two bytes left
  EXPECT_EQ(dos_read_all_at(handle, 10, buffer, 0), 1);
  EXPECT_EQ(dos_read_all_at(handle, int64_t{INT32_MAX} + 1, buffer, 1), -1);
  EXPECT_EQ(dos_read_all_at(handle, -1, buffer, 1), -1);
  EXPECT_EQ(dos_close(handle), 0);
}

TEST_F(FilesTest, CreateTruncatesAndHonoursTheUmask) {
  put(path("old"), "long old contents");
  mode_t old_mask = umask(027);
  int handle = dos_create(path("old").c_str());
  int fresh = dos_create(path("fresh").c_str());
  // The umask belongs to the whole process and a failed ASSERT returns at once, so it is put back
  // before the first one.
  umask(old_mask);
  ASSERT_GE(handle, 0);
  ASSERT_GE(fresh, 0);
  dos_close(handle);
  dos_close(fresh);
  EXPECT_EQ(contents(path("old")), "");
  struct stat info;
  ASSERT_EQ(stat(path("fresh").c_str(), &info), 0);
  // 0666 without the bits of 027 is 0640: the group loses write and others lose everything.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(FilesTest, AccessModesAndFailuresGiveReasons) {
  put(path("file"), "abc");
  int reader = dos_open(path("file").c_str(), DOS_READ);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(dos_write(reader, "x", 1), -1);
  EXPECT_STRNE(dos_error_text(), "");
  dos_close(reader);
  int writer = dos_open(path("file").c_str(), DOS_WRITE);
  ASSERT_GE(writer, 0);
  char byte;
  EXPECT_EQ(dos_read(writer, &byte, 1), -1);
  dos_close(writer);

  // Opening for reading and writing does not create a missing file; that takes dos_create.
  EXPECT_EQ(dos_open(path("missing").c_str(), DOS_READ_WRITE), -1);
  EXPECT_STREQ(dos_error_text(), "No such file or directory");
}

TEST_F(FilesTest, RenameReplacesAndDeleteRemoves) {
  put(path("a"), "new");
  put(path("b"), "old");
  EXPECT_EQ(dos_rename(path("a").c_str(), path("b").c_str()), 0);
  EXPECT_EQ(contents(path("b")), "new");
  EXPECT_EQ(access(path("a").c_str(), F_OK), -1);
  EXPECT_EQ(dos_delete(path("b").c_str()), 0);
  EXPECT_EQ(dos_delete(path("b").c_str()), -1);
  // The first rename moved "a" away, so there is no source left.
  EXPECT_EQ(dos_rename(path("a").c_str(), path("c").c_str()), -1);
}

TEST_F(FilesTest, TextFilesEndLinesWithCrLf) {
  int handle = text_file_create(path("out.txt").c_str());
  ASSERT_GE(handle, 0);
  // Text writes return 1 for success, not a byte count.
  EXPECT_EQ(text_file_write(handle, "one\ntwo", 7), 1);
  EXPECT_EQ(text_file_printf(handle, "|%d|\n\n", 42), 1);
  std::string long_line(3000, 'z');
  EXPECT_EQ(text_file_printf(handle, "%s\n", long_line.c_str()), 1);
  // Already in the file's form: nothing added, a lone "\n" kept as it is.
  EXPECT_EQ(text_file_write_translated(handle, "as is\r\n\n", 8), 1);
  dos_close(handle);
  EXPECT_EQ(contents(path("out.txt")),
            "one\r\ntwo|42|\r\n\r\n" + long_line + "\r\nas is\r\n\n");
}

TEST_F(FilesTest, FaultFailsExactlyTheNthCountedOperation) {
  put(path("f"), "0123456789");
  // open, seek, read: the third counted operation is the read.
  file_fault_arm(3, FAULT_FAIL);
  int handle = dos_open(path("f").c_str(), DOS_READ_WRITE);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(dos_seek(handle, 2, DOS_SEEK_SET), 2);
  EXPECT_FALSE(file_fault_fired());
  char buffer[4];
  EXPECT_EQ(dos_read(handle, buffer, 4), -1);
  EXPECT_TRUE(file_fault_fired());
  // Still 2, where the earlier seek left it, so the write below replaces bytes 2 and 3.
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_CUR), 2);  // the failed read did nothing
  EXPECT_EQ(dos_write(handle, "ab", 2), 2);          // not sticky: later ones work
  EXPECT_EQ(dos_commit(handle), 0);
  EXPECT_EQ(file_ops_counted(), 6u);  // open, seek, read, seek, write, commit
  EXPECT_EQ(dos_close(handle), 0);  // close is not counted
  EXPECT_EQ(dos_delete(path("nothing").c_str()), -1);  // nor delete
  EXPECT_EQ(file_ops_counted(), 6u);
  EXPECT_EQ(contents(path("f")), "01ab456789");
}

TEST_F(FilesTest, EveryCountedOperationCanBeMadeToFail) {
  put(path("f"), "abc");
  const std::string from = path("f"), to = path("g");
  for (int which = 0; which < 7; ++which) {
    SCOPED_TRACE(which);
    // Opened before arming, so that the one call in the switch is the first counted operation.
    int handle = dos_open(from.c_str(), DOS_READ_WRITE);
    ASSERT_GE(handle, 0);
    file_fault_arm(1, FAULT_FAIL);
    char byte;
    int result = 0;
    switch (which) {
      case 0: result = dos_open(from.c_str(), DOS_READ); break;
      case 1: result = dos_create(path("h").c_str()); break;
      case 2: result = dos_seek(handle, 0, DOS_SEEK_SET); break;
      case 3: result = dos_read(handle, &byte, 1); break;
      case 4: result = dos_write(handle, "x", 1); break;
      case 5: result = dos_commit(handle); break;
      case 6: result = dos_rename(from.c_str(), to.c_str()); break;
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(file_fault_fired());
    file_fault_disarm();
    dos_close(handle);
  }
  EXPECT_EQ(access(path("h").c_str(), F_OK), -1);  // the failed create made nothing
  EXPECT_EQ(contents(from), "abc");                // nor did the failed write
}

TEST_F(FilesTest, ShortFaultHalvesATransfer) {
  int handle = dos_create(path("f").c_str());
  ASSERT_GE(handle, 0);
  file_fault_arm(1, FAULT_SHORT);
  EXPECT_EQ(dos_write(handle, "0123456789", 10), 5);
  // The fault is spent, so this write is whole and lands right after the five bytes that got
  // through.
  EXPECT_EQ(dos_write(handle, "abcde", 5), 5);
  // Arming again starts a new count: the seek is 1 and the read is 2.
  file_fault_arm(2, FAULT_SHORT);
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_SET), 0);
  char buffer[16] = {};
  EXPECT_EQ(dos_read(handle, buffer, 7), 3);  // 7 / 2, rounded down
  EXPECT_EQ(std::string(buffer, 3), "012");
  file_fault_arm(1, FAULT_SHORT);
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_SET), -1);  // a seek cannot be short: it fails
  dos_close(handle);
  EXPECT_EQ(contents(path("f")), "01234abcde");
}

TEST_F(FilesTest, StickyFaultFailsEverythingAfter) {
  int handle = dos_create(path("f").c_str());
  ASSERT_GE(handle, 0);
  file_fault_arm(2, FAULT_SHORT, true);
  EXPECT_EQ(dos_write(handle, "ab", 2), 2);
  EXPECT_EQ(dos_write(handle, "cdef", 4), 2);  // the armed one: short
  EXPECT_EQ(dos_write(handle, "gh", 2), -1);   // every later one fails
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_SET), -1);
  // The count starts at arming, so the create above is not in it; failed calls are.
  EXPECT_EQ(file_ops_counted(), 4u);
  file_fault_disarm();
  EXPECT_TRUE(file_fault_fired());  // still tells what happened
  EXPECT_EQ(file_ops_counted(), 0u);
  // The failed seek moved nothing, so the position is still 4, after "abcd".
  EXPECT_EQ(dos_write(handle, "ij", 2), 2);
  dos_close(handle);
  EXPECT_EQ(contents(path("f")), "abcdij");
}

TEST_F(FilesTest, TextWriteCarriesOnAfterAShortWriteButNotAfterAFailure) {
  // The buffered bytes reach the file at dos_close: a short write there is
  // carried on from, a failed one makes the close report -1.
  int handle = text_file_create(path("t").c_str());
  ASSERT_GE(handle, 0);
  EXPECT_EQ(text_file_write(handle, "a\nb\n", 4), 1);
  file_fault_arm(1, FAULT_SHORT);
  // "a\nb\n" grows to 6 bytes, of which the halved write passes 3; the close has to write the
  // rest. Closing is not counted itself, but the write it makes is.
  EXPECT_EQ(dos_close(handle), 0);
  EXPECT_TRUE(file_fault_fired());
  file_fault_disarm();
  EXPECT_EQ(contents(path("t")), "a\r\nb\r\n");

  handle = text_file_create(path("u").c_str());
  ASSERT_GE(handle, 0);
  // Success here only means the bytes were taken into the buffer. The loss shows up in the result
  // of dos_close alone.
  EXPECT_EQ(text_file_write(handle, "c\n", 2), 1);
  file_fault_arm(1, FAULT_FAIL);
  EXPECT_EQ(dos_close(handle), -1);
  file_fault_disarm();
  EXPECT_EQ(contents(path("u")), "");
}

// A write that could take only part of what it was given says why, as a
// failed one does, however it came about: a file-size limit (which a full
// disk acts like: what fits is written, then the rest fails), or the seam's
// short write. Each case first leaves an unrelated reason behind, which
// must not be the one told.
TEST_F(FilesTest, AShortWriteSaysWhy) {
  struct Case {
    const char* name;
    rlim_t size_limit;  // RLIM_INFINITY for none
    bool injected;
    uint32_t count;
    int32_t transferred;
    const char* reason;
  };
  const Case cases[] = {
      {"a file-size limit, part of the write fits", 1000, false, 3000, 1000, std::strerror(EFBIG)},
      {"a file-size limit, nothing fits", 0, false, 3000, -1, std::strerror(EFBIG)},
      {"the seam's short write", RLIM_INFINITY, true, 3000, 1500, std::strerror(ENOSPC)},
  };
  void (*previous_signal)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  const std::string bytes(3000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int handle = dos_create(path("limited").c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(dos_open(path("missing").c_str(), DOS_READ), -1);
    ASSERT_STREQ(dos_error_text(), std::strerror(ENOENT));
    rlimit limited = previous;
    if (c.size_limit != RLIM_INFINITY) limited.rlim_cur = c.size_limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    if (c.injected) file_fault_arm(1, FAULT_SHORT);
    const int32_t transferred = dos_write(handle, bytes.data(), c.count);
    const std::string reason = dos_error_text();
    file_fault_disarm();
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(transferred, c.transferred);
    EXPECT_EQ(reason, c.reason);
    dos_close(handle);
    EXPECT_EQ(contents(path("limited")).size(), transferred < 0 ? 0u : size_t(transferred));
  }
  signal(SIGXFSZ, previous_signal);
}

// A text file written at once, without a buffer, goes on after a short
// count until every byte is out, and a write that fails says why.
TEST_F(FilesTest, AnUnbufferedTextWriteGoesOnAfterAShortCount) {
  file_testing_plain_transfers(true);
  int handle = text_file_create(path("plain.txt").c_str());
  ASSERT_GE(handle, 0);
  file_fault_arm(1, FAULT_SHORT);
  EXPECT_EQ(text_file_write(handle, "one\ntwo\n", 8), 1);
  EXPECT_TRUE(file_fault_fired());
  file_fault_arm(1, FAULT_SHORT);
  EXPECT_EQ(text_file_write_translated(handle, "as is\r\n", 7), 1);
  EXPECT_TRUE(file_fault_fired());
  file_fault_arm(1, FAULT_FAIL);
  EXPECT_EQ(text_file_write(handle, "lost\n", 5), -1);
  EXPECT_STREQ(dos_error_text(), std::strerror(EIO));
  file_fault_disarm();
  EXPECT_EQ(dos_close(handle), 0);
  file_testing_plain_transfers(false);
  EXPECT_EQ(contents(path("plain.txt")), "one\r\ntwo\r\nas is\r\n");
}

// The clean-up after a failure deletes what the failure may never have
// made: a name that is not there leaves the failure's reason to be told.
// A delete that fails for a reason of its own says so.
TEST_F(FilesTest, DeletingWhatIsNotThereKeepsTheEarlierReason) {
  EXPECT_EQ(dos_open(path("").c_str(), DOS_READ), -1);  // the scratch folder itself
  const std::string earlier = dos_error_text();
  ASSERT_NE(earlier, "");
  EXPECT_EQ(dos_delete(path("never-made").c_str()), -1);
  EXPECT_EQ(dos_error_text(), earlier);
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  EXPECT_EQ(dos_delete(path("folder").c_str()), -1);
  EXPECT_STREQ(dos_error_text(), std::strerror(EISDIR));
}

}  // namespace

namespace {

// Both ways: handed to the kernel together, and one by one as where it
// refuses that.
class ManyReadsTest : public FilesTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    file_testing_reads_one_by_one(GetParam());
  }
  void TearDown() override {
    file_testing_reads_one_by_one(false);
    FilesTest::TearDown();
  }
};
INSTANTIATE_TEST_SUITE_P(BatchedAndOneByOne, ManyReadsTest, testing::Bool());

TEST_P(ManyReadsTest, ManyReadsGiveWhatOneReadAtEachOffsetGives) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  put(path("many"), bytes);
  int handle = dos_open(path("many").c_str(), DOS_READ);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(dos_seek(handle, 1234, DOS_SEEK_SET), 1234);
  // Offsets out of order, one repeated, one across the end of the file and
  // one beyond it; more than one turn of the kernel's queue.
  std::vector<int32_t> offsets = {299990, 5, 150000, 5, 310000};
  for (int32_t i = 0; i < 700; ++i) offsets.push_back((i * 7919) % 299000);
  std::vector<std::vector<char>> buffers(offsets.size(), std::vector<char>(40, '#'));
  std::vector<DosReadRequest> requests;
  for (size_t i = 0; i < offsets.size(); ++i)
    requests.push_back({offsets[i], 40, buffers[i].data(), 12345});
  const uint64_t before = file_ops_counted();
  dos_read_many(handle, requests.data(), static_cast<uint32_t>(requests.size()));
  EXPECT_EQ(file_ops_counted() - before, requests.size());  // one operation a read
  for (size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i) + " at " + std::to_string(offsets[i]));
    const size_t at = static_cast<size_t>(offsets[i]);
    const size_t expected = at >= bytes.size() ? 0 : std::min<size_t>(40, bytes.size() - at);
    ASSERT_EQ(requests[i].done, static_cast<int32_t>(expected));
    EXPECT_EQ(std::string(buffers[i].data(), expected), bytes.substr(std::min(at, bytes.size()), expected));
  }
  EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_CUR), 1234);  // the file pointer stays
  dos_read_many(handle, nullptr, 0);                    // nothing to do
  EXPECT_EQ(dos_close(handle), 0);
}

TEST_P(ManyReadsTest, EachOfManyReadsCanBeMadeToFailOrComeShort) {
  put(path("few"), "abcdefghijklmnopqrstuvwxyz");
  int handle = dos_open(path("few").c_str(), DOS_READ);
  ASSERT_GE(handle, 0);
  for (FileFaultKind kind : {FAULT_FAIL, FAULT_SHORT}) {
    for (uint64_t nth = 1; nth <= 3; ++nth) {
      SCOPED_TRACE((kind == FAULT_FAIL ? "fail read " : "shorten read ") + std::to_string(nth));
      char a[4] = {}, b[4] = {}, c[4] = {};
      DosReadRequest requests[] = {{20, 4, a, 0}, {0, 4, b, 0}, {10, 4, c, 0}};
      const char* expected[] = {"uvwx", "abcd", "klmn"};
      file_fault_arm(nth, kind);
      dos_read_many(handle, requests, 3);
      EXPECT_TRUE(file_fault_fired());
      file_fault_disarm();
      for (uint64_t i = 0; i < 3; ++i) {
        const char* buffer = static_cast<const char*>(requests[i].buffer);
        if (i + 1 != nth) {
          EXPECT_EQ(requests[i].done, 4);
          EXPECT_EQ(std::string(buffer, 4), expected[i]);
        } else if (kind == FAULT_FAIL) {
          EXPECT_EQ(requests[i].done, -1);
          EXPECT_STRNE(dos_error_text(), "");
        } else {
          EXPECT_EQ(requests[i].done, 2);
          EXPECT_EQ(std::string(buffer, 2), std::string(expected[i], 2));
        }
      }
    }
  }
  EXPECT_EQ(dos_close(handle), 0);
}

}  // namespace
