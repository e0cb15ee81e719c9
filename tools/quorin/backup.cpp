// What a pair's kept backup holds that the pair does not.
#include "tools/quorin/backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "store/record/data_reader.h"
#include "store/record/salvage.h"

namespace {

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// A key as the index compares it: A to Z in any case alike.
struct FoldedKey {
  char text[RECORD_KEY_BYTES];
};

FoldedKey folded(const char* key) {
  FoldedKey out{};
  for (size_t i = 0; i + 1 < sizeof out.text && key[i] != '\0'; ++i)
    out.text[i] = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
  return out;
}

int compare_folded(const void* a, const void* b) {
  return std::strcmp(static_cast<const FoldedKey*>(a)->text,
                     static_cast<const FoldedKey*>(b)->text);
}

// What a backup's look holds of each of its entries at once, whatever the
// number of records: sorted beside the pair's index, past a few megabytes
// in temporary files there.
SalvageSpill spill_beside(const BoardDatabase& files) {
  SalvageSpill spill;
  spill.beside = files.index_path.c_str();
  return spill;
}

// The keys of the records of a data file along its chain of length words,
// as the index compares them, into `out`. Records past a break in the
// chain are not found. 1, or -1 when a read or the sort fails.
int record_keys(DataReader* data, const RecordLayout& layout, SpillSort* out) {
  const RecordField& key_field = layout.fields[layout.key_field];
  std::vector<uint8_t> head(static_cast<size_t>(key_field.offset) + key_field.size);
  char key[RECORD_KEY_BYTES];
  for (int64_t at = 0; at < data->size;) {
    uint8_t word[2];
    const int got = at + 2 <= data->size ? data_reader_read(data, at, word, 2) : 0;
    if (got < 0) return -1;
    const RecordSpan span{static_cast<int32_t>(at), got == 1 ? load_s16(word) : int16_t{-1}};
    if (span.length < 0 || span_end(span) > data->size) return 1;
    at = span_end(span);
    if (span.length != static_cast<int16_t>(layout.record_bytes)) continue;
    if (data_reader_read(data, static_cast<int64_t>(span.position) + 2, head.data(),
                         static_cast<uint32_t>(head.size())) != 1)
      return -1;
    record_key(layout, head.data(), head.size(), key);
    const FoldedKey text = folded(key);
    if (spill_sort_add(out, &text) != 1) return -1;
  }
  return 1;
}

void note_first(const SalvagedEntry& entry, BackupHoldings* out) {
  if (out->first_position >= 0) return;
  out->first_position = entry.position;
  // Shown in a message: a control code of a key must not reach a terminal.
  for (const char* c = entry.key; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte != 0x7F && byte != '\\') {
      out->first_key.push_back(*c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out->first_key += escaped;
    }
  }
}

// An entry of the backup with what it is joined on.
struct Joined {
  FoldedKey key;  // by key: its key folded; by position: unused
  SalvagedEntry entry;
};

int compare_by_position(const void* a, const void* b) {
  const SalvagedEntry& x = static_cast<const Joined*>(a)->entry;
  const SalvagedEntry& y = static_cast<const Joined*>(b)->entry;
  return x.position < y.position ? -1 : x.position > y.position ? 1 : 0;
}

int compare_by_folded_key(const void* a, const void* b) {
  const int keys = compare_folded(&static_cast<const Joined*>(a)->key,
                                  &static_cast<const Joined*>(b)->key);
  if (keys != 0) return keys;
  return salvage_entry_compare(&static_cast<const Joined*>(a)->entry,
                               &static_cast<const Joined*>(b)->entry);
}

int compare_positions(const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a);
  const int32_t y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Calls `each` with every surviving entry of `report`, in index order, and
// closes the report. 1 or -1.
template <typename Each>
int each_kept(SalvageReport* report, Each each) {
  SalvagedEntry entry;
  int got = spill_sort_rewind(&report->kept);
  while (got == 1 && (got = spill_sort_next(&report->kept, &entry)) == 1)
    if (each(entry) != 1) got = -1;
  salvage_report_close(report);
  return got == 0 ? 1 : -1;
}

// The entries of `sorted` (Joined, in its order) that match no record of
// `other` (in the same order, read into `other_record`): counted into
// `count`, and the first of them in index order noted. `below` tells that
// a record of `other` comes before an entry, `matches` that it is the
// entry's match. 1 or -1.
template <typename Below, typename Matches>
int count_unmatched(SpillSort* sorted, SpillSort* other, void* other_record, Below below,
                    Matches matches, uint32_t* count, BackupHoldings* out) {
  if (spill_sort_rewind(sorted) != 1 || spill_sort_rewind(other) != 1) return -1;
  int have_other = spill_sort_next(other, other_record);
  Joined joined;
  bool have_first = false;
  SalvagedEntry first{};
  int got;
  while ((got = spill_sort_next(sorted, &joined)) == 1) {
    while (have_other == 1 && below(other_record, joined))
      have_other = spill_sort_next(other, other_record);
    if (have_other < 0) return -1;
    if (have_other == 1 && matches(other_record, joined)) continue;
    ++*count;
    if (!have_first || salvage_entry_compare(&joined.entry, &first) < 0) first = joined.entry;
    have_first = true;
  }
  if (got < 0) return -1;
  if (have_first) note_first(first, out);
  return 1;
}

}  // namespace

const RecordLayout* pair_layout(const BoardDatabase& files) {
  if (files.layout != nullptr) return files.layout;
  const size_t slash = files.index_path.rfind('/');
  std::string base = files.index_path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".idx") == 0) base.resize(base.size() - 4);
  return layout_named(base.c_str());
}

int backup_holdings(const BoardDatabase& files, const RecordLayout& layout, BackupHoldings* out) {
  *out = BackupHoldings{};
  out->index_path = backup_name(files.index_path);
  if (!exists(out->index_path)) return 1;
  out->kept = true;
  // The backup index leads into the data file it was kept with: the data
  // file's own backup when a rewrite of both kept one, or the pair's data
  // file when a repair kept the index alone. The one whose records it
  // reaches more of is taken; on a tie the backup pair, written together.
  const std::string data_backup = backup_name(files.data_path);
  const SalvageSpill spill = spill_beside(files);
  SalvageReport own, other;
  auto finish = [&](int result) {
    salvage_report_close(&own);
    salvage_report_close(&other);
    return result;
  };
  if (salvage_database(out->index_path.c_str(), files.data_path.c_str(), layout, spill, &own) != 1)
    return finish(-1);
  const bool pair_kept = exists(data_backup);
  if (pair_kept &&
      salvage_database(out->index_path.c_str(), data_backup.c_str(), layout, spill, &other) != 1)
    return finish(-1);
  out->own_data = !pair_kept || own.kept_count > other.kept_count;
  SalvageReport& reached = out->own_data ? own : other;
  salvage_report_close(out->own_data ? &other : &own);
  out->data_path = out->own_data ? files.data_path : data_backup;
  out->records = reached.kept_count;
  if (reached.kept_count == 0) return finish(1);

  SpillSort entries, others;
  auto done = [&](int result) {
    spill_sort_close(&entries);
    spill_sort_close(&others);
    return finish(result);
  };
  if (out->own_data) {
    // Its records are in the data file; what counts is whether the pair's
    // index reaches them too: the two are joined on record position.
    spill_sort_begin(&entries, sizeof(Joined), compare_by_position, spill.beside,
                     spill.memory_bytes);
    if (each_kept(&reached, [&](const SalvagedEntry& e) {
          Joined joined{};
          joined.entry = e;
          return spill_sort_add(&entries, &joined);
        }) != 1)
      return done(-1);
    SalvageReport current;
    const int salvaged =
        salvage_database(files.index_path.c_str(), files.data_path.c_str(), layout, spill, &current);
    spill_sort_begin(&others, sizeof(int32_t), compare_positions, spill.beside, spill.memory_bytes);
    if (salvaged != 1 || each_kept(&current, [&](const SalvagedEntry& e) {
                           return spill_sort_add(&others, &e.position);
                         }) != 1) {
      salvage_report_close(&current);
      return done(-1);
    }
    int32_t position = 0;
    return done(count_unmatched(
        &entries, &others, &position,
        [](const void* p, const Joined& j) { return *static_cast<const int32_t*>(p) < j.entry.position; },
        [](const void* p, const Joined& j) { return *static_cast<const int32_t*>(p) == j.entry.position; },
        &out->unreached, out));
  }

  // A record of the backup is held when the data file holds a record under
  // its key: the host updates records in place, so the backup's copy of a
  // record may differ from the one in use by a counter and still be there.
  // The two are joined on the key.
  spill_sort_begin(&entries, sizeof(Joined), compare_by_folded_key, spill.beside,
                   spill.memory_bytes);
  if (each_kept(&reached, [&](const SalvagedEntry& e) {
        Joined joined{};
        joined.key = folded(e.key);
        joined.entry = e;
        return spill_sort_add(&entries, &joined);
      }) != 1)
    return done(-1);
  spill_sort_begin(&others, sizeof(FoldedKey), compare_folded, spill.beside, spill.memory_bytes);
  DataReader pair_data;
  if (data_reader_open(&pair_data, files.data_path.c_str()) != 1) return done(-1);
  const int read = record_keys(&pair_data, layout, &others);
  data_reader_close(&pair_data);
  if (read != 1) return done(-1);
  FoldedKey key;
  return done(count_unmatched(
      &entries, &others, &key,
      [](const void* k, const Joined& j) { return compare_folded(k, &j.key) < 0; },
      [](const void* k, const Joined& j) { return compare_folded(k, &j.key) == 0; },
      &out->missing, out));
}
