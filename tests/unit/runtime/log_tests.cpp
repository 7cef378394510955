// The log lock keeps lines whole when several threads log at once.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log.h"

// log_line adds a newline only when the text lacks one, log_error fills % with its argument and
// writes to standard error, and print adds nothing, so its two calls join into one line.
TEST(Log, AppendsTheMissingNewlineOnly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_line("one");
    log_line("two\n");
    log_error("bad %", 3);
    print("plain");
    print(" text\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\nplain text\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad 3\n");
}

// Four threads each log 300 lines of the same form. Interleaved writes would show up as lines that
// fail to parse, tails cut short, or a total other than 1200.
TEST(Log, LinesStayWholeUnderSeveralThreads) {
    constexpr int THREADS = 4;
    constexpr int LINES = 300;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < LINES; i++) log_line("thread % line % %", t, i, "abcdefghijklmnopqrstuvwxyz0123456789");
        });
    }
    for (std::thread &thread : threads) thread.join();
    std::string out = testing::internal::GetCapturedStdout();

    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // The trailing carriage return is dropped so the parse holds where lines end with "\r\n"
        // as well as "\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        int t = -1, i = -1;
        char tail[64] = {};
        // The %63s width keeps the read within tail's 64 bytes. A line that does not yield all
        // three fields stops the test and prints that line.
        ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << line;
        EXPECT_STREQ(tail, "abcdefghijklmnopqrstuvwxyz0123456789") << line;
        count++;
    }
    // The count catches lost lines as well as merged ones: 4 threads × 300 lines must give exactly
    // 1200.
    EXPECT_EQ(count, THREADS * LINES);
}

// --- lines that could come every frame or every packet ---

std::vector<std::string> captured_lines(const std::string &text) {
    // Splits captured output into lines without their endings, so cases compare whole lines rather
    // than raw text.
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// repeated(5, 3) is {5, 5, 5}.
std::vector<u64> repeated(u64 key, int times) { return std::vector<u64>((size_t)times, key); }

// The whole key list goes in again each round: interleaved({5, 6}, 2) is {5, 6, 5, 6}.
std::vector<u64> interleaved(std::vector<u64> keys, int rounds) {
    std::vector<u64> all;
    for (int i = 0; i < rounds; i++) all.insert(all.end(), keys.begin(), keys.end());
    return all;
}

TEST(Log, RepeatedLinesAreLoggedOnceAndThenCounted) {
    struct Case {
        const char *name;
        std::vector<u64> keys;  // one call each, in order
        std::vector<std::string> lines;
    };
    std::vector<u64> nine_kinds = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<u64> nine_then_first = nine_kinds;
    nine_then_first.push_back(1);
    // A line prints on the first call for a key and again at 10, 100 and 1000 calls, with the
    // count. So 9 calls give one line and 1001 give four. With {5, 6} taking turns, each key
    // reaches its own tenth call, so counts are kept per key. The tenth line of the last case
    // shows key 1 had been forgotten by then and counts as new.
    const Case cases[] = {
        {.name = "once", .keys = {5}, .lines = {"read failed: 5"}},
        {.name = "nine times", .keys = repeated(5, 9), .lines = {"read failed: 5"}},
        {.name = "a thousand and one times",
         .keys = repeated(5, 1001),
         .lines = {"read failed: 5", "read failed: 5 (10 times so far)", "read failed: 5 (100 times so far)",
                   "read failed: 5 (1000 times so far)"}},
        {.name = "two failures taking turns are counted apart",
         .keys = interleaved({5, 6}, 10),
         .lines = {"read failed: 5", "read failed: 6", "read failed: 5 (10 times so far)",
                   "read failed: 6 (10 times so far)"}},
        {.name = "a kind past those followed takes the oldest one's place",
         .keys = nine_then_first,
         .lines = {"read failed: 1", "read failed: 2", "read failed: 3", "read failed: 4", "read failed: 5",
                   "read failed: 6", "read failed: 7", "read failed: 8", "read failed: 9", "read failed: 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh Repeated_Line so that counts never carry from one case into the
        // next.
        Repeated_Line line;
        testing::internal::CaptureStderr();
        for (u64 key : c.keys) log_error_repeated(&line, key, "read failed: %", key);
        EXPECT_EQ(captured_lines(testing::internal::GetCapturedStderr()), c.lines);
    }
}

// Four threads make 250 calls each on one shared Repeated_Line, 1000 in all. Exactly one line at
// 1, 10, 100 and 1000 shows no threshold was skipped or hit twice while the threads raced.
TEST(Log, RepeatedLinesAreCountedExactlyUnderSeveralThreads) {
    constexpr int THREADS = 4;
    constexpr int CALLS = 250;
    Repeated_Line line;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&line] {
            for (int i = 0; i < CALLS; i++) log_repeated(&line, 42, Log_Stream::STANDARD_OUTPUT, "frame failed");
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(captured_lines(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"frame failed", "frame failed (10 times so far)",
                                        "frame failed (100 times so far)", "frame failed (1000 times so far)"}));
}
