/*
 * Keeps a single progress line from mixing with the messages that share standard error with it.
 * The functions work on one record, reports, which has no lock, so the calls belong on one thread.
 * report_begin resets it, progress_show notes the width it drew, and progress_end blanks that
 * width; say and refuse go through progress_end before they write.
 */
#include "tools/quorin/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tools/quorin/command_line.h"

namespace {

constexpr int64_t FIRST_AFTER_MS = 1000;
constexpr int64_t REDRAW_AFTER_MS = 250;

struct Reports {
  const char* program = "quorin";
  bool terminal = false;
  bool shown = false;
  int64_t started_ms = 0;
  int64_t drawn_ms = 0;
  size_t width = 0;  // of the line last drawn
};
Reports reports;

// A steady clock, so that setting the system's time cannot make an interval negative or huge.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void say_list(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void say_list(const char* format, va_list args) {
  progress_end();
  char line[1024];
  // A longer message is cut to 1023 characters.
  std::vsnprintf(line, sizeof line, format, args);
  console_error_printf("%s: %s\n", reports.program, line);
}

}  // namespace

void report_begin(const char* program) {
  reports = Reports{};
  // Only the pointer is kept, so the caller's string must outlive the reports.
  reports.program = program;
  reports.terminal = isatty(STDERR_FILENO) == 1;
  reports.started_ms = now_ms();
}

bool progress_due() {
  if (!reports.terminal) return false;
  const int64_t now = now_ms();
  if (!reports.shown) return now - reports.started_ms >= FIRST_AFTER_MS;
  return now - reports.drawn_ms >= REDRAW_AFTER_MS;
}

void progress_show(const char* text) {
  if (!reports.terminal) return;
  // Counted in bytes: after a line of 20, one of 14 is followed by 6 blanks.
  const size_t width = std::strlen(text);
  // Blanks over what a longer line before left.
  const int pad = reports.width > width ? static_cast<int>(reports.width - width) : 0;
  console_error_printf("\r%s%*s", text, pad, "");
  reports.shown = true;
  reports.width = width;
  reports.drawn_ms = now_ms();
}

void progress_end() {
  if (!reports.shown) return;
  console_error_printf("\r%*s\r", static_cast<int>(reports.width), "");
  reports.shown = false;
  reports.width = 0;
}

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  say_list(format, args);
  va_end(args);
}

int refuse(const char* format, ...) {
  progress_end();
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  console_error_printf("%s: %s (%s --help tells more)\n", reports.program, line, reports.program);
  return QUORIN_USAGE;
}

const char* report_program() { return reports.program; }
