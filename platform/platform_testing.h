// The seams of the platform layer, for tests only (and fuzz targets, which
// are tests too): file faults, plain file transfers, scripted keys and
// lines with captured output, the adapter's choice and the rows below the
// screen. Nothing outside tests calls these. A test reads the emulated
// screen through the services of platform.h (video_memory, video_mode,
// video_cursor).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// ---------------------------------------------------------------------------
// File faults.
//
// The counted operations are open, create, seek, read, write, commit (with
// dos_set_length and dos_commit_directory) and rename. After file_fault_arm(n, kind) the n-th counted operation from then
// on (n = 1 is the very next one) fails (FAULT_FAIL: it returns -1 and does
// nothing) or, for a read or write, transfers fewer bytes than asked
// (FAULT_SHORT: half, rounded down; other operations fail). With `sticky`
// every later counted operation fails too. A shortened write says "No space
// left on device" in dos_error_text, as the full disk it stands for would.
// FAULT_KILL ends the process there and then by SIGKILL, before the
// operation; FAULT_STOP ends it at once before the n-th operation as a kill
// would, but by _exit with FAULT_STOP_STATUS (no exit handler runs and
// nothing is cleaned up), so that the parent can tell it from a crash. Both
// are for a test that runs the work in a child process and then looks at
// what it left.
enum FileFaultKind { FAULT_FAIL = 1, FAULT_SHORT = 2, FAULT_KILL = 3, FAULT_STOP = 4 };
constexpr int FAULT_STOP_STATUS = 86;
void file_fault_arm(uint64_t nth, FileFaultKind kind, bool sticky = false);
void file_fault_disarm();
// Counted operations since the last arm or disarm (counted when disarmed
// too, so a test can first learn how many operations a run takes).
uint64_t file_ops_counted();
// True once the armed fault has fired; disarming keeps the answer until the
// next arm. An injected failure reads "Input/output error" in
// dos_error_text.
bool file_fault_fired();

// With `on`, files opened from then on are read and written with a seek and
// a transfer exactly as the services are called, and text files without a
// buffer (the reference for tests that prove the faster default path leaves
// the same bytes and results).
void file_testing_plain_transfers(bool on);
// With `on`, a backup is kept as a copy, as on a file system that gives a
// file no second name (the backup is otherwise a second name of the file).
void file_testing_no_second_names(bool on);
// With `on`, dos_read_many makes its reads one by one, as where the kernel
// refuses io_uring (the reference for tests of the batched path).
void file_testing_reads_one_by_one(bool on);

// ---------------------------------------------------------------------------
// Scripted keys and lines.
//
// Once scripting is on, keys and lines come only from the script queue, the
// presenter is never started and nothing is drawn. A queued line is also
// available key by key (its bytes followed by 13) and a queued key ends
// nothing: each read takes the next item of the one queue.
// console_script_begin also ends a full screen quietly and clears what an
// earlier script left; call it before bios_set_mode so that a test run from
// a terminal never starts the presenter.
void console_script_begin();
void console_script_keys(const int* codes, size_t count);
void console_script_key(int code);
void console_script_extended(int scan_code);  // queues 0 then scan_code
void console_script_text(const char* text);   // queues each byte as a key
void console_script_line(const char* line);   // for console_read_line
size_t console_script_pending();
void console_script_end();
// What console_write produced while no full screen was active (output is
// captured instead of reaching stdout while scripting is on).
const char* console_script_output();
void console_script_output_clear();

// ---------------------------------------------------------------------------
// The adapter.

// Sets the equipment word (and its copy at 0040:0010), so that a test
// chooses the colour (bits 4-5 10b, 0x0020) or monochrome (11b, 0x0030)
// adapter whatever the terminal it runs in.
void bda_set_equipment_word(uint16_t word);

// ---------------------------------------------------------------------------
// Rows below the screen.

// The text last given to screen_set_extra_text ("" when none), so that a
// scripted test can read what a terminal would show below the screen.
const char* screen_extra_text();
// The text of the note in `slot` ("" when none), and where it stands.
const char* screen_note(int slot, int* row, int* col);
// While scripted, screen_extra_rows answers `rows` (0 at console_script_begin),
// as a terminal that many rows taller than the screen would.
void console_script_extra_rows(int rows);
