// The fake libcurl of the update driver's tests: easy handles answered from the canned
// responses by URL, run to their end by the multi handle's first perform.
#include "fake_curl.h"

#include "fake_updater_os.h"
#include "transfer_loop.h"
#include "update_run.h"

#include <cstdarg>
#include <cstring>
#include <set>

// The record that every fake below reads its canned answers from and writes what it saw into;
// install_fake_curl replaces it with a fresh one, so tests must set responses and failures after
// installing.
Fake_Curl fake_curl;

namespace {

// The state behind one easy handle: the CURL* handed out is the address of one of these, and every
// fake casts it back, so only handles from fake_easy_init may be passed in.
struct Fake_Handle {
    std::string url;
    curl_write_callback write = nullptr;
    void *user = nullptr;
    std::string range;
    std::string if_range;
    curl_off_t max_size = -1;
    long status = 0;
    curl_off_t length = -1;
    std::string content_range;
    std::string etag;
    // Storage that fake_easy_header points its result at; one lookup overwrites the last, so a
    // returned curl_header holds only until the next lookup on the same handle.
    curl_header header = {};
    char *error_buffer = nullptr;
    curl_prereq_callback prereq = nullptr;
    void *prereq_user = nullptr;
    std::string hop;  // the URL of the request going out now (CURLINFO_EFFECTIVE_URL)
};
// Handles come from a ring of four slots: the fifth fake_easy_init (easy_inits 4, 4 % 4 = 0)
// reuses and clears the first handle's slot.
constexpr int FAKE_HANDLES = 4;
Fake_Handle handles[FAKE_HANDLES];
int procedure_stand_in;  // the address of every procedure the run never calls

// The multi handle: the easy handles added, and the messages of those that ended.
struct Fake_Multi {
    std::vector<CURL *> added;
    std::vector<CURLMsg> done;
    // Index in done of the next message fake_multi_info_read returns.
    size_t read = 0;
};
Fake_Multi the_multi;

CURLcode fake_global_init(long) { return CURLE_OK; }
void fake_global_cleanup() {}
CURL *fake_easy_init() {
    // The post-increment both counts the handle and picks its slot, so easy_inits is the total
    // ever made, not the number alive.
    Fake_Handle *handle = &handles[fake_curl.easy_inits++ % FAKE_HANDLES];
    *handle = Fake_Handle();
    fake_curl.options.clear();
    return handle;
}
// Cleanup only counts; the slot keeps its contents until a later init reuses it.
void fake_easy_cleanup(CURL *) { fake_curl.easy_cleanups++; }
// The updater keeps its handles and resets one before each transfer.
void fake_easy_reset(CURL *handle) {
    *(Fake_Handle *)handle = Fake_Handle();
    fake_curl.options.clear();
}

// The option is recorded before the failure check, so a failing option still shows in options,
// while its value is never read or stored.
CURLcode fake_easy_setopt(CURL *curl_handle, CURLoption option, ...) {
    Fake_Handle &the_handle = *(Fake_Handle *)curl_handle;
    fake_curl.options.push_back(option);
    if (option == fake_curl.failing_option) return fake_curl.option_failure;
    va_list args;
    va_start(args, option);
    if (option == CURLOPT_URL) the_handle.url = va_arg(args, const char *);
    if (option == CURLOPT_WRITEFUNCTION) the_handle.write = va_arg(args, curl_write_callback);
    if (option == CURLOPT_WRITEDATA) the_handle.user = va_arg(args, void *);
    if (option == CURLOPT_RANGE) the_handle.range = va_arg(args, const char *);
    if (option == CURLOPT_HTTPHEADER) {
        for (curl_slist *line = va_arg(args, curl_slist *); line; line = line->next) {
            std::string text = line->data;
            // substr(10) drops the ten characters of the "If-Range: " prefix; other header lines
            // are ignored, and with several If-Range lines the last wins.
            if (text.rfind("If-Range: ", 0) == 0) the_handle.if_range = text.substr(10);
        }
    }
    if (option == CURLOPT_MAXFILESIZE_LARGE) the_handle.max_size = va_arg(args, curl_off_t);
    // Timeouts go into the shared record, one entry per setopt call, not onto the handle.
    if (option == CURLOPT_CONNECTTIMEOUT) fake_curl.connect_timeouts.push_back(va_arg(args, long));
    if (option == CURLOPT_ERRORBUFFER) the_handle.error_buffer = va_arg(args, char *);
    if (option == CURLOPT_PREREQFUNCTION) the_handle.prereq = va_arg(args, curl_prereq_callback);
    if (option == CURLOPT_PREREQDATA) the_handle.prereq_user = va_arg(args, void *);
    va_end(args);
    return CURLE_OK;
}

CURLcode fake_easy_perform(CURL *curl_handle) {
    Fake_Handle &the_handle = *(Fake_Handle *)curl_handle;
    // Everything is recorded before any failure below, so refused and timed-out requests still
    // appear in the logs.
    fake_curl.requested_urls.push_back(the_handle.url);
    // The OS log names the request by its last path segment: a URL ending "/dir/f" logs "get f".
    fake_os.calls.push_back("get " + the_handle.url.substr(the_handle.url.rfind('/') + 1));
    fake_curl.ranges.push_back(the_handle.range);
    fake_curl.if_ranges.push_back(the_handle.if_range);
    Fake_Response response;
    the_handle.hop = the_handle.url;
    // The site is everything before the last '/', the same base URL that url_at joins to a name,
    // so refusing_sites and silent_sites match on it.
    std::string site = the_handle.url.substr(0, the_handle.url.rfind('/'));
    if (fake_curl.refusing_sites.count(site)) return CURLE_COULDNT_CONNECT;
    if (fake_curl.silent_sites.count(site)) return CURLE_OPERATION_TIMEDOUT;
    auto first = fake_curl.first_responses.find(the_handle.url);
    auto found = fake_curl.responses.find(the_handle.url);
    // Queued first responses are used front-first and removed; once a URL's queue is empty, its
    // lasting entry in responses answers, and a URL in neither map is refused.
    if (first != fake_curl.first_responses.end() && !first->second.empty()) {
        response = first->second.front();
        first->second.erase(first->second.begin());
    } else if (found != fake_curl.responses.end()) {
        response = found->second;
    } else {
        the_handle.hop = the_handle.url;
        return CURLE_COULDNT_CONNECT;
    }
    // Each hop's request is about to go out: libcurl asks the prerequest callback first.
    std::vector<std::string> hops = {the_handle.url};
    hops.insert(hops.end(), response.redirects.begin(), response.redirects.end());
    // hop is set before each callback so CURLINFO_EFFECTIVE_URL inside the callback reports the
    // hop being checked; the first refusal stops the transfer with no status or body.
    for (const std::string &hop : hops) {
        the_handle.hop = hop;
        if (!the_handle.prereq) continue;
        fake_curl.prerequests.push_back(hop);
        if (the_handle.prereq(the_handle.prereq_user, (char *)"127.0.0.1", (char *)"127.0.0.1", 443, 50000) !=
            CURL_PREREQFUNC_OK) {
            if (the_handle.error_buffer) strcpy(the_handle.error_buffer, "operation aborted by pre-request callback");
            return CURLE_ABORTED_BY_CALLBACK;
        }
    }
    // The error text is copied whether or not perform_result is a failure; snprintf keeps it
    // within CURL_ERROR_SIZE.
    if (the_handle.error_buffer && !response.error_text.empty()) {
        snprintf(the_handle.error_buffer, CURL_ERROR_SIZE, "%s", response.error_text.c_str());
    }
    // A failure without a cut ends here with no status or body; with deliver set, the bytes go out
    // first and the failure is returned at the end.
    if (response.perform_result != CURLE_OK && response.deliver < 0) return response.perform_result;

    std::string body = response.body;
    the_handle.status = response.status;
    the_handle.etag = response.etag;
    // With no If-Range, or one equal to the response's ETag, the range applies; otherwise the
    // whole body is sent with the plain status.
    bool same_version = the_handle.if_range.empty() || the_handle.if_range == response.etag;
    // Only a 200 response is cut by a range; std::stoll reads the leading number of a range such
    // as "4-", giving start 4.
    if (!the_handle.range.empty() && response.honour_range && response.status == 200 && same_version) {
        s64 start = std::stoll(the_handle.range);
        if (start >= (s64)body.size()) {
            the_handle.status = 416;
            body.clear();
        } else {
            the_handle.status = 206;
            body = body.substr((size_t)start);
            // Example: a 10-byte body with range "4-" gives 206, 6 bytes and "bytes 4-9/10"; with
            // misplaced_range 2 the header says "bytes 6-9/10". A start of 10 or more gives 416
            // and an empty body.
            the_handle.content_range = "bytes " + std::to_string(start + response.misplaced_range) + "-" + std::to_string(start + body.size() - 1) +
                                       "/" + std::to_string(response.body.size());
        }
    }
    // The length is taken after the range cut but before the deliver cut, so a body of 10 with
    // deliver 3 announces 10 and writes 3.
    the_handle.length = response.announce_length ? (curl_off_t)body.size() : -1;
    // The size limit is checked only against the announced length; with announce_length false the
    // length is -1 and never exceeds it.
    if (the_handle.max_size >= 0 && the_handle.length > the_handle.max_size) return CURLE_FILESIZE_EXCEEDED;
    if (response.deliver >= 0) body = body.substr(0, (size_t)response.deliver);
    // Two chunks, as a real transfer would usually deliver them.
    size_t half = body.size() / 2;
    // Each chunk must be taken whole, or the transfer ends with CURLE_WRITE_ERROR; a 5-byte body
    // is written as 2 then 3, a 1-byte body as one chunk of 1, an empty body not at all.
    if (half && the_handle.write(body.data(), 1, half, the_handle.user) != half) return CURLE_WRITE_ERROR;
    size_t rest = body.size() - half;
    if (rest && the_handle.write(body.data() + half, 1, rest, the_handle.user) != rest) return CURLE_WRITE_ERROR;
    // Reached with CURLE_OK or with a failure that follows a cut delivery.
    return response.perform_result;
}

CURLM *fake_multi_init() {
    // Only one multi handle exists; each init empties its added and done lists.
    the_multi = Fake_Multi();
    return (CURLM *)&the_multi;
}
CURLMcode fake_multi_cleanup(CURLM *) { return CURLM_OK; }
CURLMcode fake_multi_add_handle(CURLM *, CURL *handle) {
    the_multi.added.push_back(handle);
    return CURLM_OK;
}
CURLMcode fake_multi_remove_handle(CURLM *, CURL *handle) {
    // std::erase removes every copy of the handle from the list.
    std::erase(the_multi.added, handle);
    return CURLM_OK;
}
// Every transfer added runs to its end at the first perform: those are the requests that
// went out together.
CURLMcode fake_multi_perform(CURLM *, int *running) {
    std::vector<std::string> together;
    for (CURL *handle : the_multi.added) {
        together.push_back(((Fake_Handle *)handle)->url);
        CURLMsg message = {};
        message.msg = CURLMSG_DONE;
        message.easy_handle = handle;
        // Handles run one after another, in the order added, each to its end; its result rides in
        // the done message.
        message.data.result = fake_easy_perform(handle);
        the_multi.done.push_back(message);
    }
    // Only performs that ran something add an entry to round_trips.
    if (!together.empty()) fake_curl.round_trips.push_back(together);
    the_multi.added.clear();  // ended: a second perform has nothing left to run
    *running = 0;
    return CURLM_OK;
}
// Returns at once: there is never anything to wait for, as perform ends every transfer.
CURLMcode fake_multi_poll(CURLM *, curl_waitfd *, unsigned int, int, int *) { return CURLM_OK; }
CURLMsg *fake_multi_info_read(CURLM *, int *left) {
    // Once every message is read, the list is emptied and read reset, so the next perform's
    // messages start from index 0.
    if (the_multi.read == the_multi.done.size()) {
        the_multi.done.clear();
        the_multi.read = 0;
        *left = 0;
        return nullptr;
    }
    *left = (int)(the_multi.done.size() - the_multi.read - 1);
    return &the_multi.done[the_multi.read++];
}

}  // namespace

const curl_tlssessioninfo fake_tls_session = {CURLSSLBACKEND_SCHANNEL, nullptr};

static const char *fake_easy_strerror(CURLcode) { return "libcurl's text of the code"; }

// Only the listed infos are filled; any other is answered CURLE_OK with its output left untouched.
// The URL pointer stays valid until hop next changes.
static CURLcode fake_easy_getinfo_status(CURL *curl_handle, CURLINFO info, ...) {
    Fake_Handle &the_handle = *(Fake_Handle *)curl_handle;
    va_list args;
    va_start(args, info);
    if (info == CURLINFO_RESPONSE_CODE) *va_arg(args, long *) = the_handle.status;
    if (info == CURLINFO_CONTENT_LENGTH_DOWNLOAD_T) *va_arg(args, curl_off_t *) = the_handle.length;
    if (info == CURLINFO_EFFECTIVE_URL) *va_arg(args, const char **) = the_handle.hop.c_str();
    // A session the OS table's certificate check receives as it is (the fake's own handle).
    if (info == CURLINFO_TLS_SSL_PTR) *va_arg(args, const void **) = &fake_tls_session;
    va_end(args);
    return CURLE_OK;
}

// The index, origin and request arguments are ignored; ETag is found only once a response set one,
// Content-Range only after a range was honoured.
static CURLHcode fake_easy_header(CURL *curl_handle, const char *name, size_t, unsigned int, int, curl_header **out) {
    Fake_Handle &the_handle = *(Fake_Handle *)curl_handle;
    if (std::string(name) == "ETag" && !the_handle.etag.empty()) {
        the_handle.header.name = (char *)"ETag";
        the_handle.header.value = the_handle.etag.data();
        *out = &the_handle.header;
        return CURLHE_OK;
    }
    if (std::string(name) != "Content-Range" || the_handle.content_range.empty()) return CURLHE_MISSING;
    the_handle.header.name = (char *)"Content-Range";
    the_handle.header.value = the_handle.content_range.data();
    *out = &the_handle.header;
    return CURLHE_OK;
}

// Header lists as libcurl keeps them: the nodes and their copies of the lines.
static curl_slist *fake_slist_append(curl_slist *list, const char *line) {
    // The line is copied with strdup, so the caller's text may go at once; free_all releases the
    // copy with free and the node with delete, matching how each was made.
    curl_slist *node = new curl_slist{strdup(line), nullptr};
    // A null list starts a new one; otherwise the node goes at the end and the head is returned
    // unchanged.
    if (!list) return node;
    curl_slist *last = list;
    while (last->next) last = last->next;
    last->next = node;
    return list;
}

static void fake_slist_free_all(curl_slist *list) {
    while (list) {
        curl_slist *next = list->next;
        free(list->data);
        delete list;
        list = next;
    }
}

void *fake_curl_find_procedure(void *, const char *name) {
    struct Entry {
        const char *name;
        void *procedure;
    };
    const Entry used[] = {
        {"curl_global_init", (void *)&fake_global_init},
        {"curl_global_cleanup", (void *)&fake_global_cleanup},
        {"curl_easy_init", (void *)&fake_easy_init},
        {"curl_easy_setopt", (void *)&fake_easy_setopt},
        {"curl_easy_perform", (void *)&fake_easy_perform},
        {"curl_easy_getinfo", (void *)&fake_easy_getinfo_status},
        {"curl_easy_cleanup", (void *)&fake_easy_cleanup},
        {"curl_easy_reset", (void *)&fake_easy_reset},
        {"curl_easy_header", (void *)&fake_easy_header},
        {"curl_easy_strerror", (void *)&fake_easy_strerror},
        {"curl_slist_append", (void *)&fake_slist_append},
        {"curl_slist_free_all", (void *)&fake_slist_free_all},
        {"curl_multi_init", (void *)&fake_multi_init},
        {"curl_multi_cleanup", (void *)&fake_multi_cleanup},
        {"curl_multi_add_handle", (void *)&fake_multi_add_handle},
        {"curl_multi_remove_handle", (void *)&fake_multi_remove_handle},
        {"curl_multi_perform", (void *)&fake_multi_perform},
        {"curl_multi_poll", (void *)&fake_multi_poll},
        {"curl_multi_info_read", (void *)&fake_multi_info_read},
    };
    // Each lookup of the missing name uses up one count, so with a count of 2 the third lookup
    // finds it again.
    if (fake_curl.missing_procedure_loads > 0 && strcmp(name, fake_curl.missing_procedure.c_str()) == 0) {
        fake_curl.missing_procedure_loads--;
        return nullptr;
    }
    for (const Entry &entry : used) {
        if (strcmp(entry.name, name) == 0) return entry.procedure;
    }
    // Any other name gets the shared int's address, so the loader sees every name as present.
    return &procedure_stand_in;
}

// A non-null address that serves as the loaded library's handle.
void *fake_curl_library() { return &handles[0]; }

void install_fake_curl() {
    fake_curl = Fake_Curl();
    // Each test starts as a new process does: no handles kept, the build's sites in their
    // order, no site known to work.
    g_http = Http_State();
    g_transfer = Transfer_State();
    resolve_curl_procedures(nullptr, fake_curl_find_procedure);  // for tests that fetch without the start-up
}

// The first site's base URL joined by '/', the same key form the responses map and
// fake_easy_perform's site split use.
std::string url_of(const char *name) { return std::string(update_site_url().view()) + "/" + name; }

std::string url_at(const char *site, const char *name) { return std::string(site) + "/" + name; }
