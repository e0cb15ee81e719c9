// quorin repair: a new index from what survives of a damaged one.
#include "tools/quorin/repair.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <nlohmann/json.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "store/index/index.h"
#include "tools/quorin/database_check.h"
#include "tools/quorin/backup.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/subcommands.h"

const char REPAIR_USAGE[] =
    "usage: quorin repair NAME [--surviving-only | --add-lost] [--list-dead]\n"
    "       quorin repair --index FILE --data FILE --layout NAME [...]\n"
    "Rebuilds a damaged index from the entries that survive in it; the data\n"
    "file is not changed. NAME is dload, email or account. Records the damage\n"
    "took out of the index are added again; records that intact parts of the\n"
    "index show were deleted are not. Where no intact part is left to show it\n"
    "(an index cut short, or one that reaches no record at all), every record\n"
    "of the data file is added again, deleted ones too. The old index is kept\n"
    "as NAME.idx.bak, unless the backup there holds records the data file\n"
    "does not: then nothing is changed.\n"
    "  --surviving-only  add no record again: only the surviving entries\n"
    "  --add-lost        what repair does anyway (kept for scripts)\n"
    "  --list-dead       list each deleted record found, not just their count\n"
    "Exit status: 0 repaired (or nothing to repair), 1 failed, 2 bad arguments.\n";

namespace {

constexpr char COMMAND[] = "quorin repair";
constexpr int16_t INDEX_BUFFERS = 64;
// The duplicates flag of the board's databases: equal keys allowed.
constexpr int16_t DUPLICATES_ALLOWED = 1;
size_t sort_memory = SalvageSpill{}.memory_bytes;

// Key bytes are in code page 437, so they go through the console's own call for it and not through
// console_printf. The quotes show where a key with blanks at its ends begins and stops.
void print_key(const char* key) {
  console_write("\"", 1);
  console_write_cp437(key, std::strlen(key));
  console_write("\"", 1);
}

// Why no intact leaf is left to tell which records had entries.
std::string unproven_reason(const SalvageReport& s) {
  if (s.blocks_claimed > s.blocks)
    return "the index is cut short (its header names " + std::to_string(s.blocks_claimed) +
           " blocks, the file holds " + std::to_string(s.blocks) + ")";
  if (s.leaves == 0) return "no block of the index reads as a leaf";
  return "none of the " + std::to_string(s.leaves) + " blocks that read as leaves is intact";
}

// The words for what could not be done with the sort's temporary files.
std::string sort_failure(const BoardDatabase& files) {
  return "the entries cannot be sorted in temporary files beside " + files.index_path + ": " +
         dos_error_text();
}

// Tells what survives and lists the records no surviving entry reaches;
// those to be added again go into the new index's entries as they are
// listed. 1, or -2 when the sorts' temporary files fail.
int print_salvage(const BoardDatabase& files, const RepairOptions& options, RepairResult* result,
                  const RecordLayout& layout) {
  SalvageReport& s = result->salvage;
  const bool adding = repair_adds_lost(options, s);
  const char* label = files.label.c_str();
  console_printf("%s: %s: %u blocks of %u bytes%s; %u read as leaves, %u of them intact\n", label,
                 files.index_path.c_str(), s.blocks, s.node_size,
                 s.header_sound ? "" : " (its header is damaged)", s.leaves, s.intact_leaves);
  console_printf("%s: %zu entries survive; of the %u entries read, %u are lost (%u whose record "
                 "position holds no %s record with their key, %u for a record another entry "
                 "reaches)\n",
                 label, static_cast<size_t>(s.kept_count), s.entries_read,
                 s.entries_unmatched + s.duplicates, s.entries_unmatched, layout.name,
                 s.duplicates);
  if (s.unreached_count == 0) return 1;
  const bool unproven = s.intact_leaves == 0;
  console_printf("%s: %zu records of %s no surviving entry reaches:\n", label,
                 static_cast<size_t>(s.unreached_count), files.data_path.c_str());
  uint32_t dead = 0;
  int64_t dead_bytes = 0;
  size_t lost = 0;
  if (spill_sort_rewind(&s.unreached) != 1) return -2;
  UnreachedRecord r;
  for (;;) {
    const int got = spill_sort_next(&s.unreached, &r);
    if (got < 0) return -2;
    if (got == 0) break;
    const long at = static_cast<long>(r.span.position);
    switch (r.kind) {
      case UNREACHED_LOST:
        ++lost;
        console_printf("%s:   at %ld ", label, at);
        print_key(r.key);
        console_printf(!adding   ? ": not added again: no entry reaches it now\n"
                       : unproven ? ": added again: nothing left in the index shows whether it "
                                    "had an entry\n"
                                  : ": added again: its entry was lost with the damaged part of "
                                    "the index\n");
        if (adding) {
          SalvagedEntry entry{};
          std::memcpy(entry.key, r.key, sizeof entry.key);
          entry.position = r.span.position;
          if (spill_sort_add(&s.kept, &entry) != 1) return -2;
          ++result->readded;
        }
        break;
      case UNREACHED_UNKEYED:
        console_printf("%s:   at %ld (%d bytes): not a %s record with a key: no entry can be made "
                       "for it\n",
                       label, at, r.span.length, layout.name);
        break;
      case UNREACHED_DEAD:
        ++dead;
        dead_bytes += span_end(r.span) - r.span.position;
        if (options.list_dead) {
          console_printf("%s:   at %ld ", label, at);
          print_key(r.key);
          console_printf(": not added again: deleted or replaced (intact leaves show it had no "
                         "entry)\n");
        }
        break;
    }
  }
  // Read through: its temporary file goes now.
  spill_sort_close(&s.unreached);
  if (dead > 0 && !options.list_dead)
    console_printf("%s:   %u deleted or replaced records (%lld bytes), which intact leaves show "
                   "had no entry, are not added again (--list-dead lists them; quorin compact "
                   "reclaims their room)\n",
                   label, dead, static_cast<long long>(dead_bytes));
  if (lost > 0 && adding && unproven)
    console_printf("%s: all %zu records of %s are added again: %s, so nothing tells a deleted "
                   "record from a lost one; deleted ones are back among them, to delete again "
                   "through the host\n",
                   label, lost, layout.name, unproven_reason(s).c_str());
  for (const ByteStretch& stretch : s.unsearched)
    console_printf("%s: bytes %lld to %lld of %s do not read as a chain of records: a record "
                   "lost there is not found\n",
                   label, static_cast<long long>(stretch.from),
                   static_cast<long long>(stretch.to - 1), files.data_path.c_str());
  return 1;
}

// Writes the entries, in index order, into a new index at `path`. 1 when
// all of it went to the file; -1 with *error the index library's error
// code; -2 when the sort's temporary files fail.
int write_index(const char* path, uint16_t node_size, SpillSort* entries, int16_t* error) {
  if (spill_sort_rewind(entries) != 1) return -2;
  IndexHandle* index = index_create(path, nullptr, static_cast<int16_t>(node_size));
  *error = index_error;
  if (index == nullptr) return -1;
  bool ok = true;
  bool sorted = true;
  SalvagedEntry e;
  while (ok) {
    const int got = spill_sort_next(entries, &e);
    if (got <= 0) {
      sorted = got == 0;
      break;
    }
    ok = index_insert(index, reinterpret_cast<const uint8_t*>(e.key),
                      static_cast<uint16_t>(std::strlen(e.key) + 1), e.position,
                      DUPLICATES_ALLOWED) == IX_OK;
  }
  ok = ok && sorted && index_flush(index) == IX_OK;
  *error = index_error;
  const bool closed = index_close(index) == IX_OK;
  if (!sorted) return -2;
  return closed && ok ? 1 : -1;
}

int fail(const BoardDatabase& files, const std::string& why) {
  say("%s: %s; nothing was changed", files.label.c_str(), why.c_str());
  return QUORIN_FAILED;
}

// The work under the locks, with the index library started.
int repair_locked(const BoardDatabase& files, const RepairOptions& options, RepairResult* result) {
  const RecordLayout& layout = *files.layout;
  // Taken before anything is read, so that whatever the host writes from
  // here on is seen.
  PairFingerprint start;
  if (pair_fingerprint(files, &start) != 1)
    return fail(files, std::string("cannot read the files: ") + dos_error_text());
  DbCheckSummary summary;
  const DbCheckOutcome before = dbcheck_pair_as(files.label.c_str(), files.index_path.c_str(),
                                                files.data_path.c_str(), &layout, &summary);
  // A sound index that reaches nothing beside a data file of records lost
  // its entries more likely than it saw every record deleted.
  const bool reaches_nothing = summary.entries == 0 && summary.data_bytes > 0;
  if (before == DBCHECK_SOUND && !reaches_nothing) {
    result->was_sound = true;
    console_printf("%s: the checker calls it sound: nothing to repair\n", files.label.c_str());
    return QUORIN_DONE;
  }
  if (before == DBCHECK_SOUND)
    console_printf("%s: its index reaches none of the %lld bytes of %s: the records there are "
                   "looked for\n",
                   files.label.c_str(), static_cast<long long>(summary.data_bytes),
                   files.data_path.c_str());
  // The damaged index takes the backup's place: not over a backup that
  // holds records the data file no longer has.
  BackupHoldings backup;
  if (backup_holdings(files, layout, &backup) != 1)
    return fail(files, std::string("cannot read the kept backup: ") + dos_error_text());
  if (backup.missing > 0)
    return fail(files, "the kept backup " + backup.index_path + " with " + backup.data_path +
                           " holds " + std::to_string(backup.missing) +
                           " records under keys that no record of " + files.data_path +
                           " carries (the first \"" + backup.first_key + "\"), and the repair "
                           "would keep the damaged index in that backup's place. Move the "
                           "backup elsewhere first, then repair again");
  // What grows with the records is sorted in temporary files beside the
  // index, named as the pair replacement's, so that a kill leaves nothing
  // the next writer does not sweep away.
  SalvageSpill spill;
  spill.beside = files.index_path.c_str();
  spill.memory_bytes = sort_memory;
  const int salvaged = salvage_database(files.index_path.c_str(), files.data_path.c_str(), layout,
                                        spill, &result->salvage);
  if (salvaged == -2) return fail(files, sort_failure(files));
  if (salvaged != 1)
    return fail(files, std::string("cannot read the files: ") + dos_error_text());
  const SalvageReport& salvage = result->salvage;
  if (salvage.kept_count == 0 && salvage.entries_read > 0)
    // Not one entry leads to its record: no damage does that, a wrong
    // layout or another database's data file does.
    return fail(files, "none of the " + std::to_string(salvage.entries_read) +
                           " entries read leads to a " + layout.name +
                           " record under its key: is " + files.data_path + " this index's data "
                           "file, and are its records " + layout.name + " records?");
  if (print_salvage(files, options, result, layout) != 1) return fail(files, sort_failure(files));
  result->entries = salvage.kept_count + result->readded;

  // The new index is made in the library's block size, which must hold the
  // old index's blocks.
  const uint16_t node_size = result->salvage.node_size;
  if (node_size > index_block_size()) {
    index_terminate();
    if (index_init(INDEX_BUFFERS, static_cast<int16_t>(node_size)) != IX_OK)
      return fail(files, "cannot start the index library (out of memory)");
  }
  PairReplacement replacement;
  std::string failure;
  if (pair_replacement_begin(&replacement, files.index_path.c_str(), files.data_path.c_str(),
                             false, true, &failure) != 1)
    return fail(files, "cannot create the new index beside the old: " + failure);
  const char* fresh = replacement.index.temporary;
  int16_t error = 0;
  const int written = write_index(fresh, node_size, &result->salvage.kept, &error);
  // Read through: the sort's temporary files go before the new index is
  // checked and put in place.
  salvage_report_close(&result->salvage);
  if (written != 1) {
    const std::string reason = written == -2 ? sort_failure(files) : dos_error_text();
    pair_replacement_abort(&replacement);
    if (written == -2) return fail(files, reason);
    return fail(files, "the new index cannot be written: " + reason + " (index error " +
                           std::to_string(error) + ")");
  }
  // The checker has the last word before the new index takes the place of
  // the old.
  const std::string new_label = files.label + " (new index)";
  DbCheckSummary after;
  const DbCheckOutcome outcome =
      dbcheck_pair_as(new_label.c_str(), fresh, files.data_path.c_str(), &layout, &after);
  if (outcome != DBCHECK_SOUND || after.entries != result->entries) {
    pair_replacement_abort(&replacement);
    return fail(files, "the new index does not check sound");
  }
  if (pair_replacement_prepare(&replacement, &failure) != 1)
    return fail(files, "the new index cannot be written: " + failure);
  PairFingerprint end;
  if (pair_fingerprint(files, &end) != 1 || !pair_fingerprints_equal(start, end)) {
    pair_replacement_abort(&replacement);
    return fail(files, "another program changed the files while they were repaired (is the host "
                       "running?); repair when the board is down");
  }
  const int committed = pair_replacement_commit(&replacement, &failure);
  if (committed == -2) {
    say("%s: the new index cannot take the old one's place: %s", files.label.c_str(), failure.c_str());
    return QUORIN_FAILED;
  }
  if (committed != 1) return fail(files, "the new index cannot take the old one's place: " + failure);
  console_printf("%s: %s is rebuilt with %u entries (%zu surviving, %u added again); the damaged "
                 "index is kept as %s\n",
                 files.label.c_str(), files.index_path.c_str(), result->entries,
                 static_cast<size_t>(result->salvage.kept_count), result->readded,
                 backup_name(files.index_path).c_str());
  return QUORIN_DONE;
}

}  // namespace

size_t repair_set_sort_memory(size_t bytes) {
  const size_t before = sort_memory;
  sort_memory = bytes;
  return before;
}

bool repair_adds_lost(const RepairOptions& options, const SalvageReport&) {
  return !options.surviving_only;
}

int repair_database(const BoardDatabase& files, const RepairOptions& options,
                    RepairResult* result) {
  *result = RepairResult{};
  report_begin(COMMAND);
  BoardLock lock;
  if (!database_lock(files, &lock)) return QUORIN_FAILED;
  if (index_init(INDEX_BUFFERS, 0) != IX_OK)
    return fail(files, "cannot start the index library (out of memory)");
  const int status = repair_locked(files, options, result);
  salvage_report_close(&result->salvage);
  index_terminate();
  console_flush();
  return status;
}

int quorin_repair(const CommandLine& line) {
#if defined(__GLIBC__)
  // The sorts' buffers of a few megabytes come and go phase by phase. Left
  // to itself the C library raises its threshold for mapping a buffer of
  // its own at each one freed, so that the next ones stay in the heap and
  // their room is never given back: fixed at its usual 128 KB, each goes
  // back to the system as it is freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  RepairOptions options;
  options.surviving_only = command_flag(line, "--surviving-only");
  options.add_lost = command_flag(line, "--add-lost");
  options.list_dead = command_flag(line, "--list-dead");
  BoardDatabase files;
  const int chosen = board_database_choose(board_database_naming(line), true, &files);
  if (chosen != QUORIN_DONE) return chosen;
  if (options.surviving_only && options.add_lost)
    return refuse("--surviving-only and --add-lost exclude each other");
  RepairResult result;
  const int status = repair_database(files, options, &result);
  const SalvageReport& salvage = result.salvage;
  const nlohmann::ordered_json summary = {
      {"status", status},
      {"database", files.label},
      {"index", files.index_path},
      {"data", files.data_path},
      {"was_sound", result.was_sound},
      {"repaired", status == QUORIN_DONE && !result.was_sound},
      {"entries", result.entries},
      {"readded", result.readded},
      {"entries_read", salvage.entries_read},
      {"entries_unmatched", salvage.entries_unmatched},
      {"duplicates", salvage.duplicates},
      {"unreached_records", salvage.unreached_count}};
  quorin_summary_give(summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return status;
}
