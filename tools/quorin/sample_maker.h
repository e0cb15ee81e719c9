// sampledb: makes sample dload, email and account databases (an index and a
// data file of full-size records each) with realistic content from a fixed
// seed, so the same arguments always give the same bytes. The records are
// stored through the record manager as the host stores them.
#pragma once

#include <cstdint>

#include "tools/quorin/command_line.h"

enum SampleKind { SAMPLE_DLOAD = 0, SAMPLE_EMAIL = 1, SAMPLE_ACCOUNT = 2 };
constexpr int SAMPLE_KIND_COUNT = 3;

// "dload", "email" or "account": the base name of the database's two files.
const char* sample_kind_name(SampleKind kind);
// Full size of one stored record: 866, 4220 or 620 bytes.
uint16_t sample_record_bytes(SampleKind kind);
// The most records a data file can address (record positions are signed
// 32-bit byte offsets).
uint32_t sample_max_records(SampleKind kind);

// Buffers the maker gives the index library. Records are stored in a few
// interleaved runs of key order, so the blocks an insert touches are mostly
// in the pool already; more buffers only lengthen the cache's lookups.
constexpr int16_t SAMPLE_INDEX_BUFFERS = 256;

// Creates (truncating) index_path and data_path and stores `records` records
// made from `seed`, spread evenly over their ranges (dates across the
// host's whole calendar, counts and sizes in even bands), keyed by the file
// name (dload), the recipient's name (email) or the user name (account),
// duplicates allowed.
// REQUIRES: the index library is started; records <= sample_max_records.
// The data file is written in large pieces as the records are collected.
// Returns 1, or the status of the first record_call that failed
// (RM_APPEND_FAILED when collected records could not be written).
int16_t sample_make(SampleKind kind, const char* index_path, const char* data_path,
                    uint32_t records, uint32_t seed);

// The same databases shaped like a board's life that ends on stored day
// `today`: a few years of accounts opened, files uploaded and mail sent,
// rising and then fading month by month; a few callers who call daily and
// a long tail who called a handful of times; files fetched by everyone and
// by no one, in libraries of different sizes; mail in exchanges of replies
// between accounts. The uploaders, senders and recipients are accounts of
// the account database made with the same `records` and `seed`, each on
// line on the day named, and no date is after `today`. Only a run of keys
// is held at a time, whatever `records` is.
// REQUIRES: the index library is started; records <= sample_max_records;
// today >= 1. Returns as sample_make does (-1 for today 0).
int16_t sample_make_life(SampleKind kind, const char* index_path, const char* data_path,
                         uint32_t records, uint32_t seed, uint16_t today);

// The usage text of `quorin sample`, which runs sample_run.
extern const char SAMPLE_MAKER_USAGE[];

// The subcommand: quorin sample --records N --seed S [--only dload|email|account]
// [--uniform] [--replace], making the databases of a board's life ending today
// on the board's clock (quorin.toml; never after the host's last day), or
// with --uniform those of sample_make, the databases in the current directory, each under
// temporary names beside the files it replaces and put in place when whole
// (a database that cannot be made leaves them as they were). Where any
// file of the databases it would make exists, it writes nothing unless
// --replace, which keeps each file replaced as NAME.bak. Returns the exit
// status: 0 done, 1 a database could not be made or would replace files
// unasked, 2 bad arguments.
int sample_run(const CommandLine& line);
