// The files of a release as the update site serves them and a player's folder keeps them:
// every name of the site is spelled here once, for the updater, the publisher's tool and
// the tests alike. A release is its identity record (version.data, signed in a keyed
// build) and the files the record names.
#pragma once

#include "identity.h"

// The identity record of the release the site serves.
constexpr const char *VERSION_FILE = "version.data";
// A minisign signature sits beside the file it signs, under the file's name and this.
constexpr const char *SIGNATURE_SUFFIX = ".minisig";
// A patch of a file from an earlier release: the file's site name, this, then the 24 bytes
// of the earlier file's record entry as 48 hex digits.
constexpr const char *PATCH_SUFFIX = ".patch-";

struct Release_File {
    const char *site_name;   // on the update site
    const char *local_name;  // in the player's folder
    const char *role;        // what it is, in messages ("client")
    // Where its download is stored: its own name, or a name beside it from which it is put
    // in place later (the running updater's file cannot be written while it runs).
    const char *stored_name;
    UpdaterClientVersions::File UpdaterClientVersions::*entry;  // in the identity record
    bool patchable;  // the site may serve patches to it from earlier releases
};

// In the order the update fetches them: the game first, so that a player whose update is
// cut short still gets the new game.
constexpr Release_File RELEASE_FILES[] = {
    {.site_name = "client.exe",
     .local_name = "client.exe",
     .role = "client",
     .stored_name = "client.exe",
     .entry = &UpdaterClientVersions::client,
     .patchable = true},
    {.site_name = "korvane.exe",
     .local_name = "korvane.exe",
     .role = "updater",
     .stored_name = "korvane_updated.exe",
     .entry = &UpdaterClientVersions::updater,
     .patchable = false},
};
constexpr s64 CLIENT_FILE_INDEX = 0;
constexpr s64 UPDATER_FILE_INDEX = 1;
inline constexpr const Release_File &CLIENT_FILE = RELEASE_FILES[CLIENT_FILE_INDEX];
inline constexpr const Release_File &UPDATER_FILE = RELEASE_FILES[UPDATER_FILE_INDEX];

// Where older versions put the replaced updater's file on Windows (renamed aside, a running
// program's file cannot be replaced); a later start deletes one it finds.
constexpr const char *OLD_UPDATER_FILE = "korvane_old.exe";

// The signature file of a site file ("version.data.minisig"). In temporary storage.
String signature_name(String site_name);
