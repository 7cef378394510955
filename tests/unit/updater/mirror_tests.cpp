// The update run of a build with two sites (mirrors), and the requests a run leaves out:
// each way the first site can fail with the second completing the update, the site that
// worked asked first the next time, a cut transfer going on at the other site, the record
// and its signature in one round trip, no download of a file that is already the record's,
// no patch request a signed record says would fail; a refused site that ends the run
// without the other being asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "fake_curl.h"
#include "fake_updater_os.h"
#include "run_output.h"
#include "patch.h"
#include "signed_fixture.h"
#include "update_counters.h"
#include "update_run.h"

namespace {

constexpr const char *SITE_A = "http://a.example";
constexpr const char *SITE_B = "http://b.example";
constexpr const char *TWO_SITES = "http://a.example;http://b.example";

const std::string CLIENT = "the new client, forty bytes of it.......";
const std::string UPDATER = "the new updater";

UpdaterClientVersions::File entry_of(const std::string &bytes, u64 ticks) {
    return make_file_identity(write_time_from_ticks(ticks), (s64)bytes.size());
}

UpdaterClientVersions server_record() {
    UpdaterClientVersions record = {};
    record.common_version = COMMON_VERSION;
    record.client = entry_of(CLIENT, 133'500'000'001'234'567);
    record.updater = entry_of(UPDATER, 133'400'000'000'000'001);
    return record;
}

std::string bytes_of(const UpdaterClientVersions &record) { return std::string((const char *)&record, sizeof(record)); }

// A file in the player's folder: these bytes, written at `ticks`.
void put_here(const char *name, const std::string &bytes, u64 ticks) {
    fake_os.files[name] = bytes;
    fake_os.file_ticks[name] = ticks;
}

UpdaterClientVersions nothing_here() {
    UpdaterClientVersions record = {};
    record.common_version = COMMON_VERSION;
    return record;
}

// Both sites serve the release; a keyed build's signature beside the record.
void serve_release(const char *site, bool keyed) {
    std::string record = bytes_of(server_record());
    fake_curl.responses[url_at(site, "version.data")] = {record};
    if (keyed) fake_curl.responses[url_at(site, "version.data.minisig")] = {sign(g_release_signer, record, binding(1000, CLIENT, UPDATER))};
    fake_curl.responses[url_at(site, "client.exe")] = {CLIENT};
    fake_curl.responses[url_at(site, "korvane.exe")] = {UPDATER};
}

std::string installed(const std::string &name) {
    std::string bytes;
    for (auto &[target, written] : fake_os.replaced) {
        if (target == name) bytes = written;
    }
    return bytes;
}

s64 requests_to(const std::string &url) {
    return std::count(fake_curl.requested_urls.begin(), fake_curl.requested_urls.end(), url);
}

// The fake OS and libcurl, keyed or not, with the two sites in the build.
struct Mirror_Scope {
    std::optional<Fake_Updater_Scope> plain;
    std::optional<Keyed_Scope> keyed;
    explicit Mirror_Scope(bool with_key) {
        if (with_key) keyed.emplace(nullptr);
        else plain.emplace();
        set_update_sites(TWO_SITES);
    }
};

}  // namespace

TEST(Mirrors, EachWayTheFirstSiteFailsTheSecondCompletesTheUpdate) {
    std::string tampered = CLIENT;
    tampered[3] ^= 1;
    struct Case {
        const char *name;
        bool keyed = false;
        void (*break_site_a)(const std::string &tampered);
        bool record_from_b = true;  // else the record (and the updater) come from the first
        long first_connect_timeout = 3;
    };
    const Case cases[] = {
        {.name = "refuses connections", .break_site_a = [](const std::string &) { fake_curl.refusing_sites.insert(SITE_A); }},
        {.name = "does not answer", .break_site_a = [](const std::string &) { fake_curl.silent_sites.insert(SITE_A); }},
        {.name = "answers 503",
         .break_site_a =
             [](const std::string &) {
                 for (const char *name : {"version.data", "client.exe", "korvane.exe"})
                     fake_curl.responses[url_at(SITE_A, name)] = {"busy", 503};
             }},
        {.name = "answers 404 for the client",
         .break_site_a = [](const std::string &) { fake_curl.responses[url_at(SITE_A, "client.exe")] = {"gone", 404}; },
         .record_from_b = false},
        {.name = "serves a client longer than the record's",
         .break_site_a = [](const std::string &) { fake_curl.responses[url_at(SITE_A, "client.exe")] = {CLIENT + "more"}; },
         .record_from_b = false},
        {.name = "serves a client whose hash is wrong",
         .keyed = true,
         .break_site_a =
             [](const std::string &tampered) { fake_curl.responses[url_at(SITE_A, "client.exe")] = {tampered}; },
         .record_from_b = false},
        {.name = "refuses connections (keyed)",
         .keyed = true,
         .break_site_a = [](const std::string &) { fake_curl.refusing_sites.insert(SITE_A); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mirror_Scope scope(c.keyed);
        serve_release(SITE_A, c.keyed);
        serve_release(SITE_B, c.keyed);
        c.break_site_a(tampered);
        Run_Output output = captured_run();

        EXPECT_EQ(installed("client.exe"), CLIENT);
        EXPECT_EQ(installed("korvane_updated.exe"), UPDATER);
        EXPECT_EQ(fake_os.started.size(), 1u);
        EXPECT_TRUE(fake_os.boxes.empty()) << fake_os.boxes[0];
        // A failing mirror costs no retry wait while another one is left.
        EXPECT_TRUE(fake_os.sleeps.empty());
        EXPECT_EQ(requests_to(url_at(SITE_A, "version.data")), 1);
        EXPECT_EQ(requests_to(url_at(SITE_B, "version.data")), c.record_from_b ? 1 : 0);
        EXPECT_EQ(requests_to(url_at(SITE_B, "client.exe")), 1);
        // The updater comes from the site that gave the record.
        EXPECT_EQ(requests_to(url_at(c.record_from_b ? SITE_B : SITE_A, "korvane.exe")), 1);
        EXPECT_EQ(requests_to(url_at(c.record_from_b ? SITE_A : SITE_B, "korvane.exe")), 0);
        // With another site left, a host that does not answer is given up on sooner.
        ASSERT_FALSE(fake_curl.connect_timeouts.empty());
        EXPECT_EQ(fake_curl.connect_timeouts[0], c.first_connect_timeout);
        EXPECT_NE(output.out.find("Asking http://b.example for "), std::string::npos) << output.out;
    }
}

TEST(Mirrors, WhenEverySiteFailsTheBoxesNameThemAll) {
    struct Case {
        const char *name;
        void (*break_sites)();
        std::vector<std::string> boxes;
        size_t waits;
        s64 record_asks;  // of each site
    };
    const Case cases[] = {
        {.name = "both refuse connections",
         .break_sites = [] { fake_curl.refusing_sites = {SITE_A, SITE_B}; },
         .boxes = {"Received 0 count version from server",
                   "Failed to download both client and updater. Perhaps the server is not up? Check if you can go to "
                   "'a.example' or 'b.example' in your browser."},
         // Between rounds over both sites (four rounds for the record, four for the client),
         // never between the sites of a round.
         .waits = 6,
         .record_asks = 4},
        {.name = "neither has the record",
         .break_sites =
             [] {
                 fake_curl.responses[url_at(SITE_A, "version.data")] = {"", 404};
                 fake_curl.responses[url_at(SITE_B, "version.data")] = {"", 404};
             },
         .boxes = {"We asked the website for 'http://a.example/version.data' and 'http://b.example/version.data' "
                   "and it failed with code 404",
                   "Received 0 count version from server",
                   "Failed to download both client and updater. Perhaps the server is not up? Check if you can go to "
                   "'a.example' or 'b.example' in your browser."},
         // A 404 is asked of each site once; the client (which neither serves) is retried.
         .waits = 3,
         .record_asks = 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mirror_Scope scope(false);
        c.break_sites();
        captured_run();
        EXPECT_EQ(fake_os.boxes, c.boxes);
        EXPECT_EQ(fake_os.sleeps.size(), c.waits);
        EXPECT_EQ(requests_to(url_at(SITE_A, "version.data")), c.record_asks);
        EXPECT_EQ(requests_to(url_at(SITE_B, "version.data")), c.record_asks);
        EXPECT_TRUE(installed("client.exe").empty());
    }
}

TEST(Mirrors, TheSiteThatWorkedIsAskedFirstAtTheNextStart) {
    struct Case {
        const char *name;
        const char *state;          // the state file before the run (null: none)
        bool a_refuses = false;
        const char *first_asked;    // the site asked first for the record
        const char *state_after;    // null: the run wrote none
        bool ignored_line = false;
    };
    const Case cases[] = {
        {.name = "first start, the first site refuses", .state = nullptr, .a_refuses = true, .first_asked = SITE_A,
         .state_after = "http://b.example\n"},
        {.name = "the second site worked last time", .state = "http://b.example\n", .first_asked = SITE_B,
         .state_after = nullptr},
        {.name = "the state names no site of this build", .state = "http://elsewhere.example\n",
         .first_asked = SITE_A, .state_after = "http://a.example\n", .ignored_line = true},
        {.name = "the first site worked, as always", .state = "http://a.example\n", .first_asked = SITE_A,
         .state_after = nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mirror_Scope scope(false);
        serve_release(SITE_A, false);
        serve_release(SITE_B, false);
        if (c.a_refuses) fake_curl.refusing_sites.insert(SITE_A);
        if (c.state) fake_os.files[SITE_STATE_FILE] = c.state;
        Run_Output output = captured_run();

        ASSERT_FALSE(fake_curl.requested_urls.empty());
        EXPECT_EQ(fake_curl.requested_urls[0], url_at(c.first_asked, "version.data"));
        std::string written = installed(SITE_STATE_FILE);
        EXPECT_EQ(written, c.state_after ? c.state_after : "");
        EXPECT_EQ(output.err.find("korvane_site.state names no update site of this build") != std::string::npos,
                  c.ignored_line)
            << output.err;
        EXPECT_EQ(installed("client.exe"), CLIENT);
    }
}

TEST(Mirrors, ASingleSiteBuildKeepsNoSiteState) {
    Fake_Updater_Scope scope;
    fake_curl.responses[url_of("version.data")] = {bytes_of(server_record())};
    fake_curl.responses[url_of("client.exe")] = {CLIENT};
    fake_curl.responses[url_of("korvane.exe")] = {UPDATER};
    captured_run();
    EXPECT_EQ(installed("client.exe"), CLIENT);
    EXPECT_EQ(fake_os.files.count(SITE_STATE_FILE), 0u);
    EXPECT_EQ(fake_curl.connect_timeouts[0], 10);  // no other site to turn to
}

// A cut on the first site: a keyed build resumes at the second (the record's hash guards the
// whole file); without a key, whose only check is the size, the file starts again there.
TEST(Mirrors, ATransferCutOnOneSiteGoesOnAtTheOther) {
    struct Case {
        const char *name;
        bool keyed;
        std::string second_range;
        bool restart_line;
    };
    const Case cases[] = {
        {.name = "keyed", .keyed = true, .second_range = "20-", .restart_line = false},
        {.name = "unkeyed", .keyed = false, .second_range = "", .restart_line = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mirror_Scope scope(c.keyed);
        serve_release(SITE_A, c.keyed);
        serve_release(SITE_B, c.keyed);
        Fake_Response cut = {.body = CLIENT, .perform_result = CURLE_PARTIAL_FILE, .deliver = 20, .etag = "\"v1\""};
        fake_curl.first_responses[url_at(SITE_A, "client.exe")] = {cut};
        fake_curl.responses[url_at(SITE_B, "client.exe")].etag = "\"v1\"";
        Run_Output output = captured_run();

        EXPECT_EQ(installed("client.exe"), CLIENT);
        EXPECT_TRUE(fake_os.sleeps.empty());
        auto at = std::find(fake_curl.requested_urls.begin(), fake_curl.requested_urls.end(), url_at(SITE_B, "client.exe"));
        ASSERT_NE(at, fake_curl.requested_urls.end());
        size_t index = (size_t)(at - fake_curl.requested_urls.begin());
        EXPECT_EQ(fake_curl.ranges[index], c.second_range);
        EXPECT_EQ(fake_curl.if_ranges[index], c.keyed ? "\"v1\"" : "");
        EXPECT_EQ(output.out.find("came from another site; starting it again") != std::string::npos, c.restart_line);
    }
}

// A refused certificate or redirect is not a failure the mirrors work around: one box names
// the refused host, the other site is never asked, nothing is installed or started. Each of
// the two transfers of the record's round trip keeps its own failure text.
TEST(Mirrors, ARefusedSiteEndsTheRunWithoutAskingTheOther) {
    const std::string expired = "SSL certificate problem: certificate has expired";
    const std::string unknown_ca = "SSL certificate problem: unable to get local issuer certificate";
    auto certificate_box = [](const std::string &reason) {
        return "The certificate of the update site 'a.example' could not be verified (" + reason +
               "). The game was not updated; please try again later.";
    };
    struct Case {
        const char *name;
        bool keyed = false;
        std::optional<Fake_Response> version;    // site A's answers in place of the release's
        std::optional<Fake_Response> signature;
        std::vector<std::string> client_redirects;
        std::string box;
        bool b_asked_for_record = false;
    };
    const Case cases[] = {
        {.name = "the record's certificate",
         .version = Fake_Response{.perform_result = CURLE_PEER_FAILED_VERIFICATION, .error_text = expired},
         .box = certificate_box(expired)},
        {.name = "the signature's certificate, the record's transfer failing otherwise",
         .keyed = true,
         .version = Fake_Response{.perform_result = CURLE_RECV_ERROR, .error_text = "Recv failure: Connection reset"},
         .signature = Fake_Response{.perform_result = CURLE_PEER_FAILED_VERIFICATION, .error_text = unknown_ca},
         .box = certificate_box(unknown_ca)},
        {.name = "the record's certificate beside a good signature",
         .keyed = true,
         .version = Fake_Response{.perform_result = CURLE_PEER_FAILED_VERIFICATION, .error_text = expired},
         .box = certificate_box(expired)},
        {.name = "both of the round trip refused: one box",
         .keyed = true,
         .version = Fake_Response{.perform_result = CURLE_PEER_FAILED_VERIFICATION, .error_text = expired},
         .signature = Fake_Response{.perform_result = CURLE_PEER_FAILED_VERIFICATION, .error_text = expired},
         .box = certificate_box(expired)},
        {.name = "the client sent from https down to http",
         .client_redirects = {"https://a.example/client.exe", "http://a.example/client.exe"},
         .box = "The update site 'a.example' sent us on to an address without encryption, which we refuse (a "
                "redirect from https to http://a.example/client.exe). The game was not updated; please try "
                "again later."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mirror_Scope scope(c.keyed);
        serve_release(SITE_A, c.keyed);
        serve_release(SITE_B, c.keyed);
        if (c.version) fake_curl.responses[url_at(SITE_A, "version.data")] = *c.version;
        if (c.signature) fake_curl.responses[url_at(SITE_A, "version.data.minisig")] = *c.signature;
        fake_curl.responses[url_at(SITE_A, "client.exe")].redirects = c.client_redirects;
        Run_Output output = captured_run();

        EXPECT_EQ(fake_os.boxes, std::vector<std::string>{c.box});
        for (const char *name : {"version.data", "version.data.minisig", "client.exe", "korvane.exe"}) {
            EXPECT_EQ(requests_to(url_at(SITE_B, name)), 0) << name;
        }
        EXPECT_LE(requests_to(url_at(SITE_A, "version.data")), 1);  // never retried
        EXPECT_TRUE(fake_os.sleeps.empty());
        EXPECT_TRUE(installed("client.exe").empty());
        EXPECT_TRUE(installed("korvane_updated.exe").empty());
        EXPECT_TRUE(fake_os.started.empty());
        EXPECT_EQ(output.out.find("Asking http://b.example"), std::string::npos) << output.out;
    }
}

TEST(FewerRequests, TheRecordAndItsSignatureGoOutTogether) {
    Keyed_Scope scope(nullptr);
    std::string record = bytes_of(nothing_here());
    fake_curl.responses[url_of("version.data")] = {record};
    fake_curl.responses[url_of("version.data.minisig")] = {sign(g_release_signer, record, binding(1000, "", ""))};
    captured_run();
    using Trips = std::vector<std::vector<std::string>>;
    EXPECT_EQ(fake_curl.round_trips, (Trips{{url_of("version.data.minisig"), url_of("version.data")}}));
    EXPECT_EQ(fake_os.started.size(), 1u);
}

TEST(FewerRequests, AFileThatIsAlreadyTheRecordsIsNotFetched) {
    struct Case {
        const char *name;
        bool client_current, updater_current;
        std::vector<std::string> asked;
        std::vector<std::string> replaced;
        s64 bar_total;
    };
    const Case cases[] = {
        {.name = "the updater is current",
         .client_current = false,
         .updater_current = true,
         .asked = {"version.data", "client.exe"},
         .replaced = {"client.exe"},
         .bar_total = (s64)CLIENT.size()},
        {.name = "the client is current",
         .client_current = true,
         .updater_current = false,
         .asked = {"version.data", "korvane.exe"},
         .replaced = {"korvane_updated.exe"},
         .bar_total = (s64)UPDATER.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        if (c.client_current) put_here("client.exe", CLIENT, 133'500'000'001'234'567);
        else put_here("client.exe", "an older client", 133'000'000'000'000'000);
        if (c.updater_current) put_here("korvane.exe", UPDATER, 133'400'000'000'000'001);
        else put_here("korvane.exe", "an older updater", 133'000'000'000'000'000);
        fake_curl.responses[url_of("version.data")] = {bytes_of(server_record())};
        fake_curl.responses[url_of("client.exe")] = {CLIENT};
        fake_curl.responses[url_of("korvane.exe")] = {UPDATER};
        Run_Output output = captured_run();

        std::vector<std::string> asked;
        for (const std::string &url : fake_curl.requested_urls) asked.push_back(url.substr(url.rfind('/') + 1));
        // The patch request of an unkeyed build for the older client is left out here.
        std::erase_if(asked, [](const std::string &name) { return name.find(".patch-") != std::string::npos; });
        EXPECT_EQ(asked, c.asked);
        std::vector<std::string> replaced;
        for (auto &[name, bytes] : fake_os.replaced) {
            if (!name.ends_with(".resume")) replaced.push_back(name);
        }
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(fake_os.put_in_place.size(), c.updater_current ? 0u : 1u);
        EXPECT_EQ(download_bytes_total, c.bar_total);
        EXPECT_EQ(fake_os.started.size(), 1u);  // the game starts either way
        EXPECT_TRUE(fake_os.boxes.empty());
    }
}

// A keyed build asks for a patch only when the signed record lists one from its client, or
// has no list at all (a record signed before lists existed).
TEST(FewerRequests, APatchIsAskedForOnlyWhenTheRecordListsOne) {
    const std::string old_client = "an older client";
    const UpdaterClientVersions::File old_entry = entry_of(old_client, 133'000'000'000'000'000);
    const UpdaterClientVersions::File other_entry = entry_of("yet another client", 132'000'000'000'000'000);
    auto hex_of_entry = [](const UpdaterClientVersions::File &entry) {
        std::string name(patch_name(String(), entry).view());
        return name.substr(name.size() - 48);
    };
    struct Case {
        const char *name;
        std::string list;  // appended to the trusted comment
        bool asked;
    };
    const Case cases[] = {
        {.name = "no list (an older record)", .list = "", .asked = true},
        {.name = "listed", .list = "\tclient.exe.patches:" + hex_of_entry(other_entry) + "," + hex_of_entry(old_entry), .asked = true},
        {.name = "others listed", .list = "\tclient.exe.patches:" + hex_of_entry(other_entry), .asked = false},
        {.name = "an empty list", .list = "\tclient.exe.patches:", .asked = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Keyed_Scope scope(nullptr);
        put_here("client.exe", old_client, 133'000'000'000'000'000);
        put_here("korvane.exe", UPDATER, 133'400'000'000'000'001);
        std::string record = bytes_of(server_record());
        fake_curl.responses[url_of("version.data")] = {record};
        fake_curl.responses[url_of("version.data.minisig")] = {
            sign(g_release_signer, record, binding(1000, CLIENT, UPDATER) + c.list)};
        fake_curl.responses[url_of("client.exe")] = {CLIENT};
        Run_Output output = captured_run();

        std::string patch_url = url_of(std::string(patch_name("client.exe", old_entry).view()).c_str());
        EXPECT_EQ(requests_to(patch_url), c.asked ? 1 : 0);
        EXPECT_EQ(output.out.find("The release has no patch from our client") != std::string::npos, !c.asked);
        EXPECT_EQ(installed("client.exe"), CLIENT);
        EXPECT_TRUE(fake_os.boxes.empty());
    }
}
