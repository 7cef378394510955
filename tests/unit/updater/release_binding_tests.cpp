// The trusted comment that binds a release, read as a table of good and bad comments, and
// the hash it carries against BLAKE2b-512's published test vectors.
#include <gtest/gtest.h>

#include <string>

#include "release_binding.h"
#include "temporary_storage.h"

namespace {

// The expected digests of the empty input and of "abc", as 128 lower-case hex digits; the tables
// below use EMPTY_HASH as korvane.exe's hash and ABC_HASH as client.exe's.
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
    // The hasher keeps its state between updates, so "a" followed by "bc" must give the same
    // digest as hash_of("abc"); hasher_begin must come before the first update.
    hasher_begin(&hasher);
    hasher_update(&hasher, (const u8 *)"a", 1);
    hasher_update(&hasher, (const u8 *)"bc", 2);
    EXPECT_EQ(std::string(hash_hex(hasher_finish(&hasher)).view()), ABC_HASH);
    reset_temporary_storage();
}

// A case binds exactly when its error is empty, and binding.error must equal that text, so a
// comment that binds must carry an empty error.
TEST(ReleaseBinding, ReadsTheTrustedCommentsFields) {
    const std::string client = "client.exe:" + ABC_HASH;
    const std::string updater = "korvane.exe:" + EMPTY_HASH;
    struct Case {
        const char *name;
        std::string comment;
        std::string error;  // empty: it binds
        // Every case that binds writes timestamp:1700000000; each case using timestamp:1 is
        // expected to fail, so the default is never compared against a 1.
        u64 timestamp = 1700000000;
    };
    // The same digest in capitals, to show that only lower-case hex is read.
    std::string upper = ABC_HASH;
    for (char &c : upper) c = (char)toupper(c);
    // Fields are separated by tabs only. In "a hash with a line end" the "\n" becomes the 129th
    // character of the client's hash, so that field is rejected. "17e8" and an empty value are not
    // decimal seconds, and 18446744073709551616 is 2^64, one past the largest u64.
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
        // Hashes are checked only when the comment binds. The client's hash is always found at
        // CLIENT_FILE_INDEX and the updater's at UPDATER_FILE_INDEX, whatever order the fields
        // came in.
        if (binding.success) {
            EXPECT_EQ(binding.timestamp, c.timestamp);
            EXPECT_EQ(std::string(hash_hex(binding.hashes[CLIENT_FILE_INDEX]).view()), ABC_HASH);
            EXPECT_EQ(std::string(hash_hex(binding.hashes[UPDATER_FILE_INDEX]).view()), EMPTY_HASH);
        }
        reset_temporary_storage();
    }
}

// release_binding_comment writes the timestamp, then client.exe, then korvane.exe, joined by tabs;
// index 0 of hashes is written as client.exe's hash. Parsing that text must give back the same two
// hashes.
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

// The list of patches a release has to a file: absent (a record signed before there were
// lists: any patch may exist), empty (none), or the old entries' 48 hex digits.
TEST(ReleaseBinding, ThePatchListSaysWhichOldFilesHavePatches) {
    // Each case appends only a patch list to this base, so every failure comes from the list.
    const std::string base = "timestamp:1\tclient.exe:" + ABC_HASH + "\tkorvane.exe:" + EMPTY_HASH;
    // The test writes an entry's name as its bytes in memory order, two hex digits per byte. So
    // one matches entry_one, all 0xaa, and two matches entry_two, zero except for its last byte
    // 0x1f.
    const std::string one(48, 'a'), two = std::string(46, '0') + "1f";
    UpdaterClientVersions::File entry_one, entry_two, other;
    memset(&entry_one, 0xaa, sizeof(entry_one));
    memset(&entry_two, 0, sizeof(entry_two));
    ((u8 *)&entry_two)[23] = 0x1f;
    // other is never listed, so only a missing list lets it through.
    memset(&other, 0x11, sizeof(other));
    struct Case {
        const char *name;
        std::string list;
        std::string error;  // empty: it binds
        // The defaults describe a comment with no list at all: the list is unknown and empty.
        bool known = false;
        s64 count = 0;
    };
    const Case cases[] = {
        {.name = "none given", .list = ""},
        {.name = "empty", .list = "\tclient.exe.patches:", .known = true},
        {.name = "one", .list = "\tclient.exe.patches:" + one, .known = true, .count = 1},
        {.name = "two", .list = "\tclient.exe.patches:" + one + "," + two, .known = true, .count = 2},
        {.name = "twice",
         .list = "\tclient.exe.patches:" + one + "\tclient.exe.patches:" + two,
         .error = "its trusted comment lists the patches to client.exe twice"},
        {.name = "a short name",
         .list = "\tclient.exe.patches:" + one.substr(1),
         .error = "its trusted comment's list of patches to client.exe is not a list of at most 64 names of 48 "
                  "lower-case hex digits"},
        {.name = "a trailing comma",
         .list = "\tclient.exe.patches:" + one + ",",
         .error = "its trusted comment's list of patches to client.exe is not a list of at most 64 names of 48 "
                  "lower-case hex digits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Release_Binding binding = parse_release_binding(String(base + c.list));
        EXPECT_EQ(std::string(binding.error.view()), c.error);
        // Rejected lists have no binding to check further.
        if (!binding.success) continue;
        const Patch_List &list = binding.patches[CLIENT_FILE_INDEX];
        EXPECT_EQ(list.known, c.known);
        EXPECT_EQ(list.count, c.count);
        // No case lists korvane.exe's patches, so its list stays unknown.
        EXPECT_FALSE(binding.patches[UPDATER_FILE_INDEX].known);
        // A missing list allows any old entry; a known list allows only the entries it names. For
        // example, "one" allows entry_one but refuses entry_two and other, while "empty" refuses
        // all three.
        EXPECT_EQ(may_have_patch(binding, CLIENT_FILE_INDEX, entry_one), !c.known || c.count >= 1);
        EXPECT_EQ(may_have_patch(binding, CLIENT_FILE_INDEX, entry_two), !c.known || c.count >= 2);
        EXPECT_EQ(may_have_patch(binding, CLIENT_FILE_INDEX, other), !c.known);
        reset_temporary_storage();
    }
    // More than fit a signature file.
    std::string many = "\tclient.exe.patches:" + one;
    // The base name plus PATCH_LIST_MAX more makes one name past the limit.
    for (s64 i = 1; i <= PATCH_LIST_MAX; i++) many += "," + one;
    EXPECT_FALSE(parse_release_binding(String(base + many)).success);
    reset_temporary_storage();
}

// The publisher adds the client's list after korvane.exe's hash, as names joined by commas. Each
// from entry filled with 0x12 is written as 24 repeats of "12".
TEST(ReleaseBinding, ThePublishersPatchListReadsBack) {
    File_Hash hashes[RELEASE_FILE_COUNT] = {hash_of(String("abc")), hash_of(String(""))};
    Patch_List lists[RELEASE_FILE_COUNT];
    lists[CLIENT_FILE_INDEX].known = true;
    lists[CLIENT_FILE_INDEX].count = 2;
    memset(&lists[CLIENT_FILE_INDEX].from[0], 0x12, sizeof(UpdaterClientVersions::File));
    memset(&lists[CLIENT_FILE_INDEX].from[1], 0xef, sizeof(UpdaterClientVersions::File));
    String comment = release_binding_comment(1700000000, hashes, lists);
    std::string text(comment.view());
    std::string first, second;
    for (int i = 0; i < 24; i++) {
        first += "12";
        second += "ef";
    }
    EXPECT_TRUE(text.ends_with("\tkorvane.exe:" + EMPTY_HASH + "\tclient.exe.patches:" + first + "," + second)) << text;
    Release_Binding binding = parse_release_binding(comment);
    ASSERT_TRUE(binding.success);
    EXPECT_TRUE(binding.patches[CLIENT_FILE_INDEX].known);
    EXPECT_EQ(binding.patches[CLIENT_FILE_INDEX].count, 2);
    // from[1] is the second name on the list, so a patch from it may exist.
    EXPECT_TRUE(may_have_patch(binding, CLIENT_FILE_INDEX, lists[CLIENT_FILE_INDEX].from[1]));
    reset_temporary_storage();
}
