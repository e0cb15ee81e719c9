/*
 * Gets an index and data file ready to be opened after a writer died midway. record_recover_pair
 * first looks, without a lock, for an intent file or a journal, and a caller that does not write
 * leaves at once when neither is there. Otherwise it works under exclusive locks, its own or the
 * caller's, and the order matters: the replacement is settled first, the journal is rolled back
 * only if that did not fail, and temporaries are deleted last. record_pair_leftovers supplies the
 * list of temporaries, both for deleting and for reporting.
 */
#include "store/record/recovery.h"

#include <algorithm>
#include <string>
#include <vector>

#include "store/record/journal.h"
#include "store/record/pair_replace.h"

namespace {

// Only a result of 1 counts as present; whatever else file_identity returns reads as absent.
bool exists(const std::string& path) {
  FileIdentity identity;
  return file_identity(path.c_str(), &identity) == 1;
}

// The names in one directory that only a writer of the pair makes.
struct LeftoverSearch {
  std::string directory;
  std::vector<std::string> prefixes;
  // Not owned: null until record_pair_leftovers points it at its result, which must happen before
  // the directory is listed.
  std::vector<std::string>* found;
};

bool note_leftover(const char* name, void* context) {
  auto* search = static_cast<LeftoverSearch*>(context);
  const std::string entry = name;
  for (const std::string& prefix : search->prefixes) {
    // Strictly longer, so something must follow the prefix: for dload.idx, "dload.idx.tmp-7" is
    // taken and a bare "dload.idx.tmp-" is not.
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0) {
      search->found->push_back(search->directory == "." ? entry
                                                        : search->directory + "/" + entry);
      break;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> record_pair_leftovers(const char* index_path, const char* data_path) {
  // The safe writes' temporaries of each file, of the backups they keep,
  // and of the intent file.
  const std::string intent = pair_intent_path(index_path);
  std::vector<LeftoverSearch> searches;
  for (const std::string& path : {std::string(index_path), std::string(data_path), intent}) {
    const std::string directory = pair_path_directory(path);
    // Files in one directory share one search, so that directory is listed once for all their
    // prefixes. Directories are compared as text.
    auto same = std::find_if(searches.begin(), searches.end(),
                             [&](const LeftoverSearch& s) { return s.directory == directory; });
    if (same == searches.end()) {
      searches.push_back({directory, {}, nullptr});
      // push_back may move the vector's storage, so the iterator is taken afresh.
      same = searches.end() - 1;
    }
    const std::string base = pair_path_base(path);
    same->prefixes.push_back(base + ".tmp-");
    if (path != intent) same->prefixes.push_back(base + ".bak.tmp-");
  }
  std::vector<std::string> found;
  for (LeftoverSearch& search : searches) {
    search.found = &found;
    directory_each_name(search.directory.c_str(), note_leftover, &search);
  }
  std::sort(found.begin(), found.end());
  // unique drops only neighbouring equals, so the sort must come first.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

int record_recover_pair(const char* index_path, const char* data_path, const char* program,
                        RecoveryUse use, RecordLocks* held, PairRecovery* report) {
  PairRecovery local;
  PairRecovery* out = report != nullptr ? report : &local;
  *out = PairRecovery{};
  const std::string intent = pair_intent_path(index_path);
  const std::string journal = pair_side_path(index_path, "jnl");
  const bool pending = exists(intent) || exists(journal);
  // A writer goes on even with nothing pending, since it still has temporaries to remove.
  if (!pending && use != RECOVER_TO_WRITE) {
    if (use == RECOVER_TO_CHECK) out->leftovers = record_pair_leftovers(index_path, data_path);
    return 1;
  }

  RecordLocks own;
  // Decides who unlocks: locks taken here are released before returning, the caller's stay held on
  // every path.
  const bool taking = held == nullptr;
  if (taking) {
    char holder[128] = "";
    const char* file = index_path;
    const int locked = record_lock_pair(&own, index_path, data_path, RECORD_READ_WRITE, holder,
                                        sizeof holder, &file);
    if (locked == 0) {
      // The holder may be a reader: either way the pair cannot be made
      // whole until it lets go.
      console_error_printf("%s: %s: in use by %s, and an interrupted change of the pair waits to "
                           "be finished; nothing was read or changed: run %s again when it has "
                           "finished\n",
                           program, file, holder, program);
      return 0;
    }
    if (locked < 0) {
      console_error_printf("%s: %s: an interrupted change of the pair is pending (%s), and it "
                           "cannot be finished here: %s cannot be locked for changing: %s; "
                           "nothing was read: run quorin check where the files may be written\n",
                           program, index_path, exists(intent) ? intent.c_str() : journal.c_str(),
                           file, dos_error_text());
      return 0;
    }
  }

  int result = 1;
  // Looked for again under the lock: a writer that held it may have
  // finished meanwhile.
  if (exists(intent)) {
    std::string said;
    const int replayed = pair_intent_replay(intent.c_str(), &said);
    // Tested ahead of the sign, so that this outcome returns 0, try again later, and not the -1 of
    // a failure. Here the text names who is at work, not what was done.
    if (replayed == PAIR_IN_PROGRESS) {
      console_error_printf("%s: %s: in use by %s, which is replacing the pair; nothing was read: "
                           "run %s again when it has finished\n",
                           program, index_path, said.c_str(), program);
      if (taking) record_unlock_pair(&own);
      return 0;
    }
    if (replayed < 0) {
      console_error_printf("%s: %s: an interrupted replacement of the pair cannot be finished or "
                           "undone: %s\n",
                           program, index_path, said.c_str());
      // No early return: the -1 skips the rollback and the deletions below, but a check still
      // lists the temporaries and the locks are still released.
      result = -1;
    } else {
      console_error_printf("%s: %s: %s\n", program, index_path, said.c_str());
      out->replacement_finished = replayed == PAIR_FINISHED;
      out->replacement_undone = replayed == PAIR_UNDONE;
    }
  }
  if (result == 1) {
    std::string said;
    // Called even if no journal was seen above; a result of 0 passes without a message.
    const int rolled = journal_recover(index_path, data_path, &said);
    // The journal's own words name the pair.
    if (rolled < 0) {
      console_error_printf("%s: %s\n", program, said.c_str());
      result = -1;
    } else if (rolled == 1) {
      console_error_printf("%s: %s\n", program, said.c_str());
      out->journal_rolled_back = true;
    }
  }
  // Only under locks that really hold both files: a pair that does not
  // exist yet is "locked" without a lock, and another writer may be making
  // it right now.
  const bool both_held = held != nullptr && file_lock_held(&held->index) &&
                         file_lock_held(&held->data);
  if (result == 1 && use == RECOVER_TO_WRITE && both_held) {
    for (const std::string& leftover : record_pair_leftovers(index_path, data_path))
      if (dos_delete(leftover.c_str()) == 0) ++out->leftovers_removed;
    if (out->leftovers_removed > 0) {
      directory_sync(index_path);
      console_error_printf("%s: %s: removed %d temporary file%s that an interrupted run left "
                           "beside the pair\n",
                           program, index_path, out->leftovers_removed,
                           out->leftovers_removed == 1 ? "" : "s");
    }
  }
  // Listed before the unlock, and after a failed recovery too; the returns of 0 above leave the
  // list empty.
  if (use == RECOVER_TO_CHECK) out->leftovers = record_pair_leftovers(index_path, data_path);
  if (taking) record_unlock_pair(&own);
  return result;
}
