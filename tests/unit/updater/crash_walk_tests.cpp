// The run ended at every step it takes on the disk, one crash point at a time: killed
// (everything written stays) and by a power cut (what was not flushed, and folder changes
// not yet committed, are lost). After each crash the folder still has a korvane.exe to
// start (the old or the new updater) and a client.exe that is the old or the new one byte
// for byte, and the next start finishes the update; the start after that finds nothing to
// do. Each scenario's crash points and their outcomes are printed (with
// KORVANE_CRASH_WALK_STEPS set, also every step of the run without a crash).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "embedded_files.h"
#include "fake_curl.h"
#include "fake_updater_os.h"
#include "run_output.h"
#include "patch.h"
#include "release_check.h"
#include "self_update.h"
#include "temporary_storage.h"
#include "test_release_signer.h"
#include "update_counters.h"
#include "update_run.h"

namespace {

#ifdef _WIN32
constexpr const char *CLIENT_START = ".\\client.exe";
#else
constexpr const char *CLIENT_START = "./client.exe";
#endif

constexpr u64 OLD_CLIENT_TICKS = 133'300'000'000'000'000;
constexpr u64 NEW_CLIENT_TICKS = 133'500'000'001'234'567;
constexpr u64 OLD_UPDATER_TICKS = 133'300'000'000'000'005;
constexpr u64 NEW_UPDATER_TICKS = 133'400'000'000'000'001;

std::string embedded_library() {
    Embedded_File_Entry entry = embedded_files().table[Libcurl];
    return std::string((const char *)embedded_files().block + entry.offset, (size_t)entry.count);
}

std::string library_name() { return std::string(get_file_path(Libcurl).view()); }

// A folder with an old release, a site with a new one, and what the update must end with.
struct Scenario {
    std::string name;
    std::string old_client, new_client, old_updater, new_updater;
    std::map<std::string, std::string> extra_files;  // besides client.exe and korvane.exe
    std::map<std::string, Fake_Response> site;       // by the file's name on the site
    Promotion promotion = Promotion::ONE_RENAME;
    bool keyed = false;                 // a build with a release key
    std::string state_after;            // the release state's content at the end ("": none)
    bool stale_library = false;         // the HTTP library in the folder is an older updater's
    // A crash at these steps leaves no korvane.exe: the known gap of that way of promotion.
    std::vector<std::string> launcher_gap_steps;
    // How many crash points leave no korvane.exe, killed and by a power cut.
    s64 launcher_gaps_killed = 0;
    s64 launcher_gaps_power_cut = 0;
};

UpdaterClientVersions::File identity(u64 ticks, const std::string &bytes) {
    return make_file_identity(write_time_from_ticks(ticks), (s64)bytes.size());
}

u64 client_ticks(const Scenario &s) { return s.old_client == s.new_client ? NEW_CLIENT_TICKS : OLD_CLIENT_TICKS; }
u64 updater_ticks(const Scenario &s) {
    return s.old_updater == s.new_updater ? NEW_UPDATER_TICKS : OLD_UPDATER_TICKS;
}

// The site of the new release: its record, both files, and no patch unless added.
Scenario release(std::string name, std::string old_client, std::string new_client, std::string old_updater,
                 std::string new_updater) {
    Scenario s;
    s.name = std::move(name);
    s.old_client = std::move(old_client);
    s.new_client = std::move(new_client);
    s.old_updater = std::move(old_updater);
    s.new_updater = std::move(new_updater);
    UpdaterClientVersions record = {};
    record.common_version = COMMON_VERSION;
    record.client = identity(NEW_CLIENT_TICKS, s.new_client);
    record.updater = identity(NEW_UPDATER_TICKS, s.new_updater);
    s.site["version.data"] = {std::string((const char *)&record, sizeof(record))};
    s.site["client.exe"] = {s.new_client};
    s.site["korvane.exe"] = {s.new_updater};
    std::string patch(patch_name("client.exe", identity(client_ticks(s), s.old_client)).view());
    s.site[patch] = {.body = "", .status = 404};
    return s;
}

std::vector<Scenario> scenarios() {
    const std::string updater = "the updater of both releases";
    std::vector<Scenario> rows;

    rows.push_back(release("whole client", "the old client", "the new client, a little longer", updater, updater));

    Scenario patched = release("patched client", patch_fixture("old.bin"), patch_fixture("new.bin"), updater, updater);
    patched.site[std::string(patch_name("client.exe", identity(OLD_CLIENT_TICKS, patched.old_client)).view())] = {
        patch_fixture("good.zst")};
    rows.push_back(patched);

    rows.push_back(release("new updater, one rename", "the client", "the client", "the old updater", "the new updater"));

    // Where the running program's file cannot be replaced (Wine, older Windows): the run
    // starts the new updater, which renames itself over korvane.exe once the run has ended.
    Scenario hand_over = release("new updater, hand-over", "the client", "the client", "the old updater",
                                 "the new updater");
    hand_over.promotion = Promotion::HAND_OVER;
    rows.push_back(hand_over);

    Scenario library = release("HTTP library written at start", "the client", "the client", updater, updater);
    library.stale_library = true;
    library.extra_files[library_name()] = "the library of an older updater";
    rows.push_back(library);

    Scenario keyed = release("release state written (keyed)", "the old client", "the new client, signed", updater,
                             updater);
    keyed.keyed = true;
    keyed.extra_files[RELEASE_STATE_FILE] = "1000\n";
    keyed.state_after = "2000\n";
    rows.push_back(keyed);

    std::string big(3000, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + i / 13);
    Scenario resume = release("resume of a cut download", "the old client", big, updater, updater);
    UpdaterClientVersions::File entry = identity(NEW_CLIENT_TICKS, big);
    resume.extra_files["client.exe.download"] = big.substr(0, 1000);
    // A note of a download whose answers carried no validator.
    resume.extra_files["client.exe.resume"] =
        std::string("KVRESUM2", 8) + std::string((const char *)&entry, sizeof(entry)) + std::string(4, '\0');
    rows.push_back(resume);
    return rows;
}

// --- one simulated process ---

struct Start {
    bool crashed = false;
    std::string crash_step;  // the step it ended before
    std::string out, err;
    // The disk's steps of the run and of the new updater it handed over to, in order.
    std::vector<std::string> steps;
    bool handed_over = false;  // the run started the new updater to take its place
    std::string hand_over_fault;  // what the hand-over did wrong ("" when nothing)
};

// A new process on the fake disk: nothing of the last one's state is left.
void new_process() {
    fake_os_new_process();
    std::map<std::string, Fake_Response> responses = fake_curl.responses;
    install_fake_curl();
    fake_curl.responses = responses;
    updater_done = false;
    download_bytes_total = 0;
    download_bytes_received = 0;
    files_being_placed.state = 0;
    reset_temporary_storage();
}

// The run of korvane.exe, ended before its step number `crash_at` (0: never). When it
// handed the promotion over, the new updater it started runs next as a process of its own
// (once the run has ended and let go of the lock), its steps counted after the run's.
Start start_korvane(s64 crash_at = 0) {
    new_process();
    fake_os.crash_at_step = crash_at;
    Start start;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        run_update();
    } catch (const Simulated_Crash &crash) {
        start.crashed = true;
        start.crash_step = fake_os.steps[(size_t)crash.step - 1];
    }
    start.steps = fake_os.steps;
    start.handed_over = !fake_os.started_with_argument.empty();
    if (!start.crashed && start.handed_over) {
        std::string taker = std::string(in_program_folder("korvane_updated.exe").view()) + " --take-place";
        if (fake_os.started_with_argument != std::vector<std::string>{taker}) {
            start.hand_over_fault = "started with an argument: " + fake_os.started_with_argument[0];
        }
        std::vector<std::string> game_started = fake_os.started;
        s64 run_steps = (s64)start.steps.size();
        new_process();
        fake_os.program_file = "/games/korvane/korvane_updated.exe";
        fake_os.crash_at_step = crash_at == 0 ? 0 : crash_at - run_steps;
        try {
            Hand_Over hand_over = wait_for_old_updater_to_end();
            if (hand_over.ready) take_old_updater_place(hand_over);
        } catch (const Simulated_Crash &crash) {
            start.crashed = true;
            start.crash_step = fake_os.steps[(size_t)crash.step - 1];
        }
        start.steps.insert(start.steps.end(), fake_os.steps.begin(), fake_os.steps.end());
        if (!fake_os.started.empty()) start.hand_over_fault = "the new updater started " + fake_os.started[0];
        fake_os.started = game_started;
    }
    start.out = testing::internal::GetCapturedStdout();
    start.err = testing::internal::GetCapturedStderr();
    return start;
}

// The folder before the run, as it is on the disk, and the site.
void set_up(const Scenario &s) {
    if (s.keyed) {
        std::string record = s.site.at("version.data").body;
        fake_curl.responses[url_of("version.data.minisig")] = {
            sign(g_release_signer, record, binding(2000, s.new_client, s.new_updater))};
    }
    for (auto &[name, response] : s.site) fake_curl.responses[url_of(name.c_str())] = response;
    fake_os.files["client.exe"] = s.old_client;
    fake_os.files["korvane.exe"] = s.old_updater;
    fake_os.file_ticks["client.exe"] = client_ticks(s);
    fake_os.file_ticks["korvane.exe"] = updater_ticks(s);
    for (auto &[name, bytes] : s.extra_files) fake_os.files[name] = bytes;
    fake_os.foreign_library = s.stale_library;
    fake_os.promotion = s.promotion;
    fake_disk_settle();
}

std::string file_or_none(const std::string &name) {
    auto found = fake_os.files.find(name);
    return found == fake_os.files.end() ? "<none>" : found->second;
}

// --- the walk ---

enum class Mode { KILLED, POWER_CUT };

struct Walk {
    s64 points = 0;
    s64 finished = 0;
    s64 no_launcher = 0;
    std::vector<std::string> gap_steps;  // where no korvane.exe was left
    std::vector<std::string> failures;   // anything else that went wrong, with its crash point
    std::vector<std::string> promotion;  // the outcome of each crash point of the promotion
};

// What is wrong after a start that should have finished the update ("" when nothing is).
std::string unfinished(const Scenario &s, const Start &start) {
    if (start.crashed) return "the next start crashed";
    if (!start.hand_over_fault.empty()) return start.hand_over_fault;
    if (file_or_none("client.exe") != s.new_client) return "client.exe is not the new client";
    if (file_or_none("korvane.exe") != s.new_updater) return "korvane.exe is not the new updater";
    if (fake_os.started != std::vector<std::string>{CLIENT_START}) return "the game was not started";
    if (!fake_os.boxes.empty()) return "a box: " + fake_os.boxes[0];
    if (s.stale_library && file_or_none(library_name()) != embedded_library()) return "the library is not ours";
    if (!s.state_after.empty() && file_or_none(RELEASE_STATE_FILE) != s.state_after) return "the release state";
    return "";
}

Walk walk(const Scenario &s, Mode mode) {
    Walk walk;
    s64 total = 0;
    {
        Fake_Updater_Scope scope;
        set_up(s);
        Start whole = start_korvane();
        EXPECT_EQ(unfinished(s, whole), "") << s.name << ": the run without a crash\n" << whole.out << whole.err;
        total = (s64)whole.steps.size();
        if (getenv("KORVANE_CRASH_WALK_STEPS")) {
            for (const std::string &step : whole.steps) std::printf("  %s: %s\n", s.name.c_str(), step.c_str());
        }
    }
    // The last point comes after the run's last step: the game started, the process ended,
    // and then the power went.
    for (s64 n = 1; n <= total + 1; n++) {
        Fake_Updater_Scope scope;
        set_up(s);
        Start crashed = start_korvane(n);
        bool after_the_run = n == total + 1;
        std::string point = "crash " + std::to_string(n) + " (" +
                            (after_the_run ? std::string("after the run") : "before " + crashed.crash_step) + ")";
        walk.points++;
        if (crashed.crashed == after_the_run) {
            walk.failures.push_back(point + (after_the_run ? ": the run took more steps than before"
                                                           : ": the run did not reach this step"));
            continue;
        }
        if (after_the_run) crashed.crash_step = "the end of the run";
        if (mode == Mode::POWER_CUT) fake_disk_power_cut();

        std::string launcher = file_or_none("korvane.exe");
        bool promoting =
            crashed.crash_step.rfind("promotion: ", 0) == 0 || crashed.crash_step.rfind("take place: ", 0) == 0;
        if (launcher != s.old_updater && launcher != s.new_updater) {
            if (promoting) walk.promotion.push_back(point + ": no korvane.exe");
            walk.no_launcher++;
            walk.gap_steps.push_back(crashed.crash_step);
            continue;  // nothing the player has starts the repair
        }
        std::string client = file_or_none("client.exe");
        if (client != s.old_client && client != s.new_client) {
            walk.failures.push_back(point + ": client.exe is neither the old nor the new one");
            continue;
        }
        Start next = start_korvane();
        std::string wrong = unfinished(s, next);
        if (!wrong.empty()) {
            walk.failures.push_back(point + ", next start: " + wrong + "\n" + next.out + next.err);
            continue;
        }
        // Finished for good: the start after it finds the folder up to date.
        Start after = start_korvane();
        std::vector<std::string> asked = {url_of("version.data")};
        if (s.keyed) asked.insert(asked.begin(), url_of("version.data.minisig"));
        if (after.crashed || after.handed_over || fake_curl.requested_urls != asked || fake_os.started.size() != 1) {
            walk.failures.push_back(point + ", the start after: the folder is not up to date\n" + after.out + after.err);
            continue;
        }
        // Nothing the crash left behind stays (temporary files, notes, the old updater).
        std::string left;
        for (auto &[name, bytes] : fake_os.files) {
            bool kept = name == "client.exe" || name == "korvane.exe" || name == library_name() ||
                        (s.keyed && name == RELEASE_STATE_FILE);
            if (!kept) left += " " + name;
        }
        if (!left.empty()) {
            walk.failures.push_back(point + ": left in the folder:" + left);
            continue;
        }
        if (promoting) {
            std::string which = s.old_updater == s.new_updater ? "the same updater in both releases"
                                : launcher == s.new_updater    ? "the new updater"
                                                               : "the old updater";
            walk.promotion.push_back(point + ": korvane.exe is " + which + ", finished by the next start");
        }
        walk.finished++;
    }
    return walk;
}

struct Keyed_Build {
    Compiled_Release_Key (*saved)() = update_release_key;
    Keyed_Build() {
        g_release_signer = make_signer(0x1122334455667788ull);
        update_release_key = test_release_key;
    }
    ~Keyed_Build() { update_release_key = saved; }
};

}  // namespace

TEST(CrashWalk, EveryStepOfTheUpdateCanBeCutAndTheNextStartFinishesIt) {
    for (const Scenario &s : scenarios()) {
        for (Mode mode : {Mode::KILLED, Mode::POWER_CUT}) {
            const char *mode_name = mode == Mode::KILLED ? "killed" : "power cut";
            SCOPED_TRACE(s.name + ", " + mode_name);
            Keyed_Build *keyed = s.keyed ? new Keyed_Build() : nullptr;
            Walk result = walk(s, mode);
            delete keyed;

            std::printf("crash walk: %s, %s: %lld crash points, %lld finished by the next start, %lld without "
                        "korvane.exe, %lld failed\n",
                        s.name.c_str(), mode_name, (long long)result.points, (long long)result.finished,
                        (long long)result.no_launcher, (long long)result.failures.size());
            for (const std::string &line : result.promotion) std::printf("    %s\n", line.c_str());
            EXPECT_GT(result.points, 0);
            for (const std::string &failure : result.failures) ADD_FAILURE() << failure;
            // Only the known gap of a promotion through the aside name leaves no launcher.
            for (const std::string &step : result.gap_steps) {
                EXPECT_NE(std::find(s.launcher_gap_steps.begin(), s.launcher_gap_steps.end(), step),
                          s.launcher_gap_steps.end())
                    << "no korvane.exe after a crash before \"" << step << "\"";
            }
            EXPECT_EQ(result.no_launcher, mode == Mode::KILLED ? s.launcher_gaps_killed : s.launcher_gaps_power_cut);
            EXPECT_EQ(result.finished + result.no_launcher + (s64)result.failures.size(), result.points);
        }
    }
}
