// The updater replacing itself: a new korvane.exe is downloaded as korvane_updated.exe and
// put in place of the running program's file before the game starts, or, where the system
// refuses to replace a running program's file, started to take its place once this run has
// ended; what an earlier run could not finish is finished at the next start, before the
// files are compared.
#pragma once

#include "identity.h"
#include "place.h"
#include "release_binding.h"

// One run per folder: the lock every run of korvane.exe holds until it ends.
constexpr const char *INSTANCE_LOCK_FILE = "korvane.lock";
// The argument korvane_updated.exe is started with to take the place of korvane.exe.
constexpr const char *TAKE_PLACE_ARGUMENT = "--take-place";

// Puts korvane_updated.exe in the place of korvane.exe (the file of the running program).
// Where the system refuses that while this program runs, korvane_updated.exe is started
// with TAKE_PLACE_ARGUMENT instead and makes the rename once this run has ended: the folder
// keeps the old korvane.exe until then (WAITS_FOR_THE_END). PROMOTION_FAILED when neither
// worked: the error line is written and korvane_updated.exe stays for the next start.
Promotion_Outcome put_new_updater_in_place();

// --- the new updater taking the old one's place (a run with TAKE_PLACE_ARGUMENT) ---

struct Hand_Over {
    bool ready = false;  // the old updater has ended: this process holds the instance lock
    File_Times waiting;  // korvane_updated.exe as this process found it when it started
};

// Waits (a minute at most) for the instance lock, which the run that started this one holds
// until it ends, however it ends. Not ready, saying why on standard error (the log is the
// lock holder's), when this program's file is not korvane_updated.exe (a player passing the
// argument), when there is no korvane_updated.exe, or when the lock is not had in time.
Hand_Over wait_for_old_updater_to_end();

// With the lock held: renames korvane_updated.exe over korvane.exe, when it is still the
// file this process found at its start (another taker may have done it, a later run may
// have stored another). When the rename is refused, korvane_updated.exe stays and the next
// start of korvane.exe hands over again.
void take_old_updater_place(const Hand_Over &hand_over);

// What an earlier run left behind: the replaced updater's file (deleted when nothing runs
// from it any more), and a new updater that could not be put in place then. That one takes
// the running updater's place only when it is the file of `record` (null: no valid record
// arrived) by its size and time, and with `hash` (a keyed build's accepted record) by its
// BLAKE2b-512; otherwise it stays, and the update downloads the updater again. True when it
// was handed the place (it takes it once this run has ended): korvane.exe then counts as
// the record's for this run.
bool finish_earlier_self_update(const UpdaterClientVersions *record, const File_Hash *hash);

// At a start that finds the folder up to date: a stored updater still waiting that is not
// the file of `record` (see finish_earlier_self_update) is of no use and is removed; the
// record's own, whose promotion failed, stays for the next start.
void remove_waiting_updater_not_of(const UpdaterClientVersions &record, const File_Hash *hash);
