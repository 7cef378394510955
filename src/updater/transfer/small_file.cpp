// Small files fetched whole into one capped buffer.
#include "small_file.h"

#include <algorithm>

#include "error_box.h"
#include "log.h"
#include "update_counters.h"

Small_File_State g_small_file;

struct Small_Sink {
    s64 cap = 0;
    bool too_large = false;
};

static bool small_body_write(void *user, const u8 *data, s64 count) {
    Small_Sink *sink = (Small_Sink *)user;
    if (count > sink->cap - g_small_file.used) {
        sink->too_large = true;
        return false;
    }
    memcpy(g_small_file.body + g_small_file.used, data, (size_t)count);
    g_small_file.used += count;
    return true;
}

static bool small_body_begin(void *, const Response_Head &) {
    g_small_file.used = 0;  // a retry starts the body again
    return true;
}

static void small_before_attempt(void *, Http_Request *) { g_small_file.used = 0; }

static Attempt_Verdict small_judge(void *user, const Http_Result &result) {
    Small_Sink *sink = (Small_Sink *)user;
    if (sink->too_large || result.code == CURLE_FILESIZE_EXCEEDED) return ATTEMPT_FAILED;
    if (result.performed && result.head.status == 200) return ATTEMPT_DONE;
    return is_transient_failure(result) ? ATTEMPT_RETRY : ATTEMPT_FAILED;
}

Small_Fetch fetch_small_file(String name, s64 cap, s64 time_limit_ms, std::atomic<s64> *progress) {
    Small_Sink sink;
    sink.cap = std::min<s64>(cap, SMALL_FILE_CAP);
    Transfer_Plan plan;
    plan.request.name = name;
    plan.request.sink = {.begin = small_body_begin, .write = small_body_write, .user = &sink};
    plan.request.max_body = sink.cap;
    plan.request.progress = progress;
    plan.time_limit_ms = time_limit_ms;
    plan.before_attempt = small_before_attempt;
    plan.judge = small_judge;
    plan.user = &sink;
    Transfer_Outcome outcome = run_transfer(plan);

    Small_Fetch fetch;
    fetch.result = outcome.last;
    if (sink.too_large || fetch.result.code == CURLE_FILESIZE_EXCEEDED) {
        fetch.too_large = true;
        log_error("% is larger than the % bytes it may have", name, sink.cap);
    } else if (outcome.done) {
        fetch.body = String((const char *)g_small_file.body, g_small_file.used);
        fetch.success = true;
    }
    return fetch;
}

String http_get(String name, Http_Result *last) {
    Small_Fetch fetch = fetch_small_file(name, SMALL_FILE_CAP, VERSION_TIME_LIMIT_MS, &download_bytes_received);
    if (last) *last = fetch.result;
    if (fetch.result.performed && fetch.result.head.status != 200) show_status_refusal(name, fetch.result.head.status);
    if (fetch.result.refusal != SITE_NOT_REFUSED) show_site_refusal(fetch.result);
    return fetch.success ? fetch.body : String();
}
