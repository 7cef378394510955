// The writer at the end of a download's path: gathers the body's chunks into big writes to
// the temporary file, stops a body that would pass the expected size, and starts the
// write-back to the disk behind the writes, so the flush before the rename finds little
// left to do.
#pragma once

#include "release_binding.h"
#include "updater_os.h"

// Bytes the writer gathers before one write to the file, and how far behind the writes
// the write-back to the disk is started.
constexpr s64 WRITE_BUFFER_BYTES = 4 << 20;
constexpr s64 WRITEBACK_WINDOW_BYTES = 16 << 20;

// A decoder may sit in front of it: anything that calls file_writer_write with the file's
// bytes.
struct File_Writer {
    Temporary_File file;
    s64 size = 0;       // bytes of the file so far, including those still in the buffer
    s64 expected = -1;  // the record's size; -1 unknown
    s64 written_back = 0;  // the write-back was started up to here
    s64 buffered = 0;
    File_Step error;       // the first failed write (success until one fails)
    bool too_large = false;
    // Takes every byte of the file as it is written (a keyed build's check); null: none.
    File_Hasher *hasher = nullptr;
};
bool file_writer_write(File_Writer *writer, const u8 *data, s64 count);
bool file_writer_flush(File_Writer *writer);  // the buffer to the file
bool file_writer_restart(File_Writer *writer);  // empties the file (and the hash): the body starts again
// Waits until every byte written so far is in the hash (it is taken on a thread of its
// own); before the hash is read, and before the hasher goes out of scope.
void file_writer_settle(File_Writer *writer);
// The same for whichever writer gave the hash thread its last piece (the tests' simulated
// process end, which unwinds the writer's frame).
void file_writer_wait_for_hash();
// Gives the hash thread its next piece, once it has hashed the one before (hashes it here
// when the thread cannot be started). The bytes must stay as they are until it has: wait
// with file_writer_wait_for_hash.
void hash_behind(File_Hasher *hasher, const u8 *data, s64 count);

// Starts the write-back of each whole window between *written_back and `size`.
void start_writeback_behind(Temporary_File file, s64 *written_back, s64 size);
