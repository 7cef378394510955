// The update driver's operating-system calls on Windows.
#include <windows.h>

#include <algorithm>
#include <cstddef>

#include "library.h"
#include "log.h"
#include "os.h"
#include "temporary_storage.h"
#include "updater_os_platform.h"

namespace platform_os {

static Process_Start create_process(String path, wchar_t *command_line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    Process_Start result;
    result.success = CreateProcessW((const wchar_t *)temp_utf16(path), command_line, nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &process) != 0;
    if (!result.success) {
        result.error_code = (s64)GetLastError();
        return result;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

Process_Start start_process(String path) {
    wchar_t command_line[1] = L"";
    return create_process(path, command_line);
}

Process_Start start_process_with_argument(String path, String argument) {
    // The program's own name first, quoted, as programs expect to find it; our names and
    // arguments hold no quotes.
    wchar_t *command_line = (wchar_t *)temp_utf16(tprint("\"%\" %", path, argument));
    return create_process(path, command_line);
}

bool path_exists(String name) {
    return GetFileAttributesW((const wchar_t *)temp_utf16(name)) != INVALID_FILE_ATTRIBUTES;
}

s64 read_small_file(String name, u8 *buffer, s64 capacity) {
    HANDLE file = CreateFileW((const wchar_t *)temp_utf16(name), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    s64 done = 0;
    while (done < capacity) {
        DWORD got = 0;
        DWORD want = (DWORD)std::min<s64>(capacity - done, 1 << 20);
        if (!ReadFile(file, buffer + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    CloseHandle(file);
    return done;
}

// FILE_RENAME_INFO as FileRenameInfoEx reads it: flags in place of the one-byte
// ReplaceIfExists (the headers declare the class only for newer Windows targets).
struct Rename_Info_Ex {
    DWORD flags;
    HANDLE root_directory;
    DWORD file_name_length;
    WCHAR file_name[1];
};
static_assert(offsetof(Rename_Info_Ex, root_directory) == offsetof(FILE_RENAME_INFO, RootDirectory));
static_assert(offsetof(Rename_Info_Ex, file_name) == offsetof(FILE_RENAME_INFO, FileName));
constexpr FILE_INFO_BY_HANDLE_CLASS FILE_RENAME_INFO_EX_CLASS = (FILE_INFO_BY_HANDLE_CLASS)22;  // FileRenameInfoEx
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS

File_Step replace_in_one_rename(String from, String to) {
    const wchar_t *to16 = (const wchar_t *)temp_utf16(to);
    DWORD length = GetFullPathNameW(to16, 0, nullptr, nullptr);
    if (length == 0) return failed("GetFullPathNameW");
    s64 bytes = (s64)sizeof(Rename_Info_Ex) + (s64)length * (s64)sizeof(wchar_t);
    Rename_Info_Ex *rename = (Rename_Info_Ex *)talloc(bytes);
    memset(rename, 0, (size_t)bytes);
    DWORD written = GetFullPathNameW(to16, length, rename->file_name, nullptr);
    if (written == 0 || written >= length) return failed("GetFullPathNameW");
    rename->flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
    rename->file_name_length = written * (DWORD)sizeof(wchar_t);
    // Write access for the flush that makes the rename durable.
    HANDLE file = CreateFileW((const wchar_t *)temp_utf16(from), DELETE | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("CreateFileW");
    if (!SetFileInformationByHandle(file, FILE_RENAME_INFO_EX_CLASS, rename, (DWORD)bytes)) {
        File_Step result = failed("SetFileInformationByHandle (FileRenameInfoEx)");
        CloseHandle(file);
        return result;
    }
    // The file is in place either way; the flush writes the rename through.
    FlushFileBuffers(file);
    CloseHandle(file);
    return succeeded();
}

File_Step put_in_place(String from, String to) {
    if (GetFileAttributesW((const wchar_t *)temp_utf16(from)) == INVALID_FILE_ATTRIBUTES) {
        return failed("GetFileAttributesW");
    }
    // One rename that replaces the target, so that the folder always has a file at `to`:
    // Windows 10 1809 and later on NTFS. Older systems, other file systems and Wine refuse
    // the call, and a system may refuse to replace a running program's file this way.
    // NOTE: there is no other way to replace a running program's file: MoveFileExW and
    // DeleteFileW are refused with access denied, only a rename of it aside is allowed,
    // which would leave no file at `to` until the next rename. The caller hands the rename
    // to a process that makes it once this one has ended.
    File_Step replaced = replace_in_one_rename(from, to);
    if (!replaced.success) replaced.after_exit = true;
    return replaced;
}

// Why a rename over `to` was refused. Access is denied both to a read-only target and to a
// running program's: only the mark tells them apart. Otherwise a running program's file, or
// one another program holds open without sharing, is in use.
static File_Step refused_replacement(File_Step result, const wchar_t *to16) {
    DWORD attributes = GetFileAttributesW(to16);
    result.read_only = result.error_code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & FILE_ATTRIBUTE_READONLY);
    result.in_use = !result.read_only &&
                    (result.error_code == ERROR_SHARING_VIOLATION || result.error_code == ERROR_ACCESS_DENIED ||
                     result.error_code == ERROR_LOCK_VIOLATION);
    return result;
}

File_Step replace_program_file(String from, String to) {
    const wchar_t *to16 = (const wchar_t *)temp_utf16(to);
    // Written through: the rename is on the disk when the call returns, and the file
    // system's journal makes it all or nothing.
    if (MoveFileExW((const wchar_t *)temp_utf16(from), to16, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return succeeded();
    }
    // A program that has just ended may hold its file for a moment longer.
    return refused_replacement(failed("MoveFileExW"), to16);
}

Free_Space query_free_space(String folder) {
    Free_Space result;
    // The room this user may take (a disk quota counts), not the volume's whole free room.
    // NOTE: a folder on a network share is named with a separator at its end.
    bool separated = folder.count > 0 && (folder.data[folder.count - 1] == '\\' || folder.data[folder.count - 1] == '/');
    String directory = separated ? folder : tprint("%\\", folder);
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW((const wchar_t *)temp_utf16(directory), &available, nullptr, nullptr)) {
        result.error_code = (s64)GetLastError();
        return result;
    }
    result.bytes = available.QuadPart > (ULONGLONG)INT64_MAX ? INT64_MAX : (s64)available.QuadPart;
    result.success = true;
    return result;
}

s64 allocated_size(String name) {
    HANDLE file = CreateFileW((const wchar_t *)temp_utf16(name), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    FILE_STANDARD_INFO info = {};
    bool known = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info)) != 0;
    CloseHandle(file);
    return known && !info.Directory ? (s64)info.AllocationSize.QuadPart : -1;
}

static bool opened_by_its_own_name(HANDLE file, String name);

File_Step remove_file(String name) {
    const wchar_t *path = (const wchar_t *)temp_utf16(name);
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return succeeded();
        return failed("CreateFileW");
    }
    // HACK: Windows deletes a link itself, but Wine deletes the file a link of the Linux
    // file system points at. Such a link is left alone (the download then cannot make its
    // temporary file and fails, the old file untouched).
    bool own_name = opened_by_its_own_name(file, name);
    CloseHandle(file);
    if (!own_name) {
        File_Step result;
        result.error_code = ERROR_CANT_ACCESS_FILE;
        result.failed_step = "GetFinalPathNameByHandleW";
        return result;
    }
    if (!DeleteFileW(path)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return failed("DeleteFileW");
    }
    return succeeded();
}

static HANDLE handle_of(Temporary_File file) { return (HANDLE)(intptr_t)file.value; }

// HACK: Wine opens a link of the Linux file system as the file it points at, even with
// FILE_FLAG_OPEN_REPARSE_POINT, and reports no reparse point; the final path of the handle
// then ends in the target's name instead of ours.
static bool opened_by_its_own_name(HANDLE file, String name) {
    wchar_t path[1024];
    DWORD length = GetFinalPathNameByHandleW(file, path, 1024, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 1024) return false;
    std::string_view view = name.view();
    size_t slash = view.find_last_of("/\\");
    if (slash != std::string_view::npos) view.remove_prefix(slash + 1);
    const wchar_t *own = (const wchar_t *)temp_utf16(String(view));
    size_t own_length = wcslen(own);
    if (own_length >= length) return false;
    const wchar_t *last = path + length - own_length;
    return (last[-1] == L'\\' || last[-1] == L'/') &&
           CompareStringOrdinal(last, (int)own_length, own, (int)own_length, TRUE) == CSTR_EQUAL;
}

Temporary_Open open_temporary(String name, bool keep_existing) {
    Temporary_Open result;
    const wchar_t *path = (const wchar_t *)temp_utf16(name);
    // No sharing: a second updater in the same folder cannot write into this file.
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at this name is opened as itself (and then
    // refused), never followed.
    // Read and write: a patch's result is written through a mapping.
    // DELETE: the finished file is renamed into place through this handle.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, keep_existing ? OPEN_EXISTING : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.step = failed("CreateFileW");
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info)) {
        result.step = failed("GetFileInformationByHandle");
        CloseHandle(file);
        return result;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks != 1) {
        // Another name for the same file could be somebody else's file.
        result.step.error_code = ERROR_FILE_EXISTS;
        result.step.failed_step = "GetFileInformationByHandle";
        CloseHandle(file);
        return result;
    }
    if (keep_existing && !opened_by_its_own_name(file, name)) {
        result.step.error_code = ERROR_FILE_EXISTS;
        result.step.failed_step = "GetFinalPathNameByHandleW";
        CloseHandle(file);
        return result;
    }
    result.size = ((s64)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(file, end, nullptr, FILE_END)) {
        result.step = failed("SetFilePointerEx");
        CloseHandle(file);
        return result;
    }
    result.handle.value = (s64)(intptr_t)file;
    result.step = succeeded();
    return result;
}

bool preallocate(Temporary_File file, s64 size) {
    // The allocation, not the end of file: the length keeps counting the bytes really
    // written, which a resume after a kill relies on.
    FILE_ALLOCATION_INFO allocation = {};
    allocation.AllocationSize.QuadPart = size;
    if (SetFileInformationByHandle(handle_of(file), FileAllocationInfo, &allocation, sizeof(allocation))) return true;
    return GetLastError() != ERROR_DISK_FULL;
}

File_Step write_temporary(Temporary_File file, String data) {
    s64 done = 0;
    while (done < data.count) {
        // WriteFile takes 32-bit counts.
        DWORD chunk = (DWORD)std::min<s64>(data.count - done, 1 << 30);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), data.data + done, chunk, &written, nullptr)) return failed("WriteFile");
        if (written == 0) {
            File_Step result;
            result.error_code = ERROR_WRITE_FAULT;
            result.failed_step = "WriteFile";
            return result;
        }
        done += written;
    }
    return succeeded();
}

File_Step truncate_temporary(Temporary_File file) {
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN)) return failed("SetFilePointerEx");
    if (!SetEndOfFile(handle_of(file))) return failed("SetEndOfFile");
    return succeeded();
}

// Windows has no call that starts a range's write-back without waiting for it, and the
// lazy writer may leave most of a large file for the flush before the rename. A helper
// thread flushes the file behind the writes instead; requests that come while it
// flushes fold into one more flush.
struct Background_Flush {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    HANDLE requested = nullptr;  // the file to flush next
    HANDLE flushing = nullptr;   // the file being flushed now
    bool started = false;
};
static Background_Flush g_background_flush;

static DWORD WINAPI background_flush_thread(void *) {
    Background_Flush &flush = g_background_flush;
    AcquireSRWLockExclusive(&flush.lock);
    while (true) {
        while (!flush.requested) SleepConditionVariableSRW(&flush.changed, &flush.lock, INFINITE, 0);
        flush.flushing = flush.requested;
        flush.requested = nullptr;
        ReleaseSRWLockExclusive(&flush.lock);
        // A failure shows again in the flush before the rename, which reports it.
        FlushFileBuffers(flush.flushing);
        AcquireSRWLockExclusive(&flush.lock);
        flush.flushing = nullptr;
        WakeAllConditionVariable(&flush.changed);
    }
}

void start_writeback(Temporary_File file, s64, s64) {
    Background_Flush &flush = g_background_flush;
    AcquireSRWLockExclusive(&flush.lock);
    if (!flush.started) {
        HANDLE thread = CreateThread(nullptr, 64 << 10, background_flush_thread, nullptr, 0, nullptr);
        if (thread) CloseHandle(thread);
        // Without the thread the flush before the rename does all of it, as it would anyway.
        flush.started = thread != nullptr;
    }
    if (flush.started) {
        flush.requested = handle_of(file);
        WakeAllConditionVariable(&flush.changed);
    }
    ReleaseSRWLockExclusive(&flush.lock);
}

// Before the file's handle is closed: no flush of it is asked for or under way.
static void stop_background_flush(Temporary_File file) {
    Background_Flush &flush = g_background_flush;
    AcquireSRWLockExclusive(&flush.lock);
    if (flush.requested == handle_of(file)) flush.requested = nullptr;
    while (flush.flushing == handle_of(file)) SleepConditionVariableSRW(&flush.changed, &flush.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&flush.lock);
}

Temporary_Mapping map_temporary(Temporary_File file, s64 size) {
    Temporary_Mapping result;
    // The allocation first (the space on the disk), then the length the mapping covers:
    // a full disk met while writing through a view would be an exception, not an error.
    // NOTE: a file system that cannot reserve (Wine does not implement it) is let through,
    // as for a streamed download; there a full disk would fault the view.
    if (!preallocate(file, size)) {
        result.step.error_code = ERROR_DISK_FULL;
        result.step.failed_step = "SetFileInformationByHandle";
        return result;
    }
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof(end))) {
        result.step = failed("SetFileInformationByHandle");
        return result;
    }
    HANDLE section = CreateFileMappingW(handle_of(file), nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (!section) {
        result.step = failed("CreateFileMappingW");
        return result;
    }
    void *address = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
    File_Step mapped = address ? succeeded() : failed("MapViewOfFile");
    CloseHandle(section);  // the view holds it
    if (!address) {
        result.step = mapped;
        return result;
    }
    result.bytes = (u8 *)address;
    result.size = size;
    result.step = mapped;
    return result;
}

void unmap_temporary(Temporary_Mapping *mapping) {
    if (mapping->bytes) {
        // Written back before the view goes, so that the file's flush covers all of it.
        FlushViewOfFile(mapping->bytes, 0);
        UnmapViewOfFile(mapping->bytes);
    }
    *mapping = Temporary_Mapping{};
}

File_Step flush_temporary(Temporary_File file) {
    stop_background_flush(file);
    if (!FlushFileBuffers(handle_of(file))) return failed("FlushFileBuffers");
    return succeeded();
}

void close_temporary(Temporary_File file) {
    stop_background_flush(file);
    CloseHandle(handle_of(file));
}

// Renamed through the handle that wrote it: opened without sharing, nobody else could open
// the file from its creation to this rename, so the bytes checked are the bytes renamed.
File_Step rename_into_place(Temporary_File file, String, String to) {
    const wchar_t *to16 = (const wchar_t *)temp_utf16(to);
    DWORD length = GetFullPathNameW(to16, 0, nullptr, nullptr);
    if (length == 0) return failed("GetFullPathNameW");
    s64 bytes = (s64)sizeof(FILE_RENAME_INFO) + (s64)length * (s64)sizeof(wchar_t);
    FILE_RENAME_INFO *rename = (FILE_RENAME_INFO *)talloc(bytes);
    memset(rename, 0, (size_t)bytes);
    DWORD written = GetFullPathNameW(to16, length, rename->FileName, nullptr);
    if (written == 0 || written >= length) return failed("GetFullPathNameW");
    rename->ReplaceIfExists = TRUE;
    rename->FileNameLength = written * (DWORD)sizeof(wchar_t);
    if (SetFileInformationByHandle(handle_of(file), FileRenameInfo, rename, (DWORD)bytes)) {
        // The rename written through, as the data before it, so that it survives a power
        // cut; the file is in place either way.
        FlushFileBuffers(handle_of(file));
        return succeeded();
    }
    return refused_replacement(failed("SetFileInformationByHandle"), to16);
}

File_Step make_writable(String name) {
    const wchar_t *path = (const wchar_t *)temp_utf16(name);
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed("GetFileAttributesW");
    if (!SetFileAttributesW(path, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY)) return failed("SetFileAttributesW");
    return succeeded();
}

Library_Load load_library(String name) {
    // NOTE: a bare name would be searched for in the working folder and on PATH, where
    // anyone could have put a libcurl.dll or one of its dependencies. The library is named
    // by its full path, and it and every library it pulls in come only from its own folder
    // (the file itself) and System32; the default search of the DLLs libcurl loads itself
    // later is System32 alone.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    Library_Load result;
    const wchar_t *name16 = (const wchar_t *)temp_utf16(name);
    DWORD needed = GetFullPathNameW(name16, 0, nullptr, nullptr);
    wchar_t *path = nullptr;
    if (needed != 0) {
        path = (wchar_t *)talloc((s64)needed * (s64)sizeof(wchar_t));
        if (GetFullPathNameW(name16, needed, path, nullptr) == 0) path = nullptr;
    }
    if (!path) {
        result.error = tprint("%", (s64)GetLastError());
        return result;
    }
    const char *path8 = temp_c_string(temp_utf8_from_utf16((const u16 *)path, -1));
    Library_Open opened = open_library(path8, Library_Search::OWN_FOLDER_AND_SYSTEM);
    result.library = opened.handle;
    if (!result.library) result.error = tprint("%", opened.error_code);
    return result;
}

s64 last_error() { return (s64)GetLastError(); }

Instance_Lock lock_instance(String name) {
    Instance_Lock result;
    // No sharing: while this handle is open (until the process ends) nobody else can open
    // the file. The handle is not inheritable, so the game does not keep it.
    HANDLE file = CreateFileW((const wchar_t *)temp_utf16(name), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.error_code = (s64)GetLastError();
        result.held_elsewhere = result.error_code == ERROR_SHARING_VIOLATION;
        return result;
    }
    result.acquired = true;
    return result;
}

}  // namespace platform_os
