// Windows puts the new updater in place with one rename that replaces the old file where
// the system offers it (FileRenameInfoEx with POSIX semantics); elsewhere it puts the
// running program's file aside before the new one takes its place, and when either rename
// fails the player is left with the old program under its own name.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "temporary_storage.h"
#include "updater_os.h"
#include "updater_os_platform.h"

namespace fs = std::filesystem;

static void write_bytes(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

static std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

static std::string utf8(const fs::path &path) { return (const char *)path.u8string().c_str(); }

struct Aside_Folder {
    fs::path folder, from, to, aside;
    Aside_Folder() {
        folder = fs::temp_directory_path() / ("korvane_put_in_place_aside_" + std::to_string(std::random_device()()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        from = folder / "korvane_updated.exe";
        to = folder / "korvane.exe";
        aside = folder / "korvane_old.exe";
    }
    ~Aside_Folder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    File_Step put_in_place() {
        return platform_updater_os().put_in_place(utf8(from).c_str(), utf8(to).c_str(), utf8(aside).c_str());
    }
    File_Step put_aside_then_in_place() {
        return platform_os::put_aside_then_in_place(utf8(from).c_str(), utf8(to).c_str(), utf8(aside).c_str());
    }
};

TEST(PutInPlaceWin32, TheFallbackPutsTheOldFileAsideForALaterStartToDelete) {
    Aside_Folder f;
    write_bytes(f.from, "new");
    write_bytes(f.to, "old");
    EXPECT_TRUE(f.put_aside_then_in_place().success);
    EXPECT_EQ(read_bytes(f.to), "new");
    EXPECT_EQ(read_bytes(f.aside), "old");
    reset_temporary_storage();
}

TEST(PutInPlaceWin32, TheOldFileComesBackWhenTheNewOneCannotTakeItsPlace) {
    Aside_Folder f;
    write_bytes(f.from, "new");
    write_bytes(f.to, "old");
    // Held open without delete sharing, the new file cannot be renamed.
    HANDLE held = CreateFileW(f.from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    File_Step result = f.put_aside_then_in_place();
    CloseHandle(held);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(std::string(result.failed_step.view()), "MoveFileExW");
    EXPECT_EQ(read_bytes(f.to), "old");
    EXPECT_EQ(read_bytes(f.from), "new");
    EXPECT_FALSE(fs::exists(f.aside));
    reset_temporary_storage();
}

TEST(PutInPlaceWin32, NothingMovesWhenTheOldFileCannotGoAside) {
    Aside_Folder f;
    write_bytes(f.from, "new");
    write_bytes(f.to, "old");
    // A folder of that name, not empty, cannot be replaced by a file.
    fs::create_directories(f.aside / "inside");
    File_Step result = f.put_aside_then_in_place();

    EXPECT_FALSE(result.success);
    EXPECT_EQ(std::string(result.failed_step.view()), "MoveFileExW (aside)");
    EXPECT_EQ(read_bytes(f.to), "old");
    EXPECT_EQ(read_bytes(f.from), "new");
    reset_temporary_storage();
}

// The one rename either replaces the old file (Windows 10 1809 and later, NTFS) or is
// refused with both files as they were, and put_in_place then takes the aside way.
TEST(PutInPlaceWin32, OneRenameReplacesTheOldFileOrChangesNothing) {
    Aside_Folder f;
    write_bytes(f.from, "new");
    write_bytes(f.to, "old");
    File_Step one = platform_os::replace_in_one_rename(utf8(f.from).c_str(), utf8(f.to).c_str());
    if (one.success) {
        EXPECT_EQ(read_bytes(f.to), "new");
        EXPECT_FALSE(fs::exists(f.from));
    } else {
        std::printf("The one replacing rename is refused here (%s: code %lld); the aside renames are used\n",
                    std::string(one.failed_step.view()).c_str(), (long long)one.error_code);
        EXPECT_EQ(read_bytes(f.to), "old");
        EXPECT_EQ(read_bytes(f.from), "new");
    }
    reset_temporary_storage();

    Aside_Folder g;
    write_bytes(g.from, "new");
    write_bytes(g.to, "old");
    File_Step put = g.put_in_place();
    EXPECT_TRUE(put.success) << put.failed_step.view() << " " << put.error_code;
    EXPECT_EQ(read_bytes(g.to), "new");
    EXPECT_FALSE(fs::exists(g.from));
    // The aside name is used exactly when the one rename was refused.
    EXPECT_EQ(read_bytes(g.aside), one.success ? "<none>" : "old");
    reset_temporary_storage();
}

// A finished download is renamed through the handle that wrote it; from its creation to the
// rename nobody else can open it, so the bytes checked are the bytes that take the place.
TEST(RenameIntoPlace, TheFileWrittenIsTheFileRenamedWithNobodyElseInBetween) {
    Updater_Os os = platform_updater_os();
    Aside_Folder folder;
    write_bytes(folder.to, "old client");
    std::string temporary = utf8(folder.folder / "client.exe.download");
    Temporary_Open opened = os.open_temporary(temporary.c_str(), false);
    ASSERT_TRUE(opened.step.success);
    ASSERT_TRUE(os.write_temporary(opened.handle, "new client").success);
    ASSERT_TRUE(os.flush_temporary(opened.handle).success);

    // Another program (a scanner, or one that would change the file) cannot open it now.
    HANDLE other = CreateFileW((folder.folder / "client.exe.download").c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);

    File_Step moved = os.rename_into_place(opened.handle, temporary.c_str(), utf8(folder.to).c_str());
    os.close_temporary(opened.handle);
    EXPECT_TRUE(moved.success) << moved.failed_step.view() << " " << moved.error_code;
    EXPECT_EQ(read_bytes(folder.to), "new client");
    EXPECT_FALSE(fs::exists(folder.folder / "client.exe.download"));
    reset_temporary_storage();
}
