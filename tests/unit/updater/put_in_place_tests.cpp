// Putting a new updater in the place of the old one, on the real file system: the new
// file takes the place, and when that cannot be done both files stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "temporary_storage.h"
#include "updater_os.h"

namespace fs = std::filesystem;

struct Scratch_Folder {
    fs::path path;
    explicit Scratch_Folder(const char *name) {
        path = fs::temp_directory_path() /
               (std::string("korvane_put_in_place_") + name + "_" + std::to_string(std::random_device()()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch_Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string name(const char *file) const { return (const char *)(path / file).u8string().c_str(); }
};

static void write_bytes(const std::string &name, const std::string &bytes) {
    std::ofstream(fs::u8path(name), std::ios::binary) << bytes;
}

static std::string read_bytes(const std::string &name) {
    std::ifstream in(fs::u8path(name), std::ios::binary);
    if (!in) return "<none>";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// put_in_place replaces the running program's file in one rename, or (where the system
// refuses that: Wine, older Windows) says it must wait for the program's end and changes
// nothing; replace_program_file, the rename made then, always takes the place. A file an
// earlier version left aside is not touched.
TEST(PutInPlace, TheNewFileTakesThePlaceInOneRenameOrNothingChanges) {
    struct Case {
        const char *name;
        const char *target;  // nullptr: no such file yet
        const char *aside;   // korvane_old.exe left by an older version
    };
    const Case cases[] = {
        {"over the old file", "old", nullptr},
        {"no old file", nullptr, nullptr},
        {"an older version's file aside", "old", "older"},
    };
    Updater_Os os = platform_updater_os();
    for (bool once_ended : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (once_ended ? ", replace_program_file" : ", put_in_place"));
            Scratch_Folder folder("takes");
            std::string from = folder.name("korvane_updated.exe"), to = folder.name("korvane.exe"),
                        aside = folder.name("korvane_old.exe");
            write_bytes(from, "new");
            if (c.target) write_bytes(to, c.target);
            if (c.aside) write_bytes(aside, c.aside);

            File_Step result = once_ended ? os.replace_program_file(from.c_str(), to.c_str())
                                          : os.put_in_place(from.c_str(), to.c_str());
            if (result.success) {
                EXPECT_EQ(read_bytes(to), "new");
                EXPECT_FALSE(fs::exists(fs::u8path(from)));
            } else {
                EXPECT_FALSE(once_ended) << result.failed_step.view() << " " << result.error_code;
                EXPECT_TRUE(result.after_exit) << result.failed_step.view() << " " << result.error_code;
                EXPECT_EQ(read_bytes(to), c.target ? c.target : "<none>");
                EXPECT_EQ(read_bytes(from), "new");
            }
            EXPECT_EQ(read_bytes(aside), c.aside ? c.aside : "<none>");
            reset_temporary_storage();
        }
    }
}

TEST(PutInPlace, AMissingNewFileChangesNothing) {
    Updater_Os os = platform_updater_os();
    Scratch_Folder folder("missing");
    std::string from = folder.name("korvane_updated.exe"), to = folder.name("korvane.exe");
    write_bytes(to, "old");

    for (File_Step result : {os.put_in_place(from.c_str(), to.c_str()),
                             os.replace_program_file(from.c_str(), to.c_str())}) {
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(result.after_exit);  // waiting for anything would not help
        EXPECT_NE(result.error_code, 0);
        EXPECT_FALSE(result.failed_step.empty());
        EXPECT_EQ(read_bytes(to), "old");
    }
    reset_temporary_storage();
}

TEST(RemoveFile, RemovesAFileAndSaysWhenItCannot) {
    Updater_Os os = platform_updater_os();
    Scratch_Folder folder("delete");
    std::string file = folder.name("korvane_old.exe");
    write_bytes(file, "old");
    EXPECT_TRUE(os.remove_file(file.c_str()).success);
    EXPECT_FALSE(fs::exists(fs::u8path(file)));
    // Nothing there is nothing to do; a folder is not a file and stays.
    EXPECT_TRUE(os.remove_file(file.c_str()).success);
    std::string inner = folder.name("a_folder");
    fs::create_directory(fs::u8path(inner));
    write_bytes(inner + "/inside", "x");
    File_Step refused = os.remove_file(inner.c_str());
    EXPECT_FALSE(refused.success);
    EXPECT_FALSE(refused.failed_step.empty());
    EXPECT_TRUE(fs::exists(fs::u8path(inner)));
    reset_temporary_storage();
}
