// The update run against a fake operating system and a fake libcurl: what the player is
// shown, which files are replaced and timed, whether the game starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_curl.h"
#include "fake_updater_os.h"
#include "run_output.h"
#include "download.h"
#include "http.h"
#include "small_file.h"
#include "update_counters.h"
#include "update_run.h"

#ifdef _WIN32
constexpr const char *CLIENT_START = ".\\client.exe";
#else
constexpr const char *CLIENT_START = "./client.exe";
#endif

static std::string record_bytes(const UpdaterClientVersions &record) {
    return std::string((const char *)&record, sizeof(record));
}

// What the player is told when neither the client nor the updater could be brought up to date.
static std::string no_update_box() {
    return "Failed to download both client and updater. Perhaps the server is not up? Check if you can go to '" +
           std::string(update_site_host().view()) + "' in your browser.";
}

// The tests run where neither korvane.exe nor client.exe exists: the local record is the
// all-zero identities with the constant.
static UpdaterClientVersions local_record() {
    UpdaterClientVersions record = {};
    record.common_version = COMMON_VERSION;
    return record;
}

static UpdaterClientVersions server_record() {
    UpdaterClientVersions record = local_record();
    record.client = make_file_identity(write_time_from_ticks(133'500'000'001'234'567), 5);
    record.updater = make_file_identity(write_time_from_ticks(133'400'000'000'000'001), 7);
    return record;
}

static bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The run's progress prints ("Starting game", "Downloaded client") end without a line end,
// so whatever is printed next follows on the same line: this is what comes after the last
// `print` in `out`.
// What the run put in place, its resume notes (written whole like any small file) left out.
static std::vector<std::pair<std::string, std::string>> installed() {
    std::vector<std::pair<std::string, std::string>> files;
    for (auto &file : fake_os.replaced) {
        if (!ends_with(file.first, ".resume")) files.push_back(file);
    }
    return files;
}

static std::string after_print(const std::string &out, const std::string &print) {
    size_t at = out.rfind(print);
    EXPECT_NE(at, std::string::npos) << "\"" << print << "\" is not in:\n" << out;
    return at == std::string::npos ? "" : out.substr(at + print.size());
}

TEST(UpdateRun, MatchingRecordStartsTheGameWithoutDownloading) {
    Fake_Updater_Scope scope;
    fake_curl.responses[url_of("version.data")] = {record_bytes(local_record())};
    Run_Output output = captured_run();

    EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
    EXPECT_TRUE(updater_done);
    EXPECT_TRUE(fake_os.boxes.empty());
    EXPECT_EQ(fake_curl.requested_urls, std::vector<std::string>{url_of("version.data")});
    EXPECT_EQ(after_print(output.out, "Starting game"), "Updater: finished");
}

TEST(UpdateRun, MismatchDownloadsBothFilesAndGivesThemTheServerTimes) {
    Fake_Updater_Scope scope;
    UpdaterClientVersions server = server_record();
    fake_curl.responses[url_of("version.data")] = {record_bytes(server)};
    fake_curl.responses[url_of("client.exe")] = {"hello"};
    fake_curl.responses[url_of("korvane.exe")] = {"updater"};
    Run_Output output = captured_run();

    using Replaced = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(installed(), (Replaced{{"client.exe", "hello"}, {"korvane_updated.exe", "updater"}}));
    using Times = std::vector<std::pair<std::string, u64>>;
    EXPECT_EQ(fake_os.times_set, (Times{{"client.exe", 133'500'000'001'234'567}, {"korvane_updated.exe", 133'400'000'000'000'001}}));
    EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
    // The new updater takes the running one's place before the game starts (from then on
    // the progress window may end the process).
    // Each download's resume note is written once its answer's head names the version of
    // the file (the fake's "get" stands for the whole transfer) and removed once the file is
    // in place.
    EXPECT_EQ(fake_os.calls,
              (std::vector<std::string>{"get version.data", "get client.exe", "replace client.exe.resume",
                                        "replace client.exe", "remove client.exe.resume", "get korvane.exe",
                                        "replace korvane_updated.exe.resume", "replace korvane_updated.exe",
                                        "remove korvane_updated.exe.resume",
                                        "put_in_place korvane_updated.exe", std::string("start ") + CLIENT_START}));
    EXPECT_EQ(fake_os.put_in_place, std::vector<std::string>{"korvane_updated.exe -> korvane.exe"});
    EXPECT_TRUE(fake_os.boxes.empty());
    EXPECT_EQ(download_bytes_total, 12);
    EXPECT_EQ(download_bytes_received, 12);  // counted from 0 after the version check
    EXPECT_NE(output.out.find("Version mismatched our own\n"), std::string::npos);
    // The updater's transfer names its URL right after the client's print.
    EXPECT_TRUE(after_print(output.out, "Downloaded client").starts_with(url_of("korvane.exe") + "\n")) << output.out;
    EXPECT_EQ(after_print(output.out, "Downloaded updater"), "Updater: finished");
}

TEST(UpdateRun, FailuresShowWhatThePlayerMustKnow) {
    struct Case {
        const char *name;
        Fake_Response version;
        bool client_served = true;
        bool updater_served = true;
        std::string client_body = "hello";  // the record says 5 bytes
        std::vector<std::string> client_redirects;
        std::string replace_fails_for;
        s64 disk_room = -1;  // the disk's room for downloads (-1: no limit)
        bool free_space_fails = false;  // the room is not known before the download
        s32 in_use_renames = 0;
        bool start_fails = false;
        std::vector<std::string> boxes;
        std::vector<std::string> replaced;
        bool started = false;
        bool times_set = false;
    };
    std::string valid = record_bytes(server_record());
    std::string version_url = url_of("version.data");
    const std::vector<std::string> both = {"client.exe", "korvane_updated.exe"};
    const Case cases[] = {
        {.name = "empty version",
         .version = {""},
         .boxes = {"Received 0 count version from server"},
         .replaced = both,
         .started = true},
        {.name = "version 404",
         .version = {.body = "", .status = 404},
         .boxes = {"We asked the website for '" + version_url + "' and it failed with code 404",
                   "Received 0 count version from server"},
         .replaced = both,
         .started = true},
        {.name = "version of 55 bytes", .version = {valid.substr(0, 55)}, .replaced = both, .started = true},
        {.name = "version of 57 bytes", .version = {valid + "x"}, .replaced = both, .started = true},
        {.name = "client download fails", .version = {valid}, .client_served = false, .boxes = {no_update_box()}},
        {.name = "updater download fails",
         .version = {valid},
         .updater_served = false,
         .boxes = {no_update_box()},
         .replaced = {"client.exe"},
         .started = true,
         .times_set = true},
        {.name = "client cannot be written",
         .version = {valid},
         .replace_fails_for = "client.exe",
         .boxes = {"Failed to write client.exe as file."}},
        {.name = "updater cannot be written",
         .version = {valid},
         .replace_fails_for = "korvane_updated.exe",
         .boxes = {"Failed to write korvane_updated.exe as file."},
         .replaced = {"client.exe"},
         .started = true,
         .times_set = true},
        // The box says what went wrong; the server is not blamed.
        {.name = "the disk fills up while the client is written",
         .version = {valid},
         .disk_room = 3,
         .free_space_fails = true,
         .boxes = {"Failed to write client.exe as file."}},
        {.name = "client does not start",
         .version = {valid},
         .start_fails = true,
         .boxes = {"Failed to start client.exe. Error is 2"},
         .replaced = both,
         .started = true,
         .times_set = true},
        {.name = "client of another size than the record's",
         .version = {valid},
         .client_body = "<html>please log in</html>",
         .boxes = {no_update_box()}},
        {.name = "client still running",
         .version = {valid},
         .in_use_renames = 1000,
         .boxes = {std::string(target_in_use_text("client.exe").view())}},
        // A refused site: one box naming it, nothing more asked of it.
        {.name = "site's certificate refused",
         .version = {.perform_result = CURLE_PEER_FAILED_VERIFICATION,
                     .error_text = "SSL certificate problem: unable to get local issuer certificate"},
         .boxes = {"The certificate of the update site '" + std::string(update_site_host().view()) +
                   "' could not be verified (SSL certificate problem: unable to get local issuer certificate). "
                   "The game was not updated; please try again later."}},
        {.name = "client redirected from https down to http",
         .version = {valid},
         .client_redirects = {"https://cdn.example/client.exe", "http://cdn.example/client.exe"},
         .boxes = {"The update site 'cdn.example' sent us on to an address without encryption, which we refuse "
                   "(a redirect from https to http://cdn.example/client.exe). The game was not updated; please "
                   "try again later."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        fake_curl.responses[version_url] = c.version;
        // The sizes of the record's entries.
        if (c.client_served) {
            fake_curl.responses[url_of("client.exe")] = {c.client_body};
            fake_curl.responses[url_of("client.exe")].redirects = c.client_redirects;
        }
        fake_os.in_use_renames = c.in_use_renames;
        if (c.updater_served) fake_curl.responses[url_of("korvane.exe")] = {"updater"};
        fake_os.replace_fails_for = c.replace_fails_for;
        fake_os.disk_room = c.disk_room;
        fake_os.free_space_fails = c.free_space_fails;
        fake_os.start_fails = c.start_fails;
        Run_Output output = captured_run();

        EXPECT_EQ(fake_os.boxes, c.boxes);
        std::vector<std::string> replaced;
        for (auto &[name, bytes] : installed()) replaced.push_back(name);
        EXPECT_EQ(replaced, c.replaced);
        // Only an updater that was written, and checked against a valid record, is put in
        // place; one fetched without a record stays beside the running one.
        bool updater_written = std::find(replaced.begin(), replaced.end(), "korvane_updated.exe") != replaced.end();
        bool checked = c.version.body == valid;
        EXPECT_EQ(fake_os.put_in_place.size(), updater_written && checked ? 1u : 0u);
        EXPECT_EQ(fake_os.started.size(), c.started ? 1u : 0u);
        EXPECT_EQ(updater_done.load(), c.started);
        EXPECT_EQ(fake_os.times_set.empty(), !c.times_set);
        // Every box is also an error line.
        for (const std::string &box : c.boxes) EXPECT_NE(output.err.find(box + "\n"), std::string::npos) << box;
        EXPECT_TRUE(ends_with(output.out, "Updater: finished")) << output.out;
    }
}

TEST(UpdateRun, InvalidLengthIsPrinted) {
    // A failed fetch counts as a record of no bytes.
    for (const Fake_Response &version : {Fake_Response{std::string(57, 'x')}, Fake_Response{.status = 404}}) {
        SCOPED_TRACE(version.status);
        Fake_Updater_Scope scope;
        fake_curl.responses[url_of("version.data")] = version;
        Run_Output output = captured_run();
        std::string line = "Version is invalid for being " + std::to_string(version.body.size()) + " bytes instead of 56\n";
        EXPECT_NE(output.out.find(line), std::string::npos) << output.out;
        EXPECT_EQ(download_bytes_total, 0);
    }
}

TEST(UpdateRun, ASecondRunInTheFolderEndsQuietly) {
    Fake_Updater_Scope scope;
    fake_os.lock_held_elsewhere = true;
    fake_curl.responses[url_of("version.data")] = {record_bytes(server_record())};
    Run_Output output = captured_run();
    EXPECT_EQ(fake_os.locked, std::vector<std::string>{"korvane.lock"});
    EXPECT_EQ(output.out, "Another korvane.exe is already running in this folder; this one ends.\n");
    EXPECT_TRUE(fake_os.loads.empty());  // not even the library is touched
    EXPECT_TRUE(fake_curl.requested_urls.empty());
    EXPECT_TRUE(fake_os.boxes.empty());
    EXPECT_TRUE(fake_os.started.empty());
    EXPECT_FALSE(updater_done.load());
}

TEST(InstanceLock, TheSystemRefusesASecondHolder) {
    // The platform's own lock, taken twice: the second holder is told another has it.
    Instance_Lock first = platform_updater_os().lock_instance("instance_lock_tests.lock");
    Instance_Lock second = platform_updater_os().lock_instance("instance_lock_tests.lock");
    EXPECT_TRUE(first.acquired);
    EXPECT_FALSE(first.held_elsewhere);
    EXPECT_FALSE(second.acquired);
    EXPECT_TRUE(second.held_elsewhere);
}

TEST(UpdateRun, SelfUpdateIsFinishedAtTheNextStart) {
    struct Case {
        const char *name;
        std::set<std::string> left_by_earlier_run;
        bool put_in_place_fails = false;
        // The waiting updater's write time: the record's, or another one.
        bool waiting_is_the_records = true;
        std::vector<std::string> calls_after_the_version_check;
        std::set<std::string> left_after;
        bool error_line = false;
        bool not_the_records_line = false;
    };
    const Case cases[] = {
        {.name = "nothing left"},
        {.name = "new updater left",
         .left_by_earlier_run = {"korvane_updated.exe"},
         .calls_after_the_version_check = {"put_in_place korvane_updated.exe"}},
        {.name = "old updater's file left",
         .left_by_earlier_run = {"korvane_old.exe"},
         .calls_after_the_version_check = {"remove korvane_old.exe"}},
        {.name = "both left",
         .left_by_earlier_run = {"korvane_old.exe", "korvane_updated.exe"},
         .calls_after_the_version_check = {"remove korvane_old.exe", "put_in_place korvane_updated.exe"}},
        {.name = "new updater still cannot be put in place",
         .left_by_earlier_run = {"korvane_updated.exe"},
         .put_in_place_fails = true,
         .calls_after_the_version_check = {"put_in_place korvane_updated.exe"},
         .left_after = {"korvane_updated.exe"},
         .error_line = true},
        // Not put in place; the folder being up to date, nothing will replace it: it goes.
        {.name = "a file that is not the record's updater",
         .left_by_earlier_run = {"korvane_updated.exe"},
         .waiting_is_the_records = false,
         .calls_after_the_version_check = {"remove korvane_updated.exe"},
         .not_the_records_line = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        fake_os.present = c.left_by_earlier_run;
        fake_os.put_in_place_fails = c.put_in_place_fails;
        // The record's updater entry is the empty one of this folder: time 0 of the record,
        // size 0.
        fake_os.file_ticks["korvane_updated.exe"] = c.waiting_is_the_records ? RECORD_EPOCH_TICKS : 5;
        fake_curl.responses[url_of("version.data")] = {record_bytes(local_record())};
        Run_Output output = captured_run();

        // Once the record is there (the waiting updater is checked against it), before the
        // identities are compared, so that the comparison sees the new updater.
        std::vector<std::string> expected = {"get version.data"};
        expected.insert(expected.end(), c.calls_after_the_version_check.begin(), c.calls_after_the_version_check.end());
        expected.push_back(std::string("start ") + CLIENT_START);
        EXPECT_EQ(fake_os.calls, expected);
        std::set<std::string> left;
        for (const char *name : {"korvane_updated.exe", "korvane_old.exe"})
            if (fake_os.present.count(name)) left.insert(name);
        EXPECT_EQ(left, c.left_after);
        bool told = output.err.find("Could not put \"korvane_updated.exe\" in place of \"korvane.exe\" (rename): code 13") !=
                    std::string::npos;
        EXPECT_EQ(told, c.error_line) << output.err;
        bool refused = output.err.find("korvane_updated.exe is not the updater of the release on the update site; it is "
                                       "not put in place") != std::string::npos;
        EXPECT_EQ(refused, c.not_the_records_line) << output.err;
        EXPECT_TRUE(fake_os.boxes.empty());  // the game starts; nothing for the player to do
    }
}

TEST(UpdateRun, NewUpdaterThatCannotBePutInPlaceStaysAndTheGameStarts) {
    Fake_Updater_Scope scope;
    fake_os.put_in_place_fails = true;
    fake_curl.responses[url_of("version.data")] = {record_bytes(server_record())};
    fake_curl.responses[url_of("client.exe")] = {"hello"};
    fake_curl.responses[url_of("korvane.exe")] = {"updater"};
    Run_Output output = captured_run();

    EXPECT_EQ(fake_os.put_in_place.size(), 1u);
    EXPECT_EQ(fake_os.present.count("korvane_updated.exe"), 1u);
    EXPECT_NE(output.err.find("Could not put \"korvane_updated.exe\" in place of \"korvane.exe\" (rename): code 13, "),
              std::string::npos)
        << output.err;
    EXPECT_NE(output.err.find("The next start tries again.\n"), std::string::npos) << output.err;
    EXPECT_TRUE(fake_os.boxes.empty());
    EXPECT_EQ(fake_os.started, std::vector<std::string>{CLIENT_START});
}
