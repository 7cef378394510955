// The update run of a build with a release key: version.data is used only with a valid
// signature from that key, fetched first, whose trusted comment binds the release (its time
// and every file's BLAKE2b-512); anything else stops the run before a download or a start,
// with one box and an error line that names the file and the reason. Every file installed
// must have its record's hash. Signatures are made here with libsodium in minisign's format
// (the format itself is checked against Debian's minisign in minisign_tests).
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "fake_curl.h"
#include "fake_updater_os.h"
#include "run_output.h"
#include "signed_fixture.h"
#include "release_binding.h"
#include "release_check.h"
#include "test_release_signer.h"
#include "update_counters.h"
#include "update_run.h"

namespace {

// The record computed for an empty folder, so any accepted signature over it leads straight to a
// start with nothing downloaded.
std::string local_record_bytes() {
    UpdaterClientVersions record = {};
    record.common_version = COMMON_VERSION;  // neither korvane.exe nor client.exe exists here
    return std::string((const char *)&record, sizeof(record));
}

// What the run put in place, its resume notes and the release state left out.
std::vector<std::string> installed_files() {
    std::vector<std::string> names;
    for (auto &[name, bytes] : fake_os.replaced) {
        // Resume notes are skipped by their suffix; the size check keeps compare from starting
        // before the beginning of a name shorter than ".resume".
        if (name.size() < 7 || name.compare(name.size() - 7, 7, ".resume") != 0) {
            if (name != RELEASE_STATE_FILE) names.push_back(name);
        }
    }
    return names;
}

// The one box every refused record must produce, compared whole in each refusal case below.
constexpr const char *REFUSAL_BOX =
    "The update site's files are not signed by the game's release key. The game was not updated or started; "
    "please try again later.";

}  // namespace

// Each case serves a signature (made, missing or raw text) and the record, then checks the fetch
// order, the box or the acceptance line, and the state file, which starts at 1000 every time.
TEST(SignedRun, UsesTheRecordOnlyWithTheReleaseKeysSignatureAndBinding) {
    std::string record = local_record_bytes();  // matches: a start without downloads
    std::string tampered = record;
    // Flips the low bit of one byte inside the record, so its length stays the same and only the
    // signature check can notice.
    tampered[50] ^= 1;
    // Hashes of the strings "c" and "u" for client.exe and korvane.exe. The record matches the
    // folder and nothing is downloaded, so what matters is that the comment names both files.
    const std::string bound = "\tclient.exe:" + hex_of("c") + "\tkorvane.exe:" + hex_of("u");
    struct Case {
        const char *name;
        std::string comment;               // the signed trusted comment
        bool tamper_record = false;        // the record changed after signing
        bool signature_missing = false;    // 404
        bool other_key = false;
        std::string raw_signature;         // served instead of a signature
        const char *reason = "";           // empty: accepted
        const char *state_after = "1000\n";  // the state file's content after the run
    };
    // The first and the newer case carry extra tab-separated fields besides the timestamp and the
    // hashes, and both are still accepted.
    const Case cases[] = {
        {.name = "signed", .comment = "timestamp:1000\tfile:version.data\thashed" + bound},
        {.name = "record changed after signing",
         .comment = "timestamp:1000" + bound,
         .tamper_record = true,
         .reason = "the signature does not match the file"},
        {.name = "no signature on the site",
         .signature_missing = true,
         .reason = "the update site has no version.data.minisig (HTTP status 404)"},
        {.name = "another key",
         .comment = "timestamp:1000" + bound,
         .other_key = true,
         .reason = "signed by another key than the release key"},
        {.name = "not a signature",
         .raw_signature = "<html>please log in</html>",
         .reason = "version.data.minisig is not a minisign signature: the first line is not an \"untrusted comment: \" line"},
        {.name = "oversized signature",
         .raw_signature = std::string(5000, 'x'),
         .reason = "version.data.minisig is larger than 4096 bytes"},
        {.name = "older release than the one accepted here",
         .comment = "timestamp:999" + bound,
         .reason = "signed at timestamp 999, older than the release already accepted here (timestamp 1000)"},
        {.name = "older release than the build's floor",
         .comment = "timestamp:499" + bound,
         .reason = "signed at timestamp 499, older than the oldest release this build accepts (timestamp 500)"},
        {.name = "the same release again", .comment = "timestamp:1000" + bound},
        {.name = "newer release", .comment = "timestamp:2000\tfile:version.data" + bound, .state_after = "2000\n"},
        {.name = "no timestamp", .comment = "release 12" + bound, .reason = "its trusted comment has no timestamp"},
        {.name = "no hashes", .comment = "timestamp:1000\tfile:version.data", .reason = "its trusted comment has no hash of client.exe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a stored state of 1000. That is why 999 is refused as older and a
        // second 1000 is accepted as the same release.
        Keyed_Scope scope("1000\n");
        // The other key, used to sign only when other_key is set.
        Test_Signer other = make_signer(0x99);
        std::string signature = c.raw_signature;
        // Raw text is served as it is and a missing signature stays empty. Otherwise the
        // untampered record is signed, so tamper_record changes only the bytes served below.
        if (signature.empty() && !c.signature_missing) signature = sign(c.other_key ? other : g_release_signer, record, c.comment);
        // A 404 status with an empty body stands for a signature the site does not have.
        fake_curl.responses[url_of("version.data.minisig")] = {.body = signature, .status = c.signature_missing ? 404 : 200};
        fake_curl.responses[url_of("version.data")] = {c.tamper_record ? tampered : record};
        fake_curl.responses[url_of("client.exe")] = {"new client"};
        Run_Output output = captured_run();

        // The signature is asked for first; nothing else is fetched when the record is refused.
        std::vector<std::string> asked = {url_of("version.data.minisig"), url_of("version.data")};
        // The list is exact: the signature comes before the record, and even an accepted matching
        // record fetches nothing more.
        EXPECT_EQ(fake_curl.requested_urls, asked);
        bool accepted = c.reason[0] == 0;
        if (accepted) {
            EXPECT_TRUE(fake_os.boxes.empty());
            EXPECT_EQ(fake_os.started.size(), 1u);
            EXPECT_NE(output.out.find("version.data is signed by the release key\n"), std::string::npos) << output.out;
        } else {
            EXPECT_EQ(fake_os.boxes, std::vector<std::string>{REFUSAL_BOX});
            EXPECT_TRUE(fake_os.started.empty());
            // Stays false, as in every run that never starts the client.
            EXPECT_FALSE(updater_done.load());
            // The reason must match the run's wording exactly and end the refusal line.
            EXPECT_NE(output.err.find(std::string("version.data is refused: ") + c.reason + "\n"), std::string::npos)
                << output.err;
        }
        // The newest accepted timestamp is kept (the fake writes nothing to disk: the run's
        // replacement of the state file is what shows).
        std::string written = "1000\n";
        // The last replacement of the state file wins. With none, the preset 1000 stands, so
        // refused runs and the equal-timestamp run all expect 1000.
        for (auto &[name, bytes] : fake_os.replaced) {
            if (name == RELEASE_STATE_FILE) written = bytes;
        }
        // Only the newer case, signed at 2000, moves the stored state forward.
        EXPECT_EQ(written, c.state_after);
        // 17 is the length of "Updater: finished", which must end standard output after a refusal
        // as well as after an acceptance.
        EXPECT_TRUE(output.out.size() >= 17 && output.out.substr(output.out.size() - 17) == "Updater: finished")
            << output.out;
    }
}

TEST(SignedRun, WithoutAnAcceptedRecordNothingIsDownloadedOrStarted) {
    // The downgrade of old: no record, so the files of any earlier signed release went in.
    struct Case {
        const char *name;
        Fake_Response version;
        std::vector<std::string> boxes;
    };
    // The box shown when no record was read, expected in every case here.
    const std::string no_record_box = "Received 0 count version from server";
    const Case cases[] = {
        {.name = "not found",
         .version = {.body = "gone", .status = 404},
         .boxes = {"We asked the website for 'http://updates.example/version.data' and it failed with code 404",
                   no_record_box}},
        {.name = "empty", .version = {.body = ""}, .boxes = {no_record_box}},
        {.name = "too large", .version = {.body = std::string(70000, 'x')}, .boxes = {no_record_box}},
        {.name = "cut off", .version = {.body = "x", .perform_result = CURLE_OPERATION_TIMEDOUT}, .boxes = {no_record_box}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Keyed_Scope scope(nullptr);
        // The signature covers the string "x". It matches a served body only in the cut-off case,
        // and there the transfer itself fails.
        fake_curl.responses[url_of("version.data.minisig")] = {sign(g_release_signer, "x", "timestamp:1000")};
        fake_curl.responses[url_of("version.data")] = c.version;
        fake_curl.responses[url_of("client.exe")] = {"an old signed client"};
        fake_curl.responses[url_of("korvane.exe")] = {"an old signed updater"};
        captured_run();
        // Only the two record URLs may appear, in any order or number; a request for either
        // program file would mean an unchecked download.
        for (const std::string &url : fake_curl.requested_urls) {
            EXPECT_TRUE(url == url_of("version.data.minisig") || url == url_of("version.data")) << url;
        }
        EXPECT_EQ(fake_os.boxes, c.boxes);
        // installed_files leaves out resume notes and the state file, so this catches any program
        // file put in place.
        EXPECT_TRUE(installed_files().empty());
        EXPECT_TRUE(fake_os.started.empty());
    }
}

// Crosses five state contents, with nullptr meaning no file, against timestamps one below and
// seven above TEST_FLOOR. Acceptance depends on the timestamp alone: 499 is refused and 507 is
// accepted whatever the state says.
TEST(SignedRun, TheBuildsFloorHoldsWhateverTheStateFileSays) {
    std::string record = local_record_bytes();
    const std::string bound = "\tclient.exe:" + hex_of("c") + "\tkorvane.exe:" + hex_of("u");
    // Each non-null text is expected to be reported as unreadable, including a number too large
    // for u64.
    for (const char *state : std::initializer_list<const char *>{"", "garbage\n", "-5\n", "99999999999999999999999\n", nullptr}) {
        for (u64 timestamp : {TEST_FLOOR - 1, TEST_FLOOR + 7}) {
            SCOPED_TRACE(std::string(state ? state : "(no state file)") + " " + std::to_string(timestamp));
            Keyed_Scope scope(state);
            fake_curl.responses[url_of("version.data.minisig")] = {
                sign(g_release_signer, record, "timestamp:" + std::to_string(timestamp) + bound)};
            fake_curl.responses[url_of("version.data")] = {record};
            Run_Output output = captured_run();
            // The floor is inclusive: a release signed exactly at TEST_FLOOR would be accepted.
            bool accepted = timestamp >= TEST_FLOOR;
            EXPECT_EQ(fake_os.boxes.empty(), accepted);
            EXPECT_EQ(fake_os.started.size(), accepted ? 1u : 0u);
            // The unreadable line is expected only when a state file exists; for the null case its
            // absence is not checked.
            if (state) {
                EXPECT_NE(output.err.find("korvane_release.state is unreadable; only the build's own floor holds"),
                          std::string::npos);
            }
        }
    }
}

// Without Keyed_Scope the run has no release key, so it fetches version.data alone and starts the
// client.
TEST(SignedRun, ABuildWithoutAKeyNeverAsksForSignatures) {
    Fake_Updater_Scope scope;  // the test program's own key slot: none
    fake_curl.responses[url_of("version.data")] = {local_record_bytes()};
    captured_run();
    EXPECT_EQ(fake_curl.requested_urls, std::vector<std::string>{url_of("version.data")});
    EXPECT_EQ(fake_os.started.size(), 1u);
}

// The record's updater entry has the genuine updater's size, and the copy keeps that size, so only
// the hash bound in the signature can tell the two apart.
TEST(SignedRun, AWaitingUpdaterIsPutInPlaceOnlyWhenItIsTheRecordsUpdater) {
    const std::string updater = "the release's updater";
    for (bool genuine : {true, false}) {
        SCOPED_TRACE(genuine ? "the record's updater" : "another file of the same size");
        Keyed_Scope scope(nullptr);
        UpdaterClientVersions server = {};
        server.common_version = COMMON_VERSION;
        // Both the genuine and the changed waiting file have this size.
        server.updater = make_file_identity(write_time_from_ticks(133'400'000'000'000'001), (s64)updater.size());
        std::string record((const char *)&server, sizeof(server));
        fake_curl.responses[url_of("version.data.minisig")] = {
            sign(g_release_signer, record, binding(1000, "c", updater))};
        fake_curl.responses[url_of("version.data")] = {record};
        std::string waiting = updater;
        // Flipping the first byte's low bit keeps the length.
        if (!genuine) waiting[0] ^= 1;
        fake_os.files["korvane_updated.exe"] = waiting;
        // Marked present as well, so the run treats it as a waiting updater.
        fake_os.present.insert("korvane_updated.exe");
        captured_run();
        EXPECT_EQ(fake_os.put_in_place.size(), genuine ? 1u : 0u);
    }
}

// --- the downloaded files of a keyed build ---

TEST(SignedDownload, AFileIsStoredOnlyWithItsRecordsHash) {
    // Exactly 40 bytes, the size in entry, so every served variant passes a size check and only
    // the hash can decide.
    const std::string client = "the new client, forty bytes of it.......";
    std::string tampered = client;
    // Changes only the last byte, so the length stays at 40.
    tampered[39] ^= 1;
    std::string other_release = client;
    // Seven bytes replace seven, so the length is still 40.
    other_release.replace(0, 7, "another");
    struct Case {
        const char *name;
        std::string body;  // what the site serves as client.exe
        std::map<std::string, std::string> folder;  // a partial download kept for a resume
        bool stored = false;
        bool body_fetched = true;
    };
    const UpdaterClientVersions::File entry = make_file_identity(write_time_from_ticks(133'500'000'001'234'567), 40);
    const u32 note_counts[2] = {0, (u32)update_site_url().count};  // no validator, the site
    // A resume note as the run reads it: the eight-byte header, the entry, the two counts, then
    // the site URL. It names this entry, so the kept part counts as the same file.
    const std::string note = std::string("KVRESUM3", 8) + std::string((const char *)&entry, sizeof(entry)) +
                             std::string((const char *)note_counts, sizeof(note_counts)) +
                             std::string(update_site_url().view());
    // A genuine partial download: the first 20 of the client's 40 bytes.
    const std::map<std::string, std::string> good_part = {{"client.exe.download", client.substr(0, 20)},
                                                          {"client.exe.resume", note}};
    // The first 20 tampered bytes equal the client's, since only byte 39 differs. The damage is
    // the extra "x" at offset 20, where the client has "y".
    const std::map<std::string, std::string> bad_part = {{"client.exe.download", tampered.substr(0, 20) + "x"},
                                                         {"client.exe.resume", note}};
    // All 40 tampered bytes kept as if finished, so nothing is left to fetch; hence body_fetched
    // is false for this case.
    const std::map<std::string, std::string> bad_whole = {{"client.exe.download", tampered},
                                                          {"client.exe.resume", note}};
    const Case cases[] = {
        {.name = "the release's file", .body = client, .stored = true},
        {.name = "resumed", .body = client, .folder = good_part, .stored = true},
        {.name = "same size, one bit changed", .body = tampered},
        {.name = "another release's file of the same size", .body = other_release},
        {.name = "a kept part that was tampered with", .body = client, .folder = bad_part},
        {.name = "finished before, tampered with since", .body = client, .folder = bad_whole, .body_fetched = false},
    };
    // Taken from the genuine client for every case, so each other body must fail against it.
    const File_Hash expected = hash_of(String(client));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Keyed_Scope scope(nullptr);
        // The folder holds exactly the case's kept files, plus the old client below, which must
        // survive every refusal.
        fake_os.files = c.folder;
        fake_os.files["client.exe"] = "old client";
        fake_curl.responses[url_of("client.exe")] = {c.body};
        Download_Target target;
        target.site_name = "client.exe";
        target.file_name = "client.exe";
        target.entry = &entry;
        target.expected_hash = &expected;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Called alone, with no record or signature fetched, so the target's entry and expected
        // hash are all it has to check against.
        Download_Outcome outcome = download_file(target);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();

        // No per-file signature is asked for any more: the record's hash decides.
        for (const std::string &url : fake_curl.requested_urls) EXPECT_EQ(url, url_of("client.exe"));
        // An empty list means a kept whole file was judged without any fetch.
        EXPECT_EQ(!fake_curl.requested_urls.empty(), c.body_fetched);
        if (c.stored) {
            EXPECT_EQ(outcome, DOWNLOAD_STORED);
            EXPECT_EQ(fake_os.files["client.exe"], client);
            EXPECT_NE(out.find("client.exe matches the release's record\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(outcome, DOWNLOAD_FAILED);
            EXPECT_EQ(fake_os.files["client.exe"], "old client");
            EXPECT_NE(err.find("client.exe is refused: its BLAKE2b-512 "), std::string::npos) << err;
            // The expected hash appears in the hex form hex_of prints.
            EXPECT_NE(err.find(" is not the " + hex_of(client) + " of the release's record\n"), std::string::npos) << err;
            // Refused like a failed download, never retried: the run's own box follows.
            EXPECT_TRUE(fake_os.boxes.empty());
            EXPECT_TRUE(fake_os.sleeps.empty());
        }
        // A refused file is not resumed on the next start: it begins afresh.
        EXPECT_EQ(fake_os.files.count("client.exe.download"), 0u);
        EXPECT_EQ(fake_os.files.count("client.exe.resume"), 0u);
    }
}
