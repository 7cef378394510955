// The retry policy and the loop every transfer of the run goes through.
#include "transfer_loop.h"

#include <algorithm>

#include "os.h"
#include "log.h"
#include "updater_os.h"

Transfer_State g_transfer;

bool is_transient_failure(const Http_Result &result) {
    if (result.performed) {
        long status = result.head.status;
        return status >= 500 || status == 408 || status == 429;
    }
    if (result.stopped_by_sink) return false;
    switch (result.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

s32 retry_wait_milliseconds(s32 retry) {
    s32 base = 1000 << std::clamp(retry - 1, 0, 2);
    // xorshift over a seed taken from the clock: the jitter need not be unpredictable,
    // only different between players.
    u64 &state = g_transfer.jitter_state;
    if (state == 0) state = (u64)(seconds_since_init() * 1e9) * 0x9E3779B97F4A7C15ull | 1;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    s32 quarter = base / 4;
    return base - quarter + (s32)(state % (u64)(2 * quarter + 1));
}

static Attempt_Verdict judge_plainly(const Http_Result &result) {
    if (result.performed && result.head.status == 200) return ATTEMPT_DONE;
    return is_transient_failure(result) ? ATTEMPT_RETRY : ATTEMPT_FAILED;
}

Transfer_Outcome run_transfer(const Transfer_Plan &plan) {
    bool limited = plan.time_limit_ms > 0;
    f64 deadline = seconds_since_init() + (f64)plan.time_limit_ms / 1000.0;
    Http_Request request = plan.request;
    Transfer_Outcome outcome;
    for (s32 attempt = 0;; attempt++) {
        if (plan.before_attempt) plan.before_attempt(plan.user, &request);
        if (limited) request.time_limit_ms = std::max<s64>((s64)((deadline - seconds_since_init()) * 1000.0), 1);
        outcome.last = http_transfer(request);
        Attempt_Verdict verdict = plan.judge ? plan.judge(plan.user, outcome.last) : judge_plainly(outcome.last);
        if (verdict == ATTEMPT_DONE) outcome.done = true;
        if (verdict == ATTEMPT_DONE || verdict == ATTEMPT_FAILED) return outcome;
        if (verdict == ATTEMPT_RETRY_AT_ONCE) continue;

        if (attempt >= plan.max_retries) return outcome;
        s32 wait = retry_wait_milliseconds(attempt + 1);
        if (limited && seconds_since_init() + wait / 1000.0 >= deadline) return outcome;
        print("Trying % again in % ms\n", request.name, (s64)wait);
        g_updater_os.sleep_milliseconds(wait);
    }
}
