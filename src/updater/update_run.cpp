// The main thread's update run: the decision between starting the game at once and
// updating the release's files first.
#include "update_run.h"

#include "assertions.h"
#include "disk_room.h"
#include "embedded_files.h"
#include "error_box.h"
#include "log.h"
#include "os.h"
#include "release_files.h"
#include "self_update.h"
#include "small_file.h"
#include "stored_times.h"
#include "transfer_loop.h"
#include "update_counters.h"
#include "updater_window.h"

static bool start_gui_thread() {
    if (start_updater_gui_thread(
            {&download_bytes_total, &download_bytes_received, &updater_done, &files_being_placed})) return true;
    log_error("Could not start the progress window's thread; updating without it");
    return false;
}
bool (*start_progress_window)() = start_gui_thread;
Compiled_Release_Key (*update_release_key)() = compiled_release_key;

UpdaterClientVersions local_identity() {
    UpdaterClientVersions record = {};
    for (const Release_File &file : RELEASE_FILES) {
        File_Times here = g_updater_os.query_file_times(file.local_name);
        if (here.success) record.*file.entry = make_file_identity(write_time_from_ticks(here.write_ticks), here.size);
    }
    record.common_version = COMMON_VERSION;
    return record;
}

void start_client() {
    Process_Start started = g_updater_os.start_process(in_program_folder(CLIENT_FILE.local_name));
    if (!started.success) {
        display_error_with_os("Failed to start %. Error is %", CLIENT_FILE.local_name, started.error_code);
    }
    updater_done = true;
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
    if (outcome == DOWNLOAD_STORED && have_server_record) give_record_time(site_name, file_name, server_file);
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

// version.data, and in a keyed build its signature with it in one round trip, from the
// sites in their order starting at the first that has not been refused.
struct Record_Fetch {
    Small_Fetch version;
    Signature_Fetch signature;
};
static Record_Fetch fetch_record_files(const Compiled_Release_Key &release, u32 refused_sites) {
    Record_Fetch fetched;
    Small_Request version = {.name = VERSION_FILE, .cap = SMALL_FILE_CAP, .progress = &download_bytes_received};
    if (!release.present) {
        fetch_small_files(&version, &fetched.version, 1, VERSION_TIME_LIMIT_MS, 0, refused_sites);
        return fetched;
    }
    Small_Request requests[2] = {
        // NOTE: not counted by the progress bar, whose total holds only the files themselves.
        {.name = signature_name(VERSION_FILE), .cap = MINISIGN_SIGNATURE_FILE_MAX_BYTES, .progress = nullptr},
        version,
    };
    Small_Fetch fetches[2];
    fetch_small_files(requests, fetches, 2, VERSION_TIME_LIMIT_MS, 0, refused_sites);
    fetched.signature = read_signature_fetch(requests[0].name, fetches[0]);
    fetched.version = fetches[1];
    return fetched;
}

// The refused result of the record's round trip (the signature's first), if either was.
static const Http_Result *site_refusal_of(const Record_Fetch &fetched) {
    if (fetched.signature.last.refusal != SITE_NOT_REFUSED) return &fetched.signature.last;
    if (fetched.version.result.refusal != SITE_NOT_REFUSED) return &fetched.version.result;
    return nullptr;
}

// The record: from the first site that gives one this build accepts. The boxes are those
// of a single site, shown once no site is left.
static Site_Record fetch_site_record(const Compiled_Release_Key &release) {
    Site_Record site;
    u32 refused_sites = 0;
    u64 newest_accepted = release.present ? read_newest_accepted_timestamp() : 0;
    String body;
    for (;;) {
        Record_Fetch fetched = fetch_record_files(release, refused_sites);
        const Http_Result *refused = site_refusal_of(fetched);
        if (refused) {
            // Its certificate or a redirect was refused: so would every other file be. One
            // box names the host; nothing is fetched, replaced or started.
            show_site_refusal(*refused);
            site.refused = true;
            return site;
        }
        body = fetched.version.success ? fetched.version.body : String();
        s64 from = fetched.version.site;
        // A site that failed or gave this record is not asked again for one.
        refused_sites |= g_http.sites_asked | 1u << from;
        bool site_left = refused_sites != (1u << update_site_count()) - 1;
        if (body.count == 0) {
            show_small_file_refusal(VERSION_FILE, fetched.version);
            display_error_with_os("Received 0 count version from server");
            // Without an accepted record a keyed build installs and starts nothing; the box
            // above (or the one for the site's status) has said why.
            site.refused = release.present;
            if (site.refused) return site;
            break;
        }
        if (release.present) {
            Release_Check check = check_release_record(release, fetched.signature, body, newest_accepted);
            if (check.ok && body.count != (s64)sizeof(UpdaterClientVersions)) {
                check.ok = false;
                check.reason = tprint("it is % bytes instead of %", body.count, (s64)sizeof(UpdaterClientVersions));
            }
            if (!check.ok && site_left) {
                log_error("% of % is refused: %; asking the next site", VERSION_FILE, update_site_url_at(from),
                          check.reason);
                continue;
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
        if (body.count != (s64)sizeof(UpdaterClientVersions) && site_left) {
            log_error("% of % is % bytes instead of %; asking the next site", VERSION_FILE, update_site_url_at(from),
                      body.count, (s64)sizeof(UpdaterClientVersions));
            continue;
        }
        // The files come from the site that gave the record first.
        prefer_site(from);
        g_transfer.last_good_site = 0;
        break;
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

// A file whose identity here is already its record entry.
static bool is_current(const UpdaterClientVersions &ours, const Site_Record &site, const Release_File &file) {
    const UpdaterClientVersions::File &our_file = ours.*file.entry;
    return site.valid && !is_no_file(our_file) && memory_equals(&our_file, &(site.record.*file.entry), sizeof(our_file));
}

// The record with the entries of the files that are current here taken out: what the bar counts.
static UpdaterClientVersions files_to_fetch(const UpdaterClientVersions &ours, const Site_Record &site) {
    UpdaterClientVersions wanted = site.record;
    for (const Release_File &file : RELEASE_FILES) {
        if (is_current(ours, site, file)) wanted.*file.entry = {};
    }
    return wanted;
}

// Fetches the release's files in turn and stops at the first one that is not stored; a
// file whose identity here is already its record entry is not fetched again. The game
// starts when its client is in place. Returns whether the run failed in a way the player
// has not been told of yet.
static bool update_release(const UpdaterClientVersions &ours, const Site_Record &site) {
    bool all_stored = true;
    bool told = false;
    bool client_ready = false;
    for (s64 i = 0; i < RELEASE_FILE_COUNT; i++) {
        const Release_File &file = RELEASE_FILES[i];
        const UpdaterClientVersions::File &server_file = site.record.*file.entry;
        const UpdaterClientVersions::File &our_file = ours.*file.entry;
        if (is_current(ours, site, file)) {
            print("Our % is the record's already\n", file.role);
            if (&file == &CLIENT_FILE) client_ready = true;
            continue;
        }
        // A file that is here and differs from the record's may be patched instead; a
        // signed record that lists its patches says whether there is one from it.
        bool patchable = file.patchable && site.valid && !is_no_file(our_file);
        if (patchable && site.bound && !may_have_patch(site.binding, i, our_file)) {
            print("The release has no patch from our %; downloading all of it\n", file.role);
            patchable = false;
        }
        Download_Outcome outcome = fetch_and_store(file.site_name, file.stored_name, server_file, site.valid,
                                                   site.bound ? &site.binding.hashes[i] : nullptr,
                                                   patchable ? &our_file : nullptr);
        if (outcome != DOWNLOAD_STORED) {
            all_stored = false;
            // The player has been told that the game must be closed first, that the file
            // could not be written (a disk that filled up meanwhile), or that the site was
            // refused: the general box would only blame the server.
            told = outcome == DOWNLOAD_TARGET_IN_USE || outcome == DOWNLOAD_WRITE_FAILED ||
                   outcome == DOWNLOAD_SITE_REFUSED;
            break;
        }
        print("Downloaded %", file.role);
        if (&file == &CLIENT_FILE) client_ready = true;
        // Before the game starts: from then on the GUI thread may end the process. Only an
        // updater checked against a record replaces the running one; an unchecked one stays
        // beside it, and the next start checks it against the record it then gets.
        if (&file == &UPDATER_FILE && site.valid) put_new_updater_in_place();
    }
    // Before the game starts: from then on the window's thread may end the process.
    remember_working_site(g_transfer.last_good_site);
    if (client_ready) start_client();
    return !all_stored && !told;
}

// An earlier run cut short (killed, the power gone) may have left downloads of files that
// are up to date now, the release's updater being the one already here: nothing resumes
// them.
static void remove_downloads_left_behind(const Site_Record &site) {
    for (const Release_File &file : RELEASE_FILES) discard_unfinished_download(file.stored_name);
    remove_waiting_updater_not_of(site.record, site.bound ? &site.binding.hashes[UPDATER_FILE_INDEX] : nullptr);
}

// The decision: start the game at once, or update first. True when the progress window
// was started (the run then ends through it).
static bool update_or_start() {
    Compiled_Release_Key release = update_release_key();
    order_sites_by_state();
    Site_Record site = fetch_site_record(release);
    // Before the identities are compared, so that an updater downloaded earlier counts; it
    // is put in place only when it is the record's.
    bool updater_handed_over = finish_earlier_self_update(
        site.valid ? &site.record : nullptr, site.bound ? &site.binding.hashes[UPDATER_FILE_INDEX] : nullptr);
    if (site.refused) return false;
    UpdaterClientVersions ours = local_identity();
    // The record's updater takes korvane.exe's place once this run has ended: it is not
    // downloaded again (nor could it be written over the file it runs from).
    if (updater_handed_over) ours.*UPDATER_FILE.entry = site.record.*UPDATER_FILE.entry;
    if (site.valid) count_noted_times(&ours, site.record);
    print("Our version is %\n", ours);

    if (site.valid && memory_equals(&ours, &site.record, sizeof(site.record))) {
        remove_downloads_left_behind(site);
        remember_working_site(g_transfer.last_good_site);
        start_client();
        print("Starting game");
        return false;
    }
    if (site.valid) print("Version mismatched our own\n");
    // Before the window and the first body byte: an update that cannot fit is not begun.
    if (site.valid && !room_for_update(site.record)) return false;

    download_bytes_received = 0;
    download_bytes_total = download_size_of(files_to_fetch(ours, site));
    bool window_running = start_progress_window();
    bool unexplained_failure = update_release(ours, site);
    if (unexplained_failure) {
        display_error_with_os("Failed to download both client and updater. Perhaps the server is not up? Check if "
                              "you can go to '%' in your browser.",
                              asked_sites_text());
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
