// A stand-in for libcurl behind the fake loader: each URL answers with canned bodies,
// statuses or libcurl failures and honours Range requests unless told not to; the requests
// and the handles made are recorded.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "http.h"

struct Fake_Response {
    std::string body;
    long status = 200;
    CURLcode perform_result = CURLE_OK;  // after the bytes delivered
    s64 deliver = -1;                    // bytes of the body delivered (all when -1): a cut
    bool honour_range = true;            // answer a Range request with 206 and the rest
    bool announce_length = true;         // send a Content-Length
    s64 misplaced_range = 0;             // a 206 says it starts this far from where it does
    // The file's ETag; a range asked for with another If-Range is answered with all of it.
    std::string etag;
    // The URLs a redirect took the request to before it came to this answer (none: it was
    // asked for at its own URL). The prerequest callback sees the first URL, then each of these.
    std::vector<std::string> redirects;
    // libcurl's words for perform_result, in the error buffer.
    std::string error_text;
};

struct Fake_Curl {
    std::map<std::string, Fake_Response> responses;  // by URL; others are refused
    // Answers in turn before the lasting one of `responses` (e.g. a 503, then the file).
    std::map<std::string, std::vector<Fake_Response>> first_responses;
    std::vector<std::string> requested_urls;
    std::vector<std::string> ranges;  // the Range of each request ("" without)
    std::vector<std::string> if_ranges;  // the If-Range of each request ("" without)
    s32 easy_inits = 0;     // handles made...
    s32 easy_cleanups = 0;  // ...and cleaned up
    std::vector<CURLoption> options;  // set on the handle, in order, since the last reset
    CURLoption failing_option = (CURLoption)0;  // setting this one fails...
    CURLcode option_failure = CURLE_OK;         // ...with this code
    // Requests that went out together (in one perform of the multi handle), in turn.
    std::vector<std::vector<std::string>> round_trips;
    // Base URLs of sites that refuse connections, and of sites that never answer.
    std::set<std::string> refusing_sites;
    std::set<std::string> silent_sites;
    std::vector<long> connect_timeouts;  // of each transfer, in seconds
    // Every URL the prerequest callback was called for (each hop of each request).
    std::vector<std::string> prerequests;
    std::string missing_procedure;    // a name the loaded library lacks...
    s32 missing_procedure_loads = 0;  // ...for this many loads
};

extern Fake_Curl fake_curl;
// What CURLINFO_TLS_SSL_PTR hands out.
extern const curl_tlssessioninfo fake_tls_session;

// Empties the record and points the HTTP module's procedures at the fakes, as a new process
// with the library just loaded would have them.
void install_fake_curl();

// What the fake loader hands out: the library, and its procedures by name.
void *fake_curl_library();
void *fake_curl_find_procedure(void *library, const char *name);

// The URL of a file on the first site, and on the site `site` (a base URL).
std::string url_of(const char *name);
std::string url_at(const char *site, const char *name);
