// The one transfer loop of the update run: every file (the small ones held in memory, the
// whole downloads, the patches) is fetched through it, so the retry policy, the waits
// between tries, the time limits and the fallover from one mirror to the next live in one
// place.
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
    // This site cannot give the file (it has none, or a wrong one): ask the next site at
    // once; with none left, stop.
    ATTEMPT_NEXT_SITE,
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
    // Judges each try; null: judge_plainly.
    Attempt_Verdict (*judge)(void *user, const Http_Result &result) = nullptr;
    void *user = nullptr;
    // Mirrors: the site asked first (the others follow in their order, round), whether
    // another site is asked when this one fails (a patch is not: the whole file is its
    // fallback), and sites not to ask at all (bit i: site i).
    s64 first_site = 0;
    bool fall_over = true;
    u32 excluded_sites = 0;
};

// A 200 is done; a transient failure is retried; a site that answers with another error,
// or cannot be spoken with, gives way to the next one; a body its sink stopped fails.
Attempt_Verdict judge_plainly(const Http_Result &result);

struct Transfer_Outcome {
    Http_Result last;  // of the last try
    bool done = false;
    s64 site = 0;      // asked last (the one that gave the file when done)
};

// One file through the loop. A transient failure moves on to the next site at once while
// one is left that this round has not asked; only when every site failed does the loop
// wait before the next round (so a mirror that refuses connections costs no waiting).
// A refused site (result.refusal) ends the loop at once, whatever the judge says.
Transfer_Outcome run_transfer(const Transfer_Plan &plan);
// Up to HTTP_TRANSFERS_AT_ONCE files at once from one site (their requests go out
// together): the sites, retries and time limit are plans[0]'s. When one of them makes the
// loop move to another site, all of them are asked there again.
void run_transfers(const Transfer_Plan *plans, Transfer_Outcome *outcomes, s64 count);

// The loop's state: the jitter of the retry waits, and the site that gave the last file.
struct Transfer_State {
    u64 jitter_state = 0;
    s64 last_good_site = -1;
};
extern Transfer_State g_transfer;
