/*
 * Sorts fixed-size records in bounded memory by an external merge. Added records collect in one
 * flat byte array; when a run's worth is held, it is ordered and appended to a single temporary
 * file, and only its starting offset stays in memory. Rewinding ends the adding, turns what is
 * still held into the last run and gives each run a read buffer; each next call then takes the
 * least record at the front of those buffers. If nothing spilled, the same calls walk the held
 * records through an index array instead.
 */
#include "store/record/spill_sort.h"

#include <algorithm>
#include <cstring>

namespace {

// What a run being read back holds of its records at once.
constexpr size_t RUN_BUFFER_BYTES = 32 * 1024;
// What a run is written in at once.
constexpr size_t WRITE_BUFFER_BYTES = 64 * 1024;

const uint8_t* held_record(const SpillSort* sort, size_t i) {
  return sort->held.data() + i * sort->record_bytes;
}

// Sorts 32-bit indices rather than the records, so the comparison's records stay put in `held`
// while their order changes.
void put_held_in_order(SpillSort* sort) {
  const size_t n = sort->held.size() / sort->record_bytes;
  sort->order.resize(n);
  for (size_t i = 0; i < n; ++i) sort->order[i] = static_cast<uint32_t>(i);
  std::sort(sort->order.begin(), sort->order.end(), [sort](uint32_t a, uint32_t b) {
    return sort->compare(held_record(sort, a), held_record(sort, b)) < 0;
  });
}

// Writes the held records, in order, as the next run. 1 or -1.
int write_run(SpillSort* sort) {
  // The file is made with the first run, so a sort that fits in memory never touches the disk.
  if (!sort->spilled) {
    if (safe_write_begin(&sort->file, sort->beside, false) != 1) return -1;
    sort->spilled = true;
  }
  put_held_in_order(sort);
  sort->run_starts.push_back(sort->written);
  std::vector<uint8_t> out;
  out.reserve(WRITE_BUFFER_BYTES + sort->record_bytes);
  const int handle = safe_write_handle(&sort->file);
  for (size_t i = 0; i < sort->order.size(); ++i) {
    const uint8_t* record = held_record(sort, sort->order[i]);
    out.insert(out.end(), record, record + sort->record_bytes);
    // The second condition flushes the partly filled buffer after the run's last record.
    if (out.size() >= WRITE_BUFFER_BYTES || i + 1 == sort->order.size()) {
      if (dos_write_all(handle, out.data(), out.size()) != 1) return -1;
      sort->written += static_cast<int64_t>(out.size());
      out.clear();
    }
  }
  sort->held.clear();
  sort->order.clear();
  return 1;
}

// Fills a run's buffer with its next records. 1, 0 at its end, -1.
int refill(SpillSort* sort, SpillRun* run) {
  run->used = 0;
  run->buffer.clear();
  if (run->next >= run->end) return 0;
  // A whole number of records, so none straddles two fills and the merge can compare in place:
  // 24-byte records give 1365 * 24 = 32760 bytes. A record larger than the buffer size is read
  // alone.
  const size_t whole = std::max<size_t>(1, RUN_BUFFER_BYTES / sort->record_bytes) *
                       sort->record_bytes;
  const size_t take = static_cast<size_t>(std::min<int64_t>(whole, run->end - run->next));
  run->buffer.resize(take);
  // All runs share one handle, so each fill must seek to its own run's offset first.
  if (run->next > INT32_MAX || dos_seek(sort->reader, static_cast<int32_t>(run->next),
                                        DOS_SEEK_SET) < 0)
    return -1;
  size_t done = 0;
  while (done < take) {
    const int32_t got = dos_read(sort->reader, run->buffer.data() + done,
                                 static_cast<uint32_t>(take - done));
    if (got <= 0) return -1;  // the run was written whole: an end here is damage
    done += static_cast<size_t>(got);
  }
  run->next += static_cast<int64_t>(take);
  return 1;
}

}  // namespace

void spill_sort_begin(SpillSort* sort, size_t record_bytes, SpillCompare compare,
                      const char* beside, size_t memory_bytes) {
  spill_sort_close(sort);
  sort->record_bytes = record_bytes;
  sort->compare = compare;
  sort->beside = beside;
  // Each record also costs an index entry: 1000 bytes with 16-byte records gives 1000 / 20 = 50
  // per run. At least one is held, however small the limit.
  sort->run_records = std::max<size_t>(1, memory_bytes / (record_bytes + sizeof(uint32_t)));
}

int spill_sort_add(SpillSort* sort, const void* record) {
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  // A run's room is taken at once rather than doubled up to it, which
  // would need half as much again while it moves.
  if (sort->beside != nullptr && sort->held.empty())
    sort->held.reserve(sort->run_records * sort->record_bytes);
  sort->held.insert(sort->held.end(), bytes, bytes + sort->record_bytes);
  ++sort->count;
  if (sort->beside != nullptr && sort->held.size() / sort->record_bytes >= sort->run_records)
    return write_run(sort);
  return 1;
}

int spill_sort_rewind(SpillSort* sort) {
  if (!sort->finished) {
    sort->finished = true;
    if (!sort->spilled) {
      put_held_in_order(sort);
    } else {
      if (!sort->held.empty() && write_run(sort) != 1) return -1;
      // Swapping with an empty vector gives the memory back, which clear() would not.
      std::vector<uint8_t>().swap(sort->held);
      std::vector<uint32_t>().swap(sort->order);
      // Flushed to the file, not to the disk: the runs live no longer than
      // this process.
      sort->reader = dos_open(sort->file.temporary, DOS_READ);
      if (sort->reader < 0) return -1;
      sort->runs.resize(sort->run_starts.size());
    }
  }
  sort->held_next = 0;
  for (size_t r = 0; r < sort->runs.size(); ++r) {
    SpillRun& run = sort->runs[r];
    run.next = sort->run_starts[r];
    // With runs starting at 0, 800 and 1600 and 1920 bytes written, the ends are 800, 1600 and
    // 1920.
    run.end = r + 1 < sort->run_starts.size() ? sort->run_starts[r + 1] : sort->written;
    if (refill(sort, &run) < 0) return -1;
  }
  return 1;
}

int spill_sort_next(SpillSort* sort, void* out) {
  if (!sort->spilled) {
    if (sort->held_next >= sort->order.size()) return 0;
    std::memcpy(out, held_record(sort, sort->order[sort->held_next++]), sort->record_bytes);
    return 1;
  }
  SpillRun* least = nullptr;
  for (SpillRun& run : sort->runs) {
    // An empty buffer here means the run is finished, because a drained one is refilled as soon as
    // its last record is taken.
    if (run.used >= run.buffer.size()) continue;
    if (least == nullptr ||
        sort->compare(run.buffer.data() + run.used, least->buffer.data() + least->used) < 0)
      least = &run;
  }
  if (least == nullptr) return 0;
  std::memcpy(out, least->buffer.data() + least->used, sort->record_bytes);
  least->used += sort->record_bytes;
  if (least->used >= least->buffer.size() && refill(sort, least) < 0) return -1;
  return 1;
}

// The reset leaves no reader and no spilled file, which makes a second close harmless.
void spill_sort_close(SpillSort* sort) {
  if (sort->reader >= 0) dos_close(sort->reader);
  if (sort->spilled) safe_write_abort(&sort->file);
  *sort = SpillSort{};
}
