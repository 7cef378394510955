// Room on the disk for an update: the bytes a run will write into the program's folder,
// weighed against what the folder's volume has left before the first body byte is fetched.
#pragma once

#include "identity.h"

// The bytes an update to `record` still needs on the disk: every file of the release at its
// temporary name beside the old one (a patch's result is the file's whole size too), less
// what the temporary files there already hold (a partial download kept for a resume, or a
// stale one that is removed first).
s64 room_needed_for(const UpdaterClientVersions &record);

// True when the update fits, or when the system cannot tell the room (the writes then meet
// a full disk themselves). False: the player has been told how much room is missing and
// where; nothing has been written or removed.
bool room_for_update(const UpdaterClientVersions &record);

// The box of an update that does not fit: `missing` bytes more are needed in `folder`.
String no_room_text(s64 missing, s64 needed, String folder);
