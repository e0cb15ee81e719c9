// The front of the index library: starting and stopping it with its block
// cache, creating, opening, flushing and closing index files, the registries
// that make handles and files checkable, and the diagnostic words.
#include <cstring>
#include <new>

#include "store/index/index_internal.h"

// Keeps index files open by counting their handles: each handle has its own cursor, while handles
// on one file name share one IndexFile with its header and cache attachment. Creating and opening
// follow the same path: find or make the file record, register a handle, attach and load the
// header, and raise open_count only at the end, so that give_up can undo a failure at an earlier
// step. Closing runs the other way: flush, drop the handle, then release the file, which detaches
// when the count reaches 0. All of this needs the pool from index_init, and index_terminate closes
// whatever is still open.
int16_t index_last_op = 0;
int16_t index_error = 0;
int16_t index_error_site = 0;

// A null pool is what marks the library as not started; initialised() tests nothing else.
IndexLibrary index_library = {nullptr, 0, 0, nullptr, nullptr};

namespace {

constexpr int16_t DEFAULT_BUFFERS = 5;
constexpr int16_t MIN_BUFFERS = 4;
constexpr int16_t DEFAULT_BLOCK_SIZE = 512;
// No smaller than HEADER_BYTES_USED (26), the part of block 0 that remember_synced_header copies.
constexpr int16_t MIN_BLOCK_SIZE = 26;

// Clears the words of an earlier failure. The start, buffer and changed-on-disk operations set
// only index_last_op instead, so after one of those succeeds the error words may still describe an
// older failure.
void begin(int16_t op) {
  index_last_op = op;
  index_error = IXE_NONE;
  index_error_site = 0;
}

void fail(int16_t error, int16_t site) {
  index_error = error;
  index_error_site = site;
}

// Compares addresses only and reads nothing through the argument, so it can be asked about a
// record that was already freed.
bool file_registered(const IndexFile* file) {
  for (const IndexFile* f = index_library.files; f != nullptr; f = f->link)
    if (f == file) return true;
  return false;
}

// The match is byte for byte on the path as its first opener gave it.
IndexFile* find_file(const char* path) {
  for (IndexFile* f = index_library.files; f != nullptr; f = f->link)
    if (std::strcmp(f->name, path) == 0) return f;
  return nullptr;
}

// Makes a registered record with no attachment and a count of 0. Until a create or open raises the
// count, give_up may free it again.
IndexFile* make_file(const char* path) {
  IndexFile* file = new (std::nothrow) IndexFile{};
  if (file == nullptr) return nullptr;
  const size_t length = std::strlen(path);
  file->name = new (std::nothrow) char[length + 1];
  if (file->name == nullptr) {
    delete file;
    return nullptr;
  }
  // The extra byte carries the terminating zero that find_file's strcmp relies on.
  std::memcpy(file->name, path, length + 1);
  file->open_count = 0;
  file->attachment = nullptr;
  file->read_only = false;
  file->link = index_library.files;
  index_library.files = file;
  return file;
}

void drop_file(IndexFile* file) {
  // Walks the addresses of the links rather than the records, so the head of the registry and a
  // record in the middle are unlinked by the same assignment.
  for (IndexFile** link = &index_library.files; *link != nullptr; link = &(*link)->link) {
    if (*link == file) {
      *link = file->link;
      delete[] file->name;
      delete file;
      return;
    }
  }
}

IndexFile* find_or_make_file(const char* path) {
  IndexFile* file = find_file(path);
  if (file == nullptr) file = make_file(path);
  if (file == nullptr) fail(IXE_NO_MEMORY, SITE_FILE_RECORD);
  return file;
}

// The handle is registered at once but not yet counted in the file's open_count, so a caller that
// fails later must undo it with give_up, not release_file.
IndexHandle* make_handle(IndexFile* file, KeyCompareFn compare, bool read_only) {
  IndexHandle* handle = new (std::nothrow) IndexHandle{};
  if (handle == nullptr) {
    fail(IXE_NO_MEMORY, SITE_HANDLE_MAKE);
    return nullptr;
  }
  handle->file = file;
  handle->compare = compare;
  // A new cursor stands before the first entry; LEAF_MARK and -1 are the values for standing on no
  // entry.
  handle->cursor = IndexCursor{IX_BEFORE_FIRST, LEAF_MARK, -1};
  handle->read_only = read_only;
  handle->link = index_library.handles;
  index_library.handles = handle;
  return handle;
}

// Unregisters and frees a handle; false when it was not registered.
bool drop_handle(IndexHandle* handle) {
  for (IndexHandle** link = &index_library.handles; *link != nullptr; link = &(*link)->link) {
    // The pointer is dereferenced only after it matched a registered handle, so an unknown one is
    // refused without being read.
    if (*link == handle) {
      *link = handle->link;
      delete handle;
      return true;
    }
  }
  return false;
}

// A failed create or open leaves neither the handle nor an unused file.
IndexHandle* give_up(IndexHandle* handle, IndexFile* file) {
  if (handle != nullptr) drop_handle(handle);
  // The count is above 0 when other handles use the file, and then the shared record must stay.
  if (file != nullptr && file->open_count == 0) drop_file(file);
  return nullptr;
}

bool initialised() { return index_library.pool != nullptr; }

// Takes the header now in block 0 (just read or written, so still cached)
// as the one this process last saw there. False when block 0 cannot be had.
bool remember_synced_header(IndexFile* file) {
  // The block stays pinned from here to the release below, so nothing may return between the two.
  uint8_t* block0 = cache_get(file->attachment, 0);
  if (block0 == nullptr) return false;
  std::memcpy(file->synced_bytes, block0, sizeof file->synced_bytes);
  file->synced = file->header;
  // A failed release also gives false, although both synced copies have been updated by then. No
  // error words are set here; the callers supply them.
  return cache_release(file->attachment, block0) == 1;
}

// Lowers a handle's file's open count after the handle is gone, detaching
// and freeing the file with its last handle. False when detaching failed.
bool release_file(IndexFile* file) {
  bool detached = true;
  // Works only for a handle that was counted. With two handles open, the first close takes the
  // count from 2 to 1 and leaves the attachment alone; the second takes it to 0 and detaches.
  if (--file->open_count <= 0) {
    if (file->attachment != nullptr && cache_detach(file->attachment) != 1) detached = false;
    file->attachment = nullptr;
    // The record goes even when detaching failed, so the caller must not touch the file after this
    // call.
    drop_file(file);
  }
  return detached;
}

}  // namespace

// Looks the handle up in the registry before reading its file pointer, then looks the file up as
// well, so neither is followed on the caller's word alone.
int16_t index_check_handle(IndexHandle* handle) {
  bool found = false;
  for (const IndexHandle* h = index_library.handles; h != nullptr; h = h->link) {
    if (h == handle) {
      found = true;
      break;
    }
  }
  if (!found) {
    fail(IXE_NOT_A_HANDLE, SITE_HANDLE_CHECK);
    return -1;
  }
  if (!file_registered(handle->file)) {
    fail(IXE_NOT_A_FILE, SITE_HANDLE_CHECK);
    return -1;
  }
  // Depends on index_last_op, so an operation that changes the index must set it before calling
  // here.
  if (handle->read_only && (index_last_op == OP_INSERT || index_last_op == OP_DELETE)) {
    fail(IXE_READ_ONLY, SITE_HANDLE_CHECK);
    return -1;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Library start and stop.

int16_t index_init(int16_t buffer_count, int16_t block_size) {
  index_last_op = OP_INIT;
  if (initialised()) {
    fail(IXE_ALREADY_INITIALISED, SITE_POOL);
    return -1;
  }
  if (buffer_count == 0) buffer_count = DEFAULT_BUFFERS;
  // A request for 2 buffers, or a negative one, becomes 4, while 0 has already become 5 above.
  if (buffer_count < MIN_BUFFERS) buffer_count = MIN_BUFFERS;
  if (block_size < MIN_BLOCK_SIZE) block_size = DEFAULT_BLOCK_SIZE;  // 0 included
  BlockPool* pool = cache_pool_create(block_size, buffer_count);
  if (pool == nullptr) {
    fail(IXE_NO_MEMORY, SITE_POOL);
    return -1;
  }
  // The library counts as started from here on, so a failed pool creation leaves it stopped and
  // index_init can be called again.
  index_library.pool = pool;
  index_library.block_size = block_size;
  index_library.buffer_count = buffer_count;
  return 1;
}

int16_t index_terminate() {
  begin(OP_TERMINATE);
  if (!initialised()) {
    fail(IXE_NOT_INITIALISED, SITE_TERMINATE);
    return -1;
  }
  // Each index_close clears the error words when it begins, so the first failure is set aside here
  // and put back at the end.
  int16_t kept_error = 0, kept_site = 0;
  while (index_library.handles != nullptr) {
    IndexHandle* handle = index_library.handles;
    if (index_close(handle) == 1) continue;
    if (kept_error == 0) {
      kept_error = index_error;
      kept_site = index_error_site;
    }
    // A handle whose close keeps failing would stay registered for ever:
    // give it up without its flush (the pool still writes back what it can).
    if (index_library.handles == handle) {
      IndexFile* file = handle->file;
      drop_handle(handle);
      // The handle may have been refused because its file is not registered, and such a file
      // pointer must not be followed.
      if (file_registered(file)) release_file(file);
    }
  }
  index_last_op = OP_TERMINATE;
  // The pool goes after the handles, because closing them flushes and detaches through it.
  if (cache_pool_destroy(index_library.pool) != 1 && kept_error == 0) {
    kept_error = IXE_ALREADY_INITIALISED;
    kept_site = SITE_POOL_DESTROY;
  }
  // Files left without handles (none should be) go with the pool.
  while (index_library.files != nullptr) drop_file(index_library.files);
  index_library.pool = nullptr;
  index_library.block_size = 0;
  index_library.buffer_count = 0;
  index_error = kept_error;
  index_error_site = kept_site;
  return kept_error == 0 ? 1 : -1;
}

int16_t index_block_size() {
  index_last_op = OP_BLOCK_SIZE;
  return index_library.block_size;
}

int16_t index_buffer_count() {
  index_last_op = OP_BUFFER_COUNT;
  return index_library.buffer_count;
}

int16_t index_add_buffers(int16_t n) {
  index_last_op = OP_ADD_BUFFERS;
  if (!initialised()) {
    fail(IXE_NOT_INITIALISED, SITE_POOL);
    return 0;
  }
  const int16_t added = n > 0 ? cache_add_buffers(index_library.pool, n) : 0;
  if (added < n) fail(IXE_NO_MEMORY, SITE_POOL);
  // Counts the buffers really gained, which may be fewer than asked for; index_remove_buffers
  // reckons its limit from this number.
  index_library.buffer_count = static_cast<int16_t>(index_library.buffer_count + added);
  return added;
}

int16_t index_remove_buffers(int16_t n) {
  index_last_op = OP_REMOVE_BUFFERS;
  if (!initialised()) {
    fail(IXE_NOT_INITIALISED, SITE_POOL);
    return 0;
  }
  // Removal never goes below the minimum: with 10 buffers and a request for 8, spare is 6, so at
  // most 6 go and 4 stay.
  const int spare = index_library.buffer_count - MIN_BUFFERS;
  if (n > spare) n = static_cast<int16_t>(spare);
  if (n <= 0) return 0;
  const int16_t removed = cache_remove_buffers(index_library.pool, n);
  if (removed > 0)
    index_library.buffer_count = static_cast<int16_t>(index_library.buffer_count - removed);
  return removed > 0 ? removed : 0;
}

// ---------------------------------------------------------------------------
// Files and handles.

IndexHandle* index_create(const char* path, KeyCompareFn compare, int16_t node_size) {
  begin(OP_CREATE);
  if (compare == nullptr) compare = default_key_compare;
  if (node_size == 0) node_size = DEFAULT_BLOCK_SIZE;
  // A request for 20, or a negative one, becomes 38; 0 has already become 512.
  if (node_size < MIN_NODE_SIZE) node_size = MIN_NODE_SIZE;
  const int16_t block_size = index_block_size();
  // index_block_size has just put its own code in index_last_op, so this operation's code is set
  // again.
  index_last_op = OP_CREATE;
  if (block_size < node_size) {
    fail(IXE_NODE_SIZE, SITE_HEADER_CREATE);
    return nullptr;
  }
  if (!initialised()) {
    fail(IXE_NOT_INITIALISED, SITE_CREATE);
    return nullptr;
  }
  if (path == nullptr) {
    fail(IXE_CREATE, SITE_CREATE);
    return nullptr;
  }
  IndexFile* file = find_or_make_file(path);
  if (file == nullptr) return nullptr;
  // Truncating a file that other handles have attached would pull the
  // blocks and the header copy out from under them.
  if (file->open_count > 0) {
    fail(IXE_CREATE, SITE_CREATE);
    return nullptr;
  }
  IndexHandle* handle = make_handle(file, compare, false);
  if (handle == nullptr) return give_up(nullptr, file);

  const int dos = dos_create(path);
  if (dos < 0) {
    fail(IXE_CREATE, SITE_CREATE);
    return give_up(handle, file);
  }
  uint8_t size_bytes[2];
  // The node size is the header field at offset 0, so the file already states its node size when
  // the cache attaches it. The rest of the header follows through header_create.
  store_u16(size_bytes, static_cast<uint16_t>(node_size));
  const int32_t written = dos_write(dos, size_bytes, 2);
  dos_close(dos);
  if (written != 2) {
    fail(IXE_PUT, SITE_CREATE);
    return give_up(handle, file);
  }
  file->attachment = cache_attach(path, index_library.pool);
  if (file->attachment == nullptr) {
    fail(IXE_ATTACH, SITE_ATTACH);
    return give_up(handle, file);
  }
  file->read_only = false;
  file->header = IndexHeader{};
  file->header.node_size = static_cast<uint16_t>(node_size);
  // Block 0 is written first and then remembered, so the new index starts with header equal to
  // synced and a flush without changes leaves block 0 alone.
  if (header_create(handle) != 1 || !remember_synced_header(file)) {
    // remember_synced_header sets no error words, so a failure there is reported as IXE_GET.
    const int16_t error = index_error != IXE_NONE ? index_error : int16_t{IXE_GET};
    cache_detach(file->attachment);
    file->attachment = nullptr;
    fail(error, SITE_HEADER_CREATE);
    return give_up(handle, file);
  }
  ++file->open_count;
  return handle;
}

namespace {

IndexHandle* open_index(const char* path, KeyCompareFn compare, bool read_only) {
  begin(OP_OPEN);
  if (compare == nullptr) compare = default_key_compare;
  if (!initialised()) {
    fail(IXE_NOT_INITIALISED, SITE_ATTACH);
    return nullptr;
  }
  if (path == nullptr) {
    fail(IXE_ATTACH, SITE_ATTACH);
    return nullptr;
  }
  IndexFile* file = find_or_make_file(path);
  if (file == nullptr) return nullptr;
  // A file attached for reading only cannot take the writes of a handle
  // that may change it.
  if (file->open_count > 0 && file->read_only && !read_only) {
    fail(IXE_READ_ONLY, SITE_ATTACH);
    return give_up(nullptr, file);
  }
  IndexHandle* handle = make_handle(file, compare, read_only);
  if (handle == nullptr) return give_up(nullptr, file);
  // Only the first handle attaches and reads the header. Later ones share the header in memory,
  // which may hold changes not yet written to block 0.
  if (file->open_count == 0) {
    file->attachment = read_only ? cache_attach_read_only(path, index_library.pool)
                                 : cache_attach(path, index_library.pool);
    if (file->attachment == nullptr) {
      fail(cache_error == CACHE_BLOCK_TOO_LARGE ? IXE_NODE_SIZE : IXE_ATTACH, SITE_ATTACH);
      return give_up(handle, file);
    }
    file->read_only = read_only;
    if (header_read(handle) != 1 || !remember_synced_header(file)) {
      // begin cleared the error, so IXE_NONE here means header_read set nothing and the failure
      // came from remembering the header.
      if (index_error == IXE_NONE) fail(IXE_GET, SITE_HEADER_READ);
      const int16_t error = index_error, site = index_error_site;
      cache_detach(file->attachment);
      file->attachment = nullptr;
      fail(error, site);
      return give_up(handle, file);
    }
  }
  ++file->open_count;
  return handle;
}

}  // namespace

IndexHandle* index_open(const char* path, KeyCompareFn compare) {
  return open_index(path, compare, false);
}

IndexHandle* index_open_read_only(const char* path, KeyCompareFn compare) {
  return open_index(path, compare, true);
}

int16_t index_flush(IndexHandle* handle) {
  begin(OP_FLUSH);
  if (index_check_handle(handle) != 1) return -1;
  IndexFile* file = handle->file;
  if (file->read_only) return 1;  // nothing can have changed
  int16_t error = 0, site = 0;
  // A failure here does not stop the header from being tried below; the first error is the one
  // reported.
  if (cache_flush(file->attachment) != 1) {
    error = IXE_FLUSH;
    site = SITE_FLUSH;
  }
  // Block 0 is written only when this process changed the header: one
  // that did not may be older than what another process wrote since.
  if (!(file->header == file->synced)) {
    if (header_write(handle) != 1) {
      if (error == 0) {
        error = index_error;
        site = index_error_site;
      }
    } else if (!remember_synced_header(file) && error == 0) {
      // The header was written but could not be read back as the synced copy, so the flush counts
      // as failed.
      error = IXE_GET;
      site = SITE_HEADER_WRITE;
    }
  }
  if (error != 0) {
    fail(error, site);
    return -1;
  }
  // Reached only when both the blocks and any changed header went through.
  cache_commit(file->attachment);
  return 1;
}

int16_t index_close(IndexHandle* handle) {
  begin(OP_CLOSE);
  if (index_check_handle(handle) != 1) return -1;
  const int16_t flushed = index_flush(handle);
  // index_flush left OP_FLUSH in index_last_op; the caller asked for a close, whether or not the
  // flush worked.
  index_last_op = OP_CLOSE;
  if (flushed != 1) return -1;
  // The file pointer is taken before drop_handle frees the handle that holds it.
  IndexFile* file = handle->file;
  drop_handle(handle);
  if (!release_file(file)) {
    fail(IXE_DETACH, SITE_DETACH);
    return -1;
  }
  return 1;
}

int index_file_handle(IndexHandle* handle) {
  if (index_check_handle(handle) != 1) return -1;
  return cache_file_handle(handle->file->attachment);
}

int16_t index_changed_on_disk(IndexHandle* handle) {
  index_last_op = OP_CHANGED_ON_DISK;
  if (index_check_handle(handle) != 1) return -1;
  const IndexFile* file = handle->file;
  // From the file itself: the cache holds what this process saw, which is
  // exactly what the question is not about.
  const int dos = cache_file_handle(file->attachment);
  uint8_t on_disk[sizeof file->synced_bytes];
  // The header starts at offset 0, and a read of fewer than 26 bytes is a failure, not a
  // difference.
  if (dos < 0 || dos_seek(dos, 0, DOS_SEEK_SET) != 0 ||
      dos_read(dos, on_disk, sizeof on_disk) != static_cast<int32_t>(sizeof on_disk)) {
    fail(IXE_GET, SITE_CHANGED_ON_DISK);
    return -1;
  }
  return std::memcmp(on_disk, file->synced_bytes, sizeof on_disk) != 0 ? 1 : 0;
}
