// A stand-in for the system's loader in front of the real one, for the window's libraries:
// it records what is opened, and makes one library fail to open or lack one procedure, as
// an older system's would. Everything else is the real library and its real procedures, so
// entry points bound through it stay good for later tests of the same process.
#pragma once

#include <string>
#include <vector>

#include "types.h"

struct Fake_Gui_Library_Loader {
    std::string unopenable;         // this library will not open...
    std::string lacking_library;    // ...this one opens but lacks
    std::string missing_procedure;  // this procedure
    std::vector<std::string> opened;  // the libraries opened, in order
    std::vector<std::string> closed;
    s64 missing_lookups = 0;  // how often the missing procedure was asked for
};

extern Fake_Gui_Library_Loader fake_gui_loader;

// Empties the record and loads through the stand-in, as a new process with nothing loaded;
// the end of the scope goes back to the runtime's loader, again as in a new process.
struct Fake_Gui_Library_Loader_Scope {
    Fake_Gui_Library_Loader_Scope();
    ~Fake_Gui_Library_Loader_Scope();
};
