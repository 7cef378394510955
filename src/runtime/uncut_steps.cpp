// The process end waiting for the steps that must not be cut.
#include "uncut_steps.h"

#include "os.h"

void begin_uncut_step(Uncut_Steps *steps) {
    s32 seen = steps->state.load();
    while (true) {
        if (seen & UNCUT_END_ASKED) {
            // The thread ending the process gets there without us.
            while (true) sleep_milliseconds(1000);
        }
        if (steps->state.compare_exchange_weak(seen, seen + 1)) return;
    }
}

void end_uncut_step(Uncut_Steps *steps) { steps->state.fetch_sub(1); }

bool close_uncut_steps(Uncut_Steps *steps, s32 max_wait_ms) {
    steps->state.fetch_or(UNCUT_END_ASKED);
    for (s32 waited = 0; waited < max_wait_ms; waited++) {
        if (steps->state.load() == UNCUT_END_ASKED) return true;
        sleep_milliseconds(1);
    }
    return steps->state.load() == UNCUT_END_ASKED;
}
