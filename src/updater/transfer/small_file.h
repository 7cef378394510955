// The small files of a release (version.data and the signatures) are held in memory under
// a hard cap, never written to the disk.
#pragma once

#include "transfer_loop.h"

constexpr s64 SMALL_FILE_CAP = 64 * 1024;
// The windowless start waits for version.data: it succeeds or fails within this, retries
// included.
constexpr s64 VERSION_TIME_LIMIT_MS = 30'000;

struct Small_Fetch {
    String body;           // valid until the next small fetch
    Http_Result result;    // of the last attempt
    bool too_large = false;
    bool success = false;  // status 200, complete, within the cap
};
// A small file into the process's small-body buffer, with retries of transient failures
// inside the time limit. Bytes past `cap` (at most SMALL_FILE_CAP) fail the fetch. Its
// bytes are added to `progress` (null: not counted, as for a signature).
Small_Fetch fetch_small_file(String name, s64 cap, s64 time_limit_ms, std::atomic<s64> *progress);

// The update run's fetch of version.data: the body, or empty on any failure (a status
// other than 200 and a refused site have been shown in a box). Counted by the progress
// bar. `last` (optional) receives the last try's result.
String http_get(String name, Http_Result *last = nullptr);

struct Small_File_State {
    u8 body[SMALL_FILE_CAP];
    s64 used = 0;
};
extern Small_File_State g_small_file;
