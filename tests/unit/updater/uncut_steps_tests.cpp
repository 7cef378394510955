// The process end asked for by the GUI thread (the window closed, or the run over) while
// the main thread puts a file in place waits until the file is in place: a promotion of the
// updater, the client renamed over the old one.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "fake_updater_os.h"
#include "place.h"
#include "self_update.h"
#include "update_counters.h"

namespace {

// What happened, in order, across the two threads.
struct Placing_Record {
    std::mutex lock;
    std::vector<std::string> events;
    std::thread ender;
    bool closed = false;
    void add(const std::string &event) {
        std::lock_guard<std::mutex> held(lock);
        events.push_back(event);
    }
};
Placing_Record *g_record = nullptr;

// The file step itself: the GUI thread asks for the end while it is under way; the step
// goes on only once the end is seen waiting, and ends well before the end gives up.
void ask_for_the_end_during_the_step() {
    g_record->ender = std::thread([] {
        bool closed = close_uncut_steps(&files_being_placed, 600'000);
        g_record->closed = closed;
        g_record->add("process may end");
    });
    while (!(files_being_placed.state.load() & UNCUT_END_ASKED)) std::this_thread::yield();
    g_record->add("end asked while placing");
    g_record->add("placed");
}

File_Step put_in_place_while_ending(String, String) {
    ask_for_the_end_during_the_step();
    File_Step step;
    step.success = true;
    return step;
}

File_Step rename_while_ending(Temporary_File, String, String) {
    ask_for_the_end_during_the_step();
    File_Step step;
    step.success = true;
    return step;
}

}  // namespace

TEST(FilesBeingPlaced, TheProcessEndWaitsUntilTheFileIsInPlace) {
    struct Case {
        const char *name;
        std::function<void()> place;
    };
    const Case cases[] = {
        {"the new updater over the running one", [] { EXPECT_EQ(put_new_updater_in_place(), PROMOTED); }},
        {"the new client over the old one",
         [] {
             Download_Target target;
             target.site_name = "client.exe";
             target.file_name = "client.exe";
             EXPECT_EQ(move_into_place(target, Temporary_File{1}, "client.exe.download"), DOWNLOAD_STORED);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Updater_Scope scope;
        g_updater_os.put_in_place = put_in_place_while_ending;
        g_updater_os.rename_into_place = rename_while_ending;
        files_being_placed.state = 0;
        Placing_Record record;
        g_record = &record;

        c.place();
        record.ender.join();

        EXPECT_TRUE(record.closed);
        // The end came only after the step was over.
        EXPECT_EQ(record.events, (std::vector<std::string>{"end asked while placing", "placed", "process may end"}));
        g_record = nullptr;
        files_being_placed.state = 0;
    }
}

TEST(FilesBeingPlaced, NothingUnderWayLetsTheEndGoAtOnce) {
    Uncut_Steps steps;
    begin_uncut_step(&steps);
    end_uncut_step(&steps);
    EXPECT_TRUE(close_uncut_steps(&steps, 600'000));
    EXPECT_EQ(steps.state.load(), UNCUT_END_ASKED);
}
