// The write times a file system keeps coarser than the record's 100 ns (FAT32 to 2 s,
// exFAT to 10 ms): the time a file really kept after it was given the record's is noted in
// korvane_times.state, so that the next start still counts that file as the record's.
#pragma once

#include "identity.h"

constexpr const char *STORED_TIMES_FILE = "korvane_times.state";

// Gives the file `name` (the release's `site_name`) the time of the record's `entry` and
// reads it back; when the file system kept another time, notes it for that entry (and
// forgets an earlier note when it kept the record's own).
void give_record_time(String site_name, String name, const UpdaterClientVersions::File &entry);

// Whether the file `name` counts as the record's `entry` by its note: its size is the
// entry's, and its time is the one its file system kept when it was given the entry's.
// A missing, unreadable or other entry's note counts for nothing.
bool counts_as_record_by_note(String site_name, String name, const UpdaterClientVersions::File &entry);

// Takes the record's entry into `ours` for each file of the release that counts as the
// record's by its note.
void count_noted_times(UpdaterClientVersions *ours, const UpdaterClientVersions &record);
