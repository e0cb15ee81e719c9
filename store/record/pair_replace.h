// Replacing a pair (an index and its data file, or the index alone) by new
// files as one change, so that a crash at any moment leaves either the old
// pair or the new one, byte for byte, once the next suite program has
// looked (record_recover_pair, recovery.h). Every writer that rebuilds a
// pair goes through here: import, compact, repair and sample.
//
// The order, and why each crash point is safe:
//   1. The new files are written under temporary names beside the old ones
//      (TARGET.tmp-XXXXXXXX), synced, and sealed: their lengths and
//      checksums are read back.                     Crash: the old pair is
//      untouched; the temporaries are leftovers that the next writer of
//      the pair removes.
//   2. The intent file (dload.idx -> dload.rpl) is written under a
//      temporary name, synced and renamed into place, so that it appears
//      whole or not at all; it names both targets, both new files with
//      their seals, and the second names the old files keep. It ends with
//      a checksum of itself, so a damaged one is told from a whole one.
//                                                   Crash: recovery finds
//      both new files whole and finishes.
//   3. Each old file gets its second name: TARGET.bak when backups are
//      kept, else TARGET.tmp-replaced for the length of the change.
//   4. The data file's new file is renamed over it, then the index's.
//      Crash after 3 or within 4: the intent tells which new files are in
//      place (by their seals) and which wait; recovery renames the rest.
//   5. The directory is synced, the transient second names removed, the
//      intent removed and the directory synced again. Crash within 5:
//      both new files are in place; recovery removes what is left.
// Recovery undoes the change instead when a new file is not whole (no
// crash does that, a damaged disk may), putting the old files back from
// their second names. The ending signals are held from step 2 to the end.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "store/index/index_format.h"

// What a new file was when it was sealed: its length and a checksum of
// its bytes.
struct FileSeal {
  int64_t bytes = -1;
  uint64_t checksum = 0;
};
// Reads the file at `path` whole. 1, or -1 (dos_error_text says why).
int file_seal(const char* path, FileSeal* seal);
bool file_seals_equal(const FileSeal& a, const FileSeal& b);

// The seal of bytes taken piece by piece, as a writer hands them to a new
// file: equal to the file's own seal when the file holds exactly those
// bytes, so that the seal's reading of the file is also the proof that
// every byte written is there.
struct SealOfBytes {
  uint64_t hash = 14695981039346656037ull;
  uint8_t tail[8] = {};
  size_t tail_used = 0;
  int64_t bytes = 0;
};
void seal_of_bytes_add(SealOfBytes* seal, const void* bytes, size_t count);
FileSeal seal_of_bytes_end(const SealOfBytes& seal);

// The intent file of the pair whose index is `index_path`: the index's
// name with its extension replaced by "rpl" in the letter case of that
// extension (dload.idx -> dload.rpl, DLOAD.IDX -> DLOAD.RPL), or with
// ".rpl" added where the name has no extension.
std::string pair_intent_path(const char* index_path);
// The directory part of `path` ("." for a bare name) and its last part: the
// names recovery and the intent file go by.
std::string pair_path_directory(const std::string& path);
std::string pair_path_base(const std::string& path);
// The same for another file kept beside the pair: `extension` (lower case)
// in place of the index's, in its letter case.
std::string pair_side_path(const char* index_path, const char* extension);

// One replacement. The new files are made by whoever opens them by name
// (the index library, the record manager) at `index.temporary` and, with
// the data file, `data.temporary`.
struct PairReplacement {
  SafeWrite index;
  SafeWrite data;
  bool with_data = false;     // false: the index alone is replaced
  bool keep_backups = false;  // the old files stay as TARGET.bak
  FileSeal index_seal;        // set by pair_replacement_prepare
  FileSeal data_seal;
};

// Creates the temporary files beside the targets (which need not exist,
// but must be regular files where they do). 1, or -1 with nothing created
// and `failure` naming the file and why.
int pair_replacement_begin(PairReplacement* replacement, const char* index_path,
                           const char* data_path, bool with_data, bool keep_backups,
                           std::string* failure);
// Step 1's end, once the new files are written and closed by their
// writers: brings them to the disk and seals them. Between this and
// pair_replacement_commit a caller compares what it read of the old pair
// with what is there now. 1, or -1 with the temporaries removed and
// `failure` saying what failed.
int pair_replacement_prepare(PairReplacement* replacement, std::string* failure);
// Steps 2 to 5. Returns 1 with the new pair in place; -1 with the old
// pair in place, the temporaries removed and `failure` saying what failed;
// -2 when the old pair could not be put back either: the intent file is
// left for the next suite program to finish or undo, and `failure` says so.
// REQUIRES: pair_replacement_prepare gave 1.
int pair_replacement_commit(PairReplacement* replacement, std::string* failure);
// Removes the temporary files; the old ones are untouched.
void pair_replacement_abort(PairReplacement* replacement);

// What another program's change to a pair would alter, as far as a writer
// can see it without reading the data file again: both files' lengths,
// inodes, and modification and change times (to the nanosecond the file
// system keeps, which advances with the kernel's clock tick, a few
// milliseconds), the index header's bytes and, with `whole_index`, a
// checksum of the whole index. The host takes no locks; this is how a
// program finds out that it wrote meanwhile. A record rewritten in place in
// the data file with its length kept, within the same clock tick as the
// write before it, leaves all of these as they were.
struct PairFingerprint {
  FileIdentity index_identity{};
  FileIdentity data_identity{};
  uint8_t header[HEADER_BYTES_USED] = {};
  bool whole_index = false;
  uint64_t index_checksum = 0;
};
// A file that does not exist is part of the fingerprint too. 1, or -1 when
// a file cannot be read (dos_error_text).
int pair_fingerprint_take(const char* index_path, const char* data_path, bool whole_index,
                          PairFingerprint* out);
bool pair_fingerprints_equal(const PairFingerprint& a, const PairFingerprint& b);

// What recovery does with the intent file at `intent_path` (the caller
// holds the pair's exclusive locks): finishes the replacement when every
// new file is whole (in place or waiting under its temporary name), else
// undoes it from the old files' second names. An intent that is not whole
// (its checksum does not match) was never acted on, since it is complete
// before the first rename: it is removed and the pair left as it is.
// PAIR_FINISHED, PAIR_UNDONE, or PAIR_NOT_WHOLE_INTENT with `said` telling
// what was done in words; PAIR_IN_PROGRESS, with nothing done and `said`
// naming the holder, when the replacement's own program is still at work
// (it holds the intent's lock); -1 when the pair cannot be made whole,
// with `said` telling why (nothing more was changed than what `said`
// names).
enum PairIntentOutcome {
  PAIR_IN_PROGRESS = 0,
  PAIR_FINISHED = 1,
  PAIR_UNDONE = 2,
  PAIR_NOT_WHOLE_INTENT = 3,
};
int pair_intent_replay(const char* intent_path, std::string* said);
