// Shared libraries loaded at run time: opening one, looking its procedures up, and the
// system's reason when it will not load. Implemented in library_linux.cpp and
// library_win32.cpp; where to look for a library is the caller's choice.
#pragma once

#include "types.h"

// Where the system looks for the library and for the libraries it pulls in.
enum class Library_Search : u8 {
    // The system's own search for a bare name: system libraries.
    SYSTEM,
    // `name` is a full path. On Windows what it pulls in comes only from its own folder and
    // System32, never from the working folder or PATH; the Linux loader has no such choice
    // and follows the library's own and the system's rules.
    OWN_FOLDER_AND_SYSTEM,
};

struct Library_Open {
    void *handle = nullptr;
    // Why the load failed: the system's error code where it has one (0 on Linux, where
    // dlopen sets none), and its text (dlerror's sentence, or the code's message), in
    // temporary storage.
    s64 error_code = 0;
    String error;
};

// Procedures are bound as they are first looked up or called, and nothing of the library
// is made visible to libraries loaded later. `name` is UTF-8.
// NOTE: a loaded library allocates nothing from temporary storage on Linux: the window's
// entry points may be bound before the runtime is set up, when a system library's own
// start-up calls a procedure of that name (in tests that link the real libraries too).
Library_Open open_library(const char *name, Library_Search search);
void close_library(void *handle);
void *library_procedure(void *handle, const char *name);  // null when the library has none
// Whether a library of that name is mapped into the process now (loads nothing).
bool library_is_loaded(const char *name);
