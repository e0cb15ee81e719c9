// What a subcommand tells the operator on standard error while it works:
// its messages, one line each as "<program>: <text>", and a progress line
// for work that may take a while. The progress line is drawn only when
// standard error is a terminal, first once the work has taken a second,
// then at most four times a second; it is wiped before any message and at
// the end, so that a quick job, or one whose messages go to a file, shows
// none.
#pragma once

// Starts a subcommand's reports: its name in every message, the clock of
// its progress line. Call first.
void report_begin(const char* program);

// True when a progress line is due now: the caller then draws it with
// progress_show. Cheap enough to ask for every record.
bool progress_due();
void progress_show(const char* text);
// Wipes the progress line, if one is drawn.
void progress_end();

// A message, after wiping the progress line.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The name given to report_begin ("quorin export").
const char* report_program();
// A message about a command line refused before anything was opened, which
// ends by saying that the subcommand's --help tells more; returns
// QUORIN_USAGE.
int refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
