// The update driver's operating-system calls on Linux.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "library.h"
#include "log.h"
#include "os.h"
#include "temporary_storage.h"
#include "updater_os_platform.h"

extern char **environ;

namespace platform_os {

static Process_Start spawn(const char *file, char *const arguments[]) {
    pid_t child = 0;
    Process_Start result;
    int error = posix_spawn(&child, file, nullptr, nullptr, arguments, environ);
    result.success = error == 0;
    result.error_code = error;
    return result;
}

Process_Start start_process(String path) {
    const char *file = temp_c_string(path);
    char *arguments[] = {(char *)file, nullptr};
    return spawn(file, arguments);
}

Process_Start start_process_with_argument(String path, String argument) {
    const char *file = temp_c_string(path);
    char *arguments[] = {(char *)file, (char *)temp_c_string(argument), nullptr};
    return spawn(file, arguments);
}

bool path_exists(String name) {
    struct stat info;
    return stat(temp_c_string(name), &info) == 0;
}

s64 read_small_file(String name, u8 *buffer, s64 capacity) {
    int fd = open(temp_c_string(name), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    s64 done = 0;
    while (done < capacity) {
        ssize_t n = read(fd, buffer + done, (size_t)(capacity - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    close(fd);
    return done;
}

Free_Space query_free_space(String folder) {
    Free_Space result;
    struct statvfs volume;
    if (statvfs(temp_c_string(folder), &volume) != 0) {
        result.error_code = errno;
        return result;
    }
    // The blocks an unprivileged writer may take: the reserve for the superuser is not ours.
    unsigned __int128 bytes = (unsigned __int128)volume.f_bavail * volume.f_frsize;
    result.bytes = bytes > (unsigned __int128)INT64_MAX ? INT64_MAX : (s64)bytes;
    result.success = true;
    return result;
}

s64 allocated_size(String name) {
    struct stat info;
    if (lstat(temp_c_string(name), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
    return (s64)info.st_blocks * 512;  // st_blocks counts 512-byte units whatever the block size
}

File_Step remove_file(String name) {
    if (unlink(temp_c_string(name)) != 0 && errno != ENOENT) return failed("unlink");
    return succeeded();
}

// The mode the file keeps: the client is started from it. Set with fchmod so the
// process's umask does not decide it.
constexpr mode_t DOWNLOAD_MODE = 0755;

Temporary_Open open_temporary(String name, bool keep_existing) {
    Temporary_Open result;
    const char *path = temp_c_string(name);
    int fd = -1;
    if (keep_existing) {
        // O_NOFOLLOW: a link planted at this name is refused, not written through.
        fd = open(path, O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            result.step = failed("open");
            return result;
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
            // Another name for the same file could be somebody else's file.
            result.step = failed("fstat");
            if (result.step.error_code == 0) result.step.error_code = EEXIST;
            close(fd);
            return result;
        }
        result.size = info.st_size;
    } else {
        // Read and write: a patch's result is written through a shared mapping.
        fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DOWNLOAD_MODE);
        if (fd < 0) {
            result.step = failed("open");
            return result;
        }
    }
    if (fchmod(fd, DOWNLOAD_MODE) != 0) {
        result.step = failed("fchmod");
        close(fd);
        return result;
    }
    result.handle.value = fd;
    result.step = succeeded();
    return result;
}

bool preallocate(Temporary_File file, s64 size) {
    // FALLOC_FL_KEEP_SIZE: the length keeps counting the bytes really written, which a
    // resume after a kill relies on.
    int error = fallocate((int)file.value, FALLOC_FL_KEEP_SIZE, 0, (off_t)size);
    return !(error != 0 && errno == ENOSPC);
}

File_Step write_temporary(Temporary_File file, String data) {
    s64 done = 0;
    while (done < data.count) {
        ssize_t n = write((int)file.value, data.data + done, (size_t)(data.count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return failed("write");
        }
        done += n;
    }
    return succeeded();
}

File_Step truncate_temporary(Temporary_File file) {
    if (ftruncate((int)file.value, 0) != 0) return failed("ftruncate");
    // O_APPEND already puts the next write at the new end; the offset too, for clarity.
    if (lseek((int)file.value, 0, SEEK_SET) != 0) return failed("lseek");
    return succeeded();
}

void start_writeback(Temporary_File file, s64 offset, s64 count) {
    sync_file_range((int)file.value, (off_t)offset, (off_t)count, SYNC_FILE_RANGE_WRITE);
}

Temporary_Mapping map_temporary(Temporary_File file, s64 size) {
    Temporary_Mapping result;
    int fd = (int)file.value;
    // A real allocation (not a sparse length): every page written through the mapping
    // has its block already, so a full disk cannot turn into a SIGBUS halfway.
    if (fallocate(fd, 0, 0, (off_t)size) != 0) {
        result.step = failed("fallocate");
        return result;
    }
    void *address = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        result.step = failed("mmap");
        return result;
    }
    result.bytes = (u8 *)address;
    result.size = size;
    result.step = succeeded();
    return result;
}

void unmap_temporary(Temporary_Mapping *mapping) {
    if (mapping->bytes) munmap(mapping->bytes, (size_t)mapping->size);
    *mapping = Temporary_Mapping{};
}

File_Step flush_temporary(Temporary_File file) {
    if (fdatasync((int)file.value) != 0) return failed("fdatasync");
    return succeeded();
}

void close_temporary(Temporary_File file) { close((int)file.value); }

// Makes the renames into the folder of `name` durable: a rename is an entry of the
// folder, which survives a power cut once the folder itself is synced.
static File_Step sync_folder_of(String name) {
    std::string_view view = name.view();
    size_t slash = view.rfind('/');
    String folder = slash == std::string_view::npos ? String(".") : String(view.substr(0, slash + 1));
    int directory = open(temp_c_string(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return failed("open folder");
    int synced = fsync(directory);
    int saved = errno;
    close(directory);
    if (synced != 0) {
        errno = saved;
        return failed("fsync folder");
    }
    return succeeded();
}

// NOTE: Linux has no lock that keeps other programs of the player from writing the file
// between the check and the rename; the rename goes by name.
File_Step rename_into_place(Temporary_File, String from, String to) {
    if (rename(temp_c_string(from), temp_c_string(to)) != 0) return failed("rename");
    return sync_folder_of(to);
}

File_Step put_in_place(String from, String to) {
    // The running program keeps its own file open, so renaming over it is safe here.
    if (rename(temp_c_string(from), temp_c_string(to)) != 0) return failed("rename");
    // Made durable like any rename into place; the new file is in place either way.
    sync_folder_of(to);
    return succeeded();
}

File_Step replace_program_file(String from, String to) { return put_in_place(from, to); }

// A file's own permissions do not stop a rename over it here.
File_Step make_writable(String) { return succeeded(); }

// NOTE: dlopen maps a shared object by what its headers promise; when the file is shorter
// (a write cut short), touching the missing pages raises SIGBUS inside dlopen. So the
// headers are checked against the file's size first, with reads that cannot fault.
static bool shared_object_is_whole(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // dlopen reports the failed open itself
    struct stat info;
    bool whole = fstat(fd, &info) == 0;
    u64 size = whole ? (u64)info.st_size : 0;
    Elf64_Ehdr header;
    whole = whole && pread(fd, &header, sizeof(header), 0) == (ssize_t)sizeof(header) &&
            memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
            header.e_phentsize == sizeof(Elf64_Phdr);
    // 16-bit counts times small entries: no overflow in 64 bits.
    whole = whole && header.e_phoff <= size && header.e_phoff + (u64)header.e_phnum * sizeof(Elf64_Phdr) <= size;
    whole = whole && (header.e_shoff == 0 || (header.e_shoff <= size &&
                                              header.e_shoff + (u64)header.e_shnum * header.e_shentsize <= size));
    for (u32 i = 0; whole && i < header.e_phnum; i++) {
        Elf64_Phdr segment;
        whole = pread(fd, &segment, sizeof(segment), (off_t)(header.e_phoff + i * sizeof(Elf64_Phdr))) ==
                    (ssize_t)sizeof(segment) &&
                segment.p_offset <= size && segment.p_filesz <= size - segment.p_offset;
    }
    close(fd);
    return whole;
}

Library_Load load_library(String name) {
    // dlopen searches the system's folders for a bare name; the library is the one in
    // the working directory, named by its full path.
    String path = name;
    if (name.view().find('/') == std::string_view::npos) {
        char folder[4096];
        if (getcwd(folder, sizeof(folder))) path = tprint("%/%", String(folder), name);
        else path = tprint("./%", name);
    }
    Library_Load result;
    if (!shared_object_is_whole(temp_c_string(path))) {
        result.error = tprint("% is not a whole shared object (cut short or not one at all)", path);
        log_error("%", result.error);
        return result;
    }
    // NOTE: Debian's libcurl brings GnuTLS along for RTMP, a protocol we never let it speak
    // (the transfers allow HTTP and HTTPS only, and its TLS is OpenSSL's). GnuTLS sets
    // itself up as it is loaded, reading its configuration, which every start would pay
    // for. This variable of its own skips that; it is taken away again at once, so that
    // the game started later does not inherit it.
    bool gnutls_init_was_set = getenv("GNUTLS_NO_IMPLICIT_INIT") != nullptr;
    if (!gnutls_init_was_set) setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);
    // libcurl itself is linked for immediate binding, so a file of ours that lacks a
    // procedure still fails here, though the libraries it pulls in are bound lazily; the
    // procedures we call are each looked up by name after the load.
    Library_Open opened = open_library(temp_c_string(path), Library_Search::OWN_FOLDER_AND_SYSTEM);
    if (!gnutls_init_was_set) unsetenv("GNUTLS_NO_IMPLICIT_INIT");
    result.library = opened.handle;
    if (!result.library) {
        result.error = opened.error;
        log_error("dlopen of % failed: %", path, result.error);
    }
    return result;
}

s64 last_error() { return errno; }

Instance_Lock lock_instance(String name) {
    Instance_Lock result;
    // O_NOFOLLOW: a link planted at the lock's name is not followed to somewhere else.
    int fd = open(temp_c_string(name), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        result.error_code = errno;
        return result;
    }
    // The descriptor stays open for the process's life; the kernel drops the lock with it.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        result.acquired = true;
    } else {
        result.held_elsewhere = errno == EWOULDBLOCK;
        result.error_code = errno;
        close(fd);
    }
    return result;
}

// libcurl checks the server's certificate itself through OpenSSL, against Debian's CA
// bundle or the pinned CAs: nothing is left to the system.
Certificate_Check (*const check_server_certificate)(const curl_tlssessioninfo *, String) = nullptr;

}  // namespace platform_os
