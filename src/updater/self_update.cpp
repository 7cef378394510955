// The self-update steps.
#include "self_update.h"

#include "assertions.h"
#include "log.h"
#include "os.h"
#include "place.h"
#include "release_files.h"
#include "stored_times.h"

Promotion_Outcome put_new_updater_in_place() {
    Promotion_Outcome promoted = promote_over_running_program(UPDATER_FILE.stored_name, UPDATER_FILE.local_name);
    if (promoted != WAITS_FOR_THE_END) return promoted;
    // NOTE: the running program's file is never renamed aside for the new one (the folder
    // would have no korvane.exe between the two renames): the new updater makes the one
    // rename itself once nothing runs from korvane.exe. When it cannot even be started it
    // is not put in place either: a launcher that cannot start is no better than none.
    Process_Start taker =
        g_updater_os.start_process_with_argument(in_program_folder(UPDATER_FILE.stored_name), TAKE_PLACE_ARGUMENT);
    if (!taker.success) {
        log_error("Could not start \"%\" to take the place of \"%\": code %, %. The next start tries again.",
                  UPDATER_FILE.stored_name, UPDATER_FILE.local_name, taker.error_code, os_error_text(taker.error_code));
        return PROMOTION_FAILED;
    }
    print("% takes the place of % once this run has ended\n", UPDATER_FILE.stored_name, UPDATER_FILE.local_name);
    return WAITS_FOR_THE_END;
}

// --- the taker ---

// The lock is held by the run that started the taker until it ends (it starts the game and
// ends within seconds, or waits for the player to close a box).
constexpr s32 OLD_UPDATER_END_WAIT_MS = 60'000;
// A program that has just ended may hold its file a moment longer.
constexpr s32 ENDED_PROGRAM_WAIT_MS = 10'000;
constexpr s32 TAKE_PLACE_STEP_MS = 250;

static bool started_as_waiting_updater() {
    String path = g_updater_os.program_file();
    s64 start = path.count;
    while (start > 0 && path.data[start - 1] != '/' && path.data[start - 1] != '\\') start--;
    String own(path.data + start, path.count - start);
    String waiting(UPDATER_FILE.stored_name);
    if (own.count != waiting.count) return false;
    // Windows names are compared without case; ours are ASCII.
    for (s64 i = 0; i < own.count; i++) {
        char a = own.data[i], b = waiting.data[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

Hand_Over wait_for_old_updater_to_end() {
    Hand_Over hand_over;
    if (!started_as_waiting_updater()) {
        print("This program is not %; it has no place to take\n", UPDATER_FILE.stored_name);
        return hand_over;
    }
    hand_over.waiting = g_updater_os.query_file_times(UPDATER_FILE.stored_name);
    if (!hand_over.waiting.success) {
        print("No % is waiting; another start has put it in place\n", UPDATER_FILE.stored_name);
        return hand_over;
    }
    for (s32 waited = 0;; waited += TAKE_PLACE_STEP_MS) {
        Instance_Lock lock = g_updater_os.lock_instance(INSTANCE_LOCK_FILE);
        if (lock.acquired) {
            hand_over.ready = true;
            return hand_over;
        }
        if (!lock.held_elsewhere) {
            // Without the lock nothing tells that the old updater has ended.
            log_error("Could not lock %: code %, %; % stays for the next start", INSTANCE_LOCK_FILE, lock.error_code,
                      os_error_text(lock.error_code), UPDATER_FILE.stored_name);
            return hand_over;
        }
        if (waited >= OLD_UPDATER_END_WAIT_MS) {
            log_error("The running % did not end within % s; % stays for the next start", UPDATER_FILE.local_name,
                      OLD_UPDATER_END_WAIT_MS / 1000, UPDATER_FILE.stored_name);
            return hand_over;
        }
        g_updater_os.sleep_milliseconds(TAKE_PLACE_STEP_MS);
    }
}

void take_old_updater_place(const Hand_Over &hand_over) {
    assert_fatal(hand_over.ready, "Taking the old updater's place without the instance lock");
    File_Times now = g_updater_os.query_file_times(UPDATER_FILE.stored_name);
    if (!now.success) {
        print("No % is waiting any more; another start has put it in place\n", UPDATER_FILE.stored_name);
        return;
    }
    if (now.size != hand_over.waiting.size || now.write_ticks != hand_over.waiting.write_ticks) {
        print("% is no longer the file this program was started from; it is left for the next start\n",
              UPDATER_FILE.stored_name);
        return;
    }
    File_Step moved;
    bool made_writable = false;
    for (s32 waited = 0;; waited += TAKE_PLACE_STEP_MS) {
        moved = g_updater_os.replace_program_file(UPDATER_FILE.stored_name, UPDATER_FILE.local_name);
        if (!moved.success && moved.read_only && !made_writable) {
            made_writable = true;
            File_Step writable = g_updater_os.make_writable(UPDATER_FILE.local_name);
            if (!writable.success) report_file_step("make writable", UPDATER_FILE.local_name, writable);
            continue;
        }
        if (moved.success || !moved.in_use || waited >= ENDED_PROGRAM_WAIT_MS) break;
        g_updater_os.sleep_milliseconds(TAKE_PLACE_STEP_MS);
    }
    if (!moved.success) {
        log_error("Could not put \"%\" in place of \"%\" (%): code %, %. The next start tries again.",
                  UPDATER_FILE.stored_name, UPDATER_FILE.local_name, moved.failed_step, moved.error_code,
                  os_error_text(moved.error_code));
        return;
    }
    print("% has taken the place of %\n", UPDATER_FILE.stored_name, UPDATER_FILE.local_name);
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

bool finish_earlier_self_update(const UpdaterClientVersions *record, const File_Hash *hash) {
    // A failed removal is no harm: the old program may still be running; a later start
    // removes it.
    if (g_updater_os.path_exists(OLD_UPDATER_FILE)) g_updater_os.remove_file(OLD_UPDATER_FILE);
    if (!g_updater_os.path_exists(UPDATER_FILE.stored_name)) return false;
    if (record && is_record_updater(*record, hash)) return put_new_updater_in_place() == WAITS_FOR_THE_END;
    log_error("% is not the updater of the release on the update site; it is not put in place",
              UPDATER_FILE.stored_name);
    return false;
}

void remove_waiting_updater_not_of(const UpdaterClientVersions &record, const File_Hash *hash) {
    if (!g_updater_os.path_exists(UPDATER_FILE.stored_name) || is_record_updater(record, hash)) return;
    print("Removing %: it is not the updater of this release\n", UPDATER_FILE.stored_name);
    remove_or_report(UPDATER_FILE.stored_name);
}
