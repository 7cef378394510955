// Applying zstd patches made by the zstd tool (fixtures in tests/fixtures/patch, and on
// Linux larger ones made here by the tool): byte-exact results however the patch
// arrives, decoded in place or into a sink, and every patch we must not use refused with
// its reason and without a byte past the expected size reaching the sink or the memory
// past the result. Also the patch's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "os.h"
#include "patch.h"
#include "run_output.h"

namespace {

// State for the collect sink. It accumulates every accepted piece, counts them and keeps the
// largest, so tests can check both content and piece sizes.
struct Collected {
    std::string bytes;
    s64 pieces = 0;
    s64 largest_piece = 0;
    s64 refuse_after = -1;  // the sink says no once it holds at least this much
};

// Sink callback handed to patch_begin, with context pointing at a Collected. The refusal check
// runs before anything is appended, so a refused piece is neither stored nor counted. With
// refuse_after 0, the very first call sees size 0 >= 0 and returns false, leaving pieces at 0.
bool collect(void *context, String piece) {
    Collected *collected = (Collected *)context;
    if (collected->refuse_after >= 0 && (s64)collected->bytes.size() >= collected->refuse_after) return false;
    collected->bytes.append(piece.data, (size_t)piece.count);
    collected->pieces++;
    // largest_piece is what LargerPatchesFromTheZstdTool compares against PATCH_PIECE_SIZE.
    if (piece.count > collected->largest_piece) collected->largest_piece = piece.count;
    return true;
}

// Outcome of one apply run: the return values of the feed loop and of patch_finish, the failure
// text read after finishing, and the bytes produced.
struct Applied {
    bool fed = false;       // every patch_feed returned true
    bool finished = false;  // patch_finish returned true
    std::string reason;
    Collected result;       // in place: the bytes decoded, as one piece
};

enum Output { INTO_SINK, IN_PLACE };
// Each outcome-checking test runs every case through both of these, so the sink path and the
// in-place path are held to the same results.
constexpr Output OUTPUTS[] = {INTO_SINK, IN_PLACE};
const char *output_name(Output output) { return output == IN_PLACE ? "in place" : "into a sink"; }

// In place: the result's room, then a fence of bytes that must stay as they are.
struct Room {
    // Bytes past the expected size are filled with 0xA5. Any write beyond the result shows up as a
    // changed fence byte.
    static constexpr size_t FENCE = 64;
    std::string bytes;
    // A negative expected size is clamped to 0 before the cast, so the std::string size cannot
    // wrap to a huge value; the buffer is then just the 64-byte fence.
    explicit Room(s64 expected) : bytes((size_t)std::max<s64>(expected, 0) + FENCE, '\xA5') {}
    bool fence_intact() const {
        // Compares only the last FENCE bytes against a fresh run of 0xA5.
        return bytes.compare(bytes.size() - FENCE, FENCE, std::string(FENCE, '\xA5')) == 0;
    }
};

// Feeds the patch in pieces of feed_size bytes (0: all at once), then finishes it.
Applied apply(const std::string &reference, const std::string &patch, s64 expected, Output output,
              s64 feed_size = 0, s64 refuse_after = -1) {
    Applied applied;
    // Set before patch_begin, so the sink's limit is already in force for every piece the decoder
    // emits.
    applied.result.refuse_after = refuse_after;
    Patch_Apply state;
    Room room(expected);
    // In place, the decoder writes straight into room.bytes. Into a sink, pieces go to collect
    // with applied.result as context. If begin fails, ok is false and the feed loop never runs.
    bool ok = output == IN_PLACE
                  ? patch_begin_in_place(&state, String(reference), (u8 *)room.bytes.data(), expected)
                  : patch_begin(&state, String(reference), expected, {collect, &applied.result});
    // A feed_size of 0 means one piece. For an empty patch the step is then 0, but the loop
    // condition 0 < 0 is already false, so nothing is fed and fed stays true.
    s64 step = feed_size > 0 ? feed_size : (s64)patch.size();
    for (s64 at = 0; ok && at < (s64)patch.size(); at += step) {
        // The last piece holds whatever is left. A 20-byte patch with step 7 is fed as pieces of
        // 7, 7 and 6.
        s64 count = (s64)patch.size() - at < step ? (s64)patch.size() - at : step;
        // The loop stops at the first false, so no piece after a refusal reaches the decoder.
        ok = patch_feed(&state, String(patch.data() + at, count));
    }
    applied.fed = ok;
    if (output == IN_PLACE) {
        EXPECT_TRUE(room.fence_intact()) << "written past the result's end";
        // In place, the result is the first state.result_bytes bytes of the room, which is the
        // count decoded so far. A refused patch therefore yields only what was actually written,
        // and the whole buffer counts as one piece.
        applied.result.bytes = room.bytes.substr(0, (size_t)state.result_bytes);
        applied.result.pieces = 1;
    }
    // patch_finish is called even after a failed feed, so the tests also see finish return false.
    // The reason is read afterwards so it covers refusals made at finish.
    applied.finished = patch_finish(&state);
    applied.reason = std::string(patch_failure(&state).view());
    return applied;
}

// Takes the string by value, so the fixture passed in is left unchanged.
std::string with_byte(std::string bytes, size_t at, u8 value) {
    bytes[at] = (char)value;
    return bytes;
}

TEST(Patch, ToolMadePatchesGiveTheNewFileExactly) {
    const std::string old_file = patch_fixture("old.bin"), new_file = patch_fixture("new.bin");
    const std::string no_size = patch_fixture("no_size.zst");
    // Byte 4 follows the four-byte magic and holds the frame header descriptor. With its 0x20 bit
    // clear there is a window descriptor at byte 5, which is the byte the window cases overwrite
    // with with_byte.
    ASSERT_EQ(no_size[4] & 0x20, 0) << "no_size.zst must have a window descriptor";
    struct Case {
        const char *what;
        std::string reference, patch;
        s64 feed_size;
    };
    const Case cases[] = {
        {.what = "whole patch in one piece", .reference = old_file, .patch = patch_fixture("good.zst"), .feed_size = 0},
        {.what = "one byte at a time", .reference = old_file, .patch = patch_fixture("good.zst"), .feed_size = 1},
        {.what = "pieces of 7 bytes", .reference = old_file, .patch = patch_fixture("good.zst"), .feed_size = 7},
        {.what = "no content size in the header", .reference = old_file, .patch = no_size, .feed_size = 5},
        {.what = "from an empty old file",
         .reference = "",
         .patch = patch_fixture("from_empty.zst"),
         .feed_size = 1000},
        // The window descriptor set to exactly 2 GiB (exponent 21, mantissa 0): the
        // largest window accepted; the frame's data does not depend on it.
        {.what = "a window of exactly 2 GiB", .reference = old_file, .patch = with_byte(no_size, 5, 0xA8), .feed_size = 0},
    };
    // Every case runs with both outputs, and the expected size is the real length of new.bin.
    for (const Case &c : cases) {
        for (Output output : OUTPUTS) {
            Applied applied = apply(c.reference, c.patch, (s64)new_file.size(), output, c.feed_size);
            EXPECT_TRUE(applied.fed) << c.what << ", " << output_name(output) << ": " << applied.reason;
            EXPECT_TRUE(applied.finished) << c.what << ", " << output_name(output) << ": " << applied.reason;
            // A successful application leaves the failure text empty.
            EXPECT_EQ(applied.reason, "") << c.what;
            EXPECT_TRUE(applied.result.bytes == new_file) << c.what << ", " << output_name(output);
        }
    }
}

TEST(Patch, PatchesThatMustNotBeUsedAreRefusedWithTheirReason) {
    const std::string old_file = patch_fixture("old.bin"), new_file = patch_fixture("new.bin");
    const std::string good = patch_fixture("good.zst"), no_size = patch_fixture("no_size.zst");
    const s64 size = (s64)new_file.size();
    const std::string magic = "\x28\xb5\x2f\xfd";
    // WHILE_FED means some patch_feed returned false. AT_FINISH means every feed returned true and
    // only patch_finish refused.
    enum Stage { WHILE_FED, AT_FINISH };
    struct Case {
        const char *what;
        std::string reference, patch;
        s64 expected;
        Stage refused;
        const char *reason;  // a part of the reason
    };
    // The numbers in the size reasons are new.bin's 6700 bytes and the expected size one above or
    // below it.
    const Case cases[] = {
        // Made for another old client.
        {.what = "another old file of the same size",
         .reference = patch_fixture("other_old.bin"),
         .patch = good,
         .expected = size,
         .refused = WHILE_FED,
         .reason = "made from another old client"},
        {.what = "another old file, shorter",
         .reference = old_file.substr(0, 3000),
         .patch = good,
         .expected = size,
         .refused = WHILE_FED,
         .reason = "made from another old client"},
        {.what = "no old file at all",
         .reference = "",
         .patch = good,
         .expected = size,
         .refused = WHILE_FED,
         .reason = "made from another old client"},
        // Damaged.
        {.what = "a byte changed in the middle",
         .reference = old_file,
         .patch = with_byte(good, good.size() / 2, (u8)~good[good.size() / 2]),
         .expected = size,
         .refused = WHILE_FED,
         .reason = "damaged"},
        {.what = "the checksum changed",
         .reference = old_file,
         .patch = with_byte(good, good.size() - 1, (u8)~good.back()),
         .expected = size,
         .refused = WHILE_FED,
         .reason = "does not match the patch's checksum"},
        {.what = "not a zstd frame",
         .reference = old_file,
         .patch = "this is not a patch at all",
         .expected = size,
         .refused = WHILE_FED,
         .reason = "not a zstd frame"},
        {.what = "a skippable frame",
         .reference = old_file,
         .patch = std::string("\x50\x2a\x4d\x18\x04\0\0\0abcd", 12),
         .expected = size,
         .refused = WHILE_FED,
         .reason = "skippable frame"},
        {.what = "made with a dictionary",
         .reference = old_file,
         .patch = magic + std::string("\x05\x18\x07", 3),
         .expected = size,
         .refused = WHILE_FED,
         .reason = "dictionary 7"},
        {.what = "bytes after the frame",
         .reference = old_file,
         .patch = good + "x",
         .expected = size,
         .refused = WHILE_FED,
         .reason = "goes on after the end of its zstd frame"},
        {.what = "two frames",
         .reference = old_file,
         .patch = good + good,
         .expected = size,
         .refused = WHILE_FED,
         .reason = "goes on after the end of its zstd frame"},
        // Truncated.
        {.what = "empty",
         .reference = old_file,
         .patch = "",
         .expected = size,
         .refused = AT_FINISH,
         .reason = "the patch is empty"},
        {.what = "cut inside the magic number",
         .reference = old_file,
         .patch = good.substr(0, 3),
         .expected = size,
         .refused = AT_FINISH,
         .reason = "inside its zstd frame header"},
        {.what = "cut after the header",
         .reference = old_file,
         .patch = good.substr(0, 20),
         .expected = size,
         .refused = AT_FINISH,
         .reason = "ends before its zstd frame does"},
        {.what = "cut inside the checksum",
         .reference = old_file,
         .patch = good.substr(0, good.size() - 2),
         .expected = size,
         .refused = AT_FINISH,
         .reason = "ends before its zstd frame does"},
        // The wrong result size.
        {.what = "header says another size",
         .reference = old_file,
         .patch = good,
         .expected = size + 1,
         .refused = WHILE_FED,
         .reason = "makes a file of 6700 bytes, the expected size is 6701"},
        {.what = "result longer than expected",
         .reference = old_file,
         .patch = no_size,
         .expected = size - 1,
         .refused = WHILE_FED,
         .reason = "more than the expected 6699 bytes"},
        {.what = "result shorter than expected",
         .reference = old_file,
         .patch = no_size,
         .expected = size + 1,
         .refused = AT_FINISH,
         .reason = "makes 6700 bytes, the expected size is 6701"},
        // Windows past 2 GiB: 2 GiB + 256 MiB (exponent 21, mantissa 1), and 4 GiB.
        {.what = "window of 2 GiB + 256 MiB",
         .reference = old_file,
         .patch = with_byte(no_size, 5, 0xA9),
         .expected = size,
         .refused = WHILE_FED,
         .reason = "needs a window of 2415919104 bytes, more than the 2147483648 accepted"},
        {.what = "window of 4 GiB",
         .reference = old_file,
         .patch = with_byte(no_size, 5, 0xB0),
         .expected = size,
         .refused = WHILE_FED,
         .reason = "needs a window larger than the 2147483648 bytes accepted"},
        // Without a checksum a wrong old client would go unnoticed.
        {.what = "no checksum",
         .reference = old_file,
         .patch = patch_fixture("no_check.zst"),
         .expected = size,
         .refused = WHILE_FED,
         .reason = "no checksum of its result"},
    };
    // Each case runs four times: both outputs, with the patch fed whole and one byte at a time.
    // The refusal must not depend on how the patch is split.
    for (const Case &c : cases) {
        for (Output output : OUTPUTS) {
            for (s64 feed_size : {(s64)0, (s64)1}) {
                Applied applied = apply(c.reference, c.patch, c.expected, output, feed_size);
                // Cases refused at finish must have been accepted by every feed call. Cases
                // refused while fed must show a feed returning false.
                EXPECT_EQ(applied.fed, c.refused == AT_FINISH)
                    << c.what << ", " << output_name(output) << ", pieces of " << feed_size;
                EXPECT_FALSE(applied.finished) << c.what;
                EXPECT_NE(applied.reason.find(c.reason), std::string::npos)
                    << c.what << ", " << output_name(output) << ", pieces of " << feed_size << ": " << applied.reason;
                // However it fails, the output never holds more than the expected size. For in
                // place this is state.result_bytes; for the sink it is the collected bytes.
                EXPECT_LE((s64)applied.result.bytes.size(), c.expected) << c.what;
            }
        }
    }
}

TEST(Patch, TheFirstFailureSticks) {
    const std::string old_file = patch_fixture("old.bin"), good = patch_fixture("good.zst");
    Collected result;
    Patch_Apply state;
    ASSERT_TRUE(patch_begin(&state, String(old_file), 6700, {collect, &result}));
    EXPECT_FALSE(patch_feed(&state, "not a patch"));
    // Saved so it can be compared after later calls that would otherwise fail for other reasons.
    std::string first(patch_failure(&state).view());
    EXPECT_FALSE(patch_feed(&state, String(good)));
    EXPECT_FALSE(patch_finish(&state));
    EXPECT_EQ(std::string(patch_failure(&state).view()), first);
    // The patch failed before any bytes were decoded, so the sink was never called.
    EXPECT_EQ(result.pieces, 0);

    // Fed after its end.
    ASSERT_TRUE(patch_begin(&state, String(old_file), 6700, {collect, &result}));
    EXPECT_TRUE(patch_feed(&state, String(good)));
    EXPECT_TRUE(patch_finish(&state));
    // A feed after a successful finish is refused rather than treated as a new patch.
    EXPECT_FALSE(patch_feed(&state, "x"));
    EXPECT_NE(std::string(patch_failure(&state).view()).find("after its end"), std::string::npos);

    // A negative expected size is refused at once.
    EXPECT_FALSE(patch_begin(&state, String(old_file), -1, {collect, &result}));
    EXPECT_NE(std::string(patch_failure(&state).view()).find("negative"), std::string::npos);
    // Releases the state even though patch_begin returned false.
    patch_abandon(&state);
}

TEST(Patch, ASmallerWindowLimit) {
    // The 8 KiB window of no_size.zst is why 8192 is the smallest limit in these cases that still
    // applies.
    const std::string old_file = patch_fixture("old.bin"), no_size = patch_fixture("no_size.zst");  // an 8 KiB window
    struct Case {
        s64 window_max;
        bool applies;
        const char *reason;
    };
    const Case cases[] = {
        {.window_max = 8192, .applies = true, .reason = ""},
        {.window_max = 4096,
         .applies = false,
         .reason = "the patch needs a window of 8192 bytes, more than the 4096 accepted"},
        {.window_max = 1024,
         .applies = false,
         .reason = "the patch needs a window of 8192 bytes, more than the 1024 accepted"},
        {.window_max = 3000, .applies = false, .reason = "the window limit 3000 is not valid"},
        {.window_max = (s64)1 << 32, .applies = false, .reason = "the window limit 4294967296 is not valid"},
    };
    for (const Case &c : cases) {
        Collected result;
        Patch_Apply state;
        // The fifth argument overrides the default window limit. The last two limits are refused
        // as invalid rather than compared with the patch's window.
        bool ok = patch_begin(&state, String(old_file), 6700, {collect, &result}, c.window_max);
        ok = ok && patch_feed(&state, String(no_size));
        // patch_finish comes first in the expression so && cannot short-circuit it; it runs even
        // after a failed begin or feed.
        ok = patch_finish(&state) && ok;
        EXPECT_EQ(ok, c.applies) << c.window_max;
        // Compares the whole reason, so a success must leave it exactly empty.
        EXPECT_EQ(std::string(patch_failure(&state).view()), c.reason) << c.window_max;
    }
}

TEST(Patch, AWriterThatFailsStopsThePatch) {
    const std::string old_file = patch_fixture("old.bin");
    // Feeds one byte at a time with refuse_after 0, so the sink refuses its first piece and the
    // failure must be reported with 0 bytes written.
    Applied applied = apply(old_file, patch_fixture("good.zst"), 6700, INTO_SINK, 1, 0);
    EXPECT_FALSE(applied.fed);
    EXPECT_FALSE(applied.finished);
    EXPECT_NE(applied.reason.find("writing the result failed after 0 bytes"), std::string::npos) << applied.reason;
    // The refused piece was not appended, so no pieces were counted.
    EXPECT_EQ(applied.result.pieces, 0);
}

TEST(Patch, AbandonedHalfWay) {
    const std::string old_file = patch_fixture("old.bin"), good = patch_fixture("good.zst");
    Collected result;
    Patch_Apply state;
    ASSERT_TRUE(patch_begin(&state, String(old_file), 6700, {collect, &result}));
    // The first 100 bytes are accepted, leaving the decoder mid-frame when the patch is abandoned.
    EXPECT_TRUE(patch_feed(&state, String(good.data(), 100)));
    patch_abandon(&state);
    // Abandoning clears the decoder pointer and leaves no failure text, though the patch was never
    // finished.
    EXPECT_EQ(state.decoder, nullptr);
    EXPECT_EQ(patch_failure(&state).count, 0);
}

#ifndef _WIN32
// Larger files through the zstd tool itself, with a long window: several blocks and
// several sink pieces, none larger than PATCH_PIECE_SIZE.
TEST(Patch, LargerPatchesFromTheZstdTool) {
    // Three MiB of pseudo-random bytes from a fixed seed, so every run builds the same file. Each
    // byte is the top byte of the generator state.
    std::string old_file(3 << 20, '\0');
    u64 state = 0x9E3779B97F4A7C15;
    for (char &byte : old_file) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        byte = (char)(state >> 56);
    }
    std::string new_file = old_file;
    // Starting at offset 1000, every 40,000th byte has two bits flipped.
    for (size_t at = 1000; at < new_file.size(); at += 40'000) new_file[at] ^= 0x11;  // scattered changes
    new_file.insert(new_file.size() / 3, std::string(1000, 'k'));                     // an insertion
    new_file += old_file.substr(0, 1 << 20);  // appended, a long way from its source
    ASSERT_TRUE(write_entire_file("patch_large_old.bin", String(old_file)));
    ASSERT_TRUE(write_entire_file("patch_large_new.bin", String(new_file)));

    // The second command adds level 19 and --long=27 and discards stderr. Both must produce
    // patches that decode within the default window limit.
    const char *commands[] = {
        "zstd -q -f --patch-from=patch_large_old.bin patch_large_new.bin -o patch_large.zst",
        "zstd -q -f -19 --long=27 --patch-from=patch_large_old.bin patch_large_new.bin -o patch_large.zst 2>/dev/null",
    };
    for (const char *command : commands) {
        // A nonzero status means the zstd tool is missing or failed, and the rest of this
        // command's checks are skipped.
        ASSERT_EQ(std::system(command), 0) << command;
        File_Contents patch = read_entire_file("patch_large.zst");
        ASSERT_TRUE(patch.success);
        // Smaller than the appended megabyte plus the changes: the old file was used.
        EXPECT_LT(patch.data.count, (s64)new_file.size() / 4) << command;
        // The reference is mapped read-only, then copied into a std::string for apply.
        File_Mapping reference = map_file_read_only("patch_large_old.bin");
        ASSERT_TRUE(reference.success);

        for (Output output : OUTPUTS) {
            // Whole, in 16 KiB pieces, and in 1000-byte pieces, which do not line up with zstd
            // block boundaries.
            for (s64 feed_size : {(s64)0, (s64)16384, (s64)1000}) {
                Applied applied = apply(std::string(reference.data.view()), std::string(patch.data.view()),
                                        (s64)new_file.size(), output, feed_size);
                EXPECT_TRUE(applied.finished) << command << ", " << output_name(output) << ": " << applied.reason;
                EXPECT_TRUE(applied.result.bytes == new_file) << command << ", " << output_name(output);
                // Piece counts are only meaningful for the sink; in place always reports one
                // piece.
                if (output == INTO_SINK) {
                    EXPECT_GT(applied.result.pieces, 4);
                    EXPECT_LE(applied.result.largest_piece, PATCH_PIECE_SIZE);
                }
            }
        }
        unmap_file(&reference);
        // The buffer from read_entire_file is freed by the caller, here once per command after its
        // checks.
        free((void *)patch.data.data);
    }
    // Removes the temporary files written next to the test's working directory.
    remove("patch_large_old.bin");
    remove("patch_large_new.bin");
    remove("patch_large.zst");
}
#endif

TEST(Patch, NameIsTheOldRecordEntryInHex) {
    struct Case {
        UpdaterClientVersions::File old_client;
        const char *name;
    };
    const Case cases[] = {
        {.old_client = {0, 0, 0}, .name = "client.exe.patch-000000000000000000000000000000000000000000000000"},
        // Each field little-endian, in the record's order: time low, time high, size.
        {.old_client = {0x0123456789abcdefull, 0x0fedcba987654321ll, 0x1122334455667788ll},
         .name = "client.exe.patch-efcdab896745230121436587a9cbed0f8877665544332211"},
        {.old_client = {UINT64_MAX, -1, 256},
         .name = "client.exe.patch-ffffffffffffffffffffffffffffffff0001000000000000"},
    };
    // The name is the given file name, ".patch-", then 48 hex digits: three 8-byte fields with
    // each one's bytes written low byte first. For example, 0x0123456789abcdef becomes
    // efcdab8967452301, a size of 256 becomes 0001000000000000, and -1 becomes sixteen f's.
    for (const Case &c : cases) EXPECT_EQ(std::string(patch_name("client.exe", c.old_client).view()), c.name);
}

}  // namespace
