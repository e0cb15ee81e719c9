// quorin compact: the live records into a new pair, in index order.
#include "tools/quorin/compact.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "store/index/index.h"
#include "tools/quorin/database_check.h"
#include "tools/quorin/backup.h"
#include "store/record/data_reader.h"
#include "store/record/pair_replace.h"
#include "tools/quorin/progress.h"
#include "tools/quorin/subcommands.h"

const char COMPACT_USAGE[] =
    "usage: quorin compact NAME [--force]\n"
    "       quorin compact --index FILE --data FILE [--layout NAME] [--force]\n"
    "Writes the records the index reaches, in index order, into a new data\n"
    "file and index, leaving out the room of deleted and moved records, and\n"
    "puts both in place; the old pair is kept as NAME.idx.bak and NAME.dat.bak.\n"
    "NAME is dload, email or account. A database the checker calls damaged is\n"
    "refused: repair it first. With nothing to reclaim nothing is written.\n"
    "Also refused, unless --force, is a compaction that would remove every\n"
    "record, reclaim a record that the kept NAME.idx.bak still reaches, or\n"
    "write over a backup that holds records the data file does not.\n"
    "  --force   compact all the same (the records refused for are lost)\n"
    "Exit status: 0 compacted (or nothing to reclaim), 1 failed or refused,\n"
    "2 bad arguments.\n";

namespace {

constexpr char COMMAND[] = "quorin compact";
constexpr int16_t INDEX_BUFFERS = 64;
constexpr int16_t DUPLICATES_ALLOWED = 1;
constexpr int16_t MAX_RECORD_BYTES = 32767;

uint8_t record_buffer[MAX_RECORD_BYTES];

std::string not_written() {
  return std::string("the new files cannot be written: ") + dos_error_text();
}
constexpr char CHANGED_MEANWHILE[] =
    "another program changed the files while they were compacted (is the host running?); "
    "compact when the board is down";

// What the copy wrote, for the new pair to be proved against without
// reading its records again: the entries it made, in order, and the bytes
// it appended to the new data file, whose seal must then be theirs. A key
// goes in as the index compares it (letters A-Z as a-z): a leaf keeps one
// copy of the bytes of a run of equal keys, so an entry reads back with the
// spelling of the run it joined, and a compacted index groups its runs
// otherwise than the old one.
struct CopyProof {
  uint64_t entries = 14695981039346656037ull;
  uint32_t records = 0;
  int64_t bytes = 0;  // of the records with their length words
  SealOfBytes data;
  bool in_order = true;  // each record went where the bytes before it end

  void add(const void* bytes_in, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes_in);
    for (size_t i = 0; i < count; ++i) entries = (entries * 1099511628211ull) ^ p[i];
  }
  void add_entry(const char* key_text, int32_t position) {
    const size_t with_terminator = strnlen(key_text, KEY_TEXT_BYTES) + 1;
    for (size_t i = 0; i < with_terminator; ++i) {
      const char c = key_text[i];
      const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      add(&folded, 1);
    }
    uint8_t word[4];
    store_u32(word, static_cast<uint32_t>(position));
    add(word, 4);
    ++records;
  }
  void add_record(const uint8_t* record, int16_t length) {
    uint8_t word[2];
    store_u16(word, static_cast<uint16_t>(length));
    seal_of_bytes_add(&data, word, 2);
    seal_of_bytes_add(&data, record, static_cast<size_t>(length));
    bytes += 2 + length;
  }
};

// Walks every record of an open pair in index order, handing each to
// `each` (which returns false to stop the walk), counting them in
// *walked. An empty string when the walk reached the end; otherwise why it
// did not.
template <typename Each>
std::string walk_records(PositionBlock* block, uint32_t* walked, Each each) {
  KeyBuffer key{};
  RecordWalk walk{};
  int16_t length = MAX_RECORD_BYTES;
  int16_t status = record_call(RM_GET_FIRST, block, record_buffer, &length, &key, 0);
  while (status == 1) {
    if (!record_walk_advance(&walk, key))
      return "the index leads back to an earlier entry after " + std::to_string(*walked) +
             " records";
    if (key.record_length != length)
      return "record " + std::to_string(*walked + 1) + " cannot be read whole";
    ++*walked;
    if (!each(key, length)) return not_written();
    length = MAX_RECORD_BYTES;
    status = record_call(RM_GET_NEXT, block, record_buffer, &length, &key, 0);
  }
  if (status != IX_AFTER_LAST || block->lost_place)
    return "record " + std::to_string(*walked + 1) + " in index order cannot be read (" +
           (block->lost_place ? std::string("the index lost its place")
                              : "status " + std::to_string(status)) +
           ")";
  return "";
}

// RM_CLOSE's status: RM_APPEND_FAILED when collected appends were lost.
int16_t close_pair(PositionBlock* block) {
  int16_t length = 0;
  KeyBuffer key{};
  return record_call(RM_CLOSE, block, nullptr, &length, &key, 0);
}

int fail(const BoardDatabase& files, const std::string& why) {
  say("%s: %s; nothing was changed", files.label.c_str(), why.c_str());
  return QUORIN_FAILED;
}

bool file_exists(const std::string& path) {
  DataReader reader;
  if (data_reader_open(&reader, path.c_str()) != 1) return false;
  data_reader_close(&reader);
  return true;
}

int64_t file_bytes(const char* path) {
  DataReader reader;
  if (data_reader_open(&reader, path) != 1) return -1;
  const int64_t size = reader.size;
  data_reader_close(&reader);
  return size;
}

// Copies the live records of the old pair into the new one. An empty
// string when done.
std::string copy_records(const BoardDatabase& files, PairReplacement* replacement,
                         CopyProof* proof) {
  PositionBlock old{};
  if (record_open(&old, files.index_path.c_str(), files.data_path.c_str(), DUPLICATES_ALLOWED,
                  RECORD_READ_ONLY) != 1) {
    close_pair(&old);
    return "the database cannot be opened (index error " + std::to_string(index_error) + ")";
  }
  PositionBlock fresh{};
  int16_t length = 0;
  if (record_call(RM_CREATE, &fresh, replacement->index.temporary, &length,
                  replacement->data.temporary, DUPLICATES_ALLOWED) != 1) {
    close_pair(&fresh);
    close_pair(&old);
    return std::string("the new files cannot be made: ") + dos_error_text();
  }
  // The new pair is this process's alone: its data file is written in large
  // pieces (without the buffer, record by record).
  record_collect_appends(&fresh);
  uint32_t walked = 0;
  std::string failure =
      walk_records(&old, &walked, [&fresh, proof](const KeyBuffer& key, int16_t size) {
        KeyBuffer copy{};
        std::memcpy(copy.key_text, key.key_text, sizeof copy.key_text);
        int16_t data_length = size;
        if (record_call(RM_INSERT, &fresh, record_buffer, &data_length, &copy, 0) != 1)
          return false;
        if (copy.record_position != proof->bytes) proof->in_order = false;
        proof->add_entry(copy.key_text, copy.record_position);
        proof->add_record(record_buffer, size);
        return true;
      });
  // What is still collected is written here, and a failed write shows only
  // here or at the close: the inserts that held it were answered 1.
  if (failure.empty() && record_flush_appends(&fresh) != 1) failure = not_written();
  // The close does not report the index's writes, so they are made first.
  if (failure.empty() && index_flush(fresh.index) != IX_OK)
    failure = "the new index cannot be written: " + std::string(dos_error_text()) + " (index error " +
              std::to_string(index_error) + ")";
  if (failure.empty() && record_database_changed(&old))
    failure = "another program changed the database while it was compacted (is the host "
              "running?); compact when the board is down";
  if (close_pair(&fresh) != 1 && failure.empty()) failure = not_written();
  close_pair(&old);
  // The check of the new pair holds a range for each record: the walk's
  // buffers make room for it.
  record_release_buffers();
  return failure;
}

// The new pair, before it takes the old one's place: sound by the checker,
// and its index, walked, the very entries the copy made. That its data
// file holds the very bytes the copy wrote, the seal tells once it is on
// the disk (data_file_proved).
std::string check_new_pair(const BoardDatabase& files, const PairReplacement& replacement,
                           const CopyProof& copied) {
  const std::string label = files.label + " (compacted)";
  DbCheckSummary summary;
  if (dbcheck_pair(label.c_str(), replacement.index.temporary, replacement.data.temporary,
                   &summary) != DBCHECK_SOUND)
    return "the new pair does not check sound";
  IndexHandle* index = index_open_read_only(replacement.index.temporary, nullptr);
  if (index == nullptr) return "the new pair cannot be read back";
  CopyProof read_back;
  int32_t position = 0;
  uint8_t key[KEY_TEXT_BYTES + 2];
  int16_t status = index_first(index, &position);
  while (status == IX_OK) {
    std::memset(key, 0, sizeof key);
    if (index_current_key(index, key, KEY_TEXT_BYTES + 1) != IX_OK) break;
    read_back.add_entry(reinterpret_cast<const char*>(key), position);
    status = index_next(index, &position);
  }
  index_close(index);
  if (status != IX_AFTER_LAST || !copied.in_order || read_back.entries != copied.entries ||
      read_back.records != copied.records)
    return "the new pair does not read back as the records written";
  return "";
}

// Whether the new data file, sealed, holds exactly the bytes the copy wrote.
bool data_file_proved(const PairReplacement& replacement, const CopyProof& copied) {
  return file_seals_equal(replacement.data_seal, seal_of_bytes_end(copied.data));
}

// Why the compaction would lose what it must not, or "" when it would not:
// every record of the data file while the index reaches none, or a record
// the kept backup still reaches.
std::string losses(const BoardDatabase& files, const DbCheckSummary& summary) {
  const char* data = files.data_path.c_str();
  if (summary.entries == 0 && summary.data_bytes > 0)
    return "its index reaches none of the " + std::to_string(summary.data_bytes) + " bytes of " +
           data + ", so compacting would remove every record there. If the index lost them, "
           "quorin repair puts them back; if every one was deleted, compact --force";
  const RecordLayout* layout = pair_layout(files);
  BackupHoldings backup;
  if (layout == nullptr) {
    if (!file_exists(backup_name(files.index_path))) return "";
    return "what " + backup_name(files.index_path) + " still reaches cannot be told without "
           "the records' layout: name it with --layout, or compact --force";
  }
  if (backup_holdings(files, *layout, &backup) != 1)
    return std::string("cannot read the kept backup: ") + dos_error_text();
  const std::string first =
      " (the first at offset " + std::to_string(backup.first_position) + " of " +
      backup.data_path + ", \"" + backup.first_key + "\")";
  if (backup.unreached > 0)
    return "the kept " + backup.index_path + " still reaches " + std::to_string(backup.unreached) +
           " records of " + data + " that the index does not" + first +
           ", and compacting would reclaim them. If they were deleted on purpose, compact "
           "--force; if the index lost them, put the backup back (mv " + backup.index_path + " " +
           files.index_path + ") and run quorin repair";
  if (backup.missing > 0)
    return "the kept backup " + backup.index_path + " with " + backup.data_path + " holds " +
           std::to_string(backup.missing) + " records under keys that no record of " + data +
           " carries" + first +
           ", and compacting would put the current pair in that backup's place. Move the backup "
           "elsewhere first, or compact --force";
  return "";
}

int compact_locked(const BoardDatabase& files, const CompactOptions& options,
                   CompactResult* result) {
  // Taken before anything is read, so that whatever the host writes from
  // here on is seen.
  PairFingerprint start;
  if (pair_fingerprint(files, &start) != 1)
    return fail(files, std::string("cannot read the files: ") + dos_error_text());
  DbCheckSummary summary;
  const DbCheckOutcome outcome =
      dbcheck_pair_as(files.label.c_str(), files.index_path.c_str(), files.data_path.c_str(),
                      pair_layout(files), &summary);
  PairFingerprint checked;
  if (outcome != DBCHECK_SOUND &&
      (pair_fingerprint(files, &checked) != 1 || !pair_fingerprints_equal(start, checked)))
    return fail(files, CHANGED_MEANWHILE);
  if (outcome == DBCHECK_DAMAGED) {
    say("%s: the checker calls it damaged: repair it first (quorin repair); nothing was changed",
        files.label.c_str());
    return QUORIN_FAILED;
  }
  if (outcome != DBCHECK_SOUND) return fail(files, "it cannot be read");
  if (summary.dead_bytes == 0 && summary.blocks_free == 0) {
    // A rewrite would give the same pair and put it over the backups.
    result->records = summary.entries;
    result->old_data_bytes = result->new_data_bytes = summary.data_bytes;
    result->old_index_bytes = result->new_index_bytes = file_bytes(files.index_path.c_str());
    console_printf("%s: nothing to reclaim: %s has no dead space and %s no free block; nothing "
                   "was changed\n",
                   files.label.c_str(), files.data_path.c_str(), files.index_path.c_str());
    return QUORIN_DONE;
  }
  if (!options.force) {
    const std::string lost = losses(files, summary);
    if (!lost.empty()) return fail(files, lost);
  }
  result->old_index_bytes = start.index_identity.size;
  result->old_data_bytes = start.data_identity.size;

  PairReplacement replacement;
  std::string failure;
  if (pair_replacement_begin(&replacement, files.index_path.c_str(), files.data_path.c_str(), true,
                             true, &failure) != 1)
    return fail(files, "cannot create the new files beside the old: " + failure);
  CopyProof copied;
  failure = copy_records(files, &replacement, &copied);
  if (failure.empty()) failure = check_new_pair(files, replacement, copied);
  if (failure.empty()) {
    result->new_index_bytes = file_bytes(replacement.index.temporary);
    result->new_data_bytes = copied.bytes;
    if (result->new_index_bytes < 0)
      failure = std::string("cannot read the new index: ") + dos_error_text();
  }
  // A walk that went astray beside a host writing to the pair says so,
  // not what it met half written.
  PairFingerprint now;
  if (!failure.empty() &&
      (pair_fingerprint(files, &now) != 1 || !pair_fingerprints_equal(start, now)))
    failure = CHANGED_MEANWHILE;
  if (!failure.empty()) {
    pair_replacement_abort(&replacement);
    return fail(files, failure);
  }
  if (pair_replacement_prepare(&replacement, &failure) != 1)
    return fail(files, "the new files cannot be written: " + failure);
  if (!data_file_proved(replacement, copied)) {
    pair_replacement_abort(&replacement);
    return fail(files, "the new pair does not read back as the records written");
  }
  // Last, with the new pair on the disk: the old one must still be the one
  // that was read, index block by block.
  PairFingerprint end;
  if (pair_fingerprint(files, &end) != 1 || !pair_fingerprints_equal(start, end)) {
    pair_replacement_abort(&replacement);
    return fail(files, CHANGED_MEANWHILE);
  }
  const int committed = pair_replacement_commit(&replacement, &failure);
  if (committed == -2) {
    say("%s: the new pair cannot take the old one's place: %s", files.label.c_str(), failure.c_str());
    return QUORIN_FAILED;
  }
  if (committed != 1) return fail(files, "the new pair cannot take the old one's place: " + failure);
  result->records = copied.records;
  console_printf("%s: compacted: %u records; %s from %lld to %lld bytes (%lld reclaimed), %s from "
                 "%lld to %lld bytes; the old pair is kept as %s and %s\n",
                 files.label.c_str(), result->records, files.data_path.c_str(),
                 static_cast<long long>(result->old_data_bytes),
                 static_cast<long long>(result->new_data_bytes),
                 static_cast<long long>(result->old_data_bytes - result->new_data_bytes),
                 files.index_path.c_str(), static_cast<long long>(result->old_index_bytes),
                 static_cast<long long>(result->new_index_bytes),
                 backup_name(files.index_path).c_str(), backup_name(files.data_path).c_str());
  return QUORIN_DONE;
}

}  // namespace

int compact_database(const BoardDatabase& files, const CompactOptions& options,
                     CompactResult* result) {
  *result = CompactResult{};
  report_begin(COMMAND);
  BoardLock lock;
  if (!database_lock(files, &lock)) return QUORIN_FAILED;
  if (index_init(INDEX_BUFFERS, 0) != IX_OK)
    return fail(files, "cannot start the index library (out of memory)");
  const int status = compact_locked(files, options, result);
  index_terminate();
  console_flush();
  return status;
}

int quorin_compact(const CommandLine& line) {
  CompactOptions options;
  options.force = command_flag(line, "--force");
  BoardDatabase files;
  const int chosen = board_database_choose(board_database_naming(line), false, &files);
  if (chosen != QUORIN_DONE) return chosen;
  CompactResult result;
  const int status = compact_database(files, options, &result);
  const nlohmann::ordered_json summary = {
      {"status", status},
      {"database", files.label},
      {"index", files.index_path},
      {"data", files.data_path},
      {"records", result.records},
      {"old_data_bytes", result.old_data_bytes},
      {"new_data_bytes", result.new_data_bytes},
      {"old_index_bytes", result.old_index_bytes},
      {"new_index_bytes", result.new_index_bytes}};
  quorin_summary_give(summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return status;
}
