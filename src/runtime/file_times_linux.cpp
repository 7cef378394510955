// Files' modification times on Linux: stat and futimens, in the neutral 100-ns ticks.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_times.h"
#include "temporary_storage.h"

File_Times query_file_times(String name) {
    File_Times result;
    struct stat info;
    // stat follows symbolic links, so the target's time and size are reported. On failure the
    // result stays at zeros and false.
    if (stat(temp_c_string(name), &info) != 0) return result;
    // Nanoseconds are truncated to 100 ns, and times outside the tick range are held to its ends.
    result.write_ticks = ticks_from_unix_time(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    result.size = (s64)info.st_size;
    result.success = true;
    return result;
}

File_Time_Set set_file_write_time(String name, u64 ticks) {
    File_Time_Set result;
    // Read access suffices to open the descriptor; whether futimens may change the time depends on
    // the caller's rights over the file.
    int fd = open(temp_c_string(name), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;
    result.opened = true;
    Unix_Time time = unix_time_from_ticks(ticks);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time left as it is
    times[1].tv_sec = time.seconds;
    times[1].tv_nsec = time.nanoseconds;
    result.set = futimens(fd, times) == 0;
    // errno is read before close, which could overwrite it.
    if (!result.set) result.error_code = errno;
    close(fd);
    return result;
}
