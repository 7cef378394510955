// The download writer and its buffer.
#include "file_writer.h"

#include <algorithm>
#include <cstdlib>

#include "assertions.h"

// The writer's buffer, allocated on the first write and kept for the process's life.
struct File_Writer_State {
    u8 *buffer = nullptr;
};
static File_Writer_State g_file_writer;

void start_writeback_behind(Temporary_File file, s64 *written_back, s64 size) {
    while (size - *written_back >= WRITEBACK_WINDOW_BYTES) {
        g_updater_os.start_writeback(file, *written_back, WRITEBACK_WINDOW_BYTES);
        *written_back += WRITEBACK_WINDOW_BYTES;
    }
}

bool file_writer_flush(File_Writer *writer) {
    if (writer->buffered == 0) return writer->error.success;
    File_Step step =
        g_updater_os.write_temporary(writer->file, String((const char *)g_file_writer.buffer, writer->buffered));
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
    if (writer->hasher) hasher_update(writer->hasher, data, count);
    if (!g_file_writer.buffer) {
        g_file_writer.buffer = (u8 *)malloc((size_t)WRITE_BUFFER_BYTES);
        assert_fatal(g_file_writer.buffer != nullptr, "Out of memory for the download buffer");
    }
    while (count > 0) {
        s64 room = WRITE_BUFFER_BYTES - writer->buffered;
        s64 part = std::min(room, count);
        memcpy(g_file_writer.buffer + writer->buffered, data, (size_t)part);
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
    if (writer->hasher) hasher_begin(writer->hasher);
    File_Step step = g_updater_os.truncate_temporary(writer->file);
    if (!step.success) writer->error = step;
    return step.success;
}
