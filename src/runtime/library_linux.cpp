// Shared libraries on Linux: dlopen, dlsym and dlclose.
#include <dlfcn.h>

#include "library.h"
#include "temporary_storage.h"

Library_Open open_library(const char *name, Library_Search) {
    // NOTE: lazily bound: many of the libraries a system library pulls in are not linked
    // for immediate binding, and binding all their procedures at once is work the start
    // would pay for every time. A library linked for immediate binding still fails here
    // when it lacks a procedure.
    void *handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (handle) return {handle, 0, {}};
    // NOTE: dlopen sets no errno; its reason is only in dlerror, whose text lives until the
    // next dl call of this thread, so it is copied.
    const char *why = dlerror();
    return {nullptr, 0, temp_copy(String(why ? why : "dlopen gave no reason"))};
}

void close_library(void *handle) { dlclose(handle); }

void *library_procedure(void *handle, const char *name) { return dlsym(handle, name); }

bool library_is_loaded(const char *name) {
    void *handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}
