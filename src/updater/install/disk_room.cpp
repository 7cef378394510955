// The room check before an update's bodies are fetched.
#include "disk_room.h"

#include "error_box.h"
#include "log.h"
#include "os.h"
#include "place.h"
#include "release_files.h"
#include "resume_note.h"

constexpr s64 MIB = 1 << 20;

static s64 mebibytes_rounded_up(s64 bytes) { return bytes / MIB + (bytes % MIB != 0); }

String no_room_text(s64 missing, s64 needed, String folder) {
    return tprint("Korvane needs % MiB more free space on the drive of \"%\" to update the game (the update "
                  "takes % MiB). Free up some space there and start Korvane again.",
                  mebibytes_rounded_up(missing), folder, mebibytes_rounded_up(needed));
}

// What the temporary file of one release file already holds on the disk, counted as room
// the download does not need again.
static s64 held_by_temporary(const Release_File &file, const UpdaterClientVersions::File &entry) {
    String temporary = temporary_name_of(file.stored_name);
    s64 allocated = g_updater_os.allocated_size(temporary);
    if (allocated < 0) return 0;  // none there
    if (!read_resume_note(file.stored_name, entry).matches) return allocated;  // removed before the download
    // A kept part: its bytes, and the room reserved for the rest where a reservation holds.
    File_Times kept = g_updater_os.query_file_times(temporary);
    s64 held = kept.success && kept.size > allocated ? kept.size : allocated;
    return held < entry.size ? held : entry.size;
}

s64 room_needed_for(const UpdaterClientVersions &record) {
    s64 needed = 0;
    for (const Release_File &file : RELEASE_FILES) {
        const UpdaterClientVersions::File &entry = record.*file.entry;
        if (entry.size <= 0) continue;
        // The sizes come from the server: the sum stops at the largest count.
        s64 part = entry.size - held_by_temporary(file, entry);
        needed = part > 0 && needed > INT64_MAX - part ? INT64_MAX : needed + part;
    }
    return needed > 0 ? needed : 0;
}

bool room_for_update(const UpdaterClientVersions &record) {
    s64 needed = room_needed_for(record);
    if (needed == 0) return true;
    String folder = get_working_directory();
    Free_Space room = g_updater_os.query_free_space(folder);
    if (!room.success) {
        log_error("Could not tell the free space on the drive of \"%\": code %, %; updating all the same", folder,
                  room.error_code, os_error_text(room.error_code));
        return true;
    }
    if (needed <= room.bytes) return true;
    print("The update needs % bytes; % are free\n", needed, room.bytes);
    display_error_with_os("%", no_room_text(needed - room.bytes, needed, folder));
    return false;
}
