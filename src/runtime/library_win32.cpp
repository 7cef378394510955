// Shared libraries on Windows: LoadLibraryExW, GetProcAddress and FreeLibrary.
#include <windows.h>

#include "library.h"
#include "os.h"
#include "temporary_storage.h"

Library_Open open_library(const char *name, Library_Search search) {
    // Flags 0 give LoadLibraryExW the system's standard search order.
    DWORD flags = 0;
    if (search == Library_Search::OWN_FOLDER_AND_SYSTEM) {
        // These flags replace the standard order entirely and need `name` to be a full path.
        flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    }
    HMODULE module = LoadLibraryExW((const wchar_t *)temp_utf16(name), nullptr, flags);
    if (module) return {(void *)module, 0, {}};
    // The code is read right after the failed load, before os_error_text's work could change it.
    s64 code = (s64)GetLastError();
    return {nullptr, code, os_error_text(code)};
}

void close_library(void *handle) { FreeLibrary((HMODULE)handle); }

void *library_procedure(void *handle, const char *name) { return (void *)GetProcAddress((HMODULE)handle, name); }

// GetModuleHandleW takes no reference, so, unlike a successful open_library, nothing needs
// closing.
bool library_is_loaded(const char *name) { return GetModuleHandleW((const wchar_t *)temp_utf16(name)) != nullptr; }
