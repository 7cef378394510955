// Downloads of the release's big files (client.exe, korvane.exe): the body streams from
// libcurl into `<file>.download` beside its target through the file writer, is resumed
// with a Range request after a failure, retried, checked, flushed and only then renamed
// into place. A patch from the file already here is tried first where the site may have one.
#pragma once

#include "place.h"
#include "release_check.h"

// Downloads, checks and stores one file. The old file is untouched unless this returns
// DOWNLOAD_STORED.
Download_Outcome download_file(const Download_Target &target);

// Removes what a download of `file_name` cut short left (its temporary file and resume
// note): for a file that is up to date, which nothing will resume.
void discard_unfinished_download(String file_name);

// --- the pieces download_file is made of ---

// Asks for the patch from target.patch_from to target.entry and applies it into the
// temporary file. True when that decided the download (*outcome is then the result: stored,
// a target that could not be replaced, or a refused site, which a whole download would meet
// too); false when the whole file is to be downloaded instead, with a line that says why. A
// patch is never resumed: a failed one leaves nothing behind.
bool try_patch(const Download_Target &target, Download_Outcome *outcome);
