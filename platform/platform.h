// The stand-in for the PC underneath the suite: DOS file and console
// services, BIOS video, the equipment word, text video memory, I/O ports and
// the clock. Everything that leaves the process goes through here; above this
// header the code is the DOS program, below it is POSIX and the terminal.
//
// Each service keeps its DOS or BIOS meaning. The seams that tests use (file
// faults, scripted keys and lines, the adapter's choice) are in
// platform_testing.h, which no program includes.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Little-endian bytes and fixed text slots.
//
// Every on-disk integer is read and written through these, never by laying a
// struct over a buffer, so nothing depends on alignment or host byte order.

inline uint16_t load_u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t load_s16(const uint8_t* p) { return static_cast<int16_t>(load_u16(p)); }
inline uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t load_s32(const uint8_t* p) { return static_cast<int32_t>(load_u32(p)); }
inline void store_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Length of the text in a slot of `size` bytes: stops at the terminator or at
// the end of the slot, whichever comes first.
size_t slot_length(const uint8_t* slot, size_t size);
// Copies `text` into a slot of `size` bytes: at most size - 1 characters, and
// always a terminator. Bytes after the terminator are left as they were.
// REQUIRES: size >= 1.
void slot_copy(uint8_t* slot, size_t size, const char* text);

// ---------------------------------------------------------------------------
// DOS file services. A handle is a small non-negative integer; -1 is failure.

enum DosAccess { DOS_READ = 0, DOS_WRITE = 1, DOS_READ_WRITE = 2 };
enum DosSeekFrom { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };

// Opens an existing regular file (function 3Dh). Returns a handle or -1.
// Nothing else is opened: a directory, FIFO, socket or device is refused
// with "not a regular file" in dos_error_text, and the open never waits
// (a FIFO without a writer cannot hold the program up).
int dos_open(const char* path, DosAccess access);
// Creates a file or truncates an existing one, for reading and writing
// (function 3Ch), mode 0666 less the umask. Returns a handle or -1.
// An existing path must be a regular file, or an output that is written in
// place: a character device (/dev/null, /dev/full, a terminal) or this
// process's own standard output or error (/dev/stdout, even when that is a
// pipe). A directory, FIFO or socket is refused with "not a regular file",
// before anything is truncated and without waiting.
int dos_create(const char* path);
// As dos_create, for a file that will replace `model`: it gets the model's
// permissions (the usual ones when the model does not exist) and is never
// readable by more users than that while it is written. Counted as a create.
// An existing `path` must be a regular file.
int dos_create_like(const char* path, const char* model);
// True when both paths name one existing file (the same file by any name).
bool dos_same_file(const char* path_a, const char* path_b);
// Moves the file pointer (function 42h). Returns the new offset or -1.
int32_t dos_seek(int handle, int32_t offset, DosSeekFrom from);
// Reads or writes up to `count` bytes (functions 3Fh, 40h). Returns the
// number transferred, which may be short as DOS returns it, or -1. A short
// write leaves its reason in dos_error_text (a full disk, a file-size
// limit), as a failed one does.
int32_t dos_read(int handle, void* buffer, uint32_t count);
int32_t dos_write(int handle, const void* buffer, uint32_t count);
// Many reads at offsets of their own, each as one dos_read at its offset
// would make it (and counted as one file operation), handed to the kernel
// together where it allows that (io_uring) and one by one otherwise: each
// request's `done` becomes the bytes read, which may be short, or -1. The
// handle's file pointer is left where it was. For a reader that knows many
// offsets at once (a walk's records fetched ahead); with `count` 0, nothing.
struct DosReadRequest {
  int32_t offset;
  uint32_t count;
  void* buffer;
  int32_t done;
};
void dos_read_many(int handle, DosReadRequest* requests, uint32_t count);
// Reads all `count` bytes at `offset` (which moves the file pointer),
// asking again after each short count. 1; 0 when the file ends first; -1
// when the seek or a read fails, or `offset` is past what a DOS file has.
int dos_read_all_at(int handle, int64_t offset, void* buffer, uint32_t count);
// Writes all `length` bytes, asking again after each short count. 1, or -1
// when a write fails or takes nothing, with the reason dos_write left in
// dos_error_text (the bytes before it are written).
int dos_write_all(int handle, const void* bytes, size_t length);
// Closes a handle (function 3Eh). Returns 0, or -1.
int dos_close(int handle);
// Brings the file's length and data to the disk without closing it (what
// duplicating a handle and closing the duplicate did). Returns 0, or -1.
int dos_commit(int handle);
// Sets the file's length, cutting it or extending it with zero bytes (what a
// DOS write of 0 bytes at that offset did). 0, or -1. Counted as a commit.
int dos_set_length(int handle, int32_t length);
// Brings the directory that holds `path` (a file's path, not the
// directory's) to the disk: a file made, renamed or deleted there stays
// so across a machine stop. 0, or -1. Counted as a commit.
int dos_commit_directory(const char* path);
// A guard over every write through a handle, for a program that must keep
// what a write overwrites (a journal): called before each dos_write and
// each dos_set_length that cuts bytes off, with the offset and number of
// bytes about to be overwritten or cut. It may use the file services, on
// this handle too (the file pointer is put back). It returns null to let
// the write go on, or the reason it refuses, which the write then fails
// with in dos_error_text (the guard keeps that text alive). Null removes
// the guard; closing the handle removes it too.
using FileWriteGuard = const char* (*)(void* context, int handle, int64_t offset, uint32_t count);
void dos_guard_writes(int handle, FileWriteGuard guard, void* context);
// Renames a file, replacing an existing target (function 56h). 0 or -1.
int dos_rename(const char* from, const char* to);
// Deletes a file (function 41h). 0 or -1. A name that is not there gives
// -1 as on DOS but leaves dos_error_text as it was, so that a clean-up
// after a failure keeps that failure's reason.
int dos_delete(const char* path);

// Text output file (what a C program opened with mode "w"): created or
// truncated as dos_create does; every "\n" written goes to the disk as CR LF. The bytes are
// buffered as a C stream buffers them: they reach the file when the buffer
// fills, before any other service on the handle, at dos_close and at exit.
int text_file_create(const char* path);
// Writes `length` bytes with line-end translation. Returns 1, or -1 when a
// write that this call made failed (a failure may also show at dos_close,
// which then returns -1; the bytes that could not be written are dropped).
int text_file_write(int handle, const char* bytes, size_t length);
int text_file_printf(int handle, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// As text_file_write, for bytes already in the file's form: each line end
// is the caller's own CR LF, and nothing is translated or looked for. The
// same buffering, results and failures as text_file_write.
int text_file_write_translated(int handle, const char* bytes, size_t length);

// ---------------------------------------------------------------------------
// Safe file services: what lets the suite run beside a live board. None of
// them waits, and none is a DOS service: their failures leave the reason in
// dos_error_text like the DOS services' do.

// Advisory locks (fcntl) between the suite's own programs: readers share a
// lock, a writer takes it alone. The host program takes no locks, so a lock
// keeps the suite's programs apart but never keeps out the host.
//
// The lock lives on a descriptor of its own, an open file description lock,
// and holds until file_lock_release whatever other descriptors of the file
// the process opens and closes (the record store opens and closes its own).
// The process also marks the lock with a classic record lock on a byte far
// beyond any data, the only kind the kernel tells the holder of; closing
// any other descriptor of the file drops that mark (never the lock), after
// which a rival is told the holder from the processes that have the file
// open, or "another program".
//
// A file replaced by rename while locked keeps its lock on the old file,
// which no longer has the name: the lock is taken again on what the path
// names after taking, until both agree. A path that does not exist is
// "taken" at once with nothing locked: a writer that creates the file then
// must refuse to replace one that appeared meanwhile, as safe_write_commit
// does.
enum FileLockKind { LOCK_SHARED = 0, LOCK_EXCLUSIVE = 1 };
struct FileLock {
  int descriptor = -1;  // the lock's own descriptor; -1 while nothing is locked
};
// Takes the lock on `path` (links followed) without waiting. Returns 1 when
// taken (or the file does not exist), 0 when another process holds a lock
// that excludes it: `holder` then names it as "acctinfo (pid 1234)" (or
// "another program"); -1 when the file cannot be locked (not a regular
// file, not writable for LOCK_EXCLUSIVE, no locks on its file system), with
// the reason in dos_error_text. A lock already held in `lock` is released
// first. Two locks of one process on one file are separate: a shared and an
// exclusive one exclude each other like those of two processes.
// REQUIRES: lock != nullptr; holder has holder_size bytes (may be 0).
int file_lock_take(const char* path, FileLockKind kind, FileLock* lock, char* holder,
                   size_t holder_size);
// Drops the lock (if any) and its descriptor.
void file_lock_release(FileLock* lock);
// True while `lock` holds a file.
bool file_lock_held(const FileLock* lock);
// Reads the locked file from `offset` through the lock's own descriptor,
// for a holder that must read the file again without opening and closing
// another descriptor of it (which drops the mark). Takes what comes, up to
// `size` bytes. Returns the count (short at the end of the file), or -1
// (dos_error_text says why). REQUIRES: file_lock_held(lock).
int32_t file_lock_read(const FileLock* lock, int64_t offset, void* buffer, uint32_t size);

// The files of a board that no output of the suite may ever be: the three
// databases' index and data files and the host's configuration.
constexpr int BOARD_FILE_COUNT = 7;
extern const char* const BOARD_FILE_NAMES[BOARD_FILE_COUNT];
// True when `output_path` names an existing file that is one of the board
// files of the current directory, whatever the case of their names (the
// same device and inode, links followed, any name or hard link), or a file
// of the current directory named as one of them in another case (dload.dat
// beside DLOAD.DAT, which DOS takes for that file); `which` then gets the
// board file's name as the directory holds it. False for any other path
// that does not exist. Call before anything is created or truncated.
bool board_file_clash(const char* output_path, char* which, size_t which_size);

// Board file names in any letter case. DOS finds a file by its name whatever
// the case of its letters, and a board kept in an emulator's folder or
// copied from a DOS disk has its files named as stored there, usually in
// upper case (DLOAD.IDX, TARNEX.DAT). The programs know each file by its
// DOS name in lower case and ask here for the name it really has.
//
// Looks for the file `path` names: its last name is compared blind to the
// case of A-Z with the names of the directory before it (the current
// directory when `path` has none), which is taken as written. `real`
// (`real_size` bytes) gets `path` with the last name as it is to be used.
// Returns:
//   1  the file is there: the last name as the directory holds it
//      ("DLOAD.IDX" for "dload.idx");
//   0  it is not: the name a new file takes, the last name in upper case
//      when every board file (BOARD_FILE_NAMES, in any case) in that
//      directory is named in upper case, in lower case when there is none
//      or their cases differ;
//  -1  two files there have the name in different cases (TARNEX.DAT beside
//      tarnex.dat), so which one the host reads cannot be known; or `real`
//      is too small. dos_error_text then names both files and what to do,
//      and `real` is "".
// A directory that cannot be listed leaves the name as given: 1 when the
// file is there by that name, else 0.
// REQUIRES: real_size >= 1.
constexpr size_t BOARD_NAME_BYTES = 256;  // room for any name of a directory alone
int board_name_find(const char* path, char* real, size_t real_size);
// What is added to a board file's real name to name a file beside it
// (".bak", ".DMP" in place of ".IDX"): `text` in upper case when the last
// name of `name` has upper-case letters and no lower-case ones, else as
// given. DLOAD.IDX keeps its old self as DLOAD.IDX.BAK, dload.idx as
// dload.idx.bak. `out` gets at most out_size - 1 bytes and a terminator.
// REQUIRES: out_size >= 1.
void board_name_suffix(const char* name, const char* text, char* out, size_t out_size);

// What a file is, so that a program can tell later whether another program
// changed it: the same identity means the same file, not written since as
// far as the file system tells (contents changed, or the file replaced).
struct FileIdentity {  // all zero: no file
  bool exists;
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t modified_ns;  // last write of the contents
  int64_t changed_ns;   // last change of any kind, which no program can set back
};
// The identity of the file at `path` now (links followed): 1; 0 when there
// is none (`exists` false); -1 when it cannot be told (dos_error_text).
int file_identity(const char* path, FileIdentity* identity);
// The identity of the file open on `handle`: 1 or -1.
int file_identity_of_handle(int handle, FileIdentity* identity);
bool file_identity_same(const FileIdentity& a, const FileIdentity& b);

// Safe replacement of a file. The new contents are written under a unique
// name beside the target (created exclusively, private while written),
// brought to the disk, given the target's permissions and owner, and
// renamed over the target only when complete; until then the target is as
// it was, and any failure removes the temporary file. A target that is a
// symbolic link keeps the link: the file it leads to is replaced. The
// temporary file is also removed when the process ends by SIGINT, SIGTERM,
// SIGHUP, SIGQUIT or SIGPIPE, or by exit before commit. SIGXFSZ is ignored
// from the first safe_write_begin on, so that a file-size limit is a write
// error.
//
// A target that is an output written in place (a character device such as
// /dev/null or /dev/full, or this process's standard output or error; see
// dos_create) is written directly: no temporary file, no rename. Any other
// target that exists and is not a regular file is refused.
constexpr size_t SAFE_PATH_BYTES = 4096;
struct SafeWrite {
  int handle = -1;       // what the caller writes through; -1 when none
  bool text = false;     // written with the text file services (CR LF)
  bool direct = false;   // the target is written in place
  bool existed = false;  // the target existed when the write began
  int slot = -1;         // the temporary name's entry among those removed on a signal
  // After a failure, what failed: "create", "flush", "permissions", "close",
  // "backup" or "rename".
  const char* step = "";
  char target[SAFE_PATH_BYTES] = {};     // the file replaced, links resolved
  char temporary[SAFE_PATH_BYTES] = {};  // "" when none
};
// Starts writing a new `target`. With `text` the handle is a text file
// (text_file_write, text_file_printf); else it takes dos_write. Returns 1,
// or -1 with the reason in dos_error_text and nothing created. One counted
// create (the fault seam).
// REQUIRES: `write` not begun, or committed or aborted since.
int safe_write_begin(SafeWrite* write, const char* target, bool text);
// The handle to write through, or -1.
int safe_write_handle(const SafeWrite* write);
// Ends the write: flushes and syncs the new file, gives it the target's
// permissions, closes it and renames it over the target (or, when the
// target did not exist at begin, puts it in place only if no other file
// took the name meanwhile), then syncs the directory. With `backup_suffix`
// the file replaced is kept as target + suffix (a hard link to it, or a
// copy made by the same safe path where links are not possible), replacing
// an older backup. Returns 1; or -1 with the target as it was, the
// temporary file removed, `step` naming what failed and the reason in
// dos_error_text (when only the last rename failed, the backup has already
// taken the place of the older one: it then holds the file that is still
// the target). Counted operations: the flush's writes, the sync, the
// backup (one) and the rename. A failure to sync the directory after the
// rename is not reported: the new file is then in place either way.
int safe_write_commit(SafeWrite* write, const char* backup_suffix);
// Abandons the write: the handle is closed without writing what it still
// holds and the temporary file removed; the target is untouched. Does
// nothing after commit or abort.
void safe_write_abort(SafeWrite* write);

// safe_write_commit in two steps, for a caller that replaces several files
// as one change (a database's index and data file) and must decide between
// the steps. safe_write_finish flushes and syncs the new file, gives it the
// target's permissions and closes it; the temporary file stays under its
// name (still removed by safe_write_abort, at a signal and at exit). 1, or
// -1 as safe_write_commit fails, the temporary file removed. One counted
// operation more than the writes: the sync.
int safe_write_finish(SafeWrite* write);
// Renames a finished write's temporary file over its target (one that did
// not exist at begin only when no other file took the name meanwhile). The
// directory is not synced: the caller does that once for all its files.
// 1, or -1 with the temporary file removed, `step` "rename" and the reason
// in dos_error_text. One counted operation: the rename.
int safe_write_install(SafeWrite* write);
// Keeps the file at `target` also as `backup`, replacing an older one: a
// second name of the same file where the file system has them, else a copy
// written the safe way. The target is untouched. 1, or -1 (dos_error_text).
// One counted operation.
int file_keep_backup(const char* target, const char* backup);
// Brings the entries of the directory that holds `path` (names made,
// renamed, removed) to the disk. 0, or -1 (dos_error_text). One counted
// operation.
int directory_sync(const char* path);
// Calls `each` with the name of every entry (but . and ..) of the
// directory `path`, until it returns false. 1, or -1 when the
// directory cannot be read (dos_error_text).
int directory_each_name(const char* path, bool (*each)(const char* name, void* context),
                        void* context);

// The signals whose default is to end a run: first the four by which a
// user or the system asks it to stop (Ctrl-C, kill, a hang-up, quit), which
// the full-screen terminal catches to put the screen back, then SIGPIPE
// (a listing piped into head ends when the reader leaves, in the middle of
// writing its file). A file half made is removed on each of them.
constexpr int STOP_SIGNAL_COUNT = 4;
constexpr int ENDING_SIGNAL_COUNT = 5;
extern const int ending_signals[ENDING_SIGNAL_COUNT];

// The signals that end a run (Ctrl-C, a hang-up, kill, quit) held back
// while a change of several steps is made, so that none ends the process
// half way: one that arrives meanwhile takes effect at the release.
struct EndingSignalsHeld {
  bool held = false;
  unsigned char before[128];  // the signal mask to go back to
};
void ending_signals_hold(EndingSignalsHeld* held);
void ending_signals_release(EndingSignalsHeld* held);

// ---------------------------------------------------------------------------
// DOS console services.

// Key available (function 0Bh): true when a key can be read at once, and
// also once input has ended, so that a loop waiting for a key goes on to the
// read that gives CONSOLE_END. Before it answers no it waits a few
// milliseconds (and draws the screen), so that such a loop does not spin.
bool console_key_available();
// Reads one key without echo (function 08h): a plain key as its code; an
// extended key as 0 and then its scan code, in two reads. Waits (without
// using the CPU) until a key comes. Returns CONSOLE_END when no key will
// ever come: standard input ended, or a test script ran out.
constexpr int CONSOLE_END = -1;
int console_read_key();
// True once console_read_key or console_read_line has met CONSOLE_END.
bool console_input_ended();
// Reads one line of standard input into `buffer` (newline dropped, at most
// size - 1 bytes kept, the rest of an over-long line read and discarded,
// terminator always written). While a full screen is active the typed line
// is echoed at the cursor as DOS did. Returns the length kept, or -1 at the
// end of input with nothing read. REQUIRES: size >= 1.
int console_read_line(char* buffer, size_t size);
// Standard output. While a full screen is active the text goes onto the
// emulated screen at the cursor (teletype: "\n" moves to the start of the
// next row, "\r", backspace and tab move the cursor, other bytes keep the
// cell's attribute, scrolling at the bottom; a cursor off the screen writes
// on row 24); otherwise to stdout as it is.
void console_write(const char* bytes, size_t length);
int console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes console output (stdout) so that ordering with stderr is kept.
void console_flush();
// True once a write to standard output or standard error has failed: the
// output is then not whole. After the first failure of standard output
// nothing more is written to it, so what it took is a whole beginning.
bool console_output_failed();
// Ends a program's console output; main calls it once, last, with the
// status it would end with. Ends the full screen (its last screen is
// printed), flushes and closes standard output, and returns the status to
// end with: `status`, or 1 (`lost_status`) in place of 0 when any output
// was lost. When
// standard output could not take everything written to it, one line on
// standard error says so, naming `name`, what and why: "dloaddump:
// standard output: cannot be written: No space left on device". A broken
// pipe (the reader stopped reading, as head does) is not said, nor is a
// failure of standard error itself, where nothing more can be said: those
// give the status alone.
// `lost_status` is the status that stands for lost output where 1 means
// something else to the program's callers.
int console_finish(const char* name, int status, int lost_status = 1);
// True when standard output is a terminal (not a file or a pipe).
bool console_output_is_terminal();
// Writes bytes that came from a data file to standard output, as
// console_write does. When standard output is a terminal each byte is shown
// as its code page 437 glyph in UTF-8, control codes (00h-1Fh, 7Fh) as their
// visible glyphs, so stored text never reaches the terminal as a control
// sequence; to a file or pipe the bytes go out as stored. The caller writes
// its own line ends with console_write.
void console_write_cp437(const char* bytes, size_t length);
// A listing's text for standard output, collected and written in large
// pieces (when full, and at listing_flush, which a program calls after a
// record or after many): the program's own text (listing_fixed) and text
// from a data file (listing_stored), which on a terminal is shown as
// console_write_cp437 shows it; there the collected text goes out before
// each stored text. The same bytes as console_write and
// console_write_cp437 called piece by piece, in fewer writes.
struct ListingText {
  bool stored_as_is;  // standard output takes stored bytes as they are
  size_t used;
  char bytes[8192];
};
// Asks once whether standard output is a terminal.
void listing_begin(ListingText* text);
void listing_fixed(ListingText* text, const char* bytes, size_t length);
void listing_stored(ListingText* text, const char* bytes, size_t length);
// A piece of text built whole with stored texts in it, at `stored` (where
// each begins and ends, in order, within `length`): the same bytes as
// listing_fixed and listing_stored called piece by piece, and as stored
// standard output takes them, a single copy.
struct ListingSpan {
  size_t start;
  size_t end;
};
void listing_mixed(ListingText* text, const char* bytes, size_t length, const ListingSpan* stored,
                   size_t stored_count);
// Stored text of lines that each end in `line_end` (as a carriage return
// ends a line of a message body), shown line by line: each line as
// listing_stored shows it, then "\n"; text after the last `line_end`, if
// any, is one more line. The same bytes as those calls made line by line.
void listing_stored_lines(ListingText* text, const char* bytes, size_t length, char line_end);
// Writes out what is collected (console_write).
void listing_flush(ListingText* text);

// Writes one message for the operator to standard error (after flushing
// standard output). Returns the number of bytes written, or -1.
int console_error_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Why the last failed file service (dos_open, dos_create, dos_seek, dos_read,
// dos_write, dos_close, dos_commit, dos_rename, dos_delete, text_file_*)
// failed, in words such as "No such file or directory"; "" when none failed.
const char* dos_error_text();

// Plain keys that have a meaning of their own; every other plain key is its
// character code. PLAIN_EXTENDED is not a key: it is the first of the two
// codes of an extended key, whose scan code follows.
enum PlainKey {
  PLAIN_EXTENDED = 0,
  PLAIN_BACKSPACE = 8,
  PLAIN_TAB = 9,
  PLAIN_ENTER = 13,
  PLAIN_ESC = 27,
};
// The code of Ctrl with a letter, as DOS reads it: Ctrl-A is 1, Ctrl-Z 26.
// REQUIRES: letter is A-Z or a-z.
constexpr int plain_ctrl(char letter) { return (letter | 0x20) - 'a' + 1; }

// Key codes of the second byte of extended keys.
enum ScanCode {
  SCAN_BACK_TAB = 15,           // Shift-Tab
  SCAN_ALT_RIGHT_BRACKET = 27,  // Alt-]
  SCAN_F1 = 59, SCAN_F2 = 60, SCAN_F3 = 61, SCAN_F4 = 62, SCAN_F5 = 63,
  SCAN_F6 = 64, SCAN_F7 = 65, SCAN_F8 = 66, SCAN_F9 = 67, SCAN_F10 = 68,
  SCAN_HOME = 71, SCAN_UP = 72, SCAN_PGUP = 73, SCAN_LEFT = 75,
  SCAN_RIGHT = 77, SCAN_END = 79, SCAN_DOWN = 80, SCAN_PGDN = 81,
  SCAN_INS = 82, SCAN_DEL = 83
};

// ---------------------------------------------------------------------------
// BIOS video (interrupt 10h), the equipment word and text video memory.

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;
constexpr int VIDEO_BYTES = SCREEN_ROWS * SCREEN_COLS * 2;
constexpr uint16_t SEGMENT_MONO = 0xB000;
constexpr uint16_t SEGMENT_COLOUR = 0xB800;

// Service 05h.
void bios_select_page(int page);
// Service 00h: sets mode 3 (80x25 colour) or 7 (80x25 monochrome) and clears
// that mode's video memory to blanks with attribute 07h. Setting a mode makes
// the full screen active: the terminal presenter starts on first use.
void bios_set_mode(int mode);
// Service 02h: cursor of page 0. Row 25 (or any row off the screen) hides it.
void bios_set_cursor(int row, int col);
// Service 06h: scrolls the window up by `lines` (0 blanks the whole window),
// filling with blanks in `attr`. Corners are clipped to the screen.
void bios_scroll_up(int lines, int top, int left, int bottom, int right, uint8_t attr);
// Interrupt 11h, and the copy at 0040:0010 (one emulated word). Bits 4-5 are
// 11b (80x25 monochrome) on a terminal without colours, else 10b (colour).
uint16_t bios_equipment_word();
uint16_t bda_equipment_word();

// The 4000 bytes of text video memory at segment B000h or B800h: cell (row,
// col) at row * 160 + col * 2, character then attribute. Any other segment
// gives null.
uint8_t* video_memory(uint16_t segment);
// Services 0Fh and 03h: the mode last set (3 or 7; 0 before any) and the
// cursor of page 0.
int video_mode();
void video_cursor(int* row, int* col);

// Rows below the screen, which the PC never had: a terminal taller than 25
// rows shows a few lines of the program's own there (help on what the
// screen shows), and the 80x25 screen is never touched by them.
//
// How many rows the terminal has below the screen: 0 without a terminal,
// before the full screen is shown, while the terminal is too small, and
// while scripted (unless the test says otherwise).
int screen_extra_rows();
// Sets the text of the rows below the screen, shown from the next draw on:
// code page 437 text, lines separated by "\n", one line a row from the row
// under the screen; lines beyond the rows there are, and characters beyond
// the terminal's width, are not shown. "" (or null) clears the rows. The
// text is copied, and kept across a resize and a new mode.
void screen_set_extra_text(const char* lines);

// Notes: a few words the program adds beside the DOS screen on the
// terminal alone. A note is drawn over cells that the screen leaves blank,
// and only while every cell it covers is blank, so that whatever the
// screen draws there comes first; the video memory never holds it, and
// neither does the last screen printed at the end. A note not
// `with_rows_below` is drawn only on a terminal with no rows below the
// screen (the rows there say it). Each slot holds one note.
constexpr int SCREEN_NOTE_SLOTS = 2;
// Sets the note of `slot`: code page 437 text from (row, col), cut at the
// screen's edge; "" (or null) clears it. Shown from the next draw on.
void screen_set_note(int slot, int row, int col, const char* text, bool with_rows_below);

// I/O ports: 3DAh reads as "in vertical retrace" (bits 0 and 3 set); 61h,
// 42h and 43h (speaker and timer) are accepted and silent.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// ---------------------------------------------------------------------------
// DOS clock (functions 2Ah and 2Ch), local time.

void dos_get_date(int* year, int* month, int* day);
void dos_get_time(int* hour, int* minute, int* second, int* hundredths);

// The moment an output of the suite is stamped with (when a report was
// made). SOURCE_DATE_EPOCH, the reproducible-builds convention, when it
// holds a whole number of seconds since 1970 (read as UTC), so that two
// runs over the same board give the same bytes; else the local clock, as
// dos_get_date and dos_get_time read it.
struct OutputStamp {
  int year, month, day;
  int hour, minute;
};
OutputStamp output_stamp_now();

// ---------------------------------------------------------------------------
// Program entry.

// For a program that takes arguments of its own (quorin): call first in
// main. From then on SIGXFSZ is ignored: a file-size limit makes a write
// fail, reported with its reason like any other, instead of ending the
// program in the middle of a file.
void program_start();
// The suite's programs take no arguments for their job. Call first in main:
// "--help" prints `usage` on stdout, "--version" prints the name and version,
// both giving 0; any other argument prints a one-line usage message on
// stderr and gives 2. Returns -1 when there were no arguments and the
// program should run. Touches no file. Starts the program as program_start
// does.
int program_arguments(int argc, char** argv, const char* name, const char* usage);
// For a program that takes over the screen: call after program_arguments,
// before anything is drawn. When standard input and output are a terminal
// that cannot show the full screen (TERM not set, a type terminfo does not
// know, or one that cannot move the cursor, as "dumb"), writes one line
// saying so on stderr and returns 1, the status to end with. Returns -1
// when the program should run: the terminal can show the screen, or there
// is no terminal (nothing is drawn then).
int program_terminal_check(const char* name);

// Ends the full screen if one is active: restores the terminal and prints
// the last screen as text so that it stays readable. Runs by itself at exit
// and on Ctrl-C; a main program may call it earlier before writing to stderr.
void screen_session_end();
