// Loading the window's system libraries on request and binding the generated entry points
// (gui_libraries_<platform>.S, from the list beside this file) of each as it loads.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "assertions.h"
#include "gui_libraries.h"
#include "gui_libraries_internal.h"
#include "library.h"
#include "print.h"

// The tables of the generated entry points.
extern "C" {
extern void *korvane_lazy_slots[];
extern void *korvane_lazy_targets[];
extern const u64 korvane_lazy_slot_count;
extern const u8 korvane_lazy_slot_library[];
extern const char *const korvane_lazy_slot_names[];
void *korvane_lazy_bind(u32 slot);
}

namespace {

constexpr s64 MAX_GUI_LIBRARIES = 16;

struct Gui_Libraries_State {
    Gui_Library_Loader loader = {open_library, close_library, library_procedure};
    std::atomic<void *> handles[MAX_GUI_LIBRARIES] = {};
    std::mutex load_mutex;
    bool load_tried = false;
    Gui_Libraries loaded;  // the result of the first load_gui_libraries
};

Gui_Libraries_State g_gui_libraries;

// The result of load_gui_libraries is kept for every later caller, on any thread; the
// loader's text is in the failing thread's temporary storage.
String keep_for_process(String text) {
    char *kept = (char *)malloc((size_t)text.count + 1);
    if (!kept) return "out of memory";
    memcpy(kept, text.data, (size_t)text.count);
    kept[text.count] = 0;
    return String(kept, text.count);
}

Gui_Libraries library_failure(s64 index, const char *missing_procedure, String error) {
    Gui_Libraries failed;
    failed.failed_library = gui_library_names[index];
    if (missing_procedure) failed.missing_procedure = missing_procedure;
    failed.error = error;
    return failed;
}

// Opens a library of the list and binds every entry point taken from it, or none: one that
// lacks a name is closed again and counts as not loaded. The handle is published after the
// entry points, so whoever finds it finds them bound. Two threads may bind the same library
// at once: they write the same addresses, and the system counts references, so the loser's
// handle is simply closed again.
Gui_Libraries bind_gui_library(s64 index) {
    assert_fatal(index >= 0 && index < gui_library_count && gui_library_count <= MAX_GUI_LIBRARIES,
                 "Library % is not in the list of %", index, gui_library_count);
    if (g_gui_libraries.handles[index].load(std::memory_order_acquire)) return {.success = true};
    const Gui_Library_Loader &loader = g_gui_libraries.loader;
    Library_Open opened = loader.open(gui_library_names[index], Library_Search::SYSTEM);
    if (!opened.handle) return library_failure(index, nullptr, keep_for_process(opened.error));

    for (u64 slot = 0; slot < korvane_lazy_slot_count; slot++) {
        if (korvane_lazy_slot_library[slot] != index) continue;
        const char *name = korvane_lazy_slot_names[slot];
        if (loader.procedure(opened.handle, name)) continue;
        loader.close(opened.handle);
        // NOTE: no temporary storage here: an entry point may be bound before the runtime is
        // set up (see library.h).
        String_Builder reason;
        print_to_builder(&reason, "it has no procedure %", name);
        return library_failure(index, name, keep_for_process(reason.string()));
    }
    for (u64 slot = 0; slot < korvane_lazy_slot_count; slot++) {
        if (korvane_lazy_slot_library[slot] != index) continue;
        void *address = loader.procedure(opened.handle, korvane_lazy_slot_names[slot]);
        __atomic_store_n(&korvane_lazy_targets[slot], address, __ATOMIC_RELEASE);
        __atomic_store_n(&korvane_lazy_slots[slot], address, __ATOMIC_RELEASE);
    }
    void *expected = nullptr;
    if (!g_gui_libraries.handles[index].compare_exchange_strong(expected, opened.handle, std::memory_order_acq_rel)) {
        loader.close(opened.handle);
    }
    return {.success = true};
}

}  // namespace

// Called by an entry point's binder with the call's arguments saved; the call goes on to
// what this returns. An address taken from an import slot before it was bound (a window
// procedure handed to the system, say) keeps coming here: the second array answers those.
// A library that cannot be bound here was not loaded through load_gui_libraries (or
// load_gui_library) first, which would have said so without ending the process.
void *korvane_lazy_bind(u32 slot) {
    assert_fatal(slot < korvane_lazy_slot_count, "No entry point %", slot);
    void *known = __atomic_load_n(&korvane_lazy_targets[slot], __ATOMIC_ACQUIRE);
    if (known) return known;
    s64 library = korvane_lazy_slot_library[slot];
    Gui_Libraries bound = bind_gui_library(library);
    assert_fatal(bound.success, "% is needed for % and would not load: %", gui_library_names[library],
                 korvane_lazy_slot_names[slot], bound.error);
    return __atomic_load_n(&korvane_lazy_targets[slot], __ATOMIC_ACQUIRE);
}

Gui_Libraries load_gui_libraries() {
    std::lock_guard lock(g_gui_libraries.load_mutex);
    if (g_gui_libraries.load_tried) return g_gui_libraries.loaded;
    g_gui_libraries.load_tried = true;
    Gui_Libraries result = {.success = true};
    for (s64 i = 0; i < gui_library_count && result.success; i++) result = bind_gui_library(i);
    if (result.success) platform_prepare_gui_process();
    g_gui_libraries.loaded = result;
    return result;
}

Gui_Libraries load_gui_library(String name) {
    for (s64 i = 0; i < gui_library_count; i++) {
        if (String(gui_library_names[i]) == name) return bind_gui_library(i);
    }
    return {.success = false, .failed_library = name, .error = "not in the list of the window's libraries"};
}

bool gui_library_loaded(s64 index) {
    if (index < 0 || index >= gui_library_count) return false;
    return library_is_loaded(gui_library_names[index]);
}

Gui_Library_Loader runtime_gui_library_loader() { return {open_library, close_library, library_procedure}; }

void use_gui_library_loader(Gui_Library_Loader loader) {
    std::lock_guard lock(g_gui_libraries.load_mutex);
    g_gui_libraries.loader = loader;
    for (std::atomic<void *> &handle : g_gui_libraries.handles) handle.store(nullptr, std::memory_order_release);
    g_gui_libraries.load_tried = false;
    g_gui_libraries.loaded = {};
}
