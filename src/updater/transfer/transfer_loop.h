// The one transfer loop of the update run: every file (the small ones held in memory, the
// whole downloads, the patches) is fetched through it, so the retry policy, the waits
// between tries and the time limits live in one place.
#pragma once

#include "http.h"

// Failures worth another try: the network or the server may be back in a moment.
bool is_transient_failure(const Http_Result &result);

// Waits before the 1st, 2nd, 3rd retry: about 1, 2 and 4 s, each moved by up to a quarter
// either way so that many players cut off together do not all come back together.
constexpr s32 MAX_RETRIES = 3;
s32 retry_wait_milliseconds(s32 retry);

// What one attempt's result means for the loop.
enum Attempt_Verdict {
    ATTEMPT_DONE,         // the file arrived: stop
    ATTEMPT_FAILED,       // another try cannot help: stop
    ATTEMPT_RETRY,        // try again after the retry wait, while tries are left
    ATTEMPT_RETRY_AT_ONCE,  // try again without waiting (counts as a try)
};

struct Transfer_Plan {
    Http_Request request;
    s32 max_retries = MAX_RETRIES;
    // For all tries and the waits between them together; each try gets what is left.
    // 0: no limit.
    s64 time_limit_ms = 0;
    // Called before each try (optional): sets what the try asks for (the range) and resets
    // the receiver's per-try state.
    void (*before_attempt)(void *user, Http_Request *request) = nullptr;
    // Judges each try; null: a 200 is done, a transient failure is retried, anything else
    // fails.
    Attempt_Verdict (*judge)(void *user, const Http_Result &result) = nullptr;
    void *user = nullptr;
};

struct Transfer_Outcome {
    Http_Result last;  // of the last try
    bool done = false;
};

Transfer_Outcome run_transfer(const Transfer_Plan &plan);

// The loop's state: the jitter of the retry waits.
struct Transfer_State {
    u64 jitter_state = 0;
};
extern Transfer_State g_transfer;
