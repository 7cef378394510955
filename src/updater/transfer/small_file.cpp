// Small files fetched whole into capped buffers, one per file asked at once.
#include "small_file.h"

#include <algorithm>

#include "error_box.h"
#include "log.h"
#include "update_counters.h"

// The buffers every small fetch writes into: slot i holds the body of the i-th request of the
// latest fetch, and the next fetch overwrites it.
Small_File_State g_small_file;

// Per-request receiver state, handed as `user` both to the body callbacks and to the plan's
// before_attempt and judge.
struct Small_Sink {
    s64 slot = 0;  // of the buffers
    // The request's cap clipped to SMALL_FILE_CAP, so writes never run past the buffer's row.
    s64 cap = 0;
    bool too_large = false;
};

static bool small_body_write(void *user, const u8 *data, s64 count) {
    Small_Sink *sink = (Small_Sink *)user;
    s64 &used = g_small_file.used[sink->slot];
    // Written as count > cap - used so that no sum can overflow; with cap 1024 and 1000 bytes
    // used, a 30-byte chunk gives 30 > 24, so it is refused and returning false stops the body.
    if (count > sink->cap - used) {
        sink->too_large = true;
        return false;
    }
    memcpy(g_small_file.body[sink->slot] + used, data, (size_t)count);
    used += count;
    return true;
}

static bool small_body_begin(void *user, const Response_Head &) {
    g_small_file.used[((Small_Sink *)user)->slot] = 0;  // a retry starts the body again
    return true;
}

// Clears the slot and the flag before each try, so a previous site's partial or oversized body
// does not count against this one.
static void small_before_attempt(void *user, Http_Request *) {
    Small_Sink *sink = (Small_Sink *)user;
    g_small_file.used[sink->slot] = 0;
    sink->too_large = false;
}

static Attempt_Verdict small_judge(void *user, const Http_Result &result) {
    Small_Sink *sink = (Small_Sink *)user;
    // Too large here is a wrong file: another site may have the right one.
    if (sink->too_large || result.code == CURLE_FILESIZE_EXCEEDED) return ATTEMPT_NEXT_SITE;
    return judge_plainly(result);
}

void fetch_small_files(const Small_Request *requests, Small_Fetch *fetches, s64 count, s64 time_limit_ms,
                       s64 first_site, u32 excluded_sites) {
    Small_Sink sinks[HTTP_TRANSFERS_AT_ONCE];
    Transfer_Plan plans[HTTP_TRANSFERS_AT_ONCE];
    Transfer_Outcome outcomes[HTTP_TRANSFERS_AT_ONCE];
    // count must lie between 1 and HTTP_TRANSFERS_AT_ONCE, as run_transfers asserts; slot i is
    // request i's.
    for (s64 i = 0; i < count; i++) {
        Small_Sink &sink = sinks[i];
        sink.slot = i;
        // A request asking 100000 bytes gets 65536 (64 * 1024); a smaller cap is kept as given.
        sink.cap = std::min<s64>(requests[i].cap, SMALL_FILE_CAP);
        Transfer_Plan &plan = plans[i];
        plan.request.name = requests[i].name;
        plan.request.sink = {.begin = small_body_begin, .write = small_body_write, .user = &sink};
        plan.request.max_body = sink.cap;
        plan.request.progress = requests[i].progress;
        plan.time_limit_ms = time_limit_ms;
        plan.before_attempt = small_before_attempt;
        plan.judge = small_judge;
        // The sinks live on this stack frame, so the plans' pointers to them hold only for the
        // run_transfers call below.
        plan.user = &sink;
        plan.first_site = first_site;
        plan.excluded_sites = excluded_sites;
    }
    run_transfers(plans, outcomes, count);

    for (s64 i = 0; i < count; i++) {
        Small_Fetch &fetch = fetches[i];
        // Reset first, so a fetch that neither failed on size nor finished returns no body and
        // success stays false.
        fetch = Small_Fetch();
        fetch.result = outcomes[i].last;
        fetch.site = outcomes[i].site;
        // Size is checked before done, so an oversized body is never reported as a success.
        if (sinks[i].too_large || fetch.result.code == CURLE_FILESIZE_EXCEEDED) {
            fetch.too_large = true;
            log_error("% is larger than the % bytes it may have", requests[i].name, sinks[i].cap);
        } else if (outcomes[i].done) {
            fetch.body = String((const char *)g_small_file.body[i], g_small_file.used[i]);
            fetch.success = true;
        }
    }
}

Small_Fetch fetch_small_file(String name, s64 cap, s64 time_limit_ms, std::atomic<s64> *progress) {
    Small_Request request = {.name = name, .cap = cap, .progress = progress};
    Small_Fetch fetch;
    // One file in slot 0, asked from site 0 first with no site excluded.
    fetch_small_files(&request, &fetch, 1, time_limit_ms);
    return fetch;
}

void show_small_file_refusal(String name, const Small_Fetch &fetch) {
    if (fetch.result.refusal != SITE_NOT_REFUSED) {
        show_site_refusal(fetch.result);
    } else if (fetch.result.performed && fetch.result.head.status != 200) {
        show_status_refusal(name, fetch.result.head.status);
    }
}

String http_get(String name, Http_Result *last) {
    Small_Fetch fetch = fetch_small_file(name, SMALL_FILE_CAP, VERSION_TIME_LIMIT_MS, &download_bytes_received);
    if (last) *last = fetch.result;
    show_small_file_refusal(name, fetch);
    return fetch.success ? fetch.body : String();
}
