/*
 * Runs code with googletest's stdout and stderr capture around it, and reads patch fixtures into
 * strings. captured_run clears the done flag before each run so every test starts alike.
 */
#include "run_output.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "os.h"
#include "update_counters.h"
#include "update_run.h"

Run_Output captured(const std::function<void()> &body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    Run_Output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
}

Run_Output captured_run() {
    // Cleared so that a flag left set by an earlier test's run cannot pass for this one.
    updater_done = false;
    return captured(run_update);
}

std::string patch_fixture(const char *name) {
    std::string path = std::string(KORVANE_FIXTURES_DIR "/patch/") + name;
    File_Contents contents = read_entire_file(String(path.c_str()));
    EXPECT_TRUE(contents.success) << path;
    std::string bytes(contents.data.view());
    // The read buffer is released here, once its bytes are copied out.
    free((void *)contents.data.data);
    return bytes;
}
