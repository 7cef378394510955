// The note kept beside a partial download (`<name>.resume`): which record entry its bytes
// belong to, the validator (ETag or Last-Modified) of the answer they came from and the
// site that sent it. A partial file is resumed only for the entry it was started for, and
// only from the same version of the file (If-Range).
#pragma once

#include "identity.h"

String resume_note_name(String file_name);

struct Resume_Note_Read {
    bool matches = false;  // a note of this entry
    String validator;      // in temporary storage; empty when the site sent none
    String site;           // the base URL of the site the bytes came from; in temporary storage
};
Resume_Note_Read read_resume_note(String file_name, const UpdaterClientVersions::File &entry);
// A failure costs only the resume: the next start begins again from byte 0.
void write_resume_note(String file_name, const UpdaterClientVersions::File &entry, String validator, String site);
