// Downloads into temporary files against the fake libcurl and an in-memory folder: what
// is asked of the server (ranges), what lands at the target, what stays behind for a
// resume, what the player is told, how long the run waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "download.h"
#include "fake_curl.h"
#include "fake_updater_os.h"
#include "run_output.h"
#include "file_writer.h"
#include "os.h"
#include "patch.h"
#include "update_counters.h"

namespace {

// NEW_CLIENT is the 40 bytes the record promises, and HALF is byte 20. Expected texts such as
// "20-" and "ended after 20 of 40 bytes" follow from these two values.
const std::string NEW_CLIENT = "the new client, forty bytes of it.......";
const s64 HALF = 20;

// The default time is fixed, so two entries differ only where a test passes another size or time,
// as other_entry does.
UpdaterClientVersions::File entry_of_size(s64 size, s64 time = 133'500'000'001'234'567) {
    return make_file_identity(write_time_from_ticks((u64)time), size);
}

// The note of a download: its entry, the validator its answers carried (none by default),
// the site they came from (the first by default).
std::string note_for(const UpdaterClientVersions::File &entry, const std::string &validator = "",
                     std::string site = "") {
    // With no site given, the note uses update_site_url(), so it matches the site the download
    // itself uses.
    if (site.empty()) site = std::string(update_site_url().view());
    // The note is the 8-byte tag, the raw entry bytes, the two u32 lengths, then the validator and
    // site text, with no separators between them.
    u32 counts[2] = {(u32)validator.size(), (u32)site.size()};
    return std::string("KVRESUM3", 8) + std::string((const char *)&entry, sizeof(entry)) +
           std::string((const char *)counts, sizeof(counts)) + validator + site;
}

struct Outcome_Output {
    Download_Outcome outcome;
    std::string out, err;
};

// client.exe fetched for entry, patched from the file of patch_from where one is given.
Outcome_Output download(const UpdaterClientVersions::File *entry,
                        const UpdaterClientVersions::File *patch_from = nullptr) {
    Download_Target target;
    target.site_name = "client.exe";
    target.file_name = "client.exe";
    target.entry = entry;
    target.patch_from = patch_from;
    Outcome_Output result;
    // captured runs the lambda and returns what it printed; the outcome is set inside it.
    Run_Output output = captured([&] { result.outcome = download_file(target); });
    result.out = output.out;
    result.err = output.err;
    return result;
}

// The whole body is given, but only `bytes` of it are delivered before the transfer ends with
// `code`. Here CURLE_RECV_ERROR is a reset, and CURLE_OK a body that simply stops.
Fake_Response cut_at(s64 bytes, CURLcode code = CURLE_RECV_ERROR) {
    Fake_Response response{NEW_CLIENT};
    response.deliver = bytes;
    response.perform_result = code;
    return response;
}

}  // namespace

TEST(Download, ResumesRetriesAndRefuses) {
    const std::string url = url_of("client.exe");
    UpdaterClientVersions::File entry = entry_of_size((s64)NEW_CLIENT.size());
    UpdaterClientVersions::File other_entry = entry_of_size((s64)NEW_CLIENT.size(), 133'500'000'009'999'999);
    // An answer to a ranged request that sends all 40 bytes from byte 0.
    Fake_Response ignores_range{NEW_CLIENT};
    ignores_range.honour_range = false;
    // The body ends cleanly after 20 bytes with no length announced, so only the record's size
    // shows it was cut.
    Fake_Response close_delimited_cut = cut_at(HALF, CURLE_OK);
    close_delimited_cut.announce_length = false;
    // Answers from another byte than the one asked for; the expected text "answered from byte 23"
    // comes from asking for byte 20.
    Fake_Response misplaced_part{NEW_CLIENT};
    misplaced_part.misplaced_range = 3;
    misplaced_part.perform_result = CURLE_OK;
    // A 416 to the ranged request, so the note's partial cannot be continued.
    Fake_Response refuses_range{.body = "", .status = 416};
    refuses_range.honour_range = false;

    struct Case {
        const char *name;
        std::vector<Fake_Response> answers;         // in turn; the last one lasts
        std::map<std::string, std::string> folder;  // besides the old client.exe
        Download_Outcome outcome;
        std::vector<std::string> ranges;  // the Range of each request ("" without)
        size_t waits = 0;
        bool stored = false;        // client.exe is the new client afterwards
        bool partial_kept = false;  // client.exe.download and its note stay for a resume
        std::string told;           // an error line (or box text) that must appear
    };
    // half_with_note is what a cut in an earlier start leaves: the first 20 bytes and a note for
    // this same entry.
    const std::string partial = NEW_CLIENT.substr(0, HALF);
    const std::string note = note_for(entry);
    const std::map<std::string, std::string> half_with_note = {{"client.exe.download", partial},
                                                               {"client.exe.resume", note}};
    // In "cut every time" each try adds 5 bytes, so the ranges are "", "5-", "10-" and "15-". That
    // is four tries with three waits between them; the run then gives up, keeping the 20-byte
    // partial and its note. The wrong-byte case asks for the whole file again on its third
    // request. The 503 case has no range on the retry because nothing arrived. A wrong size fails
    // at once with no wait. A partial already 40 bytes long needs no request at all.
    const Case cases[] = {
        {.name = "whole file", .answers = {{NEW_CLIENT}}, .outcome = DOWNLOAD_STORED, .ranges = {""}, .stored = true},
        {.name = "reset after half, then the rest",
         .answers = {cut_at(HALF), {NEW_CLIENT}},
         .outcome = DOWNLOAD_STORED,
         .ranges = {"", "20-"},
         .waits = 1,
         .stored = true},
        {.name = "the server ignores the range",
         .answers = {cut_at(HALF), ignores_range},
         .outcome = DOWNLOAD_STORED,
         .ranges = {"", "20-"},
         .waits = 1,
         .stored = true,
         .told = "sends all of the file"},
        {.name = "a close-delimited body cut short",
         .answers = {close_delimited_cut, {NEW_CLIENT}},
         .outcome = DOWNLOAD_STORED,
         .ranges = {"", "20-"},
         .waits = 1,
         .stored = true,
         .told = "ended after 20 of 40 bytes"},
        {.name = "a part from the wrong byte starts over",
         .answers = {cut_at(HALF), misplaced_part, {NEW_CLIENT}},
         .outcome = DOWNLOAD_STORED,
         .ranges = {"", "20-", ""},
         .waits = 2,
         .stored = true,
         .told = "answered from byte 23"},
        {.name = "503, then the file",
         .answers = {{.body = "busy", .status = 503}, {NEW_CLIENT}},
         .outcome = DOWNLOAD_STORED,
         .ranges = {"", ""},
         .waits = 1,
         .stored = true},
        {.name = "cut every time",
         .answers = {cut_at(5)},
         .outcome = DOWNLOAD_FAILED,
         .ranges = {"", "5-", "10-", "15-"},
         .waits = 3,
         .partial_kept = true},
        {.name = "404",
         .answers = {{.body = "gone", .status = 404}},
         .outcome = DOWNLOAD_FAILED,
         .ranges = {""},
         .told = "failed with code 404"},
        {.name = "a page in place of the client",
         .answers = {{"<html>log in first</html>"}},
         .outcome = DOWNLOAD_FAILED,
         .ranges = {""},
         .told = "client.exe is 25 bytes but the update site's record says 40"},
        {.name = "more than the record says",
         .answers = {{NEW_CLIENT + "and more"}},
         .outcome = DOWNLOAD_FAILED,
         .ranges = {""},
         .told = "client.exe is more than 40 bytes"},
        {.name = "resumed on the next start",
         .answers = {{NEW_CLIENT}},
         .folder = half_with_note,
         .outcome = DOWNLOAD_STORED,
         .ranges = {"20-"},
         .stored = true,
         .told = "Resuming client.exe from byte 20"},
        {.name = "a partial of another record entry starts over",
         .answers = {{NEW_CLIENT}},
         .folder = {{"client.exe.download", partial}, {"client.exe.resume", note_for(other_entry)}},
         .outcome = DOWNLOAD_STORED,
         .ranges = {""},
         .stored = true},
        {.name = "a stale partial without a note starts over",
         .answers = {{NEW_CLIENT}},
         .folder = {{"client.exe.download", "stale"}},
         .outcome = DOWNLOAD_STORED,
         .ranges = {""},
         .stored = true},
        {.name = "a 416 starts over",
         .answers = {refuses_range, {NEW_CLIENT}},
         .folder = half_with_note,
         .outcome = DOWNLOAD_STORED,
         .ranges = {"20-", ""},
         .stored = true,
         .told = "refused the range"},
        {.name = "finished before, only renamed now",
         .folder = {{"client.exe.download", NEW_CLIENT}, {"client.exe.resume", note}},
         .outcome = DOWNLOAD_STORED,
         .ranges = {},
         .stored = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        // The folder is replaced wholesale, then the old client is added. A stored result is
        // therefore told apart from "old client" at the check below.
        fake_os.files = c.folder;
        fake_os.files["client.exe"] = "old client";
        if (!c.answers.empty()) {
            // Every answer but the last is served once, in order; the last then answers every
            // later request. So {cut_at(HALF), {NEW_CLIENT}} cuts the first try only.
            fake_curl.first_responses[url] = std::vector<Fake_Response>(c.answers.begin(), c.answers.end() - 1);
            fake_curl.responses[url] = c.answers.back();
        }
        Outcome_Output result = download(&entry);

        EXPECT_EQ(result.outcome, c.outcome);
        // The ranges of all requests are compared as one list, which checks the number of requests
        // as well.
        EXPECT_EQ(fake_curl.ranges, c.ranges);
        // A wait comes before each retry, and a refusal that is not retried adds none.
        EXPECT_EQ(fake_os.sleeps.size(), c.waits);
        EXPECT_EQ(fake_os.files["client.exe"], c.stored ? NEW_CLIENT : "old client");
        // The partial and its note stay or go together.
        EXPECT_EQ(fake_os.files.count("client.exe.download") != 0, c.partial_kept);
        EXPECT_EQ(fake_os.files.count("client.exe.resume") != 0, c.partial_kept);
        if (c.partial_kept) {
            // The note left after the cuts equals note_for(entry): this entry, no validator (these
            // answers carry none) and the default site.
            EXPECT_EQ(fake_os.files["client.exe.resume"], note);
        }
        if (!c.told.empty()) {
            // The told text may be on either stream, so both are searched together and both are
            // shown on failure.
            EXPECT_NE((result.out + result.err).find(c.told), std::string::npos) << result.out << result.err;
        }
    }
}

TEST(Download, AResumeNeverSplicesTwoVersionsOfTheFile) {
    const std::string url = url_of("client.exe");
    UpdaterClientVersions::File entry = entry_of_size((s64)NEW_CLIENT.size());
    // changed has the same 40 bytes with its first seven replaced. Size alone cannot tell the two
    // versions apart, so only the validator can.
    std::string changed = NEW_CLIENT;  // another file of the same size
    changed.replace(0, 7, "CHANGED");
    // The note of an earlier start whose answers carried the validator "v1".
    std::string validated_note = note_for(entry, "\"v1\"");
    struct Case {
        const char *name;
        std::map<std::string, std::string> folder;  // a partial download of an earlier start
        std::vector<Fake_Response> first;           // answers before the lasting one
        Fake_Response lasting;
        std::vector<std::string> if_ranges;
        std::string stored;
    };
    // v1 carries its tag, v1_cut stops at byte 20 with a receive error, and v2 is the changed body
    // under another tag.
    Fake_Response v1 = {.body = NEW_CLIENT, .etag = "\"v1\""};
    Fake_Response v1_cut = v1;
    v1_cut.deliver = HALF;
    v1_cut.perform_result = CURLE_RECV_ERROR;
    Fake_Response v2 = {.body = changed, .etag = "\"v2\""};
    // The first request of a start has no If-Range unless a note supplies one. A retry sends the
    // tag seen on the cut answer. In the last two cases v2 comes back, and the whole changed file
    // is stored, not 20 bytes of v1 followed by v2.
    const Case cases[] = {
        {.name = "cut, then resumed from the same version",
         .first = {v1_cut},
         .lasting = v1,
         .if_ranges = {"", "\"v1\""},
         .stored = NEW_CLIENT},
        {.name = "the site's file changed since the cut of an earlier start",
         .folder = {{"client.exe.download", NEW_CLIENT.substr(0, HALF)}, {"client.exe.resume", validated_note}},
         .lasting = v2,
         .if_ranges = {"\"v1\""},
         .stored = changed},
        {.name = "the site's file changed between two tries",
         .first = {v1_cut},
         .lasting = v2,
         .if_ranges = {"", "\"v1\""},
         .stored = changed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        fake_os.files = c.folder;
        fake_curl.first_responses[url] = c.first;
        fake_curl.responses[url] = c.lasting;
        Outcome_Output result = download(&entry);
        EXPECT_EQ(result.outcome, DOWNLOAD_STORED) << result.err;
        // The If-Range of each request in order, "" where none was sent.
        EXPECT_EQ(fake_curl.if_ranges, c.if_ranges);
        // Whole: never the first half of one version and the second half of another.
        EXPECT_EQ(fake_os.files["client.exe"], c.stored);
    }
}

// Both a refused preallocation and a later failed write end the same way: no retry, no partial or
// note left, the old client kept, and one box.
TEST(Download, AFullDiskKeepsTheOldFileAndLeavesNothingBehind) {
    struct Case {
        const char *name;
        s64 room;
    };
    // The preallocation already finds no room; or it says nothing and a write fails.
    const Case cases[] = {{.name = "no room at all", .room = 0}, {.name = "room for half", .room = HALF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        UpdaterClientVersions::File entry = entry_of_size((s64)NEW_CLIENT.size());
        fake_os.files["client.exe"] = "old client";
        fake_curl.responses[url_of("client.exe")] = {NEW_CLIENT};
        // The bytes the fake disk accepts in all: 0 fails at once, 20 fails partway through the
        // 40.
        fake_os.disk_room = c.room;
        Outcome_Output result = download(&entry);
        EXPECT_EQ(result.outcome, DOWNLOAD_WRITE_FAILED);
        EXPECT_EQ(fake_os.files["client.exe"], "old client");
        EXPECT_EQ(fake_os.files.count("client.exe.download"), 0u);
        EXPECT_EQ(fake_os.files.count("client.exe.resume"), 0u);
        EXPECT_EQ(fake_os.boxes, std::vector<std::string>{"Failed to write client.exe as file."});
        EXPECT_TRUE(fake_os.sleeps.empty());
    }
}

TEST(Download, WithoutARecordNothingIsCheckedOrNoted) {
    Fake_Updater_Scope scope;
    fake_os.files["client.exe.download"] = "left by a run of another site";
    fake_curl.first_responses[url_of("client.exe")] = {cut_at(HALF)};
    fake_curl.responses[url_of("client.exe")] = {"any size at all"};
    Outcome_Output result = download(nullptr);
    EXPECT_EQ(result.outcome, DOWNLOAD_STORED);
    EXPECT_EQ(fake_os.files["client.exe"], "any size at all");
    EXPECT_EQ(fake_os.files.count("client.exe.resume"), 0u);
}

// in_use_renames is how many renames fail because the target is in use. Four failures are
// outlasted. With a thousand, the run stops after its waits add up to between 10,000 and 10,500,
// shows the in-use box, and keeps the finished download.
TEST(Download, ATargetInUseIsWaitedForThenReported) {
    struct Case {
        const char *name;
        s32 in_use_renames;
        Download_Outcome outcome;
        size_t boxes;
    };
    const Case cases[] = {
        {.name = "closed after a second", .in_use_renames = 4, .outcome = DOWNLOAD_STORED, .boxes = 0},
        {.name = "still running after ten seconds", .in_use_renames = 1000, .outcome = DOWNLOAD_TARGET_IN_USE, .boxes = 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        UpdaterClientVersions::File entry = entry_of_size((s64)NEW_CLIENT.size());
        fake_os.files["client.exe"] = "old client";
        fake_curl.responses[url_of("client.exe")] = {NEW_CLIENT};
        fake_os.in_use_renames = c.in_use_renames;
        Outcome_Output result = download(&entry);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(fake_os.boxes.size(), c.boxes);
        s64 waited = 0;
        // The wait is the sum of all sleeps, however the run split them.
        for (s32 sleep : fake_os.sleeps) waited += sleep;
        if (c.outcome == DOWNLOAD_STORED) {
            EXPECT_EQ(fake_os.files["client.exe"], NEW_CLIENT);
        } else {
            EXPECT_GE(waited, 10'000);
            EXPECT_LE(waited, 10'500);
            EXPECT_EQ(fake_os.files["client.exe"], "old client");
            EXPECT_EQ(fake_os.boxes, std::vector<std::string>{std::string(target_in_use_text("client.exe").view())});
            // The finished file stays for the next start, which only has to rename it.
            EXPECT_EQ(fake_os.files["client.exe.download"], NEW_CLIENT);
        }
    }
}

// A read-only client is made writable exactly once and then replaced. If the mark stays, the
// result is a write failure with the write box, never the in-use box or its waits.
TEST(Download, AReadOnlyClientIsReplacedNotTakenForARunningGame) {
    struct Case {
        const char *name;
        bool mark_stays = false;  // the mark cannot be taken away
        Download_Outcome outcome;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {.name = "read-only", .outcome = DOWNLOAD_STORED},
        {.name = "read-only for good",
         .mark_stays = true,
         .outcome = DOWNLOAD_WRITE_FAILED,
         .boxes = {"Failed to write client.exe as file."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        UpdaterClientVersions::File entry = entry_of_size((s64)NEW_CLIENT.size());
        fake_os.files["client.exe"] = "old client";
        fake_os.read_only = {"client.exe"};
        fake_os.read_only_stays = c.mark_stays;
        fake_curl.responses[url_of("client.exe")] = {NEW_CLIENT};
        Outcome_Output result = download(&entry);
        EXPECT_EQ(result.outcome, c.outcome) << result.err;
        // Never the in-use box, and no waiting for a game that is not running.
        EXPECT_EQ(fake_os.boxes, c.boxes);
        EXPECT_TRUE(fake_os.sleeps.empty());
        EXPECT_EQ(std::count(fake_os.calls.begin(), fake_os.calls.end(), "make_writable client.exe"), 1);
        EXPECT_EQ(fake_os.files["client.exe"], c.mark_stays ? "old client" : NEW_CLIENT);
    }
}

TEST(Download, TheWriterGathersChunksAndNeverPassesTheExpectedSize) {
    Fake_Updater_Scope scope;
    // Through download_file so the writer has its buffer; then the writer on its own.
    fake_curl.responses[url_of("client.exe")] = {"x"};
    // This call runs only for its side effect of setting up the writer's buffer; its outcome is
    // not checked.
    download(nullptr);

    Temporary_Open opened = g_updater_os.open_temporary("w.download", false);
    File_Writer writer;
    writer.file = opened.handle;
    // The limit is 5000 bytes past the buffer's size, so the loop below fills the buffer at least
    // once.
    writer.expected = WRITE_BUFFER_BYTES + 5000;
    writer.error.success = true;
    std::string chunk(1000, 'c');
    s64 sent = 0;
    // The loop stops before a chunk would cross expected, so sent never exceeds it.
    while (sent + (s64)chunk.size() <= writer.expected) {
        ASSERT_TRUE(file_writer_write(&writer, (const u8 *)chunk.data(), (s64)chunk.size()));
        sent += (s64)chunk.size();
    }
    // One big write so far, the rest still gathered.
    EXPECT_EQ((s64)fake_os.files["w.download"].size(), WRITE_BUFFER_BYTES);
    // This chunk would pass expected, so it is refused and too_large is set. The size check after
    // the flush shows none of it was written.
    EXPECT_FALSE(file_writer_write(&writer, (const u8 *)chunk.data(), (s64)chunk.size()));
    EXPECT_TRUE(writer.too_large);
    // The flush writes the gathered rest, after which the file on disk and writer.size both equal
    // sent.
    EXPECT_TRUE(file_writer_flush(&writer));
    EXPECT_EQ((s64)fake_os.files["w.download"].size(), sent);
    EXPECT_EQ(writer.size, sent);
}

// --- patches ---

TEST(Download, APatchFromTheOldClientIsTriedFirstAndAnyFailureFallsBackToTheWholeFile) {
    const std::string old_client = patch_fixture("old.bin");
    const std::string new_client = patch_fixture("new.bin");
    const std::string good = patch_fixture("good.zst");
    std::string broken = good;
    // One middle byte is flipped, so the patch arrives whole and only fails when it is applied.
    broken[good.size() / 2] ^= 0x5A;
    // The patch's name, and so patch_url, comes from the old client's size and this fixed time.
    const UpdaterClientVersions::File old_entry = entry_of_size((s64)old_client.size(), 133'400'000'000'000'000);
    const std::string patch_url = url_of(std::string(patch_name("client.exe", old_entry).view()).c_str());
    const std::string client_url = url_of("client.exe");

    struct Case {
        const char *name;
        std::string here;                     // client.exe in the folder
        std::vector<Fake_Response> patch;     // in turn; empty: not on the site
        std::string whole;                    // what the site serves as client.exe
        bool patched = false;                 // stored from the patch, the whole file never asked for
        std::string told;                     // on the error lines
    };
    // One byte longer than the patch's result, so the patch makes 6700 bytes against the record's
    // 6701.
    const std::string extra = new_client + "!";
    // After 100 bytes the transfer ends with a receive error; the case expects no retry of the
    // patch.
    Fake_Response good_cut{good};
    good_cut.deliver = 100;
    good_cut.perform_result = CURLE_RECV_ERROR;
    // Every case ends with the new client stored; only the first comes from the patch, and the
    // rest fall back to the whole file.
    const Case cases[] = {
        {.name = "the patch", .here = old_client, .patch = {{good}}, .whole = new_client, .patched = true},
        {.name = "not on the site",
         .here = old_client,
         .patch = {{.body = "gone", .status = 404}},
         .whole = new_client,
         .told = "The update site has no patch from this client.exe (" + patch_url.substr(patch_url.rfind('/') + 1) + ")"},
        {.name = "a broken patch",
         .here = old_client,
         .patch = {{broken}},
         .whole = new_client,
         .told = "cannot be used: the "},
        {.name = "a patch from another old client",
         .here = patch_fixture("other_old.bin"),
         .patch = {{good}},
         .whole = new_client,
         .told = "was made from another old client"},
        {.name = "a result of another size than the record's",
         .here = old_client,
         .patch = {{good}},
         .whole = extra,
         .told = "the patch makes a file of 6700 bytes, the expected size is 6701"},
        {.name = "a patch cut short is not retried",
         .here = old_client,
         .patch = {good_cut},
         .whole = new_client,
         .told = "its transfer failed (CURL code RECV_ERROR)"},
        {.name = "the server fails",
         .here = old_client,
         .patch = {{.body = "busy", .status = 503}},
         .whole = new_client,
         .told = "HTTP status 503"},
        {.name = "a patch larger than the client",
         .here = old_client,
         .patch = {{std::string(7000, 'p')}},
         .whole = new_client,
         .told = "it is larger than client.exe itself"},
        {.name = "the old client changed since it was looked at",
         .here = old_client + "more",
         .patch = {{good}},
         .whole = new_client,
         .told = "client.exe is no longer the file of 6000 bytes it was"},
        {.name = "an empty patch",
         .here = old_client,
         .patch = {{""}},
         .whole = new_client,
         .told = "cannot be used: the patch is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        fake_os.files["client.exe"] = c.here;
        if (!c.patch.empty()) {
            fake_curl.first_responses[patch_url] = std::vector<Fake_Response>(c.patch.begin(), c.patch.end() - 1);
            fake_curl.responses[patch_url] = c.patch.back();
        }
        fake_curl.responses[client_url] = {c.whole};
        // The entry takes the size of the whole file the site serves, which is what makes the
        // "extra" case's patch result too small.
        UpdaterClientVersions::File entry = entry_of_size((s64)c.whole.size());
        // The progress counters start as the bar would, so the check below shows received catching
        // up with total after a fallback.
        download_bytes_total = entry.size;
        download_bytes_received = 0;

        Outcome_Output result = download(&entry, &old_entry);
        const std::string &err = result.err;

        EXPECT_EQ(result.outcome, DOWNLOAD_STORED);
        EXPECT_EQ(fake_os.files["client.exe"], c.whole);
        // The patch URL is asked for first, then the whole file unless patched. A client whose
        // size differs from the old one's (old plus "more") gets no patch request at all.
        std::vector<std::string> urls = {patch_url};
        if (!c.patched) urls.push_back(client_url);
        if (c.here.size() != old_client.size()) urls = {client_url};  // nothing to patch from
        EXPECT_EQ(fake_curl.requested_urls, urls);
        // One line says why; nothing the player has to answer.
        EXPECT_TRUE(fake_os.boxes.empty());
        if (!c.told.empty()) {
            EXPECT_NE(err.find(c.told), std::string::npos) << err;
        }
        // stderr is empty exactly when the patch was used: each fallback writes one line giving
        // its reason.
        EXPECT_EQ(c.patched, err.empty()) << err;
        // The bar reaches its end: the bytes counted are the total, patch bytes included.
        EXPECT_EQ(download_bytes_received.load(), download_bytes_total.load());
        if (c.patched) {
            // When patched, the total counted is the patch's size, not the client's.
            EXPECT_EQ(download_bytes_total.load(), (s64)good.size());
        }
        EXPECT_EQ(fake_os.files.count("client.exe.download"), 0u);
        EXPECT_EQ(fake_os.files.count("client.exe.resume"), 0u);
        // The temporary file takes the result's full size only for a patch that came.
        bool patch_came = !c.patch.empty() && c.patch.back().status == 200 &&
                          c.patch.back().body.size() <= c.whole.size() && c.here.size() == old_client.size();
        EXPECT_EQ(fake_os.download_maps, patch_came ? 1 : 0);
    }
}

// A partial of the new client with a matching note wins over the patch: only client.exe is asked
// for, from byte 4000, and the patch URL never is.
TEST(Download, AWholeDownloadCutShortIsResumedRatherThanPatched) {
    Fake_Updater_Scope scope;
    const std::string old_client = patch_fixture("old.bin");
    const std::string new_client = patch_fixture("new.bin");
    const UpdaterClientVersions::File old_entry = entry_of_size((s64)old_client.size(), 133'400'000'000'000'000);
    UpdaterClientVersions::File entry = entry_of_size((s64)new_client.size());
    fake_os.files["client.exe"] = old_client;
    fake_os.files["client.exe.download"] = new_client.substr(0, 4000);
    fake_os.files["client.exe.resume"] = note_for(entry);
    fake_curl.responses[url_of("client.exe")] = {new_client};
    fake_curl.responses[url_of(std::string(patch_name("client.exe", old_entry).view()).c_str())] = {patch_fixture("good.zst")};
    EXPECT_EQ(download(&entry, &old_entry).outcome, DOWNLOAD_STORED);
    EXPECT_EQ(fake_curl.requested_urls, std::vector<std::string>{url_of("client.exe")});
    EXPECT_EQ(fake_curl.ranges, std::vector<std::string>{"4000-"});
    EXPECT_EQ(fake_os.files["client.exe"], new_client);
}

// A patch whose site is refused (its certificate, a redirect down to http) does not fall back
// to the whole file: the whole file would be refused too. One box; the old client stays.
TEST(Download, APatchFromARefusedSiteEndsTheDownload) {
    const std::string old_client = patch_fixture("old.bin");
    const std::string new_client = patch_fixture("new.bin");
    const UpdaterClientVersions::File old_entry = entry_of_size((s64)old_client.size(), 133'400'000'000'000'000);
    const std::string patch_url = url_of(std::string(patch_name("client.exe", old_entry).view()).c_str());
    Fake_Updater_Scope scope;
    fake_os.files["client.exe"] = old_client;
    // The patch request fails certificate verification, and curl's error text is carried into the
    // box.
    fake_curl.responses[patch_url] = {.perform_result = CURLE_PEER_FAILED_VERIFICATION,
                                      .error_text = "SSL certificate problem: certificate has expired"};
    fake_curl.responses[url_of("client.exe")] = {new_client};
    UpdaterClientVersions::File entry = entry_of_size((s64)new_client.size());
    EXPECT_EQ(download(&entry, &old_entry).outcome, DOWNLOAD_SITE_REFUSED);
    // Only the patch URL is requested: no fallback to the whole file after a refused site.
    EXPECT_EQ(fake_curl.requested_urls, std::vector<std::string>{patch_url});
    EXPECT_EQ(fake_os.boxes, std::vector<std::string>{"The certificate of the update site '" +
                                                      std::string(update_site_host().view()) +
                                                      "' could not be verified (SSL certificate problem: certificate "
                                                      "has expired). The game was not updated; please try again later."});
    EXPECT_EQ(fake_os.files["client.exe"], old_client);
    // Nothing is left behind for a resume.
    EXPECT_EQ(fake_os.files.count("client.exe.download"), 0u);
}
