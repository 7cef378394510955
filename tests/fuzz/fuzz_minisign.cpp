// libFuzzer target: arbitrary bytes as a minisign public-key file and as a signature file.
// The parsers must never read outside the bytes, and whatever they accept must be safe to
// verify (the check refuses it rather than crash).
#include <cstdlib>
#include <cstring>

#include "minisign.h"
#include "release_binding.h"
#include "temporary_storage.h"

// A trusted comment either binds a release, and then what the publisher would write for
// it reads back the same, or it is refused with a reason.
static void check_binding(String comment) {
    Release_Binding binding = parse_release_binding(comment);
    if (binding.success != binding.error.empty()) abort();
    if (!binding.success) return;
    Release_Binding again =
        parse_release_binding(release_binding_comment(binding.timestamp, binding.hashes, binding.patches));
    if (!again.success || again.timestamp != binding.timestamp) abort();
    for (s64 i = 0; i < RELEASE_FILE_COUNT; i++) {
        if (!hashes_equal(again.hashes[i], binding.hashes[i])) abort();
        const Patch_List &list = binding.patches[i], &read = again.patches[i];
        if (read.known != list.known || read.count != list.count) abort();
        if (memcmp(read.from, list.from, (size_t)list.count * sizeof(list.from[0])) != 0) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    String text((const char *)data, (s64)size);

    Public_Key_Parse key = parse_public_key(text);
    if (key.success != key.error.empty()) abort();  // a reason exactly when refused

    Signature_Parse signature = parse_signature(text);
    if (signature.success != signature.error.empty()) abort();
    if (signature.success) {
        if (signature.signature.trusted_comment.size() > size) abort();
        Release_Key release = key.success ? key.key : Release_Key{};
        release.key_id = signature.signature.key_id;  // get past the key-id check to Ed25519
        Minisign_Check check = minisign_verify(release, signature.signature, text);
        if (check.ok != check.reason.empty()) abort();
        trusted_timestamp(String(std::string_view(signature.signature.trusted_comment)));
        check_binding(String(std::string_view(signature.signature.trusted_comment)));
    }
    check_binding(text);
    reset_temporary_storage();
    return 0;
}
