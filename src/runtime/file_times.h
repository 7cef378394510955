// Files' modification times and sizes: the query and the setting of a write time, in the
// system-neutral 100-ns ticks since 1601 (the Windows file time), and the conversions from
// and to the Linux file system's nanoseconds since 1970.
#pragma once

#include "types.h"

struct File_Times {
    u64 write_ticks = 0;  // 100-ns ticks since 1601
    s64 size = 0;
    bool success = false;
};
// A file that cannot be opened gives zeros and false. Works on a running program's file.
File_Times query_file_times(String name);

struct File_Time_Set {
    bool opened = false;  // the file could be opened for setting its time
    bool set = false;
    s64 error_code = 0;   // of the failed set
};
// The access time is left as it is.
File_Time_Set set_file_write_time(String name, u64 ticks);

constexpr s64 UNIX_EPOCH_TICKS = 116'444'736'000'000'000;

// Truncates to 100 ns; a time outside the ticks' signed 64-bit range from 1601 on is
// held to its nearer end.
u64 ticks_from_unix_time(s64 seconds, s64 nanoseconds);

struct Unix_Time {
    s64 seconds = 0;
    s64 nanoseconds = 0;  // 0..999,999,999
};
Unix_Time unix_time_from_ticks(u64 ticks);
