// The test release key and its signatures.
#include "signed_fixture.h"

#include <gtest/gtest.h>

Test_Signer make_signer(u64 key_id) {
    EXPECT_GE(sodium_init(), 0);
    Test_Signer signer;
    crypto_sign_keypair(signer.public_key, signer.secret_key);
    signer.key_id = key_id;
    return signer;
}

static std::string base64(const u8 *bytes, size_t count) {
    std::string out(sodium_base64_ENCODED_LEN(count, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, count, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string sign(const Test_Signer &signer, const std::string &message, const std::string &trusted_comment) {
    u8 digest[64];
    crypto_generichash(digest, sizeof(digest), (const u8 *)message.data(), message.size(), nullptr, 0);
    u8 record[74] = {'E', 'D'};
    for (int i = 0; i < 8; i++) record[2 + i] = (u8)(signer.key_id >> (8 * i));
    crypto_sign_detached(record + 10, nullptr, digest, sizeof(digest), signer.secret_key);
    std::string global_message = std::string((const char *)record + 10, 64) + trusted_comment;
    u8 global[64];
    crypto_sign_detached(global, nullptr, (const u8 *)global_message.data(), global_message.size(), signer.secret_key);
    return "untrusted comment: signature from a test key\n" + base64(record, sizeof(record)) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64(global, sizeof(global)) + "\n";
}

Test_Signer g_release_signer;
Compiled_Release_Key test_release_key() {
    Compiled_Release_Key key;
    key.present = true;
    key.floor = TEST_FLOOR;
    key.key.key_id = g_release_signer.key_id;
    memcpy(key.key.public_key, g_release_signer.public_key, sizeof(key.key.public_key));
    return key;
}

Keyed_Scope::Keyed_Scope(const char *stored_timestamp) {
    g_release_signer = make_signer(0x1122334455667788ull);
    update_release_key = test_release_key;
    if (stored_timestamp) fake_os.files[RELEASE_STATE_FILE] = stored_timestamp;
}

std::string hex_of(const std::string &bytes) { return std::string(hash_hex(hash_of(String(bytes))).view()); }

std::string binding(u64 timestamp, const std::string &client, const std::string &updater) {
    return "timestamp:" + std::to_string(timestamp) + "\tclient.exe:" + hex_of(client) + "\tkorvane.exe:" +
           hex_of(updater);
}

