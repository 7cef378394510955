// The trusted comment that binds a release, read as a table of good and bad comments, and
// the hash it carries against BLAKE2b-512's published test vectors.
#include <gtest/gtest.h>

#include <string>

#include "release_binding.h"
#include "temporary_storage.h"

namespace {

const std::string EMPTY_HASH =
    "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce";
const std::string ABC_HASH =
    "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";

}  // namespace

TEST(ReleaseBinding, HashesAreBlake2b512AsB2sumPrintsThem) {
    EXPECT_EQ(std::string(hash_hex(hash_of(String(""))).view()), EMPTY_HASH);
    EXPECT_EQ(std::string(hash_hex(hash_of(String("abc"))).view()), ABC_HASH);
    // Fed in pieces, the same.
    File_Hasher hasher;
    hasher_begin(&hasher);
    hasher_update(&hasher, (const u8 *)"a", 1);
    hasher_update(&hasher, (const u8 *)"bc", 2);
    EXPECT_EQ(std::string(hash_hex(hasher_finish(&hasher)).view()), ABC_HASH);
    reset_temporary_storage();
}

TEST(ReleaseBinding, ReadsTheTrustedCommentsFields) {
    const std::string client = "client.exe:" + ABC_HASH;
    const std::string updater = "korvane.exe:" + EMPTY_HASH;
    struct Case {
        const char *name;
        std::string comment;
        std::string error;  // empty: it binds
        u64 timestamp = 1700000000;
    };
    std::string upper = ABC_HASH;
    for (char &c : upper) c = (char)toupper(c);
    const Case cases[] = {
        {.name = "as korvane-publish writes it", .comment = "timestamp:1700000000\t" + client + "\t" + updater},
        {.name = "with minisign's own fields",
         .comment = "timestamp:1700000000\tfile:version.data\thashed\t" + client + "\t" + updater},
        {.name = "in another order", .comment = updater + "\t" + client + "\ttimestamp:1700000000"},
        {.name = "unknown fields ignored",
         .comment = "release:12\ttimestamp:1700000000\t" + client + "\tnote:x:y\t" + updater},
        {.name = "empty", .comment = "", .error = "its trusted comment has no timestamp"},
        {.name = "no timestamp", .comment = client + "\t" + updater, .error = "its trusted comment has no timestamp"},
        {.name = "no updater hash",
         .comment = "timestamp:1\t" + client,
         .error = "its trusted comment has no hash of korvane.exe"},
        {.name = "no client hash",
         .comment = "timestamp:1\t" + updater,
         .error = "its trusted comment has no hash of client.exe"},
        {.name = "a timestamp that is not a number",
         .comment = "timestamp:17e8\t" + client + "\t" + updater,
         .error = "its trusted comment's timestamp is not a number of seconds"},
        {.name = "an empty timestamp",
         .comment = "timestamp:\t" + client + "\t" + updater,
         .error = "its trusted comment's timestamp is not a number of seconds"},
        {.name = "a timestamp past 64 bits",
         .comment = "timestamp:18446744073709551616\t" + client + "\t" + updater,
         .error = "its trusted comment's timestamp is not a number of seconds"},
        {.name = "two timestamps",
         .comment = "timestamp:1\ttimestamp:2\t" + client + "\t" + updater,
         .error = "its trusted comment has two timestamps"},
        {.name = "a file twice",
         .comment = "timestamp:1\t" + client + "\t" + client + "\t" + updater,
         .error = "its trusted comment names client.exe twice"},
        {.name = "upper-case hex",
         .comment = "timestamp:1\tclient.exe:" + upper + "\t" + updater,
         .error = "its trusted comment's hash of client.exe is not 128 lower-case hex digits"},
        {.name = "a short hash",
         .comment = "timestamp:1\tclient.exe:" + ABC_HASH.substr(1) + "\t" + updater,
         .error = "its trusted comment's hash of client.exe is not 128 lower-case hex digits"},
        {.name = "a hash with a line end",
         .comment = "timestamp:1\t" + client + "\n\t" + updater,
         .error = "its trusted comment's hash of client.exe is not 128 lower-case hex digits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Release_Binding binding = parse_release_binding(String(c.comment));
        EXPECT_EQ(binding.success, c.error.empty());
        EXPECT_EQ(std::string(binding.error.view()), c.error);
        if (binding.success) {
            EXPECT_EQ(binding.timestamp, c.timestamp);
            EXPECT_EQ(std::string(hash_hex(binding.hashes[CLIENT_FILE_INDEX]).view()), ABC_HASH);
            EXPECT_EQ(std::string(hash_hex(binding.hashes[UPDATER_FILE_INDEX]).view()), EMPTY_HASH);
        }
        reset_temporary_storage();
    }
}

TEST(ReleaseBinding, ThePublishersCommentReadsBack) {
    File_Hash hashes[RELEASE_FILE_COUNT] = {hash_of(String("abc")), hash_of(String(""))};
    String comment = release_binding_comment(1700000000, hashes);
    EXPECT_EQ(std::string(comment.view()), "timestamp:1700000000\tclient.exe:" + ABC_HASH + "\tkorvane.exe:" + EMPTY_HASH);
    Release_Binding binding = parse_release_binding(comment);
    ASSERT_TRUE(binding.success);
    EXPECT_TRUE(hashes_equal(binding.hashes[0], hashes[0]));
    EXPECT_TRUE(hashes_equal(binding.hashes[1], hashes[1]));
    reset_temporary_storage();
}
