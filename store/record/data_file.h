// The record manager's transfers of records to and from a data file (a
// 2-byte little-endian length, then that many bytes, at the record
// position).
//
// Reads through a read-only block may be served from a small cache of large
// chunks of the file: when the whole file fits in it, or when the reads go
// through the file in its own order (each record read where the one before
// ended). Any other read is one transfer of just the record, as ever. A
// block that writes never reads from the cache, so a record it rewrites is
// always the one on the disk; a write through any block in this process
// forgets every cached chunk.
//
// Appends through a block that collects them (record_collect_appends) are
// held in memory and written in large pieces: before any read or rewrite
// of their region through the block, when the buffer is full, when the
// block's appends are flushed and at close.
#pragma once

#include <cstdint>

#include "store/record/position_block.h"

// Reads the record at key->record_position into `data`, never storing more
// than `capacity` bytes; the stored length goes into key->record_length and
// the bytes delivered into *data_length. 1, or -1 (with *data_length 0) when
// the length word or the data cannot be read whole or the stored length is
// 0 or below.
int16_t data_read_record(const PositionBlock* block, KeyBuffer* key, void* data,
                         int16_t capacity, int16_t* data_length);
// data_read_record for a walk forward in index order, whose cursor stands
// on the entry of key->record_position: through a read-only block, a read
// that the chunks do not serve also fetches the records of the entries that
// follow in the index, in the file's order, and later steps of the walk are
// served from them while nothing is written in this process.
int16_t data_read_walked_record(const PositionBlock* block, KeyBuffer* key, void* data,
                                int16_t capacity, int16_t* data_length);
// The stored length word of the record at `position`; false when it cannot
// be read.
bool data_read_length(const PositionBlock* block, int32_t position, int16_t* length);
// Appends the data as a new record of key->record_length bytes at the end
// of the file; its position goes into key->record_position. 1, -3 when the
// end of the file cannot be found, or RM_APPEND_FAILED.
int16_t data_append_record(PositionBlock* block, KeyBuffer* key, const void* data);
// Writes a record of `length` bytes at `position`. 1 or -1.
int16_t data_rewrite_record(const PositionBlock* block, int32_t position, int16_t length,
                            const void* data);

// Rewrites in place inside a change opened by record_change_begin are held
// in memory (up to 4 MiB) and written in one go after their old bytes are
// journaled and synced together: before any read or rewrite of their
// region through the block, when the buffer is full, and at
// data_flush_rewrites. 1, or -1 when the journal or a write failed (what
// was held is then dropped: the change must be rolled back).
int16_t data_flush_rewrites(const PositionBlock* block);
// Forgets the held rewrites of the block unwritten (a change rolled back).
void data_drop_rewrites(const PositionBlock* block);

// Writes out what the block has collected. 1, or RM_APPEND_FAILED: then
// what was held is dropped, and the records it held are not in the file.
int16_t data_flush_appends(const PositionBlock* block);
// Starts collecting the block's appends; false when another block already
// collects or there is no memory for the buffer.
bool data_collect_appends(PositionBlock* block);
// The memory of the chunk cache, the records fetched ahead and the
// collected appends given back (see record_release_buffers); the appends'
// only while no block collects.
void data_release_buffers();

// The block's data file has just been opened, or is about to be closed:
// cached bytes and collected appends of that handle are forgotten (close
// flushes first; see data_flush_appends).
void data_file_opened(const PositionBlock* block);
int16_t data_file_closing(const PositionBlock* block);
