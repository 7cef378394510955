// The window libraries' loader stand-in: the real loader, but for one library that will not
// open or one procedure a library lacks.
#include "fake_gui_library_loader.h"

#include <map>

#include "gui_libraries.h"

Fake_Gui_Library_Loader fake_gui_loader;

namespace {

// Handle to library name, filled on each successful open so that closing and lookups can be
// matched to a library by name; only the scope's constructor empties it.
std::map<void *, std::string> g_names_of_handles;

Library_Open fake_open(const char *name, Library_Search search) {
    // The real loader is not called for this library, so it never enters the record of opened
    // libraries.
    if (fake_gui_loader.unopenable == name) return {.handle = nullptr, .error_code = 0, .error = "no such file"};
    Library_Open opened = open_library(name, search);
    if (opened.handle) {
        fake_gui_loader.opened.push_back(name);
        g_names_of_handles[opened.handle] = name;
    }
    return opened;
}

void fake_close(void *handle) {
    fake_gui_loader.closed.push_back(g_names_of_handles[handle]);
    close_library(handle);
}

void *fake_procedure(void *handle, const char *name) {
    // Fails only for that one procedure in that one library, and counts each such request.
    if (g_names_of_handles[handle] == fake_gui_loader.lacking_library && fake_gui_loader.missing_procedure == name) {
        fake_gui_loader.missing_lookups++;
        return nullptr;
    }
    return library_procedure(handle, name);
}

}  // namespace

Fake_Gui_Library_Loader_Scope::Fake_Gui_Library_Loader_Scope() {
    // Resetting the record before switching loaders leaves no trace of an earlier scope.
    fake_gui_loader = Fake_Gui_Library_Loader();
    g_names_of_handles.clear();
    use_gui_library_loader({fake_open, fake_close, fake_procedure});
}

Fake_Gui_Library_Loader_Scope::~Fake_Gui_Library_Loader_Scope() { use_gui_library_loader(runtime_gui_library_loader()); }
