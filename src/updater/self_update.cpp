// The self-update steps.
#include "self_update.h"

#include "assertions.h"
#include "log.h"
#include "os.h"
#include "place.h"
#include "release_files.h"
#include "stored_times.h"

bool put_new_updater_in_place() {
    return promote_over_running_program(UPDATER_FILE.stored_name, UPDATER_FILE.local_name, OLD_UPDATER_FILE);
}

// Whether the updater waiting beside the running one is the file the record names.
static bool is_record_updater(const UpdaterClientVersions &record, const File_Hash *hash) {
    const UpdaterClientVersions::File &entry = record.*UPDATER_FILE.entry;
    if (hash) {
        File_Mapping file = g_updater_os.map_file(UPDATER_FILE.stored_name);
        if (!file.success) return false;
        bool same = file.data.count == entry.size && hashes_equal(hash_of(file.data), *hash);
        g_updater_os.unmap_file(&file);
        return same;
    }
    File_Times waiting = g_updater_os.query_file_times(UPDATER_FILE.stored_name);
    if (!waiting.success) return false;
    UpdaterClientVersions::File identity = make_file_identity(write_time_from_ticks(waiting.write_ticks), waiting.size);
    return memory_equals(&identity, &entry, sizeof(entry)) ||
           counts_as_record_by_note(UPDATER_FILE.site_name, UPDATER_FILE.stored_name, entry);
}

void finish_earlier_self_update(const UpdaterClientVersions *record, const File_Hash *hash) {
    // A failed removal is no harm: the old program may still be running; a later start
    // removes it.
    if (g_updater_os.path_exists(OLD_UPDATER_FILE)) g_updater_os.remove_file(OLD_UPDATER_FILE);
    if (!g_updater_os.path_exists(UPDATER_FILE.stored_name)) return;
    if (record && is_record_updater(*record, hash)) {
        put_new_updater_in_place();
    } else {
        log_error("% is not the updater of the release on the update site; it is not put in place",
                  UPDATER_FILE.stored_name);
    }
}

void remove_waiting_updater_not_of(const UpdaterClientVersions &record, const File_Hash *hash) {
    if (!g_updater_os.path_exists(UPDATER_FILE.stored_name) || is_record_updater(record, hash)) return;
    print("Removing %: it is not the updater of this release\n", UPDATER_FILE.stored_name);
    remove_or_report(UPDATER_FILE.stored_name);
}
