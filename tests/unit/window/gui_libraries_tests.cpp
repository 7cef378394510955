// The window's system libraries: loaded together on request, each with every name the list
// takes from it, and bound call by call when they are reached before that.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fake_gui_library_loader.h"
#include "gui_libraries.h"

s64 gui_library_index(String name) {
    for (s64 i = 0; i < gui_library_count; i++) {
        if (String(gui_library_names[i]) == name) return i;
    }
    return -1;
}

TEST(Gui_Libraries, loading_maps_every_library_once_and_keeps_the_result) {
    Gui_Libraries first = load_gui_libraries();
    ASSERT_TRUE(first.success) << first.failed_library.view() << ": " << first.error.view();
    for (s64 i = 0; i < gui_library_count; i++) EXPECT_TRUE(gui_library_loaded(i)) << gui_library_names[i];
    Gui_Libraries again = load_gui_libraries();
    EXPECT_TRUE(again.success);
    EXPECT_TRUE(again.failed_library.empty());
}

// The GUI thread loads them as the window starts while the main thread may be showing a
// warning box: both must see the one result.
TEST(Gui_Libraries, threads_loading_at_once_share_one_result) {
    constexpr int THREADS = 4;
    bool success[THREADS] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++) threads.emplace_back([&success, i] { success[i] = load_gui_libraries().success; });
    for (std::thread &thread : threads) thread.join();
    for (int i = 0; i < THREADS; i++) EXPECT_TRUE(success[i]) << "thread " << i;
    for (s64 i = 0; i < gui_library_count; i++) EXPECT_TRUE(gui_library_loaded(i)) << gui_library_names[i];
}

TEST(Gui_Libraries, one_library_is_loaded_alone) {
    s64 last = gui_library_count - 1;
    // NOTE: each test runs in a process of its own under CTest; by hand, an earlier test
    // may have loaded them all.
    if (gui_library_loaded(last)) GTEST_SKIP() << gui_library_names[last] << " was loaded by an earlier test";
    Gui_Libraries one = load_gui_library(gui_library_names[last]);
    ASSERT_TRUE(one.success) << one.failed_library.view() << ": " << one.error.view();
    EXPECT_TRUE(gui_library_loaded(last));
}

TEST(Gui_Libraries, a_name_outside_the_list_is_not_loaded) {
    EXPECT_FALSE(gui_library_loaded(-1));
    EXPECT_FALSE(gui_library_loaded(gui_library_count));
    Gui_Libraries unknown = load_gui_library("libnot-a-window-library.so.1");
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.failed_library.view(), "libnot-a-window-library.so.1");
}

// --- a library of an older system, without a name the list takes from it ---

extern "C" {
extern void *korvane_lazy_targets[];
extern const u64 korvane_lazy_slot_count;
}

struct Missing_Case {
    const char *name;
    const char *unopenable = "";         // this library will not open...
    const char *lacking_library = "";    // ...or opens without
    const char *missing_procedure = "";  // this name of the list
};

#ifdef _WIN32
const Missing_Case MISSING_CASES[] = {
    {.name = "the game-pad library will not open", .unopenable = "hid.dll"},
    {.name = "the game-pad library lacks a parsing call", .lacking_library = "hid.dll", .missing_procedure = "HidP_GetUsages"},
    {.name = "user32 lacks a raw-input call", .lacking_library = "user32.dll", .missing_procedure = "GetRawInputDeviceInfoA"},
    {.name = "the first library lacks its last name", .lacking_library = "gdi32.dll", .missing_procedure = "SwapBuffers"},
};
#else
const Missing_Case MISSING_CASES[] = {
    {.name = "XInput2 will not open", .unopenable = "libXi.so.6"},
    {.name = "Xlib lacks a keyboard call", .lacking_library = "libX11.so.6", .missing_procedure = "XkbSetDetectableAutoRepeat"},
    {.name = "XInput2 lacks a device query", .lacking_library = "libXi.so.6", .missing_procedure = "XIQueryDevice"},
    {.name = "FreeType lacks a glyph call", .lacking_library = "libfreetype.so.6", .missing_procedure = "FT_Load_Glyph"},
};
#endif

// The load says which library and which name, where a first call of the name would have
// ended the process in the middle of the download: the window is then not made and the
// update goes on without it.
TEST(Gui_Libraries, a_missing_name_fails_the_load_as_a_library_that_will_not_open) {
    for (const Missing_Case &c : MISSING_CASES) {
        SCOPED_TRACE(c.name);
        Fake_Gui_Library_Loader_Scope scope;
        fake_gui_loader.unopenable = c.unopenable;
        fake_gui_loader.lacking_library = c.lacking_library;
        fake_gui_loader.missing_procedure = c.missing_procedure;
        std::string failing = *c.unopenable ? c.unopenable : c.lacking_library;
        s64 failing_index = gui_library_index(failing.c_str());
        ASSERT_GE(failing_index, 0) << failing << " is not in the window's list";

        Gui_Libraries loaded = load_gui_libraries();
        EXPECT_FALSE(loaded.success);
        EXPECT_EQ(loaded.failed_library.view(), failing);
        EXPECT_EQ(loaded.missing_procedure.view(), c.missing_procedure);
        EXPECT_NE(loaded.error.view().find(*c.unopenable ? "no such file" : c.missing_procedure), std::string_view::npos)
            << loaded.error.view();
        if (*c.lacking_library) {
            EXPECT_EQ(fake_gui_loader.missing_lookups, 1);
            EXPECT_EQ(fake_gui_loader.closed, std::vector<std::string>{c.lacking_library}) << "kept without its name";
        }

        // The libraries before it in the list were loaded, none after it was tried.
        std::vector<std::string> expected_opened(gui_library_names, gui_library_names + failing_index);
        if (*c.lacking_library) expected_opened.push_back(c.lacking_library);
        EXPECT_EQ(fake_gui_loader.opened, expected_opened);

        // The result stands for the process: a later caller gets it without a second try.
        Gui_Libraries again = load_gui_libraries();
        EXPECT_FALSE(again.success);
        EXPECT_EQ(again.failed_library.view(), failing);
        EXPECT_EQ(again.missing_procedure.view(), c.missing_procedure);
        EXPECT_EQ(fake_gui_loader.opened, expected_opened);

        // The warning box's own library fails the same way when it is the one.
        Gui_Libraries alone = load_gui_library(failing.c_str());
        EXPECT_FALSE(alone.success);
        EXPECT_EQ(alone.missing_procedure.view(), c.missing_procedure);
    }
}

TEST(Gui_Libraries, a_load_binds_every_entry_point_of_the_list) {
    Fake_Gui_Library_Loader_Scope scope;
    Gui_Libraries loaded = load_gui_libraries();
    ASSERT_TRUE(loaded.success) << loaded.failed_library.view() << ": " << loaded.error.view();
    EXPECT_EQ(fake_gui_loader.opened, std::vector<std::string>(gui_library_names, gui_library_names + gui_library_count));
    EXPECT_TRUE(fake_gui_loader.closed.empty());
    for (u64 slot = 0; slot < korvane_lazy_slot_count; slot++) {
        EXPECT_NE(korvane_lazy_targets[slot], nullptr) << "entry point " << slot << " left for its first call";
    }
}
