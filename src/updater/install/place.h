// Putting files in place: the checks a finished download passes at its temporary name,
// the rename over the old file (waiting a while for a file still in use), writing a small
// file whole, the promotion of a new updater over the running one, and the error lines of
// these file steps.
#pragma once

#include "identity.h"
#include "release_binding.h"
#include "updater_os.h"

// A file of the release being stored.
struct Download_Target {
    String site_name;  // the file on the update site ("korvane.exe")
    String file_name;  // where it is stored ("korvane_updated.exe")
    // The server record's entry for the file; null without a valid record (no size to
    // check, no resume across starts).
    const UpdaterClientVersions::File *entry = nullptr;
    // A build with a release key: the file's BLAKE2b-512 in the accepted record, which the
    // finished file must have. Null: no hash is checked.
    const File_Hash *expected_hash = nullptr;
    // The entry of the file already here (the old client) when the site may have a patch
    // from it to `entry`; it is asked for first. Null: the whole file only.
    const UpdaterClientVersions::File *patch_from = nullptr;
};

enum Download_Outcome {
    DOWNLOAD_STORED,         // the new file is in place
    DOWNLOAD_FAILED,         // nothing replaced; what went wrong has been printed or shown
    DOWNLOAD_TARGET_IN_USE,  // complete, but the target stayed locked; the player has been told
    DOWNLOAD_WRITE_FAILED,   // nothing replaced; the player has been told the file could not be written
    DOWNLOAD_SITE_REFUSED,   // the site's certificate or a redirect was refused; the player has been told
};

// The name a new file is written under before it replaces `name` ("<name>.download").
String temporary_name_of(String name);

// The checks a finished body passes before it may replace anything (the file is flushed
// and closed, and still at its temporary name): its size against the record, and with a
// release key its hash, taken as its bytes arrived. False: refused, and said why.
bool check_before_rename(const Download_Target &target, s64 size, const File_Hash *hash);

// Renames the checked temporary file over the target. A target still in use (the game
// running from it) is tried again for a while; when it stays in use the finished file
// stays for the next start and the player is told to close the game.
Download_Outcome move_into_place(const Download_Target &target, Temporary_File file, String temporary);

// Writes a small file whole through its temporary name (created anew, flushed, renamed
// over the target), so the target is always either the old or the new file: the HTTP
// library, the release state, the resume notes.
File_Step replace_file_whole(String name, String data);

enum Promotion_Outcome {
    PROMOTED,           // `from` is in place of `to`
    PROMOTION_FAILED,   // nothing changed; the error line is written, `from` stays
    WAITS_FOR_THE_END,  // refused while the running program's file is `to`: nothing changed
};

// Puts the file `from` in the place of `to`, the running program's own file, in one rename
// (see the OS table's put_in_place).
Promotion_Outcome promote_over_running_program(String from, String to);

// The name by which a program in the program's folder is started (.\client.exe on Windows,
// ./client.exe on Linux): by its path there, never looked up elsewhere.
String in_program_folder(String name);

// Removes a file, a missing one being no failure; a failure gets its error line.
void remove_or_report(String name);
// The error line of a failed file step: `what` is "write", "remove", ...
void report_file_step(String what, String name, const File_Step &step);

// The run's box text for a file that could not be replaced because the game runs from it.
String target_in_use_text(String file_name);
