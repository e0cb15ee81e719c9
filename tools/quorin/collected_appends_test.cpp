// The subcommands that make a new pair collect its data file's appends and
// write them in large pieces, so a write that fails (a full disk) shows at
// the flush or the close, not at the insert of the records it held. Each of
// them must see that failure, say it as it says any failed write, and leave
// the old pair as it was with no temporary file behind.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/database_fixture.h"

namespace {

// A process-wide file-size limit, as a full disk makes it: a write that
// would grow a file past it writes what fits and fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_signal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previous_signal_);
  }
  bool set() const { return set_; }

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = SIG_DFL;
  bool set_ = false;
};

constexpr rlim_t LIMIT = 128 * 1024;

bool has_temporary() {
  for (const std::string& name : directory_names())
    if (name.find(".tmp-") != std::string::npos) return true;
  return false;
}

class CollectedAppendsTest : public ScratchBoard {
 protected:
  // An old account pair, and new.json: the records of a database of
  // `records` accounts for an import to make into a new pair.
  void prepare(uint32_t records) {
    ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, "src", records, 9, 0, 0));
    ASSERT_EQ(run_quorin({"export", "--index", "src.idx", "--data", "src.dat", "--layout",
                          "account", "--output", "new.json"})
                  .status,
              QUORIN_DONE);
    ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, "account", records, 4, 4, 5));
    old_index_ = read_file("account.idx");
    old_data_ = read_file("account.dat");
    // What the limit must stop: a new data file far beyond it, and a new
    // index (and the old files, which are read) well within it.
    ASSERT_GT(read_file("src.dat").size(), LIMIT + LIMIT / 2);
    ASSERT_LT(read_file("src.idx").size(), LIMIT / 2);
  }

  std::string old_index_, old_data_;
};

// Small enough that every record is still collected when the writer ends
// (the one failed write is the flush's), and large enough that a full
// piece is written while records are still being added.
TEST_F(CollectedAppendsTest, AWriteThatFailsLeavesTheOldPairAndSaysSo) {
  for (const uint32_t records : {350u, 700u}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    prepare(records);
    if (HasFailure()) return;
    const struct {
      std::vector<std::string> words;
      const char* said;
    } cases[] = {
        {{"import", "account", "--from", "new.json", "--replace"},
         "quorin import: cannot write the new account.idx and account.dat: "},
        {{"compact", "account"},
         "quorin compact: account: the new files cannot be written: "},
        {{"sample", "--only", "account", "--records", std::to_string(records), "--replace"},
         "quorin sample: cannot make account.idx and account.dat: "},
    };
    for (const auto& each : cases) {
      SCOPED_TRACE(each.words[0]);
      // Each from the old pair, whatever an earlier case left.
      ASSERT_TRUE(write_file("account.idx", old_index_) && write_file("account.dat", old_data_));
      std::remove("account.idx.bak");
      std::remove("account.dat.bak");
      QuorinRun run;
      {
        FileSizeLimit limit(LIMIT);
        ASSERT_TRUE(limit.set());
        run = run_quorin(each.words);
      }
      EXPECT_EQ(run.status, QUORIN_FAILED);
      EXPECT_NE(run.err.find(each.said), std::string::npos) << run.err;
      // The reason is the limit's, however far the writer got before it.
      EXPECT_NE(run.err.find(std::strerror(EFBIG)), std::string::npos) << run.err;
      EXPECT_TRUE(read_file("account.idx") == old_index_) << "the old index was changed";
      EXPECT_TRUE(read_file("account.dat") == old_data_) << "the old data file was changed";
      EXPECT_FALSE(has_temporary());
      EXPECT_FALSE(file_exists("account.idx.bak"));
      EXPECT_FALSE(file_exists("account.dat.bak"));
    }
    for (const char* name : {"src.idx", "src.dat", "new.json", "account.idx", "account.dat"})
      std::remove(name);
  }
}

}  // namespace

namespace {

// The sample maker run again and again with the n-th counted file
// operation failing, for every n up to the number of operations a run
// performs, over an old pair it is told to replace: the board holds the
// old pair byte for byte, with the failure said, or the whole new pair an
// undisturbed run makes with the old one as its backup; never a temporary
// file, and never a backup that is not the old file.
TEST_F(CollectedAppendsTest, SampleMakerFaultSweep) {
  const uint32_t records = 700;  // more than one collected piece
  const std::vector<std::string> words = {"sample", "--only", "account", "--records",
                                          std::to_string(records), "--replace"};
  ASSERT_TRUE(make_grown_database(SAMPLE_ACCOUNT, "account", 200, 4, 4, 5));
  const std::string old_index = read_file("account.idx"), old_data = read_file("account.dat");
  file_fault_disarm();
  ASSERT_EQ(run_quorin(words).status, QUORIN_DONE);
  const uint64_t operations = file_ops_counted();
  const std::string new_index = read_file("account.idx"), new_data = read_file("account.dat");
  const std::vector<std::string> pair = {"account.dat", "account.idx"};
  const std::vector<std::string> with_backups = {"account.dat", "account.dat.bak", "account.idx",
                                                 "account.idx.bak"};
  // Record by record, each append would be a seek and a write: fewer
  // operations than records mean they went in collected pieces, which the
  // sweep then fails one by one.
  ASSERT_LT(operations, records);
  uint64_t stride = 1;
  if (const char* text = std::getenv("FAULT_SWEEP_STRIDE")) stride = std::max(1, std::atoi(text));
  int failed = 0;
  for (uint64_t n = 1; n <= operations; n += stride) {
    SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(operations));
    ASSERT_TRUE(write_file("account.idx", old_index) && write_file("account.dat", old_data));
    std::remove("account.idx.bak");
    std::remove("account.dat.bak");
    file_fault_arm(n, FAULT_FAIL);
    const QuorinRun run = run_quorin(words);
    const bool fired = file_fault_fired();
    file_fault_disarm();
    ASSERT_TRUE(fired) << "the run is fixed: operation " << n << " must be reached";
    const std::vector<std::string> names = directory_names();
    EXPECT_TRUE(std::includes(with_backups.begin(), with_backups.end(), names.begin(),
                              names.end()) &&
                std::includes(names.begin(), names.end(), pair.begin(), pair.end()))
        << testing::PrintToString(names);
    EXPECT_TRUE(!file_exists("account.idx.bak") || read_file("account.idx.bak") == old_index);
    EXPECT_TRUE(!file_exists("account.dat.bak") || read_file("account.dat.bak") == old_data);
    if (run.status == QUORIN_DONE) {
      EXPECT_TRUE(read_file("account.idx") == new_index && read_file("account.dat") == new_data)
          << "done, but not the pair an undisturbed run makes";
      EXPECT_EQ(names, with_backups);
    } else {
      ++failed;
      EXPECT_EQ(run.status, QUORIN_FAILED);
      EXPECT_NE(run.err.find("quorin sample: cannot make account.idx and account.dat"),
                std::string::npos)
          << run.err;
      // The injected failure's reason, not one of the clean-up after it.
      EXPECT_NE(run.err.find("Input/output error"), std::string::npos) << run.err;
      EXPECT_TRUE(read_file("account.idx") == old_index && read_file("account.dat") == old_data)
          << "failed, but the old pair was changed";
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
