// libcurl as the update run uses it: the table of its procedures (the library travels inside
// the program and is loaded at run time, never linked), its loading, and the names and
// checks of its result codes.
#pragma once

#include <source_location>

// Only the declarations are used, for the procedures' types.
#define CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_TYPECHECK  // its checks are macros named like the procedures
#include <curl/curl.h>
#include <curl/mprintf.h>

#include "types.h"

// The libcurl procedures, in the order they are looked up by name. Filled once at start-up
// and read-only afterwards.
struct Curl_Procedures {
    decltype(&::curl_strequal) curl_strequal;
    decltype(&::curl_strnequal) curl_strnequal;
    decltype(&::curl_mime_init) curl_mime_init;
    decltype(&::curl_mime_free) curl_mime_free;
    decltype(&::curl_mime_addpart) curl_mime_addpart;
    decltype(&::curl_mime_name) curl_mime_name;
    decltype(&::curl_mime_filename) curl_mime_filename;
    decltype(&::curl_mime_type) curl_mime_type;
    decltype(&::curl_mime_encoder) curl_mime_encoder;
    decltype(&::curl_mime_data) curl_mime_data;
    decltype(&::curl_mime_filedata) curl_mime_filedata;
    decltype(&::curl_mime_data_cb) curl_mime_data_cb;
    decltype(&::curl_mime_subparts) curl_mime_subparts;
    decltype(&::curl_mime_headers) curl_mime_headers;
    decltype(&::curl_formadd) curl_formadd;
    decltype(&::curl_formget) curl_formget;
    decltype(&::curl_formfree) curl_formfree;
    decltype(&::curl_getenv) curl_getenv;
    decltype(&::curl_version) curl_version;
    decltype(&::curl_easy_escape) curl_easy_escape;
    decltype(&::curl_escape) curl_escape;
    decltype(&::curl_easy_unescape) curl_easy_unescape;
    decltype(&::curl_unescape) curl_unescape;
    decltype(&::curl_free) curl_free;
    decltype(&::curl_global_init) curl_global_init;
    decltype(&::curl_global_init_mem) curl_global_init_mem;
    decltype(&::curl_global_cleanup) curl_global_cleanup;
    decltype(&::curl_global_sslset) curl_global_sslset;
    decltype(&::curl_slist_append) curl_slist_append;
    decltype(&::curl_slist_free_all) curl_slist_free_all;
    decltype(&::curl_getdate) curl_getdate;
    decltype(&::curl_share_init) curl_share_init;
    decltype(&::curl_share_setopt) curl_share_setopt;
    decltype(&::curl_share_cleanup) curl_share_cleanup;
    decltype(&::curl_version_info) curl_version_info;
    decltype(&::curl_easy_strerror) curl_easy_strerror;
    decltype(&::curl_share_strerror) curl_share_strerror;
    decltype(&::curl_easy_pause) curl_easy_pause;
    decltype(&::curl_easy_init) curl_easy_init;
    decltype(&::curl_easy_setopt) curl_easy_setopt;
    decltype(&::curl_easy_perform) curl_easy_perform;
    decltype(&::curl_easy_cleanup) curl_easy_cleanup;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo;
    decltype(&::curl_easy_duphandle) curl_easy_duphandle;
    decltype(&::curl_easy_reset) curl_easy_reset;
    decltype(&::curl_easy_recv) curl_easy_recv;
    decltype(&::curl_easy_send) curl_easy_send;
    decltype(&::curl_easy_upkeep) curl_easy_upkeep;
    decltype(&::curl_multi_init) curl_multi_init;
    decltype(&::curl_multi_add_handle) curl_multi_add_handle;
    decltype(&::curl_multi_remove_handle) curl_multi_remove_handle;
    decltype(&::curl_multi_fdset) curl_multi_fdset;
    decltype(&::curl_multi_wait) curl_multi_wait;
    decltype(&::curl_multi_poll) curl_multi_poll;
    decltype(&::curl_multi_wakeup) curl_multi_wakeup;
    decltype(&::curl_multi_perform) curl_multi_perform;
    decltype(&::curl_multi_cleanup) curl_multi_cleanup;
    decltype(&::curl_multi_info_read) curl_multi_info_read;
    decltype(&::curl_multi_strerror) curl_multi_strerror;
    decltype(&::curl_multi_socket) curl_multi_socket;
    decltype(&::curl_multi_socket_action) curl_multi_socket_action;
    decltype(&::curl_multi_socket_all) curl_multi_socket_all;
    decltype(&::curl_multi_timeout) curl_multi_timeout;
    decltype(&::curl_multi_setopt) curl_multi_setopt;
    decltype(&::curl_multi_assign) curl_multi_assign;
    decltype(&::curl_pushheader_bynum) curl_pushheader_bynum;
    decltype(&::curl_pushheader_byname) curl_pushheader_byname;
    decltype(&::curl_url) curl_url;
    decltype(&::curl_url_cleanup) curl_url_cleanup;
    decltype(&::curl_url_dup) curl_url_dup;
    decltype(&::curl_url_get) curl_url_get;
    decltype(&::curl_url_set) curl_url_set;
    decltype(&::curl_url_strerror) curl_url_strerror;
    decltype(&::curl_easy_option_by_name) curl_easy_option_by_name;
    decltype(&::curl_easy_option_by_id) curl_easy_option_by_id;
    decltype(&::curl_easy_option_next) curl_easy_option_next;
    decltype(&::curl_easy_header) curl_easy_header;
    decltype(&::curl_easy_nextheader) curl_easy_nextheader;
    decltype(&::curl_ws_recv) curl_ws_recv;
    decltype(&::curl_ws_send) curl_ws_send;
    decltype(&::curl_ws_meta) curl_ws_meta;
    decltype(&::curl_mprintf) curl_mprintf;
    decltype(&::curl_mfprintf) curl_mfprintf;
    decltype(&::curl_msprintf) curl_msprintf;
    decltype(&::curl_msnprintf) curl_msnprintf;
    decltype(&::curl_maprintf) curl_maprintf;
};

constexpr s64 CURL_PROCEDURE_COUNT = 86;
static_assert(sizeof(Curl_Procedures) == CURL_PROCEDURE_COUNT * sizeof(void *));
extern const char *const CURL_PROCEDURE_NAMES[CURL_PROCEDURE_COUNT];

extern Curl_Procedures curl;

// Writes the HTTP library beside the program when missing, loads it and fills the
// procedure table. Does not return when the library cannot be used.
void load_http_library();

using Find_Procedure = void *(*)(void *library, const char *name);
// Looks the names up in table order into `curl`; stops at the first one the library does
// not have and returns its index, or -1 when all were found.
s64 resolve_curl_procedures(void *library, Find_Procedure find);

// The libcurl name of a result code without its CURLE_ prefix ("COULDNT_CONNECT"); the
// number as text for codes this build does not know.
String curl_code_name(CURLcode code);

// False (and one printed line naming the code and the failing step) unless code is CURLE_OK.
bool ensure_curl(CURLcode code, std::source_location caller = std::source_location::current());
