// The trusted comment's fields and the BLAKE2b-512 of the release's files (libsodium's
// generic hash, which is BLAKE2b).
#include "release_binding.h"

#include <sodium.h>

#include <cstring>
#include <string_view>

#include "minisign.h"
#include "patch.h"
#include "print.h"

static_assert(sizeof(crypto_generichash_state) <= sizeof(File_Hasher::state));
static_assert(alignof(crypto_generichash_state) <= 64);
static_assert(crypto_generichash_BYTES_MAX == FILE_HASH_BYTES);

// Libsodium's initialization runs before the state is set up, so the first hash already uses the
// implementation chosen for this processor. Callers go begin, then any number of updates, then
// finish.
void hasher_begin(File_Hasher *hasher) {
    // Picks the fastest implementation for this processor (once; later calls return at once).
    if (sodium_init() < 0) return;  // then the portable one is used, with the same result
    // No key (null, 0) makes this the plain unkeyed BLAKE2b-512, the same digest b2sum prints.
    crypto_generichash_init((crypto_generichash_state *)hasher->state, nullptr, 0, FILE_HASH_BYTES);
}

void hasher_update(File_Hasher *hasher, const u8 *data, s64 count) {
    crypto_generichash_update((crypto_generichash_state *)hasher->state, data, (unsigned long long)count);
}

// Writes all 64 bytes into a fresh File_Hash. The state must have been begun and not finished
// before.
File_Hash hasher_finish(File_Hasher *hasher) {
    File_Hash hash;
    crypto_generichash_final((crypto_generichash_state *)hasher->state, hash.bytes, FILE_HASH_BYTES);
    return hash;
}

// One-shot form of begin, update and finish over a single buffer; an empty buffer still gives the
// hash of no bytes.
File_Hash hash_of(String bytes) {
    File_Hasher hasher;
    hasher_begin(&hasher);
    hasher_update(&hasher, (const u8 *)bytes.data, bytes.count);
    return hasher_finish(&hasher);
}

bool hashes_equal(const File_Hash &a, const File_Hash &b) { return memcmp(a.bytes, b.bytes, FILE_HASH_BYTES) == 0; }

// Each byte gives two digits, high nibble first: 0xA7 becomes "a7", so 64 bytes make 128
// characters. tprint copies the stack text into temporary storage before the array goes out of
// scope.
String hash_hex(const File_Hash &hash) {
    const char *digits = "0123456789abcdef";
    char text[2 * FILE_HASH_BYTES];
    for (s64 i = 0; i < FILE_HASH_BYTES; i++) {
        text[2 * i] = digits[hash.bytes[i] >> 4];
        text[2 * i + 1] = digits[hash.bytes[i] & 15];
    }
    return tprint("%", String(text, 2 * FILE_HASH_BYTES));
}

static s32 hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is not what b2sum prints
}

// Exactly 128 characters are accepted, and any character outside 0-9 and a-f fails the whole
// parse.
static bool parse_hash(std::string_view text, File_Hash *hash) {
    if ((s64)text.size() != 2 * FILE_HASH_BYTES) return false;
    for (s64 i = 0; i < FILE_HASH_BYTES; i++) {
        s32 high = hex_value(text[2 * i]);
        s32 low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        hash->bytes[i] = (u8)(high << 4 | low);
    }
    return true;
}

// "<hex48>,<hex48>,..." (empty: none) into the list.
static bool parse_patch_list(std::string_view text, Patch_List *list) {
    // Twice the byte size of one record entry, because each byte is two hex digits.
    constexpr s64 ENTRY_HEX = 2 * (s64)sizeof(UpdaterClientVersions::File);
    // Known is set even for empty text. So "client.exe.patches:" means "no patches", which differs
    // from a record with no such field, where the list stays unknown.
    list->known = true;
    list->count = 0;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view entry = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // An empty entry, as in "a,,b", fails the length check. So does entry number
        // PATCH_LIST_MAX + 1.
        if ((s64)entry.size() != ENTRY_HEX || list->count == PATCH_LIST_MAX) return false;
        // The digits become the entry's raw bytes in memory order. may_have_patch then compares
        // them with memcmp.
        u8 *bytes = (u8 *)&list->from[list->count];
        for (s64 i = 0; i < ENTRY_HEX / 2; i++) {
            s32 high = hex_value(entry[2 * i]);
            s32 low = hex_value(entry[2 * i + 1]);
            if (high < 0 || low < 0) return false;
            bytes[i] = (u8)(high << 4 | low);
        }
        list->count++;
        // For "X," the first entry parses, a comma was found, and nothing follows it, so the list
        // is refused.
        if (comma != std::string_view::npos && text.empty()) return false;  // a trailing comma
    }
    return true;
}

// The binding is returned with whatever was parsed before the error, but success is false.
static Release_Binding refused(Release_Binding binding, String error) {
    binding.success = false;
    binding.error = error;
    return binding;
}

// Fields are split on tabs. Each field's name runs up to its first colon, and the value is
// everything after it.
Release_Binding parse_release_binding(String trusted_comment) {
    constexpr std::string_view TIMESTAMP = "timestamp";
    Release_Binding binding;
    bool have_timestamp = false;
    bool have_hash[RELEASE_FILE_COUNT] = {};
    std::string_view rest = trusted_comment.view();
    while (!rest.empty()) {
        size_t tab = rest.find('\t');
        std::string_view field = rest.substr(0, tab);
        rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;  // minisign's "hashed", or anything else
        std::string_view name = field.substr(0, colon);
        std::string_view value = field.substr(colon + 1);
        // The timestamp may appear at most once and must parse as seconds. Its field never reaches
        // the file-name checks below.
        if (name == TIMESTAMP) {
            if (have_timestamp) return refused(binding, "its trusted comment has two timestamps");
            if (!parse_trusted_seconds(value, &binding.timestamp))
                return refused(binding, "its trusted comment's timestamp is not a number of seconds");
            have_timestamp = true;
            continue;
        }
        // Each field name is checked against every release file. "client.exe.patches" has
        // "client.exe" as a prefix and ".patches" after it, so it fills patches[0]; the exact-name
        // test below then skips it.
        for (s64 i = 0; i < RELEASE_FILE_COUNT; i++) {
            std::string_view site_name = RELEASE_FILES[i].site_name;
            if (name.size() > site_name.size() && name.starts_with(site_name) &&
                name.substr(site_name.size()) == PATCH_LIST_SUFFIX) {
                if (binding.patches[i].known)
                    return refused(binding, tprint("its trusted comment lists the patches to % twice", site_name));
                if (!parse_patch_list(value, &binding.patches[i])) {
                    return refused(binding, tprint("its trusted comment's list of patches to % is not a list of at "
                                                   "most % names of 48 lower-case hex digits",
                                                   site_name, PATCH_LIST_MAX));
                }
            }
            // Only an exact site name such as "client.exe" is taken as that file's hash.
            // Unrecognised names fall through and are ignored.
            if (name != site_name) continue;
            if (have_hash[i])
                return refused(binding, tprint("its trusted comment names % twice", RELEASE_FILES[i].site_name));
            if (!parse_hash(value, &binding.hashes[i])) {
                return refused(binding, tprint("its trusted comment's hash of % is not 128 lower-case hex digits",
                                               RELEASE_FILES[i].site_name));
            }
            have_hash[i] = true;
        }
    }
    // Missing fields are checked only after the whole comment has been read. A duplicate or
    // malformed field therefore reports first.
    if (!have_timestamp) return refused(binding, "its trusted comment has no timestamp");
    for (s64 i = 0; i < RELEASE_FILE_COUNT; i++) {
        if (!have_hash[i])
            return refused(binding, tprint("its trusted comment has no hash of %", RELEASE_FILES[i].site_name));
    }
    binding.success = true;
    return binding;
}

// file indexes RELEASE_FILES. With no list in the record, the answer is yes, so records signed
// without lists keep working.
bool may_have_patch(const Release_Binding &binding, s64 file, const UpdaterClientVersions::File &from) {
    const Patch_List &list = binding.patches[file];
    if (!list.known) return true;
    for (s64 i = 0; i < list.count; i++) {
        if (memcmp(&list.from[i], &from, sizeof(from)) == 0) return true;
    }
    return false;
}

// hashes must hold RELEASE_FILE_COUNT entries. Fields are written in the order
// parse_release_binding accepts them, and lists that are not known are left out entirely.
String release_binding_comment(u64 timestamp, const File_Hash *hashes, const Patch_List *patches) {
    String_Builder comment;
    print_to_builder(&comment, "timestamp:%", timestamp);
    for (s64 i = 0; i < RELEASE_FILE_COUNT; i++) {
        print_to_builder(&comment, "\t%:%", RELEASE_FILES[i].site_name, hash_hex(hashes[i]));
    }
    for (s64 i = 0; patches && i < RELEASE_FILE_COUNT; i++) {
        if (!patches[i].known) continue;
        // Writes "client.exe.patches:". With count 0 nothing follows, which parses back as a known
        // empty list.
        print_to_builder(&comment, "\t%%:", RELEASE_FILES[i].site_name, PATCH_LIST_SUFFIX);
        for (s64 k = 0; k < patches[i].count; k++) {
            // The patch's name without the file's: the old entry's 48 hex digits.
            String name = patch_name(String(), patches[i].from[k]);
            // The name is built for an empty file name, so it starts with PATCH_SUFFIX. Skipping
            // that suffix's length leaves only the 48 hex digits.
            s64 suffix = (s64)strlen(PATCH_SUFFIX);
            // A comma goes before every entry except the first, so no trailing comma is produced.
            print_to_builder(&comment, "%%", k > 0 ? "," : "", String(name.data + suffix, name.count - suffix));
        }
    }
    return tprint("%", comment.string());
}
