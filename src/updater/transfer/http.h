// The HTTP requests of the update run: blocking GETs of files of the update site whose
// bodies stream into the callers' sinks, one or two at once, over one libcurl multi handle
// kept for the whole run. The sites' addresses (one or more mirrors) are built here and
// nowhere else.
#pragma once

#include <atomic>

#include "curl_library.h"
#include "types.h"

// The head of an answer, as far as a body's receiver needs it.
struct Response_Head {
    long status = 0;
    s64 content_length = -1;  // of this answer's body on the wire; -1 when not given
    s64 range_start = -1;     // the first byte a 206 answer carries ("Content-Range"); -1 without
    // What tells this version of the file from another: its ETag, else its Last-Modified;
    // empty without either. Valid until the next transfer.
    String validator;
};

// Where a body goes. libcurl's write callback hands each decoded chunk of a 200 or 206
// answer to `write`; `begin` (optional) sees the head once, before the first byte. Either
// returning false stops the transfer. Bodies of other answers are not handed over.
struct Body_Sink {
    bool (*begin)(void *user, const Response_Head &head) = nullptr;
    bool (*write)(void *user, const u8 *data, s64 count) = nullptr;
    void *user = nullptr;
};

struct Http_Request {
    String name;                // the file on the update site
    s64 site = 0;               // which of the sites (update_site_count) it is asked from
    // Another site is left to ask when this one does not answer: a short connect time-out.
    bool other_site_left = false;
    Body_Sink sink;
    s64 range_start = 0;        // > 0: ask for the bytes from here on
    // With a range: the validator of the file the kept bytes came from (If-Range). A server
    // whose file has changed since sends all of the new one instead of the rest.
    String if_range;
    s64 max_body = -1;          // an answer announcing a longer body fails at once; -1: no limit
    s64 time_limit_ms = 0;      // for the whole transfer; 0: none
    // Every byte received (error pages too) is added here; null: not counted.
    std::atomic<s64> *progress = nullptr;
};

// Why the site itself was refused, whatever file was asked for: another try cannot help, and
// the player is told (show_site_refusal).
enum Site_Refusal {
    SITE_NOT_REFUSED,
    SITE_CERTIFICATE_REFUSED,  // the server's certificate did not pass (CA, host name, time)
    SITE_INSECURE_REDIRECT,    // a redirect from https down to http
};

struct Http_Result {
    bool performed = false;     // the request was answered (any status)
    CURLcode code = CURLE_OK;   // of the first step that failed
    Response_Head head;
    bool stopped_by_sink = false;
    Site_Refusal refusal = SITE_NOT_REFUSED;
    // With a refusal: the host refused and why (libcurl's words or our own check's). Valid
    // until the next transfer.
    String refused_host;
    String refusal_reason;
};

// One blocking GET of the file's URL on the request's site; prints the URL; libcurl
// failures print the "CURL failed" line and a line with libcurl's reason. No box: the
// caller decides what a status or a refusal means.
//
// HTTPS: the server's certificate is checked against the CAs the build pinned, else the
// system's store (where libcurl's TLS library leaves that check to the system, the OS
// table's check_server_certificate makes it). Redirects are followed up to
// MAX_REDIRECTS times, between http and https, never from https down to http (at any hop).
Http_Result http_transfer(const Http_Request &request);
// Up to HTTP_TRANSFERS_AT_ONCE GETs at once (their requests go out together, one round trip
// for all); returns when every one has ended, results[i] of requests[i].
constexpr s64 HTTP_TRANSFERS_AT_ONCE = 2;
void http_transfers(const Http_Request *requests, Http_Result *results, s64 count);

constexpr s64 VALIDATOR_MAX_BYTES = 256;  // a longer ETag is not kept (nor sent back)
constexpr s64 UPDATE_SITE_MAX = 8;        // mirrors of one build
constexpr s64 SITE_URL_MAX_BYTES = 512;
constexpr long MAX_REDIRECTS = 5;
constexpr s64 REFUSAL_TEXT_MAX_BYTES = 512;

// The update sites in the order they are asked: the build's list, the one that worked last
// time (see the site state) moved to the front.
struct Site_List {
    String source;  // the ';' separated text they came from
    String urls[UPDATE_SITE_MAX];
    s64 count = 0;
    bool ready = false;
};

// The module's state: one multi handle and its easy handles, kept from one transfer to the
// next (their options reset each time), so the files of a run share one connection cache:
// one connection per site and, on an HTTPS site, one TLS session. What a transfer leaves
// for its result is kept per slot (per easy handle): the transfers of a slot run at once.
struct Http_State {
    CURLM *multi = nullptr;
    CURL *handles[HTTP_TRANSFERS_AT_ONCE] = {};
    char validators[HTTP_TRANSFERS_AT_ONCE][VALIDATOR_MAX_BYTES];  // the last answers', for Response_Head
    char error_texts[HTTP_TRANSFERS_AT_ONCE][CURL_ERROR_SIZE];     // libcurl's words for the last failures
    // The last refusals' hosts and reasons, for Http_Result.
    char refused_hosts[HTTP_TRANSFERS_AT_ONCE][REFUSAL_TEXT_MAX_BYTES];
    char refusal_reasons[HTTP_TRANSFERS_AT_ONCE][REFUSAL_TEXT_MAX_BYTES];
    Site_List sites;
    // The sites the last run_transfer asked (bit i: site i), for the boxes that name them.
    u32 sites_asked = 0;
};
extern Http_State g_http;

// Closes the kept handles and their connections; before curl_global_cleanup.
void http_end();

extern "C" size_t http_write_callback(char *data, size_t size, size_t count, void *user);
// libcurl's trace of a transfer: what it did ("* "), the headers sent ("> ") and received
// ("< "), one error line each, in the log; the bodies are left out.
extern "C" int http_trace_callback(CURL *handle, curl_infotype type, char *data, size_t size, void *user);
// Called by libcurl on every request, after the connection (and its TLS handshake) is made
// and before the request goes out, at each redirect's hop too: refuses an http hop after an
// https one, and checks the server's certificate where the OS table has that check.
extern "C" int http_prereq_callback(void *user, char *primary_ip, char *local_ip, int primary_port, int local_port);

// --- the update sites ---

// The build's sites, a ';' separated list of base URLs (the compiled-in one unless a test
// gives another), in the build's order; `preferred` (when it is one of them) moved first.
void set_update_sites(String urls, String preferred = String());
s64 update_site_count();
// Moves a site to the front: the one that gave the record, asked first for the files.
void prefer_site(s64 site);
// The first site asked: "http://host[:port]"; and its host alone.
String update_site_url();
String update_site_url_at(s64 site);
// The CAs the build pinned for the sites, as PEM text; empty when the system's store decides.
String pinned_ca_pem();
String update_site_host();
// The host of a URL: its name, or its address (an IPv6 one without the brackets).
String host_of_url(String url);
// The URL of a file of a site. In temporary storage.
String site_url_of(String name, s64 site = 0);
// What the boxes call the sites asked (g_http.sites_asked): the host of a single site as
// before; with mirrors, each asked site's host and port, "a.example' or 'b.example".
String asked_sites_text();

// The box for a file the sites answered with an error status.
void show_status_refusal(String name, long status);

// The state file beside the updater naming the site that answered last time, asked first
// at the next start; ignored when it names no site of the build. Only kept with mirrors.
constexpr const char *SITE_STATE_FILE = "korvane_site.state";
void order_sites_by_state();
// Writes the state file when `site` is not the one it names already.
void remember_working_site(s64 site);
// The box for a refused site (result.refusal): names the host; the game is neither updated
// nor started.
void show_site_refusal(const Http_Result &result);
