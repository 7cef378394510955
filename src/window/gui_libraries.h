// The system libraries of the window, OpenGL, text and input code, and of the warning box:
// nothing maps them at start, so the up-to-date start (start the game, no window) never
// pays for them. Each function the code calls is an entry point made from
// gui_libraries_<platform>.txt; loading a library binds every entry point of it.
#pragma once

#include "library.h"
#include "types.h"

// The libraries in the list's order (generated from the list).
extern const char *const gui_library_names[];
extern const s64 gui_library_count;

struct Gui_Libraries {
    bool success = false;
    String failed_library;     // the first one that would not load
    String missing_procedure;  // the name of the list it lacks; empty when it would not open
    String error;              // the system's reason, or which name is missing
};

// Loads every library of the list, once: later calls, from any thread, get the first
// result. A library counts as loaded only with every name the list takes from it: an
// older system's library that lacks one fails here, as one that will not open does,
// rather than at the first call of the missing name, which would end the process. Call it
// before a window or a box is made. On Windows it also makes the process DPI aware and the
// timer precise to 1 ms, which only windows and the frame loop need.
Gui_Libraries load_gui_libraries();

// Loads one library of the list (the warning box needs only Xlib): a name outside the list
// is a failure too.
Gui_Libraries load_gui_library(String name);

// Whether a library of the list is mapped into the process now.
bool gui_library_loaded(s64 index);

// How the libraries are opened and their procedures found: the runtime's loader, or a
// test's stand-in in front of it.
struct Gui_Library_Loader {
    Library_Open (*open)(const char *name, Library_Search search);
    void (*close)(void *handle);
    void *(*procedure)(void *handle, const char *name);
};

Gui_Library_Loader runtime_gui_library_loader();
// For tests: loads from now on through `loader`, with every earlier result forgotten as in
// a new process (the libraries stay mapped and the entry points bound so far stay bound).
void use_gui_library_loader(Gui_Library_Loader loader);
