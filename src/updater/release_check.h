// Checks of what the update site serves against the game's release key: the small fetch of
// version.data's `.minisig`, the verification of the record with its rollback guard and the
// hashes it binds, and the state file that raises the build's floor in this folder.
#pragma once

#include "http.h"
#include "minisign.h"
#include "release_binding.h"
#include "types.h"

struct Signature_Fetch {
    Minisign_Signature signature;
    bool success = false;
    String reason;  // why there is no usable signature (names the file)
    Http_Result last;  // the fetch's last try (a refused site is the run's end)
};
// GET of `<file_name>.minisig` through the small-file fetch (transient failures retried
// within 30 s), at most MINISIGN_SIGNATURE_FILE_MAX_BYTES, parsed. A missing file (any
// status but 200), a failed transfer, an oversized or malformed file is a refusal. Not
// counted by the progress bar; shows no box.
Signature_Fetch fetch_signature(String file_name);
// The same for a signature file `name` fetched otherwise (beside its file, in one round trip).
struct Small_Fetch;
Signature_Fetch read_signature_fetch(String name, const Small_Fetch &fetch);

struct Release_Check {
    bool ok = false;
    String reason;
    Release_Binding binding;  // of the accepted record: its time and its files' hashes
};
// The record's signature checked against the build's key and `body`; its trusted comment
// must bind the release (a timestamp and every file's hash), and its time must be no older
// than the build's floor or `newest_accepted` (an old release served again).
Release_Check check_release_record(const Compiled_Release_Key &release, const Signature_Fetch &fetched, String body,
                                   u64 newest_accepted);

// The state file beside the updater: the newest signed timestamp of a version.data
// accepted here (0 when none was, or the file is unreadable).
constexpr const char *RELEASE_STATE_FILE = "korvane_release.state";
u64 read_newest_accepted_timestamp();
bool write_newest_accepted_timestamp(u64 timestamp);
