// The GUI thread on a system whose window libraries fall short of the list: no window, one
// line naming the library and what it lacks, and the process still ended by the GUI thread
// once the run is over, as the main thread expects.
#include <gtest/gtest.h>

#include "fake_gui_library_loader.h"
#include "os.h"
#include "test_counters.h"
#include "updater_window.h"

namespace {

struct Short_Library_Case {
    const char *library;
    const char *missing_procedure;  // empty: the library will not open at all
    const char *line;               // what the GUI thread logs (a pattern)
};

#ifdef _WIN32
const Short_Library_Case SHORT_LIBRARIES[] = {
    {.library = "hid.dll", .missing_procedure = "HidP_GetUsages",
     .line = "Could not load hid\\.dll: it has no procedure HidP_GetUsages; updating without the window"},
    {.library = "opengl32.dll", .missing_procedure = "", .line = "Could not load opengl32\\.dll: .*; updating without the window"},
};
#else
const Short_Library_Case SHORT_LIBRARIES[] = {
    {.library = "libXi.so.6", .missing_procedure = "XIQueryDevice",
     .line = "Could not load libXi\\.so\\.6: it has no procedure XIQueryDevice; updating without the window"},
    {.library = "libGLX.so.0", .missing_procedure = "", .line = "Could not load libGLX\\.so\\.0: .*; updating without the window"},
};
#endif

TEST(Gui_ThreadDeathTest, a_library_short_of_a_name_leaves_the_update_windowless) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Short_Library_Case &c : SHORT_LIBRARIES) {
        SCOPED_TRACE(c.library);
        EXPECT_EXIT(
            {
                Fake_Gui_Library_Loader_Scope scope;
                if (*c.missing_procedure) {
                    fake_gui_loader.lacking_library = c.library;
                    fake_gui_loader.missing_procedure = c.missing_procedure;
                } else {
                    fake_gui_loader.unopenable = c.library;
                }
                download_bytes_total = 100;
                if (!start_updater_gui_thread(test_counters())) exit_process(3);
                // The run goes on and ends; the GUI thread then ends the process.
                download_bytes_received = 100;
                updater_done = true;
                for (;;) sleep_milliseconds(1000);
            },
            testing::ExitedWithCode(0), c.line);
    }
}

}  // namespace
