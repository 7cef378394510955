// What binds a release together in a keyed build: the trusted comment of version.data's
// signature carries, as tab-separated `name:value` fields, the release time
// (`timestamp:<Unix seconds>`) and for each file of the release its BLAKE2b-512 as 128
// lower-case hex digits (`client.exe:<hex>`, exactly what `b2sum FILE` prints), and for a
// file the site has patches to, which old files they are from (`client.exe.patches:` and
// the comma-separated 48 hex digits that name each patch, see patch_name; an empty list: no
// patches). Other fields (minisign's own `file:` and `hashed`) are allowed and ignored.
// Also the streaming hash the updater checks every installed file with.
#pragma once

#include <iterator>

#include "release_files.h"

constexpr s64 FILE_HASH_BYTES = 64;  // BLAKE2b-512
constexpr s64 RELEASE_FILE_COUNT = (s64)std::size(RELEASE_FILES);

struct File_Hash {
    u8 bytes[FILE_HASH_BYTES] = {};
};
bool hashes_equal(const File_Hash &a, const File_Hash &b);
// 128 lower-case hex digits, in temporary storage.
String hash_hex(const File_Hash &hash);

// The old files a file of the release has patches from. Records signed before the list
// existed have none: unknown, and a patch may be asked for as before.
constexpr s64 PATCH_LIST_MAX = 64;  // more do not fit a signature file
constexpr const char *PATCH_LIST_SUFFIX = ".patches";
struct Patch_List {
    bool known = false;
    s64 count = 0;
    UpdaterClientVersions::File from[PATCH_LIST_MAX];
};

struct Release_Binding {
    u64 timestamp = 0;
    File_Hash hashes[RELEASE_FILE_COUNT];  // in the order of RELEASE_FILES
    Patch_List patches[RELEASE_FILE_COUNT];
    bool success = false;
    String error;  // why the comment does not bind a release; empty on success
};
// Every release file's hash and the timestamp must be there once each, well formed; a patch
// list at most once per file, well formed.
Release_Binding parse_release_binding(String trusted_comment);
// Whether the site may have a patch to file `file` from `from`: listed, or no list known.
bool may_have_patch(const Release_Binding &binding, s64 file, const UpdaterClientVersions::File &from);

// The trusted comment that binds these hashes (in the order of RELEASE_FILES) at this
// time, for the publisher: "timestamp:N\tclient.exe:<hex>\tkorvane.exe:<hex>", and the
// patch lists that are known (null: none).
String release_binding_comment(u64 timestamp, const File_Hash *hashes, const Patch_List *patches = nullptr);

// BLAKE2b-512 over bytes as they come.
struct File_Hasher {
    alignas(64) u8 state[384];
};
void hasher_begin(File_Hasher *hasher);
void hasher_update(File_Hasher *hasher, const u8 *data, s64 count);
File_Hash hasher_finish(File_Hasher *hasher);
File_Hash hash_of(String bytes);
