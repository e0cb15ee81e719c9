// The subcommands of quorin, one file each, as the table of quorin.cpp
// lists them. Each takes its command line as the frame has read it and
// returns the exit status.
#pragma once

#include "tools/quorin/command_line.h"

int quorin_check(const CommandLine& line);

int quorin_sample(const CommandLine& line);

extern const char CONFIG_USAGE[];
int quorin_config(const CommandLine& line);

extern const char EXPORT_USAGE[];
int quorin_export(const CommandLine& line);

extern const char IMPORT_USAGE[];
int quorin_import(const CommandLine& line);

extern const char REPORT_USAGE[];
int quorin_report(const CommandLine& line);

extern const char REPAIR_USAGE[];
int quorin_repair(const CommandLine& line);

extern const char COMPACT_USAGE[];
int quorin_compact(const CommandLine& line);

extern const char USER_USAGE[];
int quorin_user(const CommandLine& line);

extern const char MAIL_USAGE[];
int quorin_mail(const CommandLine& line);

extern const char FILES_USAGE[];
int quorin_files(const CommandLine& line);
