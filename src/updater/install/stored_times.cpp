// The note of the write times a file system kept: one slot per file of the release, written
// whole through its temporary name.
#include "stored_times.h"

#include "assertions.h"
#include "log.h"
#include "place.h"
#include "release_files.h"
#include "updater_os.h"

struct Stored_Time {
    UpdaterClientVersions::File entry;  // the record's entry whose time was set; all zero: none
    u64 kept_ticks;                     // what the file system kept of it
};
struct Stored_Times_Note {
    char magic[8];
    Stored_Time files[RELEASE_FILE_COUNT];  // in the order of RELEASE_FILES
};
static_assert(sizeof(Stored_Times_Note) == 8 + 32 * RELEASE_FILE_COUNT);
constexpr char STORED_TIMES_MAGIC[8] = {'K', 'V', 'T', 'I', 'M', 'E', 'S', '1'};

static bool is_empty(const Stored_Time &slot) {
    const Stored_Time none = {};
    return memory_equals(&slot, &none, sizeof(slot));
}

static s64 release_index_of(String site_name) {
    for (s64 i = 0; i < RELEASE_FILE_COUNT; i++) {
        if (site_name == String(RELEASE_FILES[i].site_name)) return i;
    }
    return -1;
}

// An unreadable note (another size, another magic) is an empty one.
static Stored_Times_Note read_note() {
    Stored_Times_Note note = {};
    u8 buffer[sizeof(Stored_Times_Note) + 1];
    s64 count = g_updater_os.read_small_file(STORED_TIMES_FILE, buffer, (s64)sizeof(buffer));
    if (count < 0) return note;
    if (count != (s64)sizeof(note) || memcmp(buffer, STORED_TIMES_MAGIC, sizeof(STORED_TIMES_MAGIC)) != 0) {
        log_error("% is not a note of ours; ignored", STORED_TIMES_FILE);
        return note;
    }
    memcpy(&note, buffer, sizeof(note));
    return note;
}

static void write_note(Stored_Times_Note note) {
    memcpy(note.magic, STORED_TIMES_MAGIC, sizeof(note.magic));
    File_Step written = replace_file_whole(STORED_TIMES_FILE, String((const char *)&note, (s64)sizeof(note)));
    // Costs only a download at the next start.
    if (!written.success) report_file_step("write", STORED_TIMES_FILE, written);
}

void give_record_time(String site_name, String name, const UpdaterClientVersions::File &entry) {
    Ticks_Result ticks = to_filetime(file_write_time(entry));
    File_Time_Set set = g_updater_os.set_file_write_time(name, ticks.ticks);
    if (set.opened) assert_debug(set.set, "GetLastError %", set.error_code);
    s64 index = release_index_of(site_name);
    if (!set.set || index < 0) return;
    File_Times kept = g_updater_os.query_file_times(name);
    if (!kept.success) return;  // the next start finds the file different and downloads it again

    Stored_Times_Note note = read_note();
    Stored_Time &slot = note.files[index];
    if (kept.write_ticks == ticks.ticks) {
        // The time reads back exactly: an earlier note of this file says nothing any more.
        if (!is_empty(slot)) {
            slot = {};
            write_note(note);
        }
        return;
    }
    print("% keeps its time as % instead of % (a coarser file system); noted in %\n", name, kept.write_ticks,
          ticks.ticks, STORED_TIMES_FILE);
    slot.entry = entry;
    slot.kept_ticks = kept.write_ticks;
    write_note(note);
}

bool counts_as_record_by_note(String site_name, String name, const UpdaterClientVersions::File &entry) {
    s64 index = release_index_of(site_name);
    if (index < 0) return false;
    File_Times here = g_updater_os.query_file_times(name);
    if (!here.success || here.size != entry.size) return false;
    Stored_Times_Note note = read_note();
    const Stored_Time &slot = note.files[index];
    return !is_empty(slot) && memory_equals(&slot.entry, &entry, sizeof(entry)) && slot.kept_ticks == here.write_ticks;
}

void count_noted_times(UpdaterClientVersions *ours, const UpdaterClientVersions &record) {
    for (const Release_File &file : RELEASE_FILES) {
        UpdaterClientVersions::File &our_file = ours->*file.entry;
        const UpdaterClientVersions::File &record_file = record.*file.entry;
        if (memory_equals(&our_file, &record_file, sizeof(record_file))) continue;
        if (!counts_as_record_by_note(file.site_name, file.local_name, record_file)) continue;
        print("% is the record's: its file system keeps its time as noted in %\n", file.local_name,
              STORED_TIMES_FILE);
        our_file = record_file;
    }
}
