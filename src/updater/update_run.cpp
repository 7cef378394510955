// The main thread's update run: the decision between starting the game at once and
// updating the release's files first.
#include "update_run.h"

#include "assertions.h"
#include "embedded_files.h"
#include "error_box.h"
#include "log.h"
#include "os.h"
#include "release_files.h"
#include "self_update.h"
#include "small_file.h"
#include "update_counters.h"
#include "updater_window.h"

constexpr const char *INSTANCE_LOCK_FILE = "korvane.lock";
// The game is started by its path in the program's folder, never looked up elsewhere.
#ifdef _WIN32
constexpr const char *FOLDER_PREFIX = ".\\";
#else
constexpr const char *FOLDER_PREFIX = "./";
#endif

static bool start_gui_thread() {
    if (start_updater_gui_thread({&download_bytes_total, &download_bytes_received, &updater_done})) return true;
    log_error("Could not start the progress window's thread; updating without it");
    return false;
}
bool (*start_progress_window)() = start_gui_thread;
Compiled_Release_Key (*update_release_key)() = compiled_release_key;

UpdaterClientVersions local_identity() {
    UpdaterClientVersions record = {};
    for (const Release_File &file : RELEASE_FILES) {
        Modtime_And_Size here = file_modtime_and_size(file.local_name);
        if (here.success) record.*file.entry = make_file_identity(here.write_time, here.size);
    }
    record.common_version = COMMON_VERSION;
    return record;
}

void start_client() {
    Process_Start started = g_updater_os.start_process(tprint("%%", FOLDER_PREFIX, CLIENT_FILE.local_name));
    if (!started.success) {
        display_error_with_os("Failed to start %. Error is %", CLIENT_FILE.local_name, started.error_code);
    }
    updater_done = true;
}

static void set_download_time(String name, const UpdaterClientVersions::File &server_file) {
    Ticks_Result ticks = to_filetime(file_write_time(server_file));
    File_Time_Set set = g_updater_os.set_file_write_time(name, ticks.ticks);
    if (set.opened) assert_debug(set.set, "GetLastError %", set.error_code);
}

Download_Outcome fetch_and_store(String site_name, String file_name, const UpdaterClientVersions::File &server_file,
                                 bool have_server_record, const File_Hash *expected_hash,
                                 const UpdaterClientVersions::File *patch_from) {
    Download_Target target;
    target.site_name = site_name;
    target.file_name = file_name;
    target.entry = have_server_record ? &server_file : nullptr;
    target.expected_hash = expected_hash;
    target.patch_from = patch_from;
    Download_Outcome outcome = download_file(target);
    if (outcome == DOWNLOAD_STORED && have_server_record) set_download_time(file_name, server_file);
    return outcome;
}

// --- the site's record ---

struct Site_Record {
    UpdaterClientVersions record = {};
    bool valid = false;    // 56 bytes arrived (and, with a release key, their signature verified)
    bool refused = false;  // a keyed build has no record it accepts: nothing is fetched or started
    Release_Binding binding;  // a keyed build's accepted record: the release's hashes
    bool bound = false;
};

// A version.data that does not carry the release key's signature: nothing is fetched or
// started, as when the site cannot be reached; the error line says what was wrong.
static void refuse_unsigned_site(String file, String reason) {
    log_error("% is refused: %", file, reason);
    display_error_with_os("The update site's files are not signed by the game's release key. The game was not "
                          "updated or started; please try again later.");
}

static Site_Record fetch_site_record(const Compiled_Release_Key &release) {
    // With a release key the signature comes first, so the record's check needs no second
    // transfer; the record's body is the receive buffer's until the next small fetch.
    Site_Record site;
    Signature_Fetch version_signature;
    if (release.present) version_signature = fetch_signature(VERSION_FILE);
    if (version_signature.last.refusal != SITE_NOT_REFUSED) {
        // Its certificate or a redirect was refused: so would every other file be.
        show_site_refusal(version_signature.last);
        site.refused = true;
        return site;
    }

    Http_Result version_fetch;
    String body = http_get(VERSION_FILE, &version_fetch);
    if (version_fetch.refusal != SITE_NOT_REFUSED) {
        site.refused = true;  // the box has named the host
        return site;
    }
    if (body.count == 0) display_error_with_os("Received 0 count version from server");
    if (release.present && body.count == 0) {
        // Without an accepted record a keyed build installs and starts nothing; the box
        // above (or the one for the site's status) has said why.
        site.refused = true;
        return site;
    }
    if (release.present) {
        u64 newest_accepted = read_newest_accepted_timestamp();
        Release_Check check = check_release_record(release, version_signature, body, newest_accepted);
        if (check.ok && body.count != (s64)sizeof(UpdaterClientVersions)) {
            check.ok = false;
            check.reason = tprint("it is % bytes instead of %", body.count, (s64)sizeof(UpdaterClientVersions));
        }
        if (!check.ok) {
            refuse_unsigned_site(VERSION_FILE, check.reason);
            site.refused = true;
            return site;
        }
        print("% is signed by the release key\n", VERSION_FILE);
        if (check.binding.timestamp > newest_accepted) write_newest_accepted_timestamp(check.binding.timestamp);
        site.binding = check.binding;
        site.bound = true;
    }
    if (body.count == (s64)sizeof(UpdaterClientVersions)) {
        memcpy(&site.record, body.data, sizeof(site.record));
        site.valid = true;
        print("Version on server is %\n", site.record);
    } else {
        print("Version is invalid for being % bytes instead of %\n", body.count, (s64)sizeof(UpdaterClientVersions));
    }
    return site;
}

// --- the update ---

static bool is_no_file(const UpdaterClientVersions::File &file) {
    const UpdaterClientVersions::File none = {};
    return memory_equals(&file, &none, sizeof(none));
}

// Fetches the release's files in turn and stops at the first one that is not stored; the
// game starts when its client is in place. Returns whether the run failed in a way the
// player has not been told of yet.
static bool update_release(const UpdaterClientVersions &ours, const Site_Record &site) {
    bool all_stored = true;
    bool told = false;
    bool client_stored = false;
    for (s64 i = 0; i < RELEASE_FILE_COUNT; i++) {
        const Release_File &file = RELEASE_FILES[i];
        const UpdaterClientVersions::File &server_file = site.record.*file.entry;
        const UpdaterClientVersions::File &our_file = ours.*file.entry;
        // A file that is here and differs from the record's may be patched instead.
        bool patchable = file.patchable && site.valid && !is_no_file(our_file) &&
                         !memory_equals(&our_file, &server_file, sizeof(server_file));
        Download_Outcome outcome = fetch_and_store(file.site_name, file.stored_name, server_file, site.valid,
                                                   site.bound ? &site.binding.hashes[i] : nullptr,
                                                   patchable ? &our_file : nullptr);
        if (outcome != DOWNLOAD_STORED) {
            all_stored = false;
            // The player has been told that the game must be closed first; the general box
            // would only blame the server.
            told = outcome == DOWNLOAD_TARGET_IN_USE || outcome == DOWNLOAD_SITE_REFUSED;
            break;
        }
        print("Downloaded %", file.role);
        if (&file == &CLIENT_FILE) client_stored = true;
        // Before the game starts: from then on the GUI thread may end the process. Only an
        // updater checked against a record replaces the running one; an unchecked one stays
        // beside it, and the next start checks it against the record it then gets.
        if (&file == &UPDATER_FILE && site.valid) put_new_updater_in_place();
    }
    if (client_stored) start_client();
    return !all_stored && !told;
}

// The decision: start the game at once, or update first. True when the progress window
// was started (the run then ends through it).
static bool update_or_start() {
    Compiled_Release_Key release = update_release_key();
    Site_Record site = fetch_site_record(release);
    // Before the identities are compared, so that an updater downloaded earlier counts; it
    // is put in place only when it is the record's.
    finish_earlier_self_update(site.valid ? &site.record : nullptr,
                               site.bound ? &site.binding.hashes[UPDATER_FILE_INDEX] : nullptr);
    if (site.refused) return false;
    UpdaterClientVersions ours = local_identity();
    print("Our version is %\n", ours);

    if (site.valid && memory_equals(&ours, &site.record, sizeof(site.record))) {
        start_client();
        print("Starting game");
        return false;
    }
    if (site.valid) print("Version mismatched our own\n");

    download_bytes_received = 0;
    download_bytes_total = download_size_of(site.record);
    bool window_running = start_progress_window();
    bool unexplained_failure = update_release(ours, site);
    if (unexplained_failure) {
        display_error_with_os("Failed to download both client and updater. Perhaps the server is not up? Check if "
                              "you can go to '%' in your browser.",
                              update_site_host());
    }
    return window_running;
}

void run_update() {
    // One run per folder: a second one would write the same files (the library, the
    // downloads) under the first.
    Instance_Lock lock = g_updater_os.lock_instance(INSTANCE_LOCK_FILE);
    if (lock.held_elsewhere) {
        print("Another korvane.exe is already running in this folder; this one ends.\n");
        return;
    }
    if (!lock.acquired) {
        log_error("Could not lock %: code %, %; going on without it", INSTANCE_LOCK_FILE, lock.error_code,
                  os_error_text(lock.error_code));
    }

    load_http_library();
    curl.curl_global_init(CURL_GLOBAL_ALL);
    bool window_running = update_or_start();

    print("Updater: finished");
    http_end();
    curl.curl_global_cleanup();
    if (window_running) {
        // NOTE: returning from main would run the static destructors while the GUI thread may
        // still be drawing with them, and ending the process from here while that thread is
        // inside the window system's calls crashed it under Wine. The GUI thread ends the
        // process at the top of its next iteration; it is given ten seconds to get there.
        updater_done = true;
        for (s32 waited = 0; waited < 10'000; waited += 10) sleep_milliseconds(10);
        exit_process(0);
    }
}
