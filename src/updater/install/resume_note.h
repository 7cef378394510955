// The note kept beside a partial download (`<name>.resume`): which record entry its bytes
// belong to. A partial file is resumed only for the entry it was started for.
#pragma once

#include "identity.h"

String resume_note_name(String file_name);
bool resume_note_matches(String file_name, const UpdaterClientVersions::File &entry);
// A failure costs only the resume: the next start begins again from byte 0.
void write_resume_note(String file_name, const UpdaterClientVersions::File &entry);
