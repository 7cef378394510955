// libcurl's start-up step: the procedure table and its names, and the loading of the
// library that travels inside the program; the names of its result codes. A library file left broken on
// disk (cut short by a full disk or a kill, an old version, an empty file) is written again
// from the embedded bytes once before the run gives up.
#include "curl_library.h"

#include "assertions.h"
#include "embedded_files.h"
#include "error_box.h"
#include "log.h"
#include "os.h"
#include "temporary_storage.h"
#include "place.h"
#include "updater_os.h"

// The one procedure table that every libcurl call goes through, as curl.curl_easy_init and the
// like. load_http_library fills it through resolve_curl_procedures, and it must be filled before
// any transfer runs.
Curl_Procedures curl;

// Entry i names the procedure for the i-th member of Curl_Procedures, so the two lists must keep
// the same order. A name out of place would put a pointer of one procedure's type into another's
// member. With the count at 86, the last name, curl_maprintf, has index 85.
const char *const CURL_PROCEDURE_NAMES[CURL_PROCEDURE_COUNT] = {
    "curl_strequal",
    "curl_strnequal",
    "curl_mime_init",
    "curl_mime_free",
    "curl_mime_addpart",
    "curl_mime_name",
    "curl_mime_filename",
    "curl_mime_type",
    "curl_mime_encoder",
    "curl_mime_data",
    "curl_mime_filedata",
    "curl_mime_data_cb",
    "curl_mime_subparts",
    "curl_mime_headers",
    "curl_formadd",
    "curl_formget",
    "curl_formfree",
    "curl_getenv",
    "curl_version",
    "curl_easy_escape",
    "curl_escape",
    "curl_easy_unescape",
    "curl_unescape",
    "curl_free",
    "curl_global_init",
    "curl_global_init_mem",
    "curl_global_cleanup",
    "curl_global_sslset",
    "curl_slist_append",
    "curl_slist_free_all",
    "curl_getdate",
    "curl_share_init",
    "curl_share_setopt",
    "curl_share_cleanup",
    "curl_version_info",
    "curl_easy_strerror",
    "curl_share_strerror",
    "curl_easy_pause",
    "curl_easy_init",
    "curl_easy_setopt",
    "curl_easy_perform",
    "curl_easy_cleanup",
    "curl_easy_getinfo",
    "curl_easy_duphandle",
    "curl_easy_reset",
    "curl_easy_recv",
    "curl_easy_send",
    "curl_easy_upkeep",
    "curl_multi_init",
    "curl_multi_add_handle",
    "curl_multi_remove_handle",
    "curl_multi_fdset",
    "curl_multi_wait",
    "curl_multi_poll",
    "curl_multi_wakeup",
    "curl_multi_perform",
    "curl_multi_cleanup",
    "curl_multi_info_read",
    "curl_multi_strerror",
    "curl_multi_socket",
    "curl_multi_socket_action",
    "curl_multi_socket_all",
    "curl_multi_timeout",
    "curl_multi_setopt",
    "curl_multi_assign",
    "curl_pushheader_bynum",
    "curl_pushheader_byname",
    "curl_url",
    "curl_url_cleanup",
    "curl_url_dup",
    "curl_url_get",
    "curl_url_set",
    "curl_url_strerror",
    "curl_easy_option_by_name",
    "curl_easy_option_by_id",
    "curl_easy_option_next",
    "curl_easy_header",
    "curl_easy_nextheader",
    "curl_ws_recv",
    "curl_ws_send",
    "curl_ws_meta",
    "curl_mprintf",
    "curl_mfprintf",
    "curl_msprintf",
    "curl_msnprintf",
    "curl_maprintf",
};

// The struct is walked as a flat array of void pointers, which the header's static_assert allows
// by holding the struct to exactly CURL_PROCEDURE_COUNT pointers. For example, a library without
// curl_ws_recv (index 78) fills slots 0 to 77, leaves slot 78 null and returns 78. Slots after the
// missing one keep whatever they held before.
s64 resolve_curl_procedures(void *library, Find_Procedure find) {
    // Every slot of the table is one procedure pointer, in the order of the names.
    void **slots = (void **)&curl;
    for (s64 i = 0; i < CURL_PROCEDURE_COUNT; i++) {
        slots[i] = find(library, CURL_PROCEDURE_NAMES[i]);
        // The first missing name stops the walk, so only one missing procedure is ever reported,
        // even when several are absent.
        if (!slots[i]) return i;
    }
    return -1;
}

// The library's bytes written the safe way: a temporary file, flushed, renamed over the name.
static bool write_library(String name, String bytes) {
    // replace_file_whole reports which step failed and the OS code; both go into the log line
    // before false is returned. Whether a failure ends the run is left to the caller.
    File_Step replaced = replace_file_whole(name, bytes);
    if (!replaced.success) {
        log_error("Could not write % (%): code %, %", name, replaced.failed_step, replaced.error_code,
                  os_error_text(replaced.error_code));
    }
    return replaced.success;
}

// The result of one load attempt. When library is null, missing stays -1 because no lookup ran, so
// callers must test library before missing.
struct Library_Try {
    void *library = nullptr;
    String error;      // why the load failed, as the loader says it
    s64 missing = -1;  // index of the first procedure the library lacks
};

static Library_Try try_load(String name) {
    Library_Try result;
    Library_Load loaded = g_updater_os.load_library(name);
    result.library = loaded.library;
    result.error = loaded.error;
    // The names are looked up only in a library that actually loaded. Here missing of -1 means all
    // 86 were found.
    if (result.library) result.missing = resolve_curl_procedures(result.library, g_updater_os.find_procedure);
    return result;
}

// The library this program carries, straight from the table (load_file would hand back the
// file on disk when there is one).
static String embedded_library() {
    // The Libcurl entry's offset and count cut the library's bytes out of the one block of
    // embedded data, so no file on disk is read.
    Embedded_File_Entry entry = embedded_files().table[Libcurl];
    return String((const char *)embedded_files().block + entry.offset, entry.count);
}

// Whether the file is byte for byte the library this program carries: a stale library of
// an older updater, or one somebody put in the folder, is never loaded.
static bool is_embedded_copy(String name, String embedded) {
    // The sizes are compared first, so memcmp only runs over two ranges of the same length. A file
    // that cannot be mapped counts as not the same, and unmap_file is called on both paths.
    File_Mapping file = g_updater_os.map_file(name);
    bool same = file.success && file.data.count == embedded.count &&
                memcmp(file.data.data, embedded.data, (size_t)embedded.count) == 0;
    g_updater_os.unmap_file(&file);
    return same;
}

// There are three starting cases: no file (it is written from the embedded bytes), a file that
// differs (it is written again), and an exact copy (it is kept). A load that then fails is
// followed by at most one more write and load, and only when nothing was written earlier in this
// run.
void load_http_library() {
    String name = get_file_path(Libcurl);
    String embedded = embedded_library();
    bool written = false;
    // An absent library is the usual case at a first start in a fresh folder.
    if (!g_updater_os.path_exists(name)) {
        // No such file: load_file hands out the embedded bytes (and says so).
        written = write_library(name, load_file(Libcurl).data);
        // A failed write here only shows the error. The load below then fails and, since written
        // is false, gets one more write before the run gives up.
        if (!written) display_error_with_os("Failed to write % as file.", name);
    } else if (!is_embedded_copy(name, embedded)) {
        log_error("% is not the library this program carries; writing it again from the embedded copy", name);
        written = write_library(name, embedded);
        // A differing file that cannot be replaced ends the run rather than being loaded.
        if (!written) {
            // Never loaded instead: it could be anybody's.
            display_error_with_os("Failed to load %. Error is %", name,
                                  "it is not the library this program carries, and it could not be written again");
            assert_fatal(false, "Failed to load lib curl dll.");
        }
    }

    Library_Try loaded = try_load(name);
    // When this run has already written the file, writing the same bytes again would fail the same
    // way, so the retry is skipped and the failure is reported below.
    if ((!loaded.library || loaded.missing >= 0) && !written) {
        if (!loaded.library) {
            log_error("% could not be loaded (%); writing it again from the embedded copy", name, loaded.error);
        } else {
            log_error("% has no procedure %; writing it again from the embedded copy", name,
                      CURL_PROCEDURE_NAMES[loaded.missing]);
            // NOTE: Windows keeps a loaded library's file locked; it must be let go before
            // the rename can replace it.
            g_updater_os.unload_library(loaded.library);
        }
        // If this second write fails, loaded keeps the first attempt's result, so the checks below
        // report that earlier failure.
        if (write_library(name, embedded)) loaded = try_load(name);
    }

    // Without the library no update can run, so the error box is shown and the run stops here.
    if (!loaded.library) {
        display_error_with_os("Failed to load %. Error is %", name, loaded.error);
        assert_fatal(false, "Failed to load lib curl dll.");
    }
    // The missing procedure's name is logged before the assertion, so the log says which name the
    // loaded library lacks.
    if (loaded.missing >= 0) log_error("% has no procedure %", name, CURL_PROCEDURE_NAMES[loaded.missing]);
    assert_fatal(loaded.missing < 0);
}

// --- result codes ---

String curl_code_name(CURLcode code) {
    // For known codes the name is a string literal, without the CURLE_ prefix. For example,
    // CURLE_COULDNT_RESOLVE_HOST gives "COULDNT_RESOLVE_HOST".
    switch (code) {
    case CURLE_OK: return "OK";
    case CURLE_UNSUPPORTED_PROTOCOL: return "UNSUPPORTED_PROTOCOL";
    case CURLE_FAILED_INIT: return "FAILED_INIT";
    case CURLE_URL_MALFORMAT: return "URL_MALFORMAT";
    case CURLE_NOT_BUILT_IN: return "NOT_BUILT_IN";
    case CURLE_COULDNT_RESOLVE_PROXY: return "COULDNT_RESOLVE_PROXY";
    case CURLE_COULDNT_RESOLVE_HOST: return "COULDNT_RESOLVE_HOST";
    case CURLE_COULDNT_CONNECT: return "COULDNT_CONNECT";
    case CURLE_WEIRD_SERVER_REPLY: return "WEIRD_SERVER_REPLY";
    case CURLE_REMOTE_ACCESS_DENIED: return "REMOTE_ACCESS_DENIED";
    case CURLE_FTP_ACCEPT_FAILED: return "FTP_ACCEPT_FAILED";
    case CURLE_FTP_WEIRD_PASS_REPLY: return "FTP_WEIRD_PASS_REPLY";
    case CURLE_FTP_ACCEPT_TIMEOUT: return "FTP_ACCEPT_TIMEOUT";
    case CURLE_FTP_WEIRD_PASV_REPLY: return "FTP_WEIRD_PASV_REPLY";
    case CURLE_FTP_WEIRD_227_FORMAT: return "FTP_WEIRD_227_FORMAT";
    case CURLE_FTP_CANT_GET_HOST: return "FTP_CANT_GET_HOST";
    case CURLE_HTTP2: return "HTTP2";
    case CURLE_FTP_COULDNT_SET_TYPE: return "FTP_COULDNT_SET_TYPE";
    case CURLE_PARTIAL_FILE: return "PARTIAL_FILE";
    case CURLE_FTP_COULDNT_RETR_FILE: return "FTP_COULDNT_RETR_FILE";
    case CURLE_OBSOLETE20: return "OBSOLETE20";
    case CURLE_QUOTE_ERROR: return "QUOTE_ERROR";
    case CURLE_HTTP_RETURNED_ERROR: return "HTTP_RETURNED_ERROR";
    case CURLE_WRITE_ERROR: return "WRITE_ERROR";
    case CURLE_OBSOLETE24: return "OBSOLETE24";
    case CURLE_UPLOAD_FAILED: return "UPLOAD_FAILED";
    case CURLE_READ_ERROR: return "READ_ERROR";
    case CURLE_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
    case CURLE_OPERATION_TIMEDOUT: return "OPERATION_TIMEDOUT";
    case CURLE_OBSOLETE29: return "OBSOLETE29";
    case CURLE_FTP_PORT_FAILED: return "FTP_PORT_FAILED";
    case CURLE_FTP_COULDNT_USE_REST: return "FTP_COULDNT_USE_REST";
    case CURLE_OBSOLETE32: return "OBSOLETE32";
    case CURLE_RANGE_ERROR: return "RANGE_ERROR";
    case CURLE_HTTP_POST_ERROR: return "HTTP_POST_ERROR";
    case CURLE_SSL_CONNECT_ERROR: return "SSL_CONNECT_ERROR";
    case CURLE_BAD_DOWNLOAD_RESUME: return "BAD_DOWNLOAD_RESUME";
    case CURLE_FILE_COULDNT_READ_FILE: return "FILE_COULDNT_READ_FILE";
    case CURLE_LDAP_CANNOT_BIND: return "LDAP_CANNOT_BIND";
    case CURLE_LDAP_SEARCH_FAILED: return "LDAP_SEARCH_FAILED";
    case CURLE_OBSOLETE40: return "OBSOLETE40";
    case CURLE_FUNCTION_NOT_FOUND: return "FUNCTION_NOT_FOUND";
    case CURLE_ABORTED_BY_CALLBACK: return "ABORTED_BY_CALLBACK";
    case CURLE_BAD_FUNCTION_ARGUMENT: return "BAD_FUNCTION_ARGUMENT";
    case CURLE_OBSOLETE44: return "OBSOLETE44";
    case CURLE_INTERFACE_FAILED: return "INTERFACE_FAILED";
    case CURLE_OBSOLETE46: return "OBSOLETE46";
    case CURLE_TOO_MANY_REDIRECTS: return "TOO_MANY_REDIRECTS";
    case CURLE_UNKNOWN_OPTION: return "UNKNOWN_OPTION";
    case CURLE_SETOPT_OPTION_SYNTAX: return "SETOPT_OPTION_SYNTAX";
    case CURLE_OBSOLETE50: return "OBSOLETE50";
    case CURLE_OBSOLETE51: return "OBSOLETE51";
    case CURLE_GOT_NOTHING: return "GOT_NOTHING";
    case CURLE_SSL_ENGINE_NOTFOUND: return "SSL_ENGINE_NOTFOUND";
    case CURLE_SSL_ENGINE_SETFAILED: return "SSL_ENGINE_SETFAILED";
    case CURLE_SEND_ERROR: return "SEND_ERROR";
    case CURLE_RECV_ERROR: return "RECV_ERROR";
    case CURLE_OBSOLETE57: return "OBSOLETE57";
    case CURLE_SSL_CERTPROBLEM: return "SSL_CERTPROBLEM";
    case CURLE_SSL_CIPHER: return "SSL_CIPHER";
    case CURLE_PEER_FAILED_VERIFICATION: return "PEER_FAILED_VERIFICATION";
    case CURLE_BAD_CONTENT_ENCODING: return "BAD_CONTENT_ENCODING";
    case CURLE_OBSOLETE62: return "OBSOLETE62";
    case CURLE_FILESIZE_EXCEEDED: return "FILESIZE_EXCEEDED";
    case CURLE_USE_SSL_FAILED: return "USE_SSL_FAILED";
    case CURLE_SEND_FAIL_REWIND: return "SEND_FAIL_REWIND";
    case CURLE_SSL_ENGINE_INITFAILED: return "SSL_ENGINE_INITFAILED";
    case CURLE_LOGIN_DENIED: return "LOGIN_DENIED";
    case CURLE_TFTP_NOTFOUND: return "TFTP_NOTFOUND";
    case CURLE_TFTP_PERM: return "TFTP_PERM";
    case CURLE_REMOTE_DISK_FULL: return "REMOTE_DISK_FULL";
    case CURLE_TFTP_ILLEGAL: return "TFTP_ILLEGAL";
    case CURLE_TFTP_UNKNOWNID: return "TFTP_UNKNOWNID";
    case CURLE_REMOTE_FILE_EXISTS: return "REMOTE_FILE_EXISTS";
    case CURLE_TFTP_NOSUCHUSER: return "TFTP_NOSUCHUSER";
    case CURLE_OBSOLETE75: return "OBSOLETE75";
    case CURLE_OBSOLETE76: return "OBSOLETE76";
    case CURLE_SSL_CACERT_BADFILE: return "SSL_CACERT_BADFILE";
    case CURLE_REMOTE_FILE_NOT_FOUND: return "REMOTE_FILE_NOT_FOUND";
    case CURLE_SSH: return "SSH";
    case CURLE_SSL_SHUTDOWN_FAILED: return "SSL_SHUTDOWN_FAILED";
    case CURLE_AGAIN: return "AGAIN";
    case CURLE_SSL_CRL_BADFILE: return "SSL_CRL_BADFILE";
    case CURLE_SSL_ISSUER_ERROR: return "SSL_ISSUER_ERROR";
    case CURLE_FTP_PRET_FAILED: return "FTP_PRET_FAILED";
    case CURLE_RTSP_CSEQ_ERROR: return "RTSP_CSEQ_ERROR";
    case CURLE_RTSP_SESSION_ERROR: return "RTSP_SESSION_ERROR";
    case CURLE_FTP_BAD_FILE_LIST: return "FTP_BAD_FILE_LIST";
    case CURLE_CHUNK_FAILED: return "CHUNK_FAILED";
    case CURLE_NO_CONNECTION_AVAILABLE: return "NO_CONNECTION_AVAILABLE";
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return "SSL_PINNEDPUBKEYNOTMATCH";
    case CURLE_SSL_INVALIDCERTSTATUS: return "SSL_INVALIDCERTSTATUS";
    case CURLE_HTTP2_STREAM: return "HTTP2_STREAM";
    case CURLE_RECURSIVE_API_CALL: return "RECURSIVE_API_CALL";
    case CURLE_AUTH_ERROR: return "AUTH_ERROR";
    case CURLE_HTTP3: return "HTTP3";
    case CURLE_QUIC_CONNECT_ERROR: return "QUIC_CONNECT_ERROR";
    case CURLE_PROXY: return "PROXY";
    case CURLE_SSL_CLIENTCERT: return "SSL_CLIENTCERT";
    case CURLE_UNRECOVERABLE_POLL: return "UNRECOVERABLE_POLL";
    // Codes not listed in this switch, such as ones from a newer libcurl, come back as their
    // number made by tprint. For example, 250 gives "250".
    default: return tprint("%", (s64)code);
    }
}

// The caller defaults to the place ensure_curl is called from, so the printed line points at the
// failing libcurl call, not at this function. The line goes through print rather than log_error,
// and a CURLE_OK code prints nothing.
bool ensure_curl(CURLcode code, std::source_location caller) {
    if (code == CURLE_OK) return true;
    print("CURL failed with code % at caller %\n", curl_code_name(code), temp_location_text(caller));
    return false;
}
