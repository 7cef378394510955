// The resume note's format: a magic and the record entry, 32 bytes.
#include "resume_note.h"

#include "log.h"
#include "place.h"
#include "updater_os.h"

struct Resume_Note {
    char magic[8];
    UpdaterClientVersions::File entry;
};
static_assert(sizeof(Resume_Note) == 32);
constexpr char RESUME_NOTE_MAGIC[8] = {'K', 'V', 'R', 'E', 'S', 'U', 'M', '1'};

String resume_note_name(String file_name) { return tprint("%.resume", file_name); }

bool resume_note_matches(String file_name, const UpdaterClientVersions::File &entry) {
    Resume_Note note;
    s64 got = g_updater_os.read_small_file(resume_note_name(file_name), (u8 *)&note, sizeof(note));
    return got == (s64)sizeof(note) && memcmp(note.magic, RESUME_NOTE_MAGIC, sizeof(note.magic)) == 0 &&
           memcmp(&note.entry, &entry, sizeof(entry)) == 0;
}

void write_resume_note(String file_name, const UpdaterClientVersions::File &entry) {
    Resume_Note note;
    memcpy(note.magic, RESUME_NOTE_MAGIC, sizeof(note.magic));
    note.entry = entry;
    String name = resume_note_name(file_name);
    File_Step written = replace_file_whole(name, String((const char *)&note, sizeof(note)));
    if (!written.success) report_file_step("write", name, written);
}
