// The small files of a release (version.data and the signatures) are held in memory under
// a hard cap, never written to the disk; two of them can be asked for in one round trip.
#pragma once

#include "transfer_loop.h"

constexpr s64 SMALL_FILE_CAP = 64 * 1024;
// The windowless start waits for version.data: it succeeds or fails within this, retries
// included.
constexpr s64 VERSION_TIME_LIMIT_MS = 30'000;

struct Small_Request {
    String name;
    s64 cap = SMALL_FILE_CAP;               // at most SMALL_FILE_CAP
    std::atomic<s64> *progress = nullptr;   // its bytes are added here; null: not counted
};

struct Small_Fetch {
    String body;           // valid until the next small fetch
    Http_Result result;    // of the last attempt
    bool too_large = false;
    bool success = false;  // status 200, complete, within the cap
    s64 site = 0;          // the site asked last (that gave the body on success)
};
// Small files (one or two, their requests sent together) into the process's small-body
// buffers, with retries of transient failures inside the time limit and fallover to the
// other sites (from `first_site` on, `excluded_sites` left out). Bytes past a file's cap
// fail the fetch at that site.
void fetch_small_files(const Small_Request *requests, Small_Fetch *fetches, s64 count, s64 time_limit_ms,
                       s64 first_site = 0, u32 excluded_sites = 0);
Small_Fetch fetch_small_file(String name, s64 cap, s64 time_limit_ms, std::atomic<s64> *progress);

// A refused site (its certificate or a redirect) in the box naming its host; else a status
// other than 200 in a box naming the sites asked.
void show_small_file_refusal(String name, const Small_Fetch &fetch);
// The update run's fetch of version.data: the body, or empty on any failure (a status
// other than 200 and a refused site have been shown in a box). Counted by the progress
// bar. `last` (optional) receives the last try's result.
String http_get(String name, Http_Result *last = nullptr);

struct Small_File_State {
    u8 body[HTTP_TRANSFERS_AT_ONCE][SMALL_FILE_CAP];
    s64 used[HTTP_TRANSFERS_AT_ONCE] = {};
};
extern Small_File_State g_small_file;
