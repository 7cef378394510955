// The updater replacing itself: a new korvane.exe is downloaded as korvane_updated.exe and
// put in place of the running program's file before the game starts; what an earlier run
// could not finish is finished at the next start, before the files are compared.
#pragma once

#include "identity.h"
#include "release_binding.h"

// Puts korvane_updated.exe in the place of korvane.exe (the file of the running program).
// False when that failed: the error line is written and korvane_updated.exe stays for the
// next start.
bool put_new_updater_in_place();

// What an earlier run left behind: the replaced updater's file (deleted when nothing runs
// from it any more), and a new updater that could not be put in place then. That one takes
// the running updater's place only when it is the file of `record` (null: no valid record
// arrived) by its size and time, and with `hash` (a keyed build's accepted record) by its
// BLAKE2b-512; otherwise it stays, and the update downloads the updater again.
void finish_earlier_self_update(const UpdaterClientVersions *record, const File_Hash *hash);

// At a start that finds the folder up to date: a stored updater still waiting that is not
// the file of `record` (see finish_earlier_self_update) is of no use and is removed; the
// record's own, whose promotion failed, stays for the next start.
void remove_waiting_updater_not_of(const UpdaterClientVersions &record, const File_Hash *hash);
