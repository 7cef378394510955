// korvane.exe: the launcher and updater of the game.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "os.h"
#include "program_folder.h"
#include "self_update.h"
#include "update_run.h"

constexpr const char *LOG_FILE = "korvane.log";
constexpr const char *PREVIOUS_LOG_FILE = "korvane_previous.log";
constexpr s64 LOG_FILE_ROTATE_BYTES = 1 << 20;

// Opens the log file and writes a line in it alone, so that support can tell one run (and
// which program's) from the next.
// NOTE: the time is worked out from the clock alone: the C library's gmtime and strftime
// set up the local time zone first, which read /etc/localtime on Linux and took about
// 10 ms of every start under Wine.
static void open_log(const char *what) {
    using namespace std::chrono;
    auto now = floor<seconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day date{day};
    hh_mm_ss time{now - day};
    char when[32];
    snprintf(when, sizeof(when), "%04d-%02u-%02u %02d:%02d:%02d", (int)date.year(), (unsigned)date.month(),
             (unsigned)date.day(), (int)time.hours().count(), (int)time.minutes().count(),
             (int)time.seconds().count());
    s64 log_error_code = open_log_file(LOG_FILE, PREVIOUS_LOG_FILE, LOG_FILE_ROTATE_BYTES);
    write_log_file_heading(tprint("--- % started % UTC in %", what, String(when), get_working_directory()));
    if (log_error_code) {
        log_error("Could not open \"%\": code %, %", LOG_FILE, log_error_code, os_error_text(log_error_code));
    }
}

// korvane_updated.exe started by the run it replaces: it waits for that run to end and
// renames itself over korvane.exe. Its lines go to the log once the lock is its own (the
// log is the lock holder's), and it starts nothing.
[[noreturn]] static void take_the_old_updaters_place() {
    Hand_Over hand_over = wait_for_old_updater_to_end();
    if (hand_over.ready) {
        open_log("korvane_updated.exe (taking the place of korvane.exe)");
        take_old_updater_place(hand_over);
    }
    exit_process(0);
}

int main(int argc, char **argv) {
    // Nothing is written or started in a folder that is not the program's own: the player
    // has been told, and the run ends before the log file is opened.
    if (!enter_program_folder(executable_folder())) exit_process(1);
    // The one argument the program reads; any other is ignored, as before.
    if (argc == 2 && strcmp(argv[1], TAKE_PLACE_ARGUMENT) == 0) take_the_old_updaters_place();

    open_log("korvane.exe");

    run_update();
    // NOTE: ended here rather than by returning: what the libraries registered to run at
    // exit (on Linux OpenSSL's clean-up of its tables, about 0.5 million instructions) frees
    // memory the system takes back anyway, on the path every player takes on every start.
    exit_process(0);
}
