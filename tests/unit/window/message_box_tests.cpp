// The warning box loads the one system library it is drawn with and no other: a player
// missing an OpenGL, input or font library must still be told what went wrong.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "gui_libraries.h"
#include "message_box.h"

s64 gui_library_index(String name);

namespace {

struct Box_Library_Case {
    const char *library;
    bool loaded;  // after the box was prepared
};

#ifdef _WIN32
const Box_Library_Case BOX_LIBRARIES[] = {
    {.library = "user32.dll", .loaded = true},
    {.library = "opengl32.dll", .loaded = false},
    {.library = "hid.dll", .loaded = false},
    {.library = "winmm.dll", .loaded = false},
};
#else
const Box_Library_Case BOX_LIBRARIES[] = {
    {.library = "libX11.so.6", .loaded = true},
    {.library = "libXi.so.6", .loaded = false},
    {.library = "libGLX.so.0", .loaded = false},
    {.library = "libOpenGL.so.0", .loaded = false},
    {.library = "libfreetype.so.6", .loaded = false},
};
#endif

// NOTE: gtest_discover_tests runs each test in a process of its own, so nothing has loaded
// the window's libraries before; run by hand after other tests, they may be mapped already.
TEST(Message_Box, loads_its_own_library_alone) {
    for (const Box_Library_Case &c : BOX_LIBRARIES) {
        ASSERT_GE(gui_library_index(c.library), 0) << c.library << " is not in the window's list";
        if (!c.loaded && gui_library_loaded(gui_library_index(c.library))) {
            GTEST_SKIP() << c.library << " was loaded by an earlier test of this process";
        }
    }
    Gui_Libraries box = prepare_message_box();
    ASSERT_TRUE(box.success) << box.failed_library.view() << ": " << box.error.view();
    for (const Box_Library_Case &c : BOX_LIBRARIES) {
        EXPECT_EQ(gui_library_loaded(gui_library_index(c.library)), c.loaded) << c.library;
    }
#ifdef _WIN32
    EXPECT_TRUE(IsProcessDPIAware());
#endif
}

}  // namespace
