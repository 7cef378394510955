// Steps the process must not be ended in the middle of (a file taking the place of
// another one, where the folder is for a moment without either): the thread that ends the
// process waits for them, and none starts once the end is decided.
#pragma once

#include <atomic>

#include "types.h"

// The steps under way, and whether the process end has been asked for; one per process,
// shared by the threads that make such steps and the one that ends the process.
struct Uncut_Steps {
    std::atomic<s32> state{0};  // steps under way, plus UNCUT_END_ASKED once the end is asked for
};
constexpr s32 UNCUT_END_ASKED = 1 << 30;

// Before such a step. Once the process end has been asked for, this never returns: the
// process is about to end, and the step must not start.
void begin_uncut_step(Uncut_Steps *steps);
void end_uncut_step(Uncut_Steps *steps);

// Asks for the process end and waits until no step is under way, at most `max_wait_ms`
// (a step stuck in the system must not keep the process forever). True when the wait
// ended because no step was under way. From then on no step starts.
bool close_uncut_steps(Uncut_Steps *steps, s32 max_wait_ms);

// Held for a scope: a step that must not be cut.
struct Uncut_Step_Scope {
    Uncut_Steps *steps;
    explicit Uncut_Step_Scope(Uncut_Steps *held) : steps(held) { begin_uncut_step(steps); }
    ~Uncut_Step_Scope() { end_uncut_step(steps); }
    Uncut_Step_Scope(const Uncut_Step_Scope &) = delete;
    Uncut_Step_Scope &operator=(const Uncut_Step_Scope &) = delete;
};
