/*
 * Checks pairs of index and data files and turns what it finds into an exit status. dbcheck_main
 * settles which pairs to check, starts the index library once for all of them, and sends each
 * through check_locked, which holds the pair's locks around dbcheck_pair. That function has the
 * index structure checked first, and only if it is sound collects the record positions from the
 * entries and tests each against the data file. Outcomes are ordered by severity, so the program's
 * status is the largest one met.
 */
#include "tools/dbcheck/dbcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

constexpr char kUsage[] =
    "usage: dbcheck [NAME | INDEX DATA]\n"
    "Checks a board database and changes nothing.\n"
    "  (no arguments)  check dload, email and account in the current directory\n"
    "  NAME            check NAME.idx with NAME.dat\n"
    "  INDEX DATA      check the index file INDEX with the data file DATA\n"
    "Exit status: 0 sound, 1 damaged, 2 cannot be read.\n";

// Supplies the reason for the "cannot read" line when an index does not open; codes without a case
// here fall to the general wording, and the caller prints the number as well.
const char* index_error_words(int16_t error) {
  switch (error) {
    case IXE_ATTACH: return "the file cannot be opened or its first two bytes read";
    case IXE_NO_MEMORY: return "out of memory";
    case IXE_GET: return "a block cannot be read";
    case IXE_CHECK_WORD: return "the header's check word does not match (not an index file, or damaged)";
    case IXE_NODE_SIZE: return "its node size is larger than this program's block size";
    case IXE_DAMAGED: return "a node is damaged";
    default: return "the index library failed";
  }
}

// Tests by opening for reading, so a file that is there but may not be read counts as absent.
bool file_exists(const char* path) {
  int handle = dos_open(path, DOS_READ);
  if (handle < 0) return false;
  dos_close(handle);
  return true;
}

// Reads the record positions' length words in file order, so that a large
// data file is read front to back instead of seek by seek.
struct DataFile {
  int handle = -1;
  int32_t size = 0;
};

// A short read counts as a failure, so on true all of the requested bytes are in out.
bool read_at(const DataFile& data, int32_t offset, uint8_t* out, uint32_t count) {
  if (dos_seek(data.handle, offset, DOS_SEEK_SET) != offset) return false;
  return dos_read(data.handle, out, count) == static_cast<int32_t>(count);
}

}  // namespace

// The summary is cleared first and filled as the check proceeds, so an early return leaves the
// later fields at zero. An unreadable pair has faults 0 too; only the returned outcome tells it
// from a sound one.
DbCheckOutcome dbcheck_pair(const char* label, const char* index_path, const char* data_path,
                            DbCheckSummary* summary) {
  *summary = DbCheckSummary{};
  // Read-only: the check never writes, and a board whose files may not be
  // written can still be checked.
  IndexHandle* index = index_open_read_only(index_path, nullptr);
  if (!index) {
    console_printf("%s: cannot read %s: %s (error %d at %d)\n", label, index_path,
                   index_error_words(index_error), index_error, index_error_site);
    return DBCHECK_UNREADABLE;
  }

  IndexCheckReport report{};
  int16_t checked = index_check(index, &report);
  // The figures are copied before the result is tested, so the caller gets what the check reported
  // even when it failed.
  summary->height = report.height;
  summary->blocks_in_use = report.tree_blocks;
  summary->blocks_free = report.free_blocks;
  summary->entries = report.entries;
  // index_check answers in three ways here: negative for an index that cannot be read, zero for a
  // damaged tree, anything else for a sound one.
  if (checked < 0) {
    console_printf("%s: cannot read %s: %s\n", label, index_path, report.fault);
    index_close(index);
    return DBCHECK_UNREADABLE;
  }
  if (checked == 0) {
    // The tree itself is broken; its entries cannot be trusted to lead to
    // records, so the data file is not walked.
    console_printf("%s: %s: %s\n", label, index_path, report.fault);
    summary->faults = 1;
    index_close(index);
    console_printf("%s: DAMAGED: the index must be rebuilt by the host\n", label);
    return DBCHECK_DAMAGED;
  }

  DataFile data;
  data.handle = dos_open(data_path, DOS_READ);
  if (data.handle < 0) {
    console_printf("%s: cannot read %s: the file cannot be opened\n", label, data_path);
    index_close(index);
    return DBCHECK_UNREADABLE;
  }
  data.size = dos_seek(data.handle, 0, DOS_SEEK_END);

  std::vector<int32_t> positions;
  positions.reserve(report.entries);
  int32_t position = 0;
  int16_t status = index_first(index, &position);
  while (status == IX_OK) {
    positions.push_back(position);
    status = index_next(index, &position);
  }
  // The loop stops at any status but IX_OK, and only running off the last entry is a normal end;
  // any other status means entries may be missing from positions.
  bool walk_failed = status != IX_AFTER_LAST;
  index_close(index);

  uint32_t faults = 0;
  // Limits the lines printed, not the count: with 25 faults, 20 are shown and the closing line
  // says 5 more.
  constexpr uint32_t kFaultLinesShown = 20;
  auto fault = [&](const char* format, long value) {
    if (++faults <= kFaultLinesShown) {
      console_printf("%s: %s: ", label, data_path);
      console_printf(format, value);
      console_printf("\n");
    }
  };

  if (walk_failed) {
    console_printf("%s: %s: the walk over the entries failed (error %d at %d)\n", label,
                   index_path, index_error, index_error_site);
    // Counted directly because the message names the index file, not the data file; it still uses
    // up one of the 20 places.
    ++faults;
  }

  // Besides giving file order, sorting puts equal positions side by side, so comparing with the
  // neighbour finds every duplicate. Positions 0, 42, 42 give two distinct records and one fault.
  std::sort(positions.begin(), positions.end());
  uint32_t distinct = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    int32_t at = positions[i];
    if (i > 0 && positions[i - 1] == at) {
      fault("two index entries lead to the same record at offset %ld", static_cast<long>(at));
      continue;
    }
    ++distinct;
    uint8_t length_word[2];
    // The two-byte length word must fit: in a file of 100 bytes, offset 98 is the last that
    // passes. A file shorter than 2 bytes can hold no record at all.
    if (at < 0 || data.size < 2 || at > data.size - 2) {
      fault("an entry points to offset %ld, outside the data file", static_cast<long>(at));
      continue;
    }
    if (!read_at(data, at, length_word, 2)) {
      fault("the record length at offset %ld cannot be read", static_cast<long>(at));
      continue;
    }
    int16_t length = load_s16(length_word);
    if (length < 0) {
      fault("the record at offset %ld has a negative length", static_cast<long>(at));
    } else if (length > data.size - 2 - at) {
      fault("the record at offset %ld runs past the end of the data file",
            static_cast<long>(at));
    }
  }
  dos_close(data.handle);
  if (faults > kFaultLinesShown)
    console_printf("%s: ... %lu more faults\n", label,
                   static_cast<unsigned long>(faults - kFaultLinesShown));

  summary->records_referenced = distinct;
  summary->faults = faults;
  console_printf(
      "%s: %s: %lu entries, height %u, %lu blocks in use, %lu free, %lu records referenced\n",
      label, faults ? "DAMAGED" : "sound", static_cast<unsigned long>(summary->entries),
      static_cast<unsigned>(summary->height), static_cast<unsigned long>(summary->blocks_in_use),
      static_cast<unsigned long>(summary->blocks_free),
      static_cast<unsigned long>(summary->records_referenced));
  return faults ? DBCHECK_DAMAGED : DBCHECK_SOUND;
}

namespace {

// Checks a pair under the suite's shared locks, so that no program of the
// suite changes it meanwhile; one that has it locked for changing is named
// and the pair is not read. Where no lock can be had the check goes on: it
// changes nothing.
DbCheckOutcome check_locked(const char* label, const char* index_path, const char* data_path,
                            DbCheckSummary* summary) {
  RecordLocks locks;
  char holder[128];
  // Starts as the index path; record_lock_pair gets its address so that the message can name
  // whichever file is in use.
  const char* file = index_path;
  if (record_lock_pair(&locks, index_path, data_path, RECORD_READ_ONLY, holder, sizeof holder,
                       &file) == 0) {
    *summary = DbCheckSummary{};
    console_printf("%s: cannot check %s: in use by %s, which is changing it; check again when "
                   "it has finished\n",
                   label, file, holder);
    return DBCHECK_UNREADABLE;
  }
  const DbCheckOutcome outcome = dbcheck_pair(label, index_path, data_path, summary);
  record_unlock_pair(&locks);
  return outcome;
}

}  // namespace

int dbcheck_main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0)) {
    console_printf("%s", kUsage);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    console_printf("dbcheck %s\n", SUITE_VERSION);
    return 0;
  }
  // A name starting with a dash is refused as an unknown option. This also catches --help or
  // --version followed by another argument, since those are accepted only alone.
  if (argc > 3 || (argc >= 2 && argv[1][0] == '-')) {
    console_error_printf("usage: dbcheck [NAME | INDEX DATA] (see dbcheck --help)\n");
    return 2;
  }

  struct Pair {
    std::string label, index, data;
  };
  std::vector<Pair> pairs;
  if (argc == 3) {
    // With two paths there is no common name, so the index path also serves as the label.
    pairs.push_back({argv[1], argv[1], argv[2]});
  } else if (argc == 2) {
    std::string name = argv[1];
    pairs.push_back({name, name + ".idx", name + ".dat"});
  } else {
    for (const char* name : {"dload", "email", "account"}) {
      std::string index = std::string(name) + ".idx";
      std::string data = std::string(name) + ".dat";
      // One file of the two is enough, so that a database missing its other half is reported as
      // unreadable instead of being passed over.
      if (file_exists(index.c_str()) || file_exists(data.c_str()))
        pairs.push_back({name, index, data});
    }
    if (pairs.empty()) {
      console_error_printf("dbcheck: no dload, email or account database in this directory\n");
      return 2;
    }
  }

  // A larger pool than the dumps use: the checker reads every block once and
  // the leaf walk benefits from keeping the upper levels cached.
  if (index_init(64, 0) != IX_OK) {
    console_error_printf("dbcheck: cannot start the index library (out of memory)\n");
    return 2;
  }
  int worst = DBCHECK_SOUND;
  for (const Pair& pair : pairs) {
    DbCheckSummary summary;
    int outcome = check_locked(pair.label.c_str(), pair.index.c_str(), pair.data.c_str(), &summary);
    // Works because the outcomes rise with severity: one damaged and one unreadable pair give 2,
    // and the printed lines tell them apart.
    worst = std::max(worst, outcome);
  }
  index_terminate();
  console_flush();
  return worst;
}
