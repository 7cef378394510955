// Every effect the update driver has on the operating system, as one table of procedures:
// the platform files fill it, tests put their own in to watch the calls.
#pragma once

#include "file_times.h"
#include "os.h"
#include "types.h"

struct Process_Start {
    bool success = false;
    s64 error_code = 0;
};

// The result of one file operation; names the call that failed for the error line.
struct File_Step {
    bool success = false;
    s64 error_code = 0;
    String failed_step;
    bool in_use = false;  // the target is held open by another program (the game still running)
    bool read_only = false;  // the target refuses because it is marked read-only
    // The system refuses this while the running program's file is the target; the same
    // rename can be made once the program has ended.
    bool after_exit = false;
};

// A file being written at its temporary name before it is renamed over its target (a
// download, the HTTP library, the release state, a resume note), held open for writing:
// a descriptor or a handle.
struct Temporary_File {
    s64 value = -1;
    bool valid() const { return value != -1; }
};

struct Temporary_Open {
    Temporary_File handle;
    s64 size = 0;  // bytes already in the file (an existing file kept for a resume)
    File_Step step;
};

// The temporary file's whole length mapped writable: a patch is decoded straight into it.
struct Temporary_Mapping {
    u8 *bytes = nullptr;
    s64 size = 0;
    File_Step step;
};

struct Instance_Lock {
    bool acquired = false;
    bool held_elsewhere = false;  // another process holds it
    s64 error_code = 0;           // when neither: why the lock could not be taken
};

struct Library_Load {
    void *library = nullptr;
    // Why the load failed, as the system says it: the loader's own text where it has one
    // (dlerror), the error code otherwise.
    String error;
};

// The room left on a volume for the files this process writes.
struct Free_Space {
    s64 bytes = 0;
    bool success = false;
    s64 error_code = 0;  // of the failed query
};

// An established TLS session as libcurl describes it (its TLS library and that library's
// handle of the session).
struct curl_tlssessioninfo;

struct Certificate_Check {
    bool accepted = false;
    String reason;  // why not, as the system says it; in temporary storage
};

struct Updater_Os {
    // Blocks until the player dismisses it.
    void (*show_message_box)(String caption, String text);
    // Starts the program without waiting for it.
    Process_Start (*start_process)(String path);
    // The same, with one argument on its command line (nothing else is passed to it).
    Process_Start (*start_process_with_argument)(String path, String argument);
    // The full path of the file the running program was started from; empty when the
    // system does not tell.
    String (*program_file)();
    File_Time_Set (*set_file_write_time)(String name, u64 ticks);
    bool (*path_exists)(String name);  // file or directory
    File_Times (*query_file_times)(String name);
    // Up to `capacity` bytes of a small file; -1 when it cannot be read. No error line:
    // a missing file is an ordinary answer here.
    s64 (*read_small_file)(String name, u8 *buffer, s64 capacity);
    // Removes a file (a link itself, never what it points at); a missing file is success.
    // A running program's file cannot be removed on Windows: that is a failure here.
    File_Step (*remove_file)(String name);
    // The bytes this user may still write on the volume that holds the folder `folder`.
    Free_Space (*query_free_space)(String folder);
    // The bytes a file takes on its volume, the room reserved past its end included (a
    // link's own, never its target's); -1 for a folder, or when it cannot be told.
    s64 (*allocated_size)(String name);

    // --- a file written at its temporary name, then renamed into place ---
    // keep_existing: open the file that is there (a plain file with one name, never through
    // a link) and append to it; otherwise create it anew, failing when anything exists at
    // that name. The mode is set explicitly (the client is started from it).
    Temporary_Open (*open_temporary)(String name, bool keep_existing);
    // Reserves room for `size` bytes without changing the file's length. False when the
    // disk does not have the room (other failures are not reported: it is only a hint).
    bool (*preallocate)(Temporary_File file, s64 size);
    File_Step (*write_temporary)(Temporary_File file, String data);
    // Back to an empty file (a server that ignored a range request sends all of it).
    File_Step (*truncate_temporary)(Temporary_File file);
    // Starts writing back a finished range to the disk without waiting for it, so the
    // flush before the rename has little left to do.
    void (*start_writeback)(Temporary_File file, s64 offset, s64 count);
    // Gives the file its full length of `size` bytes, every one of them reserved on the
    // disk (a full disk met while writing through a mapping is a fault, not an error),
    // and maps it writable. Fails where the room cannot be reserved.
    Temporary_Mapping (*map_temporary)(Temporary_File file, s64 size);
    // Ends the mapping; what was written through it is then the file's like any write,
    // for the flush that follows.
    void (*unmap_temporary)(Temporary_Mapping *mapping);
    // Flushes to the disk; the file is complete on the disk when this succeeds. It stays
    // open: what was checked is what is renamed.
    File_Step (*flush_temporary)(Temporary_File file);
    void (*close_temporary)(Temporary_File file);
    // Renames the finished temporary file, still open as `file`, over the target (the
    // target is always either the old or the new file) and makes the rename itself
    // durable. Where the system allows it (Windows), the file is renamed through its open
    // handle, which shares no writing with anyone from its creation on.
    File_Step (*rename_into_place)(Temporary_File file, String from, String to);
    // Takes away a file's read-only mark, which keeps Windows from replacing it. Nothing to
    // do where the mark does not stop a rename (Linux: the folder's permissions decide).
    File_Step (*make_writable)(String name);
    // A whole file mapped read-only (the old client a patch refers to, a finished download
    // whose signature is checked): its own pages, never a copy. Unmap before anything
    // renames over the file: Windows refuses to replace a mapped file.
    File_Mapping (*map_file)(String name);
    void (*unmap_file)(File_Mapping *mapping);

    // Puts the file `from` in the place of `to`, the running program's own file, in one
    // rename that replaces it, made durable. Where the system refuses to replace a running
    // program's file so (Windows: the replacing rename with POSIX semantics is not offered
    // by every system and file system), it fails with after_exit set and nothing changed.
    // On failure `to` is as it was and `from` is still there.
    File_Step (*put_in_place)(String from, String to);
    // Renames the file `from` over `to`, a program's file that nothing runs from any more,
    // in one rename written through to the disk. A target still held by a program that is
    // ending fails as in_use.
    File_Step (*replace_program_file)(String from, String to);
    // Loads the working directory's library of that name by its full path (never by the
    // system's search of other folders).
    Library_Load (*load_library)(String name);
    void (*unload_library)(void *library);
    void *(*find_procedure)(void *library, const char *name);
    s64 (*last_error)();
    void (*sleep_milliseconds)(s32 milliseconds);
    // Checks the server's certificate of an established TLS session for `host` against the
    // system's trust store: the chain up to a trusted root (with the intermediates the
    // server sent), the time, the use for a TLS server and the host name. Where libcurl's
    // TLS library leaves that check to the system, which may skip it (Schannel: Wine's
    // checks nothing unless asked). Null where libcurl's own check against the system's
    // store is the whole check (OpenSSL with Debian's CA bundle).
    Certificate_Check (*check_server_certificate)(const curl_tlssessioninfo *session, String host);
    // An exclusive lock on the file `name` that the system holds for the process and lets
    // go when the process ends, however it ends; the game started later does not inherit it.
    Instance_Lock (*lock_instance)(String name);
};

extern Updater_Os g_updater_os;  // starts as the platform's table
Updater_Os platform_updater_os();
