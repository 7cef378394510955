// Entering the program's folder: the real working-folder change, with the fake operating
// system's box.
#include <gtest/gtest.h>

#include "fake_updater_os.h"
#include "os.h"
#include "program_folder.h"

// Each case fails to enter its folder and must leave the working folder where it was, show exactly
// one box with program_folder_text of that folder, and write the case's line to standard error;
// the scope is made anew for every case.
TEST(ProgramFolder, AFolderThatCannotBeEnteredEndsTheRunWithABoxNamingIt) {
    std::string here(get_working_directory().view());
#ifdef _WIN32
    const std::string separator = "\\";
#else
    const std::string separator = "/";
#endif
    struct Case {
        const char *name;
        std::string folder;
        const char *error_line;
    };
    const Case cases[] = {
        {.name = "removed", .folder = here + separator + "no such folder", .error_line = "Could not make the program's folder"},
        {.name = "a path too long for the system",
         .folder = here + separator + std::string(40'000, 'k'),
         .error_line = "Could not make the program's folder"},
        {.name = "not named by the system", .folder = "", .error_line = "The system did not name the program's folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        testing::internal::CaptureStderr();
        bool entered = enter_program_folder(String(c.folder.c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(entered);
        EXPECT_EQ(std::string(get_working_directory().view()), here);  // still where it was started
        std::string box(program_folder_text(String(c.folder.c_str())).view());
        EXPECT_EQ(fake_os.boxes, std::vector<std::string>{box});
        // No quoted name is looked for when the folder is empty.
        if (!c.folder.empty()) {
            EXPECT_NE(box.find("\"" + c.folder + "\""), std::string::npos) << box;
        }
        EXPECT_NE(err.find(c.error_line), std::string::npos) << err;
    }
}

TEST(ProgramFolder, TheProgramsFolderIsEnteredSilently) {
    Fake_Updater_Scope scope;
    std::string here(get_working_directory().view());
    // Cuts at the last slash or backslash, so "/home/u/build" gives "/home/u"; with neither,
    // find_last_of gives npos and substr keeps the whole path.
    std::string parent = here.substr(0, here.find_last_of("/\\"));
    ASSERT_TRUE(enter_program_folder(String(parent.c_str())));
    EXPECT_EQ(std::string(get_working_directory().view()), parent);
    EXPECT_TRUE(fake_os.boxes.empty());
    // Going back to the starting folder keeps later tests from running in the parent.
    ASSERT_TRUE(enter_program_folder(String(here.c_str())));
}
