// The file libraries' records: reading, planning a change from the records
// it names (found by the index, never the whole database held), checking it
// whole, and writing it as one journaled change.
#include "tools/quorin/file_library.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>

#include "calendar/calendar.h"
#include "config/catalogue.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "store/index/index.h"
#include "store/record/record.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/nearest_name.h"
#include "store/record/data_reader.h"
#include "records/record_form.h"

namespace {

constexpr int16_t INDEX_BUFFERS = 40;
// One byte of the description slot is kept for the terminating zero, so the longest text is one
// less than the slot. The carriage returns that end its lines count towards this limit too.
constexpr size_t DESCRIPTION_CHARS_MAX = DL_DESCRIPTION_SIZE - 1;  // 799
constexpr size_t DESCRIPTION_LINE_MAX = 79;  // dloaddump's line
// A FILE_ID.DIZ past this size is cut, not refused: archive_description stops reading and keeps
// what it has. The limit for list files below works the other way, since read_small_file fails on
// anything larger.
constexpr int32_t DIZ_BYTES_MAX = 64 * 1024;  // a FILE_ID.DIZ is a few lines; more is not one
constexpr uint32_t LIST_BYTES_MAX = 16 * 1024 * 1024;

bool blank(char c) { return c == ' ' || c == '\t'; }

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The loops that follow one name through the index stop at the first key this calls different. It
// therefore has to agree with the order the index keeps: if it were stricter, entries of the same
// name further on would be missed.
bool same_name(std::string_view a, std::string_view b) {
  return record_keys_equal(a.data(), a.size(), b.data(), b.size());
}

// The string is first made as large as the conversion could ever need and then cut to the length
// really written, so the conversion cannot run out of room.
std::string to_utf8(std::string_view cp437) {
  std::string out(cp437.size() * CP437_UTF8_MAX_BYTES, '\0');
  out.resize(cp437_to_utf8(cp437.data(), cp437.size(), out.data()));
  return out;
}

// UTF-8 from the command line as code page 437; false with the reason.
bool from_utf8(std::string_view utf8, std::string* out, std::string* reason) {
  // Code page 437 takes one byte for a character and UTF-8 at least one, so the converted text is
  // never longer than the input and this much room is enough.
  out->assign(utf8.size(), '\0');
  size_t length = 0, error_at = 0;
  const TextConversion conversion =
      utf8_to_cp437(utf8.data(), utf8.size(), out->data(), &length, &error_at);
  // The offset of the bad byte counts from 0 and is told counting from 1, so a fault in the very
  // first byte reads as "byte 1".
  if (conversion != TEXT_CONVERTED) {
    *reason = conversion == TEXT_NOT_UTF8
                  ? "is not UTF-8 at byte " + std::to_string(error_at + 1)
                  : "has a character at byte " + std::to_string(error_at + 1) +
                        " that code page 437 has no byte for";
    return false;
  }
  out->resize(length);
  return true;
}

std::string last_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
// The slash stays on, so a name can be appended directly: "up/FOO.ZIP" gives "up/", and last_name
// gives "FOO.ZIP". A path without a slash gives "", which leaves the appended name relative to the
// current directory.
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A small file read whole through the platform layer: 1, 0 when it is not
// there, -1 when it cannot be read or is larger than `limit`.
int read_small_file(const std::string& path, uint32_t limit, std::string* bytes,
                    std::string* problem) {
  FileIdentity identity{};
  // Being unable to ask about the file is an error with a reason, while a file that is not there
  // is the plain answer 0 with no text in `problem`. Callers depend on the difference, because a
  // missing list is often no fault.
  if (file_identity(path.c_str(), &identity) < 0) {
    *problem = path + ": " + dos_error_text();
    return -1;
  }
  if (!identity.exists) return 0;
  if (identity.size > static_cast<int64_t>(limit)) {
    *problem = path + ": larger than " + std::to_string(limit) + " bytes";
    return -1;
  }
  DataReader reader;
  if (data_reader_open(&reader, path.c_str()) != 1) {
    *problem = path + ": " + dos_error_text();
    return -1;
  }
  bytes->assign(static_cast<size_t>(reader.size), '\0');
  // An empty file counts as read without a call to the reader, so it comes back as 1 with empty
  // bytes and is not mistaken for a failed read.
  const int read = reader.size == 0 ? 1
                                    : data_reader_read(&reader, 0, bytes->data(),
                                                       static_cast<uint32_t>(reader.size));
  if (read != 1) *problem = path + ": " + (read < 0 ? dos_error_text() : "changed while read");
  data_reader_close(&reader);
  return read == 1 ? 1 : -1;
}

// The real name of `name` in `directory` (any letter case), or "".
std::string file_beside(const std::string& directory, const char* name) {
  char real[SAFE_PATH_BYTES];
  // Any result but 1 gives "", so a directory that could not be searched looks the same to the
  // callers as one without the file.
  if (board_name_find((directory + name).c_str(), real, sizeof real) != 1) return "";
  return real;
}

// ---------------------------------------------------------------------------
// The database as it is, and changes to it.

struct StoredDownload {
  // This is the key text the index holds, which need not agree with the name inside the record.
  // `sound` tells whether the two fit, and the key is what a later update or delete must use.
  std::string key;
  int32_t position;
  std::vector<uint8_t> bytes;  // as stored
  DownloadRecord record;
  bool sound;  // of the layout's length and under its own key
};

enum ChangeKind { CHANGE_INSERT, CHANGE_UPDATE, CHANGE_DELETE };
// A plan is an ordered list of these, and apply_plan carries them out in that order. A rename
// depends on it, as it is a delete followed by an insert. For an insert `stored` means nothing,
// and for a delete `bytes` stays empty.
struct PlannedChange {
  ChangeKind kind;
  size_t stored = 0;           // the record changed or removed (UPDATE, DELETE)
  std::vector<uint8_t> bytes;  // the new record (INSERT, UPDATE)
  std::string what;            // "FOO.ZIP in library 7, 1234 bytes"
};

// A Planner fills the plan and writes nothing itself. It returns true with the outcome's status
// still FILES_DONE to have the plan go ahead; returning false, or calling refuse(), stops the
// whole change. The places it puts in `stored` refer to the FoundRecords it was handed.
class FoundRecords;
using Planner = std::function<bool(FoundRecords& stored, std::vector<PlannedChange>* plan,
                                   FilesOutcome* outcome)>;

// Messages pile up and the status stays refused, so a planner can go on to the next file after a
// refusal and tell everything that is wrong in one run.
void refuse(FilesOutcome* outcome, const std::string& message) {
  outcome->status = FILES_REFUSED;
  outcome->messages.push_back(message);
}

bool open_board(const FilesBoard& board, PositionBlock* block, RecordAccess access) {
  *block = PositionBlock{};
  return record_open_database(block, INDEX_BUFFERS, board.index_path.c_str(),
                              board.data_path.c_str(), board.program, access);
}

// Each path that opened the board successfully has to end here, refusals and failures included. A
// path on which open_board failed returns without it.
void close_board(PositionBlock* block) {
  int16_t length = 0;
  KeyBuffer key{};
  record_call(RM_CLOSE, block, nullptr, &length, &key, 0);
  index_terminate();
}

// Hands every record to `visit` in index order, one at a time; false after
// the record store's message when they could not all be read.
bool walk_all(const FilesBoard& board, PositionBlock* block,
              const std::function<void(const StoredDownload&)>& visit) {
  // The buffer has room for the largest record a form can have, not just for a download record, so
  // an entry with a record of the wrong length can still be read and then be marked as not sound.
  std::vector<uint8_t> buffer(FORM_RECORD_BYTES_MAX);
  RecordWalk walk{};
  KeyBuffer key{};
  StoredDownload stored;
  int16_t length = static_cast<int16_t>(buffer.size());
  int16_t status = record_call(RM_GET_FIRST, block, buffer.data(), &length, &key, 0);
  // The walk ends on the first status other than 1, or when record_walk_advance turns the key
  // down. record_walk_finish is given both the walk and the last status, and tells a proper end
  // from a broken one.
  while (status == 1 && record_walk_advance(&walk, key)) {
    stored.key = key.key_text;
    stored.position = key.record_position;
    stored.bytes.assign(buffer.begin(), buffer.begin() + length);
    download_decode(stored.bytes.data(), stored.bytes.size(), &stored.record);
    // A record that is not sound is still handed on. Listings show it and the sums count it; only
    // changing or removing it is refused, in run_change.
    stored.sound = record_soundness(DOWNLOAD_LAYOUT, stored.bytes.data(), stored.bytes.size(),
                                    stored.key.data(), stored.key.size()) == RECORD_SOUND;
    // The same StoredDownload is filled again for the next record, so a visitor that wants to keep
    // anything must copy it during the call.
    visit(stored);
    // The call takes the room available in `length` and leaves the record's own length there.
    // Without this reset, a short record would shrink the room offered for the next one.
    length = static_cast<int16_t>(buffer.size());
    status = record_call(RM_GET_NEXT, block, buffer.data(), &length, &key, 0);
  }
  return record_walk_finish(block, walk, status, board.program, board.index_path.c_str(),
                            board.data_path.c_str());
}

// A multiset of index entries in a few bytes: how many, and two sums of
// a hash of each entry's key text and record bytes. Entries can be added
// and taken away in any order, so the pair read back after a change can be
// compared with the pair before it and the change, without holding either.
struct PairSum {
  // The arithmetic is unsigned and wraps, so taking an entry away undoes adding it exactly, even
  // if a sum dips below 0 on the way. With entries A and B, changing B to C gives A + B - B + C,
  // the same as summing A and C afresh. Sums are used rather than an exclusive or so that two
  // identical entries do not cancel out.
  uint64_t count = 0;
  uint64_t first = 0;
  uint64_t second = 0;
  bool operator==(const PairSum&) const = default;
};

// Each step can be undone (a shift folded in, or a multiplication by an odd number), so different
// inputs stay different. The mixing spreads small differences over all 64 bits, which matters
// because the results are added together afterwards.
uint64_t mixed(uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

// The hash takes the key, a zero byte, the record's bytes and at last their number. The seed lets
// sum_entry run the same input twice for two different results.
uint64_t entry_hash(std::string_view key, const std::vector<uint8_t>& bytes, uint64_t seed) {
  uint64_t h = seed;
  const auto take = [&](uint8_t byte) { h = (h ^ byte) * 0x100000001B3ULL; };
  for (char c : key) take(static_cast<uint8_t>(c));
  take(0);  // the key's end, so that no key and bytes run into the next
  for (uint8_t byte : bytes) take(byte);
  // The number of bytes goes in before the final mixing, so the record's length counts towards the
  // hash as well as its contents.
  return mixed(h ^ bytes.size());
}

// An entry taken away must be given with the very key text and bytes it was added with, or the two
// hashes do not cancel and the check after a change fails. That is why apply_plan passes the
// stored key and bytes, not re-encoded ones.
void sum_entry(PairSum* sum, std::string_view key, const std::vector<uint8_t>& bytes,
               bool added) {
  // Two sums from different seeds are kept, so a wrong set of entries would have to match in both,
  // and in the count, to pass as the right one.
  const uint64_t first = entry_hash(key, bytes, 0xCBF29CE484222325ULL);
  const uint64_t second = entry_hash(key, bytes, 0x84222325CBF29CE4ULL);
  if (added) {
    ++sum->count;
    sum->first += first;
    sum->second += second;
  } else {
    --sum->count;
    sum->first -= first;
    sum->second -= second;
  }
}

// The sum of every entry of the pair; false as walk_all.
bool sum_pair(const FilesBoard& board, PositionBlock* block, PairSum* sum) {
  *sum = PairSum{};
  // No entry is filtered out, not even one that is not sound: the sum stands for the whole pair,
  // and a change must leave the entries it does not name as they were.
  return walk_all(board, block, [&](const StoredDownload& stored) {
    sum_entry(sum, stored.key, stored.bytes, true);
  });
}

// The records a change names, found by the index as the plan asks for them
// and each held once (so that the same record found twice is the same
// one): a change holds the records it touches, never the whole database.
class FoundRecords {
 public:
  explicit FoundRecords(PositionBlock* block) : block_(block) {}

  // The records named `name` (in any case) in index order, of `library`
  // only unless -1: their places among the held records. None once a
  // search has failed (failure() then says why).
  std::vector<size_t> named(std::string_view name, int library) {
    std::vector<size_t> found;
    // A name that fills the key buffer would leave no room for its terminating zero, so it finds
    // nothing, as an empty name does. After one failed search all later ones give nothing as well,
    // and the first reason is kept.
    if (!failure_.empty() || name.empty() || name.size() >= RECORD_KEY_BYTES) return found;
    KeyBuffer key{};
    // The rest of the key was zeroed when it was made, so the copied name is already terminated.
    std::memcpy(key.key_text, name.data(), name.size());
    std::vector<uint8_t> buffer(FORM_RECORD_BYTES_MAX);
    RecordWalk walk{};
    int16_t length = static_cast<int16_t>(buffer.size());
    int16_t status =
        record_call(RM_GET_GREATER_OR_EQUAL, block_, buffer.data(), &length, &key, 0);
    while (status == 1) {
      // The search starts at the first entry not below the name and follows the entries while the
      // key is the same. If FOO.ZIP is in libraries 3 and 7, it meets both and returns at the next
      // name, say GAMES.ARJ. That return is a success, so it passes by the failure text below.
      if (!same_name(key.key_text, name)) return found;
      if (!record_walk_advance(&walk, key)) break;
      // The record is held before it is tested, so one in another library is held as well but not
      // returned. This keeps one place for each record however it was asked for.
      const size_t at = held(key, buffer.data(), static_cast<size_t>(length));
      // The key alone is not enough: an entry may be filed under this name while its record holds
      // another one. Such a record is not counted as a file of this name.
      if (same_name(held_[at].record.file_name, name) &&
          (library < 0 || held_[at].record.library == library))
        found.push_back(at);
      length = static_cast<int16_t>(buffer.size());
      status = record_call(RM_GET_NEXT, block_, buffer.data(), &length, &key, 0);
    }
    // Running off the end of the index is normal when the name sorts last. Any other ending means
    // that records of this name may have been missed, so the partial result is thrown away and the
    // reason kept for run_change.
    if (status == IX_AFTER_LAST && !block_->lost_place && !walk.refused) return found;
    failure_ = "the records filed under " + std::string(name) +
               " cannot be read (record manager status " + std::to_string(status) +
               "; quorin check names the fault)";
    found.clear();
    return found;
  }

  // Records are never taken out of the held ones, so a place returned by named() stays good, and
  // so does a reference to it, for as long as this object lives.
  const StoredDownload& operator[](size_t at) const { return held_[at]; }
  const std::string& failure() const { return failure_; }

 private:
  size_t held(const KeyBuffer& key, const uint8_t* bytes, size_t length) {
    // The position and the key text must both match for an entry to count as one already held. The
    // search is linear over the records held so far, which are those under the names asked for and
    // not the whole database.
    for (size_t at = 0; at < held_.size(); ++at)
      if (held_[at].position == key.record_position && held_[at].key == key.key_text) return at;
    StoredDownload& stored = held_.emplace_back();
    stored.key = key.key_text;
    stored.position = key.record_position;
    stored.bytes.assign(bytes, bytes + length);
    download_decode(stored.bytes.data(), stored.bytes.size(), &stored.record);
    stored.sound = record_soundness(DOWNLOAD_LAYOUT, stored.bytes.data(), stored.bytes.size(),
                                    stored.key.data(), stored.key.size()) == RECORD_SOUND;
    return held_.size() - 1;
  }

  PositionBlock* block_;
  std::deque<StoredDownload> held_;  // a deque, so that what was handed out stays in place
  std::string failure_;
};

// The key is worked out from the record's bytes by the layout, so an insert files the record under
// the name it really contains.
std::string new_key(const std::vector<uint8_t>& bytes) {
  char key[RECORD_KEY_BYTES];
  const size_t length = record_key(DOWNLOAD_LAYOUT, bytes.data(), bytes.size(), key);
  return std::string(key, length);
}

// Whether an entry filed under `key` leads to exactly `bytes`.
bool filed_with(PositionBlock* block, const std::string& key_text,
                const std::vector<uint8_t>& bytes) {
  KeyBuffer key{};
  // The terminating zero is copied with the text, so the key has to be shorter than the key
  // buffer.
  std::memcpy(key.key_text, key_text.c_str(), key_text.size() + 1);
  std::vector<uint8_t> buffer(FORM_RECORD_BYTES_MAX);
  RecordWalk walk{};
  int16_t length = static_cast<int16_t>(buffer.size());
  int16_t status = record_call(RM_GET_GREATER_OR_EQUAL, block, buffer.data(), &length, &key, 0);
  // Several records can share a name, one in each library, so the search goes through all entries
  // under the key until one has the same length and the same bytes. A read that fails ends in
  // false too, which apply_plan treats as the record not being there.
  while (status == 1 && same_name(key.key_text, key_text) && record_walk_advance(&walk, key)) {
    if (static_cast<size_t>(length) == bytes.size() &&
        std::equal(bytes.begin(), bytes.end(), buffer.begin()))
      return true;
    length = static_cast<int16_t>(buffer.size());
    status = record_call(RM_GET_NEXT, block, buffer.data(), &length, &key, 0);
  }
  return false;
}

// Writes the plan; true when every step gave what it should and the pair
// then holds exactly the records planned: each record written is read back
// under its key, and the whole pair read back sums to the pair before the
// change (`before`) less the records changed or removed and with those
// written.
bool apply_plan(const FilesBoard& board, PositionBlock* block, const FoundRecords& stored,
                const PairSum& before, const std::vector<PlannedChange>& plan,
                std::string* failure) {
  // The sum the pair should have at the end is worked out step by step along with the writing,
  // starting from the sum read before the first write.
  PairSum expected = before;
  std::vector<uint8_t> buffer(FORM_RECORD_BYTES_MAX);
  for (const PlannedChange& change : plan) {
    KeyBuffer key{};
    int16_t length = 0;
    int16_t status = 0;
    if (change.kind == CHANGE_INSERT) {
      // The key comes from the new bytes here, while an update or delete below uses the key the
      // index already has.
      const std::string text = new_key(change.bytes);
      std::memcpy(key.key_text, text.c_str(), text.size() + 1);
      length = static_cast<int16_t>(change.bytes.size());
      status = record_call(RM_INSERT, block, const_cast<uint8_t*>(change.bytes.data()), &length,
                           &key, 0);
      sum_entry(&expected, text, change.bytes, true);
    } else {
      const StoredDownload& old = stored[change.stored];
      std::memcpy(key.key_text, old.key.c_str(), old.key.size() + 1);
      // The name does not single out one record, as other libraries can have the same one. The
      // position, together with the key and the stored length, says which entry is meant.
      key.record_position = old.position;
      key.record_length = static_cast<int16_t>(old.bytes.size());
      sum_entry(&expected, old.key, old.bytes, false);
      if (change.kind == CHANGE_UPDATE) {
        length = static_cast<int16_t>(change.bytes.size());
        status = record_call(RM_UPDATE, block, const_cast<uint8_t*>(change.bytes.data()),
                             &length, &key, 0);
        // An update leaves the entry under its old key, so the new bytes are summed with that key.
        // A change that gives a different key must be planned as a delete and an insert, as
        // files_set does.
        sum_entry(&expected, old.key, change.bytes, true);
      } else {
        // The status is that of loading the record after the one removed:
        // -3 after the last. The check of the whole pair below is what
        // tells whether the entry went.
        length = static_cast<int16_t>(buffer.size());
        status = record_call(RM_DELETE, block, buffer.data(), &length, &key, 0);
        if (status == IX_AFTER_LAST) status = 1;
      }
    }
    // The first step that goes wrong ends the writing, with the earlier steps already made.
    // Undoing them is left to run_change, which rolls the change back whenever this returns false.
    if (status != 1) {
      *failure = "the record manager gave " + std::to_string(status) + " writing " + change.what;
      return false;
    }
  }
  // The reading back starts only after the last write, so a record spoiled by a later step of the
  // same plan is noticed as well.
  for (const PlannedChange& change : plan) {
    if (change.kind == CHANGE_DELETE) continue;
    const std::string key =
        change.kind == CHANGE_INSERT ? new_key(change.bytes) : stored[change.stored].key;
    if (!filed_with(block, key, change.bytes)) {
      *failure = "the pair read back does not hold the records planned";
      return false;
    }
  }
  PairSum after;
  if (!sum_pair(board, block, &after)) {
    *failure = "the pair could not be read back after the change";
    return false;
  }
  // This covers what the look-up by key cannot: that removed entries are gone, that nothing was
  // doubled and that the records not named in the plan are unchanged.
  if (after != expected) {
    *failure = "the pair read back does not hold the records planned";
    return false;
  }
  return true;
}

const char* verb(ChangeKind kind, bool dry_run) {
  switch (kind) {
    case CHANGE_INSERT: return dry_run ? "would add" : "added";
    case CHANGE_UPDATE: return dry_run ? "would change" : "changed";
    case CHANGE_DELETE: break;
  }
  return dry_run ? "would remove" : "removed";
}

// The counts are filled in for a dry run too. A rename made by files_set counts as one removed and
// one added, since the plan holds it as two steps.
void tell_changes(const std::vector<PlannedChange>& plan, bool dry_run, FilesOutcome* outcome) {
  for (const PlannedChange& change : plan) {
    if (change.kind == CHANGE_INSERT) ++outcome->added;
    if (change.kind == CHANGE_UPDATE) ++outcome->changed;
    if (change.kind == CHANGE_DELETE) ++outcome->removed;
  }
  if (plan.size() <= static_cast<size_t>(FILES_CHANGES_LISTED)) {
    for (const PlannedChange& change : plan)
      outcome->changes.push_back(std::string(verb(change.kind, dry_run)) + " " + change.what);
    if (plan.empty()) outcome->changes.push_back(dry_run ? "would change nothing" : "changed nothing");
    return;
  }
  // A plan longer than the limit is told by kind, and kinds that do not occur are left out. With
  // 300 inserts and 1 update the lines are "added 300 records" and "changed 1 record".
  const auto count = [](int n) { return std::to_string(n) + (n == 1 ? " record" : " records"); };
  if (outcome->added) outcome->changes.push_back(std::string(verb(CHANGE_INSERT, dry_run)) + " " + count(outcome->added));
  if (outcome->changed) outcome->changes.push_back(std::string(verb(CHANGE_UPDATE, dry_run)) + " " + count(outcome->changed));
  if (outcome->removed) outcome->changes.push_back(std::string(verb(CHANGE_DELETE, dry_run)) + " " + count(outcome->removed));
}

// Reads the board under the lock a change needs, plans, checks and, unless
// the plan is refused or this is a dry run, writes it as one change.
FilesOutcome run_change(const FilesBoard& board, const FilesChangeOptions& options,
                        const Planner& planner) {
  // The order is fixed: open, sum the pair, let the planner find records and build its plan, check
  // that plan, then begin, apply and commit. All refusals happen before record_change_begin, so a
  // refused change has written nothing. The messages come back in the outcome, and the caller
  // supplies only the planner.
  FilesOutcome outcome;
  PositionBlock block{};
  // A dry run opens the board for reading only, yet goes through the same summing, planning and
  // checking, so it meets the same refusals as the real run.
  if (!open_board(board, &block, options.dry_run ? RECORD_READ_ONLY : RECORD_READ_WRITE)) {
    outcome.status = FILES_FAILED;
    return outcome;
  }
  // The whole pair is read first, as a check that it can be (a change is
  // made only to a pair read whole) and to learn its sum, which the pair
  // read back after the change is held to; one record at a time.
  PairSum before;
  if (!sum_pair(board, &block, &before)) {
    outcome.status = FILES_FAILED;
    close_board(&block);
    return outcome;
  }
  FoundRecords stored(&block);
  std::vector<PlannedChange> plan;
  const bool planned = planner(stored, &plan, &outcome);
  // This test comes before the planner's own answer. A failed search returns no records, which a
  // planner takes for "no such file" and refuses; the unreadable index is the true cause, so the
  // status becomes failed instead of refused.
  if (!stored.failure().empty()) {
    outcome.status = FILES_FAILED;
    outcome.messages.push_back(board.data_path + ": nothing changed: " + stored.failure());
    close_board(&block);
    return outcome;
  }
  if (!planned || outcome.status != FILES_DONE) {
    // A planner may return false without a message of its own. The status is still changed, so
    // that a plan given up is never reported as done.
    if (outcome.status == FILES_DONE) outcome.status = FILES_REFUSED;
    close_board(&block);
    return outcome;
  }
  // All records to be changed or removed are looked at before stopping, so each one that is not
  // sound gets its own message. Inserts are passed over, as they have no stored record.
  for (const PlannedChange& change : plan) {
    if (change.kind != CHANGE_INSERT && !stored[change.stored].sound) {
      refuse(&outcome, change.what + ": the stored record is not a sound download record "
                                      "(quorin check names what is wrong, quorin repair mends it)");
    }
  }
  // An empty plan ends here as well, so no change is begun when there is nothing to write, and
  // tell_changes then says that nothing changed.
  if (outcome.status != FILES_DONE || options.dry_run || plan.empty()) {
    if (outcome.status == FILES_DONE) tell_changes(plan, options.dry_run, &outcome);
    close_board(&block);
    return outcome;
  }
  std::string failure;
  // If the change cannot be begun there is nothing to undo, so only the reason is kept. A rollback
  // is tried only after apply_plan has failed.
  if (record_change_begin(&block) != 1) {
    failure = record_change_failure(&block);
  } else if (!apply_plan(board, &block, stored, before, plan, &failure)) {
    if (record_change_rollback(&block) != 1)
      failure += "; putting the pair back failed too (" + std::string(record_change_failure(&block)) +
                 "): the next suite program to open it finishes that";
  } else if (record_change_commit(&block) != 1) {
    failure = std::string("the change could not be committed: ") + record_change_failure(&block);
  }
  close_board(&block);
  if (!failure.empty()) {
    outcome.status = FILES_FAILED;
    outcome.messages.push_back(board.data_path + ": nothing changed: " + failure);
    return outcome;
  }
  // The changes are told only once they are committed, so "added" or "removed" is never said of
  // something rolled back.
  tell_changes(plan, false, &outcome);
  return outcome;
}

// The records of `library` (or any, -1) named `name`, found by the index.
std::vector<size_t> named(FoundRecords& stored, std::string_view name, int library) {
  return stored.named(name, library);
}

std::string describe(const DownloadRecord& record) {
  return std::string(record.file_name) + " in library " + std::to_string(record.library) + ", " +
         std::to_string(record.file_size) + " bytes";
}

std::vector<uint8_t> encoded(const DownloadRecord& record) {
  std::vector<uint8_t> bytes(DL_RECORD_BYTES);
  const int length = download_encode(record, bytes.data(), bytes.size());
  // If the encoder reports failure by a negative length the result is empty, rather than a full
  // record of zeros that could pass for a real one.
  bytes.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return bytes;
}

// The one record a name (and library) gives, or a refusal.
bool one_named(FoundRecords& stored, const std::string& name, int library,
               size_t* at, FilesOutcome* outcome) {
  // Exactly one match is accepted. With -1 for the library the name must be unique over all
  // libraries, so a name in two of them is refused and the caller has to pick one.
  const std::vector<size_t> found = named(stored, name, library);
  if (found.size() == 1) {
    *at = found[0];
    return true;
  }
  if (found.empty()) {
    refuse(outcome, name + ": no such file" +
                        (library >= 0 ? " in library " + std::to_string(library) : std::string()));
    return false;
  }
  std::string libraries;
  // Each number is put in with a blank before it, and the first blank is dropped in the message: "
  // 3 7" is told as "(3 7)".
  for (size_t i : found) libraries += " " + std::to_string(stored[i].record.library);
  refuse(outcome, name + ": " + (library >= 0 ? "filed more than once in library " +
                                                    std::to_string(library)
                                              : "in more than one library (" +
                                                    libraries.substr(1) + "); name the library"));
  return false;
}

// The record keeps the library in one byte. Without this check the later casts would wrap, and
// library 256 would quietly become library 0.
bool library_valid(int library, const char* what, FilesOutcome* outcome) {
  if (library >= 0 && library <= 255) return true;
  refuse(outcome, std::string(what) + ": a library number, 0 to 255");
  return false;
}

// The sysop's account ID from tarnex.dat, as code page 437.
bool sysop_id(const FilesBoard& board, std::string* id, FilesOutcome* outcome) {
  const Setting* setting = find_setting("sysop_id");
  std::string bytes, problem;
  const int read = read_small_file(board.config_path, 1 << 20, &bytes, &problem);
  // The file must reach at least to the end of the setting's slot, since the lines below read it
  // straight from the bytes. A missing file, an unreadable one and one cut short all end in the
  // same advice to give the uploader.
  if (setting == nullptr || read <= 0 || bytes.size() < setting->file_offset + setting->field->size) {
    refuse(outcome, "uploader: none given, and " +
                        (read < 0 ? problem : board.config_path + " gives no sysop account ID") +
                        "; give the uploader");
    return false;
  }
  const char* slot = bytes.data() + setting->file_offset;
  // The slot may be filled to its last byte without a terminating zero, so the length is bounded
  // by the slot, and also by what the record's uploader field can hold beside its own terminator.
  id->assign(slot, strnlen(slot, std::min<size_t>(setting->field->size, DL_UPLOADER_SIZE - 1)));
  if (id->empty()) {
    refuse(outcome, "uploader: none given, and the sysop account ID in " + board.config_path +
                        " is empty; give the uploader");
    return false;
  }
  return true;
}

bool uploader_text(const FilesBoard& board, const std::string& given, std::string* uploader,
                   FilesOutcome* outcome) {
  // Leaving the uploader out is allowed and means the sysop; only then is the configuration file
  // read at all.
  if (given.empty()) return sysop_id(board, uploader, outcome);
  std::string reason;
  if (!from_utf8(given, uploader, &reason)) {
    refuse(outcome, "uploader: " + reason);
    return false;
  }
  // The length is checked after the conversion, when one byte is one character. A letter that
  // takes two bytes in UTF-8 counts once.
  if (uploader->size() > DL_UPLOADER_SIZE - 1) {
    refuse(outcome, "uploader: at most " + std::to_string(DL_UPLOADER_SIZE - 1) + " characters");
    return false;
  }
  return true;
}

// --- Descriptions found beside a file ----------------------------------------

// The FILE_ID.DIZ inside the archive at `path`: 1 found, 0 none (or not an
// archive libarchive reads), -1 an archive that cannot be read through.
int archive_description(const std::string& path, std::string* text, std::string* problem) {
  archive* reader = archive_read_new();
  // The archive formats of a board's uploads; not the text formats (mtree)
  // that a plain file could pass for.
  archive_read_support_format_zip(reader);
  archive_read_support_format_lha(reader);
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  archive_read_support_format_7zip(reader);
  archive_read_support_format_cab(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_filter_all(reader);
  int found = 0;
  // A file that libarchive cannot open as one of these formats is not an error. The answer stays
  // 0, and found_description goes on to the lists beside the file.
  if (archive_read_open_filename(reader, path.c_str(), 16384) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      if (name == nullptr) continue;
      std::string base = name;
      // Archives hold paths written with either slash, so both are taken as separators.
      // DOCS\FILE_ID.DIZ is found as well as one at the top, and the first match in the archive's
      // order is used.
      const size_t slash = base.find_last_of("/\\");
      if (slash != std::string::npos) base = base.substr(slash + 1);
      if (!same_name(base, "FILE_ID.DIZ")) continue;
      text->clear();
      char chunk[4096];
      la_ssize_t got;
      // The size is tested after each chunk has been read, so the text stops growing once it has
      // reached the limit and may end a little above it. The result still counts as found.
      while ((got = archive_read_data(reader, chunk, sizeof chunk)) > 0 &&
             text->size() < static_cast<size_t>(DIZ_BYTES_MAX))
        text->append(chunk, static_cast<size_t>(got));
      if (got < 0) {
        *problem = path + ": FILE_ID.DIZ cannot be read: " + archive_error_string(reader);
        found = -1;
      } else {
        found = 1;
      }
      break;
    }
    // Reaching the end of the archive without a FILE_ID.DIZ is the ordinary case and gives 0. If
    // the headers stop for another reason, a description might lie beyond that point, so this is
    // told as a failure rather than as none.
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF && found == 0) {
      const char* why = archive_error_string(reader);
      *problem = path + ": the archive cannot be read through: " + (why ? why : "damaged");
      found = -1;
    }
  }
  archive_read_free(reader);
  return found;
}

// The description of `dos_name` in a DESCRIPT.ION beside it ("NAME text",
// the name possibly quoted).
bool descript_ion_line(const std::string& list, const char* dos_name, std::string* text) {
  size_t at = 0;
  while (at < list.size()) {
    // Either character ends a line. A carriage return and line feed together produce an empty line
    // between them, which has no name and is passed over.
    size_t end = list.find_first_of("\r\n", at);
    if (end == std::string::npos) end = list.size();
    std::string_view line(list.data() + at, end - at);
    at = end + 1;
    std::string_view name;
    size_t rest;
    // Quotes allow a name with blanks in it. A line whose quote is never closed is skipped and the
    // search goes on with the next one.
    if (!line.empty() && line[0] == '"') {
      const size_t close = line.find('"', 1);
      if (close == std::string_view::npos) continue;
      name = line.substr(1, close - 1);
      rest = close + 1;
    } else {
      rest = line.find_first_of(" \t");
      if (rest == std::string_view::npos) continue;
      name = line.substr(0, rest);
    }
    // The first line with the name decides, even if its description turns out to be empty; the
    // result is then still true.
    if (!same_name(name, dos_name)) continue;
    std::string_view description = line.substr(rest);
    while (!description.empty() && blank(description.front())) description.remove_prefix(1);
    // 4DOS keeps more in a line after the byte 04h; the description ends there.
    const size_t mark = description.find('\x04');
    if (mark != std::string_view::npos) description = description.substr(0, mark);
    text->assign(description);
    return true;
  }
  return false;
}

// The description of the file at `path`, from wherever one is found; "" for
// none. False after a refusal.
bool found_description(const std::string& path, const char* dos_name, std::string* text,
                       std::string* source, FilesOutcome* outcome) {
  std::string problem;
  // The file's own FILE_ID.DIZ goes before DESCRIPT.ION, and that before FILES.BBS. The first
  // source that names the file ends the search, while one that exists but cannot be read refuses
  // the file instead of falling through to the next.
  const int diz = archive_description(path, text, &problem);
  if (diz < 0) {
    refuse(outcome, problem);
    return false;
  }
  if (diz == 1) {
    *source = "FILE_ID.DIZ";
    return true;
  }
  const std::string directory = directory_of(path);
  const std::string descript = file_beside(directory, "DESCRIPT.ION");
  std::string list;
  if (!descript.empty()) {
    if (read_small_file(descript, LIST_BYTES_MAX, &list, &problem) < 0) {
      refuse(outcome, problem);
      return false;
    }
    if (descript_ion_line(list, dos_name, text)) {
      *source = "DESCRIPT.ION";
      return true;
    }
  }
  const std::string files_bbs = file_beside(directory, "FILES.BBS");
  if (!files_bbs.empty()) {
    if (read_small_file(files_bbs, LIST_BYTES_MAX, &list, &problem) < 0) {
      refuse(outcome, problem);
      return false;
    }
    std::vector<FilesBbsEntry> entries;
    std::vector<FilesBbsBadLine> bad;
    // Lines that cannot be read are ignored here, because only the one entry for this file
    // matters. files_import_bbs, which wants the whole list, refuses it for the same lines unless
    // told to skip them.
    files_bbs_parse(list, &entries, &bad);
    for (const FilesBbsEntry& entry : entries) {
      if (!same_name(entry.name, dos_name)) continue;
      *text = entry.description;
      *source = "FILES.BBS";
      return true;
    }
  }
  text->clear();
  return true;
}

// The file's size on disk; false after a refusal.
bool size_on_disk(const std::string& path, int32_t* size, FilesOutcome* outcome) {
  FileIdentity identity{};
  if (file_identity(path.c_str(), &identity) < 0 || !identity.exists) {
    // `identity` was zeroed before the call, so a file that was never found reads as not existing
    // and gets the plainer message.
    refuse(outcome, path + ": " + (identity.exists ? dos_error_text() : "no such file"));
    return false;
  }
  // The record holds the size as a signed 32-bit number, so a larger file is refused rather than
  // stored with a wrapped size.
  if (identity.size > INT32_MAX) {
    refuse(outcome, path + ": larger than the 2147483647 bytes the record's size holds");
    return false;
  }
  *size = static_cast<int32_t>(identity.size);
  return true;
}

// The stored day of a file's last change, through the board's clock; 0
// when the calendar has no such day.
uint16_t day_of_file(const std::string& path, int years_behind) {
  FileIdentity identity{};
  if (file_identity(path.c_str(), &identity) != 1 || !identity.exists) return 0;
  // The time of change comes in nanoseconds, and the day is then taken in local time. A file
  // changed shortly before midnight thus gets the day the machine's own clock showed.
  const time_t seconds = static_cast<time_t>(identity.modified_ns / 1000000000);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  uint16_t day = 0;
  if (calendar_stored_day(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, years_behind,
                          &day) != STORED_DAY)
    return 0;
  return day;
}

void put_text(char* member, size_t room, std::string_view text) {
  // A text too long for its slot is cut to leave room for the terminating zero, and the rest of
  // the slot is cleared so that no earlier bytes stay behind the text.
  const size_t length = std::min(text.size(), room - 1);
  std::memcpy(member, text.data(), length);
  std::memset(member + length, 0, room - length);
}

// A fresh record: every byte 0 but the fields given.
DownloadRecord fresh_record(int library, int category, const char* dos_name, int32_t size,
                            const std::string& uploader, uint16_t uploaded,
                            const std::string& description) {
  DownloadRecord record{};
  // The casts keep only the low byte, so the callers check that library and category lie within 0
  // to 255 before they come here.
  record.library = static_cast<uint8_t>(library);
  record.category = static_cast<uint8_t>(category);
  put_text(record.file_name, sizeof record.file_name, dos_name);
  record.file_size = size;
  put_text(record.uploader, sizeof record.uploader, uploader);
  record.upload_date = uploaded;
  put_text(record.description, sizeof record.description, description);
  return record;
}

// Adds the plan's step for a new record of a name, or replaces the one in
// its library. False after a refusal.
bool plan_new_record(FoundRecords& stored, DownloadRecord record, bool category_given,
                     bool replace, std::vector<PlannedChange>* plan, const std::string& label,
                     FilesOutcome* outcome) {
  // Records planned earlier in this run are not in the database yet, so the search by index cannot
  // see them. Without this loop a/FOO.ZIP and b/foo.zip, given together, would both be inserted as
  // FOO.ZIP in one library.
  for (const PlannedChange& change : *plan) {
    DownloadRecord other;
    download_decode(change.bytes.data(), change.bytes.size(), &other);
    if (change.kind != CHANGE_DELETE && other.library == record.library &&
        same_name(other.file_name, record.file_name)) {
      refuse(outcome, label + ": " + record.file_name + " is given twice for library " +
                          std::to_string(record.library));
      return false;
    }
  }
  // Only the same library is searched: the same name in another library is a different file and
  // does not stand in the way.
  const std::vector<size_t> there = named(stored, record.file_name, record.library);
  if (!there.empty() && !replace) {
    refuse(outcome, label + ": " + record.file_name + " is already in library " +
                        std::to_string(record.library) + " (replace it, or remove it first)");
    return false;
  }
  // With several copies there is no telling which one the upload should replace, so none is
  // touched.
  if (there.size() > 1) {
    refuse(outcome, label + ": " + record.file_name + " is filed more than once in library " +
                        std::to_string(record.library) + "; remove the copies first");
    return false;
  }
  PlannedChange change;
  if (there.empty()) {
    change.kind = CHANGE_INSERT;
  } else {
    // A new upload of the same file: what the upload says of the file is
    // new (its size, uploader, day and description; the two texts with
    // nothing after them in their slots, as files set writes a text);
    // everything else the record holds stays as it was - its history, its
    // category unless one was given, the bytes no field covers.
    DownloadRecord kept = stored[there[0]].record;
    // The new values go into a copy of the stored record, and this copy takes the place of the
    // fresh one. Fields not listed here, such as the count of downloads, therefore survive the
    // replacement.
    kept.file_size = record.file_size;
    kept.upload_date = record.upload_date;
    std::memcpy(kept.uploader, record.uploader, sizeof kept.uploader);
    std::memcpy(kept.description, record.description, sizeof kept.description);
    for (const char* text : {"uploader", "description"}) {
      const RecordField* field = layout_field(DOWNLOAD_LAYOUT, text);
      std::memset(kept.image + field->offset, 0, field->size);
    }
    if (category_given) kept.category = record.category;
    // A record stored short of its layout gets the room the description
    // may need.
    if (kept.stored_length < DL_RECORD_BYTES) kept.stored_length = DL_RECORD_BYTES;
    record = kept;
    change.kind = CHANGE_UPDATE;
    change.stored = there[0];
  }
  change.bytes = encoded(record);
  change.what = describe(record);
  plan->push_back(std::move(change));
  return true;
}

bool parse_number(std::string_view text, int64_t* value) {
  // Twelve digits are far below what 64 bits hold, so the loop cannot overflow. Callers test the
  // value against their own smaller limits.
  if (text.empty() || text.size() > 12) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

// A date column: MM-DD-YY, MM/DD/YY, MM-DD-YYYY or YYYY-MM-DD; 00-00-00
// for none. 1 a date, 0 not a date's form, -1 a date's form but no day.
int parse_date(std::string_view token, FilesBbsEntry* entry) {
  auto digits = [&](size_t at, size_t count, int* out) {
    int64_t v;
    if (at + count > token.size() || !parse_number(token.substr(at, count), &v)) return false;
    *out = static_cast<int>(v);
    return true;
  };
  int year = 0, month = 0, day = 0;
  // The length and the separators choose the form before any digit is read, and the length test
  // comes first so that the fixed positions exist. 1994-03-15 is read year first; 03-15-94,
  // 03/15/94 and 03-15-1994 month first. Two different separators in one token make it no date.
  if (token.size() == 10 && token[4] == '-' && token[7] == '-') {
    if (!digits(0, 4, &year) || !digits(5, 2, &month) || !digits(8, 2, &day)) return 0;
  } else if ((token.size() == 8 || token.size() == 10) && (token[2] == '-' || token[2] == '/') &&
             token[5] == token[2]) {
    if (!digits(0, 2, &month) || !digits(3, 2, &day) || !digits(6, token.size() - 6, &year))
      return 0;
    // Two-digit years turn at 80: 94 becomes 1994 and 05 becomes 2005. A year written with four
    // digits is taken as it stands.
    if (token.size() == 8) year += year < 80 ? 2000 : 1900;
  } else {
    return 0;
  }
  if (year % 100 == 0 && month == 0 && day == 0 && token.size() == 8) return 1;  // no date
  const int month_days[] = {31, year % 4 == 0 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A token that has a date's form but names no day, such as 13-45-94, gives -1. files_bbs_parse
  // reports that line as bad instead of taking the token for the start of the description.
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1]) return -1;
  entry->year = year;
  entry->month = month;
  entry->day = day;
  return 1;
}

// Wraps one line into pieces of at most 79 characters, broken at the last
// blank as dloaddump breaks them.
void wrap_line(std::string_view line, std::vector<std::string>* pieces) {
  // Each turn takes at least one character off the line, so the loop ends. A line of 79 characters
  // or fewer passes through unbroken, and an empty one gives no piece at all.
  while (line.size() > DESCRIPTION_LINE_MAX) {
    // The search goes as far as index 79, the 80th character: a blank there means that the 79
    // before it already make a full piece. In a line of 85 characters with its last such blank at
    // index 75, the first piece is characters 0 to 74 and the rest starts at 76.
    size_t cut = line.find_last_of(' ', DESCRIPTION_LINE_MAX);
    // A blank in the first column never breaks, nor one past the 79th.
    if (cut == std::string_view::npos || cut == 0 || cut > DESCRIPTION_LINE_MAX) {
      pieces->emplace_back(line.substr(0, DESCRIPTION_LINE_MAX));
      line = line.substr(DESCRIPTION_LINE_MAX);
    } else {
      std::string_view piece = line.substr(0, cut);
      while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
      if (!piece.empty()) pieces->emplace_back(piece);
      line = line.substr(cut + 1);
    }
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
  if (!line.empty()) pieces->emplace_back(line);
}

}  // namespace

// ---------------------------------------------------------------------------

bool files_dos_name(std::string_view name, char out[DL_FILE_NAME_SIZE], std::string* reason) {
  // Only the first dot divides the name. In A.B.C the part after it is "B.C", three characters
  // long, so it passes the length test; the second dot is then refused below, since a dot is not
  // among the allowed characters.
  const size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || extension.size() > 3 ||
      (dot != std::string_view::npos && extension.empty())) {
    *reason = "is not a DOS file name (up to 8 characters, a dot and up to 3 more)";
    return false;
  }
  static const char allowed[] = "!#$%&'()-@^_`{}~";
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i == dot) continue;
    // The test for a zero byte is needed because strchr also finds the string's own terminator and
    // would let it through. Bytes from 80h up are accepted as they are.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c >= 0x80 || (c != 0 && std::strchr(allowed, c) != nullptr);
    if (!ok) {
      *reason = std::string("has a character DOS takes in no file name ('") +
                static_cast<char>(c) + "')";
      return false;
    }
  }
  // At most 8 + 1 + 3 characters are left at this point. The whole buffer is cleared first, which
  // also terminates the name, and only the letters a to z are changed to capitals.
  std::memset(out, 0, DL_FILE_NAME_SIZE);
  for (size_t i = 0; i < name.size(); ++i) out[i] = fold(name[i]);
  return true;
}

bool files_name_matches(std::string_view pattern, std::string_view name) {
  return name_matches_pattern(pattern, name);
}

bool files_description_form(std::string_view text, std::string* out) {
  // False means that the text did not fit, but `out` then still holds the lines before the one
  // that was too much. files_add and files_import_bbs rely on this when they keep the first lines
  // of a description they found.
  out->clear();
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (size_t i = at; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // A tab becomes a single blank, and other control characters are dropped. No carriage return
      // can thus be left inside a line, where it would later be read as a line end.
      if (c == '\t') line += ' ';
      else if (c >= 0x20 && c != 0x7F) line += static_cast<char>(c);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Lines that are empty after trimming add no piece, so blank lines vanish from the
    // description.
    wrap_line(line, &pieces);
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    at = end + 1;
  }
  for (const std::string& piece : pieces) {
    // Every line costs one more byte for its carriage return. Nine lines of 79 characters take 720
    // bytes; a tenth would make 800, over the limit of 799, so the text stops after the ninth.
    if (out->size() + piece.size() + 1 > DESCRIPTION_CHARS_MAX) return false;
    *out += piece;
    *out += '\r';
  }
  return true;
}

bool files_today(int years_behind, uint16_t* day_number) {
  int year, month, day;
  dos_get_date(&year, &month, &day);
  // False means that the stored form has no number for today's date, and the caller must not use
  // `day_number` then.
  return calendar_stored_day(year, month, day, years_behind, day_number) == STORED_DAY;
}

// --- Reading ------------------------------------------------------------------

namespace {

// Hands each record `wanted` takes to `each`, as it is read: the records
// are walked, never held.
FilesOutcome read_entries(const FilesBoard& board,
                          const std::function<bool(const StoredDownload&)>& wanted,
                          const FilesVisit& each) {
  FilesOutcome outcome;
  PositionBlock block{};
  if (!open_board(board, &block, RECORD_READ_ONLY)) {
    outcome.status = FILES_FAILED;
    return outcome;
  }
  FilesEntry entry;
  // Records reach `each` while the walk is still running. If it breaks off later, the caller has
  // already had the earlier ones, and only the failed status says that they are not all.
  const bool whole = walk_all(board, &block, [&](const StoredDownload& s) {
    if (!wanted(s)) return;
    entry.key = s.key;
    entry.position = s.position;
    entry.record = s.record;
    each(entry);
  });
  close_board(&block);
  if (!whole) outcome.status = FILES_FAILED;
  return outcome;
}

std::string date_or_none(uint16_t day, int years_behind) {
  return day == 0 ? std::string("-") : clock_iso_date(day, years_behind);
}

}  // namespace

FilesOutcome files_list(const FilesBoard& board, const FilesFilter& filter,
                        const FilesVisit& each) {
  // A library below 0 and an empty pattern each mean no restriction, so a filter with both gives
  // every record.
  return read_entries(board, [&](const StoredDownload& s) {
    return (filter.library < 0 || s.record.library == filter.library) &&
           (filter.pattern.empty() || files_name_matches(filter.pattern, s.record.file_name));
  }, each);
}

FilesOutcome files_show(const FilesBoard& board, const std::string& name, int library,
                        std::vector<FilesEntry>* entries) {
  entries->clear();
  FilesOutcome outcome = read_entries(board, [&](const StoredDownload& s) {
    return same_name(s.record.file_name, name) && (library < 0 || s.record.library == library);
  }, [&](const FilesEntry& entry) { entries->push_back(entry); });
  // Finding nothing is a refusal only if all records could be read. After a broken walk the file
  // may well exist, so the failed status is left alone.
  if (outcome.status == FILES_DONE && entries->empty())
    refuse(&outcome, name + ": no such file" +
                         (library >= 0 ? " in library " + std::to_string(library) : std::string()));
  return outcome;
}

std::string files_list_line(const FilesEntry& entry, int years_behind) {
  const DownloadRecord& r = entry.record;
  char line[160];
  std::snprintf(line, sizeof line, "%3u %3u  %-12s %10d  %-10s %5d  ", r.library, r.category,
                to_utf8(r.file_name).c_str(), r.file_size,
                date_or_none(r.upload_date, years_behind).c_str(), r.downloads);
  // The uploader is added outside the fixed buffer, so its length after conversion does not matter
  // to it.
  return line + to_utf8(r.uploader);
}

std::string files_show_text(const FilesEntry& entry, int years_behind) {
  RecordForm form;
  // The form is made from the record's stored bytes and their stored length, not from the decoded
  // fields, so it shows what the database really holds.
  record_form_of(DOWNLOAD_LAYOUT, entry.position, entry.key.c_str(), entry.record.image,
                 entry.record.stored_length, years_behind, &form);
  std::string text;
  for (uint16_t f = 0; f < DOWNLOAD_LAYOUT.field_count; ++f) {
    const RecordField& field = DOWNLOAD_LAYOUT.fields[f];
    const FormValue& value = form.values[f];
    text += field.name;
    text += ':';
    if (value.kind == FORM_INTEGER) {
      text += ' ' + std::to_string(value.integer);
    } else if (value.kind == FORM_TEXT && field.offset == DL_DESCRIPTION_AT) {
      // The description, a line of its own for each of its lines.
      size_t at = 0;
      // The carriage return ends a line rather than separating two, so "A\rB\r" gives two lines
      // and no empty third.
      while (at < value.text.size()) {
        size_t end = value.text.find('\r', at);
        if (end == std::string::npos) end = value.text.size();
        text += "\n  " + value.text.substr(at, end - at);
        at = end + 1;
      }
    } else if (value.kind == FORM_TEXT && !value.text.empty()) {
      text += ' ' + value.text;
    }
    text += '\n';
  }
  return text;
}

// --- Changes ------------------------------------------------------------------

FilesOutcome files_add(const FilesBoard& board, const std::vector<std::string>& paths,
                       const FilesAddOptions& add, const FilesChangeOptions& options) {
  return run_change(board, options, [&](FoundRecords& stored, std::vector<PlannedChange>* plan,
                                        FilesOutcome* outcome) {
    if (!library_valid(add.library, "library", outcome)) return false;
    // The category is kept in one byte like the library and would wrap in the same way.
    if (add.category < 0 || add.category > 255) {
      refuse(outcome, "category: a category number, 0 to 255");
      return false;
    }
    if (paths.empty()) {
      refuse(outcome, "no file to add");
      return false;
    }
    std::string uploader, given, reason;
    if (!uploader_text(board, add.uploader, &uploader, outcome)) return false;
    if (add.description_given && !from_utf8(add.description, &given, &reason)) {
      refuse(outcome, "description: " + reason);
      return false;
    }
    // A file that is refused does not stop the loop, so one run tells the faults of all the paths.
    // The plan is still all or nothing: after any refusal the last line returns false and none of
    // the files is added.
    for (const std::string& path : paths) {
      char dos_name[DL_FILE_NAME_SIZE];
      if (!files_dos_name(last_name(path), dos_name, &reason)) {
        refuse(outcome, path + ": " + reason);
        continue;
      }
      int32_t size = 0;
      if (!size_on_disk(path, &size, outcome)) continue;
      std::string text = given, source = "description", description;
      // The archive and the lists beside the file are looked at only if no description was given.
      // One given as empty text counts as given.
      if (!add.description_given && !found_description(path, dos_name, &text, &source, outcome))
        continue;
      if (!files_description_form(text, &description)) {
        // A description the user typed is refused if it is too long, as it can be shortened. One
        // that was found is cut to its first lines with a message, so the file is still added.
        if (add.description_given) {
          refuse(outcome, "description: at most " + std::to_string(DESCRIPTION_CHARS_MAX) +
                              " characters in lines of at most 79, each ended by a carriage "
                              "return");
          continue;
        }
        outcome->messages.push_back(path + ": the " + source +
                                    " is longer than a description holds: its first lines kept");
      }
      // The result can be ignored here because a refusal is recorded in the outcome, which is what
      // decides at the end.
      plan_new_record(stored,
                      fresh_record(add.library, add.category, dos_name, size, uploader, add.today,
                                   description),
                      add.category_given, options.replace, plan, path, outcome);
    }
    return outcome->status == FILES_DONE;
  });
}

FilesOutcome files_set(const FilesBoard& board, const std::string& name, int library,
                       const std::vector<FilesAssignment>& assignments,
                       const FilesChangeOptions& options) {
  return run_change(board, options, [&](FoundRecords& stored, std::vector<PlannedChange>* plan,
                                        FilesOutcome* outcome) {
    size_t at = 0;
    if (!one_named(stored, name, library, &at, outcome)) return false;
    if (assignments.empty()) {
      refuse(outcome, "nothing to set: give FIELD=VALUE");
      return false;
    }
    // This reference stays valid through the later search for the new name, although that search
    // may add to the held records.
    const StoredDownload& old = stored[at];
    RecordForm form;
    // The form starts out with the values of the stored record, and each assignment replaces one
    // of them. Building it again at the end gives the new record, with the fields not named
    // keeping what they had.
    record_form_of(DOWNLOAD_LAYOUT, old.position, old.key.c_str(), old.bytes.data(),
                   old.bytes.size(), board.years_behind, &form);
    std::vector<std::string> seen;
    for (const FilesAssignment& assignment : assignments) {
      const std::string& field_name = assignment.first;
      const RecordField* field = layout_field(DOWNLOAD_LAYOUT, field_name.c_str());
      if (field == nullptr) {
        std::string names;
        for (uint16_t f = 0; f < DOWNLOAD_LAYOUT.field_count; ++f)
          names += std::string(f ? ", " : "") + DOWNLOAD_LAYOUT.fields[f].name;
        refuse(outcome, field_name + ": no such field (the fields: " + names + ")");
        continue;
      }
      if (std::find(seen.begin(), seen.end(), field_name) != seen.end()) {
        refuse(outcome, field_name + ": given twice");
        continue;
      }
      seen.push_back(field_name);
      std::string value = assignment.second, reason;
      // The name and the description get their own rules before the general one for their field: a
      // name is checked and put in capitals, a description is cleaned and wrapped. The field is
      // recognised by its place in the layout.
      if (field->offset == DL_FILE_NAME_AT) {
        char dos_name[DL_FILE_NAME_SIZE];
        if (!files_dos_name(value, dos_name, &reason)) {
          refuse(outcome, "file_name: '" + value + "' " + reason);
          continue;
        }
        value = dos_name;
      } else if (field->offset == DL_DESCRIPTION_AT) {
        std::string cp437, formed;
        if (!from_utf8(value, &cp437, &reason)) {
          refuse(outcome, "description: " + reason);
          continue;
        }
        // A "\n" typed on a command line is a line end.
        std::string lines;
        // Only the two characters backslash and n together are replaced, and the n is skipped. A
        // backslash before anything else, or at the very end, stays as typed.
        for (size_t i = 0; i < cp437.size(); ++i) {
          if (cp437[i] == '\\' && i + 1 < cp437.size() && cp437[i + 1] == 'n') {
            lines += '\n';
            ++i;
          } else {
            lines += cp437[i];
          }
        }
        if (!files_description_form(lines, &formed)) {
          refuse(outcome, "description: at most " + std::to_string(DESCRIPTION_CHARS_MAX) +
                              " characters in lines of at most 79, each ended by a carriage "
                              "return");
          continue;
        }
        // The text was turned into code page 437 so that its length could be judged in stored
        // bytes. It goes back to UTF-8 because record_form_typed_value gets the other values as
        // they were typed.
        value = to_utf8(formed);
      }
      FormRefusal refusal;
      // The layout's fields lie in one array and the form's values have the same order, so the
      // distance from the first field is the index of the value.
      const size_t f = static_cast<size_t>(field - DOWNLOAD_LAYOUT.fields);
      if (!record_form_typed_value(*field, value, &form.values[f], &refusal)) {
        refuse(outcome, field_name + ": " + refusal.reason);
        continue;
      }
      // The bytes after the old text's terminator go with the old text.
      form.extras.erase(std::remove_if(form.extras.begin(), form.extras.end(),
                                       [&](const FormExtra& e) { return e.name == field_name; }),
                        form.extras.end());
    }
    // All assignments are gone through before this point, so several mistakes are told together.
    // Nothing is built from a form of which only some values were accepted.
    if (outcome->status != FILES_DONE) return false;
    BuiltRecord* built = new BuiltRecord;
    FormRefusal refusal;
    const bool ok = record_form_build(DOWNLOAD_LAYOUT, form, board.years_behind, built, &refusal);
    // The bytes are copied out before the built record is freed; if building failed the copy is
    // empty and is not used.
    std::vector<uint8_t> bytes(built->bytes, built->bytes + (ok ? built->length : 0));
    delete built;
    if (!ok) {
      refuse(outcome, refusal.field + ": " + refusal.reason);
      return false;
    }
    DownloadRecord record;
    download_decode(bytes.data(), bytes.size(), &record);
    // Setting a field to the value it already has leaves the plan empty, so the run ends well
    // without writing anything.
    if (bytes == old.bytes) return true;  // nothing to change
    // The new place must be free if the file changes its name or its library. A name that differs
    // only in the case of its letters is not a new name for this purpose.
    const bool renamed = !same_name(record.file_name, old.record.file_name);
    if (renamed || record.library != old.record.library) {
      for (size_t i : named(stored, record.file_name, record.library)) {
        if (i == at) continue;
        refuse(outcome, std::string(record.file_name) + " is already in library " +
                            std::to_string(record.library));
        return false;
      }
    }
    PlannedChange change;
    change.stored = at;
    change.what = describe(record);
    if (new_key(bytes) != old.key) {
      // The index entry is filed under the name: a new name is a new entry.
      change.kind = CHANGE_DELETE;
      change.what = describe(old.record);
      // The plan takes a copy, and the same object is then turned into the insert. The delete has
      // to come first, as apply_plan follows the order of the list and both steps belong to one
      // change.
      plan->push_back(change);
      change.kind = CHANGE_INSERT;
      change.what = describe(record);
    } else {
      change.kind = CHANGE_UPDATE;
    }
    change.bytes = std::move(bytes);
    plan->push_back(std::move(change));
    return true;
  });
}

FilesOutcome files_move(const FilesBoard& board, const std::vector<std::string>& names, int from,
                        int to, const FilesChangeOptions& options) {
  return run_change(board, options, [&](FoundRecords& stored, std::vector<PlannedChange>* plan,
                                        FilesOutcome* outcome) {
    if (!library_valid(to, "library", outcome)) return false;
    if (names.empty()) refuse(outcome, "no file to move");
    // Each record is held once, so its place identifies it. FOO.ZIP and foo.zip in one command
    // lead to the same place, and the second is refused.
    std::vector<size_t> taken;
    for (const std::string& name : names) {
      size_t at = 0;
      if (!one_named(stored, name, from, &at, outcome)) continue;
      if (std::find(taken.begin(), taken.end(), at) != taken.end()) {
        refuse(outcome, name + ": given twice");
        continue;
      }
      taken.push_back(at);
      if (stored[at].record.library == to) {
        refuse(outcome, name + ": already in library " + std::to_string(to));
        continue;
      }
      // The destination is searched under the name as stored, so a file already there blocks the
      // move and is never overwritten.
      if (!named(stored, stored[at].record.file_name, to).empty()) {
        refuse(outcome, name + ": library " + std::to_string(to) + " has a file of that name");
        continue;
      }
      DownloadRecord record = stored[at].record;
      record.library = static_cast<uint8_t>(to);
      PlannedChange change;
      change.kind = CHANGE_UPDATE;
      change.stored = at;
      // The key is made from the name, which a move does not touch, so an update in place is
      // enough and the index entry stays where it is.
      change.bytes = encoded(record);
      change.what = std::string(record.file_name) + " from library " +
                    std::to_string(stored[at].record.library) + " to library " +
                    std::to_string(to);
      plan->push_back(std::move(change));
    }
    return outcome->status == FILES_DONE;
  });
}

FilesOutcome files_remove(const FilesBoard& board, const std::vector<std::string>& names,
                          int library, const FilesChangeOptions& options) {
  return run_change(board, options, [&](FoundRecords& stored, std::vector<PlannedChange>* plan,
                                        FilesOutcome* outcome) {
    if (names.empty()) refuse(outcome, "no file to remove");
    // Without this list the same record could be planned for removal twice; the second delete
    // would then be aimed at an entry already gone and its hash subtracted twice from the expected
    // sum.
    std::vector<size_t> taken;
    for (const std::string& name : names) {
      size_t at = 0;
      if (!one_named(stored, name, library, &at, outcome)) continue;
      if (std::find(taken.begin(), taken.end(), at) != taken.end()) {
        refuse(outcome, name + ": given twice");
        continue;
      }
      taken.push_back(at);
      PlannedChange change;
      change.kind = CHANGE_DELETE;
      change.stored = at;
      change.what = describe(stored[at].record);
      plan->push_back(std::move(change));
    }
    return outcome->status == FILES_DONE;
  });
}

// --- FILES.BBS ----------------------------------------------------------------

void files_bbs_parse(std::string_view text, std::vector<FilesBbsEntry>* entries,
                     std::vector<FilesBbsBadLine>* bad) {
  entries->clear();
  bad->clear();
  const size_t end_mark = text.find('\x1A');  // DOS's end of a text file
  if (end_mark != std::string_view::npos) text = text.substr(0, end_mark);
  uint64_t number = 0;
  bool continuing = false;  // the entry above took its lines; a bad line ends it
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Blank lines and continuations are counted as well, so the number in a message is the one a
    // text editor shows.
    ++number;
    while (!line.empty() && (line.back() == '\r' || blank(line.back()))) line.remove_suffix(1);
    if (line.empty()) continue;
    size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    // Blanks at the end are already cut and the line is not empty, so `first` always stops on a
    // real character. A line that starts with a blank, a bar or a plus belongs to the entry above
    // it, and blank lines in between do not break that tie.
    if (first > 0 || line[first] == '|' || line[first] == '+') {
      if (!continuing) {
        bad->push_back({number, "a continuation line with no entry above it"});
        continue;
      }
      std::string_view more = line.substr(first);
      if (more[0] == '|' || more[0] == '+') more.remove_prefix(1);
      while (!more.empty() && blank(more.front())) more.remove_prefix(1);
      // The pieces are joined by a line feed, which files_description_form later takes as a line
      // end, so the lines of the list stay separate in the record.
      entries->back().description += '\n';
      entries->back().description += more;
      continue;
    }
    // This is cleared before the entry is judged and set again only once it has been stored.
    // Continuation lines under a bad entry are thus reported as bad too and are not added to the
    // description of an earlier file.
    continuing = false;
    FilesBbsEntry entry;
    entry.line = number;
    size_t cut = 0;
    while (cut < line.size() && !blank(line[cut])) ++cut;
    entry.name = std::string(line.substr(0, cut));
    char dos_name[DL_FILE_NAME_SIZE];
    std::string reason;
    if (!files_dos_name(entry.name, dos_name, &reason)) {
      bad->push_back({number, "'" + entry.name + "' " + reason});
      continue;
    }
    // DOS takes "----" for a name, but in a list it is a rule under a heading.
    if (std::none_of(entry.name.begin(), entry.name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
        })) {
      bad->push_back({number, "'" + entry.name + "' is a heading or rule, not a file name"});
      continue;
    }
    auto next_token = [&](std::string_view* token) {
      // The token is looked at without moving `cut`, which advances only if the token proves to be
      // a size or a date. In "FOO.ZIP 12,345 03-15-94 A game" both are taken and "A game" is left;
      // in "FOO.ZIP A game" neither is, and the description still starts at "A".
      size_t from = cut;
      while (from < line.size() && blank(line[from])) ++from;
      size_t to = from;
      while (to < line.size() && !blank(line[to])) ++to;
      *token = line.substr(from, to - from);
      return to;
    };
    std::string_view token;
    size_t after = next_token(&token);
    std::string digits;
    for (char c : token)
      if (c != ',') digits += c;
    int64_t size = 0;
    // Size and date may each be left out, but the size must come first. A token of commas alone
    // has no digits, fails to parse and stays in the description. One of digits is always taken as
    // the size, even if it was meant as the first word of the text.
    if (!token.empty() && token.find_first_not_of("0123456789,") == std::string_view::npos &&
        parse_number(digits, &size)) {
      if (size > INT32_MAX) {
        bad->push_back({number, "size " + std::string(token) + " is more than a record holds"});
        continue;
      }
      entry.size = size;
      cut = after;
      after = next_token(&token);
    }
    const int date = parse_date(token, &entry);
    if (date < 0) {
      bad->push_back({number, "'" + std::string(token) + "' is no date"});
      continue;
    }
    // A date of 00-00-00 is also consumed here, so it does not end up in the description, though
    // it leaves the entry without a date.
    if (date > 0) cut = after;
    while (cut < line.size() && blank(line[cut])) ++cut;
    entry.description = std::string(line.substr(cut));
    entries->push_back(std::move(entry));
    continuing = true;
  }
}

FilesOutcome files_import_bbs(const FilesBoard& board, const std::string& list_path,
                              const FilesImportOptions& import, const FilesChangeOptions& options) {
  FilesOutcome early;
  std::string list, problem;
  // The list is read and parsed before the board is opened, so a missing or faulty list is refused
  // without locking or reading the database.
  const int read = read_small_file(list_path, LIST_BYTES_MAX, &list, &problem);
  if (read <= 0) {
    refuse(&early, read == 0 ? list_path + ": no such file" : problem);
    return early;
  }
  std::vector<FilesBbsEntry> entries;
  std::vector<FilesBbsBadLine> bad;
  files_bbs_parse(list, &entries, &bad);
  for (const FilesBbsBadLine& line : bad)
    early.messages.push_back(list_path + ":" + std::to_string(line.line) + ": " + line.reason +
                             (import.skip_bad ? " (skipped)" : ""));
  // By default one bad line stops the whole import, after all of them have been told with their
  // numbers. With skip_bad they remain as messages and the other entries go on.
  if (!bad.empty() && !import.skip_bad) {
    early.status = FILES_REFUSED;
    early.messages.push_back(list_path + ": nothing imported: " + std::to_string(bad.size()) +
                             (bad.size() == 1 ? " line" : " lines") +
                             " cannot be read (skip them to import the rest)");
    return early;
  }
  const std::string directory = directory_of(list_path);
  FilesOutcome outcome = run_change(board, options, [&](FoundRecords& stored,
                                                        std::vector<PlannedChange>* plan,
                                                        FilesOutcome* outcome) {
    if (!library_valid(import.library, "library", outcome)) return false;
    if (import.category < 0 || import.category > 255) {
      refuse(outcome, "category: a category number, 0 to 255");
      return false;
    }
    std::string uploader;
    if (!uploader_text(board, import.uploader, &uploader, outcome)) return false;
    for (const FilesBbsEntry& entry : entries) {
      const std::string label = list_path + ":" + std::to_string(entry.line);
      char dos_name[DL_FILE_NAME_SIZE];
      std::string reason, description;
      // The result needs no test: files_bbs_parse has already put the same name through the same
      // check and kept only those that passed.
      files_dos_name(entry.name, dos_name, &reason);
      const std::string file = file_beside(directory, dos_name);
      int32_t size = entry.size < 0 ? 0 : static_cast<int32_t>(entry.size);
      // The day is settled in steps, each overriding the one before: today, then the date in the
      // list, then the last change of the file itself if it lies beside the list. The size works
      // the same way, from 0 to the listed size to the size on disk.
      uint16_t day = import.today;
      if (entry.year != 0) {
        uint16_t listed = 0;
        const StoredDayOutcome taken = calendar_stored_day(entry.year, entry.month, entry.day,
                                                           board.years_behind, &listed);
        // A listed date that the calendar cannot store is refused only if there is no file to take
        // a better one from. If the file is there, the list's date is passed over without a
        // message.
        if (taken != STORED_DAY && file.empty()) {
          refuse(outcome, label + ": the date " + clock_date_refusal(taken, board.years_behind));
          continue;
        }
        if (taken == STORED_DAY) day = listed;
      }
      if (!file.empty()) {
        if (!size_on_disk(file, &size, outcome)) continue;
        const uint16_t changed = day_of_file(file, board.years_behind);
        if (changed != 0) day = changed;
      }
      if (!files_description_form(entry.description, &description))
        outcome->messages.push_back(label + ": the description is longer than a record holds: "
                                            "its first lines kept");
      plan_new_record(stored,
                      fresh_record(import.library, import.category, dos_name, size, uploader, day,
                                   description),
                      import.category_given, options.replace, plan, label, outcome);
    }
    return outcome->status == FILES_DONE;
  });
  // The messages about the list itself go in front of those from the change, so the skipped lines
  // are told before what was imported.
  early.messages.insert(early.messages.end(), outcome.messages.begin(), outcome.messages.end());
  outcome.messages = std::move(early.messages);
  return outcome;
}

FilesOutcome files_bbs_export(const FilesBoard& board, int library, const FilesTextSink& write) {
  // Lines are gathered into pieces of about this size before they are
  // handed on: few writes, and never more held than a piece.
  constexpr size_t PIECE_BYTES = 64 * 1024;
  FilesFilter filter;
  filter.library = library;
  std::string piece;
  FilesOutcome outcome = files_list(board, filter, [&](const FilesEntry& entry) {
    const DownloadRecord& r = entry.record;
    // A record without a date is written with this text, which parse_date reads back as no date,
    // so an exported list can be imported again.
    char date[16] = "00-00-00";
    if (r.upload_date != 0) {
      const CalendarDate real = calendar_real_date(r.upload_date, board.years_behind);
      std::snprintf(date, sizeof date, "%02d-%02d-%02d", real.month, real.day, real.year % 100);
    }
    char head[64];
    std::snprintf(head, sizeof head, "%-12s %10d  %s  ", r.file_name, r.file_size, date);
    // The head is 12 + 1 + 10 + 2 + 8 + 2 = 35 characters long. Further lines get 33 blanks and
    // then "| ", so their text starts in the same column as the first line's, and files_bbs_parse
    // takes them as continuations.
    const std::string indent(std::strlen(head) - 2, ' ');
    // The text goes out in the stored code page 437, without the change to UTF-8 that the lists
    // for the screen get.
    std::string_view description(r.description);
    piece += head;
    bool first = true;
    size_t at = 0;
    while (at < description.size()) {
      size_t end = description.find('\r', at);
      if (end == std::string_view::npos) end = description.size();
      if (!first) piece += indent + "| ";
      piece += description.substr(at, end - at);
      piece += "\r\n";
      first = false;
      at = end + 1;
    }
    // With no description the head still ends in blanks, which are cut off here. The cutting
    // cannot reach the previous entry, as that one ends in a line feed.
    if (first) {
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      piece += "\r\n";
    }
    if (piece.size() >= PIECE_BYTES) {
      write(piece);
      piece.clear();
    }
  });
  // The last piece is written only if all records were read. After a failure the earlier pieces
  // may already have been handed on, so the caller has to look at the status before it relies on
  // the list.
  if (outcome.status == FILES_DONE && !piece.empty()) write(piece);
  return outcome;
}
