// The updater replacing itself: a new korvane.exe is downloaded as korvane_updated.exe and
// put in place of the running program's file before the game starts; what an earlier run
// could not finish is finished at the next start, before the files are compared.
#pragma once

// Puts korvane_updated.exe in the place of korvane.exe (the file of the running program).
// False when that failed: the error line is written and korvane_updated.exe stays for the
// next start.
bool put_new_updater_in_place();

// What an earlier run left behind: the replaced updater's file (deleted when nothing runs
// from it any more), and a new updater that could not be put in place then.
void finish_earlier_self_update();
