// The HTTP library's start-up step against the fake operating system: a missing library is
// written from the embedded bytes; one that cannot be loaded or lacks a procedure is written
// again once and loaded again; only a library that still fails stops the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "embedded_files.h"
#include "fake_curl.h"
#include "fake_updater_os.h"
#include "http.h"

namespace {

std::string embedded_library() {
    Embedded_Files files = embedded_files();
    return std::string((const char *)files.block + files.table[Libcurl].offset, (size_t)files.table[Libcurl].count);
}

std::string library_name() { return std::string(get_file_path(Libcurl).view()); }

}  // namespace

TEST(HttpLibrary, WritesOrRepairsTheLibraryFromTheEmbeddedBytes) {
    struct Case {
        const char *name;
        bool absent = false;
        s32 failing_loads = 0;
        s32 missing_procedure_loads = 0;
        bool foreign = false;  // loads and is whole, but is not the program's own
        s32 writes;  // of the embedded bytes over the library's name
        s32 loads;
        s32 unloads = 0;
        const char *error_line = "";  // part of standard error, or empty
    };
    const Case cases[] = {
        {.name = "present and whole", .writes = 0, .loads = 1},
        {.name = "missing", .absent = true, .writes = 1, .loads = 1},
        {.name = "another library (an older updater's, or planted)",
         .foreign = true,
         .writes = 1,
         .loads = 1,
         .error_line = "is not the library this program carries; writing it again from the embedded copy"},
        {.name = "cannot be loaded (cut short, empty)",
         .failing_loads = 1,
         .writes = 1,
         .loads = 2,
         .error_line = "could not be loaded (126); writing it again from the embedded copy"},
        {.name = "lacks a procedure (another version)",
         .missing_procedure_loads = 1,
         .writes = 1,
         .loads = 2,
         .unloads = 1,
         .error_line = "has no procedure curl_easy_perform; writing it again from the embedded copy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        if (c.absent) fake_os.absent_paths = {library_name()};
        // The broken file really lies there: the repair must not copy it back.
        if (!c.absent) std::ofstream(library_name(), std::ios::binary) << "a library cut short";
        fake_os.failing_loads = c.failing_loads;
        fake_os.foreign_library = c.foreign;
        fake_curl.missing_procedure = "curl_easy_perform";
        fake_curl.missing_procedure_loads = c.missing_procedure_loads;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        load_http_library();
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();

        s32 writes = 0;
        for (auto &[name, bytes] : fake_os.replaced) {
            EXPECT_EQ(name, library_name());
            EXPECT_TRUE(bytes == embedded_library());
            writes++;
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ((s32)fake_os.loads.size(), c.loads);
        EXPECT_EQ(fake_os.unloads, c.unloads);
        EXPECT_TRUE(fake_os.boxes.empty());
        EXPECT_NE(curl.curl_easy_perform, nullptr);
        std::remove(library_name().c_str());
        if (c.error_line[0]) {
            EXPECT_NE(err.find(library_name() + " " + c.error_line), std::string::npos) << err;
        }
    }
}

TEST(HttpLibraryDeathTest, ALibraryStillBrokenAfterTheRepairStopsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        s32 failing_loads = 0;
        s32 missing_procedure_loads = 0;
        const char *report;
    };
    const Case cases[] = {
        {.name = "cannot be loaded twice", .failing_loads = 2, .report = "Failed to load lib curl dll."},
        {.name = "lacks a procedure twice", .missing_procedure_loads = 2, .report = "has no procedure curl_easy_perform"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                Fake_Updater_Scope scope;
                fake_os.failing_loads = c.failing_loads;
                fake_curl.missing_procedure = "curl_easy_perform";
                fake_curl.missing_procedure_loads = c.missing_procedure_loads;
                load_http_library();
            },
            c.report);
    }
}

TEST(HttpLibrary, AFailedRepairIsNotRetried) {
    // The rewrite itself fails (a directory in the way): one error line, no second load.
    Fake_Updater_Scope scope;
    fake_os.failing_loads = 1;
    fake_os.replace_fails_for = library_name();
    EXPECT_DEATH(load_http_library(), "Failed to load lib curl dll.");
}
