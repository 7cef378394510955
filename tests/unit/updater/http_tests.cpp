// HTTP pieces that need no server: result lines, the small files' cap, retries and their
// waits, the procedure table's lookup order, the site's host name.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fake_curl.h"
#include "fake_updater_os.h"
#include "http.h"
#include "small_file.h"
#include "update_counters.h"

// ensure_curl returns true for CURLE_OK and false for any other code, and on failure prints one
// line to standard output. That line names the code without its CURLE_ prefix and gives the file
// and line of the call. The test checks that the line starts with that text and ends with a
// newline.
TEST(Http, EnsureCurlNamesTheCodeAndTheFailingStep) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ensure_curl(CURLE_OK));
    // The expected location is the line after this one, where the failing call stands. Putting
    // anything between the two lines moves the call, and the file:line check below then fails.
    int line = __LINE__ + 1;
    EXPECT_FALSE(ensure_curl(CURLE_COULDNT_CONNECT));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("CURL failed with code COULDNT_CONNECT at caller ", 0), 0u) << out;
    EXPECT_NE(out.find("http_tests.cpp:" + std::to_string(line) + ":"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
}

// For a code it knows, curl_code_name gives the name without CURLE_. For a value outside libcurl's
// list it falls back to the plain decimal number, so 9999 gives "9999".
TEST(Http, CodeNames) {
    EXPECT_EQ(curl_code_name(CURLE_WRITE_ERROR), String("WRITE_ERROR"));
    EXPECT_EQ(curl_code_name(CURLE_OPERATION_TIMEDOUT), String("OPERATION_TIMEDOUT"));
    EXPECT_EQ(curl_code_name((CURLcode)9999), String("9999"));
}

// A body of exactly SMALL_FILE_CAP bytes is accepted and one byte more is refused. This holds
// whether the length was announced in advance or only seen as the body streamed in. A body 64
// times the cap must also be cut off rather than read whole.
TEST(Http, SmallFilesStopAtTheirCap) {
    struct Case {
        const char *name;
        s64 size;
        bool announce_length;
        bool fetched;
    };
    const Case cases[] = {
        {.name = "exactly the cap", .size = SMALL_FILE_CAP, .announce_length = true, .fetched = true},
        {.name = "one byte over, announced", .size = SMALL_FILE_CAP + 1, .announce_length = true, .fetched = false},
        {.name = "one byte over, close-delimited", .size = SMALL_FILE_CAP + 1, .announce_length = false, .fetched = false},
        {.name = "an endless body", .size = 64 * SMALL_FILE_CAP, .announce_length = false, .fetched = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        Fake_Response response;
        // The body is size copies of 'v', so its length alone decides each case.
        response.body = std::string((size_t)c.size, 'v');
        response.announce_length = c.announce_length;
        // url_of turns a bare file name into the full address under which the fake libcurl looks
        // up its answer.
        fake_curl.responses[url_of("version.data")] = response;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        String body = http_get("version.data");
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // A refused body comes back empty, with count 0, rather than cut down to the cap.
        EXPECT_EQ(body.count, c.fetched ? c.size : 0);
        // The expected error text spells the cap out as 65536 bytes, and it must appear exactly
        // when the body was not fetched.
        EXPECT_EQ(err.find("version.data is larger than the 65536 bytes it may have") != std::string::npos, !c.fetched) << err;
        EXPECT_TRUE(fake_os.sleeps.empty());  // a body too large is not tried again
        EXPECT_TRUE(fake_os.boxes.empty());
    }
}

// 503, a reset connection and a body cut short are each retried once and then served. An address
// with no answer configured fails to connect and waits three times, for four requests in all. 404
// and 403 end the fetch at once, with no wait and one request.
TEST(Http, TransientFailuresAreRetriedWithGrowingWaits) {
    struct Case {
        const char *name;
        std::vector<Fake_Response> first;
        bool served_after = false;  // the file answers once the first answers are used up
        size_t waits = 0;
        bool fetched = false;
    };
    const Case cases[] = {
        {.name = "503, then the file",
         .first = {{.body = "busy", .status = 503}},
         .served_after = true,
         .waits = 1,
         .fetched = true},
        {.name = "reset, then the file",
         .first = {{.body = "", .perform_result = CURLE_RECV_ERROR}},
         .served_after = true,
         .waits = 1,
         .fetched = true},
        {.name = "a body cut short, then the file",
         .first = {{.body = "0123456789", .perform_result = CURLE_PARTIAL_FILE, .deliver = 4}},
         .served_after = true,
         .waits = 1,
         .fetched = true},
        {.name = "nobody listening", .waits = 3},
        {.name = "404 is final", .first = {{.body = "gone", .status = 404}}},
        {.name = "403 is final", .first = {{.body = "no", .status = 403}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        std::string url = url_of("version.data");
        // These answers are served in order before the steady answer in responses takes over.
        fake_curl.first_responses[url] = c.first;
        if (c.served_after) fake_curl.responses[url] = {"0123456789"};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        String body = http_get("version.data");
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string(body.view()), c.fetched ? "0123456789" : "");
        // ASSERT rather than EXPECT, because more than three sleeps would read past the end of
        // bases in the loop below.
        ASSERT_EQ(fake_os.sleeps.size(), c.waits);
        // About 1, 2 and 4 s, each moved by up to a quarter.
        const s32 bases[] = {1000, 2000, 4000};
        // Each wait i must lie within a quarter of its base. For example, the first wait must be
        // 750 to 1250 ms and the third 3000 to 5000 ms.
        for (size_t i = 0; i < fake_os.sleeps.size(); i++) {
            EXPECT_GE(fake_os.sleeps[i], bases[i] * 3 / 4) << i;
            EXPECT_LE(fake_os.sleeps[i], bases[i] * 5 / 4) << i;
        }
        // Every wait comes before exactly one more request, so there are waits + 1 requests in
        // total.
        EXPECT_EQ(fake_curl.requested_urls.size(), c.waits + 1);
    }
}

// Twenty draws sorted in order must not all be equal. A fixed wait would pass the earlier range
// checks but fail here.
TEST(Http, RetryWaitsAreJittered) {
    std::vector<s32> waits;
    for (int i = 0; i < 20; i++) waits.push_back(retry_wait_milliseconds(1));
    std::sort(waits.begin(), waits.end());
    EXPECT_NE(waits.front(), waits.back());
}

// http_get hands back a view of one shared buffer. The second fetch writes from its start, so the
// first result's bytes are overwritten. A caller must copy a body before fetching again.
TEST(Http, SecondFetchOverwritesTheFirstFromTheStart) {
    Fake_Updater_Scope scope;
    fake_curl.responses[url_of("one")] = {"first body"};
    fake_curl.responses[url_of("two")] = {"2nd"};
    String first = http_get("one");
    EXPECT_EQ(std::string(first.view()), "first body");
    String second = http_get("two");
    // Both results point at the same memory, which is the fact behind the warning above.
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(std::string(second.view()), "2nd");
}

// A single libcurl easy handle is created on first use and kept across transfers. It is cleaned up
// only by http_end, and a transfer after http_end creates a new one.
TEST(Http, OneHandleServesEveryTransferUntilTheEnd) {
    Fake_Updater_Scope scope;
    fake_curl.responses[url_of("one")] = {"first body"};
    fake_curl.responses[url_of("two")] = {"rest", 200};
    http_get("one");
    Http_Request ranged;
    ranged.name = "two";
    ranged.range_start = 3;
    // The sink accepts every chunk, so only the ranged request's options are under test.
    ranged.sink.write = [](void *, const u8 *, s64) { return true; };
    http_transfer(ranged);
    http_get("one");
    // The options of one transfer do not carry over to the next on the kept handle.
    EXPECT_EQ(fake_curl.ranges, (std::vector<std::string>{"", "3-", ""}));
    EXPECT_EQ(fake_curl.easy_inits, 1);
    EXPECT_EQ(fake_curl.easy_cleanups, 0);
    http_end();
    EXPECT_EQ(fake_curl.easy_cleanups, 1);
    http_get("one");
    EXPECT_EQ(fake_curl.easy_inits, 2);
    // Ends the second handle as well, so none is left open when the scope ends.
    http_end();
}

// A 404 yields an empty body and a message box. A name with no configured answer fails to connect
// and yields only the standard-output line, not a second box.
TEST(Http, FailedTransferIsEmptyAndStillCounted) {
    Fake_Updater_Scope scope;
    fake_curl.responses[url_of("missing")] = {"not here", 404};
    s64 before = download_bytes_received;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(http_get("missing").empty());
    EXPECT_TRUE(http_get("unreachable").empty());
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake_os.boxes, std::vector<std::string>{"We asked the website for '" + url_of("missing") +
                                                   "' and it failed with code 404"});
    // The 404's body "not here" is 8 bytes. Bytes of a failed transfer still count toward
    // download_bytes_received.
    EXPECT_EQ(download_bytes_received, before + 8);
    EXPECT_NE(out.find("CURL failed with code COULDNT_CONNECT"), std::string::npos);
}

// Whichever option libcurl refuses, the transfer stops there: no option after it is set and
// the request is never made (a transfer without its time limits or its write callback must
// not run), and the one line and the result carry the refusal's code.
TEST(Http, AFailedOptionStopsTheTransferThere) {
    // The transfer is first run once with no failures to record every option it sets. Then each
    // recorded option is made to fail in turn, and the test checks that setting stops there.
    struct Case {
        const char *name;
        Http_Request request;
    };
    auto accept = [](void *, const u8 *, s64) { return true; };
    const Case cases[] = {
        {.name = "whole", .request = {.name = "file", .sink = {.write = accept}}},
        {.name = "resumed, capped and timed",
         .request = {.name = "file", .sink = {.write = accept}, .range_start = 3, .max_body = 100, .time_limit_ms = 5000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        fake_curl.responses[url_of("file")] = {"0123456789"};
        testing::internal::CaptureStdout();
        // This clean run fills fake_curl.options with the full list of options, in the order they
        // are set.
        Http_Result clean = http_transfer(c.request);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(clean.performed);
        const std::vector<CURLoption> every_option = fake_curl.options;
        // Guards against the loop passing trivially because only a handful of options were
        // recorded.
        ASSERT_GT(every_option.size(), 10u);

        for (size_t failing = 0; failing < every_option.size(); failing++) {
            SCOPED_TRACE("option " + std::to_string(every_option[failing]));
            // Cleared on each pass, so any request the failed transfer still made would show up
            // here.
            fake_curl.requested_urls.clear();
            fake_curl.failing_option = every_option[failing];
            fake_curl.option_failure = CURLE_UNKNOWN_OPTION;
            testing::internal::CaptureStdout();
            Http_Result result = http_transfer(c.request);
            std::string out = testing::internal::GetCapturedStdout();

            // The options expected are those up to and including the failing one. For example,
            // with failing = 0 only the first option is set.
            std::vector<CURLoption> set_until_failure(every_option.begin(), every_option.begin() + failing + 1);
            EXPECT_EQ(fake_curl.options, set_until_failure);
            EXPECT_TRUE(fake_curl.requested_urls.empty()) << "performed after a failed option";
            EXPECT_FALSE(result.performed);
            EXPECT_EQ(result.code, CURLE_UNKNOWN_OPTION);
            size_t line = out.find("CURL failed with code UNKNOWN_OPTION at caller ");
            EXPECT_NE(line, std::string::npos) << out;
            // Searching again from just past the first line must find no second "CURL failed"
            // line.
            EXPECT_EQ(out.find("CURL failed", line + 1), std::string::npos) << out;
        }
    }
}

// resolve_curl_procedures asks for names in table order and stops at the first the finder cannot
// supply. It returns that name's index, or -1 when every name resolves.
TEST(Http, ProcedureLookupStopsAtTheFirstMissingName) {
    // These are static because the lambdas below capture nothing, which lets them stand in for a
    // plain function pointer.
    static std::vector<std::string> asked;
    asked.clear();
    // Only the address of this variable is used, as a non-null pointer for each name that is
    // found.
    static int stand_in;
    auto find = [](void *, const char *name) -> void * {
        asked.push_back(name);
        return std::string(name) == "curl_global_init" || std::string(name) == "curl_ws_send" ? nullptr : &stand_in;
    };
    // curl_global_init is at index 24 and is the 25th name asked. curl_ws_send is also made to
    // fail but is never reached.
    EXPECT_EQ(resolve_curl_procedures(nullptr, find), 24);
    ASSERT_EQ(asked.size(), 25u);
    EXPECT_EQ(asked.front(), "curl_strequal");
    EXPECT_EQ(asked.back(), "curl_global_init");

    auto find_all = [](void *, const char *) -> void * { return &stand_in; };
    EXPECT_EQ(resolve_curl_procedures(nullptr, find_all), -1);
    // The table's last entry is curl_maprintf, which pins the order of CURL_PROCEDURE_NAMES.
    EXPECT_EQ(std::string(CURL_PROCEDURE_NAMES[CURL_PROCEDURE_COUNT - 1]), "curl_maprintf");
}

// When loading fails, the run dies with a message carrying the loader's own reason after "Error
// is".
TEST(HttpDeathTest, LibraryThatWillNotLoadIsShownWithTheLoadersReason) {
    EXPECT_DEATH(
        {
            Fake_Updater_Scope scope;
            fake_os.load_fails_with = "libcurl.dll: file too short";
            load_http_library();
        },
        "Failed to load .*\\. Error is libcurl\\.dll: file too short");
}

TEST(Http, PlatformLoaderSaysWhyALibraryWillNotLoad) {
    // This calls the real platform loader with a name that does not exist, not the fake OS.
    Library_Load loaded = platform_updater_os().load_library("no_such_library_here.lib");
    EXPECT_EQ(loaded.library, nullptr);
    ASSERT_FALSE(loaded.error.empty());
#ifdef _WIN32
    EXPECT_EQ(loaded.error, String("126"));  // ERROR_MOD_NOT_FOUND
#else
    // The loader's own sentence, not errno's number.
    EXPECT_NE(loaded.error.view().find("no_such_library_here.lib: cannot open shared object file"),
              std::string_view::npos)
        << loaded.error.view();
#endif
}

#ifndef _WIN32
// The variable that spares libcurl's GnuTLS its set-up is there only while the library
// loads: the game started later must not inherit it, and a player's own value stays.
TEST(Http, TheLoadLeavesTheEnvironmentAsItWas) {
    // The load is run twice: once with the variable unset and once with a value of the player's
    // own.
    const char *name = "GNUTLS_NO_IMPLICIT_INIT";
    for (const char *before : {(const char *)nullptr, "0"}) {
        if (before) setenv(name, before, 1);
        else unsetenv(name);
        // The load fails, yet the environment must still be put back as it was.
        platform_updater_os().load_library("no_such_library_here.lib");
        const char *after = getenv(name);
        if (before) {
            ASSERT_NE(after, nullptr);
            EXPECT_STREQ(after, before);
        } else {
            EXPECT_EQ(after, nullptr) << after;
        }
    }
    // Leaves the variable unset so later tests in the process do not see it.
    unsetenv(name);
}
#endif

// host_of_url drops the scheme, the port and the path. A string with no scheme is returned whole.
// A bracketed IPv6 address comes back without its brackets.
TEST(Http, HostOfTheSiteUrl) {
    struct Case {
        const char *url, *host;
    };
    const Case cases[] = {
        {.url = "http://127.0.0.1:8080", .host = "127.0.0.1"},
        {.url = "http://updates.korvane.example", .host = "updates.korvane.example"},
        {.url = "http://host/path", .host = "host"},
        {.url = "host-only", .host = "host-only"},
        // An address of IPv6 in brackets: the address, whose colons are no port.
        {.url = "https://[::1]:8443/game", .host = "::1"},
        {.url = "https://[2001:db8::7]/game", .host = "2001:db8::7"},
    };
    for (const Case &c : cases) EXPECT_EQ(host_of_url(c.url), String(c.host)) << c.url;
}

// The trace callback always returns 0 and writes nothing to standard output. Text lines get "* ",
// outgoing headers "> " and incoming headers "< ", each line ending in a single \n. Bodies and TLS
// bytes are not printed.
TEST(Http, TraceGoesToTheErrorStreamLineByLineWithoutBodies) {
    struct Case {
        const char *name;
        curl_infotype type;
        std::string data;
        std::string err;
    };
    // In the header case, the closing blank header line shows as "> " followed by a newline. Text
    // without a line end has one added.
    const Case cases[] = {
        {.name = "what libcurl did",
         .type = CURLINFO_TEXT,
         .data = "Connected to 127.0.0.1\n",
         .err = "* Connected to 127.0.0.1\n"},
        {.name = "text without a line end", .type = CURLINFO_TEXT, .data = "Closing", .err = "* Closing\n"},
        {.name = "request headers, all at once",
         .type = CURLINFO_HEADER_OUT,
         .data = "GET /version.data HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         .err = "> GET /version.data HTTP/1.1\n> Host: 127.0.0.1\n> \n"},
        {.name = "one response header", .type = CURLINFO_HEADER_IN, .data = "HTTP/1.1 200 OK\r\n", .err = "< HTTP/1.1 200 OK\n"},
        {.name = "body received", .type = CURLINFO_DATA_IN, .data = "binary\nbody", .err = ""},
        {.name = "body sent", .type = CURLINFO_DATA_OUT, .data = "x", .err = ""},
        {.name = "TLS bytes", .type = CURLINFO_SSL_DATA_IN, .data = "x", .err = ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.data;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(http_trace_callback(nullptr, c.type, data.data(), data.size(), nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

// Each hop of a request passes the prerequest callback: an http hop after an https one is
// refused (wherever the chain started), and where the OS table has a certificate check,
// every https hop's certificate is checked for its host before the request goes out. A
// refusal, ours or libcurl's, is never retried and says which host and why.
TEST(Http, RedirectsAndCertificatesAreCheckedHopByHop) {
    // Each case sets up a chain of redirects, whether the fake OS table has a certificate check,
    // and which host's certificate fails. It then checks which hosts were checked and how the
    // fetch was refused.
    struct Case {
        const char *name;
        std::vector<std::string> redirects;
        bool check = true;  // the OS table has the certificate check
        std::string refused_certificate_of;
        CURLcode libcurl_result = CURLE_OK;
        std::string libcurl_text;
        std::vector<std::string> checked;
        Site_Refusal refusal = SITE_NOT_REFUSED;
        std::string refused_host;
        std::string reason;
    };
    const Case cases[] = {
        {.name = "plain http, nothing to check"},
        {.name = "on to https: its certificate checked",
         .redirects = {"https://cdn.example/f"},
         .checked = {"cdn.example"}},
        {.name = "https to https: each host checked",
         .redirects = {"https://cdn.example/f", "https://mirror.example:8443/f"},
         .checked = {"cdn.example", "mirror.example"}},
        {.name = "no check in the table: libcurl's is the whole check",
         .redirects = {"https://cdn.example/f"},
         .check = false},
        {.name = "https down to http",
         .redirects = {"https://cdn.example/f", "http://cdn.example/f"},
         .checked = {"cdn.example"},
         .refusal = SITE_INSECURE_REDIRECT,
         .refused_host = "cdn.example",
         .reason = "a redirect from https to http://cdn.example/f"},
        {.name = "https down to http without a check in the table",
         .redirects = {"https://cdn.example/f", "http://other.example/f"},
         .check = false,
         .refusal = SITE_INSECURE_REDIRECT,
         .refused_host = "cdn.example",
         .reason = "a redirect from https to http://other.example/f"},
        {.name = "a certificate that does not pass",
         .redirects = {"https://cdn.example/f", "https://bad.example/f"},
         .refused_certificate_of = "bad.example",
         .checked = {"cdn.example", "bad.example"},
         .refusal = SITE_CERTIFICATE_REFUSED,
         .refused_host = "bad.example",
         .reason = "its CA is not trusted"},
        {.name = "libcurl's own refusal",
         .redirects = {"https://cdn.example/f"},
         .check = false,
         .libcurl_result = CURLE_PEER_FAILED_VERIFICATION,
         .libcurl_text = "SSL certificate problem: certificate has expired",
         .refusal = SITE_CERTIFICATE_REFUSED,
         .refused_host = "cdn.example",
         .reason = "SSL certificate problem: certificate has expired"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        // Without this, the OS table has no certificate check, and only libcurl's verification
        // applies.
        if (c.check) install_fake_certificate_check();
        fake_os.certificate_refused_for = c.refused_certificate_of;
        Fake_Response response = {.body = "the file"};
        response.redirects = c.redirects;
        response.perform_result = c.libcurl_result;
        response.error_text = c.libcurl_text;
        fake_curl.responses[url_of("f")] = response;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A single small-file fetch of "f", capped at SMALL_FILE_CAP.
        Small_Fetch fetch = fetch_small_file("f", SMALL_FILE_CAP, 0, nullptr);
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();

        // These are the hosts whose certificates were checked, in order. An http hop is never
        // checked, and no host is checked after a refusal.
        EXPECT_EQ(fake_os.certificate_checks, c.checked);
        EXPECT_EQ(fetch.result.refusal, c.refusal);
        EXPECT_EQ(std::string(fetch.result.refused_host.view()), c.refused_host);
        EXPECT_EQ(std::string(fetch.result.refusal_reason.view()), c.reason);
        // Even a refused fetch is requested only once, because a refusal is never retried.
        EXPECT_EQ(fake_curl.requested_urls.size(), 1u);  // never retried
        bool refused = c.refusal != SITE_NOT_REFUSED;
        EXPECT_EQ(fetch.success, !refused);
        if (!refused) {
            EXPECT_EQ(std::string(fetch.body.view()), "the file");
        } else {
            // The error line names the host and the reason.
            EXPECT_NE(err.find(c.refused_host + " is refused: " + c.reason), std::string::npos) << err;
        }
        // Ends the kept handle before the next case builds its own scope.
        http_end();
    }
}
