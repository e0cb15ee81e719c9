// The subcommands of quorin, one file each. Each takes the arguments after
// the subcommand's name (argv[0] is the name) and returns the exit status.
#pragma once

int quorin_check(int argc, char** argv);

int quorin_sample(int argc, char** argv);

extern const char CONFIG_USAGE[];
int quorin_config(int argc, char** argv);

extern const char EXPORT_USAGE[];
int quorin_export(int argc, char** argv);

extern const char IMPORT_USAGE[];
int quorin_import(int argc, char** argv);

extern const char REPORT_USAGE[];
int quorin_report(int argc, char** argv);

extern const char REPAIR_USAGE[];
int quorin_repair(int argc, char** argv);

extern const char COMPACT_USAGE[];
int quorin_compact(int argc, char** argv);

extern const char USER_USAGE[];
int quorin_user(int argc, char** argv);

extern const char MAIL_USAGE[];
int quorin_mail(int argc, char** argv);

extern const char FILES_USAGE[];
int quorin_files(int argc, char** argv);
