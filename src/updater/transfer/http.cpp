// One GET through the run-time loaded libcurl: the options of a transfer, the body
// streaming into the request's sink, libcurl's trace in the log, the site's URLs.
#include "http.h"

#include <charconv>

#include "assertions.h"
#include "error_box.h"
#include "log.h"
#include "os.h"
#include "temporary_storage.h"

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

String host_of_url(String url) {
    std::string_view rest = url.view();
    size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    size_t end = rest.find_first_of(":/");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    return String(rest);
}

String update_site_host() { return host_of_url(update_site_url()); }

// --- one transfer ---

// What the write callback works with during one transfer.
struct Transfer {
    CURL *handle = nullptr;
    const Http_Request *request = nullptr;
    Response_Head head;
    bool began = false;
    bool deliver = false;  // the answer's body goes to the sink (200 or 206)
    bool stopped = false;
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
    chain.set(CURLOPT_URL, temp_c_string(url));
    chain.set(CURLOPT_HTTPGET, 1L);
    // The update site is HTTP or HTTPS; nothing else libcurl can speak is ever let in.
    chain.set(CURLOPT_PROTOCOLS_STR, "http,https");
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
    if (chain.perform()) {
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
