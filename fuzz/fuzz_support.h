// Shared by the fuzz targets: a private working directory per process, so
// that the targets' files never meet the user's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Makes and enters a fresh temporary directory the first time it is called.
void fuzz_enter_scratch_dir();
// Writes bytes to a file in the current directory (outside the platform's
// fault counting). Returns false when it cannot.
bool fuzz_write_file(const char* path, const uint8_t* bytes, size_t size);
// Reads a whole file of the current directory into `out`. Returns false
// when it cannot.
bool fuzz_read_file(const char* path, std::string* out);
// For LLVMFuzzerInitialize of a target whose code writes messages to
// standard error on every refused input: asks libFuzzer to close the
// target's standard error (-close_fd_mask=2) unless the command line says
// otherwise. libFuzzer's own lines and sanitizer reports still appear.
void fuzz_quiet_stderr(int* argc, char*** argv);
