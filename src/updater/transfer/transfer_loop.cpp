// The retry policy and the loop every transfer of the run goes through.
#include "transfer_loop.h"

#include <algorithm>

#include "assertions.h"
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

Attempt_Verdict judge_plainly(const Http_Result &result) {
    if (result.performed && result.head.status == 200) return ATTEMPT_DONE;
    if (is_transient_failure(result)) return ATTEMPT_RETRY;
    if (result.stopped_by_sink) return ATTEMPT_FAILED;
    return ATTEMPT_NEXT_SITE;
}

// How bad a verdict is for the group of files asked together: the worst one decides.
static s32 severity(Attempt_Verdict verdict) {
    switch (verdict) {
    case ATTEMPT_DONE: return 0;
    case ATTEMPT_RETRY_AT_ONCE: return 1;
    case ATTEMPT_RETRY: return 2;
    case ATTEMPT_NEXT_SITE: return 3;
    case ATTEMPT_FAILED: return 4;
    }
    return 4;
}

// The next site after `site` in the round's order that is not excluded and (when `asked`
// is given) not yet asked this round; -1 when there is none.
static s64 next_site(s64 site, u32 excluded, u32 asked) {
    s64 count = update_site_count();
    for (s64 step = 1; step < count; step++) {
        s64 candidate = (site + step) % count;
        u32 bit = 1u << candidate;
        if (!(excluded & bit) && !(asked & bit)) return candidate;
    }
    return -1;
}

// Where a round of the sites begins: `first`, or the next site after it when it is
// excluded; -1 when every site is.
static s64 round_start(s64 first, u32 excluded) {
    s64 site = std::clamp<s64>(first, 0, update_site_count() - 1);
    return excluded & (1u << site) ? next_site(site, excluded, 0) : site;
}

void run_transfers(const Transfer_Plan *plans, Transfer_Outcome *outcomes, s64 count) {
    assert_fatal(count >= 1 && count <= HTTP_TRANSFERS_AT_ONCE, "% transfers at once", count);
    const Transfer_Plan &lead = plans[0];
    bool limited = lead.time_limit_ms > 0;
    f64 deadline = seconds_since_init() + (f64)lead.time_limit_ms / 1000.0;
    u32 excluded = lead.excluded_sites;
    s64 site = round_start(lead.first_site, excluded);
    g_http.sites_asked = 0;

    Http_Request requests[HTTP_TRANSFERS_AT_ONCE];
    bool done[HTTP_TRANSFERS_AT_ONCE] = {};
    for (s64 i = 0; i < count; i++) {
        requests[i] = plans[i].request;
        outcomes[i] = Transfer_Outcome();
    }
    u32 asked_this_round = 0;
    s32 retries = 0;
    while (site >= 0) {
        // The files still wanted, asked together from this site.
        Http_Request pending[HTTP_TRANSFERS_AT_ONCE];
        Http_Result results[HTTP_TRANSFERS_AT_ONCE];
        s64 which[HTTP_TRANSFERS_AT_ONCE];
        s64 pending_count = 0;
        bool other_site_left = lead.fall_over && next_site(site, excluded, 0) >= 0;
        for (s64 i = 0; i < count; i++) {
            if (done[i]) continue;
            requests[i].site = site;
            requests[i].other_site_left = other_site_left;
            if (plans[i].before_attempt) plans[i].before_attempt(plans[i].user, &requests[i]);
            if (limited) {
                requests[i].time_limit_ms = std::max<s64>((s64)((deadline - seconds_since_init()) * 1000.0), 1);
            }
            pending[pending_count] = requests[i];
            which[pending_count++] = i;
        }
        http_transfers(pending, results, pending_count);
        g_http.sites_asked |= 1u << site;
        asked_this_round |= 1u << site;

        Attempt_Verdict worst = ATTEMPT_DONE;
        for (s64 k = 0; k < pending_count; k++) {
            s64 i = which[k];
            const Transfer_Plan &plan = plans[i];
            outcomes[i].last = results[k];
            outcomes[i].site = site;
            Attempt_Verdict verdict = plan.judge ? plan.judge(plan.user, results[k]) : judge_plainly(results[k]);
            // A refused certificate or redirect is no failure to work around: no other
            // try and no other site (the player is told and the run ends).
            if (results[k].refusal != SITE_NOT_REFUSED) verdict = ATTEMPT_FAILED;
            done[i] = verdict == ATTEMPT_DONE;
            outcomes[i].done = done[i];
            if (severity(verdict) > severity(worst)) worst = verdict;
        }
        if (worst == ATTEMPT_DONE) {
            g_transfer.last_good_site = site;
            return;
        }
        if (worst == ATTEMPT_FAILED) return;
        if (worst == ATTEMPT_RETRY_AT_ONCE) {
            retries++;  // a try all the same, without the wait
            continue;
        }

        s64 moved_to = -1;
        if (worst == ATTEMPT_NEXT_SITE) {
            excluded |= 1u << site;
            if (lead.fall_over) moved_to = next_site(site, excluded, 0);
            if (moved_to < 0) return;
        } else if (lead.fall_over) {
            moved_to = next_site(site, excluded, asked_this_round);
        }
        if (moved_to < 0) {
            // Every site failed this round: wait, then start the next round at the first.
            if (retries >= lead.max_retries) return;
            s32 wait = retry_wait_milliseconds(++retries);
            if (limited && seconds_since_init() + wait / 1000.0 >= deadline) return;
            print("Trying % again in % ms\n", lead.request.name, (s64)wait);
            g_updater_os.sleep_milliseconds(wait);
            asked_this_round = 0;
            moved_to = round_start(lead.first_site, excluded);
        }
        if (moved_to >= 0 && moved_to != site) {
            print("Asking % for % instead\n", update_site_url_at(moved_to), lead.request.name);
            // Files asked together come from one site.
            for (s64 i = 0; i < count; i++) done[i] = outcomes[i].done = false;
        }
        site = moved_to;
    }
}

Transfer_Outcome run_transfer(const Transfer_Plan &plan) {
    Transfer_Outcome outcome;
    run_transfers(&plan, &outcome, 1);
    return outcome;
}
