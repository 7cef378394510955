// What the updater's tests read back: a run's standard streams, and the patch fixtures.
#pragma once

#include <functional>
#include <string>

struct Run_Output {
    std::string out, err;
};

// What body printed to standard output and standard error.
Run_Output captured(const std::function<void()> &body);

// One run of the update driver, begun as a new process would begin it.
Run_Output captured_run();

// The bytes of tests/fixtures/patch/<name> (empty, and a failed expectation, if it is missing).
std::string patch_fixture(const char *name);
