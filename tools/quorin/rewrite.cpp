/*
 * Helpers around a database rewrite: probing and locking the pair, fingerprinting it and naming
 * its backups, with no state kept between calls.
 */
#include "tools/quorin/rewrite.h"

#include <cstring>

#include "tools/quorin/progress.h"

bool database_lock(const BoardDatabase& files, BoardLock* lock) {
  for (const std::string* path : {&files.index_path, &files.data_path}) {
    const int handle = dos_open(path->c_str(), DOS_READ);
    if (handle < 0) {
      say("%s: cannot open: %s", path->c_str(), dos_error_text());
      return false;
    }
    // Closed before the next file is tried, so a failure on the second leaves no handle open.
    dos_close(handle);
  }
  return board_lock_to_write(files, lock);
}

int pair_fingerprint(const BoardDatabase& files, PairFingerprint* out) {
  return pair_fingerprint_take(files.index_path.c_str(), files.data_path.c_str(), true, out);
}

std::string backup_name(const std::string& path) {
  // Five bytes, as sizeof counts the terminator after ".bak".
  char suffix[sizeof BACKUP_SUFFIX];
  board_name_suffix(path.c_str(), BACKUP_SUFFIX, suffix, sizeof suffix);
  return path + suffix;
}
