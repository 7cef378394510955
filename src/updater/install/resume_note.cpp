// The resume note's format: a magic, the record entry, the lengths of the validator and of
// the site's URL, then their bytes.
#include "resume_note.h"

#include <cstddef>

#include "http.h"
#include "log.h"
#include "place.h"
#include "temporary_storage.h"
#include "updater_os.h"

struct Resume_Note {
    char magic[8];
    UpdaterClientVersions::File entry;
    u32 validator_count;
    u32 site_count;
    char text[VALIDATOR_MAX_BYTES + SITE_URL_MAX_BYTES];  // the validator, then the site
};
constexpr s64 NOTE_HEAD_BYTES = offsetof(Resume_Note, text);
static_assert(NOTE_HEAD_BYTES == 40);
// NOTE: notes of the earlier formats (without a validator, without a site) do not match:
// their downloads start again, which is always safe.
constexpr char RESUME_NOTE_MAGIC[8] = {'K', 'V', 'R', 'E', 'S', 'U', 'M', '3'};

String resume_note_name(String file_name) { return tprint("%.resume", file_name); }

Resume_Note_Read read_resume_note(String file_name, const UpdaterClientVersions::File &entry) {
    Resume_Note note;
    Resume_Note_Read result;
    s64 got = g_updater_os.read_small_file(resume_note_name(file_name), (u8 *)&note, sizeof(note));
    if (got < NOTE_HEAD_BYTES || memcmp(note.magic, RESUME_NOTE_MAGIC, sizeof(note.magic)) != 0) return result;
    if (memcmp(&note.entry, &entry, sizeof(entry)) != 0) return result;
    if (note.validator_count > VALIDATOR_MAX_BYTES || note.site_count > SITE_URL_MAX_BYTES ||
        got != NOTE_HEAD_BYTES + (s64)note.validator_count + (s64)note.site_count)
        return result;
    char *text = (char *)talloc(note.validator_count + note.site_count);
    memcpy(text, note.text, note.validator_count + note.site_count);
    result.validator = String(text, note.validator_count);
    result.site = String(text + note.validator_count, note.site_count);
    result.matches = true;
    return result;
}

void write_resume_note(String file_name, const UpdaterClientVersions::File &entry, String validator, String site) {
    Resume_Note note;
    memcpy(note.magic, RESUME_NOTE_MAGIC, sizeof(note.magic));
    note.entry = entry;
    note.validator_count = validator.count <= VALIDATOR_MAX_BYTES ? (u32)validator.count : 0;
    note.site_count = site.count <= SITE_URL_MAX_BYTES ? (u32)site.count : 0;
    memcpy(note.text, validator.data, note.validator_count);
    memcpy(note.text + note.validator_count, site.data, note.site_count);
    String name = resume_note_name(file_name);
    File_Step written = replace_file_whole(
        name, String((const char *)&note, NOTE_HEAD_BYTES + note.validator_count + note.site_count));
    if (!written.success) report_file_step("write", name, written);
}
