// The download writer, its buffers, and the thread that hashes what it has written.
#include "file_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "assertions.h"
#include "os.h"

// The hash of a keyed build's download is taken on a thread of its own: hashing a buffer
// costs about as long as receiving and writing it, and done in turn the two would add up.
// The writer fills one buffer while the thread hashes the other.
struct Hash_Worker {
    std::mutex lock;
    std::condition_variable changed;
    File_Hasher *hasher = nullptr;  // the job: hash `count` bytes at `data` into it
    const u8 *data = nullptr;
    s64 count = 0;
    bool started = false;
    Thread thread;
};

// Two buffers, allocated on the first write, and the hash thread's record, made when it is
// first needed: all kept for the process's life.
// NOTE: the record is never destroyed: at exit the thread still waits on its condition,
// and destroying a condition that a thread waits on blocks the exit.
struct File_Writer_State {
    u8 *buffers[2] = {};
    s32 current = 0;  // the one being filled
};
static File_Writer_State g_file_writer;

static Hash_Worker &hash_worker() {
    static Hash_Worker *worker = new Hash_Worker();  // made once, thread-safely
    return *worker;
}

static s64 hash_worker_main(Thread *) {
    Hash_Worker &worker = hash_worker();
    std::unique_lock<std::mutex> held(worker.lock);
    while (true) {
        worker.changed.wait(held, [&] { return worker.hasher != nullptr; });
        File_Hasher *hasher = worker.hasher;
        const u8 *data = worker.data;
        s64 count = worker.count;
        held.unlock();
        hasher_update(hasher, data, count);
        held.lock();
        worker.hasher = nullptr;
        worker.changed.notify_all();
    }
}

// Waits until the thread has hashed what it was given.
static void wait_for_hash() {
    Hash_Worker &worker = hash_worker();
    std::unique_lock<std::mutex> held(worker.lock);
    worker.changed.wait(held, [&] { return worker.hasher == nullptr; });
}

void hash_behind(File_Hasher *hasher, const u8 *data, s64 count) {
    Hash_Worker &worker = hash_worker();
    wait_for_hash();
    std::unique_lock<std::mutex> held(worker.lock);
    if (!worker.started) {
        worker.thread.proc = hash_worker_main;
        worker.thread.temporary_storage_size = 4096;
        worker.started = thread_start(&worker.thread);
    }
    if (!worker.started) {
        held.unlock();
        hasher_update(hasher, data, count);
        return;
    }
    worker.hasher = hasher;
    worker.data = data;
    worker.count = count;
    worker.changed.notify_all();
}

void file_writer_settle(File_Writer *writer) {
    if (writer->hasher) wait_for_hash();
}

void file_writer_wait_for_hash() { wait_for_hash(); }

void start_writeback_behind(Temporary_File file, s64 *written_back, s64 size) {
    while (size - *written_back >= WRITEBACK_WINDOW_BYTES) {
        g_updater_os.start_writeback(file, *written_back, WRITEBACK_WINDOW_BYTES);
        *written_back += WRITEBACK_WINDOW_BYTES;
    }
}

bool file_writer_flush(File_Writer *writer) {
    if (writer->buffered == 0) return writer->error.success;
    u8 *buffer = g_file_writer.buffers[g_file_writer.current];
    File_Step step = g_updater_os.write_temporary(writer->file, String((const char *)buffer, writer->buffered));
    if (step.success && writer->hasher) {
        // The bytes hashed are the ones written; the next bytes go to the other buffer, whose
        // hash hash_behind has just waited for.
        hash_behind(writer->hasher, buffer, writer->buffered);
        g_file_writer.current ^= 1;
    }
    writer->buffered = 0;
    if (!step.success) {
        writer->error = step;
        return false;
    }
    start_writeback_behind(writer->file, &writer->written_back, writer->size);
    return true;
}

bool file_writer_write(File_Writer *writer, const u8 *data, s64 count) {
    if (!writer->error.success) return false;
    if (writer->expected >= 0 && count > writer->expected - writer->size) {
        writer->too_large = true;
        return false;
    }
    if (!g_file_writer.buffers[0]) {
        for (u8 *&buffer : g_file_writer.buffers) {
            buffer = (u8 *)malloc((size_t)WRITE_BUFFER_BYTES);
            assert_fatal(buffer != nullptr, "Out of memory for the download buffers");
        }
    }
    while (count > 0) {
        u8 *buffer = g_file_writer.buffers[g_file_writer.current];
        s64 room = WRITE_BUFFER_BYTES - writer->buffered;
        s64 part = std::min(room, count);
        memcpy(buffer + writer->buffered, data, (size_t)part);
        writer->buffered += part;
        writer->size += part;
        data += part;
        count -= part;
        if (writer->buffered == WRITE_BUFFER_BYTES && !file_writer_flush(writer)) return false;
    }
    return true;
}

bool file_writer_restart(File_Writer *writer) {
    writer->buffered = 0;
    writer->size = 0;
    writer->written_back = 0;
    writer->too_large = false;
    if (writer->hasher) {
        wait_for_hash();
        hasher_begin(writer->hasher);
    }
    File_Step step = g_updater_os.truncate_temporary(writer->file);
    if (!step.success) writer->error = step;
    return step.success;
}
