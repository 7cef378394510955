// Parsing and checking of minisign keys and signatures. Every byte read from a file goes
// through `next_line` and `decode_base64`, which never look past the text they were given.
#include "minisign.h"

#include <sodium.h>

namespace {

// A key or signature file's first line must begin with this prefix; nothing after it is checked.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// The two algorithm bytes, the 8-byte key id and the 32-byte key make 42 bytes, which padded
// base64 writes as (42 + 2) / 3 * 4 = 56 characters.
constexpr s64 KEY_RECORD_BYTES = 2 + MINISIGN_KEY_ID_BYTES + MINISIGN_PUBLIC_KEY_BYTES;
// The two algorithm bytes, the 8-byte key id and the 64-byte signature make 74 bytes, which padded
// base64 writes as 100 characters.
constexpr s64 SIGNATURE_RECORD_BYTES = 2 + MINISIGN_KEY_ID_BYTES + MINISIGN_SIGNATURE_BYTES;

// A found line may still be empty; found is false only once *at has reached the end of the text.
struct Line {
    std::string_view text;
    bool found = false;
};

// The next line from *at on, without its "\n" or "\r\n"; a last line may lack the "\n".
Line next_line(std::string_view text, size_t *at) {
    Line line;
    // Because a final "\n" moves *at to the end, "a\n" yields one line "a" and then nothing, not a
    // second empty line.
    if (*at >= text.size()) return line;
    size_t end = text.find('\n', *at);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    // With no "\n" left, the rest of the text is the last line and *at moves to the end.
    if (end == std::string_view::npos) end = text.size();
    line.text = text.substr(*at, end - *at);
    // Only one '\r' is removed, so "\r\n" line ends read like "\n" ones.
    if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    line.found = true;
    *at = next;
    return line;
}

// Exactly `count` bytes from one line of standard padded base64, nothing more or less.
bool decode_base64(std::string_view line, u8 *out, s64 count) {
    // Padded base64 of `count` bytes has this many characters; checking first keeps a long
    // line away from the decoder.
    if ((s64)line.size() != (count + 2) / 3 * 4) return false;
    // The nullptr ignore set means any character outside the base64 alphabet, whitespace included,
    // makes the decode fail.
    size_t decoded = 0;
    const char *end = nullptr;
    if (sodium_base642bin(out, (size_t)count, line.data(), line.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    // The decode must fill exactly count bytes and consume the whole line, so trailing characters
    // or a short result are refused.
    return decoded == (size_t)count && end == line.data() + line.size();
}

u64 read_key_id(const u8 *bytes) {
    u64 id = 0;
    // Little-endian: bytes[0] ends up as the lowest byte of the id.
    for (s64 i = MINISIGN_KEY_ID_BYTES - 1; i >= 0; i--) id = (id << 8) | bytes[i];
    return id;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Key and signature files both start with an "untrusted comment: " line; reads past it.
constexpr const char *NO_UNTRUSTED_COMMENT = "the first line is not an \"untrusted comment: \" line";
// *at moves past the first line even when it is refused; each caller then returns at once.
bool read_untrusted_comment(std::string_view text, size_t *at) {
    Line comment = next_line(text, at);
    return comment.found && starts_with(comment.text, UNTRUSTED_PREFIX);
}

}  // namespace

Public_Key_Parse parse_public_key(String text) {
    Public_Key_Parse result;
    std::string_view all = text.view();
    size_t at = 0;
    if (!read_untrusted_comment(all, &at)) {
        result.error = NO_UNTRUSTED_COMMENT;
        return result;
    }
    // Only the first two lines are read; anything after the key line is ignored.
    Line key_line = next_line(all, &at);
    if (!key_line.found) {
        result.error = "the key line is missing";
        return result;
    }
    u8 record[KEY_RECORD_BYTES];
    if (!decode_base64(key_line.text, record, KEY_RECORD_BYTES)) {
        result.error = "the key line is not the base64 of a 42-byte key";
        return result;
    }
    // The record is "Ed", then bytes 2 to 9 as the key id, then bytes 10 to 41 as the key.
    if (record[0] != 'E' || record[1] != 'd') {
        result.error = "the key is not an Ed25519 key";
        return result;
    }
    result.key.key_id = read_key_id(record + 2);
    memcpy(result.key.public_key, record + 2 + MINISIGN_KEY_ID_BYTES, MINISIGN_PUBLIC_KEY_BYTES);
    result.success = true;
    return result;
}

Signature_Parse parse_signature(String text) {
    Signature_Parse result;
    // The size is checked before any line is read, so a long text is refused without being
    // scanned.
    if (text.count > MINISIGN_SIGNATURE_FILE_MAX_BYTES) {
        result.error = "the signature file is larger than 4096 bytes";
        return result;
    }
    std::string_view all = text.view();
    size_t at = 0;
    if (!read_untrusted_comment(all, &at)) {
        result.error = NO_UNTRUSTED_COMMENT;
        return result;
    }
    Line signature_line = next_line(all, &at);
    u8 record[SIGNATURE_RECORD_BYTES];
    if (!signature_line.found || !decode_base64(signature_line.text, record, SIGNATURE_RECORD_BYTES)) {
        result.error = "the signature line is not the base64 of a 74-byte signature";
        return result;
    }
    Minisign_Signature &signature = result.signature;
    // The second byte alone tells the two kinds apart: "Ed" signs the file itself, "ED" signs its
    // BLAKE2b-512 hash.
    if (record[0] == 'E' && record[1] == 'd') {
        signature.kind = MINISIGN_LEGACY;
    } else if (record[0] == 'E' && record[1] == 'D') {
        signature.kind = MINISIGN_PREHASHED;
    } else {
        result.error = "the signature algorithm is neither Ed (legacy) nor ED (prehashed)";
        return result;
    }
    signature.key_id = read_key_id(record + 2);
    memcpy(signature.signature, record + 2 + MINISIGN_KEY_ID_BYTES, MINISIGN_SIGNATURE_BYTES);

    Line trusted = next_line(all, &at);
    if (!trusted.found || !starts_with(trusted.text, TRUSTED_PREFIX)) {
        result.error = "the third line is not a \"trusted comment: \" line";
        return result;
    }
    // The comment is copied out, so the signature does not depend on text outliving the parse; it
    // may be empty.
    signature.trusted_comment = std::string(trusted.text.substr(TRUSTED_PREFIX.size()));
    Line global = next_line(all, &at);
    // The global signature's 64 bytes take 88 base64 characters; lines after this fourth one are
    // ignored.
    if (!global.found || !decode_base64(global.text, signature.global_signature, MINISIGN_SIGNATURE_BYTES)) {
        result.error = "the global signature line is not the base64 of a 64-byte signature";
        return result;
    }
    result.success = true;
    return result;
}

// The trusted comment is signed together with the file's signature, so a comment cannot
// be moved to another file's signature or edited.
static bool trusted_comment_matches(const Release_Key &key, const Minisign_Signature &signature) {
    // The signed message is the 64 signature bytes followed directly by the comment's bytes, with
    // no separator.
    std::string global(MINISIGN_SIGNATURE_BYTES + signature.trusted_comment.size(), '\0');
    memcpy(global.data(), signature.signature, MINISIGN_SIGNATURE_BYTES);
    memcpy(global.data() + MINISIGN_SIGNATURE_BYTES, signature.trusted_comment.data(),
           signature.trusted_comment.size());
    return crypto_sign_verify_detached(signature.global_signature, (const u8 *)global.data(), global.size(),
                                       key.public_key) == 0;
}

static bool key_matches(const Release_Key &key, const Minisign_Signature &signature, Minisign_Check *check) {
    // This runs before every check, so neither check needs libsodium to have been initialised by
    // its caller.
    if (sodium_init() < 0) {
        check->reason = "libsodium could not be initialised";
        return false;
    }
    // A different key id is refused before any signature arithmetic is done.
    if (signature.key_id != key.key_id) {
        check->reason = "signed by another key than the release key";
        return false;
    }
    return true;
}

Minisign_Check minisign_check_signer(const Release_Key &key, const Minisign_Signature &signature) {
    Minisign_Check check;
    if (!key_matches(key, signature, &check)) return check;
    if (!trusted_comment_matches(key, signature)) {
        check.reason = "the trusted comment's signature does not match";
        return check;
    }
    check.ok = true;
    return check;
}

Minisign_Check minisign_verify(const Release_Key &key, const Minisign_Signature &signature, String message) {
    Minisign_Check check;
    if (!key_matches(key, signature, &check)) return check;

    const u8 *signed_bytes = (const u8 *)message.data;
    u64 signed_count = (u64)message.count;
    u8 digest[crypto_generichash_BYTES_MAX];
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // For the prehashed kind, the unkeyed 64-byte BLAKE2b of the message replaces the message as
    // what the signature must cover.
    if (signature.kind == MINISIGN_PREHASHED) {
        crypto_generichash(digest, sizeof(digest), signed_bytes, signed_count, nullptr, 0);
        signed_bytes = digest;
        signed_count = sizeof(digest);
    }
    if (crypto_sign_verify_detached(signature.signature, signed_bytes, signed_count, key.public_key) != 0) {
        check.reason = "the signature does not match the file";
        return check;
    }
    // The file's own signature is checked first, so a wrong file is reported as that even when the
    // comment is also wrong.
    if (!trusted_comment_matches(key, signature)) {
        check.reason = "the trusted comment's signature does not match";
        return check;
    }
    check.ok = true;
    return check;
}

bool parse_trusted_seconds(std::string_view digits, u64 *value) {
    // UINT64_MAX has 20 digits, so a longer string cannot fit; leading zeros still count toward
    // the 20.
    if (digits.empty() || digits.size() > 20) return false;
    u64 result = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        u64 digit = (u64)(c - '0');
        // This is result * 10 + digit > UINT64_MAX rearranged so that nothing overflows:
        // 18446744073709551615 is accepted, and 18446744073709551616 fails at its last digit.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// Only the first field that starts with "timestamp:" counts: in "timestamp:x\ttimestamp:12", the
// bad first value gives found false, and the later field is never read.
Signed_Timestamp trusted_timestamp(String trusted_comment) {
    constexpr std::string_view FIELD = "timestamp:";
    std::string_view rest = trusted_comment.view();
    Signed_Timestamp result;
    while (!rest.empty()) {
        size_t tab = rest.find('\t');
        std::string_view field = rest.substr(0, tab);
        // Without another tab this field is the last one, so emptying rest ends the loop.
        rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        if (!starts_with(field, FIELD)) continue;
        result.found = parse_trusted_seconds(field.substr(FIELD.size()), &result.value);
        return result;
    }
    return result;
}
