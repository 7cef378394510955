// The update run on a disk without room for the update (told once, before any body byte)
// and on file systems that keep write times coarser than the record's (an update, then an
// up-to-date start), against the fake operating system and the fake libcurl.
#include <gtest/gtest.h>

#include "disk_room.h"
#include "fake_curl.h"
#include "fake_updater_os.h"
#include "run_output.h"
#include "os.h"
#include "place.h"
#include "resume_note.h"
#include "stored_times.h"
#include "update_counters.h"
#include "update_run.h"

#ifdef _WIN32
constexpr const char *CLIENT_START = ".\\client.exe";
#else
constexpr const char *CLIENT_START = "./client.exe";
#endif

constexpr s64 MIB = 1 << 20;

static std::string bytes_of(const UpdaterClientVersions &record) {
    return std::string((const char *)&record, sizeof(record));
}

static UpdaterClientVersions record_of_sizes(s64 client_size, s64 updater_size) {
    UpdaterClientVersions record = {};
    record.common_version = COMMON_VERSION;
    record.client = make_file_identity(write_time_from_ticks(133'500'000'001'234'567), client_size);
    record.updater = make_file_identity(write_time_from_ticks(133'400'000'000'000'001), updater_size);
    return record;
}

// --- room on the disk ---

TEST(RoomForUpdate, AnUpdateThatDoesNotFitIsToldOnceAndNotBegun) {
    struct Case {
        const char *name;
        s64 client_size = 5;
        s64 updater_size = 7;
        s64 room;  // the disk's room for the folder's temporary files
        // A partial client left by an earlier run: its bytes (the start of the site's
        // client), and whether its resume note names this record's client (kept and
        // resumed) or not (stale, removed first).
        std::string partial_client;
        bool partial_noted = false;
        bool free_space_fails = false;
        s64 missing = 0;  // 0: the update fits and goes on
        s64 needed = 0;
    };
    const Case cases[] = {
        {.name = "room to spare", .room = 100},
        {.name = "exactly the room", .room = 12},
        {.name = "a byte short", .room = 11, .missing = 1, .needed = 12},
        // The kept part is on the disk already: only the rest and the updater are needed.
        {.name = "a kept partial needs only its rest", .room = 12, .partial_client = "ccc", .partial_noted = true},
        {.name = "a kept partial, still short",
         .room = 11,
         .partial_client = "ccc",
         .partial_noted = true,
         .missing = 1,
         .needed = 9},
        // A partial of another release is removed before the download: its room counts.
        {.name = "a stale partial's room is given back", .room = 12, .partial_client = "stale bytes"},
        {.name = "mebibytes rounded up",
         .client_size = 3 * MIB + 1,
         .updater_size = MIB,
         .room = 2 * MIB,
         .missing = 2 * MIB + 1,
         .needed = 4 * MIB + 1},
        // The writes meet a full disk themselves; the check does not stop an update it cannot judge.
        {.name = "the system does not tell the room", .room = 11, .free_space_fails = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        UpdaterClientVersions record = record_of_sizes(c.client_size, c.updater_size);
        fake_curl.responses[url_of("version.data")] = {bytes_of(record)};
        fake_curl.responses[url_of("client.exe")] = {std::string((size_t)c.client_size, 'c')};
        fake_curl.responses[url_of("korvane.exe")] = {std::string((size_t)c.updater_size, 'u')};
        fake_os.files["client.exe"] = "the player's client";
        if (!c.partial_client.empty()) fake_os.files["client.exe.download"] = c.partial_client;
        if (c.partial_noted) write_resume_note("client.exe", record.client, "", update_site_url());
        fake_os.disk_room = c.room;
        fake_os.free_space_fails = c.free_space_fails;
        fake_curl.requested_urls.clear();
        fake_os.calls.clear();
        Run_Output output = captured_run();

        std::vector<std::string> urls = fake_curl.requested_urls;
        if (c.missing == 0) {
            EXPECT_TRUE(fake_os.boxes.empty()) << fake_os.boxes[0];
            EXPECT_EQ(fake_os.files["client.exe"], std::string((size_t)c.client_size, 'c'));
            EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
            if (c.free_space_fails) {
                EXPECT_NE(output.err.find("Could not tell the free space"), std::string::npos) << output.err;
            }
            continue;
        }
        // One box, naming the room and the folder; no request for a body, nothing written
        // or removed, the server not blamed.
        std::string folder(get_working_directory().view());
        EXPECT_EQ(fake_os.boxes, std::vector<std::string>{std::string(no_room_text(c.missing, c.needed, String(folder.c_str())).view())});
        EXPECT_EQ(fake_os.free_space_asked, std::vector<std::string>{folder});
        EXPECT_EQ(urls, std::vector<std::string>{url_of("version.data")});
        EXPECT_EQ(fake_os.calls, std::vector<std::string>{"get version.data"});
        EXPECT_EQ(fake_os.files["client.exe"], "the player's client");
        EXPECT_EQ(fake_os.files["client.exe.download"], c.partial_client);
        EXPECT_TRUE(fake_os.started.empty());
        EXPECT_FALSE(updater_done.load());
    }
}

TEST(RoomForUpdate, TheBoxSaysTheRoomInWholeMebibytes) {
    EXPECT_EQ(std::string(no_room_text(2 * MIB + 1, 4 * MIB + 1, "D:\\Games\\Ostrelle").view()),
              "Korvane needs 3 MiB more free space on the drive of \"D:\\Games\\Ostrelle\" to update the game (the "
              "update takes 5 MiB). Free up some space there and start Korvane again.");
    EXPECT_EQ(std::string(no_room_text(1, MIB, "/games").view()),
              "Korvane needs 1 MiB more free space on the drive of \"/games\" to update the game (the update takes "
              "1 MiB). Free up some space there and start Korvane again.");
}

// --- file systems with coarse times ---

constexpr u64 TICKS_PER_MS = 10'000;

// A later start in the same folder: what the fake recorded of the last run is forgotten,
// the files and their times stay.
static void next_start() {
    fake_os.boxes.clear();
    fake_os.started.clear();
    fake_os.calls.clear();
    fake_os.replaced.clear();
    fake_os.times_set.clear();
    fake_os.put_in_place.clear();
    fake_curl.requested_urls.clear();
}

// The whole files the run asked for (a patch the site does not have is asked for first).
static std::vector<std::string> body_requests() {
    std::vector<std::string> bodies;
    for (const std::string &url : fake_curl.requested_urls) {
        if (url != url_of("version.data") && url.find(".patch-") == std::string::npos) bodies.push_back(url);
    }
    return bodies;
}

TEST(CoarseTimes, AnUpdatedFolderIsUpToDateAtTheNextStart) {
    struct Case {
        const char *name;
        u64 granularity;  // ticks
        bool noted;       // the kept time differs from the record's
    };
    const Case cases[] = {
        {.name = "exact times (NTFS, ext4)", .granularity = 0, .noted = false},
        {.name = "10 ms (exFAT)", .granularity = 10 * TICKS_PER_MS, .noted = true},
        {.name = "2 s (FAT32)", .granularity = 2000 * TICKS_PER_MS, .noted = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        fake_os.time_granularity = c.granularity;
        UpdaterClientVersions record = record_of_sizes(5, 7);
        fake_curl.responses[url_of("version.data")] = {bytes_of(record)};
        fake_curl.responses[url_of("client.exe")] = {"hello"};
        fake_curl.responses[url_of("korvane.exe")] = {"updater"};

        Run_Output first = captured_run();
        EXPECT_EQ(body_requests(), (std::vector<std::string>{url_of("client.exe"), url_of("korvane.exe")}));
        EXPECT_EQ(fake_os.files["client.exe"], "hello");
        EXPECT_EQ(fake_os.files["korvane.exe"], "updater");
        EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
        EXPECT_EQ(fake_os.files.count(STORED_TIMES_FILE), c.noted ? 1u : 0u);
        EXPECT_TRUE(fake_os.boxes.empty());

        next_start();
        Run_Output second = captured_run();
        EXPECT_TRUE(body_requests().empty()) << second.out;
        EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
        EXPECT_TRUE(fake_os.boxes.empty());
        EXPECT_TRUE(fake_os.replaced.empty());
        EXPECT_NE(second.out.find("Starting game"), std::string::npos) << second.out;
    }
}

TEST(CoarseTimes, ANoteCountsOnlyForTheFileItWasWrittenFor) {
    // After an update on a FAT32 disk, something changes before the next start.
    struct Case {
        const char *name;
        void (*change)(UpdaterClientVersions *record);
        std::vector<std::string> fetched;  // the files no longer counted as the record's
    };
    const Case cases[] = {
        {.name = "nothing", .change = [](UpdaterClientVersions *) {}},
        {.name = "the client's time changed",
         .change = [](UpdaterClientVersions *) { fake_os.file_ticks["client.exe"] += 20'000'000; },
         .fetched = {"client.exe"}},
        {.name = "the client's size changed, same time",
         .change = [](UpdaterClientVersions *) { fake_os.files["client.exe"] = "hell"; },
         .fetched = {"client.exe"}},
        {.name = "a new release on the site: a new client time",
         .change = [](UpdaterClientVersions *record) {
             record->client = make_file_identity(file_write_time(record->client) + 1, record->client.size);
         },
         .fetched = {"client.exe"}},
        {.name = "a new release with the same client and a new updater",
         .change = [](UpdaterClientVersions *record) {
             record->updater = make_file_identity(file_write_time(record->updater) + FEMTOSECONDS_PER_TICK,
                                                  record->updater.size);
         },
         .fetched = {"korvane.exe"}},
        {.name = "the note cut short",
         .change = [](UpdaterClientVersions *) { fake_os.files[STORED_TIMES_FILE].pop_back(); },
         .fetched = {"client.exe", "korvane.exe"}},
        {.name = "the note of another program",
         .change = [](UpdaterClientVersions *) { fake_os.files[STORED_TIMES_FILE][0] = 'X'; },
         .fetched = {"client.exe", "korvane.exe"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        fake_os.time_granularity = 2000 * TICKS_PER_MS;
        UpdaterClientVersions record = record_of_sizes(5, 7);
        fake_curl.responses[url_of("version.data")] = {bytes_of(record)};
        fake_curl.responses[url_of("client.exe")] = {"hello"};
        fake_curl.responses[url_of("korvane.exe")] = {"updater"};
        captured_run();
        ASSERT_EQ(fake_os.files["client.exe"], "hello");

        c.change(&record);
        fake_curl.responses[url_of("version.data")] = {bytes_of(record)};
        next_start();
        Run_Output second = captured_run();
        std::vector<std::string> expected;
        for (const std::string &name : c.fetched) expected.push_back(url_of(name.c_str()));
        EXPECT_EQ(body_requests(), expected) << second.out;
        EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
        EXPECT_TRUE(fake_os.boxes.empty());

        // Whatever was fetched is noted anew: the start after it is up to date.
        next_start();
        captured_run();
        EXPECT_TRUE(body_requests().empty());
    }
}

TEST(CoarseTimes, AWaitingUpdaterCountsAsTheRecordsByItsNote) {
    // The new updater could not take the running one's place on the update's run; the next
    // start finds it waiting with its coarse time and puts it in place.
    Fake_Updater_Scope scope;
    fake_os.time_granularity = 2000 * TICKS_PER_MS;
    fake_os.put_in_place_fails = true;
    UpdaterClientVersions record = record_of_sizes(5, 7);
    fake_curl.responses[url_of("version.data")] = {bytes_of(record)};
    fake_curl.responses[url_of("client.exe")] = {"hello"};
    fake_curl.responses[url_of("korvane.exe")] = {"updater"};
    captured_run();
    ASSERT_EQ(fake_os.files.count("korvane_updated.exe"), 1u);

    next_start();
    fake_os.put_in_place_fails = false;
    Run_Output second = captured_run();
    EXPECT_EQ(fake_os.put_in_place, std::vector<std::string>{"korvane_updated.exe -> korvane.exe"});
    EXPECT_EQ(second.err.find("is not the updater of the release"), std::string::npos) << second.err;
    EXPECT_TRUE(body_requests().empty());
    EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
}
