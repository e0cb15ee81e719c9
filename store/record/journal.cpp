#include "store/record/journal.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Header: magic, the index's and the data file's old lengths, device and
// inode of each, a checksum of what precedes it.
constexpr uint8_t MAGIC[8] = {'Q', 'R', 'N', 'J', 'R', 'N', 'L', '1'};
constexpr uint32_t HEADER_BYTES = 8 + 8 * 2 + 16 * 2 + 4;
// Image: which file (1 byte), offset (8), count (4), the old bytes, then a
// checksum of all of it.
constexpr uint32_t IMAGE_HEAD_BYTES = 1 + 8 + 4;
constexpr uint32_t CHECKSUM_BYTES = 4;
// Old bytes are read in pieces of this size.
constexpr uint32_t READ_PIECE = 64 * 1024;

const char* const FILE_WORDS[2] = {"index", "data file"};

uint32_t crc_table[256];
bool crc_ready = false;

// CRC-32 (the polynomial of zip and PNG), so that a torn or stale image
// never passes for a written one.
uint32_t checksum(const uint8_t* bytes, size_t count, uint32_t crc = 0) {
  if (!crc_ready) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      crc_table[n] = c;
    }
    crc_ready = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) crc = crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void store_u64(uint8_t* p, uint64_t v) {
  store_u32(p, static_cast<uint32_t>(v));
  store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t load_u64(const uint8_t* p) {
  return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

bool read_exactly(int handle, void* buffer, uint32_t count) {
  return dos_read(handle, buffer, count) == static_cast<int32_t>(count);
}

bool write_exactly(int handle, const void* buffer, uint32_t count) {
  return dos_write(handle, buffer, count) == static_cast<int32_t>(count);
}

int refuse(RecordJournal* journal, const std::string& what) {
  journal->refusal = what;
  const char* why = dos_error_text();
  if (why[0] != '\0') journal->refusal += std::string(": ") + why;
  return -1;
}

// The parts of [start, end) not yet in `saved`, in order.
std::vector<std::pair<int64_t, int64_t>> unsaved_parts(const std::map<int64_t, int64_t>& saved,
                                                       int64_t start, int64_t end) {
  std::vector<std::pair<int64_t, int64_t>> parts;
  auto it = saved.upper_bound(start);
  if (it != saved.begin()) {
    auto before = std::prev(it);
    if (before->second > start) start = before->second;
  }
  while (start < end) {
    if (it == saved.end() || it->first >= end) {
      parts.emplace_back(start, end);
      break;
    }
    if (it->first > start) parts.emplace_back(start, it->first);
    if (it->second > start) start = it->second;
    ++it;
  }
  return parts;
}

void mark_saved(std::map<int64_t, int64_t>* saved, int64_t start, int64_t end) {
  auto it = saved->upper_bound(start);
  if (it != saved->begin()) {
    auto before = std::prev(it);
    if (before->second >= start) {
      start = before->first;
      if (before->second > end) end = before->second;
      it = saved->erase(before);
    }
  }
  while (it != saved->end() && it->first <= end) {
    if (it->second > end) end = it->second;
    it = saved->erase(it);
  }
  (*saved)[start] = end;
}

int file_of(const RecordJournal* journal, int handle) {
  if (handle == journal->handles[JOURNAL_INDEX]) return JOURNAL_INDEX;
  if (handle == journal->handles[JOURNAL_DATA]) return JOURNAL_DATA;
  return -1;
}

// Every write of a guarded handle comes here first.
const char* guard_write(void* context, int handle, int64_t offset, uint32_t count) {
  auto* journal = static_cast<RecordJournal*>(context);
  const int file = file_of(journal, handle);
  if (file < 0) return nullptr;
  if (!journal->active) {
    journal->refusal = std::string("the ") + FILE_WORDS[file] +
                       " is written only inside a journaled change";
    return journal->refusal.c_str();
  }
  if (journal_save(journal, static_cast<JournalFile>(file), offset, count) != 1 ||
      journal_sync(journal) != 1)
    return journal->refusal.c_str();
  return nullptr;
}

void build_header(const RecordJournal& journal, const FileIdentity identity[2], uint8_t* out) {
  std::memcpy(out, MAGIC, sizeof MAGIC);
  uint8_t* p = out + sizeof MAGIC;
  for (int f = 0; f < 2; ++f) {
    store_u64(p, static_cast<uint64_t>(journal.old_length[f]));
    p += 8;
  }
  for (int f = 0; f < 2; ++f) {
    store_u64(p, identity[f].device);
    store_u64(p + 8, identity[f].inode);
    p += 16;
  }
  store_u32(p, checksum(out, static_cast<size_t>(p - out)));
}

// Makes the journal file with its header; the images follow.
int start_journal_file(RecordJournal* journal) {
  FileIdentity identity[2];
  for (int f = 0; f < 2; ++f)
    if (file_identity_of_handle(journal->handles[f], &identity[f]) != 1)
      return refuse(journal, std::string("cannot tell which file the ") + FILE_WORDS[f] + " is");
  const int handle = dos_create_like(journal->path.c_str(), journal->index_path.c_str());
  if (handle < 0) return refuse(journal, journal->path + " cannot be made");
  journal->journal_handle = handle;
  journal->started = true;
  uint8_t header[HEADER_BYTES];
  build_header(*journal, identity, header);
  journal->pending.insert(journal->pending.begin(), header, header + HEADER_BYTES);
  return 1;
}

void end_change(RecordJournal* journal) {
  journal->active = false;
  journal->explicit_change = false;
  journal->started = false;
  journal->pending.clear();
  journal->journal_bytes = 0;
  journal->saved[0].clear();
  journal->saved[1].clear();
}

// --- Reading a journal back ----------------------------------------------------

struct JournalImage {
  int file;
  int64_t offset;
  uint32_t count;
  int64_t at;  // where its old bytes are in the journal
};

struct JournalContents {
  bool header_whole = false;
  int64_t old_length[2] = {-1, -1};
  uint64_t device[2] = {0, 0}, inode[2] = {0, 0};
  std::vector<JournalImage> images;
  int64_t bytes_back = 0;
};

// Reads the journal at `handle` up to its first image that does not check.
// False only when it cannot be read at all.
bool read_journal(int handle, JournalContents* contents) {
  const int32_t size = dos_seek(handle, 0, DOS_SEEK_END);
  if (size < 0 || dos_seek(handle, 0, DOS_SEEK_SET) != 0) return false;
  uint8_t header[HEADER_BYTES];
  if (size < static_cast<int32_t>(HEADER_BYTES)) return true;  // torn before its header was whole
  if (!read_exactly(handle, header, HEADER_BYTES)) return false;
  if (std::memcmp(header, MAGIC, sizeof MAGIC) != 0 ||
      load_u32(header + HEADER_BYTES - CHECKSUM_BYTES) !=
          checksum(header, HEADER_BYTES - CHECKSUM_BYTES))
    return true;
  contents->header_whole = true;
  const uint8_t* p = header + sizeof MAGIC;
  for (int f = 0; f < 2; ++f, p += 8) contents->old_length[f] = static_cast<int64_t>(load_u64(p));
  for (int f = 0; f < 2; ++f, p += 16) {
    contents->device[f] = load_u64(p);
    contents->inode[f] = load_u64(p + 8);
  }
  int64_t at = HEADER_BYTES;
  std::vector<uint8_t> piece(READ_PIECE);
  while (at + IMAGE_HEAD_BYTES + CHECKSUM_BYTES <= size) {
    uint8_t head[IMAGE_HEAD_BYTES];
    if (dos_seek(handle, static_cast<int32_t>(at), DOS_SEEK_SET) < 0 ||
        !read_exactly(handle, head, IMAGE_HEAD_BYTES))
      return false;
    JournalImage image{head[0], static_cast<int64_t>(load_u64(head + 1)), load_u32(head + 9),
                       at + IMAGE_HEAD_BYTES};
    if (image.file > 1 || image.offset < 0 ||
        image.count > static_cast<uint64_t>(size - image.at - CHECKSUM_BYTES))
      break;
    uint32_t crc = checksum(head, IMAGE_HEAD_BYTES);
    for (uint32_t done = 0; done < image.count;) {
      const uint32_t part = image.count - done < READ_PIECE ? image.count - done : READ_PIECE;
      if (!read_exactly(handle, piece.data(), part)) return false;
      crc = checksum(piece.data(), part, crc);
      done += part;
    }
    uint8_t stored[CHECKSUM_BYTES];
    if (!read_exactly(handle, stored, CHECKSUM_BYTES)) return false;
    if (load_u32(stored) != crc) break;
    contents->images.push_back(image);
    contents->bytes_back += image.count;
    at = image.at + image.count + CHECKSUM_BYTES;
  }
  return true;
}

// Puts the old bytes back into the pair and cuts both files to their old
// lengths, then brings them to the disk. An empty string when done, else
// what failed.
std::string restore_pair(int journal_handle, const JournalContents& contents,
                         const char* const paths[2]) {
  int handles[2] = {-1, -1};
  std::string failure;
  for (int f = 0; f < 2 && failure.empty(); ++f) {
    FileIdentity identity;
    if (file_identity(paths[f], &identity) != 1) {
      failure = std::string(paths[f]) + " is not there: " + dos_error_text();
    } else if (identity.device != contents.device[f] || identity.inode != contents.inode[f]) {
      failure = std::string(paths[f]) +
                " is not the file the journal was written for (the pair was replaced since); "
                "nothing was put back";
    } else if ((handles[f] = dos_open(paths[f], DOS_READ_WRITE)) < 0) {
      failure = std::string(paths[f]) + " cannot be opened for writing: " + dos_error_text();
    }
  }
  std::vector<uint8_t> piece(READ_PIECE);
  for (size_t i = 0; i < contents.images.size() && failure.empty(); ++i) {
    const JournalImage& image = contents.images[i];
    for (uint32_t done = 0; done < image.count && failure.empty();) {
      const uint32_t part = image.count - done < READ_PIECE ? image.count - done : READ_PIECE;
      const int h = handles[image.file];
      if (dos_seek(journal_handle, static_cast<int32_t>(image.at + done), DOS_SEEK_SET) < 0 ||
          !read_exactly(journal_handle, piece.data(), part)) {
        failure = std::string("the journal cannot be read: ") + dos_error_text();
      } else if (dos_seek(h, static_cast<int32_t>(image.offset + done), DOS_SEEK_SET) < 0 ||
                 !write_exactly(h, piece.data(), part)) {
        failure = std::string(paths[image.file]) + " cannot be written: " + dos_error_text();
      }
      done += part;
    }
  }
  for (int f = 0; f < 2 && failure.empty(); ++f) {
    if (dos_set_length(handles[f], static_cast<int32_t>(contents.old_length[f])) != 0 ||
        dos_commit(handles[f]) != 0)
      failure = std::string(paths[f]) + " cannot be put back to its length: " + dos_error_text();
  }
  for (int f = 0; f < 2; ++f)
    if (handles[f] >= 0) dos_close(handles[f]);
  return failure;
}

// The rollback of the journal at `journal_path`, shared by a change that
// is given up and by the recovery after a crash. An empty string when the
// pair is back as it was and the journal gone.
std::string roll_back(const std::string& journal_path, const char* index_path,
                      const char* data_path, JournalContents* contents) {
  const int handle = dos_open(journal_path.c_str(), DOS_READ);
  if (handle < 0) return journal_path + " cannot be read: " + dos_error_text();
  std::string failure;
  if (!read_journal(handle, contents)) {
    failure = journal_path + " cannot be read: " + dos_error_text();
  } else if (contents->header_whole) {
    const char* const paths[2] = {index_path, data_path};
    failure = restore_pair(handle, *contents, paths);
  }
  // A journal whose header is torn was made before anything was written:
  // the pair is as the change found it, and the journal only goes.
  dos_close(handle);
  if (failure.empty() &&
      (dos_delete(journal_path.c_str()) != 0 || dos_commit_directory(journal_path.c_str()) != 0))
    failure = journal_path + " cannot be removed: " + dos_error_text();
  return failure;
}

}  // namespace

std::string journal_path_for(const char* index_path) {
  std::string path = index_path;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == path.size())
    return path + (dot + 1 == path.size() ? "jnl" : ".jnl");
  const std::string extension = path.substr(dot + 1);
  const char letters[3] = {'j', 'n', 'l'};
  std::string replaced;
  for (size_t i = 0; i < 3; ++i) {
    // Each letter takes the case of the extension's letter in its place
    // (its last letter past the end).
    const char model = extension[i < extension.size() ? i : extension.size() - 1];
    const bool upper = model >= 'A' && model <= 'Z';
    replaced.push_back(upper ? static_cast<char>(letters[i] - 'a' + 'A') : letters[i]);
  }
  return path.substr(0, dot + 1) + replaced;
}

void journal_attach(RecordJournal* journal, const char* index_path, const char* data_path,
                    int index_handle, int data_handle) {
  journal->index_path = index_path;
  journal->data_path = data_path;
  journal->path = journal_path_for(index_path);
  journal->handles[JOURNAL_INDEX] = index_handle;
  journal->handles[JOURNAL_DATA] = data_handle;
  dos_guard_writes(index_handle, guard_write, journal);
  dos_guard_writes(data_handle, guard_write, journal);
}

void journal_detach(RecordJournal* journal) {
  for (int f = 0; f < 2; ++f) {
    if (journal->handles[f] >= 0) dos_guard_writes(journal->handles[f], nullptr, nullptr);
    journal->handles[f] = -1;
  }
}

int journal_begin(RecordJournal* journal) {
  end_change(journal);
  journal->refusal.clear();
  for (int f = 0; f < 2; ++f) {
    FileIdentity identity;
    if (file_identity_of_handle(journal->handles[f], &identity) != 1)
      return refuse(journal, std::string("the length of the ") + FILE_WORDS[f] +
                                 " cannot be learnt");
    journal->old_length[f] = identity.size;
  }
  journal->active = true;
  return 1;
}

int journal_save(RecordJournal* journal, JournalFile file, int64_t offset, uint32_t count) {
  const int64_t old_end = journal->old_length[file];
  const int64_t end = offset + count < old_end ? offset + count : old_end;
  if (!journal->active || offset >= end) return 1;
  const int handle = journal->handles[file];
  const int32_t kept_position = dos_seek(handle, 0, DOS_SEEK_CUR);
  if (kept_position < 0) return refuse(journal, "the journal cannot read what is overwritten");
  for (const auto& [start, stop] : unsaved_parts(journal->saved[file], offset, end)) {
    const uint32_t length = static_cast<uint32_t>(stop - start);
    const size_t at = journal->pending.size();
    journal->pending.resize(at + IMAGE_HEAD_BYTES + length + CHECKSUM_BYTES);
    uint8_t* image = journal->pending.data() + at;
    image[0] = static_cast<uint8_t>(file);
    store_u64(image + 1, static_cast<uint64_t>(start));
    store_u32(image + 9, length);
    if (dos_seek(handle, static_cast<int32_t>(start), DOS_SEEK_SET) < 0 ||
        !read_exactly(handle, image + IMAGE_HEAD_BYTES, length)) {
      journal->pending.resize(at);
      dos_seek(handle, kept_position, DOS_SEEK_SET);
      return refuse(journal, std::string("the ") + FILE_WORDS[file] +
                                 "'s bytes to be overwritten cannot be read");
    }
    store_u32(image + IMAGE_HEAD_BYTES + length, checksum(image, IMAGE_HEAD_BYTES + length));
    mark_saved(&journal->saved[file], start, stop);
  }
  dos_seek(handle, kept_position, DOS_SEEK_SET);
  return 1;
}

int journal_sync(RecordJournal* journal) {
  if (!journal->active) return 1;
  // Even a change that only appends needs the journal: the old lengths are
  // what a rollback cuts the files back to.
  if (!journal->started && start_journal_file(journal) != 1) return -1;
  if (journal->pending.empty()) return 1;
  const int handle = journal->journal_handle;
  if (dos_seek(handle, static_cast<int32_t>(journal->journal_bytes), DOS_SEEK_SET) < 0 ||
      !write_exactly(handle, journal->pending.data(), static_cast<uint32_t>(journal->pending.size())))
    return refuse(journal, journal->path + " cannot be written");
  if (dos_commit(handle) != 0) return refuse(journal, journal->path + " cannot be synced");
  // Once: the journal's name must outlive a machine stop before anything
  // it guards is overwritten.
  if (!journal->directory_synced) {
    if (dos_commit_directory(journal->path.c_str()) != 0)
      return refuse(journal, journal->path + "'s folder cannot be synced");
    journal->directory_synced = true;
  }
  journal->journal_bytes += static_cast<int64_t>(journal->pending.size());
  journal->pending.clear();
  return 1;
}

int journal_commit(RecordJournal* journal) {
  if (!journal->active) return 1;
  if (!journal->started) {
    end_change(journal);  // nothing was written
    return 1;
  }
  for (int f = 0; f < 2; ++f)
    if (dos_commit(journal->handles[f]) != 0)
      return refuse(journal, std::string("the ") + FILE_WORDS[f] + " cannot be synced");
  if (dos_close(journal->journal_handle) != 0) {
    journal->journal_handle = -1;
    return refuse(journal, journal->path + " cannot be closed");
  }
  journal->journal_handle = -1;
  if (dos_delete(journal->path.c_str()) != 0) return refuse(journal, journal->path + " cannot be removed");
  end_change(journal);
  journal->directory_synced = false;
  // The change is done once the journal is gone; a failed sync of the
  // folder only leaves the removal to the disk's own time.
  dos_commit_directory(journal->path.c_str());
  return 1;
}

int journal_rollback(RecordJournal* journal) {
  if (!journal->active) return 1;
  const bool started = journal->started;
  if (journal->journal_handle >= 0) dos_close(journal->journal_handle);
  journal->journal_handle = -1;
  end_change(journal);
  journal->directory_synced = false;
  if (!started) return 1;
  JournalContents contents;
  const std::string failure =
      roll_back(journal->path, journal->index_path.c_str(), journal->data_path.c_str(), &contents);
  if (!failure.empty()) {
    journal->refusal = failure;
    return -1;
  }
  return 1;
}

int journal_recover(const char* index_path, const char* data_path, std::string* said) {
  const std::string path = journal_path_for(index_path);
  FileIdentity identity;
  const int there = file_identity(path.c_str(), &identity);
  if (there == 0) return 0;
  if (there < 0) {
    *said = path + ": cannot be looked at: " + dos_error_text();
    return -1;
  }
  JournalContents contents;
  const std::string failure = roll_back(path, index_path, data_path, &contents);
  if (!failure.empty()) {
    *said = failure;
    return -1;
  }
  if (!contents.header_whole) {
    *said = std::string(index_path) + " and " + data_path +
            ": an unfinished change had written nothing; its journal " + path + " was removed";
    return 1;
  }
  *said = std::string(index_path) + " and " + data_path +
          ": an unfinished change was rolled back (" + std::to_string(contents.bytes_back) +
          " bytes put back, " + std::to_string(contents.old_length[JOURNAL_INDEX]) + " and " +
          std::to_string(contents.old_length[JOURNAL_DATA]) + " bytes long again)";
  return 1;
}
