// One GET through the run-time loaded libcurl: the options of a transfer, the body
// streaming into the request's sink, libcurl's trace in the log, the site's URLs.
#include "http.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "assertions.h"
#include "error_box.h"
#include "log.h"
#include "os.h"
#include "place.h"
#include "temporary_storage.h"
#include "update_counters.h"
#include "updater_os.h"

// Compiled in beside the updater (cmake/KorvaneSite.cmake): the site's base URLs separated
// by ';', and the PEM text of the CAs pinned for them (empty: the system's store decides).
extern const char *const korvane_site_urls;
extern const char *const korvane_site_ca_pem;

Http_State g_http;

// --- the update sites ---

static void add_site(Site_List *list, std::string_view url) {
    if (url.empty() || (s64)url.size() > SITE_URL_MAX_BYTES || list->count == UPDATE_SITE_MAX) return;
    for (s64 i = 0; i < list->count; i++) {
        if (list->urls[i].view() == url) return;
    }
    list->urls[list->count++] = String(url);
}

// The next URL of a ';'-separated list, taken off its front.
static std::string_view take_url(std::string_view *rest) {
    size_t end = rest->find(';');
    std::string_view url = rest->substr(0, end);
    *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end + 1);
    return url;
}

void set_update_sites(String urls, String preferred) {
    // NOTE: the URLs are views into `urls` (the compiled-in text, or a test's that lives as
    // long as its test); `preferred` must be one of them to count.
    Site_List list;
    if (preferred.count > 0) {
        for (std::string_view rest = urls.view(); !rest.empty();) {
            std::string_view url = take_url(&rest);
            if (url == preferred.view()) add_site(&list, url);  // the build's text, which outlives the run
        }
    }
    for (std::string_view rest = urls.view(); !rest.empty();) add_site(&list, take_url(&rest));
    list.source = urls;
    list.ready = true;
    g_http.sites = list;
}

void prefer_site(s64 site) {
    Site_List &list = g_http.sites;
    if (site <= 0 || site >= list.count) return;
    String first = list.urls[site];
    for (s64 i = site; i > 0; i--) list.urls[i] = list.urls[i - 1];
    list.urls[0] = first;
}

static const Site_List &sites() {
    if (!g_http.sites.ready) set_update_sites(korvane_site_urls);
    return g_http.sites;
}

s64 update_site_count() { return sites().count; }

String update_site_url_at(s64 site) {
    const Site_List &list = sites();
    assert_debug(site >= 0 && site < list.count);
    return list.urls[std::clamp<s64>(site, 0, list.count - 1)];
}

String update_site_url() { return update_site_url_at(0); }

String pinned_ca_pem() { return korvane_site_ca_pem; }

String site_url_of(String name, s64 site) { return tprint("%/%", update_site_url_at(site), name); }

// "host[:port]" of a base URL.
static String authority_of_url(String url) {
    std::string_view rest = url.view();
    size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    return String(rest.substr(0, rest.find('/')));
}

// Each site asked, joined by `between`: its host and port, or the URL of `file_name` there.
static String join_asked_sites(String file_name, const char *between) {
    String_Builder text;
    bool first = true;
    for (s64 i = 0; i < update_site_count(); i++) {
        if (g_http.sites_asked != 0 && !(g_http.sites_asked & (1u << i))) continue;
        if (!first) append(&text, between);
        append(&text, file_name.count > 0 ? site_url_of(file_name, i) : authority_of_url(update_site_url_at(i)));
        first = false;
    }
    return tprint("%", text.string());
}

String asked_sites_text() {
    if (update_site_count() == 1) return update_site_host();
    return join_asked_sites(String(), "' or '");
}

void show_status_refusal(String name, long status) {
    String urls = update_site_count() == 1 ? site_url_of(name) : join_asked_sites(name, "' and '");
    display_error_with_os("We asked the website for '%' and it failed with code %", urls, (s64)status);
}

void show_site_refusal(const Http_Result &result) {
    if (result.refusal == SITE_INSECURE_REDIRECT) {
        display_error_with_os("The update site '%' sent us on to an address without encryption, which we refuse (%). "
                              "The game was not updated; please try again later.",
                              result.refused_host, result.refusal_reason);
    } else {
        display_error_with_os("The certificate of the update site '%' could not be verified (%). The game was not "
                              "updated; please try again later.",
                              result.refused_host, result.refusal_reason);
    }
}

String host_of_url(String url) {
    std::string_view rest = authority_of_url(url).view();
    if (rest.starts_with('[')) {
        size_t close = rest.find(']');
        if (close != std::string_view::npos) return String(rest.substr(1, close - 1));
    }
    return String(rest.substr(0, rest.find(':')));
}

String update_site_host() { return host_of_url(update_site_url()); }

// --- the site that answered last time ---

// The state file holds one base URL and a line end.
static String read_site_state(u8 *buffer, s64 capacity) {
    s64 count = g_updater_os.read_small_file(SITE_STATE_FILE, buffer, capacity);
    if (count <= 0 || count >= capacity) return String();
    std::string_view text((const char *)buffer, (size_t)count);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return String(text);
}

void order_sites_by_state() {
    if (update_site_count() < 2) return;  // one site: no file, nothing to order
    u8 buffer[SITE_URL_MAX_BYTES + 4];
    String remembered = read_site_state(buffer, (s64)sizeof(buffer));
    if (remembered.count == 0) return;
    set_update_sites(g_http.sites.source, remembered);
    if (update_site_url() == remembered) {
        print("Asking % first, the site that answered last time\n", remembered);
    } else {
        log_error("% names no update site of this build; it is ignored", SITE_STATE_FILE);
    }
}

void remember_working_site(s64 site) {
    if (update_site_count() < 2 || site < 0 || site >= update_site_count()) return;
    String url = update_site_url_at(site);
    u8 buffer[SITE_URL_MAX_BYTES + 4];
    if (read_site_state(buffer, (s64)sizeof(buffer)) == url) return;
    // NOTE: once the game has started, the window's thread may end the process; it waits
    // for a file being put in place, so the state is never left half written.
    Uncut_Step_Scope placing(&files_being_placed);
    File_Step replaced = replace_file_whole(SITE_STATE_FILE, tprint("%\n", url));
    if (!replaced.success) report_file_step("write", SITE_STATE_FILE, replaced);
}

// --- one transfer ---

// What the callbacks work with during one transfer.
struct Transfer {
    CURL *handle = nullptr;
    s64 slot = 0;  // of the kept handles
    const Http_Request *request = nullptr;
    Response_Head head;
    bool began = false;
    bool deliver = false;  // the answer's body goes to the sink (200 or 206)
    bool stopped = false;
    bool check_certificates = false;  // the OS table's check runs at each https hop
    bool had_https_hop = false;       // a later http hop is refused
    char https_host[REFUSAL_TEXT_MAX_BYTES] = {};  // of the last https hop: who sent us down
    Site_Refusal refusal = SITE_NOT_REFUSED;
};

// The answer's ETag, else its Last-Modified, into the module's buffer for the handle.
static String read_validator(CURL *handle, s64 slot) {
    for (const char *name : {"ETag", "Last-Modified"}) {
        curl_header *header = nullptr;
        if (curl.curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) continue;
        std::string_view value = header->value;
        if (value.empty() || (s64)value.size() > VALIDATOR_MAX_BYTES) continue;
        memcpy(g_http.validators[slot], value.data(), value.size());
        return String(g_http.validators[slot], (s64)value.size());
    }
    return String();
}

static Response_Head read_head(CURL *handle, s64 slot) {
    Response_Head head;
    curl.curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl.curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
        head.content_length = length;
    }
    curl_header *range = nullptr;
    if (head.status == 206 &&
        curl.curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &range) == CURLHE_OK && range) {
        // "bytes FIRST-LAST/LENGTH"
        std::string_view value = range->value;
        if (value.starts_with("bytes ")) value.remove_prefix(6);
        s64 first = 0;
        auto parsed = std::from_chars(value.data(), value.data() + value.size(), first);
        if (parsed.ec == std::errc() && parsed.ptr < value.data() + value.size() && *parsed.ptr == '-') {
            head.range_start = first;
        }
    }
    if (head.status == 200 || head.status == 206) head.validator = read_validator(handle, slot);
    return head;
}

static void begin_body(Transfer *transfer) {
    transfer->began = true;
    transfer->head = read_head(transfer->handle, transfer->slot);
    long status = transfer->head.status;
    transfer->deliver = status == 200 || status == 206;
    const Body_Sink &sink = transfer->request->sink;
    if (transfer->deliver && sink.begin && !sink.begin(sink.user, transfer->head)) transfer->stopped = true;
}

extern "C" size_t http_write_callback(char *data, size_t size, size_t count, void *user) {
    Transfer *transfer = (Transfer *)user;
    size_t bytes = size * count;
    if (transfer->request->progress) transfer->request->progress->fetch_add((s64)bytes);
    if (!transfer->began) begin_body(transfer);
    if (transfer->stopped) return 0;
    if (!transfer->deliver) return bytes;  // an error page: read and dropped
    const Body_Sink &sink = transfer->request->sink;
    if (!sink.write(sink.user, (const u8 *)data, (s64)bytes)) {
        // NOTE: a short count makes libcurl fail the transfer with WRITE_ERROR at once.
        transfer->stopped = true;
        return 0;
    }
    return bytes;
}

// NOTE: libcurl's own trace would go to the C library's standard error of libcurl itself:
// nothing for a windowed program on Windows, and beside our log lock. Through here each
// line goes where our lines go (standard error and korvane.log), whole. The bodies are left
// out; what libcurl did and the headers both ways is what tells a failed download apart.
extern "C" int http_trace_callback(CURL *, curl_infotype type, char *data, size_t size, void *) {
    const char *prefix = nullptr;
    if (type == CURLINFO_TEXT) prefix = "* ";
    if (type == CURLINFO_HEADER_IN) prefix = "< ";
    if (type == CURLINFO_HEADER_OUT) prefix = "> ";
    if (!prefix) return 0;

    String_Builder lines;
    s64 start = 0;
    for (s64 i = 0; i <= (s64)size; i++) {
        if (i < (s64)size && data[i] != '\n') continue;
        s64 end = i;
        if (end > start && data[end - 1] == '\r') end--;
        if (i < (s64)size || end > start) {
            append(&lines, prefix);
            append(&lines, String(data + start, end - start));
            append(&lines, '\n');
        }
        start = i + 1;
    }
    write_locked(Log_Stream::STANDARD_ERROR, lines.string());
    return 0;
}

// --- the site's certificate and redirects ---

// Text kept past the temporary storage of the callback that made it, cut to the buffer.
static void copy_into(char *buffer, s64 capacity, String text) {
    s64 count = std::min<s64>(text.count, capacity - 1);
    memcpy(buffer, text.data, (size_t)count);
    buffer[count] = 0;
}

static void refuse(Transfer *transfer, Site_Refusal refusal, String host, String reason) {
    transfer->refusal = refusal;
    copy_into(g_http.refused_hosts[transfer->slot], REFUSAL_TEXT_MAX_BYTES, host);
    copy_into(g_http.refusal_reasons[transfer->slot], REFUSAL_TEXT_MAX_BYTES, reason);
    log_error("% is refused: %", host, reason);
}

static bool is_https(String url) { return url.view().starts_with("https://") || url.view().starts_with("HTTPS://"); }

extern "C" int http_prereq_callback(void *user, char *, char *, int, int) {
    Transfer *transfer = (Transfer *)user;
    const char *hop_url = nullptr;
    curl.curl_easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &hop_url);
    String hop = hop_url ? String(hop_url) : String();
    bool https = is_https(hop);
    // NOTE: libcurl's CURLOPT_REDIR_PROTOCOLS_STR holds for the whole transfer; whether a
    // hop goes down from https is only known here, hop by hop.
    if (!https && transfer->had_https_hop) {
        refuse(transfer, SITE_INSECURE_REDIRECT, String(transfer->https_host), tprint("a redirect from https to %", hop));
        return CURL_PREREQFUNC_ABORT;
    }
    if (!https) return CURL_PREREQFUNC_OK;
    transfer->had_https_hop = true;
    String host = host_of_url(hop);
    copy_into(transfer->https_host, REFUSAL_TEXT_MAX_BYTES, host);
    if (!transfer->check_certificates) return CURL_PREREQFUNC_OK;

    curl_tlssessioninfo *session = nullptr;
    Certificate_Check check;
    if (curl.curl_easy_getinfo(transfer->handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session) {
        check.reason = "libcurl has no TLS session to check";
    } else {
        check = g_updater_os.check_server_certificate(session, host);
    }
    if (!check.accepted) {
        refuse(transfer, SITE_CERTIFICATE_REFUSED, host, check.reason);
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// libcurl's own refusals of a server's certificate (the chain, the host name, the time).
static bool is_certificate_failure(CURLcode code) {
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return true;
    default:
        return false;
    }
}

// Time-outs so that a server that accepts and then says nothing, or trickles, cannot hang
// the run: a body slower than 1 KiB/s for 30 s fails (and is retried, resuming).
constexpr long CONNECT_TIMEOUT_SECONDS = 10;
// With another mirror left to ask, a host that does not answer is given up on sooner.
constexpr long MIRROR_CONNECT_TIMEOUT_SECONDS = 3;
constexpr long LOW_SPEED_LIMIT_BYTES_PER_SECOND = 1024;
constexpr long LOW_SPEED_TIME_SECONDS = 30;
// NOTE: libcurl receives into a buffer of this size (its default is 16 KiB; it takes up to
// 10 MiB). Every receive call and every wait for the socket between calls is a trip
// through the system's socket layer, which under Wine is emulated and dear: fewer, larger
// receives are what keep a large download there near the speed of the disk.
constexpr long RECEIVE_BUFFER_BYTES = 2 * 1024 * 1024;

// A transfer's options on one handle. The first failure ends the chain: its line is
// printed, its code is the chain's, no option after it is set and nothing is performed (a
// transfer without its limits or its write callback must not run).
struct Curl_Chain {
    CURL *handle = nullptr;
    CURLcode code = CURLE_OK;

    template <typename Value>
    void set(CURLoption option, Value value, std::source_location caller = std::source_location::current()) {
        if (code == CURLE_OK) take(curl.curl_easy_setopt(handle, option, value), caller);
    }
    void take(CURLcode result, std::source_location caller) {
        if (!ensure_curl(result, caller)) code = result;
    }
};

// Whom the server's certificate must satisfy. Pinned CAs: those alone, never the system's
// file or folder of CAs (libcurl checks the chain and the host name itself, on every
// platform). Otherwise the system's store: libcurl's TLS library checks against it, and
// where it leaves that to a system that may not (the OS table has a check then), the
// prerequest callback checks each https hop itself.
static void set_certificate_options(Curl_Chain *chain, Transfer *transfer) {
    chain->set(CURLOPT_SSL_VERIFYPEER, 1L);
    chain->set(CURLOPT_SSL_VERIFYHOST, 2L);
    // NOTE: Schannel fails a chain whose revocation it cannot learn (a publisher's own CA
    // without a revocation list, a player offline from the CA's servers); a revoked one is
    // still refused. Other TLS libraries ignore the option.
    chain->set(CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_REVOKE_BEST_EFFORT);
    String pem = pinned_ca_pem();
    if (pem.count > 0) {
        curl_blob blob = {.data = (void *)pem.data, .len = (size_t)pem.count, .flags = CURL_BLOB_NOCOPY};
        chain->set(CURLOPT_CAINFO_BLOB, &blob);
        chain->set(CURLOPT_CAINFO, (const char *)nullptr);
        // NOTE: Schannel has no folder of CAs to switch off: libcurl says NOT_BUILT_IN.
        if (chain->code == CURLE_OK) {
            CURLcode path = curl.curl_easy_setopt(chain->handle, CURLOPT_CAPATH, (const char *)nullptr);
            if (path != CURLE_NOT_BUILT_IN) chain->take(path, std::source_location::current());
        }
    } else {
        transfer->check_certificates = g_updater_os.check_server_certificate != nullptr;
    }
}

// libcurl's reason for a failed transfer in a line; a refused certificate or redirect is
// noted in the result.
static void report_failure(Transfer *transfer, CURLcode code, Http_Result *result) {
    const char *url = nullptr;
    curl.curl_easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &url);
    String where = url ? String(url) : String();
    const char *error_text = g_http.error_texts[transfer->slot];
    String said = error_text[0] ? String(error_text) : String(curl.curl_easy_strerror(code));
    log_error("% failed: % (%)", where, said, curl_code_name(code));
    if (transfer->refusal == SITE_NOT_REFUSED && is_certificate_failure(code)) {
        refuse(transfer, SITE_CERTIFICATE_REFUSED, host_of_url(where), said);
    }
    result->refusal = transfer->refusal;
    if (result->refusal != SITE_NOT_REFUSED) {
        const char *host = g_http.refused_hosts[transfer->slot];
        const char *reason = g_http.refusal_reasons[transfer->slot];
        result->refused_host = String(host, (s64)strnlen(host, REFUSAL_TEXT_MAX_BYTES));
        result->refusal_reason = String(reason, (s64)strnlen(reason, REFUSAL_TEXT_MAX_BYTES));
    }
}

// The kept handle of a slot, its options back to their defaults (the connection cache and
// the name cache are the multi handle's and stay).
static CURL *kept_handle(s64 slot) {
    CURL *&handle = g_http.handles[slot];
    if (handle) {
        curl.curl_easy_reset(handle);
    } else {
        handle = curl.curl_easy_init();
        assert_debug(handle != nullptr);
    }
    return handle;
}

// Sets every option of the request's transfer on its handle; false (with the chain's code)
// when one was refused. *headers is the request's header list, freed after the transfer.
static bool set_transfer_options(Curl_Chain &chain, const Http_Request &request, Transfer *transfer, String url,
                                 curl_slist **headers) {
    g_http.error_texts[transfer->slot][0] = 0;
    chain.set(CURLOPT_ERRORBUFFER, g_http.error_texts[transfer->slot]);
    chain.set(CURLOPT_URL, temp_c_string(url));
    chain.set(CURLOPT_HTTPGET, 1L);
    // The update site is HTTP or HTTPS; nothing else libcurl can speak is ever let in, at
    // the first hop or after a redirect.
    chain.set(CURLOPT_PROTOCOLS_STR, "http,https");
    chain.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    chain.set(CURLOPT_FOLLOWLOCATION, 1L);
    chain.set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set_certificate_options(&chain, transfer);
    chain.set(CURLOPT_PREREQFUNCTION, &http_prereq_callback);
    chain.set(CURLOPT_PREREQDATA, (void *)transfer);
    if (request.range_start > 0) {
        // A range counts bytes of the stored file: ask for them as they are, not encoded.
        chain.set(CURLOPT_RANGE, temp_c_string(tprint("%-", request.range_start)));
        if (request.if_range.count > 0 && chain.code == CURLE_OK) {
            *headers = curl.curl_slist_append(nullptr, temp_c_string(tprint("If-Range: %", request.if_range)));
            if (*headers) chain.set(CURLOPT_HTTPHEADER, *headers);
            else chain.take(CURLE_OUT_OF_MEMORY, std::source_location::current());
        }
    } else {
        chain.set(CURLOPT_ACCEPT_ENCODING, "");
    }
    chain.set(CURLOPT_VERBOSE, 1L);
    chain.set(CURLOPT_DEBUGFUNCTION, &http_trace_callback);
    chain.set(CURLOPT_WRITEFUNCTION, &http_write_callback);
    chain.set(CURLOPT_WRITEDATA, (void *)transfer);
    chain.set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    chain.set(CURLOPT_CONNECTTIMEOUT, request.other_site_left ? MIRROR_CONNECT_TIMEOUT_SECONDS : CONNECT_TIMEOUT_SECONDS);
    chain.set(CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_LIMIT_BYTES_PER_SECOND);
    chain.set(CURLOPT_LOW_SPEED_TIME, LOW_SPEED_TIME_SECONDS);
    if (request.time_limit_ms > 0) chain.set(CURLOPT_TIMEOUT_MS, (long)request.time_limit_ms);
    if (request.max_body >= 0) {
        chain.set(CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)request.max_body);
    }
    return chain.code == CURLE_OK;
}

// Runs the multi handle until none of its transfers is left; each one's result code into
// codes[slot].
static void run_multi(Transfer *transfers, s64 count, CURLcode *codes) {
    for (;;) {
        int running = 0;
        CURLMcode performed = curl.curl_multi_perform(g_http.multi, &running);
        for (;;) {
            int left = 0;
            CURLMsg *message = curl.curl_multi_info_read(g_http.multi, &left);
            if (!message) break;
            if (message->msg != CURLMSG_DONE) continue;
            for (s64 i = 0; i < count; i++) {
                if (transfers[i].handle == message->easy_handle) codes[i] = message->data.result;
            }
        }
        if (performed != CURLM_OK) {
            log_error("CURL's multi interface failed with code %", (s64)performed);
            for (s64 i = 0; i < count; i++) {
                if (codes[i] == CURLE_AGAIN) codes[i] = CURLE_FAILED_INIT;
            }
            return;
        }
        if (running == 0) return;
        // Wakes at the sockets' activity or libcurl's own time-outs, whichever comes first.
        curl.curl_multi_poll(g_http.multi, nullptr, 0, 1000, nullptr);
    }
}

void http_transfers(const Http_Request *requests, Http_Result *results, s64 count) {
    assert_fatal(count >= 1 && count <= HTTP_TRANSFERS_AT_ONCE, "% transfers at once", count);
    Transfer transfers[HTTP_TRANSFERS_AT_ONCE];
    curl_slist *headers[HTTP_TRANSFERS_AT_ONCE] = {};
    // CURLE_AGAIN: not ended yet.
    CURLcode codes[HTTP_TRANSFERS_AT_ONCE] = {CURLE_AGAIN, CURLE_AGAIN};
    bool added[HTTP_TRANSFERS_AT_ONCE] = {};
    if (!g_http.multi) g_http.multi = curl.curl_multi_init();
    for (s64 i = 0; i < count; i++) {
        const Http_Request &request = requests[i];
        results[i] = Http_Result();
        String url = site_url_of(request.name, request.site);
        print("%\n", url);
        Transfer &transfer = transfers[i];
        transfer.handle = kept_handle(i);
        transfer.slot = i;
        transfer.request = &request;
        if (!g_http.multi || !transfer.handle) {
            codes[i] = CURLE_FAILED_INIT;
            continue;
        }
        Curl_Chain chain = {.handle = transfer.handle};
        if (!set_transfer_options(chain, request, &transfer, url, &headers[i])) {
            codes[i] = chain.code;  // its line is printed
            continue;
        }
        CURLMcode added_code = curl.curl_multi_add_handle(g_http.multi, transfer.handle);
        if (added_code != CURLM_OK) {
            log_error("CURL could not start the transfer of %: multi code %", url, (s64)added_code);
            codes[i] = CURLE_FAILED_INIT;
            continue;
        }
        added[i] = true;
    }
    run_multi(transfers, count, codes);

    for (s64 i = 0; i < count; i++) {
        Transfer &transfer = transfers[i];
        Http_Result &result = results[i];
        if (added[i]) {
            curl.curl_multi_remove_handle(g_http.multi, transfer.handle);
            if (codes[i] != CURLE_OK && codes[i] != CURLE_AGAIN) ensure_curl(codes[i]);
        }
        if (transfer.handle && codes[i] != CURLE_OK && codes[i] != CURLE_AGAIN) {
            report_failure(&transfer, codes[i], &result);
        }
        if (codes[i] == CURLE_OK) {
            result.performed = true;
            // An answer without a body never reached the callback.
            if (!transfer.began) begin_body(&transfer);
        }
        if (transfer.began) result.head = transfer.head;  // how far it got, for the caller's decision
        // The handle keeps pointing at the list until its next reset; nothing reads it before.
        if (headers[i]) curl.curl_slist_free_all(headers[i]);
        result.code = codes[i];
        result.stopped_by_sink = transfer.stopped;
    }
}

Http_Result http_transfer(const Http_Request &request) {
    Http_Result result;
    http_transfers(&request, &result, 1);
    return result;
}

void http_end() {
    for (CURL *&handle : g_http.handles) {
        if (handle) curl.curl_easy_cleanup(handle);
        handle = nullptr;
    }
    if (g_http.multi) curl.curl_multi_cleanup(g_http.multi);
    g_http.multi = nullptr;
}
