// Windows puts the new updater in place with one rename that replaces the old file where
// the system offers it (FileRenameInfoEx with POSIX semantics); elsewhere the rename is
// made by the new updater once the old one has ended, in one MoveFileExW over a file that
// nothing runs from, and when it is refused both files stay as they were.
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
    File_Step put_in_place() { return platform_updater_os().put_in_place(utf8(from).c_str(), utf8(to).c_str()); }
    File_Step replace_program_file() {
        return platform_updater_os().replace_program_file(utf8(from).c_str(), utf8(to).c_str());
    }
};

// A file another program still holds (the old updater in its last moments) is refused as
// in use, with both files as they were; once it is let go the new file takes its place.
TEST(PutInPlaceWin32, TheRenameOverAnEndedProgramWaitsForItsFileToBeLetGo) {
    Aside_Folder f;
    write_bytes(f.from, "new");
    write_bytes(f.to, "old");
    HANDLE held = CreateFileW(f.to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    File_Step refused = f.replace_program_file();
    CloseHandle(held);
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.in_use) << refused.error_code;
    EXPECT_EQ(read_bytes(f.to), "old");
    EXPECT_EQ(read_bytes(f.from), "new");

    File_Step taken = f.replace_program_file();
    EXPECT_TRUE(taken.success) << taken.failed_step.view() << " " << taken.error_code;
    EXPECT_EQ(read_bytes(f.to), "new");
    EXPECT_FALSE(fs::exists(f.from));
    EXPECT_FALSE(fs::exists(f.aside));
    reset_temporary_storage();
}

// A read-only old updater is told apart from one in use: its mark must go first.
TEST(PutInPlaceWin32, AReadOnlyOldUpdaterIsToldApartFromOneInUse) {
    Aside_Folder f;
    write_bytes(f.from, "new");
    write_bytes(f.to, "old");
    ASSERT_TRUE(SetFileAttributesW(f.to.c_str(), FILE_ATTRIBUTE_READONLY));
    File_Step refused = f.replace_program_file();
    if (refused.success) {
        // NOTE: Wine lets a rename replace a read-only file.
        std::printf("A read-only file is replaced here\n");
        EXPECT_EQ(read_bytes(f.to), "new");
    } else {
        EXPECT_TRUE(refused.read_only) << refused.error_code;
        EXPECT_FALSE(refused.in_use);
        EXPECT_EQ(read_bytes(f.to), "old");
        SetFileAttributesW(f.to.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    reset_temporary_storage();
}

// The one rename either replaces the old file (Windows 10 1809 and later, NTFS) or is
// refused with both files as they were and after_exit set: the run then hands the rename to
// the new updater. No name aside is ever used.
TEST(PutInPlaceWin32, OneRenameReplacesTheOldFileOrChangesNothing) {
    Aside_Folder f;
    write_bytes(f.from, "new");
    write_bytes(f.to, "old");
    File_Step one = f.put_in_place();
    if (one.success) {
        EXPECT_EQ(read_bytes(f.to), "new");
        EXPECT_FALSE(fs::exists(f.from));
    } else {
        std::printf("The one replacing rename is refused here (%s: code %lld); the new updater is handed the "
                    "rename\n",
                    std::string(one.failed_step.view()).c_str(), (long long)one.error_code);
        EXPECT_TRUE(one.after_exit);
        EXPECT_EQ(read_bytes(f.to), "old");
        EXPECT_EQ(read_bytes(f.from), "new");
    }
    EXPECT_FALSE(fs::exists(f.aside));
    reset_temporary_storage();
}

// The new updater is started with its one argument on its command line, after its own
// name: the system's command interpreter, given "/c mkdir FOLDER", makes that folder.
TEST(StartProcessWin32, TheArgumentReachesTheProgram) {
    Aside_Folder f;
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::string interpreter = utf8(fs::path(std::wstring(system, length)) / "cmd.exe");
    fs::path made = f.folder / "made_by_the_argument";
    if (utf8(made).find(' ') != std::string::npos) GTEST_SKIP() << "the scratch folder's path holds a space";
    Process_Start started =
        platform_updater_os().start_process_with_argument(interpreter.c_str(), ("/c mkdir " + utf8(made)).c_str());
    ASSERT_TRUE(started.success) << started.error_code;
    // The interpreter runs on its own: wait for what it makes (a minute at most).
    for (int waited = 0; waited < 60'000 && !fs::exists(made); waited += 20) Sleep(20);
    EXPECT_TRUE(fs::is_directory(made));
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
