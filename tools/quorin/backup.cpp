// What a pair's kept backup holds that the pair does not.
#include "tools/quorin/backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "platform/platform.h"
#include "store/record/data_reader.h"
#include "store/record/salvage.h"

namespace {

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::string folded(const char* key) {
  std::string text = key;
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The keys of the records of a data file along its chain of length words,
// as the index compares them. Records past a break in the chain are not
// found.
int record_keys(DataReader* data, const RecordLayout& layout, std::set<std::string>* out) {
  RecordChain chain;
  if (data_read_chain(data, 0, data->size, &chain) != 1) return -1;
  const RecordField& key_field = layout.fields[layout.key_field];
  std::vector<uint8_t> head(static_cast<size_t>(key_field.offset) + key_field.size);
  char key[RECORD_KEY_BYTES];
  for (const RecordSpan& span : chain.records) {
    if (span.length != static_cast<int16_t>(layout.record_bytes)) continue;
    if (data_reader_read(data, static_cast<int64_t>(span.position) + 2, head.data(),
                         static_cast<uint32_t>(head.size())) != 1)
      return -1;
    record_key(layout, head.data(), head.size(), key);
    out->insert(folded(key));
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

// The surviving entries of a salvage, in index order; the report closed.
// A backup is looked at whole, in memory. 1 or -1.
int kept_entries(SalvageReport* report, std::vector<SalvagedEntry>* out) {
  out->clear();
  SalvagedEntry entry;
  int got = spill_sort_rewind(&report->kept);
  while (got == 1 && (got = spill_sort_next(&report->kept, &entry)) == 1) out->push_back(entry);
  salvage_report_close(report);
  return got == 0 ? 1 : -1;
}

// Salvages the pair and keeps its surviving entries. 1 or -1.
int salvage_kept(const char* index_path, const char* data_path, const RecordLayout& layout,
                 std::vector<SalvagedEntry>* kept) {
  SalvageReport report;
  const int salvaged = salvage_database(index_path, data_path, layout, SalvageSpill{}, &report);
  if (salvaged != 1) {
    salvage_report_close(&report);
    return -1;
  }
  return kept_entries(&report, kept);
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
  std::vector<SalvagedEntry> own, other;
  if (salvage_kept(out->index_path.c_str(), files.data_path.c_str(), layout, &own) != 1)
    return -1;
  const bool pair_kept = exists(data_backup);
  if (pair_kept && salvage_kept(out->index_path.c_str(), data_backup.c_str(), layout, &other) != 1)
    return -1;
  out->own_data = !pair_kept || own.size() > other.size();
  const std::vector<SalvagedEntry>& reached = out->own_data ? own : other;
  out->data_path = out->own_data ? files.data_path : data_backup;
  out->records = static_cast<uint32_t>(reached.size());
  if (reached.empty()) return 1;

  if (out->own_data) {
    // Its records are in the data file; what counts is whether the pair's
    // index reaches them too.
    std::vector<SalvagedEntry> current;
    if (salvage_kept(files.index_path.c_str(), files.data_path.c_str(), layout, &current) != 1)
      return -1;
    std::vector<int32_t> positions;
    for (const SalvagedEntry& e : current) positions.push_back(e.position);
    std::sort(positions.begin(), positions.end());
    for (const SalvagedEntry& e : reached) {
      if (std::binary_search(positions.begin(), positions.end(), e.position)) continue;
      ++out->unreached;
      note_first(e, out);
    }
    return 1;
  }

  // A record of the backup is held when the data file holds a record under
  // its key: the host updates records in place, so the backup's copy of a
  // record may differ from the one in use by a counter and still be there.
  DataReader pair_data;
  if (data_reader_open(&pair_data, files.data_path.c_str()) != 1) return -1;
  std::set<std::string> keys;
  const int read = record_keys(&pair_data, layout, &keys);
  data_reader_close(&pair_data);
  if (read != 1) return -1;
  for (const SalvagedEntry& e : reached) {
    if (keys.count(folded(e.key)) > 0) continue;
    ++out->missing;
    note_first(e, out);
  }
  return 1;
}
