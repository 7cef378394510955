// Files' modification times on Windows: through handles opened without access rights, so a
// running executable (korvane.exe itself) can be queried.
#include <windows.h>

#include "file_times.h"
#include "temporary_storage.h"

File_Times query_file_times(String name) {
    File_Times result;
    // With access rights 0 and every sharing mode, a file that other handles hold, a running
    // executable among them, still opens for querying. Backup semantics let a directory open too.
    HANDLE file = CreateFileW((const wchar_t *)temp_utf16(name), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_READONLY, nullptr);
    if (file == INVALID_HANDLE_VALUE) return result;

    FILETIME write_time = {};
    // FILETIME already counts 100-ns ticks since 1601, so its two 32-bit halves are joined below
    // without conversion. For example, high 1 and low 0 gives 2^32 ticks.
    GetFileTime(file, nullptr, nullptr, &write_time);
    LARGE_INTEGER size = {};
    // success follows the size query alone.
    result.success = GetFileSizeEx(file, &size) != 0;
    CloseHandle(file);

    result.write_ticks = ((u64)write_time.dwHighDateTime << 32) | write_time.dwLowDateTime;
    result.size = size.QuadPart;
    return result;
}

File_Time_Set set_file_write_time(String name, u64 ticks) {
    File_Time_Set result;
    // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs. Other handles may keep reading or
    // writing while the time is set.
    HANDLE file = CreateFileA(temp_c_string(name), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return result;
    result.opened = true;
    FILETIME write_time;
    write_time.dwLowDateTime = (DWORD)ticks;
    write_time.dwHighDateTime = (DWORD)(ticks >> 32);
    // The null creation and access times are left unchanged. The ticks were split into low and
    // high 32-bit halves just above.
    result.set = SetFileTime(file, nullptr, nullptr, &write_time) != 0;
    if (!result.set) result.error_code = (s64)GetLastError();
    CloseHandle(file);
    return result;
}
