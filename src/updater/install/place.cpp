// The checks before the rename, the rename itself and the other ways a file takes its place.
#include "place.h"

#include "assertions.h"
#include "error_box.h"
#include "log.h"
#include "os.h"
#include "update_counters.h"

String temporary_name_of(String name) { return tprint("%.download", name); }

String target_in_use_text(String file_name) {
    return tprint("% could not be replaced because the game is still running. Close the game and start Korvane "
                  "again.",
                  file_name);
}

void report_file_step(String what, String name, const File_Step &step) {
    log_error("Could not % \"%\" (%): code %, %", what, name, step.failed_step, step.error_code,
              os_error_text(step.error_code));
}

void remove_or_report(String name) {
    File_Step removed = g_updater_os.remove_file(name);
    if (!removed.success) report_file_step("remove", name, removed);
}

bool check_before_rename(const Download_Target &target, s64 size, const File_Hash *hash) {
    // NOTE: this is the one place a finished body is judged before it replaces anything;
    // further checks of the file at its temporary name belong here.
    if (target.entry && size != target.entry->size) {
        log_error("% is % bytes but the update site's record says %", target.site_name, size, target.entry->size);
        return false;
    }
    if (target.expected_hash) {
        assert_fatal(hash != nullptr, "A keyed download without its hash");
        if (!hashes_equal(*hash, *target.expected_hash)) {
            log_error("% is refused: its BLAKE2b-512 % is not the % of the release's record", target.site_name,
                      hash_hex(*hash), hash_hex(*target.expected_hash));
            return false;
        }
        print("% matches the release's record\n", target.site_name);
    }
    return true;
}

// A file the game still runs from cannot be replaced on Windows; the player may be closing
// it right now.
constexpr s32 IN_USE_WAIT_MS = 10'000;
constexpr s32 IN_USE_STEP_MS = 250;

// The rename over the old file, which the process end waits for.
static File_Step rename_uncut(Temporary_File file, String temporary, String name) {
    Uncut_Step_Scope placing(&files_being_placed);
    return g_updater_os.rename_into_place(file, temporary, name);
}

Download_Outcome move_into_place(const Download_Target &target, Temporary_File file, String temporary) {
    File_Step moved;
    bool made_writable = false;
    for (s32 waited = 0;; waited += IN_USE_STEP_MS) {
        moved = rename_uncut(file, temporary, target.file_name);
        if (!moved.success && moved.read_only && !made_writable) {
            // A read-only file is the player's old one all the same: it is replaced, once
            // its mark is gone.
            made_writable = true;
            File_Step writable = g_updater_os.make_writable(target.file_name);
            if (writable.success) {
                print("% was read-only; replacing it\n", target.file_name);
                moved = rename_uncut(file, temporary, target.file_name);
            } else {
                report_file_step("make writable", target.file_name, writable);
            }
        }
        if (moved.success || !moved.in_use || waited >= IN_USE_WAIT_MS) break;
        if (waited == 0) print("% is in use; waiting for it\n", target.file_name);
        g_updater_os.sleep_milliseconds(IN_USE_STEP_MS);
    }
    if (moved.success) return DOWNLOAD_STORED;
    report_file_step("replace", target.file_name, moved);
    if (moved.in_use) {
        // The finished file and its note stay: the next start only renames it.
        display_error_with_os("%", target_in_use_text(target.file_name));
        return DOWNLOAD_TARGET_IN_USE;
    }
    display_error_with_os("Failed to write % as file.", target.file_name);
    return DOWNLOAD_WRITE_FAILED;
}

File_Step replace_file_whole(String name, String data) {
    String temporary = temporary_name_of(name);
    // A temporary file left by a run that died is removed; the new one is made exclusively.
    File_Step removed = g_updater_os.remove_file(temporary);
    if (!removed.success) return removed;
    Temporary_Open opened = g_updater_os.open_temporary(temporary, false);
    if (!opened.step.success) return opened.step;
    File_Step step = g_updater_os.write_temporary(opened.handle, data);
    if (!step.success) {
        g_updater_os.close_temporary(opened.handle);
        g_updater_os.remove_file(temporary);
        return step;
    }
    step = g_updater_os.flush_temporary(opened.handle);
    if (step.success) step = g_updater_os.rename_into_place(opened.handle, temporary, name);
    g_updater_os.close_temporary(opened.handle);
    if (!step.success) g_updater_os.remove_file(temporary);
    return step;
}

Promotion_Outcome promote_over_running_program(String from, String to) {
    File_Step moved;
    {
        // The rename and its sync: the process must not end in between.
        Uncut_Step_Scope placing(&files_being_placed);
        moved = g_updater_os.put_in_place(from, to);
    }
    if (moved.success) return PROMOTED;
    if (moved.after_exit) {
        print("\"%\" cannot replace the running \"%\" (%: code %)\n", from, to, moved.failed_step, moved.error_code);
        return WAITS_FOR_THE_END;
    }
    log_error("Could not put \"%\" in place of \"%\" (%): code %, %. The next start tries again.", from, to,
              moved.failed_step, moved.error_code, os_error_text(moved.error_code));
    return PROMOTION_FAILED;
}

#ifdef _WIN32
constexpr const char *FOLDER_PREFIX = ".\\";
#else
constexpr const char *FOLDER_PREFIX = "./";
#endif

String in_program_folder(String name) { return tprint("%%", FOLDER_PREFIX, name); }
