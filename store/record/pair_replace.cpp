#include "store/record/pair_replace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// --- Checksums -------------------------------------------------------------

constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

uint64_t text_checksum(const std::string& text) {
  uint64_t hash = FNV_OFFSET;
  for (unsigned char c : text) hash = (hash ^ c) * FNV_PRIME;
  return hash;
}

// A checksum of a file's bytes taken eight at a time: each step (xor,
// rotate, multiply by an odd number) loses nothing, so any change of a
// single word changes the result, and a file cut short or grown shows in
// the length the seal keeps beside it.
uint64_t load_word(const uint8_t* p) {
  return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

uint64_t checksum_word(uint64_t hash, uint64_t w) {
  hash ^= w;
  hash = (hash << 23) | (hash >> 41);
  return hash * 0x9E3779B97F4A7C15ull;
}

}  // namespace

void seal_of_bytes_add(SealOfBytes* seal, const void* data, size_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  seal->bytes += static_cast<int64_t>(count);
  size_t at = 0;
  if (seal->tail_used > 0) {
    // The word a piece before began is filled first.
    at = std::min(count, sizeof seal->tail - seal->tail_used);
    std::memcpy(seal->tail + seal->tail_used, bytes, at);
    seal->tail_used += at;
    if (seal->tail_used < sizeof seal->tail) return;
    seal->hash = checksum_word(seal->hash, load_word(seal->tail));
    seal->tail_used = 0;
  }
  uint64_t hash = seal->hash;
  for (; at + 8 <= count; at += 8) hash = checksum_word(hash, load_word(bytes + at));
  seal->hash = hash;
  seal->tail_used = count - at;
  std::memcpy(seal->tail, bytes + at, seal->tail_used);
}

FileSeal seal_of_bytes_end(const SealOfBytes& seal) {
  uint64_t hash = seal.hash;
  for (size_t i = 0; i < seal.tail_used; ++i) hash = (hash ^ seal.tail[i]) * FNV_PRIME;
  FileSeal result;
  result.bytes = seal.bytes;
  result.checksum = checksum_word(hash, static_cast<uint64_t>(seal.bytes));
  return result;
}

namespace {

// --- Paths -----------------------------------------------------------------


// How the intent names a file: by its bare name when it lies beside the
// intent (as every file of a pair in one directory does), so that the
// intent still holds when the board is reached by another path; else by
// the path the writer had.
std::string stored_name(const std::string& path, const std::string& intent_path) {
  if (pair_path_directory(path) == pair_path_directory(intent_path)) return pair_path_base(path);
  return path;
}

std::string resolved_name(const std::string& name, const std::string& intent_path) {
  if (name.find('/') != std::string::npos) return name;
  const std::string directory = pair_path_directory(intent_path);
  return directory == "." ? name : directory + "/" + name;
}

bool exists(const std::string& path) {
  FileIdentity identity;
  return file_identity(path.c_str(), &identity) == 1;
}

// --- The intent ------------------------------------------------------------

constexpr char INTENT_FIRST_LINE[] = "quorin pair replacement 1";
constexpr char TRANSIENT_SUFFIX[] = ".tmp-replaced";
constexpr char BACKUP_SUFFIX[] = ".bak";

// One file of the pair as the intent names it (paths resolved).
struct IntentFile {
  std::string role;    // "data" or "index"
  std::string target;  // the file replaced
  std::string fresh;   // the new file under its temporary name
  std::string old;     // the old file's second name; "" when there was no old file
  bool old_kept = false;  // the second name is a backup that stays
  FileSeal seal;       // what the new file is
};

struct Intent {
  std::vector<IntentFile> files;  // in the order of their renames
};

std::string intent_text(const Intent& intent, const std::string& intent_path) {
  std::string text = std::string(INTENT_FIRST_LINE) + "\n";
  for (const IntentFile& f : intent.files) {
    char seal[64];
    std::snprintf(seal, sizeof seal, "%" PRId64 " %016" PRIx64, f.seal.bytes, f.seal.checksum);
    text += "file " + f.role + "\n";
    text += "target " + stored_name(f.target, intent_path) + "\n";
    text += "new " + stored_name(f.fresh, intent_path) + "\n";
    text += "old " + (f.old.empty() ? std::string("-") : stored_name(f.old, intent_path)) +
            (f.old_kept ? " kept" : " transient") + "\n";
    text += std::string("seal ") + seal + "\n";
  }
  char end[32];
  std::snprintf(end, sizeof end, "end %016" PRIx64 "\n", text_checksum(text));
  return text + end;
}

bool starts_with(const std::string& line, const char* word, std::string* rest) {
  const size_t length = std::strlen(word);
  if (line.compare(0, length, word) != 0) return false;
  *rest = line.substr(length);
  return true;
}

// False when the text is not a whole intent.
bool parse_intent(const std::string& text, const std::string& intent_path, Intent* intent) {
  const size_t end_at = text.rfind("end ");
  if (end_at == std::string::npos || (end_at > 0 && text[end_at - 1] != '\n')) return false;
  const std::string body = text.substr(0, end_at);
  char expected[32];
  std::snprintf(expected, sizeof expected, "end %016" PRIx64 "\n", text_checksum(body));
  if (text.substr(end_at) != expected) return false;

  std::vector<std::string> lines;
  size_t from = 0;
  while (from < body.size()) {
    const size_t newline = body.find('\n', from);
    if (newline == std::string::npos) return false;
    lines.push_back(body.substr(from, newline - from));
    from = newline + 1;
  }
  if (lines.empty() || lines[0] != INTENT_FIRST_LINE) return false;
  if ((lines.size() - 1) % 5 != 0 || lines.size() == 1) return false;
  for (size_t at = 1; at < lines.size(); at += 5) {
    IntentFile f;
    std::string target, fresh, old, seal;
    if (!starts_with(lines[at], "file ", &f.role) ||
        !starts_with(lines[at + 1], "target ", &target) ||
        !starts_with(lines[at + 2], "new ", &fresh) || !starts_with(lines[at + 3], "old ", &old) ||
        !starts_with(lines[at + 4], "seal ", &seal))
      return false;
    const size_t space = old.rfind(' ');
    if (space == std::string::npos) return false;
    f.old_kept = old.substr(space + 1) == "kept";
    old = old.substr(0, space);
    f.target = resolved_name(target, intent_path);
    f.fresh = resolved_name(fresh, intent_path);
    f.old = old == "-" ? "" : resolved_name(old, intent_path);
    if (std::sscanf(seal.c_str(), "%" SCNd64 " %" SCNx64, &f.seal.bytes, &f.seal.checksum) != 2)
      return false;
    intent->files.push_back(f);
  }
  return true;
}

bool read_whole(const std::string& path, std::string* text) {
  const int handle = dos_open(path.c_str(), DOS_READ);
  if (handle < 0) return false;
  text->clear();
  char buffer[4096];
  int32_t got;
  while ((got = dos_read(handle, buffer, sizeof buffer)) > 0)
    text->append(buffer, static_cast<size_t>(got));
  dos_close(handle);
  return got == 0;
}

// Written under a temporary name and renamed into place, so that it is
// there whole or not at all.
// The intent's writer holds an exclusive lock on it for as long as it
// exists (taken on its temporary name, before it has its own), so that a
// program that finds it can tell a live replacement from an interrupted one
// even where the pair's own locks prove nothing (a pair not there yet).
bool write_intent(const Intent& intent, const std::string& intent_path, FileLock* lock,
                  std::string* why) {
  const std::string text = intent_text(intent, intent_path);
  SafeWrite write;
  if (safe_write_begin(&write, intent_path.c_str(), false) != 1) {
    *why = dos_error_text();
    return false;
  }
  if (write.direct) {
    safe_write_abort(&write);
    *why = "not a regular file";
    return false;
  }
  const int32_t put = dos_write(safe_write_handle(&write), text.data(),
                                static_cast<uint32_t>(text.size()));
  if (put != static_cast<int32_t>(text.size())) {
    *why = put >= 0 ? "the disk is full" : dos_error_text();
    safe_write_abort(&write);
    return false;
  }
  if (file_lock_take(write.temporary, LOCK_EXCLUSIVE, lock, nullptr, 0) != 1) {
    *why = std::string("cannot be locked: ") + dos_error_text();
    safe_write_abort(&write);
    return false;
  }
  if (safe_write_commit(&write, nullptr) != 1) {
    file_lock_release(lock);
    *why = std::string(write.step) + " failed: " + dos_error_text();
    return false;
  }
  return true;
}

// What one file of the pair is now.
struct FileState {
  bool fresh_exists = false;
  bool fresh_whole = false;  // the new file waits, as sealed
  bool target_new = false;   // the new file is in place, as sealed
};

bool look_at(const IntentFile& f, FileState* state, std::string* said) {
  *state = FileState{};
  FileSeal seal;
  state->fresh_exists = exists(f.fresh);
  if (state->fresh_exists) {
    if (file_seal(f.fresh.c_str(), &seal) != 1) {
      *said = "cannot read " + f.fresh + ": " + dos_error_text();
      return false;
    }
    state->fresh_whole = file_seals_equal(seal, f.seal);
    return true;
  }
  if (!exists(f.target)) return true;
  if (file_seal(f.target.c_str(), &seal) != 1) {
    *said = "cannot read " + f.target + ": " + dos_error_text();
    return false;
  }
  state->target_new = file_seals_equal(seal, f.seal);
  return true;
}

std::string pair_words(const Intent& intent) {
  std::string words;
  for (size_t i = intent.files.size(); i > 0; --i) {
    if (!words.empty()) words += " and ";
    words += intent.files[i - 1].target;
  }
  return words;
}

// Removes the intent last, once what it names is done with.
bool close_intent(const Intent& intent, const std::string& intent_path, std::string* said) {
  for (const IntentFile& f : intent.files)
    if (!f.old.empty() && !f.old_kept && exists(f.old)) dos_delete(f.old.c_str());
  if (dos_delete(intent_path.c_str()) != 0 && exists(intent_path)) {
    *said = "cannot remove " + intent_path + ": " + dos_error_text();
    return false;
  }
  directory_sync(intent_path.c_str());
  return true;
}

int finish(const Intent& intent, const std::vector<FileState>& states,
           const std::string& intent_path, std::string* said) {
  for (size_t i = 0; i < intent.files.size(); ++i) {
    const IntentFile& f = intent.files[i];
    if (!states[i].fresh_whole) continue;
    // Its old file is still in place: its backup may not have been made.
    if (f.old_kept && !f.old.empty() && exists(f.target) &&
        file_keep_backup(f.target.c_str(), f.old.c_str()) != 1) {
      *said = "cannot keep the old " + f.target + " as " + f.old + ": " + dos_error_text();
      return -1;
    }
    if (dos_rename(f.fresh.c_str(), f.target.c_str()) != 0) {
      *said = "cannot rename " + f.fresh + " to " + f.target + ": " + dos_error_text();
      return -1;
    }
  }
  for (const IntentFile& f : intent.files) {
    if (directory_sync(f.target.c_str()) != 0) {
      *said = "cannot bring the renames to the disk: " + std::string(dos_error_text());
      return -1;
    }
  }
  if (!close_intent(intent, intent_path, said)) return -1;
  *said = "finished an interrupted replacement of the pair " + pair_words(intent) +
          ": the new files are in place";
  return PAIR_FINISHED;
}

int undo(const Intent& intent, const std::vector<FileState>& states,
         const std::string& intent_path, const std::string& why, std::string* said) {
  // Every new file in place must have its old one to go back to.
  for (size_t i = 0; i < intent.files.size(); ++i) {
    const IntentFile& f = intent.files[i];
    if (states[i].target_new && !f.old.empty() && !exists(f.old)) {
      *said = "cannot be made whole: " + why + ", and the old " + f.target +
              " is kept nowhere; restore the pair from a backup";
      return -1;
    }
  }
  for (size_t i = 0; i < intent.files.size(); ++i) {
    const IntentFile& f = intent.files[i];
    if (!states[i].target_new) continue;
    int put_back;
    if (f.old.empty()) {
      put_back = dos_delete(f.target.c_str()) == 0 ? 1 : -1;
    } else if (f.old_kept) {
      put_back = file_keep_backup(f.old.c_str(), f.target.c_str());
    } else {
      put_back = dos_rename(f.old.c_str(), f.target.c_str()) == 0 ? 1 : -1;
    }
    if (put_back != 1) {
      *said = "cannot put the old " + f.target + " back: " + dos_error_text();
      return -1;
    }
  }
  for (size_t i = 0; i < intent.files.size(); ++i)
    if (states[i].fresh_exists) dos_delete(intent.files[i].fresh.c_str());
  for (const IntentFile& f : intent.files) {
    if (directory_sync(f.target.c_str()) != 0) {
      *said = "cannot bring the old files back to the disk: " + std::string(dos_error_text());
      return -1;
    }
  }
  if (!close_intent(intent, intent_path, said)) return -1;
  *said = "undid an interrupted replacement of the pair " + pair_words(intent) + " (" + why +
          "): the old files are in place";
  return PAIR_UNDONE;
}

enum ReplayWay { FINISH_WHEN_WHOLE, UNDO_ALWAYS };

int replay(const Intent& intent, const std::string& intent_path, ReplayWay way,
           std::string* said) {
  std::vector<FileState> states(intent.files.size());
  bool whole = true;
  std::string why;
  for (size_t i = 0; i < intent.files.size(); ++i) {
    if (!look_at(intent.files[i], &states[i], said)) return -1;
    if (!states[i].fresh_whole && !states[i].target_new) {
      whole = false;
      if (why.empty())
        why = states[i].fresh_exists ? "the new " + intent.files[i].target + " is not whole"
                                     : "the new " + intent.files[i].target + " is missing";
    }
  }
  if (whole && way == FINISH_WHEN_WHOLE) return finish(intent, states, intent_path, said);
  return undo(intent, states, intent_path, why.empty() ? "a step failed" : why, said);
}

int replay_locked(const char* intent_path, std::string* said);

std::string failed_step(const SafeWrite& write, const char* doing) {
  return std::string(write.target) + ": " + doing + " failed: " + dos_error_text();
}

}  // namespace

int file_seal(const char* path, FileSeal* seal) {
  *seal = FileSeal{};
  const int handle = dos_open(path, DOS_READ);
  if (handle < 0) return -1;
  static uint8_t buffer[1 << 16];
  SealOfBytes read;
  int32_t got;
  while ((got = dos_read(handle, buffer, sizeof buffer)) > 0)
    seal_of_bytes_add(&read, buffer, static_cast<size_t>(got));
  dos_close(handle);
  if (got < 0) return -1;
  *seal = seal_of_bytes_end(read);
  return 1;
}

bool file_seals_equal(const FileSeal& a, const FileSeal& b) {
  return a.bytes == b.bytes && a.checksum == b.checksum;
}

std::string pair_side_path(const char* index_path, const char* extension) {
  const std::string path = index_path;
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == path.size())
    return path + "." + extension;
  // Each letter takes the case of the letter of the index's extension in
  // its place (the last one's for letters beyond a shorter extension).
  const std::string model = path.substr(dot + 1);
  std::string replaced = extension;
  for (size_t i = 0; i < replaced.size(); ++i) {
    const char letter = model[std::min(i, model.size() - 1)];
    const char c = replaced[i];
    if (letter >= 'A' && letter <= 'Z' && c >= 'a' && c <= 'z')
      replaced[i] = static_cast<char>(c - 'a' + 'A');
  }
  return path.substr(0, dot + 1) + replaced;
}

std::string pair_intent_path(const char* index_path) { return pair_side_path(index_path, "rpl"); }

int pair_replacement_begin(PairReplacement* replacement, const char* index_path,
                           const char* data_path, bool with_data, bool keep_backups,
                           std::string* failure) {
  replacement->with_data = with_data;
  replacement->keep_backups = keep_backups;
  replacement->index_seal = FileSeal{};
  replacement->data_seal = FileSeal{};
  if (safe_write_begin(&replacement->index, index_path, false) != 1) {
    *failure = std::string(index_path) + ": " + dos_error_text();
    return -1;
  }
  if (with_data && safe_write_begin(&replacement->data, data_path, false) != 1) {
    *failure = std::string(data_path) + ": " + dos_error_text();
    safe_write_abort(&replacement->index);
    return -1;
  }
  for (const SafeWrite* write : {&replacement->index, &replacement->data}) {
    if (write->direct) {
      *failure = std::string(write->target) + ": not a regular file; a database needs one";
      pair_replacement_abort(replacement);
      return -1;
    }
  }
  return 1;
}

int pair_replacement_prepare(PairReplacement* replacement, std::string* failure) {
  SafeWrite* writes[2] = {&replacement->index, replacement->with_data ? &replacement->data : nullptr};
  FileSeal* seals[2] = {&replacement->index_seal, &replacement->data_seal};
  for (int i = 0; i < 2; ++i) {
    if (writes[i] == nullptr) continue;
    if (safe_write_finish(writes[i]) != 1) {
      *failure = std::string(writes[i]->target) + ": " + writes[i]->step + " failed: " +
                 dos_error_text();
      pair_replacement_abort(replacement);
      return -1;
    }
    if (file_seal(writes[i]->temporary, seals[i]) != 1) {
      *failure = failed_step(*writes[i], "reading the new file back");
      pair_replacement_abort(replacement);
      return -1;
    }
  }
  return 1;
}

int pair_replacement_commit(PairReplacement* replacement, std::string* failure) {
  const std::string intent_path = pair_intent_path(replacement->index.target);
  Intent intent;
  SafeWrite* writes[2] = {replacement->with_data ? &replacement->data : nullptr,
                          &replacement->index};
  const FileSeal* seals[2] = {&replacement->data_seal, &replacement->index_seal};
  for (int i = 0; i < 2; ++i) {
    if (writes[i] == nullptr) continue;
    IntentFile f;
    f.role = writes[i] == &replacement->data ? "data" : "index";
    f.target = writes[i]->target;
    f.fresh = writes[i]->temporary;
    if (exists(f.target)) {
      // Kept in the case of the name it is added to: DLOAD.IDX.BAK, as a
      // DOS board names its files.
      char suffix[sizeof TRANSIENT_SUFFIX];
      board_name_suffix(f.target.c_str(),
                        replacement->keep_backups ? BACKUP_SUFFIX : TRANSIENT_SUFFIX, suffix,
                        sizeof suffix);
      f.old = f.target + suffix;
      f.old_kept = replacement->keep_backups;
    }
    f.seal = *seals[i];
    intent.files.push_back(f);
  }

  EndingSignalsHeld held;
  ending_signals_hold(&held);
  if (exists(intent_path)) {
    *failure = intent_path + " is there already: an earlier replacement of the pair was "
                             "interrupted (quorin check finishes it)";
    pair_replacement_abort(replacement);
    ending_signals_release(&held);
    return -1;
  }
  std::string why;
  FileLock intent_lock;
  if (!write_intent(intent, intent_path, &intent_lock, &why)) {
    *failure = intent_path + ": cannot be written: " + why;
    pair_replacement_abort(replacement);
    ending_signals_release(&held);
    return -1;
  }
  // From here the intent speaks for the change: whatever fails is undone
  // by it, here or by the next program that opens the pair.
  bool done = true;
  for (const IntentFile& f : intent.files) {
    if (!f.old.empty() && file_keep_backup(f.target.c_str(), f.old.c_str()) != 1) {
      *failure = f.target + ": keeping the old file as " + f.old + " failed: " + dos_error_text();
      done = false;
      break;
    }
  }
  for (int i = 0; done && i < 2; ++i) {
    if (writes[i] == nullptr) continue;
    if (safe_write_install(writes[i]) != 1) {
      *failure = failed_step(*writes[i], "rename");
      done = false;
    }
  }
  for (int i = 0; done && i < 2; ++i) {
    if (writes[i] != nullptr && directory_sync(writes[i]->target) != 0) {
      *failure = std::string(writes[i]->target) + ": syncing its directory failed: " +
                 dos_error_text();
      done = false;
    }
  }
  int result = 1;
  if (done) {
    std::string ignored;
    // A failure to remove the intent now leaves a change that recovery
    // finds complete and closes.
    close_intent(intent, intent_path, &ignored);
  } else {
    std::string said;
    if (replay(intent, intent_path, UNDO_ALWAYS, &said) == PAIR_UNDONE) {
      result = -1;
    } else {
      *failure += "; and the old pair could not be put back (" + said + "): " + intent_path +
                  " stays, and the next suite program to open the pair (quorin check) finishes "
                  "or undoes the change";
      result = -2;
    }
  }
  file_lock_release(&intent_lock);
  pair_replacement_abort(replacement);
  ending_signals_release(&held);
  return result;
}

void pair_replacement_abort(PairReplacement* replacement) {
  safe_write_abort(&replacement->index);
  safe_write_abort(&replacement->data);
}

int pair_intent_replay(const char* intent_path, std::string* said) {
  FileLock lock;
  char holder[128] = "";
  const int locked = file_lock_take(intent_path, LOCK_EXCLUSIVE, &lock, holder, sizeof holder);
  if (locked == 0) {
    *said = holder;
    return PAIR_IN_PROGRESS;
  }
  // A lock that cannot be had at all (a file system without locks) proves
  // nothing either way; the pair's own locks, which the caller holds, do.
  const int result = replay_locked(intent_path, said);
  file_lock_release(&lock);
  return result;
}

namespace {

int replay_locked(const char* intent_path, std::string* said) {
  std::string text;
  if (!read_whole(intent_path, &text)) {
    *said = std::string("cannot read ") + intent_path + ": " + dos_error_text();
    return -1;
  }
  Intent intent;
  if (!parse_intent(text, intent_path, &intent)) {
    if (dos_delete(intent_path) != 0) {
      *said = std::string("cannot remove the unfinished ") + intent_path + ": " + dos_error_text();
      return -1;
    }
    directory_sync(intent_path);
    *said = std::string("removed ") + intent_path +
            ", an intent file that was never completed; the pair was not touched";
    return PAIR_NOT_WHOLE_INTENT;
  }
  EndingSignalsHeld held;
  ending_signals_hold(&held);
  const int result = replay(intent, intent_path, FINISH_WHEN_WHOLE, said);
  ending_signals_release(&held);
  return result;
}

}  // namespace

// --- Fingerprints ------------------------------------------------------------

int pair_fingerprint_take(const char* index_path, const char* data_path, bool whole_index,
                          PairFingerprint* out) {
  *out = PairFingerprint{};
  out->whole_index = whole_index;
  const int index_known = file_identity(index_path, &out->index_identity);
  if (index_known < 0 || file_identity(data_path, &out->data_identity) < 0) return -1;
  if (index_known == 0) return 1;  // a missing index is told by its identity
  const int handle = dos_open(index_path, DOS_READ);
  if (handle < 0) return -1;
  const int32_t got = dos_read(handle, out->header, sizeof out->header);
  dos_close(handle);
  if (got < 0) return -1;
  if (whole_index) {
    FileSeal seal;
    if (file_seal(index_path, &seal) != 1) return -1;
    out->index_checksum = seal.checksum;
  }
  return 1;
}

bool pair_fingerprints_equal(const PairFingerprint& a, const PairFingerprint& b) {
  return file_identity_same(a.index_identity, b.index_identity) &&
         file_identity_same(a.data_identity, b.data_identity) &&
         std::memcmp(a.header, b.header, sizeof a.header) == 0 &&
         a.whole_index == b.whole_index && a.index_checksum == b.index_checksum;
}

std::string pair_path_directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string pair_path_base(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
