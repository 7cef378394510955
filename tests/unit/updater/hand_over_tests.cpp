// The new updater taking the old one's place where the running program's file cannot be
// replaced: the run starts korvane_updated.exe with the argument instead of renaming
// anything, and that process renames itself over korvane.exe once the run has ended (the
// instance lock is free), or leaves everything for the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_curl.h"
#include "fake_updater_os.h"
#include "run_output.h"
#include "self_update.h"
#include "update_counters.h"
#include "update_run.h"

namespace {

#ifdef _WIN32
constexpr const char *CLIENT_START = ".\\client.exe";
constexpr const char *TAKER_START = ".\\korvane_updated.exe --take-place";
#else
constexpr const char *CLIENT_START = "./client.exe";
constexpr const char *TAKER_START = "./korvane_updated.exe --take-place";
#endif

constexpr u64 NEW_UPDATER_TICKS = 133'400'000'000'000'001;

std::string record_with_updater(const std::string &updater) {
    UpdaterClientVersions record = {};
    record.common_version = COMMON_VERSION;
    record.client = make_file_identity(write_time_from_ticks(133'500'000'001'234'567), 5);
    record.updater = make_file_identity(write_time_from_ticks(NEW_UPDATER_TICKS), (s64)updater.size());
    return std::string((const char *)&record, sizeof(record));
}

std::string file_or_none(const std::string &name) {
    auto found = fake_os.files.find(name);
    return found == fake_os.files.end() ? "<none>" : found->second;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

// The run that downloads a new updater where it cannot replace its own file: the new one is
// started to take the place, korvane.exe stays the old one meanwhile, and the game starts.
// When the new one cannot even be started it is not put in place at all.
TEST(HandOver, TheRunStartsTheNewUpdaterInsteadOfRenamingItsOwnFile) {
    for (bool start_fails : {false, true}) {
        SCOPED_TRACE(start_fails ? "the new updater cannot be started" : "the new updater is started");
        Fake_Updater_Scope scope;
        fake_os.promotion = Promotion::HAND_OVER;
        fake_os.start_with_argument_fails = start_fails;
        fake_os.files["korvane.exe"] = "the old updater";
        fake_curl.responses[url_of("version.data")] = {record_with_updater("the new updater")};
        fake_curl.responses[url_of("client.exe")] = {"hello"};
        fake_curl.responses[url_of("korvane.exe")] = {"the new updater"};
        Run_Output output = captured_run();

        EXPECT_EQ(fake_os.started_with_argument, std::vector<std::string>{TAKER_START});
        EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
        EXPECT_EQ(file_or_none("korvane.exe"), "the old updater");
        EXPECT_EQ(file_or_none("korvane_updated.exe"), "the new updater");
        EXPECT_EQ(file_or_none("korvane_old.exe"), "<none>");
        // The game is started after the hand-over, never before: the taker is not the game.
        auto taker = std::find(fake_os.calls.begin(), fake_os.calls.end(), std::string("start ") + TAKER_START);
        auto game = std::find(fake_os.calls.begin(), fake_os.calls.end(), std::string("start ") + CLIENT_START);
        EXPECT_LT(taker, game);
        EXPECT_EQ(has(output.err, "Could not start \"korvane_updated.exe\" to take the place of \"korvane.exe\": code 2"),
                  start_fails)
            << output.err;
        EXPECT_EQ(has(output.out, "korvane_updated.exe takes the place of korvane.exe once this run has ended"),
                  !start_fails)
            << output.out;
        EXPECT_TRUE(fake_os.boxes.empty());
    }
}

// A start while the new updater waits for its turn (or after one that could not be started)
// hands over again and counts the waiting updater as the record's: it is not downloaded
// again, which would mean writing over the file a taker may be running from.
TEST(HandOver, AStartWhileTheNewUpdaterWaitsHandsOverAgainWithoutDownloadingIt) {
    Fake_Updater_Scope scope;
    fake_os.promotion = Promotion::HAND_OVER;
    std::string record = record_with_updater("the new updater");
    fake_os.files["korvane.exe"] = "the old updater";
    fake_os.files["korvane_updated.exe"] = "the new updater";
    fake_os.file_ticks["korvane_updated.exe"] = NEW_UPDATER_TICKS;
    fake_os.files["client.exe"] = "hello";
    fake_os.file_ticks["client.exe"] = 133'500'000'001'234'567;
    fake_curl.responses[url_of("version.data")] = {record};
    Run_Output output = captured_run();

    EXPECT_EQ(fake_curl.requested_urls, std::vector<std::string>{url_of("version.data")}) << output.out;
    EXPECT_EQ(fake_os.started_with_argument, std::vector<std::string>{TAKER_START});
    EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
    EXPECT_EQ(file_or_none("korvane_updated.exe"), "the new updater");
    EXPECT_TRUE(fake_os.boxes.empty());
}

// The taker's own run: it waits for the lock, renames itself over korvane.exe when it is
// still the file it was started from, and otherwise changes nothing. Every case that does
// not end with the new updater in place leaves korvane.exe and korvane_updated.exe for the
// next start.
TEST(HandOver, TheNewUpdaterTakesThePlaceOnlyWhenItIsSafe) {
    enum Between { NOTHING, GONE, ANOTHER_STORED };
    struct Case {
        const char *name;
        const char *program = "/games/korvane/korvane_updated.exe";
        bool waiting = true;           // korvane_updated.exe is there when the taker starts
        s32 lock_held_for = 0;         // tries that find the old run still holding the lock
        bool lock_never_free = false;  // the old run never ends
        s64 lock_error = 0;            // the lock cannot be taken at all
        Between between = NOTHING;     // what another process did before the lock was had
        s32 rename_in_use = 0;         // renames refused while the old program lets go of its file
        bool rename_fails = false;
        bool read_only = false;        // the player's korvane.exe is marked read-only
        bool takes_place = false;
        s64 lock_tries = 1;
        s64 sleeps = 0;
        const char *line = "";  // on standard output or error
    };
    const Case cases[] = {
        {.name = "the old run has ended",
         .takes_place = true,
         .line = "korvane_updated.exe has taken the place of korvane.exe"},
        {.name = "the old run ends a moment later",
         .lock_held_for = 3,
         .takes_place = true,
         .lock_tries = 4,
         .sleeps = 3},
        {.name = "the old run does not end within a minute",
         .lock_never_free = true,
         .lock_tries = 241,
         .sleeps = 240,
         .line = "The running korvane.exe did not end within 60 s; korvane_updated.exe stays for the next start"},
        {.name = "the lock cannot be taken", .lock_error = 13, .line = "Could not lock korvane.lock: code 13"},
        {.name = "a player passed the argument to korvane.exe",
         .program = "/games/korvane/korvane.exe",
         .lock_tries = 0,
         .line = "This program is not korvane_updated.exe; it has no place to take"},
        {.name = "the file's name in other case (Windows)",
         .program = "C:\\Games\\Korvane\\KORVANE_UPDATED.EXE",
         .takes_place = true},
        {.name = "another taker has already put it in place",
         .waiting = false,
         .lock_tries = 0,
         .line = "No korvane_updated.exe is waiting; another start has put it in place"},
        {.name = "another taker put it in place while this one waited",
         .between = GONE,
         .line = "No korvane_updated.exe is waiting any more"},
        {.name = "a later run stored another updater while this one waited",
         .between = ANOTHER_STORED,
         .line = "korvane_updated.exe is no longer the file this program was started from"},
        {.name = "the old program holds its file a moment longer",
         .rename_in_use = 2,
         .takes_place = true,
         .sleeps = 2},
        {.name = "the old program's file stays held",
         .rename_in_use = 1000,
         .sleeps = 40,
         .line = "Could not put \"korvane_updated.exe\" in place of \"korvane.exe\" (MoveFileExW): code 5"},
        {.name = "the rename is refused",
         .rename_fails = true,
         .line = "Could not put \"korvane_updated.exe\" in place of \"korvane.exe\" (MoveFileExW): code 5"},
        {.name = "a read-only korvane.exe", .read_only = true, .takes_place = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        fake_os.program_file = c.program;
        fake_os.files["korvane.exe"] = "the old updater";
        if (c.waiting) fake_os.files["korvane_updated.exe"] = "the new updater";
        fake_os.file_ticks["korvane_updated.exe"] = NEW_UPDATER_TICKS;
        fake_os.lock_held_for = c.lock_held_for;
        fake_os.lock_held_elsewhere = c.lock_never_free;
        fake_os.lock_error_code = c.lock_error;
        fake_os.program_replace_in_use = c.rename_in_use;
        fake_os.program_replace_fails = c.rename_fails;
        if (c.read_only) fake_os.read_only.insert("korvane.exe");

        Hand_Over hand_over;
        Run_Output output = captured([&] {
            hand_over = wait_for_old_updater_to_end();
            if (c.between == GONE) fake_os.files["korvane.exe"] = fake_os.files["korvane_updated.exe"];
            if (c.between == GONE) fake_os.files.erase("korvane_updated.exe");
            if (c.between == ANOTHER_STORED) fake_os.files["korvane_updated.exe"] = "an updater of a later release";
            if (hand_over.ready) take_old_updater_place(hand_over);
        });

        EXPECT_EQ((s64)fake_os.locked.size(), c.lock_tries);
        EXPECT_EQ((s64)fake_os.sleeps.size(), c.sleeps);
        const char *expected_launcher = c.takes_place || c.between == GONE ? "the new updater" : "the old updater";
        EXPECT_EQ(file_or_none("korvane.exe"), expected_launcher);
        std::string waiting_after = c.between == ANOTHER_STORED ? "an updater of a later release"
                                    : c.takes_place || c.between == GONE || !c.waiting ? "<none>"
                                                                                        : "the new updater";
        EXPECT_EQ(file_or_none("korvane_updated.exe"), waiting_after);
        EXPECT_TRUE(has(output.out + output.err, c.line)) << output.out << output.err;
        // The taker starts nothing and shows nothing: the run that started it has done that.
        EXPECT_TRUE(fake_os.started.empty());
        EXPECT_TRUE(fake_os.started_with_argument.empty());
        EXPECT_TRUE(fake_os.boxes.empty());
    }
}
