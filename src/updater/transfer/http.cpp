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
#include "temporary_storage.h"
#include "updater_os.h"

// Compiled in beside the updater (cmake/KorvaneSite.cmake): the site's base URLs separated
// by ';', and the PEM text of the CAs pinned for them (empty: the system's store decides).
extern const char *const korvane_site_urls;
extern const char *const korvane_site_ca_pem;

Http_State g_http;

String update_site_url() {
    std::string_view urls = korvane_site_urls;
    return String(urls.substr(0, urls.find(';')));
}

String pinned_ca_pem() { return korvane_site_ca_pem; }

String site_url_of(String name) { return tprint("%/%", update_site_url(), name); }

void show_status_refusal(String name, long status) {
    display_error_with_os("We asked the website for '%' and it failed with code %", site_url_of(name), (s64)status);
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
    std::string_view rest = url.view();
    size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    if (rest.starts_with('[')) {
        size_t close = rest.find(']');
        if (close != std::string_view::npos) return String(rest.substr(1, close - 1));
    }
    size_t end = rest.find_first_of(":/");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    return String(rest);
}

String update_site_host() { return host_of_url(update_site_url()); }

// --- one transfer ---

// What the callbacks work with during one transfer.
struct Transfer {
    CURL *handle = nullptr;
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

// The answer's ETag, else its Last-Modified, into the module's buffer.
static String read_validator(CURL *handle) {
    for (const char *name : {"ETag", "Last-Modified"}) {
        curl_header *header = nullptr;
        if (curl.curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) continue;
        std::string_view value = header->value;
        if (value.empty() || (s64)value.size() > VALIDATOR_MAX_BYTES) continue;
        memcpy(g_http.validator, value.data(), value.size());
        return String(g_http.validator, (s64)value.size());
    }
    return String();
}

static Response_Head read_head(CURL *handle) {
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
    if (head.status == 200 || head.status == 206) head.validator = read_validator(handle);
    return head;
}

static void begin_body(Transfer *transfer) {
    transfer->began = true;
    transfer->head = read_head(transfer->handle);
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
    copy_into(g_http.refused_host, REFUSAL_TEXT_MAX_BYTES, host);
    copy_into(g_http.refusal_reason, REFUSAL_TEXT_MAX_BYTES, reason);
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
constexpr long LOW_SPEED_LIMIT_BYTES_PER_SECOND = 1024;
constexpr long LOW_SPEED_TIME_SECONDS = 30;
// NOTE: libcurl receives into a buffer of this size (its default is 16 KiB; it takes up to
// 10 MiB). Every receive call and every wait for the socket between calls is a trip
// through the system's socket layer, which under Wine is emulated and dear: fewer, larger
// receives are what keep a large download there near the speed of the disk.
constexpr long RECEIVE_BUFFER_BYTES = 2 * 1024 * 1024;

// A transfer's options, then the transfer itself, on one handle. The first failure ends the
// chain: its line is printed, its code is the chain's, and no option after it is set and
// nothing is performed (a transfer without its limits or its write callback must not run).
struct Curl_Chain {
    CURL *handle = nullptr;
    CURLcode code = CURLE_OK;

    template <typename Value>
    void set(CURLoption option, Value value, std::source_location caller = std::source_location::current()) {
        if (code == CURLE_OK) take(curl.curl_easy_setopt(handle, option, value), caller);
    }
    bool perform(std::source_location caller = std::source_location::current()) {
        if (code == CURLE_OK) take(curl.curl_easy_perform(handle), caller);
        return code == CURLE_OK;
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
    String said = g_http.error_text[0] ? String(g_http.error_text) : String(curl.curl_easy_strerror(code));
    log_error("% failed: % (%)", where, said, curl_code_name(code));
    if (transfer->refusal == SITE_NOT_REFUSED && is_certificate_failure(code)) {
        refuse(transfer, SITE_CERTIFICATE_REFUSED, host_of_url(where), said);
    }
    result->refusal = transfer->refusal;
    if (result->refusal != SITE_NOT_REFUSED) {
        result->refused_host = String(g_http.refused_host, (s64)strnlen(g_http.refused_host, REFUSAL_TEXT_MAX_BYTES));
        result->refusal_reason =
            String(g_http.refusal_reason, (s64)strnlen(g_http.refusal_reason, REFUSAL_TEXT_MAX_BYTES));
    }
}

Http_Result http_transfer(const Http_Request &request) {
    String url = site_url_of(request.name);
    print("%\n", url);

    Http_Result result;
    if (g_http.handle) {
        // Every option back to its default; the connection and the name cache stay.
        curl.curl_easy_reset(g_http.handle);
    } else {
        g_http.handle = curl.curl_easy_init();
        if (!assert_debug(g_http.handle != nullptr)) {
            result.code = CURLE_FAILED_INIT;
            return result;
        }
    }
    CURL *handle = g_http.handle;
    Transfer transfer;
    transfer.handle = handle;
    transfer.request = &request;

    Curl_Chain chain = {.handle = handle};
    curl_slist *headers = nullptr;  // freed after the transfer
    g_http.error_text[0] = 0;
    chain.set(CURLOPT_ERRORBUFFER, g_http.error_text);
    chain.set(CURLOPT_URL, temp_c_string(url));
    chain.set(CURLOPT_HTTPGET, 1L);
    // The update site is HTTP or HTTPS; nothing else libcurl can speak is ever let in, at
    // the first hop or after a redirect.
    chain.set(CURLOPT_PROTOCOLS_STR, "http,https");
    chain.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    chain.set(CURLOPT_FOLLOWLOCATION, 1L);
    chain.set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set_certificate_options(&chain, &transfer);
    chain.set(CURLOPT_PREREQFUNCTION, &http_prereq_callback);
    chain.set(CURLOPT_PREREQDATA, (void *)&transfer);
    if (request.range_start > 0) {
        // A range counts bytes of the stored file: ask for them as they are, not encoded.
        chain.set(CURLOPT_RANGE, temp_c_string(tprint("%-", request.range_start)));
        if (request.if_range.count > 0 && chain.code == CURLE_OK) {
            headers = curl.curl_slist_append(nullptr, temp_c_string(tprint("If-Range: %", request.if_range)));
            if (headers) chain.set(CURLOPT_HTTPHEADER, headers);
            else chain.take(CURLE_OUT_OF_MEMORY, std::source_location::current());
        }
    } else {
        chain.set(CURLOPT_ACCEPT_ENCODING, "");
    }
    chain.set(CURLOPT_VERBOSE, 1L);
    chain.set(CURLOPT_DEBUGFUNCTION, &http_trace_callback);
    chain.set(CURLOPT_WRITEFUNCTION, &http_write_callback);
    chain.set(CURLOPT_WRITEDATA, (void *)&transfer);
    chain.set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    chain.set(CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    chain.set(CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_LIMIT_BYTES_PER_SECOND);
    chain.set(CURLOPT_LOW_SPEED_TIME, LOW_SPEED_TIME_SECONDS);
    if (request.time_limit_ms > 0) chain.set(CURLOPT_TIMEOUT_MS, (long)request.time_limit_ms);
    if (request.max_body >= 0) {
        chain.set(CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)request.max_body);
    }
    bool performed = chain.perform();
    if (!performed && chain.code != CURLE_OK) report_failure(&transfer, chain.code, &result);
    if (performed) {
        result.performed = true;
        // An answer without a body never reached the callback.
        if (!transfer.began) begin_body(&transfer);
    } else if (transfer.began) {
        result.head = transfer.head;  // how far it got, for the caller's decision
    }
    if (result.performed) result.head = transfer.head;
    // The handle keeps pointing at the list until its next reset; nothing reads it before.
    if (headers) curl.curl_slist_free_all(headers);
    result.code = chain.code;
    result.stopped_by_sink = transfer.stopped;
    return result;
}

void http_end() {
    if (g_http.handle) curl.curl_easy_cleanup(g_http.handle);
    g_http.handle = nullptr;
}
