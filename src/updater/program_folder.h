// The program's own folder as the working folder: every file the updater reads and writes
// (the log, the HTTP library, the downloads) and the game it starts are named relative to
// it, however the program was started (a shortcut without a start folder, a terminal
// elsewhere).
#pragma once

#include "types.h"

// Makes `folder` (the program's folder; empty when the system did not name it) the working
// folder. False when it cannot be: the player has been told with a box naming the folder,
// and the run must end without touching anything (no log file, no library, no game started
// from the folder it inherited).
bool enter_program_folder(String folder);

// The box of a program folder that cannot be entered.
String program_folder_text(String folder);
